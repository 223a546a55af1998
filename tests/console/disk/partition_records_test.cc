// The partition table records and GPT checks against images made by sfdisk
// and sgdisk.
#include "console/disk/partition_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/crc32.h"
#include "tests/console/disk_images.h"

namespace {

using zqtest::ReadBytesAt;

// The pointer borrows the string's own buffer, so it holds only while that string lives and isn't
// resized.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// sgdisk prints GUIDs in upper case while FormatGuid writes lower case, so its output passes
// through here before a comparison. The lambda takes unsigned char because tolower is undefined
// for negative char values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

// The value sgdisk -i prints after `label` for partition n.
std::string SgdiskInfo(const std::string& image, int n, const std::string& label) {
  std::string out;
  zqtest::RunShell("sgdisk -i " + std::to_string(n) + " " + ShellQuote(image.c_str()), &out);
  size_t at = out.find(label);
  // A missing label yields an empty string, which can't equal a formatted GUID, so the comparing
  // test fails instead of passing unnoticed.
  if (at == std::string::npos) return "";
  // The value ends at the first space or newline, which drops the type description sgdisk prints
  // in brackets after a type GUID. If neither follows, end is npos and substr clips the oversized
  // count to the rest of the output.
  size_t end = out.find_first_of(" \n", at + label.size());
  return out.substr(at + label.size(), end - at - label.size());
}

// Each test gets a freshly partitioned image. The tests work on start_ and header_ in memory;
// image_ is needed again only when sgdisk is asked about a partition. A failed ASSERT in SetUp
// keeps the test body from running.
class GptImage : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.file("gpt.img");
    // Partition 3 is left out on purpose: number 4 lands in slot 3, and slot 2 stays empty for the
    // unused entry check.
    ASSERT_TRUE(zqtest::MakeSgdiskImage(image_, 16,
                                        "-n 1:2048:+1M -t 1:ef00 -n 2:0:+2M -t 2:8300 -n 4:0:+1M -t 4:8200"))
        << "sgdisk (package gdisk) is needed";
    // 34 sectors hold the protective MBR (LBA 0), the header (LBA 1) and the entry array: 128
    // entries of 128 bytes are 16384 bytes, or 32 sectors, LBA 2 to 33.
    start_ = ReadBytesAt(image_, 0, 34 * 512);
    ASSERT_EQ(start_.size(), 34u * 512);
    ASSERT_TRUE(GptHeaderAt(Bytes(start_), start_.size(), &header_));
  }

  // Header bytes with one field changed and, when asked, the CRC fixed over
  // the bytes that the (possibly changed) header size covers.
  GptHeader Changed(size_t offset, uint32_t value, bool fix_crc) {
    // The change goes into a copy, so header_ stays as sgdisk wrote it and one case can't affect
    // the next.
    GptHeader h = header_;
    auto* raw = reinterpret_cast<uint8_t*>(&h);
    uint32_t le = htole32(value);
    // Four bytes are always written. For an 8-byte field such as the entry array LBA at offset 72
    // this replaces only the low half; the high half is already zero here.
    memcpy(raw + offset, &le, 4);
    if (fix_crc) {
      // The header CRC is defined over the header with its own CRC field set to zero, so the field
      // must be cleared before the sum is taken.
      h.header_crc_le = 0;
      // The minimum keeps Crc32 inside h when the changed size claims more than the struct holds,
      // as with 512.
      uint32_t crc = htole32(Crc32(&h, std::min<size_t>(h.HeaderSize(), sizeof h)));
      memcpy(&h.header_crc_le, &crc, 4);
    }
    return h;
  }

  zqtest::TempDir dir_{"gptrec"};
  std::string image_;
  std::string start_;
  GptHeader header_{};
};

TEST_F(GptImage, HeaderAndArrayAsSgdiskWroteThem) {
  EXPECT_TRUE(IsGptLayout(Bytes(start_), start_.size()));
  EXPECT_EQ(CheckGptHeader(header_), GptCheck::kOk);
  EXPECT_EQ(CheckGptHeaderCrc(&header_), 0);
  EXPECT_EQ(header_.Revision(), kGptRevision);
  EXPECT_EQ(header_.HeaderSize(), 92u);
  EXPECT_EQ(header_.MyLba(), 1u);
  // 16 MiB is 32768 sectors of 512 bytes, so the backup header sits in the last one, LBA 32767.
  EXPECT_EQ(header_.AlternateLba(), 16u * 2048 - 1);
  EXPECT_EQ(header_.EntryLba(), 2u);
  EXPECT_EQ(header_.EntryCount(), 128u);
  EXPECT_EQ(header_.EntrySize(), 128u);
  const uint8_t* array = Bytes(start_) + 2 * 512;
  size_t array_len = header_.EntryArrayBytes();
  EXPECT_TRUE(GptArrayCrcMatches(header_, array, array_len));

  struct Want {
    uint32_t slot;
    uint64_t first, last;
    const char* name;
    bool boot;
  };
  // Slots count from 0 and both LBAs are inclusive. 1 MiB is 2048 sectors, so the first partition
  // covers 2048 to 4095; the 2 MiB one takes the next 4096 sectors, 4096 to 8191.
  const Want want[] = {{0, 2048, 4095, "EFI", true}, {1, 4096, 8191, "Linux", false}, {3, 8192, 10239, "Swap", false}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.slot);
    GptEntry e;
    ASSERT_TRUE(GptEntryAt(array, array_len, header_.EntrySize(), w.slot, &e));
    char type[kGuidTextLength + 1];
    char unique[kGuidTextLength + 1];
    FormatGuid(type, e.type_guid);
    FormatGuid(unique, e.unique_guid);
    int n = static_cast<int>(w.slot) + 1;
    EXPECT_EQ(type, Lower(SgdiskInfo(image_, n, "Partition GUID code: ")));
    EXPECT_EQ(unique, Lower(SgdiskInfo(image_, n, "Partition unique GUID: ")));
    EXPECT_EQ(e.FirstLba(), w.first);
    EXPECT_EQ(e.LastLba(), w.last);
    EXPECT_STREQ(GptTypeName(type), w.name);
    // The Compare functions return 0 for a match, like strcmp, hence the comparison with 0 before
    // the bool.
    EXPECT_EQ(CompareGptBootType(type) == 0, w.boot);
    EXPECT_NE(CompareNullGuid(type), 0);
  }
  GptEntry empty;
  // Reading an unused slot still succeeds; the all-zero type GUID is what marks it as empty.
  ASSERT_TRUE(GptEntryAt(array, array_len, header_.EntrySize(), 2, &empty));
  char type[kGuidTextLength + 1];
  EXPECT_EQ(CompareNullGuid(FormatGuid(type, empty.type_guid)), 0);
  EXPECT_STREQ(type, "00000000-0000-0000-0000-000000000000");

  // A changed entry no longer matches the array CRC.
  std::string changed = start_.substr(2 * 512, array_len);
  // Byte 40 lies within slot 0, and a single flipped bit is enough to break the sum.
  changed[40] ^= 1;
  EXPECT_FALSE(GptArrayCrcMatches(header_, Bytes(changed), changed.size()));
}

TEST_F(GptImage, ChecksFailInTheirOrder) {
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    bool fix_crc;
    GptCheck want;
  };
  // Pairs of rows pin the order: revision 0x00010001 gives kHeaderCrc with a stale CRC and
  // kRevision with a correct one, so the CRC is checked first. The array limit is met exactly by
  // 8192 entries of 128 bytes (1048576 bytes, 1 MiB), while 8193 exceed it.
  const Case cases[] = {
      {"signature", 0, 0x20494646, true, GptCheck::kSignature},
      {"revision, CRC not fixed", 8, 0x00010001, false, GptCheck::kHeaderCrc},
      {"revision", 8, 0x00010001, true, GptCheck::kRevision},
      {"header size 93", 12, 93, true, GptCheck::kHeaderSize},
      // Above 92 bytes the CRC covers only the 92 held.
      {"header size 512", 12, 512, true, GptCheck::kHeaderSize},
      {"header size, CRC not fixed", 12, 96, false, GptCheck::kHeaderCrc},
      {"first usable LBA, CRC not fixed", 40, 35, false, GptCheck::kHeaderCrc},
      {"entry size 64", 84, 64, true, GptCheck::kArrayLimit},
      {"entry count above 1 MiB", 80, 8193, true, GptCheck::kArrayLimit},
      {"entry count 2^32 - 1", 80, 0xFFFFFFFF, true, GptCheck::kArrayLimit},
      {"entry array at LBA 2049", 72, 2049, true, GptCheck::kArrayLimit},
      {"entry count 8192 fits", 80, 8192, true, GptCheck::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckGptHeader(Changed(c.offset, c.value, c.fix_crc)), c.want);
  }
}

TEST_F(GptImage, EntryReadsStayInsideTheArray) {
  const uint8_t* array = Bytes(start_) + 2 * 512;
  GptEntry e;
  // Slot 127 ends at byte 16384, exactly the array length. Slot 128 would start there, and an
  // array one byte shorter loses slot 127.
  EXPECT_TRUE(GptEntryAt(array, 128 * 128, 128, 127, &e));
  EXPECT_FALSE(GptEntryAt(array, 128 * 128, 128, 128, &e));
  EXPECT_FALSE(GptEntryAt(array, 128 * 128 - 1, 128, 127, &e));
  // An entry size below the 128-byte record is refused, even though the array has room for it.
  EXPECT_FALSE(GptEntryAt(array, 128 * 128, 127, 0, &e));
  EXPECT_FALSE(GptEntryAt(array, 128 * 128, 0, 0, &e));
  // In 32 bits this product of slot and size would wrap to 1 and seem to be inside the array.
  EXPECT_FALSE(GptEntryAt(array, 128 * 128, 0xFFFFFFFF, 0xFFFFFFFF, &e));
  // A larger entry size is accepted as the stride: slot 3 starts at byte 768 and ends at 1024, the
  // array length.
  EXPECT_TRUE(GptEntryAt(array, 256 * 4, 256, 3, &e));
}

TEST(GptLayout, ProtectiveEntryAndSignatureBothNeeded) {
  zqtest::TempDir dir("gptlayout");
  std::string mbr = dir.file("mbr.img");
  // The ee entry is the second one, so the layout check must look beyond the first slot.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(mbr, 8, ",2M,83\n,,ee\n")) << "sfdisk (package fdisk) is needed";
  std::string start = ReadBytesAt(mbr, 0, 1024);
  // A protective entry without a GPT header.
  EXPECT_FALSE(IsGptLayout(Bytes(start), start.size()));
  // A stale "EFI PART" header with a protective entry is a GPT; without the
  // entry (an MBR disk that once held a GPT) it is not.
  memcpy(start.data() + 512, "EFI PART", 8);
  EXPECT_TRUE(IsGptLayout(Bytes(start), start.size()));
  // The table starts at byte 446, entries are 16 bytes and the type is byte 4 of an entry, so this
  // turns the second entry from ee into 83.
  start[446 + 16 + 4] = static_cast<char>(0x83);
  EXPECT_FALSE(IsGptLayout(Bytes(start), start.size()));
  EXPECT_FALSE(IsGptLayout(Bytes(start), 1023));
  // Byte 510 is the first of the two signature bytes that end the sector.
  start[510] = 0;
  EXPECT_FALSE(HasMbrSignature(Bytes(start)));
}

TEST(MbrEntries, EqualWhatSfdiskWrote) {
  zqtest::TempDir dir("mbrrec");
  std::string image = dir.file("mbr.img");
  ASSERT_TRUE(zqtest::MakeSfdiskImage(image, 16, "start=63,size=2000,type=83,bootable\n,4M,82\n,,c\n"));
  std::string sector = ReadBytesAt(image, 0, 512);
  ASSERT_TRUE(HasMbrSignature(Bytes(sector)));
  std::vector<zqtest::DumpedPartition> dumped = zqtest::SfdiskDump(image);
  ASSERT_EQ(dumped.size(), 3u);
  for (const auto& p : dumped) {
    // sfdisk numbers partitions from 1, MbrEntryAt from 0.
    MbrEntry e = MbrEntryAt(Bytes(sector), p.number - 1);
    EXPECT_EQ(e.Start(), p.start);
    EXPECT_EQ(e.Count(), p.size);
    // The dump gives the type as hex text without a prefix, so "c" must be parsed in base 16 to
    // give 12.
    EXPECT_EQ(e.type, std::stoul(p.type, nullptr, 16));
  }
  EXPECT_EQ(MbrEntryAt(Bytes(sector), 0).boot_flag, 0x80);
  EXPECT_EQ(MbrEntryAt(Bytes(sector), 1).boot_flag, 0);
  EXPECT_EQ(MbrEntryAt(Bytes(sector), 3).type, 0);
  EXPECT_EQ(MbrEntryAt(Bytes(sector), 4).type, 0);  // out of range: empty
}

TEST(GuidTexts, FormatAndTables) {
  // Mixed-endian fields: the first three little-endian, the rest in order.
  const uint8_t guid[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
                            0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
  char text[kGuidTextLength + 1];
  EXPECT_STREQ(FormatGuid(text, guid), "0fc63daf-8483-4772-8e79-3d69d8477de4");
  EXPECT_STREQ(GptTypeName(text), "Linux");
  // The lookup is case-sensitive and needs the whole text, so callers should pass GUIDs as
  // FormatGuid writes them.
  EXPECT_STREQ(GptTypeName("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), "Unknown");
  EXPECT_STREQ(GptTypeName("0fc63daf"), "Unknown");
  // The first row wins: these two GUIDs share a name with later rows.
  EXPECT_STREQ(GptTypeName("6a898cc3-1dd2-11b2-99a6-080020736631"), "ZFS");
  EXPECT_STREQ(GptTypeName("85d5e45d-237c-11e1-b4b3-e89a8f7fc3a7"), "ZFS");
  EXPECT_STREQ(GptTypeName("00000000-0000-0000-0000-000000000000"), "Unused");
  EXPECT_EQ(CompareNullGuid("00000000-0000-0000-0000-000000000000"), 0);
  EXPECT_NE(CompareNullGuid("00000000-0000-0000-0000-000000000001"), 0);
  // Empty text and a null pointer are both accepted as arguments and count as different from the
  // null GUID.
  EXPECT_NE(CompareNullGuid(""), 0);
  EXPECT_NE(CompareNullGuid(nullptr), 0);
  for (const char* boot : {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "21686148-6449-6e6f-744e-656564454649",
                           "83bd6b9d-7f41-11dc-be0b-001560b84f0f", "426f6f74-0000-11aa-aa11-00306543ecac",
                           "6a82cb45-1dd2-11b2-99a6-080020736631", "85d5e45e-237c-11e1-b4b3-e89a8f7fc3a7"})
    EXPECT_EQ(CompareGptBootType(boot), 0) << boot;
  EXPECT_NE(CompareGptBootType("0fc63daf-8483-4772-8e79-3d69d8477de4"), 0);
  // This is the first GUID of the list above in upper case; the boot check is case-sensitive too.
  EXPECT_NE(CompareGptBootType("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), 0);
}

}  // namespace
