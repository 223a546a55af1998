// zq-test-nsrun
// File copies, appends and moves: the direct and the shell path, failures,
// a copy onto the source itself, and moves within and across file systems.
// Runs in private namespaces where /tmp and /var are two different tmpfs
// mounts, so a move from one to the other cannot be a rename.
#include "runtime/filecopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

// Bytes 0..255 repeated: binary content longer than several 2048-byte blocks.
std::string Binary(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

// The name as one literal shell word.
std::string Quote(const std::string& name) {
  std::string word = "'";
  for (char c : name) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Compared by cmp(1).
bool SameContent(const std::string& a, const std::string& b) {
  return RunShell("cmp -s -- " + Quote(a) + " " + Quote(b)) == 0;
}

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    old_umask_ = umask(022);
  }
  void TearDown() override { umask(old_umask_); }
  LogCapture log_{6};
  TempDir dir_{"zqcopy"};  // under /tmp
  mode_t old_umask_ = 0;
};

TEST_F(FileCopy, CopyAndAppendDirectly) {
  std::string src = dir_.file("src"), dst = dir_.file("dst");
  ASSERT_TRUE(WriteFile(src, Binary(10000)));
  EXPECT_EQ(CopyFile(src.c_str(), dst.c_str()), 0);
  EXPECT_TRUE(SameContent(src, dst));
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // 0666 before the mask

  // A longer existing target is truncated.
  ASSERT_TRUE(WriteFile(dst, Binary(20000)));
  ASSERT_TRUE(WriteFile(src, "short"));
  EXPECT_EQ(CopyFile(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(ReadFile(dst), "short");

  EXPECT_EQ(AppendFile(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(ReadFile(dst), "shortshort");
  ASSERT_TRUE(WriteFile(src, ""));
  EXPECT_EQ(AppendFile(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(ReadFile(dst), "shortshort");
  EXPECT_EQ(CopyFile(src.c_str(), dst.c_str()), 0);  // an empty source
  EXPECT_EQ(ReadFile(dst), "");
}

TEST_F(FileCopy, Failures) {
  std::string src = dir_.file("src"), missing = dir_.file("missing");
  ASSERT_TRUE(WriteFile(src, "data"));
  // The direct path never creates the target of an append.
  EXPECT_EQ(AppendFile(src.c_str(), missing.c_str()), -1);
  EXPECT_FALSE(PathExists(missing));
  EXPECT_TRUE(log_.Has("1|CopyAppendFile: cannot open " + missing + ": No such file or directory"));
  EXPECT_EQ(CopyFile(missing.c_str(), dir_.file("x").c_str()), -1);
  EXPECT_FALSE(PathExists(dir_.file("x")));
  EXPECT_EQ(CopyFile("", dir_.file("x").c_str()), -1);
  EXPECT_EQ(CopyFile(nullptr, dir_.file("x").c_str()), -1);
  EXPECT_EQ(CopyFile(src.c_str(), nullptr), -1);
  EXPECT_EQ(CopyFile(src.c_str(), dir_.file("no/such/dir").c_str()), -1);
  EXPECT_EQ(CopyFile(dir_.path().c_str(), dir_.file("x").c_str()), -1);  // a directory: read fails
  EXPECT_TRUE(log_.Has("1|CopyAppendFile: cannot read " + dir_.path() + ": Is a directory"));
}

// Copying or appending a file onto itself would truncate it or make it grow
// without end: refused, the file untouched (also through a second name).
TEST_F(FileCopy, SourceIsTarget) {
  std::string src = dir_.file("self"), link = dir_.file("link");
  ASSERT_TRUE(WriteFile(src, "keep me"));
  ASSERT_EQ(::link(src.c_str(), link.c_str()), 0);
  EXPECT_EQ(CopyFile(src.c_str(), src.c_str()), -1);
  EXPECT_EQ(CopyFile(src.c_str(), link.c_str()), -1);
  EXPECT_EQ(AppendFile(link.c_str(), src.c_str()), -1);
  EXPECT_EQ(ReadFile(src), "keep me");
  EXPECT_TRUE(log_.Has("1|CopyAppendFile: " + src + " and " + link + " are the same file"));
}

// Names with '$', '`' or '~' go through the shell as literal words: the file
// of exactly that name is copied and nothing in the names is expanded.
TEST_F(FileCopy, ShellPathNames) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);  // where an expanded `touch owned` would write
  std::string src = dir_.file("-n $HOME `touch owned` it's ~x");
  std::string dst = dir_.file("copy of 'that' $PATH");
  ASSERT_TRUE(WriteFile(src, Binary(5000)));
  EXPECT_EQ(CopyFile(src.c_str(), dst.c_str()), 0);
  EXPECT_TRUE(SameContent(src, dst));
  EXPECT_EQ(AppendFile(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(ReadFile(dst), Binary(5000) + Binary(5000));
  EXPECT_FALSE(PathExists(dir_.file("owned")));
  // Failures of the shell command give -1.
  std::string gone = dir_.file("gone $x");
  EXPECT_EQ(CopyFile(gone.c_str(), dst.c_str()), -1);
  EXPECT_EQ(AppendFile(src.c_str(), dir_.file("no/dir/t").c_str()), -1);
  EXPECT_EQ(log_.Count("\" failed (exit code "), 2);
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(FileCopy, MoveWithinAFileSystem) {
  std::string src = dir_.file("m1"), dst = dir_.file("m2");
  ASSERT_TRUE(WriteFile(src, "moved"));
  struct stat before, after;
  ASSERT_EQ(stat(src.c_str(), &before), 0);
  EXPECT_EQ(MoveFile(src.c_str(), dst.c_str()), 0);
  EXPECT_FALSE(PathExists(src));
  ASSERT_EQ(stat(dst.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied
  EXPECT_EQ(ReadFile(dst), "moved");
  EXPECT_EQ(MoveFile(src.c_str(), dst.c_str()), -1);  // the source is gone
  EXPECT_TRUE(log_.Has("1|MoveFile: cannot examine " + src + ": No such file or directory"));
}

TEST_F(FileCopy, MoveAcrossFileSystems) {
  struct stat tmp_st, var_st;
  ASSERT_EQ(stat("/tmp", &tmp_st), 0);
  ASSERT_EQ(stat("/var", &var_st), 0);
  ASSERT_NE(tmp_st.st_dev, var_st.st_dev);

  std::string src = dir_.file("across"), dst = "/var/tmp/across";
  ASSERT_TRUE(WriteFile(src, Binary(9000)));
  struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  EXPECT_EQ(MoveFile(src.c_str(), dst.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_TRUE(PathExists(src));  // the copy path keeps the source
  EXPECT_TRUE(SameContent(src, dst));
  unlink(dst.c_str());

  // Into a file system that is too small: the copy fails and says so.
  ASSERT_EQ(mkdir("/var/tiny", 0755), 0);
  ASSERT_EQ(mount("tmpfs", "/var/tiny", "tmpfs", 0, "size=16k"), 0);
  std::string big = dir_.file("big");
  ASSERT_TRUE(WriteFile(big, Binary(256 * 1024)));
  EXPECT_EQ(MoveFile(big.c_str(), "/var/tiny/big"), -1);
  EXPECT_TRUE(PathExists(big));
  EXPECT_TRUE(log_.Has("1|CopyAppendFile: cannot write /var/tiny/big: No space left on device"));
  umount("/var/tiny");
}

}  // namespace
}  // namespace zqtest
