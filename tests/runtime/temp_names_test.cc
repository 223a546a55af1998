// A held name of the owner's choosing: what Remove, Leave and a second Hold
// remove and keep, the process forked from the holder that removes nothing
// of its, and the ends of a holding process (a stop signal, exit) that
// remove the file, or a held folder with the names held inside it.
#include "runtime/temp_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/process.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

TEST(HeldTempName, RemovesOnlyTheNameItHolds) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  ASSERT_TRUE(WriteFile(a, "a\n"));
  ASSERT_TRUE(WriteFile(b, "b\n"));
  HeldTempName held;
  EXPECT_FALSE(held.held());
  ASSERT_TRUE(held.Hold(a.c_str()));
  EXPECT_TRUE(held.held());
  EXPECT_STREQ(held.name(), a.c_str());
  // A second name takes the place of the first, whose file stays.
  ASSERT_TRUE(held.Hold(b.c_str()));
  EXPECT_EQ(held.Remove(), 0);
  EXPECT_FALSE(held.held());
  EXPECT_TRUE(PathExists(a));
  EXPECT_FALSE(PathExists(b));
  // Once removed, the name is no longer held: what is put there later stays.
  ASSERT_TRUE(WriteFile(b, "later\n"));
  errno = 0;
  EXPECT_EQ(held.Remove(), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(PathExists(b));
  // Leave keeps the file.
  ASSERT_TRUE(held.Hold(a.c_str()));
  held.Leave();
  EXPECT_FALSE(held.held());
  EXPECT_EQ(held.Remove(), -1);
  EXPECT_TRUE(PathExists(a));
  // Names that cannot be held.
  EXPECT_FALSE(held.Hold(nullptr));
  EXPECT_FALSE(held.Hold(""));
  EXPECT_FALSE(held.Hold(std::string(PATH_MAX, 'x').c_str()));
  EXPECT_FALSE(held.held());
}

// A held folder goes with the names held inside it; what is not held there
// keeps it (and its files) in place.
TEST(HeldTempName, AFolderGoesWithTheNamesHeldInIt) {
  TempDir dir;
  const std::string folder = dir.file("folder"), inside = folder + "/log", beside = dir.file("folder-log");
  ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
  ASSERT_TRUE(WriteFile(inside, "x\n"));
  ASSERT_TRUE(WriteFile(beside, "x\n"));
  HeldTempName held_folder, held_inside, held_beside;
  ASSERT_TRUE(held_folder.HoldDirectory(folder.c_str()));
  ASSERT_TRUE(held_inside.Hold(inside.c_str()));
  ASSERT_TRUE(held_beside.Hold(beside.c_str()));  // a name that only begins like the folder's
  EXPECT_EQ(held_folder.Remove(), 0);
  EXPECT_FALSE(PathExists(folder));
  EXPECT_TRUE(PathExists(beside));
  EXPECT_TRUE(held_inside.held());  // removed, but its owner still holds it
  EXPECT_FALSE(held_folder.held());

  // Something that nobody holds stays, and so does the folder.
  ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
  ASSERT_TRUE(WriteFile(inside, "x\n"));
  ASSERT_TRUE(WriteFile(folder + "/other", "o\n"));
  ASSERT_TRUE(held_folder.HoldDirectory(folder.c_str()));
  errno = 0;
  EXPECT_EQ(held_folder.Remove(), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_FALSE(PathExists(inside));
  EXPECT_EQ(ReadFile(folder + "/other"), "o\n");
  EXPECT_FALSE(held_folder.held());
}

// Neither its owner's Remove nor the removal at a stop signal or at exit in
// the forked process touches the holder's file or folder.
TEST(HeldTempName, AProcessForkedFromTheHolderRemovesNothing) {
  TempDir dir;
  const std::string path = dir.file("held"), folder = dir.file("folder"), inside = folder + "/held";
  ASSERT_TRUE(WriteFile(path, "x\n"));
  ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
  ASSERT_TRUE(WriteFile(inside, "x\n"));
  HeldTempName held, held_folder, held_inside;
  ASSERT_TRUE(held.Hold(path.c_str()));
  ASSERT_TRUE(held_folder.HoldDirectory(folder.c_str()));
  ASSERT_TRUE(held_inside.Hold(inside.c_str()));
  const pid_t child = fork();
  if (child == 0) {
    errno = 0;
    bool refused = held.Remove() == -1 && errno == ENOENT && !held.held();
    errno = 0;
    refused = refused && held_folder.Remove() == -1 && errno == ENOENT && !held_folder.held();
    UnlinkTempNames();
    RemoveTempNames();
    _exit(refused ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(PathExists(path));
  EXPECT_TRUE(PathExists(inside));
  EXPECT_TRUE(held.held());
  EXPECT_TRUE(held_folder.held());
  EXPECT_EQ(held.Remove(), 0);
  EXPECT_EQ(held_folder.Remove(), 0);
  EXPECT_FALSE(PathExists(folder));
}

// A child that holds the name (and, with `leave`, lets it go again), reports
// over a pipe and then either exits with status 0 or waits for a signal.
// With a folder, the path is a file in it, and the child holds the folder
// first.
pid_t StartHolder(const std::string& path, bool leave, bool exit_at_once, const std::string& folder = "") {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    HeldTempName held_folder, held;
    if (!folder.empty() && !held_folder.HoldDirectory(folder.c_str())) _exit(2);
    if (!held.Hold(path.c_str())) _exit(2);
    if (leave) {
      held.Leave();
      held_folder.Leave();
    }
    if (write(ready[1], "r", 1) != 1) _exit(3);
    if (exit_at_once) exit(0);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool reported = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return reported ? child : -1;
}

// How the child ended: its signal, or 1000 + its exit status.
int Ended(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

// Every end of the holder but SIGKILL removes the file, and a stop signal
// still ends it by that signal; a name let go stays.
TEST(HeldTempName, EveryEndOfTheHolderButSigkillRemovesTheFile) {
  struct Case {
    int signo;  // 0: exit
    bool leave;
    bool removed;
  } cases[] = {
      {SIGTERM, false, true}, {SIGINT, false, true},   {SIGHUP, false, true},  {SIGQUIT, false, true},
      {0, false, true},       {SIGKILL, false, false}, {SIGTERM, true, false}, {0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signo != 0 ? strsignal(c.signo) : "exit") + (c.leave ? ", let go" : ""));
    for (bool in_folder : {false, true}) {
      SCOPED_TRACE(in_folder ? "in a held folder" : "a file");
      TempDir dir;
      const std::string folder = in_folder ? dir.file("folder") : "";
      if (in_folder) {
        ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
      }
      const std::string path = in_folder ? folder + "/held" : dir.file("held");
      ASSERT_TRUE(WriteFile(path, "x\n"));
      const pid_t child = StartHolder(path, c.leave, c.signo == 0, folder);
      ASSERT_GT(child, 0);
      if (c.signo != 0) {
        ASSERT_EQ(kill(child, c.signo), 0);
      }
      EXPECT_EQ(Ended(child), c.signo != 0 ? c.signo : 1000);
      EXPECT_EQ(PathExists(path), !c.removed);
      if (in_folder) {
        EXPECT_EQ(PathExists(folder), !c.removed);
      }
    }
  }
}

// How the child ended, as Ended, waiting at most the generous bound (-2
// when it still ran then: it is killed).
int EndedInTime(pid_t child) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -2;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

// EndBySignal removes what the process holds, whoever calls it: a handler of
// the program (the stack dump's end of a crash) or the program itself. It
// removes nothing twice: a name that a handler removed before (the console's
// clean-up) and that is taken again meanwhile stays. A fault in the middle
// of the removal ends the process by that fault, even with a handler that
// would come back into the removal.
TEST(EndBySignalHeld, RemovesTheNamesOnceAndAFaultInTheRemovalEndsIt) {
  enum class Via { kCrashHandler, kProgram, kRemovedBefore, kFaultInTheRemoval };
  struct Case {
    const char* what;
    Via via;
    int signo;         // sent to the child, or passed to EndBySignal by it
    int ended;         // the signal that ends it
    bool file_kept;    // the file is still there afterwards
    bool folder_kept;  // and the folder
  } cases[] = {
      {"SIGSEGV's handler", Via::kCrashHandler, SIGSEGV, SIGSEGV, false, false},
      {"SIGBUS's handler", Via::kCrashHandler, SIGBUS, SIGBUS, false, false},
      {"the program", Via::kProgram, SIGTERM, SIGTERM, false, false},
      {"removed before, taken again", Via::kRemovedBefore, SIGUSR1, SIGTERM, true, true},
      {"a fault in the removal", Via::kFaultInTheRemoval, SIGTERM, SIGSEGV, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    static std::string folder, path;
    folder = dir.file("folder");
    path = folder + "/held";
    ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
    ASSERT_TRUE(WriteFile(path, "x\n"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      HeldTempName held_folder, held;
      if (!held_folder.HoldDirectory(folder.c_str()) || !held.Hold(path.c_str())) _exit(2);
      struct sigaction act {};
      sigemptyset(&act.sa_mask);
      // The stack dump's end of a crash.
      act.sa_handler = [](int signo) { EndBySignal(signo); };
      for (int signo : {SIGSEGV, SIGBUS}) sigaction(signo, &act, nullptr);
      static TempNameEntry unreadable;
      switch (c.via) {
        case Via::kCrashHandler:
          break;
        case Via::kProgram:
          EndBySignal(c.signo);
        case Via::kRemovedBefore:
          // A handler that removes the names itself, after which the name is
          // taken again, before the end.
          act.sa_handler = [](int) {
            UnlinkTempNames();
            mkdir(folder.c_str(), 0700);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
            EndBySignal(SIGTERM);
          };
          sigaction(SIGUSR1, &act, nullptr);
          break;
        case Via::kFaultInTheRemoval: {
          // A folder's entry whose name lies in memory that is gone: the
          // removal faults on it.
          void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (page == MAP_FAILED) _exit(2);
          strcpy(static_cast<char*>(page), "/nowhere");
          munmap(page, 4096);
          unreadable.name = static_cast<const char*>(page);
          unreadable.directory = true;
          EnterTempName(&unreadable);
          held.Hold(path.c_str());  // newest again: removed before the fault
          break;
        }
      }
      if (write(ready[1], "r", 1) != 1) _exit(3);
      for (;;) pause();
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    char r = 0;
    const bool reported = read(ready[0], &r, 1) == 1;
    close(ready[0]);
    if (c.via != Via::kProgram) {
      ASSERT_TRUE(reported);
      ASSERT_EQ(kill(child, c.signo), 0);
    }
    EXPECT_EQ(EndedInTime(child), c.ended);
    EXPECT_EQ(PathExists(path), c.file_kept);
    EXPECT_EQ(PathExists(folder), c.folder_kept);
  }
}

}  // namespace
}  // namespace zqtest
