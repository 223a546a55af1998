// A remote execution served over a real channel: the test listens like the
// daemon, the test peer connects, sends request 45 with the given text, reads
// the acknowledgement and the bytes it announces from the data channel, and
// disconnects; the test serves the request with REMOTE_EXEC_function.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"

namespace zqtest {

// What the peer saw of one remote execution.
struct ExecResult {
  std::string ack;       // the acknowledgement's message, "STATUS SIZE"
  std::string data;      // the bytes read from the data channel
  int keepalives = 0;    // keep-alive infos received
  std::string peer_out;  // the peer's trace
};

class RemoteExecChannelTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    InstallInfoLayer();
    State.Control_port = 0;  // any free port
  }

  // Serves one request 45 carrying text (NULL: no message field).
  ExecResult Exec(const char* text) {
    ExecResult result;
    State.Direction = DIR_SERVER;
    State.Channels_to_open = OPEN_BOTH;
    EXPECT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
    int port = BoundPort(channel.Control_fd);
    std::string request = "request 45";
    if (text != nullptr) {
      EXPECT_TRUE(WriteFile(dir_.file("request.txt"), text));
      request += " 76=@" + dir_.file("request.txt");
    }
    std::vector<std::string> words = {"connect", "127.0.0.1", std::to_string(port), "-e", request,
                                      "-e", "read-data " + dir_.file("data.out"), "-e",
                                      "disconnect"};
    Child peer(PeerArgs(words), dir_.file("peer.out"));
    EXPECT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
    EXPECT_EQ(iFlds.Type, RQ_ADVANCED_REMOTE_EXEC);
    EXPECT_EQ(REMOTE_EXEC_function(nullptr), 0);
    // The peer's disconnect: its request, our ack, its closing info.
    static char ok[] = "Dis_f:ok";
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
    EXPECT_EQ(iFlds.Type, RQ_DISCONNECT);
    oFlds.F76_Message = ok;
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_INFO, nullptr), 0);
    oFlds.F76_Message = nullptr;
    EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
    Vwn_close();
    result.peer_out = peer.Out();
    // The acknowledgement of request 45 (after the "Connect" one).
    size_t sent = result.peer_out.find("> R 45 ");
    std::string after = sent == std::string::npos ? "" : result.peer_out.substr(sent);
    std::smatch m;
    static const std::regex ack_line("< A 1 [^\n]*76='([^']*)'");
    if (std::regex_search(after, m, ack_line)) result.ack = m[1];
    result.data = ReadFile(dir_.file("data.out"));
    for (size_t at = result.peer_out.find("< I 9 "); at != std::string::npos;
         at = result.peer_out.find("< I 9 ", at + 1))
      ++result.keepalives;
    return result;
  }

  // The acknowledgement a status and a text of output give.
  static std::string Ack(int status, const std::string& text) {
    return std::to_string(status) + " " + std::to_string(text.size());
  }
};

}  // namespace zqtest
