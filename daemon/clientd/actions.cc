// General Action requests (type 10). The one subtype served is the bare-metal
// reboot A_REBOOT: the client configuration block and an optional boot image
// go onto the diskette device, and the process is marked to reboot (and
// optionally fill the free space first) after the conversation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "daemon/session/diskette.h"
#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "runtime/fd.h"
#include "runtime/gerror.h"
#include "runtime/ini_helpers.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

const char kSrc[] = "actions.cc";
const char kCcbWorkFile[] = "ccb.req";
const char kKernelWorkFile[] = "kernel.req";
const char kRebootSection[] = "ivelmor";
const char kWriteProtectText[] =
    "Check write protect tab on diskette.\nTry again using a freshly formatted diskette.";

// A work file of the installation directory.
std::string WorkFile(const char* name) { return std::string(State.Install_dir) + "/" + name; }

// Removes the file and creates it again (mode 0644) for writing. The
// descriptor, or -1 with errno set.
int CreateWorkFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// A text field counts as received when it does not point at the default.
bool Received(const char* text) { return text != nullptr && text != State.Message; }

// The two answers of a failed media write: the collected Gerror text (for
// result -7) or the fallback, then the write-protect hint.
void RefuseMediaWrite(int result, const char* fallback) {
  char* collected = result == -7 ? cat_gerror(GERROR_ALL) : nullptr;
  SendNak(collected != nullptr && collected[0] != '\0' ? collected : fallback);
  free(collected);
  SendNak(kWriteProtectText);
}

// Writes the received CCB onto the device and reads the reboot settings from
// it. 0, or -1 after the failure was answered.
int PutCcb(const char* device, unsigned char* reboot, unsigned char* shred) {
  log_printf(1, "%s:%d: Bare Metal (A_REBOOT): Put CCB to device %s\n", kSrc, __LINE__, device);
  const std::string path = WorkFile(kCcbWorkFile);
  int fd = CreateWorkFile(path);
  bool written = fd >= 0 && WriteAll(fd, iFlds.F137_Ccb, strlen(iFlds.F137_Ccb));
  int err = errno;
  if (fd >= 0 && close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    char text[512];
    snprintf(text, sizeof text, "(ZQ) Could not create file %s because %s", path.c_str(), strerror(err));
    log_printf(0, "%s:%d: %s\n", kSrc, __LINE__, text);
    SendNak(text);
    SendAck("");
    return -1;
  }
  ini_get_bool(kRebootSection, "shred", 0, shred, path.c_str());
  ini_get_bool(kRebootSection, "ProtocolReboot", 1, reboot, path.c_str());
  int r = write_ccb(device, path.c_str());
  if (r != 0) {
    log_printf(0, "%s:%d: write_ccb failed\n", kSrc, __LINE__);
    RefuseMediaWrite(r, "Could not write configuration data to diskette.");
    return -1;
  }
  SendAck("Configuration data written to diskette successfully!");
  unlink(path.c_str());
  return 0;
}

// Receives the boot image from the data channel and writes it onto the
// device. 0, or -1 after the failure was answered.
int PutKernel(const char* device) {
  log_printf(1, "%s:%d: Bare Metal(A_REBOOT): Put Kernel to device %s\n", kSrc, __LINE__, device);
  const int32_t announced = iFlds.F138_Put_kernel;
  const std::string path = WorkFile(kKernelWorkFile);
  int fd = CreateWorkFile(path);
  if (fd < 0) {
    char text[512];
    snprintf(text, sizeof text, "(ZQ) Could not create %s file because %u", path.c_str(),
             static_cast<uint32_t>(errno));
    log_printf(0, "%s:%d: %s\n", kSrc, __LINE__, text);
    SendNak(text);
    SendAck("");
    return -1;
  }
  // The whole announced length is read even when the file cannot take it,
  // so that the data channel stays in step with the server.
  std::vector<uint8_t> piece(kDisketteChunk);
  int64_t received = 0;
  int write_errno = 0;
  while (received < announced) {
    int want = static_cast<int>(std::min<int64_t>(kDisketteChunk, announced - received));
    int got = Vwn_read(VWN_HANDLE, piece.data(), want);
    if (got <= 0) break;
    if (write_errno == 0 && !WriteAll(fd, reinterpret_cast<const char*>(piece.data()),
                                      static_cast<size_t>(got)))
      write_errno = errno != 0 ? errno : EIO;
    received += got;
  }
  if (close(fd) != 0 && write_errno == 0) write_errno = errno;
  if (write_errno != 0) {
    char text[512];
    snprintf(text, sizeof text, "(ZQ) Could not create %s file because %u", path.c_str(),
             static_cast<uint32_t>(write_errno));
    log_printf(0, "%s:%d: %s\n", kSrc, __LINE__, text);
    SendNak(text);
    SendAck("");
    return -1;
  }
  // An image that did not arrive whole is never written.
  if (announced < 0 || received != announced) {
    char text[512];
    snprintf(text, sizeof text, "(ZQ) Boot image incomplete: received %d of %d bytes",
             static_cast<int32_t>(received), announced);
    log_printf(0, "%s:%d: %s\n", kSrc, __LINE__, text);
    SendNak(text);
    SendAck("");
    return -1;
  }
  SendKeepAlive(300);
  // The image must end before the CCB area at the end of the medium.
  off_t size = 0;
  int r = media_size(device, &size);
  if (r == -1) {
    add_gerror(G_TEXT, 0, "Could not get media size of %s\n", device);
    r = -7;
  }
  if (r == 0 && (announced + kMediaBlock - 1) / kMediaBlock * kMediaBlock > size - kCcbSize) {
    add_gerror(G_TEXT, 0, "%s: boot image of %d bytes does not fit before the CCB (media of %d bytes)\n",
               device, announced, static_cast<int32_t>(size));
    r = -7;
  }
  if (r == 0) r = write_diskette(path.c_str(), device, kDisketteChunk, nullptr, nullptr);
  if (r != 0) {
    log_printf(0, "%s:%d: write_diskette failed (%d)\n", kSrc, __LINE__, r);
    RefuseMediaWrite(r, "Error writing driver data to diskette.");
    return -1;
  }
  SendAck("Wrote Kernel ok!");
  unlink(path.c_str());
  return 0;
}

}  // namespace

int ACTION_function(uint8_t*) {
  log_printf(3, "%s:%d: ACTION_function\n", kSrc, __LINE__);
  if (iFlds.F91_Action != A_REBOOT) {
    SendAck("");
    return 0;
  }
  const char* device = ChooseDisketteDevice();
  // Only this request's media errors reach the server.
  clear_all_gerror();
  unsigned char reboot = 1;
  unsigned char shred = 0;
  if (iFlds.F135_Put_ccb != 0 && Received(iFlds.F137_Ccb)) {
    if (PutCcb(device, &reboot, &shred) != 0) return 0;
  }
  if (iFlds.F138_Put_kernel != 0) {
    reboot = 0;  // a request with a boot image never reboots
    if (PutKernel(device) != 0) return 0;
  }
  std::string message = iFlds.F135_Put_ccb != 0 ? "Bare Metal diskette created successfully!"
                                                 : "Auxiliary diskette created successfully!";
  if (reboot != 0) {
    message += " \nRebooting now...";
    save_for_reboot = shred != 0 ? 3 : 1;
    log_printf(1, "%s:%d: reboot after the conversation (mark %d)\n", kSrc, __LINE__, save_for_reboot);
  }
  SendAck(message.c_str());
  return 0;
}
