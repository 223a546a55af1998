// Acknowledgements, info records, keep-alives and the flush that ends a data
// stream: the short exchanges every request handler and client operation
// uses, on top of the channel device (protocol/device.h).
//
// Re-entrancy: the info reader (GetInfoMessages) runs inside the channel
// layer's reads and writes and may send acknowledgements of its own ("ok" to
// a flush request, the answers of the disconnect and flush hooks). That
// rewrites oFlds.Type, Ack_type, F76_Message and State.Out_message. Set oFlds
// immediately before each Vwn_ioctl put, never before a data transfer.
//
// Process-wide state (State, oFlds, iFlds, Hold_packet), single-threaded.
#pragma once

#include <cstdint>
#include <ctime>

#include "runtime/aplist.h"

// Points the channel layer's hooks (protocol/hooks.h) at the operations
// below. Call once at program start, before the first session; calling it
// again is harmless.
void InstallInfoLayer(void);

// --- Acknowledgements. Every sender returns -256 without sending while
// net_errno is -256. The text (NULL: none) is copied into State.Out_message.

// 0 when sent, else the negative status.
int SendAck(const char* text);
// The status of the send.
int SendNak(const char* text);
// An approving ack with the number `value` in field `field`; status of send.
int SendAckWithValue(const char* text, int32_t field, uint32_t value);
int SendAckWithJobno(const char* text, uint32_t job_no);   // field 95
int SendAckWithDataPort(const char* text, int32_t port);  // field 120
// An approving ack with the job number (95) and the time of the last master
// backup as "%02d/%02d/%d-%02d:%02d" (79). Status of the send.
int Send_AckW_JN_LM(const char* text, uint32_t job_no, time_t last_master);

// Waits up to the seconds for the peer's ack (a keep-alive restarts the
// clock with its own limit). The ack's length (approved), -1 (denied), -255
// (time-out, at once for 0 seconds or fewer) or net_errno after a failed read.
int WaitForAck(int seconds);

// Sends a keep-alive info announcing the seconds. 0, or -1 on failure.
int SendKeepAlive(int seconds);

// --- Info senders; each returns the status of the send.
int SendInfo(const char* text, int info_type);
int SendInfoStepComplete(const char* text);     // type 10
int SendInfoServiceComplete(const char* text);  // type 8
int SendErrorMessage(const char* text);         // type 3, up to 3 tries 2 s apart
int SendInfoString(const char* text);           // type 2
int SendInfoCheckpoint(const char* text);       // type 11
int SendInfoSizeEstimate(const char* metric, int32_t size);  // type 12

// --- Reading infos.

// Reads the infos and requests pending on the control channel and acts on
// them (Service_state, File_count, the flush and disconnect requests). The
// status of the last read: its length, 0 when nothing was pending, negative
// on failure, -256 at once while net_errno is -256.
int GetInfoMessages(void);
// GetInfoMessages when the control channel becomes readable within the
// seconds, else the wait's result less 1.
int PollInfoMessages(int seconds);
// Wait for Service_state STEP RECEIVED / SERVICE COMPLETE (keep-alives
// extend the wait); return at once when it is already there, and never pause
// once it came. Both return net_errno.
int WaitForInfoStepComplete(int seconds);
int WaitForInfoServiceComplete(int seconds);

// Ends a written data stream: the flush request, its ack, then flush blocks
// on the data channel until the reader's Step Complete. The status of the
// last block written, -1 (request refused, or no Step Complete after 13
// blocks) or -256.
int SendFlushPacket(void);

// Writes the message texts of the info records that follow into the file at
// path (made anew with mode 0600: whatever stood at the name is removed, never
// written through; CreateFresh, runtime/fd.h; a file that a TempFile of this
// process holds is emptied and written through the file made,
// runtime/tempfile.h), one per line, up to
// a Step Complete or Service Complete info. 0 when at least one record came
// (or the session state allowed no reading), else -1.
int RecvInfoRecsIntoFile(const char* path);
// Collects the message texts of the records that follow, up to a Service
// Complete info, into a new APLIST owning its texts (capacity 8 when 0 or
// less), stored in *list in every case (the caller destroys it). 0 or -1.
int RecvInfoRecsIntoList(APLIST* list, int capacity);

// Asks the peer to cancel the job (request 22). Status of the request, -256
// after a disconnect.
int Send_ReqToCancelJob(uint32_t job_no);
// Asks the peer to set the job's comment (request 60). 0 approved, else -1.
int RemoteUpdateJobComment(uint32_t job_no, const char* comment);
