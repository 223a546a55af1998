// Deterministic pseudo-random bytes for the tests' streams: the same seed
// gives the same bytes on every run and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zqtest {

// n bytes of a xorshift sequence started from seed.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

}  // namespace zqtest
