// The General Action request against the test peer standing in for the
// server: the test listens like the daemon, takes the peer's request and runs
// ACTION_function on it. The diskette is a regular file of a diskette's size
// (through the device list seam), checked with cmp; the answers are checked
// by the peer; the reboot mark is read back. Nothing here reboots: the mark
// is only acted on at the end of a conversation by the session loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "daemon/session/diskette.h"
#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "runtime/gerror.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

// Drives ACTION_function through whole conversations and checks what each one leaves behind. The
// fixture points the installation directory and the diskette list at temporary files. Serve then
// starts a peer with a list of steps, hands its first request to the handler and returns the
// peer's verdict on the answers. The tests go on to compare the medium with its copy and look at
// save_for_reboot and at leftover work files. The mark and the medium carry over from one Serve to
// the next within a test, so a test that needs a fresh start resets them itself.
constexpr long kDiskette = 1474560;
// Second negative answer when the CCB or the image cannot go onto the medium. A short image or a
// work file that cannot be made ends with an empty positive answer instead.
const char kProtect[] = "Check write protect tab on diskette.\nTry again using a freshly formatted diskette.";

class Action : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be asked for
    // here before the rest is set up.
    if (IsSkipped()) return;
    InstallInfoLayer();
    // Port 0 lets the system choose a free port; Serve reads the real number back from the socket.
    State.Control_port = 0;
    install_ = dir_.file("inst");
    ASSERT_EQ(RunShell("mkdir -p " + install_), 0);
    snprintf(State.Install_dir, sizeof State.Install_dir, "%s", install_.c_str());
    medium_ = NewMedium("fd0", kDiskette);
    // Points into medium_, so a test that assigns medium_ anew must set this entry again.
    devices_[0] = medium_.c_str();
    SetDisketteDevices(devices_);
    save_for_reboot = 0;
    clear_all_gerror();
  }
  void TearDown() override {
    // Drops the list while the array and the string it points to still exist; both end with the
    // fixture.
    SetDisketteDevices(nullptr);
    save_for_reboot = 0;
    ChannelTest::TearDown();
  }

  // A medium of the size, every byte 'x', and a copy of it ("<name>.before").
  std::string NewMedium(const std::string& name, long size) {
    std::string path = dir_.file(name);
    // The file is removed first so that truncate yields NUL bytes, which tr turns into 'x'. Zero
    // padding written by the handler can then be told from bytes it never touched.
    std::string cmd = "rm -f " + path + " && truncate -s " + std::to_string(size) + " " + path +
                      " && tr '\\0' x <" + path + " >" + path + ".x && mv " + path + ".x " + path +
                      " && cp " + path + " " + path + ".before";
    EXPECT_EQ(RunShell(cmd), 0) << cmd;
    return path;
  }
  bool MediumUnchanged() { return RunShell("cmp -s " + medium_ + " " + medium_ + ".before") == 0; }
  // cmp of n bytes of the medium at offset with a file from 0.
  bool MediumHas(long offset, const std::string& file, long n) {
    // The pair given to -i skips offset bytes of the medium and none of the file. A file shorter
    // than n makes cmp fail, so a truncated one does not pass.
    return RunShell("cmp -s -n " + std::to_string(n) + " -i " + std::to_string(offset) + ":0 " + medium_ +
                    " " + file) == 0;
  }

  // One conversation: the peer connects and runs the steps (then closes);
  // the first request it sends is served by ACTION_function. Returns the
  // peer's exit status; its output in peer_out_.
  int Serve(const std::vector<std::string>& steps) {
    State.Direction = DIR_SERVER;
    State.Channels_to_open = OPEN_BOTH;
    // Listening comes first, because the peer needs the port on its command line. Failures here
    // are EXPECTs, as gtest's ASSERT macros cannot be used in a function that returns int.
    EXPECT_GE(Vwn_init("zqclientd", 0, OPEN_BOTH, "server"), 0);
    int port = BoundPort(channel.Control_fd);
    std::vector<std::string> words = {"connect", "127.0.0.1", std::to_string(port)};
    for (const std::string& s : steps) words.insert(words.end(), {"-e", s});
    words.insert(words.end(), {"-e", "close"});
    Child peer(PeerArgs(words), dir_.file("peer.out"));
    EXPECT_EQ(Vwn_open("zqclientd", 0), VWN_HANDLE);
    std::vector<uint8_t> packet(122880);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, packet.data()), 0);
    EXPECT_EQ(iFlds.Type, RQ_GENERAL_ACTION);
    State.Service_state = CS_PROCESSING_ACTION;
    // Refusals return 0 as well, so the outcome shows only in the peer's answers, the mark and the
    // files.
    EXPECT_EQ(ACTION_function(packet.data()), 0);
    // The peer has to finish before its output is collected and the channel is closed, otherwise
    // late answers could be missed.
    int status = peer.Wait();
    peer_out_ = peer.Out() + peer.Err();
    Vwn_close();
    return status;
  }

  // Each call overwrites the same ccb.ini, so only the latest text is available to a comparison.
  std::string Ccb(const std::string& text) {
    EXPECT_TRUE(WriteFile(dir_.file("ccb.ini"), text));
    return dir_.file("ccb.ini");
  }
  // Keeps blanks and newlines together as one value in a peer step. Nothing is escaped, so the
  // text must not contain a single quote.
  static std::string Quote(const std::string& text) { return "'" + text + "'"; }

  std::string install_;
  std::string medium_;
  const char* devices_[2] = {nullptr, nullptr};
  // Standard output followed by standard error of the latest peer; the next Serve replaces it.
  std::string peer_out_;
};

TEST_F(Action, OtherSubtypesGetAnEmptyAck) {
  for (int subtype : {201, 209, 0}) {
    EXPECT_EQ(Serve({"request 10 91=" + std::to_string(subtype) + " --nowait", "expect A 1 76="}), 0)
        << peer_out_;
    EXPECT_EQ(save_for_reboot, 0);
  }
  EXPECT_TRUE(MediumUnchanged());
}

TEST_F(Action, RebootDecisionFromTheCcb) {
  // The mark is 0 for no reboot, 1 for a reboot and 3 for a reboot with shred. Rebooting is the
  // default: a missing ProtocolReboot, or one in another section, gives 1. With shred=1 and
  // ProtocolReboot=0 the mark is 0, so shred alone sets nothing. The section name matches in
  // either case of its letters.
  struct Case {
    std::string ccb;
    std::string final_text;
    int mark;
  } cases[] = {
      {"[ivelmor]\nProtocolReboot=off\n", "Bare Metal diskette created successfully!", 0},
      {"[iVelmor]\nshred=yes\nProtocolReboot=on\n",
       "Bare Metal diskette created successfully! \nRebooting now...", 3},
      {"[ivelmor]\nshred=off\n", "Bare Metal diskette created successfully! \nRebooting now...", 1},
      {"[Other]\nProtocolReboot=no\n", "Bare Metal diskette created successfully! \nRebooting now...", 1},
      {"[ivelmor]\nshred=1\nProtocolReboot=0\n", "Bare Metal diskette created successfully!", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccb);
    save_for_reboot = 0;
    // Same path as before, so the device list still holds; the new content keeps an earlier CCB
    // from satisfying the comparison below.
    NewMedium("fd0", kDiskette);
    std::string ccb = Ccb(c.ccb);
    EXPECT_EQ(Serve({"request 10 91=300 135=1 137=@" + ccb + " --nowait",
                     "expect A 1 76=" + Quote("Configuration data written to diskette successfully!"),
                     "expect A 1 76=" + Quote(c.final_text)}),
              0)
        << peer_out_;
    EXPECT_EQ(save_for_reboot, c.mark);
    // The CCB sits in the last 2048 bytes of the diskette, from offset 1474560 - 2048 = 1472512.
    EXPECT_TRUE(MediumHas(kDiskette - 2048, ccb, static_cast<long>(c.ccb.size())));
    // The work file is removed after success; CcbFailures shows that it stays after a failed
    // write.
    EXPECT_FALSE(PathExists(install_ + "/ccb.req"));
  }
}

TEST_F(Action, NeitherCcbNorImageReboots) {
  EXPECT_EQ(Serve({"request 10 91=300 --nowait",
                   "expect A 1 76=" + Quote("Auxiliary diskette created successfully! \nRebooting now...")}),
            0)
      << peer_out_;
  // Without a CCB there is no shred setting, so the mark is the plain 1.
  EXPECT_EQ(save_for_reboot, 1);
  EXPECT_TRUE(MediumUnchanged());
}

TEST_F(Action, ImageWithCcbNeverReboots) {
  std::string image = RandomBytes(40000, 3);
  ASSERT_TRUE(WriteFile(dir_.file("image"), image));
  std::string ccb = Ccb("[ivelmor]\nshred=yes\nProtocolReboot=yes\n");
  LogCapture log(4);
  // The CCB is written and answered before the image data is sent, so the steps must keep this
  // order.
  EXPECT_EQ(Serve({"request 10 91=300 135=1 137=@" + ccb + " 138=40000 140=boot.img --nowait",
                   "expect A 1 76=" + Quote("Configuration data written to diskette successfully!"),
                   "write-data " + dir_.file("image"), "expect A 1 76=" + Quote("Wrote Kernel ok!"),
                   "expect A 1 76=" + Quote("Bare Metal diskette created successfully!")}),
            0)
      << peer_out_;
  // The image overrides the CCB, which asks for both shred and reboot here.
  EXPECT_EQ(save_for_reboot, 0);
  EXPECT_TRUE(MediumHas(0, dir_.file("image"), 40000));
  EXPECT_TRUE(MediumHas(kDiskette - 2048, ccb, 38));
  // The image is filled up with zeros to a multiple of 512: 40000 + 448 = 40448 = 79 * 512.
  EXPECT_EQ(RunShell("cmp -s -n 448 -i 40000:0 " + medium_ + " /dev/zero"), 0) << "padding";
  // Right after the padding the medium must still hold its old bytes.
  EXPECT_EQ(RunShell("cmp -s -n 4096 -i 40448:40448 " + medium_ + " " + medium_ + ".before"), 0);
  EXPECT_FALSE(PathExists(install_ + "/kernel.req"));
  EXPECT_NE(log.Messages().find("Bare Metal(A_REBOOT): Put Kernel to device " + medium_), std::string::npos);
  EXPECT_NE(peer_out_.find("I 9"), std::string::npos) << "keep-alive before the write: " << peer_out_;
}

TEST_F(Action, ImageAloneIsAnAuxiliaryDiskette) {
  std::string image = RandomBytes(1000, 4);
  ASSERT_TRUE(WriteFile(dir_.file("image"), image));
  EXPECT_EQ(Serve({"request 10 91=300 138=1000 140=boot.img --nowait", "write-data " + dir_.file("image"),
                   "expect A 1 76=" + Quote("Wrote Kernel ok!"),
                   "expect A 1 76=" + Quote("Auxiliary diskette created successfully!")}),
            0)
      << peer_out_;
  EXPECT_EQ(save_for_reboot, 0);
  EXPECT_TRUE(MediumHas(0, dir_.file("image"), 1000));
  // Same rounding for a small image: 1000 + 24 = 1024, two blocks of 512.
  EXPECT_EQ(RunShell("cmp -s -n 24 -i 1000:0 " + medium_ + " /dev/zero"), 0);
}

// Refused requests: two answers each, the medium untouched, no mark.
TEST_F(Action, ShortImageIsRefused) {
  ASSERT_TRUE(WriteFile(dir_.file("image"), RandomBytes(3000, 5)));
  // The request announces 5000 bytes but the flush ends the data after 3000, and nothing of the
  // partial image may reach the medium.
  EXPECT_EQ(Serve({"request 10 91=300 138=5000 140=boot.img --nowait", "write-data " + dir_.file("image"), "flush",
                   "expect A 2 76=" + Quote("(ZQ) Boot image incomplete: received 3000 of 5000 bytes"),
                   "expect A 1 76="}),
            0)
      << peer_out_;
  EXPECT_EQ(save_for_reboot, 0);
  EXPECT_TRUE(MediumUnchanged());
}

TEST_F(Action, ImageOverTheCcbAreaIsRefused) {
  // One byte past the limit: 1474560 - 2048 + 1 = 1472513.
  const long too_big = kDiskette - 2048 + 1;
  ASSERT_TRUE(WriteFile(dir_.file("image"), RandomBytes(static_cast<size_t>(too_big), 6)));
  std::string text = medium_ + ": boot image of " + std::to_string(too_big) +
                     " bytes does not fit before the CCB (media of 1474560 bytes)\n\n";
  EXPECT_EQ(Serve({"request 10 91=300 138=" + std::to_string(too_big) + " 140=boot.img --nowait",
                   "write-data " + dir_.file("image"), "expect A 2 76=" + Quote(text),
                   "expect A 2 76=" + Quote(kProtect)}),
            0)
      << peer_out_;
  EXPECT_EQ(save_for_reboot, 0);
  EXPECT_TRUE(MediumUnchanged());

  // The largest image that fits is written.
  const long fits = kDiskette - 2048;
  ASSERT_TRUE(WriteFile(dir_.file("image"), RandomBytes(static_cast<size_t>(fits), 7)));
  EXPECT_EQ(Serve({"request 10 91=300 138=" + std::to_string(fits) + " 140=boot.img --nowait",
                   "write-data " + dir_.file("image"), "expect A 1 76=" + Quote("Wrote Kernel ok!"),
                   "expect A 1"}),
            0)
      << peer_out_;
  EXPECT_TRUE(MediumHas(0, dir_.file("image"), fits));
}

TEST_F(Action, CcbFailures) {
  // The medium is too small to be sized: the Gerror text, then the hint.
  medium_ = NewMedium("small", 737280);
  devices_[0] = medium_.c_str();
  // The expected answer holds only the new message, so text left by an earlier request must not
  // leak into it.
  add_gerror(G_TEXT, 0, "stale message of an earlier request");
  std::string ccb = Ccb("[ivelmor]\nshred=yes\n");
  EXPECT_EQ(Serve({"request 10 91=300 135=1 137=@" + ccb + " --nowait",
                   "expect A 2 76=" + Quote("Could not get media size of " + medium_ + "\n\n"),
                   "expect A 2 76=" + Quote(kProtect)}),
            0)
      << peer_out_;
  EXPECT_EQ(save_for_reboot, 0);
  EXPECT_TRUE(MediumUnchanged());
  EXPECT_TRUE(PathExists(install_ + "/ccb.req"));

  // A CCB larger than 2048 bytes.
  medium_ = NewMedium("fd0", kDiskette);
  // Only the array entry changes, so the test relies on the list being read anew for each request.
  devices_[0] = medium_.c_str();
  // 10 bytes of section line, 2100 semicolons and a newline make 2111, over the 2048 available.
  ccb = Ccb("[ivelmor]\n" + std::string(2100, ';') + "\n");
  EXPECT_EQ(Serve({"request 10 91=300 135=1 137=@" + ccb + " --nowait",
                   "expect A 2 76=" + Quote(install_ + "/ccb.req: 2111 bytes is too big for a CCB\n\n"),
                   "expect A 2 76=" + Quote(kProtect)}),
            0)
      << peer_out_;
  EXPECT_TRUE(MediumUnchanged());

  // The work file cannot be made: a negative and an empty acknowledgement.
  snprintf(State.Install_dir, sizeof State.Install_dir, "%s", dir_.file("missing").c_str());
  // The same oversized CCB is sent, but creating the file fails first, so the size is never
  // complained about.
  EXPECT_EQ(Serve({"request 10 91=300 135=1 137=@" + ccb + " --nowait",
                   "expect A 2 76=" + Quote("(ZQ) Could not create file " + dir_.file("missing") +
                                            "/ccb.req because No such file or directory"),
                   "expect A 1 76="}),
            0)
      << peer_out_;
  EXPECT_EQ(save_for_reboot, 0);
}

TEST_F(Action, ImageDeviceFailures) {
  // No device to open: the Gerror text of the size probe, then the hint.
  const std::string missing = dir_.file("nodevice");
  devices_[0] = missing.c_str();
  ASSERT_TRUE(WriteFile(dir_.file("image"), RandomBytes(2000, 8)));
  EXPECT_EQ(Serve({"request 10 91=300 138=2000 140=boot.img --nowait", "write-data " + dir_.file("image"),
                   "expect A 2 76=" + Quote("(SYS) Could not open " + missing + " No such file or directory\n"),
                   "expect A 2 76=" + Quote(kProtect)}),
            0)
      << peer_out_;
  EXPECT_EQ(save_for_reboot, 0);
  // The received image stays in the work file when it could not be written, unlike after success.
  EXPECT_TRUE(PathExists(install_ + "/kernel.req"));
}

}  // namespace
}  // namespace zqtest
