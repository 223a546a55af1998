// Text from outside shown on a terminal: every byte that could start a
// control sequence is written as a backslash and three octal digits.
#include <gtest/gtest.h>

#include <string>

#include "runtime/visible_text.h"

namespace {

TEST(VisibleText, ControlBytesBecomeOctal) {
  const std::pair<std::string, std::string> cases[] = {
      {"Job 4711 queued", "Job 4711 queued"},
      {"two\nlines\tand a tab\n", "two\nlines\tand a tab\n"},
      {"\x1b[2J\x1b]0;title\x07", "\\033[2J\\033]0;title\\007"},
      {"over\rwrite\b", "over\\015write\\010"},
      {std::string("nul\0byte", 8), "nul\\000byte"},
      {"\x7f\x80\x9b\xff", "\\177\\200\\233\\377"},
      {"\xc3\xa9t\xc3\xa9", "\\303\\251t\\303\\251"},  // not ASCII: every byte shown
      {"a\\033b", "a\\033b"},                          // a backslash stays as it is
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(VisibleText(in), out) << out;
}

}  // namespace
