// Defaults of the channel layer's hooks.
#include "protocol/hooks.h"


#include "protocol/builders.h"
#include "protocol/device.h"
#include "protocol/packet.h"
#include "protocol/rawio.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

int DefaultGetInfoMessages(void) { return 0; }

int DefaultPollInfoMessages(int /*seconds*/) { return -1; }

// With no info layer installed there is nothing to wait with, so the caller sees the network state
// as it stands; Service_state is unchanged.
int DefaultWaitForInfoStepComplete(int /*seconds*/) { return net_errno; }

// Points the outgoing message at a copy of the text in Out_message.
void SetOutMessage(const char* text) {
  if (text != nullptr) {
    StrNCopy(State.Out_message, text, sizeof State.Out_message - 1);
    // The field points into State.Out_message and not at the caller's text, so a later call with
    // another text overwrites what an earlier one set.
    oFlds.F76_Message = State.Out_message;
  } else {
    oFlds.F76_Message = nullptr;
  }
}

int DefaultSendInfoStepComplete(const char* text) {
  // Tested before anything is built, so Hold_packet and oFlds stay untouched once the connection
  // is gone.
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  if (HoldPacketAlloc() != 0) return -1;
  SetOutMessage(text);
  oFlds.Type = INFO_STEP_COMPLETE;
  int status = Form_info_type(Hold_packet, Hold_packet_size) == 0 ? SendControlPkt(Hold_packet) : -1;
  // Cleared after the send so that the next packet formed from oFlds does not carry this text; the
  // clearing comes last because Form_info_type reads the field.
  oFlds.F76_Message = nullptr;
  return status;
}

int DefaultSendAckWithDataPort(const char* text, int32_t port) {
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  if (HoldPacketAlloc() != 0) return -1;
  SetOutMessage(text);
  oFlds.Ack_type = ACK_REQ_APPROVED;
  if (Form_AckW_Value(Hold_packet, Hold_packet_size, 120, static_cast<uint32_t>(port)) != 0)
    return -1;
  return SendControlPkt(Hold_packet);
}

int DefaultSendFlushPacket(void) {
  log_printf(0, "SendFlushPacket: no flush writer is installed\n");
  return -1;
}

// Acknowledges the request in Hold_packet and closes the channels.
int DefaultAckAndClose(uint8_t* /*packet*/) {
  // Stays -256 when the connection is already gone or Hold_packet cannot be allocated; in both
  // cases no acknowledgement goes out, but the channels are still closed.
  int status = NET_ERR_DISCONNECT;
  if (net_errno != NET_ERR_DISCONNECT && HoldPacketAlloc() == 0) {
    oFlds.F76_Message = nullptr;
    oFlds.Ack_type = ACK_REQ_APPROVED;
    // The acknowledgement is built over the request in Hold_packet; that request was already
    // decoded into iFlds.
    status = Form_Ack(Hold_packet, Hold_packet_size) == 0 ? SendControlPkt(Hold_packet) : -1;
  }
  Vwn_close();
  // A send status above 0 is folded to 0, so callers can only see 0 or a negative code.
  return status < 0 ? status : 0;
}

}  // namespace

// The pointers start out at functions, so a call made before InstallInfoLayer runs still lands on
// a default.
int (*g_disconnect_function_hook)(uint8_t*) = DefaultAckAndClose;
int (*g_flush_function_hook)(uint8_t*) = DefaultAckAndClose;
int (*g_get_info_messages_hook)(void) = DefaultGetInfoMessages;
int (*g_poll_info_messages_hook)(int) = DefaultPollInfoMessages;
int (*g_wait_for_info_step_complete_hook)(int) = DefaultWaitForInfoStepComplete;
int (*g_send_info_step_complete_hook)(const char*) = DefaultSendInfoStepComplete;
int (*g_send_ack_with_data_port_hook)(const char*, int32_t) = DefaultSendAckWithDataPort;
int (*g_send_flush_packet_hook)(void) = DefaultSendFlushPacket;

void ResetChannelHooks(void) {
  g_get_info_messages_hook = DefaultGetInfoMessages;
  g_poll_info_messages_hook = DefaultPollInfoMessages;
  g_wait_for_info_step_complete_hook = DefaultWaitForInfoStepComplete;
  g_send_info_step_complete_hook = DefaultSendInfoStepComplete;
  g_send_ack_with_data_port_hook = DefaultSendAckWithDataPort;
  g_send_flush_packet_hook = DefaultSendFlushPacket;
  g_disconnect_function_hook = DefaultAckAndClose;
  g_flush_function_hook = DefaultAckAndClose;
}
