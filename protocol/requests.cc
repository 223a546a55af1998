// Client request senders.
#include "protocol/requests.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/packet.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/platform.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

// Widens an int for the %ld conversions of log_printf, which would read a wrong-sized argument if
// handed a plain int.
long L(int v) { return static_cast<long>(v); }
// Turns a null field or argument into an empty text, so that strchr, strncmp, strlen and %s below
// always get a valid pointer.
const char* Text(const char* t) { return t != nullptr ? t : ""; }

// The gate of the entry, listing and device senders. SendReqToDisconnect does not use it, since a
// disconnect must still go out while the session is shutting down or being reset.
bool MayRequest() {
  return State.Session_state != CS_SHUTTING_DOWN && State.Session_state != CS_RESET_CONNECTION &&
         net_errno != NET_ERR_DISCONNECT;
}

int Put(void* buffer) { return Vwn_ioctl(State.Channel_handle, N_PUT_REQUEST, buffer); }

void LogResult(const char* name, int status) {
  log_printf(status >= 0 ? 4 : 0, "%s: drv_ioctl: %ld", name, L(status));
  LogErrno(3);
}

// Runs whatever became of the request, so the count means something only when the sender returned
// 0.
void SetCount(int* count) {
  if (count != nullptr) *count = static_cast<int>(iFlds.F95_Job_no);
}

// The common course of the entry senders.
int SendEntries(const char* name, int action) {
  NameGuard guard(name);
  if (!MayRequest()) return -1;
  // Comes after the gate, so a refused request allocates nothing. Hold_packet is what the put
  // below hands over.
  if (HoldPacketAlloc() != 0) return -1;
  oFlds.Type = RQ_GET_SYSTEM_INFO;
  oFlds.F91_Action = static_cast<int16_t>(action);
  int status = Put(Hold_packet);
  LogResult(name, status);
  if (status < 0) {
    log_printf(0, "Error %s\n", name);
    return -1;
  }
  return 0;
}

// Named arrays of static storage: the request members take writable char pointers, and these texts
// outlive any request that points at them.
char g_hash[] = "#";
char g_volume_option[] = "V";
char g_dir_option[] = "D";
char g_tape_devices[] = "ReqTapeDevices";
char g_no_message[] = "No Message";
char g_empty[] = "";

// Result stays -1 unless the put succeeds, so a closed gate, a failed allocation and a failed put
// look alike to the caller. With errno_number set, errno goes on the status line itself instead of
// through LogResult.
int SendListing(const char* name, char* options, char* start_dir, char* file_name, int number, int* count,
                const char* error_line, bool errno_number) {
  NameGuard guard(name);
  int result = -1;
  if (MayRequest() && HoldPacketAlloc() == 0) {
    oFlds.Type = RQ_GET_DIR_LISTING;
    oFlds.F73_Options = options;
    oFlds.F96_Startdir = start_dir;
    oFlds.F72_Filename = file_name;
    oFlds.F70_Blocking = number;
    int status = Put(Hold_packet);
    // SendReqDirs and SendReqFiles pass arrays from their own stack frames. Without this reset
    // oFlds would keep pointers to dead memory once they return.
    oFlds.F73_Options = oFlds.F96_Startdir = oFlds.F72_Filename = nullptr;
    if (errno_number) {
      log_printf(status >= 0 ? 4 : 0, "%s: drv_ioctl: %ld errno: %ld\n", name, L(status), L(errno));
    } else {
      LogResult(name, status);
    }
    if (status < 0)
      log_printf(0, "%s", error_line);
    else
      result = 0;
  }
  SetCount(count);
  return result;
}

}  // namespace

int SendReqPwdEntries(void) { return SendEntries("SendReqPwdEntries", 1); }
int SendReqGroupEntries(void) { return SendEntries("SendReqGroupEntries", 2); }

int SendReqVolumes(int* count) {
  return SendListing("SendReqVolumes", g_volume_option, g_hash, g_hash, 0, count, "Error SendReqVolumes\n", false);
}

int SendReqDirs(const char* directory, int number, int* count) {
  char dir[1024];
  // A writable copy, as SendListing takes no const text. A directory of more than 1023 characters
  // is cut, and a null one is sent as an empty text.
  StrNCopy(dir, Text(directory), sizeof dir - 1);
  return SendListing("SendReqDirs", g_dir_option, dir, g_hash, number, count, "Err DirListing\n", true);
}

int SendReqFiles(const char* options, const char* start_dir, const char* file_name, int number, int* count) {
  char opt[256];
  char dir[1024];
  char file[1024];
  StrNCopy(opt, Text(options), sizeof opt - 1);
  StrNCopy(dir, Text(start_dir), sizeof dir - 1);
  StrNCopy(file, Text(file_name), sizeof file - 1);
  return SendListing("SendReqFiles", opt, dir, file, number, count, "Error FileListing\n", true);
}

int SendReqDevices(int* count) {
  static const char name[] = "SendReqDevices";
  NameGuard guard(name);
  int result = -1;
  if (MayRequest() && HoldPacketAlloc() == 0) {
    oFlds.Type = RQ_TAPE_DEVICES;
    oFlds.F76_Message = g_tape_devices;
    // Clears the number an earlier answer may have left, so that it is not reported as the count
    // of this request.
    iFlds.F95_Job_no = 0;
    int status = Put(Hold_packet);
    oFlds.F76_Message = nullptr;
    LogResult(name, status);
    if (status < 0)
      log_printf(0, "Error %s\n", name);
    else
      result = 0;
  }
  SetCount(count);
  return result;
}

// Works on decoded fields alone and sends nothing. The message has the form
// "version,applications", with an optional ClusterIP entry first in the list:
// "5.2,ClusterIP=T,a,b" gives Version "5.2", Cluster 1 and Applications "a,b". Without a comma the
// whole text is the version, and Applications stays empty.
void ParseClientVersion(const Flds* fields, ClientVersionInfo* info) {
  static const char name[] = "GetClientVersion";
  *info = ClientVersionInfo{};
  StrNCopy(info->Cpu_name, Text(fields->F74_Device), sizeof info->Cpu_name - 1);
  // Set to 0 before each look-up, so that a name for which the look-up stores nothing yields type
  // 0 and not the previous code.
  int32_t code = 0;
  CpuTypeByName(&code, info->Cpu_name);
  info->Cpu_type = code;
  StrNCopy(info->Os_name, Text(fields->F79_Logical), sizeof info->Os_name - 1);
  code = 0;
  NtTypeByName(&code, info->Os_name);
  info->Os_type = code;
  info->Is_client = Text(fields->F75_Style)[0] == 'C' ? 1 : 0;
  StrNCopy(info->Install_dir, Text(fields->F73_Options), sizeof info->Install_dir - 1);

  const char* message = Text(fields->F76_Message);
  const char* comma = strchr(message, ',');
  if (comma == nullptr) {
    StrNCopy(info->Version, message, sizeof info->Version - 1);
  } else {
    size_t n = static_cast<size_t>(comma - message);
    // Version holds 32 bytes, so a 40-character version is cut to 31 and the NUL below still lands
    // inside the array.
    if (n > sizeof info->Version - 1) n = sizeof info->Version - 1;
    memcpy(info->Version, message, n);
    info->Version[n] = '\0';
    const char* apps = comma + 1;
    static const char kCluster[] = "ClusterIP=";
    if (strncmp(apps, kCluster, sizeof kCluster - 1) == 0) {
      // The text may end right after the '='. Then value is NUL, Cluster stays 0, and the log line
      // shows a blank in its place.
      char value = apps[sizeof kCluster - 1];
      info->Cluster = value == 'T' ? 1 : 0;
      log_printf(3, "%s: Found ClusterIP keyword in app list: value=%c\n", name, value != '\0' ? value : ' ');
      // Drops the keyword entry up to its comma, so Applications lists applications only; with
      // nothing after it the list is empty.
      const char* next = strchr(apps, ',');
      apps = next != nullptr ? next + 1 : "";
    }
    StrNCopy(info->Applications, apps, sizeof info->Applications - 1);
  }

  // The default when the keyword is missing. "CpuSocketCount=4;x" gives 4; "0" or a text without
  // digits is raised to 1, and 70000 is lowered to 65536.
  info->Cpu_sockets = 1;
  static const char kSockets[] = "CpuSocketCount=";
  const char* inet = Text(fields->F78_Inet);
  if (strncmp(inet, kSockets, sizeof kSockets - 1) == 0) {
    char piece[64];
    StrNCopy(piece, inet + sizeof kSockets - 1, sizeof piece - 1);
    char* semi = strchr(piece, ';');
    if (semi != nullptr) *semi = '\0';
    log_printf(3, "%s: Found CpuSocketCount keyword in the Client Response: value=%s\n", name, piece);
    long sockets = strtol(piece, nullptr, 10);
    info->Cpu_sockets = sockets < 1 ? 1 : (sockets > 65536 ? 65536 : static_cast<int>(sockets));
  }
}

int GetClientVersion(ClientVersionInfo* info) {
  static const char name[] = "GetClientVersion";
  NameGuard guard(name);
  // Past this check info is zeroed before anything is sent, so a caller that gets -1 finds empty
  // values, not old ones.
  if (info == nullptr) return -1;
  *info = ClientVersionInfo{};
  char address[64];
  StrNCopy(address, State.Remote_ip, sizeof address - 1);
  oFlds.Type = RQ_GET_CAPABILITIES;
  oFlds.F73_Options = g_empty;
  oFlds.F76_Message = address;
  log_printf(3, "%s:%d: %s: Sending '%s' in F76_Message field.\n", "proto", __LINE__, name, address);
  int status = Put(nullptr);
  // address lives on this stack frame, so oFlds must let go of it before any return.
  oFlds.F73_Options = nullptr;
  oFlds.F76_Message = nullptr;
  log_printf(status >= 0 ? 4 : 0, "%s(ioctl): %ld", name, L(status));
  LogErrno(3);
  if (status < 0) {
    log_printf(0, "%s: Error: %ld\n", name, L(status));
    return -1;
  }
  // A second step after the put; iFlds is parsed only once both have succeeded.
  if (Vwn_ioctl(State.Channel_handle, N_GET_INFO, nullptr) < 0) return -1;

  ParseClientVersion(&iFlds, info);
  log_printf(3,
             "%s: cputype = %s  :: cpunumber = %d, :: cpusockets = %d, ostype = %s :: osnumber = %d, zqdir = %s\n",
             name, info->Cpu_name, info->Cpu_type, info->Cpu_sockets, info->Os_name, info->Os_type,
             info->Install_dir);
  log_printf(3, "%s: version = %s  :: cluster = %d  :: applications = %s\n", name, info->Version, info->Cluster,
             info->Applications);
  return 0;
}

namespace {
// The size check also keeps size - 1 from wrapping round to a huge length when size is 0.
void PutMessage(char* message, size_t size, const char* text) {
  if (message != nullptr && size > 0) StrNCopy(message, text, size - 1);
}
}  // namespace

int SendRegisterClient(char* message, size_t size) {
  static const char name[] = "SendRegisterClient";
  NameGuard guard(name);
  // Zero-filled, with one byte held back from gethostname: a host name that is cut may come
  // without a terminator, and the last byte then supplies it.
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) {
    PutMessage(message, size, "Could not get Client Name");
    return -1;
  }
  int32_t nt_type = 0;
  int32_t cpu_type = 0;
  GetNodeDefines(&nt_type, &cpu_type);
  // Type 0 counts as undetermined and ends the call before anything is sent; cpu_type is not
  // checked.
  if (nt_type == 0) {
    PutMessage(message, size, "Could not determine client type\nSetup client on server");
    return -1;
  }
  PutMessage(message, size, "Could not register client\nSetup client on server");
  oFlds.Type = RQ_REGISTER_CLIENT;
  oFlds.F79_Logical = host;
  oFlds.F81_Value = nt_type;
  oFlds.F80_Value = cpu_type;
  int status = Put(nullptr);
  oFlds.F79_Logical = nullptr;
  log_printf(status >= 0 ? 4 : 0, "%s(ioctl): %ld", name, L(status));
  // Done before the status is examined, so the peer's text reaches the caller for a refused
  // registration too.
  PutMessage(message, size, Text(iFlds.F76_Message));
  LogErrno(3);
  if (status < 0) {
    log_printf(0, "%s: Error: %ld\n", name, L(status));
    return -1;
  }
  return 0;
}

int SendReqToDisconnect(const char* text) {
  static const char name[] = "SendReqToDisconnect";
  NameGuard guard(name);
  if (net_errno == NET_ERR_DISCONNECT) return -1;
  // Noted before sending. In these states the disconnect and its completion info still go out, but
  // the function returns -1 even when both succeed.
  const bool failing = State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION;
  if (text != nullptr) {
    StrNCopy(State.Out_message, text, sizeof State.Out_message - 1);
    oFlds.F76_Message = State.Out_message;
    log_printf(4, "Mesg: %s\n", State.Out_message);
  } else {
    oFlds.F76_Message = g_no_message;
    log_printf(4, "Mesg: is null\n");
  }
  oFlds.Type = RQ_DISCONNECT;
  // A failed allocation takes the same path as a failed put: logged, -1, and no completion info
  // sent.
  int status = HoldPacketAlloc() == 0 ? Put(Hold_packet) : -1;
  oFlds.F76_Message = nullptr;
  log_printf(3, "%s: drv_ioctl: %ld", name, L(status));
  LogErrno(3);
  if (status < 0) {
    log_printf(0, "ReqDisconnect failed\n");
    return -1;
  }
  // This status is only logged; it does not change the result.
  int info = SendInfoServiceComplete("DISCONNECT");
  log_printf(3, "ISC: status %ld", L(info));
  LogErrno(3);
  return failing ? -1 : 0;
}

int GetRemoteInlineChecksum(const char* algorithm, char* buffer, int size) {
  static const char name[] = "GetRemoteInlineChecksum";
  NameGuard guard(name);
  log_printf(3, "Requesting inline verification checksum from remote system\n");
  // For the algorithm "MD5" the request text is "3 MD5".
  snprintf(State.Message, sizeof State.Message, "%d %s", 3, Text(algorithm));
  char request[256];
  StrNCopy(request, State.Message, sizeof request - 1);
  oFlds.Type = RQ_GET_BACKUP_VERIFICATION_INFORMATION;
  oFlds.F76_Message = request;
  int status = Put(nullptr);
  oFlds.F76_Message = nullptr;
  if (status < 0) {
    log_printf(0, "%s: Server error: %s\n", name, Text(iFlds.F76_Message));
    return -1;
  }
  const char* answer = Text(iFlds.F76_Message);
  size_t length = strlen(answer);
  // Strictly less, to leave room for the NUL: an answer of 32 characters needs a size of at least
  // 33. Testing size > 0 first keeps a negative size from becoming huge in the cast. A null buffer
  // also ends in the failure below.
  if (buffer != nullptr && size > 0 && length < static_cast<size_t>(size)) {
    memcpy(buffer, answer, length + 1);
    log_printf(3, "%s: Success, checksum from remote system is %s\n", name, buffer);
    return 0;
  }
  log_printf(0, "Returned checksum exceeded buffer size (%lu > %d)\n", static_cast<unsigned long>(length), size);
  return -1;
}

// Stages the number together with its flag for a later request; ClearDependantJobno resets both. A
// number above 2147483647 is stored as a negative value with the same bits.
void SetDependantJobno(uint32_t job_no) {
  oFlds.F124_Dependant_jobno = static_cast<int32_t>(job_no);
  oFlds.F123_Jdt = 1;
}

void ClearDependantJobno(void) {
  oFlds.F124_Dependant_jobno = 0;
  oFlds.F123_Jdt = 0;
}

// Only prepares the fields; the caller does the put. F76_Message stays set on return, which works
// because it points into State and not at a local. SendReqToDisconnect writes its text to the same
// Out_message.
void SetupProtocolTest(void) {
  State.Action = ACT_TESTING_PROTOCOL;
  StrNCopy(State.Out_message, "Protocol Test", sizeof State.Out_message - 1);
  oFlds.Type = RQ_TO_TEST;
  oFlds.F76_Message = State.Out_message;
}
