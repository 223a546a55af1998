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
// when the write fails.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/line_records.h"
#include "runtime/tempfile.h"
#include "tests/support/log_capture.h"
#include "tests/support/text_list.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using zqtest::DirectoryNames;
using zqtest::InSystemCall;
using zqtest::LogCapture;
using zqtest::ReadFile;
using zqtest::TempDir;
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

}  // namespace
