// zq-test-nsrun
// zqclientd end to end: the bare-metal reboot request and the protocol test.
// The diskette is a file of a diskette's size (ZQ_TEST_DISKETTES); the reboot
// command is a script that writes a marker. The free-space fill at the end of
// the conversation sees only a fixture mount table: /etc is overlaid in this
// test's private mount namespace, with an /etc/mtab naming a small tmpfs and
// a read-only "/", and the daemon is started only after that table is in
// place.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/mounts_fixture.h"

namespace zqtest {
namespace {

constexpr long kDiskette = 1474560;
const char kShredDir[] = "/tmp/shredfs";
const char kShredSource[] = "/dev/zqtest2";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// /etc overlaid by a private layer whose mtab is the fixture; the nsrun tmpfs
// on /etc/default is carried over. Undone at destruction.
class PrivateMountTable {
 public:
  explicit PrivateMountTable(const std::string& table) {
    if (!InsideNsrun()) return;
    const std::string base = "/tmp/etc-layer";
    if (RunShell("mkdir -p " + base + "/upper " + base + "/work " + base + "/default") != 0) return;
    if (mount("/etc/default", (base + "/default").c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    kept_default_ = true;
    std::string options = "lowerdir=/etc,upperdir=" + base + "/upper,workdir=" + base + "/work";
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) return;
    overlaid_ = true;
    // Writes go to the private upper layer only: check that it is there first.
    struct statfs fs {};
    if (statfs("/etc", &fs) != 0 || fs.f_type != OVERLAYFS_SUPER_MAGIC) return;
    if (unlink("/etc/mtab") != 0 || !WriteFile("/etc/mtab", table)) return;
    if (mount((base + "/default").c_str(), "/etc/default", nullptr, MS_BIND, nullptr) != 0) return;
    ok_ = ReadFile("/etc/mtab") == table;
  }
  ~PrivateMountTable() {
    if (overlaid_) {
      umount2("/etc/default", MNT_DETACH);
      umount2("/etc", MNT_DETACH);
    }
    if (kept_default_) umount2("/tmp/etc-layer/default", MNT_DETACH);
  }
  PrivateMountTable(const PrivateMountTable&) = delete;
  PrivateMountTable& operator=(const PrivateMountTable&) = delete;
  bool ok() const { return ok_; }

 private:
  bool kept_default_ = false;
  bool overlaid_ = false;
  bool ok_ = false;
};

class ClientdActions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "needs the test time divisor";
    ASSERT_TRUE(InsideNsrun()) << "run through testing/nsrun";
    // Every daemon here sees only the fixture mount table, so that a wrong
    // reboot mark can never fill a real file system.
    fs_ = std::make_unique<TmpfsMount>(kShredDir, kShredSource, 1024);
    ASSERT_TRUE(fs_->ok());
    // "/" read-only and on the same disk as the tmpfs: only the tmpfs is filled.
    table_ = std::make_unique<PrivateMountTable>(std::string("/dev/zqtest1 / ext4 ro,relatime 0 0\n") +
                                                 kShredSource + " " + kShredDir +
                                                 " tmpfs rw,relatime,size=1024k 0 0\n");
    ASSERT_TRUE(table_->ok()) << "no private mount table: no daemon is started";
    medium_ = files_.file("fd0");
    ASSERT_EQ(RunShell("truncate -s " + std::to_string(kDiskette) + " " + medium_), 0);
    marker_ = files_.file("rebooted");
    ASSERT_TRUE(WriteFile(files_.file("reboot.sh"), "#!/bin/sh\necho rebooted >>" + marker_ + "\n"));
    ASSERT_EQ(chmod(files_.file("reboot.sh").c_str(), 0755), 0);
  }
  ClientdOptions Options() const {
    ClientdOptions o;
    o.options = "RebootCmd=" + files_.file("reboot.sh") + "\nTestTries=2\n";
    o.environment = {"ZQ_TEST_DISKETTES=" + medium_};
    return o;
  }
  std::string Ccb(const std::string& text) {
    std::string path = files_.file("ccb" + std::to_string(++ccbs_) + ".ini");
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
  // Waits for the end of the first conversation (the daemon's own last line).
  bool Ended(const Clientd& d) { return d.WaitLog("Exit(0)", 30); }

  void TearDown() override {
    table_.reset();
    fs_.reset();
  }

  std::unique_ptr<TmpfsMount> fs_;
  std::unique_ptr<PrivateMountTable> table_;
  TempDir files_{"zqactions"};
  std::string medium_;
  std::string marker_;
  int ccbs_ = 0;
};

TEST_F(ClientdActions, CcbWithProtocolRebootOffDoesNotReboot) {
  Clientd d(Options());
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  std::string ccb = Ccb("[ivelmor]\nProtocolReboot=off\nshred=on\n");
  PeerRun r = d.Peer({"request 10 91=300 135=1 137=@" + ccb + " --nowait",
                      "expect A 1 76=" + Quote("Configuration data written to diskette successfully!"),
                      "expect A 1 76=" + Quote("Bare Metal diskette created successfully!"), "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(Ended(d)) << d.Log();
  EXPECT_EQ(RunShell("cmp -s -n 38 -i " + std::to_string(kDiskette - 2048) + ":0 " + medium_ + " " + ccb), 0);
  EXPECT_FALSE(PathExists(marker_));
  EXPECT_EQ(d.Log().find("Bare Metal rebooting"), std::string::npos);
  EXPECT_EQ(r.out.find("Rebooting now"), std::string::npos) << r.out;
}

TEST_F(ClientdActions, ImageWithCcbDoesNotReboot) {
  Clientd d(Options());
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  std::string ccb = Ccb("[ivelmor]\nProtocolReboot=yes\n");
  ASSERT_TRUE(WriteFile(files_.file("image"), RandomBytes(50000, 9)));
  PeerRun r = d.Peer({"request 10 91=300 135=1 137=@" + ccb + " 138=50000 140=boot.img --nowait",
                      "expect A 1 76=" + Quote("Configuration data written to diskette successfully!"),
                      "write-data " + files_.file("image"), "expect A 1 76=" + Quote("Wrote Kernel ok!"),
                      "expect A 1 76=" + Quote("Bare Metal diskette created successfully!"), "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(Ended(d)) << d.Log();
  EXPECT_EQ(RunShell("cmp -s -n 50000 " + medium_ + " " + files_.file("image")), 0);
  EXPECT_FALSE(PathExists(marker_));
  EXPECT_FALSE(PathExists(d.dir().sub("kernel.req")));
  EXPECT_FALSE(PathExists(d.dir().sub("ccb.req")));
}

TEST_F(ClientdActions, ShredAndRebootAfterTheConversation) {
  ASSERT_TRUE(WriteFile(std::string(kShredDir) + "/kept", "a file that stays\n"));
  const DfFigures before = Df(kShredDir);

  Clientd d(Options());
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  std::string ccb = Ccb("[ivelmor]\nshred=yes\nProtocolReboot=yes\n");
  PeerRun r = d.Peer({"request 10 91=300 135=1 137=@" + ccb + " --nowait",
                      "expect A 1 76=" + Quote("Configuration data written to diskette successfully!"),
                      "expect A 1 76=" + Quote("Bare Metal diskette created successfully! \nRebooting now..."),
                      "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(Ended(d)) << d.Log();
  const std::string log = d.Log();
  EXPECT_NE(log.find("reboot after the conversation (mark 3)"), std::string::npos) << log;
  EXPECT_NE(log.find("Bare Metal rebooting"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("shredder(dir=") + kShredDir), std::string::npos) << log;
  EXPECT_EQ(log.find("shredder(dir="), log.rfind("shredder(dir=")) << "only the tmpfs is filled";
  EXPECT_EQ(ReadFile(marker_), "rebooted\n");
  // The fill's files are gone, the space is back, the old file is kept.
  EXPECT_EQ(ShredFiles(kShredDir), "");
  const DfFigures after = Df(kShredDir);
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(ReadFile(std::string(kShredDir) + "/kept"), "a file that stays\n");
}

TEST_F(ClientdActions, NeitherCcbNorImageRebootsWithoutShred) {
  Clientd d(Options());
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  PeerRun r = d.Peer({"request 10 91=300 --nowait",
                      "expect A 1 76=" + Quote("Auxiliary diskette created successfully! \nRebooting now..."),
                      "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(Ended(d)) << d.Log();
  EXPECT_NE(d.Log().find("reboot after the conversation (mark 1)"), std::string::npos);
  EXPECT_EQ(ReadFile(marker_), "rebooted\n");
  EXPECT_EQ(d.Log().find("shredder(dir="), std::string::npos);
}

TEST_F(ClientdActions, ProtocolTestServerDirection) {
  Clientd d(Options());
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  ASSERT_TRUE(WriteFile(files_.file("sevens"), std::string(1024000, '7')));
  const std::string profile = " 126=op@server 152=submit 151=0 150=";
  PeerRun r = d.Peer(
      {"request 12 76=test",
       "request 1 73=-x 72=/tmp 70=120 75=S 78=server 95=1 74=dev 96=/ 99=cmd 52=b 53=a 122=0" + profile,
       "request 2 73=-x 72=/tmp 70=120 75=S 78=server 95=1 74=dev 96=/ 99=cmd 52=b 53=a 50=1 51=1" + profile,
       "request 3 74=dev 70=120 95=1 73=-x 72=/tmp 75=S 78=server 96=/ 99=cmd 122=0" + profile,
       "request 4 74=dev 70=120 95=1 73=-x 72=/tmp 75=S 78=server 96=/ 99=cmd 50=1 51=1" + profile,
       "request 7 73=L 72=/tmp 70=5 96=/", "request 8 70=120", "request 5 73=L", "request 6 73=L 76=caps",
       "request 10 91=201", "write-data " + files_.file("sevens"),
       // The next request only once the daemon has read the data: a request that
       // comes while it reads is for its info check (due every 2 minutes, a few
       // seconds here), which takes only a flush or a Disconnect from it.
       "run /bin/sh -c 'for i in $(seq 1 1200); do grep -qs \"Received: 1024000\" " + d.log_dir() +
           "/* && exit 0; sleep 0.05; done; exit 1'",
       "request 5 73=after", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  EXPECT_TRUE(d.WaitLog("Received: 1024000")) << d.Log();
}

}  // namespace
}  // namespace zqtest
