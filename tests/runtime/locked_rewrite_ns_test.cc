// zq-test-nsrun
// Whole-text writes of the files that processes share under a flock (the
// ini files and the task table): whatever stops a write (a full file system,
// a file size limit, SIGKILL at any point of the write of a large file)
// leaves the old text or the new one whole, with -1 and a log line where the
// call returns; a process that waited for the lock of a file replaced
// meanwhile works on the new file, and two writers and a reader lose no
// update; owner, mode and a symbolic link stay; the files that no new file
// may replace (hard links, a folder or an owner the writer may not write or
// give, a temporary file of the process) are written in place and put back
// when the write fails. Then where the replacement is refused (a file bound
// onto its name, a name of NAME_MAX characters, a file system that refuses a
// step of it) the write goes into the file itself; the new file is open to
// no one else before its owner is final, and at no system call of the write
// grants anyone more than the old file (a user its folder's default access
// control list names, racing for it, opens none); a file size limit ends no
// write part way; four writers on ext4 lose nothing, a file's number passed
// on to a newer file is not taken for the file closed, and a file put at the
// name by a program that takes no lock is written anew. Last, what the file
// holds besides its text stays, and an append-only or immutable file or
// folder is never replaced.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/line_records.h"
#include "runtime/tempfile.h"
#include "tests/support/log_capture.h"
#include "tests/support/syscall_control.h"
#include "tests/support/text_list.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using zqtest::ChildText;
using zqtest::DirectoryNames;
using zqtest::InSystemCall;
using zqtest::LogCapture;
using zqtest::ReadFile;
using zqtest::RefusedCall;
using zqtest::RefuseSystemCalls;
using zqtest::SyscallInfo;
using zqtest::TempDir;
using zqtest::TraceSystemCalls;
using zqtest::WaitUntil;
using zqtest::WriteFile;

constexpr uid_t kNobody = 65534;

// ---- The files and the operations --------------------------------------------------

// stem followed by the number.
std::string Named(const char* stem, long number) {
  std::string name = stem;
  name += std::to_string(number);
  return name;
}

// "  key=value" padded with blanks to 77 columns, as ini_put_string writes a
// new key line.
void KeyLine(std::string* text, const std::string& key, const std::string& value) {
  std::string line = "  " + key + "=" + value;
  if (line.size() < 77) line.append(77 - line.size(), ' ');
  *text += line + "\n";
}

// Ends a text with a comment line that makes it exactly size bytes long.
void PadTo(std::string* text, size_t size) {
  if (text->size() + 3 > size) {
    ADD_FAILURE() << "a fixture of " << text->size() << " bytes does not fit in " << size;
    return;
  }
  *text += "# " + std::string(size - text->size() - 3, '=') + "\n";
}

// An ini file of exactly size bytes: the sections every operation works on
// (Mid, Items, Src, List) in the middle of bulk sections that fill it.
std::string IniText(size_t size) {
  std::string head = "[Head]\n";
  KeyLine(&head, "a", "1");
  std::string middle = "[Mid]\n";
  for (int i = 0; i < 8; ++i) KeyLine(&middle, Named("k", i), Named("value ", i));
  middle += "[Items]\n";
  KeyLine(&middle, "ItemCount", "2");
  KeyLine(&middle, "Item0", "first");
  KeyLine(&middle, "Item1", "second");
  middle += "[Src]\n";
  for (int i = 0; i < 12; ++i) KeyLine(&middle, Named("s", i), std::string(60, static_cast<char>('a' + i)));
  middle += "[List]\t# APLIST\n\tITEM0 = one\n\tITEM1 = two\n";
  const size_t fixed = head.size() + middle.size() + 2 * sizeof "[BulkN]" + 80;
  const size_t lines = size > fixed ? (size - fixed) / 78 : 0;
  std::string bulk[2];
  for (size_t i = 0; i < lines; ++i) KeyLine(&bulk[i % 2], Named("b", i), Named("bulk value ", i));
  std::string text = head + "[Bulk0]\n" + bulk[0] + middle + "[Bulk1]\n" + bulk[1];
  PadTo(&text, size);
  return text;
}

// A task table of exactly size bytes: records with comments before some,
// and the record "middle" half way.
std::string TaskTableText(size_t size) {
  std::string text;
  bool middle = false;
  for (int i = 0; text.size() + 120 < size; ++i) {
    if (!middle && text.size() >= size / 2) {
      text += "# the middle job\nmiddle\t4242\tclient\t1\n";
      middle = true;
    }
    if (i % 10 == 0) text += Named("# job ", i) + "\n";
    char line[64];
    snprintf(line, sizeof line, "r%07d\t%d\tclient\t%d\n", i, 1000 + i, i % 7);
    text += line;
  }
  PadTo(&text, size);
  return text;
}

// A list of n texts "<stem><i>", destroyed with the object.
struct TextList {
  APLIST list;
  TextList(int n, const char* stem) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(stem + std::to_string(i));
    list = zqtest::MakeTextList(texts);
  }
  ~TextList() { DestroyAP(list); }
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;
};

int TaskTableDelete(const char* path, int) {
  if (dba_open(path) != 0) return -2;
  const int result = dba_delete("middle");
  dba_close();
  return result;
}

// One operation that rewrites a shared file.
struct Operation {
  const char* name;  // the function, as its log lines name it
  bool task_table;   // the file is a task table, else an ini file
  bool grows;        // the new text is longer than the old
  bool killed;       // one of those killed during the write of a large file
  // The operation on the file at path; items: the length of the lists it
  // writes. Its result.
  std::function<int(const char* path, int items)> run;

  // The file it works on, of exactly size bytes (made once for each size).
  const std::string& Text(size_t size) const {
    static std::map<std::pair<bool, size_t>, std::string> made;
    std::string& text = made[{task_table, size}];
    if (text.empty()) text = task_table ? TaskTableText(size) : IniText(size);
    return text;
  }
};

// The length of the lists written: as long as a list in the field, shorter
// in a large file (each item written scans the whole text).
constexpr int kItems = 120;
constexpr int kItemsInALargeFile = 10;

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"ini_put_string", false, true, true,
       [](const char* path, int) {
         return ini_put_string("Mid", "Big", std::string(3000, 'v').c_str(), path);
       }},
      {"ini_put_data", false, false, false,
       [](const char* path, int) { return ini_put_data("Mid", "k1", "short", path); }},
      {"ini_copy_section", false, true, true,
       [](const char* path, int) { return ini_copy_section("Src", "Mid", path); }},
      {"ini_rename_section", false, true, false,
       [](const char* path, int) { return ini_rename_section("Mid", "Moved", path); }},
      {"AplistToItemArray", false, true, true,
       [](const char* path, int n) {
         TextList items(n, "item ");
         return AplistToItemArray(items.list, "Items", path);
       }},
      {"WriteAPSection", false, true, false,
       [](const char* path, int n) {
         TextList items(n, "entry");
         return WriteAPSection("List", items.list, path);
       }},
      {"ini_delete_section", false, false, false,
       [](const char* path, int) { return ini_delete_section("Mid", path); }},
      {"ini_trim_file", false, false, false, [](const char* path, int) { return ini_trim_file(path); }},
      {"dba_delete", true, false, true, TaskTableDelete},
  };
  return operations;
}

// One operation of each road to the whole-text write: a key written, a
// file rewritten whole, a record removed from the task table (which goes on
// with the new file under its lock).
std::vector<Operation> OneOfEachRoad() { return {Operations()[0], Operations()[6], Operations().back()}; }

// What the operation makes of the text, done on a copy in dir.
std::string Expected(const Operation& op, const std::string& text, const TempDir& dir, int items = kItems) {
  const std::string copy = dir.file(std::string("expected.") + op.name);
  EXPECT_TRUE(WriteFile(copy, text));
  EXPECT_EQ(op.run(copy.c_str(), items), 0) << op.name;
  std::string result = ReadFile(copy);
  unlink(copy.c_str());
  EXPECT_EQ(result.size() > text.size(), op.grows) << op.name;
  return result;
}

// How a text differs from the old and the new one, for a failure message.
std::string Compared(const std::string& got, const std::string& old_text, const std::string& new_text) {
  if (got == old_text) return "the old text";
  if (got == new_text) return "the new text";
  auto common = [&](const std::string& other) {
    return std::mismatch(got.begin(), got.begin() + static_cast<long>(std::min(got.size(), other.size())),
                         other.begin())
               .first -
           got.begin();
  };
  return std::to_string(got.size()) + " bytes (old " + std::to_string(old_text.size()) + ", new " +
         std::to_string(new_text.size()) + "), the same as the old for " + std::to_string(common(old_text)) +
         " and as the new for " + std::to_string(common(new_text)) + " bytes";
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

FileId IdOf(const std::string& path) {
  struct stat st {};
  FileId id;
  if (stat(path.c_str(), &st) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool operator==(const FileId& a, const FileId& b) { return a.dev == b.dev && a.ino == b.ino; }

// ---- Whatever stops the write ------------------------------------------------------

// A tmpfs of the given size mounted at a new folder of dir (in the test's own
// mount namespace), unmounted when the object goes.
class SmallFileSystem {
 public:
  SmallFileSystem(const TempDir& dir, const char* size) : path_(dir.file("small")) {
    mkdir(path_.c_str(), 0755);
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) ADD_FAILURE() << "mount: " << strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::string& path() const { return path_; }
  // Fills what room is left with a file of its own.
  void Fill() const {
    UniqueFd fd(open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(4096, 'f');
    while (write(fd.get(), block.data(), block.size()) > 0) {
    }
    while (write(fd.get(), block.data(), 1) > 0) {
    }
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Writes past max_bytes fail with EFBIG (SIGXFSZ ignored) while the object
// lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t max_bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit low = old_;
    low.rlim_cur = max_bytes;
    if (setrlimit(RLIMIT_FSIZE, &low) != 0) ADD_FAILURE() << "setrlimit: " << strerror(errno);
    old_xfsz_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_xfsz_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  sighandler_t old_xfsz_ = SIG_DFL;
};

// 28 KiB, seven pages of the small file system: growing the file needs a
// page more.
constexpr size_t kSmallFile = 28 * 1024;

// On a full file system and under a file size limit, every operation leaves
// the file as it was or writes its whole new text: the ones that grow the
// file return -1 with a log line that names the function and the reason, and
// leave nothing beside the file. (In place, the writes stopped part way and
// left the new text cut where they stopped: keys of other sections, the
// section renamed and the items of a list lost.)
TEST(WholeText, AWriteThatCannotFinishLeavesTheOldText) {
  TempDir scratch("zqwhole");
  struct Stop {
    const char* name;
    const char* reason;  // strerror of the failure
  } stops[] = {{"a full file system", "No space left on device"}, {"a file size limit", "File too large"}};
  for (const Stop& stop : stops) {
    for (const Operation& op : Operations()) {
      SCOPED_TRACE(std::string(op.name) + " on " + stop.name);
      const std::string& old_text = op.Text(kSmallFile);
      const std::string new_text = Expected(op, old_text, scratch);
      SmallFileSystem fs(scratch, "64k");
      const std::string path = fs.path() + "/file";
      ASSERT_TRUE(WriteFile(path, old_text));
      const bool full = &stop == &stops[0];
      if (full) fs.Fill();
      const std::vector<std::string> before = DirectoryNames(fs.path());
      LogCapture log(2);
      int result = 0;
      {
        FileSizeLimit limit(full ? RLIM_INFINITY : old_text.size());
        result = op.run(path.c_str(), kItems);
      }
      const std::string got = ReadFile(path);
      EXPECT_EQ(DirectoryNames(fs.path()), before);
      if (result == 0) {
        EXPECT_TRUE(got == new_text) << Compared(got, old_text, new_text);
        EXPECT_FALSE(op.grows) << "it wrote what it had no room for";
        continue;
      }
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(got == old_text) << Compared(got, old_text, new_text);
      EXPECT_EQ(log.Count(std::string(op.name) + ": cannot write " + path + ": " + stop.reason), 1)
          << log.Messages();
    }
  }
}

// Kills pid once it has written the new text up to offset `at` (bytes there
// as in the new text and unlike the old) into the file at path or into any
// other file of the folder that it holds open, or once it is done. false
// when that does not come (the child is killed then too).
bool KillWhenWritten(pid_t pid, const std::string& path, const std::string& new_text, size_t at) {
  const size_t n = std::min<size_t>(64, new_text.size() - at);
  const std::string want = new_text.substr(at, n);
  const FileId old_file = IdOf(path);
  auto written = [&](const std::string& file) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::string bytes(n, '\0');
    return pread(fd.get(), bytes.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
           bytes == want;
  };
  auto reached = [&] {
    if (written(path)) return true;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) return true;  // gone
    bool found = false;
    for (dirent* e; !found && (e = readdir(dir)) != nullptr;) {
      if (e->d_name[0] == '.') continue;
      const std::string entry = fds + "/" + e->d_name;
      struct stat st {};
      if (stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == old_file.dev &&
          st.st_ino != old_file.ino)
        found = written(entry);
    }
    closedir(dir);
    return found;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(zqtest::kGenerousSeconds);
  bool came = false;
  while (!came && std::chrono::steady_clock::now() < end) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;  // done before
    came = reached();
    sched_yield();  // the child goes first on a busy machine
  }
  kill(pid, SIGKILL);
  return came;
}

// SIGKILL at several points of the write of a 2-MiB file, for a single
// value, a copy of a section, an item list and the task table: the file
// holds the old text or the new one whole and nothing is left beside it.
// (In place, a kill left new bytes over old ones: keys missing, a list cut.)
TEST(WholeText, SigkillDuringTheWriteOfALargeFile) {
  TempDir dir("zqkill");
  const std::string path = dir.file("large");
  for (const Operation& op : Operations()) {
    if (!op.killed) continue;
    const std::string& old_text = op.Text(2 << 20);
    const std::string new_text = Expected(op, old_text, dir, kItemsInALargeFile);
    // The points lie in the part of the new text that differs from the old.
    const size_t first = static_cast<size_t>(
        std::mismatch(old_text.begin(),
                      old_text.begin() + static_cast<long>(std::min(old_text.size(), new_text.size())),
                      new_text.begin())
            .first -
        old_text.begin());
    for (double point : {0.1, 0.5, 0.9}) {
      SCOPED_TRACE(std::string(op.name) + " killed at " + std::to_string(point));
      ASSERT_TRUE(WriteFile(path, old_text));
      const std::vector<std::string> before = DirectoryNames(dir.path());
      size_t at = first + static_cast<size_t>(point * static_cast<double>(new_text.size() - first));
      // A place where the new text differs from the old.
      while (at + 64 < new_text.size() && at < old_text.size() &&
             new_text.compare(at, 64, old_text, at, 64) == 0)
        at += 64;
      at = std::min(at, new_text.size() - 1);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(op.run(path.c_str(), kItemsInALargeFile) == 0 ? 0 : 1);
      EXPECT_TRUE(KillWhenWritten(pid, path, new_text, at));
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const std::string got = ReadFile(path);
      EXPECT_TRUE(got == old_text || got == new_text) << Compared(got, old_text, new_text);
      EXPECT_EQ(DirectoryNames(dir.path()), before);
    }
  }
}

// ---- Processes that wait for the lock ---------------------------------------------

// A process that waits for the lock of a file that is replaced meanwhile
// works on the new file: a reader reads the new text, a writer writes into
// it (keeping what the new file holds), the task table's open appends to it.
TEST(WholeText, AWaiterOnAReplacedFileWorksOnTheNewOne) {
  std::string added = "[A]\n  k=new\n";
  KeyLine(&added, "w", "1");
  struct Waiter {
    const char* name;
    std::string old_text, new_text;
    std::function<int(const char* path)> run;  // in the child: 0 when it did what it should
    std::string after;                         // the file afterwards
  } waiters[] = {
      {"ini_get_string", "[A]\n  k=old\n", "[A]\n  k=new\n",
       [](const char* path) {
         char value[32];
         ini_get_string("A", "k", "", value, sizeof value, path);
         return strcmp(value, "new") == 0 ? 0 : 1;
       },
       "[A]\n  k=new\n"},
      {"ini_put_string", "[A]\n  k=old\n", "[A]\n  k=new\n",
       [](const char* path) { return ini_put_string("A", "w", "1", path); }, added},
      {"ini_delete_key", "[A]\n  k=old\n  w=1\n", "[A]\n  k=new\n  w=1\n",
       [](const char* path) { return ini_delete_key("A", "w", path); }, "[A]\n  k=new\n"},
      {"dba_open", "1 old\n", "1 new\n",
       [](const char* path) {
         DbaRecord r{const_cast<char*>("2 child"), 7};
         const int result = dba_open(path) == 0 && dba_append(&r) == 0 ? 0 : 1;
         dba_close();
         return result;
       },
       "1 new\n2 child\n"},
  };
  TempDir dir("zqwait");
  const std::string path = dir.file("shared");
  for (const Waiter& w : waiters) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(WriteFile(path, w.old_text));
    UniqueFd held(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      held.reset();  // the lock stays with the parent's descriptor
      _exit(w.run(path.c_str()));
    }
    EXPECT_TRUE(WaitUntil([&] { return InSystemCall(pid, SYS_flock); }));
    // A writer puts a new file at the name while it holds the lock.
    ASSERT_TRUE(ReplaceFileWhole(path.c_str(), w.new_text, 0644));
    held.reset();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(path), w.after);
  }
}

std::string WriterKey(int writer, int i) { return Named("w", writer) + Named("k", i); }
std::string WriterValue(int writer, int i) {
  return std::string(static_cast<size_t>(i % 9 + 1), 'x') + std::to_string(writer * 1000 + i);
}

// Two writers add keys to one file and remove a key now and then, replacing
// the file at every write, while a reader reads it: no update is lost, and
// the reader always finds the file whole (the last section there, every key
// it found before still there).
TEST(WholeText, TwoWritersAndAReaderLoseNothing) {
  TempDir dir("zqrace");
  const std::string path = dir.file("race.ini");
  ASSERT_TRUE(WriteFile(path, "[Shared]\n  start=1\n  gone0=1\n  gone1=1\n[Tail]\n  end=1\n"));
  constexpr int kKeys = 120;
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(stop[1]);
    int seen = 0;
    int reads = 0;
    for (;;) {
      char value[64];
      if (ini_get_string("Tail", "end", "", value, sizeof value, path.c_str()) != 0 ||
          strcmp(value, "1") != 0)
        _exit(2);
      std::vector<char> keys(65536, '\0');
      if (ini_get_string("Shared", nullptr, "", keys.data(), static_cast<int>(keys.size()), path.c_str()) !=
          0)
        _exit(3);
      int count = 0;
      for (const char* k = keys.data(); *k != '\0'; k += strlen(k) + 1)
        if (k[0] == 'w') ++count;
      if (count < seen) _exit(4);
      seen = count;
      ++reads;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(stop[0], &set);
      struct timeval none = {0, 0};
      if (select(stop[0] + 1, &set, nullptr, nullptr, &none) > 0) _exit(reads > 0 ? 0 : 5);
    }
  }
  close(stop[0]);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(stop[1]);
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        if (ini_put_string("Shared", WriterKey(w, i).c_str(), WriterValue(w, i).c_str(), path.c_str()) != 0)
          ++failures;
        if (i == kKeys / 2 && ini_delete_key("Shared", Named("gone", w).c_str(), path.c_str()) != 0)
          ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader: " << status;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kKeys; ++i) {
      char value[64];
      ini_get_string("Shared", WriterKey(w, i).c_str(), "LOST", value, sizeof value, path.c_str());
      EXPECT_EQ(value, WriterValue(w, i)) << WriterKey(w, i);
    }
    char value[64];
    EXPECT_EQ(ini_get_string("Shared", Named("gone", w).c_str(), "", value, sizeof value, path.c_str()), -1);
  }
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"race.ini"});
}

// ---- What stays ---------------------------------------------------------------------

// Through a symbolic link to a file of another owner, with a mode of its own,
// every ini operation keeps the link a link (its text as it was), writes the
// new text into the link's target and keeps that file's owner, group and
// mode; the task table keeps its group and mode. Nothing is left beside
// either. An operation that changes nothing writes nothing.
TEST(WholeText, OwnerModeAndLinkStay) {
  TempDir dir("zqkeep");
  const std::string real_dir = dir.file("real");
  ASSERT_EQ(mkdir(real_dir.c_str(), 0755), 0);
  const std::string target = real_dir + "/target";
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink("real/target", link.c_str()), 0);
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    const std::string old_text = op.Text(kSmallFile);
    const std::string new_text = Expected(op, old_text, dir);
    ASSERT_TRUE(WriteFile(target, old_text));
    // The task table is taken only as this process's own file, by no link.
    const uid_t owner = op.task_table ? geteuid() : kNobody;
    ASSERT_EQ(chown(target.c_str(), owner, kNobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    const std::vector<std::string> names = DirectoryNames(dir.path());
    const std::vector<std::string> real_names = DirectoryNames(real_dir);
    const std::string name = op.task_table ? target : link;
    ASSERT_EQ(op.run(name.c_str(), kItems), 0);
    EXPECT_TRUE(ReadFile(target) == new_text) << Compared(ReadFile(target), old_text, new_text);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    char text[64] = "";
    EXPECT_EQ(readlink(link.c_str(), text, sizeof text - 1), 11);
    EXPECT_STREQ(text, "real/target");
    EXPECT_EQ(DirectoryNames(dir.path()), names);
    EXPECT_EQ(DirectoryNames(real_dir), real_names);
  }
  // Nothing changes: the file is not written at all.
  ASSERT_TRUE(WriteFile(target, "[A]\n  k=1\n"));
  const FileId id = IdOf(target);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  EXPECT_EQ(ini_put_data("A", "k", "1", link.c_str()), 0);
  EXPECT_EQ(ini_delete_section("B", link.c_str()), 0);
  EXPECT_EQ(ini_copy_section("A", "A", link.c_str()), 0);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_TRUE(IdOf(target) == id);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Runs fn in a child as user nobody (when as_nobody) and returns its exit
// status (-1 when it did not exit).
int InChild(bool as_nobody, const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(100);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The files no new file may take the place of are written in place: a file
// with a second name (both names go on naming it), a file of root's that
// user nobody may write in a folder nobody may not write, or in a folder
// nobody may write (its owner could not be given to a new file). Each keeps
// its inode and owner; under a file size limit the write returns -1 and the
// old bytes are put back.
TEST(WholeText, FilesThatCannotBeReplacedAreWrittenInPlace) {
  TempDir dir("zqinplace");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool as_nobody;
    bool second_name;
  } cases[] = {
      {"a file with a second name", 0755, false, true},
      {"a folder the writer may not write", 0755, true, false},
      {"an owner the writer may not give", 0777, true, false},
  };
  const std::string old_text = IniText(kSmallFile);
  const std::string new_text = Expected(Operations()[0], old_text, dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const std::string path = folder + "/file.ini";
    const std::string second = folder + "/second.ini";
    ASSERT_TRUE(WriteFile(path, old_text));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    if (c.second_name) {
      ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    }
    const FileId id = IdOf(path);
    // Under a size limit first: nothing changes.
    EXPECT_EQ(InChild(c.as_nobody,
                      [&] {
                        FileSizeLimit limit(old_text.size());
                        return Operations()[0].run(path.c_str(), kItems) == -1 ? 0 : 1;
                      }),
              0);
    EXPECT_TRUE(ReadFile(path) == old_text) << Compared(ReadFile(path), old_text, new_text);
    EXPECT_EQ(InChild(c.as_nobody, [&] { return Operations()[0].run(path.c_str(), kItems) == 0 ? 0 : 1; }),
              0);
    EXPECT_TRUE(ReadFile(path) == new_text) << Compared(ReadFile(path), old_text, new_text);
    if (c.second_name) {
      EXPECT_TRUE(ReadFile(second) == new_text);
    }
    EXPECT_TRUE(IdOf(path) == id);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(zqtest::RunShell("rm -rf '" + folder + "'"), 0);
  }
}

// A temporary file of this process, reached through its descriptor, is
// written in place too, and put back when the write fails.
TEST(WholeText, AHeldTemporaryFileIsWrittenInPlace) {
  TempDir dir("zqheld");
  TempFile held = TempFile::WithoutName(dir.file("profile").c_str());
  ASSERT_TRUE(held);
  const std::string old_text = IniText(8192);
  ASSERT_TRUE(WriteAt(held.fd(), old_text, 0));
  auto text = [&] {
    std::string now;
    EXPECT_TRUE(ReadRest(held.fd(), 0, &now));
    return now;
  };
  {
    FileSizeLimit limit(old_text.size());
    EXPECT_EQ(ini_put_string("Mid", "Big", std::string(3000, 'v').c_str(), held.name()), -1);
  }
  EXPECT_TRUE(text() == old_text);
  EXPECT_EQ(ini_put_string("Mid", "Big", "small", held.name()), 0);
  char value[16];
  EXPECT_EQ(ini_get_string("Mid", "Big", "", value, sizeof value, held.name()), 0);
  EXPECT_STREQ(value, "small");
  EXPECT_TRUE(DirectoryNames(dir.path()).empty());
}

// ---- Where no new file can be put at the name -------------------------------------

// A file name of the length given: "long" and then n's.
std::string LongName(size_t length) { return "long" + std::string(length - 4, 'n'); }

// A file bound onto its name (one file bind-mounted, the way a container
// gets its configuration file), where rename answers EBUSY, and names of 248
// and 255 characters, beside which a hidden name made of the whole name would
// be too long: every operation writes its new text all the same and leaves
// nothing beside the file; the bound file's own name shows the new text too.
TEST(WholeText, ABoundFileAndALongNameAreWritten) {
  TempDir dir("zqbound");
  const std::string source_dir = dir.file("source");
  const std::string bound_dir = dir.file("bound");
  ASSERT_EQ(mkdir(source_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(bound_dir.c_str(), 0755), 0);
  for (const Operation& op : Operations()) {
    const std::string& old_text = op.Text(kSmallFile);
    const std::string new_text = Expected(op, old_text, dir);
    {
      SCOPED_TRACE(std::string(op.name) + " on a bound file");
      const std::string source = source_dir + "/file";
      const std::string path = bound_dir + "/file";
      ASSERT_TRUE(WriteFile(source, old_text));
      ASSERT_TRUE(WriteFile(path, ""));
      ASSERT_EQ(mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
      LogCapture log(1);
      EXPECT_EQ(op.run(path.c_str(), kItems), 0) << log.Messages();
      EXPECT_TRUE(ReadFile(path) == new_text) << Compared(ReadFile(path), old_text, new_text);
      EXPECT_TRUE(ReadFile(source) == new_text) << Compared(ReadFile(source), old_text, new_text);
      EXPECT_EQ(DirectoryNames(bound_dir), std::vector<std::string>{"file"});
      EXPECT_EQ(DirectoryNames(source_dir), std::vector<std::string>{"file"});
      EXPECT_EQ(umount2(path.c_str(), 0), 0) << "not bound any more: " << strerror(errno);
    }
    for (size_t length : {248, 255}) {
      SCOPED_TRACE(std::string(op.name) + " on a name of " + std::to_string(length) + " characters");
      const std::vector<std::string> before = DirectoryNames(dir.path());
      const std::string path = dir.file(LongName(length));
      ASSERT_TRUE(WriteFile(path, old_text));
      LogCapture log(1);
      EXPECT_EQ(op.run(path.c_str(), kItems), 0) << log.Messages();
      EXPECT_TRUE(ReadFile(path) == new_text) << Compared(ReadFile(path), old_text, new_text);
      ASSERT_EQ(unlink(path.c_str()), 0);
      EXPECT_EQ(DirectoryNames(dir.path()), before);
    }
  }
}

// The calls that refuse to make a file without a name (as some network and
// FUSE file systems do), to give one a name, to rename a file over another,
// or to change a mode (as vfat does).
std::vector<RefusedCall> UnnamedFilesRefused(int error) {
  std::vector<RefusedCall> calls = {{SYS_openat, error, 2, static_cast<unsigned>(O_TMPFILE)}};
#ifdef SYS_open
  calls.push_back({SYS_open, error, 1, static_cast<unsigned>(O_TMPFILE)});
#endif
  return calls;
}
std::vector<RefusedCall> LinksRefused(int error) {
  std::vector<RefusedCall> calls = {{SYS_linkat, error}};
#ifdef SYS_link
  calls.push_back({SYS_link, error});
#endif
  return calls;
}
std::vector<RefusedCall> RenamesRefused(int error) {
  std::vector<RefusedCall> calls = {{SYS_renameat, error}, {SYS_renameat2, error}};
#ifdef SYS_rename
  calls.push_back({SYS_rename, error});
#endif
  return calls;
}
std::vector<RefusedCall> ModesRefused(int error) {
  std::vector<RefusedCall> calls = {{SYS_fchmod, error}, {SYS_fchmodat, error}};
#ifdef SYS_chmod
  calls.push_back({SYS_chmod, error});
#endif
  return calls;
}
std::vector<RefusedCall> operator+(std::vector<RefusedCall> a, const std::vector<RefusedCall>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs op on the file at path in a child whose calls in `refused` fail: 0
// when it returned 0 (reason NULL) or -1 with the log line that it cannot
// write the file for that reason; else (printed) 1 for another result, 2 for
// a missing log line, 3 when the calls could not be refused.
int RunRefused(const Operation& op, const std::string& path, const std::vector<RefusedCall>& refused,
               const char* reason) {
  return InChild(false, [&] {
    LogCapture log(2);
    if (!RefuseSystemCalls(refused)) return 3;
    const int result = op.run(path.c_str(), kItems);
    if (result != (reason == nullptr ? 0 : -1)) {
      fprintf(stderr, "%s returned %d:\n%s", op.name, result, log.Messages().c_str());
      return 1;
    }
    if (reason != nullptr &&
        log.Count(std::string(op.name) + ": cannot write " + path + ": " + reason) != 1) {
      fprintf(stderr, "%s logged:\n%s", op.name, log.Messages().c_str());
      return 2;
    }
    return 0;
  });
}

// Where the file system refuses a step of the replacement (a rename across
// what it takes for two devices, or refused outright; no file without a name
// and no name for one; no free inode; the new file's mode, as vfat does, or
// fsync with EINVAL, as a file system that does not sync), every operation
// writes its new text into the file itself. Where the new text itself cannot be put on disk (an
// I/O error under fsync), it fails with the old text whole, as on a full
// file system (AWriteThatCannotFinishLeavesTheOldText).
TEST(WholeText, AReplacementRefusedIsWrittenInPlace) {
  struct Case {
    const char* name;
    std::vector<RefusedCall> refused;
    const char* reason;  // NULL: written; else the strerror of the failure
  } cases[] = {
      {"rename: EXDEV", RenamesRefused(EXDEV), nullptr},
      {"rename: EPERM", RenamesRefused(EPERM), nullptr},
      {"rename: EINVAL", RenamesRefused(EINVAL), nullptr},
      {"rename: EBUSY", RenamesRefused(EBUSY), nullptr},
      {"linkat: EPERM", LinksRefused(EPERM), nullptr},
      {"linkat: EOPNOTSUPP", LinksRefused(EOPNOTSUPP), nullptr},
      {"linkat: ENOSYS", LinksRefused(ENOSYS), nullptr},
      {"O_TMPFILE: ENOSPC (no free inode)", UnnamedFilesRefused(ENOSPC), nullptr},
      {"O_TMPFILE: EOPNOTSUPP, rename: EXDEV", UnnamedFilesRefused(EOPNOTSUPP) + RenamesRefused(EXDEV),
       nullptr},
      {"O_TMPFILE: EOPNOTSUPP, O_EXCL: ENOSPC",
       UnnamedFilesRefused(EOPNOTSUPP) + std::vector<RefusedCall>{{SYS_openat, ENOSPC, 2, O_CREAT | O_EXCL}},
       nullptr},
      {"fchmod: EPERM", ModesRefused(EPERM), nullptr},
      {"O_TMPFILE: EOPNOTSUPP, fchmod: EPERM", UnnamedFilesRefused(EOPNOTSUPP) + ModesRefused(EPERM),
       nullptr},
      {"fsync: EINVAL", {{SYS_fsync, EINVAL}}, nullptr},
      {"O_TMPFILE: EOPNOTSUPP, fsync: EINVAL",
       UnnamedFilesRefused(EOPNOTSUPP) + std::vector<RefusedCall>{{SYS_fsync, EINVAL}}, nullptr},
      {"fsync: EIO", {{SYS_fsync, EIO}}, "Input/output error"},
  };
  TempDir dir("zqrefused");
  const std::string path = dir.file("file");
  for (const Case& c : cases) {
    for (const Operation& op : Operations()) {
      SCOPED_TRACE(std::string(op.name) + " with " + c.name);
      const std::string& old_text = op.Text(kSmallFile);
      const std::string new_text = Expected(op, old_text, dir);
      ASSERT_TRUE(WriteFile(path, old_text));
      const FileId id = IdOf(path);
      EXPECT_EQ(RunRefused(op, path, c.refused, c.reason), 0);
      const std::string got = ReadFile(path);
      EXPECT_TRUE(got == (c.reason == nullptr ? new_text : old_text)) << Compared(got, old_text, new_text);
      EXPECT_TRUE(IdOf(path) == id) << "replaced";
      EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"file"});
    }
  }
}

// ---- The new file before it is in place --------------------------------------------

// What of a hidden file in dir (a name other than `name`) a user other than
// the file's final owner and group could open at this moment: a description
// of each such file (empty when none). *seen counts the hidden files found.
std::string OpenToOthers(const std::string& dir, const std::string& name, uid_t uid, gid_t gid,
                         mode_t final_mode, int* seen) {
  std::string found;
  for (const std::string& entry : DirectoryNames(dir)) {
    if (entry == name) continue;
    struct stat st {};
    if (lstat((dir + "/" + entry).c_str(), &st) != 0) continue;
    ++*seen;
    const mode_t mode = st.st_mode & 07777;
    const bool final_owner = st.st_uid == uid && st.st_gid == gid;
    if (((mode & 077) != 0 && !final_owner) || (mode & ~(final_mode | 0600)) != 0) {
      char line[128];
      snprintf(line, sizeof line, "%s: mode %04o, owner %u, group %u\n", entry.c_str(), mode,
               static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
      found += line;
    }
  }
  return found;
}

// The new file that takes the place of a file of another owner and group
// (an ini file of nobody's, mode 0664; the task table of root's with group
// nobody) is never open to anyone but its final owner and group: between any
// two system calls of the writer, a file beside the old one has a mode no
// wider than 0600 until its owner and group are those of the old file, on
// both roads (a file made without a name, and one made under a hidden name
// where the file system cannot make files without a name).
TEST(WholeText, TheNewFileIsOpenToNoOneElseBeforeItsOwnerIsFinal) {
  TempDir dir("zqhidden");
  const std::string path = dir.file("file");
  struct Road {
    const char* name;
    std::vector<RefusedCall> refused;
  } roads[] = {{"without a name", {}}, {"under a hidden name", UnnamedFilesRefused(EOPNOTSUPP)}};
  for (const Road& road : roads) {
    for (const Operation& op : {Operations()[0], Operations().back()}) {
      SCOPED_TRACE(std::string(op.name) + " " + road.name);
      const std::string& old_text = op.Text(kSmallFile);
      const std::string new_text = Expected(op, old_text, dir);
      ASSERT_TRUE(WriteFile(path, old_text));
      const uid_t uid = op.task_table ? geteuid() : kNobody;
      ASSERT_EQ(chown(path.c_str(), uid, kNobody), 0);
      ASSERT_EQ(chmod(path.c_str(), 0664), 0);
      int seen = 0;
      std::string open_to_others;
      const int status = TraceSystemCalls(
          [&] {
            if (!road.refused.empty() && !RefuseSystemCalls(road.refused)) return 3;
            return op.run(path.c_str(), kItems) == 0 ? 0 : 1;
          },
          [&](pid_t, const SyscallInfo&) {
            open_to_others += OpenToOthers(dir.path(), "file", uid, kNobody, 0664, &seen);
          });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(open_to_others, "");
      if (!road.refused.empty()) {
        EXPECT_GT(seen, 0) << "no hidden file was seen";
      }
      EXPECT_TRUE(ReadFile(path) == new_text) << Compared(ReadFile(path), old_text, new_text);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uid);
      EXPECT_EQ(st.st_gid, kNobody);
      EXPECT_EQ(st.st_mode & 07777, 0664u);
      EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"file"});
    }
  }
}

// ---- What the new file grants before it is in place --------------------------------

// A user whose rights to a file are asked (never root), with its groups (the
// first is its own).
struct Asked {
  const char* who;
  uid_t uid;
  std::vector<gid_t> groups;
};

constexpr uid_t kIniOwner = 4001;                  // the ini file's owner
constexpr gid_t kFileGroup = 4100;                 // the old file's group
constexpr uid_t kNamedByFolder = 4002;             // named only in the folder's default list
constexpr gid_t kGroupNamedByFolder = 4101;        // named only in the folder's default list
constexpr uid_t kNamedByFile = 4003;               // named in the old file's own list
const char kFolderList[] = "u:4002:rw,g:4101:rw";  // the folder's default list

const std::vector<Asked>& AskedUsers() {
  static const std::vector<Asked> users = {
      {"the ini file's owner", kIniOwner, {kIniOwner}},
      {"a user the folder's default list names", kNamedByFolder, {kNamedByFolder}},
      {"a member of a group the folder's default list names", 4005, {4005, kGroupNamedByFolder}},
      {"a user the file's own list names", kNamedByFile, {kNamedByFile}},
      {"a member of the file's group", 4006, {4006, kFileGroup}},
      {"a member of the writer's group", 4007, {4007, getegid()}},
      {"anyone else", 4008, {4008}},
  };
  return users;
}

// Makes the calling process (a test's child) the user, with its groups.
bool BecomeUser(const Asked& user) {
  const gid_t gid = user.groups.front();
  return setgroups(user.groups.size(), user.groups.data()) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(user.uid, user.uid, user.uid) == 0;
}

// A process that runs as one user and tells for what that user may open a
// file: for reading, for writing (real opens, as that user's own program
// would make them); ended when the object goes.
class RightsProbe {
 public:
  explicit RightsProbe(const Asked& user) : who_(user.who) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      ADD_FAILURE() << "socketpair: " << strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(pair[0]);
      if (!BecomeUser(user)) _exit(1);
      char path[4097];
      for (;;) {
        const ssize_t n = recv(pair[1], path, sizeof path - 1, 0);
        if (n <= 0) _exit(0);
        path[n] = '\0';
        char answer = 0;
        for (const auto& [flags, bit] : {std::pair{O_RDONLY, 1}, std::pair{O_WRONLY, 2}}) {
          const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
          if (fd >= 0) {
            answer = static_cast<char>(answer | bit);
            close(fd);
          } else if (errno == ENOENT) {
            answer = static_cast<char>(answer | 4);
          }
        }
        if (send(pair[1], &answer, 1, MSG_NOSIGNAL) != 1) _exit(2);
      }
    }
    close(pair[1]);
    socket_.reset(pair[0]);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  }
  ~RightsProbe() {
    // The processes forked since hold copies of the socket: the probe sees
    // its end all the same.
    shutdown(socket_.get(), SHUT_RDWR);
    socket_.reset();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  RightsProbe(const RightsProbe&) = delete;
  RightsProbe& operator=(const RightsProbe&) = delete;

  const char* who() const { return who_; }
  // "r", "w", "rw" or "-" (neither) for the file at path; "gone" when there
  // is none there; "?" when the probe does not answer.
  std::string Rights(const std::string& path) const {
    char answer = 0;
    if (send(socket_.get(), path.data(), path.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(path.size()) ||
        recv(socket_.get(), &answer, 1, 0) != 1)
      return "?";
    if ((answer & 4) != 0) return "gone";
    std::string rights = std::string((answer & 1) != 0 ? "r" : "") + ((answer & 2) != 0 ? "w" : "");
    return rights.empty() ? "-" : rights;
  }

 private:
  const char* who_;
  pid_t pid_ = -1;
  UniqueFd socket_;
};

// The rights of `got` that `old` lacks (empty when none).
std::string Wider(const std::string& got, const std::string& old) {
  std::string more;
  for (char right : {'r', 'w'})
    if (got.find(right) != std::string::npos && old.find(right) == std::string::npos) more += right;
  if (got == "?") more = "? (the probe did not answer)";
  return more;
}

// The new file that takes the place of a file of another owner or group,
// in a folder whose default access control list names a user and a group
// the file itself does not, grants no one more than the old file at any
// moment: between any two system calls of the writer, no user asked may
// open a file beside the old one for anything the old file refuses it (its
// owner, the user and a member of the group the folder's list names, a
// user the file's own list names, members of the file's and the writer's
// groups, anyone else); and the file put in place grants each exactly what
// the old one did. On both roads (a file made without a name, and one under
// a hidden name where the file system cannot make files without a name),
// for an ini file of another owner and group and the task table of root's
// with another group, each without a list of its own and with one. (The
// mode was given with the owner, before the list from the folder was taken
// away: its mask became the mode's group bits, and the user and group it
// named could open the hidden file for writing until then.)
TEST(WholeText, TheNewFileGrantsNoOneMoreThanTheOldAtAnyStep) {
  TempDir dir("zqrights");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("folder");
  const std::string path = folder + "/file";
  std::vector<std::unique_ptr<RightsProbe>> probes;
  for (const Asked& user : AskedUsers()) probes.push_back(std::make_unique<RightsProbe>(user));
  struct Road {
    const char* name;
    std::vector<RefusedCall> refused;
  } roads[] = {{"without a name", {}}, {"under a hidden name", UnnamedFilesRefused(EOPNOTSUPP)}};
  struct Case {
    const char* name;
    mode_t mode;
    const char* own_list;  // setfacl -m of the old file, or NULL
  } cases[] = {
      {"mode 0660 without a list of its own", 0660, nullptr},
      {"mode 0640 with a list of its own", 0640, "u:4003:r"},
  };
  for (const Road& road : roads) {
    for (const Case& c : cases) {
      for (const Operation& op : {Operations()[0], Operations().back()}) {
        SCOPED_TRACE(std::string(op.name) + " on a file of " + c.name + ", " + road.name);
        const std::string& old_text = op.Text(kSmallFile);
        const std::string new_text = Expected(op, old_text, dir);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::string out;
        ASSERT_EQ(
            zqtest::RunShell("setfacl -d -m " + std::string(kFolderList) + " '" + folder + "' 2>&1", &out), 0)
            << out;
        ASSERT_TRUE(WriteFile(path, old_text));
        ASSERT_EQ(chown(path.c_str(), op.task_table ? geteuid() : kIniOwner, kFileGroup), 0);
        // The list the file got from its folder goes: the file's own, if
        // any, is given.
        ASSERT_EQ(zqtest::RunShell("setfacl -b '" + path + "' 2>&1", &out), 0) << out;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.own_list != nullptr) {
          ASSERT_EQ(zqtest::RunShell("setfacl -m " + std::string(c.own_list) + " '" + path + "' 2>&1", &out),
                    0)
              << out;
        }
        std::vector<std::string> old_rights;
        for (const auto& probe : probes) old_rights.push_back(probe->Rights(path));
        ASSERT_EQ(old_rights[1], "-") << "the folder's list reaches the old file";
        int seen = 0;
        int calls = 0;
        long number = -1;  // of the system call at whose entry or exit the writer stopped
        std::string wider;
        const int status = TraceSystemCalls(
            [&] {
              if (!road.refused.empty() && !RefuseSystemCalls(road.refused)) return 3;
              return op.run(path.c_str(), kItems) == 0 ? 0 : 1;
            },
            [&](pid_t, const SyscallInfo& info) {
              const bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
              if (entry) {
                ++calls;
                number = static_cast<long>(info.entry.nr);
              }
              for (const std::string& name : DirectoryNames(folder)) {
                if (name == "file") continue;
                ++seen;
                for (size_t i = 0; i < probes.size(); ++i) {
                  const std::string rights = probes[i]->Rights(folder + "/" + name);
                  const std::string more = rights == "gone" ? "" : Wider(rights, old_rights[i]);
                  if (more.empty() || std::count(wider.begin(), wider.end(), '\n') >= 20) continue;
                  wider += std::string(entry ? "before" : "after") + " the write's system call " +
                           std::to_string(calls) + " (number " + std::to_string(number) + "): " + name +
                           ": " + probes[i]->who() + " may open it for " + more +
                           " (the old file: " + old_rights[i] + ")\n";
                }
              }
            });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(wider, "");
        if (!road.refused.empty()) {
          EXPECT_GT(seen, 0) << "no hidden file was seen";
        }
        EXPECT_TRUE(ReadFile(path) == new_text) << Compared(ReadFile(path), old_text, new_text);
        for (size_t i = 0; i < probes.size(); ++i)
          EXPECT_EQ(probes[i]->Rights(path), old_rights[i]) << probes[i]->who() << ", the file put in place";
        EXPECT_EQ(DirectoryNames(folder), std::vector<std::string>{"file"});
        ASSERT_EQ(zqtest::RunShell("rm -rf '" + folder + "'"), 0);
      }
    }
  }
}

// A user whom only the folder's default access control list names (the
// file itself refuses it) watches the folder for new names and tries to
// open each new file for writing at once, again and again until it has
// gone, while root writes an ini file of another owner and group there 300
// times on the road of a hidden name (a file system that cannot make files
// without a name): it opens none, and nothing it writes reaches the file.
// (It opened hidden files for writing, and its lines reached the file once
// that was in place.)
TEST(WholeText, AUserOfTheFoldersDefaultListOpensNoNewFile) {
  constexpr int kWrites = 300;
  TempDir dir("zqrace");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("folder");
  const std::string path = folder + "/file.ini";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(zqtest::RunShell("setfacl -d -m " + std::string(kFolderList) + " '" + folder + "' 2>&1", &out), 0)
      << out;
  const std::string old_text = Operations()[0].Text(kSmallFile);
  ASSERT_TRUE(WriteFile(path, old_text));
  ASSERT_EQ(zqtest::RunShell("setfacl -b '" + path + "' 2>&1", &out), 0) << out;
  ASSERT_EQ(chown(path.c_str(), kIniOwner, kFileGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  int ready[2];
  int stop[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  const pid_t watcher = fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    close(ready[0]);
    close(stop[1]);
    if (!BecomeUser(AskedUsers()[1])) _exit(100);
    const int events = inotify_init1(IN_CLOEXEC);
    if (events < 0 || inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) _exit(101);
    if (write(ready[1], "1", 1) != 1) _exit(102);
    std::vector<int> opened;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) _exit(103);
      if (fds[1].revents != 0) break;
      const ssize_t n = read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || strcmp(event->name, "file.ini") == 0) continue;
        const std::string hidden = folder + "/" + event->name;
        for (;;) {
          const int fd = open(hidden.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
          if (fd >= 0) {
            opened.push_back(fd);
            break;
          }
          if (errno == ENOENT) break;
        }
      }
    }
    for (const int fd : opened) {
      const std::string line = "  attacker=" + std::to_string(fd) + "\n";
      (void)!pwrite(fd, line.data(), line.size(), lseek(fd, 0, SEEK_END));
    }
    if (!opened.empty()) fprintf(stderr, "%zu new files opened for writing\n", opened.size());
    _exit(opened.empty() ? 0 : 1);
  }
  close(ready[1]);
  close(stop[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the watcher did not start";
  close(ready[0]);
  const int written = InChild(false, [&] {
    LogCapture log(1);
    if (!RefuseSystemCalls(UnnamedFilesRefused(EOPNOTSUPP))) return 3;
    for (int i = 0; i < kWrites; ++i) {
      if (ini_put_string("Mid", "Raced", i % 2 == 0 ? "one" : "other", path.c_str()) != 0) {
        fprintf(stderr, "%s", log.Messages().c_str());
        return 1;
      }
    }
    return 0;
  });
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path).find("attacker="), std::string::npos);
  EXPECT_EQ(DirectoryNames(folder), std::vector<std::string>{"file.ini"});
}

// Once the new file is renamed over the old one, its hidden name is nobody's:
// a file that another process makes there right after the rename is left
// alone, on the road of a hidden name, for every operation. (The name was
// removed once more when the write ended, and with it the other's file.)
TEST(WholeText, AFileMadeAtTheHiddenNameAfterTheRenameStays) {
  TempDir dir("zqmoved");
  const std::string folder = dir.file("folder");
  const std::string path = folder + "/file";
  for (const Operation& op : OneOfEachRoad()) {
    SCOPED_TRACE(op.name);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string& old_text = op.Text(kSmallFile);
    ASSERT_TRUE(WriteFile(path, old_text));
    std::string hidden;   // the hidden name seen at the rename's entry
    std::string planted;  // the file made there at its exit
    long number = -1;     // of the call at whose entry the writer stopped last
    const int status = TraceSystemCalls(
        [&] {
          if (!RefuseSystemCalls(UnnamedFilesRefused(EOPNOTSUPP))) return 3;
          return op.run(path.c_str(), kItems) == 0 ? 0 : 1;
        },
        [&](pid_t, const SyscallInfo& info) {
          if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            number = static_cast<long>(info.entry.nr);
            bool rename_call = number == SYS_renameat || number == SYS_renameat2;
#ifdef SYS_rename
            rename_call = rename_call || number == SYS_rename;
#endif
            if (!rename_call || !hidden.empty()) return;
            for (const std::string& name : DirectoryNames(folder))
              if (name != "file") hidden = folder + "/" + name;
            if (hidden.empty()) hidden = "-";  // a rename with no hidden file
            return;
          }
          if (planted.empty() && !hidden.empty() && hidden != "-" && access(hidden.c_str(), F_OK) != 0 &&
              WriteFile(hidden, "another's\n"))
            planted = hidden;
        });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(planted.empty()) << "no rename of a hidden file was seen (" << hidden << ")";
    EXPECT_EQ(ReadFile(planted), "another's\n") << "the file made at " << planted;
    EXPECT_TRUE(ReadFile(path) == Expected(op, old_text, dir)) << "the file written";
    ASSERT_EQ(zqtest::RunShell("rm -rf '" + folder + "'"), 0);
  }
}

// ---- A file size limit -------------------------------------------------------------

// Runs fn in a child: its status as waitpid gives it (-1 when none ran).
int ChildStatus(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(fn());
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

// How a child ended, as a failure message shows it.
std::string Ended(int status) {
  if (status != -1 && WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (status != -1 && WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "status " + std::to_string(status);
}

// With SIGXFSZ blocked while fn runs when `blocked`: fn's answer, or 7
// (printed) when a SIGXFSZ is pending once fn is done. The signal is let
// through afterwards, so that one pending ends the process by its action.
int XfszBlocked(bool blocked, const std::function<int()>& fn) {
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (blocked && sigprocmask(SIG_BLOCK, &xfsz, nullptr) != 0) return 8;
  int answer = fn();
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
    fprintf(stderr, "SIGXFSZ is pending\n");
    answer = 7;
  }
  sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
  return answer;
}

// A file size limit with SIGXFSZ at its default action (which ends a process
// that writes past the limit) ends no write part way, on every road: the
// write fails with -1 and EFBIG (logged), the process goes on with SIGXFSZ's
// action as it was, and the file holds the old text byte for byte. Roads: a
// file replaced whole; the files written in place (a second name, a folder
// the writer may not write, a temporary file held by the process); and the
// task table's append. Each also with SIGXFSZ blocked by the caller: the
// signal a write raises then stays pending whatever its action, and no
// SIGXFSZ is pending after the call (one would end the process as soon as
// the caller lets it through).
TEST(WholeText, ASizeLimitEndsNoWritePartWay) {
  TempDir dir("zqfsize");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const Operation& op = Operations()[0];
  const std::string& old_text = op.Text(kSmallFile);
  const std::string new_text = Expected(op, old_text, dir);
  // In the child: the limit of the old size, SIGXFSZ at its default action;
  // 0 when write() returned -1 with the log line of EFBIG and SIGXFSZ's
  // action stayed, else (printed) 1, 2 or 4.
  auto limited = [&](const std::string& logged_path, const std::function<int()>& write) {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_text.size();
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return 3;
    LogCapture log(1);
    errno = 0;
    const int result = write();
    const int err = errno;
    if (result != -1) {
      fprintf(stderr, "returned %d\n", result);
      return 1;
    }
    if (log.Count(logged_path + ": File too large") != 1) {
      fprintf(stderr, "errno %d, logged:\n%s", err, log.Messages().c_str());
      return 2;
    }
    if (signal(SIGXFSZ, SIG_DFL) != SIG_DFL) return 4;
    return 0;
  };
  struct Case {
    const char* name;
    bool second_name;
    bool as_nobody;
  } cases[] = {
      {"a file replaced whole", false, false},
      {"a file with a second name", true, false},
      {"a folder the writer may not write", false, true},
  };
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "SIGXFSZ blocked" : "SIGXFSZ let through");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string folder = dir.file("folder");
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      const std::string path = folder + "/file.ini";
      ASSERT_TRUE(WriteFile(path, old_text));
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
      if (c.second_name) {
        ASSERT_EQ(link(path.c_str(), (folder + "/second.ini").c_str()), 0);
      }
      const int status = ChildStatus([&] {
        if (c.as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
          return 100;
        return XfszBlocked(blocked, [&] {
          return limited(std::string(op.name) + ": cannot write " + path,
                         [&] { return op.run(path.c_str(), kItems); });
        });
      });
      EXPECT_EQ(Ended(status), "exit 0");
      EXPECT_TRUE(ReadFile(path) == old_text) << Compared(ReadFile(path), old_text, new_text);
      EXPECT_EQ(zqtest::RunShell("rm -rf '" + folder + "'"), 0);
    }
    {
      SCOPED_TRACE("a temporary file held by the process");
      const int status = ChildStatus([&] {
        TempFile held = TempFile::WithoutName(dir.file("profile").c_str());
        if (!held || !WriteAt(held.fd(), old_text, 0)) return 5;
        const int answer = XfszBlocked(blocked, [&] {
          return limited(std::string(op.name) + ": cannot write " + held.name(),
                         [&] { return op.run(held.name(), kItems); });
        });
        std::string now;
        if (!ReadRest(held.fd(), 0, &now) || now != old_text) {
          fprintf(stderr, "%s\n", Compared(now, old_text, new_text).c_str());
          return 6;
        }
        return answer;
      });
      EXPECT_EQ(Ended(status), "exit 0");
    }
    {
      SCOPED_TRACE("the task table's append");
      const std::string path = dir.file("tasks");
      const std::string table = TaskTableText(kSmallFile);
      ASSERT_TRUE(WriteFile(path, table));
      const int status = ChildStatus([&] {
        std::string record = "appended\t" + std::string(300, 'r') + "\n";
        DbaRecord r{record.data(), static_cast<int>(record.size())};
        if (dba_open(path.c_str()) != 0) return 5;
        const int answer = XfszBlocked(blocked, [&] {
          return limited("dba_append: cannot write " + path, [&] {
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = table.size() + 100;  // room for a part of the record
            setrlimit(RLIMIT_FSIZE, &limit);
            return dba_append(&r);
          });
        });
        dba_close();
        return answer;
      });
      EXPECT_EQ(Ended(status), "exit 0");
      EXPECT_TRUE(ReadFile(path) == table) << Compared(ReadFile(path), table, table);
    }
  }
}

// ---- Writers and other programs at once --------------------------------------------

// The rounds of each of the four writers (ZQ_FOUR_WRITER_ROUNDS, for a
// longer run by hand).
const int kFourWriterRounds = [] {
  const char* rounds = getenv("ZQ_FOUR_WRITER_ROUNDS");
  return rounds != nullptr && atoi(rounds) > 8 ? atoi(rounds) : 2000;
}();

// A file system of the type given (ext4 unless told: "xfs", or "tmpfs"),
// made at test time (mkfs) in an image on a tmpfs of its own, mounted
// through a loop device at a new folder of dir (a tmpfs is mounted there
// itself), in the test's own mount namespace; unmounted (and its loop
// device let go) when the object goes. ext4 gives the number of a file just
// removed to the next file made. Where no loop device can be had, path() is
// a plain folder of dir and note() says why.
class TestFileSystem {
 public:
  explicit TestFileSystem(const TempDir& dir, const std::string& type = "ext4")
      : image_dir_(dir.file("image." + type)), path_(dir.file(type)) {
    mkdir(path_.c_str(), 0755);
    if (type == "tmpfs") {
      mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
      if (!mounted_) note_ = std::string("no tmpfs: ") + strerror(errno);
      return;
    }
    mkdir(image_dir_.c_str(), 0700);
    // The image is sparse: xfs asks for 300 MB at least, and writes little.
    if (mount("tmpfs", image_dir_.c_str(), "tmpfs", 0, "size=400m,mode=0700") != 0) {
      note_ = std::string("no tmpfs for the image: ") + strerror(errno);
      return;
    }
    image_mounted_ = true;
    const std::string image = image_dir_ + "/" + type + ".img";
    const std::string mkfs = type == "xfs" ? "mkfs.xfs -q -f" : "mkfs." + type + " -q -F";
    std::string out;
    mounted_ = zqtest::RunShell("truncate -s " + std::string(type == "xfs" ? "320M" : "64M") + " '" + image +
                                    "' && " + mkfs + " '" + image + "' 2>&1 && mount -o loop '" + image +
                                    "' '" + path_ + "' 2>&1",
                                &out) == 0;
    if (!mounted_) note_ = "no " + type + " through a loop device: " + out;
  }
  ~TestFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (image_mounted_) umount2(image_dir_.c_str(), MNT_DETACH);
  }
  TestFileSystem(const TestFileSystem&) = delete;
  TestFileSystem& operator=(const TestFileSystem&) = delete;

  const std::string& path() const { return path_; }
  bool mounted() const { return mounted_; }
  const std::string& note() const { return note_; }

 private:
  std::string image_dir_;
  std::string path_;
  bool image_mounted_ = false;
  bool mounted_ = false;
  std::string note_;
};

// Four writers on one file on ext4, every write replacing the file: in each
// round a writer adds a key of its own and removes the one it added eight
// rounds before, once it has found that key there with its value. No write
// fails and no update is lost. (An open that took a new file for the one it
// had closed, whose number ext4 had passed on, failed now and then with
// "cannot find the file beside ...: Stale file handle".)
TEST(WholeText, FourWritersOnExt4LoseNothing) {
  TempDir dir("zqext4");
  TestFileSystem fs(dir);
  if (!fs.mounted()) std::cerr << "on the test's folder instead: " << fs.note() << "\n";
  const std::string path = fs.path() + "/race.ini";
  ASSERT_TRUE(WriteFile(path, "[Shared]\n  start=1\n[Tail]\n  end=1\n"));
  constexpr int kWriters = 4;
  const int kRounds = kFourWriterRounds;
  constexpr int kKept = 8;
  pid_t writers[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      LogCapture log(1);
      int failures = 0;
      int lost = 0;
      for (int i = 0; i < kRounds; ++i) {
        if (ini_put_string("Shared", WriterKey(w, i).c_str(), WriterValue(w, i).c_str(), path.c_str()) != 0)
          ++failures;
        if (i < kKept) continue;
        const std::string old_key = WriterKey(w, i - kKept);
        char value[64];
        ini_get_string("Shared", old_key.c_str(), "LOST", value, sizeof value, path.c_str());
        if (value != WriterValue(w, i - kKept)) ++lost;
        if (ini_delete_key("Shared", old_key.c_str(), path.c_str()) != 0) ++failures;
      }
      if (failures + lost != 0)
        fprintf(stderr, "writer %d: %d writes failed, %d keys lost:\n%s", w, failures, lost,
                log.Messages().c_str());
      _exit(failures + lost == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string expected = "[Shared]\n  start=1\n";
  for (int i = kRounds - kKept; i < kRounds; ++i)
    for (int w = 0; w < kWriters; ++w) {
      char value[64];
      ini_get_string("Shared", WriterKey(w, i).c_str(), "LOST", value, sizeof value, path.c_str());
      EXPECT_EQ(value, WriterValue(w, i)) << WriterKey(w, i);
    }
  char keys[4096];
  ASSERT_EQ(ini_get_string("Shared", nullptr, "", keys, sizeof keys, path.c_str()), 0);
  int count = 0;
  for (const char* k = keys; *k != '\0'; k += strlen(k) + 1) ++count;
  EXPECT_EQ(count, 1 + kWriters * kKept);
  EXPECT_EQ(DirectoryNames(fs.path()), (std::vector<std::string>{"lost+found", "race.ini"}));
}

// Puts a new file with `text` at path (written beside it and renamed over
// it) and returns its descriptor, for reading; with lock, under an
// exclusive flock taken before it is at the name.
UniqueFd PutNewFile(const std::string& path, const std::string& text, bool lock) {
  const std::string beside = path + ".new";
  EXPECT_TRUE(WriteFile(beside, text));
  UniqueFd fd(open(beside.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock) {
    EXPECT_EQ(flock(fd.get(), LOCK_EX), 0);
  }
  EXPECT_EQ(rename(beside.c_str(), path.c_str()), 0);
  return fd;
}

// A writer that waits for the lock of a file, finds another file at the name
// once it has the lock, closes the file and opens the name again, while
// every file it finds there is replaced in turn: it never takes the file it
// opens next for the one it closed, even where ext4 gives the number of the
// closed file (removed by then) to the next file made, and writes the newest
// file. Each step of the other writers is taken at a system call of the
// writer: when it begins to wait for the first lock (the file A is replaced
// by B, which the test holds locked), when it opens the name again (B is
// replaced by C, made now, with A's number where A is gone, and locked), and
// when it begins to wait for C's lock (C is replaced by D).
TEST(WholeText, AFileNumberPassedOnIsNotTakenForTheFileClosed) {
  TempDir dir("zqreuse");
  TestFileSystem fs(dir);
  if (!fs.mounted()) std::cerr << "on the test's folder instead: " << fs.note() << "\n";
  const std::string path = fs.path() + "/reuse.ini";
  ASSERT_TRUE(WriteFile(path, "[A]\n  file=A\n"));
  UniqueFd held(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  const ino_t a = IdOf(path).ino;
  ino_t c = 0;
  int step = 0;
  const int status = TraceSystemCalls(
      [&] {
        held.reset();  // the lock stays with the test's descriptor
        LogCapture log(1);
        if (ini_put_string("A", "w", "1", path.c_str()) == 0) return 0;
        fprintf(stderr, "%s", log.Messages().c_str());
        return 1;
      },
      [&](pid_t pid, const SyscallInfo& info) {
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return;
        const bool lock = info.entry.nr == SYS_flock && info.entry.args[1] == LOCK_EX;
        const bool open_name = info.entry.nr == SYS_openat && ChildText(pid, info.entry.args[1]) == path;
        if (step == 0 && lock) {
          held = PutNewFile(path, "[A]\n  file=B\n", true);  // A goes when the writer closes it
          step = 1;
        } else if (step == 1 && open_name) {
          UniqueFd b = std::move(held);
          held = PutNewFile(path, "[A]\n  file=C\n", true);
          c = IdOf(path).ino;
          step = 2;
        } else if (step == 2 && lock) {
          held = PutNewFile(path, "[A]\n  file=D\n", false);
          step = 3;
        }
      });
  held.reset();
  EXPECT_EQ(step, 3);
  if (c == a) std::cerr << "C has the number A had (" << a << ")\n";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path), "[A]\n  file=D\n  w=1" + std::string(72, ' ') + "\n");
  EXPECT_EQ(DirectoryNames(fs.path()), (std::vector<std::string>{"lost+found", "reuse.ini"}));
}

// A file that a program taking no lock (an editor, say) puts at the name
// while a writer holds the lock of the file before, after the writer has
// read it: the writer opens the name again and makes its change on the text
// it finds there, for an ini key written, an ini key removed and a record
// removed from the task table.
TEST(WholeText, AFilePutAtTheNameWithoutTheLockIsWrittenAnew) {
  std::string put = "[A]\n  k=edited\n";
  KeyLine(&put, "w", "1");
  struct Case {
    const char* name;
    std::string old_text, edited;
    std::function<int(const char* path)> run;
    std::string after;
  } cases[] = {
      {"ini_put_string", "[A]\n  k=old\n", "[A]\n  k=edited\n",
       [](const char* path) { return ini_put_string("A", "w", "1", path); }, put},
      {"ini_delete_key", "[A]\n  k=old\n  w=1\n", "[A]\n  k=edited\n  w=1\n",
       [](const char* path) { return ini_delete_key("A", "w", path); }, "[A]\n  k=edited\n"},
      {"dba_delete", "1 old\nmiddle 2\n", "1 edited\nmiddle 2\n3 edited\n",
       [](const char* path) { return TaskTableDelete(path, 0); }, "1 edited\n3 edited\n"},
  };
  TempDir dir("zqnolock");
  const std::string path = dir.file("file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(path, c.old_text));
    bool locked = false;
    bool edited = false;
    const int status = TraceSystemCalls(
        [&] {
          LogCapture log(1);
          const int result = c.run(path.c_str());
          if (result != 0) fprintf(stderr, "%d:\n%s", result, log.Messages().c_str());
          return result == 0 ? 0 : 1;
        },
        [&](pid_t, const SyscallInfo& info) {
          if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return;
          if (info.entry.nr == SYS_flock && info.entry.args[1] == LOCK_EX) locked = true;
          if (locked && !edited && (info.entry.nr == SYS_read || info.entry.nr == SYS_pread64)) {
            PutNewFile(path, c.edited, false);
            edited = true;
          }
        });
    EXPECT_TRUE(edited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"file"});
  }
}

// A process in a mount namespace of its own, where a tmpfs is mounted on a
// folder: the task table and an ini file there are reached from this
// namespace through /proc/PID/root, a name that leads to them while
// realpath, which cannot follow that link, finds another file or none. The
// process is ended, and its namespace gone, when the object goes.
class OtherMountNamespace {
 public:
  OtherMountNamespace(const std::string& folder,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    int ready[2];
    int hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        _exit(1);
      for (const auto& [name, text] : files)
        if (!WriteFile(folder + "/" + name, text)) _exit(2);
      if (write(ready[1], "1", 1) != 1) _exit(3);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_.reset(hold[1]);
    char byte = 0;
    if (pid_ < 0 || read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "no namespace was made";
    close(ready[0]);
    root_ = "/proc/" + std::to_string(pid_) + "/root";
  }
  ~OtherMountNamespace() {
    hold_.reset();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  OtherMountNamespace(const OtherMountNamespace&) = delete;
  OtherMountNamespace& operator=(const OtherMountNamespace&) = delete;

  // The name of path of that namespace from this one.
  std::string Reached(const std::string& path) const { return root_ + path; }

 private:
  pid_t pid_ = -1;
  UniqueFd hold_;
  std::string root_;
};

// A table or an ini file whose name seems to lead elsewhere while it leads
// to the file locked (reached through /proc/PID/root of a process in
// another mount namespace): the writer lets the lock go before it opens the
// name again, and after the rounds every writer takes, the write fails with
// -1 and a log line that says why, the file as it was and nothing left
// beside it. (dba_delete opened the name again while it held the lock, and
// waited for that lock for ever.)
TEST(WholeText, ANameThatSeemsToLeadElsewhereFailsAfterTheRounds) {
  TempDir dir("zqmntns");
  const std::string folder = dir.file("inner");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::vector<Operation> operations = OneOfEachRoad();
  std::vector<std::pair<std::string, std::string>> files;
  for (const Operation& op : operations) files.emplace_back(op.name, op.Text(kSmallFile));
  OtherMountNamespace other(folder, files);
  EXPECT_TRUE(DirectoryNames(folder).empty()) << "the files are seen here";
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    const std::string path = other.Reached(folder + "/" + op.name);
    const std::string& old_text = op.Text(kSmallFile);
    ASSERT_TRUE(ReadFile(path) == old_text);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      LogCapture log(2);
      const int result = op.run(path.c_str(), kItems);
      const std::string led = std::string(op.name) + ": " + path +
                              " led to another file than the one locked, or to none, each time it was opened";
      const std::string failed = std::string(op.name) + ": cannot write " + path + ": Stale file handle";
      if (result == -1 && log.Count(led) == 1 && log.Count(failed) == 1) _exit(0);
      fprintf(stderr, "%s returned %d, logged:\n%s", op.name, result, log.Messages().c_str());
      _exit(1);
    }
    // It never waits for a lock: nobody else holds one.
    int status = -1;
    bool waits = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (waitpid(pid, &status, WNOHANG) == pid) return true;
          waits = InSystemCall(pid, SYS_flock);
          return waits;
        },
        zqtest::kChildSeconds));
    if (status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << (waits ? "waits for its own lock" : "has not ended");
      continue;
    }
    EXPECT_EQ(Ended(status), "exit 0");
    EXPECT_TRUE(ReadFile(path) == old_text);
  }
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(DirectoryNames(other.Reached(folder)), names);
}

// ---- What the file holds besides its text ------------------------------------------

// Everything of the file at path besides its text that a file in its place
// must have: owner, group and mode; its access control list (getfacl); its
// project and inode flags (lsattr); its extended attributes of the user,
// security and trusted classes, with their values.
std::string AttributesOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "no file";
  char head[96];
  snprintf(head, sizeof head, "owner %u, group %u, mode %04o\n", static_cast<unsigned>(st.st_uid),
           static_cast<unsigned>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777));
  std::string out = head;
  zqtest::RunShell("getfacl --omit-header --absolute-names --numeric '" + path + "' 2>&1", &out);
  zqtest::RunShell("lsattr -p '" + path + "' 2>&1 | awk '{ print $1, $2 }'", &out);
  std::string names(4096, '\0');
  const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  names.resize(size > 0 ? static_cast<size_t>(size) : 0);
  std::vector<std::string> lines;
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    if (name.rfind("system.", 0) == 0) continue;  // the list, shown above
    std::string value(4096, '\0');
    const ssize_t got = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(got > 0 ? static_cast<size_t>(got) : 0);
    lines.push_back(name + "=" + value + "\n");
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) out += line;
  return out;
}

// What is done to a file and its folder before an operation writes it.
struct Held {
  const char* name;
  // Shell commands, with $d the folder and $f the file; run as root.
  const char* commands;
  // Extended attributes then given to the file (name, value).
  std::vector<std::pair<std::string, std::string>> attributes;
  bool in_place;   // the text goes into the file itself
  bool as_nobody;  // the file and its folder are nobody's, and nobody writes
  bool project;    // needs a file system that keeps a file's project
  // Calls refused to the writer (where the file system would refuse them).
  std::vector<RefusedCall> refused = {};
};

// Runs one operation of each road on a file of `within` (a folder of a file
// system of its own) that `held` is done to, in a child (as user nobody
// where asked):
// every one writes its new text, the file keeps everything AttributesOf
// shows, it is replaced or written in place as `in_place` says, and nothing
// else is left in its folder.
void WriteHeldFiles(const std::string& within, const TempDir& dir, const std::vector<Held>& cases) {
  const std::string folder = within + "/folder";
  const std::string path = folder + "/file";
  const std::string shell = "d='" + folder + "' f='" + path + "'; ";
  for (const Held& held : cases) {
    for (const Operation& op : OneOfEachRoad()) {
      SCOPED_TRACE(std::string(op.name) + " on " + held.name);
      const std::string& old_text = op.Text(kSmallFile);
      const std::string new_text = Expected(op, old_text, dir);
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      ASSERT_TRUE(WriteFile(path, old_text));
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
      if (held.as_nobody) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
      }
      std::string out;
      ASSERT_EQ(zqtest::RunShell(shell + held.commands + " 2>&1", &out), 0) << out;
      for (const auto& [name, value] : held.attributes) {
        ASSERT_EQ(setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
            << name << ": " << strerror(errno);
      }
      const std::string before = AttributesOf(path);
      const FileId id = IdOf(path);
      EXPECT_EQ(InChild(held.as_nobody,
                        [&] {
                          LogCapture log(1);
                          if (!held.refused.empty() && !RefuseSystemCalls(held.refused)) return 3;
                          if (op.run(path.c_str(), kItems) == 0) return 0;
                          fprintf(stderr, "%s", log.Messages().c_str());
                          return 1;
                        }),
                0);
      EXPECT_TRUE(ReadFile(path) == new_text) << Compared(ReadFile(path), old_text, new_text);
      EXPECT_EQ(AttributesOf(path), before);
      EXPECT_EQ(IdOf(path) == id, held.in_place) << (held.in_place ? "replaced" : "written in place");
      EXPECT_EQ(DirectoryNames(folder), std::vector<std::string>{"file"});
      ASSERT_EQ(zqtest::RunShell(shell + "chattr -a -i \"$d\" && rm -rf \"$d\""), 0);
    }
  }
}

// A file that has an access control list, extended attributes (a security
// label among them) or inode flags keeps them, and one that has none gets
// none from its folder's default list or flags, on a tmpfs, on ext4 and on
// xfs (which keeps a file's project too); the new file that takes its place is given
// them, and where one cannot be given (a label user nobody may not give)
// the text goes into the file itself. (The new file had none of the file's
// own, and those of its folder: a list's named user lost access, and the
// owning group gained the list's mask as its right.)
TEST(WholeText, AFileKeepsItsAccessListLabelsAndFlags) {
  TempDir dir("zqattrs");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"user.zq.origin", "console"}, {"security.zq", "system_u:object_r:etc_t:s0"}, {"trusted.zq", "kept"}};
  const std::vector<Held> cases = {
      {"a file with an access control list",
       "chmod 0640 \"$f\" && setfacl -m u:nobody:rw,g:nogroup:r \"$f\"",
       {},
       false,
       false,
       false},
      {"a file without a list in a folder with a default list",
       "setfacl -d -m u:nobody:rw,g::rw \"$d\"",
       {},
       false,
       false,
       false},
      {"a file with extended attributes of every class", "true", labels, false, false, false},
      {"a file with inode flags",
       "chattr +d +A \"$f\" && { chattr +S \"$f\" 2>/dev/null || true; }",
       {},
       false,
       false,
       false},
      {"a file without flags in a folder with them",
       "chattr +d +A \"$d\" && { chattr +S \"$d\" 2>/dev/null || true; }",
       {},
       false,
       false,
       false},
      {"a file with a project", "chattr -p 42 \"$f\"", {}, false, false, true},
      {"a file with a label its writer may not give", "true", {{"security.zq", "label"}}, true, true, false},
  };
  for (const char* type : {"tmpfs", "ext4", "xfs"}) {
    SCOPED_TRACE(type);
    TestFileSystem fs(dir, type);
    if (!fs.mounted()) {
      std::cerr << type << " left out: " << fs.note() << "\n";
      continue;
    }
    const std::string probe = fs.path() + "/probe";
    ASSERT_TRUE(WriteFile(probe, ""));
    const bool projects = zqtest::RunShell("chattr -p 7 '" + probe + "' 2>/dev/null") == 0;
    if (!projects) std::cerr << type << " keeps no project here: that case is left out\n";
    ASSERT_EQ(unlink(probe.c_str()), 0);
    std::vector<Held> kept;
    for (const Held& held : cases)
      if (projects || !held.project) kept.push_back(held);
    WriteHeldFiles(fs.path(), dir, kept);
  }
}

// A file that is itself append-only or immutable (chattr +a, +i) is neither
// replaced nor written in place: every operation fails at the file's open
// with EPERM and a log line that says so, as before the writes replaced
// files, and the file is left as it was with nothing beside it.
TEST(WholeText, AnAppendOnlyOrImmutableFileFailsAtItsOpen) {
  TempDir dir("zqappendfile");
  const std::string path = dir.file("file");
  for (const char* flag : {"+a", "+i"}) {
    for (const Operation& op : OneOfEachRoad()) {
      SCOPED_TRACE(std::string(op.name) + " on a file with chattr " + flag);
      const std::string& old_text = op.Text(kSmallFile);
      ASSERT_TRUE(WriteFile(path, old_text));
      std::string out;
      ASSERT_EQ(zqtest::RunShell("chattr " + std::string(flag) + " '" + path + "' 2>&1", &out), 0) << out;
      const std::string logged = (op.task_table ? std::string("dba_open: cannot open and lock ")
                                                : op.name + std::string(": cannot open ")) +
                                 path + ": Operation not permitted";
      EXPECT_EQ(InChild(false,
                        [&] {
                          LogCapture log(1);
                          const int result = op.run(path.c_str(), kItems);
                          if (result == (op.task_table ? -2 : -1) && log.Count(logged) == 1) return 0;
                          fprintf(stderr, "%s returned %d, logged:\n%s", op.name, result,
                                  log.Messages().c_str());
                          return 1;
                        }),
                0);
      ASSERT_EQ(zqtest::RunShell("chattr -a -i '" + path + "'"), 0);
      EXPECT_TRUE(ReadFile(path) == old_text);
      EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"file"});
    }
  }
}

// A folder that keeps every name made in it (append-only or immutable),
// on a tmpfs and on ext4, and on both roads (a new file made without a
// name, and under a hidden name where the file system cannot make one
// without): every operation writes its text into the file itself and
// leaves nothing beside it. (In an append-only folder the hidden name made
// for the rename, which the folder then refuses, could not be removed:
// every write left a copy of the new text beside the file.)
TEST(WholeText, AnAppendOnlyFolderGetsNoCopyBesideTheFile) {
  TempDir dir("zqappend");
  std::vector<Held> cases;
  for (const char* flag : {"+a", "+i"}) {
    for (const bool named : {false, true}) {
      Held held{flag[1] == 'a'
                    ? (named ? "an append-only folder, O_TMPFILE refused" : "an append-only folder")
                    : (named ? "an immutable folder, O_TMPFILE refused" : "an immutable folder"),
                flag[1] == 'a' ? "chattr +a \"$d\"" : "chattr +i \"$d\"",
                {},
                true,
                false,
                false};
      if (named) held.refused = UnnamedFilesRefused(EOPNOTSUPP);
      cases.push_back(held);
    }
  }
  for (const char* type : {"tmpfs", "ext4"}) {
    SCOPED_TRACE(type);
    TestFileSystem fs(dir, type);
    if (!fs.mounted()) {
      std::cerr << type << " left out: " << fs.note() << "\n";
      continue;
    }
    WriteHeldFiles(fs.path(), dir, cases);
  }
}

}  // namespace
