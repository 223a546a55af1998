// The temporary-file owner: where and how the file is made, its removal when
// the owner goes (also after a move, also when someone removed it first),
// the owner that could not make one, errno left alone by the removal, and the
// ini access and file copies that reach a held file through the file made
// whatever stands at its name. (The removal at exit of a name that no owner
// removed is MakeTempName's, in paths_test.)
#include "runtime/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "runtime/filecopy.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "tests/support/planted.h"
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
// or a hard link to that file. The ini writers and readers and the copies
// handed the name still work on the file made, and nothing planted is opened,
// written through or replaced.
TEST(TempFile, ReachedThroughTheFileMadeWhateverStandsAtItsName) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("source"), "[Copied]\n  Key=from the source\n  Gone=soon\n"));
  ASSERT_TRUE(WriteFile(dir.file("more"), "[More]\n  Key=appended\n"));
  const std::optional<Planted> cases[] = {std::nullopt, Planted::kLink, Planted::kFifo, Planted::kDirectory,
                                          Planted::kHardLink};
  for (const std::optional<Planted>& kind : cases) {
    SCOPED_TRACE(kind ? PlantedName(*kind) : "name taken away");
    TempFile file(dir.path().c_str(), "t");
    ASSERT_TRUE(file);
    const std::string name = file.name();
    ASSERT_EQ(unlink(name.c_str()), 0);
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
    }
  }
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
