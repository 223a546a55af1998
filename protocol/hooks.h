// Hooks through which the channel layer (sockets, SSL, raw reads and writes,
// channel device) reaches code that lives above it or is not part of this
// library yet. Each hook is a function pointer that starts out pointing at a
// documented default; the layer that owns the real operation points the hook
// at it once at start-up. A hook is never NULL unless its comment says so.
//
// Process-wide, single-threaded.
#pragma once

#include <cstdint>
#include <string>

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

// ---------------------------------------------------------------------------
// Runtime pieces the channel layer calls.

// The idle hook that every wait loop calls (it turns a lost connection into
// the session state RESET CONNECTION). Default: does nothing.
extern void (*g_idle_hook)(void);

// The program's application name (such as "zqclient"), as the program set it
// at start. Default: the name the process was started under.
extern const char* (*g_app_name_hook)(void);

// The program's priority class from "Nice" (0 to 3). Default: 0.
extern int (*g_nice_class_hook)(void);

// Tests whether a host answers on the network: 0 when it does, negative when
// not. NULL (the default) means that no test can be made; the disconnect
// explanation then leaves out its reachability lines.
extern int (*g_ping_client_hook)(const char* host, int report);

// ---------------------------------------------------------------------------
// The collected user-facing error messages.

// Message classes the channel layer files into.
enum ChannelErrorClass {
  CHANNEL_ERR_PRODUCT = 2,  // a plain product message
  CHANNEL_ERR_NET = 3,      // a network message followed by the system's text
};

// Empties every class of collected messages. Default: empties the list kept
// by the default hooks.
extern void (*g_errors_clear_hook)(void);
// Files one message of a class with an error number (CHANNEL_ERR_NET adds
// the system's text of the number). Default: keeps it in a process-wide list.
extern void (*g_errors_add_hook)(int error_class, int number, const char* text);
// Every collected message, oldest first, each followed by a newline; empty
// when there is none. Default: the list kept by the default hooks.
extern std::string (*g_errors_joined_hook)(void);

// Puts every hook back to its default (for tests).
void ResetChannelHooks(void);
