// Runs request handlers of zqclientd in the test process against the test
// peer: the peer listens and plays the server's script, the test connects
// (both channels), then serves each request the peer sends with the handler
// of its type until the peer's Disconnect. The installation's directory
// globals point into a throw-away installation made for the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "runtime/dirglobals.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"

namespace zqtest {

// A throw-away installation (bin, zqinit with master.ini, lists.dir,
// profiles.dir) whose paths the directory globals take for the test's life.
class TestInstallation {
 public:
  explicit TestInstallation(const std::string& prefix = "zqinst")
      : dir_(prefix),
        appdir_(dir_.path()),
        listdir_(dir_.file("lists.dir")),
        profiledir_(dir_.file("profiles.dir")),
        master_(dir_.file("zqinit/master.ini")),
        saved_{g_appdir, g_listdir, g_profiledir, g_master_ini} {
    for (const char* sub : {"bin", "zqinit", "lists.dir", "profiles.dir"}) mkdir(dir_.file(sub).c_str(), 0755);
    WriteFile(master_, "[Configuration Options]\n");
    g_appdir = appdir_.data();
    g_listdir = listdir_.data();
    g_profiledir = profiledir_.data();
    g_master_ini = master_.data();
  }
  ~TestInstallation() {
    g_appdir = saved_[0];
    g_listdir = saved_[1];
    g_profiledir = saved_[2];
    g_master_ini = saved_[3];
  }
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& relative) const { return dir_.file(relative); }

 private:
  TempDir dir_;
  std::string appdir_, listdir_, profiledir_, master_;
  char* saved_[4];
};

using RequestHandler = int (*)(uint8_t*);

class HandlerSessionTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    InstallInfoLayer();
  }

  // Starts the peer with the steps (a "disconnect" is added at the end) and
  // the options in peer_options, connects to it, serves its requests with
  // the handlers until its Disconnect, and returns the peer's exit status;
  // its output is in *out.
  int Converse(const std::vector<std::string>& steps, const std::map<int, RequestHandler>& handlers,
               std::string* out, const std::vector<std::string>& peer_options = {}) {
    unlink(dir_.file("port").c_str());
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    words.insert(words.end(), peer_options.begin(), peer_options.end());
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    words.push_back("-e");
    words.push_back("disconnect");
    Child peer(PeerArgs(words), dir_.file("peer.out"));
    int port = WaitPortFile(dir_.file("port"));
    EXPECT_GT(port, 0) << peer.Err();
    State.Direction = DIR_CLIENT;
    State.Control_port = port;
    EXPECT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
    State.Channel_handle = VWN_HANDLE;
    std::vector<uint8_t> packet(122880);
    for (int served = 0; served < 200; ++served) {
      if (!WaitForRequest()) break;
      int got = Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, packet.data());
      if (got < 0) break;
      if (iFlds.Group != PKT_GROUP_REQUEST) continue;
      if (iFlds.Type == RQ_DISCONNECT) {
        SendAck("Dis_f:ok");
        break;
      }
      auto it = handlers.find(iFlds.Type);
      if (it == handlers.end()) {
        ADD_FAILURE() << "no handler for request " << iFlds.Type;
        SendNak("unexpected");
        continue;
      }
      // As the request dispatch does around every handler.
      State.Service_state = CS_PROCESSING_ACTION;
      it->second(packet.data());
      State.Service_state = 0;
    }
    int status = peer.Wait();
    *out = peer.Out() + peer.Err();
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
    return status;
  }
};

}  // namespace zqtest
