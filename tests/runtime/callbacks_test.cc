// The keyed callback registry.
#include "runtime/callbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqtest {
namespace {

// Both callbacks append here and the test compares the whole vector, so it shows the order of the
// calls as well as any call that should not have happened.
std::vector<std::string> g_calls;

void Record(void* user_data, const void* argument) {
  g_calls.push_back(std::string(static_cast<const char*>(user_data)) + ":" +
                    static_cast<const char*>(argument));
}

// Writes the user data after a fixed prefix and ignores the argument, so a run of the second entry
// reads "other:c" and cannot be mistaken for one by Record.
void Other(void* user_data, const void* argument) {
  (void)argument;
  g_calls.push_back(std::string("other:") + static_cast<const char*>(user_data));
}

TEST(Callbacks, Registry) {
  // No registry yet: -1 and nothing is called.
  EXPECT_EQ(run_callback(CALLBACK_XFER_TEXT, "x"), -1);
  EXPECT_EQ(del_callback(CALLBACK_XFER_TEXT, Record, nullptr), -1);

  char a[] = "a", b[] = "b", c[] = "c";
  EXPECT_EQ(add_callback(CALLBACK_XFER_TEXT, Record, a), 0);
  EXPECT_EQ(add_callback(CALLBACK_SYSTEM_WAIT, Record, b), 0);
  EXPECT_EQ(add_callback(CALLBACK_XFER_TEXT, Other, c), 0);  // second entry, same key
  // An entry without a function is refused, tried under a key that the test uses nowhere else.
  EXPECT_EQ(add_callback(7, nullptr, a), -1);

  // Two entries share this key, but one run calls just the one added first: the log gets "a:..."
  // and no "other:c".
  EXPECT_EQ(run_callback(CALLBACK_XFER_TEXT, "Transferring... 12 Kbytes"), 0);
  EXPECT_EQ(run_callback(CALLBACK_SYSTEM_WAIT, "sleep 5"), 0);
  EXPECT_EQ(run_callback(CALLBACK_XFER_RECORD, "none"), -1);  // key without entry
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:Transferring... 12 Kbytes", "b:sleep 5"}));

  // Deleting needs all three to match; then the next entry with the key runs.
  g_calls.clear();
  EXPECT_EQ(del_callback(CALLBACK_XFER_TEXT, Record, b), -1);
  EXPECT_EQ(del_callback(CALLBACK_XFER_TEXT, Other, a), -1);
  EXPECT_EQ(del_callback(CALLBACK_XFER_TEXT, Record, a), 0);
  EXPECT_EQ(del_callback(CALLBACK_XFER_TEXT, Record, a), -1);
  EXPECT_EQ(run_callback(CALLBACK_XFER_TEXT, "t"), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"other:c"}));
  // Takes out the last two entries, so none stays behind with user data from this test's local
  // arrays. The runs after it find nothing, and the log keeps its single line.
  EXPECT_EQ(del_callback(CALLBACK_XFER_TEXT, Other, c), 0);
  EXPECT_EQ(del_callback(CALLBACK_SYSTEM_WAIT, Record, b), 0);
  EXPECT_EQ(run_callback(CALLBACK_XFER_TEXT, "t"), -1);
  EXPECT_EQ(run_callback(CALLBACK_SYSTEM_WAIT, "t"), -1);
  EXPECT_EQ(g_calls.size(), 1u);
}

}  // namespace
}  // namespace zqtest
