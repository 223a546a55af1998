// MD4 (RFC 1320). All arithmetic is on uint32_t so that the additions and
// rotations wrap at 32 bits whatever the width of long.
#include "daemon/checksum/md4.h"

#include <cstring>

namespace {

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; Transform
// passes 3 to 19. Rotl(0x80000001, 3) gives 0x0000000c.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Bitwise choice: where a bit of x is 1 the result takes y's bit, elsewhere z's.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Building the word byte by byte gives the same value on any host byte order and needs no
// alignment, which matters because Md4Update passes the caller's own memory to Transform.
uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// One 64-byte block through the three rounds.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1: F, words in order, shifts 3 7 11 19.
  for (int i = 0; i < 16; i += 4) {
    // Each step reads the word the step before it has just changed, so the order a, d, c, b is
    // part of the algorithm.
    a = Rotl(a + F(b, c, d) + x[i], 3);
    d = Rotl(d + F(a, b, c) + x[i + 1], 7);
    c = Rotl(c + F(d, a, b) + x[i + 2], 11);
    b = Rotl(b + F(c, d, a) + x[i + 3], 19);
  }
  // Round 2: G, words by column, shifts 3 5 9 13.
  constexpr uint32_t k2 = 0x5a827999;
  for (int i = 0; i < 4; ++i) {
    a = Rotl(a + G(b, c, d) + x[i] + k2, 3);
    d = Rotl(d + G(a, b, c) + x[i + 4] + k2, 5);
    c = Rotl(c + G(d, a, b) + x[i + 8] + k2, 9);
    b = Rotl(b + G(c, d, a) + x[i + 12] + k2, 13);
  }
  // Round 3: H, words in bit-reversed order, shifts 3 9 11 15.
  constexpr uint32_t k3 = 0x6ed9eba1;
  // With the offsets 0, 8, 4, 12 below, i = 0 takes words 0, 8, 4, 12 and i = 2 takes 2, 10, 6,
  // 14.
  constexpr int order[4] = {0, 2, 1, 3};
  for (int i : order) {
    a = Rotl(a + H(b, c, d) + x[i] + k3, 3);
    d = Rotl(d + H(a, b, c) + x[i + 8] + k3, 9);
    c = Rotl(c + H(d, a, b) + x[i + 4] + k3, 11);
    b = Rotl(b + H(c, d, a) + x[i + 12] + k3, 15);
  }

  // The result is added to the old state, not stored over it, which chains each block to those
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md4Init(Md4Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bits = 0;
  memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void Md4Update(Md4Context* ctx, const void* data, size_t length) {
  if (length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The fill level of the buffer is not stored but derived from the bit count, so it must be read
  // before the count grows. After 70 bytes, bits is 560 and held is 70 & 63 = 6.
  size_t held = static_cast<size_t>((ctx->bits >> 3) & 63);
  ctx->bits += static_cast<uint64_t>(length) << 3;

  if (held != 0) {
    size_t room = 64 - held;
    // A piece that exactly fills the block goes on to Transform, so the buffer never stays full
    // between calls.
    if (length < room) {
      memcpy(ctx->buffer + held, in, length);
      return;
    }
    memcpy(ctx->buffer + held, in, room);
    Transform(ctx->state, ctx->buffer);
    in += room;
    length -= room;
  }
  // The buffer holds nothing pending here, so whole blocks are transformed straight from the input
  // without a copy.
  for (; length >= 64; in += 64, length -= 64) Transform(ctx->state, in);
  if (length != 0) memcpy(ctx->buffer, in, length);
}

void Md4Final(Md4Context* ctx, uint8_t digest[16]) {
  uint8_t length_le[8];
  // Copied first because the padding also goes through Md4Update, which raises ctx->bits, while
  // the trailer must hold the message length alone.
  uint64_t bits = ctx->bits;
  for (int i = 0; i < 8; ++i) length_le[i] = static_cast<uint8_t>(bits >> (8 * i));

  // 0x80, zeros up to 56 bytes modulo 64, then the bit count.
  static const uint8_t kPadding[64] = {0x80};
  size_t held = static_cast<size_t>((bits >> 3) & 63);
  // The pad is 1 to 64 bytes, so the 0x80 byte is always added: held 3 gives 53, held 55 gives 1,
  // held 56 gives 64. The eight length bytes then complete a block, and the last Md4Update
  // transforms it.
  size_t pad = held < 56 ? 56 - held : 120 - held;
  Md4Update(ctx, kPadding, pad);
  Md4Update(ctx, length_le, sizeof length_le);

  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, ctx->state[i]);
}
