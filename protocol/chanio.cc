// Non-waiting byte moves on a channel, plain or under SSL.
#include "protocol/chanio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "protocol/channel.h"
#include "protocol/listener_watch.h"

namespace {

// Moves bytes over a plain socket or through OpenSSL and gives both the same results: a count,
// CHAN_AGAIN, or -1 with errno set, with 0 marking the end of a stream on reads. ChanFd and
// ChanSsl pick the handles of a channel, ChanRecvFd and ChanSendFd make one move, and ChanPoll is
// the separate wait for readiness. SSL results of 0 or less go through SslOutcome. Sizes are
// clamped because the SSL calls take an int.
int ClampInt(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Maps the outcome of an SSL call that returned r <= 0.
ssize_t SslOutcome(SSL* ssl, int r) {
  // SSL_get_error also looks at the thread's error queue, so it has to run before ERR_clear_error
  // empties it.
  int err = SSL_get_error(ssl, r);
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      return CHAN_AGAIN;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return 0;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (errno == 0) return 0;  // the peer closed without a close alert
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return CHAN_AGAIN;
      return -1;
    default:
      ERR_clear_error();
      // A protocol failure need not set errno, so it is given a fixed value that callers can
      // report.
      errno = ECONNABORTED;
      return -1;
  }
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // Noted before blocking, so that the destructor leaves alone a SIGPIPE that was pending before
  // this object existed.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_) == 0;
}

SigpipeGuard::~SigpipeGuard() {
  if (!blocked_) return;
  // The signal calls below may change errno, which the caller still needs from the failed write.
  int saved = errno;
  if (!was_pending_) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      // The zero time-out makes sigtimedwait take the pending signal without waiting.
      timespec zero{};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
  }
  // The old mask comes back only after the signal is taken; otherwise SIGPIPE would be delivered
  // here.
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}

int ChanFd(int chan) { return chan == CONTROL_CHANNEL ? channel.Control_fd : channel.Data_fd; }

SSL* ChanSsl(int chan) {
  if (!channel.Use_ssl) return nullptr;
  return chan == CONTROL_CHANNEL ? channel.Control_ssl : channel.Data_ssl;
}

ssize_t ChanRecvFd(int fd, SSL* ssl, void* buffer, size_t n, bool peek) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (n == 0) return 0;
  if (ssl != nullptr) {
    // SslOutcome reads errno 0 as a close by the peer, so a value left from an earlier call would
    // turn that close into an error.
    errno = 0;
    int r = peek ? SSL_peek(ssl, buffer, ClampInt(n)) : SSL_read(ssl, buffer, ClampInt(n));
    if (r > 0) return r;
    return SslOutcome(ssl, r);
  }
  for (;;) {
    ssize_t r = recv(fd, buffer, n, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return CHAN_AGAIN;
    return -1;
  }
}

ssize_t ChanSendFd(int fd, SSL* ssl, const void* buffer, size_t n) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (n == 0) return 0;
  if (ssl != nullptr) {
    SigpipeGuard guard;
    errno = 0;
    int r = SSL_write(ssl, buffer, ClampInt(n));
    if (r > 0) return r;
    ssize_t outcome = SslOutcome(ssl, r);
    if (outcome == 0) {  // the peer closed: a write cannot go on
      errno = EPIPE;
      return -1;
    }
    return outcome;
  }
  for (;;) {
    ssize_t r = send(fd, buffer, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    // Nothing was sent although n is not 0, so this is reported as no progress for now.
    if (r >= 0) return r == 0 ? CHAN_AGAIN : r;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return CHAN_AGAIN;
    return -1;
  }
}

int ChanPoll(int fd, short events, int64_t ms) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd p{};
  p.fd = fd;
  p.events = events;
  int r = PollWatchingListener(&p, 1, ms);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}
