// The hand-over of a stand-alone zqclientd to its successor, the fresh
// process that serves the next conversation.
//
// The predecessor starts the successor with two descriptors kept open across
// the exec, each named in an environment variable: the control listener
// (ZQCLIENTD_LISTEN_FD), so that the port is never free, and its end of a
// socket pair, the hand-over link (ZQCLIENTD_HANDOVER_FD). The successor
// greets over the link first thing; until then the predecessor leaves the
// listener alone. From the greeting on (or from the moment the predecessor
// leaves a successor to run without one) the pid file names the successor.
// Until the successor is ready to accept, the predecessor watches the
// listener as between conversations (strangers closed, the server's
// connection held for the next conversation once answers given after it
// came admit it, and judged by the answers that come while it is held:
// protocol/listener_watch.h). The successor then asks over the link; the
// predecessor answers at once, without a look-up, with its notes of the
// refusals logged and the held connection when an answer given less than a
// second before admits it (TakeHeldConnection), then passes on its notes of
// the configured servers' names (their last addresses and look-ups,
// protocol/server_names.h), then the connections that wait for answers of
// look-ups begun after they came (TakeUnjudgedConnections: strangers', a
// server's whose address has just changed, say, and the held one whose
// answer is older), which the successor judges by its own look-ups, and
// ends. A successor that ends after its greeting and before it asks
// (killed, say) ends the predecessor too, and the pid file that names it is
// removed.
//
// A successor that cannot be started does not end the service: a refused
// pipe or fork, a failed exec, a start not at its exec within the bound (it
// is killed), and a successor that ends before its greeting (a program that
// fails as it loads, say: no signal sent through the pid file, which did
// not name it yet, can have ended it). The predecessor logs the failure
// once, keeps the listener as between conversations (strangers closed, the
// server's connection held, for the successor that finally takes over) and
// starts a successor again after a pause that doubles from a second up to a
// minute, until one takes over or a stop signal comes. No process of a
// start given up runs on: the successor waits before its exec for the
// predecessor's word, which comes only once the predecessor knows its
// process id, and the next start waits for the end of the killed
// processes, at the most for the bound of a start (a process killed in an
// uninterruptible wait ends only when that wait ends, and cannot run
// again).
//
// A successor that does not greet (a build that does not know the link,
// which every connection then reaches), one that sends what is no hand-over
// message, and one that greeted but does not ask (while the wait file does
// not hold it) take nothing over: the predecessor closes the connection it
// held (the server tries again) and ends, and the pid file goes on naming
// the successor. A successor that does not greet is known as soon as /proc
// shows it waiting for connections on the listener with nothing said on the
// link (one that greets does so first thing, before any such wait). Each
// wait of one side for the other (Patience, runtime/process_progress.h) has
// three bounds. It runs out a short time (seconds) after the other last
// showed a sign of moving on (it used CPU time, runs or waits for a
// processor or a disk), so that a start slowed down by a busy machine is
// waited for; at the most after half a minute of the other's own time (the
// time it ran, and the time the CPU quota of its control groups held it
// back, but not the time it waited for a processor of a busy machine), so
// that one that hangs or spins does not hold the other; and, whatever /proc
// shows, after two minutes of real time, so that not even a process that a
// busy machine hardly lets run holds the other longer. A successor that
// greets does so within seconds beside three busy loops per processor. The
// wait for the ask begins anew whenever the wait file exists (which holds
// the successor for as long as it exists). The start of the successor up to
// its exec has the same bound of two minutes (a test build takes a shorter
// one from the environment variable ZQ_TEST_START_LIMIT_MS, in
// milliseconds; release builds ignore it).
//
// From before the successor is started until the predecessor ends, its stop
// signals (SIGTERM, SIGINT, SIGHUP and SIGQUIT, those whose action is the
// default and that are not blocked) are held: one that comes is passed on to
// the successor, and the predecessor ends by it too once the successor has
// ended (the pid file that names the successor is removed then), so that a
// stop signal sent to the process the pid file named a moment before still
// stops the daemon. One that comes while no successor runs (a start, or the
// pause after a failed one) kills the start and ends the predecessor by the
// signal, the pid file that names it removed.
//
// Process-wide state, single-threaded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What the hand-over variables named at start: each variable's text (for the
// log) and the descriptor, when the text is a number of 3 or more that named
// an open descriptor of the kind the variable is for (-1 otherwise). Whether
// the listener is the predecessor's is decided once the control port is
// known (KeepControlListener).
struct Handover {
  bool named = false;  // the listener variable
  std::string text;
  int fd = -1;
  bool link_named = false;  // the link variable: a connected local sequenced-packet socket
  std::string link_text;
  int link_fd = -1;
};

// The third message of the predecessor's answer (one packet): the
// connections that wait for answers, as descriptors, with this record of
// two big-endian words.
struct HandOverUnjudged {
  uint32_t magic;  // kHandOverUnjudgedMagic
  uint32_t count;  // the descriptors the message carries: at most kHandOverUnjudgedMost
};
static_assert(sizeof(HandOverUnjudged) == 8, "the record of the connections passed on is two 32-bit words");
constexpr uint32_t kHandOverUnjudgedMagic = 0x5A515531;  // "ZQU1"
constexpr uint32_t kHandOverUnjudgedMost = 64;
// Whether the packet (size bytes; NULL counts as empty), which came with
// `descriptors` descriptors from another process, is such a record that
// counts them.
bool ReadHandOverUnjudged(const uint8_t* bytes, size_t size, size_t descriptors);

// A message of the successor over the link (one packet): two big-endian
// words. The successor sends kHandOverHello first thing after its exec and
// kHandOverAsk once it is about to accept.
struct HandOverRequest {
  uint32_t magic;  // kHandOverMagic
  uint32_t kind;   // kHandOverAsk or kHandOverHello
};
static_assert(sizeof(HandOverRequest) == 8, "the hand-over request is two 32-bit words");
constexpr uint32_t kHandOverMagic = 0x5A514831;  // "ZQH1"
constexpr uint32_t kHandOverAsk = 1;
constexpr uint32_t kHandOverHello = 2;

// What a packet that came over the link from the successor is.
enum class HandOverMessage {
  kHello,  // the greeting
  kAsk,    // the ask for the hand-over
  kOther,  // no hand-over message: another length, marker or kind
};
// Reads the packet (size bytes; NULL counts as empty), which comes from
// another process and is checked as such.
HandOverMessage ReadHandOverMessage(const uint8_t* bytes, size_t size);

// Reads both hand-over variables first thing (before this process opens a
// descriptor of its own, so that a number can only name an inherited one)
// and removes them, so that nothing this process starts sees them. A link
// descriptor that is taken is made close-on-exec at once.
Handover TakeHandover();

// Stand-alone successor, first thing after the mode is known (before the
// wait file can hold it): greets the predecessor over the link that
// TakeHandover took, so that the predecessor knows a successor that takes
// the hand-over over the link. Nothing happens without a link; a predecessor
// that is gone is found out when the successor asks.
void GreetPredecessor(const Handover& handover);

// The variables are not for this process (a daemon under the inet daemon):
// logged, and an inherited descriptor is left open but made close-on-exec,
// so that neither the programs this daemon starts nor a successor inherit
// it.
void IgnoreHandover(const Handover& handover, const char* why);

// Stand-alone: the control listener that the daemon keeps open for its whole
// run and hands to its successor, so that the port is never free. The
// predecessor's listener is taken when the variable names a listening IPv4
// TCP socket bound to the control port; otherwise the port is bound, and a
// port that cannot be bound ends the daemon with status 1. Only when the
// predecessor's listener could not be made this process's own (it is then
// closed) is the bind tried again, with growing pauses, for as long as it
// takes.
void KeepControlListener(const Handover& handover);

// Successor, once it keeps its listener: arranges that the first time it is
// about to accept there (SetBeforeFirstAccept), it asks the predecessor over
// the link for the hand-over, takes over its refusal notes, its notes of the
// server names, the connection it held (checked as AdoptHeldConnection
// does, against the names' addresses taken over) and those that wait for
// answers (AdoptUnjudgedConnection), and closes the link; up to that moment
// the predecessor watches the listener. Without a link, or when
// the predecessor does not answer in time (see above), the daemon goes on
// with nothing taken over; a predecessor that passes no notes of the server
// names (an earlier build) leaves them to be looked up.
void TakeOverAtFirstAccept(const Handover& handover);

// Stand-alone, at the end of a conversation: hands over to a successor (see
// above), which is started as a detached grandchild that executes
// <bin>/zqclientd with the original arguments, the environment, signal mask
// and ignored signals this daemon was started with (SaveStartEnvironment,
// SaveStartSignals), the control listener (when there is one) and the
// successor's end of the link kept open across the exec and named in the
// environment. Without a listener the successor binds the port itself,
// after a pause of a second that lets the port become free. Before each
// start the server's connection (held, or waiting) whose names' look-up is
// on its way gets its answer (ListenerWatchSettle), and nothing else is
// waited for. The stop signals are held from before the first start on for
// the rest of this process's run (see above). Returns when this process may
// end: the successor has taken over, is gone, or takes nothing over. A
// successor that cannot be started (a failed fork or exec, a start not at
// its exec within the bound, a successor that ends before its greeting) is
// started again after a pause that doubles from a second up to a minute,
// each failure logged once, while this process watches the listener as
// between conversations (the connection held stays held); a stop signal
// meanwhile ends it (does not return).
void HandOverToSuccessor(char** argv);
