// Requests 3 "Put Data on Archive Device" and 4 "Get Data from Archive
// Device": the server's stream written to a device file of this client, or a
// device file read and sent to the server, in pieces of 10240 bytes.
#include "daemon/clientd/media.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/memory.h"
#include "runtime/nameguard.h"
#include "runtime/records.h"

namespace {

constexpr int kPiece = 10240;

bool IsDevice(const struct stat& st) { return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode); }

// Whether the path is listed in MediaDevices.
bool Listed(const std::string& path) {
  char list[1024];
  if (GetMasterString(ENV_SECTION, kMediaDevicesKey, list, sizeof list) != 0) return false;
  std::string all = list;
  size_t start = 0;
  while (start <= all.size()) {
    size_t bar = all.find('|', start);
    if (bar == std::string::npos) bar = all.size();
    std::string item = all.substr(start, bar - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    if (!item.empty() && item == path) return true;
    start = bar + 1;
  }
  return false;
}

int Refuse() {
  errno = EACCES;
  return -1;
}

// The server's stream into the file, up to the end of the stream.
void PutData(int fd, uint8_t* buffer) {
  int write_error = 0;
  long total = 0;
  for (;;) {
    if (State.Service_state == CS_STEP_RECEIVED) break;
    int n = Vwn_read(VWN_HANDLE, buffer, kPiece);
    // 0: the flush pattern ended the stream (every later read gives 0 too).
    if (n <= 0) {
      if (n < 0) log_printf(1, "%s:%d: ToArch: read ended with %d\n", HERE, n);
      break;
    }
    total += n;
    log_printf(4, "%s:%d: ToArch: bytes %d\n", HERE, n);
    if (write_error == 0 && !WriteAll(fd, buffer, static_cast<size_t>(n))) {
      write_error = errno != 0 ? errno : EIO;
      log_printf(0, "%s:%d: ToArch: write to the device failed: %s\n", HERE, strerror(write_error));
    }
  }
  if (write_error == 0 && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) write_error = errno;
  log_printf(3, "%s:%d: ToArch: %ld bytes received\n", HERE, total);
  if (write_error != 0) {
    char text[64];
    snprintf(text, sizeof text, "Unable to write device (%d)", write_error);
    SendErrorMessage(text);
  }
}

// Ends the stream sent to the server: the flush, this side's Step Complete
// and the wait for the server's.
void EndGetStream() {
  SendFlushPacket();
  SendInfoStepComplete("Client Send Flush");
  if (State.Service_state != CS_STEP_RECEIVED) WaitForInfoStepComplete(30);
}

// The file to the server, up to its end or the end of the conversation.
void GetData(int fd, uint8_t* buffer) {
  for (;;) {
    if (State.Service_state == CS_STEP_RECEIVED) return;  // the server ended the transfer
    if (State.Session_state == CS_SHUTTING_DOWN || State.Session_state == CS_RESET_CONNECTION ||
        net_errno == NET_ERR_DISCONNECT) {
      if (net_errno != NET_ERR_DISCONNECT) EndGetStream();
      return;
    }
    ssize_t n = read(fd, buffer, kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      log_printf(0, "%s:%d: FromArch: read from the device failed: %s\n", HERE, strerror(err));
      char text[64];
      snprintf(text, sizeof text, "Unable to read device (%d)", err);
      SendErrorMessage(text);
      return;
    }
    if (n == 0) {
      EndGetStream();
      return;
    }
    log_printf(4, "%s:%d: FromArch: bytes %ld\n", HERE, static_cast<long>(n));
    if (Vwn_write(VWN_HANDLE, buffer, static_cast<int>(n)) != n) {
      // The server ended the transfer or went away: nothing to flush.
      log_printf(0, "%s:%d: FromArch: sending failed (net_errno %d)\n", HERE, net_errno);
      return;
    }
  }
}

}  // namespace

int OpenMediaDevice(const std::string& path, bool for_writing) {
  if (path.empty() || path[0] != '/') return Refuse();
  const int access = (for_writing ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  if (Listed(path)) {
    int fd = open(path.c_str(), access | (for_writing ? O_CREAT : 0), 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || IsDevice(st))) {
      close(fd);
      return Refuse();
    }
    return fd;
  }
  // Not listed: a device only; a link to a device counts as the device.
  FreePtr<char> real(realpath(path.c_str(), nullptr));
  if (!real) return -1;
  struct stat st {};
  if (lstat(real.get(), &st) != 0) return -1;
  if (!IsDevice(st)) return Refuse();
  int fd = open(real.get(), access);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !IsDevice(opened) || opened.st_rdev != st.st_rdev) {
    close(fd);
    return Refuse();
  }
  return fd;
}

int MEDIA_function(uint8_t* packet) {
  NameGuard guard("MEDIA_function");
  const int type = iFlds.Type;
  if (State.Direction != DIR_SERVER ||
      (type != RQ_PUT_DATA_ON_ARCHIVE_DEVICE && type != RQ_GET_DATA_FROM_ARCHIVE_DEVICE))
    return 0;
  const bool put = type == RQ_PUT_DATA_ON_ARCHIVE_DEVICE;
  std::string device = iFlds.F74_Device != nullptr ? iFlds.F74_Device : "";
  UniqueFd fd(OpenMediaDevice(device, put));
  if (fd.get() < 0) {
    int err = errno;
    log_printf(0, "%s:%d: Unable to open device %s: %s\n", HERE, device.c_str(), strerror(err));
    char text[64];
    snprintf(text, sizeof text, "Unable to open device (%d)", err);
    SendNak(text);
    return -1;
  }
  SendAck(nullptr);
  if (put) {
    State.Service_state = CS_PROCESSING_ACTION;
    PutData(fd.get(), packet);
    SendInfoServiceComplete("Client ReqPutData");
  } else {
    State.Service_state = CS_PROCESSING_ACTION;
    GetData(fd.get(), packet);
    SendInfoServiceComplete("Client ReqGetData");
  }
  return 0;
}
