// The hand-over of a stand-alone zqclientd to its successor: the inherited
// listener and link, the start of the successor, the predecessor's watch
// until the successor takes over, and what passes over the link.
#include "daemon/clientd/handover.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "protocol/byteorder.h"
#include "protocol/channel.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "protocol/server_names.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/envblock.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/process.h"
#include "runtime/process_progress.h"
#include "runtime/records.h"

namespace {

constexpr char kAppName[] = "zqclient";
// The environment variables through which a stand-alone daemon hands its
// control listener and its end of the hand-over link (descriptor numbers) to
// its successor.
constexpr char kListenerVariable[] = "ZQCLIENTD_LISTEN_FD";
constexpr char kLinkVariable[] = "ZQCLIENTD_HANDOVER_FD";
// The longest pause between two attempts to bind the control port after a
// handed-over listener could not be taken (seconds).
constexpr int kBindRetryMaxSeconds = 60;
// How long the successor waits for the predecessor's answer while the
// predecessor shows no sign of moving on (real time: it answers at once
// unless it is stopped), and at the most while it does (on a busy machine).
constexpr int64_t kAnswerWaitMs = 5000;
constexpr int64_t kAnswerWaitMostMs = 30 * 1000;
// One wait of the predecessor's watch; it goes on after each.
constexpr int64_t kWatchSliceMs = 60 * 1000;
// How long the predecessor waits for the successor's greeting once the exec
// has succeeded, while the successor shows no sign of moving on (real time:
// it comes within milliseconds, or seconds on a busy machine, where the
// successor runs or waits for a processor or a disk meanwhile). A successor
// that moves on is waited for at the most kHelloWaitMostMs of its own time
// (one that spins), and kWaitRealMostMs of real time. The listener is left
// alone meanwhile, so that a successor that does not greet gets every
// connection that waits. Such a successor (a build that does not know the
// link) shows it: it waits for connections on the listener, which one that
// greets does only after its greeting (it greets first thing after its
// exec). So the wait ends as soon as /proc shows the successor in that wait
// with nothing on the link, however busy the machine or the listener (a
// flood of strangers that the successor refuses keeps it moving); it is
// looked for every kSignLookMs.
constexpr int64_t kHelloWaitMs = 2000;
constexpr int64_t kHelloWaitMostMs = 30 * 1000;
constexpr int64_t kSignLookMs = 50;
// How long the predecessor waits for the ask after the greeting, and after
// it last saw the wait file, while the successor shows no sign of moving on
// (real time), and at the most while it does (of the successor's own time;
// kWaitRealMostMs of real time, also counted from the greeting or the last
// sight of the wait file). The successor asks once it has read its
// configuration, looked at the wait file (every 2 seconds while that
// exists) and kept the listener.
constexpr int64_t kAskWaitMs = 10 * 1000;
constexpr int64_t kAskWaitMostMs = 30 * 1000;
// How often the predecessor looks at the wait file, and for a stop signal
// where it cannot be woken by one.
constexpr int64_t kLookMs = 500;
// How long a predecessor that passed a stop signal on waits for the
// successor's end while the successor shows no sign of moving on, and at the
// most while it does.
constexpr int64_t kStopWaitMs = 10 * 1000;
constexpr int64_t kStopWaitMostMs = 30 * 1000;
// The bound in real time of each wait of one side for the other (besides
// the bounds above, which count the other's signs of moving on and its own
// time), whatever /proc shows: so that a process that a busy machine, or a
// CPU quota that /proc does not tell from one, hardly lets run holds the
// other at the most this long. Far above what a busy machine costs a
// successor that greets: beside three busy loops per processor (8
// processors already at a load of 20 to 35, sanitizer build) it greeted 3
// to 5 seconds after the predecessor began to start it (0.3 to 0.5 seconds
// without the loops) and asked 1 to 6 seconds after its greeting, and each
// wait begins anew at the other's message. The same bound holds for the
// start of the successor up to its exec (StartLimitMs).
constexpr int64_t kWaitRealMostMs = 2 * 60 * 1000;
// The longest pause between two starts of a successor after one could not be
// started (seconds; the first pause is a second, and each one doubles).
constexpr int kStartRetryMaxSeconds = 60;
// The signals that stop the daemon.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// The largest answer: the notes with every address remembered.
constexpr size_t kAnswerMost = sizeof(RefusalNotesHeader) + kRefusalNotesMost * sizeof(RefusalNoteRecord);
// Descriptors a received answer may carry before it counts as broken.
constexpr size_t kAnswerDescriptorsMost = 4;
// The same for the message of the connections that wait for answers.
constexpr size_t kUnjudgedDescriptorsMost = kHandOverUnjudgedMost + 1;

// The successor's end of the link until it asks for the hand-over.
UniqueFd g_link;
// The stop signals the predecessor holds (HoldStopSignals).
sigset_t g_held_stops;

// The descriptor a hand-over variable names: its text is a number of 3 or
// more that names an open descriptor; -1 otherwise.
int NamedDescriptor(const char* text) {
  char* end = nullptr;
  errno = 0;
  long fd = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || fd < 3 || fd > INT_MAX ||
      fcntl(static_cast<int>(fd), F_GETFD) == -1)
    return -1;
  return static_cast<int>(fd);
}

// Whether the descriptor is a local sequenced-packet socket, connected, whose
// other end a process of this user made: what a predecessor hands over as
// the link.
bool IsLink(int fd) {
  if (SocketOptionValue(fd, SO_DOMAIN) != AF_UNIX || SocketOptionValue(fd, SO_TYPE) != SOCK_SEQPACKET)
    return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0 &&
         peer.uid == geteuid();
}

// The text of a variable for the log (at most 32 characters).
std::string Shown(const char* text) { return std::string(text, strnlen(text, 32)); }

// What the children of StartSuccessor report through a close-on-exec pipe:
// the intermediate child the successor's process id (or the error number of
// its fork), a failed exec its error number. The end of the pipe after the
// process id without an error: the exec succeeded.
struct SuccessorReport {
  int32_t kind;  // kReportPid, kReportExecError or kReportForkError
  int32_t value;
};
static_assert(sizeof(SuccessorReport) == 8, "a report is two 32-bit words in host order");
constexpr int32_t kReportPid = 1;
constexpr int32_t kReportExecError = 2;
constexpr int32_t kReportForkError = 3;

void Report(int fd, int32_t kind, int32_t value) {
  const SuccessorReport r{kind, value};
  WriteAll(fd, &r, sizeof r);
}

// The bytes of a message of the successor.
void PutRequest(uint8_t (&bytes)[sizeof(HandOverRequest)], uint32_t kind) {
  PktPutU32(bytes + offsetof(HandOverRequest, magic), kHandOverMagic);
  PktPutU32(bytes + offsetof(HandOverRequest, kind), kind);
}

// Predecessor: holds the stop signals whose action is the default (ending
// the process) from now on; one that is ignored, or blocked already (by
// whoever started the daemon), is left as it is.
void HoldStopSignals() {
  sigset_t blocked;
  if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) sigemptyset(&blocked);
  sigemptyset(&g_held_stops);
  for (int s : kStopSignals) {
    struct sigaction now {};
    if (sigismember(&blocked, s) != 1 && sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
      sigaddset(&g_held_stops, s);
  }
  sigprocmask(SIG_BLOCK, &g_held_stops, nullptr);
}

// Predecessor: a held stop signal that came, taken off (0 when none came).
int TakeHeldStop() {
  const timespec now{};
  int s;
  while ((s = sigtimedwait(&g_held_stops, nullptr, &now)) < 0 && errno == EINTR) {
  }
  return s > 0 ? s : 0;
}

// Predecessor: whether the successor (its process id; the link, when there
// is one, which it holds until it asks) ends within the patience of
// kStopWaitMs (kStopWaitMostMs at the most while it moves on).
bool SuccessorEnds(pid_t successor, int link) {
  UniqueFd process(childrun::OpenProcessFd(successor));
  if (!process && errno == ESRCH) return true;
  Patience patience(successor, kStopWaitMs, kStopWaitMostMs, kWaitRealMostMs, ProtoNowMs());
  for (;;) {
    const int64_t left = patience.Left(ProtoNowMs());
    if (left <= 0) break;
    if (!process && link < 0) {
      // Neither a process descriptor nor a link: look in steps.
      if (kill(successor, 0) != 0 && errno == ESRCH) return true;
      poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, 20)));
      continue;
    }
    pollfd p{process ? process.get() : link, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min(left, kLookMs)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (process) return true;
    // The link: what the successor sent is dropped; its end is its end.
    uint8_t dropped[sizeof(HandOverRequest) + 1];
    const ssize_t n = recv(link, dropped, sizeof dropped, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

// Predecessor: a stop signal came while the successor (that the pid file
// names) starts: passed on to it; once it has ended, the pid file that names
// it is removed and this process ends by the signal too.
[[noreturn]] void PassOnStop(int signo, pid_t successor, int link) {
  log_printf(0, "%s: signal %d came while the successor %ld started: passed on to it\n",
             "WatchUntilTakenOver", signo, static_cast<long>(successor));
  if (kill(successor, signo) != 0)
    log_printf(0, "%s: cannot pass signal %d on to the successor %ld: %s\n", "WatchUntilTakenOver", signo,
               static_cast<long>(successor), strerror(errno));
  if (SuccessorEnds(successor, link)) {
    log_printf(1, "%s: the successor %ld has ended\n", "WatchUntilTakenOver", static_cast<long>(successor));
    RemovePidFileOf(successor);
    RemovePidFile();  // when it could not be made to name the successor
  } else {
    log_printf(0, "%s: the successor %ld still runs after signal %d; the pid file names it\n",
               "WatchUntilTakenOver", static_cast<long>(successor), signo);
  }
  log_printf(1, "%s: ending by signal %d\n", "WatchUntilTakenOver", signo);
  FlushLog();
  EndBySignal(signo);
}

// Predecessor: the successor takes nothing over (why: for the log). The
// connection held for the next conversation is closed, so that the server
// tries again and reaches the successor; the pid file goes on naming the
// successor.
void EndWithoutHandOver(pid_t successor, const char* why) {
  log_printf(0, "%s: the successor %ld %s; it takes nothing over\n", "WatchUntilTakenOver",
             static_cast<long>(successor), why);
  sockaddr_in peer{};
  if (CloseHeldConnection(&peer)) {
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    log_printf(0, "%s: closed the connection of %s held for the next conversation (the server tries again)\n",
               "WatchUntilTakenOver", address);
  }
}

// The bytes of the record of the connections passed on.
std::string UnjudgedRecord(size_t count) {
  std::string bytes(sizeof(HandOverUnjudged), '\0');
  auto* at = reinterpret_cast<uint8_t*>(bytes.data());
  PktPutU32(at + offsetof(HandOverUnjudged, magic), kHandOverUnjudgedMagic);
  PktPutU32(at + offsetof(HandOverUnjudged, count), static_cast<uint32_t>(count));
  return bytes;
}

// Sends one packet of bytes with the descriptors attached; true when it
// went whole.
bool SendWith(int link, const std::string& bytes, const std::vector<int>& fds) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control;
  if (!fds.empty()) {
    control.assign(CMSG_SPACE(fds.size() * sizeof(int)), '\0');
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
  }
  ssize_t sent;
  while ((sent = sendmsg(link, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(bytes.size());
}

// Predecessor: answers the successor's request at once with the refusal
// notes and, when one is held, the server's connection for the next
// conversation (one message, all a successor of an earlier build reads),
// then the notes of the configured servers' names (a second message), then
// the connections that wait for answers (a third, which a successor of an
// earlier build leaves unread: they close with the link). Nothing waits on
// the network here: the connection held goes as held only when it may be
// greeted now (admitted by an answer given less than a second before, which
// the notes give, or by a name that stands: TakeHeldConnection), and the
// successor checks it by the notes without a look-up of its own; one whose
// answer is older goes with those that wait for answers, which the
// successor judges by its own look-ups.
void Answer(int link, pid_t successor) {
  log_printf(4, "%s: the successor %ld asks for the hand-over\n", "WatchUntilTakenOver",
             static_cast<long>(successor));
  // What waits now goes by the rule between conversations, so that nothing
  // is left in the queue for the successor to find behind strangers.
  ListenerWatchTakeWaiting();
  std::string notes = RefusalNotesSave();
  sockaddr_in peer{};
  UniqueFd held(TakeHeldConnection(&peer));
  std::vector<UniqueFd> unjudged = TakeUnjudgedConnections();
  if (unjudged.size() > kHandOverUnjudgedMost) unjudged.resize(kHandOverUnjudgedMost);
  const std::string names = ServerNameNotesSave();
  if (!SendWith(link, notes, held ? std::vector<int>{held.get()} : std::vector<int>{})) {
    log_printf(0, "%s: cannot answer the successor %ld: %s\n", "WatchUntilTakenOver",
               static_cast<long>(successor), strerror(errno));
    return;
  }
  if (!SendWith(link, names, {}))
    log_printf(1, "%s: cannot pass the notes of the server names on to the successor %ld: %s\n",
               "WatchUntilTakenOver", static_cast<long>(successor), strerror(errno));
  std::vector<int> fds;
  for (const UniqueFd& fd : unjudged) fds.push_back(fd.get());
  if (!SendWith(link, UnjudgedRecord(fds.size()), fds))
    log_printf(1, "%s: cannot pass the connections that wait for answers on to the successor %ld: %s\n",
               "WatchUntilTakenOver", static_cast<long>(successor), strerror(errno));
  else if (!fds.empty())
    log_printf(4, "%s: passed %zu connection(s) that wait for answers on to the successor %ld\n",
               "WatchUntilTakenOver", fds.size(), static_cast<long>(successor));
  log_printf(3, "%s: the successor %ld took over%s\n", "WatchUntilTakenOver", static_cast<long>(successor),
             held ? " with the server's connection for its conversation" : "");
}

// The descriptors a received message carries (owned by the caller).
std::vector<UniqueFd> ReceivedDescriptors(const msghdr& message) {
  std::vector<UniqueFd> received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      received.emplace_back(fd);
    }
  }
  return received;
}

// What the successor's wait for a message of the predecessor came to.
enum class Received {
  kMessage,   // a message: its bytes and descriptors
  kClosed,    // the end of the link (or its read failed): the predecessor has ended
  kTimedOut,  // nothing within kAnswerWaitMs (or the wait failed)
};

// The process at the other end of the link (the one that made it: the
// predecessor); 0 when the kernel does not tell.
pid_t LinkPeer(int link) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(link, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : 0;
}

// Successor: waits for the next message over the link (with the patience of
// kAnswerWaitMs for the predecessor, kAnswerWaitMostMs at the most) and
// reads it into *bytes (up to most + 1 bytes, so that a longer one shows)
// with the descriptors it carries in *fds; *whole is false when the message
// or its descriptors were cut off.
Received ReceiveFromPredecessor(int link, size_t most, std::vector<uint8_t>* bytes,
                                std::vector<UniqueFd>* fds, bool* whole,
                                size_t descriptors_most = kAnswerDescriptorsMost) {
  bytes->clear();
  fds->clear();
  *whole = false;
  Patience patience(LinkPeer(link), kAnswerWaitMs, kAnswerWaitMostMs, kWaitRealMostMs, ProtoNowMs());
  for (;;) {
    const int64_t left = patience.Left(ProtoNowMs());
    if (left <= 0) return Received::kTimedOut;
    pollfd p{link, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min(left, kLookMs)));
    if (ready < 0 && errno != EINTR) return Received::kTimedOut;
    if (ready > 0) break;
  }
  bytes->resize(most + 1);
  std::vector<char> control(CMSG_SPACE(descriptors_most * sizeof(int)));
  // (cmsghdr alignment: a vector's storage is aligned for any scalar.)
  iovec part{bytes->data(), bytes->size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n;
  while ((n = recvmsg(link, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    bytes->clear();
    return Received::kClosed;
  }
  bytes->resize(static_cast<size_t>(n));
  *fds = ReceivedDescriptors(message);
  *whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  return Received::kMessage;
}

// Successor: after the answer, the predecessor's notes of the configured
// servers' names (a message without descriptors). A predecessor of an
// earlier build sends none and closes the link.
void TakeServerNameNotes(int link) {
  std::vector<uint8_t> bytes;
  std::vector<UniqueFd> fds;
  bool whole = false;
  switch (ReceiveFromPredecessor(link, kServerNameNotesBytesMost, &bytes, &fds, &whole)) {
    case Received::kClosed:
      log_printf(1, "%s: the predecessor passed no notes of the server names on\n",
                 "TakeOverFromPredecessor");
      return;
    case Received::kTimedOut:
      log_printf(0, "%s: no notes of the server names from the predecessor in time\n",
                 "TakeOverFromPredecessor");
      return;
    case Received::kMessage:
      break;
  }
  if (!whole || !fds.empty() || !ServerNameNotesLoad(bytes.data(), bytes.size())) {
    log_printf(0,
               "%s: the predecessor's notes of the server names are not whole (%zu bytes, %zu descriptors); "
               "not taken\n",
               "TakeOverFromPredecessor", bytes.size(), fds.size());
    return;
  }
  log_printf(3, "%s: took over the notes of the server names from the predecessor\n",
             "TakeOverFromPredecessor");
}

// Successor: after the notes of the names, the connections that waited in
// the predecessor for answers (a message with their descriptors), judged
// here by this process's look-ups. A predecessor of an earlier build sends
// none and closes the link.
void TakeUnjudgedConnectionsOver(int link) {
  std::vector<uint8_t> bytes;
  std::vector<UniqueFd> fds;
  bool whole = false;
  if (ReceiveFromPredecessor(link, sizeof(HandOverUnjudged), &bytes, &fds, &whole,
                             kUnjudgedDescriptorsMost) != Received::kMessage)
    return;
  if (!whole || !ReadHandOverUnjudged(bytes.data(), bytes.size(), fds.size())) {
    log_printf(0,
               "%s: the predecessor's connections that wait for answers are not whole (%zu bytes, %zu "
               "descriptors); not taken\n",
               "TakeOverFromPredecessor", bytes.size(), fds.size());
    return;
  }
  size_t taken = 0;
  for (UniqueFd& fd : fds) taken += AdoptUnjudgedConnection(fd.release()) ? 1 : 0;
  if (!fds.empty())
    log_printf(3, "%s: took over %zu of %zu connection(s) that wait for the answers of the names\n",
               "TakeOverFromPredecessor", taken, fds.size());
}

// Successor: asks the predecessor for the hand-over over the link and takes
// over what it answers.
void TakeOverFromPredecessor() {
  UniqueFd link(std::move(g_link));
  if (!link) return;
  uint8_t request[sizeof(HandOverRequest)];
  PutRequest(request, kHandOverAsk);
  ssize_t sent;
  while ((sent = send(link.get(), request, sizeof request, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(sizeof request)) {
    log_printf(1, "%s: the predecessor is gone (%s); nothing taken over\n", "TakeOverFromPredecessor",
               strerror(errno));
    return;
  }
  std::vector<uint8_t> bytes;
  std::vector<UniqueFd> received;
  bool whole = false;
  switch (ReceiveFromPredecessor(link.get(), kAnswerMost, &bytes, &received, &whole)) {
    case Received::kTimedOut:
      log_printf(0, "%s: no answer from the predecessor in time; nothing taken over\n",
                 "TakeOverFromPredecessor");
      return;
    case Received::kClosed:
      log_printf(1, "%s: the predecessor ended without an answer; nothing taken over\n",
                 "TakeOverFromPredecessor");
      return;
    case Received::kMessage:
      break;
  }
  // The bytes and descriptors come from the predecessor, but are checked
  // all the same.
  if (!whole || received.size() > 1 || !RefusalNotesLoad(bytes.data(), bytes.size())) {
    log_printf(0,
               "%s: the predecessor's answer is not whole (%zu bytes, %zu descriptors); nothing taken over\n",
               "TakeOverFromPredecessor", bytes.size(), received.size());
    return;
  }
  log_printf(3, "%s: took over the notes of the refusals logged by the predecessor\n",
             "TakeOverFromPredecessor");
  // The names' addresses first: the connection held is checked against them.
  TakeServerNameNotes(link.get());
  if (!received.empty() && AdoptHeldConnection(received.front().release()))
    log_printf(3, "%s: the next conversation begins with the connection the predecessor held\n",
               "TakeOverFromPredecessor");
  TakeUnjudgedConnectionsOver(link.get());
}

// What the predecessor's wait for the successor came to.
enum class Heard {
  kHello,     // the greeting
  kAsk,       // the ask for the hand-over
  kEnded,     // the end of the link: the successor has ended
  kBroken,    // a message that is no hand-over message
  kServing,   // nothing, and the successor waits for connections on the listener
  kTimedOut,  // nothing within the time
  kFailed,    // the wait itself failed
};

// Predecessor: waits for the next message of the successor over the link,
// with the patience of idle_ms and most_ms for the successor (Patience),
// and reads it. With `watch` the kept listener is watched meanwhile
// (PollWatchingListener), else left alone (PollTendingLookUps: the names'
// look-ups are tended all the same, so that their answers judge the
// connection held when they come); with `wait_file` the wait begins
// anew whenever the wait file exists. With a `serving` listener (else -1),
// a successor that /proc shows waiting for connections on it sends nothing
// awaited before that wait: the wait ends once the link holds nothing (it
// is looked at after the successor, so that what the successor sent before
// its wait is read). A held stop signal is passed on (PassOnStop: does not
// return). *size: the bytes of the message read.
Heard AwaitSuccessor(int link, pid_t successor, int stops, int64_t idle_ms, int64_t most_ms, bool watch,
                     bool wait_file, int serving, ssize_t* size) {
  *size = 0;
  Patience patience(successor, idle_ms, most_ms, kWaitRealMostMs, ProtoNowMs());
  for (;;) {
    if (const int signo = TakeHeldStop()) PassOnStop(signo, successor, link);
    const int64_t now = ProtoNowMs();
    struct stat st {};
    if (wait_file && stat(WaitFilePath().c_str(), &st) == 0) patience.Renew(now);
    const int64_t left = patience.Left(now);
    if (left <= 0) return Heard::kTimedOut;
    const bool waits_for_connections = serving >= 0 && WaitsForConnectionsOn(successor, serving);
    // Short slices: the successor and the wait file are looked at in each.
    const int64_t slice = waits_for_connections ? 0 : std::min(left, serving >= 0 ? kSignLookMs : kLookMs);
    pollfd p[2] = {{link, POLLIN, 0}, {stops, POLLIN, 0}};
    const nfds_t count = stops >= 0 ? 2 : 1;
    const int ready = watch ? PollWatchingListener(p, count, slice) : PollTendingLookUps(p, count, slice);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      log_printf(0, "%s: the wait for the successor %ld failed: %s\n", "WatchUntilTakenOver",
                 static_cast<long>(successor), strerror(errno));
      return Heard::kFailed;
    }
    if (count == 2 && p[1].revents != 0) {
      signalfd_siginfo info{};
      if (read(stops, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        PassOnStop(static_cast<int>(info.ssi_signo), successor, link);
      continue;
    }
    if (ready == 0 || p[0].revents == 0) {
      if (waits_for_connections) return Heard::kServing;
      continue;
    }
    uint8_t message[sizeof(HandOverRequest) + 1];
    const ssize_t n = recv(link, message, sizeof message, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // The successor keeps its end until it asks: the end of the link is its
    // end.
    if (n <= 0) return Heard::kEnded;
    *size = n;
    switch (ReadHandOverMessage(message, static_cast<size_t>(n))) {
      case HandOverMessage::kHello:
        return Heard::kHello;
      case HandOverMessage::kAsk:
        return Heard::kAsk;
      case HandOverMessage::kOther:
        return Heard::kBroken;
    }
    return Heard::kBroken;
  }
}

}  // namespace

HandOverMessage ReadHandOverMessage(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size != sizeof(HandOverRequest) ||
      PktGetU32(bytes + offsetof(HandOverRequest, magic)) != kHandOverMagic)
    return HandOverMessage::kOther;
  switch (PktGetU32(bytes + offsetof(HandOverRequest, kind))) {
    case kHandOverHello:
      return HandOverMessage::kHello;
    case kHandOverAsk:
      return HandOverMessage::kAsk;
    default:
      return HandOverMessage::kOther;
  }
}

bool ReadHandOverUnjudged(const uint8_t* bytes, size_t size, size_t descriptors) {
  if (bytes == nullptr || size != sizeof(HandOverUnjudged) ||
      PktGetU32(bytes + offsetof(HandOverUnjudged, magic)) != kHandOverUnjudgedMagic)
    return false;
  const uint32_t count = PktGetU32(bytes + offsetof(HandOverUnjudged, count));
  return count <= kHandOverUnjudgedMost && count == descriptors;
}

Handover TakeHandover() {
  Handover h;
  if (const char* text = getenv(kListenerVariable)) {
    h.named = true;
    h.text = Shown(text);
    h.fd = NamedDescriptor(text);
    unsetenv(kListenerVariable);
  }
  if (const char* text = getenv(kLinkVariable)) {
    h.link_named = true;
    h.link_text = Shown(text);
    const int fd = NamedDescriptor(text);
    if (fd >= 0 && IsLink(fd) && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
      h.link_fd = fd;
    } else if (fd >= 0) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);  // not ours to close, but not passed on
    }
    unsetenv(kLinkVariable);
  }
  return h;
}

void GreetPredecessor(const Handover& handover) {
  if (handover.link_fd < 0) return;
  uint8_t hello[sizeof(HandOverRequest)];
  PutRequest(hello, kHandOverHello);
  while (send(handover.link_fd, hello, sizeof hello, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

void IgnoreHandover(const Handover& handover, const char* why) {
  if (handover.named) {
    log_printf(0, "%s: %s=%s %s: not taken\n", ghAppName, kListenerVariable, handover.text.c_str(), why);
    if (handover.fd >= 0) fcntl(handover.fd, F_SETFD, FD_CLOEXEC);
  }
  if (handover.link_named) {
    log_printf(0, "%s: %s=%s %s: not taken\n", ghAppName, kLinkVariable, handover.link_text.c_str(), why);
    if (handover.link_fd >= 0) fcntl(handover.link_fd, F_SETFD, FD_CLOEXEC);
  }
}

void KeepControlListener(const Handover& handover) {
  if (handover.link_named && handover.link_fd < 0)
    log_printf(0, "%s: %s=%s names no hand-over link: not taken\n", ghAppName, kLinkVariable,
               handover.link_text.c_str());
  bool handed_over = false;
  if (handover.fd >= 0 && IsTcpListener(handover.fd) && SocketPort(handover.fd) == State.Control_port) {
    if (fcntl(handover.fd, F_SETFD, FD_CLOEXEC) == 0) {
      channel.Listen_fd = handover.fd;
      log_printf(3, "%s: serving on the control listener handed over by the predecessor\n", ghAppName);
      return;
    }
    log_printf(0, "%s: the control listener handed over cannot be kept: %s\n", ghAppName, strerror(errno));
    close(handover.fd);
    handed_over = true;
  } else if (handover.named) {
    const std::string why =
        "names no listening socket on the control port " + std::to_string(State.Control_port);
    log_printf(0, "%s: %s=%s %s: not taken\n", ghAppName, kListenerVariable, handover.text.c_str(),
               why.c_str());
    if (handover.fd >= 0) fcntl(handover.fd, F_SETFD, FD_CLOEXEC);
  }
  for (int pause = 1;; pause = std::min(2 * pause, kBindRetryMaxSeconds)) {
    if (OpenKeptListener() == 0) return;
    if (!handed_over) {
      log_printf(0, "%s: the control port %d could not be bound; no successor is started\n", ghAppName,
                 static_cast<int>(State.Control_port));
      exit(1);
    }
    log_printf(0, "%s: the control port %d could not be bound; trying again in %d seconds\n", ghAppName,
               static_cast<int>(State.Control_port), pause);
    FlushLog();
    ProtoSleepMs(ProtoScaleSeconds(pause));
  }
}

void TakeOverAtFirstAccept(const Handover& handover) {
  if (handover.link_fd < 0) return;
  g_link.reset(handover.link_fd);
  SetBeforeFirstAccept(TakeOverFromPredecessor);
}

namespace {

// The bound in real time of the start of a successor up to its exec: the
// bound of every wait of one side for the other (kWaitRealMostMs). A test
// build takes a shorter one from the environment variable
// ZQ_TEST_START_LIMIT_MS (milliseconds, 1 up to that bound; read once), so
// that a test of a start held past it runs in seconds. Release builds ignore
// it.
int64_t StartLimitMs() {
#ifdef ZQ_TEST_SEAMS
  static const int64_t limit = [] {
    const char* text = getenv("ZQ_TEST_START_LIMIT_MS");
    if (text == nullptr || *text == '\0') return kWaitRealMostMs;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kWaitRealMostMs)
      return kWaitRealMostMs;
    return static_cast<int64_t>(value);
  }();
  return limit;
#else
  return kWaitRealMostMs;
#endif
}

// Milliseconds as seconds for the log ("120", "2.5").
std::string SecondsText(int64_t ms) {
  char text[32];
  snprintf(text, sizeof text, "%g", static_cast<double>(ms) / 1000.0);
  return text;
}

// The program a successor executes: <bin>/zqclientd.
std::string SuccessorPath() {
  return std::string(g_bindir != nullptr ? g_bindir : "") + "/" + kAppName + "d";
}

// A process that a start made and this process does not wait for (the
// successor, a grandchild): its id and a descriptor that tells its end.
struct StartedProcess {
  pid_t pid = 0;  // 0: none was made, or its id never came
  UniqueFd process;
  bool ended = false;

  // Takes the process on: its descriptor is opened now (none where the
  // kernel has none; the process counts as ended when it is gone already).
  void Open(pid_t id) {
    pid = id;
    process.reset(childrun::OpenProcessFd(id));
    ended = !process && errno == ESRCH;
  }
  // Whether it has ended (gone, or a zombie); true for none.
  bool Ended() {
    if (ended || pid <= 0) return true;
    if (process) {
      pollfd p{process.get(), POLLIN, 0};
      ended = poll(&p, 1, 0) == 1;
    } else {
      ended = kill(pid, 0) != 0 && errno == ESRCH;
    }
    return ended;
  }
  // Kills it (SIGKILL) unless it has ended: through its descriptor where
  // there is one, so that no process that took its id over since is hit.
  void Kill() {
    if (Ended()) return;
#ifdef SYS_pidfd_send_signal
    if (process) {
      syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
      return;
    }
#endif
    kill(pid, SIGKILL);
  }
};

// What one start of a successor came to.
struct Start {
  bool started = false;      // the successor's exec succeeded
  StartedProcess successor;  // the grandchild: the successor once its exec succeeded
  pid_t child = 0;           // the intermediate child, until it is reaped
  UniqueFd link;             // the predecessor's end of the link (none: it could not be made)
  std::string failure;       // why it was not started, for the log
};

// Reaps the intermediate child of the start when it ends within ms
// milliseconds (0: only when it has ended), watching the listener meanwhile.
void ReapChild(Start* start, int64_t ms) {
  if (start->child <= 0) return;
  int status = 0;
  const pid_t r = childrun::WaitChild(start->child, &status, ms);
  if (r == start->child || (r < 0 && errno == ECHILD)) start->child = 0;
}

// The intermediate child of a start (does not return): forks the
// successor, reports its process id (or why the fork failed) through
// to_parent, closes that and ends after it announced the successor on
// standard output (which may block; the report does not wait for it). The
// successor waits for the predecessor's word to go on (a byte on `go`,
// which comes once the predecessor knows its id), then executes the program
// with the original arguments, the start environment and signals, the
// listener (when there is one) and its end of the link (`theirs`, -1: none)
// kept open across the exec and named in the environment. Without the word
// (the start was given up) it ends without an exec.
[[noreturn]] void RunStart(char** argv, int to_parent, int go, int theirs) {
  const pid_t grandchild = fork();
  if (grandchild != 0) {
    const int error = errno;
    Report(to_parent, grandchild > 0 ? kReportPid : kReportForkError,
           grandchild > 0 ? static_cast<int32_t>(grandchild) : error);
    close(to_parent);
    if (grandchild > 0 && log_level > 0) {
      printf("Starting new zqclientd [pid=%ld]\n", static_cast<long>(grandchild));
      fflush(stdout);
    }
    _exit(0);
  }
  const std::string path = SuccessorPath();
  const int listener = channel.Listen_fd;
  // The environment this daemon was started with, not the one it ran with.
  EnvBlock env = StartEnvironment();
  if (theirs >= 0) {
    fcntl(theirs, F_SETFD, 0);
    env.Set(kLinkVariable, std::to_string(theirs));
  }
  if (listener >= 0) {
    fcntl(listener, F_SETFD, 0);
    env.Set(kListenerVariable, std::to_string(listener));
  }
  char word = 0;
  ssize_t n;
  while ((n = read(go, &word, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) _exit(0);
  if (listener < 0) sleep(1);
  // The signals as this daemon was started, not as it ran (the stop signals
  // held, SIGPIPE ignored).
  RestoreStartSignals();
  execve(path.c_str(), argv, env.envp());
  int error = errno;
  log_printf(0, "Could not exec \"%s\" because %s\n", path.c_str(),
             error != 0 ? strerror(error) : "No Errno");
  FlushLog();
  Report(to_parent, kReportExecError, error);
  _exit(0);
}

// A stop signal came while no successor runs (none started yet, or the last
// start failed): the pid file is removed when it names this process (or the
// successor of the start given up, `started`), and this process ends by the
// signal (does not return).
[[noreturn]] void EndByStop(int signo, pid_t started) {
  log_printf(0, "%s: signal %d came while no successor runs; ending by it\n", "HandOverToSuccessor", signo);
  RemovePidFileOf(started);
  RemovePidFile();
  FlushLog();
  EndBySignal(signo);
}

// One start of a successor (see HandOverToSuccessor in the header): the
// listener is watched while it starts, as between conversations; a held stop
// signal (`stops` wakes the wait; -1: looked for every kLookMs) kills the
// start and ends this process (EndByStop). A start not at its exec within
// StartLimitMs of the fork is killed: the successor (known by the id its
// parent reported) and the intermediate child, and without the word to go
// on a successor whose id did not come ends before its exec, so that nothing
// of a start given up runs on. The result says whether the exec succeeded,
// and why not (for the log).
Start StartSuccessor(char** argv, int stops) {
  if (const int signo = TakeHeldStop()) EndByStop(signo, 0);
  Start start;
  FlushLog();
  fflush(stdout);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    start.failure = std::string("pipe failed: ") + strerror(errno);
    return start;
  }
  UniqueFd from_children(ends[0]);
  UniqueFd to_parent(ends[1]);
  if (pipe2(ends, O_CLOEXEC) != 0) {
    start.failure = std::string("pipe failed: ") + strerror(errno);
    return start;
  }
  UniqueFd go_read(ends[0]);
  UniqueFd go_write(ends[1]);
  // Without the link the successor still starts, and takes nothing over.
  UniqueFd theirs;
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
    start.link.reset(ends[0]);
    theirs.reset(ends[1]);
  } else {
    log_printf(0, "StartSuccessor: no hand-over link (socketpair failed: %s)\n", strerror(errno));
  }
  const int64_t give_up = ProtoNowMs() + StartLimitMs();
  const pid_t child = fork();
  if (child < 0) {
    start.failure = std::string("fork failed: ") + strerror(errno);
    return start;
  }
  if (child == 0) {
    from_children.reset();
    go_write.reset();
    start.link.reset();
    RunStart(argv, to_parent.get(), go_read.get(), theirs.get());
  }
  start.child = child;
  to_parent.reset();
  go_read.reset();
  theirs.reset();
  // The reports end when the successor's exec has closed the pipe.
  bool ended = false;
  bool timed_out = false;
  int stop = 0;
  int fork_error = 0;
  bool exec_failed = false;
  int exec_error = 0;
  for (;;) {
    if ((stop = TakeHeldStop()) != 0) break;
    const int64_t left = give_up - ProtoNowMs();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p[2] = {{from_children.get(), POLLIN, 0}, {stops, POLLIN, 0}};
    const int ready = PollWatchingListener(p, 2, std::min(left, stops >= 0 ? kWatchSliceMs : kLookMs));
    if (ready < 0 && errno != EINTR) {
      start.failure = std::string("the wait for its start failed: ") + strerror(errno);
      break;
    }
    if (ready <= 0 || p[0].revents == 0) continue;
    SuccessorReport r{};
    if (ReadFull(from_children.get(), &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
      ended = true;
      break;
    }
    if (r.kind == kReportPid && start.successor.pid == 0 && r.value > 0) {
      start.successor.Open(static_cast<pid_t>(r.value));
      const char word = 1;
      WriteAll(go_write.get(), &word, 1);
      go_write.reset();
    } else if (r.kind == kReportForkError) {
      fork_error = r.value != 0 ? r.value : EAGAIN;
    } else if (r.kind == kReportExecError) {
      exec_failed = true;
      exec_error = r.value;
    }
  }
  if (ended && start.successor.pid > 0 && !exec_failed) {
    start.started = true;
    // Its parent ends at once after its announcement.
    ReapChild(&start, kLookMs);
    return start;
  }
  if (start.failure.empty()) {
    if (timed_out) {
      start.failure = start.successor.pid > 0
                          ? "the start of " + std::to_string(start.successor.pid) +
                                " had not reached its exec after " + SecondsText(StartLimitMs()) +
                                " seconds; killed"
                          : "no word of its start after " + SecondsText(StartLimitMs()) + " seconds; killed";
    } else if (fork_error != 0) {
      start.failure = std::string("its parent could not fork it: ") + strerror(fork_error);
    } else if (exec_failed) {
      start.failure = "the exec of \"" + SuccessorPath() +
                      "\" failed: " + (exec_error != 0 ? strerror(exec_error) : "No Errno");
    } else {
      start.failure = "its start ended without a word";
    }
  }
  // Nothing of a start given up runs on.
  go_write.reset();
  start.successor.Kill();
  kill(start.child, SIGKILL);
  start.link.reset();
  ReapChild(&start, 0);
  if (stop != 0) EndByStop(stop, start.successor.pid);
  return start;
}

// Between two starts: watches the listener (as between conversations) for
// ms milliseconds, and beyond them until the processes of the start given up
// have ended, but no longer than StartLimitMs from now: a process killed in
// an uninterruptible wait (on a file system that does not answer) ends only
// when that wait ends, and with the kill pending it cannot run again. A held
// stop signal ends this process (EndByStop).
void PauseBeforeNextStart(int stops, int64_t ms, Start* failed) {
  const int64_t begun = ProtoNowMs();
  const int64_t pause_end = begun + ms;
  const int64_t ended_limit = begun + StartLimitMs();
  for (;;) {
    if (const int signo = TakeHeldStop()) EndByStop(signo, failed->successor.pid);
    ReapChild(failed, 0);
    const bool ended = failed->child <= 0 && failed->successor.Ended();
    const int64_t now = ProtoNowMs();
    const int64_t until = ended ? pause_end : std::max(pause_end, ended_limit);
    if (now >= until) {
      if (!ended)
        log_printf(0, "%s: the start given up has not ended %s seconds after its kill; it cannot run again\n",
                   "HandOverToSuccessor", SecondsText(now - begun).c_str());
      return;
    }
    // The processes that have not ended are looked at in short slices.
    pollfd p[2] = {{stops, POLLIN, 0}, {ended ? -1 : failed->successor.process.get(), POLLIN, 0}};
    const int64_t slice = ended && stops >= 0 ? kWatchSliceMs : ended ? kLookMs : kSignLookMs;
    PollWatchingListener(p, 2, std::min(until - now, slice));
  }
}

// Predecessor, once the successor's exec has succeeded: waits for the
// successor's greeting without accepting; from then on (or once the
// successor is left to run without one) the pid file names the successor
// (HandOverPidFile). Then watches the kept listener as between
// conversations until the successor asks for the hand-over (then answers
// it) or ends (then removes the pid file when it names the successor).
// Without a greeting, on a message that is no hand-over message and when
// the ask does not come in time (see the header), closes the connection it
// held. A stop signal held (now or during the wait; `stops` wakes the waits)
// is passed on to the successor and ends this process (does not return).
// Without a link only a held stop signal is passed on. Returns false when
// the successor ended before its greeting (it never ran as the daemon, and
// the pid file never named it: the caller starts another), true when this
// process may end: the successor has taken over, is gone, or takes nothing
// over.
bool WatchUntilTakenOver(UniqueFd link, pid_t successor, int stops) {
  // What was refused while the successor started is not kept open through
  // the wait for its greeting, which does not watch the listener.
  CloseRefusedConnections();
  if (!link) {
    HandOverPidFile(successor);
    if (const int signo = TakeHeldStop()) PassOnStop(signo, successor, -1);
    return true;
  }
  ssize_t size = 0;
  // The greeting, with the listener left alone; a successor of the build
  // before the greeting may ask at once.
  Heard heard = AwaitSuccessor(link.get(), successor, stops, kHelloWaitMs, kHelloWaitMostMs, false, false,
                               channel.Listen_fd, &size);
  if (heard == Heard::kEnded && SuccessorEnds(successor, -1)) return false;
  HandOverPidFile(successor);
  const bool greeted = heard == Heard::kHello;
  if (greeted) {
    log_printf(3, "%s: watching the control port until the successor %ld takes over\n", "WatchUntilTakenOver",
               static_cast<long>(successor));
    heard = AwaitSuccessor(link.get(), successor, stops, kAskWaitMs, kAskWaitMostMs, true, true, -1, &size);
  }
  switch (heard) {
    case Heard::kAsk:
      Answer(link.get(), successor);
      break;
    case Heard::kEnded:
      if (!greeted) {
        EndWithoutHandOver(successor, "closed the hand-over link without a greeting");
        break;
      }
      log_printf(1, "%s: the successor %ld ended before it took over\n", "WatchUntilTakenOver",
                 static_cast<long>(successor));
      RemovePidFileOf(successor);
      break;
    case Heard::kServing:
      EndWithoutHandOver(
          successor, "waits for connections on the control port without a greeting over the hand-over link");
      break;
    case Heard::kTimedOut:
      EndWithoutHandOver(successor, greeted ? "did not ask for the hand-over in time"
                                            : "did not greet over the hand-over link in time");
      break;
    case Heard::kHello:
      EndWithoutHandOver(successor, "greeted twice");
      break;
    case Heard::kBroken: {
      const std::string why = "sent no hand-over message (" + std::to_string(size) + " bytes)";
      EndWithoutHandOver(successor, why.c_str());
      break;
    }
    case Heard::kFailed:
      EndWithoutHandOver(successor, "could not be waited for");
      break;
  }
  // A stop signal that came meanwhile stops the successor too.
  if (const int signo = TakeHeldStop()) PassOnStop(signo, successor, link.get());
  return true;
}

}  // namespace

void HandOverToSuccessor(char** argv) {
  // Between conversations from here on (also when none was held), until
  // the successor takes over. Before each start the look-ups begun for the
  // connection held, or for those that came during them, end first, so that
  // the successor finds them answered (or out of their limit) when it asks.
  ListenerWatchEnd();
  ListenerWatchSettle();
  // From before the first fork: a stop signal sent to the process the pid
  // file names until it names the successor must reach the successor too.
  HoldStopSignals();
  // Wakes the waits when a stop signal comes (without it they look every
  // kLookMs).
  UniqueFd stops(signalfd(-1, &g_held_stops, SFD_NONBLOCK | SFD_CLOEXEC));
  log_printf(1, "Starting over\n");
  for (int pause = 1;; pause = std::min(2 * pause, kStartRetryMaxSeconds)) {
    Start start = StartSuccessor(argv, stops.get());
    if (start.started) {
      if (WatchUntilTakenOver(std::move(start.link), start.successor.pid, stops.get())) {
        ReapChild(&start, 0);
        return;
      }
      start.failure = "the successor " + std::to_string(start.successor.pid) + " ended before its greeting";
      // Its parent, should its announcement still hold it, ends too.
      if (start.child > 0) kill(start.child, SIGKILL);
    }
    log_printf(0, "%s: could not start a successor (%s); trying again in %d seconds\n", "HandOverToSuccessor",
               start.failure.c_str(), pause);
    FlushLog();
    PauseBeforeNextStart(stops.get(), ProtoScaleSeconds(pause), &start);
    ListenerWatchSettle();
  }
}
