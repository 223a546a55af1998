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

// The longest the hand-over waits for a look-up on its way of the names that
// give the address of the server's connection (ListenerWatchSettle): its
// limit, and as much again for a busy machine. A connection not judged then
// goes to the successor as it is.
constexpr int64_t kHeldJudgmentMostMs = 2 * kLookupLimitMs;

// The connections not admitted by the addresses that stand that wait for
// answers at a time (WaitForTheAnswers): one per address, so that a flood
// from a few addresses does not crowd out the server's. Past that, a
// connection the addresses that stand do not admit is refused.
constexpr size_t kWaitingMost = 64;

// How long the configured servers as master.ini names them are read again
// only when the file changes: a flood of strangers then costs an accept and
// a close apiece, not a read of master.ini.
constexpr int64_t kServersReadMs = 1000;

constexpr char kNotConfigured[] = "not a configured server";
constexpr char kDuringConversation[] = "a conversation is in progress";
constexpr char kReplaced[] = "a later connection of the server replaces it";
constexpr char kReplacedWaiting[] = "a later connection from this address replaces it";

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

std::map<uint32_t, RefusalNote> g_notes;  // by address (network order)
RefusalNote g_other_addresses;            // refusals beyond kRefusalNotesMost
bool g_other_logged = false;              // g_other_addresses holds a line's time
Watch g_watch = Watch::kOff;
UniqueFd g_held;  // the server's connection for the next conversation, admitted
sockaddr_in g_held_peer{};
// When the connection held came (ProtoNowMs; INT64_MIN: taken over from the
// predecessor, whose answers the notes give): a later one of the server
// replaces it, not an earlier one judged later.
int64_t g_held_arrived = INT64_MIN;
// Its last judgment (JudgeHeldAgain) found a look-up of the names that give
// its address on its way.
bool g_held_asked = false;
// Counts the connections held (Hold), so that a judgment sees one held
// since it began.
uint64_t g_holds = 0;
void (*g_before_first_accept)(void) = nullptr;
// The connections refused since the last wait, closed together at the next
// (CloseRefusedConnections).
std::vector<UniqueFd> g_refused;
// While the hand-over settles (ListenerWatchSettle), only the look-ups of
// the server's own connection begin: those of strangers would end with this
// process a moment later, and their copies cost the successor's start time.
bool g_settling = false;

// A connection taken off a listener that waits for answers of look-ups
// begun after it came (JudgeServerPeer): judged by the waits as the answers
// come, in the order of arrival. One admitted is held for the next
// conversation when it came from the watched listener between
// conversations, and taken by the next accept of its listener otherwise.
struct Waiting {
  int listener;  // the listener it came from, as the socket it was then
  dev_t listener_dev;
  ino_t listener_ino;
  UniqueFd fd;
  sockaddr_in peer;
  int64_t arrived_ms;                // when it was taken (ProtoNowMs), or handed in
  bool standing;                     // the addresses that stood then admitted it
  bool own_name_on_its_way = false;  // its last judgment: see ServerJudgment
  bool admitted = false;             // judged admitted, for the accept of its listener
};
std::vector<Waiting> g_waiting;  // in the order of arrival

// The configured servers as master.ini names them, read again when the file
// has changed (another file, size or modification time) or kServersReadMs
// after the last read, with the addresses that stand now (the answers that
// have come taken first); no look-up begins.
const ConfiguredServers& Servers() {
  static ConfiguredServers servers;
  static int64_t read_ms = 0;
  static bool read = false;
  static uint64_t answers = 0;
  static struct stat file {};
  CollectServerNameLookUps();
  struct stat now_file {};
  const bool have_file = stat(State.Master_ini_path, &now_file) == 0;
  const int64_t now = ProtoNowMs();
  const bool same_file = have_file && now_file.st_dev == file.st_dev && now_file.st_ino == file.st_ino &&
                         now_file.st_size == file.st_size && now_file.st_mtim.tv_sec == file.st_mtim.tv_sec &&
                         now_file.st_mtim.tv_nsec == file.st_mtim.tv_nsec;
  if (!read || !same_file || now - read_ms >= kServersReadMs || now < read_ms) {
    servers = LoadConfiguredServers(NameLookUps::kNone);
    read_ms = now;
    read = true;
    answers = ServerNameAnswers();
    if (have_file)
      file = now_file;
    else
      file = {};
  } else if (answers != ServerNameAnswers()) {
    servers.addresses = AddressesOfServers(servers.entries, NameLookUps::kNone);
    answers = ServerNameAnswers();
  }
  return servers;
}

// What the configured servers (as Servers gives them) make of a connection
// from peer that came at `arrived` (ProtoNowMs): see JudgeServerPeer, whose
// look-ups it begins with `begin`. (A connection just taken begins none:
// the waits begin them for all that were taken together, after the last.)
ServerJudgment JudgeArrival(const ConfiguredServers& servers, const sockaddr_in& peer, int64_t arrived,
                            bool begin) {
  if (peer.sin_family != AF_INET) return ServerJudgment{};
  if (!servers.named) return ServerJudgment{ServerVerdict::kAdmitted};
  return JudgeServerPeer(servers.entries, peer.sin_addr.s_addr, arrived, begin);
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

bool IsListener(int fd, const Waiting& waiting) {
  struct stat now {};
  return fd == waiting.listener && fstat(fd, &now) == 0 && now.st_dev == waiting.listener_dev &&
         now.st_ino == waiting.listener_ino;
}

// Closes (with the refused) the waiting connections whose listener has been
// closed since.
void DropOrphanedWaiting() {
  for (auto it = g_waiting.begin(); it != g_waiting.end();) {
    if (IsListener(it->listener, *it)) {
      ++it;
      continue;
    }
    Refuse(it->fd.release());
    it = g_waiting.erase(it);
  }
}

// Refuses (closes, logs with `why`) the waiting connections from the
// listener.
void RefuseWaitingFrom(int listener, const char* function, const char* why) {
  for (auto it = g_waiting.begin(); it != g_waiting.end();) {
    if (it->listener != listener) {
      ++it;
      continue;
    }
    NoteRefusal(function, it->peer.sin_addr, why);
    Refuse(it->fd.release());
    it = g_waiting.erase(it);
  }
}

// Lets the connection (fd, owned from now on) taken off the listener at
// `arrived` wait for answers of look-ups begun after it came; `standing`:
// the addresses that stand admit it. An earlier one from the same address
// that waits so is refused: the later replaces it. Past kWaitingMost
// connections that the addresses that stand do not admit, it is refused.
// With `admitted` it is judged already, and waits for the accept of its
// listener.
void WaitForTheAnswers(int listener, int fd, const sockaddr_in& peer, int64_t arrived, bool standing,
                       bool admitted = false) {
  UniqueFd taken(fd);
  struct stat listener_stat {};
  if (fstat(listener, &listener_stat) != 0) {
    NoteRefusal("AcceptFromServer", peer.sin_addr, kNotConfigured);
    Refuse(taken.release());
    return;
  }
  for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
    if (it->listener != listener || it->peer.sin_addr.s_addr != peer.sin_addr.s_addr) continue;
    NoteRefusal("WaitForTheAnswers", it->peer.sin_addr, kReplacedWaiting);
    Refuse(it->fd.release());
    g_waiting.erase(it);
    break;
  }
  const size_t strangers =
      std::count_if(g_waiting.begin(), g_waiting.end(), [](const Waiting& w) { return !w.standing; });
  if (!standing && strangers >= kWaitingMost) {
    NoteRefusal("AcceptFromServer", peer.sin_addr, kNotConfigured);
    Refuse(taken.release());
    return;
  }
  if (!admitted)
    log_printf(4, "%s: the connection of %s waits for the answers of look-ups begun after it came\n",
               "WaitForTheAnswers", DottedAddress(peer.sin_addr).c_str());
  g_waiting.push_back(Waiting{listener, listener_stat.st_dev, listener_stat.st_ino, std::move(taken), peer,
                              arrived, standing, false, admitted});
}

// Holds the configured server's connection, admitted by answers given
// after it came at `arrived`, for the next conversation. Of two, the later
// to come is held and the other closed (the server has given it up).
void Hold(int fd, const sockaddr_in& peer, int64_t arrived) {
  if (g_held && arrived < g_held_arrived) {
    NoteRefusal("Hold", peer.sin_addr, kReplaced);
    Refuse(fd);
    return;
  }
  if (g_held) NoteRefusal("Hold", g_held_peer.sin_addr, kReplaced);
  g_held.reset(fd);
  g_held_peer = peer;
  g_held_arrived = arrived;
  g_held_asked = false;
  ++g_holds;
  log_printf(3, "%s: holding the connection of %s for the next conversation\n", "Hold",
             DottedAddress(peer.sin_addr).c_str());
}

// The connection held goes back to wait for answers of look-ups begun at
// or after `arrived` (`standing`: the addresses that stand admit it), or is
// refused when a later connection from its address waits already.
void HeldWaitsAgain(const char* function, int64_t arrived, bool standing) {
  const bool later = std::any_of(g_waiting.begin(), g_waiting.end(), [](const Waiting& w) {
    return w.peer.sin_addr.s_addr == g_held_peer.sin_addr.s_addr;
  });
  if (later) {
    NoteRefusal(function, g_held_peer.sin_addr, kReplaced);
    g_held.reset();
    return;
  }
  WaitForTheAnswers(channel.Listen_fd, g_held.release(), g_held_peer, arrived, standing);
}

// Judges the connection held again: it stays judged while it is held, by
// the answers that have come since it came and by what stands without a
// look-up while that stands (a name unanswered within its pause). One they
// no longer admit is refused when every name has answered after it came
// (or stands) and none admits it (or a later connection from its address
// waits already), and waits for the answers of the others otherwise. While
// they admit it, with `begin` the names that give its address are asked
// again as the rule lets them (AskHeldNamesAgain), so that an answer that
// moves is seen before it is greeted. Returns when it is to be judged again
// though no answer has come (ProtoNowMs; INT64_MAX: not).
int64_t JudgeHeldAgain(const ConfiguredServers& servers, bool begin) {
  if (!g_held) return INT64_MAX;
  g_held_asked = false;
  const ServerVerdict verdict = JudgeArrival(servers, g_held_peer, g_held_arrived, false).verdict;
  if (verdict == ServerVerdict::kAdmitted) {
    if (!servers.named) return INT64_MAX;
    const HeldNames names =
        AskHeldNamesAgain(servers.entries, g_held_peer.sin_addr.s_addr, g_held_arrived, begin);
    g_held_asked = names.asked;
    return names.due_ms;
  }
  if (verdict == ServerVerdict::kRefused) {
    NoteRefusal("JudgeHeldAgain", g_held_peer.sin_addr, kNotConfigured);
    g_held.reset();
    return INT64_MAX;
  }
  HeldWaitsAgain("JudgeHeldAgain", g_held_arrived, true);
  return INT64_MAX;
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

// Whether the waits take what arrives on the watched listener by the rule
// of a conversation (everything closed).
bool InConversation() { return g_watch == Watch::kConversation && !SessionEnding(); }

// Judges the connection held again (JudgeHeldAgain) and the waiting
// connections by the answers that have come, beginning the look-ups due for
// them (while the hand-over settles, for the server's own connections
// only): the refused are closed (and logged); the admitted are held for the
// next conversation when they came from the watched listener (closed
// during a conversation), and left to the next accept of their listener
// otherwise. Returns when they are to be judged again though no answer has
// come: a look-up they wait for, or one of the names of the connection
// held, may begin that the rule does not let begin now, or a name that
// admits it without a look-up stops standing (ProtoNowMs; INT64_MAX: none).
int64_t JudgeWaiting(int watched) {
  if (!g_held && g_waiting.empty()) return INT64_MAX;
  const ConfiguredServers& servers = Servers();
  const uint64_t holds = g_holds;
  int64_t due = JudgeHeldAgain(servers, true);
  if (g_waiting.empty()) return due;
  DropOrphanedWaiting();
  for (size_t i = 0; i < g_waiting.size();) {
    Waiting& w = g_waiting[i];
    if (!w.admitted) {
      const ServerJudgment judgment = JudgeArrival(servers, w.peer, w.arrived_ms, !g_settling || w.standing);
      if (judgment.verdict == ServerVerdict::kWaiting) {
        w.own_name_on_its_way = judgment.own_name_on_its_way;
        due = std::min(due, judgment.due_ms);
        ++i;
        continue;
      }
      if (judgment.verdict == ServerVerdict::kRefused) {
        NoteRefusal("JudgeWaiting", w.peer.sin_addr, kNotConfigured);
        Refuse(w.fd.release());
        g_waiting.erase(g_waiting.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      w.admitted = true;
    }
    if (watched < 0 || w.listener != watched) {
      ++i;
      continue;
    }
    Waiting admitted = std::move(w);
    g_waiting.erase(g_waiting.begin() + static_cast<std::ptrdiff_t>(i));
    if (InConversation()) {
      NoteRefusal("JudgeWaiting", admitted.peer.sin_addr, kDuringConversation);
      Refuse(admitted.fd.release());
    } else {
      Hold(admitted.fd.release(), admitted.peer, admitted.arrived_ms);
    }
  }
  // (One held just now: when its names are asked again.)
  if (g_holds != holds) due = std::min(due, JudgeHeldAgain(servers, true));
  return due;
}

// The earliest waiting connection from the listener judged admitted: its
// descriptor (owned by the caller) with its peer in *peer and the time it
// came in *arrived; -1 when there is none.
int TakeAdmitted(int listener, sockaddr_in* peer, int64_t* arrived) {
  for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
    if (it->listener != listener || !it->admitted || !IsListener(listener, *it)) continue;
    *peer = it->peer;
    *arrived = it->arrived_ms;
    const int fd = it->fd.release();
    g_waiting.erase(it);
    return fd;
  }
  return -1;
}

// True when a connection from the listener waits, judged admitted, for its
// accept.
bool AdmittedWaiting(int listener) {
  return std::any_of(g_waiting.begin(), g_waiting.end(),
                     [listener](const Waiting& w) { return w.listener == listener && w.admitted; });
}

// Makes the listener non-blocking (an accept that finds the queue empty
// returns at once); false when that failed (errno set).
bool NonBlocking(int listener) {
  const int flags = fcntl(listener, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) == 0);
}

// AcceptFromServer: the waiting connections judged admitted first, then the
// queue, each judged as it is taken (JudgeArrival; the look-ups it begins
// are left on their way). *arrived (when not NULL): when the connection
// admitted came.
int AcceptInto(int listener, sockaddr_in* peer, int64_t* arrived = nullptr) {
  if (!NonBlocking(listener)) return -1;
  for (int round = 0; round < kRefusalsPerAccept; ++round) {
    int64_t taken = INT64_MIN;
    int fd = TakeAdmitted(listener, peer, &taken);
    if (fd >= 0) {
      if (arrived != nullptr) *arrived = taken;
      return fd;
    }
    socklen_t length = sizeof *peer;
    *peer = sockaddr_in{};
    fd = accept4(listener, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
    taken = ProtoNowMs();
    if (fd < 0) {
      // A connection that went away before its accept: the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    const ConfiguredServers& servers = Servers();
    switch (JudgeArrival(servers, *peer, taken, false).verdict) {
      case ServerVerdict::kAdmitted:
        if (arrived != nullptr) *arrived = taken;
        return fd;
      case ServerVerdict::kWaiting:
        WaitForTheAnswers(listener, fd, *peer, taken, servers.Admits(peer));
        break;
      case ServerVerdict::kRefused:
        NoteRefusal("AcceptFromServer", peer->sin_addr, kNotConfigured);
        Refuse(fd);
        break;
    }
  }
  errno = EAGAIN;
  return -1;
}

// TakeWaitingConnections. What it takes is closed but for the connection
// wanted (the data connection of the control peer, whom the answers
// admitted moments ago, known by its address): no check waits on the
// network for it, and no look-up begins. Which of the two a closed one was
// (for the log) the addresses that stand tell.
int TakeWaitingInto(int listener, const in_addr* want, std::vector<UniqueFd>* wanted, const char* why) {
  if (!NonBlocking(listener)) return -1;
  for (int i = 0; i < kTakenPerCall; ++i) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    if (want != nullptr && wanted != nullptr && peer.sin_addr.s_addr == want->s_addr) {
      wanted->emplace_back(fd);
      continue;
    }
    const bool server = Servers().Admits(&peer);
    NoteRefusal("TakeWaitingConnections", peer.sin_addr, server ? why : kNotConfigured);
    Refuse(fd);
  }
  return 0;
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
// network: the names' look-ups are left on their way, and what waits for
// them is judged by the waits as they come.
int TakeByRule(int listener) {
  if (InConversation()) return TakeWaitingInto(listener, nullptr, nullptr, kDuringConversation);
  for (int i = 0; i < kTakenPerCall; ++i) {
    sockaddr_in peer{};
    int64_t arrived = 0;
    int fd = AcceptInto(listener, &peer, &arrived);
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

// PollWatchingListener; with until_answer it also ends (0) once a look-up
// of the names has ended; without `watch` the kept listener is left alone
// (PollTendingLookUps).
int WatchingPoll(pollfd* fds, nfds_t count, int64_t ms, bool until_answer, bool watch = true) {
  const int64_t deadline = ProtoNowMs() + std::max<int64_t>(ms, 0);
  const uint64_t answers = ServerNameAnswers();
  std::vector<pollfd> all;
  for (;;) {
    CloseRefusedConnections();
    // The answers of the names' look-ups that have come judge what waits
    // for them.
    CollectServerNameLookUps();
    int listener = watch ? WatchedListener() : -1;
    const int64_t due = JudgeWaiting(listener);
    if (until_answer && answers != ServerNameAnswers()) return 0;
    // A listener of the caller's from which a connection judged admitted
    // waits for its accept is ready now.
    const bool admitted_ready = std::any_of(fds, fds + count, [](const pollfd& p) {
      return p.fd >= 0 && (p.events & POLLIN) != 0 && AdmittedWaiting(p.fd);
    });
    const int64_t now = ProtoNowMs();
    const int64_t left = admitted_ready ? 0 : std::max<int64_t>(deadline - now, 0);
    all.assign(fds, fds + count);
    for (pollfd& p : all) p.revents = 0;
    if (listener >= 0) all.push_back(pollfd{listener, POLLIN, 0});
    // The look-ups on their way wake the wait with their answers, and where
    // their limits may run out; a look-up that a waiting connection waits
    // for and the rule lets begin only later wakes it then.
    const size_t first_lookup = all.size();
    const int64_t wake = std::min(ServerNameLookUpsToPoll(&all), due);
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
    // The look-ups that what was taken waits for begin now, once for all of
    // it (the queue emptied, what it refused closed first: a look-up's copy
    // may take a while to start).
    if (arrived) {
      CloseRefusedConnections();
      JudgeWaiting(watch ? listener : -1);
    }
    int ready = r - (arrived ? 1 : 0) - lookups_ready;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd < 0 || (fds[i].events & POLLIN) == 0 || !AdmittedWaiting(fds[i].fd)) continue;
      if (fds[i].revents == 0) ++ready;
      fds[i].revents |= POLLIN;
    }
    if (ready > 0 || left == 0) {
      CloseRefusedConnections();
      return ready;
    }
  }
}

// Whether the connection held, or one from the listener that waits for
// answers from an address that the addresses that stand give (the
// server's, likely), waits for a look-up of its own names (those that give
// its address) that is on its way; the addresses of those into *whose.
bool HeldAwaitsItsNames(int listener, std::string* whose) {
  whose->clear();
  if (g_held && g_held_asked) *whose = DottedAddress(g_held_peer.sin_addr);
  for (const Waiting& w : g_waiting) {
    if (w.listener != listener || w.admitted || !w.standing || !w.own_name_on_its_way) continue;
    if (!whose->empty()) *whose += ", ";
    *whose += DottedAddress(w.peer.sin_addr);
  }
  return !whose->empty();
}

// The connection held, judged again (JudgeHeldAgain, no look-up begun),
// handed to the caller with its peer in *peer when it may be greeted now:
// admitted by an answer given less than a second before, or by what stands
// without a look-up (HeldNames). One admitted by an older answer goes back
// to wait for an answer of a look-up begun from now on (found by the next
// accept of the kept listener, or passed on with the connections that wait
// for answers). -1 when none is handed out; one whose peer has hung up is
// closed.
int HandOut(sockaddr_in* peer) {
  if (!g_held) return -1;
  const ConfiguredServers& servers = Servers();
  JudgeHeldAgain(servers, false);
  if (!g_held) return -1;
  if (HungUp(g_held.get())) {
    log_printf(1, "%s: the connection of %s held for this conversation was closed by its peer\n",
               "TakeHeldConnection", DottedAddress(g_held_peer.sin_addr).c_str());
    g_held.reset();
    return -1;
  }
  if (servers.named &&
      !AskHeldNamesAgain(servers.entries, g_held_peer.sin_addr.s_addr, g_held_arrived, false).fresh) {
    log_printf(3,
               "%s: the answer that admitted the connection of %s is a second old or more: it waits for "
               "a look-up begun now\n",
               "TakeHeldConnection", DottedAddress(g_held_peer.sin_addr).c_str());
    HeldWaitsAgain("TakeHeldConnection", ProtoNowMs(), servers.Admits(&g_held_peer));
    return -1;
  }
  *peer = g_held_peer;
  return g_held.release();
}

// A connection handed in from outside the process: the peer in *peer when
// it is a connected IPv4 TCP socket of the kept listener's port, made
// close-on-exec; false (logged) otherwise.
bool HandedInConnection(int fd, sockaddr_in* peer, const char* function) {
  socklen_t length = sizeof *peer;
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  const bool connected_tcp =
      SocketOptionValue(fd, SO_TYPE) == SOCK_STREAM && SocketOptionValue(fd, SO_ACCEPTCONN) == 0 &&
      getpeername(fd, reinterpret_cast<sockaddr*>(peer), &length) == 0 && peer->sin_family == AF_INET &&
      length == sizeof *peer && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
      local.sin_family == AF_INET;
  if (!connected_tcp) {
    log_printf(0, "%s: the connection handed in is no connected IPv4 TCP socket; closed\n", function);
    return false;
  }
  const int kept_port = channel.Listen_fd >= 0 ? SocketPort(channel.Listen_fd) : -1;
  if (ntohs(local.sin_port) != kept_port) {
    log_printf(0, "%s: the connection handed in is not one of the control port %d; closed\n", function,
               kept_port);
    return false;
  }
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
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

int AcceptFromServer(int listener, sockaddr_in* peer) { return AcceptInto(listener, peer); }

int TakeWaitingConnections(int listener, const in_addr* want, std::vector<UniqueFd>* wanted,
                           const char* why) {
  return TakeWaitingInto(listener, want, wanted, why);
}

void CloseRefusedConnections(void) { g_refused.clear(); }

void ListenerWatchSettle(void) {
  const int listener = WatchedListener();
  if (listener < 0) return;
  g_settling = true;
  struct Settled {
    ~Settled() { g_settling = false; }
  } settled;
  // What waits in the queue now is taken first, and judged with the rest.
  TakeOrLog(listener, "ListenerWatchSettle");
  JudgeWaiting(listener);
  std::string whose;
  if (LookupWaitedFor() || !HeldAwaitsItsNames(listener, &whose)) return;
  // (Strangers' connections, and those whose own names have answered, go
  // to the successor as they are: nothing waits for them.)
  const int64_t begun = ProtoNowMs();
  const int64_t deadline = begun + kHeldJudgmentMostMs;
  std::string still;
  for (int64_t now = begun; now < deadline && HeldAwaitsItsNames(listener, &still); now = ProtoNowMs())
    WatchingPoll(nullptr, 0, deadline - now, true);
  log_printf(4, "%s: the hand-over waits for the look-ups of the names of %s: waited %ld ms\n",
             "ListenerWatchSettle", whose.c_str(), static_cast<long>(ProtoNowMs() - begun));
}

void ListenerWatchBegin(void) {
  g_watch = Watch::kConversation;
  if (g_held) {
    NoteRefusal("ListenerWatchBegin", g_held_peer.sin_addr, kDuringConversation);
    g_held.reset();
  }
  // (What waited for answers came before it: the server tries again later.)
  if (channel.Listen_fd >= 0) RefuseWaitingFrom(channel.Listen_fd, "ListenerWatchBegin", kDuringConversation);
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

int PollTendingLookUps(pollfd* fds, nfds_t count, int64_t ms) {
  return WatchingPoll(fds, count, ms, false, false);
}

void SetBeforeFirstAccept(void (*proc)(void)) { g_before_first_accept = proc; }

void RunBeforeFirstAccept(void) {
  void (*proc)(void) = g_before_first_accept;
  g_before_first_accept = nullptr;
  if (proc != nullptr) proc();
}

int TakeHeldConnection(sockaddr_in* peer) { return HandOut(peer); }

std::vector<UniqueFd> TakeUnjudgedConnections(void) {
  std::vector<UniqueFd> taken;
  const int listener = channel.Listen_fd;
  for (const bool standing : {true, false}) {
    for (auto it = g_waiting.begin(); it != g_waiting.end();) {
      if (it->listener != listener || it->standing != standing || !IsListener(listener, *it)) {
        ++it;
        continue;
      }
      taken.push_back(std::move(it->fd));
      it = g_waiting.erase(it);
    }
  }
  return taken;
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
  if (!HandedInConnection(fd, &peer, "AdoptHeldConnection")) return false;
  // The predecessor admitted it by answers given after it came, which its
  // notes of the names give (taken over before this check): a note's answer
  // given less than a second before admits it here too, without a look-up,
  // as a name that stands does. Any other waits for this process's own
  // answers, as one that came now.
  const ConfiguredServers& servers = Servers();
  if (!servers.named || AskHeldNamesAgain(servers.entries, peer.sin_addr.s_addr, INT64_MIN, false).fresh) {
    Hold(taken.release(), peer, INT64_MIN);
    return true;
  }
  log_printf(3,
             "%s: the connection of %s that the predecessor held is not admitted by an answer given "
             "less than a second before: it waits for this process's look-ups\n",
             "AdoptHeldConnection", DottedAddress(peer.sin_addr).c_str());
  AdoptUnjudgedConnection(taken.release());
  return false;
}

bool AdoptUnjudgedConnection(int fd) {
  UniqueFd taken(fd);
  sockaddr_in peer{};
  if (!HandedInConnection(fd, &peer, "AdoptUnjudgedConnection")) return false;
  // (Every answer this process has is older than it here.)
  const int64_t now = ProtoNowMs();
  const ConfiguredServers& servers = Servers();
  switch (JudgeArrival(servers, peer, now, false).verdict) {
    case ServerVerdict::kAdmitted:
      // (By what stands without a look-up: a dotted address, a name
      // unanswered within its pause.)
      WaitForTheAnswers(channel.Listen_fd, taken.release(), peer, now, true, true);
      return true;
    case ServerVerdict::kWaiting:
      WaitForTheAnswers(channel.Listen_fd, taken.release(), peer, now, servers.Admits(&peer));
      return true;
    case ServerVerdict::kRefused:
      break;
  }
  NoteRefusal("AdoptUnjudgedConnection", peer.sin_addr, kNotConfigured);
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
