// CRC-32 of IEEE 802.3: polynomial 0x04C11DB7 reflected (0xEDB88320),
// initial value all ones, final complement (the common "CRC-32", the same
// as zlib's crc32, which computes what the folding path of long buffers
// leaves). Used by the image stream and the GPT checks.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a finished CRC-32 value `crc` over len bytes and returns the
// finished value: Crc32Update(Crc32Update(0, a), b) is the CRC of a then b.
// Pure and reentrant; data may be NULL only when len is 0.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t len);

// The CRC-32 of len bytes; 0 for an empty buffer. Pure and reentrant; data
// may be NULL only when len is 0.
inline uint32_t Crc32(const void* data, size_t len) { return Crc32Update(0, data, len); }
