// Raw reads and writes on the channels: Recv_raw, Send_raw, RecvControlPkt,
// SendControlPkt.
#include "protocol/rawio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

char FLUSH_STRING[29];
int FLUSH_STRING_LENGTH = 28;
int DataTimeLimit = kDataTimeLimitStart;
int Send_pending = 0;

namespace {

// The pattern, masked so that it appears nowhere whole in the binary; the
// key is read through a volatile so the compiler cannot fold it back.
const unsigned char kMaskedPattern[28] = {0x70, 0x70, 0x0e, 0x28, 0x35, 0x2c, 0x7a, 0x1c, 0x36, 0x2f,
                                          0x29, 0x32, 0x7a, 0x18, 0x36, 0x35, 0x39, 0x31, 0x7a, 0x0a,
                                          0x3b, 0x2e, 0x2e, 0x3f, 0x28, 0x34, 0x70, 0x70};
volatile unsigned char g_pattern_key = 0x5a;

struct FlushStringInit {
  FlushStringInit() {
    unsigned char key = g_pattern_key;
    for (size_t i = 0; i < sizeof kMaskedPattern; ++i)
      FLUSH_STRING[i] = static_cast<char>(kMaskedPattern[i] ^ key);
    FLUSH_STRING[sizeof kMaskedPattern] = '\0';
  }
} g_flush_string_init;

constexpr size_t kPattern = 28;

// Data-channel bytes received but not yet handed out: the possible start of
// a pattern copy at the end of a read, or bytes beyond what a read asked for.
std::vector<uint8_t> g_hold;
// Changes when the session is reset, so a read that outlives it keeps
// nothing.
unsigned g_generation = 0;
// The last stream ended with the flush pattern and the drain after it found
// the channel quiet.
bool g_flush_ended_quiet = false;

// Send_raw: the limit of the next wait loop set by a keep-alive (0: the
// default), and when the last info check after a send was made.
int64_t g_next_send_limit_ms = 0;
int64_t g_last_send_info_check = 0;

// Position of the first whole pattern copy in the bytes, or -1.
ssize_t FindPattern(const uint8_t* bytes, size_t n) {
  if (n < kPattern) return -1;
  const void* at = memmem(bytes, n, FLUSH_STRING, kPattern);
  return at == nullptr ? -1 : static_cast<const uint8_t*>(at) - bytes;
}

// Length of the longest end of the bytes that is the start of the pattern
// (at most 27).
size_t PatternStartAtEnd(const uint8_t* bytes, size_t n) {
  for (size_t k = std::min(n, kPattern - 1); k > 0; --k)
    if (memcmp(bytes + n - k, FLUSH_STRING, k) == 0) return k;
  return 0;
}

// Reads and drops what the data channel delivers until it is quiet. True
// when it ended quiet (nothing within the wait; not closed, no failed read).
bool QuickDrain(int fd, SSL* ssl) {
  uint8_t scrap[4096];
  long drained = 0;
  int readable;
  while ((readable = Select_read_ms(ProtoMs(PT_FLUSH_DRAIN_QUIET), DATA_CHANNEL)) == 1) {
    ssize_t r = ChanRecvFd(fd, ssl, scrap, sizeof scrap);
    if (r == CHAN_AGAIN) continue;
    if (r <= 0) break;
    drained += r;
  }
  const bool quiet = readable == 0;
  if (ssl != nullptr)
    log_printf(3, "QuickDrainSSL: Drained off %d excess bytes\n", static_cast<int>(drained));
  else
    log_printf(3, "QuickDrain: Drained off %d excess bytes\n", static_cast<int>(drained));
  return quiet;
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

// Recv_raw's bookkeeping of one read on the data channel.
struct DataRead {
  std::vector<uint8_t> work;  // held bytes first, then what arrives
  size_t got = 0;
  unsigned generation = 0;
};

}  // namespace

size_t RawHeldBytes(void) {
  if (g_hold.empty()) return 0;
  if (State.Service_state != CS_FLUSHING_DATA) return g_hold.size();
  if (FindPattern(g_hold.data(), g_hold.size()) >= 0) return g_hold.size();
  // A possible start of the pattern cannot be handed out before more comes.
  return g_hold.size() - PatternStartAtEnd(g_hold.data(), g_hold.size());
}

bool RawFlushEndedQuiet(void) { return g_flush_ended_quiet; }

void ResetRawChannelState(void) {
  g_hold.clear();
  ++g_generation;
  g_flush_ended_quiet = false;
  Send_pending = 0;
  g_next_send_limit_ms = 0;
}

// ---------------------------------------------------------------------------
// Recv_raw.

int Recv_raw(int fd, uint8_t* buffer, int size, int chan) {
  const bool data = chan != CONTROL_CHANNEL;
  if (buffer == nullptr || size <= 0) return 0;
  if (data && State.Service_state == CS_FLUSH_RECEIVED) {
    log_printf(3, "RR: FLUSH_RECV: %ld\n", 0L);
    return 0;
  }
  const size_t want = static_cast<size_t>(size);
  int budget = data ? DataTimeLimit : kControlReadRounds;
  const int64_t wait = State.Nonblocking_reads ? 0 : ProtoMs(PT_ROUND_WAIT);
  int round = 1;
  SSL* ssl = ChanSsl(chan);

  DataRead d;
  if (data) {
    d.generation = g_generation;
    d.work.swap(g_hold);
    d.got = d.work.size();
    d.work.resize(std::max(d.got, want) + kPattern);
  }
  size_t control_got = 0;
  size_t& got = data ? d.got : control_got;
  uint8_t* area = data ? d.work.data() : buffer;
  const size_t capacity = data ? d.work.size() : want;

  auto flushing = [&] { return data && State.Service_state == CS_FLUSHING_DATA; };

  // Hands n bytes to the caller and keeps the rest for the next read.
  auto hand_out = [&](size_t n) -> int {
    if (data) {
      memcpy(buffer, area, n);
      if (d.generation == g_generation) {
        g_hold.assign(area + n, area + got);
      }
    }
    return static_cast<int>(n);
  };
  // Keeps everything received (for a read that fails).
  auto keep_all = [&](int result) -> int {
    if (data && d.generation == g_generation) g_hold.assign(area, area + got);
    return result;
  };

  // What can be handed out now: -1 when more bytes are needed (and final is
  // false), else the count handed out.
  auto settle = [&](bool final) -> int {
    if (!data) return (got >= want || final) ? static_cast<int>(got) : -1;
    if (flushing()) {
      log_printf(3, "Recv_raw: Checking for flush pattern (bytes received = %ld)\n",
                 static_cast<long>(got));
      ssize_t at = FindPattern(area, got);
      if (at >= 0 && static_cast<size_t>(at) <= want) {
        log_printf(4, "Recv_raw: pattern found. %ld bytes into packet of length  %ld\n",
                   static_cast<long>(at), static_cast<long>(got));
        g_send_info_step_complete_hook("RR: Flush Received");
        State.Service_state = CS_FLUSH_RECEIVED;
        g_flush_ended_quiet = QuickDrain(fd, ssl);
        g_wait_for_info_step_complete_hook(ProtoTimes[PT_FLUSH_STEP_WAIT].seconds);
        State.Service_state = CS_FLUSH_RECEIVED;
        if (d.generation == g_generation) g_hold.clear();
        // Handed out last: the info senders may build their packets in a
        // shared buffer that the caller also reads into.
        memcpy(buffer, area, static_cast<size_t>(at));
        return static_cast<int>(at);
      }
      if (at >= 0) return hand_out(want);  // stream bytes fill the buffer before the pattern
      size_t ready = got - PatternStartAtEnd(area, got);
      if (ready >= want) return hand_out(want);
      if (final) return hand_out(ready);
      return -1;
    }
    if (got >= want) return hand_out(want);
    if (final) return hand_out(got);
    return -1;
  };

  if (data && got > 0) {
    int r = settle(false);
    if (r >= 0) return r;
  }

  for (;;) {
    errno = 0;
    int readable = Select_read_ms(wait, chan);
    if (readable < 0) {  // the channel was closed meanwhile
      return keep_all(net_errno == NET_ERR_DISCONNECT ? NET_ERR_DISCONNECT : -1);
    }
    if (readable == 1) {
      errno = 0;
      net_errno = 0;
      size_t room = (data && flushing()) ? capacity - got : (got < want ? want - got : 0);
      if (room == 0) return settle(true);
      ssize_t r = ChanRecvFd(fd, ssl, area + got, room);
      int err = errno;
      if (ssl != nullptr) {
        log_printf(4, "%s:%d: SSL read(%p,%p,%d)\n", HERE, static_cast<void*>(ssl),
                   static_cast<void*>(area + got), static_cast<int>(room));
        log_printf(4, "%s:%d: .. returned %d\n", HERE, static_cast<int>(r));
        ssl_check_status(ssl, static_cast<int>(r));
      }
      net_errno = static_cast<int16_t>(r == -1 ? err : 0);
      if (r == -1)
        log_printf(0, "%s:%d: Recv_raw: status = %ld, errno = %d\n", HERE, -1L, err);
      if (r != CHAN_AGAIN)
        log_printf(5, "%s:%d: Recv_raw: [status=%ld] %s\n", HERE, static_cast<long>(r),
                   strerror(err));
      errno = err;
      if (r == CHAN_AGAIN) continue;  // an incomplete SSL record: wait for the rest
      if (r > 0) {
        got += static_cast<size_t>(r);
        int s = settle(false);
        if (s >= 0) return s;
        if (log_level > 3) {
          log_printf(4, "Recv_raw: Slippery Count Code\n");
          log_printf(4, "Requested: %lu but received only %ld\n", static_cast<unsigned long>(want),
                     static_cast<long>(got));
        }
        round = 1;
        continue;
      }
      if (r == 0 || r == -1) {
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
          log_printf(3, "%s:%d: setting default Keep Alive DataTimeLimit %d (%d seconds)\n", HERE, DataTimeLimit, static_cast<int>(seconds));
        } else {
          budget = std::max(budget, static_cast<int>(seconds));
        }
        round = 0;
        State.Service_state = CS_PROCESSING_ACTION;
      } else if (State.Service_state == CS_STEP_RECEIVED) {
        log_printf(3, "Info STEP: %ld\n", static_cast<long>(got));
        return settle(true);
      }
    }
    net_errno = NET_ERR_TIMEOUT;
    if (round >= budget) return keep_all(NET_ERR_TIMEOUT);
  }
}

// ---------------------------------------------------------------------------
// Send_raw.

int Send_raw(int fd, const uint8_t* data, int length, int chan) {
  if (fd < 0 || length < 1 || data == nullptr) return -1;
  SSL* ssl = ChanSsl(chan);
  const char* chan_name = chan == CONTROL_CHANNEL ? "CONTROL" : "DATA";
  int written = 0;
  int result = 0;
  bool done = false;

  auto log_ssl_write = [&](int level, ssize_t r) {
    if (ssl == nullptr) return;
    log_printf(level, "%s:%d: SSL write(%s,%p,%d) Socket=%d\n\n", HERE, chan_name,
               static_cast<const void*>(data + written), length - written, fd);
    const char* why = r > 0 ? "" : ERR_reason_error_string(ERR_peek_error());
    log_printf(level, "%s:%d: .. returned %d %s\n", HERE, static_cast<int>(r),
               why != nullptr ? why : "");
  };

  if (!Send_pending) {
    ssize_t r = ChanSendFd(fd, ssl, data, static_cast<size_t>(length));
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
    int64_t limit = g_next_send_limit_ms > 0 ? g_next_send_limit_ms : ProtoMs(PT_SEND_LIMIT);
    g_next_send_limit_ms = 0;
    int64_t start = ProtoNowMs();
    int64_t previous_round = 0;
    long timeouts = 0;
    result = NET_ERR_TIMEOUT;
    while (ProtoNowMs() - start < limit) {
      errno = 0;
      net_errno = 0;
      int w = ChanPoll(fd, POLLOUT, ProtoMs(PT_SEND_SELECT));
      log_printf(5, "Write select: 0x%lx\n", static_cast<unsigned long>(w));
      if (w == 1) {
        ssize_t r = ChanSendFd(fd, ssl, data + written, static_cast<size_t>(length - written));
        int err = errno;
        log_ssl_write(4, r);
        if (log_level > 3)
          log_printf(4, "SR: [status=%ld] %s\n", static_cast<long>(r), strerror(err));
        net_errno = static_cast<int16_t>(r == -1 ? err : 0);
        if (r == CHAN_AGAIN) {
          ProtoSleepMs(10);  // an SSL record waiting for the peer; do not spin
          continue;
        }
        if (r >= 0) {
          written += static_cast<int>(r);
          if (written >= length) Send_pending = 0;
          result = written;
          done = true;
          break;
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
  }

  if (State.Info_watch && ProtoNowMs() - g_last_send_info_check > ProtoMs(PT_SEND_INFO_CHECK)) {
    g_last_send_info_check = ProtoNowMs();
    log_printf(3, "SR: InfoChk: %s\n", TimeStamp());
    g_get_info_messages_hook();
    if (State.Service_state == CS_ERROR) {
      errno = EFAULT;
      result = -1;
    } else if (State.Service_state == CS_KEEP_ALIVE) {
      State.Service_state = CS_PROCESSING_ACTION;
      g_next_send_limit_ms = ProtoScaleSeconds(iFlds.F98_Timeout);
    }
  }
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
    log_printf(4, "%s: Group Size %ld -> 0x%lx) = %ld\n", name, 1L,
               static_cast<unsigned long>(buffer[1]), static_cast<long>(st));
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
