// Raw reads and writes on the channels: Recv_raw, Send_raw, RecvControlPkt,
// SendControlPkt.
#include "protocol/rawio.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/chan_util.h"
#include "protocol/chanio.h"
#include "protocol/channel.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/secrets.h"
#include "protocol/ssl_layer.h"
#include "protocol/trace.h"
#include "runtime/idlehook.h"
#include "runtime/logger.h"
#include "runtime/records.h"

int DataTimeLimit = kDataTimeLimitStart;
int Send_pending = 0;

namespace {

// Data-channel bytes received but not yet handed out: what may begin the
// flush at the end of a read, or bytes beyond what a read asked for.
std::vector<uint8_t> g_hold;
// Changes when the session is reset, so a read that outlives it keeps
// nothing.
unsigned g_generation = 0;
// The last stream ended with the flush pattern and the drain after it found
// the channel quiet.
bool g_flush_ended_quiet = false;
// The end of the current stream (from the peer's flush request on): the
// reader's Step Complete "RR: Flush Received" sent (once a stream), the
// writer's own Step Complete come before the end was decided, and the end
// decided: the held bytes are then the stream's last, handed out before the
// reads end.
bool g_flush_confirmed = false;
bool g_writer_step_came = false;
// The writer's Service Complete came after its Step Complete, before the
// end was decided (RawServiceCompleteInFlush).
bool g_service_complete_came = false;
// When the writer's Step Complete came (ProtoNowMs).
int64_t g_writer_step_ms = 0;
// The data stream's bytes taken off the front of what was received: handed
// out by the data reads or dropped. A byte at an offset of a read's work
// area lies at this count plus that offset in the stream.
uint64_t g_taken = 0;
// Where the flush began in the stream when the reader confirmed it.
uint64_t g_confirmed_at = 0;
// The confirmation was early: bytes came after it that showed the run it
// was sent for to be stream data (see QuietAfterAnswerMs).
bool g_confirmed_early = false;
// The end was decided by a quiet as long as the wait for the writer's Step
// Complete, which is then not waited for again.
bool g_step_wait_spent = false;
bool g_end_decided = false;
// The keep-alive that Service_state shows came while the peer's flush was
// announced (RawKeepAliveArrived).
bool g_keep_alive_in_flush = false;
// When bytes last came on the data channel in the flush phase, or the
// phase's first read began (ProtoNowMs): the quiet after what may be the
// flush counts from there. Kept only in the flush phase (g_in_flush), so
// that the stream's reads before it pay nothing for it.
int64_t g_data_arrived_ms = 0;
bool g_in_flush = false;
// The quiet before the writer's answer set by RawSetFlushQuietMs (0: none
// set).
int g_flush_quiet_ms = 0;

// The end of a stream is a run of the pattern at the end of what arrived
// that nothing follows. Only the writer knows that nothing will: its
// answer to our confirmation (its Step Complete) says it has written its
// block, and a writer writes nothing after its block. So a quiet of the
// data channel means nothing before that answer: the writer may not have
// written its block at all (a stream whose tail is still on its way when
// the flush request overtakes it, a stream that stops for a while after a
// run of the pattern in its data). Without the answer the stream ends only
// when the writer closes the channel, or after as long a quiet as the
// reader waits for the writer's Step Complete at all (PT_FLUSH_STEP_WAIT).
int64_t QuietBeforeAnswerMs() {
  const int64_t quiet = g_flush_quiet_ms > 0 ? g_flush_quiet_ms : ProtoMs(PT_FLUSH_STEP_WAIT);
  return g_confirmed_early ? std::max(quiet, ProtoMs(PT_FLUSH_EARLY_QUIET)) : quiet;
}

// Once the writer has answered, every byte it wrote is on its way, and TCP
// delivers them in order: the run that ends what arrived is its block
// unless some of those bytes are still held back by a lost segment. TCP
// sends a lost segment again only after its retransmission time-out: at
// least 200 ms plus the round trip once it has measured the path, a second
// before that, twice as long for each resend that is lost too (the pause
// such a loss makes in what arrives counts from the last bytes before the
// lost segment). So after the answer the data channel must stay quiet for
// the drain's time (PT_FLUSH_DRAIN_QUIET, 2 s), counted from the answer or
// from the last bytes, whichever came later: longer than a lost segment
// delays the tail before the first measure, and than a lost segment whose
// resend is lost too delays it on a path with a round trip up to about a
// third of a second (one lost three times in a row: up to about 75 ms).
//
// That holds only where the writer wrote its block before the stream's
// last bytes came: where the reader confirmed the flush at its first block.
// A confirmation is early where a run of the pattern in the data ended
// what had arrived: the writer may then have written its whole tail and
// its block already, it answers at once, and its answer overtakes the tail
// on the wire; a link that stops for a few seconds after the answer leaves
// a run of the data at the end of what arrived for the quiet to take. The
// reader knows its confirmation was early once bytes come that show that
// run to be data. From then on the answer says nothing of the bytes still
// on their way, and only a quiet of PT_FLUSH_EARLY_QUIET (10 s), as long as
// a link that stalls is taken to stop, ends the stream; a stall that begins
// exactly where a run of the data ends what arrived, before any byte shows
// it to be data, and outlasts the 2 s, still cuts the stream there: the
// stream's in-band end cannot tell it from the end.
int64_t QuietAfterAnswerMs() {
  return ProtoMs(g_confirmed_early ? PT_FLUSH_EARLY_QUIET : PT_FLUSH_DRAIN_QUIET);
}

// Once the writer has answered, a stream whose bytes do not end with a run
// of the pattern will never end: the writer sent bytes after its block
// (against the protocol; they cannot be told from stream data), or the
// network holds its last bytes back. After as long a quiet as the reader
// waits for a writer's Step Complete the read fails instead of waiting on.
bool EndlessAfterAnswer() {
  return g_writer_step_came &&
         ProtoNowMs() - std::max(g_data_arrived_ms, g_writer_step_ms) >= ProtoMs(PT_FLUSH_STEP_WAIT);
}

// What is left of the quiet that must follow the last bytes received on the
// data channel (and the writer's answer) before a run of the pattern at the
// end of them is the flush.
int64_t QuietLeftMs() {
  const int64_t due = g_writer_step_came
                          ? std::max(g_data_arrived_ms, g_writer_step_ms) + QuietAfterAnswerMs()
                          : g_data_arrived_ms + QuietBeforeAnswerMs();
  return std::max<int64_t>(0, due - ProtoNowMs());
}

// Send_raw: the limit of the next wait loop set by a keep-alive (0: the
// default), and when the last info check after a send was made.
int64_t g_next_send_limit_ms = 0;
int64_t g_last_send_info_check = 0;

// Forgets the end of the current stream.
void ForgetStreamEnd() {
  g_flush_confirmed = false;
  g_confirmed_early = false;
  g_writer_step_came = false;
  g_step_wait_spent = false;
  g_end_decided = false;
}

// Calls visit(number, data offset, data end) for each field of the packet
// whose head lies inside it (data end cut at the packet's end).
template <typename Visit>
void WalkFields(const uint8_t* packet, size_t n, Visit visit) {
  size_t off = PKT_HEADER_SIZE;
  while (off + PKT_FIELD_HEAD_SIZE <= n) {
    uint32_t number = PktGetU32(packet + off);
    uint64_t length = PktGetU32(packet + off + 4);
    size_t data = off + PKT_FIELD_HEAD_SIZE;
    uint64_t end = data + length;
    size_t cut = static_cast<size_t>(std::min<uint64_t>(end, n));
    visit(number, data, cut);
    if (end > n) break;
    off = cut;
  }
}

// The receive-side byte dump, with the credentials of the packet masked
// (protocol/secrets.h) and the job profile area left out.
void DumpReceived(const uint8_t* packet, size_t n) {
  if (Trov_debug < 5) return;
  std::vector<uint8_t> copy(packet, packet + n);
  const char group = n >= 2 ? static_cast<char>(packet[1]) : 0;
  const int type = n >= 4 ? PktGetU16(packet + 2) : 0;
  // A field's bytes up to their first NUL.
  auto text = [packet](size_t data, size_t end) {
    const char* start = reinterpret_cast<const char*>(packet + data);
    return std::string_view(start, strnlen(start, end - data));
  };
  std::string ini_key;
  WalkFields(packet, n, [&](uint32_t number, size_t data, size_t end) {
    if (number == 131) ini_key = std::string(text(data, end));
  });
  WalkFields(packet, n, [&](uint32_t number, size_t data, size_t end) {
    SecretSpan span = number == 150 ? SecretSpan{0, end - data}
                                    : FieldSecret(group, type, number, text(data, end), ini_key);
    if (span.length == 0 || span.offset >= end - data) return;
    memset(&copy[data + span.offset], '*', std::min(span.length, end - data - span.offset));
  });
  DumpPacketBytes(copy.data(), n);
}

// Where the bytes of one read go.
enum class ReadInto {
  kControl,  // the caller's buffer, on the control channel
  kDirect,   // the caller's buffer: nothing held, no flush pattern looked for
  kWork,     // the work area: the held bytes first, searched for the pattern while flushing
  kPipe,     // a pipe, by splice: nothing held, no flush pattern looked for
};

// The work area of the data reads that hand out held bytes or look for the
// flush pattern. It grows when a read needs more room than it has and is
// never cleared: a read looks only at the bytes it put there.
struct WorkArea {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  bool busy = false;  // a read is using it
};
WorkArea g_work;

// One read's use of the work area, or of bytes of its own when another read
// uses the area (a read started by a hook inside a read).
class WorkLease {
 public:
  WorkLease() = default;
  ~WorkLease() {
    if (own_) g_work.busy = false;
  }
  WorkLease(const WorkLease&) = delete;
  WorkLease& operator=(const WorkLease&) = delete;

  // An area of at least size bytes, valid while the lease lives. Called once
  // per lease.
  uint8_t* Reserve(size_t size) {
    own_ = !g_work.busy;
    if (!own_) {
      local_.resize(size);
      return local_.data();
    }
    g_work.busy = true;
    if (g_work.size < size) {
      g_work.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
      g_work.size = size;
    }
    return g_work.bytes.get();
  }

 private:
  bool own_ = false;
  std::vector<uint8_t> local_;
};

// Whether a splice between the pipe and the socket that failed (errno set,
// neither EAGAIN nor EINTR) was refused by the system (a filter of system
// calls, a kernel or socket without splice) rather than by the state of the
// stream: the socket's peer is not gone, and, where pipe_fd is a write end
// (not -1), its reader is not gone either. errno is kept.
bool SpliceRefused(int pipe_fd, int sock_fd) {
  const int saved = errno;
  if (saved == EAGAIN || saved == EWOULDBLOCK || saved == EINTR) return false;
  pollfd ends[2] = {{sock_fd, 0, 0}, {pipe_fd, 0, 0}};  // only the ends' errors and hang-ups
  const int r = poll(ends, pipe_fd >= 0 ? 2 : 1, 0);
  errno = saved;
  if (r < 0) return false;
  return std::none_of(ends, ends + (pipe_fd >= 0 ? 2 : 1),
                      [](const pollfd& p) { return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; });
}

// Splices answered EAGAIN in a row although both of their ends were ready:
// from kSpliceStallsRefused on, the system is taken to refuse splice here (a
// filter of system calls that answers so), and the stream goes by reads and
// writes. A move of the stream, or an end that was not ready, starts the
// count anew.
constexpr int kSpliceStallsRefused = 16;
int g_splice_stalls = 0;

// Counts a splice answered EAGAIN with both ends ready (ready), or starts
// the count anew. True when the count says the system refuses splice (errno
// EAGAIN).
bool SpliceStalled(bool ready) {
  g_splice_stalls = ready ? g_splice_stalls + 1 : 0;
  errno = EAGAIN;
  return g_splice_stalls >= kSpliceStallsRefused;
}

// True when the socket's next byte is the mark of urgent data (MSG_OOB):
// the urgent byte itself is no byte of the stream (a receive leaves it out),
// and splice moves nothing there, whatever follows. errno is kept.
bool AtUrgentMark(int fd) {
  const int saved = errno;
  int mark = 0;
  const bool at = ioctl(fd, SIOCATMARK, &mark) == 0 && mark != 0;
  errno = saved;
  return at;
}

// Takes the socket past the mark of urgent data, where splice stops: a
// receive of one byte leaves the urgent byte out, as every receive does,
// and the byte after it goes into the pipe (a pipe in blocking mode is
// waited for). Returns as SpliceIn does: 1, 0 at the end of the stream,
// CHAN_AGAIN (nothing after the mark yet; the mark is passed all the same),
// -1 (errno) or kRawPipeFull (nothing taken off the socket).
ssize_t PassUrgentMark(int fd, int pipe_fd) {
  const int flags = fcntl(pipe_fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    pollfd room{pipe_fd, POLLOUT, 0};
    if (poll(&room, 1, 0) == 0) return kRawPipeFull;
  }
  uint8_t byte = 0;
  ssize_t r;
  while ((r = recv(fd, &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? CHAN_AGAIN : -1;
  if (r == 0) return 0;
  ssize_t w;
  while ((w = write(pipe_fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (w == 1) return 1;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  // The pipe took nothing after all: the byte waits in the channel's buffer
  // for the next read (which then goes by Recv_raw).
  g_hold.push_back(byte);
  return CHAN_AGAIN;
}

// Moves up to n bytes from the non-blocking socket into the pipe; a pipe in
// blocking mode is waited for while it is full. Returns as ChanRecvFd does:
// the bytes moved, 0 at the end of the stream, CHAN_AGAIN, or -1 (errno);
// or kRawPipeFull (a non-blocking pipe) or kRawSpliceRefused (errno).
ssize_t SpliceIn(int fd, int pipe_fd, size_t n) {
  for (;;) {
    ssize_t r = splice(fd, nullptr, pipe_fd, nullptr, n, SPLICE_F_MOVE);
    if (r >= 0) {
      g_splice_stalls = 0;
      return r;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && AtUrgentMark(fd)) {
      // Not the system's refusal: the socket holds urgent data, which poll
      // reports as ready (POLLPRI, and POLLIN for what follows) although
      // splice cannot pass it.
      g_splice_stalls = 0;
      return PassUrgentMark(fd, pipe_fd);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // An empty socket or a full pipe: the pipe tells which, unless the
      // socket holds bytes and the pipe has room.
      pollfd p[2] = {{pipe_fd, POLLOUT, 0}, {fd, POLLIN, 0}};
      const int ready = poll(p, 2, 0);
      const bool room = ready < 0 || p[0].revents != 0;  // room, or an end whose fault the next move shows
      if (SpliceStalled(ready > 0 && (p[0].revents & POLLOUT) != 0 && (p[1].revents & POLLIN) != 0))
        return kRawSpliceRefused;
      return room ? CHAN_AGAIN : kRawPipeFull;
    }
    return SpliceRefused(pipe_fd, fd) ? kRawSpliceRefused : -1;
  }
}

// Moves up to n bytes that the pipe (non-blocking) holds into the
// non-blocking socket; more tells the socket that more bytes follow soon
// (SPLICE_F_MORE). Returns the bytes moved, 0 at the end of the pipe's
// stream (its writers gone and nothing left in it), kRawPipeEmpty when the
// pipe holds nothing now, CHAN_AGAIN when the socket takes nothing now, -1
// (errno), or kRawSpliceRefused (errno).
ssize_t SpliceOut(int pipe_fd, int fd, size_t n, bool more) {
  const unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK | (more ? SPLICE_F_MORE : 0u);
  for (;;) {
    ssize_t r = splice(pipe_fd, nullptr, fd, nullptr, n, flags);
    if (r >= 0) {
      g_splice_stalls = 0;
      return r;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // An empty pipe or a full socket: the pipe tells which, unless the
      // pipe holds bytes and the socket has room.
      pollfd p[2] = {{pipe_fd, POLLIN, 0}, {fd, POLLOUT, 0}};
      const bool ready = poll(p, 2, 0) > 0;
      const bool holds = ready && (p[0].revents & POLLIN) != 0;
      if (SpliceStalled(holds && (p[1].revents & POLLOUT) != 0)) return kRawSpliceRefused;
      return holds ? CHAN_AGAIN : kRawPipeEmpty;
    }
    return SpliceRefused(-1, fd) ? kRawSpliceRefused : -1;
  }
}

// True when the pipe can take nothing more: its reader is gone, or the
// descriptor is none. errno is kept.
bool PipeBroken(int pipe_fd) {
  const int saved = errno;
  pollfd p{pipe_fd, POLLOUT, 0};
  const int r = poll(&p, 1, 0);
  errno = saved;
  return r < 0 || (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0);
}

bool Flushing(bool data) { return data && RawFlushAnnounced(); }

// Recv_raw into the caller's buffer (pipe_fd -1) or, on the data channel,
// into the pipe (buffer NULL).
int RawRead(int fd, uint8_t* buffer, int pipe_fd, int size, int chan) {
  const bool data = chan != CONTROL_CHANNEL;
  const bool to_pipe = pipe_fd >= 0;
  if ((!to_pipe && buffer == nullptr) || size <= 0) return 0;
  if (data && State.Service_state == CS_FLUSH_RECEIVED) {
    log_printf(3, "RR: FLUSH_RECV: %ld\n", 0L);
    return 0;
  }
  const size_t want = static_cast<size_t>(size);
  int budget = data ? DataTimeLimit : kControlReadRounds;
  const int64_t wait = State.Nonblocking_reads ? 0 : ProtoMs(PT_ROUND_WAIT);
  int round = 1;
  SSL* ssl = ChanSsl(chan);
  auto flushing = [&] { return Flushing(data); };

  ReadInto into = !data                           ? ReadInto::kControl
                  : to_pipe                       ? ReadInto::kPipe
                  : g_hold.empty() && !flushing() ? ReadInto::kDirect
                                                  : ReadInto::kWork;
  if (into == ReadInto::kPipe && !RawSpliceReady()) {
    errno = EINVAL;
    return -1;
  }
  if (data && !flushing()) g_in_flush = false;
  const unsigned generation = g_generation;
  WorkLease lease;
  uint8_t* area = buffer;  // NULL for a pipe
  size_t capacity = want;
  size_t got = 0;
  // The bytes of the work area that the flush search found to be stream
  // data: a later search of this read goes on from there.
  size_t decided = 0;

  // From now on into the work area, which starts with the n bytes: room for
  // them, or for the wanted bytes and what decides a flush that may begin
  // among them.
  auto to_work = [&](const uint8_t* bytes, size_t n) {
    capacity = std::max(n, want + kFlushUndecidedMost + FLUSH_STRING_LENGTH);
    area = lease.Reserve(capacity);
    if (n > 0) memcpy(area, bytes, n);
    got = n;
    decided = 0;
    into = ReadInto::kWork;
  };
  if (into == ReadInto::kWork) {
    to_work(g_hold.data(), g_hold.size());
    g_hold.clear();
  }

  // Hands n bytes to the caller and keeps the rest for the next read.
  auto hand_out = [&](size_t n) -> int {
    if (into == ReadInto::kWork) {
      memcpy(buffer, area, n);
      if (generation == g_generation) g_hold.assign(area + n, area + got);
    }
    if (generation == g_generation) g_taken += n;
    return static_cast<int>(n);
  };
  // Keeps everything received (for a read that fails); what a pipe took is
  // the reader's already.
  auto keep_all = [&](int result) -> int {
    if ((into == ReadInto::kWork || into == ReadInto::kDirect) && generation == g_generation)
      g_hold.assign(area, area + got);
    return result;
  };

  // The stream ends with the n bytes of the work area (within the wanted
  // bytes): the writer's Step Complete (awaited unless it came), and the
  // reads end.
  auto end_stream = [&](size_t n) -> int {
    State.Service_state = CS_FLUSH_RECEIVED;
    if (g_writer_step_came)
      log_printf(3, "Recv_raw: the writer's Step Complete came before the end of its stream was decided\n");
    else if (!g_step_wait_spent)
      g_wait_for_info_step_complete_hook(ProtoTimes[PT_FLUSH_STEP_WAIT].seconds);
    State.Service_state = CS_FLUSH_RECEIVED;
    ForgetStreamEnd();
    if (generation == g_generation) g_hold.clear();
    // Handed out last: the info senders may build their packets in a
    // shared buffer that the caller also reads into.
    memcpy(buffer, area, n);
    return static_cast<int>(n);
  };
  // The reader's confirmation of the flush, once a stream: the first time
  // the bytes end with what may be the flush. Safe before the end is
  // decided: the writer has written its whole stream before its flush
  // request, and writes its first block once that request is acknowledged;
  // the confirmation only spares it the next block, and asks for its
  // answer, which the end awaits.
  // flush_at: where the flush begins in the work area.
  auto confirm = [&](size_t flush_at) {
    if (g_flush_confirmed) return;
    g_flush_confirmed = true;
    g_confirmed_at = g_taken + flush_at;
    log_printf(3,
               "Recv_raw: a run of the pattern ends what arrived; the flush is confirmed, its end awaits the "
               "writer's answer and %lld ms of quiet after it\n",
               static_cast<long long>(QuietAfterAnswerMs()));
    g_send_info_step_complete_hook("RR: Flush Received");
  };

  // What the last scan found, offsets in the work area: the flush begins at
  // its flush_at should the data channel stay quiet now (candidate clear:
  // nothing may end the stream).
  FlushScan at_quiet;
  // The data channel stayed quiet after the bytes of the last scan (quiet),
  // or the writer closed it: the stream ends where that scan put the flush.
  // The stream bytes before it go out first where they fill the buffer.
  auto decide = [&](bool quiet) -> int {
    const size_t at = at_quiet.flush_at;
    log_printf(4, "Recv_raw: pattern found. %ld bytes into packet of length  %ld\n", static_cast<long>(at),
               static_cast<long>(got));
    if (!quiet) {
      log_printf(3, "Recv_raw: the writer closed the data channel after a run of the pattern: the flush\n");
    } else if (g_writer_step_came && g_confirmed_early) {
      log_printf(
          3,
          "Recv_raw: the writer's Step Complete came, and after the early confirmation the data channel "
          "stayed quiet for %lld ms after it and after a run of the pattern: the flush\n",
          static_cast<long long>(QuietAfterAnswerMs()));
    } else if (g_writer_step_came) {
      log_printf(3,
                 "Recv_raw: the writer's Step Complete came and the data channel stayed quiet for %lld ms "
                 "after it and after a run of the pattern: the flush\n",
                 static_cast<long long>(QuietAfterAnswerMs()));
    } else {
      log_printf(1,
                 "Recv_raw: no answer from the writer, and the data channel stayed quiet for %lld ms after a "
                 "run of the pattern: the flush\n",
                 static_cast<long long>(QuietBeforeAnswerMs()));
      g_step_wait_spent = true;
    }
    if (at_quiet.blocks > 1)
      log_printf(3, "Recv_raw: the flush came in %ld blocks of %ld bytes (ours: %ld)\n",
                 static_cast<long>(at_quiet.blocks), static_cast<long>(at_quiet.block),
                 static_cast<long>(FlushBlockLength(State.Netpacket)));
    log_printf(3, "%s: Drained off %d excess bytes\n", ssl != nullptr ? "QuickDrainSSL" : "QuickDrain",
               static_cast<int>(got - at));
    confirm(at);
    g_flush_ended_quiet = quiet;
    got = at;
    if (at <= want) return end_stream(at);
    g_end_decided = true;
    return hand_out(want);
  };
  auto quiet_left = [&]() -> int64_t { return QuietLeftMs(); };

  // What can be handed out now: -1 when more bytes are needed (and final is
  // false), else the count handed out.
  auto settle = [&](bool final) -> int {
    at_quiet = FlushScan{};
    if (into == ReadInto::kControl) return (got >= want || final) ? static_cast<int>(got) : -1;
    // Once the flush phase began, a pipe takes nothing more: the caller
    // goes on with Recv_raw, which looks for the pattern.
    if (into == ReadInto::kPipe) return (got >= want || final || flushing()) ? static_cast<int>(got) : -1;
    if (into == ReadInto::kDirect && flushing()) to_work(buffer, got);
    // The end decided: the held bytes are the stream's last.
    if (g_end_decided && flushing()) return got <= want ? end_stream(got) : hand_out(want);
    g_end_decided = false;
    if (flushing()) {
      // Bytes received before the flush phase count as come at its start.
      if (!g_in_flush) {
        g_in_flush = true;
        g_data_arrived_ms = ProtoNowMs();
      }
      log_printf(3, "Recv_raw: Checking for flush pattern (bytes received = %ld)\n", static_cast<long>(got));
      FlushScan scan = ScanForFlush(area + decided, got - decided);
      scan.data += decided;
      scan.flush_at += decided;
      decided = scan.data;
      // Stream data from where the flush began when it was confirmed: the
      // confirmation was early (once a stream).
      if (g_flush_confirmed && !g_confirmed_early && g_taken + scan.data > g_confirmed_at) {
        g_confirmed_early = true;
        log_printf(
            3,
            "Recv_raw: bytes came after the run of the pattern the flush was confirmed at: the "
            "confirmation was early, and only %lld ms of quiet after the writer's answer end the stream\n",
            static_cast<long long>(QuietAfterAnswerMs()));
      }
      if (scan.candidate) {
        at_quiet = scan;
        confirm(scan.flush_at);
      }
      // Stream bytes fill the buffer before what may begin the flush; those
      // bytes are withheld until more bytes, or the quiet after them, decide.
      if (scan.data >= want) return hand_out(want);
      if (final) return hand_out(scan.data);
      return -1;
    }
    if (got >= want) return hand_out(want);
    if (final) return hand_out(got);
    return -1;
  };

  if (into == ReadInto::kWork && got > 0) {
    int r = settle(false);
    if (r >= 0) return r;
  }

  // A data read receives before it waits: a receive that finds nothing says
  // so itself, and the wait for readability follows only then.
  bool receive_first = data;
  // The wait for the quiet after what may be the flush also watches the
  // control channel (until the info reader leaves something there).
  bool watch_control = data;
  for (;;) {
    const bool tried_first = receive_first && fd >= 0 && fd == ChanFd(chan);
    int readable = 1;
    if (!tried_first) {
      errno = 0;
      // After what may be the flush only the rest of the quiet is waited
      // for: nothing within it ends the stream there. The peer's infos that
      // come meanwhile (its Step Complete, an error) are read at once.
      const bool quiet_due = at_quiet.candidate && flushing();
      // Once the writer's Step Complete came, what follows it there (its
      // next request, say) is for after the stream: not read here.
      if (quiet_due && watch_control && State.Info_watch && !g_writer_step_came) {
        const int ready = Select_read_both_ms(quiet_left());
        readable = ready < 0 ? -1 : (ready & SELECT_DATA) != 0 ? 1 : 0;
        if (ready > 0 && readable == 0) {
          g_get_info_messages_hook();
          // What the info reader left there waits for a later look.
          if (Select_read_ms(0, CONTROL_CHANNEL) == 1) watch_control = false;
          if (ChanFd(chan) < 0) return keep_all(net_errno == NET_ERR_DISCONNECT ? NET_ERR_DISCONNECT : -1);
          if (State.Service_state == CS_ERROR) {
            errno = EFAULT;
            return keep_all(NET_ERR_TIMEOUT);
          }
          if (State.Service_state == CS_KEEP_ALIVE) RawKeepAliveTaken();
          continue;
        }
      } else {
        readable = Select_read_ms(quiet_due ? quiet_left() : wait, chan);
      }
      if (readable < 0) {  // the channel was closed meanwhile
        return keep_all(net_errno == NET_ERR_DISCONNECT ? NET_ERR_DISCONNECT : -1);
      }
      if (readable == 0 && quiet_due) {
        if (quiet_left() == 0) return decide(true);
        continue;  // the wait ended early
      }
    }
    if (readable == 1) {
      errno = 0;
      net_errno = 0;
      if (into == ReadInto::kPipe && flushing()) return settle(true);
      if (into == ReadInto::kDirect && flushing()) to_work(buffer, got);
      size_t room = (into == ReadInto::kWork && flushing()) ? capacity - got : (got < want ? want - got : 0);
      if (room == 0) return settle(true);
      ssize_t r =
          into == ReadInto::kPipe ? SpliceIn(fd, pipe_fd, room) : ChanRecvFd(fd, ssl, area + got, room);
      int err = errno;
      if (data && flushing() && (r > 0 || (r == CHAN_AGAIN && !tried_first)))
        g_data_arrived_ms = ProtoNowMs();
      if (r == kRawSpliceRefused || r == kRawPipeFull)
        return got > 0 ? static_cast<int>(got) : static_cast<int>(r);
      if (into == ReadInto::kPipe && r == -1 && PipeBroken(pipe_fd)) return kRawPipeFailed;
      if (ssl != nullptr) {
        log_printf(4, "%s:%d: SSL read(%p,%p,%d)\n", HERE, static_cast<void*>(ssl),
                   static_cast<void*>(area + got), static_cast<int>(room));
        log_printf(4, "%s:%d: .. returned %d\n", HERE, static_cast<int>(r));
        ssl_check_status(ssl, static_cast<int>(r));
      }
      net_errno = static_cast<int16_t>(r == -1 ? err : 0);
      if (r == -1) log_printf(0, "%s:%d: Recv_raw: status = %ld, errno = %d\n", HERE, -1L, err);
      if (r != CHAN_AGAIN)
        log_printf(5, "%s:%d: Recv_raw: [status=%ld] %s\n", HERE, static_cast<long>(r), strerror(err));
      errno = err;
      bool drained = false;  // nothing more to read this round
      if (r == CHAN_AGAIN) {
        // An incomplete SSL record, or nothing yet: wait for the rest.
        receive_first = false;
        if (!tried_first || wait > 0) continue;
        drained = true;
      } else if (r > 0) {
        got += static_cast<size_t>(r);
        receive_first = data;
        int s = settle(false);
        if (s >= 0) return s;
        if (log_level > 3) {
          log_printf(4, "Recv_raw: Slippery Count Code\n");
          log_printf(4, "Requested: %lu but received only %ld\n", static_cast<unsigned long>(want),
                     static_cast<long>(got));
        }
        round = 1;
        // A plain socket that gave less than there was room for holds
        // nothing more now (or the pipe is full).
        drained = State.Nonblocking_reads && ssl == nullptr && data && static_cast<size_t>(r) < room;
        if (!drained) continue;
      } else {
        receive_first = false;
        // The writer closed the channel after what may be the flush: nothing
        // more can come.
        if (r == 0 && at_quiet.candidate && flushing()) return decide(false);
        if (data && State.Info_watch) {
          g_poll_info_messages_hook(ProtoTimes[PT_PEER_CLOSED_INFO_WAIT].seconds);
          if (State.Service_state == CS_STEP_RECEIVED) return settle(true);
        }
        int old_level = log_level;
        if (log_level < 5) SetLogLevel(5);
        errno = err;
        int cd = CheckDisconnect(net_errno != 0 ? -1 : static_cast<int>(r), chan);
        SetLogLevel(old_level);
        if (cd == 0) return NET_ERR_DISCONNECT;
      }
    }

    // Nothing (more) to read this round.
    if (data && State.Service_state == CS_FLUSH_RECEIVED) {
      log_printf(3, "RR: FLUSH_RECV: %ld\n", static_cast<long>(got));
      return 0;
    }
    // After what may be the flush: its quiet has passed (the receive
    // above found nothing more), or a blocking read waits out the rest of
    // it (above). A non-blocking read hands out the stream bytes before it
    // (perhaps none) and leaves the wait to its caller, whose wait for a
    // readable data channel ends when the quiet does (RawHeldReadyInMs).
    if (at_quiet.candidate && flushing()) {
      if (quiet_left() == 0) return decide(true);
      if (State.Nonblocking_reads) return hand_out(decided);
      continue;
    }
    if (flushing() && EndlessAfterAnswer()) {
      log_printf(0,
                 "Recv_raw: the writer answered the flush %lld ms ago, but its stream does not end with a "
                 "flush block\n",
                 static_cast<long long>(ProtoNowMs() - g_writer_step_ms));
      errno = ETIMEDOUT;
      net_errno = NET_ERR_TIMEOUT;
      return keep_all(NET_ERR_TIMEOUT);
    }
    if (State.Nonblocking_reads) {
      log_printf(3, "RR: Not blocking, size: %ld\n", static_cast<long>(got));
      return settle(true);
    }
    GiveUpProcessor();
    ProtoSleepMs(ProtoMs(PT_ROUND_SLEEP));
    ++round;
    log_printf(4, "RR: %ld~ \n", static_cast<long>(round));
    errno = 0;
    if (CheckDisconnect(-1, chan) == 0) return NET_ERR_DISCONNECT;

    if (data) {
      if (State.Info_watch) g_get_info_messages_hook();
      if (ChanFd(chan) < 0) return keep_all(net_errno == NET_ERR_DISCONNECT ? NET_ERR_DISCONNECT : -1);
      if (State.Service_state == CS_ERROR) {
        errno = EFAULT;
        return keep_all(NET_ERR_TIMEOUT);
      }
      if (State.Service_state == CS_KEEP_ALIVE) {
        int32_t seconds = iFlds.F98_Timeout;
        if (PersistKeepAlive) {
          int per_round = (State.Nonblocking_reads ? 0 : ProtoTimes[PT_ROUND_WAIT].seconds) + 1;
          DataTimeLimit = std::max(kDataTimeLimitStart, seconds / per_round);
          budget = DataTimeLimit;
          log_printf(3, "%s:%d: setting default Keep Alive DataTimeLimit %d (%d seconds)\n", HERE,
                     DataTimeLimit, static_cast<int>(seconds));
        } else {
          budget = std::max(budget, static_cast<int>(seconds));
        }
        round = 0;
        RawKeepAliveTaken();
      } else if (State.Service_state == CS_STEP_RECEIVED) {
        log_printf(3, "Info STEP: %ld\n", static_cast<long>(got));
        return settle(true);
      }
    }
    net_errno = NET_ERR_TIMEOUT;
    if (round >= budget) return keep_all(NET_ERR_TIMEOUT);
  }
}

// Send_raw's wait for room on the channel: for up to the send limit (a
// keep-alive's seconds when one came since the last send), polls the
// channel in slices and calls move() whenever it is writable. move()
// returns as ChanSendFd does (CHAN_AGAIN: an SSL record waiting for the
// peer, tried again shortly), or a code of its own below CHAN_AGAIN, which
// ends the wait at once. Returns move()'s first result of 0 or more, that
// code, -1 (a failed move that is no disconnect, or shutting down), -255 (no
// room within the limit) or -256 (the peer is gone). log_move(r) logs each
// move.
template <typename Move, typename LogMove>
int SendWhenWritable(int fd, int chan, Move move, LogMove log_move) {
  int64_t limit = g_next_send_limit_ms > 0 ? g_next_send_limit_ms : ProtoMs(PT_SEND_LIMIT);
  g_next_send_limit_ms = 0;
  int64_t start = ProtoNowMs();
  int64_t previous_round = 0;
  long timeouts = 0;
  int result = NET_ERR_TIMEOUT;
  while (ProtoNowMs() - start < limit) {
    errno = 0;
    net_errno = 0;
    int w = ChanPoll(fd, POLLOUT, ProtoMs(PT_SEND_SELECT));
    log_printf(5, "Write select: 0x%lx\n", static_cast<unsigned long>(w));
    if (w == 1) {
      ssize_t r = move();
      int err = errno;
      log_move(r);
      if (log_level > 3) log_printf(4, "SR: [status=%ld] %s\n", static_cast<long>(r), strerror(err));
      net_errno = static_cast<int16_t>(r == -1 ? err : 0);
      if (r == CHAN_AGAIN) {
        ProtoSleepMs(10);  // an SSL record waiting for the peer; do not spin
        continue;
      }
      if (r >= 0 || r < CHAN_AGAIN) {
        errno = err;
        return static_cast<int>(r);
      }
      errno = err;
      if (CheckDisconnect(-1, chan) == 0) return NET_ERR_DISCONNECT;
      result = -1;
      ProtoSleepMs(ProtoMs(PT_ROUND_SLEEP));
      continue;
    }
    ++timeouts;
    GiveUpProcessor();
    log_printf(1, "SR: timed out [%ld]\n", timeouts);
    net_errno = NET_ERR_TIMEOUT;
    if (State.Session_state == CS_SHUTTING_DOWN) return -1;
    result = NET_ERR_TIMEOUT;
    int64_t now = ProtoNowMs();
    if (now - previous_round < ProtoMs(PT_ROUND_SLEEP)) {
      log_printf(1, "SR: sleeping\n");
      ProtoSleepMs(ProtoMs(PT_ROUND_SLEEP));
    }
    previous_round = ProtoNowMs();
  }
  return result;
}

// Send_raw's look at the peer's infos after a send, at most every few
// seconds while Info_watch is set: an error info makes the result -1 (errno
// EFAULT); a keep-alive gives the next wait for room its seconds. Returns
// the result.
int InfoCheckAfterSend(int result) {
  if (State.Info_watch && ProtoNowMs() - g_last_send_info_check > ProtoMs(PT_SEND_INFO_CHECK)) {
    g_last_send_info_check = ProtoNowMs();
    log_printf(3, "SR: InfoChk: %s\n", TimeStamp());
    g_get_info_messages_hook();
    if (State.Service_state == CS_ERROR) {
      errno = EFAULT;
      result = -1;
    } else if (State.Service_state == CS_KEEP_ALIVE) {
      RawKeepAliveTaken();
      g_next_send_limit_ms = ProtoScaleSeconds(iFlds.F98_Timeout);
    }
  }
  return result;
}

// Send_raw's loop over a send of length bytes of data.
int SendLoop(int fd, const uint8_t* data, int length, int chan, SSL* ssl) {
  const char* chan_name = chan == CONTROL_CHANNEL ? "CONTROL" : "DATA";
  int written = 0;
  int result = 0;
  bool done = false;
  auto move = [&](size_t offset, size_t n) { return ChanSendFd(fd, ssl, data + offset, n); };

  auto log_ssl_write = [&](int level, ssize_t r) {
    if (ssl == nullptr) return;
    log_printf(level, "%s:%d: SSL write(%s,%p,%d) Socket=%d\n\n", HERE, chan_name,
               static_cast<const void*>(data + written), length - written, fd);
    const char* why = r > 0 ? "" : ERR_reason_error_string(ERR_peek_error());
    log_printf(level, "%s:%d: .. returned %d %s\n", HERE, static_cast<int>(r), why != nullptr ? why : "");
  };

  if (!Send_pending) {
    ssize_t r = move(0, static_cast<size_t>(length));
    log_ssl_write(5, r);
    if (r == length) {
      result = length;
      done = true;
    } else {
      Send_pending = 1;
      if (r > 0) written = static_cast<int>(r);
    }
  }

  if (!done) {
    result = SendWhenWritable(
        fd, chan, [&] { return move(static_cast<size_t>(written), static_cast<size_t>(length - written)); },
        [&](ssize_t r) { log_ssl_write(4, r); });
    if (result >= 0) {
      written += result;
      if (written >= length) Send_pending = 0;
      result = written;
    }
  }
  return InfoCheckAfterSend(result);
}

}  // namespace

size_t RawHeldBytes(void) {
  if (g_hold.empty()) return 0;
  if (!RawFlushAnnounced() || g_end_decided) return g_hold.size();
  const FlushScan scan = ScanForFlush(g_hold.data(), g_hold.size());
  // What may begin the flush cannot be handed out before more comes, or
  // before the quiet after it has passed (the next read ends the stream).
  if (scan.candidate && QuietLeftMs() == 0) return g_hold.size();
  return scan.data;
}

int64_t RawHeldReadyInMs(void) {
  if (g_hold.empty() || !RawFlushAnnounced() || g_end_decided) return -1;
  const FlushScan scan = ScanForFlush(g_hold.data(), g_hold.size());
  if (!scan.candidate || scan.data > 0) return -1;
  return QuietLeftMs();
}

size_t RawDropHeld(void) {
  const size_t held = g_hold.size();
  g_hold.clear();
  g_taken += held;
  g_end_decided = false;
  return held;
}

bool RawFlushEndedQuiet(void) { return g_flush_ended_quiet; }

void RawSetFlushQuietMs(int ms) { g_flush_quiet_ms = std::max(ms, 0); }

void RawFlushRequested(void) {
  g_flush_confirmed = false;
  g_confirmed_early = false;
  g_writer_step_came = false;
  g_step_wait_spent = false;
  g_service_complete_came = false;
}

bool RawServiceCompleteInFlush(void) {
  if (!g_writer_step_came || !RawFlushAnnounced()) return false;
  g_service_complete_came = true;
  return true;
}

bool RawServiceCompleteCame(void) {
  const bool came = g_service_complete_came;
  g_service_complete_came = false;
  return came;
}

bool RawStepCompleteInFlush(void) {
  if (!g_flush_confirmed || !RawFlushAnnounced()) return false;
  if (!g_writer_step_came) g_writer_step_ms = ProtoNowMs();
  g_writer_step_came = true;
  return true;
}

bool RawSpliceReady(void) {
  return ChanSsl(DATA_CHANNEL) == nullptr && g_hold.empty() && !RawFlushAnnounced() &&
         State.Service_state != CS_FLUSH_RECEIVED;
}

void RawKeepAliveArrived(void) {
  // A second keep-alive before the first was taken keeps what the first
  // interrupted.
  if (State.Service_state != CS_KEEP_ALIVE) g_keep_alive_in_flush = State.Service_state == CS_FLUSHING_DATA;
  State.Service_state = CS_KEEP_ALIVE;
}

void RawKeepAliveTaken(void) {
  State.Service_state = g_keep_alive_in_flush ? CS_FLUSHING_DATA : CS_PROCESSING_ACTION;
  g_keep_alive_in_flush = false;
}

bool RawFlushAnnounced(void) {
  return State.Service_state == CS_FLUSHING_DATA ||
         (State.Service_state == CS_KEEP_ALIVE && g_keep_alive_in_flush);
}

void ResetRawChannelState(void) {
  g_hold.clear();
  ++g_generation;
  g_flush_ended_quiet = false;
  g_service_complete_came = false;
  ForgetStreamEnd();
  g_keep_alive_in_flush = false;
  g_data_arrived_ms = 0;
  g_in_flush = false;
  g_taken = 0;
  g_splice_stalls = 0;
  Send_pending = 0;
  g_next_send_limit_ms = 0;
}

// ---------------------------------------------------------------------------
// Recv_raw and Send_raw.

int Recv_raw(int fd, uint8_t* buffer, int size, int chan) { return RawRead(fd, buffer, -1, size, chan); }

int Recv_raw_to_pipe(int fd, int pipe_fd, int size) {
  if (pipe_fd < 0) {
    errno = EINVAL;
    return -1;
  }
  return RawRead(fd, nullptr, pipe_fd, size, DATA_CHANNEL);
}

int Send_raw(int fd, const uint8_t* data, int length, int chan) {
  if (fd < 0 || length < 1 || data == nullptr) return -1;
  return SendLoop(fd, data, length, chan, ChanSsl(chan));
}

int Send_raw_from_pipe(int fd, int pipe_fd, int most, bool more) {
  if (fd < 0 || pipe_fd < 0 || most < 1 || ChanSsl(DATA_CHANNEL) != nullptr) {
    errno = EINVAL;
    return -1;
  }
  auto move = [&] { return SpliceOut(pipe_fd, fd, static_cast<size_t>(most), more); };
  ssize_t r = move();
  int result = static_cast<int>(r);
  if (r == CHAN_AGAIN || r == -1) {
    // The socket has no room (or failed): wait for room as Send_raw does.
    // Whatever was not moved is still in the pipe: nothing is pending here.
    result = SendWhenWritable(fd, DATA_CHANNEL, move, [](ssize_t) {});
  }
  if (result == kRawSpliceRefused) return result;
  const int err = errno;
  result = InfoCheckAfterSend(result);
  if (result == kRawPipeEmpty) errno = err;
  return result;
}

// ---------------------------------------------------------------------------
// Control packets.

int RecvControlPkt(uint8_t* buffer, size_t capacity) {
  NameGuard scope("RecvControlPkt");
  const char* name = dbproc_name();
  const int saved_watch = State.Info_watch;
  State.Info_watch = 0;
  auto done = [&](int result) {
    State.Info_watch = saved_watch;
    return result;
  };
  if (buffer == nullptr || capacity < PKT_HEADER_SIZE) return done(-1);
  bool have_magic = false;
  for (;;) {
    if (State.Session_state == CS_SHUTTING_DOWN) {
      log_printf(0, "%s: state is K_SHUTDOWN\n", name);
      return -1;
    }
    int fd = channel.Control_fd;
    int st;
    if (!have_magic) {
      AlarmArm(ProtoMs(PT_CONTROL_FIRST_BYTE));
      st = Recv_raw(fd, buffer, 1, CONTROL_CHANNEL);
      if (AlarmDisarm()) {
        log_printf(0, "%s: Alarm went off (possible socket disconnect)\n", name);
        return done(-1);
      }
      if (st < 0) {
        log_printf(2, "Status Failure: %ld\n", static_cast<long>(st));
        return done(st);
      }
      if (st == 0) return done(NET_ERR_TIMEOUT);  // nothing arrived (non-blocking reads)
      log_printf(4, "%s: Magic %ld -> 0x%lx) = %ld\n", name, 1L, static_cast<unsigned long>(buffer[0]),
                 static_cast<long>(st));
      if (buffer[0] != CTRL_PKT_MAGIC) {
        log_printf(0, "%s: not magic\n", name);
        DumpPacketBytes(buffer, 1);
        continue;
      }
    }
    have_magic = false;
    st = Recv_raw(fd, buffer + 1, 1, CONTROL_CHANNEL);
    log_printf(4, "%s: Group Size %ld -> 0x%lx) = %ld\n", name, 1L, static_cast<unsigned long>(buffer[1]),
               static_cast<long>(st));
    if (st < 0) return done(st);
    if (st == 0) return done(NET_ERR_TIMEOUT);
    uint8_t group = buffer[1];
    if (group != PKT_GROUP_ACK && group != PKT_GROUP_INFO && group != PKT_GROUP_REQUEST) {
      log_printf(0, "%s: bad group\n", name);
      DumpPacketBytes(buffer, 2);
      if (group == CTRL_PKT_MAGIC) {  // it may begin the next packet
        buffer[0] = CTRL_PKT_MAGIC;
        have_magic = true;
      }
      continue;
    }
    if (State.Session_state == CS_SHUTTING_DOWN) {
      log_printf(0, "%s: state is K_SHUTDOWN\n", name);
      return -1;
    }
    st = Recv_raw(fd, buffer + 2, static_cast<int>(PKT_HEADER_SIZE - 2), CONTROL_CHANNEL);
    log_printf(4, "%s: preamble size %ld) = %ld\n", name, static_cast<long>(PKT_HEADER_SIZE - 2),
               static_cast<long>(st));
    if (st < 0) return done(st);
    if (st < static_cast<int>(PKT_HEADER_SIZE - 2)) return done(NET_ERR_TIMEOUT);
    uint32_t length = PktGetU32(buffer + 4);
    log_printf(4, "%s: preamble length %ld Remaining: %ld\n", name, static_cast<long>(length),
               static_cast<long>(length) - static_cast<long>(PKT_HEADER_SIZE));
    if (length < PKT_HEADER_SIZE || length > capacity) {
      log_printf(0, "%s: bad packet: length %lu outside 12..%lu, refused\n", name,
                 static_cast<unsigned long>(length), static_cast<unsigned long>(capacity));
      DumpPacketBytes(buffer, PKT_HEADER_SIZE);
      return done(-1);
    }
    if (length == PKT_HEADER_SIZE) {
      DumpReceived(buffer, PKT_HEADER_SIZE);
      return done(static_cast<int>(PKT_HEADER_SIZE));
    }
    int remaining = static_cast<int>(length - PKT_HEADER_SIZE);
    st = Recv_raw(fd, buffer + PKT_HEADER_SIZE, remaining, CONTROL_CHANNEL);
    log_printf(4, "%s: RR returned %ld\n", name, static_cast<long>(st));
    if (st < 0) return done(st);
    if (st < remaining) return done(NET_ERR_TIMEOUT);
    DumpReceived(buffer, length);
    return done(static_cast<int>(PKT_HEADER_SIZE) + st);
  }
}

namespace {

// Sends all n bytes with Send_raw, continuing after a partial write.
int SendWhole(int fd, const uint8_t* bytes, int n) {
  int sent = 0;
  while (sent < n) {
    int r = Send_raw(fd, bytes + sent, n - sent, CONTROL_CHANNEL);
    if (r < 0) return r;
    if (r == 0) return NET_ERR_TIMEOUT;
    sent += r;
  }
  return sent;
}

}  // namespace

int SendControlPkt(const uint8_t* buffer) {
  NameGuard scope("SendControlPkt");
  const char* name = dbproc_name();
  const int saved_watch = State.Info_watch;
  State.Info_watch = 0;
  auto done = [&](int result) {
    State.Info_watch = saved_watch;
    return result;
  };
  if (buffer == nullptr) return done(-1);
  uint32_t length = PktGetU32(buffer + 4);
  if (length < PKT_HEADER_SIZE || length > 0x7fffffffu) return done(-1);
  const int piece = std::max<int>(State.Netpacket, 128);
  int fd = channel.Control_fd;
  int total = static_cast<int>(length);
  int sent = 0;
  while (total - sent > piece) {
    log_printf(4, "%s: Socket %ld, TXBuf %ld\n", name, static_cast<long>(fd), static_cast<long>(piece));
    int r = SendWhole(fd, buffer + sent, piece);
    log_printf(4, "%s: Send_raw returned %ld\n", name, static_cast<long>(r));
    if (r < 0) {
      LogErrno(4);
      return done(r);
    }
    sent += piece;
  }
  log_printf(4, "%s: Skt %ld TXBuf %ld\n", name, static_cast<long>(fd), static_cast<long>(total - sent));
  int r = SendWhole(fd, buffer + sent, total - sent);
  log_printf(4, "%s: Send_raw returned %ld\n", name, static_cast<long>(r));
  if (r < 0) {
    LogErrno(4);
    return done(r);
  }
  sent += r;
  State.Info_watch = saved_watch;
  log_printf(4, "%s: Returning %ld\n", name, static_cast<long>(sent));
  if (log_level > 3) TraceOutgoingPacket(4, buffer[1], PktGetU16(buffer + 2));
  return sent;
}
