// A request handler of zqclientd run in the test process against the test
// peer: we listen in server direction as the daemon does, the peer connects
// and sends its steps, the test reads the request and calls the handler, and
// the peer's disconnect ends the conversation. A test installation gives the
// handlers their directories and master.ini.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "runtime/dirglobals.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/zqdir.h"

namespace zqtest {

class HandlerTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (IsSkipped()) return;
    InstallInfoLayer();
    State.Control_port = 0;  // any free port for our listener
    snprintf(State.Install_dir, sizeof State.Install_dir, "%s", inst_.path().c_str());
    snprintf(State.Master_ini_path, sizeof State.Master_ini_path, "%s", inst_.master_ini().c_str());
    SetMasterIni("");
    bindir_ = inst_.sub("bin");
    g_appdir = State.Install_dir;
    g_master_ini = State.Master_ini_path;
    g_bindir = bindir_.data();
  }
  void TearDown() override {
    g_appdir = nullptr;
    g_master_ini = nullptr;
    g_bindir = nullptr;
    ChannelTest::TearDown();
  }
  // master.ini of the installation: lines of [Configuration Options], then
  // further sections.
  void SetMasterIni(const std::string& options, const std::string& extra = "") {
    ASSERT_TRUE(inst_.SetMasterIni("[Configuration Options]\n" + options + "\n" + extra));
  }

  // Starts the peer with the steps (a disconnect is added) and its options,
  // and opens both channels as the daemon does.
  void Start(const std::vector<std::string>& steps, const std::vector<std::string>& options = {}) {
    State.Direction = DIR_SERVER;
    State.Channels_to_open = OPEN_BOTH;
    ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
    int port = BoundPort(channel.Control_fd);
    std::vector<std::string> words = {"connect", "127.0.0.1", std::to_string(port)};
    words.insert(words.end(), options.begin(), options.end());
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    words.push_back("-e");
    words.push_back("disconnect");
    peer_ = std::make_unique<Child>(PeerArgs(words), dir_.file("peer.out"));
    ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  }
  // Reads the next request into the session buffer; false (test failure) when
  // it is not of the type.
  bool Take(int type) {
    EXPECT_TRUE(WaitForRequest()) << "no request came";
    int r = Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, packet_.data());
    EXPECT_GT(r, 0) << "net_errno " << net_errno;
    EXPECT_EQ(iFlds.Group, 'R');
    EXPECT_EQ(iFlds.Type, type);
    return r > 0 && iFlds.Group == 'R' && iFlds.Type == type;
  }
  // Takes the request and runs the handler on it; the handler's result.
  int Serve(int type, int (*handler)(uint8_t*)) {
    if (!Take(type)) return -999;
    return handler(packet_.data());
  }
  // The peer's disconnect; then its exit status and output.
  int Finish() {
    if (net_errno != NET_ERR_DISCONNECT && Take(RQ_DISCONNECT)) {
      static char ok[] = "Dis_f:ok";
      oFlds.F76_Message = ok;
      EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
      oFlds.F76_Message = nullptr;
      EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_INFO, nullptr), 0);
    }
    int status = peer_->Wait();
    out_ = peer_->Out() + peer_->Err();
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
    return status;
  }
  // The peer's printed packets and errors (after Finish).
  const std::string& PeerOut() const { return out_; }
  bool PeerSaw(const std::string& text) const { return out_.find(text) != std::string::npos; }

  ZqDir inst_;
  std::string bindir_;
  std::unique_ptr<Child> peer_;
  std::vector<uint8_t> packet_ = std::vector<uint8_t>(122880);
  std::string out_;
};

}  // namespace zqtest
