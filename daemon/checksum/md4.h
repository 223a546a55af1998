// MD4 message digest (RFC 1320) over data that arrives in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

// The running state of one MD4 computation.
struct Md4Context {
  uint32_t state[4];    // the words A, B, C and D
  uint64_t bits;        // message length in bits so far (modulo 2^64)
  uint8_t buffer[64];   // bytes of the block not yet transformed
};

// Sets the initial state words and a zero bit count.
void Md4Init(Md4Context* ctx);
// Adds length bytes at data (NULL only with length 0). Full blocks are
// transformed at once; the rest waits in the block buffer. No allocation.
void Md4Update(Md4Context* ctx, const void* data, size_t length);
// Pads the message, writes the 16-byte digest (the state words, each in
// little-endian byte order) into digest and leaves the state words in
// ctx->state for the caller to read. The context must then be initialised
// again before further use.
void Md4Final(Md4Context* ctx, uint8_t digest[16]);
