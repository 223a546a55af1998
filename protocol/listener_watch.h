// What a program in server direction does with the connections that arrive
// on its listeners: the control listener that a stand-alone daemon keeps for
// its whole run (channel.Listen_fd) and the data listener of a conversation.
//
// One rule holds for the whole conversation:
// - a connection from an address that is not a configured server
//   (IsConfiguredServer) is closed at once and counts for nothing; the
//   closing is logged once per address and minute, not per connection;
// - while a conversation is on, every wait of the channel layer (and of the
//   job runner) also watches the kept listener and closes what arrives on it,
//   a configured server's connection too (the server tries again later), so
//   that nothing waits there for the next daemon;
// - the data wait takes the connection from the control peer's address, and
//   none when two or more from that address wait at the same moment.
//
// Process-wide state, single-threaded.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstdint>
#include <vector>

#include "runtime/fd.h"

// Accepts one connection waiting on the listener, without waiting for one
// (the listener is made non-blocking). A connection from an address that is
// not a configured server is closed at once (logged once per address and
// minute) and the next one is taken. Returns the new descriptor
// (close-on-exec, owned by the caller) with its peer in *peer; -1 when none
// waits (errno EAGAIN: also after a long run of refused connections, so that
// the caller's wait goes on) or the accept failed (errno set).
int AcceptFromServer(int listener, sockaddr_in* peer);

// Takes every connection waiting on the listener now. Those from the address
// `want` (when not NULL) are appended to *wanted in the order of their
// arrival; every other one is closed at once, a stranger's as by
// AcceptFromServer, a configured server's logged once per address and minute
// with `why`. 0, or -1 when an accept failed (errno set).
int TakeWaitingConnections(int listener, const in_addr* want, std::vector<UniqueFd>* wanted, const char* why);

// A conversation has begun (its control channel is open): from now on every
// wait that goes through PollWatchingListener closes what arrives on the
// kept listener. Nothing happens in a program that keeps no listener.
void ListenerWatchBegin(void);
// The conversation ends: what waits on the kept listener now is closed and
// the watch stops, so that what arrives later waits for the next
// conversation (the successor's). Does nothing when no watch is on.
void ListenerWatchEnd(void);

// The kept listener while the watch is on and it is not itself the listener
// of a channel (the control channel's before the accept, the data channel's
// when the data port is the control port); -1 otherwise.
int WatchedListener(void);

// poll(2) over the caller's descriptors that also watches the kept listener
// (WatchedListener): whenever that becomes readable meanwhile, what waits on
// it is closed (TakeWaitingConnections) and the wait goes on for the rest of
// the time. Returns as poll does for the caller's descriptors: the number
// with events (revents set), 0 at the time-out, -1 on failure (errno set).
int PollWatchingListener(pollfd* fds, nfds_t count, int64_t ms);
