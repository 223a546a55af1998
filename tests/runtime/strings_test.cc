// Case, search and edit, bounded copy and the fixed-column line.
#include "runtime/strings.h"

#include <gtest/gtest.h>

#include "tests/support/capture.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/errmsg.h"

namespace {

// Takes a heap string from a helper and returns it as std::string ("<null>"
// for NULL), freeing it.
std::string Take(char* s) {
  // The NULL test comes first because building a std::string from a null pointer is undefined. The
  // placeholder text lets a NULL result be compared in the same EXPECT_EQ as any other.
  if (s == nullptr) return "<null>";
  std::string out(s);
  free(s);
  return out;
}

// Collects what goes through ErrMsgPrintf while alive.
using zqtest::MessageCapture;

TEST(StrCase, LowerUpperAndCompare) {
  char s[] = "MiXeD 123 Case!";
  EXPECT_STREQ(StrLower(s), "mixed 123 case!");
  EXPECT_STREQ(StrUpper(s), "MIXED 123 CASE!");
  EXPECT_EQ(StrLower(nullptr), nullptr);

  // Only the sign of an unequal result is checked. A text that is a prefix of the other sorts
  // first, so "ab" is below "ABC".
  EXPECT_EQ(StrCaseCmp("Hello", "hELLO"), 0);
  EXPECT_LT(StrCaseCmp("abc", "ABD"), 0);
  EXPECT_GT(StrCaseCmp("abd", "ABC"), 0);
  EXPECT_LT(StrCaseCmp("ab", "ABC"), 0);
  // NULL on either side gives 1, so swapping the arguments does not flip the sign as it does for
  // two real strings.
  EXPECT_EQ(StrCaseCmp(nullptr, "a"), 1);
  EXPECT_EQ(StrCaseCmp("a", nullptr), 1);
  // A count of 3 stops before 'd' meets 'X', and 4 reaches them. A count past both ends stops at
  // the terminators.
  EXPECT_EQ(StrNCaseCmp("ABCdef", "abcXYZ", 3), 0);
  EXPECT_NE(StrNCaseCmp("ABCdef", "abcXYZ", 4), 0);
  EXPECT_EQ(StrNCaseCmp("ab", "AB", 10), 0);
  EXPECT_EQ(StrNCaseCmp("a", "b", 0), 0);

  const char* text = "Path /USR/Lib here";
  // The result points into the caller's text: "Path " is five characters long, so the match starts
  // at offset 5.
  EXPECT_EQ(StrCaseStr(text, "/usr/lib"), text + 5);
  EXPECT_EQ(StrCaseStr(text, "HERE"), text + 14);
  EXPECT_EQ(StrCaseStr(text, "heres"), nullptr);
  EXPECT_EQ(StrCaseStr(nullptr, "a"), nullptr);
  EXPECT_EQ(StrCaseStr(text, nullptr), nullptr);
}

TEST(StrSearch, IndexAndMatch) {
  // Positions count from 1, which leaves 0 free to mean "not found". The first of several matches
  // is reported, and searching for the terminator finds nothing.
  EXPECT_EQ(StrIndex("abcabc", 'c'), 3);
  EXPECT_EQ(StrIndex("abc", 'x'), 0);
  EXPECT_EQ(StrIndex("abc", 0), 0);
  EXPECT_EQ(StrIndex(nullptr, 'a'), 0);

  struct Case {
    const char* text;
    const char* pattern;
    int pos;
    int len;
  } cases[] = {
      {"hello world", "world", 7, 5}, {"hello", "", 6, 0},  {"", "", 1, 0},
      {"hello", "xyz", 0, 0},         {"aaa", "aa", 1, 2},  {nullptr, "a", 0, 0},
      {"a", nullptr, 0, 0},
  };
  // The position, not the length, tells whether there was a match: an empty pattern matches just
  // past the end of "hello" (position 6) with length 0, while a miss gives 0 for both.
  for (const Case& c : cases) {
    // Presetting an impossible length shows that a miss or a NULL argument also writes the global,
    // instead of leaving the value of the previous call.
    g_StrMatchLen = 99;
    EXPECT_EQ(StrMatch(c.text, c.pattern), c.pos) << (c.text ? c.text : "NULL");
    EXPECT_EQ(g_StrMatchLen, c.len) << (c.text ? c.text : "NULL");
  }
}

TEST(StrEdit, ReplaceInsertDelete) {
  g_StrLastReplace = 99;
  // Only the first match is replaced. "one " takes four characters, so its 1-based position, kept
  // in g_StrLastReplace, is 5.
  EXPECT_EQ(Take(StrReplace("one two two", "two", "2")), "one 2 two");
  EXPECT_EQ(g_StrLastReplace, 5);
  EXPECT_EQ(Take(StrReplace("one two", "six", "6")), "one two");
  EXPECT_EQ(g_StrLastReplace, 0);
  EXPECT_EQ(Take(StrReplace("abc", "b", nullptr)), "ac");
  // An empty pattern matches after the last character, so the replacement is appended at position
  // 4.
  EXPECT_EQ(Take(StrReplace("abc", "", "!")), "abc!");
  EXPECT_EQ(g_StrLastReplace, 4);
  EXPECT_EQ(Take(StrReplace(nullptr, "a", "b")), "<null>");
  EXPECT_EQ(Take(StrReplace("abc", nullptr, "b")), "abc");

  struct Ins {
    const char* text;
    int pos;
    const char* insert;
    const char* want;
  } ins[] = {
      {"world", 1, "hello ", "hello world"}, {"abc", 2, "XY", "aXYbc"}, {"abc", 4, "!", "abc!"},
      {"abc", 99, "!", "abc!"},              {"abc", 0, "X", "abc"},    {"abc", -3, "X", "abc"},
      {"abc", 2, nullptr, "abc"},            {"", 1, "x", "x"},
  };
  // Position length + 1 appends, and anything larger is treated the same way. Zero and negative
  // positions insert nothing but still return a heap copy for Take to free.
  for (const Ins& c : ins) EXPECT_EQ(Take(StrInsert(c.text, c.pos, c.insert)), c.want) << c.text << c.pos;
  EXPECT_EQ(Take(StrInsert(nullptr, 1, "x")), "<null>");

  char d1[] = "remove the word the";
  // The text is edited in place and the 1-based position of the removed part is returned: "remove
  // " is seven characters, so the match starts at 8. Zero means nothing was removed.
  EXPECT_EQ(StrDelete(d1, "the "), 8);
  EXPECT_STREQ(d1, "remove word the");
  EXPECT_EQ(StrDelete(d1, "absent"), 0);
  EXPECT_STREQ(d1, "remove word the");
  char d2[] = "tail";
  EXPECT_EQ(StrDelete(d2, "ail"), 2);
  EXPECT_STREQ(d2, "t");
}

TEST(StrEdit, SubstrAndTail) {
  struct Case {
    const char* text;
    int pos;
    int n;
    const char* sub;
    const char* tail;
  } cases[] = {
      {"abcdef", 1, 3, "abc", "abcdef"}, {"abcdef", 3, 2, "cd", "cdef"}, {"abcdef", 5, 10, "ef", "ef"},
      {"abcdef", 7, 2, "", ""},          {"abcdef", 9, 2, "", ""},      {"abcdef", 0, 2, "ab", "abcdef"},
      {"abcdef", 2, 0, "", "bcdef"},     {"abcdef", 2, -1, "", "bcdef"}, {"", 1, 5, "", ""},
  };
  // Both functions share the position rules: 0 acts like 1, and a position past the end gives an
  // empty string, not NULL. A count that runs too far is clipped, so 10 characters from position 5
  // of "abcdef" give "ef".
  for (const Case& c : cases) {
    EXPECT_EQ(Take(StrSubstr(c.text, c.pos, c.n)), c.sub) << c.text << " " << c.pos << " " << c.n;
    EXPECT_EQ(Take(StrTail(c.text, c.pos)), c.tail) << c.text << " " << c.pos;
  }
  EXPECT_EQ(StrSubstr(nullptr, 1, 1), nullptr);
  EXPECT_EQ(StrTail(nullptr, 1), nullptr);
}

TEST(StrEdit, RemoveChopTrimOctal) {
  char r[] = "a,b,,c,";
  // The result is the number of characters removed, here four commas, not the length that remains.
  EXPECT_EQ(StrRemoveChar(r, ','), 4);
  EXPECT_STREQ(r, "abc");
  EXPECT_EQ(StrRemoveChar(nullptr, 'a'), 0);
  char e[] = "";
  EXPECT_EQ(StrRemoveChar(e, 'a'), 0);

  char c[] = "abc";
  // The returned pointer addresses the new terminator. An empty string has nothing to drop and
  // comes back as its own start.
  char* end = StrChop(c);
  EXPECT_STREQ(c, "ab");
  EXPECT_EQ(end, c + 2);
  EXPECT_EQ(StrChop(e), e);
  EXPECT_STREQ(e, "");
  EXPECT_EQ(StrChop(nullptr), nullptr);

  char t[] = "line \t\r\n \n";
  // StrTrim returns the length that is left and strips only the tail, so the two leading blanks
  // further down still count toward 14.
  EXPECT_EQ(StrTrim(t), 4);
  EXPECT_STREQ(t, "line");
  char t2[] = " \t\r\n";
  EXPECT_EQ(StrTrim(t2), 0);
  char t3[] = "  keep leading";
  EXPECT_EQ(StrTrim(t3), 14);
  EXPECT_EQ(StrTrim(nullptr), 0);

  struct Oct {
    const char* text;
    int value;
  } oct[] = {
      {" \t 0755x", 493}, {"755", 493}, {"17", 15}, {"8", 0},           {"", 0},
      {"  ", 0},          {"0", 0},     {"778", 63}, {"37777777777", -1}, {"\n7", 0},
  };
  // Scanning skips leading blanks and tabs but not a newline, and stops at the first non-octal
  // character: "0755x" is 7*64 + 5*8 + 5 = 493, and "778" stops at the 8 with 63. Eleven digits of
  // 37777777777 fill all 32 bits, which reads as -1.
  for (const Oct& o : oct) EXPECT_EQ(StrOctal(o.text), o.value) << o.text;
  EXPECT_EQ(StrOctal(nullptr), 0);
}

TEST(StrGReplace, DoublesEveryOccurrence) {
  MessageCapture msgs;
  // The replacement contains the pattern, so the scan must go on behind the inserted text.
  // Rescanning it would keep finding "a" until the replacement limit.
  EXPECT_EQ(Take(StrGReplace("aaa", "a", "aa")), "aaaaaa");
  EXPECT_EQ(Take(StrGReplace("x.y.z", ".", "::")), "x::y::z");
  EXPECT_EQ(Take(StrGReplace("abcabc", "bc", "")), "aa");
  EXPECT_EQ(Take(StrGReplace("nothing", "zz", "y")), "nothing");
  EXPECT_EQ(Take(StrGReplace("", "a", "b")), "");
  EXPECT_EQ(Take(StrGReplace("abc", nullptr, "b")), "abc");
  EXPECT_EQ(StrGReplace(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(msgs.text(), "");
}

TEST(StrGReplace, StopsAfter252Replacements) {
  MessageCapture msgs;
  std::string text(300, 'x');
  std::string got = Take(StrGReplace(text.c_str(), "x", "y"));
  // The limit leaves the rest of the text as it was: 300 - 252 = 48 characters stay 'x'.
  EXPECT_EQ(got, std::string(252, 'y') + std::string(48, 'x'));
  EXPECT_EQ(msgs.text(), "StrGReplace: endless loop!");

  MessageCapture again;
  // Exactly 252 matches are all replaced and the message still appears, so the message alone does
  // not mean that matches were left over. 251 is the largest count that stays silent.
  EXPECT_EQ(Take(StrGReplace(std::string(252, 'x').c_str(), "x", "y")), std::string(252, 'y'));
  EXPECT_EQ(again.text(), "StrGReplace: endless loop!");

  MessageCapture under;
  EXPECT_EQ(Take(StrGReplace(std::string(251, 'x').c_str(), "x", "y")), std::string(251, 'y'));
  EXPECT_EQ(under.text(), "");
}

TEST(StrGReplace, LongTextsAreCutNotOverflowed) {
  MessageCapture msgs;
  // 2000 characters in: the work area keeps 1023.
  std::string in(2000, 'q');
  EXPECT_EQ(Take(StrGReplace(in.c_str(), "z", "y")), std::string(1023, 'q'));
  // Growing results are cut at 1023 characters.
  std::string grow(200, 'a');
  // 200 matches stay below the replacement limit, so only the size matters: the full result would
  // need 200 * 10 = 2000 characters.
  std::string got = Take(StrGReplace(grow.c_str(), "a", "bbbbbbbbbb"));
  EXPECT_EQ(got, std::string(1023, 'b'));
  // An empty pattern matches at the end: it appends until the cut.
  MessageCapture empty;
  // Here the replacement count ends the loop, not the size of the work area: 2 + 252 = 254
  // characters is far below 1023.
  EXPECT_EQ(Take(StrGReplace("ab", "", "-")), "ab" + std::string(252, '-'));
  EXPECT_EQ(empty.text(), "StrGReplace: endless loop!");
}

TEST(StrBounded, NLenAndLen) {
  EXPECT_EQ(StrNLen("abcdef", 3), 3);
  EXPECT_EQ(StrNLen("ab", 5), 2);
  EXPECT_EQ(StrNLen("ab", 0), 0);
  EXPECT_EQ(StrNLen("ab", -1), 0);
  EXPECT_EQ(StrNLen(nullptr, 4), 0);
  EXPECT_EQ(StrNLen("", 4), 0);
  EXPECT_EQ(StrLen("abc"), 3);
  EXPECT_EQ(StrLen(nullptr), 0);
}

TEST(StrBounded, NCopy) {
  struct Case {
    const char* src;
    int n;
    std::string want;  // the whole buffer after the copy
  } cases[] = {
      // Six characters, n = 3: three characters and a terminator in the fourth byte.
      {"abcdef", 3, std::string("abc\0######", 10)},
      // Two characters, n = 5: the characters and the terminator only.
      {"ab", 5, std::string("ab\0#######", 10)},
      {"abc", 3, std::string("abc\0######", 10)},
      {"", 4, std::string("\0#########", 10)},
      {"abc", 0, std::string("\0#########", 10)},
  };
  for (const Case& c : cases) {
    char buf[10];
    // The filler makes every byte the call writes visible. Zero padding up to n, as strncpy does,
    // would fail the comparison.
    memset(buf, '#', sizeof buf);
    // n counts characters without the terminator, so the destination needs n + 1 bytes: "abcdef"
    // with n = 3 writes four.
    EXPECT_EQ(StrNCopy(buf, c.src, c.n), buf);
    EXPECT_EQ(std::string(buf, sizeof buf), c.want) << c.src << " " << c.n;
  }
  char buf[4];
  EXPECT_EQ(StrNCopy(buf, nullptr, 2), nullptr);
  EXPECT_EQ(StrNCopy(nullptr, "a", 2), nullptr);
}

TEST(StrBounded, NCat) {
  struct Case {
    const char* dst;
    const char* src;
    int n;
    std::string want;  // the whole buffer after the call
  } cases[] = {
      // Three characters with n = 3: nothing changes.
      {"abc", "xyz", 3, std::string("abc\0######", 10)},
      // Two characters, three-character source, n = 4: two characters appended.
      {"ab", "xyz", 4, std::string("abxy\0#####", 10)},
      {"ab", "x", 4, std::string("abx\0######", 10)},
      {"", "xyz", 2, std::string("xy\0#######", 10)},
      {"abcd", "x", 2, std::string("abcd\0#####", 10)},
      {"ab", "", 5, std::string("ab\0#######", 10)},
  };
  for (const Case& c : cases) {
    char buf[10];
    memset(buf, '#', sizeof buf);
    // The terminator is copied too, because the append has to find the end of the existing text in
    // a buffer otherwise full of '#'.
    memcpy(buf, c.dst, strlen(c.dst) + 1);
    // Unlike strncat, n bounds the length of the whole result, not the part added. A destination
    // already longer than n is left alone, not shortened.
    EXPECT_EQ(StrNCat(buf, c.src, c.n), buf);
    EXPECT_EQ(std::string(buf, sizeof buf), c.want) << c.dst << "+" << c.src << " " << c.n;
  }
  char buf[4] = "";
  EXPECT_EQ(StrNCat(buf, nullptr, 2), nullptr);
  EXPECT_EQ(StrNCat(nullptr, "a", 2), nullptr);
}

TEST(StrBounded, NCatPrintf) {
  struct Case {
    const char* dst;
    int total;
    int result;
    const char* want;
  } cases[] = {
      {"ab", 10, 4, "abn=42"},  {"ab", 5, 3, "abn=4"},       {"ab", 2, 0, "ab"},
      {"abcd", 2, 0, "abcd"},  // total below the current length: unchanged
      {"", 3, 3, "n=4"},
  };
  for (const Case& c : cases) {
    char buf[32];
    memset(buf, '#', sizeof buf);
    memcpy(buf, c.dst, strlen(c.dst) + 1);
    // The total again bounds the whole text, and the result is the number of characters really
    // added: "ab" with a total of 5 has room for three of the four in "n=42", so it returns 3.
    EXPECT_EQ(StrNCatPrintf(buf, c.total, "n=%d", 42), c.result) << c.dst << " " << c.total;
    EXPECT_STREQ(buf, c.want);
  }
  // Formatted texts longer than the 2048-byte work area are cut at 2047.
  std::string big(5000, 'z');
  std::string dst(6000, '#');
  dst[0] = '\0';
  // A total of 5999 leaves a byte of the 6000 for the terminator and is larger than the text, so
  // the work area is what limits this call.
  EXPECT_EQ(StrNCatPrintf(dst.data(), 5999, "%s", big.c_str()), 2047);
  EXPECT_EQ(strlen(dst.c_str()), 2047u);
  EXPECT_EQ(StrNCatPrintf(nullptr, 5, "x"), 0);
}

TEST(StrBounded, MemNChr) {
  const char block[] = {'a', 'b', '\0', 'c', '\xff', 'd'};
  // The search runs by count and passes over the zero byte at index 2. With a count of 3 it covers
  // indexes 0 to 2 and misses the 'c' at 3.
  EXPECT_EQ(MemNChr(block, 'c', 6), block + 3);
  EXPECT_EQ(MemNChr(block, 'c', 3), nullptr);
  EXPECT_EQ(MemNChr(block, 0, 6), block + 2);
  EXPECT_EQ(MemNChr(block, -1, 6), block + 4);  // read as a signed character
  // memchr would convert 255 to a byte and find '\xff'; here the stored character reads as -1, so
  // 255 matches nothing.
  EXPECT_EQ(MemNChr(block, 255, 6), nullptr);
  EXPECT_EQ(MemNChr(block, 'a', 0), nullptr);
  EXPECT_EQ(MemNChr(block, 'a', -2), nullptr);
  EXPECT_EQ(MemNChr(nullptr, 'a', 2), nullptr);
}

TEST(StrColumns, InitAndPut) {
  char line[21];
  memset(line, '#', sizeof line);
  // Values other than the defaults are set first, so that the checks below prove Str_init resets
  // both globals.
  g_Str_pad = '*';
  g_Str_just = 'R';
  // The size includes the terminator, so 21 bytes give 20 columns. The Str_put calls take no line
  // argument and write to the line given here.
  Str_init(line, sizeof line);
  EXPECT_EQ(std::string(line), std::string(20, ' '));
  EXPECT_EQ(line[20], '\0');
  EXPECT_EQ(g_Str_pad, ' ');
  EXPECT_EQ(g_Str_just, 'L');

  EXPECT_EQ(Str_put("name", 1, 6), 0);                     // left
  EXPECT_EQ(Str_put_just("42", 7, 5, 'R'), 0);             // right: columns 10-11
  EXPECT_EQ(Str_put_fill("ab", 12, 6, 'C', ' '), 0);       // centre: 12 + 3 - 1 = 14
  EXPECT_EQ(Str_put_fill("toolongtext", 18, 3, 'L', ' '), 0);  // cut to the width
  EXPECT_EQ(std::string(line), "name     42  ab  too");
  EXPECT_EQ(strlen(line), 20u);

  struct Case {
    const char* text;
    int column;
    int width;
    char just;
    const char* want;
  } cases[] = {
      {"abc", 1, 5, 'L', "abc       "}, {"abc", 1, 5, 'R', "  abc     "}, {"abc", 1, 5, 'C', " abc      "},
      {"ab", 3, 4, 'C', "   ab     "},  {"abcdef", 2, 3, 'R', " abc      "}, {"x", 10, 1, 'L', "         x"},
      {"abc", 1, 5, 'X', "          "}, {"", 1, 5, 'L', "          "},
  };
  for (const Case& c : cases) {
    char l[11];
    Str_init(l, sizeof l);
    // Text too wide for its field keeps its first characters even when right-justified, and an
    // unknown justification leaves the field blank yet still returns 0.
    EXPECT_EQ(Str_put_just(c.text, c.column, c.width, c.just), 0);
    EXPECT_STREQ(l, c.want) << c.text << " " << c.column << " " << c.width << " " << c.just;
  }
  EXPECT_EQ(Str_put(nullptr, 1, 2), -1);
}

TEST(StrColumns, PadFillsTheFieldAndNothingLeavesTheLine) {
  char line[11];
  Str_init(line, sizeof line);
  // These must be set after Str_init, which puts both back to a space and 'L'.
  g_Str_pad = '0';
  g_Str_just = 'R';
  EXPECT_EQ(Str_put("7", 1, 4), 0);
  EXPECT_STREQ(line, "0007      ");
  g_Str_pad = ' ';
  // The whole field is rewritten, padding included, so the zeros from the previous call disappear.
  EXPECT_EQ(Str_put("12", 1, 4), 0);  // a field written twice shows only the new text
  EXPECT_STREQ(line, "  12      ");

  // Fields reaching past either end of the line are clipped; the terminator stays.
  char guard[16];
  memset(guard, '#', sizeof guard);
  // Only 6 of the 16 bytes are declared: five columns and a terminator at index 5. The '#' at
  // index 6 shows any write past them.
  Str_init(guard, 6);
  // The field covers columns 3 to 10 but the line ends at 5, so only "abc" lands.
  EXPECT_EQ(Str_put_fill("abcdefgh", 3, 8, 'L', '.'), 0);
  EXPECT_EQ(std::string(guard, 7), std::string("  abc\0#", 7));
  // Columns -1, 0 and 1 are addressed. The first two lie before the line, so 'x' and 'y' are
  // dropped and 'z' lands in column 1.
  EXPECT_EQ(Str_put_fill("xyz", -1, 3, 'L', '.'), 0);
  EXPECT_EQ(std::string(guard, 7), std::string("z abc\0#", 7));
}

}  // namespace
