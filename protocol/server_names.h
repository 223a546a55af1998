// The addresses of the configured servers given by name, as the resolver
// last gave them, and when they were last asked: what the allowed-server
// checks (JudgeServerPeer, LoadConfiguredServers) read, and what a
// stand-alone daemon passes to its successor, so that a silent name server
// costs no successor the server and a name is asked once a second at most
// across the hand-over.
//
// The rule of the look-ups, for each configured name, whoever connects:
// - a name is asked once a second at most, and one look-up of it at a time
//   is on its way: a name whose last look-up was answered (its addresses, or
//   that it has none) may be asked again a second after that answer came
//   (kNameAskedOnceInMs), and one whose look-up is on its way is left to it;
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
//   may be asked again a second later;
// - a connection is admitted only on an answer to a look-up that began after
//   it came (JudgeServerPeer), or by what stands without a look-up: a dotted
//   address, or the last addresses of a name left unanswered within its
//   pause (a look-up that went unanswered gave no answer, whenever it
//   began). An answer of a look-up begun before it came judges nothing of it:
//   the names it waits for are asked as the rule lets them, all at once, and
//   the first answer that admits it admits it; it is refused once every name
//   has such an answer (or stands) and none admits it. So it waits a second
//   at most (and the rest of a look-up on its way when it came) before the
//   look-up it waits for begins;
// - the names a check asks are asked all at once, each in a copy of its own
//   (runtime/namelookup.h: AddressLookUp), so that a check costs one
//   look-up's limit however many names are silent; only a check that may
//   wait (NameLookUps::kAwait) waits for their answers; the judgments of
//   connections leave them on their way, and their answers are taken as
//   they come (CollectServerNameLookUps);
// - no look-up begins inside another's wait (LookupWaitedFor: a connection
//   taken during a look-up's wait), and a connection then waits for the
//   look-ups begun after that wait;
// - an answer replaces what stood: an address the name no longer has is
//   dropped, and a name the resolver says does not exist, or that has no
//   address, has none;
// - a connection held for the next conversation stays judged while it is
//   held (AskHeldNamesAgain): the names whose last addresses give its
//   address are asked again as the rule lets them, the first answer that no
//   longer admits it refuses it (or makes it wait for the other names'), and
//   what admitted it without a look-up (a name unanswered within its pause)
//   admits it only while that stands. It is greeted only on an answer given
//   less than a second before (or on what stands); one whose answer is
//   older waits for a look-up begun from then on.
// The notes go to a successor with the time of the last look-up as an age
// (of its start when it went unanswered, of its answer otherwise), so the
// pause and the second between two look-ups run on across the hand-over,
// and a name is asked once a second at most, whichever daemon asks. A
// look-up on its way ends with this process without an answer: it is no
// unanswered look-up (whose pause would let the last addresses stand 30
// seconds more), and its name goes with its last addresses as asked at the
// start of that look-up's copy, so that the successor asks it a second
// after that. A successor judges by its own look-ups what comes to it (the
// notes are older than any connection it takes), but for the connection its
// predecessor held (greeted on a note's answer given less than a second
// before, or on a name that stands) and the names that stand by the rule.
// Only names configured at the time are written and taken; a name this
// process has a note of keeps its own.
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
// A name is asked once in this time at most (real time), counted from the
// answer of its last look-up, or from the attempt that could not begin one.
constexpr int64_t kNameAskedOnceInMs = 1000;

// A configured server as master.ini gives it.
struct ConfiguredServerEntry {
  std::string key;      // "Server1", "Server2", ...
  std::string value;    // a dotted address or a name
  bool secret = false;  // the value is shown masked in the log
};
// The configured servers ("Server1", "Server2", ... while they exist) as
// master.ini has them now.
std::vector<ConfiguredServerEntry> ConfiguredServerEntries(void);

// What a check of the configured servers does with the look-ups of their
// names.
enum class NameLookUps {
  kNone,   // begins none: the addresses that stand
  kAwait,  // begins those the rule lets begin now, all at once, and waits for their answers
           // (childrun::WaitPoll, kLookupLimitMs at most)
};

// The addresses (network order) of the configured servers, in their order:
// a dotted address as it is, without a look-up; a name as its last answer
// (or a predecessor's note) gives it, after the look-ups that `lookups`
// asks for (none while a caller waits for a look-up now: LookupWaitedFor).
std::vector<in_addr_t> AddressesOfServers(const std::vector<ConfiguredServerEntry>& servers,
                                          NameLookUps lookups);

// What the configured servers make of a connection.
enum class ServerVerdict {
  kAdmitted,  // one of them gives its address
  kRefused,   // none does, by answers given after it came or by what stands
  kWaiting,   // not decided: it waits for answers of look-ups begun after it came
};
struct ServerJudgment {
  ServerVerdict verdict = ServerVerdict::kRefused;
  // (kWaiting) the look-up of a name whose addresses that stand give the
  // peer's (the server's own connection, likely) is on its way: its end may
  // admit it.
  bool own_name_on_its_way = false;
  // (kWaiting) when a look-up it waits for may begin that the rule does not
  // let begin now (ProtoNowMs; INT64_MAX: none), so that a wait looks again
  // then.
  int64_t due_ms = INT64_MAX;
};
// Judges a connection from `peer` (an IPv4 address, network order) that
// came at `arrived` (ProtoNowMs) by the rule above and the answers taken so
// far (CollectServerNameLookUps takes those that have come): each name by
// an answer of a look-up that began at or after `arrived`, or by its last
// addresses while they stand without a look-up (unanswered within its
// pause); a dotted address as it is. While it waits, with `begin` the look-ups of the names
// it waits for that the rule lets begin now begin, all at once (not while a
// caller waits for a look-up); without, none begins (a caller that takes
// several connections at once begins them after the last, so that one
// look-up serves them all). No servers: admitted.
ServerJudgment JudgeServerPeer(const std::vector<ConfiguredServerEntry>& servers, in_addr_t peer,
                               int64_t arrived, bool begin = true);

// What keeps a connection that the configured servers admitted
// (JudgeServerPeer) judged while it is held for the next conversation.
struct HeldNames {
  // It may be greeted now: admitted by a dotted address, by the last
  // addresses of a name that stand without a look-up (unanswered within its
  // pause), or by an answer of a look-up begun at or after its arrival that
  // was given less than kNameAskedOnceInMs ago (the rule has let no newer
  // look-up begin since).
  bool fresh = false;
  // A look-up of a name whose last addresses give its address is on its
  // way: its answer judges it again.
  bool asked = false;
  // When a look-up of such a name may begin that the rule does not let
  // begin now, or when such a name's last addresses stop standing
  // (ProtoNowMs; INT64_MAX: none), so that a wait looks again then.
  int64_t due_ms = INT64_MAX;
};
// For a connection from `peer` (network order) that came at `arrived`
// (ProtoNowMs; INT64_MIN: taken over from a predecessor, whose notes judged
// it) and is held, admitted: with `begin`, the look-ups of the names whose
// last addresses give its address begin as the rule lets them (all at once;
// not while a caller waits for a look-up), so that an answer that no longer
// gives it is seen while it is held; and how fresh its admission is. No
// servers: fresh.
HeldNames AskHeldNamesAgain(const std::vector<ConfiguredServerEntry>& servers, in_addr_t peer,
                            int64_t arrived, bool begin);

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
// A count of the answers taken so far (look-ups ended, notes taken over): a
// check that saw another count may see other addresses standing now.
uint64_t ServerNameAnswers(void);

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
  uint32_t asked_age_ms;        // how long ago its last look-up began (unanswered), or was answered, or
                                // began when it ended with the hand-over (at most kServerNameAgeMost)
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
// way end now (their copies are stopped), so that no look-up of this
// process is on its way when the successor asks the names: call it when
// this process hands over. Such a look-up is no unanswered look-up: its
// name is noted with its last addresses, as asked (not unanswered) at the
// start of that look-up.
std::string ServerNameNotesSave(void);
// Takes over the notes of such bytes (from a predecessor) for the names
// configured now that this process has no note of. False, with nothing
// taken, when the bytes are not a whole set.
bool ServerNameNotesLoad(const uint8_t* bytes, size_t size);
