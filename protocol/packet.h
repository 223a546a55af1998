// The control packet: its byte layout and the encoder steps that write every
// packet of the system.
//
// A packet is a 12-byte header (magic 0xA5, group byte, 16-bit type, 32-bit
// total length, 32-bit field count) and numbered fields, each a 32-bit number,
// a 32-bit data length (a multiple of 4) and the data. Every word is
// big-endian and written byte by byte.
//
// Steps, in this order: PREAMBLE, then ADD_FIELD / ADD_AREA in the order the
// fields appear, SetFieldCount when optional fields changed the count, CALC
// last. They write through a PktWriter that knows where its buffer ends: a
// step that would not fit writes nothing, marks the writer failed (with a
// level-0 log line) and every later step writes nothing either; CALC then
// returns -1. No byte is ever written past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byteorder.h"

// ---------------------------------------------------------------------------
// Layout.

constexpr uint8_t CTRL_PKT_MAGIC = 0xA5;
constexpr char PKT_GROUP_REQUEST = 'R';
constexpr char PKT_GROUP_ACK = 'A';
constexpr char PKT_GROUP_INFO = 'I';

// Header of a control packet as it lies on the wire (multi-byte words are
// big-endian byte arrays; read and write them with protocol/byteorder.h).
struct ControlPktHeader {
  uint8_t Magic;
  uint8_t Group;
  uint8_t Type[2];
  uint8_t Length[4];  // total bytes, header included
  uint8_t Field_count[4];
};
static_assert(sizeof(ControlPktHeader) == 12, "control packet header is 12 bytes");
static_assert(offsetof(ControlPktHeader, Group) == 1);
static_assert(offsetof(ControlPktHeader, Type) == 2);
static_assert(offsetof(ControlPktHeader, Length) == 4);
static_assert(offsetof(ControlPktHeader, Field_count) == 8);

// Head of one field; the data follow it.
struct ControlPktField {
  uint8_t Number[4];
  uint8_t Length[4];  // data bytes, a multiple of 4
};
static_assert(sizeof(ControlPktField) == 8, "field head is 8 bytes");
static_assert(offsetof(ControlPktField, Length) == 4);

constexpr size_t PKT_HEADER_SIZE = sizeof(ControlPktHeader);
constexpr size_t PKT_FIELD_HEAD_SIZE = sizeof(ControlPktField);
// Largest data length of a text field (so at most 10235 characters).
constexpr uint32_t PKT_MAX_TEXT_DATA = 10236;
// Largest data length of a binary area, and of any field the decoder takes.
constexpr uint32_t PKT_MAX_AREA_DATA = 30720;
// The text sent in place of a text that is too long.
constexpr const char* PKT_TOO_LONG_TEXT = "Data too long";

// Data length of a text field holding n characters (the NUL and zero padding
// included): 0..3 characters take 4 bytes, 4..7 take 8.
constexpr uint64_t PktTextLength(uint64_t n) { return (n + 4) / 4 * 4; }
// Data length of an area of count bytes before the size limit.
constexpr uint64_t PktAreaLength(uint64_t count) { return (count + 3) / 4 * 4; }

// ---------------------------------------------------------------------------
// Encoder.

// Where a packet is being written. The caller owns the buffer, which must
// outlive the writer.
struct PktWriter {
  uint8_t* start = nullptr;  // the header's first byte
  uint8_t* end = nullptr;    // one past the last byte the writer may touch
  uint8_t* pos = nullptr;    // where the next step writes
  bool failed = false;       // a step was refused for want of room
  char group = 0;            // of the packet being written (set by PREAMBLE)
  uint16_t type = 0;

  PktWriter(uint8_t* buffer, size_t capacity)
      : start(buffer), end(buffer + capacity), pos(buffer) {}
  // Bytes written so far.
  size_t Length() const { return static_cast<size_t>(pos - start); }
};

// Writes the header (length 0, the expected field count), records the group
// and type in the writer and in oFlds, logs it at level 4 and dumps it when
// log_level is above 4. Returns the position of the first field.
uint8_t* PREAMBLE(PktWriter& w, char group, uint16_t type, uint32_t count);

// Appends a text field (NULL is sent as an empty text; a text of more than
// 10235 characters is replaced by "Data too long"). Logs it at level 4 and
// dumps it, except that the value of field 121 is never logged nor dumped and
// field 76 of a type-45 request is logged masked and not dumped. Returns the
// position behind the field.
uint8_t* ADD_FIELD(PktWriter& w, uint32_t number, const char* text);

// Appends count bytes of data as a binary area padded with zeros to a
// multiple of 4. An area longer than 30720 bytes after rounding is logged at
// level 0 and sent with length 0. Returns the position behind the field.
uint8_t* ADD_AREA(PktWriter& w, uint32_t number, const void* data, uint32_t count);

// Overwrites the header's field count. 0, or -1 when there is no header.
int SetFieldCount(PktWriter& w, uint32_t count);
// The same, logging "Adding field numbers: %lu" at level 4.
int SetFieldCountLogged(PktWriter& w, uint32_t count);

// Writes the total length (the bytes written so far) into the header and logs
// it at level 4. 0, or -1 (and nothing written) when a step was refused.
int CALC(PktWriter& w);

// ---------------------------------------------------------------------------
// Send buffer.

// The process-wide buffer in which control packets are built and received;
// nullptr until HoldPacketAlloc succeeds, then kept for the life of the
// process.
extern uint8_t* Hold_packet;
extern size_t Hold_packet_size;

// The size of Hold_packet for a packet size, which it adjusts in place: below
// 128 it becomes 128 (buffer 66560); from 128 to 122880 the buffer is twice
// the packet size, at least 66560; above 122880 it becomes 122880 (buffer
// 245760).
size_t HoldPacketSize(int32_t& netpacket);

// Allocates Hold_packet (zeroed) by HoldPacketSize(State.Netpacket) unless it
// exists. 0, or -1 when the memory cannot be had.
int HoldPacketAlloc();
