// Disconnect decisions and their explanation, the drains, the allowed-server
// check, the name helpers and the small logging helpers of the socket layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "protocol/chan_config.h"
#include "protocol/chan_util.h"
#include "protocol/chanio.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/server_names.h"
#include "runtime/dates.h"
#include "runtime/fd.h"
#include "runtime/gerror.h"
#include "runtime/idlehook.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/namelookup.h"
#include "runtime/pingclient.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

// Every collected message, each followed by a newline ("" when none).
std::string JoinedErrors() {
  // The string from cat_gerror is freed here once it has been copied, and a null result becomes an
  // empty text.
  char* all = cat_gerror(GERROR_ALL);
  std::string text = all != nullptr ? all : "";
  free(all);
  return text;
}

const char* ChanWord(int chan) { return chan == CONTROL_CHANNEL ? "Control" : "Data"; }

// These errno values mean the connection itself is gone. CheckDisconnect closes the connection
// only for them; after a -1 with another nonzero errno it logs an explanation and leaves the
// connection open.
bool IsDisconnectErrno(int err) {
  switch (err) {
    case EPIPE:
    case ENETDOWN:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

void AddProduct(const char* format, ...) ZQ_PRINTF(1, 2);
// Formats here and hands the result on through "%s", so a percent sign in a peer name is not read
// as a conversion. Messages are cut at 511 characters.
void AddProduct(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  add_gerror(G_ZQERR, 1, "%s", text);
}

// Reads and drops what the channel delivers while it becomes readable within
// the waits. Returns 0, or the negative result of a failed read (data drains
// give -1).
int Drain(int chan, uint8_t* buffer, int size, int64_t first_ms, int64_t next_ms, bool data) {
  if (buffer == nullptr || size < 1) return 0;
  // The first wait may differ from the later ones: once a read has delivered bytes, next_ms
  // applies, so the drain ends when the channel has been quiet that long.
  int64_t wait = first_ms;
  // Bytes held back by the data reads go with the rest; held, they would
  // count as readable for ever.
  if (data && RawDropHeld() > 0) wait = next_ms;
  while (Select_read_ms(wait, chan) == 1) {
    if (data) {
      // A successful read leaves errno alone, so an old value would otherwise be logged below and
      // taken by CheckDisconnect as belonging to this read.
      errno = 0;
      net_errno = 0;
    }
    ssize_t r = ChanRecvFd(ChanFd(chan), ChanSsl(chan), buffer, static_cast<size_t>(size));
    // Nothing to judge yet, so go back to the select with the wait unchanged.
    if (r == CHAN_AGAIN) continue;
    net_errno = static_cast<int16_t>(errno);
    log_printf(3, "%s: recv: %ld%s%s\n", dbproc_name(), static_cast<long>(r), errno ? ", " : "",
               errno ? strerror(errno) : "");
    int status = static_cast<int>(r);
    // Zero means the peer is gone, or a disconnect is already under way; either way there is
    // nothing left to drain, and that counts as success. A read of 0 bytes always ends here.
    if (CheckDisconnect(status, chan) == 0) return 0;
    GiveUpProcessor();
    // Control drains pass the read's own negative result to the caller, while data drains reduce
    // it to -1.
    if (r < 0) return data ? -1 : status;
    if (r > 0) wait = next_ms;
  }
  return 0;
}

}  // namespace

const char* NetErrorText(int code) {
  switch (code) {
    case 0:
      return "No network error";
    case -256:
      return "Unexpected Network disconnect";
    case -255:
      return "Connection timed out";
    case -254:
      return "Bad or Unknown Host";
    default:
      return "Unknown network error";
  }
}

// ---------------------------------------------------------------------------
// Disconnects.

void ExplainDisconnect(int indication, int chan, int status, int error_number, int direction,
                       const char* peer, const char* first) {
  const char* word = ChanWord(chan);
  const char* who = peer != nullptr ? peer : "";
  // Starts from an empty list, so that JoinedErrors afterwards gives this explanation without
  // messages from earlier failures.
  clear_all_gerror();
  if (first != nullptr) add_gerror(G_ZQERR, 1, "%s", first);
  if (indication)
    AddProduct("While checking the %s connection the system returned a disconnect indication.",
               word);
  AddProduct("While checking the %s connection the system returned the following indications.",
             word);
  AddProduct("The system was in %s mode. ", direction == DIR_CLIENT ? "client" : "server");
  AddProduct("The time is %s ", NowText());
  AddProduct("The connection was to %s", who);
  AddProduct("The status return was: %d", status);
  // An orderly close by the peer is a status of 0 and may carry no errno; the network error line
  // is then left out.
  if (error_number != 0) add_gerror(G_NETERR, error_number, "Error was");
  if (indication) {
    // The peer plays the opposite part to ours: when we are the client, the silent system is the
    // server.
    const char* role = direction == DIR_CLIENT ? "server" : "client";
    // The ping separates a dead host from a broken connection. If the host answers, only the
    // network or the program at the other end remains as the cause.
    if (ping_client(who, 0) != 0) {
      AddProduct("It appears that the %s %s is not responding to network commands.", role, who);
    } else {
      AddProduct("It appears that the %s %s is responding to network commands.", role, who);
      AddProduct("So we can only conclude that there was a network error,");
      AddProduct("or the %s system terminated.", ghAppName);
    }
  }
}

// Returns 0 when the conversation is over and -1 when it is not. It judges by errno as well as
// status, so call it straight after the socket call. For example, -1 with ECONNRESET closes and
// gives 0, -1 with EINTR is only logged and gives -1, and a status of 0 counts as a disconnect
// whatever errno holds.
int CheckDisconnect(int status, int chan) {
  // Saved first, because the logging below may change errno.
  int err = errno;
  log_printf(3, "Checking disconnect: Channel=%s Status=%ld errno=%ld\n", ChanWord(chan),
             static_cast<long>(status), static_cast<long>(err));
  // While we are disconnecting ourselves, losing the peer is expected, so there is no explanation,
  // ping or close.
  if (State.Action == ACT_DISCONNECTING) return (status == 0 || status == -1) ? 0 : -1;
  if (status != 0 && status != -1) {
    // A byte count, or a negative status other than -1, is no disconnect; errno is cleared so that
    // a stale value does not mislead a later check.
    errno = 0;
    return -1;
  }
  if (status == -1) {
    // Without an errno there is no evidence that the peer has gone.
    if (err == 0) return -1;
    if (!IsDisconnectErrno(err)) {
      // Indication 0 leaves out the ping and its conclusions, since the connection is still
      // considered up.
      ExplainDisconnect(0, chan, status, err, State.Direction, State.Remote_name, nullptr);
      log_printf(0, "%s\n", JoinedErrors().c_str());
      errno = 0;
      return -1;
    }
  }
  // The peer is gone, and with it the conversation: a server's connection
  // from now on (the ping of the explanation and the close included), or one
  // already waiting (a server that hung up and connected again at once), is
  // the next conversation's.
  ListenerWatchPeerGone();
  ExplainDisconnect(1, chan, status, err, State.Direction, State.Remote_name, nullptr);
  Vwn_close();
  // Set after the close, so that whatever the close does to net_errno cannot hide the disconnect
  // from the caller.
  net_errno = NET_ERR_DISCONNECT;
  const char* app = ghAppName;
  // A substring match on the program name. Other programs get just the 0 result and net_errno, and
  // the explanation stays in the message list for them to report.
  if (strstr(app, "vez") != nullptr || strstr(app, "zqclient") != nullptr) {
    // The session loop ends the session on SHUTTING DOWN; ending the process
    // here would skip the start of a stand-alone daemon's successor.
    State.Session_state = CS_SHUTTING_DOWN;
    std::string joined = JoinedErrors();
    log_printf(0, "Control channel disconnected. Exiting %s\n%s\n", app, joined.c_str());
    // Repeated on stderr only when that is a terminal; otherwise the log alone carries it.
    if (isatty(STDERR_FILENO))
      fprintf(stderr, "Control channel disconnected. Exiting %s\n%s\n", app, joined.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Drains.

int DrainControlChannel(uint8_t* buffer, int size) {
  NameGuard scope("DrainControlChannel");
  // One wait serves both the first and the later reads.
  int64_t quiet = ProtoMs(PT_DRAIN_CONTROL_QUIET);
  return Drain(CONTROL_CHANNEL, buffer, size, quiet, quiet, false);
}

int DrainDataChannel(uint8_t* buffer, int size) {
  NameGuard scope("DrainDataChannel");
  log_printf(3, "%s called\n", dbproc_name());
  // Without an open data channel there is nothing to drain, which is a success.
  if (channel.Data_fd < 0) return 0;
  return Drain(DATA_CHANNEL, buffer, size, ProtoMs(PT_DRAIN_DATA_FIRST),
               ProtoMs(PT_DRAIN_DATA_NEXT), true);
}

int DrainDataChannelPending(uint8_t* buffer, int size) {
  NameGuard scope("DrainDataChannelPending");
  log_printf(3, "%s called\n", dbproc_name());
  if (channel.Data_fd < 0) return 0;
  // With a first wait of 0 this returns at once if nothing is readable; after the first bytes it
  // waits like DrainDataChannel.
  return Drain(DATA_CHANNEL, buffer, size, 0, ProtoMs(PT_DRAIN_DATA_NEXT), true);
}

// ---------------------------------------------------------------------------
// Servers allowed to drive a listening program.

ConfiguredServers LoadConfiguredServers(NameLookUps lookups) {
  // Static, so the warning appears once per process however often the servers are loaded.
  static bool warned = false;
  ConfiguredServers servers;
  servers.entries = ConfiguredServerEntries();
  // Taken from the entries, not from the resolved addresses: if names are configured but none
  // resolves, Admits refuses everyone instead of accepting everyone.
  servers.named = !servers.entries.empty();
  servers.addresses = AddressesOfServers(servers.entries, lookups);
  if (!servers.named && !warned) {
    log_printf(0,
               "%s: no server is named in [%s] of %s: connections from every address are "
               "accepted\n",
               "IsConfiguredServer", SERVER_SECTION, State.Master_ini_path);
    warned = true;
  }
  return servers;
}

// Compares the IPv4 address alone, in network byte order; the peer's port plays no part. With no
// server configured, even a null peer is admitted.
bool ConfiguredServers::Admits(const sockaddr_in* peer) const {
  if (!named) return true;
  if (peer == nullptr) return false;
  return std::find(addresses.begin(), addresses.end(), peer->sin_addr.s_addr) != addresses.end();
}

// Loads the entries and asks for their addresses on each call; to check several peers against one
// list, keep a ConfiguredServers and call Admits.
int IsConfiguredServer(const sockaddr_in* peer) { return LoadConfiguredServers().Admits(peer) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Names and addresses.

bool IsNumericHost(const char* text) {
  if (text == nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
  return true;
}

int GetHostName(const char* address, char* name) {
  NameGuard scope("GetHostName");
  const char* proc = dbproc_name();
  log_printf(1, "%s: %s\n", proc, address != nullptr ? address : "");
  in_addr in{};
  // An address that does not parse returns here with name untouched; a failed lookup further down
  // stores "N/A" instead. Both give -1.
  if (address == nullptr || inet_aton(address, &in) == 0) return -1;
  log_printf(1, "%s: Net_order: 0x%lx\n", proc, static_cast<unsigned long>(in.s_addr));
  std::string host;
  int error = 0;
  const LookupResult found = LookupHostName(in, &host, &error);
  if (found == LookupResult::kFound) {
    log_printf(1, "Name: %s\n", host.c_str());
    StrNCopy(name, host.c_str(), 31);
    return 0;
  }
  // A resolver that stays silent gets this extra line, then takes the same path as a name that was
  // not found.
  if (found == LookupResult::kNoAnswer)
    log_printf(1, "%s: no answer from the resolver within %ld ms\n", proc, static_cast<long>(kLookupLimitMs));
  log_printf(1, "Can't lookup Host/IP: %s errno: %ld Check your host table\n", address,
             static_cast<long>(errno));
  StrNCopy(name, "N/A", 31);
  return -1;
}

// ---------------------------------------------------------------------------
// Socket option log.

int GetSocketStatus(int fd) {
  NameGuard scope("GetSocketStatus");
  const char* proc = dbproc_name();
  struct linger l {};
  socklen_t len = sizeof l;
  // getsockopt does not reset errno on success, so it is cleared to keep an old error out of the
  // log and net_errno.
  errno = 0;
  int status = getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
  net_errno = static_cast<int16_t>(errno);
  if (status != 0)
    log_printf(4, "%s: getsockopt: %ld errno: %ld Not Set\n", proc, static_cast<long>(status),
               static_cast<long>(errno));
  else
    log_printf(4, "%s: getsockopt: %ld errno: %ld linger=%s\n", proc, static_cast<long>(status),
               static_cast<long>(errno), l.l_onoff ? "yes" : "no");
  struct Option {
    const char* label;
    int option;
    bool flag;
  };
  static const Option kOptions[] = {
      {"Recv Buf", SO_RCVBUF, false}, {"Send Buf", SO_SNDBUF, false}, {"BCST", SO_BROADCAST, true},
      {"DEBUG", SO_DEBUG, true},      {"KALIVE", SO_KEEPALIVE, true}, {"OBD", SO_OOBINLINE, true},
      {"RUADDR", SO_REUSEADDR, true}, {"Sct Type", SO_TYPE, false},
  };
  for (const Option& o : kOptions) {
    int value = 0;
    // getsockopt overwrites the length with the size it stored, so it is set again for each
    // option.
    len = sizeof value;
    errno = 0;
    status = getsockopt(fd, SOL_SOCKET, o.option, &value, &len);
    net_errno = static_cast<int16_t>(errno);
    if (status != 0)
      log_printf(4, "%s: not set\n", o.label);
    else if (o.flag)
      log_printf(4, "%s: %s\n", o.label, value > 0 ? "yes" : "no");
    else
      log_printf(4, "%s: %ld\n", o.label, static_cast<long>(value));
  }
  // This is the status of the last query, SO_TYPE; failures of the earlier ones show only in the
  // log.
  return status;
}

// ---------------------------------------------------------------------------
// Small helpers.

void RecreateFile(const char* path) {
  if (path == nullptr) return;
  // Made anew: whatever stood at the name is removed, never written through.
  CreateFresh(path, 0664);
}

void LogDirection(void) {
  if (State.Direction == DIR_SERVER)
    log_printf(4, "%s: we are in SERVER mode\n", dbproc_name());
  else if (State.Direction == DIR_CLIENT)
    log_printf(4, "%s: we are in CLIENT mode\n", dbproc_name());
  else
    log_printf(2, "%s: unknown state direction mode\n", dbproc_name());
}

// Writes nothing when errno is 0, and puts errno back afterwards so that callers can still test
// it.
void LogErrno(int level) {
  int err = errno;
  if (err != 0) log_printf(level, ", Errno = (%ld) %s\n", static_cast<long>(err), strerror(err));
  errno = err;
}

void LogWithErrno(int level, const char* format, ...) {
  // Saved before formatting and logging, then restored for LogErrno, which reads errno itself. The
  // message is cut at 256 characters.
  int err = errno;
  char text[257];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_printf(level, "%s", text);
  errno = err;
  LogErrno(level);
}

// Gives a text such as "{14:05:09 PM}" in a static buffer, which the next call overwrites; copy it
// to keep it.
const char* TimeStamp(void) {
  static char text[64];
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  // When strftime returns 0 the buffer contents are undefined, so the text is made empty.
  if (strftime(text, sizeof text, "{%H:%M:%S %p}", &tm) == 0) text[0] = '\0';
  return text;
}

// Returns the previous level so that a caller can restore it.
int SetLogLevel(int level) {
  int old = log_level;
  log_level = level;
  return old;
}

int NetUnsupported(void) { return -1; }

void NullFunction(void) {}
