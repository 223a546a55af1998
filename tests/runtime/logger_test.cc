// The logger's levels, line modes, line formats and small operations.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tests/runtime/logger_fixture.h"
#include "tests/support/planted.h"

namespace zqtest {
namespace {

using LoggerLevels = LoggerTest;
using LoggerLines = LoggerTest;
using LoggerOpen = LoggerTest;

// One row of the level table: the settings made before open_log, the level of one message, and
// where that message must end up. A result of -1 stands for the length of the whole line in the
// file, which cannot be written down as a constant because the line carries a stamp.
struct LevelCase {
  int file_level;    // log_level
  int screen_level;  // log_screen_level
  int level;         // the message's level
  bool to_file;
  bool to_stderr;
  int result;        // -1: the length of the simple-mode line
};

TEST_F(LoggerLevels, FileAndScreenByLevel) {
  // A message passes when its level is not above the limit of the destination, and file and screen
  // are decided separately. With {3, 5, 4}, 4 is above the file limit 3 but within the screen
  // limit 5, so only standard error gets it. A screen limit of -1 shuts out even level 0. File
  // limits 100 to 199 ask for simple mode at the limit less 100, so under 103 a message of level 3
  // is written and one of level 4 is dropped.
  const LevelCase cases[] = {
      {3, -1, 4, false, false, 0},  // above both
      {3, -1, 3, true, false, 9},   // "hello 42" and the added newline
      {3, -1, 0, true, false, 9},
      {3, 5, 4, false, true, 9},    // screen only: the standard-error count
      {3, 5, 5, false, true, 9},
      {3, 5, 6, false, false, 0},
      {3, 3, 2, true, true, 9},
      {-1, 2, 0, false, true, 9},
      {0, 0, 0, true, true, 9},
      {200, 6, 0, false, false, 0},  // discards everything
      {103, 6, 3, true, false, -1},  // simple mode at level 3, no screen copy
      {103, -1, 4, false, false, 0},
      {100, 6, 0, true, false, -1},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "log_level " << c.file_level << " screen " << c.screen_level
                                    << " message " << c.level);
    // Each row needs a fresh logger and its own directory, since t.log must hold that row's line
    // alone. The levels have to be set before open_log, which picks the mode from log_level and
    // rewrites it, for example from 103 to 3.
    ResetLogger();
    TempDir dir("zqlevels");
    SetLogDir(dir.path());
    log_level = c.file_level;
    log_screen_level = c.screen_level;
    ASSERT_EQ(open_log("t.log"), 0);
    int result;
    std::string screen;
    {
      StderrCapture capture;
      result = log_printf(c.level, "hello %d", 42);
      screen = capture.Text();
    }
    std::string text = ReadFile(dir.file("t.log"));
    if (c.to_file) {
      std::vector<std::string> lines = SplitLines(text);
      ASSERT_EQ(lines.size(), 1u) << text;
      EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG" + std::to_string(c.level) + "\\] hello 42")
                      .Matches(lines[0]))
          << lines[0];
      EXPECT_EQ(text.back(), '\n');
      // Full mode counts the message and its added newline but not the stamp: "hello 42" is 8
      // characters, so 9. Simple mode counts everything written, stamp and tag included, which is
      // the size of the file after one message.
      EXPECT_EQ(result, c.result >= 0 ? c.result : static_cast<int>(text.size()));
    } else {
      EXPECT_EQ(text, "");
      EXPECT_EQ(result, c.result);
    }
    // The screen copy is the bare message, without the stamp and the [LOG] tag that the file gets.
    EXPECT_EQ(screen, c.to_stderr ? "hello 42\n" : "");
    if (c.file_level >= 100 && c.file_level < 200) {
      EXPECT_EQ(log_simple, 1);
      EXPECT_EQ(log_level, c.file_level - 100);
    }
    if (c.file_level == 200) {
      // open_log reported success for this row as well, so the empty text read above comes from a
      // file that was never made.
      EXPECT_FALSE(PathExists(dir.file("t.log")));
    }
    close_log();
  }
}

TEST_F(LoggerLevels, DiscardLevelOpensDevNull) {
  log_level = 200;
  EXPECT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(log_printf(0, "nothing"), 0);
  EXPECT_EQ(log_raw_printf(0, "nothing"), 0);
  EXPECT_EQ(log_perror(0, "nothing"), 0);
  EXPECT_TRUE(Listing(dir()).empty());
  // A null argument asks for the current stream and leaves it in place, which gives the test a
  // descriptor to examine.
  FILE* stream = SetLogStream(nullptr);
  ASSERT_NE(stream, nullptr);
  struct stat got;
  struct stat null;
  ASSERT_EQ(fstat(fileno(stream), &got), 0);
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(got.st_mode));
  // For a character device st_rdev identifies the device itself, so equal values show that the
  // stream really is /dev/null, whatever name was used to open it.
  EXPECT_EQ(got.st_rdev, null.st_rdev);
  close_log();
  // SetLogStream(NULL) opens /dev/null itself at level 200 when no log is open.
  stream = SetLogStream(nullptr);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(fstat(fileno(stream), &got), 0);
  EXPECT_EQ(got.st_rdev, null.st_rdev);
}

// In full mode the variable is read during open_log and replaces log_level, so the message of
// level 5 passes and the one of level 6 returns 0.
TEST_F(LoggerLevels, LevelFromEnvironmentInFullMode) {
  setenv("LOG_LEVEL", "5", 1);
  ASSERT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(log_level, 5);
  EXPECT_GT(log_printf(5, "detail"), 0);
  EXPECT_EQ(log_printf(6, "more detail"), 0);
  close_log();

  // Text that is no number leaves the level alone.
  log_level = 2;
  setenv("LOG_LEVEL", "verbose", 1);
  ASSERT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(log_level, 2);
  close_log();

  // Simple mode does not read the environment.
  log_level = 101;
  setenv("LOG_LEVEL", "5", 1);
  ASSERT_EQ(open_log("s.log"), 0);
  // Only the 100 was taken off 101; had the variable been read, the level would be 5.
  EXPECT_EQ(log_level, 1);
}

TEST_F(LoggerLines, FullLineShapeAndNewlineRule) {
  log_level = 2;
  ASSERT_EQ(open_log("t.log"), 0);
  // The text has 16 characters including its newline, but the format "%s" does not end in one, so
  // another is added and the count is 17. The extra newline shows up below as the empty lines[1].
  EXPECT_EQ(log_printf(0, "%s", "ends in newline\n"), 17);  // the rule looks at the format
  EXPECT_EQ(log_printf(0, "own newline\n"), 12);
  EXPECT_EQ(log_printf(0, "none"), 5);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  // An empty format still gets its newline, so the count is 1 and the file gains a line holding
  // nothing but stamp and tag.
  EXPECT_EQ(log_printf(0, ""), 1);
#pragma GCC diagnostic pop
  EXPECT_EQ(log_printf(2, "level %d", 2), 8);
  std::vector<std::string> lines = FileLines(file("t.log"));
  // Five calls make six lines, because the first message ends in two newlines.
  ASSERT_EQ(lines.size(), 6u);
  const std::string head = std::string(kStampRe) + " : \\[LOG0\\] ";
  EXPECT_TRUE(Regex(head + "ends in newline").Matches(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(Regex(head + "own newline").Matches(lines[2])) << lines[2];
  EXPECT_TRUE(Regex(head + "none").Matches(lines[3])) << lines[3];
  EXPECT_TRUE(Regex(head).Matches(lines[4])) << lines[4];
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG2\\] level 2").Matches(lines[5])) << lines[5];
}

TEST_F(LoggerLines, TimeStampHasTheShapeOfDate) {
  ASSERT_EQ(open_log("t.log"), 0);
  log_printf(0, "stamp");
  std::string date;
  ASSERT_EQ(RunShell("date +'%F %T.%3N %z'", &date), 0);
  while (!date.empty() && date.back() == '\n') date.pop_back();
  ASSERT_TRUE(Regex(kStampRe).Matches(date)) << date;
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 1u);
  // The colons inside the time have no spaces around them, so the first " : " is the end of the
  // stamp.
  size_t cut = lines[0].find(" : ");
  ASSERT_NE(cut, std::string::npos);
  std::string stamp = lines[0].substr(0, cut);
  EXPECT_TRUE(Regex(kStampRe).Matches(stamp)) << stamp;
  // The two clock readings differ, so only the length and the zone are compared. The length is 29:
  // 10 for the date, 12 for the time with milliseconds, 5 for the offset and two spaces.
  EXPECT_EQ(stamp.size(), date.size());
  EXPECT_EQ(stamp.substr(stamp.size() - 5), date.substr(date.size() - 5));  // same zone offset
}

TEST_F(LoggerLines, CloseWritesClosingLine) {
  ASSERT_EQ(open_log("t.log"), 0);
  log_printf(0, "first");
  close_log();
  close_log();  // nothing open: nothing happens
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : pid=" + std::to_string(getpid()) + " " +
                    std::to_string(getppid()) + " : Log Closed")
                  .Matches(lines[1]))
      << lines[1];
}

// The reason goes on a line of its own after the message, and errno must come back unchanged for
// the caller. A format with its own newline gives three lines, the last one stamped but empty; a
// format without one gives two. With the third call dropped by its level, that makes five.
TEST_F(LoggerLines, PerrorAddsReasonLines) {
  ASSERT_EQ(open_log("t.log"), 0);
  errno = ENOENT;
  EXPECT_GT(log_perror(0, "open %s\n", "missing"), 0);
  EXPECT_EQ(errno, ENOENT);
  errno = EACCES;
  log_perror(0, "no newline");
  log_level = 1;
  EXPECT_EQ(log_perror(2, "too detailed"), 0);
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(MessageOf(lines[0]), "open missing");
  EXPECT_EQ(MessageOf(lines[1]), std::string(" because...(2) ") + strerror(ENOENT) + " ");
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG0\\] ").Matches(lines[2])) << lines[2];
  EXPECT_EQ(MessageOf(lines[3]), "no newline");
  EXPECT_EQ(MessageOf(lines[4]), " because...(" + std::to_string(EACCES) + ") " + strerror(EACCES) + " ");
}

// Raw output adds no newline and counts only its own characters, so two calls can build one line:
// 8 for "usage: x" and 6 for " more" with its newline.
TEST_F(LoggerLines, RawPrintfHasNoStampAndCopiesToScreen) {
  ASSERT_EQ(open_log("t.log"), 0);
  log_screen_level = 0;
  std::string screen;
  {
    StderrCapture capture;
    EXPECT_EQ(log_raw_printf(0, "usage: %s", "x"), 8);
    EXPECT_EQ(log_raw_printf(0, " more\n"), 6);
    EXPECT_EQ(log_raw_printf(1, "skipped"), 0);
    screen = capture.Text();
  }
  EXPECT_EQ(ReadFile(file("t.log")), "usage: x more\n");
  EXPECT_EQ(screen, "usage: x more\n");
  close_log();

  // Simple mode: an ordinary simple line.
  log_level = 100;
  ASSERT_EQ(open_log("s.log"), 0);
  log_raw_printf(0, "raw");
  std::vector<std::string> lines = FileLines(file("s.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG0\\] raw").Matches(lines[0])) << lines[0];
}

TEST_F(LoggerLines, IncludeCopiesLines) {
  ASSERT_TRUE(WriteFile(file("in.txt"), "one\ntwo\n"));
  ASSERT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(log_include_file(file("in.txt").c_str()), 0);
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(MessageOf(lines[0]), "one");
  // An included line keeps its newline and gets a space and a further newline after it, so every
  // complete input line takes two lines in the log, the second a single space.
  EXPECT_EQ(lines[1], " ");
  EXPECT_EQ(MessageOf(lines[2]), "two");
  EXPECT_EQ(lines[3], " ");

  // The failure is logged although level 3 is above the limit in force here, so a missing file is
  // noticed even when its contents would not have been written.
  EXPECT_EQ(log_include(3, file("absent.txt").c_str()), -1);
  lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(MessageOf(lines[4]), "logger: Cannot include contents of " + file("absent.txt") +
                                     " (open failed - " + strerror(ENOENT) + ")");
}

// The file open on a descriptor: copied from its start wherever the offset
// stood, the descriptor left open; one that cannot be read logs nothing.
TEST_F(LoggerLines, IncludeFromADescriptor) {
  int fd = open(file("out.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The write leaves the offset at 7, the end of the file. Without a return to the start the
  // include would find nothing to copy.
  ASSERT_EQ(write(fd, "one\ntwo", 7), 7);
  ASSERT_EQ(unlink(file("out.txt").c_str()), 0);  // the name plays no part
  ASSERT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(log_include_fd(0, fd), 0);
  EXPECT_EQ(log_include_fd(3, fd), 0);  // above the level: nothing written
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(MessageOf(lines[0]), "one");
  EXPECT_EQ(lines[1], " ");
  // The last input line has no newline, so the added space ends up on the same line and no
  // separate " " line follows.
  EXPECT_EQ(MessageOf(lines[2]), "two ");
  // F_GETFD gives -1 for a closed descriptor, so this comparison shows both that fd is still open
  // and that its flag is unchanged.
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor was closed";

  // Opened without O_TRUNC, so the log keeps its three lines for the count at the end.
  int wronly = open(file("t.log").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(wronly, 0);
  EXPECT_EQ(log_include_fd(0, wronly), -1);  // not readable
  close(wronly);
  close(fd);
  // This has to run before pipe2, which may hand out the number of fd again and make it valid.
  EXPECT_EQ(log_include_fd(0, fd), -1);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  EXPECT_EQ(log_include_fd(0, pipe_fds[0]), -1);  // no start to go back to
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(FileLines(file("t.log")).size(), 3u);
}

// The 3000 characters are split into pieces of 2046 and 954. The first piece carries no newline,
// so its added space stays on the line; the second holds the newline, which pushes the space onto
// a third line.
TEST_F(LoggerLines, IncludeSplitsLongLines) {
  std::string longline(3000, 'q');
  ASSERT_TRUE(WriteFile(file("in.txt"), longline + "\n"));
  ASSERT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(log_include(0, file("in.txt").c_str()), 0);
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(MessageOf(lines[0]), std::string(2046, 'q') + " ");
  EXPECT_EQ(MessageOf(lines[1]), std::string(954, 'q'));
  EXPECT_EQ(lines[2], " ");
}

TEST_F(LoggerLines, SimpleModeLinesAndTruncation) {
  log_level = 100;
  ASSERT_EQ(open_log("s.log"), 0);
  std::string big(6000, 'a');
  int n = log_printf(0, "%s", big.c_str());
  log_printf(0, "own newline\n");
  std::string text = ReadFile(file("s.log"));
  std::vector<std::string> lines = FileLines(file("s.log"));
  ASSERT_EQ(lines.size(), 3u);
  size_t head = lines[1].find("] ") + 2;
  // The limit of 5120 bytes includes the head. The full line would be 39 + 6000 = 6039 bytes, so
  // 5120 - 39 = 5081 letters survive.
  ASSERT_EQ(head, 39u);  // stamp (29), " : [LOG0] " (10)
  EXPECT_EQ(lines[0], "Message below was truncated from " + std::to_string(head + 6000) + " to 5120 bytes");
  EXPECT_EQ(lines[1].size(), 5120u);
  EXPECT_EQ(lines[1].substr(head), std::string(5120 - head, 'a'));
  // The count covers both lines written by the one call: the notice and the cut line, each with
  // its newline.
  EXPECT_EQ(n, static_cast<int>(lines[0].size() + 1 + 5120 + 1));
  EXPECT_EQ(MessageOf(lines[2]), "own newline");
  // Simple mode adds no second newline when the format already ends in one.
  EXPECT_EQ(text.substr(text.size() - 12), "own newline\n");
}

TEST_F(LoggerOpen, SimpleModeSharesOneFilePerProgram) {
  // The directory's own "-" is kept; the instance number of the file goes.
  std::string logs = file("zq-logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  SetLogDir(logs);
  log_level = 103;
  // The 103 selects simple mode at level 3, and the "-2" is dropped from the file name, so all
  // instances of a program meet in zqclient.log.
  ASSERT_EQ(open_log("zqclient-2.log"), 0);
  EXPECT_EQ(log_simple, 1);
  EXPECT_EQ(log_level, 3);
  EXPECT_EQ(log_printf(4, "hidden"), 0);
  EXPECT_GT(log_printf(3, "shown"), 0);
  EXPECT_EQ(Listing(logs), std::set<std::string>{"zqclient.log"});
  ASSERT_NE(g_base_fname, nullptr);
  EXPECT_EQ(std::string(g_base_fname), logs + "/zqclient.log");
  std::vector<std::string> lines = FileLines(logs + "/zqclient.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG3\\] shown").Matches(lines[0])) << lines[0];

  // A second instance appends to the same file.
  ASSERT_EQ(open_log("zqclient-3.log"), 0);
  log_printf(0, "again");
  EXPECT_EQ(FileLines(logs + "/zqclient.log").size(), 3u);  // shown, closing line, again

  // Absolute names are used as they are, again only the file name rewritten.
  ASSERT_EQ(open_log((logs + "/app-7.log").c_str()), 0);
  EXPECT_TRUE(PathExists(logs + "/app.log"));
}

// The same level as in the test before, but this name keeps full mode: the 100 is still taken off,
// while the file keeps its "-1".
TEST_F(LoggerOpen, ServerNameStaysInFullMode) {
  log_level = 103;
  ASSERT_EQ(open_log("zqserver-1.log"), 0);
  EXPECT_EQ(log_simple, 0);
  EXPECT_EQ(log_level, 3);
  EXPECT_TRUE(PathExists(file("zqserver-1.log")));
  ASSERT_STREQ(log_fname, file("zqserver-1.log").c_str());
}

TEST_F(LoggerOpen, SimpleModeOpenFailure) {
  log_level = 100;
  std::string screen;
  {
    StderrCapture capture;
    EXPECT_EQ(open_log("nodir/s.log"), -1);
    screen = capture.Text();
  }
  EXPECT_EQ(screen, "Error opening logfile " + file("nodir/s.log") + " because: " + strerror(ENOENT) + "\n");
  // Common Linux file systems accept names of up to 255 bytes, so it is the logger that refuses
  // this one. The capture only keeps the error text out of the test output.
  std::string tooLong(200, 'n');
  {
    StderrCapture capture;
    EXPECT_EQ(open_log(tooLong.c_str()), -1);
  }
}

// A log appended to (simple mode, a log carried over by the rename flag) is
// never written through a link, a FIFO or a hard link planted at its name:
// the open fails and the message is lost instead.
TEST_F(LoggerOpen, AppendedLogsAreNeverWrittenThroughWhatWasPlanted) {
  // g_errmsg_proc takes a plain function, so the lambda cannot capture seen and reaches it through
  // this static pointer. The vector must outlive every call made through it.
  static std::vector<std::string>* sink;
  std::vector<std::string> seen;
  sink = &seen;
  for (Planted kind : kThroughPlants) {
    SCOPED_TRACE(PlantedName(kind));
    ResetLogger();
    SetLogDir(dir());
    Trap trap(kind, file("zqclient.log"), file("victim"));
    log_level = 100;
    {
      StderrCapture capture;
      // Simple mode turns zqclient-2.log into zqclient.log, which is exactly where the trap lies.
      EXPECT_EQ(open_log("zqclient-2.log"), -1);
    }
    EXPECT_EQ(trap.WrittenThrough(), "");

    ResetLogger();
    g_errmsg_proc = [](const char* text) {
      sink->push_back(text);
      return 0;
    };
    // The flag makes a full-mode open carry the old contents on instead of starting an empty file,
    // so this half appends as well.
    SetLogRenameFlag(1);
    EXPECT_EQ(OpenLog(file("zqclient.log").c_str()), -1);
    // After the failed open the log is /dev/null, so the call still returns a positive count
    // although the message is kept nowhere.
    EXPECT_GT(log_printf(0, "carried over"), 0);
    EXPECT_EQ(trap.WrittenThrough(), "");
  }
  // One report for each of the three kinds, from the full-mode half.
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(LoggerOpen, FullModeFileModeAndCloseOnExec) {
  // With this mask a plain create with mode 0660 would end up as 0600, so the check below shows
  // that the mode does not depend on the caller's umask. The mask belongs to the whole process and
  // is put back before an assertion can leave the test.
  mode_t old = umask(077);
  int rc = open_log("t.log");
  umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st;
  ASSERT_EQ(stat(file("t.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  FILE* stream = SetLogStream(nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_NE(g_base_fname, nullptr);
  EXPECT_EQ(std::string(g_base_fname), file("t.log"));
}

// Opening in full mode empties the log and deletes its numbered files, compressed ones too, while
// a log with another stem is left alone.
TEST_F(LoggerOpen, FullModeStartsEmptyAndRemovesNumberedFiles) {
  ASSERT_TRUE(WriteFile(file("z.log"), "old contents\n"));
  ASSERT_TRUE(WriteFile(file("z_1.log"), "old\n"));
  ASSERT_TRUE(WriteFile(file("z_2.log.gz"), "old\n"));
  ASSERT_TRUE(WriteFile(file("other.log"), "kept\n"));
  ASSERT_EQ(open_log("z.log"), 0);
  log_printf(0, "new");
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"z.log", "other.log"}));
  std::vector<std::string> lines = FileLines(file("z.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "new");
}

TEST_F(LoggerOpen, OpenFailureFallsBackToDevNull) {
  std::vector<std::string> seen;
  static std::vector<std::string>* sink;
  sink = &seen;
  g_errmsg_proc = [](const char* text) {
    sink->push_back(text);
    return 0;
  };
  // OpenLog reports the failure through its result and the error procedure, but still leaves a
  // usable stream on /dev/null, so callers may go on logging.
  EXPECT_EQ(OpenLog(file("nodir/t.log").c_str()), -1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Fatal error opening logfile " + file("nodir/t.log") + " because: " + strerror(ENOENT) + "\n");
  EXPECT_STREQ(log_fname, "/dev/null");
  FILE* stream = SetLogStream(nullptr);
  ASSERT_NE(stream, nullptr);
  struct stat got;
  struct stat null;
  ASSERT_EQ(fstat(fileno(stream), &got), 0);
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_EQ(got.st_rdev, null.st_rdev);
  EXPECT_GT(log_printf(0, "into the void"), 0);
}

TEST_F(LoggerOpen, OpenLogInSimpleModeReportsStatus) {
  log_level = 102;
  EXPECT_EQ(OpenLog(file("o.log").c_str()), 0);
  EXPECT_EQ(log_level, 2);
  EXPECT_EQ(log_simple, 1);
  std::vector<std::string> lines = FileLines(file("o.log"));
  ASSERT_EQ(lines.size(), 1u);
  // In simple mode OpenLog writes its own status line into the log; open_log does not.
  EXPECT_EQ(MessageOf(lines[0]), "OpenLog(" + file("o.log") + ") status = 0");
}

TEST_F(LoggerOpen, SetLogStreamSwapsAndRestores) {
  ASSERT_EQ(open_log("t.log"), 0);
  log_printf(0, "before");
  FILE* temp = tmpfile();
  ASSERT_NE(temp, nullptr);
  FILE* previous = SetLogStream(temp);
  ASSERT_NE(previous, nullptr);
  // Asking with null must not disturb the swap: temp is still in place and receives the next
  // message.
  EXPECT_EQ(SetLogStream(nullptr), temp);
  log_printf(0, "aside");
  // The old stream goes back before temp is closed below; otherwise the logger would be left
  // holding a closed FILE.
  EXPECT_EQ(SetLogStream(previous), temp);
  log_printf(0, "after");
  rewind(temp);
  char buf[256] = {};
  ASSERT_NE(fgets(buf, sizeof buf, temp), nullptr);
  EXPECT_EQ(MessageOf(buf), "aside\n");
  fclose(temp);
  std::vector<std::string> lines = FileLines(file("t.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(MessageOf(lines[0]), "before");
  EXPECT_EQ(MessageOf(lines[1]), "after");
  FlushLog();
}

// Both ends belong to the range. The result is 0 inside and -1 outside, so used directly as a
// condition it is true for values out of range.
TEST(LoggerMisc, InRange) {
  EXPECT_EQ(InRange(5, 1, 10), 0);
  EXPECT_EQ(InRange(1, 1, 10), 0);
  EXPECT_EQ(InRange(10, 1, 10), 0);
  EXPECT_EQ(InRange(0, 1, 10), -1);
  EXPECT_EQ(InRange(11, 1, 10), -1);
}

TEST(LoggerMisc, VersionAndFixedNames) {
  EXPECT_STREQ(ZQ_VERSION, "9.1.0-2.20161130_2144");
  // The order matters: the rotation tests expect LogfileExists to give 0 for a plain log and 1 for
  // a compressed one, matching these positions.
  EXPECT_STREQ(g_extns[0], ".log");
  EXPECT_STREQ(g_extns[1], ".log.gz");
  EXPECT_STREQ(g_errlog, "/var/log/vantrel-logger");
}

TEST(LoggerMisc, SetCloseOnExec) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  int fd = fileno(f);
  // The flag is cleared first so that finding it set afterwards can only be the work of
  // SetCloseOnExec.
  fcntl(fd, F_SETFD, 0);
  SetCloseOnExec(f);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  fclose(f);
  // A null stream must be tolerated; the test passes if the call returns.
  SetCloseOnExec(nullptr);
}

}  // namespace
}  // namespace zqtest
