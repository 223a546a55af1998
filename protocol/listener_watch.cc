// The connections that arrive on the listeners of a program in server
// direction: strangers closed, the kept listener watched during and between
// conversations, the server's next connection held, and the refusals logged
// once per address and minute.
#include "protocol/listener_watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>

#include "protocol/byteorder.h"
#include "protocol/channel.h"
#include "protocol/proto_times.h"
#include "protocol/server_names.h"
#include "runtime/logger.h"
#include "runtime/namelookup.h"
#include "runtime/records.h"

namespace {

// A refusal is logged at most once per address within this time; the ones
// in between are counted and the count goes with the next line.
constexpr int64_t kRefusalLogIntervalMs = 60 * 1000;
// Connections refused by one AcceptFromServer call, and taken by one
// TakeWaitingConnections call, before the caller's wait goes on: a stream of
// new connections cannot hold a wait for ever.
constexpr int kRefusalsPerAccept = 64;
constexpr int kTakenPerCall = 64;
// The refused connections held before they are closed together (the
// descriptors a flood can make this process hold at a time).
constexpr size_t kRefusedMost = 128;

// The longest wait for the answers that judge the connection held: the
// look-ups on their way when it was held or begun then, and those the rule
// lets begin only a second later.
constexpr int64_t kHeldJudgmentMostMs = 2 * kLookupLimitMs;

// The connections held at a time while a name look-up waits for its answer
// (HoldForTheAnswers): one per address, so that a flood from a few addresses
// does not crowd out the server's.
constexpr size_t kUndecidedMost = 64;

constexpr char kNotConfigured[] = "not a configured server";
constexpr char kDuringConversation[] = "a conversation is in progress";
constexpr char kReplaced[] = "a later connection of the server replaces it";
constexpr char kReplacedUndecided[] = "a later connection from this address replaces it";

struct RefusalNote {
  int64_t last_line_ms = 0;
  unsigned long unlogged = 0;
};

// What the waits do with the kept listener.
enum class Watch {
  kOff,           // nothing: the listener is left to the accept
  kConversation,  // everything that arrives is closed
  kBetween,       // strangers closed, the server's latest connection held
};

// How long a look-up of the configured servers serves the accepts (while
// master.ini stays as it was), from its end: a flood of strangers then costs
// an accept and a close apiece, not a read of master.ini and a resolution
// of the names.
constexpr int64_t kServersReuseMs = 1000;

std::map<uint32_t, RefusalNote> g_notes;  // by address (network order)
RefusalNote g_other_addresses;            // refusals beyond kRefusalNotesMost
bool g_other_logged = false;              // g_other_addresses holds a line's time
Watch g_watch = Watch::kOff;
UniqueFd g_held;  // the server's connection for the next conversation
sockaddr_in g_held_peer{};
// When the connection held arrived (ProtoNowMs; INT64_MIN: taken over from
// the predecessor, who judged it). The answers that judge it came at or
// after a second before (kAnsweredNameReuseMs): what a check then takes.
int64_t g_held_arrived = INT64_MIN;
// Every name has been asked for it (or stands by the rule), and the
// addresses that stand admit it.
bool g_held_judged = false;
// Its judgment could not begin the look-ups due for it (a caller waited for
// a look-up then): the next wait does.
bool g_held_deferred = false;
// The answers taken (ServerNameAnswers) when it was last judged: the waits
// judge it again when more have come.
uint64_t g_held_answers = 0;
void (*g_before_first_accept)(void) = nullptr;
// The connections refused since the last wait, closed together at the next
// (CloseRefusedConnections).
std::vector<UniqueFd> g_refused;

// A connection taken off a listener while a name look-up waits for its
// answer, which the addresses that stand could not judge (Judge): held until
// the look-up has returned, then taken off again in its place in the
// order of arrival (TakeUndecided) and judged.
struct Undecided {
  int listener;  // the listener it came from, as the socket it was then
  dev_t listener_dev;
  ino_t listener_ino;
  UniqueFd fd;
  sockaddr_in peer;
  // When it was taken (ProtoNowMs): it waits for the look-ups on their way
  // then, not for those begun later.
  int64_t taken_ms;
};
std::vector<Undecided> g_undecided;  // in the order of arrival

// What the configured servers make of a connection's peer.
enum class Verdict {
  kAdmitted,   // a configured server
  kRefused,    // not one
  kUndecided,  // not one by the addresses that stand, which a look-up that waits may change
};

// The configured servers as looked up at most kServersReuseMs ago, or anew
// when master.ini has changed since (another file, size or modification
// time); with the answers that have come since (of look-ups left on their
// way, notes taken over) as they stand, without a look-up. A check that
// does not wait (wait false: between conversations) leaves the look-ups it
// begins on their way.
const ConfiguredServers& RecentServers(bool wait) {
  CollectServerNameLookUps();
  if (LookupWaitedFor() || (!wait && LookupInProgress())) {
    // The addresses that stand, for this check alone: the answers on their
    // way may change them.
    static ConfiguredServers standing;
    standing = LoadConfiguredServers(false);
    return standing;
  }
  static ConfiguredServers servers;
  static int64_t loaded_ms = 0;
  static bool loaded = false;
  static uint64_t answers = 0;
  static struct stat file {};
  struct stat now_file {};
  const bool have_file = stat(State.Master_ini_path, &now_file) == 0;
  const int64_t now = ProtoNowMs();
  const bool same_file = have_file && now_file.st_dev == file.st_dev && now_file.st_ino == file.st_ino &&
                         now_file.st_size == file.st_size && now_file.st_mtim.tv_sec == file.st_mtim.tv_sec &&
                         now_file.st_mtim.tv_nsec == file.st_mtim.tv_nsec;
  if (loaded && same_file && answers != ServerNameAnswers()) {
    // Answers have come since (of the look-ups the last load left on their
    // way, say): what stands now serves the next second.
    StandingServerAddresses standing;
    servers = LoadConfiguredServers(false);
    loaded_ms = ProtoNowMs();
    answers = ServerNameAnswers();
  } else if (!loaded || !same_file || now - loaded_ms >= kServersReuseMs || now < loaded_ms) {
    servers = LoadConfiguredServers(wait);
    // The second counts from the answer: a look-up may have taken its limit.
    loaded_ms = ProtoNowMs();
    loaded = true;
    answers = ServerNameAnswers();
    if (have_file)
      file = now_file;
    else
      file = {};
  }
  return servers;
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
                 it->second.unlogged, DottedAddress(a).c_str());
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
    if (g_notes.size() >= kRefusalNotesMost) PruneNotes(now);
    if (g_notes.size() >= kRefusalNotesMost) {
      RefusalNote& other = g_other_addresses;
      if (g_other_logged && now - other.last_line_ms < kRefusalLogIntervalMs) {
        ++other.unlogged;
        return;
      }
      LogRefusal(function, DottedAddress(address), why, other.unlogged, "other addresses");
      other = RefusalNote{now, 0};
      g_other_logged = true;
      return;
    }
    it = g_notes.emplace(address.s_addr, RefusalNote{}).first;
  } else if (now - it->second.last_line_ms < kRefusalLogIntervalMs) {
    ++it->second.unlogged;
    return;
  }
  LogRefusal(function, DottedAddress(address), why, it->second.unlogged, "this address");
  it->second = RefusalNote{now, 0};
}

// A refused connection, closed with the others (CloseRefusedConnections).
void Refuse(int fd) {
  if (g_refused.size() >= kRefusedMost) g_refused.clear();
  g_refused.emplace_back(fd);
}

// The verdict on a connection from peer by the servers. While a look-up
// waits for its answer, a peer the addresses that stand do not admit is
// undecided when that answer, or the first check after it, may change them.
Verdict Judge(const ConfiguredServers& servers, const sockaddr_in& peer) {
  if (peer.sin_family != AF_INET) return Verdict::kRefused;
  if (servers.Admits(&peer)) return Verdict::kAdmitted;
  return !servers.settled && LookupInProgress() ? Verdict::kUndecided : Verdict::kRefused;
}

bool IsListener(int fd, const Undecided& held) {
  struct stat now {};
  return fd == held.listener && fstat(fd, &now) == 0 && now.st_dev == held.listener_dev &&
         now.st_ino == held.listener_ino;
}

// Closes (with the refused) the connections held undecided whose listener
// has been closed since.
void DropOrphanedUndecided() {
  for (auto it = g_undecided.begin(); it != g_undecided.end();) {
    if (IsListener(it->listener, *it)) {
      ++it;
      continue;
    }
    Refuse(it->fd.release());
    it = g_undecided.erase(it);
  }
}

// Holds the connection (fd, owned from now on) taken off the listener for
// judgment once the look-ups on their way now have ended, by their answers.
// An earlier one from the same address held so is refused: the later
// replaces it. Past kUndecidedMost addresses the connection is judged by the
// addresses that stand, and so refused.
void HoldForTheAnswers(int listener, int fd, const sockaddr_in& peer) {
  UniqueFd taken(fd);
  struct stat listener_stat {};
  if (fstat(listener, &listener_stat) != 0) {
    NoteRefusal("AcceptFromServer", peer.sin_addr, kNotConfigured);
    Refuse(taken.release());
    return;
  }
  for (auto it = g_undecided.begin(); it != g_undecided.end(); ++it) {
    if (it->listener != listener || it->peer.sin_addr.s_addr != peer.sin_addr.s_addr) continue;
    NoteRefusal("HoldForTheAnswers", it->peer.sin_addr, kReplacedUndecided);
    Refuse(it->fd.release());
    g_undecided.erase(it);
    break;
  }
  if (g_undecided.size() >= kUndecidedMost) {
    NoteRefusal("AcceptFromServer", peer.sin_addr, kNotConfigured);
    Refuse(taken.release());
    return;
  }
  log_printf(4, "%s: the connection of %s waits for the answer of the name look-up\n", "HoldForTheAnswers",
             DottedAddress(peer.sin_addr).c_str());
  g_undecided.push_back(
      Undecided{listener, listener_stat.st_dev, listener_stat.st_ino, std::move(taken), peer, ProtoNowMs()});
}

// Whether the look-ups the connection held undecided waits for have ended:
// no caller waits for a look-up, and none of the names' look-ups on their
// way began before it was taken (those begun since, a name asked again,
// say, are not waited for).
bool AnswersCame(const Undecided& held) {
  return !LookupWaitedFor() && ServerNameLookUpsSince() > held.taken_ms;
}

// True when connections taken off the listener wait for judgment and the
// look-ups they wait for have ended.
bool UndecidedWaiting(int listener) {
  if (g_undecided.empty()) return false;
  CollectServerNameLookUps();
  DropOrphanedUndecided();
  return std::any_of(g_undecided.begin(), g_undecided.end(), [listener](const Undecided& held) {
    return held.listener == listener && AnswersCame(held);
  });
}

// The earliest connection held undecided from the listener whose look-ups
// have ended: its descriptor (owned by the caller) with its peer in *peer
// and the time it was taken in *taken; -1 when there is none.
int TakeUndecided(int listener, sockaddr_in* peer, int64_t* taken) {
  if (!UndecidedWaiting(listener)) return -1;
  for (auto it = g_undecided.begin(); it != g_undecided.end(); ++it) {
    if (it->listener != listener || !AnswersCame(*it)) continue;
    *peer = it->peer;
    *taken = it->taken_ms;
    const int fd = it->fd.release();
    g_undecided.erase(it);
    return fd;
  }
  return -1;
}

// AcceptFromServer: the connections held undecided first, then the queue.
// The check waits for the names' look-ups it begins unless wait is false
// (between conversations); *arrived (when not NULL): when the connection
// admitted was taken off the listener first (now, for one the addresses
// that stand admitted at once).
int AcceptInto(int listener, sockaddr_in* peer, bool wait, int64_t* arrived = nullptr) {
  const int flags = fcntl(listener, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0 && fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  const ConfiguredServers* servers = nullptr;
  for (int round = 0; round < kRefusalsPerAccept; ++round) {
    int64_t taken = INT64_MIN;
    int fd = TakeUndecided(listener, peer, &taken);
    if (fd < 0) {
      socklen_t length = sizeof *peer;
      *peer = sockaddr_in{};
      fd = accept4(listener, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
      taken = ProtoNowMs();
    }
    if (fd < 0) {
      // A connection that went away before its accept: the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return -1;
    }
    if (servers == nullptr) servers = &RecentServers(wait);
    switch (Judge(*servers, *peer)) {
      case Verdict::kAdmitted:
        if (arrived != nullptr) *arrived = taken;
        return fd;
      case Verdict::kUndecided:
        HoldForTheAnswers(listener, fd, *peer);
        break;
      case Verdict::kRefused:
        NoteRefusal("AcceptFromServer", peer->sin_addr, kNotConfigured);
        Refuse(fd);
        break;
    }
  }
  errno = EAGAIN;
  return -1;
}

// TakeWaitingConnections. What it takes is closed but for the connection
// wanted (the data connection of the control peer, whom the addresses that
// stand admitted moments ago): no check waits on the network for it.
int TakeWaitingInto(int listener, const in_addr* want, std::vector<UniqueFd>* wanted, const char* why) {
  for (int i = 0; i < kTakenPerCall; ++i) {
    sockaddr_in peer{};
    int fd = AcceptInto(listener, &peer, false);
    if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (want != nullptr && wanted != nullptr && peer.sin_addr.s_addr == want->s_addr) {
      wanted->emplace_back(fd);
      continue;
    }
    NoteRefusal("TakeWaitingConnections", peer.sin_addr, why);
    Refuse(fd);
  }
  return 0;
}

// What the answers so far make of the connection held.
enum class Held {
  kNone,      // none is held
  kAdmitted,  // a configured server by the answers that judge it
  kRefused,   // not one: closed and logged
  kOnItsWay,  // the look-ups that judge it are on their way
};

// Judges the connection held by the answers that have come, and begins the
// look-ups still due for it (every name without an answer since a second
// before it came, all at once, as the rule lets them). It is refused
// (closed, logged) when the addresses that stand do not admit it, once
// every name has been asked for it; admitted when they admit it then. With
// `final` (nothing more is waited for) the addresses that stand decide at
// once: where a look-up for it has not been answered, the name's last
// addresses stand.
Held JudgeHeld(bool final) {
  if (!g_held) return Held::kNone;
  if (!g_held_judged && LookupWaitedFor()) {
    // A check inside a look-up's wait begins none: the next wait does.
    g_held_deferred = true;
    if (!final) return Held::kOnItsWay;
  } else {
    g_held_deferred = false;
  }
  // (Once judged, a later answer may still take its address from the name.)
  const int64_t since = g_held_arrived == INT64_MIN ? INT64_MIN : g_held_arrived - kAnsweredNameReuseMs;
  const bool asked = g_held_judged || ServerNamesAskedSince(since);
  ConfiguredServers servers;
  {
    StandingServerAddresses standing;
    servers = LoadConfiguredServers(false);
  }
  g_held_answers = ServerNameAnswers();
  const bool admitted = servers.Admits(&g_held_peer);
  if (!asked && !final) return Held::kOnItsWay;
  if (admitted) {
    g_held_judged = asked;
    return Held::kAdmitted;
  }
  NoteRefusal("JudgeHeldConnection", g_held_peer.sin_addr, kNotConfigured);
  g_held.reset();
  return Held::kRefused;
}

// Holds the configured server's connection, which arrived at `arrived`
// (INT64_MIN: taken over), for the next conversation, to be judged by the
// answers that came since a second before (the look-ups due begin now); an
// earlier one held is closed (the server has given it up for the later
// one).
void Hold(int fd, const sockaddr_in& peer, int64_t arrived) {
  if (g_held) NoteRefusal("Hold", g_held_peer.sin_addr, kReplaced);
  g_held.reset(fd);
  g_held_peer = peer;
  g_held_arrived = arrived;
  g_held_judged = false;
  log_printf(3, "%s: holding the connection of %s for the next conversation\n", "Hold",
             DottedAddress(peer.sin_addr).c_str());
  JudgeHeld(false);
}

// True when the peer of the connection has hung up (or the connection
// failed), whether or not what it sent before is read yet.
bool HungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The session is set to end (SHUTTING DOWN or RESET CONNECTION), wherever
// that was decided: its conversation is over for the watch, whatever steps
// of its end (the last packets, the SSL shutdown, the close) still run.
bool SessionEnding() {
  return State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION;
}

// The peer of the conversation has hung up its control channel, whether or
// not the channel layer has read that far.
bool ControlPeerHungUp() {
  const int control = channel.Control_fd;
  return control >= 0 && control != channel.Listen_fd && HungUp(control);
}

// The waits take what arrives by the rule between conversations from now
// on.
void WatchBetween() { g_watch = Watch::kBetween; }

// Takes what waits on the listener by the rule in force. 0, or -1 when an
// accept failed (errno set). Between conversations nothing waits on the
// network: the names' look-ups are left on their way.
int TakeByRule(int listener) {
  if (g_watch == Watch::kConversation && !SessionEnding())
    return TakeWaitingInto(listener, nullptr, nullptr, kDuringConversation);
  for (int i = 0; i < kTakenPerCall; ++i) {
    sockaddr_in peer{};
    int64_t arrived = 0;
    int fd = AcceptInto(listener, &peer, false, &arrived);
    if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    Hold(fd, peer, arrived);
  }
  return 0;
}

void TakeOrLog(int listener, const char* function) {
  if (listener >= 0 && TakeByRule(listener) != 0)
    log_printf(0, "%s: cannot take the connections waiting on the control port: %s\n", function,
               strerror(errno));
}

// The caller's descriptors after a poll that found `ready` of them with
// events: a listener that holds connections for judgment (UndecidedWaiting)
// counts as readable too. The number with events.
int WithHeldReady(pollfd* fds, nfds_t count, int ready) {
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd < 0 || (fds[i].events & POLLIN) == 0 || !UndecidedWaiting(fds[i].fd)) continue;
    if (fds[i].revents == 0) ++ready;
    fds[i].revents |= POLLIN;
  }
  return ready;
}

// PollWatchingListener; with until_answer it also ends (0) once a look-up
// of the names has ended.
int WatchingPoll(pollfd* fds, nfds_t count, int64_t ms, bool until_answer) {
  const int64_t deadline = ProtoNowMs() + std::max<int64_t>(ms, 0);
  const uint64_t answers = ServerNameAnswers();
  bool watch = true;
  std::vector<pollfd> all;
  for (;;) {
    CloseRefusedConnections();
    // The answers of the names' look-ups that have come: the connection
    // held is judged by them (refused at once when they no longer admit
    // it), and what was held for them is judged below.
    CollectServerNameLookUps();
    if (g_held && (g_held_deferred || g_held_answers != ServerNameAnswers())) JudgeHeld(false);
    // While a connection is held, the names are asked again as the rule
    // lets them (once a second), never waited for: an answer that changes
    // meanwhile judges it.
    const bool asking_again = g_held && !LookupWaitedFor();
    if (asking_again && ServerNamesDueMs() <= ProtoNowMs()) BeginServerNameLookUpsDue();
    if (until_answer && answers != ServerNameAnswers()) return 0;
    int listener = watch ? WatchedListener() : -1;
    // What was taken off the watched listener while a look-up was on its
    // way is judged once none is.
    if (listener >= 0 && UndecidedWaiting(listener) && TakeByRule(listener) != 0) {
      log_printf(0, "%s: cannot take the connections waiting on the control port: %s\n",
                 "PollWatchingListener", strerror(errno));
      watch = false;
      listener = -1;
    }
    // A listener of the caller's that holds such connections is ready now.
    const bool held_ready = std::any_of(fds, fds + count, [](const pollfd& p) {
      return p.fd >= 0 && (p.events & POLLIN) != 0 && UndecidedWaiting(p.fd);
    });
    const int64_t now = ProtoNowMs();
    const int64_t left = held_ready ? 0 : std::max<int64_t>(deadline - now, 0);
    all.assign(fds, fds + count);
    for (pollfd& p : all) p.revents = 0;
    if (listener >= 0) all.push_back(pollfd{listener, POLLIN, 0});
    // The look-ups on their way wake the wait with their answers, and where
    // their limits may run out; a name due to be asked again wakes it too.
    const size_t first_lookup = all.size();
    int64_t wake = ServerNameLookUpsToPoll(&all);
    if (asking_again) wake = std::min(wake, ServerNamesDueMs());
    const int64_t wait = wake == INT64_MAX ? left : std::min(left, std::max<int64_t>(wake - now, 0));
    const int r = poll(all.data(), all.size(), static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
    if (r < 0) return -1;
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
    const bool arrived = listener >= 0 && all[count].revents != 0;
    int lookups_ready = 0;
    for (size_t i = first_lookup; i < all.size(); ++i) lookups_ready += all[i].revents != 0 ? 1 : 0;
    // A server that hangs up connects again at once, often before the hang-up
    // is read: once the peer has hung up, what arrives is the next
    // conversation's.
    if (arrived && g_watch == Watch::kConversation && ControlPeerHungUp()) WatchBetween();
    if (arrived && TakeByRule(listener) != 0) {
      log_printf(0, "%s: cannot take the connections waiting on the control port: %s\n",
                 "PollWatchingListener", strerror(errno));
      watch = false;  // this wait goes on without the listener
    }
    int ready = r - (arrived ? 1 : 0) - lookups_ready;
    if (held_ready) ready = WithHeldReady(fds, count, ready);
    if (ready > 0 || left == 0) {
      CloseRefusedConnections();
      return ready;
    }
  }
}

// Waits, watching the kept listener, while `pending` says that answers of
// the names' look-ups on their way are waited for, kHeldJudgmentMostMs at
// most; not inside a look-up's wait.
void AwaitJudgment(const std::function<bool()>& pending) {
  const int64_t deadline = ProtoNowMs() + kHeldJudgmentMostMs;
  int idle = 0;
  while (!LookupWaitedFor() && pending()) {
    std::vector<pollfd> lookups;
    int64_t next = ServerNameLookUpsToPoll(&lookups);
    // A name that the rule lets be asked only later (answered, or not
    // begun, within the last second) is asked then.
    if (g_held) next = std::min(next, ServerNamesDueMs());
    const int64_t now = ProtoNowMs();
    if (now >= deadline) return;
    // (A look-up that ended as it began is taken at the next look.)
    if (next == INT64_MAX && ++idle > 2) return;
    WatchingPoll(nullptr, 0, next == INT64_MAX ? 0 : std::min(deadline, std::max(next, now)) - now, true);
  }
}

// The connection held, judged by the answers that have come (see
// JudgeHeld, final), handed to the caller with its peer in *peer; -1 when
// none is held, when it is refused, or when its peer has hung up (then it
// is closed).
int HandOut(sockaddr_in* peer) {
  if (JudgeHeld(true) != Held::kAdmitted) return -1;
  if (HungUp(g_held.get())) {
    log_printf(1, "%s: the connection of %s held for this conversation was closed by its peer\n",
               "TakeHeldConnection", DottedAddress(g_held_peer.sin_addr).c_str());
    g_held.reset();
    return -1;
  }
  *peer = g_held_peer;
  return g_held.release();
}

// The word at offset of the bytes (big-endian); the caller has checked the
// length.
uint32_t WordAt(const uint8_t* bytes, size_t offset) { return PktGetU32(bytes + offset); }
void PutWord(std::string* out, size_t offset, uint32_t value) {
  PktPutU32(reinterpret_cast<uint8_t*>(out->data()) + offset, value);
}

// How long ago, in milliseconds, a line logged at `when` was: within 0 and
// the largest age a note records.
uint32_t AgeOf(int64_t now, int64_t when) {
  return static_cast<uint32_t>(std::clamp<int64_t>(now - when, 0, kRefusalNoteNoLine - 1));
}

uint32_t Saturated(unsigned long count) {
  return static_cast<uint32_t>(std::min<unsigned long>(count, UINT32_MAX));
}

}  // namespace

int AcceptFromServer(int listener, sockaddr_in* peer) { return AcceptInto(listener, peer, true); }

int TakeWaitingConnections(int listener, const in_addr* want, std::vector<UniqueFd>* wanted,
                           const char* why) {
  return TakeWaitingInto(listener, want, wanted, why);
}

void CloseRefusedConnections(void) { g_refused.clear(); }

void ListenerWatchSettle(void) {
  // (Connections that come meanwhile, and the look-ups that strangers'
  // checks and the names asked again begin, are not waited for.)
  const int64_t begun = ProtoNowMs();
  AwaitJudgment([begun] {
    if (JudgeHeld(false) == Held::kOnItsWay) return true;
    const int listener = WatchedListener();
    CollectServerNameLookUps();
    return listener >= 0 &&
           std::any_of(g_undecided.begin(), g_undecided.end(), [listener, begun](const Undecided& held) {
             return held.listener == listener && held.taken_ms <= begun && !AnswersCame(held);
           });
  });
  // What was held for the answers is judged now.
  TakeOrLog(WatchedListener(), "ListenerWatchSettle");
}

void ListenerWatchBegin(void) {
  g_watch = Watch::kConversation;
  if (g_held) {
    NoteRefusal("ListenerWatchBegin", g_held_peer.sin_addr, kDuringConversation);
    g_held.reset();
  }
}

void ListenerWatchEnd(void) {
  // What waits now arrived during the conversation: closed by its rule.
  if (g_watch == Watch::kConversation) TakeOrLog(WatchedListener(), "ListenerWatchEnd");
  WatchBetween();
  TakeOrLog(WatchedListener(), "ListenerWatchEnd");
}

void ListenerWatchPeerGone(void) {
  if (g_watch == Watch::kConversation) WatchBetween();
  TakeOrLog(WatchedListener(), "ListenerWatchPeerGone");
}

void ListenerWatchTakeWaiting(void) { TakeOrLog(WatchedListener(), "ListenerWatchTakeWaiting"); }

int WatchedListener(void) {
  const int fd = channel.Listen_fd;
  if (g_watch == Watch::kOff || fd < 0 || fd == channel.Control_fd || fd == channel.Data_fd) return -1;
  return fd;
}

int PollWatchingListener(pollfd* fds, nfds_t count, int64_t ms) {
  return WatchingPoll(fds, count, ms, false);
}

void SetBeforeFirstAccept(void (*proc)(void)) { g_before_first_accept = proc; }

void RunBeforeFirstAccept(void) {
  void (*proc)(void) = g_before_first_accept;
  g_before_first_accept = nullptr;
  if (proc != nullptr) proc();
}

void JudgeHeldConnection(void) { JudgeHeld(false); }

int TakeHeldConnection(sockaddr_in* peer) {
  // The look-ups that judge it are waited for; between conversations they
  // began when it was held.
  AwaitJudgment([] { return JudgeHeld(false) == Held::kOnItsWay; });
  return HandOut(peer);
}

int PassHeldConnection(sockaddr_in* peer) {
  CollectServerNameLookUps();
  return HandOut(peer);
}

bool CloseHeldConnection(sockaddr_in* peer) {
  if (!g_held) return false;
  *peer = g_held_peer;
  g_held.reset();
  return true;
}

bool AdoptHeldConnection(int fd) {
  UniqueFd taken(fd);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  const bool connected_tcp =
      SocketOptionValue(fd, SO_TYPE) == SOCK_STREAM && SocketOptionValue(fd, SO_ACCEPTCONN) == 0 &&
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
      length == sizeof peer && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
      local.sin_family == AF_INET;
  if (!connected_tcp) {
    log_printf(0, "%s: the connection handed in is no connected IPv4 TCP socket; closed\n",
               "AdoptHeldConnection");
    return false;
  }
  const int kept_port = channel.Listen_fd >= 0 ? SocketPort(channel.Listen_fd) : -1;
  if (ntohs(local.sin_port) != kept_port) {
    log_printf(0, "%s: the connection handed in is not one of the control port %d; closed\n",
               "AdoptHeldConnection", kept_port);
    return false;
  }
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  // The predecessor judged the connection by the answers of this pause,
  // which its notes of the names give (taken over before this check): they
  // judge it again, with no look-up of those names.
  StandingServerAddresses standing;
  switch (Judge(LoadConfiguredServers(), peer)) {
    case Verdict::kAdmitted:
      Hold(taken.release(), peer, INT64_MIN);
      return true;
    case Verdict::kUndecided:
      HoldForTheAnswers(channel.Listen_fd, taken.release(), peer);
      return false;
    case Verdict::kRefused:
      break;
  }
  NoteRefusal("AdoptHeldConnection", peer.sin_addr, kNotConfigured);
  return false;
}

std::string RefusalNotesSave(void) {
  const int64_t now = ProtoNowMs();
  std::string out(sizeof(RefusalNotesHeader), '\0');
  uint32_t count = 0;
  for (const auto& [address, note] : g_notes) {
    if (count == kRefusalNotesMost) break;
    // A note past its interval matters only for the refusals it still counts.
    const uint32_t age = AgeOf(now, note.last_line_ms);
    if (age >= kRefusalLogIntervalMs && note.unlogged == 0) continue;
    const size_t at = out.size();
    out.resize(at + sizeof(RefusalNoteRecord));
    PutWord(&out, at + offsetof(RefusalNoteRecord, address), ntohl(address));
    PutWord(&out, at + offsetof(RefusalNoteRecord, unlogged), Saturated(note.unlogged));
    PutWord(&out, at + offsetof(RefusalNoteRecord, age_ms), age);
    PutWord(&out, at + offsetof(RefusalNoteRecord, reserved), 0);
    ++count;
  }
  PutWord(&out, offsetof(RefusalNotesHeader, magic), kRefusalNotesMagic);
  PutWord(&out, offsetof(RefusalNotesHeader, count), count);
  PutWord(&out, offsetof(RefusalNotesHeader, other_unlogged), Saturated(g_other_addresses.unlogged));
  PutWord(&out, offsetof(RefusalNotesHeader, other_age_ms),
          g_other_logged ? AgeOf(now, g_other_addresses.last_line_ms) : kRefusalNoteNoLine);
  return out;
}

bool RefusalNotesLoad(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < sizeof(RefusalNotesHeader)) return false;
  const uint32_t count = WordAt(bytes, offsetof(RefusalNotesHeader, count));
  if (WordAt(bytes, offsetof(RefusalNotesHeader, magic)) != kRefusalNotesMagic || count > kRefusalNotesMost ||
      size != sizeof(RefusalNotesHeader) + static_cast<size_t>(count) * sizeof(RefusalNoteRecord))
    return false;
  const int64_t now = ProtoNowMs();
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = sizeof(RefusalNotesHeader) + static_cast<size_t>(i) * sizeof(RefusalNoteRecord);
    const uint32_t address = htonl(WordAt(bytes, at + offsetof(RefusalNoteRecord, address)));
    if (g_notes.size() >= kRefusalNotesMost) break;
    RefusalNote note;
    note.last_line_ms = now - WordAt(bytes, at + offsetof(RefusalNoteRecord, age_ms));
    note.unlogged = WordAt(bytes, at + offsetof(RefusalNoteRecord, unlogged));
    g_notes.emplace(address, note);  // a note of this process's own stays
  }
  const uint32_t other_age = WordAt(bytes, offsetof(RefusalNotesHeader, other_age_ms));
  if (!g_other_logged && other_age != kRefusalNoteNoLine) {
    g_other_addresses.last_line_ms = now - other_age;
    g_other_logged = true;
  }
  g_other_addresses.unlogged += WordAt(bytes, offsetof(RefusalNotesHeader, other_unlogged));
  return true;
}
