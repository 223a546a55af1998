// CRC-32 through zlib's crc32_z, which takes the full size_t length.
#include "runtime/crc32.h"

#include <zlib.h>

// The whole length reaches zlib, also beyond 4 GiB.
static_assert(sizeof(z_size_t) == sizeof(size_t));

uint32_t Crc32Update(uint32_t crc, const void* data, size_t len) {
  if (len == 0) return crc;
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), len));
}
