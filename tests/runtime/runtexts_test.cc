// The job code's text helpers: "|" lists to and from an APLIST, sub-string
// search, bounded copies (never a byte past the size given) and size texts.
#include "runtime/runtexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "tests/support/log_capture.h"
#include "tests/support/text_list.h"

namespace zqtest {
namespace {

std::vector<std::string> Items(APLIST list) {
  std::vector<std::string> items;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i)
    items.push_back(static_cast<char*>(list[i]));
  return items;
}

TEST(CS2ap, SplitsAtBarAndTabTrimmingEachPiece) {
  LogCapture log(6);
  APLIST list = CreateAP(1, free);
  ASSERT_EQ(CS2ap("/home  |/etc\t/var/log \t||  /opt", &list), 0);
  // Empty pieces are skipped; trailing blanks go, leading blanks stay.
  EXPECT_EQ(Items(list), (std::vector<std::string>{"/home", "/etc", "/var/log", "  /opt"}));
  EXPECT_TRUE(log.Has("2|Str: /home  |/etc\t/var/log \t||  /opt"));
  EXPECT_TRUE(log.Has("5|Adding: >/var/log<"));
  // Appends to what is there, growing the list.
  ASSERT_EQ(CS2ap("a|b|c|d|e", &list), 0);
  EXPECT_EQ(Items(list).size(), 9u);
  ASSERT_EQ(CS2ap("", &list), 0);
  EXPECT_EQ(Items(list).size(), 9u);
  DestroyAP(list);

  log.Clear();
  APLIST bad = nullptr;
  EXPECT_EQ(CS2ap("a|b", &bad), -1);
  EXPECT_TRUE(log.Has("0|CS2ap: Bad AP"));
  EXPECT_EQ(bad, nullptr);
}

TEST(Cap2S, JoinsWhatFitsInTheSize) {
  LogCapture log(6);
  APLIST list = MakeTextList({"a", "b", "c"});
  char out[16];
  struct Case {
    int size;
    const char* joined;
  };
  // Three one-letter items in 4 bytes: "a|b" and its terminator.
  for (const Case& c : {Case{4, "a|b"}, Case{5, "a|b"}, Case{6, "a|b|c"}, Case{2, "a"},
                        Case{1, ""}, Case{16, "a|b|c"}}) {
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(Cap2S(list, out, c.size), 0) << c.size;
    EXPECT_STREQ(out, c.joined) << c.size;
    for (int i = c.size; i < static_cast<int>(sizeof out); ++i)
      ASSERT_EQ(out[i], 'Z') << "written past the size " << c.size;
  }
  EXPECT_TRUE(log.Has("5|Aplen: 3"));
  DestroyAP(list);

  // Items are trimmed in place; a long item ends the join even when later
  // ones would fit.
  list = MakeTextList({"one  ", "a-very-long-item", "x"});
  EXPECT_EQ(Cap2S(list, out, sizeof out), 0);
  EXPECT_STREQ(out, "one");
  EXPECT_STREQ(static_cast<char*>(list[0]), "one");
  DestroyAP(list);

  APLIST empty = CreateAP(1, free);
  strcpy(out, "old");
  EXPECT_EQ(Cap2S(empty, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  DestroyAP(empty);

  log.Clear();
  strcpy(out, "old");
  EXPECT_EQ(Cap2S(nullptr, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(log.Has("0|Cap2S: Bad AP"));
}

TEST(ListTexts, RoundTrip) {
  APLIST list = CreateAP(1, free);
  ASSERT_EQ(CS2ap("/srv/data|/home/user files\t/root", &list), 0);
  char out[64];
  ASSERT_EQ(Cap2S(list, out, sizeof out), 0);
  EXPECT_STREQ(out, "/srv/data|/home/user files|/root");
  DestroyAP(list);
}

TEST(FindSubString, ExactAndCaseless) {
  const char* text = "Backup of /Home/Users done";
  EXPECT_EQ(FindSubString(text, "/Home", 1), text + 10);
  EXPECT_EQ(FindSubString(text, "/home", 1), nullptr);
  EXPECT_EQ(FindSubString(text, "/home", 0), text + 10);
  EXPECT_EQ(FindSubString(text, "DONE", 0), text + 22);
  EXPECT_EQ(FindSubString(text, "ba", 0), text);  // first occurrence
  EXPECT_EQ(FindSubString(text, text, 1), text);  // as long as the text
  // Patterns shorter than two characters or longer than the text.
  EXPECT_EQ(FindSubString(text, "B", 1), nullptr);
  EXPECT_EQ(FindSubString(text, "", 0), nullptr);
  EXPECT_EQ(FindSubString("ab", "abc", 0), nullptr);
  EXPECT_EQ(FindSubString(text, "missing", 0), nullptr);
  EXPECT_EQ(FindSubString(nullptr, "ab", 0), nullptr);
}

TEST(BoundedCopies, NeverPastTheSize) {
  char out[8];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(StrUpperCopy("abc/Def", out, 8), 0);
  EXPECT_STREQ(out, "ABC/DEF");
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(StrUpperCopy("abcdefghij", out, 4), 0);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(out[4], 'Z');
  EXPECT_EQ(StrUpperCopy(nullptr, out, 4), -1);

  memset(out, 'Z', sizeof out);
  StrNCpyTerm(out, "abcdefghij", 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], 'Z');
  memset(out, 'Z', sizeof out);
  StrNCpyTerm(out, "ab", 4);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(out[3], 'Z');
  memset(out, 'Z', sizeof out);
  StrNCpyTerm(out, "ab", 0);
  EXPECT_EQ(out[0], 'Z');
  StrNCpyTerm(out, "ab", -3);
  EXPECT_EQ(out[0], 'Z');
}

TEST(FormatSize, Rows) {
  struct Case {
    uint64_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, "Size: 0.0 B used"},
      {1023, "Size: 1023.0 B used"},
      {1024, "Size: 1.0 kB used"},
      {1536, "Size: 1.5 kB used"},
      {1048575, "Size: 1024.0 kB used"},
      {1048576, "Size: 1.00 MB used"},
      {1063256063, "Size: 1014.00 MB used"},  // just below the GB divisor
      {1063256064, "Size: 1.00 GB used"},     // not 1073741824
      {1073741824, "Size: 1.01 GB used"},
      {4294967296ULL, "Size: 4.04 GB used"},
      // Single precision: the half is lost (double would give ...78.50).
      {1063256064ULL * 12345678ULL + 531628032ULL, "Size: 12345678.00 GB used"},
      {UINT64_MAX, "Size: 17349296128.00 GB used"},
  };
  char out[64];
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize("Size:", "used", c.size, out, sizeof out), 0);
    EXPECT_STREQ(out, c.text) << c.size;
  }
  EXPECT_EQ(FormatSize(nullptr, nullptr, 2048, out, sizeof out), 0);
  EXPECT_STREQ(out, " 2.0 kB ");
  // Cut to the size given, never past it.
  char small[8];
  memset(small, 'Z', sizeof small);
  EXPECT_EQ(FormatSize("Size:", "used", 1023, small, 6), 0);
  EXPECT_STREQ(small, "Size:");
  EXPECT_EQ(small[6], 'Z');
}

}  // namespace
}  // namespace zqtest
