// The socket layer beneath the channel device: the process-wide record of the
// two channels of a session (control and data), the making, binding and
// listening of a channel socket, the connect with a time limit and its single
// retry, the wait for a readable channel, the decision whether a failed send
// or receive means that the peer is gone, and the name and address helpers.
//
// A side in server direction (State.Direction 1) listens and accepts; a side
// in client direction (2) connects. Every socket made here is close-on-exec.
// The time limits come from protocol/proto_times.h.
//
// Process-wide state, single-threaded.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "protocol/server_names.h"
#include "runtime/logger.h"

typedef struct ssl_st SSL;

// Channel codes.
constexpr int CONTROL_CHANNEL = 515;
constexpr int DATA_CHANNEL = 516;
constexpr int BOTH_CHANNELS = 517;

// The two channels of the process's session. Zero at start (Listen_fd -1);
// Vwn_init resets the channels it is asked to open to descriptor -1 and NEED
// SOCKET.
//
// Listen_fd is the control listener that a stand-alone daemon keeps for its
// whole run, so that its port is never free while it runs: in server
// direction OpenSocket hands it out as the control channel's listener (and as
// the data channel's when the data port is the same port) instead of binding
// anew, and neither the accepts nor Vwn_close ever close it. -1 when none.
// During and between conversations, every wait takes what arrives on it by
// the listener rule (protocol/listener_watch.h).
struct ChannelRecord {
  int Data_fd;                   // -1 when closed
  int Control_fd;                // -1 when closed
  sockaddr_in Local_addr;        // address a listener is bound to
  sockaddr_in Peer_addr;         // target of a connect, or the accepted peer
  int Data_state;                // ChannelState
  int Control_state;             // ChannelState
  time_t Data_connect_time;      // 0 while not connected
  time_t Control_connect_time;   // 0 while not connected
  int Use_ssl;                   // 1: both channels run under SSL
  SSL* Control_ssl;              // SSL object of the control channel, or NULL
  SSL* Data_ssl;                 // SSL object of the data channel, or NULL
  int Listen_fd = -1;            // the kept control listener, or -1
};

extern ChannelRecord channel;

// Set from "PersistKeepAlive" (default true) whenever a data socket is made;
// the data-channel reads keep a raised keep-alive budget while it is set.
extern int PersistKeepAlive;

// Result of the latest wait of Select_read.
extern int Last_status;

// ---------------------------------------------------------------------------
// Sockets and connections.

// Makes the socket of a channel in state NEED SOCKET or MUST BIND SOCKET. In
// server direction it is bound (trying "dataport_count" successive ports when
// one is in use) and listening; in client direction Peer_addr is filled and
// the connect comes later. Returns the descriptor (owned by the caller, who
// stores it in channel), or -1 with Error_text set.
int OpenSocket(int chan);

// The backlog OpenSocket listens with: the configured queue length
// (State.Listen_queue, "Queue") as a floor under the deepest backlog the
// system allows (net.core.somaxconn of this network namespace, at which
// listen() caps any backlog; SOMAXCONN when it cannot be read). A flood of
// strangers' connections then cannot fill the accept queue faster than the
// daemon closes them, and the server's handshake is never dropped for a full
// queue (its connect would wait for TCP's retransmission, a second up to a
// minute). State.Listen_queue itself stays as configured.
int ListenBacklog(int configured);

// Applies the data-socket options of "Configuration Options" (NetTune with
// SndBuf and RcvBuf, Linger) to the descriptor and reads PersistKeepAlive.
void TuneDataSocket(int fd);

// Binds and listens on Control_port in server direction (as OpenSocket does
// for the control channel) and keeps the socket as channel.Listen_fd. 0, or
// -1 with Error_text set and Session_state left as it was.
int OpenKeptListener(void);

// The integer value of a socket option of level SOL_SOCKET (SO_DOMAIN,
// SO_TYPE, SO_ACCEPTCONN, ...), or -1 when the descriptor is no socket or the
// query fails.
int SocketOptionValue(int fd, int option);

// True when the descriptor is a listening IPv4 TCP socket: what a stand-alone
// daemon may take over as its kept listener.
bool IsTcpListener(int fd);

// The port an IPv4 socket is bound to, or -1.
int SocketPort(int fd);

// While it lives, a listening IPv4 socket takes in no packet from any
// address but `peer` (a socket filter): connections from elsewhere can
// neither fill its queues nor crowd out the peer's handshake. Their senders'
// kernels try again, and the filter is gone when the object is. A socket
// accepted meanwhile carries a copy of the filter; Release removes it.
class ListenerPeerFilter {
 public:
  // Attaches the filter to `listener` (not owned; it must outlive the
  // object). When the kernel refuses it, attached() is false and nothing
  // changes.
  ListenerPeerFilter(int listener, in_addr peer);
  ~ListenerPeerFilter();
  ListenerPeerFilter(const ListenerPeerFilter&) = delete;
  ListenerPeerFilter& operator=(const ListenerPeerFilter&) = delete;

  bool attached() const { return listener_ >= 0; }
  // Removes the copy of the filter from a socket accepted on the listener.
  static void Release(int accepted);

 private:
  int listener_ = -1;
};

// Connects the descriptor to Remote_ip at the port, bounded by the connect
// time limit (a connect that neither succeeds nor fails in time fails with
// ETIMEDOUT). Fills addr. Returns 0, or -1 with net_errno = errno and
// Error_text set.
int TryToConnect(int fd, sockaddr_in* addr, int port);

// Client direction: connects the channel's socket to Peer_addr (control to
// Control_port, data to Data_port), with SSL runs the handshake; on failure
// retries once on a new socket after a pause. 0 connected, -1 failed (a
// failed handshake counts as a failed connect).
int MakeZQConnection(int chan);

// Waits up to the seconds and microseconds for the channel (515 control,
// anything else data) to become readable; bytes already decrypted by SSL,
// and stream bytes the data reads hold back, count as readable. 1 readable, 0 not (time-out, exception or
// failed wait), -1 when the channel has no descriptor. Like every wait of the channel layer it takes,
// meanwhile, what arrives on the kept listener by the listener rule (PollWatchingListener).
int Select_read(int seconds, int microseconds, int chan);
// The same with the wait in milliseconds.
int Select_read_ms(int64_t ms, int chan);
// Waits up to ms milliseconds for either channel to become readable, counted
// as Select_read does. A mask: SELECT_DATA and/or SELECT_CONTROL; 0 when
// neither (time-out or failed wait); -1 when neither channel has a
// descriptor.
enum { SELECT_DATA = 1, SELECT_CONTROL = 2 };
int Select_read_both_ms(int64_t ms);

// Decides whether the status of a failed send or receive (with errno as the
// call left it) means that the peer is gone. 0: the peer is gone, the
// conversation's watch of the kept listener has ended at once
// (ListenerWatchPeerGone), both channels are closed and net_errno is -256;
// -1: not a disconnect. In a
// program named "zqclient" (or "vez") a disconnect also sets SHUTTING DOWN
// and writes the explanation to the log and to a terminal's standard error;
// the program is not ended here, so its session loop ends the session.
int CheckDisconnect(int status, int chan);

// Empties the collected error messages and files the explanation of a
// failed send or receive (product class), the system's text of the error
// number (network class) and, with the disconnect indication, whether the
// peer still answers on the network. first may be NULL.
void ExplainDisconnect(int indication, int chan, int status, int error_number, int direction,
                       const char* peer, const char* first);

// Reads and drops what arrives on the control channel until it is quiet for
// the control drain time. 0, or the negative result of a failed read.
int DrainControlChannel(uint8_t* buffer, int size);
// Reads and drops what arrives on the data channel (first piece within the
// first drain time, then the next drain time). 0, or -1 after a failed read.
int DrainDataChannel(uint8_t* buffer, int size);
// DrainDataChannel without its wait for a first piece: drops what the data
// channel holds now (and what follows within the next drain time). For a
// stream that ended with the flush pattern and whose channel was then found
// quiet (RawFlushEndedQuiet), where no first piece can come.
int DrainDataChannelPending(uint8_t* buffer, int size);

// ---------------------------------------------------------------------------
// Peers.

// The servers that may drive this program, as master.ini names them now: the
// section "Server Information" ("Server1", "Server2", ... while they exist),
// each a dotted address or a name resolved within the limit of a bounded
// look-up (runtime/namelookup.h) by the rule of protocol/server_names.h: a
// name the resolver does not answer for keeps the addresses it last gave
// (in this process or, passed on, in its predecessors), and is not looked up
// again for 30 seconds; a name is asked once a second at most, and the
// names due are asked all at once. `lookups` says whether the check begins
// the look-ups due and waits for their answers (kAwait: the check of a
// process that judges the one connection it was started for, whose
// look-ups all begin after that connection came), or takes the addresses
// that stand (kNone). named is false when
// none is named (every peer is then admitted; a warning is logged once). A
// listener judges each connection by look-ups begun after it came
// (JudgeServerPeer, protocol/listener_watch.h); these addresses are what
// stands.
struct ConfiguredServers {
  bool named = false;
  std::vector<ConfiguredServerEntry> entries;
  std::vector<in_addr_t> addresses;  // network order
  // Whether the peer may drive this program: true when no server is named or
  // one of them resolved to the peer's address.
  bool Admits(const sockaddr_in* peer) const;
};
ConfiguredServers LoadConfiguredServers(NameLookUps lookups = NameLookUps::kAwait);
// LoadConfiguredServers().Admits(peer): 1 or 0. A caller that checks many
// peers in one moment (a listener's queue) loads the servers once instead.
int IsConfiguredServer(const sockaddr_in* peer);

// ---------------------------------------------------------------------------
// Helpers.

// Reverse lookup of a dotted address into name (32 bytes: at most 31
// characters), within the limit of a bounded look-up (runtime/namelookup.h).
// 0 found; -1 not found or no answer in time (name becomes "N/A") or not an
// address (name untouched).
int GetHostName(const char* address, char* name);
// True for a text of digits and dots only (the empty text included).
bool IsNumericHost(const char* text);
// Constant text of a net_errno code.
const char* NetErrorText(int code);
// Logs the socket options of the descriptor at level 4; returns the status
// of the last option query.
int GetSocketStatus(int fd);
// Removes whatever stands at the name and creates an empty file there anew
// (mode 0664 less the creation mask; never through a link or a FIFO).
void RecreateFile(const char* path);
// Logs whether the program is in server or client direction.
void LogDirection(void);
// Logs ", Errno = (%ld) %s\n" at the level when errno is not 0.
void LogErrno(int level);
// Logs the formatted text (at most 256 characters), then LogErrno.
void LogWithErrno(int level, const char* format, ...) ZQ_PRINTF(2, 3);
// The local time as "{%H:%M:%S %p}" in a static buffer.
const char* TimeStamp(void);
// Sets the file log level; returns the previous one.
int SetLogLevel(int level);
// SIGALRM handler of the bounded waits: notes that the alarm went off (the
// note is logged by the code that armed it) and returns, which interrupts the
// blocked call.
void AlarmHandler(int signal_number);
// Returns -1.
int NetUnsupported(void);
void NullFunction(void);

// Arms a one-shot SIGALRM after ms milliseconds with AlarmHandler installed
// without SA_RESTART; AlarmDisarm cancels it, restores the default action and
// returns true when the alarm went off meanwhile.
void AlarmArm(int64_t ms);
bool AlarmDisarm(void);
