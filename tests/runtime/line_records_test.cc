// The line-record store: reads, finds, appends, deletes (with the comment
// lines before a record) compared byte for byte, fields, the one-open rule
// and the lock held while the store is open.
#include "runtime/line_records.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using zqtest::InSystemCall;
using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WaitUntil;
using zqtest::WriteFile;

const std::string kFourLines = "# first comment\na 1 one\n# second comment\nb\t2\ttwo\n";

class LineRecords : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("current_task.tbl"); }
  void TearDown() override {
    dba_close();
    dba_set_separator(nullptr);
  }
  std::string Text(const DbaRecord* r) { return r == nullptr ? "(null)" : std::string(r->text, r->length); }

  TempDir dir_{"zqdba"};
  std::string path_;
};

TEST_F(LineRecords, ReadsSkipComments) {
  ASSERT_TRUE(WriteFile(path_, kFourLines));
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  EXPECT_EQ(Text(dba_first()), "a 1 one\n");
  EXPECT_EQ(g_dba_errno, 0);
  EXPECT_EQ(rec.text, lbuf);
  EXPECT_EQ(Text(dba_next()), "b\t2\ttwo\n");
  EXPECT_EQ(dba_next(), nullptr);
  EXPECT_EQ(g_dba_errno, -1);
  EXPECT_EQ(Text(dba_first()), "a 1 one\n");  // rewinds
}

TEST_F(LineRecords, Find) {
  ASSERT_TRUE(WriteFile(path_, kFourLines + "bb 3\n"));
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  struct Case {
    const char* key;
    const char* want;  // NULL: not found
  } cases[] = {
      {"b", "b\t2\ttwo\n"}, {"bb", "bb 3\n"}, {"a 1", "a 1 one\n"}, {"", "a 1 one\n"},
      {"c", nullptr},       {"#", nullptr},   {"a 1 one\nx", nullptr},
  };
  for (const Case& c : cases) {
    DbaRecord* r = dba_find(c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(r, nullptr) << c.key;
      EXPECT_EQ(g_dba_errno, -4) << c.key;
      EXPECT_STREQ(dba_strerror(), "key not found");
    } else {
      EXPECT_EQ(Text(r), c.want) << c.key;
      EXPECT_EQ(g_dba_errno, 0);
    }
  }
  // A find leaves the position after the record found.
  ASSERT_NE(dba_find("b"), nullptr);
  EXPECT_EQ(Text(dba_next()), "bb 3\n");
}

// The four-line file after each delete, byte for byte: the comment lines
// directly before a record go with it.
TEST_F(LineRecords, DeleteTakesTheCommentsBefore) {
  struct Case {
    const char* keys;  // deleted in turn, one character each
    const char* after;
    const char* next;  // the record read next, NULL for none
  } cases[] = {
      {"b", "# first comment\na 1 one\n", nullptr},
      {"a", "# second comment\nb\t2\ttwo\n", "b\t2\ttwo\n"},
      {"ab", "", nullptr},
      {"ba", "", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path_, kFourLines));
    ASSERT_EQ(dba_open(path_.c_str()), 0);
    for (const char* k = c.keys; *k != '\0'; ++k) {
      std::string key(1, *k);
      EXPECT_EQ(dba_delete(key.c_str()), 0) << c.keys;
      EXPECT_EQ(g_dba_errno, 0);
    }
    EXPECT_EQ(ReadFile(path_), c.after) << c.keys;
    // The read position is where the record after the deleted one starts.
    DbaRecord* r = dba_next();
    EXPECT_EQ(Text(r), c.next ? c.next : "(null)") << c.keys;
    dba_close();
  }
  ASSERT_TRUE(WriteFile(path_, kFourLines));
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  EXPECT_EQ(dba_delete("c"), -4);
  EXPECT_EQ(g_dba_errno, -4);
  EXPECT_EQ(dba_delete("#"), -4);
  EXPECT_EQ(ReadFile(path_), kFourLines);
}

TEST_F(LineRecords, DeleteInTheMiddleKeepsTheRest) {
  ASSERT_TRUE(WriteFile(path_, "1 a\n2 b\n#c\n#d\n3 c\n4 d\n# end\n"));
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  EXPECT_EQ(dba_delete("3"), 0);
  EXPECT_EQ(ReadFile(path_), "1 a\n2 b\n4 d\n# end\n");
  EXPECT_EQ(Text(dba_next()), "4 d\n");
  EXPECT_EQ(dba_delete("1"), 0);
  EXPECT_EQ(ReadFile(path_), "2 b\n4 d\n# end\n");
}

TEST_F(LineRecords, Append) {
  ASSERT_EQ(dba_open(path_.c_str()), 0);  // created
  struct Case {
    const char* text;
    int length;
    int result;
  } cases[] = {
      {"123\tclient\t7\n", 13, 0}, {"no newline", 10, 0}, {"cut here", 3, 0}, {"x", 0, -1},
  };
  for (const Case& c : cases) {
    DbaRecord r{const_cast<char*>(c.text), c.length};
    EXPECT_EQ(dba_append(&r), c.result) << c.text;
  }
  EXPECT_EQ(g_dba_errno, -1);
  EXPECT_EQ(dba_append(nullptr), -1);
  EXPECT_EQ(ReadFile(path_), "123\tclient\t7\nno newline\ncut\n");
  // Reads after an append.
  EXPECT_EQ(Text(dba_find("no")), "no newline\n");
  EXPECT_EQ(Text(dba_next()), "cut\n");
}

TEST_F(LineRecords, LongLinesAreReadAsSeveralRecords) {
  std::string line(1500, 'x');
  ASSERT_TRUE(WriteFile(path_, line + "\n"));
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  EXPECT_EQ(dba_first()->length, 1023);
  EXPECT_EQ(dba_next()->length, 1500 - 1023 + 1);
  EXPECT_EQ(dba_next(), nullptr);
}

TEST_F(LineRecords, Fields) {
  struct Case {
    int n;
    const char* text;
    const char* seps;  // NULL: the default
    const char* want;  // NULL: no such field
  } cases[] = {
      {2, "one\t\ttwo\n", nullptr, "two"},
      {3, "one\t\ttwo\n", nullptr, nullptr},
      {1, "  \tlead  x", nullptr, "lead"},
      {2, "  \tlead  x", nullptr, "x"},
      {1, "", nullptr, nullptr},
      {1, " \t\n", nullptr, nullptr},
      {0, "a b", nullptr, nullptr},
      {3, "a:b::c", ":", "c"},
      {2, "a b:c", ":", "c"},
      {1, "a b:c", ":", "a b"},
  };
  for (const Case& c : cases) {
    dba_set_separator(c.seps);
    std::string buf = c.text;
    char* got = dba_field(c.n, buf.data());
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.n << " " << c.text;
    } else {
      ASSERT_NE(got, nullptr) << c.n << " " << c.text;
      EXPECT_STREQ(got, c.want);
    }
    char* dup = dba_field_dup(c.n, c.text);
    EXPECT_EQ(dup == nullptr, c.want == nullptr);
    if (dup != nullptr) {
      EXPECT_STREQ(dup, c.want);
    }
    free(dup);
  }
  EXPECT_STREQ(dba_set_separator(nullptr), g_field_sep);
  EXPECT_STREQ(g_field_sep, " \t\n");
  std::string seps = ",;";
  const char* copy = dba_set_separator(seps.c_str());
  seps[0] = 'z';
  EXPECT_STREQ(copy, ",;");  // a copy of the set
}

TEST_F(LineRecords, OneOpenFileAndErrorTexts) {
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  EXPECT_STREQ(dba_strerror(), "error 0");
  std::string other = dir_.file("other.tbl");
  EXPECT_EQ(dba_open(other.c_str()), -3);
  EXPECT_EQ(g_dba_errno, -3);
  EXPECT_STREQ(dba_strerror(), "another database is already open");
  EXPECT_FALSE(zqtest::PathExists(other));
  DbaRecord r{const_cast<char*>("kept"), 4};
  EXPECT_EQ(dba_append(&r), 0);  // the first file is still the open one
  EXPECT_EQ(ReadFile(path_), "kept\n");
  dba_close();
  dba_close();  // closing twice is harmless

  EXPECT_EQ(dba_open(dir_.file("no/such/dir.tbl").c_str()), -1);
  EXPECT_EQ(g_dba_errno, -1);
  EXPECT_STREQ(dba_strerror(), strerror(ENOENT));
  EXPECT_EQ(dba_next(), nullptr);  // nothing open
  g_dba_errno = -2;
  EXPECT_STREQ(dba_strerror(), "unknown dba error");
}

// The store lives at a fixed name (the task table in the lists directory):
// what was planted there is never read, written or truncated through, and
// a new store is never writable by others, whatever the umask.
TEST_F(LineRecords, NothingPlantedAtTheNameIsOpened) {
  for (zqtest::Planted kind : zqtest::kThroughPlants) {
    SCOPED_TRACE(zqtest::PlantedName(kind));
    zqtest::Trap trap(kind, path_, dir_.file("victim"));
    EXPECT_EQ(dba_open(path_.c_str()), -1);
    DbaRecord r{const_cast<char*>("4242\tplanted"), 12};
    EXPECT_EQ(dba_append(&r), -1);
    EXPECT_EQ(dba_delete("victim"), -1);
    dba_close();
    EXPECT_EQ(trap.WrittenThrough(), "");
  }
  unlink(path_.c_str());
  const mode_t mask = umask(0);
  const int opened = dba_open(path_.c_str());
  umask(mask);
  ASSERT_EQ(opened, 0);
  dba_close();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// While one process has the store open, another one's dba_open waits.
TEST_F(LineRecords, OpenHoldsTheLock) {
  ASSERT_TRUE(WriteFile(path_, "1 first\n"));
  ASSERT_EQ(dba_open(path_.c_str()), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dba_close();  // the child's copy of the parent's store
    close(ready[0]);
    (void)!write(ready[1], "x", 1);
    if (dba_open(path_.c_str()) != 0) _exit(1);
    DbaRecord r{const_cast<char*>("3 child"), 7};
    int rc = dba_append(&r);
    dba_close();
    _exit(rc == 0 ? 0 : 2);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The child waits for the lock (where an open that took none would have
  // appended at once).
  EXPECT_TRUE(WaitUntil([&] { return InSystemCall(pid, SYS_flock); }));
  DbaRecord r{const_cast<char*>("2 parent"), 8};
  ASSERT_EQ(dba_append(&r), 0);
  EXPECT_EQ(dba_delete("1"), 0);
  dba_close();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path_), "2 parent\n3 child\n");
}

// Counts shared by the processes of a test (a page mapped shared before
// they are forked).
struct SharedCounts {
  std::atomic<int> deletes{0};  // deletes done
  std::atomic<int> saves{0};    // saves done
  std::atomic<int> stop{0};     // the deleters are done
};
static_assert(std::atomic<int>::is_always_lock_free);

// Deleters that each remove forty records of their own from one table at
// once, every delete replacing the table: none fails (the table each opens
// may be replaced by another's delete, or by a program that saves the table
// without taking its lock, between the open and the look at the file opened,
// and it is then opened again, not refused as a file with a second name).
// Beside eight deleters, the table ends empty; beside the saver, which puts
// back the text it read (a record deleted meanwhile may come back), every
// delete of the one deleter finds its record. The saver saves three times at
// most per delete done, so that a delete is never outrun by it for all of
// its rounds. (A delete failed now and then, "dba_open: cannot open and lock
// ...: Operation not permitted": 1-2 of 320 deletes, 6 of 40 beside the
// saver.)
TEST_F(LineRecords, ConcurrentDeletersAndAnUnlockedSaverFailNone) {
  constexpr int kRecords = 40;
  struct Case {
    const char* name;
    int deleters;
    bool saver;
  } cases[] = {{"eight deleters", 8, false}, {"one deleter beside a saver without the lock", 1, true}};
  auto key = [](int deleter, int record) {
    char text[32];
    snprintf(text, sizeof text, "d%d.r%02d ", deleter, record);
    return std::string(text);
  };
  void* page = mmap(nullptr, sizeof(SharedCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* counts = new (page) SharedCounts;
    std::string table;
    for (int r = 0; r < kRecords; ++r)
      for (int d = 0; d < c.deleters; ++d) table += key(d, r) + "task " + std::to_string(r) + "\n";
    ASSERT_TRUE(WriteFile(path_, table));
    pid_t saver = -1;
    if (c.saver) {
      saver = fork();
      ASSERT_GE(saver, 0);
      if (saver == 0) {
        const std::string beside = path_ + ".saved";
        while (counts->stop.load() == 0) {
          if (counts->saves.load() >= 3 * (counts->deletes.load() + 1)) {
            sched_yield();
            continue;
          }
          if (!WriteFile(beside, ReadFile(path_)) || rename(beside.c_str(), path_.c_str()) != 0) _exit(1);
          counts->saves.fetch_add(1);
        }
        _exit(0);
      }
    }
    std::vector<pid_t> deleters;
    for (int d = 0; d < c.deleters; ++d) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int failed = 0;
        for (int r = 0; r < kRecords; ++r) {
          const int opened = dba_open(path_.c_str());
          const int deleted = opened == 0 ? dba_delete(key(d, r).c_str()) : opened;
          if (deleted != 0) {
            fprintf(stderr, "%s: %s %d: %s\n", key(d, r).c_str(), opened == 0 ? "dba_delete" : "dba_open",
                    deleted, dba_strerror());
            ++failed;
          }
          dba_close();
          counts->deletes.fetch_add(1);
        }
        _exit(failed == 0 ? 0 : 1);
      }
      deleters.push_back(pid);
    }
    for (pid_t pid : deleters) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    counts->stop.store(1);
    if (saver > 0) {
      int status = 0;
      ASSERT_EQ(waitpid(saver, &status, 0), saver);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_GT(counts->saves.load(), 0);
    } else {
      EXPECT_EQ(ReadFile(path_), "");
    }
    counts->~SharedCounts();
  }
  munmap(page, sizeof(SharedCounts));
}

TEST(StripDirName, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/usr/zq/bin/zqr", "zqr"}, {"zqr", "zqr"}, {"dir/", ""}, {"/", ""}, {"", ""}, {"a//b", "b"},
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    EXPECT_EQ(StripDirName(buf.data()), buf.data());
    EXPECT_STREQ(buf.c_str(), c.want) << c.in;
  }
  EXPECT_EQ(StripDirName(nullptr), nullptr);
}

}  // namespace
