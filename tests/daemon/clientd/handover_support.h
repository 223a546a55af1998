// The successor's side of a stand-alone daemon's hand-over, against a
// stand-in predecessor on the other end of the link: the bytes of the
// refusal notes as a predecessor writes them, the answer sent with the
// descriptors it hands over, and a fixture that runs the successor's step.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/handover.h"
#include "protocol/byteorder.h"
#include "protocol/channel.h"
#include "protocol/listener_watch.h"
#include "runtime/fd.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/connections.h"

namespace zqtest {

// One remembered address of a set of notes as the predecessor writes it.
struct Note {
  const char* address;
  uint32_t unlogged;
  uint32_t age_ms;
};

// The bytes of a set of notes (header, then the records; big-endian).
inline std::string NotesBytes(const std::vector<Note>& notes, uint32_t magic = kRefusalNotesMagic,
                              int64_t count = -1) {
  std::string bytes(sizeof(RefusalNotesHeader) + notes.size() * sizeof(RefusalNoteRecord), '\0');
  auto* at = reinterpret_cast<uint8_t*>(bytes.data());
  PktPutU32(at + offsetof(RefusalNotesHeader, magic), magic);
  PktPutU32(at + offsetof(RefusalNotesHeader, count),
            static_cast<uint32_t>(count < 0 ? notes.size() : count));
  PktPutU32(at + offsetof(RefusalNotesHeader, other_unlogged), 0);
  PktPutU32(at + offsetof(RefusalNotesHeader, other_age_ms), kRefusalNoteNoLine);
  for (size_t i = 0; i < notes.size(); ++i) {
    uint8_t* record = at + sizeof(RefusalNotesHeader) + i * sizeof(RefusalNoteRecord);
    in_addr a{};
    inet_aton(notes[i].address, &a);
    PktPutU32(record + offsetof(RefusalNoteRecord, address), ntohl(a.s_addr));
    PktPutU32(record + offsetof(RefusalNoteRecord, unlogged), notes[i].unlogged);
    PktPutU32(record + offsetof(RefusalNoteRecord, age_ms), notes[i].age_ms);
  }
  return bytes;
}

// Sends one message of bytes with the descriptors attached.
inline bool SendAnswer(int link, const std::string& bytes, const std::vector<int>& fds) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * (fds.empty() ? 1 : fds.size())));
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  return sendmsg(link, &message, 0) == static_cast<ssize_t>(bytes.size());
}

// A listening socket on 127.0.0.1 (a free port).
inline UniqueFd Listener() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.get(), 4) != 0)
    return UniqueFd();
  return fd;
}

// A connection from `source` to the listener's port: the accepted end (what a
// predecessor hands over) in *accepted, the connecting end returned.
inline UniqueFd Connection(int listener, const char* source, UniqueFd* accepted) {
  UniqueFd client = ConnectedFrom(source, SocketPort(listener));
  if (client) accepted->reset(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  return client;
}

// The successor's side of the hand-over (the first accept's step) in this
// process, with a kept listener on 127.0.0.1 and the predecessor's end of the
// link in predecessor_, where a test plays the predecessor.
class HandOverTest : public ChannelTest {
 protected:
  // The configured servers of master.ini.
  virtual std::string ServerSection() const { return "[Server Information]\nServer1=127.0.0.1\n"; }

  void SetUp() override {
    ChannelTest::SetUp();
    if (IsSkipped()) return;
    WriteIni("", ServerSection());
    kept_ = Listener();
    ASSERT_TRUE(kept_.valid());
    channel.Listen_fd = kept_.get();
    NewLink();
  }
  void TearDown() override {
    sockaddr_in peer{};
    UniqueFd left(TakeHeldConnection(&peer));
    SetBeforeFirstAccept(nullptr);
    channel.Listen_fd = -1;
    ChannelTest::TearDown();
  }
  // A fresh link for the next case.
  void NewLink() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    successor_end_ = ends[0];
    predecessor_.reset(ends[1]);
  }
  // Runs the successor's side (as the first accept would); true when the
  // request came over the link.
  bool TakeOver() {
    Handover h;
    h.link_named = true;
    h.link_fd = successor_end_;
    TakeOverAtFirstAccept(h);
    RunBeforeFirstAccept();
    uint8_t request[16];
    ssize_t n = recv(predecessor_.get(), request, sizeof request, MSG_DONTWAIT);
    return n == static_cast<ssize_t>(sizeof(HandOverRequest)) &&
           PktGetU32(request + offsetof(HandOverRequest, magic)) == kHandOverMagic &&
           PktGetU32(request + offsetof(HandOverRequest, kind)) == kHandOverAsk;
  }

  UniqueFd kept_;
  int successor_end_ = -1;
  UniqueFd predecessor_;
};

}  // namespace zqtest
