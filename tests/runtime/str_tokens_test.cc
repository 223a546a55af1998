// The tokenizer, pair masking, the quote-aware splitter and argv lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/strings.h"

namespace {

using Tokens = std::vector<std::string>;

// The items of a string list; the list is destroyed.
Tokens TakeList(APLIST list) {
  Tokens out;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) out.emplace_back(static_cast<char*>(list[i]));
  DestroyAP(list);
  return out;
}

TEST(StrTok, SeparatorRunsAndLastSeparator) {
  char text[] = "  a,,b ";
  char* t = StrTok(text, " ,");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "a");
  EXPECT_EQ(t, text + 2);  // a pointer into the caller's string
  EXPECT_EQ(g_StrTokLastSep, ',');
  t = StrTok(nullptr, " ,");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "b");
  EXPECT_EQ(g_StrTokLastSep, ' ');
  EXPECT_EQ(StrTok(nullptr, " ,"), nullptr);
  EXPECT_EQ(StrTok(nullptr, " ,"), nullptr);  // the state stays cleared
}

TEST(StrTok, Table) {
  struct Case {
    const char* text;
    const char* seps;
    Tokens want;
    char last_sep;  // g_StrTokLastSep after the final NULL
  } cases[] = {
      {"a\\,b,c", ",", {"a\\,b", "c"}, ','},       // escaped comma does not split
      {"x y", " ", {"x", "y"}, ' '},               // the rest is the last token
      {"one", " ,", {"one"}, 0},                   // no separator at all
      {"", " ", {}, 0},
      {" , ,", " ,", {}, ','},                     // separators only
      {"ab\\", " ", {"ab\\"}, 0},                  // a final backslash ends the scan
      {"a\\ b c", " ", {"a\\ b", "c"}, ' '},
      {"p:q;r", ";:", {"p", "q", "r"}, ';'},
  };
  for (const Case& c : cases) {
    std::string buf(c.text);
    Tokens got;
    for (char* t = StrTok(buf.data(), c.seps); t != nullptr; t = StrTok(nullptr, c.seps)) got.emplace_back(t);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(g_StrTokLastSep, c.last_sep) << c.text;
  }
}

TEST(StrTok, NewTextAbandonsTheOldOne) {
  char first[] = "a b c";
  char second[] = "x,y";
  EXPECT_STREQ(StrTok(first, " "), "a");
  EXPECT_STREQ(StrTok(second, ","), "x");
  EXPECT_EQ(g_StrTokLastSep, ',');
  EXPECT_STREQ(StrTok(nullptr, ","), "y");
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  EXPECT_EQ(StrTok(nullptr, " "), nullptr);
  // A fresh text resets the last separator.
  char third[] = "z";
  EXPECT_STREQ(StrTok(third, " "), "z");
  EXPECT_EQ(g_StrTokLastSep, 0);
  EXPECT_EQ(StrTok(nullptr, " "), nullptr);
}

TEST(StrTokQuoted, SeparatorsInsideMarkersDoNotSplit) {
  struct Case {
    const char* text;
    Tokens want;
  } cases[] = {
      {"size(1, 2), name", {"size(1, 2)", "name"}},
      {"a(b, c), d(e,f) ,g", {"a(b, c)", "d(e,f)", "g"}},
      {"(x, y)", {"(x, y)"}},
      {"plain, list", {"plain", "list"}},
      {"open(a, b", {"open(a", "b"}},  // no close marker: nothing is masked
      {"f(g(a, b), c), d", {"f(g(a, b)", "c)", "d"}},  // the first close ends the pair
  };
  for (const Case& c : cases) {
    std::string buf(c.text);
    Tokens got;
    for (char* t = StrTokQuoted(buf.data(), ", ", "(", ")"); t != nullptr;
         t = StrTokQuoted(nullptr, ", ", "(", ")"))
      got.emplace_back(t);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(StrMaskPair, MasksFromOpenThroughClose) {
  char a[] = "ab(cd)ef(gh)";
  char* rest = StrMaskPair(a, '*', "(", ")");
  EXPECT_STREQ(a, "ab****ef(gh)");
  EXPECT_EQ(rest, a + 6);
  rest = StrMaskPair(rest, '*', "(", ")");
  EXPECT_STREQ(a, "ab****ef****");
  EXPECT_EQ(rest, a + 12);
  EXPECT_EQ(StrMaskPair(rest, '*', "(", ")"), nullptr);

  char b[] = "x<<y>>z>>";
  EXPECT_EQ(StrMaskPair(b, '.', "<<", ">>"), b + 6);
  EXPECT_STREQ(b, "x.....z>>");

  char c[] = "no (close";
  EXPECT_EQ(StrMaskPair(c, '*', "(", ")"), nullptr);
  EXPECT_STREQ(c, "no (close");
  char d[] = "a)b(c";  // the close is searched from the open marker on
  EXPECT_EQ(StrMaskPair(d, '*', "(", ")"), nullptr);
  EXPECT_STREQ(d, "a)b(c");

  EXPECT_EQ(StrMaskPair(nullptr, '*', "(", ")"), nullptr);
  EXPECT_EQ(StrMaskPair(c, '*', nullptr, ")"), nullptr);
  EXPECT_EQ(StrMaskPair(c, '*', "(", nullptr), nullptr);
  EXPECT_EQ(StrMaskPair(c, '*', "", ")"), nullptr);
}

TEST(SplitQuotedToAP, Table) {
  struct Case {
    const char* text;
    const char* seps;
    Tokens want;
  } cases[] = {
      {"a,\"b,c\",d", ",", {"a", "b,c", "d"}},     // quote group holds a comma
      {"a,,b", ",", {"a", "", "b"}},               // adjacent separators: empty token
      {",a", ",", {"", "a"}},                      // leading separator: empty token
      {"a,b,", ",", {"a", "b"}},                   // trailing separator: none
      {"a\\,b,c", ",", {"a,b", "c"}},              // escaped comma; backslash removed
      {"\"\"", ",", {""}},                         // closing quote at the end
      {"a,\"\"", ",", {"a", ""}},
      {"\"x\",y", ",", {"x", "y"}},
      {"x\"y,z\"w,v", ",", {"y,zw", "v"}},         // text before the quote is dropped
      {"\"a,b", ",", {"a,b"}},                     // unclosed group
      {"\\\"a,b\\\"", ",", {"\"a", "b\""}},        // escaped quotes are ordinary
      {"a\\\\b", ",", {"ab"}},                     // every backslash of an escaped token goes
      {"ab\\", ",", {"ab\\"}},                     // a final backslash ends the scan
      {"one two  three", " ", {"one", "two", "", "three"}},
      {"k=v;\"x;y\"", ";=", {"k", "v", "x;y"}},
      {"plain", ",", {"plain"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TakeList(SplitQuotedToAP(c.text, c.seps)), c.want) << c.text;
}

TEST(SplitQuotedToAP, EmptyInputGivesAnEmptyList) {
  APLIST a = SplitQuotedToAP(nullptr, ",");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(CountAP(a), 0);
  DestroyAP(a);
  APLIST b = SplitQuotedToAP("", ",");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountAP(b), 0);
  DestroyAP(b);
}

TEST(ArgvLists, RoundTrip) {
  const char* argv_in[] = {"prog", "-x", "", "last arg", nullptr};
  APLIST list = reinterpret_cast<APLIST>(0x1);
  EXPECT_EQ(ArgvToAP(const_cast<char* const*>(argv_in), &list), 4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(CountAP(list), 4);
  EXPECT_NE(list[0], argv_in[0]);  // copies

  char** argv = nullptr;
  EXPECT_EQ(APToArgv(&list, &argv), 4);
  ASSERT_NE(argv, nullptr);
  Tokens got;
  for (int i = 0; argv[i] != nullptr; ++i) {
    EXPECT_NE(argv[i], list[i]);  // copies again
    got.emplace_back(argv[i]);
    free(argv[i]);
  }
  free(argv);
  EXPECT_EQ(got, (Tokens{"prog", "-x", "", "last arg"}));
  DestroyAP(list);
}

TEST(ArgvLists, EmptyInputs) {
  const char* none[] = {nullptr};
  APLIST list = reinterpret_cast<APLIST>(0x1);
  EXPECT_EQ(ArgvToAP(const_cast<char* const*>(none), &list), 0);
  EXPECT_EQ(list, nullptr);
  list = reinterpret_cast<APLIST>(0x1);
  EXPECT_EQ(ArgvToAP(nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);

  char** argv = reinterpret_cast<char**>(0x1);
  APLIST empty = CreateAP(4, free);
  EXPECT_EQ(APToArgv(&empty, &argv), 0);
  EXPECT_EQ(argv, nullptr);
  DestroyAP(empty);
  APLIST null_list = nullptr;
  argv = reinterpret_cast<char**>(0x1);
  EXPECT_EQ(APToArgv(&null_list, &argv), 0);
  EXPECT_EQ(argv, nullptr);
  argv = reinterpret_cast<char**>(0x1);
  EXPECT_EQ(APToArgv(nullptr, &argv), 0);
  EXPECT_EQ(argv, nullptr);
}

}  // namespace
