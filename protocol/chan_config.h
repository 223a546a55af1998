// The master.ini settings the channel layer reads, taken straight from the
// file named by State.Master_ini_path at the moment they are needed.
#pragma once

#include "runtime/master.h"  // ENV_SECTION

// The section naming the servers that may drive a listening program.
inline constexpr const char* SERVER_SECTION = "Server Information";

// Reads a text into out (size bytes). True when it is set: found, not empty
// and not containing "N/A"; out is emptied otherwise. secret (when not
// NULL): whether the text was read from bytes the ini layer counts as secret
// (ini_get_string_secret), for a caller that logs it.
bool ChanConfigText(const char* section, const char* key, char* out, int size, bool* secret = nullptr);
// Reads a number; def when the key is missing.
int ChanConfigInt(const char* section, const char* key, int def);

enum ChanBool {
  CHAN_BOOL_MISSING = -1,       // key not set
  CHAN_BOOL_FALSE = 0,          // begins with false, no, off, n or 0 (any case)
  CHAN_BOOL_TRUE = 1,           // begins with true, yes, on, y or 1 (any case)
  CHAN_BOOL_UNRECOGNISED = 2,   // set to anything else
};
ChanBool ChanConfigBool(const char* section, const char* key);
// The boolean value of a text by the rule above (NULL counts as missing).
ChanBool ChanParseBool(const char* text);
