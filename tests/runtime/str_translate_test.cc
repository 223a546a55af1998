// Range expansion and character translation, checked against tr(1).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "runtime/strings.h"
#include "tests/support/tmpdir.h"

namespace {

std::string Take(char* s) {
  if (s == nullptr) return "<null>";
  std::string out(s);
  free(s);
  return out;
}

std::string Expand(const char* set, int size = 600) {
  std::string out(static_cast<size_t>(size), '#');
  char* r = StrExpandRanges(set, out.data(), size);
  if (r == nullptr) return "<null>";
  EXPECT_EQ(r, out.data());
  return std::string(r);
}

TEST(StrExpandRanges, Table) {
  std::string high;
  for (int c = 0x80; c <= 0xff; ++c) high += static_cast<char>(c);
  std::string low;
  for (int c = 1; c <= 0x7f; ++c) low += static_cast<char>(c);
  struct Case {
    const char* set;
    std::string want;
  } cases[] = {
      {"[a-e]", "abcde"},
      {"x[0-3]y[A-C]", "x0123yABC"},
      {"abc", "abc"},
      {"a-c", "a-c"},               // no brackets: plain characters
      {"\\[a-c]", "\\[a-c]"},       // an escaped '[' is copied with its backslash
      {"\\n", "\\n"},               // other backslashes are ordinary
      {"", ""},
      {"[\x01-\x7f]", low},
      {"[\x80-\xff]", high},         // signed: -128 .. -1
      {"[a-a]", "<null>"},          // X must be lower than Y
      {"[c-a]", "<null>"},
      {"[a-\xe9]", "<null>"},       // 0xE9 is negative as a signed character
      {"[ab]", "<null>"},
      {"[a-b", "<null>"},
      {"[a-", "<null>"},
      {"x[", "<null>"},
      {"[a-bc]", "<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.set), c.want) << c.set;
  EXPECT_EQ(StrExpandRanges(nullptr, nullptr, 0), nullptr);
  char out[8];
  EXPECT_EQ(StrExpandRanges(nullptr, out, sizeof out), nullptr);
  EXPECT_EQ(StrExpandRanges("a", out, 0), nullptr);
}

TEST(StrExpandRanges, CutAtTheOutputSize) {
  EXPECT_EQ(Expand("[a-z]", 5), "abcd");
  EXPECT_EQ(Expand("ab[0-9]", 1), "");
  // Four full ranges expand to far more than an expanded set may hold.
  std::string big = Expand("[\x01-\x7f][\x01-\x7f][\x01-\x7f][\x01-\x7f][\x01-\x7f]", 512);
  EXPECT_EQ(big.size(), 511u);
}

TEST(StrTr, MapsAndTables) {
  EXPECT_EQ(Take(StrTr("Hello, World 42", "[a-z]", "[A-Z]", nullptr)), "HELLO, WORLD 42");
  // A shorter second set changes only the first characters of the first.
  EXPECT_EQ(Take(StrTr("abcdef", "[a-z]", "XY", nullptr)), "XYcdef");
  // A later duplicate wins.
  EXPECT_EQ(Take(StrTr("abca", "aa", "xy", nullptr)), "ybcy");
  EXPECT_EQ(StrTr("abc", "[z-a]", "x", nullptr), nullptr);
  EXPECT_EQ(StrTr("abc", "a", "[", nullptr), nullptr);

  unsigned char* table = StrTrMap("[a-c]x", "123");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[static_cast<unsigned char>('a')], '1');
  EXPECT_EQ(table[static_cast<unsigned char>('c')], '3');
  EXPECT_EQ(table[static_cast<unsigned char>('x')], 0);  // no partner in the second set
  int set = 0;
  for (int i = 0; i < 256; ++i) set += table[i] != 0;
  EXPECT_EQ(set, 3);

  // In place, and into an out buffer that keeps its own characters where
  // the table has no entry.
  char text[] = "cab";
  EXPECT_EQ(StrMapChars(text, table, text), text);
  EXPECT_STREQ(text, "312");
  char out[] = "XYZW";
  EXPECT_EQ(StrMapChars("azb", table, out), out);
  EXPECT_STREQ(out, "1Y2");
  EXPECT_EQ(StrMapChars(nullptr, table, out), nullptr);
  EXPECT_EQ(StrMapChars("a", nullptr, out), nullptr);
  free(table);

  char inplace[] = "path/to/file";
  EXPECT_EQ(StrTr(inplace, "/", "\\", inplace), inplace);
  EXPECT_STREQ(inplace, "path\\to\\file");
}

// One element of a random set: our spelling and tr's.
struct SetText {
  std::string ours;
  std::string theirs;
};

// Characters that mean the same to StrTr and to tr(1) and survive single
// quotes in the shell.
const std::string& Plain() {
  static const std::string chars = [] {
    std::string s;
    for (int c = 0x20; c <= 0x7e; ++c)
      if (strchr("\\[]-'", c) == nullptr) s += static_cast<char>(c);
    return s;
  }();
  return chars;
}

SetText RandomSet(std::mt19937& rng) {
  const std::string& plain = Plain();
  std::uniform_int_distribution<size_t> pick(0, plain.size() - 1);
  SetText set;
  int elements = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int e = 0; e < elements; ++e) {
    char a = plain[pick(rng)];
    if (rng() % 2 == 0) {
      set.ours += a;
      set.theirs += a;
      continue;
    }
    char b = plain[pick(rng)];
    while (b == a) b = plain[pick(rng)];
    if (a > b) std::swap(a, b);
    set.ours += std::string("[") + a + "-" + b + "]";
    set.theirs += std::string(1, a) + "-" + b;
  }
  return set;
}

TEST(StrTr, AgreesWithTrOnRandomTexts) {
  const char* tr = "/usr/bin/tr";
  if (access(tr, X_OK) != 0) GTEST_SKIP() << tr << " is not installed";
  zqtest::TempDir dir("strtr");
  std::mt19937 rng(20161130);
  int changed = 0;  // rounds where the translation did something
  for (int round = 0; round < 200; ++round) {
    SetText from = RandomSet(rng);
    SetText to = RandomSet(rng);
    std::string text;
    int len = std::uniform_int_distribution<int>(0, 120)(rng);
    for (int i = 0; i < len; ++i) {
      int r = std::uniform_int_distribution<int>(0, 0x5e + 2)(rng);
      text += r <= 0x5e ? static_cast<char>(0x20 + r) : (r == 0x5f ? '\n' : '\t');
    }
    std::string input = dir.file("in");
    ASSERT_TRUE(zqtest::WriteFile(input, text));
    // -t: a longer first set is cut to the second's length (our table leaves
    // characters without a partner alone).
    std::string cmd = std::string("LC_ALL=C ") + tr + " -t -- '" + from.theirs + "' '" + to.theirs + "' < " + input;
    std::string want;
    ASSERT_EQ(zqtest::RunShell(cmd, &want), 0) << cmd;
    std::string got = Take(StrTr(text.c_str(), from.ours.c_str(), to.ours.c_str(), nullptr));
    ASSERT_EQ(got, want) << "round " << round << ": " << cmd << "\ntext: " << text;
    changed += got != text;
  }
  EXPECT_GT(changed, 50);
}

}  // namespace
