// The daemon's step of the session loop: the shared listen step with every
// action the daemon serves, and the handlers defined here.
#include "daemon/clientd/listen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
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
int RunQueuedJob(uint8_t* packet) { return RunArchiverAction(packet, TAR_function); }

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

// Actions with a handler; any other action does nothing.
constexpr ListenAction kActionRoutes[] = {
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
  NameScope scope("GET_SQL_SERVER_RECOVERY_TARGETS_function");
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
  NameScope scope(name);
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

int MainListen(uint8_t* packet) { return ListenStep(packet, kActionRoutes, std::size(kActionRoutes)); }
