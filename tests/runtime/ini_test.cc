// Ini file access: the value syntax, list modes, byte-exact rewrites checked
// against golden files with cmp(1), refused writes, a round-trip property and
// two processes writing one file at once.
#include "runtime/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WriteFile;

const std::string kData = std::string(ZQ_SOURCE_DIR) + "/tests/runtime/data/ini/";

using zqtest::LogCapture;

// A text with its control characters visible, for failure messages.
std::string Show(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

struct Got {
  int result;
  std::string value;
};

Got GetString(const std::string& path, const char* section, const char* key, const char* def = "DEF",
              int size = 256) {
  std::vector<char> buf(static_cast<size_t>(size), 'X');
  int r = ini_get_string(section, key, def, buf.data(), size, path.c_str());
  return {r, buf.data()};
}

Got GetData(const std::string& path, const char* section, const char* key, const char* def = "DEF",
            int size = 256) {
  std::vector<char> buf(static_cast<size_t>(size), 'X');
  int r = ini_get_data(section, key, def, buf.data(), size, path.c_str());
  return {r, buf.data()};
}

// ---- Reading ------------------------------------------------------------------

TEST(IniGetString, ValueSyntax) {
  struct Case {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    int result;
    const char* value;
  } cases[] = {
      {"quoted value with a ';' comment", "[A]\n  k= \"a;b\" ;comment\n", "A", "k", 0, "a;b"},
      {"blanks inside quotes kept", "[A]\nk=\"  x\"\n", "A", "k", 0, "  x"},
      {"trailing blanks inside quotes kept", "[A]\nk=\"x  \"   \n", "A", "k", 0, "x  "},
      {"unquoted trailing blanks dropped", "[A]\nk=  x y  \t \n", "A", "k", 0, "x y"},
      {"'#' comment", "[A]\nk=a#b\n", "A", "k", 0, "a"},
      {"escaped ';' is kept", "[A]\nk=a\\;b ;c\n", "A", "k", 0, "a;b"},
      {"escaped quote, hash, backslash", "[A]\nk=\\\"x\\#\\\\\n", "A", "k", 0, "\"x#\\"},
      {"quote after the closing quote", "[A]\nk=\"a\"b\"\n", "A", "k", 0, "ab\""},
      {"unclosed quote keeps ';'", "[A]\nk=\"a;b  \n", "A", "k", 0, "a;b"},
      {"\\t and \\n outside single quotes", "[A]\nk=a\\tb\\nc\n", "A", "k", 0, "a\tb\nc"},
      {"\\t inside single quotes", "[A]\nk='a\\tb'\n", "A", "k", 0, "'a\\tb'"},
      {"';' protected in single quotes", "[A]\nk='a\\;b' ;c\n", "A", "k", 0, "'a\\;b'"},
      {"';' ends a single-quoted value", "[A]\nk='a;b'\n", "A", "k", 0, "'a"},
      {"two backslashes and n", "[A]\nk=a\\\\nb\n", "A", "k", 0, "a\\\nb"},
      {"other escaped character", "[A]\nk=\\x\n", "A", "k", 0, "x"},
      {"continuation line", "[A]\nk=abc\\\n  def ;c\nz=1\n", "A", "k", 0, "abc  def"},
      {"continuation over CR LF", "[A]\r\nk=abc\\\r\ndef\r\n", "A", "k", 0, "abc" "def"},
      {"continuation at the end of the file", "[A]\nk=abc\\\n", "A", "k", 0, "abc"},
      {"no continuation in literal mode", "[A]\nk='a\\\nb=2\n", "A", "k", 0, "'a\\"},
      {"continuation line scanned afresh", "[A]\nk=a\\\n;b\n", "A", "k", 0, "a"},
      {"lookup without regard to case", "[SeCtIoN]\n  KeY=v\n", "section", "kEy", 0, "v"},
      {"indented header", "  [A]\n\tk=v\n", "A", "k", 0, "v"},
      {"key name with a blank", "[A]\ntwo words = v\n", "A", "two words", 0, "v"},
      {"tab before '='", "[A]\nk\t= v\n", "A", "k", 0, "= v"},
      {"header name up to the last ']' of its token", "[A]]\tx]\nk=v\n", "A]", "k", 0, "v"},
      {"text after the header's ']'", "[A] ; note\nk=v\n", "A", "k", 0, "v"},
      {"first key wins", "[A]\nk=1\nk=2\n", "A", "k", 0, "1"},
      {"first section wins", "[A]\nx=1\n[A]\nk=2\n", "A", "k", -1, "DEF"},
      {"comments and blank lines skipped", "[A]\n; k=1\n  # k=2\n\n   \nk=3\n", "A", "k", 0, "3"},
      {"section ends at any '[' line", "[A]\n[nothing\nk=1\n", "A", "k", -1, "DEF"},
      {"empty value", "[A]\nk=\n", "A", "k", 0, ""},
      {"line ending at '=' at the end of the file", "[A]\nk=", "A", "k", -1, "DEF"},
      {"key line without '='", "[A]\nk\n", "A", "k", -1, "DEF"},
      {"missing key", "[A]\nk=1\n[B]\nj=2\n", "A", "j", -1, "DEF"},
      {"missing section", "[A]\nk=1\n", "B", "k", -1, "DEF"},
      {"header without ']'", "[A\nk=1\n", "A", "k", -1, "DEF"},
  };
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, c.file));
    Got got = GetString(path, c.section, c.key);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.value, c.value) << c.name << ": " << Show(got.value);
  }
}

TEST(IniGetString, BuffersAndDefaults) {
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\nk=abcdef\n"));
  EXPECT_EQ(GetString(path, "A", "k", "DEF", 4).value, "abc");  // cut at size - 1
  Got cut = GetString(path, "A", "missing", "defaultvalue", 4);
  EXPECT_EQ(cut.result, -1);
  EXPECT_EQ(cut.value, "def");
  Got none = GetString(dir.file("absent.ini"), "A", "k");
  EXPECT_EQ(none.result, -1);
  EXPECT_EQ(none.value, "DEF");

  // The default may be the output buffer itself.
  char buf[16] = "keepme";
  EXPECT_EQ(ini_get_string("A", "missing", buf, buf, sizeof buf, path.c_str()), -1);
  EXPECT_STREQ(buf, "keepme");
  // Without a default the output is left alone; without an output only the
  // result tells.
  EXPECT_EQ(ini_get_string("A", "missing", nullptr, buf, sizeof buf, path.c_str()), -1);
  EXPECT_STREQ(buf, "keepme");
  EXPECT_EQ(ini_get_string("A", "k", nullptr, nullptr, 0, path.c_str()), 0);
  // The buffer is cleared when the key is found.
  char full[8];
  memset(full, 'X', sizeof full);
  ASSERT_TRUE(WriteFile(path, "[A]\nk=ab\n"));
  EXPECT_EQ(ini_get_string("A", "k", nullptr, full, sizeof full, path.c_str()), 0);
  EXPECT_EQ(std::string(full, sizeof full), std::string("ab\0\0\0\0\0\0", 8));
}

TEST(IniGetString, ContinuationReadsAtMost511Characters) {
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  std::string next(600, 'x');
  ASSERT_TRUE(WriteFile(path, "[A]\nk=abc\\\n" + next + "\n"));
  Got got = GetString(path, "A", "k", "DEF", 2048);
  EXPECT_EQ(got.value, "abc" + std::string(511, 'x'));
}

TEST(IniGetString, LongLinesAreTakenByTheirFirstPiece) {
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  // A 16382-character piece, as every reader takes it, followed by "[B]"
  // on the same line: the value is the piece's, and the rest of the line
  // is no header of its own.
  std::string line = "k=" + std::string(16380, 'v') + "[B]\nj=2\n";
  ASSERT_TRUE(WriteFile(path, "[A]\n" + line));
  Got got = GetString(path, "A", "k", "DEF", 20000);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.value, std::string(16380, 'v'));
  // One character later the piece ends before "[".
  line = "k=" + std::string(16381, 'v') + "[B]\nj=2\n";
  ASSERT_TRUE(WriteFile(path, "[A]\n" + line));
  EXPECT_EQ(GetString(path, "A", "k", "DEF", 20000).value, std::string(16380, 'v'));
  EXPECT_EQ(GetString(path, "B", "j").result, -1);
  EXPECT_EQ(GetString(path, "A", "j").value, "2");
}

TEST(IniGetData, RawText) {
  struct Case {
    const char* file;
    const char* key;
    int size;
    int result;
    const char* value;
  } cases[] = {
      {"[A]\nk= \"a;b\" ;comment\n", "k", 256, 0, " \"a;b\" ;comment"},
      {"[A]\nk=  a\\tb  \t\r\n", "k", 256, 0, "  a\\tb"},
      {"[A]\nk=abc\\\nnext\n", "k", 256, 0, "abc\\"},
      {"[a]\nK=v\n", "k", 256, 0, "v"},
      {"[A]\nk=abcd\n", "k", 5, 0, "abcd"},
      {"[A]\nk=abcde\n", "k", 5, -1, "DEF"},
      {"[A]\nk=1\n", "x", 256, -1, "DEF"},
  };
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, c.file));
    Got got = GetData(path, "A", c.key, "DEF", c.size);
    EXPECT_EQ(got.result, c.result) << Show(c.file);
    EXPECT_EQ(got.value, c.value) << Show(c.file);
  }
}

TEST(IniGetData, ValueTooLongIsLogged) {
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\nk=abcdefgh\n"));
  LogCapture log;
  Got got = GetData(path, "A", "k", "DEF", 8);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.value, "DEF");
  std::string text = log.Text();
  EXPECT_NE(text.find("[LOG2] ini:"), std::string::npos) << text;
  EXPECT_NE(text.find(": ini_get_data: Not enough room to hold the returned value (src_len = 9, dest_len = 8)"),
            std::string::npos)
      << text;
}

TEST(IniGetInt, Table) {
  TempDir dir("zqini");
  std::string path = dir.file("r.ini");
  ASSERT_TRUE(WriteFile(path,
                        "[N]\na=42\nb= -7\nc=+12abc\nd=letters\ne=\nf=99999999999\ng=-99999999999\n"
                        "h=0x10\ni=\"17\" ; quoted\n"));
  struct Case {
    const char* key;
    int want;
  } cases[] = {{"a", 42},         {"b", -7},          {"c", 12}, {"d", 0}, {"e", 0},
               {"f", 2147483647}, {"g", -2147483647 - 1}, {"h", 0},  {"i", 17}, {"missing", 5}};
  for (const Case& c : cases) EXPECT_EQ(ini_get_int("N", c.key, 5, path.c_str()), c.want) << c.key;
  EXPECT_EQ(ini_get_int("N", "a", 5, dir.file("absent").c_str()), 5);
}

// ---- List modes -----------------------------------------------------------------

std::string List(int (*get)(const char*, const char*, const char*, char*, int, const char*),
                 const std::string& path, const char* section, int size, int* result) {
  std::vector<char> buf(static_cast<size_t>(size), '\0');
  *result = get(section, nullptr, "DEF", buf.data(), size, path.c_str());
  std::string text(buf.data(), buf.size());
  while (!text.empty() && text.back() == '\0') text.pop_back();  // the caller cleared the buffer
  return text;
}

TEST(IniLists, SectionsAndKeys) {
  TempDir dir("zqini");
  std::string path = dir.file("l.ini");
  ASSERT_TRUE(WriteFile(path,
                        "; head\n[A]\n  one=1\n; c\n  Two Words = 2\nbare\n\n[]\n  [B]\t# list\n"
                        "  x=1\n[LongSectionName]\n[A]\n  late=1\n"));
  using std::string_literals::operator""s;
  struct Case {
    const char* section;
    int size;
    int result;
    std::string want;
  } cases[] = {
      {nullptr, 256, 0, "A\0B\0LongSectionName\0A"s},
      {nullptr, 8, 0, "A\0B\0A"s},  // a name that does not fit is skipped
      {"A", 256, 0, "one\0Two Words\0bare"s},
      {"b", 256, 0, "x"s},
      {"LongSectionName", 256, 0, ""s},
      {"missing", 256, -1, "DEF"s},
  };
  for (auto get : {ini_get_string, ini_get_data}) {
    for (const Case& c : cases) {
      int result = 99;
      std::string got = List(get, path, c.section, c.size, &result);
      EXPECT_EQ(result, c.result) << (c.section ? c.section : "(sections)");
      EXPECT_EQ(got, c.want) << (c.section ? c.section : "(sections)") << ": " << Show(got);
    }
  }
  // The example of two sections A and B.
  ASSERT_TRUE(WriteFile(path, "[A]\n[B]\n"));
  int result = 99;
  EXPECT_EQ(List(ini_get_string, path, nullptr, 16, &result), "A\0B"s);
  EXPECT_EQ(result, 0);
}

// ---- Rewrites against golden files --------------------------------------------

enum class Op { kString, kData, kInt };

struct Rewrite {
  const char* name;  // <name>.before (absent: no file) and <name>.after
  Op op;
  const char* section;
  const char* key;
  const char* value;
};

TEST(IniPut, GoldenFiles) {
  const Rewrite cases[] = {
      {"shorter", Op::kString, "Server", "Name", "srv2"},
      {"longer", Op::kString, "Server", "Name", "much-longer-name"},
      {"longer_comment", Op::kString, "A", "Key", "0123456789abcdef"},
      {"longer_pad", Op::kString, "A", "Key", "12345"},
      {"new_file", Op::kString, "Sec", "Key", "Value"},
      {"new_section", Op::kString, "B", "b", "2"},
      {"before_header", Op::kString, "A", "new", "x"},
      {"append_no_newline", Op::kString, "A", "b", "2"},
      {"put_data_shrink", Op::kData, "A", "key", "v"},
      {"put_data_add", Op::kData, "A", "b", "2"},
      {"case", Op::kString, "SERVER", "name", "new"},
      {"reader_rules", Op::kString, "Server", "two words", "2"},
      {"quoted_comment", Op::kString, "A", "q", "c"},
      {"trailing_blanks", Op::kString, "A", "k", "abcdefgh"},
      {"put_int", Op::kInt, "A", "n", "-7"},
      {"first_section", Op::kString, "a", "k", "new"},
  };
  TempDir dir("zqini");
  for (const Rewrite& c : cases) {
    std::string before = kData + c.name + ".before";
    std::string after = kData + c.name + ".after";
    std::string path = dir.file(std::string(c.name) + ".ini");
    if (zqtest::PathExists(before)) {
      ASSERT_TRUE(WriteFile(path, ReadFile(before))) << c.name;
    }
    int r = -99;
    switch (c.op) {
      case Op::kString:
        r = ini_put_string(c.section, c.key, c.value, path.c_str());
        break;
      case Op::kData:
        r = ini_put_data(c.section, c.key, c.value, path.c_str());
        break;
      case Op::kInt:
        r = ini_put_int(c.section, c.key, atoi(c.value), path.c_str());
        break;
    }
    EXPECT_EQ(r, 0) << c.name;
    EXPECT_EQ(zqtest::RunShell("cmp '" + path + "' '" + after + "' >/dev/null 2>&1"), 0)
        << c.name << " got:\n" << Show(ReadFile(path)) << "want:\n" << Show(ReadFile(after));
    // What was written reads back (through the value syntax).
    Got got = GetString(path, c.section, c.key);
    EXPECT_EQ(got.result, 0) << c.name;
    EXPECT_EQ(got.value, c.value) << c.name;
  }
}

TEST(IniPut, ShorterValueKeepsTheFileSize) {
  TempDir dir("zqini");
  std::string path = dir.file("s.ini");
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "shorter.before")));
  size_t size = ReadFile(path).size();
  for (const char* v : {"a", "", "backup-server", "b"}) {
    ASSERT_EQ(ini_put_string("Server", "Name", v, path.c_str()), 0);
    EXPECT_EQ(ReadFile(path).size(), size) << v;
    EXPECT_EQ(GetString(path, "Server", "Name").value, v);
    EXPECT_EQ(GetString(path, "Server", "Port").value, "1744");
  }
}

TEST(IniPut, NewFileIsCreatedWithTheUmask) {
  TempDir dir("zqini");
  std::string path = dir.file("n.ini");
  mode_t old = umask(022);
  ASSERT_EQ(ini_put_string("A", "k", "v", path.c_str()), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(IniPut, Failures) {
  TempDir dir("zqini");
  LogCapture log;
  EXPECT_EQ(ini_put_string("A", "k", "v", dir.file("no/such/dir.ini").c_str()), -1);
  EXPECT_EQ(ini_put_data("A", "k", "v", dir.file("no/such/dir.ini").c_str()), -1);
  EXPECT_EQ(ini_put_string(nullptr, "k", "v", dir.file("x.ini").c_str()), -1);
  EXPECT_EQ(ini_put_string("A", nullptr, "v", dir.file("x.ini").c_str()), -1);
  EXPECT_EQ(ini_put_string("A", "k", nullptr, dir.file("x.ini").c_str()), -1);
  EXPECT_EQ(ini_put_string("A", "k", "v", nullptr), -1);
  EXPECT_FALSE(zqtest::PathExists(dir.file("x.ini")));
  EXPECT_NE(log.Text().find("ini_put_string: cannot open " + dir.file("no/such/dir.ini")),
            std::string::npos)
      << log.Text();
}

TEST(IniPut, RefusesTextThatWouldAddLinesOrSections) {
  // A section name the readers would cut (at a tab) or whose header they
  // would not read whole is refused too.
  const std::string long_section(16380, 's');
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "k", "v\n[Evil]\nx=1"},
      {"A", "k", "v\rx"},
      {"A]\n[B", "k", "v"},
      {"A]x", "k", "v"},
      {"A\nB", "k", "v"},
      {"A", "k\nx", "v"},
      {"A", "k\r", "v"},
      {"A", "[Evil]", "v"},
      {"A", " [Evil]", "v"},
      {"New]", "k", "v"},
      {"New", "k", "line\nbreak"},
      {"A\tB", "k", "v"},
      {long_section.c_str(), "k", "v"},
  };
  TempDir dir("zqini");
  std::string path = dir.file("i.ini");
  const std::string original = "[A]\n  k=old ; c\n[B]\n  j=1\n";
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, original));
    LogCapture log;
    EXPECT_EQ(ini_put_string(c.section, c.key, c.value, path.c_str()), -1) << Show(c.value);
    EXPECT_EQ(ini_put_data(c.section, c.key, c.value, path.c_str()), -1) << Show(c.value);
    EXPECT_EQ(ReadFile(path), original);
    std::string text = log.Text();
    EXPECT_NE(text.find("ini_put_string: refused to write key"), std::string::npos) << text;
    EXPECT_NE(text.find("ini_put_data: refused to write key"), std::string::npos) << text;
    EXPECT_EQ(text.find("Evil\n"), std::string::npos) << "log line injected: " << text;
  }
  // Blanks, brackets inside a value and ']' in a key are ordinary.
  ASSERT_TRUE(WriteFile(path, original));
  EXPECT_EQ(ini_put_string("A", "k", "[x] y", path.c_str()), 0);
  EXPECT_EQ(ini_put_string("A", "a]b", "1", path.c_str()), 0);
  EXPECT_EQ(GetString(path, "A", "k").value, "[x] y");
  EXPECT_EQ(GetString(path, "A", "a]b").value, "1");
}

// A value that ends in a backslash is stored with one blank after it, so
// that no written line ends in a backslash before its line end (which
// ini_get_string would take as running on into the next line) or before a
// kept comment (which it would take as escaped): ini_get_string reads the
// value as from a padded line, without the backslash, ini_get_data reads it
// as given (before a kept comment), and the next line keeps its own value.
TEST(IniPut, ValueEndingInBackslashNeverRunsOn) {
  const std::string z79(79, 'z');
  const std::string pad77 = std::string(77 - 12, ' ');  // "  Tail=short" padded to 77
  struct Case {
    const char* what;
    Op op;
    std::string before, key, value, after;
  } cases[] = {
      {"a longer value moves the rest", Op::kString, "[A]\n  Tail=short" + pad77 + "\n  SysWord=Xw\n", "Tail",
       z79 + "\\", "[A]\n  Tail=" + z79 + "\\ \n  SysWord=Xw\n"},
      {"the value would just fit without the blank", Op::kString, "[A]\n  k=abcd\n  SysWord=Xw\n", "k",
       "abc\\", "[A]\n  k=abc\\ " + std::string(68, ' ') + "\n  SysWord=Xw\n"},
      {"a kept comment", Op::kString, "[A]\n  k=abcde ;note\n  SysWord=Xw\n", "k", "abcde\\",
       "[A]\n  k=abcde\\  ;note\n  SysWord=Xw\n"},
      {"a new key line", Op::kString, "[A]\n  SysWord=Xw\n[B]\n", "Tail", z79 + "\\",
       "[A]\n  SysWord=Xw\n  Tail=" + z79 + "\\ \n[B]\n"},
      {"ini_put_data", Op::kData, "[A]\n  k=1\n  SysWord=Xw\n", "k", "abc\\",
       "[A]\n  k=abc\\ \n  SysWord=Xw\n"},
      {"two backslashes", Op::kData, "[A]\n  k=1\n  SysWord=Xw\n", "k", "abc\\\\",
       "[A]\n  k=abc\\\\ \n  SysWord=Xw\n"},
  };
  TempDir dir("zqini");
  const std::string path = dir.file("b.ini");
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, c.before)) << c.what;
    const int r = c.op == Op::kString ? ini_put_string("A", c.key.c_str(), c.value.c_str(), path.c_str())
                                      : ini_put_data("A", c.key.c_str(), c.value.c_str(), path.c_str());
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(ReadFile(path), c.after) << c.what << " got:\n" << Show(ReadFile(path));
    std::string read = c.value;
    read.erase(read.find_last_not_of('\\') + 1);
    if (c.value.size() - read.size() > 1) read += '\\';  // an escaped backslash is kept
    EXPECT_EQ(GetString(path, "A", c.key.c_str()).value, read) << c.what;
    // The raw text: the value as given (and a kept comment after it).
    const std::string raw = GetData(path, "A", c.key.c_str()).value;
    EXPECT_EQ(raw.substr(0, raw.find("  ;")), c.value) << c.what;
    EXPECT_EQ(GetString(path, "A", "SysWord").value, "Xw") << c.what;
  }
}

// ---- Properties -------------------------------------------------------------------

// Values without characters that the reading syntax interprets, and without
// leading or trailing blanks, read back as written, whatever was written
// before them.
TEST(IniPut, RoundTrip) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.,:/=+()[]{}<>!?@$%^&*~ ";
  std::mt19937 rng(20240611);
  auto random_text = [&](size_t max_len) {
    std::uniform_int_distribution<size_t> len(0, max_len);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    size_t n = len(rng);
    for (size_t i = 0; i < n; ++i) s += alphabet[pick(rng)];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  };
  const char* sections[] = {"Alpha", "Beta", "Gamma Ray"};
  const char* keys[] = {"one", "Two", "three key", "ItemCount", "Item0", "Item1"};
  TempDir dir("zqini");
  std::string path = dir.file("p.ini");
  std::map<std::pair<int, int>, std::string> model;
  std::uniform_int_distribution<int> s_pick(0, 2), k_pick(0, 5), op_pick(0, 3);
  for (int step = 0; step < 400; ++step) {
    int s = s_pick(rng), k = k_pick(rng);
    std::string value = random_text(op_pick(rng) == 0 ? 150 : 20);
    int r = op_pick(rng) == 0 ? ini_put_data(sections[s], keys[k], value.c_str(), path.c_str())
                              : ini_put_string(sections[s], keys[k], value.c_str(), path.c_str());
    ASSERT_EQ(r, 0);
    model[{s, k}] = value;
    for (const auto& [where, want] : model) {
      Got got = GetString(path, sections[where.first], keys[where.second], "DEF", 512);
      ASSERT_EQ(got.result, 0) << "step " << step;
      ASSERT_EQ(got.value, want) << "step " << step << " " << sections[where.first] << "/"
                                 << keys[where.second] << "\n"
                                 << Show(ReadFile(path));
    }
  }
  // Each section and key appears once.
  auto count = [](const std::string& list) {
    return list.empty() ? 0 : std::count(list.begin(), list.end(), '\0') + 1;
  };
  std::map<int, int> keys_of;
  for (const auto& entry : model) ++keys_of[entry.first.first];
  int result = 0;
  EXPECT_EQ(count(List(ini_get_string, path, nullptr, 256, &result)), static_cast<long>(keys_of.size()));
  for (const auto& [s, n] : keys_of)
    EXPECT_EQ(count(List(ini_get_string, path, sections[s], 256, &result)), n) << sections[s];
}

TEST(IniPut, IntRoundTrip) {
  TempDir dir("zqini");
  std::string path = dir.file("n.ini");
  for (int v : {0, 1, -1, 1744, 2147483647, -2147483647 - 1, 42}) {
    ASSERT_EQ(ini_put_int("N", "v", v, path.c_str()), 0);
    EXPECT_EQ(ini_get_int("N", "v", 5, path.c_str()), v);
  }
}

std::string WriterKey(int writer, int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "w%dk%d", writer, i);
  return buf;
}

// fill copies of c, then the number.
std::string WriterValue(int fill, char c, int i) {
  char num[16];
  snprintf(num, sizeof num, "%d", i);
  std::string value(static_cast<size_t>(fill), c);
  value += num;
  return value;
}

// Two processes add many keys to one file at once; the exclusive lock keeps
// every rewrite whole, so no key is lost.
TEST(IniPut, TwoProcessesLoseNothing) {
  TempDir dir("zqini");
  std::string path = dir.file("c.ini");
  ASSERT_TRUE(WriteFile(path, "[Shared]\n  start=1\n[Tail]\n  end=1\n"));
  const int kKeys = 150;
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        std::string key = WriterKey(w, i);
        std::string value = WriterValue(i % 7, 'x', i);
        // Both writers move the rest of the file: new keys go before [Tail],
        // and every other write grows one of the writer's earlier keys.
        if (ini_put_string("Shared", key.c_str(), value.c_str(), path.c_str()) != 0) ++failures;
        if (i % 2 == 1) {
          std::string earlier = WriterKey(w, i / 2);
          std::string longer = WriterValue(80, 'y', i / 2);
          if (ini_put_string("Shared", earlier.c_str(), longer.c_str(), path.c_str()) != 0) ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key = WriterKey(w, i);
      // Lengthened by the writer's step 2i+1, when there was one.
      std::string want = 2 * i + 1 < kKeys ? WriterValue(80, 'y', i) : WriterValue(i % 7, 'x', i);
      Got got = GetString(path, "Shared", key.c_str(), "LOST", 512);
      EXPECT_EQ(got.value, want) << key;
    }
  }
  EXPECT_EQ(GetString(path, "Shared", "start").value, "1");
  EXPECT_EQ(GetString(path, "Tail", "end").value, "1");
}

}  // namespace
