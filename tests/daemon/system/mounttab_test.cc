// The mount-table reader on fixture tables, and the read-only option test.
#include "daemon/system/mounttab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

// Each fixture test writes its own table into a temporary directory and points the reader at it
// with mtab_set_path. The path and the read position are state kept between calls, so TearDown
// sets the path back to the default. mtab_next steps through the entries and closes the table at
// the end, while mtab_find searches from the top. A test that stops partway calls mtab_close
// itself, so no half-read table is left behind.
class MountTable : public ::testing::Test {
 protected:
  void TearDown() override { mtab_set_path(nullptr); }
  void UseTable(const std::string& text) {
    ASSERT_TRUE(WriteFile(dir_.file("mtab"), text));
    mtab_set_path(dir_.file("mtab").c_str());
  }
  TempDir dir_{"zqmtab"};
};

// The option must equal "ro" as a whole comma-separated word: "rob", "ro=1" and
// "errors=remount-ro" all contain the letters but give 0. Empty words around commas are harmless,
// and null or empty text counts as not read-only.
TEST(MountOptions, ReadOnlyOnlyForTheOptionItself) {
  struct Case {
    const char* options;
    int read_only;
  } cases[] = {
      {"ro", 1},
      {"rw", 0},
      {"ro,relatime", 1},
      {"rw,nosuid,ro", 1},
      {"relatime,ro,noatime", 1},
      {"rw,errors=remount-ro", 0},  // the usual ext4 root
      {"errors=remount-ro", 0},
      {"rw,rootcontext=system_u:object_r:tmp_t", 0},
      {"rw,nodev,ro=1", 0},
      {"rrw,rob", 0},
      {"", 0},
      {",", 0},
      {",ro,", 1},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mount_options_read_only(c.options), c.read_only) << (c.options ? c.options : "(null)");
  }
}

TEST_F(MountTable, NextReadsEveryEntryThenStartsOver) {
  // The table file holds the four characters \040, the octal escape for a space, because plain
  // spaces separate the fields. The reader must turn it back into "/mnt/with space".
  UseTable(
      "/dev/sda1 / ext4 rw,errors=remount-ro 0 0\n"
      "# a comment line\n"
      "server:/export /net/data nfs rw,vers=3 0 0\n"
      "/dev/sdb1 /mnt/with\\040space ext4 ro,relatime 0 0\n");
  std::vector<std::string> seen;
  while (MountEntry* e = mtab_next()) {
    seen.push_back(std::string(e->device) + "|" + e->directory + "|" + e->type + "|" +
                   std::to_string(e->read_only));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev/sda1|/|ext4|0", "server:/export|/net/data|nfs|0",
                                            "/dev/sdb1|/mnt/with space|ext4|1"}));
  // The end closed the table: the next call begins again.
  MountEntry* again = mtab_next();
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->device, "/dev/sda1");
  // Closing after one entry discards the position: the next call gives /dev/sda1 again, not
  // server:/export.
  mtab_close();
  again = mtab_next();
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->device, "/dev/sda1");
  mtab_close();
}

TEST_F(MountTable, FindByDeviceOrDirectoryFromTheStart) {
  UseTable(
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n");
  // A half-read table does not hide the earlier entries from mtab_find.
  ASSERT_NE(mtab_next(), nullptr);
  ASSERT_NE(mtab_next(), nullptr);
  MountEntry* root = mtab_find("/");
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->device, "/dev/sda1");
  MountEntry* home = mtab_find("/dev/sda3");
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(home->directory, "/home");
  EXPECT_EQ(mtab_find("/dev/sda"), nullptr);  // whole texts only
  EXPECT_EQ(mtab_find("/hom"), nullptr);
  EXPECT_EQ(mtab_find(nullptr), nullptr);
  // mtab_find closed the table: mtab_next starts at the first entry.
  MountEntry* first = mtab_next();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->directory, "/");
  mtab_close();
}

TEST_F(MountTable, EntriesThatDoNotFitAreSkipped) {
  // The directory lengths sit on both sides of the limit: 5 + 123 = 128 characters is refused, 5 +
  // 122 = 127 is accepted.
  std::string long_dir = "/mnt/" + std::string(123, 'd');  // 128 characters
  std::string fits_dir = "/mnt/" + std::string(122, 'd');  // 127 characters
  std::string long_type(32, 't');
  UseTable("/dev/sda1 " + long_dir + " ext4 rw 0 0\n" + "/dev/sda2 /x " + long_type + " rw 0 0\n" +
           "/dev/sda3 " + fits_dir + " ext4 rw 0 0\n");
  // One call passes over both oversized entries, the directory and the 32-character type, and
  // returns the third whole rather than a shortened name.
  MountEntry* e = mtab_next();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->device, "/dev/sda3");
  EXPECT_EQ(std::string(e->directory), fits_dir);
  EXPECT_EQ(mtab_next(), nullptr);
}

TEST_F(MountTable, MissingTableGivesNothing) {
  // A table that cannot be opened looks the same to the caller as one with no entries left.
  mtab_set_path(dir_.file("none").c_str());
  EXPECT_EQ(mtab_next(), nullptr);
  EXPECT_EQ(mtab_find("/"), nullptr);
  mtab_set_path(nullptr);
  EXPECT_STREQ(mtab_path(), "/etc/mtab");
}

}  // namespace
}  // namespace zqtest
