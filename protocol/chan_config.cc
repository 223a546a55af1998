// master.ini reads of the channel layer.
#include "protocol/chan_config.h"

#include <strings.h>

#include <cstring>

#include "runtime/ini.h"
#include "runtime/records.h"

// Turns master.ini entries into text, numbers or booleans, using the path that
// State.Master_ini_path holds at each call. ChanConfigBool passes the result of ChanConfigText to
// ChanParseBool, so an unset, empty or "N/A" value counts as missing before any word is compared.
bool ChanConfigText(const char* section, const char* key, char* out, int size, bool* secret) {
  if (secret != nullptr) *secret = false;
  if (out == nullptr || size < 1) return false;
  out[0] = '\0';
  if (ini_get_string_secret(section, key, "", out, size, State.Master_ini_path, secret) != 0 ||
      out[0] == '\0' || strstr(out, "N/A") != nullptr) {
    out[0] = '\0';
    return false;
  }
  return true;
}

int ChanConfigInt(const char* section, const char* key, int def) {
  return ini_get_int(section, key, def, State.Master_ini_path);
}

ChanBool ChanParseBool(const char* text) {
  if (text == nullptr || *text == '\0') return CHAN_BOOL_MISSING;
  static const char* const kTrue[] = {"true", "yes", "on", "y", "1"};
  static const char* const kFalse[] = {"false", "no", "off", "n", "0"};
  // Only as many characters as the word has are compared, so "nothing" is false through "n" and
  // "10" is true through "1".
  for (const char* word : kFalse)
    if (strncasecmp(text, word, strlen(word)) == 0) return CHAN_BOOL_FALSE;
  for (const char* word : kTrue)
    if (strncasecmp(text, word, strlen(word)) == 0) return CHAN_BOOL_TRUE;
  return CHAN_BOOL_UNRECOGNISED;
}

ChanBool ChanConfigBool(const char* section, const char* key) {
  char value[64];
  if (!ChanConfigText(section, key, value, sizeof value)) return CHAN_BOOL_MISSING;
  return ChanParseBool(value);
}
