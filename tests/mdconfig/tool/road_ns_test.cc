// zq-test-nsrun
// zqmdconfig end to end on a made-up machine: the program runs chrooted in
// a fixture root (built in the test's private namespaces) whose /sys/block,
// /dev, /zqvl, /tmp and /etc/mdadm are the fixture's own. The saved
// description is a two-disk GPT machine with two md mirrors; on the machine
// one disk is still there and the other has been replaced by a larger one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/xml_config.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using mdtest::kDiskMajor;
using mdtest::kPartMajor;
using zqtest::PathExists;
using zqtest::ReadFile;
using zqtest::RunShell;

struct Result {
  int status = -1;  // the exit status; -1 after a signal, -2 when killed for taking too long
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

// The fixed lines that begin every mdadm.conf the tool writes.
const std::string kMdadmHead =
    "DEVICE partitions\n"
    "CREATE owner=root group=disk mode=0660 auto=yes\n"
    "MAILADDR root\n";

// The program the tests run. A sanitizer build also makes a copy without
// the sanitizers, for the runs under an address-space limit (the sanitizer
// runtime reserves far more address space at start than any such limit).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_TEST_SANITIZED 1
#endif
constexpr const char* kTool = ZQ_BINARY_DIR "/mdconfig/zqmdconfig";
#ifdef ZQ_TEST_SANITIZED
constexpr const char* kPlainTool = ZQ_BINARY_DIR "/mdconfig/zqmdconfig_plain";
#else
constexpr const char* kPlainTool = kTool;
#endif

// The new disk of the machine: kernel name, minor, size in 512-byte blocks,
// the serial of its by-id link and the ATA port of its by-path link. A disk
// with `raid` has the two RAID partitions of sda (GPT), each with a by-id
// link of its own ("<serial>-part<n>"); otherwise it is blank.
struct NewDisk {
  std::string name;
  int minor;
  int64_t blocks;
  std::string serial;
  int port;
  bool raid = false;
};

class Road : public testing::Test {
 protected:
  void SetUp() override { Build({{"sdc", 32, 4194304, "SER-C", 3}}); }

  // The machine: sda, which stayed, beside the new disks.
  void Build(const std::vector<NewDisk>& disks) {
    ASSERT_TRUE(m_.ok());
    // The disk that stayed: sda, GPT with the saved two RAID partitions.
    m_.SysDevice("sda", kDiskMajor, 0, 2097152);
    m_.SysPartition("sda", "sda1", kPartMajor, 1);
    m_.SysPartition("sda", "sda2", kPartMajor, 2);
    m_.Node("/dev/sda1", kPartMajor, 1);
    m_.Node("/dev/sda2", kPartMajor, 2);
    m_.Image("/dev/sda", uint64_t{2097152} * 512);
    ASSERT_EQ(RunShell("sgdisk -n 1:2048:1050623 -t 1:FD00 -n 2:1050624:2095103 -t 2:FD00 " +
                       m_.P("/dev/sda") + " >/dev/null"),
              0);
    std::string kernel_disks;
    for (const NewDisk& d : disks) {
      m_.SysDevice(d.name, kDiskMajor, d.minor, d.blocks);
      m_.Image("/dev/" + d.name, static_cast<uint64_t>(d.blocks) * 512);
      kernel_disks +=
          "  60 " + std::to_string(d.minor) + " " + std::to_string(d.blocks / 2) + " " + d.name + "\n";
      if (d.raid) {
        ASSERT_EQ(RunShell("sgdisk -n 1:2048:1050623 -t 1:FD00 -n 2:1050624:2095103 -t 2:FD00 " +
                           m_.P("/dev/" + d.name) + " >/dev/null"),
                  0);
        for (int n : {1, 2}) {
          std::string part = d.name + std::to_string(n);
          m_.SysPartition(d.name, part, kPartMajor, d.minor + n);
          m_.Node("/dev/" + part, kPartMajor, d.minor + n);
          m_.Link("/dev/disk/by-id/ata-QEMU_HARDDISK_" + d.serial + "-part" + std::to_string(n),
                  "../../" + part);
          kernel_disks +=
              "  61 " + std::to_string(d.minor + n) + (n == 1 ? " 524288 " : " 522240 ") + part + "\n";
        }
      }
      m_.Node("/dev/.nodes/" + d.name, kDiskMajor, d.minor);
      m_.Link("/dev/disk/by-id/ata-QEMU_HARDDISK_" + d.serial, "../../.nodes/" + d.name);
      m_.Link("/dev/disk/by-path/pci-0000:00:01.1-ata-" + std::to_string(d.port), "../../.nodes/" + d.name);
    }
    // Devices the tool passes over.
    m_.SysDevice("sr0", 11, 0, 0, true);
    m_.SysDevice("loop0", 7, 0, 0, false, false);
    m_.SysDevice("ram0", 1, 0, 0, false, false);
    m_.Node("/dev/.nodes/sda", kDiskMajor, 0);
    m_.Link("/dev/disk/by-id/ata-QEMU_HARDDISK_SER-A", "../../.nodes/sda");
    m_.Link("/dev/disk/by-path/pci-0000:00:01.1-ata-1", "../../.nodes/sda");
    m_.File("/zqvl/nodes/n1/config.xml",
            ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/road-saved.xml"));
    m_.Dir("/etc/mdadm");
    // The kernel's and the system's tables of the machine: nothing mounted
    // from its disks, no swap, no LVM, no boot loader; the kernel lists the
    // disks and their partitions. Its network is the test's namespace:
    // the loopback interface and no route.
    m_.Tables("proc /proc proc rw,nosuid 0 0\n", "proc /proc proc defaults 0 0\n",
              "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n",
              "major minor  #blocks  name\n\n  60        0    1048576 sda\n  61        1     524288 sda1\n"
              "  61        2     522240 sda2\n" +
                  kernel_disks);
  }

  // Runs zqmdconfig (the program at `tool`) chrooted in the fixture root
  // with the arguments, under an address-space limit of that many bytes
  // when one is given; one that has not ended after a generous wait is
  // killed (status -2).
  Result RunTool(const std::vector<std::string>& args = {}, const char* tool = kTool,
                 rlim_t address_space = 0) {
    Result r;
    UniqueFd bin(open(tool, O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(bin) << tool << " is not built";
    if (!bin) return r;
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (char** e = environ; *e != nullptr; e++) {
      if (strncmp(*e, "ASAN_", 5) == 0 || strncmp(*e, "UBSAN_", 6) == 0 || strncmp(*e, "LSAN_", 5) == 0)
        env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int out = open("/tmp/road.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("/tmp/road.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
      if (chroot(m_.root().c_str()) != 0 || chdir("/") != 0) _exit(126);
      struct rlimit limit = {address_space, address_space};
      if (address_space != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
      std::vector<std::string> words = {"zqmdconfig"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      fexecve(bin.get(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    bool ended = zqtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.status = -2;
    } else {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    r.out = ReadFile("/tmp/road.out");
    r.err = ReadFile("/tmp/road.err");
    return r;
  }

  static bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // How often the text holds part.
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
  static void Edit(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  // Every occurrence of from replaced by to.
  static void EditAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  // Lines of the text that begin with the word.
  static int LinesOf(const std::string& text, const std::string& word) {
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(at, nl - at);
      if (line.rfind(word + " ", 0) == 0) n++;
      at = nl + 1;
    }
    return n;
  }
  // configB.xml well-formed and of the tool's shape, with every device and
  // every partition of the list under a name of its own.
  void ExpectSavedDescriptionValid(const std::vector<std::string>& devices,
                                   const std::vector<std::string>& partitions) {
    std::string path = m_.P("/tmp/configB.xml");
    std::string out;
    EXPECT_EQ(RunShell("xmllint --noout --schema " + std::string(ZQ_SOURCE_DIR) +
                           "/tests/mdconfig/data/config.xsd " + path + " 2>&1",
                       &out),
              0)
        << out;
    std::string saved = ReadFile(path);
    for (const std::string& d : devices) EXPECT_EQ(Count(saved, "devpath=\"" + d + "\""), 1) << d << saved;
    for (const std::string& p : partitions)
      EXPECT_EQ(Count(saved, "partpath=\"" + p + "\""), 1) << p << saved;
  }

  mdtest::FixtureMachine m_{"/tmp/zqroot"};
};

TEST_F(Road, TheReplacedDiskTakesItsPlaceInMdadmConf) {
  Result r = RunTool();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "node_name = n1\n/dev/sda1\n/dev/sda2\n");
  EXPECT_TRUE(Holds(r.err,
                    "Found unexpected device /dev/sdc (SER-C)\n"
                    "Found /dev/sdc: 4194304 blocks\n"
                    "Did not find expected device /dev/sdb (SER-B)\n"
                    "Missing /dev/sdb: 2097152 blocks\n"
                    "Device /dev/sdb - /dev/sdc\n"
                    "Replacing Device /dev/sdb with /dev/sdc\n"
                    "Replacing Partition /dev/sdb1 with /dev/sdc1\n"
                    "Replacing Partition /dev/sdb2 with /dev/sdc2\n"))
      << r.err;
  EXPECT_FALSE(Holds(r.err, "Unable to map")) << r.err;
  EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")),
            kMdadmHead +
                "ARRAY /dev/md0 level=raid1 num-devices=2 devices=/dev/sda1,/dev/sdc1 "
                "uuid=6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a \n"
                "ARRAY /dev/md1 level=raid1 num-devices=2 devices=/dev/sda2,/dev/sdc2 "
                "uuid=0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8 name=srv01:1 \n");

  // The diagnostic copies: all well-formed config.xml documents.
  std::string schema = std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/config.xsd";
  for (const char* name : {"confdisc.xml", "configA.xml", "configB.xml"}) {
    std::string path = m_.P(std::string("/tmp/") + name);
    std::string out;
    EXPECT_EQ(RunShell("xmllint --noout --schema " + schema + " " + path + " 2>&1", &out), 0) << name << out;
  }
  // The found machine after comparison: sda matched (0x400), sdc not.
  std::string found = ReadFile(m_.P("/tmp/configA.xml"));
  EXPECT_TRUE(Holds(found,
                    "devpath=\"/dev/sda\" devidname=\"SER-A\" devdiskpath=\"pci-0000:00:01.1-ata-1\" "
                    "devbasename=\"sda\" parttype=\"gpt\" flags=\"405\""))
      << found;
  EXPECT_TRUE(Holds(found,
                    "devpath=\"/dev/sdc\" devidname=\"SER-C\" devdiskpath=\"pci-0000:00:01.1-ata-3\" "
                    "devbasename=\"sdc\" parttype=\"mbr\" flags=\"5\""))
      << found;
  EXPECT_FALSE(Holds(found, "sr0\" parttype=\"mbr\" flags=\"5\""));
  EXPECT_FALSE(Holds(found, "loop0"));
  EXPECT_FALSE(Holds(found, "ram0"));
  // The saved description after mapping: sda in place, sdb renamed.
  std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
  EXPECT_TRUE(Holds(saved, "devpath=\"/dev/sda\" devidname=\"SER-A\"")) << saved;
  EXPECT_TRUE(Holds(saved, "flags=\"8205\"")) << saved;
  EXPECT_TRUE(Holds(saved,
                    "devpath=\"/dev/sdc\" devidname=\"SER-C\" devdiskpath=\"pci-0000:00:01.1-ata-3\" "
                    "devbasename=\"sdc\" parttype=\"gpt\""))
      << saved;
  EXPECT_TRUE(Holds(saved, "<slave>/dev/sdc1</slave>")) << saved;
  // The rest of the found machine: the kernel's partitions, the mount
  // table's pseudo file system and the loopback interface.
  EXPECT_TRUE(Holds(found, "partpath=\"/dev/sda1\" flags=\"106\"")) << found;
  EXPECT_TRUE(Holds(found, "nsectors=\"1048576\"")) << found;
  EXPECT_TRUE(Holds(found, "mntpath=\"/proc\" mntdev=\"proc\" mntopts=\"rw,nosuid\"")) << found;
  EXPECT_TRUE(Holds(found, "ifname=\"lo\" ifaddr=\"127.0.0.1\"")) << found;
  EXPECT_TRUE(Holds(r.err, "Unable to find pvdisplay command\n")) << r.err;
  EXPECT_TRUE(Holds(r.err, "OSDiscoverBootLoader: Unable to find a supported bootloader configuration.\n"));
  EXPECT_TRUE(Holds(ReadFile(m_.P("/tmp/config.dumpA")), "/dev/sdc"));
  EXPECT_TRUE(Holds(ReadFile(m_.P("/tmp/config.dumpB")), "/dev/sdc2"));
}

TEST_F(Road, TheLastNodeIsTakenAndMissingInputsEndWithStatus1) {
  // A second node that sorts in between: the last entry of the directory
  // read counts, whatever its name.
  m_.Dir("/zqvl/nodes/m0");
  std::string last;
  {
    DirPtr dir(opendir(m_.P("/zqvl/nodes").c_str()));
    while (struct dirent* e = readdir(dir.get())) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) last = e->d_name;
    }
  }
  Result r = RunTool();
  EXPECT_EQ(r.out.rfind("node_name = " + last + "\n", 0), 0u) << r.out;
  if (last == "m0") {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Holds(r.err, "Error: Unable to open /zqvl//nodes/m0/config.xml for reading!!\n")) << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
  }

  ASSERT_EQ(RunShell("rm -rf " + m_.P("/zqvl/nodes")), 0);
  m_.Dir("/zqvl/nodes/n1");  // a node without its config.xml
  unlink(m_.P("/tmp/confdisc.xml").c_str());
  r = RunTool();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "node_name = n1\n");
  EXPECT_TRUE(Holds(r.err, "Unable to read the config file: /zqvl//nodes/n1/config.xml\n")) << r.err;
  EXPECT_TRUE(Holds(r.err, "Error: Unable to open /zqvl//nodes/n1/config.xml for reading!!\n")) << r.err;
  EXPECT_FALSE(PathExists(m_.P("/tmp/confdisc.xml")));

  ASSERT_EQ(RunShell("rm -rf " + m_.P("/zqvl/nodes")), 0);
  r = RunTool();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Unable to open /zqvl///nodes/ for reading!!\n");

  // Only . and ..: the node name is empty.
  m_.Dir("/zqvl/nodes");
  r = RunTool();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "node_name = \n");
  EXPECT_TRUE(Holds(r.err, "Error: Unable to open /zqvl//nodes//config.xml for reading!!\n")) << r.err;
}

TEST_F(Road, AnUnwritableMdadmConfEndsWithStatus1AfterTheDiagnostics) {
  ASSERT_EQ(mount("tmpfs", m_.P("/etc/mdadm").c_str(), "tmpfs", MS_RDONLY, "mode=0755"), 0);
  Result r = RunTool();
  umount(m_.P("/etc/mdadm").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Holds(r.err, "Error: Unable to open /etc/mdadm/mdadm.conf for writing!!\n")) << r.err;
  for (const char* name : {"confdisc.xml", "configA.xml", "configB.xml", "config.dumpA", "config.dumpB"})
    EXPECT_TRUE(PathExists(m_.P(std::string("/tmp/") + name))) << name;
  EXPECT_FALSE(PathExists(m_.P("/etc/mdadm/mdadm.conf")));

  // A file system that is full: the file opens, its text does not fit.
  ASSERT_EQ(mount("tmpfs", m_.P("/etc/mdadm").c_str(), "tmpfs", 0, "size=4k,mode=0755"), 0);
  RunShell("head -c 8192 /dev/zero > " + m_.P("/etc/mdadm/filler") + " 2>/dev/null");
  r = RunTool();
  umount(m_.P("/etc/mdadm").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Holds(r.err, "Error: Unable to write /etc/mdadm/mdadm.conf!!\n")) << r.err;
}

// A description that cannot be written whole (its file system is full) is
// reported and the road goes on, but the program does not end with 0.
TEST_F(Road, ADescriptionNotWrittenEndsWithStatus1) {
  ASSERT_EQ(mount("tmpfs", m_.P("/tmp").c_str(), "tmpfs", 0, "size=4k,mode=1777"), 0);
  RunShell("head -c 8192 /dev/zero > " + m_.P("/tmp/filler") + " 2>/dev/null");
  Result r = RunTool();
  umount(m_.P("/tmp").c_str());
  EXPECT_EQ(r.status, 1);
  for (const char* name : {"confdisc.xml", "configA.xml", "configB.xml"}) {
    EXPECT_TRUE(Holds(r.err, std::string("Error: Unable to write /tmp/") + name + "!!\n")) << r.err;
  }
  EXPECT_TRUE(Holds(r.out, "testXmlwriterDoc: Error at xmlSaveFileEnc\n")) << r.out;
  EXPECT_TRUE(Holds(ReadFile(m_.P("/etc/mdadm/mdadm.conf")), "ARRAY /dev/md1 ")) << "the road went on";
}

// Every fixed name the tool writes in /tmp, with something planted there by
// another user: a link to a file of theirs, a FIFO, another name of their
// file (a hard link) or a file of their own. Nothing planted is written
// through or waited on; each name ends as a new file with the tool's output.
// (The tool's log, planted too, is written on this road only when a probe
// fails; its own test is the Linux side's.)
TEST_F(Road, FixedNamesInTmpAreMadeAnewWhateverWasPlanted) {
  const char* const names[] = {"confdisc.xml", "configA.xml", "configB.xml", "config.dumpA", "config.dumpB"};
  for (const char* kind : {"link", "fifo", "hard link", "file"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(RunShell("rm -rf " + m_.P("/tmp/keep") + " && mkdir " + m_.P("/tmp/keep")), 0);
    const std::string victim = "/tmp/keep/victim";
    m_.File(victim, "kept\n");
    std::vector<std::string> all(std::begin(names), std::end(names));
    all.push_back("BMLOG.log");
    for (const std::string& name : all) {
      // A link names the victim as the tool sees it, a hard link as the
      // test does.
      std::string k = kind;
      ASSERT_TRUE(mdtest::Plant(k, m_.P("/tmp/" + name), k == "link" ? victim : m_.P(victim))) << name;
    }
    Result r = RunTool();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(m_.P(victim)), "kept\n");
    for (const char* name : names) {
      struct stat st;
      ASSERT_EQ(lstat(m_.P(std::string("/tmp/") + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_nlink, 1u) << name;
    }
    EXPECT_TRUE(Holds(ReadFile(m_.P("/tmp/configB.xml")), "<slave>/dev/sdc1</slave>"));
    EXPECT_TRUE(Holds(ReadFile(m_.P("/tmp/config.dumpA")), "Devices:\n"));
    EXPECT_FALSE(Holds(r.out, "testXmlwriterDoc: Error")) << r.out;
  }
}

TEST_F(Road, AnyArgumentGivesTheUsageBeforeAnythingIsTouched) {
  const std::string conf = "# the machine's own configuration\nARRAY /dev/md7 devices=/dev/sdz1\n";
  m_.File("/etc/mdadm/mdadm.conf", conf);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"x"}, {"--", "y"}, {""}}) {
    SCOPED_TRACE(args[0]);
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: zqmdconfig (it takes no arguments)\n");
    EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")), conf);
    for (const char* name : {"confdisc.xml", "configA.xml", "configB.xml", "config.dumpA", "config.dumpB"})
      EXPECT_FALSE(PathExists(m_.P(std::string("/tmp/") + name))) << name;
  }
  // Without one the road runs.
  Result r = RunTool();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(m_.P("/etc/mdadm/mdadm.conf")), conf);
}

// Out of memory anywhere (the allocator, libxml2's parser or its writer)
// ends the program with 255 and a message that says so; a run that ends 0
// has written every file. The saved description holds 20,000 disks, and the
// program runs under address-space limits from where it runs out while it
// reads the file to where it has room for everything (where each limit
// falls depends on the build; the limits reach both ends).
TEST_F(Road, OutOfMemoryEndsWith255WhereverItHappens) {
  std::string xml = "<?xml version=\"1.0\"?>\n<zoradevav>\n<devicelist>\n";
  std::string parts;
  for (int i = 0; i < 20000; i++) {
    char disk[32];
    snprintf(disk, sizeof disk, "/dev/zz/d%05d", i);
    std::string n = std::to_string(i);
    xml += std::string("  <device devpath=\"") + disk + "\" devidname=\"ZZ" + n + "\" devbasename=\"d" + n +
           "\" parttype=\"gpt\" flags=\"5\" nblocks=\"2097152\"><partition>" + disk +
           "p1</partition></device>\n";
    parts += std::string("  <partition partpath=\"") + disk +
             "p1\" flags=\"4\" partnum=\"1\" type=\"83\" nsectors=\"2095104\" start=\"2048\" device=\"" +
             disk + "\"/>\n";
  }
  xml += "</devicelist>\n<volgrouplist>\n</volgrouplist>\n<partitionlist>\n" + parts +
         "</partitionlist>\n<filesystemlist>\n</filesystemlist>\n<bootloader/>\n<network>\n</network>\n"
         "<application>\n</application>\n</zoradevav>\n";
  m_.File("/zqvl/nodes/n1/config.xml", xml);

  const char* const outputs[] = {"/tmp/confdisc.xml", "/tmp/configA.xml",  "/tmp/configB.xml",
                                 "/tmp/config.dumpA", "/tmp/config.dumpB", "/etc/mdadm/mdadm.conf"};
  auto tail = [](const std::string& text) {
    return text.substr(text.size() < 1500 ? 0 : text.size() - 1500);
  };
  int ended[2] = {0, 0};  // runs that ended 0, and 255
  for (rlim_t mib : {48, 64, 96, 128, 144, 160, 176, 192, 256, 1024}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    for (const char* name : outputs) unlink(m_.P(name).c_str());
    Result r = RunTool({}, kPlainTool, mib << 20);
    // Too little for the dynamic loader to map the libraries: the program
    // never started.
    if (r.status == 127 && Holds(r.err, "error while loading shared libraries")) continue;
    EXPECT_EQ(r.signal, 0) << tail(r.err);
    EXPECT_FALSE(Holds(r.err, "Unable to read the config file")) << tail(r.err);
    if (r.status == 0) {
      ended[0]++;
      for (const char* name : outputs) EXPECT_TRUE(PathExists(m_.P(name))) << name;
      for (const char* name : {"/tmp/confdisc.xml", "/tmp/configA.xml", "/tmp/configB.xml"}) {
        std::string text = ReadFile(m_.P(name));
        EXPECT_EQ(text.substr(text.size() < 13 ? 0 : text.size() - 13), "</zoradevav>\n") << name;
      }
      EXPECT_TRUE(Holds(ReadFile(m_.P("/tmp/configB.xml")), "devpath=\"/dev/zz/d19999\""));
    } else {
      ended[1]++;
      EXPECT_EQ(r.status, 255) << tail(r.err);
      EXPECT_TRUE(Holds(r.err, "zqmdconfig: out of memory\n")) << tail(r.err);
    }
  }
  EXPECT_GT(ended[0], 0);
  EXPECT_GT(ended[1], 0);
}

// The new disk took the kernel name sdb and is smaller than the saved sdb;
// the saved description also has a small third disk sdaa whose sdaa1 is a
// third member of md0. The new sdb is large enough for sdaa, but the saved
// sdb, left without a replacement, keeps the name: sdaa is not renamed to
// it, and no name is held by two saved disks or listed twice in an ARRAY.
class RoadNewDiskUnderAMissingName : public Road {
 protected:
  void SetUp() override {
    Build({{"sdb", 16, 1572864, "SER-D", 2}});
    std::string xml = ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/road-saved.xml");
    Edit(xml, "raid_disks=\"2\"", "raid_disks=\"3\"");  // md0's, the first
    Edit(xml, "<slave>/dev/sdb1</slave>\n", "<slave>/dev/sdb1</slave>\n    <slave>/dev/sdaa1</slave>\n");
    Edit(xml, "  <device devpath=\"/dev/sdb\"",
         "  <device devpath=\"/dev/sdaa\" devidname=\"SER-E\" devdiskpath=\"pci-0000:00:01.1-ata-5\" "
         "devbasename=\"sdaa\" parttype=\"gpt\" flags=\"5\" major=\"65\" minor=\"160\" nblocks=\"1048576\">\n"
         "    <partition>/dev/sdaa1</partition>\n  </device>\n  <device devpath=\"/dev/sdb\"");
    Edit(xml, "</partitionlist>",
         "  <partition partpath=\"/dev/sdaa1\" flags=\"16\" partidname=\"\" partdiskpath=\"\" partnum=\"1\" "
         "boot=\"0\" type=\"a19d880f-05fc-4d3b-a006-743f0f84911e\" major=\"65\" minor=\"161\" "
         "nsectors=\"1046528\" start=\"2048\" device=\"/dev/sdaa\"/>\n</partitionlist>");
    m_.File("/zqvl/nodes/n1/config.xml", xml);
  }
};

TEST_F(RoadNewDiskUnderAMissingName, NoTwoSavedDisksEndUnderOneName) {
  Result r = RunTool();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Holds(r.err,
                    "Device /dev/sdaa - /dev/sdb\n"
                    "Not replacing Device /dev/sdaa with /dev/sdb: another expected device keeps that name; "
                    "both are left unpaired\n"
                    "Unable to map all Found drives to Missing Drives\n"))
      << r.err;
  EXPECT_FALSE(Holds(r.err, "Replacing Device")) << r.err;
  EXPECT_FALSE(Holds(r.err, "listed once")) << r.err;
  EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")),
            kMdadmHead +
                "ARRAY /dev/md0 level=raid1 num-devices=3 devices=/dev/sda1,/dev/sdb1,/dev/sdaa1 "
                "uuid=6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a \n"
                "ARRAY /dev/md1 level=raid1 num-devices=2 devices=/dev/sda2,/dev/sdb2 "
                "uuid=0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8 name=srv01:1 \n");
  std::string dump = ReadFile(m_.P("/tmp/config.dumpB"));
  EXPECT_EQ(LinesOf(dump, "/dev/sdb"), 1) << dump;
  EXPECT_EQ(LinesOf(dump, "/dev/sdaa"), 1) << dump;
  EXPECT_EQ(LinesOf(dump, "/dev/sdb1"), 1) << dump;
  std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
  EXPECT_TRUE(Holds(saved, "devpath=\"/dev/sdaa\" devidname=\"SER-E\"")) << saved;
  EXPECT_EQ(saved.find("devpath=\"/dev/sdb\""), saved.rfind("devpath=\"/dev/sdb\"")) << saved;
}

// The machine was saved with a card reader at /dev/sdb (a card in it, its
// file system in fstab) and its second data disk at /dev/sdc; it is restored
// onto hardware without the reader, where the new data disk is /dev/sdb.
// The reader is no disk the pairing maps: it keeps nothing from the new disk,
// which replaces sdc. The reader's record gives up the name and is renamed
// with its card's partition, so that each name stands for one disk.
class RoadCardReaderLeftBehind : public Road {
 protected:
  void SetUp() override {
    Build({{"sdb", 16, 4194304, "SER-D", 2}});
    std::string xml = ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/road-saved.xml");
    EditAll(xml, "/dev/sdb", "/dev/sdc");
    Edit(xml, "devidname=\"SER-B\" devdiskpath=\"pci-0000:00:01.1-ata-2\" devbasename=\"sdb\"",
         "devidname=\"SER-C\" devdiskpath=\"pci-0000:00:01.1-ata-3\" devbasename=\"sdc\"");
    Edit(xml, "  <device devpath=\"/dev/sdc\"",
         "  <device devpath=\"/dev/sdb\" devidname=\"CARDREADER-0\" "
         "devdiskpath=\"pci-0000:00:14.0-usb-0:3:1.0\" "
         "devbasename=\"sdb\" parttype=\"\" flags=\"105\" major=\"8\" minor=\"16\" nblocks=\"3911680\">\n"
         "    <partition>/dev/sdb1</partition>\n  </device>\n  <device devpath=\"/dev/sdc\"");
    Edit(xml, "</partitionlist>",
         "  <partition partpath=\"/dev/sdb1\" flags=\"7\" partidname=\"\" partdiskpath=\"\" partnum=\"1\" "
         "boot=\"0\" type=\"c\" major=\"8\" minor=\"17\" nsectors=\"3909632\" start=\"2048\" "
         "device=\"/dev/sdb\"/>\n</partitionlist>");
    Edit(xml, "</filesystemlist>",
         "  <filesystem flags=\"1\" mntpath=\"/media/card\" mntdev=\"/dev/sdb1\" mntopts=\"noauto,user\" "
         "uuid=\"\" "
         "volname=\"CARD\" type=\"vfat\" blksize=\"512\" magic=\"0\"/>\n</filesystemlist>");
    m_.File("/zqvl/nodes/n1/config.xml", xml);
  }
};

TEST_F(RoadCardReaderLeftBehind, TheNewDiskIsPairedAndTheReaderRenamed) {
  Result r = RunTool();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      Holds(r.err,
            "Device /dev/sdc - /dev/sdb\n"
            "Replacing Device /dev/sdc with /dev/sdb\n"
            "Replacing Partition /dev/sdc1 with /dev/sdb1\n"
            "Replacing Partition /dev/sdc2 with /dev/sdb2\n"
            "RenameDisplacedDevices: Renaming Device /dev/sdb to /dev/displaced/sdb: another expected "
            "device keeps that name\n"
            "RenameDisplacedDevices: Renaming Partition /dev/sdb1 to /dev/displaced/sdb1\n"))
      << r.err;
  EXPECT_FALSE(Holds(r.err, "Not replacing")) << r.err;
  EXPECT_FALSE(Holds(r.err, "Unable to map")) << r.err;
  EXPECT_FALSE(Holds(r.err, "listed once")) << r.err;
  EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")),
            kMdadmHead +
                "ARRAY /dev/md0 level=raid1 num-devices=2 devices=/dev/sda1,/dev/sdb1 "
                "uuid=6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a \n"
                "ARRAY /dev/md1 level=raid1 num-devices=2 devices=/dev/sda2,/dev/sdb2 "
                "uuid=0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8 name=srv01:1 \n");
  ExpectSavedDescriptionValid({"/dev/sda", "/dev/sdb", "/dev/displaced/sdb"},
                              {"/dev/sdb1", "/dev/sdb2", "/dev/displaced/sdb1"});
  std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
  EXPECT_TRUE(Holds(saved, "devpath=\"/dev/sdb\" devidname=\"SER-D\"")) << saved;
  EXPECT_TRUE(Holds(saved, "devpath=\"/dev/displaced/sdb\" devidname=\"CARDREADER-0\"")) << saved;
  EXPECT_EQ(Count(saved, "<partition>/dev/sdb1</partition>"), 1) << saved;
  EXPECT_TRUE(Holds(saved, "mntpath=\"/media/card\" mntdev=\"/dev/displaced/sdb1\"")) << saved;
  std::string dump = ReadFile(m_.P("/tmp/config.dumpB"));
  for (const char* name : {"/dev/sdb", "/dev/sdb1", "/dev/displaced/sdb", "/dev/displaced/sdb1"})
    EXPECT_EQ(LinesOf(dump, name), 1) << name << "\n" << dump;
  EXPECT_EQ(LinesOf(dump, "/dev/sdc"), 0) << dump;
}

// Saved: sda, sdb (id SER-B) and sdc (id SER-C), each with a member of both
// three-way mirrors. On the machine B is gone and C has come up as sdb. The
// by-id names move the saved sdc and its partitions to /dev/sdb, where C is
// now (and matches); the saved B, which has no replacement, held that name:
// it gives it up and is renamed, so that configB.xml, config.dumpB and
// mdadm.conf name each disk and each member once.
class RoadDiskMovedByIdOntoAMissingOne : public Road {
 protected:
  void SetUp() override {
    Build({{"sdb", 16, 2097152, "SER-C", 3, true}});
    m_.File("/zqvl/nodes/n1/config.xml", SavedWithDiskC(true));
  }

  // The saved description with the third disk C at /dev/sdc; its partitions
  // with their by-id names, or without (none was recorded).
  static std::string SavedWithDiskC(bool partition_ids) {
    std::string xml = ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/road-saved.xml");
    EditAll(xml, "raid_disks=\"2\"", "raid_disks=\"3\"");
    Edit(xml, "<slave>/dev/sdb1</slave>\n", "<slave>/dev/sdb1</slave>\n    <slave>/dev/sdc1</slave>\n");
    Edit(xml, "<slave>/dev/sdb2</slave>\n", "<slave>/dev/sdb2</slave>\n    <slave>/dev/sdc2</slave>\n");
    Edit(xml, "</devicelist>",
         "  <device devpath=\"/dev/sdc\" devidname=\"SER-C\" devdiskpath=\"pci-0000:00:01.1-ata-3\" "
         "devbasename=\"sdc\" parttype=\"gpt\" flags=\"5\" major=\"8\" minor=\"32\" nblocks=\"2097152\">\n"
         "    <partition>/dev/sdc1</partition>\n    <partition>/dev/sdc2</partition>\n  </device>\n"
         "</devicelist>");
    auto part = [&](int n, const char* sectors, const char* start) {
      std::string id = partition_ids ? "SER-C-part" + std::to_string(n) : "";
      return "  <partition partpath=\"/dev/sdc" + std::to_string(n) + "\" flags=\"16\" partidname=\"" + id +
             "\" partdiskpath=\"\" partnum=\"" + std::to_string(n) +
             "\" boot=\"0\" type=\"a19d880f-05fc-4d3b-a006-743f0f84911e\" major=\"8\" minor=\"" +
             std::to_string(32 + n) + "\" nsectors=\"" + sectors + "\" start=\"" + start +
             "\" device=\"/dev/sdc\"/>\n";
    };
    Edit(xml, "</partitionlist>",
         part(1, "1048576", "2048") + part(2, "1044480", "1050624") + "</partitionlist>");
    return xml;
  }
};

TEST_F(RoadDiskMovedByIdOntoAMissingOne, TheMissingDiskGivesUpItsName) {
  Result r = RunTool();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Holds(r.err,
                    "Changing device name /dev/sdc to /dev/sdb\n"
                    "Changing partition name /dev/sdc1 to /dev/sdb1\n"
                    "Changing partition name /dev/sdc2 to /dev/sdb2\n"))
      << r.err;
  EXPECT_TRUE(
      Holds(r.err,
            "Did not find expected device /dev/sdb (SER-B)\n"
            "Missing /dev/sdb: 2097152 blocks\n"
            "There are more disks missing than found!\n"
            "Unable to map all Found drives to Missing Drives\n"
            "RenameDisplacedDevices: Renaming Device /dev/sdb to /dev/displaced/sdb: another expected "
            "device keeps that name\n"
            "RenameDisplacedDevices: Renaming Partition /dev/sdb1 to /dev/displaced/sdb1\n"
            "RenameDisplacedDevices: Renaming Partition /dev/sdb2 to /dev/displaced/sdb2\n"))
      << r.err;
  EXPECT_FALSE(Holds(r.err, "listed once")) << r.err;
  EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")),
            kMdadmHead +
                "ARRAY /dev/md0 level=raid1 num-devices=3 devices=/dev/sda1,/dev/displaced/sdb1,/dev/sdb1 "
                "uuid=6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a \n"
                "ARRAY /dev/md1 level=raid1 num-devices=3 devices=/dev/sda2,/dev/displaced/sdb2,/dev/sdb2 "
                "uuid=0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8 name=srv01:1 \n");
  ExpectSavedDescriptionValid({"/dev/sda", "/dev/sdb", "/dev/displaced/sdb"},
                              {"/dev/sdb1", "/dev/sdb2", "/dev/displaced/sdb1", "/dev/displaced/sdb2"});
  std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
  // C, in place, under its name; B under the new one.
  EXPECT_TRUE(Holds(saved, "devpath=\"/dev/sdb\" devidname=\"SER-C\"")) << saved;
  EXPECT_TRUE(Holds(saved, "devpath=\"/dev/displaced/sdb\" devidname=\"SER-B\"")) << saved;
  EXPECT_EQ(Count(saved, "<slave>/dev/sdb1</slave>"), 1) << saved;
  std::string dump = ReadFile(m_.P("/tmp/config.dumpB"));
  for (const char* name : {"/dev/sdb", "/dev/sdb1", "/dev/sdb2", "/dev/displaced/sdb", "/dev/displaced/sdb1"})
    EXPECT_EQ(LinesOf(dump, name), 1) << name << "\n" << dump;
  EXPECT_EQ(Count(dump, "\t/dev/sdb1\n"), 1) << "md0's members\n" << dump;
}

// The same saved machine; on this one B is gone, C has come up as sdb and
// is larger (so it is no longer equal to its record), and a new disk is
// sdd. C is found by its id name: it keeps its own record under /dev/sdb,
// its partitions with it (by their own id names, or after the disk when
// they have none), and the new sdd replaces B, whose mirror members move
// there. No record of B's lands on C, nor C's on the new disk.
class RoadDiskMovedByIdAndGrown : public RoadDiskMovedByIdOntoAMissingOne {
 protected:
  void SetUp() override { Build({{"sdb", 16, 4194304, "SER-C", 3, true}, {"sdd", 48, 4194304, "SER-D", 4}}); }
};

TEST_F(RoadDiskMovedByIdAndGrown, KeepsItsOwnLayoutAndTheNewDiskReplacesTheMissingOne) {
  for (bool partition_ids : {true, false}) {
    SCOPED_TRACE(partition_ids ? "partitions with id names" : "partitions without id names");
    m_.File("/zqvl/nodes/n1/config.xml", SavedWithDiskC(partition_ids));
    Result r = RunTool();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Holds(r.err, "Changing device name /dev/sdc to /dev/sdb\n")) << r.err;
    EXPECT_TRUE(Holds(r.err, "Found unexpected device /dev/sdb (SER-C)\n")) << r.err;
    EXPECT_TRUE(Holds(r.err, "Found unexpected device /dev/sdd (SER-D)\n")) << r.err;
    EXPECT_TRUE(Holds(r.err,
                      "Did not find expected device /dev/sdb (SER-B)\n"
                      "Did not find expected device /dev/sdb (SER-C)\n"))
        << r.err;
    EXPECT_TRUE(Holds(r.err,
                      "Device /dev/sdb - /dev/sdb\n"
                      "Found Device /dev/sdb as /dev/sdb by its id name SER-C: it keeps its own layout\n" +
                          std::string(partition_ids ? ""
                                                    : "Replacing Partition /dev/sdc1 with /dev/sdb1\n"
                                                      "Replacing Partition /dev/sdc2 with /dev/sdb2\n") +
                          "Device /dev/sdb - /dev/sdd\n"
                          "Replacing Device /dev/sdb with /dev/sdd\n"
                          "Replacing Partition /dev/sdb1 with /dev/sdd1\n"
                          "Replacing Partition /dev/sdb2 with /dev/sdd2\n"))
        << r.err;
    EXPECT_FALSE(Holds(r.err, "Unable to map")) << r.err;
    EXPECT_FALSE(Holds(r.err, "RenameDisplacedDevices")) << r.err;
    EXPECT_FALSE(Holds(r.err, "listed once")) << r.err;
    // B's members are on the disk that replaced it, C's on C.
    EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")),
              kMdadmHead +
                  "ARRAY /dev/md0 level=raid1 num-devices=3 devices=/dev/sda1,/dev/sdd1,/dev/sdb1 "
                  "uuid=6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a \n"
                  "ARRAY /dev/md1 level=raid1 num-devices=3 devices=/dev/sda2,/dev/sdd2,/dev/sdb2 "
                  "uuid=0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8 name=srv01:1 \n");
    ExpectSavedDescriptionValid({"/dev/sda", "/dev/sdb", "/dev/sdd"},
                                {"/dev/sdb1", "/dev/sdb2", "/dev/sdd1", "/dev/sdd2"});
    std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
    EXPECT_TRUE(Holds(saved,
                      "devpath=\"/dev/sdb\" devidname=\"SER-C\" devdiskpath=\"pci-0000:00:01.1-ata-3\" "
                      "devbasename=\"sdb\" parttype=\"gpt\""))
        << saved;
    EXPECT_TRUE(Holds(saved,
                      "devpath=\"/dev/sdd\" devidname=\"SER-D\" devdiskpath=\"pci-0000:00:01.1-ata-4\" "
                      "devbasename=\"sdd\" parttype=\"gpt\""))
        << saved;
    EXPECT_FALSE(Holds(saved, "SER-B")) << saved;
    EXPECT_FALSE(Holds(saved, "/dev/sdc")) << saved;
    for (const char* part : {"/dev/sdb1", "/dev/sdb2"})
      EXPECT_TRUE(Holds(saved, "partpath=\"" + std::string(part) + "\" flags=\"16\" partidname=\"" +
                                   (partition_ids ? "SER-C-part" + std::string(1, part[8]) : std::string())))
          << part << saved;
    EXPECT_TRUE(Holds(saved, "start=\"2048\" device=\"/dev/sdb\"")) << saved;
    EXPECT_TRUE(Holds(saved, "start=\"2048\" device=\"/dev/sdd\"")) << saved;
    std::string dump = ReadFile(m_.P("/tmp/config.dumpB"));
    for (const char* name : {"/dev/sdb", "/dev/sdb1", "/dev/sdb2", "/dev/sdd", "/dev/sdd1", "/dev/sdd2"})
      EXPECT_EQ(LinesOf(dump, name), 1) << name << "\n" << dump;
    EXPECT_EQ(LinesOf(dump, "/dev/sdc"), 0) << dump;
    EXPECT_EQ(Count(dump, "\t/dev/sdb1\n"), 1) << "md0's members\n" << dump;
    EXPECT_EQ(Count(dump, "\t/dev/sdd1\n"), 1) << "md0's members\n" << dump;
  }
}

// The saved sdb (SER-B) is on the machine again, by its id name, but is now
// smaller than its record; beside it is a new disk sdc that fits. The
// small disk is said, given to no missing disk, and the record of sdb goes
// on to the pairing in list order, which gives it the new disk: configB.xml
// and mdadm.conf name sdc for it, and no saved record is left on the small
// disk.
class RoadOwnDiskShrunkBesideANewOne : public Road {
 protected:
  void SetUp() override { Build({{"sdb", 16, 1572864, "SER-B", 2}, {"sdc", 32, 4194304, "SER-C", 3}}); }
};

TEST_F(RoadOwnDiskShrunkBesideANewOne, TheSmallDiskIsSaidAndTheNewOneTakesTheRecord) {
  Result r = RunTool();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      Holds(r.err,
            "Found unexpected device /dev/sdb (SER-B)\n"
            "Found unexpected device /dev/sdc (SER-C)\n"
            "Found /dev/sdb: 1572864 blocks\n"
            "Found /dev/sdc: 4194304 blocks\n"
            "Did not find expected device /dev/sdb (SER-B)\n"
            "Missing /dev/sdb: 2097152 blocks\n"
            "Device /dev/sdb - /dev/sdb\n"
            "Found disk is too small to replace any Expected disks\n"
            "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id "
            "name SER-B\n"
            "Device /dev/sdb - /dev/sdc\n"
            "Replacing Device /dev/sdb with /dev/sdc\n"
            "Replacing Partition /dev/sdb1 with /dev/sdc1\n"
            "Replacing Partition /dev/sdb2 with /dev/sdc2\n"))
      << r.err;
  EXPECT_EQ(Count(r.err, " - /dev/sdb\n"), 1) << "the small disk is offered once\n" << r.err;
  EXPECT_FALSE(Holds(r.err, "Unable to map")) << r.err;
  EXPECT_FALSE(Holds(r.err, "RenameDisplacedDevices")) << r.err;
  EXPECT_EQ(ReadFile(m_.P("/etc/mdadm/mdadm.conf")),
            kMdadmHead +
                "ARRAY /dev/md0 level=raid1 num-devices=2 devices=/dev/sda1,/dev/sdc1 "
                "uuid=6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a \n"
                "ARRAY /dev/md1 level=raid1 num-devices=2 devices=/dev/sda2,/dev/sdc2 "
                "uuid=0e4a1b2c:3d4e5f60:718293a4:b5c6d7e8 name=srv01:1 \n");
  ExpectSavedDescriptionValid({"/dev/sda", "/dev/sdc"}, {"/dev/sda1", "/dev/sda2", "/dev/sdc1", "/dev/sdc2"});
  std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
  EXPECT_TRUE(Holds(saved,
                    "devpath=\"/dev/sdc\" devidname=\"SER-C\" devdiskpath=\"pci-0000:00:01.1-ata-3\" "
                    "devbasename=\"sdc\""))
      << saved;
  EXPECT_FALSE(Holds(saved, "/dev/sdb")) << saved;
  EXPECT_FALSE(Holds(saved, "SER-B")) << saved;
  std::string dump = ReadFile(m_.P("/tmp/config.dumpB"));
  EXPECT_EQ(LinesOf(dump, "/dev/sdb"), 0) << dump;
  for (const char* name : {"/dev/sdc", "/dev/sdc1", "/dev/sdc2"})
    EXPECT_EQ(LinesOf(dump, name), 1) << name << dump;
}

// ---- Layouts: no saved record under another disk's name ----------------------------

// One machine for the saved description of SavedWithVolumes: the disks
// beside sda (which stays), whether the saved partitions of B and C carry
// their by-id names, and where each physical volume of the saved
// description is to be made again (its PV UUID: the partition).
struct Layout {
  const char* name;
  std::vector<NewDisk> disks;
  bool partition_ids;
  std::map<std::string, std::string> pvs;
};

// Saved: sda (SER-A), sdb (SER-B) and sdc (SER-C), GPT, each with its first
// partition in the three-way mirror md0; the second partitions of sdb and
// sdc are the physical volumes PV-B and PV-C of the volume group vg0.
std::string SavedWithVolumes(bool partition_ids) {
  std::string devices;
  std::string parts;
  for (const char* disk : {"sda", "sdb", "sdc"}) {
    std::string d = disk;
    std::string serial = std::string("SER-") + static_cast<char>(toupper(d[2]));
    int minor = (d[2] - 'a') * 16;
    devices += "  <device devpath=\"/dev/" + d + "\" devidname=\"" + serial +
               "\" devdiskpath=\"pci-0000:00:01.1-ata-" + std::to_string(d[2] - 'a' + 1) +
               "\" devbasename=\"" + d + "\" parttype=\"gpt\" flags=\"5\" major=\"8\" minor=\"" +
               std::to_string(minor) + "\" nblocks=\"2097152\">\n    <partition>/dev/" + d +
               "1</partition>\n    <partition>/dev/" + d + "2</partition>\n  </device>\n";
    for (int n : {1, 2}) {
      std::string path = "/dev/" + d + std::to_string(n);
      bool pv = n == 2 && d != "sda";
      std::string id = partition_ids && d != "sda" ? serial + "-part" + std::to_string(n) : "";
      // An md member, a physical volume in a group, a partition of a disk.
      const char* flags = n == 1 ? "16" : pv ? "2e" : "6";
      parts += "  <partition partpath=\"" + path + "\" flags=\"" + flags + "\" partidname=\"" + id +
               "\" partdiskpath=\"\" partnum=\"" + std::to_string(n) +
               "\" boot=\"0\" type=\"a19d880f-05fc-4d3b-a006-743f0f84911e\" major=\"8\" minor=\"" +
               std::to_string(minor + n) + "\" nsectors=\"" + (n == 1 ? "1048576" : "1044480") +
               "\" start=\"" + (n == 1 ? "2048" : "1050624") + "\" device=\"/dev/" + d + "\"";
      parts += pv ? ">\n    <vgphyvolume pvname=\"" + path +
                        "\" vgname=\"vg0\" pvsize=\"0\" pesize=\"4096\" totalpe=\"254\" pvuuid=\"PV-" +
                        serial.substr(4) + "\"/>\n  </partition>\n"
                  : "/>\n";
    }
  }
  return "<?xml version=\"1.0\"?>\n<zoradevav>\n<devicelist>\n"
         "  <device devpath=\"/dev/md0\" devidname=\"\" devdiskpath=\"\" devbasename=\"md0\" parttype=\"\" "
         "flags=\"14\" major=\"9\" minor=\"0\" nblocks=\"1048448\">\n"
         "    <mddevice sbver=\"0\" chunk_size=\"0\" level=\"raid1\" raid_disks=\"3\" metadata=\"0.90\" "
         "name=\"\" layout=\"\" uuid=\"6c1b2e0a:d5f4e3c2:b1a09f8e:7d6c5b4a\"/>\n"
         "    <slave>/dev/sda1</slave>\n    <slave>/dev/sdb1</slave>\n    <slave>/dev/sdc1</slave>\n"
         "  </device>\n" +
         devices +
         "</devicelist>\n<volgrouplist>\n  <volgroup vgname=\"vg0\" flags=\"0\" pesize=\"4194304\">\n"
         "    <partition>/dev/sdb2</partition>\n    <partition>/dev/sdc2</partition>\n  </volgroup>\n"
         "</volgrouplist>\n<partitionlist>\n" +
         parts +
         "</partitionlist>\n<filesystemlist>\n"
         "  <filesystem flags=\"3\" mntpath=\"/boot\" mntdev=\"/dev/md0\" mntopts=\"rw,relatime\" "
         "uuid=\"3c9d5e1f-0a2b-4c6d-9e8f-7a6b5c4d3e2f\" volname=\"boot\" type=\"ext3\" blksize=\"1024\" "
         "magic=\"ef53\"/>\n</filesystemlist>\n"
         "<bootloader blname=\"grub2\" arch=\"64\" flags=\"0\" bootpartnum=\"0\" blaltname=\"(hd0)\" "
         "device=\"\" partition=\"\">\n    <bootdevice>/dev/sda</bootdevice>\n  </bootloader>\n"
         "<network>\n</network>\n<application>\n</application>\n</zoradevav>\n";
}

// The value of the attribute in the text of one element ("" when it has
// none).
std::string Attr(const std::string& element, const std::string& name) {
  std::string key = " " + name + "=\"";
  size_t at = element.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return element.substr(at, element.find('"', at) - at);
}

// Each record element of the kind in the text: its text up to the next one
// of its kind or the end of its list.
std::vector<std::string> Records(const std::string& text, const std::string& start,
                                 const std::string& list_end) {
  std::vector<std::string> out;
  size_t end = text.find(list_end);
  for (size_t at = text.find(start); at != std::string::npos && at < end;) {
    size_t next = text.find(start, at + 1);
    out.push_back(text.substr(at, std::min(next, end) - at));
    at = next;
  }
  return out;
}

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

class RoadLayout : public Road, public testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    Build(GetParam().disks);
    m_.File("/zqvl/nodes/n1/config.xml", SavedWithVolumes(GetParam().partition_ids));
  }

  // configB.xml read back in a child chrooted in the fixture, and each of
  // its physical volumes made again (OSApplyPhyVolumeConfig) by stand-ins of
  // pvremove and pvcreate that record their words: those lines.
  std::string MakeSavedPhysicalVolumes() {
    m_.Script("/tmp/standin/zq-standin",
              ReadFile(std::string(ZQ_SOURCE_DIR) + "/testing/mdconfig/bin/zq-standin"));
    for (const char* tool : {"pvremove", "pvcreate"})
      m_.Link(std::string("/tmp/standin/bin/") + tool, "../zq-standin");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int err = open("/tmp/apply.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0) _exit(125);
      if (chroot(m_.root().c_str()) != 0 || chdir("/") != 0) _exit(126);
      setenv("PATH", "/tmp/standin/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
      setenv("ZQ_STANDIN_DIR", "/tmp/standin", 1);
      std::unique_ptr<bmconfig> saved = LoadConfig("/tmp/configB.xml");
      if (saved == nullptr) _exit(2);
      for (partition* p : saved->partitions) {
        if ((p->flags & PART_PV) && p->pv != nullptr) OSApplyPhyVolumeConfig(p);
      }
      fflush(nullptr);
      _exit(0);
    }
    int status = 0;
    bool ended = zqtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile("/tmp/apply.err");
    return ReadFile(m_.P("/tmp/standin/calls"));
  }
};

// After the mapping, configB.xml names every disk by what is on the machine
// under that name (a device record under a disk's name has that disk's id
// name), every partition after the disk it is on (its path is the disk's
// path and its number), and every physical volume by its partition's path;
// and what the apply side would run for the physical volumes (pvremove,
// pvcreate) lands each one on the partition that stands for it.
TEST_P(RoadLayout, NoRecordCarriesAnotherDisksName) {
  const Layout& layout = GetParam();
  Result r = RunTool();
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectSavedDescriptionValid({}, {});
  std::map<std::string, std::string> serial_of = {{"/dev/sda", "SER-A"}};
  for (const NewDisk& d : layout.disks) serial_of["/dev/" + d.name] = d.serial;
  std::string saved = ReadFile(m_.P("/tmp/configB.xml"));
  std::map<std::string, int> names;
  for (const std::string& d : Records(saved, "<device devpath=", "</devicelist>")) {
    std::string path = Attr(d, "devpath");
    names[path]++;
    auto it = serial_of.find(path);
    if (it != serial_of.end()) {
      EXPECT_EQ(Attr(d, "devidname"), it->second) << d << "\n" << r.err;
    }
  }
  for (const std::string& p : Records(saved, "<partition partpath=", "</partitionlist>")) {
    std::string path = Attr(p, "partpath");
    names[path]++;
    EXPECT_EQ(path, Attr(p, "device") + Attr(p, "partnum")) << p << "\n" << r.err;
    if (Holds(p, "<vgphyvolume")) {
      EXPECT_EQ(Attr(p, "pvname"), path) << p << "\n" << r.err;
    }
  }
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name << " named twice\n" << saved;

  // Each md member mdadm.conf names on a disk of the machine is a partition
  // record of the saved disk with that disk's id name.
  std::map<std::string, std::string> id_of_device;
  for (const std::string& d : Records(saved, "<device devpath=", "</devicelist>"))
    id_of_device[Attr(d, "devpath")] = Attr(d, "devidname");
  std::map<std::string, std::string> device_of_part;
  for (const std::string& p : Records(saved, "<partition partpath=", "</partitionlist>"))
    device_of_part[Attr(p, "partpath")] = Attr(p, "device");
  std::string conf = ReadFile(m_.P("/etc/mdadm/mdadm.conf"));
  size_t at = conf.find(" devices=");
  ASSERT_NE(at, std::string::npos) << conf;
  at += 9;
  std::string members = conf.substr(at, conf.find(' ', at) - at) + ",";
  EXPECT_EQ(Count(members, ","), 3) << conf;
  for (size_t from = 0, comma; (comma = members.find(',', from)) != std::string::npos; from = comma + 1) {
    std::string member = members.substr(from, comma - from);
    std::string disk = member;
    while (!disk.empty() && isdigit(static_cast<unsigned char>(disk.back()))) disk.pop_back();
    auto serial = serial_of.find(disk);
    if (serial == serial_of.end()) continue;
    EXPECT_EQ(id_of_device[device_of_part[member]], serial->second)
        << member << " is on " << disk << ", the disk of " << serial->second << "\n"
        << conf << r.err;
  }

  std::string calls = MakeSavedPhysicalVolumes();
  std::string expected;
  for (const auto& [uuid, part] : layout.pvs)
    expected += "pvremove|-ff|-y|" + part + "\npvcreate|--uuid|" + uuid + "|" + part + "\n";
  std::string made;
  for (const char* uuid : {"PV-B", "PV-C"}) {
    size_t at = calls.find("pvcreate|--uuid|" + std::string(uuid) + "|");
    if (at == std::string::npos) continue;
    size_t line = calls.rfind("pvremove", at);
    made += calls.substr(line, calls.find('\n', at) + 1 - line);
  }
  EXPECT_EQ(made, expected) << calls << r.err;
  EXPECT_EQ(Count(calls, "\n"), 4) << calls;
}

const Layout kLayouts[] = {
    // B is gone and a new disk replaces it; C stayed (its volume makes it
    // unequal to its record, so it is paired with itself).
    {"replaced",
     {{"sdc", 32, 2097152, "SER-C", 3, true}, {"sdd", 48, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdd2"}, {"PV-C", "/dev/sdc2"}}},
    // B and C have swapped names.
    {"swap.same_size",
     {{"sdb", 16, 2097152, "SER-C", 3, true}, {"sdc", 32, 2097152, "SER-B", 2, true}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdb2"}}},
    {"swap.both_grown",
     {{"sdb", 16, 4194304, "SER-C", 3, true}, {"sdc", 32, 4194304, "SER-B", 2, true}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdb2"}}},
    {"swap.without_partition_ids",
     {{"sdb", 16, 4194304, "SER-C", 3, true}, {"sdc", 32, 4194304, "SER-B", 2, true}},
     false,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdb2"}}},
    // B is gone and C has come up under its name: B, left without a disk,
    // is moved out of the way.
    {"moved.onto_missing",
     {{"sdb", 16, 2097152, "SER-C", 3, true}},
     true,
     {{"PV-B", "/dev/displaced/sdb2"}, {"PV-C", "/dev/sdb2"}}},
    {"moved.grown_with_a_new_disk",
     {{"sdb", 16, 4194304, "SER-C", 3, true}, {"sdd", 48, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdd2"}, {"PV-C", "/dev/sdb2"}}},
    // B's own disk is now too small for its record; a new disk fits it.
    {"own_disk_shrunk_with_a_new_disk",
     {{"sdb", 16, 1572864, "SER-B", 2},
      {"sdc", 32, 2097152, "SER-C", 3, true},
      {"sdd", 48, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdd2"}, {"PV-C", "/dev/sdc2"}}},
    // B's disk has come up as sdc and shrunk below its record, C's is gone,
    // and a new disk fits either. B stays on its own disk (too small) and C,
    // which its name would have left there, takes the new disk; the same
    // when the new disk has B's old name, sdb.
    {"own_disk_shrunk_onto_a_gone_ones_name.new_disk_after",
     {{"sdc", 32, 1000000, "SER-B", 2}, {"sdd", 48, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdd2"}}},
    {"own_disk_shrunk_onto_a_gone_ones_name.new_disk_under_its_old_name",
     {{"sdb", 16, 4194304, "SER-D", 4}, {"sdc", 32, 1000000, "SER-B", 2}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdb2"}}},
    {"own_disk_shrunk_onto_a_gone_ones_name.without_partition_ids",
     {{"sdc", 32, 1000000, "SER-B", 2}, {"sdd", 48, 4194304, "SER-D", 4}},
     false,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdd2"}}},
    // The other way round: C's disk has come up as sdb, shrunk; B is gone,
    // and the new disk has C's old name.
    {"own_disk_shrunk_onto_a_gone_ones_name.the_later_disk",
     {{"sdb", 16, 1000000, "SER-C", 3}, {"sdc", 32, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdb2"}}},
    // No new disk fits: C is moved off B's disk.
    {"own_disk_shrunk_onto_a_gone_ones_name.no_disk_fits",
     {{"sdc", 32, 1000000, "SER-B", 2}, {"sdd", 48, 1500000, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/displaced/sdc2"}}},
    // Two new disks: each of B and C takes one, and B's small disk is left.
    {"own_disk_shrunk_onto_a_gone_ones_name.two_new_disks",
     {{"sdc", 32, 1000000, "SER-B", 2}, {"sdd", 48, 4194304, "SER-D", 4}, {"sde", 64, 4194304, "SER-E", 5}},
     true,
     {{"PV-B", "/dev/sdd2"}, {"PV-C", "/dev/sde2"}}},
    // B and C have swapped names and both shrunk; the new disk goes to B,
    // first in the list, and C stays on its own disk.
    {"both_shrunk_and_swapped_with_a_new_disk",
     {{"sdb", 16, 1000000, "SER-C", 3}, {"sdc", 32, 1000000, "SER-B", 2}, {"sdd", 48, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdd2"}, {"PV-C", "/dev/sdb2"}}},
    // B's disk has shrunk under its own name and C's is gone: no record is
    // left on B's disk, and B takes the new disk.
    {"own_disk_shrunk_in_place_beside_a_gone_one",
     {{"sdb", 16, 1000000, "SER-B", 2}, {"sdd", 48, 4194304, "SER-D", 4}},
     true,
     {{"PV-B", "/dev/sdd2"}, {"PV-C", "/dev/sdc2"}}},
    // A new disk came up as sdb, B as sdc and C as sdd.
    {"rotated",
     {{"sdb", 16, 4194304, "SER-D", 4},
      {"sdc", 32, 2097152, "SER-B", 2, true},
      {"sdd", 48, 2097152, "SER-C", 3, true}},
     true,
     {{"PV-B", "/dev/sdc2"}, {"PV-C", "/dev/sdd2"}}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, RoadLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
