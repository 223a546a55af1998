// The temporary-file owner: where and how the file is made (with a name, or
// with none in the directory), its removal when the owner goes (also after a
// move, also when someone removed it first), the owner that could not make
// one, errno left alone by the removal, the ini access and file copies that
// reach a held file through the file made whatever stands at its name, and
// every end of a process that holds files, stop signals and SIGKILL
// included. Then the file written whole and put at its fixed name. (The
// removal at exit of a name that no owner removed is MakeTempName's, in
// paths_test.)
#include "runtime/tempfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/filecopy.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/temp_names.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

using Reach = TempFile::Reach;

const char* ReachName(Reach reach) { return reach == Reach::kName ? "named" : "without a name"; }

TEST(TempFile, MadeEmptyAndPrivateInTheDirectory) {
  for (Reach reach : {Reach::kName, Reach::kDescriptor}) {
    SCOPED_TRACE(ReachName(reach));
    TempDir dir;
    mode_t old = umask(0);
    TempFile file(dir.path().c_str(), "pre_", reach);
    umask(old);
    ASSERT_TRUE(file);
    const std::string name = file.name();
    EXPECT_EQ(name.rfind(dir.path() + "/pre_", 0), 0u) << name;
    EXPECT_EQ(name.size(), dir.path().size() + 1 + 4 + 6) << name;
    struct stat st {};
    ASSERT_EQ(fstat(file.fd(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    struct stat folder {};
    ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
    EXPECT_EQ(st.st_dev, folder.st_dev) << "made on the directory's file system";
    if (reach == Reach::kName) {
      struct stat named {};
      ASSERT_EQ(lstat(file.name(), &named), 0);
      EXPECT_EQ(named.st_ino, st.st_ino);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{name.substr(dir.path().size() + 1)});
    } else {
      EXPECT_EQ(st.st_nlink, 0u);
      EXPECT_FALSE(PathExists(name));
      EXPECT_TRUE(DirectoryNames(dir.path()).empty());
    }

    TempFile other(dir.path().c_str(), "pre_", reach);
    ASSERT_TRUE(other);
    EXPECT_NE(name, other.name());
  }
}

TEST(TempFile, RemovedWhenTheOwnerGoes) {
  TempDir dir;
  std::string name;
  {
    TempFile file(dir.path().c_str(), "gone");
    ASSERT_TRUE(file);
    name = file.name();
    ASSERT_TRUE(WriteFile(name, "contents"));
  }
  EXPECT_FALSE(PathExists(name));

  // Someone removed it first: nothing else is touched.
  {
    TempFile file(dir.path().c_str(), "gone");
    ASSERT_TRUE(file);
    name = file.name();
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_TRUE(WriteFile(dir.file("neighbour"), "x"));
  }
  EXPECT_FALSE(PathExists(name));
  EXPECT_TRUE(PathExists(dir.file("neighbour")));

  // Without a name: nothing at its key is ever removed.
  {
    TempFile file(dir.path().c_str(), "gone", Reach::kDescriptor);
    ASSERT_TRUE(file);
    name = file.name();
    ASSERT_TRUE(WriteFile(name, "someone else's"));
  }
  EXPECT_EQ(ReadFile(name), "someone else's");
}

TEST(TempFile, MovesHandTheFileOver) {
  TempDir dir;
  TempFile first(dir.path().c_str(), "m");
  ASSERT_TRUE(first);
  const std::string a = first.name();
  std::string b;
  {
    TempFile second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.name(), nullptr);
    EXPECT_EQ(first.fd(), -1);
    EXPECT_EQ(a, second.name());

    // Assignment removes what the target held and keeps the other's file.
    TempFile third(dir.path().c_str(), "m");
    ASSERT_TRUE(third);
    b = third.name();
    third = std::move(second);
    EXPECT_FALSE(PathExists(b));
    EXPECT_TRUE(PathExists(a));
    EXPECT_EQ(a, third.name());
    EXPECT_FALSE(second);
    first = std::move(third);
  }
  EXPECT_TRUE(PathExists(a)) << "a moved-from owner removed the file";
  // The file goes on being reached through its descriptor by the new owner.
  UniqueFd fd;
  ASSERT_TRUE(OpenHeldTempFile(a.c_str(), &fd));
  EXPECT_TRUE(fd.valid());
  EXPECT_FALSE(OpenHeldTempFile(b.c_str(), &fd));
  first = TempFile();
  EXPECT_FALSE(PathExists(a));
  EXPECT_FALSE(OpenHeldTempFile(a.c_str(), &fd));
}

// Where another user may write the directory, the name of a held file can be
// taken away, or replaced by a link to a root-only file, a FIFO, a directory
// or a hard link to that file (a file without a name: something put at its
// key). The ini writers and readers and the copies handed the name still
// work on the file made, and nothing planted is opened, written through or
// replaced.
TEST(TempFile, ReachedThroughTheFileMadeWhateverStandsAtItsName) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("source"), "[Copied]\n  Key=from the source\n  Gone=soon\n"));
  ASSERT_TRUE(WriteFile(dir.file("more"), "[More]\n  Key=appended\n"));
  const std::optional<Planted> cases[] = {std::nullopt, Planted::kLink, Planted::kFifo, Planted::kDirectory,
                                          Planted::kHardLink};
  for (Reach reach : {Reach::kName, Reach::kDescriptor}) {
    for (const std::optional<Planted>& kind : cases) {
      SCOPED_TRACE(std::string(ReachName(reach)) + ", " +
                   (kind ? PlantedName(*kind) : "nothing at the name"));
      TempFile file(dir.path().c_str(), "t", reach);
      ASSERT_TRUE(file);
      const std::string name = file.name();
      EXPECT_EQ(unlink(name.c_str()) == 0, reach == Reach::kName);
      std::optional<Trap> trap;
      if (kind) trap.emplace(*kind, name, dir.file("victim"));
      struct stat planted {};
      if (kind) {
        ASSERT_EQ(lstat(name.c_str(), &planted), 0);
      }

      EXPECT_EQ(CopyFile(dir.file("source").c_str(), name.c_str()), 0);
      EXPECT_EQ(ini_put_data("Drive-C", "InclItems", "YES", name.c_str()), 0);
      EXPECT_EQ(ini_put_string("Drive-C", "InclName", "/etc|/home", name.c_str()), 0);
      EXPECT_EQ(AppendFile(dir.file("more").c_str(), name.c_str()), 0);
      EXPECT_EQ(ini_delete_key("Copied", "Gone", name.c_str()), 0);
      char value[64] = "";
      EXPECT_EQ(ini_get_string("Drive-C", "InclName", "", value, sizeof value, name.c_str()), 0);
      EXPECT_STREQ(value, "/etc|/home");
      // Copied out: what the file made holds.
      const std::string out = dir.file("out");
      ASSERT_EQ(CopyFile(name.c_str(), out.c_str()), 0);
      for (const auto& [section, key, want] :
           {std::tuple<const char*, const char*, const char*>{"Copied", "Key", "from the source"},
            {"Copied", "Gone", "<missing>"},
            {"Drive-C", "InclItems", "YES"},
            {"More", "Key", "appended"}}) {
        ini_get_string(section, key, "<missing>", value, sizeof value, out.c_str());
        EXPECT_STREQ(value, want) << section << " " << key;
      }

      if (trap) {
        EXPECT_EQ(trap->WrittenThrough(), "");
      }
      struct stat now {};
      if (!kind) {
        EXPECT_NE(lstat(name.c_str(), &now), 0) << "something was made at the name";
      } else {
        ASSERT_EQ(lstat(name.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, planted.st_ino);
        EXPECT_EQ(now.st_mode, planted.st_mode);
        if (kind == Planted::kDirectory) {
          ASSERT_EQ(RunShell("rm -rf '" + name + "'"), 0);
        } else {
          ASSERT_EQ(unlink(name.c_str()), 0);
        }
      }
    }
  }
}

// A file without a name under a fixed, predictable key: what stands at the
// key is never touched, the file is reached through the key, and a second
// file under the same key is refused.
TEST(TempFile, WithoutNameUnderAGivenKey) {
  TempDir dir;
  const std::string key = dir.file("j42.inc");
  ASSERT_TRUE(WriteFile(key, "planted\n"));
  TempFile file = TempFile::WithoutName(key.c_str());
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(file.name()), key);
  ASSERT_TRUE(WriteAll(file.fd(), "/etc\n"));
  UniqueFd held;
  ASSERT_TRUE(OpenHeldTempFile(key.c_str(), &held));
  std::string text;
  ASSERT_TRUE(ReadRest(held.get(), 0, &text));
  EXPECT_EQ(text, "/etc\n");
  errno = 0;
  EXPECT_FALSE(TempFile::WithoutName(key.c_str()));
  EXPECT_EQ(errno, EEXIST);
  file = TempFile();
  EXPECT_EQ(ReadFile(key), "planted\n");
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"j42.inc"});
}

TEST(TempFile, OneThatCannotBeMadeHoldsNone) {
  TempDir dir;
  for (Reach reach : {Reach::kName, Reach::kDescriptor}) {
    SCOPED_TRACE(ReachName(reach));
    errno = 0;
    TempFile file(dir.file("no/such/dir").c_str(), "x", reach);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(file);
    EXPECT_EQ(file.name(), nullptr);
    EXPECT_EQ(file.fd(), -1);
  }
  TempFile none;
  EXPECT_FALSE(none);
}

TEST(TempFile, RemovalLeavesErrnoAlone) {
  TempDir dir;
  {
    TempFile file(dir.path().c_str(), "e");
    ASSERT_TRUE(file);
    ASSERT_EQ(unlink(file.name()), 0);  // the removal itself will fail
    errno = EPERM;
  }
  EXPECT_EQ(errno, EPERM);
}

// A child process that makes a file of each kind in dir, writes into both,
// reports their names and, with `fork_again`, forks a grandchild (that does
// not execute a program), then waits for a signal. The names and the pids
// (child, grandchild or 0) through the arguments.
bool StartHolder(const std::string& dir, bool fork_again, std::vector<std::string>* names, pid_t* child,
                 pid_t* grandchild) {
  int report[2];
  if (pipe(report) != 0) return false;
  *child = fork();
  if (*child == 0) {
    close(report[0]);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    TempFile named(dir.c_str(), "named");
    TempFile unnamed(dir.c_str(), "unnamed", Reach::kDescriptor);
    if (!named || !unnamed || write(named.fd(), "data\n", 5) != 5 || write(unnamed.fd(), "data\n", 5) != 5)
      _exit(2);
    pid_t inner = 0;
    if (fork_again) {
      inner = fork();
      if (inner == 0) {
        close(report[1]);
        for (;;) pause();
      }
    }
    const std::string text =
        std::string(named.name()) + "\n" + unnamed.name() + "\n" + std::to_string(inner) + "\n";
    if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
    close(report[1]);
    for (;;) pause();
  }
  close(report[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  names->clear();
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    names->push_back(text.substr(start, end - start));
  if (*child < 0 || names->size() != 3) return false;
  *grandchild = static_cast<pid_t>(std::stol(names->back()));
  names->pop_back();
  return true;
}

// Kills the child with the signal and reaps it; whether it ended by that
// very signal.
bool KillAndReap(pid_t pid, int signo) {
  int status = 0;
  return kill(pid, signo) == 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) &&
         WTERMSIG(status) == signo;
}

// Kills a process that is not a child of this one with the signal; whether
// it has ended (a zombie its parent has not reaped) within a minute.
bool KillAndSeeItEnd(pid_t pid, int signo) {
  if (kill(pid, signo) != 0) return false;
  return WaitUntil(
      [pid] {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
      },
      60);
}

// Whatever stops a process that holds temporary files: a stop signal (TERM,
// INT, HUP, QUIT) leaves nothing in the directory and still ends the process
// by that signal; SIGKILL leaves only the file that had to have a name. A
// process forked from the holder that has not executed a program yet
// removes nothing of the holder's when a stop signal ends it.
TEST(TempFile, NoStopSignalLeavesAFileBehind) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signo));
    TempDir dir;
    std::vector<std::string> names;
    pid_t child = 0;
    pid_t grandchild = 0;
    ASSERT_TRUE(StartHolder(dir.path(), signo != SIGKILL, &names, &child, &grandchild));
    const std::string named = names[0].substr(dir.path().size() + 1);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{named});
    EXPECT_FALSE(PathExists(names[1]));
    if (grandchild > 0) {
      EXPECT_TRUE(KillAndSeeItEnd(grandchild, signo));
      EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{named})
          << "the forked process removed the file";
    }
    EXPECT_TRUE(KillAndReap(child, signo));
    EXPECT_EQ(DirectoryNames(dir.path()),
              signo == SIGKILL ? std::vector<std::string>{named} : std::vector<std::string>{});
  }
}

// The stop signals are handled only while a file with a name is held, and
// only where their action was the default: an ignored or handled signal
// keeps its action, and the default comes back once the last name has gone.
TEST(TempFile, StopSignalsKeepTheProgramsActions) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before_hup {};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before_hup), 0);
  auto action = [](int signo) {
    struct sigaction now {};
    sigaction(signo, nullptr, &now);
    return now.sa_handler;
  };
  ASSERT_EQ(action(SIGTERM), SIG_DFL);
  TempDir dir;
  {
    TempFile unnamed(dir.path().c_str(), "u", Reach::kDescriptor);
    EXPECT_EQ(action(SIGTERM), SIG_DFL);
    TempFile first(dir.path().c_str(), "n");
    TempFile second(dir.path().c_str(), "n");
    EXPECT_NE(action(SIGTERM), SIG_DFL);
    EXPECT_NE(action(SIGQUIT), SIG_DFL);
    EXPECT_EQ(action(SIGHUP), SIG_IGN);
    first = TempFile();
    EXPECT_NE(action(SIGTERM), SIG_DFL);
  }
  EXPECT_EQ(action(SIGTERM), SIG_DFL);
  EXPECT_EQ(action(SIGINT), SIG_DFL);
  EXPECT_EQ(action(SIGQUIT), SIG_DFL);
  EXPECT_EQ(action(SIGHUP), SIG_IGN);
  sigaction(SIGHUP, &before_hup, nullptr);
}

// A file written whole and put at its fixed name: until then nothing of it
// is in the directory; putting it there replaces what was planted at the
// name without writing through it, with the mode asked for whatever the
// umask; a file dropped, or one that cannot be put there (a directory at
// the name), leaves nothing behind; a directory that is not there makes
// nothing.
TEST(ReplacementFile, PutInPlaceWholeOrNotAtAll) {
  TempDir dir;
  const std::string name = dir.file("j42.inc");
  for (Planted kind : kThroughPlants) {
    SCOPED_TRACE(PlantedName(kind));
    Trap trap(kind, name, dir.file("victim"));
    const std::vector<std::string> before = DirectoryNames(dir.path());
    ReplacementFile file;
    const mode_t mask = umask(0);
    ASSERT_TRUE(file.Open(name.c_str(), 0640)) << strerror(errno);
    umask(mask);
    EXPECT_NE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(WriteAll(file.fd(), "/etc\n"));
    EXPECT_EQ(DirectoryNames(dir.path()), before);
    ASSERT_TRUE(file.PutInPlace()) << strerror(errno);
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(trap.WrittenThrough(), "");
    EXPECT_EQ(CheckMadeAnew(name, 0640), "");
    EXPECT_EQ(ReadFile(name), "/etc\n");
    EXPECT_EQ(DirectoryNames(dir.path()), before);
  }

  const std::vector<std::string> before = DirectoryNames(dir.path());
  {
    ReplacementFile dropped;
    ASSERT_TRUE(dropped.Open(dir.file("dropped").c_str(), 0600));
    ASSERT_TRUE(WriteAll(dropped.fd(), "x"));
  }
  EXPECT_EQ(DirectoryNames(dir.path()), before);

  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ReplacementFile refused;
  ASSERT_TRUE(refused.Open(dir.file("folder").c_str(), 0600));
  errno = 0;
  EXPECT_FALSE(refused.PutInPlace());
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(DirectoryNames(dir.file("folder")).empty());
  ASSERT_EQ(rmdir(dir.file("folder").c_str()), 0);
  EXPECT_EQ(DirectoryNames(dir.path()), before);

  ReplacementFile none;
  errno = 0;
  EXPECT_FALSE(none.Open(dir.file("none/j1.inc").c_str(), 0640));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(none.fd(), -1);
  EXPECT_FALSE(none.PutInPlace());
  EXPECT_EQ(DirectoryNames(dir.path()), before);
}

// A file that takes another's place keeps the owner and the mode given,
// the set-group bit included (which a change of owner clears), and has mode
// 0600 until it is put in place (a new owner gives it no other mode); one
// put in place with its descriptor kept stays open under the lock taken
// before: another open of the name waits for it.
TEST(ReplacementFile, OwnerModeAndTheDescriptorKept) {
  TempDir dir;
  const std::string name = dir.file("table");
  ASSERT_TRUE(WriteFile(name, "old\n"));
  ReplacementFile file;
  auto mode = [&] {
    struct stat made {};
    EXPECT_EQ(fstat(file.fd(), &made), 0);
    return made.st_mode & 07777;
  };
  ASSERT_TRUE(file.Open(name.c_str(), 02750));
  EXPECT_EQ(mode(), 0600u);
  ASSERT_TRUE(file.SetOwner(65534, 65534)) << strerror(errno);
  EXPECT_EQ(mode(), 0600u);
  ASSERT_TRUE(WriteAll(file.fd(), "new\n"));
  ASSERT_EQ(flock(file.fd(), LOCK_EX), 0);
  UniqueFd kept;
  ASSERT_TRUE(file.PutInPlace(&kept)) << strerror(errno);
  ASSERT_TRUE(kept.valid());
  EXPECT_EQ(file.fd(), -1);
  EXPECT_TRUE(NamesFile(name.c_str(), kept.get()));
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_EQ(ReadFile(name), "new\n");
  UniqueFd other(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  kept.reset();
  EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"table"});
}

// ReplaceFileWhole through it: the old file or the new one, never a part,
// also at a name as long as a name may be (the temporary name beside it is
// shorter).
TEST(ReplacementFile, ReplaceFileWholeReplacesTheFile) {
  TempDir dir;
  for (const std::string& base : {std::string("pid"), std::string(NAME_MAX, 'p')}) {
    const std::string name = dir.file(base);
    ASSERT_TRUE(WriteFile(name, "old\n"));
    ASSERT_TRUE(ReplaceFileWhole(name.c_str(), "4711\n", 0644)) << strerror(errno);
    EXPECT_EQ(ReadFile(name), "4711\n");
    EXPECT_EQ(CheckMadeAnew(name, 0644), "");
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{base});
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

}  // namespace
}  // namespace zqtest
