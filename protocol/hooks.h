// Hooks through which the channel layer (sockets, SSL, raw reads and writes,
// channel device) reaches the info, acknowledgement and flush layer that is
// built on top of it (the two call each other). Each hook is a function
// pointer that starts out pointing at a documented default; that layer points
// the hooks at its own operations once at start-up. A hook is never NULL.
//
// Process-wide, single-threaded.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Info records, acknowledgements and flush (the info/ack layer).

// Reads the info records and requests pending on the control channel and
// acts on them (Service_state). Returns the status of the last read, 0 when
// nothing was pending. Default: reads nothing and returns 0 ("no infos").
extern int (*g_get_info_messages_hook)(void);

// Waits up to the seconds for the control channel to become readable and
// then reads the pending infos. Default: waits for nothing and returns -1.
extern int (*g_poll_info_messages_hook)(int seconds);

// Waits up to the seconds for the peer's Step Complete (Service_state STEP
// RECEIVED) while reading infos. Returns net_errno. Default: waits for
// nothing and returns net_errno.
extern int (*g_wait_for_info_step_complete_hook)(int seconds);

// Sends the info Step Complete with the text. Returns the status of the send.
// Default: builds the info (type 10, the text in field 76) in Hold_packet and
// sends it with SendControlPkt; -256 without sending while net_errno is -256.
extern int (*g_send_info_step_complete_hook)(const char* text);

// Sends the approving acknowledgement that carries the text in field 76 and
// the data port in field 120 ("Connect"). Returns the status of the send.
// Default: builds it with Form_AckW_Value in Hold_packet and sends it with
// SendControlPkt; -256 without sending while net_errno is -256.
extern int (*g_send_ack_with_data_port_hook)(const char* text, int32_t port);

// Ends a written data stream with the flush handshake. Returns the status of
// the last flush block written, -1 or -256. Default: logs that no flush
// writer is installed and returns -1.
extern int (*g_send_flush_packet_hook)(void);

// The session's answers to a Disconnect request (type 11) and to a flush
// request (type 8) that arrives once the service is COMPLETE, handed over by
// the info reader with the packet buffer that holds the request (decoded in
// iFlds). Return 0 or a negative status. Default of both: acknowledge the
// request and close the channels.
extern int (*g_disconnect_function_hook)(uint8_t* packet);
extern int (*g_flush_function_hook)(uint8_t* packet);

// Puts every hook back to its default (for tests).
void ResetChannelHooks(void);
