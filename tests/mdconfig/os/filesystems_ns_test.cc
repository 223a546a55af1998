// zq-test-nsrun
// The file-system side of the Linux layer: the mount table, fstab and swap
// walks over fixture tables, the superblock probes against file systems made
// by the real mkfs tools, and the makers, in dry-run and for real on image
// files, checked with blkid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/filesys_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/uuid_text.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/mdconfig/os/standins.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr const char* kUuid = "00112233-4455-6677-8899-aabbccddeeff";
// The header alone, as for a machine with no swap in use; the swap test appends its lines to it.
// The answers expected there have no entry for this header.
constexpr const char* kSwaps = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
constexpr const char* kPartitions = "major minor  #blocks  name\n\n";

// What blkid reports of an image: its export lines as a map.
std::map<std::string, std::string> Blkid(const std::string& path) {
  std::string out;
  // The -p option makes blkid read the image itself and pass over its cache, so the result shows
  // what is on the image now.
  zqtest::RunShell("blkid -p -o export '" + path + "'", &out);
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    // A last line without a newline still counts: its end is taken as the end of the text, and the
    // step past it then ends the loop.
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(pos, nl - pos);
    size_t eq = line.find('=');
    // The split is at the first equals sign, so a value may hold more of them. A key that blkid
    // does not print is missing from the map, and a lookup with [] then gives an empty string.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    pos = nl + 1;
  }
  return values;
}

// An image file of that size with a file system made by `command` (the
// image's path is appended).
std::string MakeImage(const std::string& path, const char* size, const std::string& command) {
  // Removing the file first means truncate starts from nothing, so the image is all zeros and
  // sparse and no old superblock can show through. This is an EXPECT because gtest's ASSERT macros
  // need a function that returns void.
  EXPECT_EQ(zqtest::RunShell("rm -f '" + path + "' && truncate -s " + size + " '" + path + "' && " + command +
                             " '" + path + "' >/dev/null 2>&1"),
            0)
      << command;
  return path;
}

// Runs one table walk from open to close, with a new record for each call of get. An answer of 1
// moves the record into the config and into the result, 0 ends the walk, and with any other answer
// the record is destroyed at the end of the pass. The answers are appended, the final 0 included,
// so two walks can share one vector: the answers 1, 2, 1, 0 mean two records kept and one passed
// over.
std::vector<filesystem*> Walk(void (*open)(), int (*get)(filesystem*), void (*close)(), bmconfig* c,
                              std::vector<int>* answers) {
  std::vector<filesystem*> out;
  open();
  for (;;) {
    auto fs = AllocFilesystem();
    fs->owner = c;
    int answer = get(fs.get());
    answers->push_back(answer);
    if (answer == 0) break;
    if (answer == 1) out.push_back(InsertFilesystem(c, std::move(fs)));
  }
  close();
  return out;
}

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test goes on to create nodes or
    // links when the fixture mounts did not come up.
    ASSERT_TRUE(machine_.ok());
    config_ = CreateConfig();
    // The log has a fixed path and outlives a test, so it is removed here; what Log returns then
    // comes from the current test.
    unlink(kBmLogPath);
  }
  // A file system of the description on a partition at `path` (an image).
  filesystem* Fs(const std::string& mount, const std::string& type, const std::string& path) {
    auto fs = AllocFilesystem();
    fs->mount_path = mount;
    fs->type = type;
    // The magic follows from the type's name, as a table walk would set it. A test that wants the
    // two to disagree has to overwrite it afterwards.
    fs->magic = GetFilesystemMagic(type.c_str());
    fs->device_path = path;
    filesystem* f = InsertFilesystem(config_.get(), std::move(fs));
    // An empty path leaves the record without a partition. The tests use that for swap known just
    // by a UUID and for the probe that has nothing to open.
    if (!path.empty()) {
      auto p = AllocPartition();
      p->path = path;
      f->part = InsertPartition(config_.get(), std::move(p));
    }
    return f;
  }
  static std::string Log() { return zqtest::ReadFile(kBmLogPath); }

  // Members are destroyed in reverse order: the config goes first, then the temporary directory,
  // and the fixture's mounts come off last.
  mdtest::FixtureMachine machine_;
  zqtest::TempDir dir_;
  std::unique_ptr<bmconfig> config_;
};

TEST_F(FsTest, MountTableEntriesSkipRootfsAndResolveDiskLinks) {
  machine_.Node("/dev/sda1", mdtest::kPartMajor, 1);
  // The target is relative to the link's own directory: from /dev/disk/by-uuid two steps up lead
  // to /dev, so the link names /dev/sda1, the device path expected below.
  machine_.Link(std::string("/dev/disk/by-uuid/") + kUuid, "../../sda1");
  // The table itself holds a backslash and 040, the octal code of a space, which is how mount
  // tables write a space within a field; the path expected is "/home x". There is no node for
  // /dev/sda3, yet a mounted entry is kept without one.
  machine_.Tables(std::string("rootfs / rootfs rw 0 0\n/dev/disk/by-uuid/") + kUuid +
                      " / ext4 rw,relatime 0 0\nproc /proc proc rw,nosuid 0 0\n"
                      "/dev/sda3 /home\\040x xfs rw,noatime 0 0\n",
                  "", kSwaps, kPartitions);
  std::vector<int> answers;
  auto got = Walk(OSSetMnttabEnt, OSGetMnttabEnt, OSEndMnttabEnt, config_.get(), &answers);
  // One answer for each line: rootfs is passed over with 2, the root, proc and /home x entries are
  // kept, and 0 marks the end of the table.
  EXPECT_EQ(answers, (std::vector<int>{2, 1, 1, 1, 0}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got[0]->device_path, "/dev/sda1");
  EXPECT_EQ(*got[0]->mount_path, "/");
  EXPECT_EQ(*got[0]->options, "rw,relatime");
  EXPECT_EQ(got[0]->magic, 0xEF53u);
  // An exact comparison: the walk marks where the record came from and does no probing of its own.
  EXPECT_EQ(got[0]->flags, FS_MOUNTED);
  EXPECT_EQ(*got[1]->type, "proc");
  EXPECT_EQ(got[1]->magic, kUnknownFsMagic);
  EXPECT_EQ(*got[2]->mount_path, "/home x");
  EXPECT_EQ(got[2]->magic, kXfsMagic);
}

TEST_F(FsTest, FstabNamesResolveThroughLibblkidAndPseudoEntriesArePassedOver) {
  std::string root =
      MakeImage(dir_.file("root.img"), "8M", std::string("mkfs.ext4 -q -F -L rootlbl -U ") + kUuid);
  std::string swap = MakeImage(dir_.file("swap.img"), "1M", "mkswap -U 11111111-2222-3333-4444-555555555555");
  // libblkid's cache names the images, as it names the disks of a machine.
  std::string cache = dir_.file("blkid.tab");
  ASSERT_EQ(zqtest::RunShell("blkid -c '" + cache + "' '" + root + "' '" + swap + "' >/dev/null"), 0);
  // libblkid takes the path of its cache from this variable, so LABEL= and UUID= names resolve to
  // the two images. It holds for the whole process and is therefore unset again before the results
  // are checked.
  setenv("BLKID_FILE", cache.c_str(), 1);
  machine_.Node("/dev/sda1", mdtest::kPartMajor, 1);
  machine_.Tables("",
                  "# static file system information\n"
                  "proc /proc proc defaults 0 0\n"
                  "tmpfs /tmp tmpfs defaults 0 0\n"
                  "LABEL=rootlbl / ext4 errors=remount-ro 0 1\n"
                  "UUID=11111111-2222-3333-4444-555555555555 none swap sw 0 0\n"
                  "/dev/nothere /data ext3 defaults 0 2\n"
                  "LABEL=gone /gone ext3 defaults 0 2\n"
                  "/dev/sda1 /boot ext2 defaults 0 2\n",
                  kSwaps, kPartitions);
  // From "/", "proc" and "tmpfs" would name directories: still no devices.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  std::vector<int> answers;
  auto got = Walk(OSSetFstabEnt, OSGetFstabEnt, OSEndFstabEnt, config_.get(), &answers);
  ASSERT_EQ(chdir(cwd), 0);
  unsetenv("BLKID_FILE");
  // The comment line of the table gives no answer. In order: proc and tmpfs are passed over, the
  // LABEL= root and the UUID= swap are kept, the missing device node and the unknown label are
  // passed over, /dev/sda1 is kept, and 0 ends the walk. Unlike in the mount table, a device that
  // does not exist is not taken.
  EXPECT_EQ(answers, (std::vector<int>{2, 2, 1, 1, 2, 2, 1, 0}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got[0]->device_path, root);
  EXPECT_EQ(*got[0]->options, "errors=remount-ro");
  EXPECT_EQ(got[0]->flags, FS_FSTAB);
  EXPECT_EQ(*got[1]->device_path, swap);
  EXPECT_EQ(got[1]->magic, kSwapMagic);
  EXPECT_EQ(*got[2]->device_path, "/dev/sda1");
  EXPECT_EQ(*got[2]->mount_path, "/boot");
}

TEST_F(FsTest, SwapWalkPassesOverSwapFilesAndEndsAtABrokenLine) {
  machine_.Tables("", "",
                  std::string(kSwaps) +
                      "/dev/sda2                               partition\t1048572\t\t0\t\t-2\n"
                      "/swapfile                               file\t\t1024\t\t0\t\t-3\n"
                      "/dev/sdb2                               partition\t2048\t\t0\t\t-4\n"
                      "broken\n"
                      "/dev/sdc2                               partition\t1\t\t0\t\t0\n",
                  kPartitions);
  std::vector<int> answers;
  auto got = Walk(OSSetSwaptabEnt, OSGetSwaptabEnt, OSEndSwaptabEnt, config_.get(), &answers);
  // The partition, the swap file and the second partition give 1, 2 and 1. The broken line gives
  // 0, the same answer as the end of the table, so /dev/sdc2 behind it is not reached.
  EXPECT_EQ(answers, (std::vector<int>{1, 2, 1, 0}));
  ASSERT_EQ(got.size(), 2u);
  for (filesystem* fs : got) {
    EXPECT_EQ(*fs->mount_path, "none");
    EXPECT_EQ(*fs->type, "swap");
    EXPECT_EQ(*fs->options, "");
    EXPECT_EQ(fs->magic, 1u);
    EXPECT_EQ(fs->flags, FS_SWAP);
  }
  EXPECT_EQ(*got[0]->device_path, "/dev/sda2");
  EXPECT_EQ(*got[1]->device_path, "/dev/sdb2");
}

TEST_F(FsTest, TablesThatCannotBeOpenedYieldNothing) {
  machine_.Tables("", "", kSwaps, kPartitions);
  // Tables has put a writable layer over /etc, so these removals stay in that layer. It has to run
  // first.
  unlink("/etc/mtab");
  unlink("/etc/fstab");
  CaptureStderr();
  std::vector<int> answers;
  Walk(OSSetMnttabEnt, OSGetMnttabEnt, OSEndMnttabEnt, config_.get(), &answers);
  Walk(OSSetFstabEnt, OSGetFstabEnt, OSEndFstabEnt, config_.get(), &answers);
  EXPECT_EQ(GetCapturedStderr(),
            "OSSetMnttabEnt: Failed to open /etc/mtab \nOSSetFstabEnt: Failed to open /etc/fstab \n");
  // After a failed open the first get answers 0 at once. Both walks append to the same vector,
  // hence two zeros.
  EXPECT_EQ(answers, (std::vector<int>{0, 0}));
}

TEST_F(FsTest, DiscoveryMergesTheTablesAndProbesEachFileSystem) {
  std::string root =
      MakeImage(dir_.file("root.img"), "8M", std::string("mkfs.ext3 -q -F -L rootfs3 -U ") + kUuid);
  std::string cache = dir_.file("blkid.tab");
  ASSERT_EQ(zqtest::RunShell("blkid -c '" + cache + "' '" + root + "' >/dev/null"), 0);
  setenv("BLKID_FILE", cache.c_str(), 1);
  // The mount table names the image by its path and fstab names it by its label. Both resolve to
  // the same device, which is what lets discovery join them into one record.
  machine_.Tables(root + " / ext3 rw 0 0\n", "LABEL=rootfs3 / ext3 defaults 0 1\n", kSwaps, kPartitions);
  DiscoverFilesystems(config_.get());
  unsetenv("BLKID_FILE");
  ASSERT_EQ(config_->filesystems.size(), 1u);
  filesystem* fs = config_->filesystems.head();
  EXPECT_EQ(fs->flags, FS_MOUNTED | FS_FSTAB | FS_PROBED);
  // The mount table said "rw" and fstab "defaults"; after the merge the fstab options stand.
  EXPECT_EQ(*fs->options, "defaults");
  ASSERT_NE(fs->part, nullptr);
  EXPECT_EQ(*fs->part->path, root);
  EXPECT_EQ(fs->volname, "rootfs3");
  EXPECT_STREQ(UuidToGuidText(fs->uuid), kUuid);
}

// ---- Probes ----------------------------------------------------------------------------------

struct ProbeCase {
  const char* type;
  const char* size;
  const char* make;  // the image path is appended
  const char* label;
  bool probed_flag;  // whether the probe marks the record FS_PROBED
};

TEST_F(FsTest, ProbesReadWhatTheRealToolsWrote) {
  // Two labels fill their field on disk to the last byte: 16 characters for ext4 and 12 for xfs.
  // No terminating zero follows them there, so a probe that relied on one would read on into the
  // next field.
  const ProbeCase cases[] = {
      {"ext2", "4M", "mkfs.ext2 -q -F -L extlabel2 -U 00112233-4455-6677-8899-aabbccddeeff", "extlabel2",
       true},
      {"ext4", "8M", "mkfs.ext4 -q -F -L sixteen-chars-xx -U 0a112233-4455-6677-8899-aabbccddeeff",
       "sixteen-chars-xx", true},
      {"xfs", "300M", "mkfs.xfs -q -f -L twelve-chars -m uuid=00112233-4455-6677-8899-aabbccddee00",
       "twelve-chars", false},
      {"reiserfs", "40M", "mkfs.reiserfs -q -f -f -l reiserlabel -u 00112233-4455-6677-8899-aabbccddee11",
       "reiserlabel", false},
      {"swap", "1M", "mkswap -L swaplabel -U 00112233-4455-6677-8899-aabbccddee22", "swaplabel", true},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.type);
    std::string image = MakeImage(dir_.file(std::string(c.type) + ".img"), c.size, c.make);
    std::map<std::string, std::string> tool = Blkid(image);
    // Checks the image before the probe: if the tool did not make the expected type, the
    // comparisons below would say nothing about the probe.
    ASSERT_EQ(tool["TYPE"], c.type);
    filesystem* fs = Fs(std::string("/") + c.type, c.type, image);
    CaptureStderr();
    OSGetFilesystemInfo(fs);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(fs->volname, c.label);
    EXPECT_EQ(fs->volname, tool["LABEL"]);
    EXPECT_EQ(UuidToGuidText(fs->uuid), tool["UUID"]);
    // The xfs and reiserfs probes fill in label and UUID but leave FS_PROBED clear, so a clear
    // flag does not mean that nothing was read.
    EXPECT_EQ((fs->flags & FS_PROBED) != 0, c.probed_flag);
    unlink(image.c_str());
  }
  // vfat: the partition only has to open.
  std::string vfat = MakeImage(dir_.file("vfat.img"), "2M", "mkfs.vfat");
  filesystem* fs = Fs("/boot/efi", "vfat", vfat);
  OSGetFilesystemInfo(fs);
  EXPECT_TRUE(fs->flags & FS_PROBED);
  // The vfat probe takes no identity from the image: the record is marked as probed while its UUID
  // stays null.
  EXPECT_TRUE(UuidIsNull(fs->uuid));
}

TEST_F(FsTest, ProbesRefuseAForeignSuperblockAndReportWhatCannotBeRead) {
  std::string swap = MakeImage(dir_.file("swap.img"), "1M", "mkswap");
  std::string ext = MakeImage(dir_.file("ext.img"), "4M", "mkfs.ext2 -q -F -L x");
  filesystem* as_ext = Fs("/a", "ext4", swap);
  filesystem* as_xfs = Fs("/b", "xfs", ext);
  filesystem* missing = Fs("/c", "ext3", dir_.file("missing.img"));
  filesystem* no_part = Fs("/d", "ext3", "");
  CaptureStderr();
  OSGetFilesystemInfo(as_ext);
  OSGetFilesystemInfo(as_xfs);
  OSGetFilesystemInfo(missing);
  OSGetFilesystemInfo(no_part);
  // Both foreign images show 0 where the magic is looked for. The ext magic lies at byte 1080, in
  // the padding of a swap header, and the xfs magic at byte 0, in the boot block that ext2 leaves
  // unused. The record without a partition adds no message at all.
  EXPECT_EQ(GetCapturedStderr(), "WARNING! Magic values ef53 and 0 don't match on partition " + swap +
                                     "!\nWARNING! magic values 58465342 and 0 don't match!!\n"
                                     "Cannot open " +
                                     dir_.file("missing.img") + " to get FS info\n");
  for (filesystem* fs : {as_ext, as_xfs, missing, no_part}) {
    EXPECT_TRUE(UuidIsNull(fs->uuid));
    EXPECT_EQ(fs->volname, "");
    EXPECT_FALSE(fs->flags & FS_PROBED);
  }
}

TEST_F(FsTest, SwapNamedByUuidIsProbedThroughItsByUuidLink) {
  std::string swap = MakeImage(dir_.file("swap.img"), "1M", std::string("mkswap -L byuuid -U ") + kUuid);
  machine_.Link(std::string("/dev/disk/by-uuid/") + kUuid, swap);
  filesystem* fs = Fs("none", "swap", "");
  fs->device_path = std::string("UUID=") + kUuid;
  OSGetFilesystemInfo(fs);
  EXPECT_EQ(fs->volname, "byuuid");
  EXPECT_STREQ(UuidToGuidText(fs->uuid), kUuid);

  // A name that is not a UUID never leaves the by-uuid directory.
  filesystem* odd = Fs("none2", "swap", "");
  // From /dev/disk/by-uuid three steps up lead to the root, so followed as a path this name would
  // reach the very image labelled byuuid. The empty label expected below shows that it was not
  // followed.
  odd->device_path = "UUID=../../../" + swap;
  filesystem* gone = Fs("none3", "swap", "");
  // A well-formed UUID, but no link of that name exists, so this covers a failed lookup and not a
  // refused name.
  gone->device_path = "UUID=99999999-4455-6677-8899-aabbccddeeff";
  OSGetFilesystemInfo(odd);
  OSGetFilesystemInfo(gone);
  EXPECT_EQ(odd->volname, "");
  EXPECT_EQ(gone->volname, "");
  EXPECT_FALSE((odd->flags | gone->flags) & FS_PROBED);
}

// ---- Makers --------------------------------------------------------------------------------

// A file system with a saved identity on an image.
filesystem* Saved(filesystem* fs, const char* label, const char* uuid) {
  fs->volname = label;
  UuidFromGuidText(uuid, &fs->uuid);
  return fs;
}

TEST_F(FsTest, DryRunShowsTheCommandsAndMarksTheRecordsMade) {
  SetConfigDryRun(config_.get(), 1);
  filesystem* ext4 = Saved(Fs("/", "ext4", "/dev/sda1"), "root", kUuid);
  filesystem* ext3 = Saved(Fs("/home", "ext3", "/dev/sda2"), "", kUuid);
  filesystem* vfat = Saved(Fs("/boot/efi", "vfat", "/dev/sda3"), "EFI", kUuid);
  // The quote in the label has to survive the shell: the expected command closes the quoted
  // string, adds an escaped quote and opens it again, giving 'it'\''s'.
  filesystem* swap = Saved(Fs("none", "swap", "/dev/sda4"), "it's", "");
  filesystem* xfs = Saved(Fs("/srv", "xfs", "/dev/sda5"), "srv", kUuid);
  filesystem* reiser = Saved(Fs("/var", "reiserfs", "/dev/sda6"), "var", "");
  filesystem* none = Fs("/x", "none", "/dev/sda7");
  filesystem* odd = Fs("/y", "ext4; rm", "/dev/sda8");
  // Fs derived the magic from the odd name; setting the ext value by hand gets the record as far
  // as the check of type against magic. The maker refuses it there, and no command with that type
  // is shown.
  odd->magic = 0xEF53;
  filesystem* swapless = Fs("none2", "swap", "");
  swapless->device_path = "UUID=abc";
  CaptureStderr();
  for (filesystem* fs : {ext4, ext3, vfat, swap, xfs, reiser, none, odd, swapless}) {
    OSApplyFilesystemConfig(fs);
  }
  OSApplyFilesystemConfig(ext4);  // made already: nothing
  std::string err = GetCapturedStderr();
  const std::string no_dev = "OSApplyPartitionConfig: Can't find the device for partition ";
  // The text is compared whole, so the order of the records and the spacing count. An empty label
  // or UUID leaves its place in the command blank, which gives the double spaces. The ext and vfat
  // lines run straight into the partition message, while swap, xfs and reiserfs end theirs with a
  // newline. For vfat no labelling command appears, although a label was saved.
  EXPECT_EQ(err,
            "Applying ext4 to / on /dev/sda1" + no_dev +
                "/dev/sda1\n"
                "tune2fs -L 'root' -U '00112233-4455-6677-8899-aabbccddeeff' /dev/sda1\n"
                "Applying ext3 to /home on /dev/sda2" +
                no_dev +
                "/dev/sda2\n"
                "tune2fs  -U '00112233-4455-6677-8899-aabbccddeeff' /dev/sda2\n"
                "Applying vfat to /boot/efi on /dev/sda3" +
                no_dev +
                "/dev/sda3\n"
                "Applying swap to none on /dev/sda4\n" +
                no_dev +
                "/dev/sda4\n"
                "mkswap -L 'it'\\''s'  /dev/sda4\n"
                "Applying xfs to /srv on /dev/sda5\n" +
                no_dev +
                "/dev/sda5\n"
                "mkfs.xfs -f -q /dev/sda5\n"
                "xfs_admin -L 'srv' -U '00112233-4455-6677-8899-aabbccddeeff' /dev/sda5\n"
                "Applying reiserfs to /var on /dev/sda6\n" +
                no_dev +
                "/dev/sda6\n"
                "mkfs.reiserfs -f -f -q /dev/sda6 >/dev/null\n"
                "reiserfstune -l 'var'  /dev/sda6\n"
                "OSApplyFilesystemConfig: type ext4; rm does not go with magic ef53 on /y; not made\n"
                "Applying swap to none2 on UUID=abc\nNo swap partition found!\nUUID=abc was suggested\n");
  for (filesystem* fs : {ext4, ext3, vfat, swap, xfs, reiser}) EXPECT_TRUE(fs->flags & FS_MADE);
  for (filesystem* fs : {none, odd, swapless}) EXPECT_FALSE(fs->flags & FS_MADE);
  // In dry-run only the first lines of the makers reach the log.
  EXPECT_EQ(Log(),
            "fs_lin_ext2 52: Applying ext4 to / on /dev/sda1\n"
            "fs_lin_ext2 52: Applying ext3 to /home on /dev/sda2\n"
            "fs_lin_vfat 41: Applying vfat to /boot/efi on /dev/sda3\n"
            "fs_lin_swap 38: Applying swap to none on /dev/sda4\n"
            "fs_lin_swap 38: Applying swap to none2 on UUID=abc\n");
}

TEST_F(FsTest, Ext4IsRelabelledWithTune4fsWhereTheMachineHasIt) {
  mdtest::StandIns tools;
  // With this tool present ext4 is relabelled by it, while ext3 stays with tune2fs. The other
  // tests expect tune2fs for ext4 too, so they rely on a machine without tune4fs.
  tools.Add("tune4fs");
  SetConfigDryRun(config_.get(), 1);
  filesystem* ext4 = Saved(Fs("/", "ext4", "/dev/sda1"), "root", "");
  filesystem* ext3 = Saved(Fs("/b", "ext3", "/dev/sda2"), "b", "");
  CaptureStderr();
  OSApplyFilesystemConfig(ext4);
  OSApplyFilesystemConfig(ext3);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("tune4fs -L 'root'  /dev/sda1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("tune2fs -L 'b'  /dev/sda2\n"), std::string::npos) << err;
}

TEST_F(FsTest, MakersMakeWhatWasSavedOnImages) {
  struct Case {
    const char* type;
    const char* size;
    const char* label;
    const char* uuid;
  };
  const Case cases[] = {
      {"ext4", "8M", "made-ext4", "10112233-4455-6677-8899-aabbccddeeff"},
      {"ext2", "4M", "", "20112233-4455-6677-8899-aabbccddeeff"},
      {"swap", "1M", "made-swap", "30112233-4455-6677-8899-aabbccddeeff"},
      {"xfs", "300M", "made-xfs", "40112233-4455-6677-8899-aabbccddeeff"},
      {"reiserfs", "40M", "made-reiser", "50112233-4455-6677-8899-aabbccddeeff"},
      {"vfat", "2M", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string image = dir_.file(std::string(c.type) + ".img");
    // An old file system of another kind lies where the new one goes.
    MakeImage(image, c.size, std::string(c.type) == "xfs" ? "mkfs.xfs -q -f" : "mkfs.ext2 -q -F");
    filesystem* fs = Saved(Fs(std::string("/") + c.type, c.type, image), c.label, c.uuid);
    // An image file has no disk on which a partition could be made, so the partition is marked as
    // already in place. In the dry-run test, without this flag, the makers report that they can't
    // find the device.
    fs->part->flags |= PART_IN_PLACE;
    CaptureStderr();
    EXPECT_EQ(OSApplyFilesystemConfig(fs), 0);
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(fs->flags & FS_MADE);
    std::map<std::string, std::string> tool = Blkid(image);
    EXPECT_EQ(tool["TYPE"], c.type) << err;
    // For the rows with an empty label blkid prints no LABEL line, and the lookup then gives the
    // empty string that is expected.
    EXPECT_EQ(tool["LABEL"], c.label) << err;
    if (*c.uuid != '\0') {
      EXPECT_EQ(tool["UUID"], c.uuid) << err;
    }
    unlink(image.c_str());
  }
  // The made ext4 also passes its own check (the image is gone; make one more).
  std::string image = MakeImage(dir_.file("check.img"), "8M", "mkfs.ext2 -q -F");
  filesystem* fs = Saved(Fs("/check", "ext4", image), "checked", kUuid);
  fs->part->flags |= PART_IN_PLACE;
  CaptureStderr();
  OSApplyFilesystemConfig(fs);
  // The text is dropped, but the call is still needed: gtest allows one stderr capture at a time,
  // and this ends it.
  GetCapturedStderr();
  // With -f the check runs even on a file system marked clean, and with -n it changes nothing.
  // Exit code 0 means that no errors were found.
  EXPECT_EQ(zqtest::RunShell("e2fsck -fn '" + image + "' >/dev/null 2>&1"), 0);
  std::string dump;
  zqtest::RunShell("dumpe2fs -h '" + image + "' 2>/dev/null", &dump);
  EXPECT_NE(dump.find("Filesystem volume name:   checked"), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("Filesystem UUID:          ") + kUuid), std::string::npos) << dump;
  // A real run logs the commands themselves, unlike dry-run. The log also holds the lines of all
  // the rows above, so the two commands are searched for instead of comparing the whole.
  EXPECT_NE(Log().find("fs_lin_ext2:63 mkfs.ext4 -F " + image + "\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("fs_lin_ext2:84 tune2fs -L 'checked' -U '" + std::string(kUuid) + "' " + image + "\n"),
            std::string::npos)
      << Log();
}

// ---- Mount and unmount ---------------------------------------------------------------------

TEST_F(FsTest, MountAndUnmountBelowTheTargetRoot) {
  mdtest::StandIns tools;
  tools.Add("mount");
  tools.Add("umount");
  filesystem* home = Fs("/home", "ext4", "/dev/sda2");
  home->options = "rw,noatime";
  filesystem* swap = Fs("none", "swap", "/dev/sda3");
  // Joined to the target root /mnt/target this path would end at /mnt/etc, outside the root, so
  // the mount is refused with -1 before any command runs.
  filesystem* dotdot = Fs("/../etc", "ext3", "/dev/sda4");

  CaptureStderr();
  EXPECT_EQ(OSMountFilesystem(config_.get(), home), -1);  // no target root yet
  SetConfigRoot(config_.get(), "/mnt/target");
  EXPECT_EQ(OSMountFilesystem(config_.get(), swap), 0);  // not mounted by the tool
  EXPECT_EQ(OSMountFilesystem(config_.get(), dotdot), -1);
  EXPECT_EQ(OSMountFilesystem(config_.get(), home), 0);
  EXPECT_EQ(OSMountFilesystem(config_.get(), home), 0);  // already
  EXPECT_EQ(OSUnmountFilesystem(config_.get(), home), 0);
  EXPECT_EQ(OSUnmountFilesystem(config_.get(), home), 0);  // not mounted: nothing
  tools.Exit("mount", 32);
  EXPECT_EQ(OSMountFilesystem(config_.get(), home), 32);
  EXPECT_EQ(GetCapturedStderr(),
            "OSMountFilesystem: no target root directory is set for /home\n"
            "OSMountFilesystem: mount path /../etc does not lie below the target root\n"
            "mount -o rw,noatime -t ext4 /dev/sda2 /mnt/target/home\n"
            "Filesystem /home is already mounted\n"
            "umount /mnt/target//home\n"
            "mount -o rw,noatime -t ext4 /dev/sda2 /mnt/target/home\n");
  // Six mount and two unmount calls led to three commands. The calls without a root, for swap, for
  // the path outside the root, for the mounted and for the unmounted file system ran nothing.
  EXPECT_EQ(tools.Calls(),
            "mount|-o|rw,noatime|-t|ext4|/dev/sda2|/mnt/target/home\n"
            "umount|/mnt/target//home\n"
            "mount|-o|rw,noatime|-t|ext4|/dev/sda2|/mnt/target/home\n");
  // The unmount cleared the flag and the failed mount did not set it again, so it stands for a
  // mount that succeeded.
  EXPECT_FALSE(home->flags & FS_TOOL_MOUNT);
  EXPECT_EQ(Log(),
            "filesys_linux 296: Mounting fs with command:\nmount -o rw,noatime -t ext4 /dev/sda2 "
            "/mnt/target/home\nfilesys_linux 281: Filesystem /home is already mounted\n"
            "filesys_linux 318: umount /mnt/target//home\n"
            "filesys_linux 296: Mounting fs with command:\nmount -o rw,noatime -t ext4 /dev/sda2 "
            "/mnt/target/home\n");

  // Dry-run: shown, not run, and marked as the tool's mount.
  tools.ClearCalls();
  SetConfigDryRun(config_.get(), 1);
  // Without options the -o argument is left out altogether, as the command expected below shows.
  home->options = "";
  CaptureStderr();
  EXPECT_EQ(OSMountFilesystem(config_.get(), home), 0);
  EXPECT_EQ(GetCapturedStderr(), "mount -t ext4 /dev/sda2 /mnt/target/home\n");
  EXPECT_TRUE(home->flags & FS_TOOL_MOUNT);
  EXPECT_EQ(tools.Calls(), "");
}

}  // namespace
