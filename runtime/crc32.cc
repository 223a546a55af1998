// CRC-32: carry-less multiplication folding where the processor has it (for
// the multiples of 16 bytes of a buffer of 64 bytes or more), zlib's crc32_z
// for the rest. zlib's own code is the portable one, a good deal slower than
// folding on long buffers, which the image stream feeds.
#include "runtime/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The whole length reaches zlib, also beyond 4 GiB.
static_assert(sizeof(z_size_t) == sizeof(size_t));

namespace {

#if defined(__x86_64__)
// Raw register over len bytes (len >= 64, a multiple of 16) by folding 64
// bytes at a time with carry-less multiplication, then 16 at a time, and a
// Barrett reduction to 32 bits. The constants are powers of x modulo the
// bit-reflected polynomial: x^(4*128+32) and x^(4*128-32) for the 64-byte
// fold, x^(128+32) and x^(128-32) for the 16-byte fold, x^64 for 64 to 32
// bits, then the polynomial itself and floor(x^64 / P) for the reduction.
__attribute__((target("pclmul"))) inline __m128i Load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// a times the two constants in k (one per half of a), plus next.
__attribute__((target("pclmul"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul"))) uint32_t UpdateFolding(uint32_t reg, const unsigned char* p, size_t len) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    x1 = Fold(x1, k1k2, Load(p));
    x2 = Fold(x2, k1k2, Load(p + 16));
    x3 = Fold(x3, k1k2, Load(p + 32));
    x4 = Fold(x4, k1k2, Load(p + 48));
    p += 64;
    len -= 64;
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  while (len >= 16) {
    x1 = Fold(x1, k3k4, Load(p));
    p += 16;
    len -= 16;
  }

  // 128 bits to 64.
  __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  // 64 bits to 32.
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2b);
  // Barrett reduction.
  x2b = _mm_and_si128(x1, low32);
  x2b = _mm_clmulepi64_si128(x2b, poly, 0x10);
  x2b = _mm_and_si128(x2b, low32);
  x2b = _mm_clmulepi64_si128(x2b, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

const bool kHasFolding = __builtin_cpu_supports("pclmul");
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t len) {
  if (len == 0) return crc;
  const unsigned char* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (len >= 64 && kHasFolding) {
    // The folding works on the raw register: the finished value complemented.
    size_t n = len & ~size_t{15};
    crc = ~UpdateFolding(~crc, p, n);
    p += n;
    len -= n;
    if (len == 0) return crc;
  }
#endif
  return static_cast<uint32_t>(crc32_z(crc, p, len));
}
