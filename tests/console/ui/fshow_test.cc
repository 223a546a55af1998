// The file viewer's reading, without a screen: help references, where help
// files are looked for, the stretch of a topic (against sed), the bounded
// line reader, measuring, and laying out pages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/ui/fshow.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "tests/support/tmpdir.h"

namespace {

using Rows = std::vector<std::string>;

// A stream over the text (fmemopen keeps it in memory).
struct Text {
  // The stream reads straight from the member copy, not from the caller's string, so a temporary
  // may be passed in.
  explicit Text(const std::string& s) : data(s) {
    f.reset(fmemopen(data.empty() ? nullptr : data.data(), data.size(), "r"));
    // Some C libraries refuse a zero-length fmemopen and return null, so an empty text gets an
    // empty temporary file instead.
    if (data.empty()) f.reset(tmpfile());
  }
  // Declared before the stream so that it is built first and destroyed last; the stream must never
  // outlive its buffer.
  std::string data;
  FilePtr f;
};

// Cuts out the bytes from start up to, but not including, end. A negative end means that no marker
// followed, and the slice runs to the end of the text.
std::string Slice(const std::string& text, const FshowStretch& s) {
  size_t end = s.end >= 0 ? static_cast<size_t>(s.end) : text.size();
  return text.substr(static_cast<size_t>(s.start), end - static_cast<size_t>(s.start));
}

// The first colon separates file from topic, so later colons stay in the topic. Without a colon, a
// leading slash or backslash makes it a file and anything else a topic in the default file. A
// missing '@' is added to a topic, but an empty topic stays empty.
TEST(FshowReferences, SplitIntoFileAndTopic) {
  struct Case {
    const char* ref;
    const char* file;
    const char* topic;
  } cases[] = {
      {"help.txt:@Tasks", "help.txt", "@Tasks"},
      {"help.txt:Tasks", "help.txt", "@Tasks"},
      {":Tasks", "dflt", "@Tasks"},
      {"Tasks", "dflt", "@Tasks"},
      {"@Tasks", "dflt", "@Tasks"},
      {"/usr/info/help.txt", "/usr/info/help.txt", ""},
      {"\\x", "\\x", ""},
      {"/mount/usr/zq/info.dir/help.txt:@Backup", "/mount/usr/zq/info.dir/help.txt", "@Backup"},
      {"f:@Topic: with a colon", "f", "@Topic: with a colon"},
      {"f:", "f", ""},
  };
  for (const Case& c : cases) {
    HelpRef r = HelpRefParse(c.ref, "dflt");
    EXPECT_EQ(r.file, c.file) << c.ref;
    EXPECT_EQ(r.topic, c.topic) << c.ref;
  }
  // With a null or empty default the file name falls back to "hlp".
  EXPECT_EQ(HelpRefParse("Tasks", nullptr).file, "hlp");
  EXPECT_EQ(HelpRefParse(":Tasks", "").file, "hlp");
}

TEST(FshowReferences, HelpPathWins) {
  setenv("HELP_PATH", "/opt/help", 1);
  // Set as well, so that the result shows HELP_PATH taking precedence over the application
  // directory. An absolute name uses neither.
  g_appdir = const_cast<char*>("/mount/usr/zq");
  EXPECT_EQ(HelpFilePath("zq_help.txt"), "/opt/help/zq_help.txt");
  EXPECT_EQ(HelpFilePath("/abs/file"), "/abs/file");
  g_appdir = nullptr;
}

TEST(FshowReferences, ApplicationDirectoryWithoutHelpPath) {
  // The environment belongs to the whole process, so a HELP_PATH set by an earlier test has to be
  // removed first.
  unsetenv("HELP_PATH");
  g_appdir = const_cast<char*>("/mount/usr/zq");
  EXPECT_EQ(HelpFilePath("zq_help.txt"), "/mount/usr/zq/info.dir/zq_help.txt");
  // With neither place known, the name comes back unchanged and is relative to the current
  // directory.
  g_appdir = nullptr;
  EXPECT_EQ(HelpFilePath("zq_help.txt"), "zq_help.txt");
}

// The topics cover the awkward cases: one name is the beginning of another, one has trailing
// blanks, one stretch contains an empty line, and the last has no marker after it.
const char kHelp[] =
    "Help file preamble\n"
    "@Backup\n"
    "How to back up.\n"
    "Second line of backup.\n"
    "@BackupSpecialExclusions\n"
    "Partitions left out of a backup.\n"
    "\n"
    "They are named in the exclusion list.\n"
    "@Restore   \n"
    "How to restore: one line.\n"
    "@Last\n"
    "The last topic runs to the end.\n";

TEST(FshowStretches, TopicRunsToTheNextMarkerAsSedSaysIt) {
  zqtest::TempDir dir;
  std::string path = dir.file("help.txt");
  ASSERT_TRUE(zqtest::WriteFile(path, kHelp));
  for (const char* name : {"Backup", "BackupSpecialExclusions", "Restore", "Last"}) {
    // Opened anew for each name, because a search leaves the stream at the start of the topic it
    // found.
    FilePtr f(fopen(path.c_str(), "r"));
    FshowStretch s = FshowFindStretch(f.get(), std::string("@") + name, "@");
    EXPECT_TRUE(s.topic_found) << name;
    std::string expected;
    // The range opens at the topic line and closes at the next line starting with '@'; the inner
    // test drops both of those lines. For Last it never closes, so sed prints to the end of the
    // file.
    std::string sed = "sed -n '/^@" + std::string(name) + " *$/,/^@/{/^@/!p}' " + path;
    ASSERT_EQ(zqtest::RunShell(sed, &expected), 0);
    EXPECT_EQ(Slice(kHelp, s), expected) << name;
    EXPECT_EQ(ftello(f.get()), s.start) << "left at the start";
  }
}

TEST(FshowStretches, MissingTopicShowsTheWholeFile) {
  Text t(kHelp);
  // The whole topic line has to match, trailing blanks aside, so "@Back" does not find "@Backup".
  // The end then stays unknown even though markers follow.
  FshowStretch s = FshowFindStretch(t.f.get(), "@Back", "@");  // only a prefix of a topic
  EXPECT_FALSE(s.topic_found);
  EXPECT_EQ(s.start, 0);
  EXPECT_EQ(s.end, FDISP_UNKNOWN);

  // Without a topic: from where the stream stands to the marker.
  fseeko(t.f.get(), 5, SEEK_SET);
  s = FshowFindStretch(t.f.get(), "", "@");
  // The preamble line is 19 bytes with its newline, so the stretch is 5 to 19.
  EXPECT_EQ(s.start, 5);
  EXPECT_EQ(s.end, static_cast<int64_t>(std::string(kHelp).find('@')));
}

TEST(FshowReader, LinesAreBoundedAndStopAtTheEnd) {
  std::string long_line(5000, 'a');
  Text t("first\r\n" + long_line + "\nthird\nfourth");
  std::string line;
  int64_t pos = 0;
  ASSERT_TRUE(FshowReadLine(t.f.get(), &pos, FDISP_UNKNOWN, 510, &line));
  // Only the newline is removed here; the carriage return is left for the layout to deal with.
  EXPECT_EQ(line, "first\r");
  ASSERT_TRUE(FshowReadLine(t.f.get(), &pos, FDISP_UNKNOWN, 510, &line));
  EXPECT_EQ(line, std::string(510, 'a')) << "cut, the rest of the line passed over";
  EXPECT_EQ(pos, 7 + 5001);
  // An end offset inside "third".
  ASSERT_TRUE(FshowReadLine(t.f.get(), &pos, pos + 3, 510, &line));
  EXPECT_EQ(line, "thi");
  // An end equal to the position yields no line and consumes nothing, as the next read shows by
  // going on with "rd".
  EXPECT_FALSE(FshowReadLine(t.f.get(), &pos, pos, 510, &line));
  ASSERT_TRUE(FshowReadLine(t.f.get(), &pos, FDISP_UNKNOWN, 510, &line));
  EXPECT_EQ(line, "rd");
  ASSERT_TRUE(FshowReadLine(t.f.get(), &pos, FDISP_UNKNOWN, 510, &line));
  EXPECT_EQ(line, "fourth") << "a last line without newline";
  EXPECT_FALSE(FshowReadLine(t.f.get(), &pos, FDISP_UNKNOWN, 510, &line));
}

TEST(FshowReader, MeasuresTheWidestLineWithItsNewline) {
  // 28 characters and the newline make 29, which is raised to the minimum of 30.
  Text narrow(std::string(28, 'n') + "\nshort\n");
  EXPECT_EQ(FshowMeasure(narrow.f.get(), 0, FDISP_UNKNOWN), 30) << "lines under 29 give the minimum";
  Text wide("x\n" + std::string(40, 'w') + "\n\tab\n");
  EXPECT_EQ(FshowMeasure(wide.f.get(), 0, FDISP_UNKNOWN), 41);
  // Five tabs reach column 40, the x makes 41 and the newline 42.
  Text tabs("\t\t\t\t\tx\n");
  EXPECT_EQ(FshowMeasure(tabs.f.get(), 0, FDISP_UNKNOWN), 42) << "tabs count as the cells they take";
  // Only the first 501 lines are measured.
  std::string many;
  for (int i = 0; i < 501; ++i) many += "line\n";
  Text late(many + std::string(90, 'z') + "\n");
  EXPECT_EQ(FshowMeasure(late.f.get(), 0, FDISP_UNKNOWN), 30);
  // The end offset bounds the measuring too.
  Text bounded("ab\n" + std::string(60, 'q') + "\n");
  // The end offset 3 takes in just "ab\n", so the line of 60 is not counted.
  EXPECT_EQ(FshowMeasure(bounded.f.get(), 0, 3), 30);
}

TEST(FshowLayout, RowsWrapExpandAndStop) {
  Text t("one\n\ttab\nabcdefghijk\x01z\nlast line\n");
  // Four rows of ten cells. The tab fills eight, leaving room for "ta", and the b at offset 7
  // wraps to a row of its own. The fourth row takes offsets 9 to 18, so the layout stops at 19,
  // the k.
  FshowLayout page = FshowLayoutRows(t.f.get(), 0, FDISP_UNKNOWN, 4, 10);
  EXPECT_EQ(page.rows, (Rows{"one", "        ta", "b", "abcdefghij"}));
  EXPECT_EQ(page.row_starts, (std::vector<int64_t>{0, 4, 7, 9}));
  EXPECT_EQ(page.stop, 19) << "the character that did not fit is left for the next page";
  EXPECT_FALSE(page.reached_end);
  EXPECT_EQ(FshowNextPageStart(page, 0), 9) << "the next page begins with the last row";

  page = FshowLayoutRows(t.f.get(), 9, FDISP_UNKNOWN, 4, 10);
  // The control character takes two cells, as ^A. The text runs out after three of the four rows.
  EXPECT_EQ(page.rows, (Rows{"abcdefghij", "k^Az", "last line"}));
  EXPECT_TRUE(page.reached_end);
  EXPECT_TRUE(page.at_eof);

  // An end offset in the middle of a line.
  page = FshowLayoutRows(t.f.get(), 0, 6, 4, 10);
  EXPECT_EQ(page.rows, (Rows{"one", "        t"}));
  // The end offset was reached, but the stream itself has more to read, so the two flags differ.
  EXPECT_TRUE(page.reached_end);
  EXPECT_FALSE(page.at_eof);
  EXPECT_EQ(page.stop, 6);
}

TEST(FshowLayout, APageThatEndsWithTheTextShowsTheEnd) {
  Text t("a\nb\nc\n");
  FshowLayout page = FshowLayoutRows(t.f.get(), 0, FDISP_UNKNOWN, 3, 10);
  EXPECT_EQ(page.rows, (Rows{"a", "b", "c"}));
  // The rows are full at the same moment as the text ends, so the layout has to look past the
  // third row to know that no further page is needed.
  EXPECT_TRUE(page.reached_end) << "nothing follows the third row";
  // DEL gives the two cells "^?" and the byte 0xE9 a single "?", which together make the second
  // row.
  Text bytes("\r\n\x7f\xe9\n");
  page = FshowLayoutRows(bytes.f.get(), 0, FDISP_UNKNOWN, 5, 10);
  EXPECT_EQ(page.rows, (Rows{"", "^??"})) << "CR LF is a line end; DEL and other bytes are marked";
  Text empty("");
  page = FshowLayoutRows(empty.f.get(), 0, FDISP_UNKNOWN, 5, 10);
  EXPECT_TRUE(page.rows.empty());
  EXPECT_TRUE(page.reached_end);
  // An empty page has no last row to begin the next one with, so the start stays at 0.
  EXPECT_EQ(FshowNextPageStart(page, 0), 0);
}

}  // namespace
