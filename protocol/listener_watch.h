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
//   once a wait has emptied it, at the start of the next wait or when the
//   wait that took them ends (CloseRefusedConnections; also when the
//   channels open or close), not one by one as they are accepted: a flood
//   that opens a new connection as soon as one is closed would otherwise
//   fill the queue again as fast as it is emptied, and the server's
//   handshake (which can only land in a queue with room), right after the
//   daemon's "Dis_f:ok" or "Connect", would be dropped again and again;
// - while a conversation is on, every wait of the channel layer (and of the
//   job runner and the child runner) also watches the kept listener and
//   closes what arrives on it, a configured server's connection too (the
//   server tries again later); the check that tells which of the two it was
//   (for the log) takes the addresses that stand, and begins no look-up;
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
//   too: strangers are closed, and the latest connection of a configured
//   server is held for the next conversation, which begins with it
//   (TakeHeldConnection). So nothing waits in the listener's queue, where
//   strangers could crowd out the server's handshake. Nothing waits on the
//   network then: the look-ups a connection needs are begun and left on
//   their way, and their answers are taken by the waits as they come;
// - a connection is admitted only on an answer to a look-up that began after
//   it came, or by what stands without a look-up (a dotted address, the last
//   addresses of a name left unanswered within its pause): JudgeServerPeer,
//   protocol/server_names.h. An earlier answer judges nothing of it, whatever
//   it gives. One that is neither admitted nor refused by what it may be
//   judged by now is taken off the queue all the same and waits, one per
//   address (a later one from the address replaces it), at most 64 that the
//   addresses that stand do not admit (past that, such a connection is
//   refused), for the names' next look-ups, which begin as the rule of the
//   names lets them (a second after the last answer, once the one on its
//   way has ended; all at once, after the last of the connections taken
//   together): the first answer that admits it admits it, and it is refused
//   once every name has answered after it came and none admits it. It waits
//   a second at most (and the rest of a look-up on its way when it came)
//   before that look-up begins. So the old address of a server whose name
//   has moved is refused, whenever it connects after the move, and a server
//   whose address has just changed is let in on its first try: its
//   connection is held for the next conversation from that answer on when
//   it came between conversations, or found by the next accept (the
//   listener is ready then) when it came to the listener the accept waits
//   on;
// - the connection held stays judged while it is held: the names that give
//   its address are asked again as the rule of the names lets them (once a
//   second at most, one look-up at a time, whoever connects), and every
//   answer judges it again: one that no longer admits it refuses it, or
//   makes it wait for the other names' answers. What admitted it without a
//   look-up (a name unanswered within its pause) admits it only while that
//   stands: once the pause ends, it waits for the answer of the look-up
//   that begins then. It is greeted (TakeHeldConnection, in this process or
//   in a successor that takes it over) only on an answer given less than a
//   second before, or on what stands without a look-up; one whose answer is
//   older waits for a look-up begun from then on. So a move of the name is
//   seen before the greeting, but for one within that second;
// - the connection held, and one from an address that the addresses that
//   stand give (the server's, until an answer says otherwise) that waits
//   for answers, are the ones the hand-over to a successor waits for: while
//   a look-up of the names that give its address is on its way
//   (ListenerWatchSettle), so that the successor takes the server's
//   connection judged. Strangers' connections are not waited for, nor
//   look-ups the rule lets begin only later: the successor takes the
//   connections over as they are (TakeUnjudgedConnections,
//   AdoptUnjudgedConnection) and judges them by its own look-ups;
// - the data wait takes the connection from the control peer's address, and
//   none when two or more from that address wait at the same moment.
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

// Accepts one connection the configured servers admit, without waiting for
// one (the listener is made non-blocking): first one that waited for
// answers and has been admitted since, then those waiting in the queue,
// each judged as it is taken (see above): a refused one is closed (with the
// others refused, logged once per address and minute), one that waits for
// answers is kept, and the next one is taken. Returns the new descriptor
// (close-on-exec, owned by the caller) with its peer in *peer; -1 when none
// waits (errno EAGAIN: also after a long run of refused connections, so that
// the caller's wait goes on) or the accept failed (errno set).
int AcceptFromServer(int listener, sockaddr_in* peer);

// Takes every connection waiting on the listener now. Those from the address
// `want` (when not NULL) are appended to *wanted in the order of their
// arrival; every other one is refused, a stranger's as by AcceptFromServer,
// a configured server's logged once per address and minute with `why`. The
// check waits on no look-up and begins none: it tells a stranger from the
// server by the addresses that stand. 0, or -1 when an accept failed (errno
// set).
int TakeWaitingConnections(int listener, const in_addr* want, std::vector<UniqueFd>* wanted, const char* why);

// Closes the refused connections that are still open (see above).
void CloseRefusedConnections(void);

// A conversation has begun (its control channel is open): from now on every
// wait that goes through PollWatchingListener closes what arrives on the
// kept listener, until the watch ends, the session state is set to end
// (SHUTTING DOWN, RESET CONNECTION) or the peer is gone. A connection still
// held for a next conversation is closed, and so are those taken off the
// kept listener that wait for answers. Nothing happens in a program that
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
// taken as they come (and at their limits), the connections that wait for
// answers are judged by them, and the look-ups they wait for begin when
// the rule of the names lets them. A listener polled for POLLIN from which
// a connection judged admitted waits for its accept is reported readable
// (POLLIN) at once. Returns as poll does for the caller's descriptors: the
// number with events (revents set), 0 at the time-out, -1 on failure (errno
// set; EINTR when a signal ended the wait early). ms below 0 counts as 0.
int PollWatchingListener(pollfd* fds, nfds_t count, int64_t ms);
// PollWatchingListener, but for the kept listener, which is left alone
// (nothing is taken off it, nothing judged admitted is held): the answers
// of the names' look-ups are taken as they come, and the connection held
// and those that wait for answers judged by them, for a wait that must not
// take what arrives on the listener (the wait for a successor's greeting).
int PollTendingLookUps(pollfd* fds, nfds_t count, int64_t ms);

// A procedure that runs once, the first time the program is about to accept
// on its kept listener (AcceptControl calls RunBeforeFirstAccept): a
// daemon's successor takes over from its predecessor there, so that the
// predecessor watches the listener up to that moment. NULL: none.
void SetBeforeFirstAccept(void (*proc)(void));
// Runs that procedure unless it has run already.
void RunBeforeFirstAccept(void);

// The configured server's connection held for the next conversation,
// admitted by answers given after it came (or by the predecessor's, which
// its notes give), handed to the caller (who owns and closes it) with its
// peer in *peer, without waiting, when it may be greeted now: admitted by
// an answer given less than a second before, or by what stands without a
// look-up (a dotted address, a name unanswered within its pause). One
// admitted by an older answer is not handed out: it waits for the answer
// of a look-up begun from now on, as a connection that came now (found by
// the next accept of the kept listener, TakeUnjudgedConnections passes it
// on). One whose peer has hung up meanwhile is closed and not handed out.
// -1 when none is handed out.
int TakeHeldConnection(sockaddr_in* peer);
// Between conversations, before the hand-over to a successor: takes what
// waits on the kept listener, begins the look-ups due for the connection
// held and for connections from an address that the addresses that stand
// give (the server's, likely), and waits, watching the listener, while the
// connection held or such a connection waits for a look-up of the names
// that give its address that is on its way (2 look-up limits at most), so
// that the server's connection goes to the successor judged by the latest
// answer and no look-up that may admit or refuse it ends with this
// process. It waits for no other look-up, and begins none for strangers:
// their connections, and those whose look-ups the rule lets begin only
// later, go to the successor as they are (TakeUnjudgedConnections), which
// asks the names when the rule lets it.
void ListenerWatchSettle(void);
// The connections taken off the kept listener that wait for answers, for
// the hand-over to a successor: handed to the caller (who owns them), those
// from an address that the addresses that stand give first, each part in
// the order of arrival.
std::vector<UniqueFd> TakeUnjudgedConnections(void);
// Closes the connection held for the next conversation (the server tries
// again), without judging it. True, with its peer in *peer, when one was
// held.
bool CloseHeldConnection(sockaddr_in* peer);
// A connection handed in from outside the process (by the predecessor of a
// stand-alone daemon) that the predecessor held for the next conversation,
// taken over: it is held for the next conversation when it is a connected
// IPv4 TCP socket whose local port is the kept listener's and which may be
// greeted now by the names' notes taken over (no look-up): a note's answer
// given less than a second before gives its peer's address, or a name that
// stands does (see TakeHeldConnection). One they do not admit so is taken
// over as AdoptUnjudgedConnection does (judged by this process's look-ups);
// any other is closed. True when it is held for the next conversation.
bool AdoptHeldConnection(int fd);
// A connection handed in from outside the process that waited in the
// predecessor for answers (TakeUnjudgedConnections), taken over: when it is
// a connected IPv4 TCP socket of the kept listener's port, it is judged as
// one that came to the kept listener now (every answer of this process is
// older than it here): refused (closed, logged), admitted by what stands
// without a look-up (found by the next accept), or left to wait for this
// process's look-ups (see above); any other is closed. True unless it was
// closed.
bool AdoptUnjudgedConnection(int fd);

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
