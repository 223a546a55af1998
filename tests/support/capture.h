// Captures what the code under test sends through ErrMsgPrintf.
#pragma once

#include <string>

#include "runtime/errmsg.h"

namespace zqtest {

// While the object lives, g_errmsg_proc appends every message to text().
class MessageCapture {
 public:
  MessageCapture() {
    text().clear();
    g_errmsg_proc = [](const char* msg) {
      text() += msg;
      return 0;
    };
  }
  ~MessageCapture() { g_errmsg_proc = nullptr; }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Every message sent so far, concatenated.
  static std::string& text() {
    static std::string t;
    return t;
  }
};

}  // namespace zqtest
