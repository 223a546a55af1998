// Basic regular expressions: matches checked against the system library's
// POSIX matcher (regcomp/regexec, basic syntax) in the same process,
// replacements against sed, compile errors as returned codes, the shared
// buffer's cache.
#include "runtime/regex.h"

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errmsg.h"
#include "tests/support/tmpdir.h"

namespace {

// Collects what goes through ErrMsgPrintf while alive.
using zqtest::MessageCapture;

std::string Take(char* s) {
  if (s == nullptr) return "<null>";
  std::string out(s);
  free(s);
  return out;
}

struct Hit {
  int pos;
  int len;
  bool operator==(const Hit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << "(" << h.pos << "," << h.len << ")"; }

Hit Ours(const std::string& pattern, const std::string& text) {
  // A fresh copy of the pattern each time, so the cache never decides.
  std::string copy = pattern;
  int len = -1;
  int pos = StrExprFind(text.c_str(), copy.c_str(), &len);
  return {pos, len};
}

// The system library's leftmost match with basic syntax; pos -1 when it
// refuses the pattern.
Hit Posix(const std::string& pattern, const std::string& text) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), 0) != 0) return {-1, 0};
  regmatch_t m[1];
  Hit hit{0, 0};
  if (regexec(&re, text.c_str(), 1, m, 0) == 0) hit = {static_cast<int>(m[0].rm_so) + 1,
                                                       static_cast<int>(m[0].rm_eo - m[0].rm_so)};
  regfree(&re);
  return hit;
}

struct MatchCase {
  const char* pattern;
  const char* text;
  Hit expect;
};

// Rows on which both matchers agree: leftmost position and length.
const MatchCase kCommon[] = {
    {"b*", "abc", {1, 0}},
    {"b\\{2\\}", "abbbc", {2, 2}},
    {"^b", "abc", {0, 0}},
    {"^a", "abc", {1, 1}},
    {"\\(ab\\)\\1", "abab", {1, 4}},
    {"\\(ab\\)\\1", "abba", {0, 0}},
    {"\\(ab\\)\\1", "xxababab", {3, 4}},
    {"[^a-c]", "abd", {3, 1}},
    {"[^a-c]", "ab\xe9", {3, 1}},
    {"[^a-c]", "abc", {0, 0}},
    {"[^a-c]$", "ab", {0, 0}},
    {"a.c", "xxabcx", {3, 3}},
    {"a.c", "ac", {0, 0}},
    {"a\\.c", "abc a.c", {5, 3}},
    {"^abc$", "abc", {1, 3}},
    {"^abc$", "abcd", {0, 0}},
    {"^$", "", {1, 0}},
    {"$", "abc", {4, 0}},
    {"x*$", "abxx", {3, 2}},
    {"a$b", "xa$b", {2, 3}},
    {"^*a", "*a", {1, 2}},
    {"\\(*a\\)", "x*a", {2, 2}},
    {"[]a]*", "]]a]b", {1, 4}},
    {"[a-]", "x-y", {2, 1}},
    {"[-a]", "x-y", {2, 1}},
    {"[^]a]", "]ab", {3, 1}},
    {"[.*]", "ab*", {3, 1}},
    {"[a\\]", "x\\", {2, 1}},
    {"a\\{2,3\\}", "aaaa", {1, 3}},
    {"a\\{2,\\}", "caaaa", {2, 4}},
    {"a\\{0\\}b", "ab", {2, 1}},
    {"a\\{0,1\\}b", "aab", {2, 2}},
    {"x\\{1,3\\}y", "xxxxy", {2, 4}},
    {".\\{2\\}", "abc", {1, 2}},
    {"[0-9]\\{3\\}", "ab12c345", {6, 3}},
    {"a\\{3\\}", "aab", {0, 0}},
    {"\\(a*\\)b\\1", "aabaa", {1, 5}},
    {"\\(a\\)\\(b\\)\\2\\1", "xabba", {2, 4}},
    {"\\(a\\)\\1*", "aaaa", {1, 4}},
    {"\\(ab\\)\\1\\{2\\}", "abababab", {1, 6}},
    {"x\\(\\)\\1y", "xy", {1, 2}},
    {".*", "abc", {1, 3}},
    {"a*ab", "aaab", {1, 4}},
    {"a.*b", "xaxbxbx", {2, 5}},
    {"[a-c]", "\xe1", {0, 0}},
    {"[\xe0-\xef]", "ab\xe5", {3, 1}},
    {"[^\xe5]", "\xe5z", {2, 1}},
    {"\\$", "a$", {2, 1}},
    {"\\.\\*", "a.*", {2, 2}},
    {"needle", "haystack haystack needle hay", {19, 6}},
    {"[A-Z][a-z]*", "abc Hello", {5, 5}},
    {"\\([a-z]*\\)=\\1", "key=key", {1, 7}},
    {"c\\{0,\\}", "ccc", {1, 3}},
};

TEST(RegexMatch, AgreesWithPosixBasicSyntax) {
  for (const MatchCase& c : kCommon) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
    EXPECT_EQ(Ours(c.pattern, c.text), c.expect);
    EXPECT_EQ(Posix(c.pattern, c.text), c.expect);
  }
}

// The local syntax where the system library reads the pattern otherwise.
TEST(RegexMatch, LocalSyntax) {
  const MatchCase local[] = {
      {"a\\nb", "xa\nb", {2, 3}},          // "\n" is a newline
      {"[z-a]", "mza", {2, 1}},            // a reversed range holds its two ends only
      {"[z-a]", "m", {0, 0}},
      {"\\(ab\\)*", "abab*", {3, 3}},      // '*' after a group end is literal
      {"\\{2\\}", "a{2}", {2, 3}},         // an interval after nothing is literal
      {"a\\|b", "a|b", {1, 3}},            // "\|", "\+", "\?" are plain characters
      {"a\\+", "aa+", {2, 2}},
      {"[[:alpha:]]", "1:]", {2, 2}},      // no character classes: ':' then ']'
      {"ba**", "baaa", {1, 4}},            // a second '*' changes nothing
  };
  for (const MatchCase& c : local) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern);
    EXPECT_EQ(Ours(c.pattern, c.text), c.expect);
  }
}

TEST(RegexMatch, StepAdvanceAndGlobals) {
  char program[256];
  char* end = nullptr;
  ASSERT_EQ(compile("b\\(c*\\)d", program, program + sizeof program, 0, &end), 0);
  EXPECT_EQ(nbra, 1);
  EXPECT_EQ(circf, 0);
  EXPECT_GT(end, program);
  const char* text = "abccdbd";
  ASSERT_EQ(step(text, program), 1);
  EXPECT_EQ(loc1, text + 1);
  EXPECT_EQ(loc2, text + 5);
  EXPECT_EQ(advance(text + 5, program), 1);
  EXPECT_EQ(loc2, text + 7);
  EXPECT_EQ(advance(text, program), 0);

  ASSERT_EQ(compile("^b", program, program + sizeof program, 0, nullptr), 0);
  EXPECT_EQ(circf, 1);
  EXPECT_EQ(step("ab", program), 0);
  EXPECT_EQ(step("ba", program), 1);
  // A newline ends the expression; the end character does too.
  ASSERT_EQ(compile("ab\ncd", program, program + sizeof program, 0, nullptr), 0);
  EXPECT_EQ(step("xab", program), 1);
  ASSERT_EQ(compile("ab/cd", program, program + sizeof program, '/', nullptr), 0);
  EXPECT_EQ(step("xab", program), 1);
  EXPECT_EQ(exprbuf, rexprbuf + 1);
}

TEST(RegexMatch, LocsStopsBacktracking) {
  char program[64];
  ASSERT_EQ(compile("a*b", program, program + sizeof program, 0, nullptr), 0);
  const char* text = "aaab";
  EXPECT_EQ(advance(text, program), 1);
  // "x*" keeps giving back; with locs at the start of the run it may not
  // reach back there.
  ASSERT_EQ(compile("a*", program, program + sizeof program, 0, nullptr), 0);
  locs = text;
  EXPECT_EQ(advance(text, program), 1);  // the longest run is tried first
  EXPECT_EQ(loc2, text + 3);
  ASSERT_EQ(compile("a*a", program, program + sizeof program, 0, nullptr), 0);
  locs = text + 2;
  EXPECT_EQ(advance(text, program), 0);  // would need to give back to text + 2
  locs = nullptr;
  EXPECT_EQ(advance(text, program), 1);
}

// Many starred items over a long text: every continuation that failed once
// is never tried again, so this ends at once.
TEST(RegexMatch, ManyStarsOverLongText) {
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += ".*a";
  pattern += ".*b";
  std::string text(300, 'a');
  EXPECT_EQ(Ours(pattern, text), (Hit{0, 0}));
  text += "b";
  EXPECT_EQ(Ours(pattern, text), (Hit{1, 301}));
}

TEST(RegexCompile, ErrorsAreReturnedAndReported) {
  struct Case {
    std::string pattern;
    int err;
  };
  std::string ten_groups;
  for (int i = 0; i < 10; ++i) ten_groups += "\\(a\\)";
  std::string nine_groups;
  for (int i = 0; i < 9; ++i) nine_groups += "\\(a\\)";
  const Case cases[] = {
      {"a\\{3,2\\}", kRegexBadRange},
      {"\\(a", kRegexBadGroup},
      {"a\\)", kRegexBadGroup},
      {"[ab", kRegexBadSet},
      {"[a\nb]", kRegexBadSet},
      {"[a-", kRegexBadSet},
      {"\\2\\(a\\)", kRegexBadBackref},
      {"\\(a\\2\\)", kRegexBadBackref},
      {"\\(a\\)\\2", kRegexBadBackref},
      {"\\(a\\1\\)", kRegexBadBackref},
      {ten_groups, kRegexManyGroups},
      {"a\\{1,2,3\\}", kRegexManyNumbers},
      {"a\\{2\\}\\{3\\}", kRegexManyNumbers},
      {"a\\{2x\\}", kRegexBadNumber},
      {"a\\{\\}", kRegexBadNumber},
      {"a\\{,2\\}", kRegexBadNumber},
      {"a\\{2", kRegexBadNumber},
      {"a\\{255\\}", kRegexBigNumber},
      {"a\\{1,100000\\}", kRegexBigNumber},
      {"a\\{2\\x", kRegexNoBrace},
      {"ab\\", kRegexBadNewline},
      {"ab\\\ncd", kRegexBadNewline},
      {"", kRegexEmpty},
      {std::string(600, 'a'), kRegexTooBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pattern " + c.pattern);
    MessageCapture capture;
    char buffer[1025];
    EXPECT_EQ(StrExprCompile(buffer, c.pattern.c_str()), c.err);
    EXPECT_EQ(buffer[1], 0);  // no program left behind
    EXPECT_EQ(capture.text(),
              "StrExprMatch: Trouble compiling regular expression [Error: " + std::to_string(c.err) + "]\n");
    EXPECT_EQ(StrExprCompileNew(c.pattern.c_str()), nullptr);
    std::string copy = c.pattern;
    int len = 7;
    EXPECT_EQ(StrExprFind("aaaa", copy.c_str(), &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(StrExprReplace("aaaa", copy.c_str(), "x"), nullptr);
    EXPECT_EQ(StrExprGReplace("aaaa", copy.c_str(), "x"), nullptr);
  }
  MessageCapture capture;
  char buffer[1025];
  EXPECT_EQ(StrExprCompile(buffer, nine_groups.c_str()), 0);
  EXPECT_EQ(nbra, 9);
  EXPECT_EQ(StrExprCompile(buffer, "a\\{254\\}"), 0);
  EXPECT_EQ(StrExprCompile(buffer, std::string(500, 'a').c_str()), 0);  // 1001 bytes fit
  EXPECT_EQ(capture.text(), "");
}

TEST(RegexCompile, SetsWithinTheArea) {
  // 60 sets of 17 bytes and the end byte fit in 1023; 61 do not.
  std::string sets;
  for (int i = 0; i < 60; ++i) sets += "[ab]";
  MessageCapture capture;
  char buffer[1025];
  EXPECT_EQ(StrExprCompile(buffer, sets.c_str()), 0);
  EXPECT_EQ(StrExprCompile(buffer, (sets + "[ab]").c_str()), kRegexTooBig);
  // 58 sets, one 33-byte set of 8-bit characters and the end byte: 1020.
  EXPECT_EQ(StrExprCompile(buffer, (sets.substr(4 * 2) + "[\xe1]").c_str()), 0);
  EXPECT_EQ(StrExprCompile(buffer, (sets.substr(4 * 1) + "[\xe1]").c_str()), kRegexTooBig);
}

TEST(RegexCompile, EmptyExpressionReusesTheAreasProgram) {
  MessageCapture capture;
  char area[64] = {};
  ASSERT_EQ(compile("", area, area + sizeof area, 0, nullptr), kRegexEmpty);
  ASSERT_EQ(compile("^x\\(y\\)", area, area + sizeof area, 0, nullptr), 0);
  char* end = nullptr;
  ASSERT_EQ(compile("", area, area + sizeof area, 0, &end), 0);
  EXPECT_EQ(end, area);
  EXPECT_EQ(circf, 1);
  EXPECT_EQ(step("xy", area), 1);
  EXPECT_EQ(step("axy", area), 0);
  // A failed compile leaves nothing to reuse.
  ASSERT_EQ(compile("[", area, area + sizeof area, 0, nullptr), kRegexBadSet);
  EXPECT_EQ(compile("", area, area + sizeof area, 0, nullptr), kRegexEmpty);
}

TEST(StrExpr, CompiledBuffers) {
  char buffer[1025];
  ASSERT_EQ(StrExprCompile(buffer, "^ab*"), 0);
  EXPECT_EQ(buffer[0], 1);
  int len = 0;
  EXPECT_EQ(StrExprMatch("abbbc", buffer, &len), 1);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(StrExprMatch("cab", buffer, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(StrExprStep(buffer, "abc"), 0);
  EXPECT_EQ(StrExprStep(buffer, "cab"), -1);

  char* fresh = StrExprCompileNew("b\\{2\\}");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 0);
  EXPECT_EQ(StrExprMatch("abbbc", fresh, &len), 2);
  EXPECT_EQ(len, 2);
  free(fresh);
}

TEST(StrExpr, FindCacheKeyedByAddressAndText) {
  // Two finds with one pattern at one address compile once: a program put
  // into the shared buffer behind the cache's back is used by the second.
  char pattern[] = "b";
  int len = 0;
  EXPECT_EQ(StrExprFind("abc", pattern, &len), 2);
  ASSERT_EQ(compile("c", exprbuf, exprbuf + 1024, 0, nullptr), 0);
  EXPECT_EQ(StrExprFind("abc", pattern, &len), 3);

  // A new pattern in the same buffer is compiled afresh, never matched with
  // the old program.
  char reused[8] = "a";
  EXPECT_EQ(StrExprFind("xxab", reused, &len), 3);
  strcpy(reused, "b");
  EXPECT_EQ(StrExprFind("xxab", reused, &len), 4);
  strcpy(reused, "x*b");
  EXPECT_EQ(StrExprFind("axxb", reused, &len), 2);
  EXPECT_EQ(len, 3);

  // After StrExprCompileShared of an anchored expression, a find with the
  // same address matches only at the start.
  char anchored[] = "^a";
  ASSERT_NE(StrExprCompileShared(anchored), nullptr);
  EXPECT_EQ(rexprbuf[0], 1);
  EXPECT_EQ(StrExprFind("ba", anchored, &len), 0);
  EXPECT_EQ(StrExprFind("ab", anchored, &len), 1);
  EXPECT_EQ(len, 1);

  // A failed shared compile empties the cache.
  MessageCapture capture;
  char broken[] = "[";
  EXPECT_EQ(StrExprCompileShared(broken), nullptr);
  EXPECT_EQ(StrExprFind("ab", anchored, &len), 1);
}

TEST(StrExpr, DeleteAndCut) {
  char text[] = "hello world";
  EXPECT_EQ(StrExprDelete(text, "o w"), 5);
  EXPECT_STREQ(text, "hellorld");
  EXPECT_EQ(StrExprDelete(text, "z"), 0);
  EXPECT_STREQ(text, "hellorld");

  char pair[] = "key=value";
  EXPECT_EQ(StrExprCut(pair, "=.*"), 4);
  EXPECT_STREQ(pair, "key");
  EXPECT_EQ(pair[8], '\0');
  char other[] = "key";
  EXPECT_EQ(StrExprCut(other, "="), 0);
  EXPECT_STREQ(other, "key");
  EXPECT_EQ(StrExprFind(nullptr, "a", nullptr), 0);
}

TEST(StrExpr, ReplaceNoMatchIsUnchangedCopy) {
  g_StrExprLastReplace = 9;
  EXPECT_EQ(Take(StrExprReplace("abc", "x", "y")), "abc");
  EXPECT_EQ(g_StrExprLastReplace, 0);
  EXPECT_EQ(Take(StrExprReplace("abcbc", "bc", "X")), "aXbc");
  EXPECT_EQ(g_StrExprLastReplace, 2);
  EXPECT_EQ(Take(StrExprReplace("abc", "b", nullptr)), "ac");
  EXPECT_EQ(StrExprReplace(nullptr, "b", "x"), nullptr);
}

// Shell-quotes s for a single-quoted word.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The replacement as sed's literal text: '&', '\' and '/' escaped.
std::string SedLiteral(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&' || c == '\\' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

TEST(StrExpr, ReplaceAgreesWithSed) {
  struct Case {
    const char* re;
    const char* text;
    const char* repl;
  };
  // Patterns that never match the empty text and are not anchored, so both
  // tools move on the same way after each replacement.
  const Case cases[] = {
      {"b", "abcbd", "X"},
      {"a*b", "aabxbab", "<&>"},
      {"[0-9][0-9]*", "a1b22c333", "#"},
      {"\\(ab\\)\\1", "ababxabab", "\\1"},
      {"o", "foo boo", "oo"},
      {"x\\{2\\}", "xxxxx", "y"},
      {"[^ ]*c", "abc abd xc", "Z"},
      {"\\.", "a.b.c", "/"},
      {"q", "no match here", "Q"},
      {"a.", "a", "!"},
      {"c$", "abcc", "E"},
  };
  std::string script;
  for (const Case& c : cases) {
    for (const char* flags : {"", "g"}) {
      std::string expr = std::string("s/") + c.re + "/" + SedLiteral(c.repl) + "/" + flags;
      script += "printf '%s\\n' " + Quote(c.text) + " | LC_ALL=C /bin/sed -e " + Quote(expr) + "\n";
    }
  }
  std::string out;
  ASSERT_EQ(zqtest::RunShell(script, &out), 0);
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("re ") + c.re + " text " + c.text);
    size_t nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    std::string once = out.substr(at, nl - at);
    at = nl + 1;
    nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    std::string every = out.substr(at, nl - at);
    at = nl + 1;
    EXPECT_EQ(Take(StrExprReplace(c.text, c.re, c.repl)), once);
    EXPECT_EQ(Take(StrExprGReplace(c.text, c.re, c.repl)), every);
  }
}

TEST(StrExpr, GReplaceLimits) {
  {
    // A pattern that matches the empty text inserts before the same
    // character again and again: 252 replacements, then the message.
    MessageCapture capture;
    EXPECT_EQ(Take(StrExprGReplace("abc", "x*", "y")), std::string(252, 'y') + "abc");
    EXPECT_EQ(capture.text(), "StrExprGReplace: endless loop!");
  }
  {
    // '^' matches at each new search position.
    MessageCapture capture;
    EXPECT_EQ(Take(StrExprGReplace("aaab", "^a", "x")), "xxxb");
    EXPECT_EQ(capture.text(), "");
  }
  {
    // The work area holds 1023 characters: growth is cut there.
    MessageCapture capture;
    std::string big(1000, 'a');
    std::string result = Take(StrExprGReplace(big.c_str(), "a", "bb"));
    EXPECT_EQ(result.size(), 1023u);
    EXPECT_EQ(result.substr(0, 504), std::string(504, 'b'));
    EXPECT_EQ(capture.text(), "StrExprGReplace: endless loop!");
    std::string longer(3000, 'c');
    EXPECT_EQ(Take(StrExprGReplace(longer.c_str(), "z", "y")), std::string(1023, 'c'));
  }
}

TEST(RegexLiteral, MatchesTheTextItselfAndNothingElse) {
  // The whole text, anchored at both ends.
  auto anchored = [](const char* text) {
    std::string expr(1, '^');
    expr += RegexLiteral(text);
    expr += '$';
    return expr;
  };
  const char* texts[] = {"[Network]", "a.b*c", "^start$", "back\\slash", "path/with~tilde", "plain"};
  for (const char* text : texts) {
    std::string expr = anchored(text);
    int length = 0;
    EXPECT_EQ(StrExprFind(text, expr.c_str(), &length), 1) << expr;
    EXPECT_EQ(length, static_cast<int>(strlen(text))) << expr;
  }
  // Metacharacters match only themselves.
  int length = 0;
  EXPECT_EQ(StrExprFind("[Nxtwork]", anchored("[Network]").c_str(), &length), 0);
  EXPECT_EQ(StrExprFind("aXbbc", RegexLiteral("a.b*c").c_str(), &length), 0);
  EXPECT_EQ(RegexLiteral("a/b~c", "/~"), "a\\/b\\~c");
  EXPECT_EQ(RegexLiteral("two\nlines"), "twolines") << "a newline would end the expression";
  EXPECT_EQ(RegexLiteral(nullptr), "");
}

}  // namespace
