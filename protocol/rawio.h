// The loops that move bytes over the two channels of a session: reads with a
// time budget counted in rounds (which also recognise the end of a data
// stream by the flush pattern), writes with a bounded wait for writability,
// and the reading and sending of one whole control packet.
//
// While they wait, the data-channel loops read the info records the peer
// sends on the control channel (through the info hooks of protocol/hooks.h),
// but only while State.Info_watch is set; the control-packet operations clear
// it while they run and put back the value it had before.
//
// Process-wide state, single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/flush_block.h"  // FLUSH_STRING and the flush block's rules

// The budget of rounds of a data-channel read: 200 at start, raised by
// keep-alives (kept for the rest of the process while PersistKeepAlive is on).
extern int DataTimeLimit;
// 1 after a send that did not complete at once.
extern int Send_pending;

// Reads size bytes from the channel's descriptor fd into buffer. Returns the
// bytes read (size, or fewer where a data read ends early: the flush pattern,
// a Step Complete from the peer, Nonblocking_reads), 0 once the flush pattern
// was received, -255 when the budget of rounds passed without data (or the
// peer reported an error during a data read), -256 when the peer is gone.
//
// On the data channel in state FLUSHING DATA the bytes are searched for the
// flush blocks (protocol/flush_block.h): a run of the pattern that reaches
// the end of what arrived is the flush once nothing follows it; a copy of
// the pattern, or a run of copies, followed by more bytes is stream data.
// Bytes that may begin the flush are withheld and handed out by a later
// read once more bytes show them to be data, so that no byte of the flush
// ever reaches the caller and no stream byte is lost. The first time the
// bytes end with such a run the reader confirms the flush (Step Complete
// "RR: Flush Received", once a stream). Only the writer's answer to it, its
// own Step Complete, says that it has written its block and will write
// nothing more; before that answer a quiet of the data channel is no sign
// (the tail of a stream may still be on its way, or stopped). So the run
// ends the stream when the writer closes the data channel after it, or
// once the writer has answered and the data channel has stayed quiet for
// the drain's time (PT_FLUSH_DRAIN_QUIET, 2 s) after the answer and after
// the run's last bytes, longer than TCP takes to send a lost segment again;
// a writer that never answers only after as long a quiet as the reader
// waits for its Step Complete (PT_FLUSH_STEP_WAIT, 60 s; RawSetFlushQuietMs
// for tests). The answer tells of the whole stream only where the
// confirmation went for the writer's block. A confirmation is early where
// bytes came after it that show the run it went for to be data (a run in
// the stream's tail that ended what had arrived): the writer may have
// answered at once, its answer overtaking the tail, and a link that stalls
// holds the rest back. From then on (for the rest of the stream, whatever
// later runs end what arrived) no quiet shorter than PT_FLUSH_EARLY_QUIET
// (10 s) after the answer and the last bytes ends it; a confirmation that
// nothing followed keeps the 2 s. A stall of the link that begins exactly
// where a run of the data ends what arrived, before a byte shows the
// confirmation early, and outlasts the 2 s still ends the stream at that
// run: nothing in the stream tells it from the end. The writer's answer is
// kept (RawStepCompleteInFlush) and not waited for again once the stream
// has ended. A blocking read waits out the quiet; a non-blocking read hands
// out the stream bytes before the run (if any) and returns, and the data
// channel counts as readable again once the quiet (the 2 s or the 10 s) has
// passed (RawHeldReadyInMs), when the next read ends the stream.
// A stream whose writer has answered but whose bytes do not end with such a
// run (bytes sent after the block, against the protocol, cannot be told
// from data) fails the read with -255 once the data channel has been quiet
// for PT_FLUSH_STEP_WAIT after the answer and its last bytes.
//
// A data read receives before it waits: a round's wait for readability
// comes only after a receive that found nothing, and in non-blocking mode
// such a receive (or a short one of a plain socket, which emptied it) ends
// the read. Its bytes go straight into buffer unless held bytes come first
// or the pattern is looked for; then through a work area kept between reads.
int Recv_raw(int fd, uint8_t* buffer, int size, int chan);

// Writes up to length bytes. Returns the bytes of this call's data written
// (fewer than length when the channel took only part; the caller sends the
// rest with a further call), -1 (bad arguments, or an error info from the
// peer), -255 (not writable within the limit) or -256 (peer gone).
int Send_raw(int fd, const uint8_t* data, int length, int chan);

// The stream moved between the data channel and a pipe with splice(2), for
// a caller that does not need to see its bytes. The channel's socket must be
// non-blocking (O_NONBLOCK) while they run, and SIGPIPE ignored.

// True when the next data read may go from the data channel straight into a
// pipe (Recv_raw_to_pipe): a channel without SSL, no stream bytes held, and
// neither a flush pattern looked for (FLUSHING DATA) nor received.
bool RawSpliceReady(void);

// A result of Recv_raw_to_pipe: the pipe failed (errno set; EPIPE when its
// reader is gone). What the pipe took before is the reader's; nothing was
// lost on the channel's side.
constexpr int kRawPipeFailed = -3;
// A result of Recv_raw_to_pipe and Send_raw_from_pipe: the system refused
// splice here (errno set: EINVAL, ENOSYS, EPERM or any other that is not the
// state of the stream, such as EAGAIN, EINTR, or a pipe reader or peer that
// is gone; or EAGAIN, answered to 16 splices in a row although both ends
// were ready). The call moved nothing: the caller goes on with Recv_raw or
// Send_raw, which move the same bytes.
constexpr int kRawSpliceRefused = -4;
// A result of Send_raw_from_pipe: the pipe holds nothing now (its writer
// has not closed it).
constexpr int kRawPipeEmpty = -5;
// A result of Recv_raw_to_pipe: the pipe (non-blocking) is full; nothing was
// taken off the channel.
constexpr int kRawPipeFull = -6;

// Recv_raw on the data channel, the bytes going into the pipe (write end,
// pipe_fd) instead of a buffer: the same rounds, waits, info checks and
// results, with kRawPipeFailed, kRawPipeFull and kRawSpliceRefused besides.
// Urgent data (MSG_OOB) is left out of the stream as a receive leaves it
// out: where splice stops at its mark, the byte after it goes by a receive.
// A pipe in blocking mode is waited for while it is full, as a write to it
// would wait. Only while RawSpliceReady; otherwise -1 with errno EINVAL.
// Once the flush phase begins during the call it returns what it moved
// (possibly 0), and the caller goes on with Recv_raw, which looks for the
// pattern.
int Recv_raw_to_pipe(int fd, int pipe_fd, int size);

// Moves up to most bytes of what the pipe (read end, pipe_fd, non-blocking)
// holds into the data channel, with more (SPLICE_F_MORE) telling the socket
// that more bytes follow. What the channel takes goes at once; when it has
// no room, the call waits for room as Send_raw does (the same limit, a
// keep-alive's limit, log lines and results). Bytes not moved stay in the
// pipe, so nothing is ever pending. Then the info check of Send_raw.
// Returns the bytes moved, 0 at the end of the pipe's stream (its writers
// gone, nothing left), kRawPipeEmpty, kRawSpliceRefused, or Send_raw's
// failures (-1, -255, -256). A channel under SSL, a descriptor below 0 or
// most below 1 give -1 with errno EINVAL.
int Send_raw_from_pipe(int fd, int pipe_fd, int most, bool more);

// Reads one control packet into buffer (capacity bytes). Bytes before a magic
// byte and a known group are skipped. Returns the packet's length (12 or
// more), -1 (shutting down, the first-byte alarm went off, or a header
// announcing fewer than 12 or more than capacity bytes, which is refused),
// -255 or -256.
int RecvControlPkt(uint8_t* buffer, size_t capacity);

// Sends the built packet in buffer (its length from the header) on the
// control channel, in pieces of at most Netpacket bytes, each sent whole.
// Returns the bytes sent, or the negative status of the failed piece.
int SendControlPkt(const uint8_t* buffer);

// Stream bytes received on the data channel, not yet handed out and ready to
// be (they make the data channel count as readable).
size_t RawHeldBytes(void);

// The milliseconds until the held bytes are ready to be handed out, where
// only the quiet after a run of the pattern at their end keeps them back (0
// once it has passed; the quiet after an early confirmation where the
// confirmation was early); -1 otherwise. The channel layer's waits for a
// readable data channel end then.
int64_t RawHeldReadyInMs(void);

// Drops the stream bytes received on the data channel and not yet handed out
// (a drain of the channel takes them with the rest). Returns their count.
size_t RawDropHeld(void);

// True when the last data stream ended with the flush pattern and the drain
// that follows the pattern found the channel quiet (neither closed nor
// failing); false again in a new session.
bool RawFlushEndedQuiet(void);

// Sets the quiet after a run of the pattern that ends the stream there while
// the writer has not answered the confirmation (0: the wait for the
// writer's Step Complete, PT_FLUSH_STEP_WAIT; never shorter than
// PT_FLUSH_EARLY_QUIET after an early confirmation), for tests.
void RawSetFlushQuietMs(int ms);

// The info reader took the peer's flush request: a new stream's end begins
// (its confirmation not yet sent).
void RawFlushRequested(void);
// The info reader read a Step Complete. True when it is the writer's answer
// to the flush confirmed and its stream's end not yet decided: it is kept
// for the end of the stream, and Service_state stays as it is (the stream's
// last bytes are still read and looked at); false otherwise, where it ends
// the step as any Step Complete does.
bool RawStepCompleteInFlush(void);
// The info reader read a Service Complete. True when it came after the
// writer's Step Complete that RawStepCompleteInFlush kept, its stream's end
// not yet decided: Service_state stays as it is until the stream has ended,
// and RawServiceCompleteCame tells it then; false otherwise, where it ends
// the service as any Service Complete does.
bool RawServiceCompleteInFlush(void);
// Whether the last stream's writer ended its service while its stream's end
// was not yet decided (RawServiceCompleteInFlush); told once (false again
// after the call, at the next flush request and in a new session).
bool RawServiceCompleteCame(void);

// Forgets withheld stream bytes and the send state (a new session).
void ResetRawChannelState(void);

// A Keep Alive info puts Service_state at KEEP ALIVE until a read or a wait
// takes it (its seconds extend that wait) and turns it back. The info reader
// enters it with RawKeepAliveArrived; whoever takes it calls
// RawKeepAliveTaken, which turns the state back to FLUSHING DATA when the
// keep-alive came after the peer announced its flush (the stream's reads go
// on looking for the pattern, so that it never reaches the stream's reader),
// else to PROCESSING ACTION.
void RawKeepAliveArrived(void);
void RawKeepAliveTaken(void);
// True while the peer's flush has been announced and its pattern not yet
// found: Service_state FLUSHING DATA, or a keep-alive that came meanwhile and
// has not been taken yet.
bool RawFlushAnnounced(void);
