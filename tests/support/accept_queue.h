// The accept queue of a TCP listener, for tests that fill it before they
// connect once more.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zqtest {

// The number of connections waiting in the accept queue of the TCP listener
// on the port (any local address), as /proc/net/tcp shows it (the receive
// queue of a listening socket); -1 when nothing listens there. A listener
// with a backlog of n is full once n + 1 wait.
inline int AcceptQueueLength(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[8];
  snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues;
    words >> slot >> local >> remote >> state >> queues;
    if (state != "0A" || local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0) continue;
    size_t colon = queues.find(':');
    if (colon == std::string::npos) return -1;
    return static_cast<int>(strtol(queues.c_str() + colon + 1, nullptr, 16));
  }
  return -1;
}

// A counter of the TCP extension statistics of this network namespace
// (/proc/net/netstat, the "TcpExt:" lines), such as ListenOverflows (the
// handshakes a listener dropped because its accept queue was full: the
// client then waits for TCP's retransmission, a second and more) and
// ListenDrops (those and the other drops of a listener); -1 when it cannot
// be read.
inline long TcpExtCounter(const std::string& name) {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value)
      if (key == name) return strtol(value.c_str(), nullptr, 10);
    return -1;
  }
  return -1;
}

}  // namespace zqtest
