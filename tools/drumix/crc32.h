// CRC-32 of the image stream: IEEE 802.3 polynomial, reflected, initial
// value all ones, final complement (the common "CRC-32").
//
// crc32_buf and crc32_iov keep one running value per process (not
// thread-safe), so that consecutive calls give the CRC of the concatenation
// of their data; a null data pointer resets it.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Continues a finished CRC-32 value `crc` over len bytes and returns the
// finished value: Crc32Update(Crc32Update(0, a), b) is the CRC of a then b.
// Pure; data may be NULL only when len is 0.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t len);

// data NULL: resets the running value and returns 0. Otherwise continues the
// running value over len bytes and returns the CRC of everything since the
// last reset.
uint32_t crc32_buf(const void* data, size_t len);

// iov NULL: resets the running value and returns 0. Otherwise continues the
// running value over the count entries in order and returns the CRC of
// everything since the last reset.
uint32_t crc32_iov(const struct iovec* iov, int count);
