// The successor's side of the hand-over, against a stand-in predecessor on
// the other end of the link: the refusal notes and the server's connection
// it hands over are taken only when they are what they must be; everything
// else is closed and nothing is taken over. The notes carry the rule of one
// refusal line per address and minute across the hand-over. A predecessor of
// an earlier build, which passes no notes of the server names on, still
// hands over.
#include "daemon/clientd/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/server_names.h"
#include "tests/daemon/clientd/handover_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// The predecessor's notes and its held connection of the server are taken
// over: the next conversation begins with that connection, and an address
// the predecessor logged within the minute is not logged again (one that it
// did not note is). The predecessor here is of the build before the notes of
// the server names: it answers and ends.
TEST_F(HandOverTest, NotesAndTheServersConnectionAreTakenOver) {
  UniqueFd handed;
  UniqueFd server = Connection(kept_.get(), "127.0.0.1", &handed);
  ASSERT_TRUE(server.valid());
  ASSERT_TRUE(SendAnswer(predecessor_.get(), NotesBytes({{"127.0.0.7", 3, 10 * 1000}}), {handed.get()}));
  handed.reset();
  // Nothing more comes from this predecessor.
  ASSERT_EQ(shutdown(predecessor_.get(), SHUT_WR), 0);
  LogCapture log(3);
  ASSERT_TRUE(TakeOver());
  EXPECT_EQ(log.Count("took over the notes of the refusals logged by the predecessor"), 1) << log.Messages();
  EXPECT_EQ(log.Count("the predecessor passed no notes of the server names on"), 1) << log.Messages();
  sockaddr_in peer{};
  UniqueFd held(TakeHeldConnection(&peer));
  ASSERT_TRUE(held.valid()) << log.Messages();
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  ASSERT_EQ(write(held.get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(recv(server.get(), &c, 1, 0), 1) << "the connection held is the server's";

  // Strangers from a noted address and from a new one.
  std::vector<UniqueFd> strangers;
  for (const char* source : {"127.0.0.7", "127.0.0.8"}) {
    strangers.push_back(zqtest::ConnectFrom(source, SocketPort(kept_.get())));
    ASSERT_TRUE(strangers.back().valid());
  }
  sockaddr_in none{};
  EXPECT_EQ(AcceptFromServer(kept_.get(), &none), -1);
  CloseRefusedConnections();
  for (UniqueFd& s : strangers) EXPECT_TRUE(ClosedByPeer(s.get()));
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.7"), 0) << log.Messages();
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.8"), 1) << log.Messages();
}

// What the predecessor hands over is checked as if it came from outside: a
// connection that is not a configured server's, one that listens, one to
// another port, a local socket, two descriptors, notes that are not whole
// (short, another marker, too many records, a count that is not the
// length), and no answer at all. Nothing of it is taken: no connection is
// held for the conversation, and what was handed in is closed.
TEST_F(HandOverTest, WhatIsNotWholeOrNotTheServersIsNotTaken) {
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    // The descriptors to hand over, made for the case (the other ends kept
    // in *ends, to see them closed).
    std::function<std::vector<UniqueFd>(int kept, std::vector<UniqueFd>* ends)> fds;
    const char* logged;
  };
  auto server_connection = [](int kept, std::vector<UniqueFd>* ends) {
    std::vector<UniqueFd> fds(1);
    ends->push_back(Connection(kept, "127.0.0.1", &fds[0]));
    return fds;
  };
  auto good_notes = [] { return NotesBytes({{"127.0.0.7", 0, 0}}); };
  const Case cases[] = {
      {"a stranger's connection", good_notes,
       [](int kept, std::vector<UniqueFd>* ends) {
         std::vector<UniqueFd> fds(1);
         ends->push_back(Connection(kept, "127.0.0.2", &fds[0]));
         return fds;
       },
       "Refused a connection from 127.0.0.2: not a configured server"},
      {"a listening socket", good_notes,
       [](int, std::vector<UniqueFd>*) {
         std::vector<UniqueFd> fds;
         fds.push_back(Listener());
         return fds;
       },
       "no connected IPv4 TCP socket"},
      {"a connection to another port", good_notes,
       [](int, std::vector<UniqueFd>* ends) {
         std::vector<UniqueFd> fds(1);
         UniqueFd other = Listener();
         ends->push_back(Connection(other.get(), "127.0.0.1", &fds[0]));
         return fds;
       },
       "is not one of the control port"},
      {"a local socket", good_notes,
       [](int, std::vector<UniqueFd>* ends) {
         int pair[2];
         socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
         ends->emplace_back(pair[1]);
         std::vector<UniqueFd> fds;
         fds.emplace_back(pair[0]);
         return fds;
       },
       "no connected IPv4 TCP socket"},
      {"two descriptors", good_notes,
       [&](int kept, std::vector<UniqueFd>* ends) {
         std::vector<UniqueFd> fds = server_connection(kept, ends);
         std::vector<UniqueFd> more = server_connection(kept, ends);
         fds.push_back(std::move(more[0]));
         return fds;
       },
       "answer is not whole (32 bytes, 2 descriptors)"},
      {"short notes", [] { return NotesBytes({}).substr(0, 12); }, server_connection,
       "answer is not whole (12 bytes, 1 descriptors)"},
      {"another marker",
       [] {
         return NotesBytes({{"127.0.0.7", 0, 0}}, 0x5A514E32);
       },
       server_connection, "answer is not whole"},
      {"too many records",
       [] {
         std::vector<Note> many(kRefusalNotesMost + 1, Note{"127.0.0.7", 0, 0});
         return NotesBytes(many);
       },
       server_connection, "answer is not whole"},
      {"a count that is not the length",
       [] {
         return NotesBytes({{"127.0.0.7", 0, 0}}, kRefusalNotesMagic, 2);
       },
       server_connection, "answer is not whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UniqueFd> ends;
    std::vector<UniqueFd> fds = c.fds(kept_.get(), &ends);
    std::vector<int> raw;
    for (UniqueFd& fd : fds) raw.push_back(fd.get());
    ASSERT_TRUE(SendAnswer(predecessor_.get(), c.bytes(), raw));
    ASSERT_EQ(shutdown(predecessor_.get(), SHUT_WR), 0);
    fds.clear();
    LogCapture log(3);
    ASSERT_TRUE(TakeOver());
    EXPECT_EQ(log.Count("took over the notes"),
              std::string(c.logged).find("not whole") == std::string::npos ? 1 : 0)
        << log.Messages();
    EXPECT_NE(log.Messages().find(c.logged), std::string::npos) << log.Messages();
    sockaddr_in peer{};
    EXPECT_EQ(TakeHeldConnection(&peer), -1);
    for (UniqueFd& end : ends) EXPECT_TRUE(ClosedByPeer(end.get())) << "what was handed in stays open";
    NewLink();
  }
  // A predecessor that ends without an answer.
  predecessor_.reset();
  LogCapture log(3);
  Handover h;
  h.link_fd = successor_end_;
  TakeOverAtFirstAccept(h);
  RunBeforeFirstAccept();
  EXPECT_EQ(log.Count("nothing taken over"), 1) << log.Messages();
  // The procedure runs once only.
  RunBeforeFirstAccept();
  EXPECT_EQ(log.Count("nothing taken over"), 1);
}

}  // namespace
}  // namespace zqtest
