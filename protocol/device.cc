// The channel device: Vwn_init, Vwn_open, Vwn_close, Vwn_ioctl, Vwn_read,
// Vwn_write and CloseBackup.
#include "protocol/device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol/builders.h"
#include "protocol/chan_config.h"
#include "protocol/chan_util.h"
#include "protocol/chanio.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/hooks.h"
#include "protocol/listener_watch.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/ssl_layer.h"
#include "protocol/trace.h"
#include "runtime/callbacks.h"
#include "runtime/dates.h"
#include "runtime/dirglobals.h"
#include "runtime/gerror.h"
#include "runtime/idlehook.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/namelookup.h"
#include "runtime/records.h"
#include "runtime/strings.h"

time_t Last_info_time = 0;
int Channel_initialized = 0;

namespace {

void Idle() {
  GiveUpProcessor();
}

// Logs a failure of the session set-up at level 0 and keeps it in Error_text.
void InitFailure(const char* text) {
  log_printf(0, "%s", text);
  SetErrorText(text);
}

const char* ConnectTimeText(time_t t) { return t != 0 ? TimeText(t) : "No"; }

// Files a message of the collected error messages.
void AddError(int error_class, int number, const char* format, ...) ZQ_PRINTF(3, 4);
void AddError(int error_class, int number, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  add_gerror(error_class, number, "%s", text);
}

// The seconds since t exceed the budget (scaled like every budget).
bool PassedSince(time_t t, ProtoTimeId id) {
  return (static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(t)) * 1000 > ProtoMs(id);
}

// Reads the pending infos when the info poll interval has passed.
void PollInfosIfDue() {
  if (Last_info_time != 0 && PassedSince(Last_info_time, PT_INFO_POLL_INTERVAL)) {
    if (State.Info_watch) g_get_info_messages_hook();
    Last_info_time = time(nullptr);
  }
}

// Closes a listening socket (and frees the SSL object made on it); the kept
// listener stays open.
void CloseListener(int& fd, SSL*& ssl, const char* what) {
  if (ssl != nullptr) {
    log_printf(4, "%s:%d: vwn_open SSL shutdown of %s\n", HERE, what);
    SslFree(ssl);
    ssl = nullptr;
  }
  if (fd >= 0 && fd != channel.Listen_fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  fd = -1;
}

// Runs the TLS accept on a freshly accepted socket. The SSL object, or NULL
// when the handshake failed.
SSL* AcceptTls(int fd, bool control) {
  SSL* ssl = SslNewOnFd(fd, control);
  if (ssl == nullptr) return nullptr;
  SSL_set_accept_state(ssl);
  if (SslHandshake(ssl, true, ProtoMs(PT_TLS_HANDSHAKE)) != 0) {
    log_printf(0, "%s:%d: SSL_accept() failed!!!!!\n", HERE);
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

// The result of WaitDataConnection when more than one connection from the
// control peer's address waited: none of them is taken.
constexpr int kDataConnectionUnclear = -3;

// Waits up to ms for a data connection from the control peer's address and
// takes the connections waiting on the data listener by the listener rule
// (protocol/listener_watch.h). Returns the descriptor of the data
// connection, -1 when none came, -2 when an accept failed,
// kDataConnectionUnclear when two or more from the peer's address waited at
// the same moment (a connection is known by its address alone, so which one
// the server made cannot be told; all of them are closed).
int WaitDataConnection(int64_t ms, const char* name) {
  int64_t deadline = ProtoNowMs() + ms;
  for (;;) {
    int64_t left = deadline - ProtoNowMs();
    if (left <= 0) return -1;
    if (Select_read_ms(left, DATA_CHANNEL) != 1) continue;
    log_printf(4, "%s: data connect REQ\n", name);
    sockaddr_in control_peer{};
    socklen_t len = sizeof control_peer;
    if (getpeername(channel.Control_fd, reinterpret_cast<sockaddr*>(&control_peer), &len) != 0) {
      log_printf(0, "%s: Data Accept failed: the control channel has no peer: %s\n", name, strerror(errno));
      return -2;
    }
    std::vector<UniqueFd> from_peer;
    const std::string why = "the control channel is connected to " + DottedAddress(control_peer.sin_addr);
    if (TakeWaitingConnections(channel.Data_fd, &control_peer.sin_addr, &from_peer, why.c_str()) != 0 &&
        from_peer.empty()) {
      log_printf(0, "%s: Data Accept failed: %s\n", name, strerror(errno));
      return -2;
    }
    if (from_peer.size() > 1) {
      log_printf(0,
                 "%s: %zu connections from %s waited on the data port at once: the data connection cannot be "
                 "told from another; none is taken and the conversation ends\n",
                 name, from_peer.size(), DottedAddress(control_peer.sin_addr).c_str());
      return kDataConnectionUnclear;
    }
    if (from_peer.size() == 1) return from_peer.front().release();
  }
}

// True when the bytes begin with a word that ends a test connection.
bool IsQuitWord(const char* text, size_t n) {
  static const char* const kWords[] = {"bye", "quit", "exit", "q\n", "q\r", "\r\n"};
  for (const char* word : kWords) {
    size_t w = strlen(word);
    if (n >= w && memcmp(text, word, w) == 0) return true;
  }
  return false;
}

// The acknowledgement wait of N_GET_ACK: keep-alives buy further time-outs.
int GetAck(const char* name) {
  std::vector<uint8_t> packet(kPacketBufferSize);
  int budget = 0;
  for (;;) {
    int st = RecvControlPkt(packet.data(), packet.size());
    if (st == NET_ERR_TIMEOUT) {
      if (budget > 0) {
        budget -= kKeepAliveSpend;
        continue;
      }
      return NET_ERR_TIMEOUT;
    }
    if (st < 0) return st;
    if (LOAD_PKT(packet.data(), st) != 0) {
      Pkt_points = PktPoints{};
      return -1;
    }
    EX_PKT();
    Pkt_points = PktPoints{};
    if (iFlds.Group == PKT_GROUP_INFO && iFlds.Type == INFO_KEEP_ALIVE) {
      budget = iFlds.F98_Timeout;
      log_printf(4, "N_GET_ACK KeepAlive. [timeout=%lu]\n",
                 static_cast<unsigned long>(static_cast<uint32_t>(iFlds.F98_Timeout)));
      continue;
    }
    log_printf(4, "GetAck: Grp: %c Type: %ld Status: %ld\n", iFlds.Group,
               static_cast<long>(iFlds.Type), static_cast<long>(st));
    if (iFlds.Group == PKT_GROUP_ACK) return iFlds.Type == ACK_REQ_APPROVED ? st : -1;
    log_printf(0, "vwn_ioctl(N_GET_ACK) expected ACK, received '%c'\n", iFlds.Group);
    log_printf(0, "%s: ===== LOST PROTOCOL REQUEST ===== %s\n", name, NowText());
    TraceIncomingPacket(0, iFlds.Group, iFlds.Type);
    return -1;
  }
}

// Builds with the builder into the buffer and sends the packet.
int BuildAndSend(int (*build)(uint8_t*, size_t), uint8_t* buffer, size_t size) {
  if (build(buffer, size) != 0) return -1;
  return SendControlPkt(buffer);
}

int PutRequest(const char* name, int opcode, uint8_t* buffer, size_t size) {
  State.Service_state = 0;
  if (channel.Control_fd < 0) {
    log_printf(4, "%s: opcode %ld disconnect\n", name, static_cast<long>(opcode));
    return NET_ERR_DISCONNECT;
  }
  if (Form_request_type(buffer, size) != 0) {
    log_printf(0, "%s: opcode %ld\n", name, static_cast<long>(opcode));
    log_printf(0, "Bad Request type %ld\n", static_cast<long>(oFlds.Type));
    return -1;
  }
  int sent = SendControlPkt(buffer);
  if (sent < 0) return sent;
  if (opcode == N_PUT_REQUEST) {
    int ack = GetAck(name);
    if (ack < 0) return ack;
  }
  State.Service_state = CS_PROCESSING_ACTION;
  return sent;
}

// The initialisation directory (before the master configuration set it:
// the directory of master.ini).
std::string InitDir() {
  if (g_initdir != nullptr && g_initdir[0] != '\0') return g_initdir;
  std::string path = State.Master_ini_path;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int PutReboot(const char* name, uint8_t* buffer, size_t size) {
  oFlds.Type = RQ_GENERAL_ACTION;
  oFlds.F91_Action = A_REBOOT;
  std::string image;
  if (oFlds.F138_Put_kernel != 0 && oFlds.F140_Kernel_name != nullptr) {
    image = InitDir() + "/iVelmor/images/" + oFlds.F140_Kernel_name;
    struct stat st {};
    if (stat(image.c_str(), &st) == 0) {
      oFlds.F138_Put_kernel = static_cast<int32_t>(std::min<off_t>(st.st_size, 0x7fffffff));
    } else {
      AddError(G_SYSERR, errno, "Could not access kernel %s", image.c_str());
      oFlds.F138_Put_kernel = 0;
    }
  }
  if (Form_request_type(buffer, size) != 0) return -1;
  int st = SendControlPkt(buffer);
  if (st < 0) {
    AddError(G_ZQERR, 1, "Unable to send request");
    return st;
  }
  if (oFlds.F135_Put_ccb != 0) {
    int a = GetAck(name);
    if (a < 0) {
      AddError(G_ZQERR, 1, "%s", iFlds.F76_Message != nullptr ? iFlds.F76_Message : "");
      return a;
    }
  }
  State.Service_state = CS_PROCESSING_ACTION;
  if (oFlds.F138_Put_kernel > 0) {
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const long image_size = oFlds.F138_Put_kernel;
      std::vector<uint8_t> piece(9216);
      unsigned long total = 0;
      for (;;) {
        ssize_t n = read(fd, piece.data(), piece.size());
        if (n <= 0) break;
        int w = Vwn_write(VWN_HANDLE, piece.data(), static_cast<int>(n));
        log_printf(4, "%s: vwn_write returned %ld\n", name, static_cast<long>(w));
        total += static_cast<unsigned long>(n);
        char text[64];
        snprintf(text, sizeof text, "Transferring... %lu Kbytes", total / 1024);
        run_callback(CALLBACK_XFER_TEXT, text);
        run_callback(CALLBACK_XFER_RECORD, &image_size);
        if (net_errno < 0) {
          AddError(G_ZQERR, 1, "%s: unexpected network error %ld\n", name,
                   static_cast<long>(net_errno));
          close(fd);
          return net_errno;
        }
      }
      close(fd);
      char text[64];
      snprintf(text, sizeof text, "Transferred %lu Kbytes\nFinalizing....", total / 1024);
      run_callback(CALLBACK_XFER_TEXT, text);
    }
    if (GetAck(name) < 0)
      AddError(G_ZQERR, 1, "%s", iFlds.F76_Message != nullptr ? iFlds.F76_Message : "");
  }
  int a = GetAck(name);
  if (a < 0)
    AddError(G_ZQERR, 1, "%s", iFlds.F76_Message != nullptr ? iFlds.F76_Message : "");
  State.Service_state = 0;
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Vwn_init.

int Vwn_init(const char* name, long /*ignored*/, int channels, const char* host) {
  NameGuard scope("Vwn_init");
  const char* proc = dbproc_name();
  char text[512];
  if (init_ssl(State.Direction) != 0) {
    State.Session_state = CS_SHUTTING_DOWN;
    snprintf(text, sizeof text, "%s: SSL could not be set up\n", proc);
    InitFailure(text);
    return -1;
  }
  log_printf(3, "%s: [Cur_state=%ld] at %s\n", proc, static_cast<long>(State.Session_state),
             TimeStamp());
  if (State.Session_state == CS_UNITIALIZED) {
    if (channels != OPEN_CONTROL_ONLY && channels != OPEN_DATA_ONLY && channels != OPEN_BOTH) {
      log_printf(0, "%s: unknown channel C|D|B goto B:\n", proc);
      channels = OPEN_BOTH;
    }
    if (!Channel_initialized) {
      if (channels != OPEN_DATA_ONLY) {
        channel.Control_fd = -1;
        channel.Control_state = CS_NEED_SOCKET;
        channel.Control_connect_time = 0;
      }
      if (channels != OPEN_CONTROL_ONLY) {
        channel.Data_fd = -1;
        channel.Data_state = CS_NEED_SOCKET;
        channel.Data_connect_time = 0;
      }
      ResetRawChannelState();
    }
    Channel_initialized = 1;
    State.Session_state = CS_INITIALIZED;
    State.Remote_name[0] = '\0';
    State.Remote_ip[0] = '\0';
    const char* peer = host != nullptr ? host : "";
    if (State.Direction == DIR_CLIENT) {
      if (IsNumericHost(peer)) {
        StrNCopy(State.Remote_name, peer, 31);
        StrNCopy(State.Remote_ip, peer, 17);
      } else {
        StrNCopy(State.Remote_name, peer, 31);
      }
      log_printf(3, "%s: client name \"%s\"\n", proc, State.Remote_name);
      if (State.Remote_name[0] == '\0' || strstr(State.Remote_name, "N/A") != nullptr) {
        if (GetHostName(State.Remote_ip, State.Remote_name) != 0)
          log_printf(1, "%s: host ip %s does not resolve to a hostname\n", proc, State.Remote_ip);
      }
      if (State.Remote_ip[0] == '\0') {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (State.Remote_name[0] == '\0' ||
            getaddrinfo(State.Remote_name, nullptr, &hints, &found) != 0 || found == nullptr) {
          snprintf(text, sizeof text, "%s: unknown host \"%s\"\n", proc, State.Remote_name);
          State.Session_state = CS_SHUTTING_DOWN;
          net_errno = NET_ERR_BAD_HOST;
          InitFailure(text);
          return -1;
        }
        auto* in = reinterpret_cast<sockaddr_in*>(found->ai_addr);
        channel.Peer_addr.sin_family = AF_INET;
        channel.Peer_addr.sin_addr = in->sin_addr;
        StrNCopy(State.Remote_ip, DottedAddress(in->sin_addr).c_str(), 17);
        freeaddrinfo(found);
      }
      log_printf(3, "%s: IP %s\n", proc, State.Remote_ip);
    } else {
      StrNCopy(State.Remote_name, peer, 31);
    }
  }

  Last_info_time = time(nullptr);
  if (channels == OPEN_CONTROL_ONLY)
    log_printf(4, "%s: open control channel only\n", proc);
  else if (channels == OPEN_DATA_ONLY)
    log_printf(4, "%s: open data channel only\n", proc);
  else
    log_printf(4, "%s: open control & data channels\n", proc);
  if (channels != OPEN_DATA_ONLY && channel.Control_state == CS_NEED_SOCKET) {
    log_printf(4, "%s: Open control chn\n", proc);
    int fd = OpenSocket(CONTROL_CHANNEL);
    if (fd < 0) return -1;
    channel.Control_fd = fd;
    if (channel.Use_ssl) {
      log_printf(4, "%s:%d: creating SSL for control channel\n", HERE);
      SslFree(channel.Control_ssl);
      channel.Control_ssl = SslNewOnFd(fd, true);
    }
  }
  if (HoldPacketAlloc() != 0) {
    State.Session_state = CS_SHUTTING_DOWN;
    InitFailure("Not enough Memory to Run ZQ Agent");
    return -1;
  }
  log_printf(4, "%s: Hold: %ld\n", proc, static_cast<long>(Hold_packet_size));
  log_printf(4, "%s: Using %ld as packet\n", proc, static_cast<long>(State.Netpacket));
  log_printf(4, "-------- Done with %s---------\n", name != nullptr ? name : "");
  return State.Session_state;
}

// ---------------------------------------------------------------------------
// Vwn_open.

namespace {

// Server direction: waits for the control connection of a configured server
// (in 3-second slices; endlessly for 517) and opens it. On the kept listener
// the procedure that runs before the first accept runs first (a successor
// takes over from its predecessor), and a connection of the server held
// since the last conversation (or handed in by the predecessor) comes first.
void AcceptControl(const char* proc) {
  const bool kept = channel.Listen_fd >= 0 && channel.Control_fd == channel.Listen_fd;
  if (kept) RunBeforeFirstAccept();
  for (;;) {
    sockaddr_in peer{};
    int fd = kept ? TakeHeldConnection(&peer) : -1;
    if (fd >= 0) {
      log_printf(4, "%s: Connect REQ (held since the last conversation)\n", proc);
    } else if (Select_read_ms(ProtoMs(PT_ACCEPT_SLICE), CONTROL_CHANNEL) != 1) {
      if (State.Channels_to_open != OPEN_BOTH || channel.Control_fd < 0 ||
          State.Session_state == CS_SHUTTING_DOWN)
        return;
      Idle();
      continue;
    } else {
      log_printf(4, "%s: Connect REQ\n", proc);
      fd = AcceptFromServer(channel.Control_fd, &peer);
    }
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (fd < 0) {
      log_printf(0, "%s: Cntl Accept failed: %s\n", proc, strerror(errno));
      return;
    }
    log_printf(4, "%s: Cntl Accept: %d\n", proc, fd);
    SSL* ssl = nullptr;
    if (channel.Use_ssl) {
      log_printf(4, "%s:%d: Set sfd in SSL & accept\n", HERE);
      ssl = AcceptTls(fd, true);
      if (ssl == nullptr) {  // a failed handshake fails this connection
        log_printf(0, "%s: Refused a control connection from %s: no SSL session\n", proc,
                   DottedAddress(peer.sin_addr).c_str());
        close(fd);
        continue;
      }
    }
    CloseListener(channel.Control_fd, channel.Control_ssl, "ctnl");
    channel.Control_fd = fd;
    channel.Control_ssl = ssl;
    channel.Peer_addr = peer;
    log_printf(4, "%s: now sock: %ld\n", proc, static_cast<long>(fd));
    channel.Control_state = CS_CHANNEL_OPEN;
    channel.Control_connect_time = time(nullptr);
    return;
  }
}

int OpenResult(int result) {
  CloseRefusedConnections();
  Idle();
  return result;
}

// The steps of Vwn_open. Those returning int give 0 to go on, or the
// negative result Vwn_open ends with.

// The control channel: accepted (server direction) or connected (client
// direction) while it is connecting, or the SSL handshake of one handed in
// finished. True when the control channel is open.
bool OpenControlChannel(const char* proc, bool server) {
  if (channel.Control_state == CS_CONNECTING) {
    LogDirection();
    if (server) {
      AcceptControl(proc);
    } else if (MakeZQConnection(CONTROL_CHANNEL) == 0) {
      channel.Control_state = CS_CHANNEL_OPEN;
      channel.Control_connect_time = time(nullptr);
    }
  } else if (server && channel.Control_state == CS_CHANNEL_OPEN && channel.Use_ssl &&
             channel.Control_ssl != nullptr && !SSL_is_init_finished(channel.Control_ssl)) {
    // A control channel handed in (inet launch) whose SSL object is in
    // accept state: its handshake runs now, within its budget.
    if (SslHandshake(channel.Control_ssl, true, ProtoMs(PT_TLS_HANDSHAKE)) != 0) {
      log_printf(0, "%s:%d: SSL_accept() failed!!!!!\n", HERE);
      return false;
    }
  }
  return channel.Control_state == CS_CHANNEL_OPEN;
}

// Logs the connect times. True (and the peer counted as gone) when the data
// channel has not connected within its deadline after the control channel.
bool DataDeadlinePassed(const char* proc) {
  log_printf(5, "%s: DataConnectTime = %lu\n", proc,
             static_cast<unsigned long>(channel.Data_connect_time));
  log_printf(5, "%s: ControlConnectTime = %lu\n", proc,
             static_cast<unsigned long>(channel.Control_connect_time));
  if (channel.Data_connect_time == 0 && PassedSince(channel.Control_connect_time, PT_DATA_DEADLINE)) {
    net_errno = NET_ERR_DISCONNECT;
    log_printf(0, "%s: data channel timed out at %s\n", proc, TimeStamp());
    return true;
  }
  return false;
}

// On the kept listener the data connection competes with whatever else
// connects to the port: a flood of strangers that keeps the listener's queue
// full can make the kernel drop the last packet of the server's handshake,
// and the server then holds a connection that the daemon never sees. So from
// the announcement of the port until the data connection is taken, the
// listener takes in packets from the control channel's peer alone.
void KeepOthersOffDataListener(std::optional<ListenerPeerFilter>* only_peer) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (channel.Data_fd < 0 || channel.Data_fd != channel.Listen_fd || only_peer->has_value() ||
      getpeername(channel.Control_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET)
    return;
  only_peer->emplace(channel.Data_fd, peer.sin_addr);
}

// The data channel's socket. Server direction: a listener, whose port the
// acknowledgement "Connect" announces (on the kept listener, with others kept
// off it: KeepOthersOffDataListener). Client direction: the data port from
// the server's acknowledgement, then a socket to connect. 0, or the result.
int PrepareDataChannel(const char* proc, bool server, std::optional<ListenerPeerFilter>* only_peer) {
  const bool wants_data = State.Channels_to_open == OPEN_DATA_ONLY || State.Channels_to_open == OPEN_BOTH;
  if (server) {
    if (wants_data && channel.Data_state == CS_NEED_SOCKET) {
      log_printf(4, "%s: open data chn\n", proc);
      int fd = OpenSocket(DATA_CHANNEL);
      log_printf(4, "data socket is %d\n", fd);
      if (fd < 0) return -1;
      channel.Data_fd = fd;
      channel.Data_state = CS_CONNECTING;
      if (channel.Use_ssl) {
        log_printf(4, "%s:%d: Creating SSL for data channel & set sfd in SSL\n", HERE);
        SslFree(channel.Data_ssl);
        channel.Data_ssl = SslNewOnFd(fd, false);
      }
    }
    if (channel.Data_state == CS_CONNECTING) {
      int delay = ChanConfigInt(ENV_SECTION, "AcceptDelay", 0);
      if (delay > 0) ProtoSleepMs(ProtoScaleSeconds(delay));
      KeepOthersOffDataListener(only_peer);
      // A connection that waits on the data listener before the port is
      // announced is not the server's data connection, which would then wait
      // behind it and, from the same address, could not be told from it: it
      // is closed now.
      const char* why = "the data port is not announced yet";
      if (TakeWaitingConnections(channel.Data_fd, nullptr, nullptr, why) != 0)
        log_printf(0, "%s: cannot take the connections waiting on the data port: %s\n", proc,
                   strerror(errno));
      int ack = g_send_ack_with_data_port_hook("Connect", State.Data_port);
      if (ack < 0) return ack;
    }
    return 0;
  }
  log_printf(4, "%s: waiting for data channel\n", proc);
  if (GetAck(proc) < 0) {
    log_printf(0, "%s: unable to get data port\n", proc);
    State.Data_port = -1;
    return -1;
  }
  State.Data_port = iFlds.F120_Dataport;
  log_printf(4, "%s: data port: %ld\n", proc, static_cast<long>(State.Data_port));
  if (wants_data && channel.Data_state == CS_NEED_SOCKET) {
    log_printf(4, "Open data chn\n");
    int fd = OpenSocket(DATA_CHANNEL);
    if (fd < 0) return -1;
    channel.Data_fd = fd;
    channel.Data_state = CS_CONNECTING;
    if (channel.Use_ssl) {
      SslFree(channel.Data_ssl);
      channel.Data_ssl = SslNewOnFd(fd, false);
    }
  }
  log_printf(4, "Ready on data channel %ld\n", static_cast<long>(channel.Data_fd));
  return 0;
}

// Peeks at what waits on the control channel; true when it is the word that
// ends a test connection.
bool PeerSentQuit() {
  if (Select_read_ms(ProtoMs(PT_QUIT_PEEK), CONTROL_CHANNEL) != 1) return false;
  char peek[6] = "";
  errno = 0;
  ssize_t cc = ChanRecvFd(channel.Control_fd, ChanSsl(CONTROL_CHANNEL), peek, 5, true);
  size_t n = cc > 0 ? static_cast<size_t>(cc) : 0;
  peek[n] = '\0';
  log_printf(4, "Peek for quit (str=%s,cc=%d, errno=%d)\n", peek, static_cast<int>(cc), errno);
  return IsQuitWord(peek, n);
}

// Server direction: waits for the data connection, first briefly and then,
// unless the peer sent the quit word meanwhile, for the rest of its time;
// accepts it (with SSL when enabled). 0, or the result.
int AcceptDataChannel(const char* proc, const std::optional<ListenerPeerFilter>& only_peer) {
  int fd = WaitDataConnection(ProtoMs(PT_DATA_ACCEPT_FIRST), proc);
  if (fd == kDataConnectionUnclear) return NET_ERR_DISCONNECT;
  if (fd == -1) {
    if (PeerSentQuit()) {
      log_printf(0, "Test connection was terminated by user\n");
      State.Session_state = CS_SHUTTING_DOWN;
      return NET_ERR_DISCONNECT;
    }
    fd = WaitDataConnection(ProtoMs(PT_DATA_ACCEPT_REST), proc);
    if (fd == kDataConnectionUnclear) return NET_ERR_DISCONNECT;
    if (fd == -1) {
      log_printf(0, "DATA channel - timed out waiting\n");
      return NET_ERR_DISCONNECT;
    }
  }
  if (fd < 0) return -1;
  if (only_peer && only_peer->attached()) ListenerPeerFilter::Release(fd);
  log_printf(4, "%s: data accept: %ld\n", proc, static_cast<long>(fd));
  // A fresh data listener passed its options on to the accepted socket; the
  // kept listener carries none.
  if (channel.Data_fd == channel.Listen_fd) TuneDataSocket(fd);
  CloseListener(channel.Data_fd, channel.Data_ssl, "data");
  channel.Data_fd = fd;
  if (channel.Use_ssl) {
    log_printf(4, "%s:%d: setting data_sfd in SSL & accepting SSL\n", HERE);
    channel.Data_ssl = AcceptTls(fd, false);
    if (channel.Data_ssl == nullptr) return NET_ERR_DISCONNECT;
  }
  log_printf(4, "%s: new sock: %ld\n", proc, static_cast<long>(fd));
  channel.Data_state = CS_CHANNEL_OPEN;
  channel.Data_connect_time = time(nullptr);
  return 0;
}

// The data channel, while it is connecting: accepted (server direction) or
// connected (client direction). 0, or the result.
int ConnectDataChannel(const char* proc, bool server, const std::optional<ListenerPeerFilter>& only_peer) {
  log_printf(4, "%s: data state = %ld\n", proc, static_cast<long>(channel.Data_state));
  if (channel.Data_state != CS_CONNECTING) return 0;
  LogDirection();
  if (server) return AcceptDataChannel(proc, only_peer);
  if (MakeZQConnection(DATA_CHANNEL) == 0) {
    channel.Data_state = CS_CHANNEL_OPEN;
    channel.Data_connect_time = time(nullptr);
  }
  return 0;
}

}  // namespace

int Vwn_open(const char* /*name*/, long /*ignored*/) {
  NameGuard scope("Vwn_open");
  const char* proc = dbproc_name();
  const bool server = State.Direction == DIR_SERVER;
  int status = -1;
  log_printf(4, "%s: %s\n", proc, TimeStamp());
  log_printf(4, "%s: Cntl Sock: %ld Connected: %s\n", proc, static_cast<long>(channel.Control_fd),
             ConnectTimeText(channel.Control_connect_time));
  log_printf(4, "%s: Data Sock: %ld Connected: %s\n", proc, static_cast<long>(channel.Data_fd),
             ConnectTimeText(channel.Data_connect_time));
  log_printf(4, "%s: Cntl State: %ld\n", proc, static_cast<long>(channel.Control_state));
  if (server && State.Channels_to_open == OPEN_DATA_ONLY && channel.Control_fd >= 0)
    GetSocketStatus(channel.Control_fd);

  if (!OpenControlChannel(proc, server)) return OpenResult(-1);
  ListenerWatchBegin();
  if (DataDeadlinePassed(proc)) return OpenResult(-1);
  std::optional<ListenerPeerFilter> only_peer;
  if (int result = PrepareDataChannel(proc, server, &only_peer); result < 0) return OpenResult(result);
  if (int result = ConnectDataChannel(proc, server, only_peer); result < 0) return OpenResult(result);
  only_peer.reset();

  if (channel.Control_state == CS_CHANNEL_OPEN && channel.Data_state == CS_CHANNEL_OPEN) {
    State.Last_activity = time(nullptr);
    State.Session_state = CS_CHANNEL_OPEN;
  }
  if (State.Session_state != CS_CHANNEL_OPEN) {
    log_printf(0, "%s: no connect\n", proc);
    return OpenResult(status);
  }
  log_printf(3, "%s: Connected. [state=%ld] at %s\n", proc, static_cast<long>(State.Session_state),
             TimeStamp());
  return OpenResult(VWN_HANDLE);
}

int Vwn_init_open(const char* name, long ignored, int channels, const char* host) {
  if (Vwn_init(name, ignored, channels, host) < 0) return -1;
  return Vwn_open(name, ignored);
}

// ---------------------------------------------------------------------------
// Vwn_close.

int Vwn_close(void) {
  NameGuard scope("Vwn_close");
  const char* proc = dbproc_name();
  log_printf(4, "%s: %s\n", proc, TimeStamp());
  // The conversation is over from here on: what arrived on the kept listener
  // during it is closed now, and what comes while the channels close (the
  // SSL shutdown included) is the next conversation's.
  ListenerWatchEnd();
  struct Side {
    int* fd;
    SSL** ssl;
    int* state;
    time_t* connected;
    const char* word;
  };
  Side sides[] = {
      {&channel.Control_fd, &channel.Control_ssl, &channel.Control_state,
       &channel.Control_connect_time, "cntl"},
      {&channel.Data_fd, &channel.Data_ssl, &channel.Data_state, &channel.Data_connect_time,
       "data"},
  };
  for (Side& s : sides) {
    if (*s.ssl != nullptr) {
      log_printf(4, "%s:%d: vwm_close SSL shutdown of %s\n", HERE, s.word);
      SslFree(*s.ssl);
      *s.ssl = nullptr;
    }
    if (*s.fd == -1 || isatty(*s.fd)) continue;
    if (*s.fd == channel.Listen_fd) {
      // The kept listener was not accepted on yet: it stays open.
      *s.fd = -1;
      *s.state = CS_NEED_SOCKET;
      *s.connected = 0;
      continue;
    }
    errno = 0;
    net_errno = 0;
    int st = shutdown(*s.fd, SHUT_RDWR);
    log_printf(4, "%s: shutdown. [status=%ld]\n", proc, static_cast<long>(st));
    errno = 0;
    net_errno = 0;
    st = close(*s.fd);
    log_printf(4, "%s: close. [status=%ld] %s\n", proc, static_cast<long>(st),
               st != 0 ? strerror(errno) : "");
    *s.fd = -1;
    *s.state = CS_NEED_SOCKET;
    *s.connected = 0;
  }
  if (State.Session_state != CS_SHUTTING_DOWN) State.Session_state = CS_UNITIALIZED;
  Channel_initialized = 0;
  ResetRawChannelState();
  CloseRefusedConnections();
  return 0;
}

// ---------------------------------------------------------------------------
// Vwn_ioctl.

int Vwn_ioctl(int /*handle*/, int opcode, void* buffer) {
  NameGuard scope("Vwn_ioctl");
  const char* proc = dbproc_name();
  if (log_level > 5) {
    log_printf(6, "%s: opcode %ld\n", proc, static_cast<long>(opcode));
    const char* line = nullptr;
    switch (opcode) {
      case N_GET_REQUEST: line = "N_GET_REQUEST\n"; break;
      case N_GET_INFO: line = "N_GET_INFO\n"; break;
      case N_GET_ACK: line = "N_GET_ACK\n"; break;
      case N_PUT_INFO: line = "N_PUT_INFO\n"; break;
      case N_PUT_ACK: line = "N_PUT_ACK\n"; break;
      case N_PUT_NAK: line = "N_PUT_NAK\n"; break;
      default: break;
    }
    if (line != nullptr) log_printf(6, "%s", line);
  }
  if ((opcode >= 0x6903 && opcode <= 0x6907) || opcode == 0x690A || opcode == 0x740A) {
    log_printf(1, "%s: opcode %ld failed\n", proc, static_cast<long>(opcode));
    return -1;
  }

  std::vector<uint8_t> own;
  uint8_t* packet = static_cast<uint8_t*>(buffer);
  if (packet == nullptr) {
    own.assign(kPacketBufferSize, 0);
    packet = own.data();
  }
  const size_t capacity =
      (packet == Hold_packet && Hold_packet != nullptr) ? Hold_packet_size : kPacketBufferSize;

  int status = -1;
  int subtype = -1;
  switch (opcode) {
    case N_GET_REQUEST:
    case N_GET_INFO: {
      status = RecvControlPkt(packet, capacity);
      if (log_level > 4) log_printf(5, "N_GET_REQUEST: status %ld\n", static_cast<long>(status));
      if (status >= 0) {
        if (LOAD_PKT(packet, status) != 0) {
          status = -1;
        } else {
          EX_PKT();
        }
      }
      break;
    }
    case N_GET_ACK:
      status = GetAck(proc);
      break;
    case N_PUT_REQUEST:
    case N_PUT_REQUEST_NOWAIT:
      status = PutRequest(proc, opcode, packet, capacity);
      break;
    case N_PUT_INFO:
      status = BuildAndSend(Form_info_type, packet, capacity);
      break;
    case N_PUT_ACK:
      oFlds.Ack_type = ACK_REQ_APPROVED;
      status = BuildAndSend(Form_Ack, packet, capacity);
      break;
    case N_PUT_NAK:
      oFlds.Ack_type = ACK_REQ_DENIED;
      status = BuildAndSend(Form_Ack, packet, capacity);
      break;
    case N_GET_TIMEOUT:
      *static_cast<int*>(static_cast<void*>(packet)) = 60;
      status = 0;
      break;
    case N_GET_LIMIT:
      *static_cast<int*>(static_cast<void*>(packet)) = 2147483647;
      status = 0;
      break;
    case N_GET_VERSION:
      memcpy(packet, "1.0.0.0", 8);
      status = 0;
      break;
    case N_PUT_REBOOT:
      status = PutReboot(proc, packet, capacity);
      break;
    case N_TAPE_REWIND: subtype = A_REWIND; break;
    case N_TAPE_ERASE: subtype = A_ERASE; break;
    case N_TAPE_ACTION: subtype = oFlds.F91_Action; break;
    case N_TAPE_RETEN: subtype = A_RETEN; break;
    case N_TAPE_RETENSION: subtype = A_RETENSION; break;
    case N_TAPE_WRITE_FM: subtype = A_WRITE_FM; break;
    case N_TAPE_LOAD: subtype = A_LOAD; break;
    case N_TAPE_UNLOAD: subtype = A_UNLOAD; break;
    case N_TAPE_NOREWIND: subtype = A_NOREWIND; break;
    case N_TAPE_RESET: subtype = A_RESET; break;
    default:
      status = -1;
      break;
  }
  if (subtype >= 0) {
    oFlds.Type = RQ_GENERAL_ACTION;
    oFlds.F91_Action = static_cast<int16_t>(subtype);
    if (opcode == N_TAPE_NOREWIND) {
      std::vector<uint8_t> mine(kPacketBufferSize);
      status = PutRequest(proc, N_PUT_REQUEST, mine.data(), mine.size());
    } else if (HoldPacketAlloc() == 0) {
      status = PutRequest(proc, N_PUT_REQUEST, Hold_packet, Hold_packet_size);
    }
    State.Service_state = 0;
  }
  // The index must not point into a buffer that is going away.
  if (!own.empty()) Pkt_points = PktPoints{};
  log_printf(4, "%s: opcode %ld fin. Status %ld\n", proc, static_cast<long>(opcode),
             static_cast<long>(status));
  return status;
}

// ---------------------------------------------------------------------------
// Reads and writes of the stream.

namespace {

// Vwn_read's frame around one read (read() runs Recv_raw or its pipe form);
// name is the procedure's for the log.
template <typename Read>
int ReadStream(const char* name, int handle, int size, Read read) {
  if (State.Service_state == CS_STEP_RECEIVED) {
    errno = EFAULT;
    if (g_nice != 0) Idle();
    return -1;
  }
  const int saved_watch = State.Info_watch;
  State.Info_watch = 1;
  log_printf(5, "%s: Size: %u, sizeof(int): %zu\n", name, static_cast<unsigned>(size), sizeof(int));
  int r = read();
  if (Trov_debug > 3)
    log_printf(5, "%s(%ld, RXBuf, %lu, 0) = %ld\n", name, static_cast<long>(handle),
               static_cast<unsigned long>(size), static_cast<long>(r));
  PollInfosIfDue();
  Idle();
  State.Info_watch = saved_watch;
  return r;
}

// Vwn_write's frame around one send (send() runs Send_raw or its pipe
// form, and returns its result): the log lines and the idle hook, and a
// failure made -1 with errno EFAULT (net_errno keeps the network code).
// Returns send()'s result otherwise.
template <typename Send>
int SendStream(const char* name, int handle, int length, Send send) {
  log_printf(5, "%s: (%ld, TXBuf, %ld, 0)\n", name, static_cast<long>(handle), static_cast<long>(length));
  int r = send();
  if (g_nice != 0) Idle();
  if (Trov_debug > 3)
    log_printf(5, "%s: Send_raw returned %ld %s\n", name, static_cast<long>(r), strerror(errno));
  if (r < 0 && r != kRawPipeEmpty && r != kRawSpliceRefused) {
    Idle();
    errno = EFAULT;
    return -1;
  }
  return r;
}

}  // namespace

int Vwn_read(int handle, uint8_t* buffer, int size) {
  return ReadStream("Vwn_read", handle, size,
                    [&] { return Recv_raw(channel.Data_fd, buffer, size, DATA_CHANNEL); });
}

int Vwn_read_to_pipe(int handle, int pipe_fd, int size) {
  int pipe_error = 0;
  const int r = ReadStream("Vwn_read_to_pipe", handle, size, [&] {
    const int moved = Recv_raw_to_pipe(channel.Data_fd, pipe_fd, size);
    pipe_error = errno;
    return moved;
  });
  // The pipe's or the system's, for the caller's report.
  if (r == kRawPipeFailed || r == kRawSpliceRefused) errno = pipe_error;
  return r;
}

int Vwn_write(int handle, const uint8_t* buffer, int length) {
  int sent = 0;
  // The whole rest in each send: the channel takes what it has room for.
  while (buffer != nullptr && sent < length) {
    int r = SendStream("Vwn_write", handle, length - sent,
                       [&] { return Send_raw(channel.Data_fd, buffer + sent, length - sent, DATA_CHANNEL); });
    if (r <= 0) {
      if (r == 0) Idle();  // a failure had its idle call in SendStream
      errno = EFAULT;
      return -1;
    }
    sent += r;
  }
  Idle();
  PollInfosIfDue();
  return sent;
}

int Vwn_write_from_pipe(int handle, int pipe_fd, int most, bool more) {
  int splice_error = 0;
  const int r = SendStream("Vwn_write_from_pipe", handle, most, [&] {
    const int moved = Send_raw_from_pipe(channel.Data_fd, pipe_fd, most, more);
    splice_error = errno;
    return moved;
  });
  if (r == kRawSpliceRefused) errno = splice_error;  // the system's, for the caller's report
  if (r != 0) Idle();
  PollInfosIfDue();
  return r;
}

int CloseBackup(int request_type) {
  int result;
  if (request_type == RQ_GET_DATA_FROM_ARCHIVE_DEVICE) {
    State.Service_state = CS_COMPLETE;
    g_send_info_step_complete_hook("CloseBackup ReqGetData");
    if (HoldPacketAlloc() != 0) {
      Idle();
      return -1;
    }
    int size = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(State.Netpacket, 128)),
                                                 Hold_packet_size));
    result = DrainDataChannel(Hold_packet, size);
  } else {
    result = g_send_flush_packet_hook();
    if (net_errno != NET_ERR_DISCONNECT)
      result = g_send_info_step_complete_hook("CloseBackup Flush was success");
  }
  Idle();
  return result;
}
