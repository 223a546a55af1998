// One step of the session loop: the queued request, opening the channels,
// waiting for a request and mapping it to an action, and running the action.
#include "daemon/session/listen_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/catalog_client.h"
#include "protocol/chan_util.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/ssl_layer.h"
#include "protocol/trace.h"
#include "runtime/dates.h"
#include "runtime/dirglobals.h"
#include "runtime/idlehook.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_secrets.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "runtime/loginstance.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

// ---------------------------------------------------------------------------
// The request-to-action table (the first of the two routing tables; the
// second, action to handler, is each program's own). Each row names the
// request it serves.

struct RequestRoute {
  int32_t type;
  int32_t action;
};

// Types 1 and 2 are handled apart (queued in server direction, action 80 in
// client direction: RequestAction). Types not listed, and every type above
// 80, are not supported. An action without a row in the program's
// action table does nothing.
constexpr RequestRoute kRequestRoutes[] = {
    // 3 "Put Data on Archive Device"
    {RQ_PUT_DATA_ON_ARCHIVE_DEVICE, ACT_MEDIA_GET_PUT_DATA},
    // 4 "Get Data from Archive Device"
    {RQ_GET_DATA_FROM_ARCHIVE_DEVICE, ACT_MEDIA_GET_PUT_DATA},
    // 5 "Get Status"
    {RQ_GET_STATUS, ACT_GETTING_STATUS},
    // 6 "Get Capabilities"
    {RQ_GET_CAPABILITIES, ACT_GETTING_CAPABILITIES},
    // 7 "Get Dir Listing"
    {RQ_GET_DIR_LISTING, ACT_DIRECTORY_LISTING},
    // 8 "To Send Flush Block"
    {RQ_TO_SEND_FLUSH_BLOCK, ACT_FLUSHING_DATA},
    // 10 "General Action"
    {RQ_GENERAL_ACTION, ACT_ZQ_ACTION},
    // 11 "Disconnect"
    {RQ_DISCONNECT, ACT_DISCONNECTING},
    // 12 "To Test"
    {RQ_TO_TEST, ACT_TESTING_PROTOCOL},
    // 13 "Tape Devices" (no handler)
    {RQ_TAPE_DEVICES, ACT_GETTING_DRIVE_LISTING},
    // 14 "Send Summary"
    {RQ_SEND_SUMMARY, ACT_GETTING_BACKUP_SUMMARY},
    // 15 "Process Task"
    {RQ_PROCESS_TASK, ACT_CREATING_TASK},
    // 17 "Database" (no handler)
    {RQ_DATABASE, ACT_DATABASE_FUNCTION},
    // 23 "Register Client" (no handler)
    {RQ_REGISTER_CLIENT, ACT_REQUEST_TO_REGISTER},
    // 25 "INI function"
    {RQ_INI_FUNCTION, ACT_INI_FUNCTION},
    // 26 "Perform"
    {RQ_PERFORM, ACT_FUNCTION},
    // 27 "Get Single File"
    {RQ_GET_SINGLE_FILE, ACT_GETTING_FILE},
    // 30 "Send Single File"
    {RQ_SEND_SINGLE_FILE, ACT_SENDING_FILE},
    // 31 "ReqGetDirname"
    {RQ_REQGETDIRNAME, ACT_GETTING_DIRECTORY_FOR_LISTS_DIR},
    // 45 "Advanced remote exec"
    {RQ_ADVANCED_REMOTE_EXEC, ACT_ADVANCED_REMOTE_EXEC},
    // 48 "Get ini value"
    {RQ_GET_INI_VALUE, ACT_GET_INI_VALUE},
    // 49 "Set ini value"
    {RQ_SET_INI_VALUE, ACT_SET_INI_VALUE},
    // 62 "Remote Get Version"
    {RQ_REMOTE_GET_VERSION, ACT_REMOTE_GET_VERSION},
    // 64 "Request to get application information"
    {RQ_REQUEST_TO_GET_APPLICATION_INFORMATION, ACT_REQUEST_TO_GET_APPLICATION_INFORMATION},
    // 66 "Request to get Exchange recovery targets"
    {RQ_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS, ACT_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS},
    // 68 "Get backup verification information" (no handler)
    {RQ_GET_BACKUP_VERIFICATION_INFORMATION, ACT_GET_BACKUP_VERIFICATION_INFORMATION},
    // 71 (no name of its own): SQL Server recovery targets
    {71, ACT_REQUEST_TO_GET_SQL_SERVER_RECOVERY_TARGETS},
    // 77 "Request to get cpu/mem/disk/vols config"
    {RQ_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG, ACT_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG},
    // 79 "Request to get Hyper-v VM incremental support flag"
    {RQ_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG, ACT_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG},
    // 80 "Request to get Hyper-v recovery targets"
    {RQ_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS, ACT_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS},
};

// Whether more than the limit (seconds, after the test divisor) has passed
// since the last activity; the idle seconds go into *idle.
bool IdleOver(int limit, long* idle) {
  State.Check_time = time(nullptr);
  *idle = static_cast<long>(State.Check_time - State.Last_activity);
  return State.Idle_timeouts != 0 && static_cast<int64_t>(*idle) * 1000 > ProtoScaleSeconds(limit);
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

int RunArchiverAction(uint8_t* packet, ListenHandler tar_function) {
  State.Saved_show_profile = Profile.ShowProfile;
  Profile.ShowProfile = 0;
  int r = tar_function(packet);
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

// ---------------------------------------------------------------------------
// Queueing.

void QueueReq(uint8_t* packet, int length) {
  State.Queue_state = CS_QUEUED_REQUEST;
  Req_size = length;
  log_printf(3, "%s:%d: QueueReq: %ld\n", HERE, static_cast<long>(Req_size));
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
  log_printf(1, "%s:%d: Incoming request from %s\n", HERE, State.Peer_ip);
  snprintf(State.Message, sizeof State.Message, "%s/%s", g_bindir != nullptr ? g_bindir : "", "bkup");
  struct stat st {};
  if (stat(State.Message, &st) == 0) {
    SendAck(nullptr);
    log_printf(3, "%s:%d: RecvIncludes\n", HERE);
    MakeInclTempname();
    HoldQueuedIncludeList(State.Incl_temp_name);
    unlink(State.Incl_temp_name);
    RecvInfoRecsIntoFile(State.Incl_temp_name);
  } else {
    // The refusal holds at most 79 characters.
    std::string text = std::string("Could not find agent \"") + State.Message + "\" ";
    if (text.size() > 79) text.resize(79);
    SendNak(text.c_str());
    State.Session_state = CS_SHUTTING_DOWN;
  }
  log_printf(3, "%s:%d: End of this\n", HERE);
}

// ---------------------------------------------------------------------------
// The step.

namespace {

ListenHandler HandlerOf(const ListenAction* actions, size_t count, int action) {
  for (size_t i = 0; i < count; ++i)
    if (actions[i].action == action) return actions[i].handler;
  return nullptr;
}

// Re-reads the stored queued request into the fields and the profile. false
// (the complaint logged, the session ending) when its job kind cannot be
// determined.
bool RereadQueuedRequest(uint8_t* packet, const char* complaint) {
  Profile.Action = -1;
  GetQueuedRequest(packet);
  if (Profile.Action >= 0 && Profile.Action <= 40) return true;
  log_printf(0, "%s:%d: %s\n", HERE, complaint);
  State.Session_state = CS_SHUTTING_DOWN;
  return false;
}

// Step 2: the queued request, channels closed. -1 when its action cannot be
// determined.
int PrepareQueuedCall(uint8_t* packet) {
  if (!RereadQueuedRequest(packet, "Could not determine Action")) return -1;
  Make_client();
  if (State.Peer_ip[0] != '\0') {
    if (strcmp(State.Peer_ip, Profile.ServerName) != 0) {
      log_printf(1, "%s:%d: Possible NAT in use (Socket Peer %s != Dest IP %s)\n", HERE, State.Peer_ip,
                 Profile.ServerName);
      unsigned char force = 0;
      ini_get_bool(ENV_SECTION, "ForceNAT", 0, &force, g_master_ini);
      if (force != 0 || IsPrivateDestination(Profile.ServerName)) {
        log_printf(1, "%s:%d: NAT conversion %s -> %s\n", HERE, Profile.ServerName, State.Peer_ip);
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
    log_printf(1, "%s:%d: The inherited control connection is closed; ending the session\n", HERE);
    State.Session_state = CS_SHUTTING_DOWN;
    return 0;
  }
  char forced[64] = "";
  const char* host = Profile.ServerName;
  bool secret = false;
  if (GetMasterString(ENV_SECTION, "ForceIP", forced, sizeof forced, &secret) == 0 && forced[0] != '\0') {
    log_printf(1, "%s:%d: Using forced IP address of %s for server connection\n", HERE,
               secret ? ini_secrets::kShown : forced);
    host = forced;
  }
  int ssl = 0;
  if (isSSLEnabled(host, &ssl) != 0) {
    log_printf(0, "%s:%d: Error determining if SSL is enabled.", HERE);
    return -1;
  }
  channel.Use_ssl = ssl;
  log_printf(5, "%s:%d: Determined if SSL is enabled. It is now set to %u", HERE,
             static_cast<unsigned>(ssl));
  State.Error_text[0] = '\0';
  State.Channel_handle = Vwn_init_open("DORIR", 0, State.Channels_to_open, host);
  if (State.Channel_handle == NET_ERR_DISCONNECT) {
    State.Session_state = CS_SHUTTING_DOWN;
    Close_Channel();
    return -1;
  }
  if (State.Channel_handle == -1) {
    Close_Channel();
    if (State.Session_state == CS_SHUTTING_DOWN) return -1;
    GiveUpProcessor();
    if (State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION ||
        net_errno == NET_ERR_DISCONNECT)
      return -1;
    if (State.Direction == DIR_CLIENT) {
      log_printf(4, "%s:%d: Countdown: %ld\n", HERE, static_cast<long>(State.Connect_countdown));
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
      log_printf(3, "%s:%d: Dif Time %lu\n", HERE, static_cast<unsigned long>(idle));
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
    log_printf(2, "%s:%d: Should be shutting down. Current state %ld\n", HERE,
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
int RunAction(uint8_t* packet, const ListenAction* actions, size_t count) {
  log_printf(3, "%s:%d: State.Action: %ld\n", HERE, static_cast<long>(State.Action));
  State.Service_state = CS_PROCESSING_ACTION;
  State.Last_activity = time(nullptr);
  if (ListenHandler handler = HandlerOf(actions, count, State.Action))
    handler(packet);
  else
    State.Action = 0;
  return AfterAction();
}

// Step 5: map the request in iFlds (length bytes in the packet buffer) to an
// action and run it.
int MapRequest(uint8_t* packet, int length, const ListenAction* actions, size_t count) {
  if (iFlds.Group != PKT_GROUP_REQUEST) {
    log_printf(0, "%s:%d: %s: ===== LOST PROTOCOL REQUEST ===== %s\n", HERE, "MainListen", NowText());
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
      log_printf(3, "%s:%d: ACTION:  ReqPutDataOnArchiveDevice. Rename to BACKUP-LOG \n", HERE);
      ReloadInstanceLog("zqserver-backup");
    } else if (type == RQ_GET_DATA_FROM_ARCHIVE_DEVICE) {
      log_printf(3, "%s:%d: ACTION: ReqGetFromArchiveDevice. This is a RESTORE or VERIFY job \n", HERE);
    }
    State.Action = action;
  }
  if (State.Action == 0) {
    State.Service_state = 0;
    return 0;
  }
  return RunAction(packet, actions, count);
}

}  // namespace

int ListenStep(uint8_t* packet, const ListenAction* actions, size_t count) {
  log_printf(3, "%s:%d: Into Main Listen: Queue_state=%d\n", HERE, static_cast<int>(State.Queue_state));
  if (State.Queue_state == CS_QUEUED_REQUEST && State.Action == 0 && State.Session_state != CS_CHANNEL_OPEN) {
    if (PrepareQueuedCall(packet) != 0) return -1;
  }
  if (State.Session_state != CS_CHANNEL_OPEN) return OpenChannels();

  if (State.Queue_state == CS_QUEUED_REQUEST_READY && State.Direction == DIR_CLIENT) {
    if (!RereadQueuedRequest(packet, "Bad ActionII")) return -1;
    if (Req_size >= 0)
      log_printf(3, "%s:%d: %c Type: %ld\n", HERE, iFlds.Group, static_cast<long>(iFlds.Type));
    return MapRequest(packet, Req_size, actions, count);
  }
  if (State.Direction == DIR_SERVER && State.Idle_timeouts != 0) {
    long idle = 0;
    if (IdleOver(kIdleRequestLimit, &idle)) {
      State.Session_state = CS_SHUTTING_DOWN;
      return 0;
    }
    log_printf(3, "%s:%d: Dif Time II %lu\n", HERE, static_cast<unsigned long>(idle));
  }
  if (State.Action != 0) return RunAction(packet, actions, count);
  if (Select_read_ms(ProtoScaleSeconds(5), CONTROL_CHANNEL) != 1) {
    State.Service_state = 0;
    return 0;
  }
  int length = Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, packet);
  log_printf(4, "%s:%d: GetRequest: %ld\n", HERE, static_cast<long>(length));
  if (length < 0) {
    log_printf(0, "%s:%d: GetRequest: %ld\n", HERE, static_cast<long>(length));
    State.Session_state = CS_SHUTTING_DOWN;
    log_printf(3, "%s:%d: Should be shutting down. Current state %ld\n", HERE,
               static_cast<long>(State.Session_state));
    Close_Channel();
    log_printf(3, "%s:%d: Listen returning %ld\n", HERE, static_cast<long>(State.Session_state));
    return 0;
  }
  log_printf(3, "%s:%d: %c Type: %ld\n", HERE, iFlds.Group, static_cast<long>(iFlds.Type));
  return MapRequest(packet, length, actions, count);
}
