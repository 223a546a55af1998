// The protocol's vocabulary: the names of the codes that travel in a control
// packet's type word and subtype fields, and of the codes a program keeps in
// State about its session. The names appear in the log exactly as stored here
// (spelling and blank padding included).
//
// Every lookup returns a pointer to a static buffer of that lookup, which the
// next call of the same lookup overwrites; use the text at once. Not
// reentrant (the programs are single-threaded).
#pragma once

#include <cstdint>

// One row of a code table; a table ends with the row {-1, nullptr}.
struct CodeRow {
  int32_t code;
  const char* name;
};

// Remote function codes: field 100 of a Database request (type 17) and field
// 134 of an INI function request (type 25).
enum RemoteFunction : int32_t {
  IC_INIT = 200,
  IC_TERM = 201,
  IC_CLOSE = 202,
  IC_OPEN_INDEXED = 203,
  IC_OPEN_VOID = 204,
  IC_READ_KEY = 205,
  IC_READ_NEXT = 206,
  IC_READ_NEXT_KEYTO = 207,
  IC_READ_PREV = 208,
  IC_READ_PREV_KEYTO = 209,
  IC_REWRITE = 210,
  IC_WRITE = 211,
  IC_DELETE = 212,
  IC_START = 213,
  IC_UNLOCK = 214,
  IC_UPDATE = 215,
  IC_INIT_INDEX = 216,
  IC_TERM_INDEX = 217,
  IC_ERRMSG = 218,
  IC_ENDIAN = 219,
  INI_PUT_STRING = 300,
  INI_PUT_INT = 301,
  INI_GET_STRING = 302,
  INI_GET_INT = 303,
};

// The code tables (static, never modified).
extern const CodeRow RequestTypeNames[];   // RequestType, group 'R'
extern const CodeRow ActionCodeNames[];    // ActionCode and GeneralActionSubtype
extern const CodeRow AckTypeNames[];       // AckType, group 'A'
extern const CodeRow InfoTypeNames[];      // InfoType, group 'I'
extern const CodeRow ChannelStateNames[];  // ChannelState
extern const CodeRow rem_func[];           // RemoteFunction

// The name of code in table (copied into a static 100-byte text), or
// "Value %X is unknown " with the code in upper-case hexadecimal.
const char* CodeName(int32_t code, const CodeRow* table);
// CodeName over rem_func.
const char* RemFuncName(int32_t code);
// "ACTION %s" with the name from ActionCodeNames (static, 80 bytes).
const char* ActionName(int32_t code);
const char* AckTypeName(int32_t code);
const char* InfoTypeName(int32_t code);
const char* ChannelStateName(int32_t code);
// "REQUEST %s " with the request name (static, 80 bytes; longer texts are
// cut). Type 10 adds ActionName of field 91, type 17 RemFuncName of field
// 100, type 25 RemFuncName of field 134; each subtype is read from iFlds and,
// where that member is 0, from oFlds.
const char* RequestName(int32_t type);
// "ACK", "INFO MESSAGE", "REQUEST" or "UNKNOWN REQUEST" for a group byte.
// Points at a constant text.
const char* PacketGroupName(int group);
