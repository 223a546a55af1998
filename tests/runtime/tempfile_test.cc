// The temporary-file owner: where and how the file is made, its removal when
// the owner goes (also after a move, also when someone removed it first),
// the owner that could not make one, and errno left alone by the removal.
// (The removal at exit of a name that no owner removed is MakeTempName's, in
// paths_test.)
#include "runtime/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

TEST(TempFile, MadeEmptyAndPrivateInTheDirectory) {
  TempDir dir;
  mode_t old = umask(0);
  TempFile file(dir.path().c_str(), "pre_");
  umask(old);
  ASSERT_TRUE(file);
  const std::string name = file.name();
  EXPECT_EQ(name.rfind(dir.path() + "/pre_", 0), 0u) << name;
  EXPECT_EQ(name.size(), dir.path().size() + 1 + 4 + 6) << name;
  struct stat st {};
  ASSERT_EQ(lstat(file.name(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  TempFile other(dir.path().c_str(), "pre_");
  ASSERT_TRUE(other);
  EXPECT_NE(name, other.name());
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
  first = TempFile();
  EXPECT_FALSE(PathExists(a));
}

TEST(TempFile, OneThatCannotBeMadeHoldsNone) {
  TempDir dir;
  errno = 0;
  TempFile file(dir.file("no/such/dir").c_str(), "x");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file);
  EXPECT_EQ(file.name(), nullptr);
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

}  // namespace
}  // namespace zqtest
