// Direction of the session, closing the channels, the two ends of a
// conversation, and the answers to the server's Disconnect and Flush requests.
#include <cerrno>
#include <cstdio>

#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/chan_util.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "protocol/requests.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

// Weak defaults: a program with a display defines its own.
__attribute__((weak)) int ShowStatusMessage(void) { return 0; }
__attribute__((weak)) int EndStatusWait(void) { return 0; }
__attribute__((weak)) int NullHook(void) { return 0; }

int Make_server(void) {
  if (State.Session_state == CS_CHANNEL_OPEN) Close_Channel();
  State.Connect_countdown = 0;
  State.Direction = DIR_SERVER;
  log_printf(2, "%s:%d: Make_server completed\n", HERE);
  return 0;
}

int Make_client(void) {
  if (State.Session_state == CS_CHANNEL_OPEN) Close_Channel();
  State.Connect_countdown = 2;
  State.Direction = DIR_CLIENT;
  State.Channels_to_open = OPEN_BOTH;
  log_printf(2, "%s:%d: \nMake_client completed->\n", HERE);
  snprintf(State.Message, sizeof State.Message, "Waiting to connect to server %s", Profile.ServerName);
  ShowStatusMessage();
  return 0;
}

int Close_Channel(void) {
  Vwn_close();
  State.Service_state = 0;
  log_printf(3, "%s:%d: Close_Channel: %ld\n", HERE, static_cast<long>(State.Session_state));
  return 0;
}

int Close_server(void) {
  if (State.Direction != DIR_SERVER) return 0;
  log_printf(3, "%s:%d: Close server, Direction: %ld\n", HERE, static_cast<long>(State.Direction));
  Close_Channel();
  return 0;
}

int Close_client(void) {
  if (State.Direction != DIR_CLIENT) return 0;
  log_printf(3, "%s:%d: Close client, Direction: %ld\n", HERE, static_cast<long>(State.Direction));
  // Unless a queued job follows, the conversation ends here, before the
  // Disconnect goes out: the server that has it may connect for its next
  // conversation at once, and that connection is held for it, not closed as
  // one that came during this conversation.
  if (State.Queue_state != CS_QUEUED_REQUEST) ListenerWatchEnd();
  if (channel.Control_state == CS_CHANNEL_OPEN && net_errno == 0) SendReqToDisconnect("Functions Complete");
  Close_Channel();
  State.Action = 0;
  State.Direction = DIR_SERVER;
  if (State.Queue_state != CS_QUEUED_REQUEST) State.Session_state = CS_SHUTTING_DOWN;
  return 0;
}

int DISCONNECT_function(uint8_t* /*packet*/) {
  log_printf(3, "%s:%d: DISCONNECT_function\n", HERE);
  // Unless a queued job follows, the conversation ends with this
  // acknowledgement: what arrived on the kept listener during it is closed,
  // and what arrives from now on is the next conversation's (strangers
  // closed at once, the server's connection held, the pause included).
  if (State.Queue_state != CS_QUEUED_REQUEST) ListenerWatchEnd();
  SendAck("Dis_f:ok");
  ProtoSleepMs(ProtoScaleSeconds(2));
  GetInfoMessages();
  if (State.Service_state != CS_SERVICE_COMPLETE) log_printf(2, "%s:%d: NO final ISC\n", HERE);
  Close_server();
  errno = EFAULT;
  if (State.Queue_state != CS_QUEUED_REQUEST) State.Session_state = CS_SHUTTING_DOWN;
  return 0;
}

int FLUSH_function(uint8_t* packet) {
  log_printf(1, "%s:%d: FLUSH_function called\n", HERE);
  SendAck(nullptr);
  SendInfoStepComplete("Flush function");
  int size = State.Netpacket > 0 ? State.Netpacket : 768;
  DrainDataChannel(packet, size);
  return 0;
}

void InstallSessionHooks(void) {
  g_disconnect_function_hook = DISCONNECT_function;
  g_flush_function_hook = FLUSH_function;
}
