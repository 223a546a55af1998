// Master configuration: the directory globals, Master_ini and the master.ini
// value helpers.
#include "runtime/master.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/dates.h"
#include "runtime/gerror.h"
#include "runtime/idlehook.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/process.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/tempfile.h"

char* g_appdir = nullptr;
char* g_master_ini = nullptr;
char* g_utildir = nullptr;
char* g_libdir = nullptr;
char* g_bindir = nullptr;
char* g_initdir = nullptr;
char* g_xrdir = nullptr;
char* g_listdir = nullptr;
char* g_profiledir = nullptr;
char* g_infodir = nullptr;
char* g_reportdir = nullptr;

char g_appname[64] = "Varnholt";
char ghAppName[33];
int g_nice;

namespace {

constexpr size_t kPathMax = 255;        // installation and master.ini paths, Log_path
constexpr int kMasterValueMax = 1024;   // a master.ini text: at most 1023 characters
// Folders made here are never writable by others, whatever the umask: root
// makes files by name in them.
constexpr mode_t kDirMode = 0755;
constexpr char kNA[] = "N/A";
constexpr char kService[] = "zqd";
constexpr char kProtocol[] = "tcp";

// Bounded copy of text into a fixed member: at most size - 1 characters.
void CopyText(char* dst, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
  if (n > 0) memmove(dst, text, n);
  dst[n] = '\0';
}

// True when a configured text counts as set: not empty and no "N/A" in it.
bool IsSet(const char* text) { return text[0] != '\0' && strstr(text, kNA) == nullptr; }

// dir joined with part by exactly one '/', as a std::string. Empty when the
// result would not fit in a path buffer.
std::string Join(const char* dir, const char* part) {
  char buf[4096];
  char tail[4096];
  CopyText(buf, sizeof buf, dir);
  CopyText(tail, sizeof tail, part);
  if (AppendPath(buf, sizeof buf, tail, "/") != 0) return std::string();
  return buf;
}

// Replaces a heap directory global with a copy of value. Out of memory leaves
// it NULL (the users check for NULL).
void SetGlobal(char** global, const std::string& value) {
  free(*global);
  *global = strdup(value.c_str());
}

// The installation directory: ZQDIR, else Start_location's ZQDIR entry when
// that file exists, else TrovDirectory; an empty or "N/A" value gives
// TrovDirectory too.
std::string InstallDirectory() {
  std::string dir;
  if (const char* env = getenv(START_DIR)) {
    dir = env;
  } else if (access(Start_location, F_OK) != 0) {
    dir = TrovDirectory;
  } else {
    char value[kMasterValueMax];
    ini_get_string(Location_section, START_DIR, kNA, value, sizeof value, Start_location);
    dir = value;
  }
  if (!IsSet(dir.c_str())) dir = TrovDirectory;
  return dir;
}

// The priority step: the program's class from "Nice" picks NiceHigh (1),
// NiceNormal (2) or NiceLow (3); a configured value v is applied as nice(v - 20).
void ApplyNice() {
  const char* ini = g_master_ini;
  int low = ini_get_int(ENV_SECTION, "NiceLow", -1, ini);
  int normal = ini_get_int(ENV_SECTION, "NiceNormal", -1, ini);
  int high = ini_get_int(ENV_SECTION, "NiceHigh", -1, ini);
  g_nice = ini_get_int(NICE_SECTION, ghAppName, 0, ini);
  int value = -1;
  switch (g_nice) {
    case 1: value = high; break;
    case 2: value = normal; break;
    case 3: value = low; break;
    default: break;
  }
  if (value == -1) return;
  errno = 0;
  int result = nice(value - 20);
  log_printf(0, "Nice is set to level %ld, resulting priority %ld\n", static_cast<long>(g_nice),
             static_cast<long>(result));
}

// Creates a directory unless it exists (an existing one is left as it is);
// failures show later, where it is used.
void MakeDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  struct stat st;
  if (stat(path, &st) == 0) return;
  mkdir(path, kDirMode);
}

// A text setting from master.ini into a fixed member: the configured value
// when it is set, else fallback.
void ReadPathSetting(const char* section, const char* key, const std::string& fallback,
                     char* member, size_t size) {
  char value[kMasterValueMax];
  if (GetMasterString(section, key, value, sizeof value) == 0)
    CopyText(member, size, value);
  else
    CopyText(member, size, fallback.c_str());
}

// The temporary profile of this process, held from start-up to exit.
TempFile g_temp_profile;

// The temporary profile: a new file in the logs directory without a name
// there, keyed by a name that begins with ".AAA" (at most 127 characters),
// kept open until the process ends: the ini access takes it through its
// descriptor (runtime/tempfile.h), and no end of the process leaves it
// behind. false when no file could be made.
bool MakeTempProfile() {
  TempFile made(g_logdir, ".AAA", TempFile::Reach::kDescriptor);
  if (!made) return false;
  if (strlen(made.name()) >= sizeof Profile.TempProfilePath) {
    log_printf(1, "Master_ini: the temporary profile name %s is too long\n", made.name());
    return false;
  }
  g_temp_profile = std::move(made);
  CopyText(Profile.TempProfilePath, sizeof Profile.TempProfilePath, g_temp_profile.name());
  return true;
}

// The idle hook of commands with a time limit: GiveUpProcessor, whose
// result the wait loop has no use for.
void IdleGiveUp() { GiveUpProcessor(); }

void ExportVtable() {
  for (const VtableRow* row = Vtable; row->name != nullptr; ++row) {
    const char* value = *row->value != nullptr ? *row->value : "";
    SetEnvPrintf("%s=%s", row->name, value);
  }
}

}  // namespace

int Master_ini(void) {
  setlocale(LC_ALL, "");
  InitDayNames();

  std::string dir = InstallDirectory();
  std::string ini = dir + TrovConfig;
  if (dir.size() > kPathMax || ini.size() > kPathMax) {
    log_printf(0, "Installed directory path is too long\n");
    return -1;
  }
  CopyText(State.Install_dir, sizeof State.Install_dir, dir.c_str());
  CopyText(State.Master_ini_path, sizeof State.Master_ini_path, ini.c_str());
  g_master_ini = State.Master_ini_path;
  log_printf(5, "Master_ini: %s\n", g_master_ini);

  ApplyNice();

  if (State.Install_dir[0] != '/') {
    log_printf(0, "ZQ path: %s must start with / - re-install", State.Install_dir);
    State.Session_state = CS_SHUTTING_DOWN;
  }

  MakeDirectory(State.Install_dir);
  if (chdir(State.Install_dir) != 0)
    log_printf(1, "Master_ini: cannot change to %s: %s\n", State.Install_dir, strerror(errno));

  char value[kMasterValueMax];
  if (GetMasterString(ENV_SECTION, "OemName", value, sizeof value) == 0)
    CopyText(g_appname, sizeof g_appname, value);
  else
    CopyText(g_appname, sizeof g_appname, "Varnholt");
  g_appdir = State.Install_dir;
  const char* d = State.Install_dir;
  SetGlobal(&g_utildir, Join(d, "util"));
  SetGlobal(&g_libdir, Join(d, "lib"));
  SetGlobal(&g_bindir, Join(d, "bin"));
  SetGlobal(&g_initdir, Join(d, "zqinit"));
  SetGlobal(&g_xrdir, Join(d, "zqinit/xresources"));
  SetGlobal(&g_listdir, Join(d, "lists.dir"));
  CopyText(State.Catalog_dir, sizeof State.Catalog_dir, g_listdir);
  SetGlobal(&g_profiledir, Join(d, "profiles.dir"));
  SetGlobal(&g_infodir, Join(d, "info.dir"));

  init_gerror(Join(g_initdir != nullptr ? g_initdir : d, "gerror.ini").c_str());

  Profile.TempProfilePath[0] = '\0';
  g_temp_profile = TempFile();
  GetMasterString(ENV_SECTION, TITLE, value, sizeof value);  // "N/A" when missing
  value[strcspn(value, ";")] = '\0';
  CopyText(Profile.Title, sizeof Profile.Title, value);

  ReadPathSetting(Location_section, CATDIR, Join(d, "catalog.dir"), State.Catalog_dir,
                  sizeof State.Catalog_dir);
  SetGlobal(&g_reportdir, GetMasterString(Location_section, "Reports-Dir", value, sizeof value) == 0
                              ? std::string(value)
                              : Join(d, "reports.dir"));
  SetGlobal(&g_logdir, GetMasterString(Location_section, "Logs-Dir", value, sizeof value) == 0
                           ? std::string(value)
                           : Join(d, "logs.dir"));
  ReadPathSetting(Location_section, LOGNAME,
                  std::string(g_logdir != nullptr ? g_logdir : "") + TrovLogname, State.Log_path,
                  sizeof State.Log_path);

  // The logs directory is made again with the others below; making it now
  // lets a fresh installation's first log open.
  MakeDirectory(g_logdir);
  close_log();
  open_log(State.Log_path);

  log_level = ini_get_int(DEBUG_SECTION, ghAppName, 0, g_master_ini);
  Trov_debug = log_level;
  if (log_level > 99) {
    log_simple = 1;
    log_level -= 100;
  }

  State.Test_count = ini_get_int(ENV_SECTION, TEST_TRIES, -1, g_master_ini);
  State.IsClient = static_cast<uint8_t>(ini_get_int(ENV_SECTION, "IsClient", 0, g_master_ini));
  State.Catalog_lines = ini_get_int(ENV_SECTION, CATALOG_LINES, 66, g_master_ini);
  State.Rewind_delay = ini_get_int(ENV_SECTION, REWIND_DELAY, 30, g_master_ini);

  bool have_temp = MakeTempProfile();

  MakeDirectory(Join(d, "profiles.dir").c_str());
  MakeDirectory(Join(d, "lists.dir").c_str());
  MakeDirectory(Join(d, "info.dir").c_str());
  MakeDirectory(State.Catalog_dir);
  MakeDirectory(g_logdir);
  MakeDirectory(g_reportdir);
  // A fresh installation has no logs directory before the step above.
  if (!have_temp) MakeTempProfile();

  log_printf(2, "Profile_Temp: %s\n", Profile.TempProfilePath);
  log_printf(2, "Zqdir: %s\n", State.Install_dir);
  log_printf(2, "Master_ini: %s\n", State.Master_ini_path);

  if (GetMasterString(ENV_SECTION, DEF_PROFILE, value, sizeof value) != 0)
    CopyText(Profile.ProfilePath, sizeof Profile.ProfilePath,
             Join(d, "profiles.dir/Default.spr").c_str());
  else if (value[0] != '/')
    CopyText(Profile.ProfilePath, sizeof Profile.ProfilePath,
             Join(g_profiledir != nullptr ? g_profiledir : "", value).c_str());
  else
    CopyText(Profile.ProfilePath, sizeof Profile.ProfilePath, value);
  free(Profile.Message);
  Profile.Message = nullptr;
  log_printf(2, "Profile: %s\n", Profile.ProfilePath);

  GetServicePorts();
  State.Incoming_command = 0;
  ExportVtable();
  SetSystemIdleHook(IdleGiveUp);
  return 0;
}

int GetMasterString(const char* section, const char* key, char* out, int size, bool* secret) {
  if (secret != nullptr) *secret = false;
  if (g_master_ini == nullptr || g_master_ini[0] == '\0' || out == nullptr || size < 1) return -1;
  char value[kMasterValueMax];
  ini_get_string_secret(section, key, kNA, value, sizeof value, g_master_ini, secret);
  CopyText(out, static_cast<size_t>(size), value);
  return IsSet(value) ? 0 : -1;
}

int PutMasterString(const char* section, const char* key, const char* value) {
  if (g_master_ini == nullptr || g_master_ini[0] == '\0') return -1;
  return ini_put_string(section, key, value, g_master_ini);
}

int SaveMasterSettings(void) {
  char number[16];
  PutMasterString(ENV_SECTION, DEF_PROFILE, Profile.ProfilePath);
  PutMasterString(ENV_SECTION, TITLE, Profile.Title);
  snprintf(number, sizeof number, "%d", static_cast<int>(State.Test_count));
  PutMasterString(ENV_SECTION, TEST_TRIES, number);
  snprintf(number, sizeof number, "%d", static_cast<int>(State.Catalog_lines));
  PutMasterString(ENV_SECTION, CATALOG_LINES, number);
  snprintf(number, sizeof number, "%d", static_cast<int>(State.Rewind_delay));
  PutMasterString(ENV_SECTION, REWIND_DELAY, number);
  // Written where Master_ini reads it back.
  return PutMasterString(Location_section, CATDIR, State.Catalog_dir);
}

int GetServicePorts(void) {
  log_printf(5, "Looking for item in %s\n", g_master_ini != nullptr ? g_master_ini : "");
  struct servent* entry = getservbyname(kService, kProtocol);
  if (entry != nullptr) {
    State.Control_port = ntohs(static_cast<uint16_t>(entry->s_port));
    log_printf(2, "Service \"%s\" is on port %u\n", entry->s_name,
               static_cast<unsigned>(State.Control_port));
  } else {
    log_printf(0, "Can't get Varnholt service [service=%s protocol=%s]\n", kService, kProtocol);
    log_printf(0, "Using %ld\n", static_cast<long>(kDefaultControlPort));
    State.Control_port = kDefaultControlPort;
  }
  endservent();
  State.Data_port = ini_get_int(ENV_SECTION, "data", 1744, g_master_ini);
  State.Listen_queue = ini_get_int(ENV_SECTION, "Queue", 4, g_master_ini);
  State.Netpacket = ini_get_int(ENV_SECTION, "Netpacket", 768, g_master_ini);
  State.Info_watch = 1;
  return 0;
}
