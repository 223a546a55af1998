// zq-test-nsrun
// Partition tables of disk images made by sfdisk and sgdisk, read by the
// tool's reader and checked against what the same tools report; tables
// written through sfdisk and sgdisk (or only shown in dry-run) and read
// back. /tmp (the sfdisk scripts, the tool's log) is private to the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console/disk/partition_records.h"
#include "mdconfig/compare.h"
#include "mdconfig/dev_linux.h"
#include "mdconfig/oslayer.h"
#include "runtime/crc32.h"
#include "runtime/fd.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using zqtest::ReadFile;
using zqtest::RunShell;

// A description with one disk at path and partitions of those numbers
// (named the kernel's way).
struct Disk {
  // The config owns the device and its partitions; dev and the pointers returned by Add and Part
  // are plain pointers beside it, so they must not be used after the Disk is gone.
  std::unique_ptr<bmconfig> config = CreateConfig();
  device* dev = nullptr;
  Disk(const std::string& path, const std::vector<int>& numbers, const char* parttype = "") {
    auto d = AllocDevice();
    d->path = path;
    // The basename is what follows the last slash, so the name of the image file stands in for a
    // kernel disk name such as sda or nvme0n1.
    d->basename = path.substr(path.rfind('/') + 1);
    d->flags = DEV_DISK;
    d->parttype = parttype;
    dev = InsertDevice(config.get(), std::move(d));
    for (int n : numbers) Add(PartitionDevicePath(path, n));
  }
  // Inserting into the config makes the partition findable by path, and appending it to the device
  // ties it to this disk. The constructor builds its paths from numbers, while a test can pass any
  // path here, such as one ending in 0.
  partition* Add(const std::string& path) {
    auto p = AllocPartition();
    p->path = path;
    partition* part = InsertPartition(config.get(), std::move(p));
    AppendDevicePartition(dev, part);
    return part;
  }
  // Looks the partition up by the same derived path that the constructor used. Callers mostly
  // dereference the result without a check, so n should be one of the numbers given to the
  // constructor.
  partition* Part(int n) { return FindPartition(config.get(), PartitionDevicePath(*dev->path, n).c_str()); }
};

// Reads the table of the image at the disk's path.
void Read(Disk& disk, bool gpt) {
  UniqueFd fd(open(disk.dev->path->c_str(), O_RDONLY));
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
  // partitions whose fields were never filled in.
  ASSERT_TRUE(fd);
  ReadPartitionTable(disk.dev, fd.get(), 0, 0, 1, gpt);
}

// "number -> start size type" as sfdisk --dump reports the image.
std::map<int, std::string> SfdiskDump(const std::string& image) {
  std::string out;
  EXPECT_EQ(RunShell("sfdisk --dump " + image, &out), 0);
  std::map<int, std::string> parts;
  // The lazy prefix gives way to the digits directly before " :", so "/tmp/x/sda12 : start="
  // yields 12 and digits earlier in the path are passed over. The header lines of the dump do not
  // match and are skipped.
  std::regex line(R"(\S*?(\d+) : start=\s*(\d+), size=\s*(\d+), type=(\w+)(, bootable)?)");
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_search(l, m, line)) {
      parts[std::stoi(m[1])] = std::string(m[2]) + " " + std::string(m[3]) + " " + std::string(m[4]) +
                               (m[5].matched ? " boot" : "");
    }
  }
  return parts;
}

// Our reading of a partition in the form of SfdiskDump.
std::string Shown(const partition* p) {
  // In an MBR entry 0x80 marks the active partition, which sfdisk prints as "bootable". A type 83
  // partition with that flag becomes "2048 4096 83 boot".
  return std::to_string(p->start) + " " + std::to_string(p->nsectors) + " " + p->type +
         (p->boot == 0x80 ? " boot" : "");
}

// "first last GUID" of partition n as sgdisk -i reports it (GUID in lower
// case).
std::string SgdiskInfo(const std::string& image, int n) {
  std::string out;
  EXPECT_EQ(RunShell("sgdisk -i " + std::to_string(n) + " " + image, &out), 0);
  std::smatch guid, first, last;
  // The matches hold iterators into out, so out must stay alive and unchanged until the result is
  // built. If sgdisk prints no such line, the group is an empty string and the caller's comparison
  // fails instead of crashing.
  std::regex_search(out, guid, std::regex("Partition GUID code: (\\S+)"));
  std::regex_search(out, first, std::regex("First sector: (\\d+)"));
  std::regex_search(out, last, std::regex("Last sector: (\\d+)"));
  std::string g = guid[1];
  // sgdisk prints the GUID in upper case while the description holds it in lower case, so without
  // this step equal types would compare as different.
  for (char& c : g) c = static_cast<char>(tolower(c));
  return std::string(first[1]) + " " + std::string(last[1]) + " " + g;
}

// Gives a partition in the form of SgdiskInfo. The last sector is inclusive, hence the minus one:
// start 2048 with 2048 sectors ends at 4095.
std::string GptShown(const partition* p) {
  return std::to_string(p->start) + " " + std::to_string(p->start + p->nsectors - 1) + " " + p->type;
}

class PartitionTable : public testing::Test {
 protected:
  // Makes a sparse file of zeros, so a new image has no partition table. The name matters, because
  // partition paths are derived from it: "sda" gives "sda1", but "nvme0n1" gives "nvme0n1p1".
  std::string Image(const std::string& name, const std::string& size = "64M") {
    std::string path = dir_.file(name);
    EXPECT_EQ(RunShell("truncate -s " + size + " " + path), 0);
    return path;
  }
  zqtest::TempDir dir_;
};

TEST_F(PartitionTable, MbrWithAnExtendedChainMatchesSfdisk) {
  std::string image = Image("sda");
  // The extended partition covers sectors 8192 to 73727 and both logical partitions lie inside it.
  // Logical partitions are numbered from 5, whatever primary slots are free, so the four entries
  // become 1, 2, 5 and 6.
  ASSERT_EQ(RunShell("printf 'label: dos\\nstart=2048, size=4096, type=83, bootable\\n"
                     "start=8192, size=65536, type=5\\nstart=10240, size=4096, type=fd\\n"
                     "start=16384, size=8192, type=82\\n' | sfdisk -q " +
                     image),
            0);
  Disk disk(image, {1, 2, 5, 6});
  CaptureStdout();
  CaptureStderr();
  Read(disk, false);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout(), "");
  std::map<int, std::string> dump = SfdiskDump(image);
  // Without this count an empty dump would let the loop below pass without comparing anything.
  ASSERT_EQ(dump.size(), 4u);
  for (const auto& [n, text] : dump) {
    ASSERT_NE(disk.Part(n), nullptr) << n;
    EXPECT_EQ(Shown(disk.Part(n)), text) << n;
    EXPECT_EQ(disk.Part(n)->number, n);
  }
  EXPECT_EQ(disk.Part(2)->type, "5");  // the extended partition itself is recorded
}

TEST_F(PartitionTable, GptIsNumberedBySlotAndMatchesSgdisk) {
  std::string image = Image("sdb");
  // Slots 2 and 4 are left empty on purpose: a reader that counted only the used entries would
  // number these partitions 1, 2 and 3.
  ASSERT_EQ(RunShell("sgdisk -n 1:2048:+1M -t 1:EF00 -n 3:8192:+2M -t 3:8300 -n 5:20480:+4M -t 5:FD00 " +
                     image + " >/dev/null"),
            0);
  Disk disk(image, {1, 3, 5});
  CaptureStdout();
  CaptureStderr();
  // Unlike Read, this call is not told the kind of table, so it also covers the detection of GPT.
  // The temporary UniqueFd lives until the end of the full expression, which keeps the descriptor
  // open during the call.
  GetPartitionTableDetails(disk.dev, UniqueFd(open(image.c_str(), O_RDONLY)).get(), 0, 0, 1);
  EXPECT_EQ(GetCapturedStderr(), "");
  // Reading a GPT prints the path of each partition found on stdout, in slot order; the MBR test
  // above expects no output at all.
  EXPECT_EQ(GetCapturedStdout(), image + "1\n" + image + "3\n" + image + "5\n");
  for (int n : {1, 3, 5}) {
    EXPECT_EQ(GptShown(disk.Part(n)), SgdiskInfo(image, n)) << n;
    EXPECT_EQ(disk.Part(n)->number, n);
    // For GPT the boot field is 1 or 0 and follows from the partition type, while for MBR it holds
    // the 0x80 flag byte.
    EXPECT_EQ(disk.Part(n)->boot, n == 1 ? 1 : 0) << "EFI system partitions boot";
  }
}

TEST_F(PartitionTable, DisksWhoseNameEndsInADigitGetThePForm) {
  std::string image = Image("nvme0n1");
  ASSERT_EQ(RunShell("sgdisk -n 2:2048:+1M " + image + " >/dev/null"), 0);
  Disk disk(image, {2});
  CaptureStdout();
  Read(disk, true);
  // The "p" separates the disk's own trailing digit from the partition number; without it
  // partition 2 of nvme0n1 would read as nvme0n12.
  EXPECT_EQ(GetCapturedStdout(), image + "p2\n");
  EXPECT_EQ(disk.Part(2)->start, 2048u);
  EXPECT_EQ(*disk.Part(2)->path, image + "p2");

  std::string mbr = Image("mmcblk0");
  ASSERT_EQ(RunShell("printf 'start=2048, size=2048, type=c\\n' | sfdisk -q " + mbr), 0);
  Disk card(mbr, {1});
  Read(card, false);
  EXPECT_EQ(card.Part(1)->type, "c");
  EXPECT_EQ(card.Part(1)->nsectors, 2048u);
}

TEST_F(PartitionTable, TheProbeTellsGptFromMbr) {
  std::string gpt = Image("g");
  std::string mbr = Image("m");
  ASSERT_EQ(RunShell("sgdisk -n 1:2048:+1M " + gpt + " >/dev/null"), 0);
  ASSERT_EQ(RunShell("printf 'start=2048, size=2048, type=83\\n' | sfdisk -q " + mbr), 0);
  EXPECT_EQ(IsGptDevice(gpt.c_str()), 0);
  EXPECT_EQ(IsGptDevice(mbr.c_str()), 1);
  // The result works like an exit status: 0 means GPT. A disk that cannot be opened gives 1, the
  // same as an MBR disk, so 1 alone does not prove that an MBR is there.
  EXPECT_EQ(IsGptDevice(dir_.file("absent").c_str()), 1);
}

// The start of a disk, byte by byte.
std::vector<uint8_t> ReadStart(const std::string& image, size_t n) {
  std::vector<uint8_t> bytes(n);
  UniqueFd fd(open(image.c_str(), O_RDONLY));
  // A short read fails the check, so the image must hold at least n bytes.
  EXPECT_EQ(ReadFull(fd.get(), bytes.data(), n), static_cast<ssize_t>(n));
  return bytes;
}

void WriteStart(const std::string& image, const std::vector<uint8_t>& bytes) {
  // Opened without O_TRUNC or O_CREAT: the image must already exist, and everything after the
  // written bytes stays as it was.
  UniqueFd fd(open(image.c_str(), O_WRONLY));
  ASSERT_TRUE(WriteAt(fd.get(), bytes.data(), bytes.size(), 0));
}

void PutLe32(uint8_t* p, uint32_t v) {
  // The low byte goes first, as both MBR and GPT store their numbers: 0x00020000 becomes the bytes
  // 00 00 02 00.
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Recomputes the header CRC after a change to the header: over the bytes
// its size field counts (at most the 92 of the header).
void Reseal(std::vector<uint8_t>& disk) {
  uint8_t* h = disk.data() + 512;
  // The size is a little-endian field at offset 12. The top byte is cast before the shift because
  // a value of 128 or more would otherwise be shifted into the sign bit of an int.
  uint32_t size = h[12] | h[13] << 8 | h[14] << 16 | static_cast<uint32_t>(h[15]) << 24;
  // The checksum field lies within the bytes it covers and counts as zero in the calculation, so
  // it must be cleared before the new CRC is computed.
  PutLe32(h + 16, 0);
  PutLe32(h + 16, Crc32(h, size < 92 ? size : 92));
}

TEST_F(PartitionTable, DamagedGptHeadersAndArraysAreReportedAndNothingIsRead) {
  std::string image = Image("sdc", "4M");
  ASSERT_EQ(RunShell("sgdisk -n 1:2048:+1M " + image + " >/dev/null"), 0);
  // 34 sectors hold the whole primary GPT: the protective MBR, the header in sector 1 and 128
  // entries of 128 bytes in sectors 2 to 33. The backup copy at the end of the image is never
  // touched, yet the cases below expect nothing to be read, so it does not stand in for a damaged
  // primary.
  const std::vector<uint8_t> good = ReadStart(image, 34 * 512);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  };
  // Cases that change a checked header field call Reseal so that the header CRC is right again and
  // the later check is the one that reports. The two CRC cases leave the checksum stale, since
  // that mismatch is what they test. The array case changes only an entry, so the header itself
  // stays valid.
  const Case cases[] = {
      {"signature", [](std::vector<uint8_t>& d) { d[512] = 'X'; }, "Incorrect Signature\n"},
      {"header crc", [](std::vector<uint8_t>& d) { d[512 + 56] ^= 1; }, "CRC32 incorrect!\n"},
      {"revision",
       [](std::vector<uint8_t>& d) {
         PutLe32(d.data() + 512 + 8, 0x00020000);
         Reseal(d);
       },
       "There has been a GPT Revision!\n"},
      {"header size",
       [](std::vector<uint8_t>& d) {
         PutLe32(d.data() + 512 + 12, 80);
         Reseal(d);
       },
       "Header incorrect size (80 != 92)!\n"},
      {"array crc", [](std::vector<uint8_t>& d) { d[1024 + 40] ^= 1; },
       "Partition Entry Array CRC32 Incorrect!\n"},
      {"array too large",
       [](std::vector<uint8_t>& d) {
         // 1048576 entries of 128 bytes would take 128 MiB, far more than the 4 MiB image.
         PutLe32(d.data() + 512 + 80, 0x100000);  // a million entries of 128 bytes
         Reseal(d);
       },
       "Partition Entry Array out of range (1048576 entries of 128 bytes at sector 2)!\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from the good bytes, so damage does not add up from one case to the next.
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    WriteStart(image, bad);
    Disk disk(image, {1});
    CaptureStdout();
    CaptureStderr();
    Read(disk, true);
    EXPECT_EQ(GetCapturedStdout(), c.message) << c.what;
    EXPECT_EQ(GetCapturedStderr(), "") << c.what;
    // The Disk is new in each round, so a number of 0 shows that the reader stored nothing in it.
    EXPECT_EQ(disk.Part(1)->number, 0) << c.what;
  }
}

TEST_F(PartitionTable, WideMbrNumbersStayUnsigned) {
  std::string image = Image("sdd", "1M");
  std::vector<uint8_t> mbr(512, 0);
  // The first of the four table entries is at byte 446. Within an entry the type is at offset 4,
  // the start sector at 8 and the sector count at 12, and the sector ends with the signature 55
  // AA.
  uint8_t* e = mbr.data() + 446;
  e[0] = 0;
  e[4] = 0x83;
  PutLe32(e + 8, 0xFFFFFFFE);
  PutLe32(e + 12, 0xFFFFFFFF);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  WriteStart(image, mbr);
  Disk disk(image, {1});
  Read(disk, false);
  // Both values have the top bit set. Passed through a signed 32-bit integer, 0xFFFFFFFE would
  // become -2 and then a huge number in a 64-bit field.
  EXPECT_EQ(disk.Part(1)->start, 4294967294u);
  EXPECT_EQ(disk.Part(1)->nsectors, 4294967295u);
}

TEST_F(PartitionTable, ProblemsOfTheTableAndItsPartitions) {
  std::string blank = Image("sde", "1M");
  Disk disk(blank, {1});
  CaptureStderr();
  Read(disk, false);
  EXPECT_EQ(GetCapturedStderr(),
            "GetPartitionTableDetails: " + blank + "1[0 0] is not a MSDOS format partition\n");
  // The same blank image is read again: on a removable disk a missing table is not reported.
  disk.dev->flags |= DEV_REMOVABLE;
  CaptureStderr();
  Read(disk, false);
  EXPECT_EQ(GetCapturedStderr(), "");

  // A table entry without a partition of its name in the description.
  std::string image = Image("sdf");
  ASSERT_EQ(
      RunShell("printf 'start=2048, size=2048, type=83\\nstart=4096, size=2048, type=83\\n' | sfdisk -q " +
               image),
      0);
  Disk one(image, {1});
  CaptureStderr();
  Read(one, false);
  EXPECT_EQ(GetCapturedStderr(), "Can't find a partiton for " + image + "2\n");
  // The entry that has no partition in the description is only reported; the one that has is still
  // filled in.
  EXPECT_EQ(one.Part(1)->start, 2048u);
}

TEST_F(PartitionTable, AnExtendedChainThatLoopsEnds) {
  std::string image = Image("sdg", "1M");
  // The size works out to 8192 bytes, or 16 sectors, so the boot record at sector 4 (bytes 2048 to
  // 2559) fits.
  std::vector<uint8_t> disk(2048 * 512 / 512 * 4, 0);  // MBR and the EBR at sector 4
  // Fills one slot of the boot record in the given sector and signs that sector, since a record
  // without 55 AA would not count as a table.
  auto entry = [&](size_t sector, int slot, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t* e = disk.data() + sector * 512 + 446 + 16 * slot;
    e[4] = type;
    PutLe32(e + 8, start);
    PutLe32(e + 12, count);
    disk[sector * 512 + 510] = 0x55;
    disk[sector * 512 + 511] = 0xAA;
  };
  entry(0, 0, 0x05, 4, 100);  // extended partition at sector 4
  entry(4, 0, 0x83, 1, 10);   // its logical partition
  // Links in the chain are relative to the start of the extended partition, so 0 leads to sector 4
  // again, while a logical partition is relative to its own boot record: 4 + 1 gives the start of
  // 5 expected below.
  entry(4, 1, 0x05, 0, 100);  // a link back to the same boot record
  WriteStart(image, disk);
  Disk d(image, {1, 5});
  CaptureStderr();
  Read(d, false);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("GetPartitionTableDetails: more than 256 extended boot records on " + image + "\n"),
            std::string::npos);
  EXPECT_EQ(d.Part(5)->start, 5u);
  EXPECT_EQ(d.Part(5)->number, 5);

  // A record whose every entry links back to it: the records read are
  // counted over the whole tree, not per chain, so this ends as soon.
  for (int slot = 0; slot < 4; slot++) entry(4, slot, 0x05, 0, 100);
  WriteStart(image, disk);
  Disk tree(image, {1});
  CaptureStderr();
  Read(tree, false);
  err = GetCapturedStderr();
  EXPECT_NE(err.find("more than 256 extended boot records"), std::string::npos);
}

// ---- Writing tables
// ----------------------------------------------------------------------------------------

// A partition of the disk with its saved fields.
void Set(partition* p, int number, uint64_t start, uint64_t size, const char* type, int boot = 0) {
  p->number = number;
  p->start = start;
  p->nsectors = size;
  p->type = type;
  p->boot = boot;
}

class ApplyTable : public PartitionTable {
 protected:
  // The log lies at a fixed path and some tests compare it whole, so lines left by an earlier test
  // must go first.
  void SetUp() override { unlink(kBmLogPath); }
  std::string Log() { return ReadFile(kBmLogPath); }
};

TEST_F(ApplyTable, DryRunMbrShowsTheScriptForEverySlotUpToTheLast) {
  std::string image = Image("sda");
  Disk disk(image, {1, 2, 5}, "mbr");
  // In dry-run the commands are printed to stderr instead of being run.
  SetConfigDryRun(disk.config.get(), 1);
  Set(disk.Part(1), 1, 2048, 4096, "83", 0x80);
  Set(disk.Part(2), 2, 8192, 65536, "5");
  Set(disk.Part(5), 5, 10240, 4096, "fd");
  CaptureStderr();
  EXPECT_EQ(OSApplyDeviceConfig(disk.dev), 0);
  std::string err = GetCapturedStderr();
  std::smatch m;
  // The match refers to the text of err, so err has to be a named string that outlives m. The
  // script's name ends in six random characters, which is why it is captured and not spelled out.
  ASSERT_TRUE(std::regex_match(err, m, std::regex("sfdisk --force " + image + " <(/tmp/lnx\\w{6})\n")))
      << err;
  // The script is still there after the call and can be read. Slots 3 and 4 are unused but get
  // zero entries, so that the line for 5 stays the fifth.
  EXPECT_EQ(ReadFile(m[1]), "# partition table of " + image + "\nunit: sectors\n\n" + image +
                                "1 : start=2048, size=4096, Id=83, bootable\n" + image +
                                "2 : start=8192, size=65536, Id= 5\n" + image +
                                "3 : start=        0, size=        0, Id= 0\n" + image +
                                "4 : start=        0, size=        0, Id= 0\n" + image +
                                "5 : start=10240, size=4096, Id=fd\n");
  EXPECT_EQ(Log(), "dev_lin_disk 64: Creating partition table for " + image + "\n");
  EXPECT_TRUE(disk.dev->flags & DEV_IN_PLACE);
  EXPECT_EQ(ReadStart(image, 512), std::vector<uint8_t>(512, 0)) << "nothing ran";

  // The first call set DEV_IN_PLACE, even in dry-run, so a second one only reports that and shows
  // no commands.
  CaptureStderr();
  OSApplyDeviceConfig(disk.dev);
  EXPECT_EQ(GetCapturedStderr(), "OSApplyDeviceConfig: device " + image + " already configured\n");
}

TEST_F(ApplyTable, DryRunGptShowsCommandsOnlyForUsedSlots) {
  std::string image = Image("sdb");
  Disk disk(image, {1, 2, 5}, "gpt");
  SetConfigDryRun(disk.config.get(), 1);
  Set(disk.Part(1), 1, 2048, 2048, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
  Set(disk.Part(2), 2, 4096, 4096, "0fc63daf-8483-4772-8e79-3d69d8477de4");
  Set(disk.Part(5), 5, 8192, 8192, "a19d880f-05fc-4d3b-a006-743f0f84911e");
  CaptureStderr();
  OSApplyDeviceConfig(disk.dev);
  // The old table is zapped before any partition is created. The end passed to --new is inclusive,
  // start + size - 1: 4096 + 4096 - 1 = 8191. Slots 3 and 4 get no commands, as GPT slots are
  // named by number and need no filler.
  EXPECT_EQ(GetCapturedStderr(),
            "sgdisk -Z " + image + "\n" +                     //
                "sgdisk " + image + " --new=1:2048:4095\n" +  //
                "sgdisk " + image + " --typecode=1:c12a7328-f81f-11d2-ba4b-00a0c93ec93b\n" + "sgdisk " +
                image + " --new=2:4096:8191\n" +  //
                "sgdisk " + image + " --typecode=2:0fc63daf-8483-4772-8e79-3d69d8477de4\n" + "sgdisk " +
                image + " --new=5:8192:16383\n" +  //
                "sgdisk " + image + " --typecode=5:a19d880f-05fc-4d3b-a006-743f0f84911e\n");
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(disk.dev->flags & DEV_IN_PLACE);
}

TEST_F(ApplyTable, SfdiskWritesTheTableThatIsReadBack) {
  std::string image = Image("sdc");
  Disk disk(image, {1, 2, 5, 6}, "mbr");
  Set(disk.Part(1), 1, 2048, 4096, "83", 0x80);
  Set(disk.Part(2), 2, 8192, 65536, "5");
  Set(disk.Part(5), 5, 10240, 4096, "fd");
  Set(disk.Part(6), 6, 16384, 8192, "82");
  CaptureStderr();
  EXPECT_EQ(OSApplyPartitionTable(disk.dev), 0);
  std::string err = GetCapturedStderr();
  EXPECT_TRUE(disk.dev->flags & DEV_IN_PLACE);
  // The expected text stops at "/tmp/lnx" because the rest of the script's name is random.
  EXPECT_NE(Log().find("dev_lin_disk 103: Applying partition table for " + image + "\nsfdisk --force " +
                       image + " </tmp/lnx"),
            std::string::npos)
      << Log();
  std::map<int, std::string> dump = SfdiskDump(image);
  EXPECT_EQ(dump,
            (std::map<int, std::string>{
                {1, "2048 4096 83 boot"}, {2, "8192 65536 5"}, {5, "10240 4096 fd"}, {6, "16384 8192 82"}}))
      << err;
  // A second description with empty fields is filled from the image, so the comparison is with
  // what was written and not with the values that were set.
  Disk back(image, {1, 2, 5, 6});
  Read(back, false);
  for (int n : {1, 2, 5, 6}) EXPECT_EQ(Shown(back.Part(n)), Shown(disk.Part(n))) << n;
}

TEST_F(ApplyTable, SgdiskWritesTheTableThatIsReadBack) {
  std::string image = Image("sdd");
  ASSERT_EQ(RunShell("printf 'start=2048, size=2048, type=83\\n' | sfdisk -q " + image), 0);  // zapped first
  Disk disk(image, {1, 3}, "gpt");
  Set(disk.Part(1), 1, 2048, 2048, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
  Set(disk.Part(3), 3, 8192, 16384, "a19d880f-05fc-4d3b-a006-743f0f84911e");
  CaptureStderr();
  EXPECT_EQ(OSApplyPartitionTable(disk.dev), 0);
  GetCapturedStderr();
  EXPECT_TRUE(disk.dev->flags & DEV_IN_PLACE);
  for (int n : {1, 3}) EXPECT_EQ(SgdiskInfo(image, n), GptShown(disk.Part(n))) << n;
  Disk back(image, {1, 3});
  CaptureStdout();
  Read(back, true);
  GetCapturedStdout();
  for (int n : {1, 3}) EXPECT_EQ(GptShown(back.Part(n)), GptShown(disk.Part(n))) << n;
  std::string log = Log();
  EXPECT_NE(log.find("dev_lin_disk 118: Zapping partitions: sgdisk -Z " + image + "\n"), std::string::npos)
      << log;
  // 8192 + 16384 - 1 = 24575 is the last sector of partition 3.
  EXPECT_NE(log.find("dev_lin_disk 135: Creating partition 3 on " + image + "\nsgdisk " + image +
                     " --new=3:8192:24575\n"),
            std::string::npos)
      << log;
}

TEST_F(ApplyTable, FailuresAndRefusalsLeaveTheDiskNotInPlace) {
  // sfdisk fails on a disk that is not there.
  Disk gone(dir_.file("no-such-dir/sda"), {1}, "mbr");
  Set(gone.Part(1), 1, 2048, 2048, "83");
  CaptureStderr();
  EXPECT_NE(OSApplyPartitionTable(gone.dev), 0);
  GetCapturedStderr();
  EXPECT_FALSE(gone.dev->flags & DEV_IN_PLACE);
  EXPECT_NE(Log().find("dev_lin_disk 108: Applying partition table failed.\n"), std::string::npos);

  Disk none(Image("sde"), {}, "mbr");
  // A disk without partitions is not an error: the call returns 0 and logs it, but the disk is not
  // marked as in place.
  EXPECT_EQ(OSApplyPartitionTable(none.dev), 0);
  EXPECT_FALSE(none.dev->flags & DEV_IN_PLACE);
  EXPECT_NE(Log().find("dev_lin_disk 32: No partitions on " + *none.dev->path + "\n"), std::string::npos);

  Disk zero(Image("sdf"), {}, "mbr");
  SetConfigDryRun(zero.config.get(), 1);
  // Number 0 is no valid slot, as slots count from 1. The partition is refused with -1 even in
  // dry-run, before any command is shown.
  Set(zero.Add(*zero.dev->path + "0"), 0, 2048, 2048, "83");
  CaptureStderr();
  EXPECT_EQ(OSApplyPartitionTable(zero.dev), -1);
  EXPECT_EQ(GetCapturedStderr(), "OSApplyPartitionTable: partition " + *zero.dev->path + "0 of " +
                                     *zero.dev->path + " has no valid number (0)\n");
  EXPECT_FALSE(zero.dev->flags & DEV_IN_PLACE);

  // 129 is one more than the 128 entries of a usual GPT. The call still returns 0: partition 1 is
  // shown, 129 is left out after a message, and the disk is marked as in place.
  Disk many(Image("sdg"), {1, 129}, "gpt");
  SetConfigDryRun(many.config.get(), 1);
  Set(many.Part(1), 1, 2048, 2048, "0fc63daf-8483-4772-8e79-3d69d8477de4");
  Set(many.Part(129), 129, 4096, 2048, "0fc63daf-8483-4772-8e79-3d69d8477de4");
  CaptureStderr();
  EXPECT_EQ(OSApplyPartitionTable(many.dev), 0);
  std::string err = GetCapturedStderr();
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // message comes before the commands.
  EXPECT_EQ(err.rfind("Too many partitions found.", 0), 0u) << err;
  EXPECT_NE(err.find("--new=1:"), std::string::npos);
  EXPECT_EQ(err.find("--new=129:"), std::string::npos);
  EXPECT_TRUE(many.dev->flags & DEV_IN_PLACE);
}

}  // namespace
