// List files read a whole line at a time: line ends, blank lines, NUL bytes,
// long lines passed whole and overlong lines skipped whole.
#include "protocol/list_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

// Feeds the bytes to ReadListLines through an in-memory stream and returns the lines it hands
// over; count receives its return value. The callback copies each line as a C string, so a line's
// text ends at its first NUL.
std::vector<std::string> Read(const std::string& bytes, int* count = nullptr) {
  std::vector<std::string> lines;
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  // An empty input is read from /dev/null, since some C libraries refuse a memory stream of size
  // zero.
  if (bytes.empty()) f = fopen("/dev/null", "re");
  EXPECT_NE(f, nullptr);
  int n = ReadListLines(f, "test list", [&lines](const char* line) { lines.emplace_back(line); });
  fclose(f);
  if (count != nullptr) *count = n;
  return lines;
}

TEST(ListLines, LineEnds) {
  int n = 0;
  // Carriage returns before the newline are all dropped, blank lines are delivered and counted,
  // and a last line without a newline counts too: six in all.
  EXPECT_EQ(Read("a\nb\r\n\n\r\nc\r\r\nlast", &n), (std::vector<std::string>{"a", "b", "", "", "c", "last"}));
  EXPECT_EQ(n, 6);
  EXPECT_EQ(Read("", &n), std::vector<std::string>{});
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Read("\n"), std::vector<std::string>{""});
  EXPECT_EQ(Read(" x \n"), std::vector<std::string>{" x "});
}

TEST(ListLines, NulByteEndsTheTextNotTheLine) {
  // The explicit length 11 keeps the embedded NUL, where a plain literal would stop after "ab".
  std::string bytes = std::string("ab\0cd\nnext\n", 11);
  EXPECT_EQ(Read(bytes), (std::vector<std::string>{"ab", "next"}));
}

TEST(ListLines, LongLinesAreWholeAndOverlongOnesSkippedWhole) {
  std::string path(5000, 'p');
  EXPECT_EQ(Read(path + "\nshort\n"), (std::vector<std::string>{path, "short"}));
  // A text of exactly the limit passes; the line end after it does not count towards it.
  std::string most(kListLineMax, 'm');
  EXPECT_EQ(Read(most + "\r\nx"), (std::vector<std::string>{most, "x"}));
  LogCapture log(0);
  std::string over(kListLineMax + 1, 'o');
  int n = 0;
  // One overlong line ends with a newline, the other with the input; neither is delivered or
  // counted.
  EXPECT_EQ(Read("a\n" + over + "\nb\n" + over, &n), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(n, 2);
  EXPECT_NE(log.Messages().find("ReadListLines: test list: skipped a line longer than 1048576 characters\n"),
            std::string::npos);
}

TEST(ListLines, Files) {
  TempDir dir("zqlist");
  WriteFile(dir.file("l"), "/a\n/b\n");
  std::vector<std::string> lines;
  EXPECT_EQ(ReadListFile(dir.file("l").c_str(), [&lines](const char* l) { lines.emplace_back(l); }), 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(ReadListFile(dir.file("missing").c_str(), [](const char*) { FAIL(); }), -1);
  EXPECT_EQ(ReadListFile(nullptr, [](const char*) { FAIL(); }), -1);
  // A directory opens but cannot be read: the error is reported.
  LogCapture log(0);
  EXPECT_EQ(ReadListFile(dir.path().c_str(), [](const char*) { FAIL(); }), -1);
  EXPECT_NE(log.Messages().find("ReadListLines: " + dir.path() + ": read failed: Is a directory\n"), std::string::npos);
}

}  // namespace
}  // namespace zqtest
