// Running checksums over a data stream that arrives in pieces (Adler-32 of
// RFC 1950 or MD4 of RFC 1320), with the bookkeeping needed to report them:
// the number of pieces and bytes added and the time the checksum itself took.
// The inline verification of a backup keeps an MD4 checksum of every piece
// sent to the server and compares its digest text with the server's.
//
// Not thread-safe: one checksum belongs to one thread.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "daemon/checksum/md4.h"

constexpr int CHECKSUM_ADLER32 = 0;
constexpr int CHECKSUM_MD4 = 1;

struct StreamChecksum {
  int kind;                 // CHECKSUM_ADLER32 or CHECKSUM_MD4
  uint32_t adler_count;     // Adler-32: bytes added (modulo 2^32)
  uint32_t adler_a;         // Adler-32 sums: a starts at 1, b at 0
  uint32_t adler_b;
  Md4Context md4;           // MD4: the RFC 1320 context
  uint8_t digest[16];       // MD4 digest: the state words, little-endian each
  char digest_text[128];    // the printable result, once finished
  char name[64];            // "adler-32" or "md4"
  int finished;             // 1 once the digest text is made
  uint32_t elapsed;         // ms spent in updates; after finishing, ms below 1 s
  int seconds;              // after finishing: whole seconds modulo 60
  int minutes;              // after finishing: whole minutes
  int updates;              // number of update calls
  uint64_t total_bytes;     // bytes added
};

// A new zero-filled checksum initialised for kind (ChecksumInit); NULL when
// there is no memory. The caller owns it.
std::unique_ptr<StreamChecksum> ChecksumNew(int kind);

// Sets the kind and clears finished. Adler-32: count 0, a 1, b 0, name
// "adler-32"; MD4: the initial state words, bit count 0, name "md4"; any other
// kind: only the kind is set (such a checksum adds nothing).
void ChecksumInit(StreamChecksum* cs, int kind);

// Adds length bytes at bytes (NULL only with length 0) and accounts for the
// call: updates + 1, total_bytes + length, and the wall-clock milliseconds the
// call took added to elapsed. Works in place, without allocation.
void ChecksumUpdate(StreamChecksum* cs, const void* bytes, size_t length);

// Makes the digest text and the time fields and sets finished. Adler-32: the
// value (b in the high 16 bits, a in the low) as "%08x"; MD4: the four state
// words A, B, C and D, each "%08x", joined by "+" (each group therefore shows
// the bytes of the usual hex digest reversed in groups of four); the MD4
// state is then cleared. Time fields: minutes = ms / 60000, seconds =
// (ms / 1000) % 60, elapsed = ms % 1000. A checksum that is already finished
// is left as it is.
void ChecksumFinal(StreamChecksum* cs);

// 1 when both are finished, of the same kind, and have equal values (the
// Adler-32 value, or all 16 bytes of the MD4 digest); else 0 (also for NULL
// and for any other kind).
int ChecksumEqual(const StreamChecksum* x, const StreamChecksum* y);

// 1 when cs is finished, text is not NULL and text equals the digest text
// without regard to case; else 0.
int ChecksumMatchesText(const StreamChecksum* cs, const char* text);

// Test seam: the clock that ChecksumUpdate reads before and after its work.
// gettimeofday in every program.
using ChecksumClockProc = int (*)(struct timeval* now);
extern ChecksumClockProc g_checksum_clock;
