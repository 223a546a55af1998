// Channel sockets: making, binding and listening, the bounded connect and its
// retry, the wait for a readable channel, and the SIGALRM bound.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/chan_config.h"
#include "protocol/chan_util.h"
#include "protocol/chanio.h"
#include "protocol/channel.h"
#include "protocol/hooks.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/ssl_layer.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

// The two channels' descriptors, states and TLS objects are shared by all the functions here.
// OpenSocket moves a state from CS_NEED_SOCKET to CS_CONNECTING but only returns the descriptor:
// the caller stores it in Control_fd or Data_fd, as MakeZQConnection does.
ChannelRecord channel;
int PersistKeepAlive = 1;
// What the last wait in Select_read_ms or Select_read_both_ms gave: 0 when the time ran out,
// negative when it failed. A call that finds bytes already held returns before the wait and leaves
// this as it was.
int Last_status = 0;

namespace {

// Set in the signal handler, hence volatile and sig_atomic_t. AlarmArm clears it, AlarmDisarm
// reads and clears it.
volatile sig_atomic_t g_alarm_fired = 0;

int* StateOf(int chan) {
  return chan == CONTROL_CHANNEL ? &channel.Control_state : &channel.Data_state;
}
int* FdOf(int chan) { return chan == CONTROL_CHANNEL ? &channel.Control_fd : &channel.Data_fd; }

// Logs a formatted failure at level 0 and keeps it in Error_text.
void FailText(const char* text) {
  log_printf(0, "%s", text);
  SetErrorText(text);
}

// A refused option is logged and nothing more: the socket goes on with the value it had.
void SetIntOption(int fd, int option, int value) {
  if (setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0)
    log_printf(1, "%s: setsockopt(%d) failed: %s\n", dbproc_name(), option, strerror(errno));
}

// The most connections a listener of this network namespace may have
// waiting (net.core.somaxconn), or SOMAXCONN when that cannot be read.
int SystemListenMost() { return ReadSystemNumber("/proc/sys/net/core/somaxconn", SOMAXCONN); }

}  // namespace

// The configured number can raise the backlog but not lower it: 5 configured with a system limit
// of 4096 gives 4096. The kernel cuts a larger request down to its own limit, so asking for too
// much does no harm.
int ListenBacklog(int configured) { return std::max(configured, SystemListenMost()); }

// Gives the bound port in host order, 0 for an IPv4 socket not bound yet, and -1 for one that is
// not IPv4 or cannot be asked.
int SocketPort(int fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return -1;
  return ntohs(local.sin_port);
}

// OpenSocket calls this before it binds or the caller connects, so the buffer sizes are in place
// when the TCP window is negotiated.
void TuneDataSocket(int fd) {
  ChanBool tune = ChanConfigBool(ENV_SECTION, "NetTune");
  // An unrecognised value switches the tuning on just as TRUE does; the same holds for Linger
  // below.
  if (tune == CHAN_BOOL_TRUE || tune == CHAN_BOOL_UNRECOGNISED) {
    log_printf(1, "NetTuning on\n");
    // The default for both buffers is two packets: a Netpacket of 8192 gives 16384 bytes, unless
    // SndBuf or RcvBuf says otherwise.
    int twice = 2 * State.Netpacket;
    SetIntOption(fd, SO_SNDBUF, ChanConfigInt(ENV_SECTION, "SndBuf", twice));
    SetIntOption(fd, SO_RCVBUF, ChanConfigInt(ENV_SECTION, "RcvBuf", twice));
  }
  ChanBool linger_on = ChanConfigBool(ENV_SECTION, "Linger");
  if (linger_on == CHAN_BOOL_TRUE || linger_on == CHAN_BOOL_UNRECOGNISED) {
    log_printf(1, "NetLinger on\n");
    struct linger l {};
    // With these values a close of the socket waits up to 3 seconds for unsent data to leave.
    l.l_onoff = 1;
    l.l_linger = 3;
    int r = setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    log_printf(3, "%s: /LINGER = %ld\n", dbproc_name(), static_cast<long>(r));
  }
  GetSocketStatus(fd);
  ChanBool persist = ChanConfigBool(ENV_SECTION, "PersistKeepAlive");
  // Only an explicit FALSE turns this off; a missing or unrecognised value leaves it on.
  PersistKeepAlive = persist == CHAN_BOOL_FALSE ? 0 : 1;
  if (PersistKeepAlive) log_printf(4, "PersistKeepAlive TRUE\n");
}

void SetErrorText(const char* text) {
  StrNCopy(State.Error_text, text != nullptr ? text : "", sizeof State.Error_text - 1);
}

// ---------------------------------------------------------------------------
// SIGALRM.

void AlarmHandler(int /*signal_number*/) { g_alarm_fired = 1; }

// Starts a one-shot alarm: it_interval stays zero, so it does not repeat. The handler is installed
// and the flag cleared before the timer starts, because a SIGALRM under the default action would
// end the process. 2500 ms become 2 s and 500000 us.
void AlarmArm(int64_t ms) {
  struct sigaction sa {};
  sa.sa_handler = AlarmHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the alarm must end the blocked call
  sigaction(SIGALRM, &sa, nullptr);
  g_alarm_fired = 0;
  itimerval t{};
  // A timer value of zero would stop the timer instead of starting it, and the blocked call would
  // then have no bound.
  if (ms < 1) ms = 1;
  t.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  t.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setitimer(ITIMER_REAL, &t, nullptr);
}

// Ends what AlarmArm began and tells whether the alarm went off. The timer is stopped before the
// default action comes back, so that no late SIGALRM ends the process. errno is kept, so the
// caller can still look at the error of the call the alarm interrupted.
bool AlarmDisarm(void) {
  int saved = errno;
  itimerval zero{};
  setitimer(ITIMER_REAL, &zero, nullptr);
  bool fired = g_alarm_fired != 0;
  g_alarm_fired = 0;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  if (fired) log_printf(1, "Alarm timeout routine went off\n");
  errno = saved;
  return fired;
}

// ---------------------------------------------------------------------------
// OpenSocket.

int OpenSocket(int chan) {
  // A server gets back a listening socket, a client one that is still to be connected by
  // TryToConnect. -1 means failure, with the reason in Error_text.
  NameGuard scope("OpenSocket");
  const char* name = dbproc_name();
  char text[512];
  log_printf(4, "%s: %s\n", name, TimeStamp());
  bool control = chan == CONTROL_CHANNEL;
  int port;
  if (control) {
    log_printf(4, "%s: CONTROL_CHANNEL\n", name);
    port = State.Control_port;
  } else {
    log_printf(4, "%s: DATA_CHANNEL Data_port %d\n", name, State.Data_port);
    // Port 0 lets the kernel choose a free port at bind; for a server, getsockname below then
    // finds which one it was.
    port = State.Data_port == 1744 ? 0 : State.Data_port;
  }
  int* state = StateOf(chan);
  int fd = *FdOf(chan);

  // The kept listener serves the control channel, and the data channel when
  // it would bind the same port: the port is never bound anew.
  if (State.Direction == DIR_SERVER && channel.Listen_fd >= 0) {
    const int kept = SocketPort(channel.Listen_fd);
    // The test for kept > 0 shuts out a port that could not be read (-1) or is not bound (0). A
    // data channel that asks for any port (0) thus never matches and gets a socket of its own.
    if (control || (kept > 0 && port == kept)) {
      log_printf(4, "%s: kept listener %d on port %d\n", name, channel.Listen_fd, kept);
      State.Data_port = kept;
      *state = CS_CONNECTING;
      return channel.Listen_fd;
    }
  }

  // In any other state the channel goes on with the descriptor it already has; the check further
  // down catches a channel that has none.
  if (*state == CS_NEED_SOCKET) {
    errno = 0;
    net_errno = 0;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      int err = errno;
      snprintf(text, sizeof text, "%s: Cannot create socket because %s (error=%d)\n", "OpenSocket",
               strerror(err), err);
      log_printf(0, "%s", text);
      // Logging may have changed errno, so it is put back for LogErrno and for the caller.
      errno = err;
      LogErrno(0);
      SetErrorText(text);
      return -1;
    }
    log_printf(4, "%s: Socket=%d\n", name, fd);
    // Has to come before bind: it lets the port be bound while old connections on it are still in
    // TIME_WAIT.
    SetIntOption(fd, SO_REUSEADDR, 1);
    SetIntOption(fd, SO_KEEPALIVE, 1);
  }
  if (fd < 0) {
    snprintf(text, sizeof text, "%s: channel %d has no socket (state %d)\n", name, chan, *state);
    FailText(text);
    return -1;
  }
  if (!control) TuneDataSocket(fd);

  if (State.Direction != DIR_SERVER) {
    channel.Peer_addr = sockaddr_in{};
    channel.Peer_addr.sin_family = AF_INET;
    channel.Peer_addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_aton(State.Remote_ip, &channel.Peer_addr.sin_addr);
  }
  *state = CS_MUST_BIND_SOCKET;
  LogDirection();
  // A client is not bound here: the kernel gives it a local port when it connects.
  if (State.Direction != DIR_SERVER) {
    *state = CS_CONNECTING;
    return fd;
  }

  // With dataport_count 3 and port 5000, the ports 5000, 5001 and 5002 are tried in turn.
  int tries = ChanConfigInt(ENV_SECTION, "dataport_count", 1);
  if (tries < 1) tries = 1;
  channel.Local_addr = sockaddr_in{};
  channel.Local_addr.sin_family = AF_INET;
  channel.Local_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool bound = false;
  for (int i = 0; i < tries; ++i) {
    errno = 0;
    net_errno = 0;
    channel.Local_addr.sin_port = htons(static_cast<uint16_t>(port));
    log_printf(4, "%s: Chn=%ld\n", name, static_cast<long>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&channel.Local_addr), sizeof channel.Local_addr) == 0) {
      log_printf(4, "%s: Bind: %ld\n", name, static_cast<long>(port));
      bound = true;
      break;
    }
    int err = errno;
    snprintf(text, sizeof text, "%s: Bind failed because %s (error=%d)\n", name, strerror(err), err);
    log_printf(0, "%s", text);
    // Only a port in use is worth another number; any other error would meet the next port as
    // well.
    if (err != EADDRINUSE) break;
    log_printf(0, "%s: recover addr in use\n", name);
    // The port is not moved on after the last try, so the failure text names a port that was
    // really tried. Data_port moves in step with it.
    if (i + 1 < tries) {
      ++port;
      ++State.Data_port;
    }
  }
  if (!bound) {
    close(fd);
    *FdOf(chan) = -1;
    *state = CS_NEED_SOCKET;
    // A failed bind also marks the session as shutting down; OpenKeptListener undoes this for its
    // own attempt.
    State.Session_state = CS_SHUTTING_DOWN;
    snprintf(text, sizeof text, "<** UNABLE TO BIND **> channel %ld\n", static_cast<long>(port));
    FailText(text);
    return -1;
  }
  // The data channel may have been bound to port 0, so the real number must be read back before
  // Data_port is set from Local_addr.
  if (!control) {
    socklen_t len = sizeof channel.Local_addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&channel.Local_addr), &len) != 0) {
      snprintf(text, sizeof text, "%s: Cannot get local data channel port (error=%d)\n", name, errno);
      close(fd);
      *FdOf(chan) = -1;
      *state = CS_NEED_SOCKET;
      FailText(text);
      return -1;
    }
  }
  State.Data_port = ntohs(channel.Local_addr.sin_port);
  net_errno = 0;
  errno = 0;
  if (listen(fd, ListenBacklog(State.Listen_queue)) != 0) {
    int err = errno;
    snprintf(text, sizeof text, "%s: Listen failed because %s (errno=%d) ", name, strerror(err), err);
    close(fd);
    *FdOf(chan) = -1;
    *state = CS_NEED_SOCKET;
    FailText(text);
    return -1;
  }
  log_printf(4, "%s: Listen: %d\n", name, fd);
  *state = CS_CONNECTING;
  return fd;
}

// Borrows OpenSocket by posing as a server on the control channel, then puts Direction and
// Session_state back whatever the outcome. Listen_fd is set only on success, while Data_port keeps
// the port that was bound.
int OpenKeptListener(void) {
  const int session_state = State.Session_state;
  channel.Control_fd = -1;
  channel.Control_state = CS_NEED_SOCKET;
  const int direction = State.Direction;
  State.Direction = DIR_SERVER;
  int fd = OpenSocket(CONTROL_CHANNEL);
  State.Direction = direction;
  // The control channel itself is opened on the listener by Vwn_init.
  channel.Control_state = CS_NEED_SOCKET;
  State.Session_state = session_state;
  if (fd < 0) return -1;
  channel.Listen_fd = fd;
  return 0;
}

// The -1 for a failed call, such as on a descriptor that is no socket, matches none of the values
// IsTcpListener compares with.
int SocketOptionValue(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  return getsockopt(fd, SOL_SOCKET, option, &value, &len) == 0 ? value : -1;
}

ListenerPeerFilter::ListenerPeerFilter(int listener, in_addr peer) {
  // The IPv4 source address (network header offset 12) against the peer's.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(peer.s_addr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) {
    // Set only once the filter is attached, so the destructor detaches nothing that this object
    // did not put there.
    listener_ = listener;
  } else {
    log_printf(1, "%s: cannot keep others off the listener: %s\n", "ListenerPeerFilter", strerror(errno));
  }
}

ListenerPeerFilter::~ListenerPeerFilter() {
  const int unused = 0;
  if (listener_ >= 0 && setsockopt(listener_, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) != 0)
    log_printf(0, "%s: cannot open the listener to others again: %s\n", "ListenerPeerFilter",
               strerror(errno));
}

// An accepted socket inherits the listener's filter, and the destructor detaches only the
// listener's, so each accepted one is released here.
void ListenerPeerFilter::Release(int accepted) {
  const int unused = 0;
  if (accepted >= 0)
    setsockopt(accepted, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);  // ENOENT: none
}

// SO_ACCEPTCONN is 1 only after listen, so a bound or connected socket does not pass.
bool IsTcpListener(int fd) {
  return SocketOptionValue(fd, SO_DOMAIN) == AF_INET && SocketOptionValue(fd, SO_TYPE) == SOCK_STREAM &&
         SocketOptionValue(fd, SO_ACCEPTCONN) == 1;
}

// ---------------------------------------------------------------------------
// Connect.

int TryToConnect(int fd, sockaddr_in* addr, int port) {
  NameGuard scope("TryToConnect");
  const char* name = dbproc_name();
  addr->sin_family = AF_INET;
  addr->sin_port = htons(static_cast<uint16_t>(port));
  // Only numeric addresses are parsed, no name is looked up. One that does not parse fails with
  // EDESTADDRREQ before the socket is touched.
  bool parsed = inet_aton(State.Remote_ip, &addr->sin_addr) != 0;
  log_printf(4, "%s: %s on sock %ld, port %ld at %s\n", name, State.Remote_ip,
             static_cast<long>(fd), static_cast<long>(port), TimeStamp());
  errno = 0;
  net_errno = 0;

  int result = -1;
  int err = 0;
  bool timed_out = false;
  if (!parsed) {
    err = EDESTADDRREQ;
  } else {
    // A non-blocking connect bounded by poll: the limit holds whatever the
    // signal dispositions of the program are.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = connect(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr);
    if (r == 0) {
      // A connect interrupted by a signal goes on in the background, so it is waited for like one
      // in progress and not called again.
      result = 0;
    } else if (errno == EINPROGRESS || errno == EINTR) {
      // The deadline is fixed once, so signals and early wake-ups do not lengthen the limit.
      int64_t deadline = ProtoNowMs() + ProtoMs(PT_CONNECT_LIMIT);
      for (;;) {
        int64_t left = deadline - ProtoNowMs();
        if (left <= 0) {
          timed_out = true;
          err = ETIMEDOUT;
          break;
        }
        int p = ChanPoll(fd, POLLOUT, left);
        if (p < 0 && errno == EINTR) continue;
        if (p < 0) {
          err = errno;
          break;
        }
        if (p == 0) continue;
        // poll reports POLLOUT for a failed connect too; only SO_ERROR tells success from failure.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
        if (so_error == 0) {
          result = 0;
        } else {
          err = so_error;
        }
        break;
      }
    } else {
      err = errno;
    }
    // The socket gets its former flags back, on failure as well, so later reads and writes block
    // or not as before.
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
  }

  if (result == 0) {
    log_printf(3, "%s: connect() = %d, errno = (%d) %s\n", name, 0, 0, strerror(0));
    errno = 0;
    return 0;
  }
  if (timed_out) log_printf(1, "%s: could not connect. Timeout. %s\n", name, strerror(err));
  errno = err;
  net_errno = static_cast<int16_t>(err);
  char text[512];
  snprintf(text, sizeof text, "Cannot connect to IP %s, port #%d\n%s (error=%d)\n", State.Remote_ip,
           port, strerror(err), err);
  SetErrorText(text);
  log_printf(3, "%s: connect() = %d, errno = (%d) %s\n", name, result, err, strerror(err));
  log_printf(0, "%s", State.Error_text);
  // The log calls may have changed errno; the caller is to see the connect's own error.
  errno = err;
  return result;
}

// Connects, with the TLS handshake when Use_ssl is set, in two attempts at most. Each failure
// replaces the socket, the last one too, so -1 usually leaves the channel with a fresh unconnected
// socket, or with none when OpenSocket failed.
int MakeZQConnection(int chan) {
  NameGuard scope("MakeZQConnection");
  const char* name = dbproc_name();
  bool control = chan == CONTROL_CHANNEL;
  log_printf(4, "%s: %s\n", name, TimeStamp());
  for (int attempt = 0;; ++attempt) {
    int* fdp = FdOf(chan);
    int port = control ? State.Control_port : State.Data_port;
    int r = TryToConnect(*fdp, &channel.Peer_addr, port);
    if (r == 0) {
      if (control) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char dotted[INET_ADDRSTRLEN] = "";
        if (getsockname(*fdp, reinterpret_cast<sockaddr*>(&local), &len) == 0)
          inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted);
        log_printf(1, "Control channel local bound IP: %s \n", dotted);
      }
      if (channel.Use_ssl) {
        SSL*& ssl = control ? channel.Control_ssl : channel.Data_ssl;
        log_printf(4, "%s:%d: connecting SSL on %s.... \n", HERE,
                   control ? "control" : "data");
        // On the second attempt the object made with the new socket below is already there and is
        // used.
        if (ssl == nullptr) ssl = SslNewOnFd(*fdp, control);
        int h = -1;
        if (ssl != nullptr) {
          SSL_set_connect_state(ssl);
          h = SslHandshake(ssl, false, ProtoMs(PT_TLS_HANDSHAKE));
        }
        if (h == 0) {
          log_printf(4, "%s:%d: done\n", HERE);
        } else {
          // A connection whose handshake failed carries nothing: it counts
          // as a failed connect.
          log_printf(4, "%s:%d: failed!!!!!!\n", HERE);
          char text[256];
          snprintf(text, sizeof text, "SSL handshake failed on the %s channel to %s, port #%d\n",
                   control ? "control" : "data", State.Remote_ip, port);
          SetErrorText(text);
          log_printf(0, "%s", text);
          r = -1;
        }
      }
      if (r == 0) return 0;
    }
    if (r != 0 && r != -1) return r;

    // Failed: a new socket for the next attempt (and for the caller's close).
    SSL*& ssl = control ? channel.Control_ssl : channel.Data_ssl;
    // The TLS object goes before its descriptor is closed, since the next socket may well get the
    // same number.
    SslFree(ssl);
    ssl = nullptr;
    if (*fdp >= 0) close(*fdp);
    *fdp = -1;
    *StateOf(chan) = CS_NEED_SOCKET;
    int fd = OpenSocket(chan);
    if (fd < 0) return -1;
    *fdp = fd;
    if (channel.Use_ssl) {
      log_printf(4, "%s:%d: reseting SSL and sfd for %s .... \n", HERE,
                 control ? "control" : "data");
      ssl = SslNewOnFd(fd, control);
    }
    // attempt counts from 0, so this ends the second failure; the pause below is taken once,
    // between the two.
    if (attempt >= 1) {
      if (!control)
        StrNCat(State.Error_text, "Consider reinstalling client and setting Fire Wall option\n",
                sizeof State.Error_text - 1);
      return -1;
    }
    log_printf(3, "%s: retrying %ld\n", name, 1L);
    ProtoSleepMs(ProtoMs(PT_CONNECT_RETRY_PAUSE));
  }
}

// ---------------------------------------------------------------------------
// Waiting for a readable channel.

int Select_read_ms(int64_t ms, int chan) {
  // Returns 1 when a read has something to meet, 0 when the time ran out or the wait failed
  // (Last_status tells which), and -1 when the channel has no descriptor.
  int fd = ChanFd(chan);
  if (fd < 0) return -1;
  const char* chan_name = chan == CONTROL_CHANNEL ? "CONTROL" : "DATA";
  if (chan != CONTROL_CHANNEL && RawHeldBytes() > 0) return 1;  // received, not yet handed out
  SSL* ssl = ChanSsl(chan);
  if (ssl != nullptr) {
    // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would wait
    // although they are there to read.
    if (SSL_pending(ssl) > 0) {
      log_printf(4, "%s:%d: Found application data already in the buffer\n", HERE);
      return 1;
    }
    log_printf(4, "%s:%d: No pre-existing application data in the buffer\n", HERE);
  }
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN | POLLPRI;
  // Held bytes that only a quiet keeps back are readable once it passed.
  const int64_t held_in = chan != CONTROL_CHANNEL ? RawHeldReadyInMs() : -1;
  // With ms 5000 and held bytes due in 200 ms, the wait lasts 200 ms; if nothing else came, the
  // held bytes are then counted again and make the channel readable.
  int r = PollWatchingListener(&p, 1, held_in >= 0 ? std::min(ms, held_in) : ms);
  int err = errno;
  Last_status = r;
  if (r == 0 && held_in >= 0 && RawHeldBytes() > 0) return 1;
  if (log_level > 4)
    log_printf(5, "Select_read: select(sec=%d,milli=%d,chan=%s) returned %d\n",
               static_cast<int>(ms / 1000), static_cast<int>(ms % 1000), chan_name, r);
  if (r > 0) {
    // A hang-up or socket error counts as readable, so that the following read finds the end or
    // the error itself.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) return 1;
    log_printf(0, "%s: Select read exception on %s channel %s (errno=%d)\n", dbproc_name(),
               chan_name, strerror(err), err);
    return 0;
  }
  if (r < 0) {
    log_printf(1, "%s Select read failed on %s channel %s (Status=%d, errno=%d)\n", dbproc_name(),
               chan_name, strerror(err), r, err);
    errno = err;
    return 0;
  }
  return 0;
}

// The result is a set of bits, SELECT_DATA and SELECT_CONTROL together when both are ready; 0
// means time ran out or the wait failed, -1 that neither channel is open.
int Select_read_both_ms(int64_t ms) {
  const int fds[2] = {channel.Data_fd, channel.Control_fd};
  const int bits[2] = {SELECT_DATA, SELECT_CONTROL};
  if (fds[0] < 0 && fds[1] < 0) return -1;
  // Bytes already received and waiting above the socket need no wait.
  int ready = 0;
  if (fds[0] >= 0 && RawHeldBytes() > 0) ready |= SELECT_DATA;
  for (int i = 0; i < 2; ++i) {
    SSL* ssl = ChanSsl(i == 0 ? DATA_CHANNEL : CONTROL_CHANNEL);
    if (fds[i] >= 0 && ssl != nullptr && SSL_pending(ssl) > 0) ready |= bits[i];
  }
  if (ready != 0) return ready;
  pollfd p[2] = {};
  for (int i = 0; i < 2; ++i) {
    p[i].fd = fds[i];  // a negative descriptor is left out by poll
    p[i].events = POLLIN | POLLPRI;
  }
  // Held bytes that only a quiet keeps back are readable once it passed.
  const int64_t held_in = fds[0] >= 0 ? RawHeldReadyInMs() : -1;
  int r = PollWatchingListener(p, 2, held_in >= 0 ? std::min(ms, held_in) : ms);
  Last_status = r;
  // A result of 0 means the control channel was quiet too, so only the data bit is given.
  if (r == 0 && held_in >= 0 && RawHeldBytes() > 0) return SELECT_DATA;
  if (r < 0) {
    log_printf(1, "%s Select read failed on both channels %s (errno=%d)\n", dbproc_name(), strerror(errno),
               errno);
    return 0;
  }
  for (int i = 0; i < 2; ++i)
    if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) ready |= bits[i];
  return ready;
}

int Select_read(int seconds, int microseconds, int chan) {
  // Part milliseconds are dropped: 1 second and 500900 microseconds wait 1500 ms, and less than
  // 1000 microseconds alone only looks, without waiting.
  int64_t ms = static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
  return Select_read_ms(ms, chan);
}
