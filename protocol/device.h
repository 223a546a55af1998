// The channel device: the interface through which the programs use a session
// with the backup server, shaped like a device driver. Vwn_init and Vwn_open
// set up and open the control and data channels (protocol/channel.h),
// Vwn_read and Vwn_write move the raw stream on the data channel, Vwn_ioctl
// performs every control-channel operation by opcode, Vwn_close closes both
// channels, and CloseBackup ends the data phase of a transfer.
//
// Calling order: Vwn_init_open (or Vwn_init then Vwn_open) once per session,
// then any number of Vwn_ioctl, Vwn_read and Vwn_write calls, then
// Vwn_close. The handle Vwn_open returns (79) is accepted and not looked at.
//
// Callers set oFlds immediately before each Vwn_ioctl put: the info reader
// run inside reads and writes may send acknowledgements of its own, which
// rewrite oFlds.
//
// Process-wide state, single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Opcodes of Vwn_ioctl.
enum VwnOpcode : int {
  N_GET_REQUEST = 0x6E01,
  N_GET_INFO = 0x6E02,
  N_GET_ACK = 0x6E03,
  N_PUT_REQUEST = 0x6E04,
  N_PUT_INFO = 0x6E05,
  N_PUT_ACK = 0x6E06,
  N_PUT_NAK = 0x6E07,
  N_PUT_REQUEST_NOWAIT = 0x6E08,
  N_GET_TIMEOUT = 0x6909,
  N_GET_LIMIT = 0x690B,
  N_PUT_REBOOT = 0x7301,
  N_TAPE_REWIND = 0x7401,
  N_TAPE_ERASE = 0x7402,
  N_TAPE_ACTION = 0x7403,
  N_TAPE_RETEN = 0x7404,
  N_TAPE_RETENSION = 0x7405,
  N_TAPE_WRITE_FM = 0x7406,
  N_TAPE_LOAD = 0x7407,
  N_TAPE_UNLOAD = 0x7408,
  N_TAPE_NOREWIND = 0x7409,
  N_TAPE_RESET = 0x740B,
  N_GET_VERSION = 0x740C,
};

// The handle of the open channel.
constexpr int VWN_HANDLE = 79;
// Bytes of a packet buffer of one call.
constexpr size_t kPacketBufferSize = 66560;

// Time of the latest info or request packet read by the info reader; set to
// now when a channel is set up.
extern time_t Last_info_time;
// 1 once Vwn_init reset the channel record; cleared by Vwn_close.
extern int Channel_initialized;


// Sets up a session: SSL for State.Direction, the channel record for the
// channels to open (515 control, 516 data, 517 both), the peer's name and
// address in client direction (host: server name or dotted address; in
// server direction the peer's name), the control socket and Hold_packet.
// Returns Session_state (0 or more), or -1 with Error_text set.
int Vwn_init(const char* name, long ignored, int channels, const char* host);

// Opens the channels: in server direction accepts the control connection
// (only from a configured server), sends the "Connect" acknowledgement with
// the data port and accepts the data connection (only from the control
// peer's address; when two or more from it wait at once, none, and the
// result is -256); in client direction connects both. The connections on the
// listeners are taken by the rule of protocol/listener_watch.h; once the
// control channel is open, the kept listener is watched until Vwn_close.
// Returns 79 when both channels are open, else -1 or -256.
int Vwn_open(const char* name, long ignored);

// -1 when Vwn_init failed, else the result of Vwn_open.
int Vwn_init_open(const char* name, long ignored, int channels, const char* host);

// Performs an opcode. N_PUT_REBOOT reports the progress of a boot image
// through the keyed callbacks: CALLBACK_XFER_TEXT with the text
// ("Transferring... %lu Kbytes") and CALLBACK_XFER_RECORD with a pointer to
// the image's size (a long). buffer is a packet buffer of kPacketBufferSize bytes
// or Hold_packet (NULL: one is allocated for the call); for N_GET_TIMEOUT and
// N_GET_LIMIT it points at an int, for N_GET_VERSION at 8 bytes or more.
// Returns by opcode (a length or 0), negative on failure.
int Vwn_ioctl(int handle, int opcode, void* buffer);

// Reads up to size bytes of the stream from the data channel. Returns the
// bytes read, 0 once the flush pattern ended the stream, or a negative code
// (-1 with errno EFAULT after the peer's Step Complete).
int Vwn_read(int handle, uint8_t* buffer, int size);

// Writes the bytes on the data channel, handing them to the kernel in as few
// sends as it takes (the byte stream is the same however it is cut). Returns
// the bytes written, or -1 with errno EFAULT (net_errno holds the network
// code).
int Vwn_write(int handle, const uint8_t* buffer, int length);

// Vwn_read with the stream's bytes going into the pipe (write end, pipe_fd)
// by splice instead of a buffer (Recv_raw_to_pipe, protocol/rawio.h: only
// while RawSpliceReady; the channel's socket non-blocking). The same results,
// and kRawPipeFailed when the pipe failed, kRawPipeFull when a non-blocking
// pipe had no room, kRawSpliceRefused when the system refused splice (errno
// set; nothing moved).
int Vwn_read_to_pipe(int handle, int pipe_fd, int size);

// Moves up to most bytes of what the pipe (read end, pipe_fd, non-blocking)
// holds into the data channel by splice, waiting for room in the channel as
// Vwn_write does (Send_raw_from_pipe, protocol/rawio.h; the channel's socket
// non-blocking, no SSL; more: more bytes follow soon). Returns the bytes
// moved, 0 at the end of the pipe's stream, kRawPipeEmpty when the pipe
// holds nothing now, kRawSpliceRefused when the system refused splice (errno
// set; nothing moved), or -1 with errno EFAULT (net_errno holds the network
// code).
int Vwn_write_from_pipe(int handle, int pipe_fd, int most, bool more);

// Ends the conversation's watch of the kept listener first (ListenerWatchEnd:
// what waits on it is closed, and from then on, the SSL shutdown included,
// the waits take what arrives by the rule between conversations), then
// closes both channels (SSL shutdown, socket shutdown and close; the kept
// listener stays open); the session state returns to UNITIALIZED unless it
// is SHUTTING DOWN. 0.
int Vwn_close(void);

// Ends the data phase of a transfer of the request type: for 4 (the server
// sent data) sends Step Complete "CloseBackup ReqGetData" and drains the data
// channel; for any other type sends the flush and then Step Complete
// "CloseBackup Flush was success". Returns the result of the last step.
int CloseBackup(int request_type);
