// The CCB file, its key table, the client section and the client list.
#include "console/app/ccb.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/app/console_log.h"
#include "daemon/session/diskette.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/strings.h"

// Looks up the section, buffer size and default of a key in one table and reads the value from the
// ini file at g_ccb_path. The readers share client_section, so a client key comes from whichever
// section was last put there. load_ccb has to run before them: it selects the main section and
// fetches the file from the diskette unless the boot CD carries it. read_client_names can then
// build the list of client sections. The writers bypass the table and take the section from their
// caller.
const char* g_ccb_path = "/mount/usr/zq/zqinit/ccb.ini";
char client_section[256];

APLIST g_client_list = nullptr;
int g_client_count = 0;
int g_connected = 1;
int g_config_runs = 0;
int g_auto_backup_considered = 0;

// Defaults are kept as text for all types and converted by the readers. A size of 0 marks keys
// that are not read as text. The two spellings of the server address differ in size, so the one
// with 20 cuts its value at 19 characters.
const CcbKey kCcbKeys[kCcbKeyCount] = {
    {"NumberOfClients", CCB_MAIN, CCB_INT, "0", 0},    {"ClientNames", CCB_MAIN, CCB_TEXT, "", 1024},
    {"ZqServer", CCB_BOTH, CCB_TEXT, "", 256},         {"ZqServerIp", CCB_CLIENT, CCB_TEXT, "", 256},
    {"ZqServerIP", CCB_CLIENT, CCB_TEXT, "", 20},      {"ZqControlPort", CCB_CLIENT, CCB_INT, "0", 0},
    {"Firewall", CCB_CLIENT, CCB_BOOL, "false", 0},    {"Hostname", CCB_CLIENT, CCB_TEXT, "", 256},
    {"HostIp", CCB_CLIENT, CCB_TEXT, "", 256},         {"Netmask", CCB_CLIENT, CCB_TEXT, "255.0.0.0", 128},
    {"GatewayIp", CCB_CLIENT, CCB_TEXT, "", 256},      {"NetAdapter", CCB_CLIENT, CCB_TEXT, "eth0", 64},
    {"_NetCfg", CCB_CLIENT, CCB_TEXT, "", 256},        {"IsScsi", CCB_CLIENT, CCB_BOOL, "false", 0},
    {"_DiskCfg", CCB_CLIENT, CCB_TEXT, "", 128},       {"SetRootDrive", CCB_CLIENT, CCB_TEXT, "", 128},
    {"Kernel", CCB_MAIN, CCB_TEXT, "", 256},           {"StartAutoBackup", CCB_CLIENT, CCB_BOOL, "false", 0},
    {"LogLevel", CCB_CLIENT, CCB_INT, "0", 0},         {"DrumixOpts", CCB_CLIENT, CCB_TEXT, "", 128},
    {"UndrumixOpts", CCB_CLIENT, CCB_TEXT, "", 128},   {"Blocksize", CCB_CLIENT, CCB_INT, "60", 0},
    {"TapeName", CCB_CLIENT, CCB_TEXT, "", 256},       {"LcsNo", CCB_CLIENT, CCB_INT, "0", 0},
    {"VerifyLevel", CCB_CLIENT, CCB_INT, "0", 0},      {"shred", CCB_MAIN, CCB_BOOL, "false", 0},
    {"ProtocolReboot", CCB_MAIN, CCB_BOOL, "true", 0},
};

namespace {

// Buffer of a text key that the table does not size.
constexpr int kDefaultTextSize = 256;
// Longest client section name.
constexpr size_t kMaxClientName = sizeof client_section - 1;

}  // namespace

const CcbKey* ccb_key(const char* key) {
  if (key == nullptr) return nullptr;
  for (const CcbKey& row : kCcbKeys)
    if (strcmp(row.key, key) == 0) return &row;
  return nullptr;
}

const char* ccb_section_of(const char* key) {
  const CcbKey* row = ccb_key(key);
  // A CCB_BOTH key falls to client_section here; to read its main copy, call ccb_text_in with that
  // section.
  return row != nullptr && row->section == CCB_MAIN ? kCcbMainSection : client_section;
}

std::string ccb_text_in(const char* section, const char* key, int size, const char* def) {
  const CcbKey* row = ccb_key(key);
  // An explicit size wins over the table, and the table over the general 256. ClientNames read
  // without a size thus gets 1024 bytes, room for 1023 characters and the terminator.
  if (size <= 0) size = row != nullptr && row->size > 0 ? row->size : kDefaultTextSize;
  if (def == nullptr) def = row != nullptr ? row->def : "";
  std::vector<char> value(static_cast<size_t>(size));
  ini_get_string(section, key, def, value.data(), size, g_ccb_path);
  return value.data();
}

std::string ccb_text(const char* key, int size, const char* def) {
  return ccb_text_in(ccb_section_of(key), key, size, def);
}

int ccb_int(const char* key) {
  const CcbKey* row = ccb_key(key);
  int def = row != nullptr ? atoi(row->def) : 0;
  return ini_get_int(ccb_section_of(key), key, def, g_ccb_path);
}

int ccb_bool(const char* key, bool* value) {
  const CcbKey* row = ccb_key(key);
  unsigned char def = row != nullptr && strcmp(row->def, "true") == 0 ? 1 : 0;
  // The ini function stores into an unsigned char, so a local one stands in for the caller's bool
  // and starts with the default.
  unsigned char flag = def;
  int r = ini_get_bool(ccb_section_of(key), key, def, &flag, g_ccb_path);
  *value = flag != 0;
  return r;
}

int ccb_put_text(const char* section, const char* key, const char* value) {
  return ini_put_exact(section, key, value, g_ccb_path);
}

int ccb_put_int(const char* section, const char* key, int value) {
  return ini_put_int(section, key, value, g_ccb_path);
}

int load_ccb(void) {
  StrNCopy(client_section, kCcbMainSection, sizeof client_section - 1);
  if (ccb_text_in(kCcbMainSection, "Kernel") == kCcbBootCdKernel) return 0;
  int r = read_ccb(kCcbDiskette, g_ccb_path);
  if (r == -1) {
    console_log(0, "Can't read CCB!\n");
    return -1;
  }
  // The added 1 keeps a result of 0 from read_ccb apart from the 0 returned above for the boot CD.
  return r + 1;
}

void DestroyClientList(void) {
  if (g_client_list != nullptr) DestroyAP(g_client_list);
  // Clearing the pointer lets this be called again, and lets read_client_names call it before a
  // first list exists.
  g_client_list = nullptr;
}

int read_client_names(void) {
  g_client_count = 0;
  std::string names = ccb_text_in(kCcbMainSection, "ClientNames");
  if (names.empty()) return 0;
  console_log(3, "Buffer  == %s\n", names.c_str());
  // "alpha,beta," becomes "alpha,beta" and splits into two names. Only one comma is dropped;
  // further empty names are caught in the loop.
  if (names.back() == ',') names.pop_back();
  APLIST parts = SplitQuotedToAP(names.c_str(), ",");
  if (parts == nullptr) return 0;
  DestroyClientList();
  int count = CountAP(parts);
  // The count is only an upper bound, as names may be left out below; at least one place is
  // requested even for an empty split.
  g_client_list = CreateAP(count > 0 ? count : 1, free);
  for (int i = 0; g_client_list != nullptr && i < count; ++i) {
    const char* name = static_cast<const char*>(parts[i]);
    if (name[0] == '\0' || strlen(name) > kMaxClientName) {
      console_log(0, "Client name \"%.40s\" left out: %s\n", name,
                  name[0] == '\0' ? "empty" : "longer than 255 characters");
      continue;
    }
    if (FindAPString(g_client_list, name) >= 0) continue;
    // The list needs its own copy because parts is destroyed after the loop. Once appended, the
    // copy belongs to the list; if the append fails it is freed here, and free accepts the null
    // pointer of a failed strdup.
    char* copy = strdup(name);
    if (copy == nullptr || AppendAP(&g_client_list, copy) != 0) free(copy);
  }
  DestroyAP(parts);
  // Counted from the finished list, not from parts: "a,b,a" splits into three but yields 2.
  g_client_count = CountAP(g_client_list);
  return g_client_count;
}
