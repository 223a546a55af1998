// Control packet encoder and the send buffer.
#include "protocol/packet.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "protocol/secrets.h"
#include "protocol/trace.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

// Field 121 carries a credential.
constexpr uint32_t kPasswordField = 121;

// The secret part of a text field being added (protocol/secrets.h): the
// packet's own rules, the ini key of the outgoing fields, and a field marked
// secret by its sender.
SecretSpan OutgoingSecret(const PktWriter& w, uint32_t number, std::string_view text) {
  // The span from 0 to npos covers the whole value.
  if (OutgoingFieldIsSecret(number)) return {0, std::string_view::npos};
  // The key is read at the time of the call, so F131_IniField must be set before the field whose
  // secrecy depends on it is added.
  const char* key = oFlds.F131_IniField != nullptr ? oFlds.F131_IniField : "";
  return FieldSecret(w.group, w.type, number, text, key);
}

// True when size more bytes fit at the writer's position. Otherwise marks the
// writer failed (logging once) and returns false.
bool Room(PktWriter& w, const char* step, uint32_t number, uint64_t size) {
  if (w.failed) return false;
  // The pos > end test must come before the subtraction: a negative distance cast to unsigned
  // would look like plenty of room.
  if (w.pos == nullptr || w.pos > w.end || static_cast<uint64_t>(w.end - w.pos) < size) {
    long left = w.pos == nullptr || w.pos > w.end ? 0 : static_cast<long>(w.end - w.pos);
    log_printf(0, "%s: no room for field %u: %llu bytes needed, %ld left\n", step, number,
               static_cast<unsigned long long>(size), left);
    w.failed = true;
    return false;
  }
  return true;
}

// Owns the memory that Hold_packet points to.
std::unique_ptr<uint8_t[]> g_hold_storage;

}  // namespace

// Rewinds the writer and clears its failure, so one writer can build packet after packet in the
// same buffer. Group and type are recorded before the room check because ADD_FIELD uses them to
// decide what is secret.
uint8_t* PREAMBLE(PktWriter& w, char group, uint16_t type, uint32_t count) {
  w.pos = w.start;
  w.failed = false;
  w.group = group;
  w.type = type;
  oFlds.Group = group;
  oFlds.Type = static_cast<int16_t>(type);
  if (!Room(w, "PREAMBLE", 0, PKT_HEADER_SIZE)) return w.pos;
  uint8_t* at = w.start;
  at[offsetof(ControlPktHeader, Magic)] = CTRL_PKT_MAGIC;
  at[offsetof(ControlPktHeader, Group)] = static_cast<uint8_t>(group);
  PktPutU16(at + offsetof(ControlPktHeader, Type), type);
  // A placeholder until CALC knows the total.
  PktPutU32(at + offsetof(ControlPktHeader, Length), 0);
  PktPutU32(at + offsetof(ControlPktHeader, Field_count), count);
  w.pos = at + PKT_HEADER_SIZE;
  log_printf(4, "PREAMBLE: Grp: %c Type: %u Lgth: %u N_Flds: %u\n", group, unsigned{type}, 0u,
             count);
  if (log_level > 4) DumpPacketBytes(at, PKT_HEADER_SIZE);
  return w.pos;
}

// Room is checked for head and data together, so a field is written whole or not at all. For
// example, "abc" takes 4 data bytes and 12 in all, while "abcd" needs 8 data bytes for its NUL and
// takes 16.
uint8_t* ADD_FIELD(PktWriter& w, uint32_t number, const char* text) {
  if (text == nullptr) text = "";
  size_t n = strlen(text);
  uint64_t length = PktTextLength(n);
  // 10235 characters round to 10236 and still fit; 10236 round to 10240 and are replaced. The
  // substitute has 13 characters and takes 16 bytes.
  if (length > PKT_MAX_TEXT_DATA) {
    text = PKT_TOO_LONG_TEXT;
    n = strlen(text);
    length = PktTextLength(n);
  }
  if (!Room(w, "ADD_FIELD", number, PKT_FIELD_HEAD_SIZE + length)) return w.pos;
  uint8_t* field = w.pos;
  PktPutU32(field + offsetof(ControlPktField, Number), number);
  PktPutU32(field + offsetof(ControlPktField, Length), static_cast<uint32_t>(length));
  uint8_t* data = field + PKT_FIELD_HEAD_SIZE;
  // The zeros supply the terminating NUL as well as the padding: the copy below brings the
  // characters alone, and length is always greater than n.
  memset(data, 0, length);
  memcpy(data, text, n);
  w.pos = data + length;

  // Uses the text actually written, after any replacement, so the span's offsets match the logged
  // value.
  const SecretSpan span = OutgoingSecret(w, number, std::string_view(text, n));
  const bool secret = span.length != 0;
  if (log_level > 3) {
    int32_t lengthf = static_cast<int32_t>(n + 1);
    int32_t t = static_cast<int32_t>(length);
    if (number == kPasswordField) {
      log_printf(4, "ADD_FIELD: Fld Num: %u Lth: %u Lengthf: %d t: %d\n", number,
                 static_cast<uint32_t>(length), lengthf, t);
    } else {
      log_printf(4, "ADD_FIELD: Fld Num: %u Lth: %u Value: %s Lengthf: %d t: %d\n", number,
                 static_cast<uint32_t>(length), MaskSpan(std::string_view(text, n), span).c_str(), lengthf,
                 t);
    }
  }
  // The dump would show the raw bytes, where MaskSpan has no effect, so a field with any secret
  // part is left out of it.
  if (!secret) DumpPacketBytes(field, PKT_FIELD_HEAD_SIZE + length);
  return w.pos;
}

// For example, 5 bytes get a data length of 8 with three zeros behind them, 16 bytes with the
// head. The padding counts in the field's length, so the exact count is not sent.
uint8_t* ADD_AREA(PktWriter& w, uint32_t number, const void* data, uint32_t count) {
  uint64_t length = PktAreaLength(count);
  if (length > PKT_MAX_AREA_DATA) {
    log_printf(0, "Field length is to long, %lld --------<\n", static_cast<long long>(length));
    // An oversized area does not fail the writer; the field still goes out, empty, and the field
    // count stays right.
    length = 0;
    count = 0;
  }
  if (count > 0 && data == nullptr) {
    log_printf(0, "ADD_AREA: field %u has %u bytes but no data\n", number, count);
    // Failing the writer makes CALC return -1, so the packet is not completed without its data.
    w.failed = true;
    return w.pos;
  }
  if (!Room(w, "ADD_AREA", number, PKT_FIELD_HEAD_SIZE + length)) return w.pos;
  uint8_t* field = w.pos;
  PktPutU32(field + offsetof(ControlPktField, Number), number);
  PktPutU32(field + offsetof(ControlPktField, Length), static_cast<uint32_t>(length));
  uint8_t* out = field + PKT_FIELD_HEAD_SIZE;
  // Data may be null when count is 0, and memcpy must not be given a null pointer even for no
  // bytes.
  if (count > 0) memcpy(out, data, count);
  memset(out + count, 0, length - count);
  w.pos = out + length;
  if (log_level > 3) {
    log_printf(4, "ADD_AREA: Fld Num: %u Lth: %u \n", number, static_cast<uint32_t>(length));
  }
  return w.pos;
}

int SetFieldCount(PktWriter& w, uint32_t count) {
  // A complete header must have been written, or the count would land in bytes that PREAMBLE has
  // not filled. An earlier refusal is not reported here; CALC does that.
  if (w.start == nullptr || w.pos == nullptr || w.pos < w.start + PKT_HEADER_SIZE) return -1;
  PktPutU32(w.start + offsetof(ControlPktHeader, Field_count), count);
  return 0;
}

int SetFieldCountLogged(PktWriter& w, uint32_t count) {
  log_printf(4, "Adding field numbers: %u\n", count);
  return SetFieldCount(w, count);
}

// Must come last, since fields added afterwards would not be in the length. A header and one field
// "abc" give 12 + 12 = 24.
int CALC(PktWriter& w) {
  if (w.failed || w.start == nullptr || w.pos < w.start + PKT_HEADER_SIZE) return -1;
  uint32_t length = static_cast<uint32_t>(w.pos - w.start);
  PktPutU32(w.start + offsetof(ControlPktHeader, Length), length);
  log_printf(4, "CALC: Lgth: %u\n", length);
  return 0;
}

// ---------------------------------------------------------------------------

uint8_t* Hold_packet = nullptr;
size_t Hold_packet_size = 0;

size_t HoldPacketSize(int32_t& netpacket) {
  constexpr int32_t kSmallest = 128;
  constexpr int32_t kLargest = 122880;
  constexpr size_t kLeast = 66560;
  if (netpacket < kSmallest) {
    netpacket = kSmallest;
    return kLeast;
  }
  if (netpacket > kLargest) {
    netpacket = kLargest;
    return 2 * static_cast<size_t>(kLargest);
  }
  // The minimum applies up to a packet size of 33280: 4096 gives 66560, while 65536 gives 131072.
  size_t size = 2 * static_cast<size_t>(netpacket);
  return size < kLeast ? kLeast : size;
}

int HoldPacketAlloc() {
  // The buffer is never resized, so a later change of State.Netpacket has no effect on it, and
  // pointers into it stay valid.
  if (Hold_packet != nullptr) return 0;
  // Passes State.Netpacket by reference, so an out-of-range setting is corrected there too, even
  // if the allocation then fails.
  size_t size = HoldPacketSize(State.Netpacket);
  g_hold_storage.reset(new (std::nothrow) uint8_t[size]());
  if (!g_hold_storage) return -1;
  // Published only after success, so a failed call leaves Hold_packet null and can be tried again.
  Hold_packet = g_hold_storage.get();
  Hold_packet_size = size;
  return 0;
}
