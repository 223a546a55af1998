// One step of the session loop: the queued request, opening the channels,
// waiting for a request and mapping it to an action, and running the action.
#include "daemon/clientd/listen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon/clientd/handlers.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/builders.h"
#include "protocol/catalog_client.h"
#include "protocol/channel.h"
#include "protocol/chan_util.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/requests.h"
#include "protocol/ssl_layer.h"
#include "protocol/trace.h"
#include "protocol/vocab.h"
#include "runtime/dates.h"
#include "runtime/dirglobals.h"
#include "runtime/hostnames.h"
#include "runtime/idlehook.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/jobfiles.h"
#include "runtime/loginstance.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

// ---------------------------------------------------------------------------
// The request-to-action table.

struct RequestRoute {
  int32_t type;
  int32_t action;
};

// Types 1 and 2 are handled apart (queued or run by direction). Types not
// listed, and every type above 80, are not supported.
constexpr RequestRoute kRequestRoutes[] = {
    {RQ_PUT_DATA_ON_ARCHIVE_DEVICE, ACT_MEDIA_GET_PUT_DATA},
    {RQ_GET_DATA_FROM_ARCHIVE_DEVICE, ACT_MEDIA_GET_PUT_DATA},
    {RQ_GET_STATUS, ACT_GETTING_STATUS},
    {RQ_GET_CAPABILITIES, ACT_GETTING_CAPABILITIES},
    {RQ_GET_DIR_LISTING, ACT_DIRECTORY_LISTING},
    {RQ_TO_SEND_FLUSH_BLOCK, ACT_FLUSHING_DATA},
    {RQ_GENERAL_ACTION, ACT_ZQ_ACTION},
    {RQ_DISCONNECT, ACT_DISCONNECTING},
    {RQ_TO_TEST, ACT_TESTING_PROTOCOL},
    {RQ_TAPE_DEVICES, ACT_GETTING_DRIVE_LISTING},
    {RQ_SEND_SUMMARY, ACT_GETTING_BACKUP_SUMMARY},
    {RQ_PROCESS_TASK, ACT_CREATING_TASK},
    {RQ_DATABASE, ACT_DATABASE_FUNCTION},
    {RQ_REGISTER_CLIENT, ACT_REQUEST_TO_REGISTER},
    {RQ_INI_FUNCTION, ACT_INI_FUNCTION},
    {RQ_PERFORM, ACT_FUNCTION},
    {RQ_GET_SINGLE_FILE, ACT_GETTING_FILE},
    {RQ_SEND_SINGLE_FILE, ACT_SENDING_FILE},
    {RQ_REQGETDIRNAME, ACT_GETTING_DIRECTORY_FOR_LISTS_DIR},
    {RQ_ADVANCED_REMOTE_EXEC, ACT_ADVANCED_REMOTE_EXEC},
    {RQ_GET_INI_VALUE, ACT_GET_INI_VALUE},
    {RQ_SET_INI_VALUE, ACT_SET_INI_VALUE},
    {RQ_REMOTE_GET_VERSION, ACT_REMOTE_GET_VERSION},
    {RQ_REQUEST_TO_GET_APPLICATION_INFORMATION, ACT_REQUEST_TO_GET_APPLICATION_INFORMATION},
    {RQ_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS, ACT_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS},
    {RQ_GET_BACKUP_VERIFICATION_INFORMATION, ACT_GET_BACKUP_VERIFICATION_INFORMATION},
    {71, ACT_REQUEST_TO_GET_SQL_SERVER_RECOVERY_TARGETS},
    {RQ_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG, ACT_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG},
    {RQ_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG, ACT_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG},
    {RQ_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS, ACT_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS},
};

// ---------------------------------------------------------------------------
// Handlers defined here.

int GetStatusAnswer(uint8_t*) {
  SendAck(nullptr);
  return 0;
}

int NotAServerAnswer(uint8_t*) {
  char host[128] = "";
  Get_localname(host, sizeof host);
  char text[256];
  snprintf(text, sizeof text, "Task not queued because \"%s\" is NOT A SERVER", host);
  SendNak(text);
  return 0;
}

// Action 80: the queued or incoming backup and restore.
int RunQueuedJob(uint8_t* packet) {
  State.Saved_show_profile = Profile.ShowProfile;
  Profile.ShowProfile = 0;
  int r = TAR_function(packet);
  if (State.Queue_state != 0) {
    if (State.Queue_result == 15) {
      State.Queue_state = 0;
      Free_Req_buffer();
    } else if (--State.Queue_retries <= 0) {
      Free_Req_buffer();
      State.Queue_state = 0;
      State.Queue_result = 0;
    } else {
      ProtoSleepMs(ProtoScaleSeconds(1));
    }
  }
  State.Incoming_command = 0;
  Profile.ShowProfile = static_cast<uint8_t>(State.Saved_show_profile);
  return r;
}

// Action 87: the protocol test.
int RunProtocolTest(uint8_t* packet) {
  int r = 0;
  if (State.Direction == DIR_SERVER) {
    r = TEST_function(packet);
    if (r < 0) State.Session_state = CS_SHUTTING_DOWN;
  } else {
    if (State.Test_count < 1) State.Test_count = 1;
    for (int i = 0; i < State.Test_count; ++i) {
      SetupProtocolTest();
      r = TEST_function(packet);
      TempString[0] = '\0';
      if (r != 0 || State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION ||
          net_errno == NET_ERR_DISCONNECT) {
        log_printf(0, "Protocol Test FAILED\n");
        break;
      }
    }
  }
  GiveUpProcessor();
  return r;
}

using Handler = int (*)(uint8_t*);

struct ActionRoute {
  int32_t action;
  Handler handler;
};

// Actions with a handler; any other action does nothing.
constexpr ActionRoute kActionRoutes[] = {
    {ACT_BACKING_UP_RESTORING_DATA, RunQueuedJob},
    {ACT_GETTING_STATUS, GetStatusAnswer},
    {ACT_GETTING_CAPABILITIES, CAPABILITIES_function},
    {ACT_FLUSHING_DATA, FLUSH_function},
    {ACT_DIRECTORY_LISTING, ExtractFiles},
    {ACT_ZQ_ACTION, ACTION_function},
    {ACT_DISCONNECTING, DISCONNECT_function},
    {ACT_TESTING_PROTOCOL, RunProtocolTest},
    {ACT_MEDIA_GET_PUT_DATA, MEDIA_function},
    {ACT_GETTING_BACKUP_SUMMARY, SUMMARY_function},
    {ACT_SUBMITTING_TASK_TO_SERVER, SUBMIT_function},
    {ACT_CREATING_TASK, NotAServerAnswer},
    {ACT_INI_FUNCTION, Ini_function},
    {ACT_FUNCTION, RSH_function},
    {ACT_GETTING_FILE, FGET_function},
    {ACT_SENDING_FILE, FSEND_function},
    {ACT_GETTING_DIRECTORY_FOR_LISTS_DIR, GETDIR_function},
    {ACT_ADVANCED_REMOTE_EXEC, REMOTE_EXEC_function},
    {ACT_GET_INI_VALUE, GET_INI_VALUE_function},
    {ACT_SET_INI_VALUE, SET_INI_VALUE_function},
    {ACT_REMOTE_GET_VERSION, GET_VERSION_function},
    {ACT_REQUEST_TO_GET_APPLICATION_INFORMATION, GET_APPLICATION_INFO_function},
    {ACT_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS, GET_EXCHANGE_RECOVERY_TARGETS_function},
    {ACT_REQUEST_TO_GET_SQL_SERVER_RECOVERY_TARGETS, GET_SQL_SERVER_RECOVERY_TARGETS_function},
    {ACT_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG, GET_CLIENT_CONFIG_function},
    {ACT_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG, GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function},
    {ACT_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS, GET_HYPERV_RECOVERY_TARGETS_function},
};

Handler HandlerOf(int action) {
  for (const ActionRoute& row : kActionRoutes)
    if (row.action == action) return row.handler;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Helpers.

bool g_control_bind_failed = false;

// Whether more than the limit (seconds, after the test divisor) has passed
// since the last activity; the idle seconds go into *idle.
bool IdleOver(int limit, long* idle) {
  State.Check_time = time(nullptr);
  *idle = static_cast<long>(State.Check_time - State.Last_activity);
  return State.Idle_timeouts != 0 && static_cast<int64_t>(*idle) * 1000 > ProtoScaleSeconds(limit);
}

// The INI function's value buffer (2048 bytes), replaced by each
// INI_GET_STRING request.
char* g_ini_value = nullptr;

// The ini file a request names: master.ini for "master_ini"; any other name
// only when it resolves inside the installation directory. Empty when refused.
std::string IniTarget(const char* name) {
  if (name == nullptr || name[0] == '\0') return "";
  if (strcasecmp(name, "master_ini") == 0) return g_master_ini != nullptr ? g_master_ini : "";
  if (strlen(name) > 1023 || g_appdir == nullptr) return "";
  char base[PATH_MAX];
  if (realpath(g_appdir, base) == nullptr) return "";
  // The file may not exist yet: resolve its directory.
  std::string path(name);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (leaf.empty() || leaf == "." || leaf == ".." || realpath(dir.c_str(), resolved) == nullptr) return "";
  std::string inside(base);
  if (inside != "/") inside += "/";
  std::string full = std::string(resolved) + "/" + leaf;
  if (full.compare(0, inside.size(), inside) != 0) return "";
  struct stat st {};
  if (lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "";
  return full;
}

}  // namespace

int RequestAction(int request_type, int direction) {
  if (request_type == RQ_GET_LIVE_FILES || request_type == RQ_PUT_LIVE_FILES)
    return direction == DIR_CLIENT ? ACT_BACKING_UP_RESTORING_DATA : 0;
  if (request_type <= 0 || request_type > 80) return -1;
  for (const RequestRoute& row : kRequestRoutes)
    if (row.type == request_type) return row.action;
  return -1;
}

bool IsPrivateDestination(const char* destination) {
  static const char* const kPrefixes[] = {"192.168.", "10.", "172.16.", "169.254."};
  for (const char* prefix : kPrefixes)
    if (strncmp(destination, prefix, strlen(prefix)) == 0) return true;
  return false;
}

bool ControlBindFailed(void) { return g_control_bind_failed; }

// ---------------------------------------------------------------------------
// Queueing.

void QueueReq(uint8_t* packet, int length) {
  State.Queue_state = CS_QUEUED_REQUEST;
  Req_size = length;
  log_printf(3, "%s:%d: QueueReq: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(Req_size));
  Free_Req_buffer();
  if (Req_size > 0 && static_cast<size_t>(Req_size) <= kPacketBufferSize)
    Req_buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(Req_size), 1));
  State.Queue_retries = 360;
  if (Req_buffer == nullptr) {
    log_printf(0, "Unable to queue request\n");
    SendNak("Client does not have not enough memory to accept request");
    State.Session_state = CS_SHUTTING_DOWN;
    return;
  }
  memcpy(Req_buffer, packet, static_cast<size_t>(Req_size));
  State.Peer_ip[0] = '\0';
  GetPeerName(State.Peer_ip);
  log_printf(1, "%s:%d: Incoming request from %s\n", ZQ_SRC, __LINE__, State.Peer_ip);
  snprintf(State.Message, sizeof State.Message, "%s/%s", g_bindir != nullptr ? g_bindir : "", "bkup");
  struct stat st {};
  if (stat(State.Message, &st) == 0) {
    SendAck(nullptr);
    log_printf(3, "%s:%d: RecvIncludes\n", ZQ_SRC, __LINE__);
    MakeInclTempname();
    unlink(State.Incl_temp_name);
    RecvInfoRecsIntoFile(State.Incl_temp_name);
  } else {
    // The refusal holds at most 79 characters.
    std::string text = std::string("Could not find agent \"") + State.Message + "\" ";
    if (text.size() > 79) text.resize(79);
    SendNak(text.c_str());
    State.Session_state = CS_SHUTTING_DOWN;
  }
  log_printf(3, "%s:%d: End of this\n", ZQ_SRC, __LINE__);
}

// ---------------------------------------------------------------------------
// Handlers.

int Ini_function(uint8_t* /*packet*/) {
  if (State.Direction != DIR_SERVER) return 0;
  State.Info_watch = 0;
  const int code = iFlds.F134_Ini_code;
  log_printf(2, "%s:%d: Ini_function: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(code));
  oFlds.F134_Ini_code = code;
  oFlds.F108_Ic_rec = nullptr;
  const std::string path = IniTarget(iFlds.F72_Filename);
  const char* section = iFlds.F130_IniSection;
  const char* key = iFlds.F131_IniField;
  const char* text = iFlds.F132_IniString;
  int result = -1;
  if (path.empty()) {
    log_printf(0, "%s:%d: Ini_function: refused the file \"%s\": not master_ini and not inside %s\n", ZQ_SRC,
               __LINE__, iFlds.F72_Filename != nullptr ? iFlds.F72_Filename : "", g_appdir != nullptr ? g_appdir : "");
  } else {
    switch (code) {
      case INI_PUT_STRING:
        result = ini_put_string(section, key, text, path.c_str());
        break;
      case INI_PUT_INT:
        result = ini_put_int(section, key, iFlds.F133_Ini_int, path.c_str());
        break;
      case INI_GET_STRING:
        free(g_ini_value);
        g_ini_value = static_cast<char*>(calloc(2048, 1));
        if (g_ini_value != nullptr) {
          const char* s = section != nullptr && section[0] != '\0' ? section : nullptr;
          const char* k = s != nullptr && key != nullptr && key[0] != '\0' ? key : nullptr;
          result = ini_get_string(s, k, text, g_ini_value, 2048, path.c_str());
          oFlds.F108_Ic_rec = g_ini_value;
        }
        break;
      case INI_GET_INT:
        result = ini_get_int(section, key, iFlds.F133_Ini_int, path.c_str());
        break;
      default:
        break;
    }
  }
  oFlds.F101_Ic_status = result;
  oFlds.Ack_type = ACK_REQ_APPROVED;
  if (Form_AckW_INI(Hold_packet, Hold_packet_size) == 0) SendControlPkt(Hold_packet);
  State.Info_watch = 1;
  return 0;
}

int GET_VERSION_function(uint8_t* /*packet*/) {
  log_printf(2, "%s:%d: GET_VERSION_function\n", ZQ_SRC, __LINE__);
  log_printf(3, "%s:%d: ZQVERSION=%s\n", ZQ_SRC, __LINE__, ZQ_VERSION);
  SendAck(ZQ_VERSION);
  return 0;
}

int GET_SQL_SERVER_RECOVERY_TARGETS_function(uint8_t* /*packet*/) {
  NameGuard scope("GET_SQL_SERVER_RECOVERY_TARGETS_function");
  log_printf(2, "%s:%d: %s:\n", ZQ_SRC, __LINE__, dbproc_name());
  const char* message = iFlds.F76_Message != nullptr ? iFlds.F76_Message : "";
  if (strlen(message) < 2) {
    log_printf(0, "%s:%d: Invalid incoming request: %s\n", ZQ_SRC, __LINE__, message);
    SendNak("Invalid request: target and request scope must be specified.");
    return 0;
  }
  log_printf(1, "%s:%d: Returning Exchange recovery targets for %s\n", ZQ_SRC, __LINE__, message + 1);
  SendKeepAlive(30);
  static const uint8_t kEmptyList[1] = {0};
  char size_text[32];
  snprintf(size_text, sizeof size_text, "%zu", sizeof kEmptyList);
  log_printf(1, "%s:%d: Sending %s bytes:\n%s\n", ZQ_SRC, __LINE__, size_text, "");
  SendAck(size_text);
  Vwn_write(VWN_HANDLE, kEmptyList, static_cast<int>(sizeof kEmptyList));
  return 0;
}

namespace {
int ClientStub(const char* name) {
  NameGuard scope(name);
  log_printf(2, "%s:%d: %s: Server-side stub for client function.\n", ZQ_SRC, __LINE__, name);
  return 0;
}
}  // namespace

int GET_CLIENT_CONFIG_function(uint8_t*) { return ClientStub("GET_CLIENT_CONFIG_function"); }
int GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function(uint8_t*) {
  return ClientStub("GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function");
}
int GET_HYPERV_RECOVERY_TARGETS_function(uint8_t*) { return ClientStub("GET_HYPERV_RECOVERY_TARGETS_function"); }

// ---------------------------------------------------------------------------
// MainListen.

namespace {

// Step 2: the queued request, channels closed. -1 when its action cannot be
// determined.
int PrepareQueuedCall(uint8_t* packet) {
  Profile.Action = -1;
  GetQueuedRequest(packet);
  if (Profile.Action < 0 || Profile.Action > 40) {
    log_printf(0, "%s:%d: Could not determine Action\n", ZQ_SRC, __LINE__);
    State.Session_state = CS_SHUTTING_DOWN;
    return -1;
  }
  Make_client();
  if (State.Peer_ip[0] != '\0') {
    if (strcmp(State.Peer_ip, Profile.ServerName) != 0) {
      log_printf(1, "%s:%d: Possible NAT in use (Socket Peer %s != Dest IP %s)\n", ZQ_SRC, __LINE__, State.Peer_ip,
                 Profile.ServerName);
      unsigned char force = 0;
      ini_get_bool(ENV_SECTION, "ForceNAT", 0, &force, g_master_ini);
      if (force != 0 || IsPrivateDestination(Profile.ServerName)) {
        log_printf(1, "%s:%d: NAT conversion %s -> %s\n", ZQ_SRC, __LINE__, Profile.ServerName, State.Peer_ip);
        StrNCopy(Profile.ServerName, State.Peer_ip, sizeof Profile.ServerName - 1);
      }
    }
    State.Peer_ip[0] = '\0';
  }
  return 0;
}

// Step 3: open the channels.
int OpenChannels() {
  GiveUpProcessor();
  // Under the inet daemon the control connection was handed in; once it is
  // closed there is nothing left to wait for.
  if (State.Direction == DIR_SERVER && State.Channels_to_open == OPEN_DATA_ONLY && channel.Control_fd < 0) {
    log_printf(1, "%s:%d: The inherited control connection is closed; ending the session\n", ZQ_SRC, __LINE__);
    State.Session_state = CS_SHUTTING_DOWN;
    return 0;
  }
  char forced[64] = "";
  const char* host = Profile.ServerName;
  if (GetMasterString(ENV_SECTION, "ForceIP", forced, sizeof forced) == 0 && forced[0] != '\0') {
    log_printf(1, "%s:%d: Using forced IP address of %s for server connection\n", ZQ_SRC, __LINE__, forced);
    host = forced;
  }
  int ssl = 0;
  if (isSSLEnabled(host, &ssl) != 0) {
    log_printf(0, "%s:%d: Error determining if SSL is enabled.", ZQ_SRC, __LINE__);
    return -1;
  }
  channel.Use_ssl = ssl;
  log_printf(5, "%s:%d: Determined if SSL is enabled. It is now set to %u", ZQ_SRC, __LINE__,
             static_cast<unsigned>(ssl));
  State.Error_text[0] = '\0';
  State.Channel_handle = Vwn_init_open("DORIR", 0, State.Channels_to_open, host);
  if (State.Channel_handle == NET_ERR_DISCONNECT) {
    State.Session_state = CS_SHUTTING_DOWN;
    Close_Channel();
    return -1;
  }
  if (State.Channel_handle == -1) {
    if (State.Direction == DIR_SERVER && channel.Control_fd < 0 && State.Session_state == CS_SHUTTING_DOWN &&
        strstr(State.Error_text, "UNABLE TO BIND") != nullptr)
      g_control_bind_failed = true;
    Close_Channel();
    if (State.Session_state == CS_SHUTTING_DOWN) return -1;
    GiveUpProcessor();
    if (State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION ||
        net_errno == NET_ERR_DISCONNECT)
      return -1;
    if (State.Direction == DIR_CLIENT) {
      log_printf(4, "%s:%d: Countdown: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(State.Connect_countdown));
      if (--State.Connect_countdown <= 0) {
        log_printf(0, "Host is not responding\n");
        Make_server();
      }
    }
    if (State.Direction == DIR_SERVER) {
      long idle = 0;
      if (IdleOver(kIdleOpenLimit, &idle)) {
        State.Session_state = CS_SHUTTING_DOWN;
        return 0;
      }
      log_printf(3, "%s:%d: Dif Time %lu\n", ZQ_SRC, __LINE__, static_cast<unsigned long>(idle));
    }
  }
  State.Service_state = 0;
  return 0;
}

// Step 7: tidy up after a handler.
int AfterAction() {
  State.Last_activity = time(nullptr);
  State.Action = 0;
  if (State.Direction == DIR_CLIENT && ic_remote == 0) Close_client();
  if (State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION ||
      net_errno == NET_ERR_DISCONNECT) {
    State.Session_state = CS_SHUTTING_DOWN;
    log_printf(2, "%s:%d: Should be shutting down. Current state %ld\n", ZQ_SRC, __LINE__,
               static_cast<long>(State.Session_state));
    Close_Channel();
    GiveUpProcessor();
    return 0;
  }
  GiveUpProcessor();
  State.Service_state = 0;
  return 0;
}

// Step 6: run the action's handler, then step 7.
int RunAction(uint8_t* packet) {
  log_printf(3, "%s:%d: State.Action: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(State.Action));
  State.Service_state = CS_PROCESSING_ACTION;
  State.Last_activity = time(nullptr);
  if (Handler handler = HandlerOf(State.Action))
    handler(packet);
  else
    State.Action = 0;
  return AfterAction();
}

// Step 5: map the request in iFlds (length bytes in the packet buffer) to an
// action and run it.
int MapRequest(uint8_t* packet, int length) {
  if (iFlds.Group != PKT_GROUP_REQUEST) {
    log_printf(0, "%s:%d: %s: ===== LOST PROTOCOL REQUEST ===== %s\n", ZQ_SRC, __LINE__, "MainListen", NowText());
    TraceIncomingPacket(0, iFlds.Group, iFlds.Type);
    State.Service_state = 0;
    return 0;
  }
  const int type = iFlds.Type;
  if ((type == RQ_GET_LIVE_FILES || type == RQ_PUT_LIVE_FILES) && State.Direction == DIR_SERVER) {
    QueueReq(packet, length);
    State.Action = 0;
  } else {
    int action = RequestAction(type, State.Direction);
    if (action < 0) {
      snprintf(State.Error_text, sizeof State.Error_text,
               "Request type %d is not supported.\nConsider upgrading version.\n", type);
      SendNak(State.Error_text);
      action = 0;
      State.Service_state = 0;
    } else if (action == ACT_BACKING_UP_RESTORING_DATA) {
      State.Incoming_command = 1;
    } else if (type == RQ_PUT_DATA_ON_ARCHIVE_DEVICE) {
      log_printf(3, "%s:%d: ACTION:  ReqPutDataOnArchiveDevice. Rename to BACKUP-LOG \n", ZQ_SRC, __LINE__);
      ReloadInstanceLog("zqserver-backup");
    } else if (type == RQ_GET_DATA_FROM_ARCHIVE_DEVICE) {
      log_printf(3, "%s:%d: ACTION: ReqGetFromArchiveDevice. This is a RESTORE or VERIFY job \n", ZQ_SRC,
                 __LINE__);
    }
    State.Action = action;
  }
  if (State.Action == 0) {
    State.Service_state = 0;
    return 0;
  }
  return RunAction(packet);
}

}  // namespace

int MainListen(uint8_t* packet) {
  log_printf(3, "%s:%d: Into Main Listen: Queue_state=%d\n", ZQ_SRC, __LINE__, static_cast<int>(State.Queue_state));
  if (State.Queue_state == CS_QUEUED_REQUEST && State.Action == 0 && State.Session_state != CS_CHANNEL_OPEN) {
    if (PrepareQueuedCall(packet) != 0) return -1;
  }
  if (State.Session_state != CS_CHANNEL_OPEN) return OpenChannels();

  if (State.Queue_state == CS_QUEUED_REQUEST_READY && State.Direction == DIR_CLIENT) {
    Profile.Action = -1;
    GetQueuedRequest(packet);
    if (Profile.Action < 0 || Profile.Action > 40) {
      log_printf(0, "%s:%d: Bad ActionII\n", ZQ_SRC, __LINE__);
      State.Session_state = CS_SHUTTING_DOWN;
      return -1;
    }
    if (Req_size >= 0)
      log_printf(3, "%s:%d: %c Type: %ld\n", ZQ_SRC, __LINE__, iFlds.Group, static_cast<long>(iFlds.Type));
    return MapRequest(packet, Req_size);
  }
  if (State.Direction == DIR_SERVER && State.Idle_timeouts != 0) {
    long idle = 0;
    if (IdleOver(kIdleRequestLimit, &idle)) {
      State.Session_state = CS_SHUTTING_DOWN;
      return 0;
    }
    log_printf(3, "%s:%d: Dif Time II %lu\n", ZQ_SRC, __LINE__, static_cast<unsigned long>(idle));
  }
  if (State.Action != 0) return RunAction(packet);
  if (Select_read_ms(ProtoScaleSeconds(5), CONTROL_CHANNEL) != 1) {
    State.Service_state = 0;
    return 0;
  }
  int length = Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, packet);
  log_printf(4, "%s:%d: GetRequest: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(length));
  if (length < 0) {
    log_printf(0, "%s:%d: GetRequest: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(length));
    State.Session_state = CS_SHUTTING_DOWN;
    log_printf(3, "%s:%d: Should be shutting down. Current state %ld\n", ZQ_SRC, __LINE__,
               static_cast<long>(State.Session_state));
    Close_Channel();
    log_printf(3, "%s:%d: Listen returning %ld\n", ZQ_SRC, __LINE__, static_cast<long>(State.Session_state));
    return 0;
  }
  log_printf(3, "%s:%d: %c Type: %ld\n", ZQ_SRC, __LINE__, iFlds.Group, static_cast<long>(iFlds.Type));
  return MapRequest(packet, length);
}
