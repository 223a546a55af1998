// Requests 3 "Put Data on Archive Device" and 4 "Get Data from Archive
// Device" against the test peer: files of several sizes both ways compared
// with cmp(1), the device checks, a device that cannot be written, and the
// end of the stream that ends the put loop.
#include "daemon/clientd/media.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "tests/daemon/clientd/handler_fixture.h"

namespace {

using zqtest::HandlerTest;
using zqtest::PathExists;
using zqtest::RunShell;
using zqtest::WriteFile;

class MediaTest : public HandlerTest {
 protected:
  static std::string Put(const std::string& device, const std::string& tail = "") {
    return "request 3 126=root@server 74='" + device +
           "' 70=20 95=0 73= 72= 75= 78= 96= 99= 122=0 152=media 150=" + tail;
  }
  static std::string Get(const std::string& device, const std::string& tail = "") {
    return "request 4 126=root@server 74='" + device +
           "' 70=20 95=0 73= 72= 75= 78= 96= 99= 50=0 51=0 152=media 150=" + tail;
  }
  void List(const std::vector<std::string>& paths) {
    std::string joined;
    for (const std::string& p : paths) joined += (joined.empty() ? "" : " | ") + p;
    SetMasterIni(std::string(kMediaDevicesKey) + "=" + joined);
  }
  bool Same(const std::string& a, const std::string& b) { return RunShell("cmp " + a + " " + b) == 0; }
};

TEST_F(MediaTest, PutAndGetCarryTheBytesExactly) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{10240}, size_t{10241}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const std::string source = dir_.file("source"), device = dir_.file("device"), back = dir_.file("back");
    ASSERT_TRUE(WriteFile(source, zqtest::RandomBytes(size, static_cast<uint32_t>(size) + 1)));
    unlink(device.c_str());
    List({dir_.file("other"), device});
    Start({Put(device), "write-stream " + source, "expect I 8 76='Client ReqPutData'", Get(device),
           "read-stream " + back, "expect I 8 76='Client ReqGetData'"});
    EXPECT_EQ(Serve(RQ_PUT_DATA_ON_ARCHIVE_DEVICE, MEDIA_function), 0);
    EXPECT_EQ(Serve(RQ_GET_DATA_FROM_ARCHIVE_DEVICE, MEDIA_function), 0);
    EXPECT_EQ(Finish(), 0) << PeerOut();
    EXPECT_TRUE(Same(source, device));
    EXPECT_TRUE(Same(source, back));
    EXPECT_TRUE(PeerSaw("I 10 Step Complete 76='Client Send Flush'")) << PeerOut();
  }
}

// A server whose packet size differs from the daemon's ends the put with its
// first flush block, whichever is larger: the device gets the stream whole.
TEST_F(MediaTest, AServerWithAnotherPacketSizeEndsThePutWithItsFirstBlock) {
  const std::string source = dir_.file("source"), device = dir_.file("device");
  ASSERT_TRUE(WriteFile(source, zqtest::RandomBytes(300000, 6)));
  List({device});
  struct Sizes {
    int ours;
    int theirs;
  };
  for (Sizes sizes : {Sizes{768, 500}, Sizes{65536, 768}, Sizes{65536, 784}, Sizes{768, 65536}}) {
    SCOPED_TRACE("ours " + std::to_string(sizes.ours) + ", theirs " + std::to_string(sizes.theirs));
    unlink(device.c_str());
    State.Netpacket = sizes.ours;
    Start(
        {Put(device), "write-stream " + source + " --in-flight 100000", "expect I 8 76='Client ReqPutData'"},
        {"--netpacket", std::to_string(sizes.theirs)});
    EXPECT_EQ(Serve(RQ_PUT_DATA_ON_ARCHIVE_DEVICE, MEDIA_function), 0);
    EXPECT_EQ(Finish(), 0) << PeerOut();
    EXPECT_TRUE(Same(source, device));
    EXPECT_TRUE(PeerSaw("= flush of " + std::to_string(sizes.theirs) + " bytes: 1 blocks, ")) << PeerOut();
    State.Netpacket = 768;
  }
}

// A character device needs no listing; an empty one ends with the flush at once.
TEST_F(MediaTest, CharacterDevicesServeWithoutListing) {
  const std::string source = dir_.file("source"), back = dir_.file("back");
  ASSERT_TRUE(WriteFile(source, zqtest::RandomBytes(30000, 5)));
  Start({Put("/dev/null"), "write-stream " + source, "expect I 8 76='Client ReqPutData'", Get("/dev/null"),
         "read-stream " + back, "expect I 8 76='Client ReqGetData'"});
  EXPECT_EQ(Serve(RQ_PUT_DATA_ON_ARCHIVE_DEVICE, MEDIA_function), 0);
  EXPECT_EQ(Serve(RQ_GET_DATA_FROM_ARCHIVE_DEVICE, MEDIA_function), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_TRUE(PeerSaw("= stream of 0 bytes read")) << PeerOut();
  EXPECT_TRUE(PeerSaw("76='Client Send Flush'")) << PeerOut();
}

// A device that fails the writes: the stream is still read to its end, and
// the server hears of the failure before the Service Complete.
TEST_F(MediaTest, AFailedWriteIsReported) {
  const std::string source = dir_.file("source");
  ASSERT_TRUE(WriteFile(source, zqtest::RandomBytes(50000, 6)));
  Start({Put("/dev/full"), "write-stream " + source, "expect I 3 76='Unable to write device (28)'",
         "expect I 8 76='Client ReqPutData'"});
  EXPECT_EQ(Serve(RQ_PUT_DATA_ON_ARCHIVE_DEVICE, MEDIA_function), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
}

TEST_F(MediaTest, DevicesThatMayNotOrCannotBeOpenedAreRefused) {
  const std::string plain = dir_.file("plain"), link = dir_.file("link"), listed_dir = dir_.file("d");
  ASSERT_TRUE(WriteFile(plain, "secret\n"));
  ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(listed_dir.c_str(), 0755), 0);
  List({link, listed_dir, dir_.file("missing"), dir_.file("nodir/new")});
  struct Case {
    std::string step;
    int err;
  } cases[] = {
      {Get(plain), EACCES},  // a plain file not listed
      {Put(plain), EACCES},
      {Get(link), ELOOP},  // listed, but through a link
      {Put(link), ELOOP},
      {Get(listed_dir), EACCES},  // listed, but a directory
      {Put(listed_dir), EISDIR},
      {Get(dir_.file("missing")), ENOENT},  // listed, not there
      {Put(dir_.file("nodir/new")), ENOENT},
      {Get("relative/path"), EACCES},
      {Get(""), EACCES},
      {Put(dir_.file("unlisted")), ENOENT},  // not made when not listed
      {Get("/etc/shadow"), EACCES},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    steps.push_back(c.step + " --nowait");
    steps.push_back("expect A 2 76='Unable to open device (" + std::to_string(c.err) + ")'");
  }
  Start(steps);
  for (const Case& c : cases)
    EXPECT_EQ(Serve(c.step.rfind("request 3", 0) == 0 ? RQ_PUT_DATA_ON_ARCHIVE_DEVICE
                                                      : RQ_GET_DATA_FROM_ARCHIVE_DEVICE,
                    MEDIA_function),
              -1)
        << c.step;
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_FALSE(PeerSaw("secret"));
  EXPECT_EQ(zqtest::ReadFile(plain), "secret\n");
  EXPECT_FALSE(PathExists(dir_.file("unlisted")));
}

// In client direction the handler does nothing.
TEST_F(MediaTest, OnlyServerDirectionIsServed) {
  Start({Get("/dev/null") + " --nowait", "sleep 0.2"});
  ASSERT_TRUE(Take(RQ_GET_DATA_FROM_ARCHIVE_DEVICE));
  State.Direction = DIR_CLIENT;
  EXPECT_EQ(MEDIA_function(packet_.data()), 0);
  State.Direction = DIR_SERVER;
  EXPECT_EQ(Finish(), 0) << PeerOut();
  // Only the "Connect" and the disconnect's acknowledgements came.
  size_t received = 0;
  for (size_t at = PeerOut().find("\n< "); at != std::string::npos; at = PeerOut().find("\n< ", at + 1))
    ++received;
  EXPECT_EQ(received, 1u) << PeerOut();  // the first line has no newline before it
  EXPECT_TRUE(PeerSaw("Dis_f:ok")) << PeerOut();
}

}  // namespace
