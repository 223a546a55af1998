// Stream checksums: Adler-32 (zlib's) and MD4 with update counts, byte counts
// and the time spent.
#include "daemon/checksum/checksum.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/strings.h"

// The whole length reaches zlib, also beyond 4 GiB.
static_assert(sizeof(z_size_t) == sizeof(size_t));

namespace {

constexpr uint32_t kAdlerBase = 65521;

int WallClock(struct timeval* now) { return gettimeofday(now, nullptr); }

// zlib's adler32_z continues the value (b in the high 16 bits, a in the low)
// over the whole size_t length.
void AdlerAdd(StreamChecksum* cs, const uint8_t* in, size_t length) {
  uLong value = (static_cast<uLong>(cs->adler_b) << 16) | cs->adler_a;
  value = adler32_z(value, in, length);
  cs->adler_count += static_cast<uint32_t>(length);
  cs->adler_a = static_cast<uint32_t>(value & 0xFFFF);
  cs->adler_b = static_cast<uint32_t>((value >> 16) & 0xFFFF);
}

// Milliseconds from t0 to t1: whole seconds times 1000 plus the microsecond
// difference divided by 1000 (truncated toward zero). A clock that was set
// back during the call counts as 0.
uint32_t MillisBetween(const struct timeval& t0, const struct timeval& t1) {
  int64_t ms = (static_cast<int64_t>(t1.tv_sec) - t0.tv_sec) * 1000 +
               (static_cast<int64_t>(t1.tv_usec) - t0.tv_usec) / 1000;
  return ms > 0 ? static_cast<uint32_t>(ms) : 0;
}

}  // namespace

ChecksumClockProc g_checksum_clock = WallClock;

std::unique_ptr<StreamChecksum> ChecksumNew(int kind) {
  std::unique_ptr<StreamChecksum> cs(new (std::nothrow) StreamChecksum());
  if (cs) ChecksumInit(cs.get(), kind);
  return cs;
}

void ChecksumInit(StreamChecksum* cs, int kind) {
  cs->kind = kind;
  cs->finished = 0;
  if (kind == CHECKSUM_ADLER32) {
    cs->adler_count = 0;
    cs->adler_a = 1;
    cs->adler_b = 0;
    StrNCopy(cs->name, "adler-32", sizeof cs->name - 1);
  } else if (kind == CHECKSUM_MD4) {
    Md4Init(&cs->md4);
    StrNCopy(cs->name, "md4", sizeof cs->name - 1);
  }
}

void ChecksumUpdate(StreamChecksum* cs, const void* bytes, size_t length) {
  struct timeval t0 = {};
  struct timeval t1 = {};
  g_checksum_clock(&t0);
  if (length > 0) {
    if (cs->kind == CHECKSUM_ADLER32)
      AdlerAdd(cs, static_cast<const uint8_t*>(bytes), length);
    else if (cs->kind == CHECKSUM_MD4)
      Md4Update(&cs->md4, bytes, length);
  }
  g_checksum_clock(&t1);
  cs->updates++;
  cs->elapsed += MillisBetween(t0, t1);
  cs->total_bytes += length;
}

void ChecksumFinal(StreamChecksum* cs) {
  if (cs->finished) return;
  if (cs->kind == CHECKSUM_ADLER32) {
    cs->adler_a %= kAdlerBase;
    cs->adler_b %= kAdlerBase;
    snprintf(cs->digest_text, sizeof cs->digest_text, "%08" PRIx32,
             (cs->adler_b << 16) | cs->adler_a);
  } else if (cs->kind == CHECKSUM_MD4) {
    Md4Final(&cs->md4, cs->digest);
    const uint32_t* w = cs->md4.state;
    snprintf(cs->digest_text, sizeof cs->digest_text,
             "%08" PRIx32 "+%08" PRIx32 "+%08" PRIx32 "+%08" PRIx32, w[0], w[1], w[2], w[3]);
    memset(&cs->md4, 0, sizeof cs->md4);
  }
  uint32_t ms = cs->elapsed;
  cs->finished = 1;
  cs->minutes = static_cast<int>(ms / 60000);
  cs->seconds = static_cast<int>((ms / 1000) % 60);
  cs->elapsed = ms % 1000;
}

int ChecksumEqual(const StreamChecksum* x, const StreamChecksum* y) {
  if (x == nullptr || y == nullptr || !x->finished || !y->finished || x->kind != y->kind) return 0;
  if (x->kind == CHECKSUM_ADLER32)
    return x->adler_a == y->adler_a && x->adler_b == y->adler_b ? 1 : 0;
  if (x->kind == CHECKSUM_MD4) return memcmp(x->digest, y->digest, sizeof x->digest) == 0 ? 1 : 0;
  return 0;
}

int ChecksumMatchesText(const StreamChecksum* cs, const char* text) {
  if (cs == nullptr || !cs->finished || text == nullptr) return 0;
  return StrCaseCmp(text, cs->digest_text) == 0 ? 1 : 0;
}
