// The tool's utilities: prompts and menus read from a redirected standard
// input, file tests, the command runner, word triples and paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mdconfig/tool_util.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using zqtest::ReadFile;
using zqtest::WriteFile;

class ToolUtil : public testing::Test {
 protected:
  // Standard input reads the text from now on.
  void Input(const std::string& text) {
    // Every call rewrites the same file and reopens stdin on it. Reopening drops what the stream
    // had buffered, so unread text from one case can't answer the next prompt.
    std::string path = dir_.file("stdin");
    ASSERT_TRUE(WriteFile(path, text));
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  }
  zqtest::TempDir dir_;
};

TEST_F(ToolUtil, MenuSelectShowsTheItemsAndReadsTheChoice) {
  // An item with a null text becomes an empty line, and numbers are padded to two columns.
  const MenuItem items[] = {{1, "Discover"}, {2, nullptr}, {12, "Quit the tool"}};
  Input("12\n");
  CaptureStdout();
  EXPECT_EQ(MenuSelect(items, 3, 'q'), 12);
  EXPECT_EQ(GetCapturedStdout(),
            "        \33[36m\33[1m 1\33[m) Discover\n"
            "\n"
            "        \33[36m\33[1m12\33[m) Quit the tool\n"
            "\n        Enter Selection or 'q' to quit: ");

  struct Case {
    int letter;
    const char* answer;
    int result;
  };
  // 99 means quit and is given when the answer begins with the quit letter in either case, so
  // "quit" works too. The other menu's letter, other words and the end of input give 0. Of a long
  // number only the first eight digits count: 123456789012 gives 12345678.
  const Case cases[] = {
      {'q', "Q\n", 99}, {'q', "quit\n", 99}, {'q', "x\n", 0}, {'x', "X\n", 99},
      {'x', "q\n", 0},  {'x', "7\n", 7},     {'q', "", 0},    {'q', "123456789012\n", 12345678}};
  for (const Case& c : cases) {
    Input(c.answer);
    CaptureStdout();
    EXPECT_EQ(MenuSelect(items, 1, c.letter), c.result) << c.answer;
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(c.letter == 'x' ? "or 'x' to exit: " : "or 'q' to quit: "), std::string::npos);
  }
}

TEST_F(ToolUtil, PromptsGiveTheDefaultForAnEmptyAnswer) {
  struct Case {
    int def;
    const char* answer;
    int result;
  };
  // An empty line and the end of input both give the default. Any other answer counts as yes only
  // when it starts with y, so "maybe" is a no even where the default is yes.
  const Case cases[] = {{1, "\n", 1},  {0, "\n", 0},    {0, "", 0},    {1, "", 1},
                        {0, "y\n", 1}, {0, "Yes\n", 1}, {1, "n\n", 0}, {1, "maybe\n", 0}};
  for (const Case& c : cases) {
    Input(c.answer);
    CaptureStdout();
    EXPECT_EQ(PromptYesNo(c.def, "Write %s? ", "mdadm.conf"), c.result) << c.answer;
    EXPECT_EQ(GetCapturedStdout(),
              std::string("\nDefault: [\33[1m") + (c.def ? "Yes" : "No") + "\33[m]\nWrite mdadm.conf? ");
  }

  Input("\n");
  CaptureStdout();
  EXPECT_STREQ(PromptText("n1", "Node: "), "n1");
  EXPECT_EQ(GetCapturedStdout(), "\nDefault: [\33[1mn1\33[m]\nNode: ");
  Input("n2\nrest\n");
  EXPECT_STREQ(PromptText("n1", "Node: "), "n2");
  // A line longer than the buffer is read to its end.
  Input(std::string(3000, 'a') + "\nnext\n");
  // Of the 3000 letters 2046 are returned. The other 954 must be consumed as well, or the next
  // prompt would return them instead of "next".
  EXPECT_EQ(strlen(PromptText(nullptr, "?")), 2046u);
  EXPECT_STREQ(PromptText(nullptr, "?"), "next");
  Input("");
  // With neither an answer nor a default the result is an empty string, not null.
  EXPECT_STREQ(PromptText(nullptr, "?"), "");
}

TEST_F(ToolUtil, ShowMessageLabelsAndTheSystemError) {
  CaptureStdout();
  ShowMessage(1, "disk %s", "sda");
  ShowMessage(2, "note");
  ShowMessage(0, "bad");
  // Kind 3 adds the text of errno below the message, so errno is set directly before the call. Its
  // label is the same as that of kind 0.
  errno = ENOENT;
  ShowMessage(3, "open %d", 7);
  EXPECT_EQ(GetCapturedStdout(),
            "\33[7mWARNING:\33[mdisk sda\n\33[7mNOTICE:\33[mnote\n\33[7mERROR:\33[mbad\n"
            "\33[7mERROR:\33[mopen 7\n    No such file or directory\n");
}

TEST_F(ToolUtil, TheTerminalSizeComesFromItsDescription) {
  setenv("TERM", "xterm", 1);
  // COLUMNS and LINES take the place of the size in the terminal's description, which makes the
  // numbers the same wherever the test runs.
  setenv("COLUMNS", "132", 1);
  setenv("LINES", "50", 1);
  EXPECT_EQ(mdtool::TermColumns(), 132);
  EXPECT_EQ(mdtool::TermLines(), 50);
  CaptureStdout();
  mdtool::TermClearBottomLine();
  EXPECT_EQ(mdtool::TermPressReturn(), 0);  // stdout is no terminal: nothing
  // The sequence moves to row 50, column 1, and erases to the end of that line. The row is the
  // value of LINES set above.
  EXPECT_EQ(GetCapturedStdout(), "\33[50;1H\33[K");
}

TEST_F(ToolUtil, FileTests) {
  std::string file = dir_.file("f");
  std::string empty = dir_.file("e");
  std::string link = dir_.file("l");
  std::string dangling = dir_.file("d");
  std::string fifo = dir_.file("p");
  ASSERT_TRUE(WriteFile(file, "x"));
  ASSERT_TRUE(WriteFile(empty, ""));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // The link's target is missing: 'e' follows the link and gives 0, while 'h' looks at the link
  // itself and gives 1.
  ASSERT_EQ(symlink(dir_.file("nothing").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  chmod(file.c_str(), 0700);
  struct Case {
    int letter;
    std::string path;
    int result;
  };
  // 'n' and 'z' test the string, not a file, and 't' takes a descriptor number, so "x" and the
  // unopened 99 give 0. An unknown letter such as 'q' gives 0 too.
  const Case cases[] = {
      {'e', file, 1},        {'e', dangling, 0},    {'f', file, 1},  {'f', link, 1},
      {'f', dir_.path(), 0}, {'d', dir_.path(), 1}, {'L', link, 1},  {'h', dangling, 1},
      {'L', file, 0},        {'s', file, 1},        {'s', empty, 0}, {'p', fifo, 1},
      {'c', "/dev/null", 1}, {'b', "/dev/null", 0}, {'r', file, 1},  {'w', file, 1},
      {'x', file, 1},        {'x', empty, 0},       {'n', "x", 1},   {'n', "", 0},
      {'z', "", 1},          {'z', "x", 0},         {'t', "x", 0},   {'t', "99", 0},
      {'q', file, 0},        {'e', "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileTest(c.letter, c.path.c_str()), c.result) << char(c.letter) << c.path;

  int major = -1;
  int minor = -1;
  EXPECT_EQ(DeviceMajorMinor("/dev/null", &major, &minor), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 3);
  // A regular file has no device numbers. The call fails and also clears both results, so the 1
  // and 3 of the call before can't be mistaken for its answer.
  EXPECT_EQ(DeviceMajorMinor(file.c_str(), &major, &minor), -1);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

TEST_F(ToolUtil, RunCommandCapturesOrReportsTheStatus) {
  // With 0 as the first argument the result is the exit status as text; with 1 it is what the
  // command wrote to standard output. Either way the status is left in g_last_command_status.
  EXPECT_STREQ(RunCommand(0, "exit %d", 3), "3");
  EXPECT_EQ(g_last_command_status, 3);
  EXPECT_STREQ(RunCommand(0, "true"), "0");
  // The command prints "a\nb\n\n" and just one newline is taken off the end. With g_quiet set, its
  // standard error is not part of the result.
  EXPECT_STREQ(RunCommand(1, "printf 'a\\nb\\n\\n'; echo hidden >&2; exit 2"), "a\nb\n");
  EXPECT_EQ(g_last_command_status, 2);
  g_quiet = 0;
  EXPECT_STREQ(RunCommand(1, "echo shown >&2; echo out"), "out");
  // The tests share one process, so the flag is put back for those that follow; the tape test
  // expects it to be 1.
  g_quiet = 1;
  // Output larger than the buffer is cut, with one byte kept for the terminating zero.
  EXPECT_EQ(strlen(RunCommand(1, "head -c 5000 /dev/zero | tr '\\0' x")), kWorkBufferSize - 1);
}

TEST_F(ToolUtil, TapeInquiryReadsTheDriveLine) {
  std::string tool = dir_.file("sctape");
  // This fake tool fails unless it is called with "inquiry". The wanted text follows the colon of
  // the tape line and must lose the blanks and the tab around it; the other lines and the warning
  // must not appear.
  ASSERT_TRUE(WriteFile(tool,
                        "#!/bin/sh\n"
                        "[ \"$1\" = inquiry ] || exit 1\n"
                        "echo \"device $2\"\n"
                        "echo 'SCSI Tape drive   :   VENDOR ULTRIUM-5  \t'\n"
                        "echo 'other: line'\n"
                        "echo warning >&2\n"));
  chmod(tool.c_str(), 0755);
  EXPECT_STREQ(GetTapeInquiry("/dev/nst0", dir_.path().c_str()), "VENDOR ULTRIUM-5");
  EXPECT_EQ(g_quiet, 1);
  // The device is one word, whatever it holds.
  EXPECT_STREQ(GetTapeInquiry("/dev/nst0; touch x", dir_.path().c_str()), "VENDOR ULTRIUM-5");
  // Had the device text been run by a shell as it stands, "touch x" would have left this file in
  // the working directory.
  EXPECT_FALSE(zqtest::PathExists("x"));
  EXPECT_STREQ(GetTapeInquiry("/dev/nst0", dir_.file("none").c_str()), "");
}

TEST_F(ToolUtil, ProcessesByName) {
  // The name is taken from the kernel, so it matches however the test program is called. The file
  // ends in a newline, which is removed.
  std::string me = ReadFile("/proc/self/comm");
  me.pop_back();
  EXPECT_GT(GetPidByName(me.c_str()), 0);
  EXPECT_EQ(GetPidByName("zq-no-such-process-name"), 0);
  EXPECT_EQ(GetPidByName("ps ax"), 0) << "ps itself is left out";
}

TEST_F(ToolUtil, WordTriplesSkipBlankAndCommentLines) {
  std::string path = dir_.file("list");
  // Only three lines hold words. The fourth word of "a b c d" is dropped, missing words stay
  // empty, and the last line counts although no newline ends it.
  ASSERT_TRUE(WriteFile(
      path, "# comment\n\n   \t\n  a b c d\none\n  # indented comment\nx " + std::string(300, 'w') + " z"));
  APLIST list = ReadTextTriples(path.c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CountAP(list), 3);
  auto t = [&](int i) { return static_cast<TextTriple*>(list[i]); };
  EXPECT_EQ(t(0)->first + "|" + t(0)->second + "|" + t(0)->third, "a|b|c");
  EXPECT_EQ(t(1)->first + "|" + t(1)->second + "|" + t(1)->third, "one||");
  // A word of 300 letters is cut to 255. The remaining 45 are skipped, or they would turn up as
  // the third word in place of "z".
  EXPECT_EQ(t(2)->second, std::string(255, 'w'));
  EXPECT_EQ(t(2)->third, "z");
  DestroyAP(list);
  EXPECT_EQ(ReadTextTriples(dir_.file("none").c_str()), nullptr);
  FreeTextTriple(nullptr);
}

TEST_F(ToolUtil, FilesAndPaths) {
  std::string log = dir_.file("a.log");
  EXPECT_EQ(AppendToFile(log.c_str(), "%s %d\n", "one", 1), 0);
  EXPECT_EQ(AppendToFile(log.c_str(), "two\n"), 0);
  EXPECT_EQ(ReadFile(log), "one 1\ntwo\n");
  EXPECT_EQ(AppendToFile(dir_.file("no/such").c_str(), "x"), -1);

  std::string deep = dir_.file("a/b/c");
  EXPECT_EQ(MakeDirPath(deep.c_str(), 0750), 0);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // A directory that exists already counts as success. The calls below must fail: a relative path,
  // a name of 300 characters, more than Linux file systems take, and a path through a regular
  // file.
  EXPECT_EQ(MakeDirPath(deep.c_str(), 0700), 0);
  EXPECT_EQ(MakeDirPath("relative/path", 0700), -1);
  EXPECT_EQ(MakeDirPath(("/" + std::string(300, 'a')).c_str(), 0700), -1);
  ASSERT_TRUE(WriteFile(dir_.file("f"), ""));
  EXPECT_EQ(MakeDirPath((dir_.file("f") + "/sub").c_str(), 0700), -1);

  SetBaseDir("/zqvl/");
  snprintf(g_node_name, kNodeNameSize, "%s", "n1");
  EXPECT_STREQ(GetBaseDir(), "/zqvl/");
  // The parts are joined with a slash whatever they already end or begin with, hence three in a
  // row; the system treats repeated slashes as one.
  EXPECT_STREQ(BaseDirPath("/nodes/"), "/zqvl///nodes/");
  EXPECT_STREQ(NodeFilePath("config.xml"), "/zqvl//nodes/n1/config.xml");
}

}  // namespace
