// zq-test-nsrun
// The successor's side of the hand-over with the server given by name and
// its name server silent (a private resolv.conf inside testing/nsrun): the
// predecessor's notes of the names come before the connection it held is
// checked, so the server's connection is taken without a look-up when a note
// admits it now (a name that stands, an answer less than a second old), and
// waits for a look-up of this process's own when the note's answer is
// older; notes that are not whole, or none at all (a predecessor of an
// earlier build), are not taken, and the connection is then checked as this
// process alone would. The connections that waited in the predecessor for
// answers come last, and are judged by the successor's own look-ups.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "daemon/clientd/handover.h"
#include "protocol/byteorder.h"
#include "protocol/channel.h"
#include "protocol/listener_watch.h"
#include "protocol/server_names.h"
#include "tests/daemon/clientd/handover_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

class HandOverNamesNs : public HandOverTest {
 protected:
  std::string ServerSection() const override { return "[Server Information]\nServer1=zq-handed-server\n"; }

  // The notes of the name: 127.0.0.1 (the server's connections come from
  // there), its look-up `age_ms` ago unanswered, or answered.
  static std::string NameNotes(bool unanswered = true, uint32_t age_ms = 1000,
                               const char* name = "zq-handed-server") {
    ServerNameNote note;
    note.name = name;
    note.addresses = {htonl(INADDR_LOOPBACK)};
    note.asked_age_ms = age_ms;
    note.unanswered = unanswered;
    return FormatServerNameNotes({note});
  }

  // Plays the predecessor: answers with empty refusal notes and the
  // server's connection, then sends `names` (none: ends its side).
  void Answer(const std::string* names) {
    UniqueFd handed;
    server_ = Connection(kept_.get(), "127.0.0.1", &handed);
    ASSERT_TRUE(server_.valid());
    ASSERT_TRUE(SendAnswer(predecessor_.get(), NotesBytes({}), {handed.get()}));
    if (names != nullptr) {
      ASSERT_EQ(send(predecessor_.get(), names->data(), names->size(), 0),
                static_cast<ssize_t>(names->size()));
    }
    ASSERT_EQ(shutdown(predecessor_.get(), SHUT_WR), 0);
  }

  // Takes over the notes of the name and the server's connection the
  // predecessor held: the connection is taken without asking the name
  // server.
  void ExpectTakenWithoutALookUp(bool unanswered, uint32_t age_ms = 1000) {
    SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    const std::string names = NameNotes(unanswered, age_ms);
    ASSERT_NO_FATAL_FAILURE(Answer(&names));
    LogCapture log(3);
    ASSERT_TRUE(TakeOver());
    EXPECT_EQ(log.Count("took over the notes of the server names from the predecessor"), 1) << log.Messages();
    EXPECT_EQ(log.Count("the next conversation begins with the connection the predecessor held"), 1)
        << log.Messages();
    sockaddr_in peer{};
    UniqueFd held(TakeHeldConnection(&peer));
    EXPECT_TRUE(held.valid()) << log.Messages();
    EXPECT_EQ(dns.queries(), 0) << "the name server was asked";
  }

  UniqueFd server_;
};

// The name's last look-up went unanswered: its pause runs on.
TEST_F(HandOverNamesNs, TheServersConnectionIsCheckedAgainstTheNamesTakenOver) {
  ExpectTakenWithoutALookUp(true);
}

// The name's last look-up was answered less than a second before, and the
// predecessor admitted the connection by that answer: a slow or silent name
// server does not hold the conversation up a second time.
TEST_F(HandOverNamesNs, AnAnsweredNameIsNotAskedAgainForTheConnectionHeld) {
  ExpectTakenWithoutALookUp(false, 300);
}

// The name's last look-up was answered a second ago or more: the rule lets
// the name be asked again, and the connection the predecessor held is
// greeted only on an answer given since. It waits for this process's own
// look-up, whose answer takes it in (the same address: found by the next
// accept) or refuses it (the name has moved).
TEST_F(HandOverNamesNs, AConnectionHeldOnAnOlderAnswerWaitsForALookUp) {
  struct Case {
    const char* what;
    const char* name;  // of its own: this process keeps what it knows of a name
    const char* answer;
  };
  const Case cases[] = {{"the same address", "zq-handed-server", "127.0.0.1"},
                        {"moved", "zq-handed-moved-server", "127.0.0.3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    dns.SetAnswer(c.name, c.answer, 0);
    WriteIni("", std::string("[Server Information]\nServer1=") + c.name + "\n");
    const std::string names = NameNotes(false, 1500, c.name);
    ASSERT_NO_FATAL_FAILURE(Answer(&names));
    LogCapture log(3);
    ASSERT_TRUE(TakeOver());
    EXPECT_EQ(log.Count("took over the notes of the server names from the predecessor"), 1) << log.Messages();
    EXPECT_EQ(log.Count("the next conversation begins with the connection the predecessor held"), 0)
        << log.Messages();
    sockaddr_in peer{};
    EXPECT_EQ(TakeHeldConnection(&peer), -1);
    EXPECT_EQ(dns.LookUps(c.name), 0u);
    const bool same = std::string(c.answer) == "127.0.0.1";
    channel.Control_fd = channel.Listen_fd;  // as the opening of a conversation waits on it
    bool ready = false;
    EXPECT_TRUE(WaitUntil([&] {
      ready = Select_read_ms(10, CONTROL_CHANNEL) == 1;
      return ready || (!same && !StillOpen(server_.get()));
    })) << log.Messages();
    UniqueFd taken(ready ? AcceptFromServer(channel.Listen_fd, &peer) : -1);
    channel.Control_fd = -1;
    EXPECT_EQ(dns.LookUps(c.name), 1u) << log.Messages();
    if (same) {
      ASSERT_TRUE(taken.valid()) << log.Messages();
      EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
      EXPECT_TRUE(StillOpen(server_.get()));
    } else {
      EXPECT_FALSE(taken.valid());
      EXPECT_TRUE(ClosedByPeer(server_.get())) << log.Messages();
    }
    NewLink();
  }
}

TEST_F(HandOverNamesNs, WithoutWholeNotesTheNameIsLookedUp) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  struct Case {
    const char* what;
    std::string names;
    bool sent;
    const char* logged;
  };
  const std::string whole = NameNotes();
  const Case cases[] = {
      {"notes cut short", whole.substr(0, whole.size() - 1), true,
       "the predecessor's notes of the server names are not whole (343 bytes, 0 descriptors); not taken"},
      {"a predecessor of the build before the notes", "", false,
       "the predecessor passed no notes of the server names on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Answer(c.sent ? &c.names : nullptr));
    LogCapture log(3);
    ASSERT_TRUE(TakeOver());
    EXPECT_EQ(log.Count(c.logged), 1) << log.Messages();
    EXPECT_EQ(log.Count("took over the notes of the refusals logged by the predecessor"), 1)
        << log.Messages();
    // Never answered in this process: the connection waits for a look-up of
    // its own, whose answer (none) refuses it.
    sockaddr_in peer{};
    EXPECT_EQ(TakeHeldConnection(&peer), -1);
    EXPECT_TRUE(WaitUntil([&] {
      PollWatchingListener(nullptr, 0, 10);
      return !StillOpen(server_.get());
    })) << log.Messages();
    EXPECT_TRUE(ClosedByPeer(server_.get()));
    NewLink();
  }
  EXPECT_GT(dns.queries(), 0);
}

// The record of the connections that wait for answers, as a predecessor
// writes it.
std::string UnjudgedBytes(uint32_t count) {
  std::string bytes(sizeof(HandOverUnjudged), '\0');
  auto* at = reinterpret_cast<uint8_t*>(bytes.data());
  PktPutU32(at + offsetof(HandOverUnjudged, magic), kHandOverUnjudgedMagic);
  PktPutU32(at + offsetof(HandOverUnjudged, count), count);
  return bytes;
}

// The predecessor held nothing; three connections waited there for answers:
// from the server's old address (its notes, a second old, still give it),
// from a stranger, and from the address the name has moved to. The
// successor judges them by a look-up of its own, begun after they came to
// it: the server at its new address is found by the next accept, the other
// two are refused. A record that does not count the descriptors that came
// with it is not taken: they are closed.
TEST_F(HandOverNamesNs, ConnectionsThatWaitForAnswersAreJudgedByTheSuccessor) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer("zq-handed-server", "127.0.0.3", 0);
  std::vector<UniqueFd> made, handed;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    handed.emplace_back();
    made.push_back(Connection(kept_.get(), from, &handed.back()));
    ASSERT_TRUE(made.back().valid());
  }
  ASSERT_TRUE(SendAnswer(predecessor_.get(), NotesBytes({}), {}));
  const std::string names = NameNotes(false);
  ASSERT_EQ(send(predecessor_.get(), names.data(), names.size(), 0), static_cast<ssize_t>(names.size()));
  ASSERT_TRUE(
      SendAnswer(predecessor_.get(), UnjudgedBytes(3), {handed[0].get(), handed[1].get(), handed[2].get()}));
  ASSERT_EQ(shutdown(predecessor_.get(), SHUT_WR), 0);
  handed.clear();
  LogCapture log(4);
  ASSERT_TRUE(TakeOver());
  EXPECT_EQ(log.Count("took over 3 of 3 connection(s) that wait for the answers of the names"), 1)
      << log.Messages();
  channel.Control_fd = channel.Listen_fd;  // as the opening of a conversation waits on it
  ASSERT_TRUE(WaitUntil([] { return Select_read_ms(10, CONTROL_CHANNEL) == 1; })) << log.Messages();
  sockaddr_in peer{};
  UniqueFd taken(AcceptFromServer(channel.Listen_fd, &peer));
  channel.Control_fd = -1;
  ASSERT_TRUE(taken.valid()) << log.Messages();
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(0x7F000003));
  EXPECT_TRUE(ClosedByPeer(made[0].get())) << log.Messages();
  EXPECT_TRUE(ClosedByPeer(made[1].get())) << log.Messages();
  EXPECT_TRUE(StillOpen(made[2].get()));
  EXPECT_EQ(log.Count("asking the resolver for Server1"), 1) << log.Messages();

  // A record that counts another number of descriptors.
  NewLink();
  UniqueFd stray;
  UniqueFd client = Connection(kept_.get(), "127.0.0.3", &stray);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(SendAnswer(predecessor_.get(), NotesBytes({}), {}));
  ASSERT_EQ(send(predecessor_.get(), names.data(), names.size(), 0), static_cast<ssize_t>(names.size()));
  ASSERT_TRUE(SendAnswer(predecessor_.get(), UnjudgedBytes(2), {stray.get()}));
  ASSERT_EQ(shutdown(predecessor_.get(), SHUT_WR), 0);
  stray.reset();
  ASSERT_TRUE(TakeOver());
  EXPECT_EQ(log.Count("connections that wait for answers are not whole (8 bytes, 1 descriptors); not taken"),
            1)
      << log.Messages();
  EXPECT_TRUE(ClosedByPeer(client.get()));
}

}  // namespace
}  // namespace zqtest
