// Request 48 "Get ini value" and request 49 "Set ini value". The server names
// a file, a section and a key (and for a set the value); blanks inside these
// words travel as BEL. Only files of this installation are served.
#include "daemon/clientd/ini_requests.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/secrets.h"
#include "runtime/dirglobals.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/nameguard.h"
#include "runtime/records.h"

namespace {

// Serves the two server requests that read or write one key of an ini file. Both handlers take the
// same path: the request text in iFlds is split into words, the first word is resolved to a real
// path and checked, the ini layer does the work, and an acknowledgement carries the value back. A
// malformed text, a refused file name or a failed ini call ends in a negative acknowledgement
// instead. Both handlers return 0 whatever the outcome, so the acknowledgement alone tells the
// server how it went.
constexpr size_t kFileNameMax = 1023;
constexpr size_t kWordMax = 127;
constexpr int kValueSize = 512;  // the value read: at most 511 characters

// The real path of an existing path, or empty.
std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates its result, which FreePtr releases after the copy. A
  // path that does not resolve gives the empty string.
  FreePtr<char> real(realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : std::string();
}

// The '/' required right after the root keeps sibling names out: with root "/opt/zq",
// "/opt/zq/a.ini" passes but "/opt/zqx/a.ini" fails, as its character 7 is 'x'. The root itself
// does not count as inside, and an empty root admits nothing.
bool Inside(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Acknowledges with the value of the key; the value of a password key, and
// a value read from text the ini layer counts as secret (secret), stay out
// of the log.
void SendIniAnswer(const std::string& key, const char* value, bool secret) {
  if (!secret && !IsSecretIniKey(key)) {
    SendAck(value);
    return;
  }
  // Must stay alive until SendAck returns: the mark covers the acknowledgement only during its
  // lifetime.
  SecretOutgoingField masked;
  SendAck(value);
}

}  // namespace

bool SplitIniRequest(const char* text, size_t count, const std::vector<size_t>& limits,
                     std::vector<std::string>* words) {
  std::vector<std::string> found;
  const char* p = Text(text);
  while (*p != '\0') {
    while (*p == ' ') ++p;
    // Trailing blanks end here; without this test "a b " would yield a third, empty word and miss
    // the expected count.
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    found.emplace_back(start, static_cast<size_t>(p - start));
  }
  if (found.size() != count) return false;
  for (size_t i = 0; i < found.size(); ++i) {
    // Checked while BEL still stands for a blank, which changes no length because the exchange is
    // one for one. Turning BEL into blanks before the split would break one word into several.
    if (i < limits.size() && found[i].size() > limits[i]) return false;
    for (char& c : found[i])
      if (c == '\a') c = ' ';
  }
  *words = std::move(found);
  return true;
}

std::string IniRequestPath(const std::string& name) {
  if (name.empty() || g_appdir == nullptr || g_appdir[0] == '\0') return {};
  std::string real = RealPath(name);
  if (real.empty()) {
    // A file to be made: its directory must exist; its own name must be a
    // plain name.
    size_t slash = name.rfind('/');
    // "/opt/zq/new.ini" gives "/opt/zq", "/new.ini" gives "/", and a bare "new.ini" gives the
    // current directory.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return {};
    std::string real_dir = RealPath(dir);
    if (real_dir.empty()) return {};
    real = (real_dir == "/" ? "" : real_dir) + "/" + base;
  }
  if (Inside(real, RealPath(g_appdir))) return real;
  // master.ini may lie outside the installation directory. Its own path is resolved too, since a
  // link in it would otherwise make the comparison with a real path fail.
  if (g_master_ini != nullptr && real == RealPath(g_master_ini)) return real;
  return {};
}

int GET_INI_VALUE_function(uint8_t*) {
  NameGuard guard("GET_INI_VALUE_function");
  log_printf(3, "%s:%d: Request: %s\n", HERE,
             LoggableIniRequest(RQ_GET_INI_VALUE, Text(iFlds.F76_Message)).c_str());
  std::vector<std::string> w;
  if (!SplitIniRequest(iFlds.F76_Message, 3, {kFileNameMax, kWordMax, kWordMax}, &w)) {
    log_printf(0, "%s:%d: GET_INI_VALUE_function: malformed request\n", HERE);
    SendNak("Failed to get ini value");
    return 0;
  }
  log_printf(3, "%s:%d: filename: %s\n", HERE, w[0].c_str());
  log_printf(3, "%s:%d: section: %s\n", HERE, w[1].c_str());
  log_printf(3, "%s:%d: field: %s\n", HERE, LoggableIniKey(w[2]).c_str());
  std::string path = IniRequestPath(w[0]);
  char value[kValueSize] = "";
  bool secret = false;
  if (path.empty()) {
    log_printf(0, "%s:%d: GET_INI_VALUE_function: %s is not a file of this installation\n", HERE,
               w[0].c_str());
  }
  // The empty path is tested first, so the ini layer is not called for a refused name.
  if (path.empty() || ini_get_string_secret(w[1].c_str(), w[2].c_str(), "", value, sizeof value, path.c_str(),
                                            &secret) != 0) {
    log_printf(0, "%s:%d: GET_INI_VALUE_function: Failed to get ini value\n", HERE);
    SendNak("Failed to get ini value");
    return 0;
  }
  BlanksToBel(value);
  SendIniAnswer(w[2], value, secret);
  return 0;
}

int SET_INI_VALUE_function(uint8_t*) {
  NameGuard guard("SET_INI_VALUE_function");
  log_printf(3, "%s:%d: Request: %s\n", HERE,
             LoggableIniRequest(RQ_SET_INI_VALUE, Text(iFlds.F76_Message)).c_str());
  std::vector<std::string> w;
  if (!SplitIniRequest(iFlds.F76_Message, 4, {kFileNameMax, kWordMax, kWordMax, kWordMax}, &w)) {
    log_printf(0, "%s:%d: SET_INI_VALUE_function: malformed request\n", HERE);
    SendNak("Failed to set ini value");
    return 0;
  }
  log_printf(3, "%s:%d: filename: %s\n", HERE, w[0].c_str());
  log_printf(3, "%s:%d: section: %s\n", HERE, w[1].c_str());
  log_printf(3, "%s:%d: field: %s\n", HERE, LoggableIniKey(w[2]).c_str());
  log_printf(3, "%s:%d: value: %s\n", HERE, IsSecretIniKey(w[2]) ? kSecretShown : w[3].c_str());
  std::string path = IniRequestPath(w[0]);
  if (path.empty()) {
    log_printf(0, "%s:%d: SET_INI_VALUE_function: %s is not a file of this installation\n", HERE,
               w[0].c_str());
  }
  if (path.empty() || ini_put_string(w[1].c_str(), w[2].c_str(), w[3].c_str(), path.c_str()) != 0) {
    log_printf(0, "%s:%d: SET_INI_VALUE_function: Failed to get ini value\n", HERE);
    SendNak("Failed to set ini value");
    return 0;
  }
  // Answers with the value from the request, without reading it back. The flag is false because no
  // ini text was read; SendIniAnswer still hides the value of a password key.
  SendIniAnswer(w[2], w[3].c_str(), false);
  return 0;
}
