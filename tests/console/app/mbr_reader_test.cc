// The MBR and EBR chain reader against images made by sfdisk.
#include "console/app/mbr_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console/disk/partition_records.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/disk_images.h"

namespace {

using zqtest::DumpedPartition;

// Makes disk images with sfdisk, reads them with read_partition_table and compares the result with
// sfdisk's own dump, with bytes of the image and with the console log. In a table that was read,
// record 0 stands for the disk, 1 to 4 for the primary slots, empty ones included, and logicals
// follow from 5. Records turns the returned list into plain values and frees it. Patch and Le32
// alter single fields of an image to get tables that the sfdisk scripts here do not produce.
struct Record {
  uint8_t type;
  uint32_t start;
  uint32_t count;
};

// The records of a table list, freeing it.
std::vector<Record> Records(APLIST list) {
  std::vector<Record> out;
  // A null pointer ends the list. A refused disk gives a null list and so an empty vector.
  for (int i = 0; list != nullptr && list[i] != nullptr; i++) {
    const auto* e = static_cast<const MbrEntry*>(list[i]);
    out.push_back({e->type, e->Start(), e->Count()});
  }
  // Freed only after the loop, since e points at the list's own entries; the vector holds copies
  // of the fields.
  DestroyAP(list);
  return out;
}

// Overwrites bytes of a file at an offset.
void Patch(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Opened for reading and writing because output mode alone would truncate the image to nothing.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  // Lowest byte first, as partition tables store their numbers: 2048 (0x800) becomes 00 08 00 00.
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

class MbrReader : public testing::Test {
 protected:
  zqtest::ConsoleFiles console_;
  // Must stay declared after console_, whose directory its initializer uses. This is only a path;
  // each test creates the file.
  std::string image_ = console_.dir().file("disk.img");
};

TEST_F(MbrReader, PrimariesAndLogicalsAsSfdiskMadeThem) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image_, 32, ",2M,83\n,2M,82\n,2M,83\n,,5\n,1M,83\n,1M,83\n,1M,82\n"))
      << "sfdisk (package fdisk) is needed";
  std::vector<DumpedPartition> dumped = zqtest::SfdiskDump(image_);
  ASSERT_EQ(dumped.size(), 7u);
  std::vector<Record> got = Records(read_partition_table(image_.c_str()));
  // Seven partitions and record 0 for the disk.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0].type, 0xFE);
  EXPECT_EQ(got[0].count, 0u);  // an image file tells no geometry
  for (const DumpedPartition& p : dumped) {
    SCOPED_TRACE(p.number);
    const Record& r = got[p.number];
    EXPECT_EQ(r.type, std::stoul(p.type, nullptr, 16));
    // Starts are compared for primaries only: sfdisk dumps absolute sectors, while a logical's
    // record counts from its own EBR.
    if (p.number <= 4) {
      EXPECT_EQ(r.start, p.start);
    }
    // No partition devices: the extended record measures 0, the others keep
    // the table's count.
    EXPECT_EQ(r.count, p.type == "5" ? 0u : p.size);
  }
  // The logical records keep their EBR-relative start.
  EXPECT_EQ(got[5].start, 2048u);
  std::string log = console_.Log();
  // The three 2 MiB primaries take 4096 sectors each from sector 2048, so the extended partition
  // starts at 2048 + 3 * 4096 = 14336.
  EXPECT_NE(log.find("none: Reading extended slot 4, offset=14336\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Reading extended slot 6, offset="), std::string::npos);
  // Three logicals mean three EBRs, read as slots 4 to 6. A slot 7 would be a read past the end of
  // the chain.
  EXPECT_EQ(log.find("Reading extended slot 7"), std::string::npos);
}

TEST_F(MbrReader, OnlyType05IsFollowedAndOnlyTheFirst) {
  // 0x0F: an ordinary record, no logicals read.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image_, 16, ",2M,83\n,,f\n,1M,83\n"));
  std::vector<Record> got = Records(read_partition_table(image_.c_str()));
  // Record 0 and the four primary slots; a followed chain would have added a sixth record for the
  // logical.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].type, 0x0F);
  EXPECT_NE(got[2].count, 0u);
  EXPECT_EQ(got[4].type, 0);
  EXPECT_EQ(console_.Log().find("Reading extended"), std::string::npos);

  // A second type-0x05 slot is ignored.
  std::string second = console_.dir().file("two.img");
  ASSERT_TRUE(zqtest::MakeSfdiskImage(second, 16,
                                      "p1 : start=2048,size=4096,type=83\np2 : start=6144,size=12288,type=5\n"
                                      "p3 : start=18432,size=2048,type=83\np5 : start=8192,size=2048,type=83\n"));
  // The table begins at byte 446 with 16 bytes per entry and the type at byte 4 of an entry, so
  // this turns the third primary from 0x83 into 0x05.
  Patch(second, 446 + 2 * 16 + 4, std::string(1, '\x05'));
  console_.ClearLog();
  got = Records(read_partition_table(second.c_str()));
  // The sixth record is the logical inside partition 2. Partition 3 keeps its record with type
  // 0x05, but no chain is read from it.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[3].type, 0x05);
  EXPECT_EQ(got[5].type, 0x83);
  EXPECT_NE(console_.Log().find("Ignoring extra extended partition 3\n"), std::string::npos) << console_.Log();
}

TEST_F(MbrReader, ChainStopsAtSixtySlots) {
  std::string script = ",,5\n";
  for (int i = 0; i < 56; i++) script += ",1,83\n";
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image_, 160, script));
  std::vector<DumpedPartition> dumped = zqtest::SfdiskDump(image_);
  ASSERT_EQ(dumped.size(), 57u);
  std::vector<Record> got = Records(read_partition_table(image_.c_str()));
  // Four primary slots and 56 logicals fill the 60 slots exactly, and record 0 makes 61. A full
  // table alone must not bring the warning.
  EXPECT_EQ(got.size(), 61u);
  EXPECT_EQ(console_.Log().find("Warning"), std::string::npos);

  // The last EBR now links back to itself: the chain would never end.
  uint64_t ext = dumped[0].start;
  // Each logical's data starts 2048 sectors after its EBR in these images. The signature check
  // below confirms that the computed sector really is an EBR before it is patched.
  uint64_t last_ebr = dumped.back().start - 2048;
  ASSERT_EQ(zqtest::ReadBytesAt(image_, last_ebr * 512 + 510, 2), "\x55\xAA");
  Patch(image_, last_ebr * 512 + 446 + 16 + 4, std::string(1, '\x05'));
  // The second entry of an EBR links to the next one, with its start at byte 8 counted from the
  // start of the extended partition. Hence last_ebr - ext, which names this same EBR again.
  Patch(image_, last_ebr * 512 + 446 + 16 + 8, Le32(static_cast<uint32_t>(last_ebr - ext)));
  console_.ClearLog();
  got = Records(read_partition_table(image_.c_str()));
  EXPECT_EQ(got.size(), 61u);
  std::string log = console_.Log();
  EXPECT_NE(log.find("Warning: ignoring partitions after 60\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error read_extended of slot 0\n"), std::string::npos) << log;
}

TEST_F(MbrReader, PartitionDevicesShorterThanTheirEntries) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image_, 16, ",2M,83\n,2M,82\n,1M,83\n,,5\n,1M,83\n"));
  // Partition 1: a device of 100 sectors and a half; partition 2: empty;
  // partition 3: longer than its entry; the extended one: 2 sectors.
  ASSERT_TRUE(zqtest::WriteFile(image_ + "1", std::string(100 * 512 + 256, 'a')));
  ASSERT_TRUE(zqtest::WriteFile(image_ + "2", ""));
  ASSERT_TRUE(zqtest::WriteFile(image_ + "3", std::string(3 * 1024 * 1024, 'c')));
  ASSERT_TRUE(zqtest::WriteFile(image_ + "4", std::string(1024, 'e')));
  std::vector<Record> got = Records(read_partition_table(image_.c_str()));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1].count, 100u);
  EXPECT_EQ(got[2].count, 0u);
  // The 3 MiB device has 6144 sectors, but a count is only ever lowered to the device's size here,
  // so the entry's 2048 stays and nothing is logged.
  EXPECT_EQ(got[3].count, 2048u);
  EXPECT_EQ(got[4].count, 2u);
  EXPECT_EQ(got[5].count, 2048u);  // no device: the table's count
  std::string log = console_.Log();
  EXPECT_NE(log.find("Check " + image_ + "1 size: Orig=2097152 New=51200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Check " + image_ + "2 size: Orig=2097152 New=0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Check " + image_ + "3"), std::string::npos) << log;
}

TEST_F(MbrReader, RefusedDisks) {
  EXPECT_EQ(read_partition_table(console_.dir().file("missing").c_str()), nullptr);
  EXPECT_NE(console_.Log().find("/missing: cannot open\n"), std::string::npos);
  // 300 bytes are less than one sector; the 512 zero bytes after it are a whole sector without the
  // 55 AA signature. Both give a null list.
  ASSERT_TRUE(zqtest::WriteFile(image_, std::string(300, '\0')));
  EXPECT_EQ(read_partition_table(image_.c_str()), nullptr);
  ASSERT_TRUE(zqtest::WriteFile(image_, std::string(512, '\0')));
  EXPECT_EQ(read_partition_table(image_.c_str()), nullptr);
  EXPECT_NE(console_.Log().find(": not a valid partition table\n"), std::string::npos);
  // A primary extended slot starting at sector 0.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image_, 8, ",2M,83\n,,5\n"));
  // Zeroes the start field of the second primary entry. The disk is still accepted with its
  // primary records; only the logicals are left out.
  Patch(image_, 446 + 16 + 8, Le32(0));
  std::vector<Record> got = Records(read_partition_table(image_.c_str()));
  EXPECT_EQ(got.size(), 5u);
  EXPECT_NE(console_.Log().find("Bad offset in primary extended partition\n"), std::string::npos);
}

TEST_F(MbrReader, EachReadGivesItsOwnTableAndDescription) {
  std::string other = console_.dir().file("other.img");
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image_, 16, "start=2048,size=4096,type=83,bootable\n,,5\n,1M,82\n"));
  ASSERT_TRUE(zqtest::MakeSfdiskImage(other, 8, ",1M,c\n"));
  std::vector<Record> first = Records(read_partition_table(image_.c_str()));
  std::vector<Record> second = Records(read_partition_table(other.c_str()));
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[1].type, 0x0C);
  // Slot 2 held the extended partition in the first image, so an empty type here shows that
  // nothing was carried over from that read.
  EXPECT_EQ(second[2].type, 0);

  // write_disk_description takes no table and describes the disk read last, so image_ is read
  // again after other.img. Records has freed the list by then, and the description must not depend
  // on it.
  ASSERT_EQ(Records(read_partition_table(image_.c_str())).size(), 6u);
  std::string text;
  {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    // The name is only printed in the DEVICE line; the partitions are those of image_.
    write_disk_description(f, "/dev/sda");
    // Closing the stream brings buf and len up to date, so the text is copied only afterwards. The
    // buffer is the caller's to free.
    fclose(f);
    text.assign(buf, len);
    free(buf);
  }
  // Image files report no geometry (the values stay those of earlier reads:
  // none here). The CHS bytes are sfdisk's.
  std::string want =
      "#DEVICE:dev:ncyl:nheads:nsect/tk:nsectors:megs\n"
      "DEVICE:/dev/sda:0:0:0:0:0\n"
      "# PARTITION:Part:Sys :Bootable:Start:No   :Beginning      :Ending\n"
      "#          :No  :Type:Flag    :Sect :Sect :Head:Sector:Cyl:Head:Sector:Cyl\n";
  std::string sector = zqtest::ReadBytesAt(image_, 0, 512);
  std::string ebr;
  // Only slots 1 and 2 are in use; the empty slots 3 and 4 get no PARTITION line.
  for (int slot : {1, 2}) {
    MbrEntry e = MbrEntryAt(reinterpret_cast<const uint8_t*>(sector.data()), slot - 1);
    char line[128];
    snprintf(line, sizeof line, "PARTITION:%d:%u:%u:%u:%u:%u:%u:%u:%u:%u:%u\n", slot, e.type, e.boot_flag,
             e.Start(), e.Count(), e.start_head, e.start_sector, e.start_cylinder, e.end_head, e.end_sector,
             e.end_cylinder);
    want += line;
    // Widened before multiplying, since a byte offset can pass 32 bits even when the sector number
    // does not.
    if (slot == 2) ebr = zqtest::ReadBytesAt(image_, uint64_t{e.Start()} * 512, 512);
  }
  MbrEntry l = MbrEntryAt(reinterpret_cast<const uint8_t*>(ebr.data()), 0);
  char line[128];
  // The logical is the first entry of the EBR: type 0x82 printed as 130, start 2048 relative to
  // the EBR, and 1 MiB as 2048 sectors.
  snprintf(line, sizeof line, "PARTITION:5:130:0:2048:2048:%u:%u:%u:%u:%u:%u\n", l.start_head, l.start_sector,
           l.start_cylinder, l.end_head, l.end_sector, l.end_cylinder);
  want += line;
  EXPECT_EQ(text, want);
  EXPECT_NE(text.find("PARTITION:1:131:128:2048:4096:"), std::string::npos);
  // Non-zero beforehand, so that zeros afterwards prove the call stored all three values.
  unsigned heads = 9, sectors = 9, cylinders = 9;
  get_disk_geometry(&heads, &sectors, &cylinders);
  EXPECT_EQ(heads + sectors + cylinders, 0u);
}

TEST(PartitionTypeName, TableAndNumbers) {
  EXPECT_STREQ(partition_type_name(0x83), "Linux_native");
  // A type without a name comes back as its decimal number: 0x12 is 18, and 0xEE below is 238.
  EXPECT_STREQ(partition_type_name(0x12), "18");
  EXPECT_STREQ(partition_type_name(0xFE), "MasterBoot");
  EXPECT_STREQ(partition_type_name(0x1FE), "MasterBoot");  // low 8 bits
  EXPECT_STREQ(partition_type_name(0x00), "Empty");
  EXPECT_STREQ(partition_type_name(0x0A), "OS2_Boot_Manager");
  EXPECT_STREQ(partition_type_name(0xFF), "BTT");
  EXPECT_STREQ(partition_type_name(0xEE), "238");
  EXPECT_STREQ(partition_type_name(0x85), "Extended");
}

}  // namespace
