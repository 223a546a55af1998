// mdadm.conf as the tool writes it from a saved description, checked against
// goldens and, line by line, against the form mdadm reads.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/mdadm_conf.h"
#include "tests/mdconfig/sample.h"

namespace {

using mdtest::AddDev;
using mdtest::AddPart;

// The path must begin with "/dev/", as path + 5 skips those five characters: "/dev/md0" gives the
// base name "md0". Each member name gets a new partition record, so a name given twice makes two
// records with one path. Numbers and sizes are the same throughout, as these tests look at names
// and md data.
device* Array(bmconfig* c, const char* path, uint32_t flags, int32_t sb1, const char* name,
              const std::vector<const char*>& members) {
  device* d = AddDev(c, path, path + 5, flags, 9, 0, 1000);
  d->md = AllocMDDevice();
  d->md->sb1 = sb1;
  d->md->metadata = sb1 ? "1.2" : "0.90";
  d->md->level = "raid1";
  d->md->raid_disks = 2;
  d->md->name = TextFrom(name);
  // The bytes run from 0x10 to 0x1f, so the goldens show at a glance in which order they were
  // written.
  for (int i = 0; i < 16; i++) d->md->uuid[i] = static_cast<uint8_t>(0x10 + i);
  for (const char* m : members) AppendMDMember(d, AddPart(c, m, 1, PART_MD_MEMBER, "fd", 8, 1, 100, 2048));
  return d;
}

// The problems of one line in the form mdadm reads; empty when there are
// none.
std::string LineProblems(const std::string& line) {
  static const std::vector<std::string> kFixed = {
      "DEVICE partitions", "CREATE owner=root group=disk mode=0660 auto=yes", "MAILADDR root"};
  for (const std::string& f : kFixed) {
    if (line == f) return "";
  }
  // Splitting at white space ignores the blank that ends the ARRAY lines. An empty line leaves
  // word empty and is reported as an unknown keyword.
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word != "ARRAY") return "unknown keyword " + word;
  in >> word;
  // When nothing follows ARRAY, the failed read leaves word as it was, and "ARRAY" is then
  // reported as lacking a device name.
  if (word.rfind("/dev/", 0) != 0) return "no device name: " + word;
  std::string problems;
  bool identity = false;
  while (in >> word) {
    // The split is at the first '='. In "devices=uuid=1:2:3:4" the key is therefore devices and
    // the value "uuid=1:2:3:4", which fails the device pattern.
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq + 1 == word.size()) {
      problems += "bad word " + word + "; ";
      continue;
    }
    std::string key = word.substr(0, eq);
    std::string value = word.substr(eq + 1);
    if (key == "uuid") {
      identity = true;
      if (!std::regex_match(value, std::regex("[0-9a-f]{8}(:[0-9a-f]{8}){3}"))) problems += "bad uuid; ";
    } else if (key == "name") {
      identity = true;
    } else if (key == "num-devices") {
      if (!std::regex_match(value, std::regex("[0-9]+"))) problems += "bad num-devices; ";
    } else if (key == "devices") {
      if (!std::regex_match(value, std::regex("/dev/[^,]+(,/dev/[^,]+)*"))) problems += "bad devices; ";
    } else if (key != "level") {
      problems += "unknown key " + key + "; ";
    }
  }
  // An ARRAY line needs a uuid or a name to tell mdadm which array is meant; a level or a device
  // count alone does not.
  if (!identity) problems += "no identity; ";
  return problems;
}

TEST(MdadmConf, ArrayLinesOfTheSavedDescription) {
  auto c = CreateConfig();
  AddDev(c.get(), "/dev/sda", "sda", DEV_DISK, 8, 0, 1000);
  // With sb1 0 each group of four UUID bytes is written in reverse, so 10 11 12 13 becomes
  // 13121110. The arrays with sb1 1 keep the byte order.
  Array(c.get(), "/dev/md0", DEV_MD | DEV_LISTED, 0, "", {"/dev/sda1", "/dev/sdb1"});
  Array(c.get(), "/dev/md1", DEV_MD | DEV_LISTED, 1, "host:1", {"/dev/sda2", "/dev/sdb2", "/dev/sdc2"});
  // The error flag keeps md2 out of the expected text, although its data is complete.
  Array(c.get(), "/dev/md2", DEV_MD | DEV_ERROR, 1, "broken", {"/dev/sda3"});
  // Neither name nor members: the line must leave out both words rather than write them with empty
  // values.
  Array(c.get(), "/dev/md3", DEV_MD, 1, nullptr, {});
  AddDev(c.get(), "/dev/md4", "md4", DEV_MD, 9, 4, 1000);  // no md data
  // Without a level, the level word is dropped and the rest of the line stays.
  Array(c.get(), "/dev/md5", DEV_MD, 1, "", {"/dev/sdd1"})->md->level.reset();
  std::string text = MdadmConfText(c.get());
  EXPECT_EQ(text,
            "DEVICE partitions\n"
            "CREATE owner=root group=disk mode=0660 auto=yes\n"
            "MAILADDR root\n"
            "ARRAY /dev/md0 level=raid1 num-devices=2 devices=/dev/sda1,/dev/sdb1 "
            "uuid=13121110:17161514:1b1a1918:1f1e1d1c \n"
            "ARRAY /dev/md1 level=raid1 num-devices=2 devices=/dev/sda2,/dev/sdb2,/dev/sdc2 "
            "uuid=10111213:14151617:18191a1b:1c1d1e1f name=host:1 \n"
            "ARRAY /dev/md3 level=raid1 num-devices=2 uuid=10111213:14151617:18191a1b:1c1d1e1f \n"
            "ARRAY /dev/md5 num-devices=2 devices=/dev/sdd1 uuid=10111213:14151617:18191a1b:1c1d1e1f \n");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) EXPECT_EQ(LineProblems(line), "") << line;
}

// Two saved partitions under one name (a mapping gone wrong) never give an
// ARRAY line that names a member twice.
TEST(MdadmConf, AMemberNamedTwiceIsListedOnce) {
  auto c = CreateConfig();
  Array(c.get(), "/dev/md0", DEV_MD, 0, "", {"/dev/sda1", "/dev/sdb1", "/dev/sdb1", "/dev/sda1"});
  // The capture has to start before the call, since the messages are written while the text is
  // made. They come in the order the repeats are met: sdb1 third in the list, sda1 fourth.
  testing::internal::CaptureStderr();
  std::string text = MdadmConfText(c.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MdadmConfText: /dev/sdb1 is named more than once among the members of /dev/md0; listed once\n"
            "MdadmConfText: /dev/sda1 is named more than once among the members of /dev/md0; listed once\n");
  // The words on both sides pin down the whole list: two members, in the order of their first
  // mention.
  EXPECT_NE(text.find(" devices=/dev/sda1,/dev/sdb1 uuid="), std::string::npos) << text;
}

TEST(MdadmConf, AnEmptyDescriptionHasTheFixedLinesOnly) {
  auto c = CreateConfig();
  EXPECT_EQ(MdadmConfText(c.get()),
            "DEVICE partitions\nCREATE owner=root group=disk mode=0660 auto=yes\nMAILADDR root\n");
}

// Guards the checker itself, since one that found no fault in anything would let the golden test
// pass. The bad lines are a devices word that swallowed the uuid, an empty devices value and a
// missing identity; the last line shows that devices may be absent.
TEST(MdadmConf, TheLineCheckerCatchesMalformedLines) {
  EXPECT_NE(LineProblems("ARRAY /dev/md0 level=raid1 num-devices=2 devices=uuid=1:2:3:4 "), "");
  EXPECT_NE(LineProblems(
                "ARRAY /dev/md0 level=raid1 num-devices=2 devices= uuid=10111213:14151617:18191a1b:1c1d1e1f"),
            "");
  EXPECT_NE(LineProblems("ARRAY /dev/md0 level=raid1"), "");
  EXPECT_EQ(LineProblems("ARRAY /dev/md0 level=raid1 uuid=10111213:14151617:18191a1b:1c1d1e1f"), "");
}

}  // namespace
