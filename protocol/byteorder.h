// The byte-order helpers of the control packet: every multi-byte word of a
// packet is read and written through these.
//
// On the wire each word is big-endian (PktPut*/PktGet*). The decoder turns
// the words it indexes into host order in place (PktSetWord*), after which
// they are read with PktWord*. None of them needs alignment; the pointer must
// point at 2 (or 4) bytes the caller may access.
#pragma once

#include <cstdint>
#include <cstring>

// Big-endian, as on the wire.
inline void PktPutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
inline void PktPutU32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}
inline uint16_t PktGetU16(const uint8_t* at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}
inline uint32_t PktGetU32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
         uint32_t{at[3]};
}

// Host order, as the words lie after LOAD_PKT converted them.
inline void PktSetWord16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
inline void PktSetWord32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
inline uint16_t PktWord16(const uint8_t* at) {
  uint16_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
inline uint32_t PktWord32(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
