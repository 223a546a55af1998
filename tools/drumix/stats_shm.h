// StatsShm: the progress record of an image backup in System V shared memory,
// written by drumix and shown by the recovery console's statistics screen.
//
// The layout is fixed by the programs that share it (the 32-bit x86 layout:
// 4-byte alignment, so the double sits at offset 564 and the record is 584
// bytes); integers are 32-bit and the double an IEEE 754 double, host byte
// order. Texts are NUL-terminated when the writer behaves; readers bound
// every text by its field's size (StatsShmText).
//
// Protocol: the writer sets `valid` only after the device name is in place,
// and `running` = 0, `finished` = 1 after the last progress fields. A reader
// shows the fields only while finished != 1, running != 0 and valid != 0.
// There is no lock.
//
// `speed` is not 8-byte aligned: read it by value (double d = shm->speed),
// never through a reference or pointer to the member.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline constexpr key_t kStatsShmKey = 4444;
inline constexpr size_t kStatsShmSize = 584;

#pragma pack(push, 4)
struct StatsShm {
  char action[40];    // "Backup"
  char device[256];   // device being imaged
  char amount[256];   // amount done, as format_size style 2
  int32_t hours;      // elapsed time
  int32_t minutes;    // 0-59
  int32_t seconds;    // 0-59
  double speed;       // megabytes (2^20 bytes) per minute
  int32_t running;    // 1 from attach until the end
  int32_t valid;      // 1 once the device name is in place
  int32_t finished;   // 1 at the end
};
#pragma pack(pop)

static_assert(sizeof(StatsShm) == kStatsShmSize);
static_assert(offsetof(StatsShm, action) == 0);
static_assert(offsetof(StatsShm, device) == 40);
static_assert(offsetof(StatsShm, amount) == 296);
static_assert(offsetof(StatsShm, hours) == 552);
static_assert(offsetof(StatsShm, minutes) == 556);
static_assert(offsetof(StatsShm, seconds) == 560);
static_assert(offsetof(StatsShm, speed) == 564);
static_assert(offsetof(StatsShm, running) == 572);
static_assert(offsetof(StatsShm, valid) == 576);
static_assert(offsetof(StatsShm, finished) == 580);

// A text field of the record, cut at its first NUL or at the field's end,
// whichever comes first.
template <size_t N>
std::string StatsShmText(const char (&field)[N]) {
  const void* nul = memchr(field, '\0', N);
  size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : N;
  return std::string(field, len);
}
