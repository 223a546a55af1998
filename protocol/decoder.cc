// The control-packet decoder: LOAD_PKT (header checks and field index),
// EX_PKT (fields into iFlds), and the resets of iFlds.
#include "protocol/decoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/packet.h"
#include "protocol/profile_transfer.h"
#include "protocol/secrets.h"
#include "protocol/trace.h"
#include "runtime/dates.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/process.h"
#include "runtime/records.h"
#include "runtime/strings.h"

int (*g_profile_received_hook)(Flds* fields) = ProfileReceived;

const FieldNumberRow FieldNumbers[] = {
    {FN_BACKUP_NO, FIELD_NUMBER},
    {FN_REQ_JOB_NO, FIELD_NUMBER},
    {FN_BEFORECMDS, FIELD_TEXT},
    {FN_AFTERCMDS, FIELD_TEXT},
    {FN_BLOCKING, FIELD_NUMBER},
    {71, FIELD_IGNORED},
    {FN_FILENAME, FIELD_TEXT},
    {FN_OPTIONS, FIELD_TEXT},
    {FN_DEVICE, FIELD_TEXT},
    {FN_STYLE, FIELD_TEXT},
    {FN_MESSAGE, FIELD_TEXT},
    {FN_VALUE_77, FIELD_NUMBER},
    {FN_INET, FIELD_TEXT},
    {FN_LOGICAL, FIELD_TEXT},
    {FN_VALUE_80, FIELD_NUMBER},
    {FN_VALUE_81, FIELD_NUMBER},
    {82, FIELD_IGNORED},
    {83, FIELD_IGNORED},
    {84, FIELD_IGNORED},
    {85, FIELD_IGNORED},
    {FN_VALUE_87, FIELD_NUMBER},
    {FN_STATUS, FIELD_NUMBER},
    {FN_VALUE_89, FIELD_NUMBER},
    {FN_ACTION, FIELD_NUMBER},
    {FN_VERS, FIELD_TEXT},
    {FN_ENV, FIELD_TEXT},
    {FN_VALUE_94, FIELD_NUMBER},
    {FN_JOB_NO, FIELD_NUMBER},
    {FN_STARTDIR, FIELD_TEXT},
    {FN_TIMEOUT, FIELD_NUMBER},
    {FN_COMMAND, FIELD_TEXT},
    {FN_IC_CODE, FIELD_NUMBER},
    {FN_IC_STATUS, FIELD_NUMBER},
    {FN_IC_MODE, FIELD_NUMBER},
    {FN_IC_FD, FIELD_NUMBER},
    {FN_IC_KEY_LENGTH, FIELD_NUMBER},
    {FN_IC_KEY, FIELD_AREA},
    {FN_IC_VALUE, FIELD_NUMBER},
    {FN_IC_REC_LENGTH, FIELD_NUMBER},
    {FN_IC_REC, FIELD_AREA},
    {FN_IC_SPEC, FIELD_TEXT},
    {FN_DATAPORT, FIELD_NUMBER},
    {FN_PASSWORD, FIELD_NUMBER},
    {FN_VERIFY_LEVEL, FIELD_NUMBER},
    {FN_JDT, FIELD_NUMBER},
    {FN_DEPENDANT_JOBNO, FIELD_NUMBER},
    {FN_LCS, FIELD_NUMBER},
    {FN_OPERATOR_NAME, FIELD_TEXT},
    {FN_INI_SECTION, FIELD_TEXT},
    {FN_INI_FIELD, FIELD_TEXT},
    {FN_INI_STRING, FIELD_TEXT},
    {FN_INI_INT, FIELD_NUMBER},
    {FN_INI_CODE, FIELD_NUMBER},
    {FN_PUT_CCB, FIELD_NUMBER},
    {FN_GET_CCB, FIELD_NUMBER},
    {FN_CCB, FIELD_TEXT},
    {FN_PUT_KERNEL, FIELD_NUMBER},
    {FN_GET_KERNEL, FIELD_NUMBER},
    {FN_KERNEL_NAME, FIELD_TEXT},
    {FN_PROFILE, FIELD_AREA},
    {FN_PROFILE_LENGTH, FIELD_NUMBER},
    {FN_PROFILE_STEM, FIELD_TEXT},
    {0, static_cast<FieldKind>(0)},
};

int32_t FieldKindOf(uint32_t number) {
  for (const FieldNumberRow* row = FieldNumbers; row->number != 0; ++row) {
    if (row->number == number) return row->kind;
  }
  return 0;
}

namespace {

// Longest data text in the level-4 lines.
constexpr size_t kLogTextMax = 10239;
constexpr const char* kMasked = kSecretShown;
constexpr size_t kProfilePreview = 150;

// The one reader of received packet bytes: every read names an offset and a
// size and is refused when it does not lie wholly inside the first `size`
// bytes. Words are big-endian on the wire, or already in host order when the
// buffer is a re-read copy.
class WireReader {
 public:
  WireReader(const uint8_t* base, uint64_t size, bool host_order)
      : base_(base), size_(size), host_order_(host_order) {}

  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool Word32(uint64_t offset, uint32_t* out) const {
    if (!Has(offset, 4)) return false;
    *out = host_order_ ? PktWord32(base_ + offset) : PktGetU32(base_ + offset);
    return true;
  }
  bool Word16(uint64_t offset, uint16_t* out) const {
    if (!Has(offset, 2)) return false;
    *out = host_order_ ? PktWord16(base_ + offset) : PktGetU16(base_ + offset);
    return true;
  }

 private:
  const uint8_t* base_;
  uint64_t size_;
  bool host_order_;
};

// Numbers travel as decimal text. Reads one with the semantics the peer's
// 32-bit strtol/strtoul had: leading white space, an optional sign, digits up
// to the first other character (none gives 0); a signed result saturates at
// the int32 limits, an unsigned one at 4294967295 and a negative unsigned
// value wraps ("-1" gives 4294967295).
int64_t ParseWireNumber(const char* text, bool is_unsigned) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  constexpr uint64_t kCap = uint64_t{1} << 33;  // beyond every 32-bit limit
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (magnitude < kCap) magnitude = magnitude * 10 + (*p - '0');
  }
  if (magnitude > kCap) magnitude = kCap;
  if (is_unsigned) {
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
  }
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return value;
}

// Stores a parsed number with the member's width (the value is cut to the
// member's bits, as an assignment on the 32-bit original did).
template <typename T>
void Store(T* member, int64_t value) {
  *member = static_cast<T>(value);
}

// The text and area members of Flds: heap copies in iFlds, or the shared
// default text while unset.
constexpr char* Flds::*kHeapMembers[] = {
    &Flds::F72_Filename,  &Flds::F73_Options,    &Flds::F74_Device,  &Flds::F75_Style,
    &Flds::F76_Message,   &Flds::F78_Inet,       &Flds::F79_Logical, &Flds::F92_Vers,
    &Flds::F93_Env,       &Flds::F96_Startdir,   &Flds::F99_Command, &Flds::F52_BeforeCmds,
    &Flds::F53_AfterCmds, &Flds::F105_Ic_key,    &Flds::F108_Ic_rec, &Flds::F130_IniSection,
    &Flds::F131_IniField, &Flds::F132_IniString, &Flds::F137_Ccb,    &Flds::F140_Kernel_name,
    &Flds::F150_Profile,
};

// Heap copies in iFlds: anything not NULL and not the shared default.
bool IsHeap(const void* member) { return member != nullptr && member != State.Message; }

void Release(char** member) {
  if (IsHeap(*member)) free(*member);
  *member = nullptr;
}

// Bytes delivered by the areas of the packet being decoded (the data length
// of the field whose copy iFlds holds), -1 while none arrived.
struct ReceivedAreas {
  int64_t key = -1;      // 105
  int64_t rec = -1;      // 108
  int64_t profile = -1;  // 150
};
ReceivedAreas g_received;

// A text member receives a zeroed copy of length + 4 bytes holding the text.
void SetText(char** member, const char* text, uint32_t length) {
  Release(member);
  char* copy = static_cast<char*>(zalloc(size_t{length} + 4));
  std::memcpy(copy, text, strnlen(text, length));
  *member = copy;
}

// An area member receives the length data bytes in a zeroed block of
// length + 4.
void SetArea(char** member, const uint8_t* data, uint32_t length) {
  Release(member);
  char* copy = static_cast<char*>(zalloc(size_t{length} + 4));
  if (length > 0) std::memcpy(copy, data, length);
  *member = copy;
}

// The text of at most `length` bytes of data, ending at the first NUL.
std::string_view DataText(const uint8_t* data, uint32_t length, size_t limit) {
  const char* text = reinterpret_cast<const char*>(data);
  return std::string_view(text, strnlen(text, std::min<size_t>(length, limit)));
}

// What the log must know of the indexed packet to mask its credentials: its
// group and type, and the ini key its field 131 names (empty when none).
struct PacketSecrets {
  char group = 0;
  int16_t type = 0;
  std::string ini_key;

  // The secret part of a field's text.
  SecretSpan Of(uint32_t number, std::string_view text) const {
    return FieldSecret(group, type, number, text, ini_key);
  }
};

// The ini key is the whole text of the last field 131, as the INI function
// hands it to the ini layer.
PacketSecrets IndexedPacketSecrets(char group, int16_t type) {
  PacketSecrets p;
  p.group = group;
  p.type = type;
  for (int i = 0; i < Pkt_points.Fields_indexed; ++i) {
    if (PktWord32(Pkt_points.Field_number[i]) != FN_INI_FIELD) continue;
    p.ini_key =
        std::string(DataText(Pkt_points.Field_data[i], PktWord32(Pkt_points.Field_length[i]), SIZE_MAX));
  }
  return p;
}

// The form of a field's data that the log may show: credentials masked, a
// profile with its passwords masked, at most 10239 characters.
std::string LoggableText(uint32_t number, const uint8_t* data, uint32_t length,
                         const PacketSecrets& secrets) {
  if (number == FN_PROFILE) {
    std::string masked = ini_secrets::MaskSecretValues(DataText(data, length, SIZE_MAX));
    if (masked.size() > kLogTextMax) masked.resize(kLogTextMax);
    return masked;
  }
  const std::string_view text = DataText(data, length, kLogTextMax);
  return MaskSpan(text, secrets.Of(number, text));
}

// Field 79: a text holding '/', '-' and ':' is a date and time.
bool LooksLikeDate(const char* text) {
  return strchr(text, '/') != nullptr && strchr(text, '-') != nullptr &&
         strchr(text, ':') != nullptr;
}

// Field 93: assignments separated by '|' or tab go into the environment
// (copied by setenv, so they outlive iFlds). Pieces without '=' or with an
// empty name are ignored.
void ApplyEnvironment(const char* text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("|\t");
    std::string piece(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    size_t eq = piece.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = piece.substr(0, eq);
    if (IsRefusedPeerEnvName(name)) {
      log_printf(1, "EX_PKT: refused to set the environment variable %s sent by the peer\n",
                 name.c_str());
      continue;
    }
    if (setenv(name.c_str(), piece.c_str() + eq + 1, 1) != 0) {
      log_printf(1, "EX_PKT: cannot set the environment variable %s: %s\n", name.c_str(),
                 strerror(errno));
      continue;
    }
    log_printf(4, "Env: %s\n", piece.c_str());
  }
}

// Field 109: "first,second,value,parts" then "first,second,value" per part,
// into a new zeroed record. Parts are read for a count of 1 to 17 (the
// record's room); reading stops quietly where the numbers end.
keydesc* ParseKeyDescription(const char* text) {
  keydesc* key = static_cast<keydesc*>(zalloc(sizeof(keydesc)));
  std::string_view rest(text);
  auto next = [&rest](int64_t* value) {
    while (!rest.empty()) {
      size_t cut = rest.find(',');
      std::string token(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      if (token.empty()) continue;  // empty pieces between commas are skipped
      *value = ParseWireNumber(token.c_str(), false);
      return true;
    }
    return false;
  };
  int64_t v;
  if (!next(&v)) return key;
  Store(&key->First, v);
  if (!next(&v)) return key;
  Store(&key->Second, v);
  if (!next(&v)) return key;
  Store(&key->Value1, v);
  Store(&key->Value2, v);
  if (!next(&v)) return key;
  Store(&key->Part_count, v);
  if (key->Part_count < 1 || key->Part_count > kKeyMaxParts) return key;
  for (int i = 0; i < key->Part_count; ++i) {
    if (!next(&v)) return key;
    Store(&key->Parts[i].First, v);
    if (!next(&v)) return key;
    Store(&key->Parts[i].Second, v);
    if (!next(&v)) return key;
    Store(&key->Parts[i].Value, v);
  }
  return key;
}

// Field 150: the received job profile.
void ReceiveProfile(const uint8_t* data, uint32_t length) {
  SetArea(&iFlds.F150_Profile, data, length);
  g_received.profile = length;
  iFlds.F151_Profile_length = static_cast<int32_t>(length);
  if (log_level >= 2) {
    std::string masked = ini_secrets::MaskSecretValues(iFlds.F150_Profile);
    log_printf(3, "***Start Profile\n%s\n***End Profile\n", masked.c_str());
    std::string preview = masked.substr(0, kProfilePreview);
    log_printf(
        2, "Profile Preview (first 150 characters of %d)\n***Start Profile\n%s\n***End Profile\n",
        iFlds.F151_Profile_length, preview.c_str());
  }
  if (strcmp(iFlds.F152_Profile_stem, "submit") == 0) return;
  if (g_profile_received_hook != nullptr) g_profile_received_hook(&iFlds);
}

// Field 79: the logical name, and a date in it.
void ReceiveLogical(const char* text, uint32_t length) {
  SetText(&iFlds.F79_Logical, text, length);
  if (!LooksLikeDate(iFlds.F79_Logical)) {
    log_printf(4, "Logical: %s \n", iFlds.F79_Logical);
    return;
  }
  // The member is 32 bits wide: the time is cut as on the 32-bit original.
  iFlds.F98_Timeout = static_cast<int32_t>(ParseDateLocal(iFlds.F79_Logical));
  time_t shown = iFlds.F98_Timeout;
  char stamp[64];
  if (ctime_r(&shown, stamp) == nullptr) snprintf(stamp, sizeof stamp, "?\n");
  log_printf(4, "Logical: %s  - Is a date\nLocal time: %u %s", iFlds.F79_Logical,
             static_cast<uint32_t>(iFlds.F98_Timeout), stamp);
}

// ---------------------------------------------------------------------------
// The plain fields: a number or a text stored into its member of iFlds and
// shown by a level-4 line, one table row each. Fields that do more have a
// case of their own in ApplyOtherField.

// How a number shows after its label in the level-4 line.
enum NumberShow { kNoLine, kSigned, kUnsigned, kHex, kMarked };

// Writes and reads one integer member of iFlds, whatever its width.
struct NumberSlot {
  void (*store)(int64_t value);
  int64_t (*load)();
};

template <auto Member>
constexpr NumberSlot Slot{[](int64_t value) { Store(&(iFlds.*Member), value); },
                          [] { return static_cast<int64_t>(iFlds.*Member); }};

struct NumberField {
  uint32_t number;
  NumberSlot slot;
  bool wire_unsigned;  // read as the peer's strtoul did (else strtol)
  const char* label;   // the line's start, separator included
  NumberShow show;
};

constexpr NumberField kNumberFields[] = {
    {FN_BACKUP_NO, Slot<&Flds::F50_Backup_no>, true, "Backup No: ", kMarked},
    {FN_REQ_JOB_NO, Slot<&Flds::F51_Job_no>, false, "Job No: ", kMarked},
    {FN_BLOCKING, Slot<&Flds::F70_Blocking>, false, "Blocking: ", kSigned},
    {FN_VALUE_77, Slot<&Flds::F77_Value>, false, "", kNoLine},
    {FN_VALUE_80, Slot<&Flds::F80_Value>, false, "", kNoLine},
    {FN_VALUE_81, Slot<&Flds::F81_Value>, false, "", kNoLine},
    {FN_VALUE_87, Slot<&Flds::F87_Value>, false, "", kNoLine},
    {FN_STATUS, Slot<&Flds::F88_Status>, false, "Status: ", kHex},
    {FN_VALUE_89, Slot<&Flds::F89_Value>, false, "", kNoLine},
    {FN_ACTION, Slot<&Flds::F91_Action>, false, "Action: ", kUnsigned},
    {FN_VALUE_94, Slot<&Flds::F94_Value>, false, "", kNoLine},
    {FN_TIMEOUT, Slot<&Flds::F98_Timeout>, false, "", kNoLine},
    {FN_IC_STATUS, Slot<&Flds::F101_Ic_status>, false, "", kNoLine},
    {FN_IC_MODE, Slot<&Flds::F102_Ic_mode>, false, "", kNoLine},
    {FN_IC_FD, Slot<&Flds::F103_Ic_fd>, false, "", kNoLine},
    {FN_IC_KEY_LENGTH, Slot<&Flds::F104_Ic_key_length>, false, "", kNoLine},
    {FN_IC_VALUE, Slot<&Flds::F106_Ic_value>, false, "", kNoLine},
    {FN_IC_REC_LENGTH, Slot<&Flds::F107_Ic_rec_length>, false, "", kNoLine},
    {FN_DATAPORT, Slot<&Flds::F120_Dataport>, false, "Dataport: ", kMarked},
    {FN_PASSWORD, Slot<&Flds::F121_Password>, true, "", kNoLine},
    {FN_VERIFY_LEVEL, Slot<&Flds::F122_Verify_level>, false, "FN_VERIFY_LEVEL: ", kSigned},
    {FN_JDT, Slot<&Flds::F123_Jdt>, false, "FN_JDT: ", kSigned},
    {FN_DEPENDANT_JOBNO, Slot<&Flds::F124_Dependant_jobno>, false, "FN_DEPENDANT_JOBNO: ", kSigned},
    {FN_LCS, Slot<&Flds::F125_Lcs>, false, "LCS: ", kUnsigned},
    {FN_PUT_CCB, Slot<&Flds::F135_Put_ccb>, false, "Put CCB: ", kUnsigned},
    {FN_GET_CCB, Slot<&Flds::F136_Get_ccb>, false, "Get CCB: ", kUnsigned},
    {FN_PUT_KERNEL, Slot<&Flds::F138_Put_kernel>, false, "Put kernel: ", kUnsigned},
    {FN_GET_KERNEL, Slot<&Flds::F139_Get_kernel>, false, "Get kernel: ", kUnsigned},
    {FN_PROFILE_LENGTH, Slot<&Flds::F151_Profile_length>, false, "Profile Memory Length ", kSigned},
};

// How a text shows after its label: as it stands, in double quotes, or
// masked when the field is a credential in this packet.
enum TextShow { kPlain, kQuoted, kMaskable };

struct TextField {
  uint32_t number;
  char* Flds::*member;
  const char* label;  // the line's start, separator included
  TextShow show;
};

constexpr TextField kTextFields[] = {
    {FN_BEFORECMDS, &Flds::F52_BeforeCmds, "BeforeCmds: ", kQuoted},
    {FN_AFTERCMDS, &Flds::F53_AfterCmds, "AfterCmds: ", kQuoted},
    {FN_DEVICE, &Flds::F74_Device, "Device: ", kPlain},
    {FN_MESSAGE, &Flds::F76_Message, "Message: ", kMaskable},
    {FN_INET, &Flds::F78_Inet, "Inet: ", kPlain},
    {FN_VERS, &Flds::F92_Vers, "Vers: ", kPlain},
    {FN_STARTDIR, &Flds::F96_Startdir, "Startdir: ", kPlain},
    {FN_COMMAND, &Flds::F99_Command, "Command: ", kPlain},
    {FN_INI_SECTION, &Flds::F130_IniSection, "IniSection: ", kPlain},
    {FN_INI_FIELD, &Flds::F131_IniField, "IniField: ", kMaskable},
    {FN_INI_STRING, &Flds::F132_IniString, "IniString: ", kMaskable},
    {FN_CCB, &Flds::F137_Ccb, "CCB ", kQuoted},
    {FN_KERNEL_NAME, &Flds::F140_Kernel_name, "Kernel Name ", kQuoted},
};

// Stores a plain number field from its text and writes its line.
void ApplyNumberField(const NumberField& field, const char* text) {
  field.slot.store(ParseWireNumber(text, field.wire_unsigned));
  const int64_t value = field.slot.load();
  switch (field.show) {
    case kNoLine:
      break;
    case kSigned:
      log_printf(4, "%s%d\n", field.label, static_cast<int32_t>(value));
      break;
    case kUnsigned:
      log_printf(4, "%s%u\n", field.label, static_cast<uint32_t>(value));
      break;
    case kHex:
      log_printf(4, "%s0x%x\n", field.label, static_cast<uint32_t>(value));
      break;
    case kMarked:
      log_printf(4, "%s%u <--------\n", field.label, static_cast<uint32_t>(value));
      break;
  }
}

// Stores a plain text field (length bytes at most) and writes its line.
void ApplyTextField(const TextField& field, const char* text, uint32_t length, const PacketSecrets& secrets) {
  char** member = &(iFlds.*field.member);
  SetText(member, text, length);
  switch (field.show) {
    case kPlain:
      log_printf(4, "%s%s\n", field.label, *member);
      break;
    case kQuoted:
      log_printf(4, "%s\"%s\"\n", field.label, *member);
      break;
    case kMaskable:
      log_printf(4, "%s%s\n", field.label, MaskSpan(*member, secrets.Of(field.number, *member)).c_str());
      break;
  }
}

// ---------------------------------------------------------------------------
// The fields that do more than store and show their value.

// Applies a field that is not a plain number or text; a field no row or case
// knows is logged as not handled unless it is one to ignore.
void ApplyOtherField(uint32_t number, const uint8_t* data, uint32_t length, const char* text,
                     const PacketSecrets& secrets) {
  auto signed_value = [text] { return ParseWireNumber(text, false); };
  switch (number) {
    case FN_FILENAME:
      SetText(&iFlds.F72_Filename, text[0] == '#' ? "*" : text, length);
      log_printf(4, "Filename: %s\n", iFlds.F72_Filename);
      break;
    case FN_OPTIONS:
      SetText(&iFlds.F73_Options, text, length);
      log_printf(3,
                 "FN_OPTIONS: using SAFECPY to transfer Pkt_points.Field_data into "
                 "State.Options[256] (possible truncation).\n");
      snprintf(State.Options, sizeof State.Options, "%s", iFlds.F73_Options);
      log_printf(4, "Options: %s\n", iFlds.F73_Options);
      break;
    case FN_STYLE:
      SetText(&iFlds.F75_Style, text, length);
      if (strlen(iFlds.F75_Style) > 3) {
        snprintf(State.Style, sizeof State.Style, "%s", State.IsClient ? "C" : "S");
        log_printf(1, "Substitution of State.Style: %s\n", State.Style);
      }
      log_printf(4, "Style: %s\n", iFlds.F75_Style);
      break;
    case FN_LOGICAL:
      ReceiveLogical(text, length);
      break;
    case FN_ENV:
      SetText(&iFlds.F93_Env, text, length);
      ApplyEnvironment(iFlds.F93_Env);
      break;
    case FN_JOB_NO:
      Store(&iFlds.F95_Job_no, signed_value());
      State.Job_no = iFlds.F95_Job_no;
      log_printf(4, "Job No: %u <--------\n", iFlds.F95_Job_no);
      break;
    case FN_IC_CODE:
      Store(&iFlds.F100_Ic_code, signed_value());
      log_printf(4, "Ic_code = %s (%d)", text, iFlds.F100_Ic_code);
      break;
    case FN_IC_KEY:
      SetArea(&iFlds.F105_Ic_key, data, length);
      g_received.key = length;
      log_printf(4, "IC_KEY_PTR:\n");
      break;
    case FN_IC_REC:
      SetArea(&iFlds.F108_Ic_rec, data, length);
      g_received.rec = length;
      log_printf(4, "IC_REC_PTR:\n");
      break;
    case FN_IC_SPEC:
      free(iFlds.F109_Ic_spec);
      iFlds.F109_Ic_spec = ParseKeyDescription(text);
      log_printf(4, "IC_SPEC_PTR:\n");
      break;
    case FN_OPERATOR_NAME:
      snprintf(State.Operator_name, sizeof State.Operator_name, "%s", text);
      log_printf(4, "Operator Name: %s\n", State.Operator_name);
      break;
    case FN_INI_INT:
      Store(&iFlds.F133_Ini_int, signed_value());
      if (secrets.Of(number, text).length != 0)
        log_printf(4, "Ini_int = %s - (%s)\n", kMasked, kMasked);
      else
        log_printf(4, "Ini_int = %s - (%d)\n", text, iFlds.F133_Ini_int);
      break;
    case FN_INI_CODE:
      Store(&iFlds.F134_Ini_code, signed_value());
      log_printf(4, "Ini_code = %s - (%d) ", text, iFlds.F134_Ini_code);
      break;
    case FN_PROFILE:
      ReceiveProfile(data, length);
      break;
    case FN_PROFILE_STEM:
      snprintf(iFlds.F152_Profile_stem, sizeof iFlds.F152_Profile_stem, "%s", text);
      log_printf(4, "ProfileStem: \"%s\"\n", iFlds.F152_Profile_stem);
      break;
    default:
      if (FieldKindOf(number) != FIELD_IGNORED)
        log_printf(1, "Field not handled in this version\n");
      break;
  }
}

// Applies one field: `data` holds `length` bytes (at most PKT_MAX_AREA_DATA),
// `text` the same bytes as a terminated scratch text.
void ApplyField(uint32_t number, const uint8_t* data, uint32_t length, const char* text,
                const PacketSecrets& secrets) {
  for (const NumberField& field : kNumberFields) {
    if (field.number == number) {
      ApplyNumberField(field, text);
      return;
    }
  }
  for (const TextField& field : kTextFields) {
    if (field.number == number) {
      ApplyTextField(field, text, length, secrets);
      return;
    }
  }
  ApplyOtherField(number, data, length, text, secrets);
}

// Cuts a length member to the bytes its area delivered, so that copying
// `length` bytes from the area's copy stays inside it whatever the peer
// announced. Without the area the length becomes 0, except where
// keep_without_area says it is a size asked for rather than a count of bytes
// sent.
template <typename T>
void ClampLength(T* member, uint32_t length_field, uint32_t area_field, int64_t received,
                 bool keep_without_area) {
  if (received < 0) {
    if (keep_without_area) return;
    received = 0;
  }
  if (static_cast<int64_t>(*member) <= received) return;
  log_printf(1, "EX_PKT: field %u announces %d bytes but field %u brought %d; using %d\n",
             length_field, static_cast<int32_t>(*member), area_field,
             static_cast<int32_t>(received), static_cast<int32_t>(received));
  *member = static_cast<T>(received);
}

// After all fields: the key, record and profile lengths never exceed their
// areas (the fields may arrive in any order). In a request, a key or record
// length without its area is the size the sender offers and is kept.
void ClampAreaLengths() {
  const bool request = iFlds.Group == PKT_GROUP_REQUEST;
  ClampLength(&iFlds.F104_Ic_key_length, FN_IC_KEY_LENGTH, FN_IC_KEY, g_received.key, request);
  ClampLength(&iFlds.F107_Ic_rec_length, FN_IC_REC_LENGTH, FN_IC_REC, g_received.rec, request);
  ClampLength(&iFlds.F151_Profile_length, FN_PROFILE_LENGTH, FN_PROFILE, g_received.profile,
              false);
}

// Decodes indexed field i into iFlds.
void DecodeField(int i, const PacketSecrets& secrets) {
  const uint32_t number = PktWord32(Pkt_points.Field_number[i]);
  const uint32_t length = PktWord32(Pkt_points.Field_length[i]);
  const uint8_t* data = Pkt_points.Field_data[i];
  if (log_level > 3) {
    log_printf(4, "EX PKT: %d Length: %d\n", static_cast<int32_t>(number),
               static_cast<int32_t>(length));
  }
  if (length > PKT_MAX_AREA_DATA) {
    log_printf(1, "Packet length is invalid : Length = %d\n", static_cast<int32_t>(length));
    return;
  }
  // The scratch text: the data followed by at least 4 zero bytes, so that it
  // ends inside the field whether or not the sender put a NUL in it.
  FreePtr<char> scratch(static_cast<char*>(calloc(size_t{length} + 4, 1)));
  if (!scratch) {
    log_printf(0, "Cannot allocate memory for protocol request.\n");
    return;
  }
  if (length > 0) std::memcpy(scratch.get(), data, length);
  if (log_level > 3) {
    std::string shown = LoggableText(number, data, length, secrets);
    log_printf(4, "EX PKT: %d Data: %s Length: %d\n", static_cast<int32_t>(number), shown.c_str(),
               static_cast<int32_t>(length));
  }
  ApplyField(number, data, length, scratch.get(), secrets);
}

}  // namespace

int LOAD_PKT(uint8_t* packet, int64_t bytes) {
  Pkt_points = PktPoints{};
  if (packet == nullptr || bytes < static_cast<int64_t>(PKT_HEADER_SIZE)) {
    log_printf(4, "LOAD_PKT: refused a packet of %d bytes, shorter than its %d-byte header\n",
               static_cast<int32_t>(bytes < 0 ? -1 : bytes), static_cast<int32_t>(PKT_HEADER_SIZE));
    return -1;
  }
  const bool host_order = State.Reparse_queued != 0;
  const WireReader header(packet, PKT_HEADER_SIZE, host_order);
  uint16_t type = 0;
  uint32_t total = 0;
  uint32_t count = 0;
  header.Word16(2, &type);
  header.Word32(4, &total);
  header.Word32(8, &count);

  if (total > static_cast<uint64_t>(bytes)) {
    log_printf(4, "End Past: %p %p packet length %d. Routine was sent %d length\n",
               reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(packet) + total),
               reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(packet) + bytes),
               static_cast<int32_t>(total),
               static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
    return -1;
  }
  if (count > kMaxPacketFields) {
    log_printf(4, "Maximum fields: %u %d\n", count, kMaxPacketFields);
    return -1;
  }

  // Walk the fields without touching the buffer. A field is indexed only when
  // its header and its whole data lie inside the total length.
  const WireReader fields(packet, total, host_order);
  uint64_t offsets[kMaxPacketFields];
  uint32_t lengths[kMaxPacketFields];
  int indexed = 0;
  uint64_t stop_at = 0;  // header of the field that ended the walk early, if any
  uint64_t pos = PKT_HEADER_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t number = 0;
    uint32_t length = 0;
    if (!fields.Word32(pos, &number) || !fields.Word32(pos + 4, &length)) {
      log_printf(4, "LOAD_PKT: field %u has no room for its header before the end (%u)\n", i + 1,
                 total);
      break;
    }
    if (!fields.Has(pos + PKT_FIELD_HEAD_SIZE, length)) {
      log_printf(4,
                 "LOAD_PKT: field %u (number %u, length %u) runs past the end (%u); not indexed\n",
                 i + 1, number, length, total);
      stop_at = pos;
      break;
    }
    offsets[indexed] = pos;
    lengths[indexed] = length;
    ++indexed;
    pos += PKT_FIELD_HEAD_SIZE + uint64_t{length};
  }

  // Every check passed: bring the words the index points at into host order.
  // The header of a field that ended the walk is converted too, so that a
  // re-read of this buffer stops at the same field.
  if (!host_order) {
    PktSetWord16(packet + 2, type);
    PktSetWord32(packet + 4, total);
    PktSetWord32(packet + 8, count);
    auto convert_field_header = [packet, &fields](uint64_t at) {
      uint32_t word = 0;
      fields.Word32(at, &word);
      PktSetWord32(packet + at, word);
      fields.Word32(at + 4, &word);
      PktSetWord32(packet + at + 4, word);
    };
    // The reader still sees wire order: each header is converted once.
    for (int i = 0; i < indexed; ++i) convert_field_header(offsets[i]);
    if (stop_at != 0) convert_field_header(stop_at);
  }

  Pkt_points.Group = packet + 1;
  Pkt_points.Type = packet + 2;
  Pkt_points.Length = packet + 4;
  Pkt_points.Field_count = packet + 8;
  for (int i = 0; i < indexed; ++i) {
    Pkt_points.Field_number[i] = packet + offsets[i];
    Pkt_points.Field_length[i] = packet + offsets[i] + 4;
    Pkt_points.Field_data[i] = packet + offsets[i] + PKT_FIELD_HEAD_SIZE;
  }
  Pkt_points.Fields_indexed = indexed;

  if (log_level > 3) {
    const PacketSecrets secrets =
        IndexedPacketSecrets(static_cast<char>(packet[1]), static_cast<int16_t>(type));
    for (int i = 0; i < indexed; ++i) {
      std::string shown =
          LoggableText(PktWord32(Pkt_points.Field_number[i]), Pkt_points.Field_data[i], lengths[i], secrets);
      log_printf(4, "First: %s\nSecond: %s\n", shown.c_str(), shown.c_str());
    }
    log_printf(4, "LOAD_PKT: Grp: %c Tpy: %u Lgth: %d Flds: %u Cnt: %u\n", packet[1],
               uint32_t{type}, static_cast<int32_t>(total), count, static_cast<uint32_t>(indexed));
  }
  return 0;
}

void EX_PKT(void) {
  FreeFields();
  if (Pkt_points.Group == nullptr) return;
  iFlds.Group = static_cast<char>(*Pkt_points.Group);
  iFlds.Type = static_cast<int16_t>(PktWord16(Pkt_points.Type));
  if (log_level > 3) {
    log_printf(4, "EX PKT: Grp: %c Type: %d Cnt: %d\n", iFlds.Group, int32_t{iFlds.Type},
               static_cast<int32_t>(PktWord32(Pkt_points.Field_count)));
  }
  const PacketSecrets secrets = IndexedPacketSecrets(iFlds.Group, iFlds.Type);
  g_received = ReceivedAreas{};
  for (int i = 0; i < Pkt_points.Fields_indexed; ++i) DecodeField(i, secrets);
  ClampAreaLengths();
  if (log_level >= 3) TraceIncomingPacket(3, iFlds.Group, iFlds.Type);
}

void SetDefaultFields(void) {
  snprintf(State.Message, sizeof State.Message, "%s", "N/A");
  for (char* Flds::*member : kHeapMembers) iFlds.*member = State.Message;
  iFlds.F109_Ic_spec = nullptr;
}

void FreeFields(void) {
  push_name("FreeFields");
  for (char* Flds::*member : kHeapMembers) Release(&(iFlds.*member));
  free(iFlds.F109_Ic_spec);
  iFlds = Flds{};
  SetDefaultFields();
  pop_name();
}
