// Text operations over basic regular expressions: positions, delete, cut,
// replace, and the one-entry cache of the shared compiled buffer.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/errmsg.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/regex.h"

// Finds, removes and replaces text matched by regular expressions on top of compile and step,
// which communicate through the globals circf, loc1 and loc2. A compiled buffer holds the anchor
// flag in byte 0 and the program from byte 1, so the flag can be put back into circf before each
// step. The editing functions take a pattern as text and go through SharedProgram, which
// recompiles the one shared buffer only when the pattern differs from the last. Any new shared
// compilation therefore replaces the program used by the previous pattern.
int g_StrExprLastReplace = 0;

namespace {

constexpr size_t kBufferSize = 1025;  // compiled buffer: anchor flag + program
constexpr size_t kWork = 1024;        // StrExprGReplace work area (1023 characters)
constexpr int kMaxReplace = 252;

// The last pattern compiled into the shared buffer: its address and its text.
// Both must match for StrExprFind to reuse the program, so a buffer reused
// for a new pattern never matches with the old program.
struct LastPattern {
  const char* address = nullptr;
  std::string text;
};
LastPattern g_last;

char* NewString(std::string_view s) {
  char* p = static_cast<char*>(fmalloc(s.size() + 1));
  if (!s.empty()) memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

bool IsEmptyExpression(const char* expr) { return expr[0] == '\0' || expr[0] == '\n'; }

// Makes the shared buffer hold expr's program; false when it cannot compile.
bool SharedProgram(const char* expr) {
  // expr must not be NULL here, since its text is compared; the callers check that first.
  if (g_last.address == expr && g_last.text == expr) return true;
  return StrExprCompileShared(expr) != nullptr;
}

}  // namespace

int StrExprError(int err) {
  ErrMsgPrintf("StrExprMatch: Trouble compiling regular expression [Error: %d]\n", err);
  log_printf(1, "%s:%d: StrExprError: Trouble compiling regular expression [Error: %d]\n", __FILE__, __LINE__,
             err);
  return err;
}

int StrExprCompile(char* out, const char* expr) {
  // out must have room for kBufferSize bytes, all of which are cleared.
  memset(out, 0, kBufferSize);
  int err = compile(expr, out + 1, out + kBufferSize - 1, 0, nullptr);
  if (err != 0) return err;
  // The next compile overwrites circf, so this pattern's flag is saved with its program.
  out[0] = static_cast<char>(circf);
  return 0;
}

char* StrExprCompileNew(const char* expr) {
  char* buffer = static_cast<char*>(zalloc(kBufferSize));
  if (compile(expr, buffer + 1, buffer + kBufferSize, 0, nullptr) != 0) {
    free(buffer);
    return nullptr;
  }
  buffer[0] = static_cast<char>(circf);
  return buffer;
}

char* StrExprCompileShared(const char* expr) {
  // The cache entry is dropped before compiling, so a failed compile cannot leave the old pattern
  // marked as present in the buffer.
  g_last = LastPattern{};
  if (expr == nullptr) expr = "";
  char* end = nullptr;
  if (compile(expr, exprbuf, exprbuf + kBufferSize - 1, 0, &end) != 0) return nullptr;
  // An empty expression reuses the program, and with it its anchor flag.
  if (!IsEmptyExpression(expr)) rexprbuf[0] = static_cast<char>(circf);
  g_last.address = expr;
  g_last.text = expr;
  return end;
}

int StrExprStep(const char* buffer, const char* text) {
  circf = buffer[0];
  return step(text, buffer + 1) ? 0 : -1;
}

int StrExprMatch(const char* text, const char* buffer, int* length) {
  if (length != nullptr) *length = 0;
  if (text == nullptr || buffer == nullptr) return 0;
  circf = buffer[0];
  if (!step(text, buffer + 1)) return 0;
  // step leaves the match bounds in loc1 and loc2. For "b*c" in "abbcd" they are offsets 1 and 4,
  // giving length 3 and position 2.
  if (length != nullptr) *length = static_cast<int>(loc2 - loc1);
  return static_cast<int>(loc1 - text) + 1;
}

int StrExprFind(const char* text, const char* expr, int* length) {
  if (length != nullptr) *length = 0;
  if (text == nullptr || expr == nullptr) return 0;
  // A pattern that does not compile gives -1, which callers can tell from 0 for no match.
  if (!SharedProgram(expr)) return -1;
  return StrExprMatch(text, rexprbuf, length);
}

int StrExprDelete(char* text, const char* expr) {
  int length = 0;
  int pos = StrExprFind(text, expr, &length);
  if (pos <= 0) return pos;
  char* at = text + pos - 1;
  // The count includes the terminator, and the ranges may overlap, hence memmove. Position 2 and
  // length 3 turn "abbcd" into "ad".
  memmove(at, at + length, strlen(at + length) + 1);
  return pos;
}

int StrExprCut(char* text, const char* expr) {
  int length = 0;
  int pos = StrExprFind(text, expr, &length);
  if (pos <= 0) return pos;
  // The match becomes NULs and nothing moves: text now ends before the match, while the remainder
  // stays at its old address.
  memset(text + pos - 1, 0, static_cast<size_t>(length));
  return pos;
}

char* StrExprReplace(const char* text, const char* expr, const char* replacement) {
  if (text == nullptr) return nullptr;
  int length = 0;
  int pos = StrExprFind(text, expr, &length);
  if (pos < 0) return nullptr;
  // A pattern that fails to compile leaves the previous value in place; no match stores 0.
  g_StrExprLastReplace = pos;
  std::string_view t(text);
  if (pos == 0) return NewString(t);
  std::string out(t.substr(0, static_cast<size_t>(pos) - 1));
  out += replacement != nullptr ? replacement : "";
  out += t.substr(static_cast<size_t>(pos) - 1 + static_cast<size_t>(length));
  return NewString(out);
}

char* StrExprGReplace(const char* text, const char* expr, const char* replacement) {
  if (text == nullptr) return nullptr;
  std::string work(text, strnlen(text, kWork - 1));
  if (expr == nullptr) return NewString(work);
  if (!SharedProgram(expr)) return nullptr;
  std::string_view repl(replacement != nullptr ? replacement : "");
  size_t pos = 0;
  for (int done = 0; pos <= work.size();) {
    int length = 0;
    // Each search starts at pos, so at is relative to that point and is converted to an offset in
    // work below.
    int at = StrExprMatch(work.c_str() + pos, rexprbuf, &length);
    if (at <= 0) break;
    g_StrExprLastReplace = at;
    size_t hit = pos + static_cast<size_t>(at) - 1;
    work.replace(hit, static_cast<size_t>(length), repl);
    // The cut can leave pos beyond the end of work, which then ends the loop.
    if (work.size() > kWork - 1) work.resize(kWork - 1);
    pos = hit + repl.size();
    // The cap is needed for progress: an empty match with an empty replacement leaves pos where it
    // was and would repeat forever.
    if (++done == kMaxReplace) {
      ErrMsgPrintf("StrExprGReplace: endless loop!");
      break;
    }
  }
  return NewString(work);
}
