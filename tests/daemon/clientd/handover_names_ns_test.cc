// zq-test-nsrun
// The successor's side of the hand-over with the server given by name and
// its name server silent (a private resolv.conf inside testing/nsrun): the
// predecessor's notes of the names come before the connection it held is
// checked, so the server's connection is taken without a look-up; notes that
// are not whole, or none at all (a predecessor of an earlier build), are not
// taken, and the connection is then checked as this process alone would.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "daemon/clientd/handover.h"
#include "protocol/server_names.h"
#include "tests/daemon/clientd/handover_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/silent_resolver.h"

namespace zqtest {
namespace {

class HandOverNamesNs : public HandOverTest {
 protected:
  std::string ServerSection() const override { return "[Server Information]\nServer1=zq-handed-server\n"; }

  // The notes of the name: 127.0.0.1 (the server's connections come from
  // there), its look-up a second ago unanswered, or answered.
  static std::string NameNotes(bool unanswered = true) {
    ServerNameNote note;
    note.name = "zq-handed-server";
    note.addresses = {htonl(INADDR_LOOPBACK)};
    note.asked_age_ms = 1000;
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
  void ExpectTakenWithoutALookUp(bool unanswered) {
    SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    const std::string names = NameNotes(unanswered);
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

// The name's last look-up was answered, and the predecessor admitted the
// connection by that answer: a slow or silent name server does not hold the
// conversation up a second time.
TEST_F(HandOverNamesNs, AnAnsweredNameIsNotAskedAgainForTheConnectionHeld) {
  ExpectTakenWithoutALookUp(false);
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
    // Never answered in this process: the connection is refused.
    sockaddr_in peer{};
    EXPECT_EQ(TakeHeldConnection(&peer), -1);
    EXPECT_TRUE(ClosedByPeer(server_.get()));
    NewLink();
  }
  EXPECT_GT(dns.queries(), 0);
}

}  // namespace
}  // namespace zqtest
