// config.xml: the writer's bytes, the reader's merge and reference rules,
// round trips, refused input, and the partition-table probe. Written files
// are checked with xmllint against the project's schema of the format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mdconfig/config_dump.h"
#include "mdconfig/xml_config.h"
#include "testing/mdconfig/fake_os.h"
#include "tests/mdconfig/sample.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Built from the source directory given at compile time, so the data is found from any working
// directory.
const std::string kData = std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/";

std::string Written(const bmconfig* c) {
  std::string text;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(SaveConfigText(c, &text));
  return text;
}

// 0 when xmllint finds the file well-formed and valid against the schema.
int Validate(const std::string& path) {
  return zqtest::RunShell("xmllint --noout --schema " + kData + "config.xsd " + path + " 2>&1");
}

// One value picked by an XPath expression.
std::string XPath(const std::string& path, const std::string& expr) {
  // The expression is put between single quotes for the shell, so it must use double quotes
  // itself. The newline xmllint prints after the value is taken off, which lets callers compare
  // with the bare value.
  std::string out;
  zqtest::RunShell("xmllint --xpath '" + expr + "' " + path, &out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class XmlConfig : public testing::Test {
 protected:
  // The fake system's script and log are shared state. Without the reset, nodes or log lines from
  // one test would be seen by the next.
  void SetUp() override { mdfake::Reset(); }
  // Reads text as a config.xml file; what the reader said goes to *err.
  std::unique_ptr<bmconfig> Load(const std::string& text, std::string* err = nullptr) {
    std::string path = dir_.file("config.xml");
    EXPECT_TRUE(zqtest::WriteFile(path, text));
    // Only one capture of a stream can be open at a time, so a test must not hold its own capture
    // of standard error while it calls Load. The capture ends before the result is returned, and
    // it is closed for refused files as well.
    CaptureStderr();
    std::unique_ptr<bmconfig> c = LoadConfig(path.c_str());
    std::string said = GetCapturedStderr();
    if (err != nullptr) *err = said;
    return c;
  }
  // Writes the description through testXmlwriterDoc into the directory.
  std::string Save(const bmconfig* c, const char* name) {
    std::string path = dir_.file(name);
    testXmlwriterDoc(c, path.c_str());
    return path;
  }
  zqtest::TempDir dir_;
};

// The smallest document with the given sections in the root.
std::string Doc(const std::string& body) {
  // The root's end tag follows the body directly, so a body should end with its own newline where
  // the line layout matters.
  return "<?xml version=\"1.0\"?>\n<zoradevav>\n" + body + "</zoradevav>\n";
}

TEST_F(XmlConfig, SampleIsWrittenByteForByteAndValid) {
  auto c = mdtest::MakeSample();
  std::string golden = zqtest::ReadFile(kData + "sample.xml");
  // The text made in memory and the file made below are both compared with the same stored sample,
  // so the two ways of writing can't drift apart.
  EXPECT_EQ(Written(c.get()), golden);
  std::string path = Save(c.get(), "sample.xml");
  EXPECT_EQ(zqtest::ReadFile(path), golden);
  EXPECT_EQ(Validate(path), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file gets 0644 less the bits of the process's mask. The old mask can only be learned by
  // setting a new one, which is why umask is called with a value here.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(022)));

  // Partition numbers are written in hexadecimal, so partition 10 becomes "a".
  EXPECT_EQ(XPath(path, "string(//partition[@partpath=\"/dev/sda10\"]/@partnum)"), "a");
  // 4294967296 is 2 to the 32nd, the first count that no longer fits in 32 bits.
  EXPECT_EQ(XPath(path, "string(//partition[@partpath=\"/dev/sda1\"]/@nsectors)"), "4294967296");
  // This array's identifier is written in the md 0.90 form, with the bytes of each word reversed,
  // while the file system below uses the GUID form.
  EXPECT_EQ(XPath(path, "string(//device[@devpath=\"/dev/md1\"]/mddevice/@uuid)"),
            "33221100:77665544:bbaa9988:ffeeddcc");
  EXPECT_EQ(XPath(path, "string(//filesystem[@mntpath=\"/\"]/@uuid)"),
            "005e1f3a-2b4c-4d8e-9fa0-b1c2d3e4f506");
  EXPECT_EQ(XPath(path, "count(/zoradevav/*)"), "7");
}

TEST_F(XmlConfig, WrittenAndReadBackGivesEqualRecordsAndBytes) {
  auto c = mdtest::MakeSample();
  std::string first = Written(c.get());
  std::string err;
  auto back = Load(first, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(mdtest::Canonical(back.get()), mdtest::Canonical(c.get()));
  // The reader leaves this field at 0, so it is copied over from the sample; without that the
  // second writing could not match the first byte for byte.
  EXPECT_EQ(back->boot->arch, 0);  // written, never read
  back->boot->arch = c->boot->arch;
  EXPECT_EQ(Written(back.get()), first);
  // References point into the description read.
  partition* sda10 = FindPartition(back.get(), "/dev/sda10");
  ASSERT_NE(sda10, nullptr);
  EXPECT_EQ(sda10->number, 10);
  // Pointers are compared here, not paths: a reference has to lead to the very record held by the
  // description read, not to a copy or to the sample's own record.
  EXPECT_EQ(sda10->dev, FindDeviceByPath(back.get(), "/dev/sda"));
  partition* dm0 = FindPartition(back.get(), "/dev/dm-0");
  ASSERT_NE(dm0->lv, nullptr);
  EXPECT_EQ(dm0->lv->vg, FindVolGroup(back.get(), "vg00"));
  EXPECT_EQ(FindFilesystemByMount(back.get(), "/")->part, dm0);
  EXPECT_EQ(back->boot->part, FindPartition(back.get(), "/dev/sda1"));
  EXPECT_NE(err.find("xml adding /dev/sda bootloader device\n"), std::string::npos) << err;
}

TEST_F(XmlConfig, FixtureIsReadWrittenAndReadAgain) {
  std::string err;
  // This input was not made by the writer under test, so it checks the reader on its own before
  // the round trip further down.
  auto c = Load(zqtest::ReadFile(kData + "raid-lvm.xml"), &err);
  ASSERT_NE(c, nullptr) << err;
  device* md0 = FindDeviceByPath(c.get(), "/dev/md0");
  ASSERT_NE(md0, nullptr);
  ASSERT_NE(md0->md, nullptr);
  // The two arrays keep their identifiers in different forms, md0 in that of 0.90 and md1 in that
  // of version 1. Each is printed with its matching function, so reading one in the other's form
  // would show as swapped digits.
  EXPECT_STREQ(UuidToMd0Text(md0->md->uuid), "6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a");
  ASSERT_EQ(md0->md_members.size(), 2u);
  EXPECT_EQ(*md0->md_members[1]->path, "/dev/sdb1");
  device* md1 = FindDeviceByPath(c.get(), "/dev/md1");
  EXPECT_STREQ(UuidToMd1Text(md1->md->uuid), "0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8");
  EXPECT_EQ(*md1->md->name, "srv01:1");
  // This count and the ones below are above 4294967295, so a 32-bit step anywhere in reading would
  // change them.
  EXPECT_EQ(md1->nblocks, 7812233216LL);
  EXPECT_EQ(FindDeviceByPath(c.get(), "/dev/sda")->nblocks, 7814037168LL);
  EXPECT_EQ(FindPartition(c.get(), "/dev/sdb2")->nsectors, 7812986880ULL);
  volgroup* vg = FindVolGroup(c.get(), "vgsrv");
  ASSERT_EQ(vg->members.size(), 1u);
  // The array /dev/md1 also has a partition record, and it is that record, with its physical
  // volume data, that the group lists as a member.
  EXPECT_EQ(vg->members[0], FindPartition(c.get(), "/dev/md1"));
  EXPECT_EQ(vg->members[0]->pv->totalpe, 953641);
  EXPECT_EQ(c->boot->bootdevices.size(), 2u);
  EXPECT_EQ(c->boot->part, nullptr);
  EXPECT_EQ(FindFilesystemByMount(c.get(), "none")->part, FindPartition(c.get(), "/dev/dm-1"));

  std::string path = Save(c.get(), "again.xml");
  EXPECT_EQ(Validate(path), 0);
  // A boot loader without a partition is written with an empty value there and must come back as a
  // null pointer.
  EXPECT_EQ(XPath(path, "string(/zoradevav/bootloader/@partition)"), "");
  auto again = Load(zqtest::ReadFile(path));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(mdtest::Canonical(again.get()), mdtest::Canonical(c.get()));
}

TEST_F(XmlConfig, BootLoaderForms) {
  // Without boot loader: an empty element, read back as an empty record.
  auto c = CreateConfig();
  std::string text = Written(c.get());
  // With no record at all the element still appears, since the schema check below covers the whole
  // document. Reading it back gives a record with nothing set, not a null pointer.
  EXPECT_NE(text.find("\n<bootloader/>\n<network/>\n"), std::string::npos) << text;
  auto back = Load(text);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->boot, nullptr);
  EXPECT_FALSE(back->boot->name);
  EXPECT_EQ(back->boot->dev, nullptr);
  EXPECT_EQ(Validate(Save(c.get(), "empty.xml")), 0);

  // Its device is written by its real path; no partition gives "".
  std::string disk = dir_.file("disk0");
  std::string link = dir_.file("by-path-disk0");
  ASSERT_TRUE(zqtest::WriteFile(disk, ""));
  // The device is known by the link's path, but the attribute must show the path of the file it
  // leads to.
  ASSERT_EQ(symlink(disk.c_str(), link.c_str()), 0);
  device* d = mdtest::AddDev(c.get(), link.c_str(), "disk0", DEV_DISK, 8, 0, 10);
  // The type is filled in because the writer probes a device that has none, and this file is
  // empty.
  d->parttype = "mbr";
  c->boot = AllocBootLoader();
  c->boot->name = "grub";
  c->boot->dev = d;
  text = Written(c.get());
  EXPECT_NE(text.find("device=\"" + disk + "\" partition=\"\"/>"), std::string::npos) << text;
}

TEST_F(XmlConfig, SectionsInAnotherOrderLeaveLaterReferencesEmpty) {
  std::string err;
  // References are looked up when the element is read and not gone back to. The file system comes
  // before its partition, the partition before its disk and the logical volume before its group,
  // so each pointer stays null although the records named exist in the end.
  auto c = Load(Doc("<filesystemlist><filesystem mntpath=\"/\" mntdev=\"/dev/sda1\"/></filesystemlist>\n"
                    "<partitionlist><partition partpath=\"/dev/sda1\" device=\"/dev/sda\">"
                    "<vglogvolume lvname=\"root\" vgroup=\"vg00\"/></partition></partitionlist>\n"
                    "<volgrouplist><volgroup vgname=\"vg00\"/></volgrouplist>\n"
                    "<devicelist><device devpath=\"/dev/sda\" flags=\"1\"/></devicelist>\n"),
                &err);
  ASSERT_NE(c, nullptr) << err;
  EXPECT_EQ(FindFilesystemByMount(c.get(), "/")->part, nullptr);
  partition* p = FindPartition(c.get(), "/dev/sda1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->dev, nullptr);
  EXPECT_EQ(p->lv->vg, nullptr);
  EXPECT_NE(FindVolGroup(c.get(), "vg00"), nullptr);
  EXPECT_NE(FindDeviceByPath(c.get(), "/dev/sda"), nullptr);
}

TEST_F(XmlConfig, UnknownElementsAreIgnoredExceptInsideAPartition) {
  std::string err;
  // An unknown section is skipped with everything in it, so the device inside <extra> is not
  // added. Inside a known device the unknown attribute and <note> are passed over silently, and
  // the partition after them is still read.
  auto c = Load(
      Doc("<extra><device devpath=\"/dev/sdx\"/></extra>\n"
          "<devicelist><device devpath=\"/dev/sda\" flags=\"5\" future=\"1\"><note>x</note>"
          "<partition>/dev/sda1</partition></device></devicelist>\n"
          "<partitionlist><partition partpath=\"/dev/sda1\" partnum=\"1\"><snapshot/></partition>"
          "</partitionlist>\n"
          "<network><netif ifname=\"eth0\"/><bridge/><route routename=\"0.0.0.0\"/></network>\n"
          "<application><application name=\"ledger\" flags=\"1\" home=\"/opt/ledger\"/></application>\n"),
      &err);
  ASSERT_NE(c, nullptr) << err;
  EXPECT_EQ(FindDeviceByPath(c.get(), "/dev/sdx"), nullptr);
  EXPECT_EQ(FindDeviceByPath(c.get(), "/dev/sda")->partitions.size(), 1u);
  EXPECT_EQ(FindPartition(c.get(), "/dev/sda1")->number, 1);
  // Inside a partition an unknown element is reported, but the partition is kept and the file is
  // still accepted.
  EXPECT_NE(err.find("Unexpected XML node in config file: snapshot\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Unexpected XML node in config file: note"), std::string::npos) << err;
  EXPECT_EQ(c->networks.size(), 1u);
  EXPECT_EQ(c->routes.size(), 1u);
  EXPECT_EQ(FindApplication(c.get(), "ledger")->flags, 1u);
}

TEST_F(XmlConfig, RecordsOfTheSameKeyMerge) {
  mdfake::script().nodes["/dev/sdb1"] = {8, 17};
  std::string err;
  // The document names sdb, vg and "/" twice each and mentions /dev/sdb1 in every section, so it
  // shows which values are joined, which are replaced and which keep their first value.
  auto c = Load(
      Doc("<devicelist>"
          "<device devpath=\"/dev/sdb\" devidname=\"OLD\" parttype=\"gpt\" flags=\"1\" major=\"8\" "
          "minor=\"16\"/>"
          "<device devpath=\"/dev/sdb\" devidname=\"NEW\" parttype=\"mbr\" flags=\"4\" "
          "nblocks=\"5860533168\">"
          "<partition>/dev/sdb1</partition></device>"
          "<device devpath=\"/dev/md0\" flags=\"10\"><slave>/dev/sdb1</slave></device>"
          "<device devpath=\"/dev/md1\" flags=\"10\"><slave>/dev/sdb1</slave></device>"
          "</devicelist>\n"
          "<volgrouplist><volgroup vgname=\"vg\" flags=\"1\" "
          "pesize=\"1\"><partition>/dev/sdb1</partition></volgroup>"
          "<volgroup vgname=\"vg\" flags=\"2\" pesize=\"4096\"><partition>/dev/sdb1</partition></volgroup>"
          "</volgrouplist>\n"
          "<partitionlist><partition partpath=\"/dev/sdb1\" flags=\"2\" partnum=\"1\" type=\"fd\" "
          "device=\"/dev/md0\"/>"
          "</partitionlist>\n"
          "<filesystemlist>"
          "<filesystem mntpath=\"none\" mntdev=\"/dev/sdc1\" type=\"swap\" flags=\"1\"/>"
          "<filesystem mntpath=\"none\" mntdev=\"/dev/sdd1\" type=\"swap\" flags=\"1\"/>"
          "<filesystem mntpath=\"/\" mntdev=\"/dev/sdb1\" type=\"ext3\" flags=\"3\" volname=\"old\"/>"
          "<filesystem mntpath=\"/\" mntdev=\"/dev/sdb1\" type=\"ext4\" flags=\"4\"/>"
          "</filesystemlist>\n"),
      &err);
  ASSERT_NE(c, nullptr) << err;
  ASSERT_EQ(c->devices.size(), 3u);
  device* sdb = FindDeviceByPath(c.get(), "/dev/sdb");
  EXPECT_EQ(*sdb->idname, "NEW");
  EXPECT_EQ(sdb->parttype, "gpt");  // not merged
  // Device flags are joined: 1 and 4 give 5. The group's flags below behave the same way, 1 and 2
  // giving 3, while those of a file system are replaced.
  EXPECT_EQ(sdb->flags, 5u);
  // The second record has no "major", and its default of 0 replaces the 8 read before. A later
  // record therefore also overwrites with what it leaves out.
  EXPECT_EQ(sdb->major, 0);  // taken, with the rest
  EXPECT_EQ(sdb->nblocks, 5860533168LL);
  partition* sdb1 = FindPartition(c.get(), "/dev/sdb1");
  ASSERT_NE(sdb1, nullptr);
  // The partition is named by both records of the disk and has a record of its own, yet it must be
  // listed once.
  EXPECT_EQ(sdb->partitions, (std::vector<partition*>{sdb1}));
  EXPECT_EQ(sdb1->dev, sdb);  // the disk, not the reference of the later record
  // The one record gathers bits from several places: the disk's child element, the slave of md0,
  // the member of vg and its own entry, whose flags attribute holds just 2.
  EXPECT_EQ(sdb1->flags, PART_IN_DISK | PART_MD_MEMBER | PART_IN_VG | PART_LISTED);
  // The first array to name the partition keeps it. For md1 the claim is refused with a message
  // and its member list stays empty.
  EXPECT_EQ(FindDeviceByPath(c.get(), "/dev/md0")->md_members.size(), 1u);
  EXPECT_TRUE(FindDeviceByPath(c.get(), "/dev/md1")->md_members.empty());
  EXPECT_NE(err.find("Partition /dev/sdb1 already a slave\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Partition /dev/sdb1 already in a device\n"), std::string::npos) << err;
  volgroup* vg = FindVolGroup(c.get(), "vg");
  EXPECT_EQ(c->volgroups.size(), 1u);
  EXPECT_EQ(vg->flags, 3u);
  EXPECT_EQ(vg->pesize, 4096);
  // Two swap areas share the mount path and stay two; the same file system
  // twice is one, the later values replacing the earlier.
  ASSERT_EQ(c->filesystems.size(), 3u);
  filesystem* root = FindFilesystemByMount(c.get(), "/");
  EXPECT_EQ(*root->type, "ext4");
  EXPECT_EQ(root->flags, 4u);
  // The later record of "/" carries no label, and so the earlier "old" is cleared, not kept.
  EXPECT_EQ(root->volname, "");
  EXPECT_EQ(root->part, sdb1);
}

TEST_F(XmlConfig, ValuesAreReadInTheirForms) {
  std::string err;
  auto c =
      Load(Doc("<devicelist><device devpath=\"/dev/md3\" flags=\"0x10\" major=\" 9\" minor=\"-3\" "
               "nblocks=\"18446744073709551615x\"><mddevice uuid=\"00112233:44556677:8899aabb:ccddeeff\" "
               "sbver=\"1\"/></device></devicelist>\n"
               "<partitionlist><partition partpath=\"/dev/sda1\" partnum=\"ffffffff\" boot=\"80\" "
               "nsectors=\"18446744073709551615\" start=\"12x\" major=\"4294967297\"/></partitionlist>\n"
               "<filesystemlist><filesystem mntpath=\"/\" uuid=\"00112233-4455\" "
               "volname=\"a volume name longer than sixteen\"/></filesystemlist>\n"),
           &err);
  ASSERT_NE(c, nullptr) << err;
  device* md3 = c->devices.head();
  EXPECT_EQ(md3->flags, 0x10u);
  EXPECT_EQ(md3->major, 9);
  EXPECT_EQ(md3->minor, -3);
  // The number is too large for a signed 64-bit field and is held at the maximum; the "x" after it
  // is ignored.
  EXPECT_EQ(md3->nblocks, INT64_MAX);
  // "uuid" came before "sbver": read in the four-word form.
  EXPECT_STREQ(UuidToMd0Text(md3->md->uuid), "00112233:44556677:8899aabb:ccddeeff");
  partition* p = c->partitions.head();
  // Partition numbers are read as hexadecimal, and ffffffff in a signed 32-bit field is -1. The
  // boot value below is hexadecimal as well, so "80" gives 0x80.
  EXPECT_EQ(p->number, -1);
  EXPECT_EQ(p->boot, 0x80);
  EXPECT_EQ(p->nsectors, UINT64_MAX);
  // Reading stops at the first character that is no digit, so "12x" gives 12.
  EXPECT_EQ(p->start, 12u);
  EXPECT_EQ(p->major, 1);  // the low 32 bits
  filesystem* f = c->filesystems.head();
  // The text holds six bytes; the other ten are zero.
  EXPECT_EQ(UuidToGuidText(f->uuid), std::string("00112233-4455-0000-0000-000000000000"));
  // The label is cut to 16 bytes.
  EXPECT_EQ(f->volname, "a volume name lo");

  // A label is cut before a character that would not fit whole.
  auto utf = Load(Doc(
      "<filesystemlist><filesystem mntpath=\"/\" volname=\"a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
      "\xc3\xa9\xc3\xa9\"/></filesystemlist>\n"));
  ASSERT_NE(utf, nullptr);
  // The label given is "a" and eight letters of two bytes, 17 bytes in all. A cut at 16 would
  // split the eighth letter, so seven are kept, which makes 15 bytes.
  EXPECT_EQ(utf->filesystems.head()->volname, "a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST_F(XmlConfig, OverlongFixedFieldsAreLeftEmpty) {
  std::string err;
  // Unlike a label, these fields are not shortened when too long: part of a type could pass for
  // another type. "gpt2" is one character over its limit of 3; the two partition types lie on
  // either side of the limit of 63.
  auto c = Load(Doc("<devicelist><device devpath=\"/dev/sda\" parttype=\"gpt2\"/></devicelist>\n"
                    "<partitionlist><partition partpath=\"/dev/sda1\" type=\"" +
                    std::string(64, 'f') + "\"/><partition partpath=\"/dev/sda2\" type=\"" +
                    std::string(63, 'e') + "\"/></partitionlist>\n"),
                &err);
  ASSERT_NE(c, nullptr) << err;
  EXPECT_EQ(c->devices.head()->parttype, "");
  EXPECT_EQ(FindPartition(c.get(), "/dev/sda1")->type, "");
  EXPECT_EQ(FindPartition(c.get(), "/dev/sda2")->type, std::string(63, 'e'));
  EXPECT_NE(err.find("partition-table type of /dev/sda longer than 3 characters, left empty"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("partition type of /dev/sda1 longer than 63 characters, left empty"), std::string::npos)
      << err;
}

TEST_F(XmlConfig, UnreadableOrMalformedFilesGiveNone) {
  struct Case {
    const char* name;
    std::string text;
    const char* said;
  };
  // The causes come from different steps: some texts are the XML parser's own words, others the
  // reader's. A document type declaration is refused for being there, whatever it declares, so the
  // entities never come into use.
  const Case cases[] = {
      {"not closed", Doc("<devicelist><device devpath=\"/dev/sda\">"), "parser error"},
      {"empty file", "", "config.xml: the file is empty\n"},
      {"declaration only", "<?xml version=\"1.0\"?>\n", "Start tag expected"},
      {"two roots", "<a/><b/>", "Extra content at the end of the document"},
      {"entity bomb",
       "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<zoradevav><devicelist><device devpath=\"&b;\"/></devicelist></zoradevav>",
       "a document type declaration is not accepted"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE z SYSTEM \"http://192.0.2.1/config.dtd\"><zoradevav/>",
       "a document type declaration is not accepted"},
  };
  for (const Case& k : cases) {
    std::string err;
    EXPECT_EQ(Load(k.text, &err), nullptr) << k.name;
    EXPECT_NE(err.find(k.said), std::string::npos) << k.name << ": " << err;
    // The particular cause is followed by this general line with the path, and a caller gets null
    // in every case.
    EXPECT_NE(err.find("Unable to read the config file: " + dir_.file("config.xml") + "\n"),
              std::string::npos)
        << k.name << ": " << err;
  }

  CaptureStderr();
  EXPECT_EQ(LoadConfig(dir_.file("missing.xml").c_str()), nullptr);
  // A directory can be opened like a file, so it has to be turned away by its kind.
  EXPECT_EQ(LoadConfig(dir_.path().c_str()), nullptr);
  std::string big = dir_.file("big.xml");
  // The file is sparse: it is one byte over the limit in size but takes almost no room on disk.
  ASSERT_EQ(zqtest::RunShell("truncate -s " + std::to_string(kConfigXmlMax + 1) + " " + big), 0);
  EXPECT_EQ(LoadConfig(big.c_str()), nullptr);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("LoadConfig: " + dir_.file("missing.xml") + ": No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Unable to read the config file: " + dir_.file("missing.xml") + "\n"),
            std::string::npos);
  EXPECT_NE(err.find(": not a regular file\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": larger than 16777216 bytes\n"), std::string::npos) << err;
}

TEST_F(XmlConfig, ValuesThatWouldBreakALineOrACommandRefuseTheFile) {
  struct Case {
    std::string body;
    const char* said;  // nullptr: accepted
  };
  // Line breaks and tabs are written as character references, because the XML parser turns raw
  // ones in an attribute into blanks before the reader sees them. XML itself forbids character 27,
  // so the parser refuses that case, while 127 is allowed by XML and must be caught by the reader.
  // Even the unknown attribute "extra" is checked.
  const Case cases[] = {
      {"<devicelist><device devpath=\"/dev/sda&#10;PROGRAM /tmp/x\"/></devicelist>",
       "the value of \"devpath\" of <device> holds a control character"},
      {"<devicelist><device devpath=\"/dev/md0 devices=/dev/sdz1\"/></devicelist>",
       "the value of \"devpath\" of <device> holds a blank"},
      {"<devicelist><device devpath=\"/dev/md0\" flags=\"10\"><mddevice "
       "name=\"a&#13;b\"/></device></devicelist>",
       "the value of \"name\" of <mddevice> holds a control character"},
      {"<devicelist><device devpath=\"/dev/md0\" flags=\"10\"><mddevice level=\"raid1 "
       "x\"/></device></devicelist>",
       "the value of \"level\" of <mddevice> holds a blank"},
      {"<devicelist><device devpath=\"/dev/md0\" flags=\"10\"><slave>/dev/sda1 /dev/sdz1</slave></device>"
       "</devicelist>",
       "the text of <slave> holds a blank"},
      {"<partitionlist><partition partpath=\"/dev/sda1\"><vgphyvolume "
       "pvuuid=\"x&#9;y\"/></partition></partitionlist>",
       "the value of \"pvuuid\" of <vgphyvolume> holds a control character"},
      {"<filesystemlist><filesystem mntpath=\"/\" mntopts=\"rw&#127;[2J\"/></filesystemlist>",
       "the value of \"mntopts\" of <filesystem> holds a control character"},
      {"<filesystemlist><filesystem mntpath=\"/\" mntopts=\"rw&#27;[2J\"/></filesystemlist>",
       "invalid xmlChar value 27"},
      {"<bootloader><bootdevice>/dev/sda&#10;</bootdevice></bootloader>",
       "the text of <bootdevice> holds a control character"},
      {"<application><application name=\"x\" extra=\"&#127;\"/></application>",
       "the value of \"extra\" of <application> holds a control character"},
      {"<filesystemlist><filesystem mntpath=\"/\" volname=\"My Disk\" mntopts=\"rw\"/></filesystemlist>",
       nullptr},
      {"<network><netif ifname=\"eth0\" ifaddr=\"10.0.0.1\"/></network>", nullptr},
  };
  for (const Case& k : cases) {
    std::string err;
    auto c = Load(Doc(k.body + "\n"), &err);
    // Blanks are refused only in some values: a label such as "My Disk" may hold one.
    if (k.said == nullptr) {
      EXPECT_NE(c, nullptr) << k.body << ": " << err;
      continue;
    }
    EXPECT_EQ(c, nullptr) << k.body;
    EXPECT_NE(err.find(k.said), std::string::npos) << k.body << ": " << err;
    EXPECT_NE(err.find("Unable to read the config file: "), std::string::npos) << k.body << ": " << err;
  }
}

TEST_F(XmlConfig, WriterRefusesValuesTheReaderWouldRefuse) {
  auto c = CreateConfig();
  // The path holds a newline, which the reader would refuse, so the writer must not put it in the
  // file.
  device* d = mdtest::AddDev(c.get(), "/dev/sda\nPROGRAM /tmp/x", "sda", DEV_DISK, 8, 0, 10);
  d->parttype = "mbr";
  d->idname = "keeps";
  // Both devices get a type beforehand, so the writer has no reason to probe paths that may exist
  // on the machine running the test.
  mdtest::AddDev(c.get(), "/dev/sdb", "sdb", DEV_DISK, 8, 16, 10)->parttype = "mbr";
  partition* p = mdtest::AddPart(c.get(), "/dev/sdb1", 1, PART_LV, "83", 8, 17, 10, 0);
  // The logical volume has no group. That is reported but, unlike a bad value, does not end the
  // record.
  p->lv = AllocLogVolume();
  p->lv->lvname = "orphan";
  auto latin1 = AllocFilesystem();  // a label read raw from a superblock
  latin1->mount_path = "/data";
  // A lone 0xe9 byte is no valid UTF-8 and can't be written to the document.
  latin1->volname = "\xe9t\xe9";
  InsertFilesystem(c.get(), std::move(latin1));
  auto after = AllocFilesystem();
  after->mount_path = "/srv";
  // The third word's last letter would take bytes 16 and 17, so the label is written without it,
  // 15 bytes long.
  after->volname = "\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9";  // cut before a whole character
  InsertFilesystem(c.get(), std::move(after));
  CaptureStdout();
  CaptureStderr();
  std::string text = Written(c.get());
  std::string err = GetCapturedStderr();
  std::string out = GetCapturedStdout();
  // Refused values are reported on standard output and the missing group on standard error, which
  // is why both streams are captured.
  EXPECT_EQ(out,
            "SaveAttribute(devpath): Error at xmlTextWriterWriteAttribute (/dev/sda\nPROGRAM /tmp/x)\n"
            "SaveAttribute(volname): Error at xmlTextWriterWriteAttribute (\xe9t\xe9)\n");
  EXPECT_EQ(err, "SaveLogVolPartition: vgroup missing\n");
  // The refused record is closed without the rest of its attributes; the
  // others are whole, and the document stays well-formed.
  EXPECT_NE(text.find("<devicelist>  <device/>\n  <device devpath=\"/dev/sdb\""), std::string::npos) << text;
  // The name is set on the device with the bad path; it must be missing, since nothing more is
  // written for that record once its path is refused.
  EXPECT_EQ(text.find("keeps"), std::string::npos);
  EXPECT_NE(text.find("<vglogvolume lvname=\"orphan\""), std::string::npos);
  EXPECT_EQ(text.find("vgroup="), std::string::npos);
  EXPECT_NE(text.find("mntpath=\"/data\" mntdev=\"\" mntopts=\"\" uuid=\"\"/>"), std::string::npos) << text;
  // Letters outside ASCII are written as numeric references, so the two-byte letter appears as
  // &#xE9;.
  EXPECT_NE(text.find("mntpath=\"/srv\" mntdev=\"\" mntopts=\"\" uuid=\"\" "
                      "volname=\"&#xE9;t&#xE9;-&#xE9;t&#xE9;-&#xE9;t\" type"),
            std::string::npos)
      << text;
  std::string path = dir_.file("refused.xml");
  ASSERT_TRUE(zqtest::WriteFile(path, text));
  // Called without the schema, as only well-formedness is promised for a document with a cut-off
  // record.
  EXPECT_EQ(zqtest::RunShell("xmllint --noout " + path), 0);
}

TEST_F(XmlConfig, WriterMakesANewFileWhateverWasPlantedAtItsPath) {
  std::string victim = dir_.file("victim");
  ASSERT_TRUE(zqtest::WriteFile(victim, "untouched\n"));
  std::string path = dir_.file("confdisc.xml");
  auto c = CreateConfig();
  const std::string text = Written(c.get());
  // A link to another file, and another name of that file (a hard link).
  for (bool hard : {false, true}) {
    // The second turn has to clear away the file made by the first. On the first turn nothing is
    // there and the failure doesn't matter.
    unlink(path.c_str());
    ASSERT_EQ(hard ? link(victim.c_str(), path.c_str()) : symlink(victim.c_str(), path.c_str()), 0);
    CaptureStdout();
    testXmlwriterDoc(c.get(), path.c_str());
    EXPECT_EQ(GetCapturedStdout(), "") << hard;
    EXPECT_EQ(zqtest::ReadFile(victim), "untouched\n") << hard;
    struct stat st;
    // lstat looks at the path itself. With stat, a link still in place would be followed to the
    // victim and also pass as a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A file written in place through the hard link would still have two names, so a count of 1
    // shows that a new file was made.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(zqtest::ReadFile(path), text);
  }
}

class PartitionTableProbe : public XmlConfig {
 protected:
  // A 10 MiB image labelled by sfdisk with the given label type.
  std::string Image(const char* name, const char* label) {
    std::string path = dir_.file(name);
    // sfdisk reads a small script: the label type, then one partition of 1 MiB at the default
    // start. Its output is dropped, so a failure shows only in the exit status.
    EXPECT_EQ(zqtest::RunShell("truncate -s 10M " + path + " && printf 'label: " + label +
                               "\\n,1M\\n' | sfdisk -q " + path + " >/dev/null 2>&1"),
              0);
    return path;
  }
  device* Disk(bmconfig* c, const std::string& path) {
    // 20480 sectors of 512 bytes are the 10 MiB of the image.
    return mdtest::AddDev(c, path.c_str(), "img", DEV_DISK, 7, 0, 20480);
  }
};

TEST_F(PartitionTableProbe, FdiskTellsGptFromTheRest) {
  auto c = CreateConfig();
  std::string gpt = Image("gpt.img", "gpt");
  std::string dos = Image("dos.img", "dos");
  EXPECT_EQ(GetPartitionTableType(Disk(c.get(), gpt)), "gpt");
  EXPECT_EQ(GetPartitionTableType(Disk(c.get(), dos)), "mbr");
  EXPECT_EQ(GetPartitionTableType(nullptr), "");
  // A path, never an option: an image named -h in the working directory.
  Image("-h", "gpt");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The name "-h" reaches fdisk as it stands only when it is relative, so the test moves into the
  // directory. It moves back before the result is checked.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::string dash = GetPartitionTableType(Disk(c.get(), "-h"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(dash, "gpt");
  EXPECT_TRUE(mdfake::script().log.empty());

  // A device without a type is written with the type probed now; one with a
  // type keeps it.
  auto w = CreateConfig();
  Disk(w.get(), gpt);
  device* typed = mdtest::AddDev(w.get(), dos.c_str(), "typed", DEV_DISK, 7, 1, 20480);
  // The image is labelled dos and the type says gpt, so a probe would change it to "mbr". Finding
  // "gpt" in the file shows that no probe replaced it.
  typed->parttype = "gpt";
  std::string path = Save(w.get(), "probed.xml");
  EXPECT_EQ(XPath(path, "string(//device[@devpath=\"" + gpt + "\"]/@parttype)"), "gpt");
  EXPECT_EQ(XPath(path, "string(//device[@devpath=\"" + dos + "\"]/@parttype)"), "gpt");
}

// fdisk is asked only about a disk that is here (a block device, or an image
// standing in for one); anything else gets the empty type without a
// process. The fdisk on PATH here notes each call and answers GPT.
TEST_F(PartitionTableProbe, OnlyADiskThatIsHereIsProbed) {
  const std::string calls = dir_.file("calls");
  const std::string bin = dir_.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  // The script needs only its shell and echo, so it still runs when PATH holds nothing but this
  // directory.
  ASSERT_TRUE(zqtest::WriteFile(bin + "/fdisk",
                                "#!/bin/sh\necho \"$*\" >>" + calls + "\necho 'Disklabel type: GPT'\n"));
  ASSERT_EQ(chmod((bin + "/fdisk").c_str(), 0755), 0);
  const std::string image = dir_.file("disk.img");
  // The image is all zeros and has no label, so the answer "gpt" can come only from the fake
  // fdisk.
  ASSERT_TRUE(zqtest::WriteFile(image, std::string(4096, '\0')));
  std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", bin.c_str(), 1);
  auto c = CreateConfig();
  const std::pair<std::string, const char*> cases[] = {
      {dir_.file("absent"), ""},  // a saved disk this machine does not have
      {dir_.file("absent/sdb"), ""},
      {dir_.path(), ""},  // a directory
      {"/dev/null", ""},  // a character device
      {image, "gpt"},     // an image file
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(GetPartitionTableType(Disk(c.get(), path)), type) << path;
  setenv("PATH", saved.c_str(), 1);
  // One line for five paths: the other four started no process. The "--" before the path ends the
  // options, which is what lets a name like -h be read as a path.
  EXPECT_EQ(zqtest::ReadFile(calls), "-l -- " + image + "\n");
  EXPECT_TRUE(mdfake::script().log.empty());
}

TEST_F(PartitionTableProbe, NoFdiskLeavesTheTypeEmptyAndLogs) {
  auto c = CreateConfig();
  // The image is made while PATH is still whole, as it needs truncate and sfdisk.
  device* d = Disk(c.get(), Image("gpt.img", "gpt"));
  // A copy is kept as a string, because the text getenv points to may change once the variable is
  // set anew.
  std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", dir_.path().c_str(), 1);
  std::string type = GetPartitionTableType(d);
  // Restored before the checks, so a failing one can't leave later tests without their tools.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(type, "");
  EXPECT_EQ(mdfake::script().log,
            (std::vector<std::string>{"xml_device:39 Failed to determine partition type."}));
}

}  // namespace
