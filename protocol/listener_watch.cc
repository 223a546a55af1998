// The connections that arrive on the listeners of a program in server
// direction: strangers closed, the kept listener watched during a
// conversation, and the refusals logged once per address and minute.
#include "protocol/listener_watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "protocol/channel.h"
#include "protocol/proto_times.h"
#include "runtime/logger.h"

namespace {

// A refusal is logged at most once per address within this time; the ones
// in between are counted and the count goes with the next line.
constexpr int64_t kRefusalLogIntervalMs = 60 * 1000;
// The addresses remembered at a time; refusals from further addresses
// within the interval share one entry.
constexpr size_t kNotedAddresses = 256;
// Connections refused by one AcceptFromServer call, and taken by one
// TakeWaitingConnections call, before the caller's wait goes on: a stream of
// new connections cannot hold a wait for ever.
constexpr int kRefusalsPerAccept = 64;
constexpr int kTakenPerCall = 64;

constexpr char kNotConfigured[] = "not a configured server";
constexpr char kDuringConversation[] = "a conversation is in progress";

struct RefusalNote {
  int64_t last_line_ms = 0;
  unsigned long unlogged = 0;
};

std::map<uint32_t, RefusalNote> g_notes;  // by address (network order)
RefusalNote g_other_addresses;            // refusals beyond kNotedAddresses
bool g_watching = false;

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void LogRefusal(const char* function, const std::string& address, const char* why, unsigned long more,
                const char* more_from) {
  if (more == 0)
    log_printf(0, "%s: Refused a connection from %s: %s\n", function, address.c_str(), why);
  else
    log_printf(0, "%s: Refused a connection from %s: %s (%lu more from %s since the last line)\n", function,
               address.c_str(), why, more, more_from);
}

// Drops the notes whose interval has passed; a dropped note's unlogged count
// is logged first.
void PruneNotes(int64_t now) {
  for (auto it = g_notes.begin(); it != g_notes.end();) {
    if (now - it->second.last_line_ms < kRefusalLogIntervalMs) {
      ++it;
      continue;
    }
    if (it->second.unlogged > 0) {
      in_addr a{};
      a.s_addr = it->first;
      log_printf(0, "%s: %lu more connection(s) from %s were refused after the last line\n", "NoteRefusal",
                 it->second.unlogged, Dotted(a).c_str());
    }
    it = g_notes.erase(it);
  }
}

// Logs the refusal of a connection from the address, unless one from it was
// logged within the interval (then it is only counted).
void NoteRefusal(const char* function, const in_addr& address, const char* why) {
  const int64_t now = ProtoNowMs();
  auto it = g_notes.find(address.s_addr);
  if (it == g_notes.end()) {
    if (g_notes.size() >= kNotedAddresses) PruneNotes(now);
    if (g_notes.size() >= kNotedAddresses) {
      RefusalNote& other = g_other_addresses;
      if (other.last_line_ms != 0 && now - other.last_line_ms < kRefusalLogIntervalMs) {
        ++other.unlogged;
        return;
      }
      LogRefusal(function, Dotted(address), why, other.unlogged, "other addresses");
      other = RefusalNote{now, 0};
      return;
    }
    it = g_notes.emplace(address.s_addr, RefusalNote{}).first;
  } else if (now - it->second.last_line_ms < kRefusalLogIntervalMs) {
    ++it->second.unlogged;
    return;
  }
  LogRefusal(function, Dotted(address), why, it->second.unlogged, "this address");
  it->second = RefusalNote{now, 0};
}

}  // namespace

int AcceptFromServer(int listener, sockaddr_in* peer) {
  const int flags = fcntl(listener, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0 && fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  for (int round = 0; round < kRefusalsPerAccept; ++round) {
    socklen_t length = sizeof *peer;
    *peer = sockaddr_in{};
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection that went away before its accept: the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return -1;
    }
    if (peer->sin_family == AF_INET && IsConfiguredServer(peer)) return fd;
    NoteRefusal("AcceptFromServer", peer->sin_addr, kNotConfigured);
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

int TakeWaitingConnections(int listener, const in_addr* want, std::vector<UniqueFd>* wanted,
                           const char* why) {
  for (int i = 0; i < kTakenPerCall; ++i) {
    sockaddr_in peer{};
    int fd = AcceptFromServer(listener, &peer);
    if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (want != nullptr && wanted != nullptr && peer.sin_addr.s_addr == want->s_addr) {
      wanted->emplace_back(fd);
      continue;
    }
    NoteRefusal("TakeWaitingConnections", peer.sin_addr, why);
    close(fd);
  }
  return 0;
}

void ListenerWatchBegin(void) { g_watching = true; }

void ListenerWatchEnd(void) {
  const int listener = WatchedListener();
  g_watching = false;
  if (listener >= 0 && TakeWaitingConnections(listener, nullptr, nullptr, kDuringConversation) != 0)
    log_printf(0, "%s: cannot take the connections waiting on the control port: %s\n", "ListenerWatchEnd",
               strerror(errno));
}

int WatchedListener(void) {
  const int fd = channel.Listen_fd;
  if (!g_watching || fd < 0 || fd == channel.Control_fd || fd == channel.Data_fd) return -1;
  return fd;
}

int PollWatchingListener(pollfd* fds, nfds_t count, int64_t ms) {
  constexpr nfds_t kMost = 8;
  const int64_t deadline = ProtoNowMs() + std::max<int64_t>(ms, 0);
  bool watch = true;
  for (;;) {
    const int64_t left = std::max<int64_t>(deadline - ProtoNowMs(), 0);
    const int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    const int listener = watch ? WatchedListener() : -1;
    if (listener < 0 || count >= kMost) return poll(fds, count, timeout);
    pollfd all[kMost + 1];
    for (nfds_t i = 0; i < count; ++i) {
      all[i] = fds[i];
      all[i].revents = 0;
    }
    all[count] = pollfd{listener, POLLIN, 0};
    const int r = poll(all, count + 1, timeout);
    if (r < 0) return -1;
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
    const bool arrived = all[count].revents != 0;
    if (arrived && TakeWaitingConnections(listener, nullptr, nullptr, kDuringConversation) != 0) {
      log_printf(0, "%s: cannot take the connections waiting on the control port: %s\n",
                 "PollWatchingListener", strerror(errno));
      watch = false;  // this wait goes on without the listener
    }
    const int ready = r - (arrived ? 1 : 0);
    if (ready > 0 || left == 0) return ready;
  }
}
