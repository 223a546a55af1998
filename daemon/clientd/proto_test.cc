// The protocol test (request type 12): a fixed series of requests and
// 1,024,000 bytes of test data between the daemon and the server, in the
// direction of the session, and the action that runs it (RunProtocolTest).
#include <cstring>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/proto_test.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "protocol/requests.h"
#include "runtime/idlehook.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

const char kSrc[] = "proto_test.cc";
constexpr int kTestBlock = 20480;   // bytes of one data piece
constexpr int kTestBlocks = 50;     // pieces of the series
constexpr uint8_t kTestByte = 55;   // '7'
const char kTestHost[] = "localhost";  // host name text of the outgoing requests

// Copies text into a State member.
template <size_t N>
void SetMember(char (&member)[N], const char* text) {
  StrNCopy(member, text, N - 1);
}

struct ServerStep {
  int32_t type;
  const char* failure;
};

// The requests the server sends, in order.
const ServerStep kServerSteps[] = {
    {RQ_GET_LIVE_FILES, "ReqGetLiveFiles Test Failed"},
    {RQ_PUT_LIVE_FILES, "ReqPutLiveFiles Test Failed"},
    {RQ_PUT_DATA_ON_ARCHIVE_DEVICE, "ReqPutDataOnArchiveDevice Test Failed"},
    {RQ_GET_DATA_FROM_ARCHIVE_DEVICE, "ReqPutDataOnArchiveDevice Test Failed"},
    {RQ_GET_DIR_LISTING, "ReqDirectoryListing Test Failed"},
    {RQ_TO_SEND_FLUSH_BLOCK, "ReqFlushBlk Test Failed"},
    {RQ_GET_STATUS, "ReqStatus Test Failed"},
    {RQ_GET_CAPABILITIES, "ReqCapabilities Test Failed"},
    {RQ_GENERAL_ACTION, "ReqAction Test Failed"},
};

// Server direction: the server's requests, then its test data.
int ServerDirection(uint8_t* buffer) {
  if (SendAck(nullptr) < 0) {
    log_printf(0, "Request to Test Denied\n");
    return -1;
  }
  for (const ServerStep& step : kServerSteps) {
    if (WaitServerRequest(step.type, buffer) != 0) {
      log_printf(0, "%s\n", step.failure);
      return -1;
    }
  }
  long total = 0;
  for (int i = 0; i < kTestBlocks; ++i) {
    int got = Vwn_read(VWN_HANDLE, buffer, kTestBlock);
    if (got < 0) {
      log_printf(1, "%s:%d: read failed (%d)\n", kSrc, __LINE__, got);
      return -1;
    }
    total += got;
    log_printf(4, "%s:%d: Received: %ld\n", kSrc, __LINE__, total);
  }
  return 0;
}

// Points the outgoing fields at the State members that back them.
void PointOutgoingFields(void) {
  oFlds.F73_Options = State.Options;
  oFlds.F72_Filename = State.Work_path;
  oFlds.F75_Style = State.Style;
  oFlds.F78_Inet = State.Local_ip;
}

// Sends one request of the series and waits for its acknowledgement; the
// fields were set by the caller. False when it failed.
bool PutTestRequest(int32_t type, uint8_t* buffer) {
  oFlds.Type = static_cast<int16_t>(type);
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, buffer);
  log_printf(4, "%s:%d: request %d status %d\n", kSrc, __LINE__, type, status);
  return status >= 0;
}

// Client direction: the test request, the series of requests, the test data.
int ClientDirection(uint8_t* buffer) {
  SetupProtocolTest();
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, buffer);
  log_printf(4, "%s:%d: Err: ReqTest. %ld\n", kSrc, __LINE__, static_cast<long>(status));
  if (status < 0) {
    log_printf(0, "Request to Test denied\n");
    return -1;
  }

  // Get Live Files: every field of the series is set here first.
  PointOutgoingFields();
  SetMember(State.Options, "-MvfbL /dev/rct0 120 15");
  SetMember(State.Work_path, "/usr/tmp");
  SetMember(State.Style, "S");
  SetMember(State.Local_ip, kTestHost);
  oFlds.F70_Blocking = 120;
  oFlds.F95_Job_no = 77;
  oFlds.F74_Device = State.Message;
  oFlds.F96_Startdir = State.Message;
  oFlds.F99_Command = State.Message;
  oFlds.F52_BeforeCmds = State.Message;
  oFlds.F53_AfterCmds = State.Message;
  if (!PutTestRequest(RQ_GET_LIVE_FILES, buffer)) {
    log_printf(0, "ReqGetLiveFiles Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  SetMember(State.Options, "-Nv");
  if (!PutTestRequest(RQ_PUT_LIVE_FILES, buffer)) {
    log_printf(0, "ReqPutLiveFiles Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  SetMember(State.Device, "/dev/rmt/rct0");
  oFlds.F74_Device = State.Device;
  if (!PutTestRequest(RQ_PUT_DATA_ON_ARCHIVE_DEVICE, buffer)) {
    log_printf(0, "ReqPutDataOnArchiveDevice Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  if (!PutTestRequest(RQ_GET_DATA_FROM_ARCHIVE_DEVICE, buffer)) {
    log_printf(0, "ReqGetFromArchiveDevice Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  SetMember(State.Options, "L");
  SetMember(State.Work_path, "C:\\zq\\logs.dir");
  oFlds.F70_Blocking = 5;
  if (!PutTestRequest(RQ_GET_DIR_LISTING, buffer)) {
    log_printf(0, "ReqDirectoryListing Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  oFlds.F70_Blocking = 120;
  if (!PutTestRequest(RQ_TO_SEND_FLUSH_BLOCK, buffer)) {
    log_printf(0, "ReqFlushBlk Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  if (!PutTestRequest(RQ_GET_STATUS, buffer)) {
    log_printf(0, "ReqStatus Test Failed\n");
    return -1;
  }
  PointOutgoingFields();
  if (!PutTestRequest(RQ_GET_CAPABILITIES, buffer)) {
    log_printf(0, "ReqCapabilities Test Failed\n");
    return -1;
  }
  oFlds.F91_Action = A_REWIND;
  if (!PutTestRequest(RQ_GENERAL_ACTION, buffer)) {
    log_printf(0, "ReqAction Test Failed\n");
    return -1;
  }

  memset(buffer, kTestByte, kTestBlock);
  long total = 0;
  for (int i = 0; i < kTestBlocks; ++i) {
    int sent = Vwn_write(VWN_HANDLE, buffer, kTestBlock);
    if (sent < 0 || State.Session_state == CS_SHUTTING_DOWN ||
        State.Session_state == CS_RESET_CONNECTION || net_errno == NET_ERR_DISCONNECT) {
      log_printf(1, "%s:%d: write failed (%d)\n", kSrc, __LINE__, sent);
      return -1;
    }
    total += sent;
    log_printf(4, "%s:%d: Sent: %ld\n", kSrc, __LINE__, total);
  }
  GiveUpProcessor();
  return 0;
}

}  // namespace

int WaitServerRequest(int32_t type, uint8_t* buffer) {
  log_printf(4, "%s:%d: ::::::: SERVER REQ :::::::\n", kSrc, __LINE__);
  int status = Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, buffer);
  log_printf(3, "%s:%d: status %d\n", kSrc, __LINE__, status);
  if (status <= 0) return -1;
  if (iFlds.Group != 'R' || iFlds.Type != type) {
    log_printf(1, "%s:%d: expected request %d, received %c %d\n", kSrc, __LINE__, type,
               iFlds.Group, iFlds.Type);
    SendNak(nullptr);
    return -1;
  }
  return SendAck(nullptr) < 0 ? -1 : 0;
}

int TEST_function(uint8_t* packet) {
  log_printf(3, "%s:%d: TEST_function\n", kSrc, __LINE__);
  if (State.Direction == DIR_CLIENT) return ClientDirection(packet);
  return ServerDirection(packet);
}

// Action 87: the protocol test.
int RunProtocolTest(uint8_t* packet) {
  int r = 0;
  if (State.Direction == DIR_SERVER) {
    r = TEST_function(packet);
    if (r < 0) State.Session_state = CS_SHUTTING_DOWN;
  } else {
    if (State.Test_count < 1) State.Test_count = 1;
    for (int i = 0; i < State.Test_count; ++i) {
      SetupProtocolTest();
      r = TEST_function(packet);
      TempString[0] = '\0';
      if (r != 0 || State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION ||
          net_errno == NET_ERR_DISCONNECT) {
        log_printf(0, "Protocol Test FAILED\n");
        break;
      }
    }
  }
  GiveUpProcessor();
  return r;
}
