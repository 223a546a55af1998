// Compiler and backtracking matcher of basic regular expressions.
//
// Program items, each an opcode byte and its operands, ended by kEnd:
//   kGroup n, kChar c, kAny, kSet (16-byte bitmap), kSet8 (32-byte bitmap),
//   kEol, kEnd, kGroupEnd n, kBackref n, kNotSet (16-byte bitmap of the
//   excluded characters, bit 0 set).
// A repeated item has kStar (any number) or kInterval added to its opcode;
// an interval is followed by two more bytes: minimum, maximum (255: none).
#include "runtime/regex.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/logger.h"

int circf = 0;
int nbra = 0;
int sed = 0;
const char* loc1 = nullptr;
const char* loc2 = nullptr;
const char* locs = nullptr;
char rexprbuf[1025];
char* exprbuf = rexprbuf + 1;

namespace {

using uchar = unsigned char;

constexpr uchar kGroup = 2;
constexpr uchar kChar = 4;
constexpr uchar kAny = 8;
constexpr uchar kSet = 12;
constexpr uchar kSet8 = 16;
constexpr uchar kEol = 20;
constexpr uchar kEnd = 22;
constexpr uchar kGroupEnd = 24;
constexpr uchar kBackref = 36;
constexpr uchar kNotSet = 40;
constexpr uchar kStar = 1;
constexpr uchar kInterval = 3;

constexpr int kMaxGroups = 9;
constexpr int kMaxCount = 254;    // largest interval number
constexpr uchar kNoMax = 255;     // interval without a maximum
constexpr int kUnbounded = 20000; // extra repetitions allowed without a maximum
constexpr long kMaxRetries = 1L << 20;  // continuations per match without the memory

// Interval counts of the item being matched (set by getrange).
int g_low = 0;
int g_extra = 0;
// Group positions of the current match.
const uchar* g_group_start[kMaxGroups];
const uchar* g_group_end[kMaxGroups];

bool InSet(const uchar* bitmap, uchar c) { return (bitmap[c >> 3] & (1u << (c & 7))) != 0; }
void AddToSet(uchar* bitmap, uchar c) { bitmap[c >> 3] |= static_cast<uchar>(1u << (c & 7)); }

// Size of the operands of a base opcode (without interval bytes); -1 when
// the opcode is unknown.
int OperandSize(uchar base) {
  switch (base) {
    case kGroup: case kGroupEnd: case kChar: case kBackref: return 1;
    case kAny: case kEol: case kEnd: return 0;
    case kSet: case kNotSet: return 16;
    case kSet8: return 32;
    default: return -1;
  }
}

// ---- Compiler ----------------------------------------------------------------

class Compiler {
 public:
  Compiler(const char* in, char* area, const char* end, int eof)
      : sp_(reinterpret_cast<const uchar*>(in)),
        area_(reinterpret_cast<uchar*>(area)),
        ep_(area_),
        end_(reinterpret_cast<const uchar*>(end)),
        eof_(eof) {}

  // 0 or an error number; *progend the end of the program.
  int Run(char** progend) {
    int c = Peek();
    if (AtEnd(c)) {
      // An empty expression reuses the program already in the area.
      if ((area_ == nullptr || end_ <= area_ || area_[0] == 0) && !sed) return kRegexEmpty;
      if (progend != nullptr) *progend = reinterpret_cast<char*>(area_);
      return 0;
    }
    if (area_ == nullptr || end_ <= area_) return kRegexTooBig;
    int anchored = 0;
    if (c == '^') {
      anchored = 1;
      ++sp_;
    }
    bool closed[kMaxGroups] = {};
    int open[kMaxGroups];
    int nopen = 0;
    int groups = 0;
    uchar* last = nullptr;  // the item a '*' or an interval applies to
    for (;;) {
      c = Get();
      if (c == '\n' && sed) return kRegexBadNewline;
      if (AtEnd(c)) break;
      int err = 0;
      switch (c) {
        case '.':
          last = ep_;
          err = Emit(kAny);
          break;
        case '*':
          if (last == nullptr) {
            last = ep_;
            err = Emit(kChar, '*');
          } else if ((*last & 3) == 0) {
            *last |= kStar;
          }
          break;
        case '$':
          if (AtEnd(Peek()) || Peek() == '\n') {
            last = ep_;
            err = Emit(kEol);
          } else {
            last = ep_;
            err = Emit(kChar, '$');
          }
          break;
        case '[':
          last = ep_;
          err = Set();
          break;
        case '\\': {
          c = Get();
          if (c == '(') {
            if (groups >= kMaxGroups) return kRegexManyGroups;
            open[nopen++] = groups;
            err = Emit(kGroup, static_cast<uchar>(groups++));
            last = nullptr;
          } else if (c == ')') {
            if (nopen == 0) return kRegexBadGroup;
            int n = open[--nopen];
            closed[n] = true;
            err = Emit(kGroupEnd, static_cast<uchar>(n));
            last = nullptr;
          } else if (c == '{') {
            if (last == nullptr) {
              last = ep_;
              err = Emit(kChar, '{');
            } else {
              err = Interval(last);
            }
          } else if (c == '\n' || AtEnd(c)) {
            return kRegexBadNewline;
          } else if (c >= '1' && c <= '9') {
            int n = c - '1';
            if (!closed[n]) return kRegexBadBackref;
            last = ep_;
            err = Emit(kBackref, static_cast<uchar>(n));
          } else {
            last = ep_;
            err = Emit(kChar, static_cast<uchar>(c == 'n' ? '\n' : c));
          }
          break;
        }
        default:
          last = ep_;
          err = Emit(kChar, static_cast<uchar>(c));
          break;
      }
      if (err != 0) return err;
    }
    if (nopen != 0) return kRegexBadGroup;
    if (int err = Emit(kEnd); err != 0) return err;
    circf = anchored;
    nbra = groups;
    if (progend != nullptr) *progend = reinterpret_cast<char*>(ep_);
    return 0;
  }

 private:
  bool AtEnd(int c) const { return c == 0 || c == eof_ || (c == '\n' && !sed); }
  int Peek() const { return *sp_; }
  int Get() {
    int c = *sp_;
    if (c != 0) ++sp_;
    return c;
  }

  int Room(size_t n) const { return static_cast<size_t>(end_ - ep_) >= n ? 0 : kRegexTooBig; }
  int Emit(uchar op) {
    if (int err = Room(1); err != 0) return err;
    *ep_++ = op;
    return 0;
  }
  int Emit(uchar op, uchar operand) {
    if (int err = Room(2); err != 0) return err;
    *ep_++ = op;
    *ep_++ = operand;
    return 0;
  }

  // One interval number: digits up to ',' or '\'. Returns the number or a
  // negated error; *stop receives the character that ended it.
  int Number(int* stop) {
    int value = 0;
    int c = Get();
    do {
      if (c < '0' || c > '9') return -kRegexBadNumber;
      if (value <= kMaxCount) value = value * 10 + (c - '0');
      c = Get();
    } while (c != '\\' && c != ',');
    *stop = c;
    if (value > kMaxCount) return -kRegexBigNumber;
    return value;
  }

  // After "\{": the interval of the item at `item`, which must be the last
  // item emitted.
  int Interval(uchar* item) {
    if ((*item & 3) == kInterval) return kRegexManyNumbers;  // a second interval
    int stop = 0;
    int low = Number(&stop);
    if (low < 0) return -low;
    int high = low;
    if (stop == ',') {
      if (Peek() == '\\') {
        Get();
        high = kNoMax;
      } else {
        high = Number(&stop);
        if (high < 0) return -high;
        if (stop == ',') return kRegexManyNumbers;
      }
    }
    if (Get() != '}') return kRegexNoBrace;
    if (high < low) return kRegexBadRange;
    if (int err = Room(2); err != 0) return err;
    *item = static_cast<uchar>((*item & ~3) | kInterval);
    *ep_++ = static_cast<uchar>(low);
    *ep_++ = static_cast<uchar>(high);
    return 0;
  }

  // After '[': the set up to its closing ']'.
  int Set() {
    uchar bits[32] = {};
    bool negated = false;
    int c = Get();
    if (c == '^') {
      negated = true;
      c = Get();
    }
    int prev = -1;  // the character a following '-' starts a range from
    for (bool first = true; first || c != ']'; first = false, c = Get()) {
      if (c == 0 || c == eof_ || c == '\n') return kRegexBadSet;
      if (c == '-' && prev >= 0) {
        c = Get();
        if (c == ']') {
          AddToSet(bits, '-');
          break;
        }
        if (c == 0 || c == eof_ || c == '\n') return kRegexBadSet;
        // X-Y: X to Y; when X is not below Y, only X and Y.
        for (int x = prev; x < c; ++x) AddToSet(bits, static_cast<uchar>(x));
        AddToSet(bits, static_cast<uchar>(c));
        prev = -1;
        continue;
      }
      AddToSet(bits, static_cast<uchar>(c));
      prev = c;
    }
    bool wide = false;
    for (int i = 16; i < 32; ++i) wide = wide || bits[i] != 0;
    if (wide) {
      if (negated) {
        for (uchar& b : bits) b = static_cast<uchar>(~b);
        bits[0] &= 0xFE;  // never the end of the text
      }
      if (int err = Room(33); err != 0) return err;
      *ep_++ = kSet8;
      memcpy(ep_, bits, 32);
      ep_ += 32;
      return 0;
    }
    if (int err = Room(17); err != 0) return err;
    if (negated) bits[0] |= 1;  // the excluded set holds the end of the text
    *ep_++ = negated ? kNotSet : kSet;
    memcpy(ep_, bits, 16);
    ep_ += 16;
    return 0;
  }

  const uchar* sp_;
  uchar* area_;
  uchar* ep_;
  const uchar* end_;
  int eof_;
};

// ---- Matcher ---------------------------------------------------------------

// Matching context of one step or advance: failed (position, program offset)
// pairs are remembered, so that repeated items never retry a continuation
// that already failed. Only sound without back references (their result
// depends on the groups), so programs with one are matched without it, and
// so are texts too long for the memory. Without it the backtracking is
// bounded: a match that needs more than kMaxRetries continuations (back
// references over long repetitive texts) is taken as no match, with a log
// line.
class Matcher {
 public:
  Matcher(const uchar* text, const uchar* program) : text_(text), program_(program) {
    // Walk the program once: its length and whether it holds back references.
    const uchar* ep = program;
    for (;;) {
      uchar op = *ep;
      uchar base = (op & 3) == kStar || (op & 3) == kInterval ? static_cast<uchar>(op & ~3) : op;
      int size = OperandSize(base);
      if (size < 0) {
        valid_ = false;
        return;
      }
      if (base == kBackref) memo_ok_ = false;
      if (op == kEnd) break;
      ep += 1 + size + ((op & 3) == kInterval ? 2 : 0);
    }
    program_len_ = static_cast<size_t>(ep - program) + 1;
  }

  bool valid() const { return valid_; }
  bool exhausted() const { return budget_ < 0; }

  bool Advance(const uchar* lp, const uchar* ep);

 private:
  bool MatchOne(uchar base, const uchar* operand, uchar c) const;
  bool Retry(const uchar* lp, const uchar* ep);
  bool BackrefRepeat(const uchar* lp, const uchar* ep, int n, int low, int extra);

  const uchar* text_;
  const uchar* program_;
  size_t program_len_ = 0;
  size_t text_len_ = 0;
  bool valid_ = true;
  bool memo_ok_ = true;
  bool memo_ready_ = false;
  long budget_ = kMaxRetries;
  std::vector<uint64_t> failed_;
};

bool Matcher::MatchOne(uchar base, const uchar* operand, uchar c) const {
  switch (base) {
    case kChar: return c == operand[0];
    case kAny: return c != 0;
    case kSet: return c < 0x80 && InSet(operand, c);
    case kNotSet: return c >= 0x80 || !InSet(operand, c);
    case kSet8: return InSet(operand, c);
    default: return false;
  }
}

// Advance with the memory of failed continuations (used for backtracking).
bool Matcher::Retry(const uchar* lp, const uchar* ep) {
  constexpr size_t kMaxMemoBits = size_t{1} << 26;
  if (memo_ok_ && !memo_ready_) {
    memo_ready_ = true;
    text_len_ = strlen(reinterpret_cast<const char*>(text_));
    size_t bits = (text_len_ + 1) * program_len_;
    if (bits / program_len_ == text_len_ + 1 && bits <= kMaxMemoBits)
      failed_.assign((bits + 63) / 64, 0);
    else
      memo_ok_ = false;
  }
  if (!memo_ok_) return --budget_ >= 0 && Advance(lp, ep);
  size_t key = static_cast<size_t>(lp - text_) * program_len_ + static_cast<size_t>(ep - program_);
  if ((failed_[key / 64] >> (key % 64)) & 1) return false;
  if (Advance(lp, ep)) return true;
  failed_[key / 64] |= uint64_t{1} << (key % 64);
  return false;
}

bool Matcher::BackrefRepeat(const uchar* lp, const uchar* ep, int n, int low, int extra) {
  const uchar* start = g_group_start[n];
  size_t len = start != nullptr && g_group_end[n] >= start ? static_cast<size_t>(g_group_end[n] - start) : 0;
  if (len == 0) return Retry(lp, ep);  // copies of an empty group match anywhere
  auto copy_at = [&](const uchar* p) {
    return strnlen(reinterpret_cast<const char*>(p), len) == len && memcmp(p, start, len) == 0;
  };
  for (int i = 0; i < low; ++i) {
    if (!copy_at(lp)) return false;
    lp += len;
  }
  const uchar* base = lp;
  for (int i = 0; i < extra; ++i) {
    if (!copy_at(lp)) break;
    lp += len;
  }
  // Give back one whole copy at a time.
  for (;;) {
    if (lp == reinterpret_cast<const uchar*>(locs) || exhausted()) return false;
    if (Retry(lp, ep)) return true;
    if (lp == base) return false;
    lp -= len;
  }
}

bool Matcher::Advance(const uchar* lp, const uchar* ep) {
  for (;;) {
    uchar op = *ep++;
    uchar rep = op & 3;
    uchar base = rep == kStar || rep == kInterval ? static_cast<uchar>(op & ~3) : op;
    switch (op) {
      case kEnd:
        loc2 = reinterpret_cast<const char*>(lp);
        return true;
      case kEol:
        if (*lp != 0) return false;
        continue;
      case kGroup:
        g_group_start[*ep++] = lp;
        continue;
      case kGroupEnd:
        g_group_end[*ep++] = lp;
        continue;
      case kBackref: {
        int n = *ep++;
        const uchar* start = g_group_start[n];
        size_t len = start != nullptr && g_group_end[n] >= start ? static_cast<size_t>(g_group_end[n] - start) : 0;
        if (len > 0 && (strnlen(reinterpret_cast<const char*>(lp), len) < len || memcmp(lp, start, len) != 0))
          return false;
        lp += len;
        continue;
      }
      case kBackref | kStar: {
        int n = *ep++;
        return BackrefRepeat(lp, ep, n, 0, kUnbounded);
      }
      case kBackref | kInterval: {
        int n = *ep++;
        getrange(reinterpret_cast<const char*>(ep));
        ep += 2;
        return BackrefRepeat(lp, ep, n, g_low, g_extra);
      }
      default:
        break;
    }
    int size = OperandSize(base);
    if (size < 0 || base == kEnd || base == kEol || base == kGroup || base == kGroupEnd) return false;
    const uchar* operand = ep;
    ep += size;
    if (rep != kStar && rep != kInterval) {
      if (!MatchOne(base, operand, *lp)) return false;
      ++lp;
      continue;
    }
    int extra = kUnbounded;
    if (rep == kInterval) {
      getrange(reinterpret_cast<const char*>(ep));
      ep += 2;
      for (int i = g_low; i > 0; --i, ++lp)
        if (!MatchOne(base, operand, *lp)) return false;
      extra = g_extra;
    }
    const uchar* from = lp;
    if (rep == kStar) {
      while (MatchOne(base, operand, *lp)) ++lp;
    } else {
      for (int i = extra; i > 0 && MatchOne(base, operand, *lp); --i) ++lp;
    }
    // Longest first, giving back one character at a time.
    for (;;) {
      if (lp == reinterpret_cast<const uchar*>(locs) || exhausted()) return false;
      if (Retry(lp, ep)) return true;
      if (lp == from) return false;
      --lp;
    }
  }
}

int TooComplex(const char* function) {
  log_printf(1, "%s:%d: %s: expression too complex for the text, taken as no match\n", __FILE__, __LINE__,
             function);
  return 0;
}

}  // namespace

int compile(const char* instring, char* expbuf, const char* endbuf, int eof, char** progend) {
  if (instring == nullptr) instring = "";
  Compiler compiler(instring, expbuf, endbuf, eof);
  int err = compiler.Run(progend);
  if (err == 0) return 0;
  // A failed compile leaves no program behind, so that nothing half-written is
  // ever matched or reused.
  if (err != kRegexEmpty && expbuf != nullptr && endbuf > expbuf) *expbuf = 0;
  return StrExprError(err);
}

void getrange(const char* ep) {
  const uchar* p = reinterpret_cast<const uchar*>(ep);
  g_low = p[0];
  g_extra = p[1] == kNoMax ? kUnbounded : p[1] - p[0];
}

int advance(const char* lp, const char* program) {
  const uchar* text = reinterpret_cast<const uchar*>(lp);
  Matcher matcher(text, reinterpret_cast<const uchar*>(program));
  if (!matcher.valid()) return 0;
  bool matched = matcher.Advance(text, reinterpret_cast<const uchar*>(program));
  if (matcher.exhausted()) return TooComplex("advance");
  return matched ? 1 : 0;
}

int step(const char* text, const char* program) {
  const uchar* p = reinterpret_cast<const uchar*>(text);
  const uchar* prog = reinterpret_cast<const uchar*>(program);
  Matcher matcher(p, prog);
  if (!matcher.valid()) return 0;
  if (circf) {
    loc1 = text;
    bool matched = matcher.Advance(p, prog);
    if (matcher.exhausted()) return TooComplex("step");
    return matched ? 1 : 0;
  }
  // A program that begins with a literal character is tried only where that
  // character stands.
  bool literal = prog[0] == kChar;
  for (;; ++p) {
    bool matched = (!literal || *p == prog[1]) && matcher.Advance(p, prog);
    if (matcher.exhausted()) return TooComplex("step");
    if (matched) {
      loc1 = reinterpret_cast<const char*>(p);
      return 1;
    }
    if (*p == 0) return 0;
  }
}
