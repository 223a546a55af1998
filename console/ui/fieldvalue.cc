// The bound value of a field: reading it as a text, printing a number in its
// type's built-in format, and storing a typed text into it by type. Shared
// by the line editor and the form fields.
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/ui/lineedit.h"
#include "console/ui/screen.h"

namespace {

// A decimal number, clamped to low..high; false without digits.
bool ReadDecimal(const char* text, long long low, long long high, long long* out) {
  // Leading blanks are skipped and trailing text is ignored, so "12abc" gives 12. Input too large
  // for long long saturates, and the clamp then brings it to the nearer bound.
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  // No digits were consumed; `out` is left alone so that the caller can keep the old value.
  if (end == text) return false;
  *out = std::clamp(v, low, high);
  return true;
}

// An unsigned 32-bit number in the base (16 takes an optional "0x").
bool ReadBase(const char* text, int base, uint32_t* out) {
  char* end = nullptr;
  // Unlike ReadDecimal this does not clamp: the cast below keeps the low 32 bits.
  unsigned long long v = strtoull(text, &end, base);
  if (end == text) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Says whether a type's bound data is a character string. FT_CHAR and FT_YESNO are not in the
// list, as they hold a single byte.
bool FieldIsTextType(int type) {
  switch (type) {
    case FT_TEXT:
    case FT_ALNUM:
    case FT_STRING:
    case FT_CHOICES:
    case FT_REGEX:
    case FT_FILE:
    case FT_DIR:
    case FT_PATH:
    case FT_CHARDEV:
    case FT_BLOCKDEV:
    case FT_UPPER:
    case FT_LOWER:
    case FT_CAPITAL:
    case FT_OBJECT:
      return true;
    default:
      return false;
  }
}

std::string FieldBoundText(const FIELD* f, int n) {
  // At most `n` bytes are read, so data without a terminator within that length is still handled.
  if (f->data == nullptr || n <= 0) return "";
  const char* s = static_cast<const char*>(f->data);
  return std::string(s, strnlen(s, static_cast<size_t>(n)));
}

std::string FieldNumberText(const FIELD* f) {
  // Stays empty for unbound fields and for types without a number format, such as FT_CHAR and
  // FT_YESNO.
  char text[64] = "";
  if (f->data == nullptr) return text;
  switch (f->type) {
    case FT_UINT16:
      snprintf(text, sizeof text, "%d", *static_cast<const uint16_t*>(f->data));
      break;
    case FT_INT:
      snprintf(text, sizeof text, "%d", *static_cast<const int32_t*>(f->data));
      break;
    case FT_INT32:
    case FT_LONG:
      // The variable is 32 bits wide whatever the size of long; the value is widened just to fit
      // the %ld format.
      snprintf(text, sizeof text, "%ld", static_cast<long>(*static_cast<const int32_t*>(f->data)));
      break;
    case FT_FLOAT:
    case FT_MONEY:
      // Two decimals are printed, so 2.5 gives "2.50" and further digits are rounded away in the
      // text, not in the variable.
      snprintf(text, sizeof text, "%.2f", static_cast<double>(*static_cast<const float*>(f->data)));
      break;
    case FT_HEX:
      // Capital digits without a prefix, so 255 gives "FF", which ReadBase reads back in base 16.
      snprintf(text, sizeof text, "%X", *static_cast<const uint32_t*>(f->data));
      break;
    case FT_OCTAL:
      snprintf(text, sizeof text, "%o", *static_cast<const uint32_t*>(f->data));
      break;
    case FT_UINT8:
      snprintf(text, sizeof text, "%u", static_cast<unsigned>(*static_cast<const uint8_t*>(f->data)));
      break;
    default:
      break;
  }
  return text;
}

size_t FieldDataSize(int type) {
  switch (type) {
    case FT_UINT16:
      return 2;
    case FT_UINT8:
    case FT_YESNO:
    case FT_CHAR:
      return 1;
    case FT_FLOAT:
    case FT_MONEY:
      return sizeof(float);
    // Text types also land here, so for them the result is not the length of their buffer.
    default:
      return 4;
  }
}

// Converts the text by type and writes it to the bound variable. A numeric field whose text has no
// number keeps its old value.
void FieldStoreText(FIELD* f, const char* text) {
  if (f->data == nullptr) return;
  long long v = 0;
  uint32_t u = 0;
  switch (f->type) {
    case FT_UINT16:
      // Out-of-range input is stored as the nearest bound: "70000" becomes 65535 and "-5" becomes
      // 0.
      if (ReadDecimal(text, 0, UINT16_MAX, &v)) *static_cast<uint16_t*>(f->data) = static_cast<uint16_t>(v);
      return;
    case FT_INT32:
    case FT_INT:
    case FT_LONG:
      if (ReadDecimal(text, INT32_MIN, INT32_MAX, &v))
        *static_cast<int32_t*>(f->data) = static_cast<int32_t>(v);
      return;
    case FT_UINT8:
      if (ReadDecimal(text, 0, UINT8_MAX, &v)) *static_cast<uint8_t*>(f->data) = static_cast<uint8_t>(v);
      return;
    case FT_FLOAT:
    case FT_MONEY: {
      float value = 0;
      // The value is written only if a number was read, so the initial 0 does not overwrite the
      // variable.
      if (sscanf(text, "%f", &value) == 1) *static_cast<float*>(f->data) = value;
      return;
    }
    case FT_HEX:
    case FT_OCTAL:
      if (ReadBase(text, f->type == FT_HEX ? 16 : 8, &u)) *static_cast<uint32_t*>(f->data) = u;
      return;
    // Just the first character counts: "yes" and "Y" store 1, anything else, an empty text
    // included, stores 0.
    case FT_YESNO:
      *static_cast<uint8_t*>(f->data) = text[0] == 'y' || text[0] == 'Y' ? 1 : 0;
      return;
    // An empty text stores its terminator, a NUL character.
    case FT_CHAR:
      *static_cast<char*>(f->data) = text[0];
      return;
    default: {
      // max_len includes the terminator, so 10 keeps 9 characters. With 0 or 1 no character is
      // copied, but the NUL is still written, so the buffer needs at least one byte.
      size_t n = strnlen(text, static_cast<size_t>(std::max(f->max_len - 1, 0)));
      char* out = static_cast<char*>(f->data);
      memcpy(out, text, n);
      out[n] = '\0';
      return;
    }
  }
}

// The terminal's own setting comes first, then the one curses reports, and at last 127 (DEL), so
// callers get a usable key code even without a terminal.
int GetcharsEraseChar(void) {
  termios t{};
  int fd = ScreenInputFd();
  // _POSIX_VDISABLE marks the erase character as switched off, so it must not be taken for a key.
  if (fd >= 0 && tcgetattr(fd, &t) == 0 && t.c_cc[VERASE] != _POSIX_VDISABLE) return t.c_cc[VERASE];
  int e = erasechar();
  return e != ERR ? e : 127;
}
