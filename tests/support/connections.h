// Connections a test makes to a listener from a chosen local address (a
// second loopback address stands in for another host), and whether the
// listening side closed them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runtime/fd.h"
#include "tests/support/accept_queue.h"
#include "tests/support/wait.h"

namespace zqtest {

// A connection from `source` to 127.0.0.1:port on a socket of the given
// extra type flags (SOCK_NONBLOCK: the connect is only begun); invalid when it
// could not be made or begun.
inline UniqueFd ConnectFromWith(const char* source, int port, int flags) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || inet_aton(source, &from.sin_addr) == 0 ||
      bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
       ((flags & SOCK_NONBLOCK) == 0 || errno != EINPROGRESS)))
    return UniqueFd();
  return fd;
}

// A connection from `source` to 127.0.0.1:port, connected (the handshake
// done); invalid when it could not be made.
inline UniqueFd ConnectedFrom(const char* source, int port) { return ConnectFromWith(source, port, 0); }

// A connection from `source` to 127.0.0.1:port, begun on a non-blocking
// socket without waiting for the handshake; invalid when it could not be
// begun.
inline UniqueFd BeginConnectFrom(const char* source, int port) {
  return ConnectFromWith(source, port, SOCK_NONBLOCK);
}

// True once the handshake of a connection begun by BeginConnectFrom is done.
inline bool HandshakeDone(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int error = -1;
  socklen_t length = sizeof error;
  return poll(&p, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A connection from `source` to 127.0.0.1:port, returned once it waits in the
// listener's accept queue (the queue grew: for a listener that nobody accepts
// on meanwhile); invalid when it could not be made or did not show there.
inline UniqueFd ConnectFrom(const char* source, int port) {
  const int before = AcceptQueueLength(port);
  UniqueFd fd = ConnectedFrom(source, port);
  if (!fd || !WaitUntil([&] { return AcceptQueueLength(port) > before; })) return UniqueFd();
  return fd;
}

// True once the other side has closed the connection (end of file or a
// reset) within the seconds; bytes it sent first are read and dropped.
inline bool ClosedByPeer(int fd, double seconds = kGenerousSeconds) {
  return WaitUntil(
      [&] {
        char buffer[256];
        ssize_t r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      },
      seconds);
}

// Connects from `source` to 127.0.0.1:port and measures how long the
// listening side keeps the connection open: the seconds from the end of the
// handshake (connect returned) to the end of file or reset; -1 when the
// connection could not be made or was still open after `limit` seconds.
inline double SecondsUntilClosed(const char* source, int port, double limit) {
  UniqueFd fd = ConnectedFrom(source, port);
  if (!fd) return -1;
  const auto start = std::chrono::steady_clock::now();
  if (!ClosedByPeer(fd.get(), limit)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True while the connection is open on both sides: nothing to read and no
// end of file.
inline bool StillOpen(int fd) {
  char c;
  ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace zqtest
