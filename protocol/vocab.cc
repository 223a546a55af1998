// The protocol's code tables and the lookups that name codes.
#include "protocol/vocab.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/records.h"

// Names are stored exactly as the product logs them; do not correct them.

const CodeRow RequestTypeNames[] = {
    {0, "Unknown"},
    {1, "Get Live Files"},
    {2, "Put Live Files"},
    {3, "Put Data on Archive Device"},
    {4, "Get Data from Archive Device"},
    {5, "Get Status"},
    {6, "Get Capabilities"},
    {7, "Get Dir Listing"},
    {8, "To Send Flush Block"},
    {9, "Receive Packet"},
    {10, "General Action"},
    {11, "Disconnect"},
    {12, "To Test"},
    {13, "Tape Devices"},
    {14, "Send Summary"},
    {15, "Process Task"},
    {17, "Database"},
    {18, "Get backups"},
    {19, "Get files for backup"},
    {20, "Get System Info"},
    {21, "Get Running Tasks"},
    {22, "Cancel Task"},
    {23, "Register Client"},
    {25, "INI function"},
    {26, "Perform"},
    {27, "Get Single File"},
    {28, "Get Statistics"},
    {30, "Send Single File"},
    {31, "ReqGetDirname"},
    {33, "Kwv request to apply state"},
    {34, "Kwv request to restore client"},
    {35, "Kwv request to get new backup_no"},
    {36, "Kwv request to restore exchange"},
    {37, "Kwv request to update DB"},
    {38, "Kwv request to update status"},
    {39, "Kwv request to create and send tar file"},
    {40, "Kwv request to replay exchange"},
    {41, "Kwv request to update backup message"},
    {42, "Request to remote extract single file"},
    {43, "Kwv request to create differential archive"},
    {44, "Kwv request to register client"},
    {45, "Advanced remote exec"},
    {46, "Remove device"},
    {47, "Configure device"},
    {48, "Get ini value"},
    {49, "Set ini value"},
    {50, "Set ini section"},
    {51, "Get Crypt Info"},
    {52, "Save Crypt Info"},
    {53, "Remove client"},
    {54, "Terminate Process"},
    {55, "Get Process List"},
    {56, "Submit job from KWV"},
    {57, "Get Backup Files, instead of remote DB request"},
    {58, "Get file listing from client"},
    {59, "Get next time schedule"},
    {60, "Remote Update Job Comment"},
    {61, "Remote Get Retention"},
    {62, "Remote Get Version"},
    {63, "Kwv request to apply SQL"},
    {64, "Request to get application information"},
    {65, "Remote request to get application information"},
    {66, "Request to get Exchange recovery targets"},
    {67, "Remote request to get Exchange recovery targets"},
    {68, "Get backup verification information"},
    {69, "Get/set customer configurable value"},
    {70, "Get/set customer configurable value"},
    {73, "Process XML request"},
    {74, "Kwv request to launch restore client process"},
    {75, "Kwv request to find kwe name"},
    {76, "Kwv request to validate device"},
    {77, "Request to get cpu/mem/disk/vols config"},
    {78, "Remote request to get cpu/mem/disk/vols config"},
    {79, "Request to get Hyper-v VM incremental support flag"},
    {80, "Request to get Hyper-v recovery targets"},
    {81, "Remote request to get Hyper-v recovery targets"},
    {82, "Request to call a function on a remote system"},
    {-1, nullptr},
};

// The action codes, followed by the general-action subtypes so that one
// lookup names both.
const CodeRow ActionCodeNames[] = {
    {0, "No action"},
    {80, "Backing up/Restoring Data"},
    {81, "Getting Status"},
    {82, "Getting Capabilities"},
    {83, "Flushing Data"},
    {84, "Directory Listing"},
    {85, "ZQ Action"},
    {86, "Disconnecting"},
    {87, "Testing Protocol"},
    {88, "Getting Drive Listing"},
    {89, "Media Get/Put Data"},
    {90, "Getting Backup Summary"},
    {91, "Submitting Task to Server"},
    {92, "Database function"},
    {93, "Creating task"},
    {94, "Getting backups for host"},
    {95, "Getting files in backup"},
    {96, "Getting Group/User ID/Name"},
    {97, "Cancelling Task"},
    {98, "Getting Running Tasks"},
    {99, "Request to Register"},
    {101, "INI function"},
    {102, "function"},
    {103, "Getting file"},
    {104, "Getting Statistics"},
    {106, "Sending file"},
    {107, "Getting directory for lists.dir"},
    {108, "Getting SQL profiles list"},
    {109, "Kwv request to apply state"},
    {110, "Kwv request to restore client"},
    {111, "Kwv request to get new backup_no"},
    {112, "Kwv request to restore exchange"},
    {113, "Kwv request to update DB"},
    {114, "Kwv request to update status"},
    {115, "Kwv request to create and send tar file"},
    {116, "Kwv request to replay exchange"},
    {117, "Kwv request to update backup message"},
    {118, "Request to remote extract single file"},
    {119, "Kwv request to create differential archive"},
    {120, "Kwv request to remote registration"},
    {121, "Advanced remote exec"},
    {122, "Remove device"},
    {123, "Configure device"},
    {124, "Get INI value"},
    {125, "Set INI value"},
    {126, "Set INI section"},
    {127, "Get Crypt Info"},
    {128, "Save Crypt Info"},
    {129, "Remove client"},
    {130, "Terminate Process"},
    {131, "Get process list"},
    {132, "Submit job from KWV"},
    {133, "Get Backup Files, instead of remote DB request"},
    {134, "Get client file listing"},
    {135, "Get next time schedule"},
    {136, "Remote Update Job Comment"},
    {137, "Remote Get Retention"},
    {138, "Remote Get Version"},
    {139, "Kwv request to apply SQL"},
    {140, "Request to get application information"},
    {141, "Remote request to get application information"},
    {142, "Request to get Exchange recovery targets"},
    {143, "Remote request to get Exchange recovery targets"},
    {144, "Get backup verification information"},
    {145, "Get customer configurable value"},
    {146, "Set customer configurable value"},
    {147, "Request to get SQL Server recovery targets"},
    {148, "Remote request to get SQL Server recovery targets"},
    {149, "Process XML request"},
    {150, "Kwv request to launch restore client process"},
    {151, "Kwv reqyest to find kwe name"},
    {153, "Request to get cpu/mem/disk/vols config"},
    {154, "Remote request to get cpu/mem/disk/vols config"},
    {155, "Request to get Hyper-v VM incremental Support Flag"},
    {156, "Request to get Hyper-v recovery targets"},
    {157, "Remote request to get Hyper-v recovery targets"},
    {158, "Request to call a function on a remote system"},
    {200, "A_NOREWIND"},
    {201, "A_REWIND"},
    {202, "A_ERASE"},
    {203, "A_RETEN"},
    {204, "A_READ_RM"},
    {205, "A_WRITE_FM"},
    {206, "A_RESET"},
    {207, "A_UNLOAD"},
    {208, "A_LOAD"},
    {209, "A_RETENSION"},
    {300, "A_REBOOT"},
    {-1, nullptr},
};

// The rows are matched by code, not by position, so their order is free, but the closing {-1,
// nullptr} row must stay last because CodeName stops only there. An ack type without a row, such
// as 4, is logged as "Value 4 is unknown ".
const CodeRow AckTypeNames[] = {
    {0, "Ack Undefined"},
    {1, "Ack Req Approved"},
    {2, "Ack Req Denied"},
    {3, "Ack Delayed"},
    {-1, nullptr},
};

// Type 4 has no name although it can be built; type 5 does not exist.
const CodeRow InfoTypeNames[] = {
    {0, "Undefined"},
    {1, "Version"},
    {2, "String Record"},
    {3, "Error During Service"},
    {6, "Status"},
    {7, "Capabilities"},
    {8, "Service Complete"},
    {9, "Keep Alive"},
    {10, "Step Complete"},
    {11, "Restore Checkpoint"},
    {12, "Size Estimate"},
    {-1, nullptr},
};

// The codes run from 0 to 23 without a gap, yet the table is still searched by value, so a state
// added later needs its own row ahead of the terminator. Until it has one, state 24 would read
// "Value 18 is unknown ", since the fallback prints hexadecimal.
const CodeRow ChannelStateNames[] = {
    {0, "UNITIALIZED"},
    {1, "INITIALIZED"},
    {2, "NEED SOCKET"},
    {3, "DIRECTION"},
    {4, "LISTEN"},
    {5, "CONNECTING"},
    {6, "CHANNEL OPEN"},
    {7, "PROCESSING ACTION"},
    {8, "FLUSHING DATA"},
    {9, "FLUSH RECEIVED"},
    {10, "STEP RECEIVED"},
    {11, "SERVICE COMPLETE"},
    {12, "QUEUED REQUEST"},
    {13, "ERROR"},
    {14, "KEEP ALIVE"},
    {15, "ACTION COMPPLETE"},
    {16, "CLOSED"},
    {17, "SHUTTING DOWN"},
    {18, "VSL_NOTLOADED"},
    {19, "CHANGING MODE"},
    {20, "COMPLETE"},
    {21, "QUEUED REQUEST READY"},
    {22, "RESET CONNECTION"},
    {23, "MUST BIND SOCKET"},
    {-1, nullptr},
};

// Several names carry blank padding to 15 characters; it is part of the name.
const CodeRow rem_func[] = {
    {200, "IC_INIT"},
    {201, "IC_TERM"},
    {202, "IC_CLOSE"},
    {203, "IC_OPEN_INDEXED"},
    {204, "IC_OPEN_VOID"},
    {205, "IC_READ_KEY"},
    {206, "IC_READ_NEXT"},
    {207, "IC_READ_NEXT_KEYTO"},
    {208, "IC_READ_PREV   "},
    {209, "IC_READ_PREV_KEYTO"},
    {210, "IC_REWRITE"},
    {211, "IC_WRITE"},
    {212, "IC_DELETE"},
    {213, "IC_START"},
    {214, "IC_UNLOCK"},
    {215, "IC_UPDATE"},
    {216, "IC_INIT_INDEX  "},
    {217, "IC_TERM_INDEX  "},
    {218, "IC_ERRMSG      "},
    {219, "IC_ENDIAN      "},
    {300, "INI_PUT_STRING "},
    {301, "INI_PUT_INT    "},
    {302, "INI_GET_STRING "},
    {303, "INI_GET_INT    "},
    {-1, nullptr},
};

namespace {

// Copies text into a static buffer of size bytes, cut to fit.
const char* Store(char* buffer, size_t size, const std::string& text) {
  // One byte is kept for the terminator, so size must be at least 1; with size 0 the subtraction
  // would wrap around. With size 80, a text of 79 characters is copied whole, while one of 80
  // gives n = 79 and loses its last character.
  size_t n = text.size() < size ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  // memcpy copies only the n characters, so the terminator is set here; it also hides what a
  // longer earlier text left in the static buffer.
  buffer[n] = '\0';
  return buffer;
}

// A subtype member of the last packet received, else of the next one sent.
int32_t Subtype(int32_t received, int32_t outgoing) { return received != 0 ? received : outgoing; }

}  // namespace

// Linear search in which the first row with the code wins. The result always lies in this
// function's own buffer, which RemFuncName, AckTypeName, InfoTypeName and ChannelStateName hand on
// unchanged. A call to one of them therefore overwrites the text obtained from another, and a
// caller needing two names at once must copy the first.
const char* CodeName(int32_t code, const CodeRow* table) {
  static char name[100];
  // The null name ends the loop, not the code -1, so the terminator row can never match: looking
  // up -1 gives "Value FFFFFFFF is unknown ". A null table skips the loop and gets the fallback
  // text too.
  for (const CodeRow* row = table; row != nullptr && row->name != nullptr; ++row) {
    if (row->code == code) return Store(name, sizeof name, row->name);
  }
  // The cast gives %X the unsigned argument it expects, so a negative code prints as its 32-bit
  // pattern. The text has at most 26 characters, 8 of them digits, and so always fits. Request
  // type 16, which has no row, becomes "Value 10 is unknown ".
  snprintf(name, sizeof name, "Value %X is unknown ", static_cast<uint32_t>(code));
  return name;
}

// One table serves both the IC_ and the INI_ codes, and nothing checks that a code suits the
// request it came with. Padding is returned as stored: 302 gives "INI_GET_STRING " with its
// trailing blank.
const char* RemFuncName(int32_t code) { return CodeName(code, rem_func); }

const char* ActionName(int32_t code) {
  static char name[80];
  // The concatenation copies CodeName's text into a temporary string before Store writes it to
  // this function's own buffer. The result therefore outlasts later CodeName calls and changes
  // only with the next ActionName. For example, 201 gives "ACTION A_REWIND".
  return Store(name, sizeof name, std::string("ACTION ") + CodeName(code, ActionCodeNames));
}

const char* AckTypeName(int32_t code) { return CodeName(code, AckTypeNames); }

// Codes 4 and 5 have no row, so they come back as "Value 4 is unknown " and "Value 5 is unknown ".
const char* InfoTypeName(int32_t code) { return CodeName(code, InfoTypeNames); }

const char* ChannelStateName(int32_t code) { return CodeName(code, ChannelStateNames); }

const char* RequestName(int32_t type) {
  static char name[80];
  // The request name must be copied into text before the switch, because ActionName and
  // RemFuncName both go through CodeName and overwrite its buffer. The blank at the end separates
  // a subtype name and stays when there is none: type 5 gives "REQUEST Get Status ".
  std::string text = std::string("REQUEST ") + CodeName(type, RequestTypeNames) + " ";
  switch (type) {
    case RQ_GENERAL_ACTION:
      // Subtype sees only the two values, not the packet's direction, so a non-zero iFlds member
      // takes precedence. With 0 received and 201 outgoing, the result is "REQUEST General Action
      // ACTION A_REWIND"; with both 0 it ends in "ACTION No action".
      text += ActionName(Subtype(iFlds.F91_Action, oFlds.F91_Action));
      break;
    case RQ_DATABASE:
      // Code 205 gives "REQUEST Database IC_READ_KEY". Unlike the action table, rem_func has no
      // row for 0, so when both members are 0 the text ends in "Value 0 is unknown ".
      text += RemFuncName(Subtype(iFlds.F100_Ic_code, oFlds.F100_Ic_code));
      break;
    case RQ_INI_FUNCTION:
      text += RemFuncName(Subtype(iFlds.F134_Ini_code, oFlds.F134_Ini_code));
      break;
    default:
      break;
  }
  // The cut can really happen: "REQUEST General Action ACTION " takes 30 characters and the name
  // of action 155 takes 50, so the 80-character text loses its final "g".
  return Store(name, sizeof name, text);
}

// The results are string literals, so they stay valid across later lookups, and TracePacket can
// use one beside a name held in a static buffer.
const char* PacketGroupName(int group) {
  switch (group) {
    case 'A':
      return "ACK";
    case 'I':
      return "INFO MESSAGE";
    case 'R':
      return "REQUEST";
    // TracePacket returns early for groups other than 'R', 'A' and 'I', so its own calls do not
    // reach this text; it answers callers that pass a group unchecked.
    default:
      return "UNKNOWN REQUEST";
  }
}
