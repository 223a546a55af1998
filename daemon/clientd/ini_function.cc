// Request 25 "INI function": the server reads or writes a string or a number
// in master.ini or in another ini file of the installation. Answered only in
// server direction.
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "daemon/clientd/handlers.h"
#include "protocol/builders.h"
#include "protocol/chan_util.h"
#include "protocol/packet.h"
#include "protocol/rawio.h"
#include "protocol/secrets.h"
#include "protocol/vocab.h"
#include "runtime/dirglobals.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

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

int Ini_function(uint8_t* /*packet*/) {
  if (State.Direction != DIR_SERVER) return 0;
  State.Info_watch = 0;
  const int code = iFlds.F134_Ini_code;
  log_printf(2, "%s:%d: Ini_function: %ld\n", HERE, static_cast<long>(code));
  oFlds.F134_Ini_code = code;
  oFlds.F108_Ic_rec = nullptr;
  const std::string path = IniTarget(iFlds.F72_Filename);
  const char* section = iFlds.F130_IniSection;
  const char* key = iFlds.F131_IniField;
  const char* text = iFlds.F132_IniString;
  int result = -1;
  bool secret = false;  // the number read was taken from secret text
  if (path.empty()) {
    log_printf(0, "%s:%d: Ini_function: refused the file \"%s\": not master_ini and not inside %s\n", HERE, iFlds.F72_Filename != nullptr ? iFlds.F72_Filename : "", g_appdir != nullptr ? g_appdir : "");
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
        result = ini_get_int_secret(section, key, iFlds.F133_Ini_int, path.c_str(), &secret);
        break;
      default:
        break;
    }
  }
  oFlds.F101_Ic_status = result;
  oFlds.Ack_type = ACK_REQ_APPROVED;
  {
    // The number read for a password key, or from text the ini layer counts
    // as secret, answers in field 101.
    std::optional<SecretOutgoingField> masked;
    if (code == INI_GET_INT && (secret || (key != nullptr && IsSecretIniKey(key)))) masked.emplace(101);
    if (Form_AckW_INI(Hold_packet, Hold_packet_size) == 0) SendControlPkt(Hold_packet);
  }
  State.Info_watch = 1;
  return 0;
}
