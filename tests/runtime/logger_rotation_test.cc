// Size rotation into numbered files, carrying a log over to a new name, and
// the cleanup of old numbered files.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

using LoggerRotation = LoggerTest;

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Logs numbered lines until the log at path is rotated (its size drops).
// False when no rotation happened within 200 lines.
bool LogUntilRotated(const std::string& path, int* seq) {
  long long before = FileSize(path);
  for (int i = 0; i < 200; ++i) {
    log_printf(0, "line %04d of the rotation test", (*seq)++);
    long long now = FileSize(path);
    if (now < before) return true;
    before = now;
  }
  return false;
}

std::string Gunzip(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunShell("gzip -dc '" + path + "'", &out), 0);
  return out;
}

TEST_F(LoggerRotation, RotatesBySizeIntoFourFiles) {
  SetLogRotation("x", 1, 1, 4);
  EXPECT_EQ(g_logs_per_instance, 4);
  ASSERT_EQ(open_log("x.log"), 0);
  const std::string x = file("x.log");
  int seq = 0;

  // First rotation: the old file ends with the move note and the closing line,
  // the new one starts with the version line and the pointer to older logs.
  ASSERT_TRUE(LogUntilRotated(x, &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"x.log", "x_1.log"}));
  std::vector<std::string> old_lines = FileLines(file("x_1.log"));
  ASSERT_GE(old_lines.size(), 3u);
  const std::string& move = old_lines[old_lines.size() - 2];
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : Current log size = [0-9]+; Moving log file\\.\\.\\.  ").Matches(move))
      << move;
  long size = std::stol(move.substr(move.find("= ") + 2));
  EXPECT_GT(size + static_cast<long>(strlen("line %04d of the rotation test")), 1024);
  EXPECT_LE(size, 1024 + 80);
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : pid=[0-9]+ [0-9]+ : Log Closed").Matches(old_lines.back()))
      << old_lines.back();
  EXPECT_EQ(MessageOf(old_lines[0]), "line 0000 of the rotation test");
  std::vector<std::string> new_lines = FileLines(x);
  ASSERT_EQ(new_lines.size(), 3u);
  EXPECT_EQ(new_lines[0], "[9.1.0-2.20161130_2144, pid = " + std::to_string(getpid()) + "]: started (Log level=0)");
  EXPECT_EQ(new_lines[1], "Log size limit reached, starting new log file. For prior logs, check x-1*.log");
  char expect[64];
  snprintf(expect, sizeof expect, "line %04d of the rotation test", seq - 1);
  EXPECT_EQ(MessageOf(new_lines[2]), expect);

  std::string first = ReadFile(file("x_1.log"));
  ASSERT_TRUE(LogUntilRotated(x, &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"x.log", "x_1.log", "x_2.log"}));
  EXPECT_EQ(ReadFile(file("x_2.log")), first);

  ASSERT_TRUE(LogUntilRotated(x, &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"x.log", "x_1.log", "x_2.log", "x_3.log"}));
  EXPECT_EQ(ReadFile(file("x_3.log")), first);

  // After three rotations, with x_3 compressed: x_3.log.gz goes, the others
  // move up by one and a new x.log starts.
  ASSERT_EQ(RunShell("cd '" + dir() + "' && gzip x_3.log && gzip -t x_3.log.gz"), 0);
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"x.log", "x_1.log", "x_2.log", "x_3.log.gz"}));
  std::string c0 = ReadFile(x);
  std::string c1 = ReadFile(file("x_1.log"));
  std::string c2 = ReadFile(file("x_2.log"));
  ASSERT_TRUE(LogUntilRotated(x, &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"x.log", "x_1.log", "x_2.log", "x_3.log"}));
  EXPECT_EQ(ReadFile(file("x_3.log")), c2);
  EXPECT_EQ(ReadFile(file("x_2.log")), c1);
  EXPECT_EQ(ReadFile(file("x_1.log")).substr(0, c0.size()), c0);
  EXPECT_EQ(FileLines(x).size(), 3u);

  // A compressed numbered file keeps its extension when it moves up.
  std::string c2b = ReadFile(file("x_2.log"));
  ASSERT_EQ(RunShell("cd '" + dir() + "' && gzip x_2.log"), 0);
  ASSERT_TRUE(LogUntilRotated(x, &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"x.log", "x_1.log", "x_2.log", "x_3.log.gz"}));
  EXPECT_EQ(Gunzip(file("x_3.log.gz")), c2b);
}

TEST_F(LoggerRotation, SettingsWithoutSizeOrFilesTurnRotationOff) {
  SetLogRotation("b", 2, 0, 4);
  EXPECT_EQ(g_logs_per_instance, 1);
  ASSERT_EQ(open_log("b.log"), 0);
  for (int i = 0; i < 100; ++i) log_printf(0, "line %d with padding text to grow the file", i);
  EXPECT_EQ(Listing(dir()), std::set<std::string>{"b.log"});
  close_log();

  SetLogRotation("c", 2, 1, 1);
  EXPECT_EQ(g_logs_per_instance, 1);
  ASSERT_EQ(open_log("c.log"), 0);
  for (int i = 0; i < 100; ++i) log_printf(0, "line %d with padding text to grow the file", i);
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"b.log", "c.log"}));
  close_log();

  // A NULL base name keeps the previous one.
  SetLogRotation(nullptr, 3, 1, 2);
  EXPECT_EQ(g_logs_per_instance, 2);
  ASSERT_EQ(open_log("d.log"), 0);
  int seq = 0;
  ASSERT_TRUE(LogUntilRotated(file("d.log"), &seq));
  EXPECT_EQ(FileLines(file("d.log"))[1], "Log size limit reached, starting new log file. For prior logs, check c-3*.log");
  ASSERT_TRUE(LogUntilRotated(file("d.log"), &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"b.log", "c.log", "d.log", "d_1.log"}));
}

TEST_F(LoggerRotation, OwnStreamNeverRotates) {
  SetLogRotation("s", 0, 1, 4);
  ASSERT_EQ(open_log("s.log"), 0);
  FILE* temp = tmpfile();
  ASSERT_NE(temp, nullptr);
  FILE* previous = SetLogStream(temp);
  for (int i = 0; i < 100; ++i) log_printf(0, "line %d with padding text to grow the file", i);
  EXPECT_EQ(Listing(dir()), std::set<std::string>{"s.log"});
  EXPECT_EQ(SetLogStream(previous), temp);
  fclose(temp);
  int seq = 0;
  ASSERT_TRUE(LogUntilRotated(file("s.log"), &seq));
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"s.log", "s_1.log"}));
}

TEST_F(LoggerRotation, RenameFlagCarriesFilesToNewName) {
  SetLogRotation("a", 1, 1, 4);
  ASSERT_EQ(open_log("a-1.log"), 0);
  int seq = 0;
  ASSERT_TRUE(LogUntilRotated(file("a-1.log"), &seq));
  ASSERT_TRUE(LogUntilRotated(file("a-1.log"), &seq));
  log_printf(0, "last line of a-1");
  std::string c0 = ReadFile(file("a-1.log"));
  std::string c1 = ReadFile(file("a-1_1.log"));
  std::string c2 = ReadFile(file("a-1_2.log"));
  ASSERT_TRUE(WriteFile(file("a-2.log"), "stale instance\n"));
  ASSERT_TRUE(WriteFile(file("a-2_5.log"), "stale numbered file\n"));

  log_level = 6;
  SetLogRenameFlag(1);
  log_level = 0;
  SetLogRotation("a", 2, 1, 4);
  ASSERT_EQ(open_log("a-2.log"), 0);
  log_printf(0, "first line of a-2");
  // The stale a-2 files are cleaned up first (a-2_5.log has no a-2_1..4 before
  // it, so it stays); then the a-1 files take their numbers over.
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"a-2.log", "a-2_1.log", "a-2_2.log", "a-2_5.log"}));
  std::string carried = ReadFile(file("a-2.log"));
  EXPECT_EQ(carried.substr(0, c0.size()), c0);
  EXPECT_NE(carried.find("setting log rename flag 1"), std::string::npos);
  std::vector<std::string> lines = SplitLines(carried);
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : pid=[0-9]+ [0-9]+ : Log Closed").Matches(lines[lines.size() - 2]));
  EXPECT_EQ(MessageOf(lines.back()), "first line of a-2");
  EXPECT_EQ(ReadFile(file("a-2_1.log")), c1);
  EXPECT_EQ(ReadFile(file("a-2_2.log")), c2);

  // The flag is consumed: the next open starts empty.
  ASSERT_EQ(open_log("a-3.log"), 0);
  EXPECT_EQ(ReadFile(file("a-3.log")), "");
}

TEST_F(LoggerRotation, FailedRotationTurnsRotationOff) {
  std::vector<std::string> seen;
  static std::vector<std::string>* sink;
  sink = &seen;
  g_errmsg_proc = [](const char* text) {
    sink->push_back(text);
    return 0;
  };
  std::string logs = file("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  SetLogDir(logs);
  SetLogRotation("f", 0, 1, 4);
  ASSERT_EQ(open_log("f.log"), 0);
  log_printf(0, "before the move");
  // The directory goes away under the open log: the new file cannot be made.
  std::string moved = file("moved");
  ASSERT_EQ(rename(logs.c_str(), moved.c_str()), 0);
  int seq = 0;
  for (int i = 0; i < 100 && seen.empty(); ++i) log_printf(0, "line %04d of the rotation test", seq++);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Fatal error opening logfile " + logs + "/f.log because: " + strerror(ENOENT) + "\n");
  std::vector<std::string> lines = FileLines(moved + "/f.log");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[lines.size() - 2].find("Moving log file"), std::string::npos);
  EXPECT_NE(lines.back().find("Log Closed"), std::string::npos);

  // Rotation stays off for the rest of the process, even for a new log.
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  ASSERT_EQ(OpenLog((logs + "/f.log").c_str()), 0);
  for (int i = 0; i < 100; ++i) log_printf(0, "line %d with padding text to grow the file", i);
  EXPECT_EQ(Listing(logs), std::set<std::string>{"f.log"});
  EXPECT_GT(FileSize(logs + "/f.log"), 4096);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoggerRotation, CleanupCountsUntilFirstGap) {
  for (const char* name : {"y.log", "y_1.log.gz", "y_2.log", "y_4.log", "yy.log"}) {
    ASSERT_TRUE(WriteFile(file(name), "x\n"));
  }
  EXPECT_EQ(CleanupOldLogs(file("y.log").c_str()), 3);
  EXPECT_EQ(Listing(dir()), (std::set<std::string>{"y_4.log", "yy.log"}));
  EXPECT_EQ(CleanupOldLogs(file("y.log").c_str()), 0);

  // Names without a stem are refused and nothing is touched.
  EXPECT_EQ(CleanupOldLogs("y.lg"), -1);
  EXPECT_EQ(CleanupOldLogs(".log"), -1);
  EXPECT_EQ(CleanupOldLogs(nullptr), -1);

  // A file that cannot be deleted is reported and gives -1.
  std::vector<std::string> seen;
  static std::vector<std::string>* sink;
  sink = &seen;
  g_errmsg_proc = [](const char* text) {
    sink->push_back(text);
    return 0;
  };
  ASSERT_EQ(mkdir(file("w.log").c_str(), 0755), 0);
  EXPECT_EQ(CleanupOldLogs(file("w.log").c_str()), -1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "CleanupOldLogs(): Could not unlink " + file("w.log") + " because " + strerror(EISDIR) + " \n");
}

TEST_F(LoggerRotation, LogfileExistsPrefersPlainLog) {
  struct stat st;
  EXPECT_EQ(LogfileExists(file("e").c_str(), &st), -1);
  EXPECT_EQ(LogfileExists(nullptr, nullptr), -1);
  ASSERT_TRUE(WriteFile(file("e.log.gz"), "12345"));
  EXPECT_EQ(LogfileExists(file("e").c_str(), &st), 1);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_TRUE(WriteFile(file("e.log"), "12"));
  EXPECT_EQ(LogfileExists(file("e").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  EXPECT_EQ(LogfileExists(file("e").c_str(), nullptr), 0);
}

TEST_F(LoggerRotation, NoStemNoRotation) {
  SetLogRotation("n", 0, 1, 4);
  ASSERT_EQ(open_log("n.log"), 0);
  log_printf(0, "kept open");
  // Without a current path there is nothing to rotate; the log stays open.
  FreeLogRotation();
  EXPECT_EQ(GetNewLogFile(), -1);
  RenameLogs(file("m.log").c_str(), 1);
  SetLogRotation("n", 0, 1, 4);
  log_printf(0, "still open");
  EXPECT_EQ(FileLines(file("n.log")).size(), 2u);
  EXPECT_EQ(Listing(dir()), std::set<std::string>{"n.log"});
}

}  // namespace
}  // namespace zqtest
