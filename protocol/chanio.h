// Byte moves on one channel, plain or through its SSL object, for the
// channel layer's own loops. None of them waits: a plain read follows a wait
// for readability, a plain send never blocks (MSG_DONTWAIT) and raises no
// SIGPIPE, and SSL sockets are non-blocking.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

typedef struct ssl_st SSL;

// Nothing can be read or written at the moment (an incomplete SSL record, a
// full send buffer); not an error.
constexpr ssize_t CHAN_AGAIN = -2;

// The descriptor of the channel (515 control, anything else data).
int ChanFd(int chan);
// The channel's SSL object when SSL is on, else NULL.
SSL* ChanSsl(int chan);

// Reads up to n bytes from the descriptor (through ssl when not NULL).
// Returns the bytes read, 0 at the end of the stream, -1 on failure (errno
// set; a failed SSL record gives ECONNABORTED) or CHAN_AGAIN. peek leaves
// the bytes in place.
ssize_t ChanRecvFd(int fd, SSL* ssl, void* buffer, size_t n, bool peek = false);
// Writes up to n bytes without waiting. Returns the bytes written, CHAN_AGAIN
// when none could be written now, or -1 on failure (errno set).
ssize_t ChanSendFd(int fd, SSL* ssl, const void* buffer, size_t n);

// Waits up to ms milliseconds for the events (POLLIN, POLLOUT) on the
// descriptor, watching the kept listener meanwhile (PollWatchingListener).
// 1 ready (or an error condition), 0 time-out, -1 failed (errno).
int ChanPoll(int fd, short events, int64_t ms);

// Blocks SIGPIPE for the life of the object around an SSL call that may
// write (OpenSSL writes with write(2), which raises it on a closed
// connection) and takes away a SIGPIPE raised meanwhile, so that the call
// fails with EPIPE instead of ending the process.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool blocked_ = false;
  bool was_pending_ = false;
};
