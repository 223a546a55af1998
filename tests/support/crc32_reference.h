// The CRC-32 of IEEE 802.3 as defined (reflected polynomial 0xEDB88320,
// initial value all ones, final complement), one bit at a time: the
// independent check of the fast implementations.
#pragma once

#include <cstdint>
#include <string>

namespace zqtest {

// The CRC-32 of the bytes of s. Slow (eight steps per byte); for tests only.
inline uint32_t Crc32Reference(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

}  // namespace zqtest
