// Acknowledgements, keep-alives, info senders, the acknowledgement wait and
// the two small client requests (cancel a job, update a job comment).
#include "protocol/acks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "protocol/builders.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/secrets.h"
#include "protocol/trace.h"
#include "runtime/dates.h"
#include "runtime/idlehook.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

// Copies the text into Out_message and points F76_Message at it; clears the
// field without a text.
void SetOut(const char* text) {
  if (text != nullptr) {
    // The text is copied into State because F76_Message still points at it after SendAck or
    // SendNak returns, when the caller's string may be gone.
    StrNCopy(State.Out_message, text, sizeof State.Out_message - 1);
    oFlds.F76_Message = State.Out_message;
  } else {
    oFlds.F76_Message = nullptr;
  }
}

long L(int v) { return static_cast<long>(v); }

// Out_message as the log may show it.
const char* ShownOut() { return OutgoingMessageIsSecret() ? kSecretShown : State.Out_message; }

}  // namespace

// Sends an acknowledgement through the N_PUT_ACK ioctl. Any non-negative ioctl status becomes 0,
// whereas SendNak hands its status back as it is. A connection already marked as disconnected is
// reported before the outgoing fields are touched.
int SendAck(const char* text) {
  static const char name[] = "SendAck";
  NameGuard guard(name);
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  SetOut(text);
  if (text != nullptr)
    log_printf(4, "%s: msg \"%s\"\n", name, ShownOut());
  else
    log_printf(4, "%s: Msg: NULL\n", name);
  if (HoldPacketAlloc() != 0) return -1;
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, Hold_packet);
  log_printf(4, "%s: ioctl status %ld\n", name, L(status));
  LogErrno(4);
  return status >= 0 ? 0 : status;
}

int SendNak(const char* text) {
  static const char name[] = "SendNak";
  NameGuard guard(name);
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  SetOut(text);
  if (text != nullptr)
    log_printf(4, "%s: Msg: %s\n", name, ShownOut());
  else
    log_printf(4, "%s: Msg: NULL\n", name);
  if (HoldPacketAlloc() != 0) return -1;
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_NAK, Hold_packet);
  log_printf(4, "%s: ioctl status %ld\n", name, L(status));
  LogErrno(3);
  return status;
}

// Builds the packet itself with Form_AckW_Value and sends it through SendControlPkt, instead of
// leaving it to an ioctl as SendAck does. The field number tells which field carries the value;
// SendAckWithJobno and SendAckWithDataPort are thin wrappers that fix that number.
int SendAckWithValue(const char* text, int32_t field, uint32_t value) {
  static const char name[] = "SendAckWithValue";
  NameGuard guard(name);
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  SetOut(text);
  if (text != nullptr)
    log_printf(4, "%s: Msg: %s value: %lu\n", name, ShownOut(), static_cast<unsigned long>(value));
  else
    log_printf(4, "%s: Msg: is null\n", name);
  if (HoldPacketAlloc() != 0) return -1;
  oFlds.Ack_type = ACK_REQ_APPROVED;
  if (Form_AckW_Value(Hold_packet, Hold_packet_size, static_cast<uint32_t>(field), value) != 0) return -1;
  return SendControlPkt(Hold_packet);
}

int SendAckWithJobno(const char* text, uint32_t job_no) {
  NameGuard guard("SendAckWithJobno");
  log_printf(4, "SendAckWithJobno: %s\n", NowText());
  // 95 is the field number of the job number, the same one as in F95_Job_no.
  return SendAckWithValue(text, 95, job_no);
}

int SendAckWithDataPort(const char* text, int32_t port) {
  NameGuard guard("SendAckWithDataPort");
  log_printf(4, "SendAckWithDataPort: %s\n", NowText());
  return SendAckWithValue(text, 120, static_cast<uint32_t>(port));
}

int Send_AckW_JN_LM(const char* text, uint32_t job_no, time_t last_master) {
  static const char name[] = "Send_AckW_JN_LM";
  NameGuard guard(name);
  char when[64] = "";
  // ctime_r ends its text with a newline, which is why the log format below has none.
  ctime_r(&last_master, when);
  log_printf(1, "%s: job #%lu last_master: %s", name, static_cast<unsigned long>(job_no), when);
  if (net_errno == NET_ERR_DISCONNECT) return NET_ERR_DISCONNECT;
  SetOut(text);
  if (text != nullptr)
    log_printf(3, "%s: Msg: %s\n", name, ShownOut());
  else
    log_printf(3, "%s: Msg: NULL\n", name);
  if (HoldPacketAlloc() != 0) return -1;
  char logical[64] = "";
  FormatTmDate(last_master, logical, sizeof logical);
  oFlds.Ack_type = ACK_REQ_APPROVED;
  oFlds.F95_Job_no = job_no;
  oFlds.F79_Logical = logical;
  // If forming the packet fails, nothing is sent and the status is -1.
  int status = Form_AckW_JN_LM(Hold_packet, Hold_packet_size) == 0 ? SendControlPkt(Hold_packet) : -1;
  // logical lives on this function's stack, so the global field must let go of it before the
  // return.
  oFlds.F79_Logical = nullptr;
  log_printf(3, "%s: sent AckW_JN_LM: Status: %ld\n", name, L(status));
  return status;
}

// Polls the control channel until an acknowledgement arrives or the time limit passes. An approved
// one returns the packet length and any other type -1, and net_errno is set to the same value.
// Keep-alives restart the clock; packets of other kinds are logged and dropped without extending
// the wait. With seconds at zero or below, nothing is read and the result is NET_ERR_TIMEOUT.
int WaitForAck(int seconds) {
  static const char name[] = "WaitForAck";
  std::vector<uint8_t> packet(kPacketBufferSize);
  // Limits go through ProtoScaleSeconds before they are compared with the millisecond clock;
  // limit_s keeps the unscaled figure for the log.
  int64_t limit_ms = ProtoScaleSeconds(seconds);
  int64_t start = ProtoNowMs();
  int64_t previous = start;
  int limit_s = seconds;
  if (seconds > 0) {
    do {
      if (Select_read_ms(ProtoScaleSeconds(2), CONTROL_CHANNEL) == 1) {
        int len = RecvControlPkt(packet.data(), packet.size());
        // A negative net_errno already set is kept as the more specific cause; otherwise the
        // receive status is stored there and returned.
        if (len < 0) return net_errno < 0 ? net_errno : (net_errno = len);
        if (LOAD_PKT(packet.data(), len) != 0) return net_errno = -1;
        // The packet must be loaded and extracted before iFlds is read below.
        EX_PKT();
        if (iFlds.Group == PKT_GROUP_INFO && iFlds.Type == INFO_KEEP_ALIVE) {
          log_printf(3, "%s: Resetting timeout to %lu. Was %lu\n", name,
                     static_cast<unsigned long>(static_cast<uint32_t>(iFlds.F98_Timeout)),
                     static_cast<unsigned long>(static_cast<uint32_t>(limit_s)));
          // The keep-alive's own timeout replaces the old limit and counts from now. If 25 of 30
          // seconds have passed and it carries 60, the wait may go on for another 60, not for 5.
          limit_s = iFlds.F98_Timeout;
          limit_ms = ProtoScaleSeconds(limit_s);
          start = ProtoNowMs();
        } else if (iFlds.Group == PKT_GROUP_ACK) {
          log_printf(3, "%s: Grp: %c Type: %ld Status: %ld\n", name, iFlds.Group, static_cast<long>(iFlds.Type),
                     L(len));
          net_errno = iFlds.Type == ACK_REQ_APPROVED ? len : -1;
          return net_errno;
        } else {
          log_printf(3, "%s: Grp: %c Type: %ld Status: %ld\n", name, iFlds.Group, static_cast<long>(iFlds.Type),
                     L(len));
          log_printf(0, "%s: ===== LOST PROTOCOL REQUEST ===== %s\n", name, NowText());
          TraceIncomingPacket(0, iFlds.Group, iFlds.Type);
        }
      }
      GiveUpProcessor();
      int64_t now = ProtoNowMs();
      // Paces the loop. A pass that ends within one scaled second of the previous one, as when
      // packets come in quickly or the select returns at once, sleeps for a second; a select that
      // waited its full two seconds does not add a sleep.
      if (now - previous < ProtoScaleSeconds(1)) {
        log_printf(1, "%s: sleeping\n", name);
        ProtoSleepMs(ProtoScaleSeconds(1));
      }
      previous = ProtoNowMs();
    } while (ProtoNowMs() - start < limit_ms);
  }
  net_errno = NET_ERR_TIMEOUT;
  // This reports the limit last in force, which a keep-alive may have changed from the caller's
  // value.
  log_printf(0, "Timed out waiting for ACK (waited %d seconds)\n", limit_s > 0 ? limit_s : 0);
  return NET_ERR_TIMEOUT;
}

// Sends the message that WaitForAck answers by restarting its clock. The seconds travel unscaled,
// since the waiting side applies ProtoScaleSeconds itself. Returns 0 once sent and -1 on any
// failure.
int SendKeepAlive(int seconds) {
  if (HoldPacketAlloc() != 0) return -1;
  oFlds.Type = INFO_KEEP_ALIVE;
  oFlds.F98_Timeout = seconds;
  int status = Form_KeepAlive(Hold_packet, Hold_packet_size) == 0 ? SendControlPkt(Hold_packet) : -1;
  if (status < 0) {
    log_printf(0, "KeepAlive message failed\n");
    return -1;
  }
  log_printf(3, "%s: sent KeepAlive message: %ld\n", NowText(), L(seconds));
  return 0;
}

// Common sender behind the step, service and error messages. A failed packet allocation counts as
// status -1, just like a failed ioctl, and failures are logged at level 0 while successes go to
// level 4. F76_Message is cleared afterwards so that the text does not stay in the outgoing
// fields.
int SendInfo(const char* text, int info_type) {
  static const char name[] = "SendInfo";
  SetOut(text);
  if (text != nullptr)
    log_printf(4, "%s: Msg: %s\n", name, ShownOut());
  else
    log_printf(4, "%s: Msg: is null\n", name);
  oFlds.Type = static_cast<int16_t>(info_type);
  int status = HoldPacketAlloc() == 0 ? Vwn_ioctl(VWN_HANDLE, N_PUT_INFO, Hold_packet) : -1;
  if (status < 0) {
    log_printf(0, "%s: ioctl status %ld\n", name, L(status));
    LogErrno(0);
  } else {
    log_printf(4, "%s: ioctl status %ld\n", name, L(status));
  }
  oFlds.F76_Message = nullptr;
  return status;
}

int SendInfoStepComplete(const char* text) {
  NameGuard guard("SendInfoStepComplete");
  return SendInfo(text, INFO_STEP_COMPLETE);
}

int SendInfoServiceComplete(const char* text) {
  NameGuard guard("SendInfoServiceComplete");
  return SendInfo(text, INFO_SERVICE_COMPLETE);
}

int SendErrorMessage(const char* text) {
  NameGuard guard("SendErrorMessage");
  int status = -1;
  // Tries up to three times, pausing two scaled seconds after a failure. Two failures followed by
  // a success mean two pauses and the status of the third try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = SendInfo(text, INFO_ERROR_DURING_SERVICE);
    if (status >= 0) break;
    ProtoSleepMs(ProtoScaleSeconds(2));
  }
  return status;
}

namespace {
// Sends an info packet from whatever the outgoing fields hold, without SendInfo's logging. Callers
// set their fields first and clear the pointers afterwards.
int PutInfoDirect(int type) {
  oFlds.Type = static_cast<int16_t>(type);
  return HoldPacketAlloc() == 0 ? Vwn_ioctl(VWN_HANDLE, N_PUT_INFO, Hold_packet) : -1;
}
}  // namespace

int SendInfoString(const char* text) {
  SetOut(text);
  int status = PutInfoDirect(INFO_STRING_RECORD);
  oFlds.F76_Message = nullptr;
  return status;
}

int SendInfoCheckpoint(const char* text) {
  SetOut(text);
  int status = PutInfoDirect(INFO_RESTORE_CHECKPOINT);
  oFlds.F76_Message = nullptr;
  return status;
}

int SendInfoSizeEstimate(const char* metric, int32_t size) {
  char logical[64] = "";
  // A NULL metric is sent as an empty string. The copy is limited to 63 bytes, leaving room for
  // the terminator.
  StrNCopy(logical, metric != nullptr ? metric : "", sizeof logical - 1);
  oFlds.F79_Logical = logical;
  oFlds.F80_Value = size;
  int status = PutInfoDirect(INFO_SIZE_ESTIMATE);
  // Cleared because logical is a local buffer that ends with this call.
  oFlds.F79_Logical = nullptr;
  return status;
}

int Send_ReqToCancelJob(uint32_t job_no) {
  static const char name[] = "Send_ReqToCancelJob";
  NameGuard guard(name);
  if (HoldPacketAlloc() != 0) return -1;
  oFlds.Type = RQ_CANCEL_TASK;
  oFlds.F95_Job_no = job_no;
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, Hold_packet);
  log_printf(3, "%s: ioctl status %ld\n", name, L(status));
  LogErrno(3);
  // Checked after the ioctl, so a disconnect noticed during the request takes precedence over the
  // ioctl's own status.
  if (net_errno == NET_ERR_DISCONNECT) {
    log_printf(0, "%s: unexpected disconnect\n", name);
    return NET_ERR_DISCONNECT;
  }
  log_printf(3, "%s: sent ReqtoCancel: %ld\n", NowText(), static_cast<long>(job_no));
  return status;
}

// Sends the job number as decimal text in F76_Message and the comment in F75_Style, where a NULL
// comment becomes an empty one and a long one is cut to 511 bytes. Any negative ioctl status is
// returned as -1.
int RemoteUpdateJobComment(uint32_t job_no, const char* comment) {
  char number[16];
  snprintf(number, sizeof number, "%u", job_no);
  StrNCopy(State.Message, number, sizeof State.Message - 1);
  char style[512] = "";
  StrNCopy(style, comment != nullptr ? comment : "", sizeof style - 1);
  log_printf(3, "RemoteUpdateJobComment:\n");
  log_printf(3, "Job_no=%s\n", State.Message);
  log_printf(3, "Comment=%s\n", style);
  oFlds.Type = RQ_REMOTE_UPDATE_JOB_COMMENT;
  oFlds.F76_Message = State.Message;
  oFlds.F75_Style = style;
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr);
  // Both pointers are dropped before the status is examined, so the failure path cannot leave
  // F75_Style pointing at the local style buffer.
  oFlds.F76_Message = nullptr;
  oFlds.F75_Style = nullptr;
  if (status < 0) {
    // The reason logged comes from the incoming fields, not from the message just sent, and may be
    // absent.
    log_printf(0, "RemoteUpdateJobComment failed!: %s\n", iFlds.F76_Message != nullptr ? iFlds.F76_Message : "");
    return -1;
  }
  log_printf(3, "RemoteUpdateJobComment: Success!\n");
  return 0;
}
