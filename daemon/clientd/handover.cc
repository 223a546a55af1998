// The hand-over of a stand-alone zqclientd to its successor: the inherited
// listener and link, the start of the successor, the predecessor's watch
// until the successor takes over, and what passes over the link.
#include "daemon/clientd/handover.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "protocol/byteorder.h"
#include "protocol/channel.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/envblock.h"
#include "runtime/logger.h"
#include "runtime/master.h"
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
// How long the successor waits for the predecessor's answer (real time: the
// predecessor answers at once unless it is stopped).
constexpr int64_t kAnswerWaitMs = 5000;
// One wait of the predecessor's watch; it goes on after each.
constexpr int64_t kWatchSliceMs = 60 * 1000;
// The largest answer: the notes with every address remembered.
constexpr size_t kAnswerMost = sizeof(RefusalNotesHeader) + kRefusalNotesMost * sizeof(RefusalNoteRecord);
// Descriptors a received answer may carry before it counts as broken.
constexpr size_t kAnswerDescriptorsMost = 4;

// The successor's end of the link until it asks for the hand-over.
UniqueFd g_link;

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
// the intermediate child the successor's process id, a failed exec its
// error number. The end of the pipe without an error: the exec succeeded.
struct SuccessorReport {
  int32_t kind;  // kReportPid or kReportExecError
  int32_t value;
};
static_assert(sizeof(SuccessorReport) == 8, "a report is two 32-bit words in host order");
constexpr int32_t kReportPid = 1;
constexpr int32_t kReportExecError = 2;

void Report(int fd, int32_t kind, int32_t value) {
  const SuccessorReport r{kind, value};
  WriteAll(fd, &r, sizeof r);
}

// Predecessor: answers the successor's request with the refusal notes and,
// when one is held, the server's connection for the next conversation.
void Answer(int link, pid_t successor) {
  // What waits now goes by the rule between conversations, so that nothing
  // is left in the queue for the successor to find behind strangers.
  ListenerWatchTakeWaiting();
  std::string notes = RefusalNotesSave();
  sockaddr_in peer{};
  UniqueFd held(TakeHeldConnection(&peer));
  iovec part{notes.data(), notes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (held) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = held.get();
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t sent;
  while ((sent = sendmsg(link, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(notes.size())) {
    log_printf(0, "%s: cannot answer the successor %ld: %s\n", "WatchUntilTakenOver",
               static_cast<long>(successor), strerror(errno));
    return;
  }
  log_printf(3, "%s: the successor %ld took over%s\n", "WatchUntilTakenOver", static_cast<long>(successor),
             held ? " with the server's connection for its conversation" : "");
}

// Successor: takes over what the predecessor's answer carries. The bytes and
// descriptors come from the predecessor, but are checked all the same.
void TakeAnswer(const uint8_t* bytes, size_t size, const msghdr& message) {
  std::vector<int> received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      received.push_back(fd);
    }
  }
  const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && received.size() <= 1;
  if (!whole || !RefusalNotesLoad(bytes, size)) {
    log_printf(0,
               "%s: the predecessor's answer is not whole (%zu bytes, %zu descriptors); nothing taken over\n",
               "TakeOverFromPredecessor", size, received.size());
    for (int fd : received) close(fd);
    return;
  }
  log_printf(3, "%s: took over the notes of the refusals logged by the predecessor\n",
             "TakeOverFromPredecessor");
  if (!received.empty() && AdoptHeldConnection(received.front()))
    log_printf(3, "%s: the next conversation begins with the connection the predecessor held\n",
               "TakeOverFromPredecessor");
}

// Successor: asks the predecessor for the hand-over over the link and takes
// over what it answers.
void TakeOverFromPredecessor() {
  UniqueFd link(std::move(g_link));
  if (!link) return;
  uint8_t request[sizeof(HandOverRequest)];
  PktPutU32(request + offsetof(HandOverRequest, magic), kHandOverMagic);
  PktPutU32(request + offsetof(HandOverRequest, kind), kHandOverAsk);
  ssize_t sent;
  while ((sent = send(link.get(), request, sizeof request, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(sizeof request)) {
    log_printf(1, "%s: the predecessor is gone (%s); nothing taken over\n", "TakeOverFromPredecessor",
               strerror(errno));
    return;
  }
  pollfd p{link.get(), POLLIN, 0};
  const int64_t deadline = ProtoNowMs() + kAnswerWaitMs;
  int ready;
  while ((ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(deadline - ProtoNowMs(), 0)))) < 0 &&
         errno == EINTR) {
  }
  if (ready <= 0) {
    log_printf(0, "%s: no answer from the predecessor within %ld ms; nothing taken over\n",
               "TakeOverFromPredecessor", static_cast<long>(kAnswerWaitMs));
    return;
  }
  std::vector<uint8_t> bytes(kAnswerMost + 1);
  alignas(cmsghdr) char control[CMSG_SPACE(kAnswerDescriptorsMost * sizeof(int))] = {};
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(link.get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    log_printf(1, "%s: the predecessor ended without an answer; nothing taken over\n",
               "TakeOverFromPredecessor");
    return;
  }
  TakeAnswer(bytes.data(), static_cast<size_t>(n), message);
}

}  // namespace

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

pid_t StartSuccessor(char** argv, UniqueFd* link) {
  log_printf(1, "Starting over\n");
  // Between conversations from here on (also when none was held), until
  // the successor takes over.
  ListenerWatchEnd();
  FlushLog();
  fflush(stdout);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    log_printf(0, "Could not start the successor: pipe failed: %s\n", strerror(errno));
    return 0;
  }
  UniqueFd from_children(ends[0]);
  UniqueFd to_parent(ends[1]);
  // Without the link the successor still starts, and takes nothing over.
  UniqueFd ours;
  UniqueFd theirs;
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
    ours.reset(ends[0]);
    theirs.reset(ends[1]);
  } else {
    log_printf(0, "StartSuccessor: no hand-over link (socketpair failed: %s)\n", strerror(errno));
  }
  pid_t child = fork();
  if (child < 0) {
    log_printf(0, "Could not start the successor: fork failed: %s\n", strerror(errno));
    return 0;
  }
  if (child > 0) {
    to_parent.reset();
    theirs.reset();
    // The reports end when the successor's exec has closed the pipe; the
    // listener is watched meanwhile, as in every wait.
    pid_t successor = 0;
    bool exec_failed = false;
    for (;;) {
      pollfd p{from_children.get(), POLLIN, 0};
      const int ready = PollWatchingListener(&p, 1, kWatchSliceMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      SuccessorReport r{};
      if (ReadFull(from_children.get(), &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
      if (r.kind == kReportPid) successor = static_cast<pid_t>(r.value);
      if (r.kind == kReportExecError) exec_failed = true;
    }
    int status = 0;
    childrun::WaitChild(child, &status, -1);
    if (exec_failed || successor <= 0) return 0;
    *link = std::move(ours);
    return successor;
  }
  from_children.reset();
  ours.reset();
  pid_t grandchild = fork();
  if (grandchild != 0) {
    if (grandchild > 0) {
      if (log_level > 0) {
        printf("Starting new zqclientd [pid=%ld]\n", static_cast<long>(grandchild));
        fflush(stdout);
      }
      Report(to_parent.get(), kReportPid, static_cast<int32_t>(grandchild));
    }
    _exit(0);
  }
  std::string path = std::string(g_bindir != nullptr ? g_bindir : "") + "/" + kAppName + "d";
  const int listener = channel.Listen_fd;
  // The environment this daemon was started with, not the one it ran with.
  EnvBlock env = StartEnvironment();
  if (theirs) {
    fcntl(theirs.get(), F_SETFD, 0);
    env.Set(kLinkVariable, std::to_string(theirs.get()));
  }
  if (listener >= 0) {
    fcntl(listener, F_SETFD, 0);
    env.Set(kListenerVariable, std::to_string(listener));
  } else {
    sleep(1);
  }
  execve(path.c_str(), argv, env.envp());
  int error = errno;
  log_printf(0, "Could not exec \"%s\" because %s\n", path.c_str(),
             error != 0 ? strerror(error) : "No Errno");
  FlushLog();
  Report(to_parent.get(), kReportExecError, error);
  _exit(0);
}

void WatchUntilTakenOver(UniqueFd link, pid_t successor) {
  log_printf(3, "%s: watching the control port until the successor %ld takes over\n", "WatchUntilTakenOver",
             static_cast<long>(successor));
  for (;;) {
    pollfd p{link.get(), POLLIN, 0};
    const int ready = PollWatchingListener(&p, 1, kWatchSliceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      log_printf(0, "%s: the watch failed: %s\n", "WatchUntilTakenOver", strerror(errno));
      return;
    }
    if (ready == 0) continue;
    uint8_t request[sizeof(HandOverRequest) + 1];
    const ssize_t n = recv(link.get(), request, sizeof request, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      // The successor has closed its end: it has ended (it keeps the link
      // until it asks).
      log_printf(1, "%s: the successor %ld ended before it took over\n", "WatchUntilTakenOver",
                 static_cast<long>(successor));
      RemovePidFileOf(successor);
      return;
    }
    if (n != static_cast<ssize_t>(sizeof(HandOverRequest)) ||
        PktGetU32(request + offsetof(HandOverRequest, magic)) != kHandOverMagic ||
        PktGetU32(request + offsetof(HandOverRequest, kind)) != kHandOverAsk) {
      log_printf(0, "%s: the successor %ld sent no hand-over request (%zd bytes); ignored\n",
                 "WatchUntilTakenOver", static_cast<long>(successor), n);
      continue;
    }
    Answer(link.get(), successor);
    return;
  }
}
