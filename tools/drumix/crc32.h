// The image stream's running CRC-32 (see runtime/crc32.h for the CRC itself).
//
// crc32_buf and crc32_iov keep one running value per process (not
// thread-safe), so that consecutive calls give the CRC of the concatenation
// of their data; a null data pointer resets it.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "runtime/crc32.h"

// data NULL: resets the running value and returns 0. Otherwise continues the
// running value over len bytes and returns the CRC of everything since the
// last reset.
uint32_t crc32_buf(const void* data, size_t len);

// iov NULL: resets the running value and returns 0. Otherwise continues the
// running value over the count entries in order and returns the CRC of
// everything since the last reset.
uint32_t crc32_iov(const struct iovec* iov, int count);
