// The control-packet decoder and the received field set.
//
// A received control packet is decoded in two steps: LOAD_PKT checks its
// header and every field against the bytes actually received and builds the
// index Pkt_points; EX_PKT copies the indexed fields into the typed field set
// iFlds (numbers converted from their decimal text, texts and areas copied to
// the heap) and applies the side effects of a few fields (options, style,
// environment, job number, operator name, received job profile).
//
// Nothing here trusts the peer: no byte outside the received packet is read,
// every number keeps its 32-bit meaning, and credentials (field 121, the
// message of an Advanced remote exec request, the passwords of a received
// job profile, the ini value of "SysWord") never reach the log.
//
// The records (iFlds, Pkt_points, State) are process-wide; single-threaded.
#pragma once

#include <cstdint>

#include "protocol/byteorder.h"  // PktWord16/PktWord32 read the index words
#include "protocol/keydesc.h"
#include "runtime/records.h"

// ---------------------------------------------------------------------------
// Field numbers.

// The numbers of the fields of a control packet.
enum FieldNumber : uint32_t {
  FN_BACKUP_NO = 50,
  FN_REQ_JOB_NO = 51,
  FN_BEFORECMDS = 52,
  FN_AFTERCMDS = 53,
  FN_BLOCKING = 70,
  FN_FILENAME = 72,
  FN_OPTIONS = 73,
  FN_DEVICE = 74,
  FN_STYLE = 75,
  FN_MESSAGE = 76,
  FN_VALUE_77 = 77,
  FN_INET = 78,
  FN_LOGICAL = 79,
  FN_VALUE_80 = 80,
  FN_VALUE_81 = 81,
  FN_VALUE_87 = 87,
  FN_STATUS = 88,
  FN_VALUE_89 = 89,
  FN_ACTION = 91,
  FN_VERS = 92,
  FN_ENV = 93,
  FN_VALUE_94 = 94,
  FN_JOB_NO = 95,
  FN_STARTDIR = 96,
  FN_TIMEOUT = 98,
  FN_COMMAND = 99,
  FN_IC_CODE = 100,
  FN_IC_STATUS = 101,
  FN_IC_MODE = 102,
  FN_IC_FD = 103,
  FN_IC_KEY_LENGTH = 104,
  FN_IC_KEY = 105,
  FN_IC_VALUE = 106,
  FN_IC_REC_LENGTH = 107,
  FN_IC_REC = 108,
  FN_IC_SPEC = 109,
  FN_DATAPORT = 120,
  FN_PASSWORD = 121,
  FN_VERIFY_LEVEL = 122,
  FN_JDT = 123,
  FN_DEPENDANT_JOBNO = 124,
  FN_LCS = 125,
  FN_OPERATOR_NAME = 126,
  FN_INI_SECTION = 130,
  FN_INI_FIELD = 131,
  FN_INI_STRING = 132,
  FN_INI_INT = 133,
  FN_INI_CODE = 134,
  FN_PUT_CCB = 135,
  FN_GET_CCB = 136,
  FN_CCB = 137,
  FN_PUT_KERNEL = 138,
  FN_GET_KERNEL = 139,
  FN_KERNEL_NAME = 140,
  FN_PROFILE = 150,
  FN_PROFILE_LENGTH = 151,
  FN_PROFILE_STEM = 152,
};

// How a field travels: a number as decimal text, a text (characters, NUL,
// zero padding), raw bytes, or a field the decoder accepts and ignores.
enum FieldKind : int32_t {
  FIELD_NUMBER = 1,
  FIELD_TEXT = 2,
  FIELD_AREA = 3,
  FIELD_IGNORED = 4,
};

struct FieldNumberRow {
  uint32_t number;
  FieldKind kind;
};

// Every field number the decoder knows, ascending, ended by {0, 0}.
extern const FieldNumberRow FieldNumbers[];

// The kind of a field number, or 0 for a number the decoder does not handle.
int32_t FieldKindOf(uint32_t number);

// ---------------------------------------------------------------------------
// Decoding.

// Indexes the packet of `bytes` bytes at `packet` into Pkt_points (cleared
// first). Returns 0, or -1 (with a level-4 log line) when the packet is
// refused: fewer than 12 bytes, a total length beyond `bytes`, or more than
// 32 fields. A field whose 8-byte header or data would run past the total
// length is not indexed and ends the walk; the fields before it stay indexed.
//
// Byte order: the header words and each walked field's number and length word
// are converted to host order in place, but only after every check passed; a
// refused packet is left exactly as received. With State.Reparse_queued set
// the buffer is taken as already in host order and nothing is converted, so
// decoding a converted buffer again gives the same index and fields.
//
// The index points into `packet`, which must stay untouched until the fields
// are decoded.
int LOAD_PKT(uint8_t* packet, int64_t bytes);

// Decodes the fields indexed by the last successful LOAD_PKT into iFlds,
// starting with FreeFields. Texts and areas become heap copies owned by
// iFlds; a field longer than 30720 bytes or with an unknown number is skipped
// and the rest still decoded. Side effects: State.Options (73), State.Style
// (75), State.Job_no (95), State.Operator_name (126), the process environment
// (93, names of the loader and shell start-up refused), and the received job
// profile (150) handed to g_profile_received_hook unless its stem is
// "submit". After a failed LOAD_PKT it only resets iFlds.
//
// The lengths F104_Ic_key_length, F107_Ic_rec_length and F151_Profile_length
// never exceed the bytes that their areas (105, 108, 150) brought in this
// packet, so that copying that many bytes from the area's copy is safe: a
// larger announced length is cut with a level-1 log line, and without the
// area it becomes 0 (a key or record length in a request, the size the sender
// offers, is kept; the area member is then the shared default text).
void EX_PKT(void);

// Points every text and area member of iFlds at State.Message, which is set
// to "N/A", and leaves the key description pointer NULL. Call once at start.
void SetDefaultFields(void);

// Frees every heap text and area and the key description of iFlds (members
// pointing at State.Message are left alone), zeroes the record and calls
// SetDefaultFields.
void FreeFields(void);

// Stores a received job profile: called by EX_PKT with iFlds (F150_Profile,
// F151_Profile_length, F152_Profile_stem, F95_Job_no as received so far) for
// every field 150 whose stem is not "submit". Returns 0 or -1; a failure does
// not stop the decoding. The default, ProfileReceived (protocol/
// profile_transfer.h), stores it as the job's stored profile; NULL saves
// nothing.
extern int (*g_profile_received_hook)(Flds* fields);
