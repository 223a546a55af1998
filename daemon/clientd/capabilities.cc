// What the client is and has: request 6 "Get Capabilities", 62 "Remote Get
// Version", and the application inquiries 64 and 66 (application information
// and Exchange recovery targets), 71 (SQL Server recovery targets) and the
// stubs of 77, 79 and 80 (client configuration, Hyper-V).
#include "daemon/clientd/capabilities.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/chan_util.h"
#include "protocol/device.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/platform.h"
#include "runtime/records.h"
#include "runtime/strings.h"

// POSIX leaves this declaration to the program; the script is run with this process's environment.
extern char** environ;

namespace {

// The most of the script's output kept; the packet field holds far less.
constexpr size_t kMaxScriptOutput = 64 * 1024;

// Runs the script and collects its standard output; true when it ran and
// ended with status 0.
bool RunCapabilitiesScript(std::string* output) {
  std::string path = CapabilitiesScriptPath();
  // argv[0] points into path, so path has to stay alive and unchanged until Run returns. The cast
  // is needed because argv holds non-const pointers.
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  childrun::Output out;
  // The text lands directly in the caller's string, so that string may hold output even when this
  // function returns false.
  out.text = output;
  out.max_text = kMaxScriptOutput;
  int status = childrun::Run(path.c_str(), argv, environ, out, -1);
  // -1 means that the script could not be run and is no wait status, so it is handled before the
  // WIFEXITED macros look at the value.
  if (status == -1) {
    log_printf(1, "%s:%d: Failed to open command pipe: %s: %s\n", HERE, path.c_str(), strerror(errno));
    return false;
  }
  log_printf(4, "%s:%d: read_length: %zu\n", HERE, output->size());
  // A script ended by a signal fails WIFEXITED and counts as failed, just like one with a nonzero
  // exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The recovery-targets and application-information answer: an empty result.
int AnswerEmptyResult(bool targets) {
  SendKeepAlive(30);
  static const char kEmpty[] = "";
  char size[32];
  // sizeof counts the terminating NUL, so the announced size is "1" and matches the single byte
  // written below.
  snprintf(size, sizeof size, "%zu", sizeof kEmpty);
  // When the size could not be sent, the data byte is held back, since the peer has not been told
  // to expect it. The handler result is 0 all the same; failures here show only in the log or not
  // at all.
  if (SendAck(size) < 0) return 0;
  if (targets)
    log_printf(1, "%s:%d: Sending %s bytes:\n%s\n", HERE, size, kEmpty);
  else
    log_printf(1, "%s:%d: Sending %s bytes: %s\n", HERE, size, kEmpty);
  uint8_t nul = 0;
  // This byte is the whole result: an empty string with its terminator.
  if (Vwn_write(VWN_HANDLE, &nul, 1) != 1) log_printf(0, "%s:%d: writing the answer failed\n", HERE);
  return 0;
}

}  // namespace

// An unset and an empty g_bindir are treated alike; without the second test an empty one would
// give "/get_capabilities.sh" in the root directory.
std::string CapabilitiesScriptPath(void) {
  std::string dir = (g_bindir != nullptr && g_bindir[0] != '\0') ? g_bindir : "/usr/zq/bin";
  return dir + "/get_capabilities.sh";
}

// The version always comes first. Script output "a,b" is appended unchanged after a comma, giving
// the version and then ",a,b"; after a failure or with no output the version stands alone, without
// a trailing comma.
std::string CapabilitiesMessage(const std::string& script_output, bool script_ok) {
  std::string message = kClientVersion;
  if (script_ok && !script_output.empty()) message += "," + script_output;
  return message;
}

int CAPABILITIES_function(uint8_t*) {
  NameGuard guard("CAPABILITIES_function");
  // The request is acknowledged before the script runs; the capabilities themselves follow later
  // as a separate INFO_VERSION record.
  SendAck(nullptr);
  StrNCopy(State.Version, kClientVersion, sizeof State.Version - 1);

  std::string output;
  bool ok = RunCapabilitiesScript(&output);
  // A failed script does not end the request: CapabilitiesMessage drops its output and the client
  // still reports its version and platform.
  if (!ok) log_printf(1, "%s:%d: Applications inquiry failed.\n", HERE);
  std::string message = CapabilitiesMessage(output, ok);

  int32_t nt_type = 0, cpu_type = 0;
  GetNodeDefines(&nt_type, &cpu_type);
  char os_name[PLATFORM_NAME_SIZE] = "";
  char cpu_name[PLATFORM_NAME_SIZE] = "";
  NtTypeName(nt_type, os_name, sizeof os_name);
  CpuTypeName(cpu_type, cpu_name, sizeof cpu_name);
  // The style field is a text pointer, so the single letter needs its own terminator.
  char style[2] = {State.IsClient ? 'C' : 'S', '\0'};

  oFlds.Type = INFO_VERSION;
  // The fields take pointers into locals of this function, so message, os_name, cpu_name and style
  // must not change or go out of scope before the N_PUT_INFO call.
  oFlds.F76_Message = message.data();
  oFlds.F79_Logical = os_name;
  oFlds.F74_Device = cpu_name;
  oFlds.F73_Options = State.Install_dir;
  oFlds.F75_Style = style;
  long status = Vwn_ioctl(VWN_HANDLE, N_PUT_INFO, nullptr);
  // oFlds outlives this function but the buffers do not; left set, these pointers would dangle
  // after the return and a later user of oFlds could read them.
  oFlds.F76_Message = oFlds.F79_Logical = oFlds.F74_Device = oFlds.F73_Options = oFlds.F75_Style = nullptr;
  log_printf(status < 0 ? 0 : 4, "%s:%d: Err: Capas_Put: %ld\n", HERE, status);
  return 0;
}

// The request text is used only for the log line; the answer is the same empty result whatever was
// asked.
int GET_APPLICATION_INFO_function(uint8_t*) {
  NameGuard guard("GET_APPLICATION_INFO_function");
  log_printf(1, "%s:%d: Returning application information for %s\n", HERE,
             iFlds.F76_Message != nullptr ? iFlds.F76_Message : "");
  return AnswerEmptyResult(false);
}

int GET_EXCHANGE_RECOVERY_TARGETS_function(uint8_t*) {
  NameGuard guard("GET_EXCHANGE_RECOVERY_TARGETS_function");
  const char* message = iFlds.F76_Message != nullptr ? iFlds.F76_Message : "";
  // Two characters are the minimum because the first is skipped in the log line below: "x" is
  // refused, while "xy" passes and is logged as "y".
  if (strlen(message) < 2) {
    log_printf(0, "%s:%d: Invalid incoming request: %s\n", HERE, message);
    SendNak("Invalid request: target and request scope must be specified.");
    return 0;
  }
  log_printf(1, "%s:%d: Returning Exchange recovery targets for %s\n", HERE, message + 1);
  // The flag changes only the layout of the log line, not the bytes sent.
  return AnswerEmptyResult(true);
}

// The version text travels in the acknowledgement itself, so no data follows on the channel.
int GET_VERSION_function(uint8_t* /*packet*/) {
  log_printf(2, "%s:%d: GET_VERSION_function\n", HERE);
  log_printf(3, "%s:%d: ZQVERSION=%s\n", HERE, ZQ_VERSION);
  SendAck(ZQ_VERSION);
  return 0;
}

int GET_SQL_SERVER_RECOVERY_TARGETS_function(uint8_t* /*packet*/) {
  NameGuard scope("GET_SQL_SERVER_RECOVERY_TARGETS_function");
  log_printf(2, "%s:%d: %s:\n", HERE, dbproc_name());
  // A missing message becomes an empty string, which the length test then refuses like any other
  // short request.
  const char* message = iFlds.F76_Message != nullptr ? iFlds.F76_Message : "";
  if (strlen(message) < 2) {
    log_printf(0, "%s:%d: Invalid incoming request: %s\n", HERE, message);
    SendNak("Invalid request: target and request scope must be specified.");
    return 0;
  }
  log_printf(1, "%s:%d: Returning Exchange recovery targets for %s\n", HERE, message + 1);
  SendKeepAlive(30);
  static const uint8_t kEmptyList[1] = {0};
  char size_text[32];
  // The announced size and the count passed to Vwn_write both come from this array, so they stay
  // equal if it changes; now the text is "1" and one zero byte follows.
  snprintf(size_text, sizeof size_text, "%zu", sizeof kEmptyList);
  log_printf(1, "%s:%d: Sending %s bytes:\n%s\n", HERE, size_text, "");
  SendAck(size_text);
  Vwn_write(VWN_HANDLE, kEmptyList, static_cast<int>(sizeof kEmptyList));
  return 0;
}

namespace {
// The server-side stub of a client function: logs its name, answers nothing.
int ClientStub(const char* name) {
  // The guard is given the name of the handler that called, not of this helper.
  NameGuard scope(name);
  log_printf(2, "%s:%d: %s: Server-side stub for client function.\n", HERE, name);
  return 0;
}
}  // namespace

int GET_CLIENT_CONFIG_function(uint8_t*) { return ClientStub("GET_CLIENT_CONFIG_function"); }
int GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function(uint8_t*) {
  return ClientStub("GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function");
}
int GET_HYPERV_RECOVERY_TARGETS_function(uint8_t*) { return ClientStub("GET_HYPERV_RECOVERY_TARGETS_function"); }
