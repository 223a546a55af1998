// A text built in a fixed buffer, without allocating: for signal handlers
// and the steps they run (log lines, a command line, a message on a
// terminal). Every call is async-signal-safe.
#pragma once

#include <cstddef>

// What does not fit in the 4,095 characters is cut off (full()). The text is
// always NUL-terminated.
class SignalText {
 public:
  // Appends the characters of s (NULL: none).
  SignalText& Add(const char* s) {
    while (s != nullptr && *s != '\0') Put(*s++);
    return *this;
  }
  // Appends the n characters at s.
  SignalText& Add(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
    return *this;
  }
  // Appends value in decimal, a minus first when negative, with zeros in
  // front up to width digits.
  SignalText& Num(long long value, int width = 0) {
    char digits[24];
    int n = 0;
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0) Put('-');
    for (int pad = n; pad < width; ++pad) Put('0');
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  // Appends one character.
  SignalText& Put(char c) {
    if (len_ + 1 < sizeof buf_) {
      buf_[len_++] = c;
    } else {
      full_ = true;
    }
    buf_[len_] = '\0';
    return *this;
  }
  // Ends the text with a newline when it does not end in one; a full text
  // gives up its last character for it.
  SignalText& EndLine() {
    if (len_ > 0 && buf_[len_ - 1] == '\n') return *this;
    if (len_ + 1 >= sizeof buf_) --len_;
    buf_[len_++] = '\n';
    buf_[len_] = '\0';
    return *this;
  }
  // The text (NUL-terminated), its length, and whether something was cut off.
  const char* str() const { return buf_; }
  size_t size() const { return len_; }
  bool full() const { return full_; }

 private:
  char buf_[4096] = "";
  size_t len_ = 0;
  bool full_ = false;
};
