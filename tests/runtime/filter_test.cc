// The filter pipeline: keyword table, stage semantics, field picking and the
// file stages, checked against find(1), awk(1), tr(1) and stat(1).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errmsg.h"
#include "runtime/filter.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::PathExists;
using zqtest::RunShell;
using zqtest::TempDir;
using zqtest::WriteFile;

const std::string kRejected = "<rejected>";

std::string g_messages;
int CaptureMessage(const char* text) {
  g_messages += text;
  return 0;
}

// Single quotes for the shell.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Every test starts and ends with an empty pipeline and captured messages.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    filter_clear();
    g_messages.clear();
    g_errmsg_proc = CaptureMessage;
    g_pick_delimiter = "|,";
    t_delimiter = nullptr;
  }
  void TearDown() override {
    filter_clear();
    g_errmsg_proc = nullptr;
  }
};

// One text through the pipeline: its result, or kRejected.
std::string ApplyOne(const std::string& input, const char* base = nullptr) {
  std::string buf = input;
  char* out = apply_filter(buf.data(), base);
  if (out == nullptr) return kRejected;
  std::string result(out);
  if (out != buf.data()) free(out);
  return result;
}

std::vector<std::string> ApplyAll(const std::vector<std::string>& inputs, const char* base = nullptr) {
  std::vector<std::string> out;
  for (const auto& in : inputs) out.push_back(ApplyOne(in, base));
  return out;
}

// ---- Keyword table and stage list ---------------------------------------------

TEST_F(Filter, KeywordTableHas43RowsAndEachKeywordParsesToOneStage) {
  int rows = 0;
  for (const FilterKeyword* row = parse; row->keyword != nullptr; ++row, ++rows) {
    EXPECT_GE(row->code, 102) << row->keyword;
    EXPECT_LE(row->code, 132) << row->keyword;
    filter_clear();
    ASSERT_EQ(filter_parse(row->keyword), 0) << row->keyword;
    EXPECT_EQ(filter_i, row->code == FILTER_OR ? 0 : 1) << row->keyword;
  }
  EXPECT_EQ(rows, 43);
  // Keywords compare with regard to case.
  filter_clear();
  EXPECT_EQ(filter_parse("Grep(x)"), -1);
}

TEST_F(Filter, UnknownKeywordReportsAndKeepsEarlierStages) {
  EXPECT_EQ(filter_parse("grepfor(a), trim, bogus(x), nocomment"), -1);
  EXPECT_EQ(g_messages, "filter_parse: misspelled filter keyword \"bogus\"\n");
  EXPECT_EQ(filter_i, 2);
  // The earlier stages work; the item after the bad one was not added.
  EXPECT_EQ(ApplyOne("xa#b"), "xa#b");
  EXPECT_EQ(ApplyOne("xyz"), kRejected);
  // The tokenizer was left clean: a new parse works.
  EXPECT_EQ(filter_parse("nocomment"), 0);
  EXPECT_EQ(filter_i, 3);
}

TEST_F(Filter, TwentyFirstStageIsNotAdded) {
  std::string expr;
  for (int i = 0; i < 21; ++i) expr += "prefix(x), ";
  EXPECT_EQ(filter_parse(expr.c_str()), 0);
  EXPECT_EQ(filter_i, 20);
  EXPECT_EQ(ApplyOne("a"), std::string(20, 'x') + "a");
  EXPECT_EQ(filter_add(filter_new(FILTER_TRIM)), -1);  // freed by filter_add
  EXPECT_EQ(filter_i, 20);
  EXPECT_EQ(filter_set(filter_new(FILTER_UPPERCASE)), 0);
  EXPECT_EQ(filter_i, 1);
  EXPECT_EQ(ApplyOne("abc"), "ABC");
}

TEST_F(Filter, EmptyPipelineReturnsTheSameText) {
  char text[] = "unchanged";
  EXPECT_EQ(apply_filter(text, nullptr), text);
  EXPECT_EQ(apply_filter(nullptr, nullptr), nullptr);
}

TEST_F(Filter, ArgumentIsCutAt79Characters) {
  std::string arg(100, 'y');
  ASSERT_EQ(filter_parse(("prefix(" + arg + ")").c_str()), 0);
  EXPECT_EQ(ApplyOne("a"), std::string(79, 'y') + "a");
}

TEST_F(Filter, InvalidCodeIsReportedAndRejects) {
  filter_add(filter_new(99));
  EXPECT_EQ(ApplyOne("a"), kRejected);
  EXPECT_EQ(g_messages, "Invalid filter passed to apply_filter()");
}

TEST_F(Filter, CopyIsUnpreparedWithTheSameArgument) {
  FilterStage* number = filter_new(FILTER_NUMBER);
  filter_set_arg(number, "5");
  filter_add(number);
  EXPECT_EQ(ApplyOne("x"), "5) x");
  FilterStage* copy = filter_copy(number);
  EXPECT_EQ(copy->code, FILTER_NUMBER);
  EXPECT_STREQ(copy->arg, "5");
  EXPECT_EQ(copy->arg_len, 1);
  filter_set(copy);  // frees the original
  EXPECT_EQ(ApplyOne("y"), "5) y");
  EXPECT_EQ(filter_copy(nullptr), nullptr);
}

// ---- Stage semantics ------------------------------------------------------------

struct PipelineCase {
  const char* expression;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;  // kRejected for a dropped text
};

TEST_F(Filter, StageTable) {
  const std::string hundred(100, 'z');
  const std::vector<PipelineCase> cases = {
      // Shell patterns: a whole match, or anywhere; "." is an ordinary character.
      {"shellmatch(*.txt)", {"a.txt", "a.txtx", "abc", "xa.txt"}, {"a.txt", kRejected, kRejected, "xa.txt"}},
      {"shellpattern(*.txt)", {"a.txt", "a.txtx", "abc"}, {"a.txt", "a.txtx", kRejected}},
      {"match(*.txt)", {"b.txt", "b.txtx"}, {"b.txt", kRejected}},
      {"pattern(.tx)", {"a.txt", "atxt"}, {"a.txt", kRejected}},
      {"shellmatch(a?c)", {"abc", "a.c2", "ac"}, {"abc", kRejected, kRejected}},
      {"shellmatch(a.c)", {"abc", "a.c"}, {kRejected, "a.c"}},
      {"shellmatch(*)", {"anything", ""}, {"anything", ""}},
      // Regular expressions, whole or anywhere.
      {"grepfor(ab)", {"xab", "xyz"}, {"xab", kRejected}},
      {"grepmatch(a.c)", {"abc", "xabc"}, {"abc", kRejected}},
      {"grep(^a), include(c$)", {"abc", "abd", "xbc"}, {"abc", kRejected, kRejected}},
      {"exclude_full(a.c)", {"abc", "xabc"}, {kRejected, "xabc"}},
      {"exclude_match(a)", {"a", "aa"}, {kRejected, "aa"}},
      {"deny(b), delete(c)", {"a", "ab", "ac"}, {"a", kRejected, kRejected}},
      // grepfor followed by exclude, then with or.
      {"grepfor(ab), exclude(abc)", {"xab", "xabc", "xyz"}, {"xab", kRejected, kRejected}},
      {"grepfor(ab), exclude(abc), or", {"xyz", "xab", "xabc"}, {kRejected, "xab", kRejected}},
      {"or, grepfor(ab), grepfor(yz)", {"xab", "xyz", "q"}, {"xab", "xyz", kRejected}},
      // An exclude that passes adds nothing in or mode.
      {"or, exclude(q)", {"a", "q"}, {kRejected, kRejected}},
      // A new text counts as a stage that let the text through.
      {"prefix(>), or, grepfor(zzz)", {"abc"}, {">abc"}},
      // Start and stop markers.
      {"start(BEGIN), stop(END)", {"a", "BEGIN", "b", "END", "c"}, {kRejected, "BEGIN", "b", kRejected, kRejected}},
      {"start(BEGIN)", {"a", "BEGIN", "b", "BEGIN"}, {kRejected, "BEGIN", "b", "BEGIN"}},
      {"stop(END)", {"a", "END", "b"}, {"a", kRejected, kRejected}},
      // A stop marker on the start line itself does not stop.
      {"start(X), stop(X)", {"a", "X", "b", "X", "c"}, {kRejected, "X", "b", kRejected, kRejected}},
      // Text-producing stages.
      {"number(5)", {"x", "y"}, {"5) x", "6) y"}},
      {"number", {"x", "y"}, {"1) x", "2) y"}},
      {"check_box", {"item"}, {"[ ] item"}},
      {"checkbox", {"item"}, {"[ ] item"}},
      {"prefix(pre-)", {"x"}, {"pre-x"}},
      {"suffix(.bak)", {"x"}, {"x.bak"}},
      {"path(/usr)", {"bin", "/bin"}, {"/usr/bin", "/usr/bin"}},
      {"path(/)", {"etc"}, {"/etc"}},
      {"path(rel)", {"f"}, {"rel/f"}},
      {"uppercase", {"MiXed 1"}, {"MIXED 1"}},
      {"lowercase", {"MiXed 1"}, {"mixed 1"}},
      {"trim", {hundred, "short"}, {std::string(72, 'z'), "short"}},
      {"trim(10)", {hundred}, {std::string(10, 'z')}},
      {"nocomment", {"# all", "code # note", "plain"}, {kRejected, "code ", "plain"}},
      {"date(12/31/2024)", {"a"}, {kRejected}},
      {"subexpr(b*c)", {"abbbcd", "xyz"}, {"bbbc", "xyz"}},
      // Replacement: first or every match; "," "|" "/" separate.
      {"replace(b,X)", {"abcb", "zzz"}, {"aXcb", "zzz"}},
      {"replaceg(b,X)", {"abcb"}, {"aXcX"}},
      {"replace(/b*c/Y/)", {"abbbcd"}, {"aYd"}},
      {"replaceg(o|0)", {"foo boo"}, {"f00 b00"}},
      {"replace(a\\|b|Z)", {"xa|by"}, {"xZy"}},
      {"replace(a\\/b/Z)", {"xa/by"}, {"xZy"}},
      {"replace(x,)", {"axb"}, {"ab"}},
      // Two replace stages keep their own expressions apart.
      {"replace(a,1), replace(b,2)", {"ab", "ba"}, {"12", "21"}},
      {"translate(abc,xyz)", {"aabbcc-d"}, {"xxyyzz-d"}},
      {"tr([a-z],[A-Z])", {"Hello World"}, {"HELLO WORLD"}},
      // Field picking with the list's own delimiter set.
      {"field(del= ,3,1)", {"a b c"}, {"c a"}},
      {"field_excl(del= ,2)", {"a b c"}, {"a c"}},
      {"field(2)", {"a|b|c", "a"}, {"b", kRejected}},
      // Several stages in a row.
      {"grepfor(a), uppercase, prefix(<), suffix(>)", {"cat", "dog"}, {"<CAT>", kRejected}},
  };
  for (const auto& c : cases) {
    filter_clear();
    ASSERT_EQ(filter_parse(c.expression), 0) << c.expression;
    EXPECT_EQ(ApplyAll(c.inputs), c.outputs) << c.expression;
  }
  EXPECT_EQ(g_messages, "");
}

TEST_F(Filter, InPlaceStagesReturnTheCallersText) {
  ASSERT_EQ(filter_parse("trim(3), uppercase"), 0);
  char text[] = "abcdef";
  EXPECT_EQ(apply_filter(text, nullptr), text);
  EXPECT_STREQ(text, "ABC");
}

TEST_F(Filter, MalformedExpressionFailsTheStageAndTheProcessGoesOn) {
  ASSERT_EQ(filter_parse("grepfor([ab)"), 0);
  EXPECT_EQ(ApplyOne("a"), kRejected);
  EXPECT_NE(g_messages.find("Trouble compiling regular expression"), std::string::npos) << g_messages;
  EXPECT_EQ(ApplyOne("b"), kRejected);
  // An unusable stage drops texts even in or mode.
  filter_clear();
  ASSERT_EQ(filter_parse("or, grepfor(a), exclude(\\(x)"), 0);
  EXPECT_EQ(ApplyOne("a"), kRejected);
  // A shell pattern with an unclosed set, and an empty replace pattern.
  filter_clear();
  ASSERT_EQ(filter_parse("shellmatch([abc)"), 0);
  EXPECT_EQ(ApplyOne("[abc"), kRejected);
  filter_clear();
  ASSERT_EQ(filter_parse("replace()"), 0);
  EXPECT_EQ(ApplyOne("abc"), kRejected);
}

// ---- Direct pattern stages --------------------------------------------------------

TEST_F(Filter, DirectPatternStageTakesThePatternLiterally) {
  TempDir dir;
  const std::string pattern = "*),shell(touch " + dir.file("PWNED") + "),grepfor(";
  // Parsed as filter syntax, the pattern would add stages (a shell among them).
  ASSERT_EQ(filter_parse(("shellmatch(" + pattern + ")").c_str()), 0);
  EXPECT_GT(filter_i, 1);
  filter_clear();  // never applied

  FilterStage* stage = filter_new_pattern(FILTER_MATCH, pattern.c_str());
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->code, FILTER_MATCH);
  EXPECT_STREQ(stage->arg, pattern.substr(0, 79).c_str());
  filter_set(stage);
  EXPECT_EQ(filter_i, 1);
  const std::string name = "x),shell(touch " + dir.file("PWNED") + "),grepfor(";
  EXPECT_EQ(ApplyOne(name), name);
  EXPECT_EQ(ApplyOne("abc"), kRejected);
  EXPECT_FALSE(PathExists(dir.file("PWNED")));

  // Parentheses and commas are ordinary characters of the pattern.
  filter_set(filter_new_pattern(FILTER_MATCH, "*(1),v?.txt"));
  EXPECT_EQ(ApplyAll({"a(1),v2.txt", "a(1)v2.txt", "a(1),v2xtxt"}),
            (std::vector<std::string>{"a(1),v2.txt", kRejected, kRejected}));
  filter_set(filter_new_pattern(FILTER_GREPFOR, "b,c"));
  EXPECT_EQ(ApplyAll({"ab,cd", "abcd"}), (std::vector<std::string>{"ab,cd", kRejected}));
}

TEST_F(Filter, DirectPatternStageRefusesBadPatternsAndCodes) {
  EXPECT_EQ(filter_new_pattern(FILTER_MATCH, "[abc"), nullptr);
  EXPECT_EQ(filter_new_pattern(FILTER_GREPFOR, "a\\{3,2\\}"), nullptr);
  EXPECT_EQ(filter_new_pattern(FILTER_SHELL, "echo"), nullptr);
  EXPECT_EQ(filter_new_pattern(FILTER_TRIM, "3"), nullptr);
  EXPECT_EQ(filter_i, 0);
  // A direct stop stage still finds its start stage at its first use.
  filter_add(filter_new_pattern(FILTER_START, "B"));
  filter_add(filter_new_pattern(FILTER_STOP, "B"));
  EXPECT_EQ(ApplyAll({"a", "B", "c", "B", "d"}),
            (std::vector<std::string>{kRejected, "B", "c", kRejected, kRejected}));
}

// ---- Field picking --------------------------------------------------------------

TEST_F(Filter, ParseFieldListRules) {
  struct Case {
    const char* list;
    int count;
  } cases[] = {
      {"3,1", 2},   {"1-3", 3},   {"12", 0},      {"10-12", 3},  {"60-70", 5}, {"0-2", 3},
      {";2;3", 2},  {"|1|2|3", 3}, {" 1, 2", 2},  {"del=:,1", 1}, {"", 0},    {"5-3", 0},
      {"0", 0},     {"9,9,9", 3},  {"x1,2", 1},   {" 0-2", 3},   {"1-", 0},
      // "0" is not one of the list starts: it is the separator, and "-2"
      // is a range from an empty (0) start.
      {"0-2", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFieldList(c.list), c.count) << c.list;
  EXPECT_EQ(ParseFieldList(nullptr), 0);
  std::string many;
  for (int i = 0; i < 300; ++i) many += "1,";
  EXPECT_EQ(ParseFieldList(many.c_str()), 256);
}

// Field picks compared with awk splitting at the same delimiters.
TEST_F(Filter, PickFieldsAgainstAwk) {
  struct Case {
    const char* text;
    const char* list;
    int except;
    const char* awk_fs;      // awk field separator (a bracket expression)
    const char* awk_joiner;  // the joiner the pick must use
    const char* awk_fields;  // fields listed, in awk numbering
  } cases[] = {
      {"a b c", "del= ,3,1", 0, "[ ]", " ", "3 1"},
      {"a b c", "del= ,2", 1, "[ ]", " ", "2"},
      {"a|b|c|d", "2-4", 0, "[|,]", "|", "2 3 4"},
      {"a,b|c", "3,1,1", 0, "[|,]", ",", "3 1 1"},
      {"a,b|c", "2", 1, "[|,]", ",", "2"},
      {"a||c", "3,2,1", 0, "[|,]", "|", "3 2 1"},
      {"x:y:z", ";del=:;1;3", 0, "[:]", ":", "1 3"},
      {"one", "1,2", 0, "[|,]", "|", "1 2"},
      {"p q r s", "del= ,1-2,4", 1, "[ ]", " ", "1 2 4"},
      {"a,b,c", "del=\\,,2", 0, "[,]", ",", "2"},
      {"a b c", "del= ", 1, "[ ]", " ", ""},
  };
  for (const auto& c : cases) {
    char* got = PickFields(c.text, c.list, c.except);
    std::string ours = got != nullptr ? got : "";
    free(got);
    const std::string program =
        "BEGIN { n = split(L, a, \" \") } "
        "{ out = \"\"; k = 0; "
        "  if (X == 0) { for (j = 1; j <= n; j++) if (a[j] >= 1 && a[j] <= NF) "
        "                  out = out (k++ ? J : \"\") $(a[j]) } "
        "  else { for (i = 1; i <= NF; i++) { skip = 0; for (j = 1; j <= n; j++) if (a[j] == i) skip = 1; "
        "                  if (!skip) out = out (k++ ? J : \"\") $i } } "
        "  printf \"%s\", out }";
    std::string want;
    ASSERT_EQ(RunShell("printf '%s' " + Quote(c.text) + " | awk -F" + Quote(c.awk_fs) + " -v L=" + Quote(c.awk_fields) +
                           " -v X=" + std::to_string(c.except) + " -v J=" + Quote(c.awk_joiner) + " " + Quote(program),
                       &want),
              0);
    EXPECT_EQ(ours, want) << c.text << " / " << c.list;
  }
}

TEST_F(Filter, PickFieldsDelimiterSets) {
  // t_delimiter serves one pick, then the default comes back.
  t_delimiter = ":";
  char* got = PickFieldsListed("a:b|c", "2");
  EXPECT_STREQ(got, "b|c");
  free(got);
  EXPECT_EQ(t_delimiter, nullptr);
  got = PickFieldsListed("a:b|c", "2");
  EXPECT_STREQ(got, "c");
  free(got);
  g_pick_delimiter = " ";
  got = PickFieldsExcept("a b c", "1");
  EXPECT_STREQ(got, "b c");
  free(got);
  EXPECT_EQ(PickFieldsListed("a b c", "7"), nullptr);
  EXPECT_EQ(PickFieldsListed(nullptr, "1"), nullptr);
  // A result is cut at 1023 characters.
  std::string wide(1000, 'w');
  got = PickFieldsListed((wide + " x").c_str(), "1,1");
  EXPECT_EQ(strlen(got), 1023U);
  free(got);
}

// ---- translate against tr ----------------------------------------------------------

TEST_F(Filter, TranslateAgainstTr) {
  struct Case {
    const char* arg;     // the stage's two sets
    const char* tr_from; // the same sets in tr's syntax
    const char* tr_to;
    const char* text;
  } cases[] = {
      {"abc,xyz", "abc", "xyz", "aabbcc-d"},
      {"[a-z],[A-Z]", "a-z", "A-Z", "Hello, World 42"},
      {"[0-9],[a-j]", "0-9", "a-j", "2024-12-31"},
      {"abc,x", "abc", "x", "abcabc"},
      {"aa,xy", "aa", "xy", "banana"},
      {"[a-c]xyz,123[A-C]", "a-cxyz", "123A-C", "abczyx"},
  };
  for (const auto& c : cases) {
    filter_clear();
    FilterStage* stage = filter_new(FILTER_TRANSLATE);
    filter_set_arg(stage, c.arg);
    filter_add(stage);
    std::string want;
    ASSERT_EQ(RunShell("printf '%s' " + Quote(c.text) + " | tr -t " + Quote(c.tr_from) + " " + Quote(c.tr_to), &want), 0);
    EXPECT_EQ(ApplyOne(c.text), want) << c.arg;
  }
  // Sets that cannot be expanded make the stage unusable.
  filter_clear();
  ASSERT_EQ(filter_parse("tr([z-a],x)"), 0);
  EXPECT_EQ(ApplyOne("abc"), kRejected);
}

// ---- File stages ----------------------------------------------------------------

// Names that `find` prints for the entries of dir matching its tests.
std::set<std::string> FindNames(const std::string& options, const std::string& dir, const std::string& tests) {
  std::string out;
  EXPECT_EQ(RunShell("find " + options + " " + Quote(dir) + " -mindepth 1 -maxdepth 1 " + tests + " -printf '%f\\n'", &out),
            0);
  std::set<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) names.insert(line);
  return names;
}

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The names of dir that pass the pipeline `expression`, with dir as the base.
std::set<std::string> Passing(const std::string& expression, const std::string& dir) {
  filter_clear();
  EXPECT_EQ(filter_parse(expression.c_str()), 0) << expression;
  std::set<std::string> names;
  for (const auto& name : DirNames(dir))
    if (ApplyOne(name, dir.c_str()) == name) names.insert(name);
  return names;
}

// A block device under /dev, or an empty string.
std::string AnyBlockDevice() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return e.path().string();
  }
  return "";
}

TEST_F(Filter, TypeAgainstFind) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("file"), "x"));
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", dir.file("lnk_file").c_str()), 0);
  ASSERT_EQ(symlink("dir", dir.file("lnk_dir").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.file("chr").c_str()), 0);
  std::string block = AnyBlockDevice();
  if (!block.empty()) {
    ASSERT_EQ(symlink(block.c_str(), dir.file("blk").c_str()), 0);
  }
  // Symbolic links are followed, as find -L does (so "l" and "s" find no
  // link here: the fixture has no dangling one). "i" is find's "p".
  struct Case {
    const char* letters;
    const char* find_tests;
  } cases[] = {{"f", "-type f"}, {"d", "-type d"}, {"c", "-type c"}, {"b", "-type b"},
               {"i", "-type p"}, {"l", "-type l"}, {"s", "-type l"}, {"x", "-false"},
               {"ci", "\\( -type c -o -type p \\)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Passing(std::string("type(") + c.letters + ")", dir.path()), FindNames("-L", dir.path(), c.find_tests))
        << c.letters;
  }
  std::set<std::string> fd = FindNames("-L", dir.path(), "\\( -type f -o -type d \\)");
  EXPECT_EQ(Passing("type(fd)", dir.path()), fd);
  EXPECT_EQ(fd.size(), 4U);
  // A name that does not exist is dropped; an absolute name ignores the base.
  filter_clear();
  ASSERT_EQ(filter_parse("type(f)"), 0);
  EXPECT_EQ(ApplyOne("missing", dir.path().c_str()), kRejected);
  EXPECT_EQ(ApplyOne("file/below", dir.path().c_str()), kRejected);
  EXPECT_EQ(ApplyOne(dir.file("file"), "/nonexistent"), dir.file("file"));
}

TEST_F(Filter, FileThatCannotBeExaminedSkipsTheRemainingStages) {
  // A name longer than a file name may be: stat fails, but not with "does
  // not exist", so the text comes back without the later ("date") stage.
  const std::string name(300, 'n');
  ASSERT_EQ(filter_parse("type(f), date"), 0);
  EXPECT_EQ(ApplyOne(name, "/tmp"), name);
}

TEST_F(Filter, PermsAgainstFind) {
  TempDir dir;
  struct Entry {
    const char* name;
    mode_t mode;
  } entries[] = {{"m644", 0644}, {"m755", 0755}, {"m600", 0600}, {"m4755", 04755},
                 {"m7777", 07777}, {"m000", 0}, {"m111", 0111}, {"m2750", 02750}};
  for (const auto& e : entries) {
    ASSERT_TRUE(WriteFile(dir.file(e.name), ""));
    ASSERT_EQ(chmod(dir.file(e.name).c_str(), e.mode), 0);
  }
  ASSERT_EQ(mkdir(dir.file("d1777").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("d1777").c_str(), 01777), 0);
  for (const char* mode : {"755", "644", "4000", "111", "0", "7777", "1000", "2010", "0600", "7"}) {
    EXPECT_EQ(Passing(std::string("perms(") + mode + ")", dir.path()), FindNames("", dir.path(), std::string("-perm -") + mode))
        << mode;
  }
}

TEST_F(Filter, SizeAgainstFind) {
  TempDir dir;
  for (long size : {0L, 1L, 9L, 10L, 15L, 20L, 21L, 511L, 512L, 513L, 1023L, 1024L, 1025L, 2048L, 2049L, 1048576L}) {
    std::string name = dir.file("s");
    name += std::to_string(size);
    ASSERT_TRUE(WriteFile(name, ""));
    ASSERT_EQ(truncate(name.c_str(), size), 0);
  }
  // A sparse file of 4 GiB and 10 bytes.
  ASSERT_EQ(RunShell("truncate -s 4294967306 " + Quote(dir.file("big"))), 0);
  struct Case {
    const char* arg;
    const char* find_tests;
  } cases[] = {
      {">1K", "-size +1023c"},
      {"<20", "-size -21c"},
      {"=10", "-size 10c"},
      {"15", "-size 15c"},
      {"10-20", "-size +9c -size -21c"},
      {"10,20", "-size +9c -size -21c"},
      {"10:20", "-size +9c -size -21c"},
      {"-20", "-size -21c"},
      {"1b", "-size 512c"},
      {"1B-2b", "-size +511c -size -1025c"},
      {"1K-2k", "-size +1023c -size -2049c"},
      {"1M", "-size 1048576c"},
      {">2m", "-size +2097151c"},
      {">4194304K", "-size +4294967295c"},
      {"4294967296-4294967306", "-size +4294967295c -size -4294967307c"},
      {"=4294967306", "-size 4294967306c"},
      // A bound past 64 bits is the largest size, never a wrapped one.
      {">99999999999999999999", "-false"},
      {"<99999999999999999999", "-true"},
  };
  for (const auto& c : cases) {
    std::set<std::string> want = FindNames("", dir.path(), c.find_tests);
    EXPECT_EQ(Passing(std::string("size(") + c.arg + ")", dir.path()), want) << c.arg;
  }
  // The spec's own examples.
  filter_clear();
  ASSERT_EQ(filter_parse("size(>1K)"), 0);
  EXPECT_EQ(ApplyOne("s1024", dir.path().c_str()), "s1024");
  // A size of 4 GiB and more never wraps into a small one.
  filter_clear();
  ASSERT_EQ(filter_parse("size(<20)"), 0);
  EXPECT_EQ(ApplyOne("big", dir.path().c_str()), kRejected);
}

TEST_F(Filter, FilesystemAgainstStat) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("file"), "x"));
  auto device = [](const std::string& path) {
    std::string out;
    EXPECT_EQ(RunShell("stat -L -c %d " + Quote(path), &out), 0);
    return out;
  };
  for (const std::string& arg : {dir.path(), std::string("/proc"), std::string("/dev"), std::string("/")}) {
    for (const std::string& name : {dir.file("file"), std::string("/proc/version"), std::string("/dev/null")}) {
      filter_clear();
      ASSERT_EQ(filter_parse(("fs(" + arg + ")").c_str()), 0);
      bool same = device(arg) == device(name);
      EXPECT_EQ(ApplyOne(name), same ? name : kRejected) << arg << " " << name;
    }
  }
  // An argument path that cannot be examined rejects, and is tried again.
  filter_clear();
  ASSERT_EQ(filter_parse(("filesystem(" + dir.file("later") + ")").c_str()), 0);
  EXPECT_EQ(ApplyOne("file", dir.path().c_str()), kRejected);
  ASSERT_EQ(mkdir(dir.file("later").c_str(), 0755), 0);
  EXPECT_EQ(ApplyOne("file", dir.path().c_str()), "file");
}

// ---- Shell stages -------------------------------------------------------------------

TEST_F(Filter, ShellStagesTakeTheFirstOutput) {
  struct Case {
    const char* expression;
    const char* input;
    std::string output;
  } cases[] = {
      {"shell(echo got)", "x y", "got x y"},
      {"shellinput(tr a-z A-Z)", "abc def", "ABC DEF"},
      {"shell(printf %s)", "no-newline", "no-newlin"},
      {"shell(true)", "x", kRejected},
      {"shellinput(cat >/dev/null)", "x", kRejected},
      {"shell(printf %0600d 0)", "", std::string(511, '0')},
      {"shellinput(wc -c)", "12345", "6"},
      {"shell(echo $# args:)", "a b", "1 args: a b"},
  };
  for (const auto& c : cases) {
    filter_clear();
    ASSERT_EQ(filter_parse(c.expression), 0) << c.expression;
    EXPECT_EQ(ApplyOne(c.input), c.output) << c.expression;
  }
}

TEST_F(Filter, ShellStagesInheritNoDescriptors) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  for (int code : {FILTER_SHELL, FILTER_SHELLINPUT}) {
    filter_clear();
    FilterStage* stage = filter_new(code);
    filter_set_arg(stage, "test -e /proc/$$/fd/57 && echo leaked || echo clean; :");
    filter_add(stage);
    EXPECT_EQ(ApplyOne("x"), "clean") << code;
  }
  close(57);
}

// File names that carry shell syntax pass through both shell stages as plain
// text and run nothing.
TEST_F(Filter, ShellStagesNeverRunTheText) {
  TempDir dir;
  const std::vector<std::string> names = {
      "x$(touch PWNED)", "x`touch PWNED2`", "x\"; touch PWNED3; echo \"", "x'$(touch PWNED4)'", "x;touch PWNED5"};
  for (const auto& name : names) ASSERT_TRUE(WriteFile(dir.file(name), "")) << name;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const char* expression : {"shell(echo)", "shell(printf '%s\\n')", "shellinput(cat)", "shellinput(read -r l; echo \"$l\")"}) {
    filter_clear();
    ASSERT_EQ(filter_parse(expression), 0) << expression;
    for (const auto& name : DirNames(dir.path())) EXPECT_EQ(ApplyOne(name), name) << expression;
  }
  ASSERT_EQ(chdir(cwd), 0);
  std::vector<std::string> left = DirNames(dir.path());
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
