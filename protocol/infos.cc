// The info reader, the info waits, the flush writer and the readers of a
// series of info records; InstallInfoLayer points the channel hooks here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/trace.h"
#include "protocol/vocab.h"
#include "runtime/dates.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/nameguard.h"
#include "runtime/records.h"
#include "runtime/tempfile.h"

namespace {

// A file of received String Records (an include list names the job's files,
// a summary what the server reports): private to its owner.
constexpr mode_t kListMode = 0600;

long L(int v) { return static_cast<long>(v); }

// Info fields may be NULL when the record lacks them; strcmp, strdup and %s need a real string, so
// absent text becomes an empty one.
const char* Text(const char* t) { return t != nullptr ? t : ""; }

// Acts on one info record; true when reading goes on.
bool ActOnInfo() {
  // A record that reports an error or the end of a step or service returns false, which stops
  // GetInfoMessages there: its caller can look at Service_state before a later record changes it.
  // Keep-alives, checkpoints and size estimates return true, so the reader goes on to whatever is
  // pending behind them.
  switch (iFlds.Type) {
    case INFO_ERROR_DURING_SERVICE:
      log_printf(0, "===== ERROR DURING SERVICE ===== %s\n", NowText());
      State.Service_state = CS_ERROR;
      return false;
    case INFO_SERVICE_COMPLETE:
      log_printf(3, "===== SERVICE IS COMPLETE ===== %s\n", NowText());
      // After the writer's answer to our confirmation: kept until the
      // stream's last bytes are read.
      if (!RawServiceCompleteInFlush()) State.Service_state = CS_SERVICE_COMPLETE;
      return false;
    case INFO_KEEP_ALIVE:
      // Going through uint32_t first keeps the number within 32 bits: a timeout of -1 prints as
      // 4294967295.
      log_printf(3, "Keep Alive %lu seconds (%s)\n",
                 static_cast<unsigned long>(static_cast<uint32_t>(iFlds.F98_Timeout)), NowText());
      RawKeepAliveArrived();
      return true;
    case INFO_STEP_COMPLETE:
      log_printf(3, "===== STEP IS COMPLETE ===== %s\n", NowText());
      // The writer's answer to our confirmation of its flush, while the
      // stream's last bytes are still read: kept for the stream's end.
      if (!RawStepCompleteInFlush()) State.Service_state = CS_STEP_RECEIVED;
      return false;
    case INFO_RESTORE_CHECKPOINT:
      log_printf(3, "Continue after InfoCheckpoint: %s\n", Text(iFlds.F76_Message));
      return true;
    case INFO_SIZE_ESTIMATE: {
      const char* metric = Text(iFlds.F79_Logical);
      log_printf(3, "===== SIZE ESTIMATE RECEIVED metric type %s, size = %d\n", metric, iFlds.F80_Value);
      // Only the file count is kept. "mb-size" is a known metric that is just logged, and an
      // unknown metric is logged without ending the reading.
      if (strcmp(metric, "number-of-files") == 0) {
        State.File_count = iFlds.F80_Value;
      } else if (strcmp(metric, "mb-size") != 0) {
        log_printf(0, "Unknown metric type!\n");
      }
      return true;
    }
    default:
      return false;
  }
}

void ActOnRequest() {
  if (iFlds.Type == RQ_TO_SEND_FLUSH_BLOCK) {
    log_printf(3, "===== FLUSH BLOCK REQUEST RECEIVED ===== %s\n", NowText());
    if (State.Service_state == CS_COMPLETE) {
      g_flush_function_hook(Hold_packet);
    } else {
      log_printf(3, "%s: setting action to K_FLUSHING\n", "GetInfoMessages");
      // The state and the raw layer are prepared before the acknowledgement goes out, because the
      // writer sends its first flush block as soon as it has that acknowledgement.
      State.Service_state = CS_FLUSHING_DATA;
      RawFlushRequested();
      SendAck("ok");
    }
  } else if (iFlds.Type == RQ_DISCONNECT) {
    log_printf(3, "===== REQ TO DISCONNECT RECEIVED ===== %s\n", NowText());
    // Set before the hook runs, since the hook may close the channels and Vwn_close sets the
    // session state itself.
    State.Session_state = CS_RESET_CONNECTION;
    errno = EFAULT;
    g_disconnect_function_hook(Hold_packet);
  }
}

}  // namespace

// Drains the control channel without waiting: each round polls, reads one packet and acts on it,
// until nothing is pending, a read fails or a record asks to stop. Results reach the callers
// through State and iFlds; the return value tells only how the last read went.
int GetInfoMessages(void) {
  static const char name[] = "GetInfoMessages";
  NameGuard guard(name);
  log_printf(4, "%s\n", name);
  if (net_errno == NET_ERR_DISCONNECT) {
    log_printf(2, "%s: NetError: %ld\n", name, L(net_errno));
    log_printf(3, "%s: no mesg\n", name);
    return NET_ERR_DISCONNECT;
  }
  if (HoldPacketAlloc() != 0) return -1;
  const int start_state = State.Service_state;
  int status = 0;
  int count = 0;
  for (;;) {
    // A wait of 0 ms only polls. Leaving here keeps the status of the previous read, or 0 when
    // nothing was read.
    if (Select_read_ms(0, CONTROL_CHANNEL) != 1) {
      log_printf(3, "%s: no mesg\n", name);
      break;
    }
    log_printf(3, "%s: Msg pending at %s\n", name, NowText());
    // Requests arrive through this opcode as well as infos, so the group has to be tested before
    // the type is interpreted.
    status = Vwn_ioctl(VWN_HANDLE, N_GET_INFO, Hold_packet);
    if (status < 0) break;
    ++count;
    log_printf(4, "%s: Type: %c Type: %ld\n", name, iFlds.Group, static_cast<long>(iFlds.Type));
    if (iFlds.Group == PKT_GROUP_INFO) {
      Last_info_time = time(nullptr);
      if (ActOnInfo()) continue;
      break;
    }
    if (iFlds.Group == PKT_GROUP_REQUEST) {
      Last_info_time = time(nullptr);
      ActOnRequest();
      // One request ends the round, because its hook may have closed the channel that the next
      // poll would use.
      break;
    }
    // A packet of another group is logged and dropped, and the loop goes on with the next one.
    log_printf(0, "%s: ===== LOST PROTOCOL REQUEST ===== %s\n", name, NowText());
    TraceIncomingPacket(0, iFlds.Group, iFlds.Type);
  }
  if (count > 1) log_printf(3, "%s: %d messages received and processed\n", name, count);
  if (State.Service_state != start_state)
    log_printf(3, "%s: NOTE Service state changed from %s to %s\n", name, ChannelStateName(start_state),
               ChannelStateName(State.Service_state));
  return status;
}

int PollInfoMessages(int seconds) {
  int r = Select_read_ms(ProtoScaleSeconds(seconds), CONTROL_CHANNEL);
  if (r == 1) return GetInfoMessages();
  // Shifts the select result so that no outcome without a read looks like success: a timeout of 0
  // becomes -1, and an error of -1 becomes -2.
  return r - 1;
}

namespace {

// The loop behind both waits: it polls for infos until Service_state is the awaited one, the limit
// passes, the session shuts down or the connection drops. It returns net_errno in all these cases,
// so a timeout looks like success; callers must check Service_state themselves, as SendFlushPacket
// does.
int WaitForServiceState(const char* name, int awaited, int seconds, bool log_reset) {
  NameGuard guard(name);
  int64_t start = ProtoNowMs();
  int64_t limit_ms = ProtoScaleSeconds(seconds);
  long limit = seconds;
  // An earlier info check may have read the awaited info already.
  if (State.Service_state != awaited) PollInfoMessages(2);
  int64_t previous = ProtoNowMs();
  while (State.Service_state != awaited && ProtoNowMs() - start < limit_ms &&
         State.Session_state != CS_SHUTTING_DOWN) {
    log_printf(4, "%s: [timeout=%ld]\n", name, static_cast<long>((ProtoNowMs() - start) / 1000));
    PollInfoMessages(2);
    if (net_errno == NET_ERR_DISCONNECT) break;
    // A keep-alive replaces the limit and restarts the clock. With a limit of 1200 seconds, a
    // keep-alive of 600 taken after 900 seconds allows 600 more from that moment, not the 300 that
    // were left.
    if (State.Service_state == CS_KEEP_ALIVE) {
      if (log_reset) log_printf(3, "Resetting timeout. Was %ld\n", limit);
      limit = iFlds.F98_Timeout;
      limit_ms = ProtoScaleSeconds(limit);
      if (log_reset) log_printf(3, "Resetting timeout to %ld\n", limit);
      start = ProtoNowMs();
      RawKeepAliveTaken();
    }
    if (State.Service_state == awaited) break;  // no pause once it came
    int64_t now = ProtoNowMs();
    // The poll returns at once when the channel is readable or fails, and without this pause the
    // loop would spin. A round that already took a second or more, such as a poll that waited its
    // full two, goes on without sleeping.
    if (now - previous < ProtoScaleSeconds(1)) {
      log_printf(1, "%s: sleeping\n", name);
      ProtoSleepMs(ProtoScaleSeconds(1));
    }
    // Taken after the pause, so the sleep does not count towards the length of the next round.
    previous = ProtoNowMs();
  }
  return net_errno;
}

}  // namespace

int WaitForInfoStepComplete(int seconds) {
  return WaitForServiceState("WaitForInfoStepComplete", CS_STEP_RECEIVED, seconds, false);
}

int WaitForInfoServiceComplete(int seconds) {
  return WaitForServiceState("WaitForInfoServiceComplete", CS_SERVICE_COMPLETE, seconds, true);
}

// Runs the writer's side of the flush: send the request, wait for the reader's acknowledgement,
// then send blocks until its Step Complete arrives. On success the result is the byte count of the
// last block.
int SendFlushPacket(void) {
  static const char name[] = "SendFlushPacket";
  NameGuard guard(name);
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  if (HoldPacketAlloc() != 0) return -1;
  // Failed attempts raise the log level to 5 to show the retries in detail, so each way out of the
  // loop has to put this value back.
  const int saved_level = log_level;
  for (int attempt = 1;; ++attempt) {
    // Filled in again for each attempt, since an acknowledgement sent by the info reader in
    // between rewrites oFlds.
    oFlds.Type = RQ_TO_SEND_FLUSH_BLOCK;
    oFlds.F70_Blocking = 1;
    int status = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST_NOWAIT, Hold_packet);
    if (status >= 0) {
      log_level = saved_level;
      log_printf(4, "%s: ioctl status %ld\n", name, L(status));
      break;
    }
    log_printf(0, "%s: ioctl status %ld\n", name, L(status));
    LogErrno(0);
    if (status == NET_ERR_DISCONNECT) {
      log_level = saved_level;
      log_printf(0, "%s: unexpected disconnect\n", name);
      return NET_ERR_DISCONNECT;
    }
    // The eighth failed attempt is the last; a disconnect ends the loop sooner.
    if (attempt >= 8) {
      log_level = saved_level;
      return -1;
    }
    if (log_level <= 4) log_level = 5;
    log_printf(0, "Having trouble sending flush request\n");
    if (net_errno == NET_ERR_DISCONNECT) {
      log_level = saved_level;
      return NET_ERR_DISCONNECT;
    }
  }
  // The request was put without waiting, so its acknowledgement is collected here. No block may go
  // out before it, as the reader would still take the bytes for stream data.
  int ack = WaitForAck(1200);
  if (ack < 0) {
    log_printf(0, "From Wait_for_ACK: %ld\n", L(ack));
    return -1;
  }
  log_printf(4, "From Wait_for_ACK: %ld\n", L(ack));

  // The blocks are built in a buffer of their own: info reads inside the
  // write reuse Hold_packet.
  const int size = State.Netpacket > 0 ? State.Netpacket : 768;
  std::vector<uint8_t> block(static_cast<size_t>(size));
  // Each block starts at the pattern's first byte and is cut at its own end. A block of 768 bytes
  // holds 27 whole copies (756 bytes) and the first 12 bytes of another; that cut lets a late
  // reader tell joined blocks apart.
  for (int i = 0; i < size; ++i)
    block[static_cast<size_t>(i)] = static_cast<uint8_t>(FLUSH_STRING[i % FLUSH_STRING_LENGTH]);
  for (int n = 0; n < 13; ++n) {
    log_printf(3, "%s: Sending flush packet of %d bytes (Netpacket=%d bytes)\n", name, size, State.Netpacket);
    int written = Vwn_write(VWN_HANDLE, block.data(), size);
    log_printf(4, "%s: vwn_write returned %ld", name, L(written));
    LogErrno(4);
    // net_errno decides here, not the count written, and it also catches a network error met by
    // info reads inside the write.
    if (net_errno < 0) {
      log_printf(0, "%s: unexpected network error %ld\n", name, L(net_errno));
      return net_errno;
    }
    // Also spaces the blocks: 13 unanswered ones take about 52 seconds, longer if keep-alives
    // extend a wait. The return value is not needed, because the state is tested next.
    WaitForInfoStepComplete(4);
    if (State.Service_state == CS_STEP_RECEIVED) return written;
  }
  return -1;
}

// Writes the text of each record as a line until a Step Complete or Service Complete info arrives.
// Returns 0 when at least one record came before that; an empty series gives -1. After a failed
// read the lines received so far may remain in the file.
int RecvInfoRecsIntoFile(const char* path) {
  NameGuard guard("RecvInfoRecsIntoFile");
  // Made anew at its name (an include list at a predictable name in the
  // lists directory): whatever stood there is removed, never written
  // through. A temporary file of this process is emptied and written
  // through the file made.
  UniqueFd held;
  FilePtr file;
  if (OpenHeldTempFile(path, &held)) {
    // If the descriptor is missing or cannot be emptied, file stays empty and the check below
    // reports the failure, so new lines never mix with old content.
    if (held && ftruncate(held.get(), 0) == 0) file = StreamOf(std::move(held), "w");
  } else {
    file = StreamOf(CreateFresh(path, kListMode), "w");
  }
  if (!file) {
    log_printf(0, "RecvInfoRecsIntoFile: cannot open %s: %s\n", path, strerror(errno));
    return -1;
  }
  if (HoldPacketAlloc() != 0) return -1;
  bool read_any = false;
  int records = 0;
  while (State.Session_state != CS_SHUTTING_DOWN && State.Session_state != CS_RESET_CONNECTION &&
         net_errno != NET_ERR_DISCONNECT) {
    read_any = true;
    if (Vwn_ioctl(VWN_HANDLE, N_GET_INFO, Hold_packet) < 0) return -1;
    // Only an info record ends the series.
    if (iFlds.Group == PKT_GROUP_INFO &&
        (iFlds.Type == INFO_STEP_COMPLETE || iFlds.Type == INFO_SERVICE_COMPLETE))
      return records > 0 ? 0 : -1;
    fprintf(file.get(), "%s\n", Text(iFlds.F76_Message));
    ++records;
  }
  // Reached only when the loop condition fails. If the session had already ended before the first
  // read the result is 0; if it ended in the middle of the series, the list is incomplete and the
  // result is -1.
  return read_any ? -1 : 0;
}

// Collects the texts in a list that frees them with free. Unlike RecvInfoRecsIntoFile, only
// Service Complete ends the series: a Step Complete is added like any other record, and an empty
// series succeeds.
int RecvInfoRecsIntoList(APLIST* list, int capacity) {
  NameGuard guard("RecvInfoRecsIntoList");
  APLIST texts = CreateAP(capacity > 0 ? capacity : 8, free);
  int result = -1;
  if (HoldPacketAlloc() == 0) {
    while (State.Session_state != CS_SHUTTING_DOWN && State.Session_state != CS_RESET_CONNECTION &&
           net_errno != NET_ERR_DISCONNECT) {
      if (Vwn_ioctl(VWN_HANDLE, N_GET_INFO, Hold_packet) < 0) break;
      if (iFlds.Group == PKT_GROUP_INFO && iFlds.Type == INFO_SERVICE_COMPLETE) {
        result = 0;
        break;
      }
      char* copy = strdup(Text(iFlds.F76_Message));
      // The list owns a copy only once it is appended, so a copy that could not be added is freed
      // here; free accepts the NULL of a failed strdup.
      if (copy == nullptr || texts == nullptr || AppendAP(&texts, copy) < 0) {
        free(copy);
        break;
      }
    }
  }
  // The caller receives the list on failure too, with the texts read so far, and has to destroy it
  // whatever the result. It may be NULL if it could not be created.
  if (list != nullptr) {
    *list = texts;
  } else if (texts != nullptr) {
    DestroyAP(texts);
  }
  return result;
}

// Must run before the first session, or the waits and the flush stay with the defaults. The
// disconnect and flush request hooks are not set here and keep their current functions.
void InstallInfoLayer(void) {
  g_get_info_messages_hook = GetInfoMessages;
  g_poll_info_messages_hook = PollInfoMessages;
  g_wait_for_info_step_complete_hook = WaitForInfoStepComplete;
  g_send_info_step_complete_hook = SendInfoStepComplete;
  g_send_ack_with_data_port_hook = SendAckWithDataPort;
  g_send_flush_packet_hook = SendFlushPacket;
}
