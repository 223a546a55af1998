// What a program in server direction does with the connections that arrive
// on its listeners: the control listener that a stand-alone daemon keeps for
// its whole run (channel.Listen_fd) and the data listener of a conversation.
//
// One rule holds for the whole run:
// - a connection from an address that is not a configured server
//   (IsConfiguredServer) is taken off the queue at once, closed and counts
//   for nothing; the closing is logged once per address and minute, not per
//   connection, and the notes of what was logged pass to a successor
//   (RefusalNotesSave and RefusalNotesLoad), so that the rule holds across
//   the hand-over;
// - the connections refused while a queue is emptied are closed together,
//   at the start of the next wait or when the wait that took them ends
//   (CloseRefusedConnections; also when the channels open or close), not one
//   by one as they are accepted: a flood that opens a new connection as soon
//   as one is closed would otherwise fill the queue again as fast as it is
//   emptied, and the server's handshake (which can only land in a queue with
//   room), right after the daemon's "Dis_f:ok" or "Connect", would be
//   dropped again and again;
// - while a conversation is on, every wait of the channel layer (and of the
//   job runner and the child runner) also watches the kept listener and
//   closes what arrives on it, a configured server's connection too (the
//   server tries again later); the check that tells which of the two it was
//   (for the log) waits on no look-up;
// - a conversation is over for the watch from the moment its end is
//   decided, though its last packets, the SSL shutdown and the close of its
//   channels are still to come: the watch ends (ListenerWatchEnd) just
//   before the last packet goes out (the daemon's Disconnect, its answer to
//   the server's) and as the channels begin to close (Vwn_close), and while
//   the session state says SHUTTING DOWN or RESET CONNECTION (wherever it
//   was set) the waits take what arrives by the rule between conversations.
//   What waits on the listener when the watch ends, the session not set to
//   end before, came during the conversation and is closed. A conversation
//   whose peer has hung up is over too (ListenerWatchPeerGone, or a wait
//   that finds the control channel hung up when a connection arrives), and
//   what waits then is the next conversation's: a server that hangs up
//   connects again at once, often before the daemon has read the hang-up;
// - between conversations (from the end of one until the next begins, the
//   hand-over to a successor included) every wait watches the kept listener
//   too: strangers are closed at once, and the latest connection of a
//   configured server is held for the next conversation, which begins with
//   it (TakeHeldConnection) once it is judged by answers of the names that
//   came after it was held, or in the second before (JudgeHeldConnection);
//   while it is held, the waits ask for the names again as the rule of the
//   names lets them, once a second (protocol/server_names.h), and an answer
//   that no longer admits it refuses it. So nothing waits in the listener's
//   queue, where strangers could crowd out the server's handshake. Nothing
//   waits on the network then: a check of who connects takes the addresses
//   that stand and leaves the look-ups it begins on their way (all names at
//   once), and their answers are taken by the waits as they come;
// - the data wait takes the connection from the control peer's address, and
//   none when two or more from that address wait at the same moment;
// - a connection taken while a name look-up is on its way (by a wait of a
//   look-up waited for, whatever road led into it, or while the names'
//   look-ups of a check between conversations are on their way), from an
//   address that the addresses that stand do not admit while the answers
//   may change them (ConfiguredServers::settled), is neither refused nor
//   admitted then: it is held, one per address (a later one from the
//   address replaces it), at most 64 of them (past that, a connection is
//   judged by the addresses that stand). Once the look-ups on their way when
//   it was taken have ended (not those begun later, a name asked again
//   say), it is taken off again before what waits in the listener's queue
//   and judged as one that has just arrived: by the answers when the
//   look-ups were the listener's own check of the names (which serves the
//   next second), by the rule of the names otherwise; the rule in force
//   decides what becomes of it, and a configured server's connection held
//   for the next conversation so counts as judged by those answers. A wait
//   on that listener finds it ready at once then. So a server whose address
//   has just changed is let in on its first try, and strangers still cost
//   one bounded look-up.
//
// Process-wide state, single-threaded.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fd.h"

// Accepts one connection waiting on the listener, without waiting for one
// (the listener is made non-blocking). A connection from an address that is
// not a configured server is refused (closed with the others refused, logged
// once per address and minute) and the next one is taken. Returns the new descriptor
// (close-on-exec, owned by the caller) with its peer in *peer; -1 when none
// waits (errno EAGAIN: also after a long run of refused connections, so that
// the caller's wait goes on) or the accept failed (errno set).
int AcceptFromServer(int listener, sockaddr_in* peer);

// Takes every connection waiting on the listener now. Those from the address
// `want` (when not NULL) are appended to *wanted in the order of their
// arrival; every other one is refused, a stranger's as by AcceptFromServer,
// a configured server's logged once per address and minute with `why`. The
// check waits on no look-up: it takes the addresses that stand and leaves
// the look-ups it begins on their way (a connection those may admit is held
// for their answers, see above). 0, or -1 when an accept failed (errno set).
int TakeWaitingConnections(int listener, const in_addr* want, std::vector<UniqueFd>* wanted, const char* why);

// Closes the refused connections that are still open (see above).
void CloseRefusedConnections(void);

// A conversation has begun (its control channel is open): from now on every
// wait that goes through PollWatchingListener closes what arrives on the
// kept listener, until the watch ends, the session state is set to end
// (SHUTTING DOWN, RESET CONNECTION) or the peer is gone. A connection still
// held for a next conversation is closed. Nothing happens in a program that
// keeps no listener.
void ListenerWatchBegin(void);
// The conversation ends (or none is on): what waits on the kept listener now
// is closed when a conversation was on (it came during it) and was not over
// before (the session set to end, the peer gone), and from now until the
// next conversation begins the waits take what arrives by the rule between
// conversations (strangers closed, the server's latest connection held).
// Called where the end is decided, before the last packet of the
// conversation goes out.
void ListenerWatchEnd(void);
// The conversation's peer is gone (a disconnect found on a channel): the
// conversation is over for the watch. Unlike ListenerWatchEnd, nothing that
// waits on the kept listener now is closed as having come during it (a
// server that hung up connects again at once, before its hang-up is read):
// what waits and what comes are taken by the rule between conversations.
void ListenerWatchPeerGone(void);
// Takes what waits on the watched listener now, by the rule in force; does
// nothing while no watch is on.
void ListenerWatchTakeWaiting(void);

// The kept listener while a watch is on and it is not itself the listener
// of a channel (the control channel's before the accept, the data channel's
// when the data port is the control port); -1 otherwise.
int WatchedListener(void);

// poll(2) over the caller's descriptors (none: count 0) that also watches the
// kept listener (WatchedListener): whenever that becomes readable meanwhile,
// what waits on it is taken by the rule in force and the wait goes on for
// the rest of the time. The answers of the names' look-ups on their way are
// taken as they come (and at their limits), and the connection held is
// judged by them. A listener (the kept one, or one of the caller's polled
// for POLLIN) that holds connections taken during a look-up is ready at
// once when no look-up is on its way any more: the kept one's are taken by
// the rule then, a caller's is reported readable (POLLIN). Returns as poll
// does for the caller's descriptors:
// the number with events (revents set), 0 at the time-out, -1 on failure
// (errno set; EINTR when a signal ended the wait early). ms below 0 counts
// as 0.
int PollWatchingListener(pollfd* fds, nfds_t count, int64_t ms);

// A procedure that runs once, the first time the program is about to accept
// on its kept listener (AcceptControl calls RunBeforeFirstAccept): a
// daemon's successor takes over from its predecessor there, so that the
// predecessor watches the listener up to that moment. NULL: none.
void SetBeforeFirstAccept(void (*proc)(void));
// Runs that procedure unless it has run already.
void RunBeforeFirstAccept(void);

// Judges the configured server's connection held for the next
// conversation, when one is held, by the answers that have come, without
// waiting: every name needs an answer that came at or after a second before
// it arrived (an answer serves a second; for one held for the answers of
// look-ups on their way when it came, those answers count; for one taken
// over from a predecessor, the addresses its notes give), and the names
// without one are asked, all at once, as the rule of the names lets them; a
// name left unanswered within its pause is not asked for it
// (protocol/server_names.h). Once every name has an answer for it, it is
// refused (closed, logged) when the addresses that stand no longer admit
// its peer; and so at any later answer (the waits ask for the names again
// while it is held, once a second): an answer may take its address from the
// name.
void JudgeHeldConnection(void);
// The configured server's connection held for the next conversation, judged
// (JudgeHeldConnection) once the look-ups that judge it have ended (waited
// for, watching the kept listener, 2 look-up limits at most; where one is
// unanswered, the name's last addresses stand), and handed to the caller
// (who owns and closes it) with its peer in *peer; one refused then, or
// whose peer has hung up meanwhile, is closed and not handed out. -1 when
// none is held.
int TakeHeldConnection(sockaddr_in* peer);
// As TakeHeldConnection, for the hand-over to a successor, without waiting:
// the freshest answers that have come judge the connection, and where a
// look-up for it has not ended yet, the name's last addresses stand.
int PassHeldConnection(sockaddr_in* peer);
// Between conversations, before the hand-over to a successor: waits,
// watching the kept listener, until the connection held has an answer of
// every name (JudgeHeldConnection), and the look-ups that connections taken
// before the wait wait for have ended (2 look-up limits at most; not those
// that connections coming meanwhile, strangers' checks or the names asked
// again begin), and judges by their answers what was held for them, so that
// the hand-over finds everything judged. The look-ups begin when the
// connection is held: for a server that connects again as its Disconnect is
// answered they have ended, or run out their limit, with the pause.
void ListenerWatchSettle(void);
// Closes the connection held for the next conversation (the server tries
// again), without judging it. True, with its peer in *peer, when one was
// held.
bool CloseHeldConnection(sockaddr_in* peer);
// A connection handed in from outside the process (by the predecessor of a
// stand-alone daemon), taken over: it is held for the next conversation when
// it is a connected IPv4 TCP socket whose peer is a configured server (by
// the addresses that stand for the names, without a look-up of those this
// process has notes of: StandingServerAddresses, protocol/server_names.h;
// the predecessor judged it by the answers of the pause, which its notes
// give) and whose local port is the kept listener's; otherwise it is closed
// (while a look-up waits, a peer it cannot judge yet is held as one taken
// off the kept listener, see above). True when it is held for the next
// conversation.
bool AdoptHeldConnection(int fd);

// The layout of the refusal notes as they pass to a successor. The structs
// give the offsets and sizes; every word is written and read big-endian
// (protocol/byteorder.h), never as the struct in memory.
struct RefusalNotesHeader {
  uint32_t magic;           // kRefusalNotesMagic
  uint32_t count;           // records that follow: at most kRefusalNotesMost
  uint32_t other_unlogged;  // refusals from addresses beyond the table since their last line
  uint32_t other_age_ms;    // how long ago that line was logged; kRefusalNoteNoLine: none
};
struct RefusalNoteRecord {
  uint32_t address;   // the IPv4 address (its value as a number)
  uint32_t unlogged;  // refusals from it since its last line
  uint32_t age_ms;    // how long ago its last line was logged
  uint32_t reserved;  // 0
};
static_assert(sizeof(RefusalNotesHeader) == 16, "the header of the refusal notes is four 32-bit words");
static_assert(sizeof(RefusalNoteRecord) == 16, "a refusal note is four 32-bit words");
constexpr uint32_t kRefusalNotesMagic = 0x5A514E31;  // "ZQN1"
constexpr uint32_t kRefusalNoteNoLine = 0xFFFFFFFF;
// The addresses remembered at a time (and so the most records).
constexpr uint32_t kRefusalNotesMost = 256;

// The notes of the refusals logged (address, when its last line was logged,
// refusals counted since), as the bytes that pass to a successor: a
// RefusalNotesHeader and count RefusalNoteRecords, every word big-endian.
std::string RefusalNotesSave(void);
// Takes over the notes of such bytes (from a predecessor) into the notes of
// this process, where it has none for the address yet. False, with nothing
// taken, when the bytes are not a whole set of notes (lengths, count and
// marker are checked before anything is read).
bool RefusalNotesLoad(const uint8_t* bytes, size_t size);
