// The addresses of the configured servers given by name, as the resolver
// last gave them, and when it was last asked: what the allowed-server check
// (LoadConfiguredServers) reads, and what a stand-alone daemon passes to its
// successor, so that a silent name server costs no successor the server.
//
// The rule of the look-ups, for each configured name, whoever connects:
// - a name is asked once a second at most, and one look-up of it at a time
//   is on its way: a name whose last look-up was answered (its addresses, or
//   that it has none) is looked up again at the first check a second or
//   more after that answer came (kAnsweredNameReuseMs), and one whose
//   look-up is on its way is left to it;
// - a name whose last look-up went unanswered (no answer within the
//   look-up's limit, or no name server reached) is not looked up again until
//   kUnansweredNamePauseMs after that look-up began; its last addresses stand
//   meanwhile, so the server is admitted at once, before and after the name
//   server answers again, while every other address is refused without a
//   look-up. Strangers then cost one bounded look-up per name and pause at
//   most. A connection from an address the last addresses do not hold cannot
//   be told from a stranger's without a look-up, so it too waits for the end
//   of the pause (a server whose address changed while its name server was
//   silent, or a daemon that never had an answer);
// - a look-up that could not be begun (its copy not started: no process or
//   no memory to spare) asked nothing: it counts as no look-up, and the name
//   is asked again at the first check a second or more later;
// - the names a check asks are asked all at once, each in a copy of its own
//   (runtime/namelookup.h: AddressLookUp), so that a check costs one
//   look-up's limit however many names are silent; a check waits for their
//   answers, or (between conversations, where nothing may wait on the
//   network) leaves them on their way and takes the addresses that stand
//   until the answers come (CollectServerNameLookUps);
// - no look-up begins inside another's wait (LookupWaitedFor: a connection
//   taken during a look-up's wait), and the addresses that stand are used
//   instead. They settle nothing for a name whose look-up is on its way, or
//   that the next check would look up (ServerAddressesSettled): a
//   connection from an address they do not hold is then held by the
//   listener until the look-ups on their way have ended, and judged by their
//   answers and this rule (protocol/listener_watch.h), so that a server whose
//   address has just changed is not refused for want of an answer that is
//   on its way;
// - an answer replaces what stood: an address the name no longer has is
//   dropped, and a name the resolver says does not exist, or that has no
//   address, has none;
// - the connection held for the next conversation is judged by answers that
//   came after it was held, or in the second before (ServerNamesAskedSince:
//   the names without one are asked, all at once, as the rule lets them),
//   and while it is held the names are asked again as the rule lets them,
//   once a second (ServerNamesDueMs, BeginServerNameLookUpsDue), never
//   waited for, so that an answer that changes in the pause refuses it; a
//   name left unanswered within its pause is not asked for it, and where
//   the look-up is unanswered the name's last addresses stand. The daemon
//   that hands the connection to a successor does so by the freshest
//   answers it has, and the successor checks it by the addresses that stand
//   for the names it took notes of, without a look-up
//   (StandingServerAddresses): so a slow name server costs the server no
//   second wait, and a connection from an address the newest answer no
//   longer gives is refused before its conversation begins.
// The notes go to a successor with the time of the last look-up as an age
// (of its start when it went unanswered, of its answer otherwise; a look-up
// on its way ends with this process, and its start counts as the later), so
// the pause and the second between two look-ups run on across the
// hand-over, and a name is asked once a second at most, whichever daemon
// asks. Only names configured at the
// time are written and taken; a name this process has a note of keeps its
// own. A look-up still on its way leaves the name's note as it was.
//
// Process-wide state, single-threaded.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/namelookup.h"

// How long a name whose look-up went unanswered is not looked up again,
// counted from the start of that look-up (real time).
constexpr int64_t kUnansweredNamePauseMs = 30 * 1000;
// How long an answer serves, and how long a look-up that could not be begun
// waits to be begun again, from its end (real time): a name is asked once
// in this time at most.
constexpr int64_t kAnsweredNameReuseMs = 1000;

// A configured server as master.ini gives it.
struct ConfiguredServerEntry {
  std::string key;      // "Server1", "Server2", ...
  std::string value;    // a dotted address or a name
  bool secret = false;  // the value is shown masked in the log
};
// The configured servers ("Server1", "Server2", ... while they exist) as
// master.ini has them now.
std::vector<ConfiguredServerEntry> ConfiguredServerEntries(void);

// The addresses (network order) of the configured servers, in their order:
// a dotted address as it is, without a look-up; a name by the rule above.
// The names the rule asks are looked up all at once, unless a caller waits
// for a look-up now (LookupWaitedFor). With wait, the answers of the names'
// look-ups on their way are waited for (through childrun::WaitPoll,
// kLookupLimitMs at most) and taken; without, the look-ups are left on their
// way and the addresses that stand are given.
std::vector<in_addr_t> AddressesOfServers(const std::vector<ConfiguredServerEntry>& servers, bool wait);

// Takes the answers of the names' look-ups on their way that have come, and
// gives up those past their limit (no answer), without waiting; nothing
// while a caller waits for look-ups (that caller takes them). True when one
// ended.
bool CollectServerNameLookUps(void);
// Appends the descriptors of the names' look-ups on their way to *fds (each
// to poll for POLLIN) and returns the earliest moment at which one of their
// limits may run out, when a wait looks again (ProtoNowMs; INT64_MAX when
// none is on its way); nothing while a caller waits for look-ups.
int64_t ServerNameLookUpsToPoll(std::vector<pollfd>* fds);
// When the earliest of the names' look-ups on their way began (ProtoNowMs;
// INT64_MAX when none is on its way).
int64_t ServerNameLookUpsSince(void);
// A count of the answers taken so far (look-ups ended, notes taken over): a
// check that saw another count may see other addresses standing now.
uint64_t ServerNameAnswers(void);
// Whether every configured name has an answer that came at or after
// `since` (ProtoNowMs: a look-up that ended then or later), or stands by
// the rule without a look-up (a dotted address; a name left unanswered
// within its pause). For each name for which neither holds, a look-up
// begins now, without waiting, all at once, where the rule lets it (not on
// its way, its last answer a second old or more; unless a caller waits for
// a look-up now).
bool ServerNamesAskedSince(int64_t since);
// When the first configured name (of those the last check read) is due for
// a look-up by the rule (ProtoNowMs; now or earlier: due; INT64_MAX when
// none will be while nothing changes: every name on its way, or none
// configured).
int64_t ServerNamesDueMs(void);
// Begins, without waiting, all at once, the look-ups of the configured
// names that are due by the rule (nothing while a caller waits for a
// look-up now).
void BeginServerNameLookUpsDue(void);

// While an object lives, a check takes the addresses that stand, without a
// look-up, for every configured name this process has a note of (looked up,
// or taken over from a predecessor) whose last look-up began at or after
// asked_since (ProtoNowMs; by default every such name), as a check made
// during a look-up's wait does; any other name is looked up by the rule.
// Objects nest: the earliest asked_since of those that live holds. Not
// copyable.
class StandingServerAddresses {
 public:
  explicit StandingServerAddresses(int64_t asked_since = INT64_MIN);
  ~StandingServerAddresses();
  StandingServerAddresses(const StandingServerAddresses&) = delete;
  StandingServerAddresses& operator=(const StandingServerAddresses&) = delete;

 private:
  int64_t outer_since_;
};

// Whether the addresses of the configured server (value) stand until the
// first check after the look-ups on their way now: true for a dotted address
// and for a name left unanswered within its pause whose look-up is not on
// its way; false for a name whose look-up is on its way or that the next
// check would look up (answered before, past its pause, never looked up).
bool ServerAddressesSettled(const char* value);

// The layout of the notes of the server names as they pass to a successor.
// The structs give the offsets and sizes; every word is written and read
// big-endian (protocol/byteorder.h), never as the struct in memory.
struct ServerNameNotesHeader {
  uint32_t magic;  // kServerNameNotesMagic
  uint32_t count;  // records that follow: at most kServerNameNotesMost
};
constexpr size_t kServerNameBytes = 256;
struct ServerNameNoteRecord {
  char name[kServerNameBytes];  // the configured value, then NUL bytes to the end (1 to 255 characters)
  uint32_t asked_age_ms;        // how long ago its last look-up began (unanswered), or was answered or
                                // asked (at most kServerNameAgeMost)
  uint32_t flags;               // kServerNameUnanswered or 0
  uint32_t count;               // the addresses in use: at most kLookupAddressesMost
  uint32_t reserved;            // 0
  uint32_t addresses[kLookupAddressesMost];  // IPv4 addresses (each its value as a number); unused: 0
};
static_assert(sizeof(ServerNameNotesHeader) == 8, "the header of the server name notes is two 32-bit words");
static_assert(sizeof(ServerNameNoteRecord) == kServerNameBytes + 4 * 4 + kLookupAddressesMost * 4,
              "a server name note is the name, four 32-bit words and the address words");
constexpr uint32_t kServerNameNotesMagic = 0x5A515331;  // "ZQS1"
constexpr uint32_t kServerNameUnanswered = 1;           // the last look-up went unanswered
constexpr uint32_t kServerNameAgeMost = 0xFFFFFFFE;
// The most names a set of notes carries.
constexpr uint32_t kServerNameNotesMost = 32;
// The length of the largest set.
constexpr size_t kServerNameNotesBytesMost =
    sizeof(ServerNameNotesHeader) + kServerNameNotesMost * sizeof(ServerNameNoteRecord);

// One note as this process reads and writes it.
struct ServerNameNote {
  std::string name;
  std::vector<in_addr_t> addresses;  // network order
  uint32_t asked_age_ms = 0;
  bool unanswered = false;
};

// The bytes of the notes (at most kServerNameNotesMost of them; names of 1 to
// 255 characters without a NUL, at most kLookupAddressesMost addresses each:
// the caller keeps to that, what is beyond is cut off).
std::string FormatServerNameNotes(const std::vector<ServerNameNote>& notes);
// The notes of such bytes, which come from another process and are checked
// as such: lengths, count and marker before anything is read, then each
// record whole (name, flags, count, reserved word, unused addresses). True
// with *notes set; false with *notes empty when the bytes are not a whole
// set.
bool ParseServerNameNotes(const uint8_t* bytes, size_t size, std::vector<ServerNameNote>* notes);

// This process's notes of the names configured now that it has looked up
// (or taken over), as bytes for a successor. The names' look-ups on their
// way end now (their copies are stopped; the notes count a name from the
// start of its look-up), so that no look-up of this process is on its way
// when the successor asks the names: call it when this process hands over.
std::string ServerNameNotesSave(void);
// Takes over the notes of such bytes (from a predecessor) for the names
// configured now that this process has no note of. False, with nothing
// taken, when the bytes are not a whole set.
bool ServerNameNotesLoad(const uint8_t* bytes, size_t size);
