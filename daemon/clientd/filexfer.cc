// The single-file requests: "Send Single File" stores a file from the server
// (FSEND_function), "Get Single File" sends one to it (FGET_function).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemon/clientd/filexfer.h"
#include "daemon/clientd/handlers.h"
#include "daemon/clientd/listings.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

constexpr int kPiece = 8192;
// The error infos of a failed "Send Single File": the data did not all
// arrive, or the file could not be made or written.
constexpr char kGetFailed[] = "FSEND_function: Unable to get file";
constexpr char kStoreFailed[] = "FSEND_function: Unable to store file";

// Reads the announced bytes from the data channel and drops them, so that
// they are not taken for the next transfer of the conversation. The last
// read's result (0 or less when the stream ended early).
int DiscardData(uint64_t remaining) {
  std::vector<uint8_t> buffer(kPiece);
  int got = 1;
  while (remaining > 0) {
    int want = static_cast<int>(std::min<uint64_t>(remaining, kPiece));
    got = Vwn_read(State.Channel_handle, buffer.data(), want);
    if (got <= 0) break;
    remaining -= static_cast<uint64_t>(got);
  }
  return got;
}

// The new contents of a file that "Send Single File" replaces: a file of
// its own in the same directory (made new, never through a link), renamed
// over the final name by Commit once every byte is stored and flushed, and
// removed when the owner goes without that. Neither a name that exists as a
// directory nor one that cannot be created gets one (false, errno set).
class PendingFile {
 public:
  PendingFile(int directory, std::string final_name) : directory_(directory), final_(std::move(final_name)) {
    struct stat st {};
    if (fstatat(directory_, final_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint32_t random = 0;
      if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return;
      char name[32];
      snprintf(name, sizeof name, ".zqsend-%08x", static_cast<unsigned>(random));
      fd_.reset(openat(directory_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (fd_) {
        name_ = name;
        return;
      }
      if (errno != EEXIST) return;
    }
  }
  ~PendingFile() {
    fd_.reset();
    if (!name_.empty()) unlinkat(directory_, name_.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  explicit operator bool() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Flushes the file to its storage, closes it and renames it over the final
  // name. False (errno set; the file is removed later) when any step failed.
  bool Commit() {
    if (fsync(fd_.get()) != 0 || fd_.Close() != 0) return false;
    if (renameat(directory_, name_.c_str(), directory_, final_.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  int directory_;
  std::string final_;
  std::string name_;  // the file's own name while it is not in place
  UniqueFd fd_;
};

const char* TextOr(const char* text, const char* fallback) { return text != nullptr ? text : fallback; }

}  // namespace

int FSEND_function(uint8_t*) {
  const char* message = TextOr(iFlds.F76_Message, "");
  log_printf(2, "%s:%d: Arguments received: %s\n", __FILE_NAME__, __LINE__, message);

  char given[512];
  uint64_t size = 0;
  if (ParseFsendArguments(message, given, sizeof given, &size) != 0) {
    // Without both items the name and size cannot be trusted: a missing size
    // would read as 0 and remove the file.
    log_printf(0, "%s:%d: FSEND_function: expected a name and a size, got \"%s\"\n", __FILE_NAME__, __LINE__, message);
    SendNak("Access denied");
    return 0;
  }
  char name[512];
  ExpandInstallDir(given, name, sizeof name);

  UniqueFd parent;
  std::string base;
  if (OpenFsendParent(name, &parent, &base) != 0) {
    log_printf(0, "%s:%d: FSEND_function: Access denied\n", __FILE_NAME__, __LINE__);
    SendNak("Access denied");
    return 0;
  }
  SendAck("Ok");
  if (size == 0) {
    // An empty send removes the file.
    if (unlinkat(parent.get(), base.c_str(), 0) != 0 && errno != ENOENT) {
      log_printf(1, "%s:%d: FSEND_function: cannot remove %s: %s\n", __FILE_NAME__, __LINE__, name,
                 strerror(errno));
    }
    SendInfoStepComplete("");
    log_printf(3, "%s:%d: FSEND_function: %s removed\n", __FILE_NAME__, __LINE__, name);
    return 0;
  }

  // The bytes go into a new file beside the old one, which is replaced only
  // once all of them are stored: a transfer that fails leaves the old file
  // as it was.
  PendingFile out(parent.get(), base);
  if (!out) {
    log_printf(0, "%s:%d: FSEND_function: Unable to get file\n", __FILE_NAME__, __LINE__);
    log_printf(1, "%s:%d: FSEND_function: %s: %s\n", __FILE_NAME__, __LINE__, name, strerror(errno));
    DiscardData(size);
    SendErrorMessage(kStoreFailed);
    SendInfoStepComplete("");
    return 0;
  }

  std::vector<uint8_t> buffer(kPiece);
  uint64_t remaining = size;
  int got = 1;
  bool written = true;
  while (remaining > 0) {
    int want = static_cast<int>(std::min<uint64_t>(remaining, kPiece));
    got = Vwn_read(State.Channel_handle, buffer.data(), want);
    if (got <= 0) break;
    remaining -= static_cast<uint64_t>(got);
    if (written && !WriteAll(out.fd(), buffer.data(), static_cast<size_t>(got))) {
      // The rest of the data is still read, and dropped.
      log_printf(0, "%s:%d: FSEND_function: write %s: %s\n", __FILE_NAME__, __LINE__, name, strerror(errno));
      written = false;
    }
  }
  const bool received = got >= 0 && remaining == 0;
  bool stored = received && written && out.Commit();
  if (received && written && !stored) {
    log_printf(0, "%s:%d: FSEND_function: cannot put %s in place: %s\n", __FILE_NAME__, __LINE__, name,
               strerror(errno));
  }
  // The server waits for the Step Complete in every case; a failure goes
  // before it as an error info, so that the server does not count the file
  // as stored.
  if (!received)
    SendErrorMessage(kGetFailed);
  else if (!stored)
    SendErrorMessage(kStoreFailed);
  SendInfoStepComplete("");

  if (got < 0) {
    log_printf(0, "%s:%d: FSEND_function: Unable to get file\n", __FILE_NAME__, __LINE__);
  } else if (remaining > 0) {
    log_printf(0, "%s:%d: FSEND_function: Unable to get file: %llu of %llu bytes arrived\n", __FILE_NAME__, __LINE__,
               static_cast<unsigned long long>(size - remaining), static_cast<unsigned long long>(size));
  } else if (!stored) {
    log_printf(0, "%s:%d: FSEND_function: Unable to store file %s\n", __FILE_NAME__, __LINE__, name);
  } else {
    log_printf(3, "%s:%d: FSEND_function: Success!\n", __FILE_NAME__, __LINE__);
  }
  return 0;
}

int FGET_function(uint8_t*) {
  const char* message = TextOr(iFlds.F76_Message, "");
  log_printf(2, "%s:%d: File to be transferred: %s\n", __FILE_NAME__, __LINE__, message);
  char name[1024];
  ExpandInstallDir(message, name, sizeof name);
  log_printf(2, "%s:%d: Normalized filename: %s\n", __FILE_NAME__, __LINE__, name);

  UniqueFd file;
  int opened = OpenFgetSource(name, &file);
  if (opened == -1 || opened == -3) {
    log_printf(0, "%s:%d: FGET_function: Access denied\n", __FILE_NAME__, __LINE__);
    log_printf(3, "%s:%d: g_listdir = %s, g_profiledir = %s\n", __FILE_NAME__, __LINE__, TextOr(g_listdir, "(null)"),
               TextOr(g_profiledir, "(null)"));
    SendNak("Access denied");
    return 0;
  }
  struct stat st {};
  if (opened != 0 || fstat(file.get(), &st) != 0) {
    log_printf(0, "%s:%d: FGET_function: Unable to access the file %s\n", __FILE_NAME__, __LINE__, name);
    SendNak("Unable to access the file");
    return 0;
  }

  char size_text[64];
  snprintf(size_text, sizeof size_text, "%.0f", static_cast<double>(st.st_size));
  log_printf(2, "%s:%d: FGET_function: Size=%.0f\n", __FILE_NAME__, __LINE__, static_cast<double>(st.st_size));
  SendAck(size_text);

  // Exactly the announced bytes go out, whatever the file does meanwhile: a
  // file that grew is cut at its announced size; one that shrank or could not
  // be read is made up with zero bytes and followed by the negative
  // acknowledgement, so that the server never takes our bytes for its next
  // transfer's.
  std::vector<uint8_t> buffer(kPiece);
  const off_t size = st.st_size;
  off_t offset = 0;
  ssize_t got = 0;
  bool short_file = false;
  while (offset < size) {
    const size_t want = static_cast<size_t>(std::min<off_t>(size - offset, kPiece));
    if (!short_file) {
      got = read(file.get(), buffer.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        log_printf(0, "%s:%d: FGET_function: %s ended after %lld of %lld bytes%s%s\n", __FILE_NAME__,
                   __LINE__, name, static_cast<long long>(offset), static_cast<long long>(size),
                   got < 0 ? ": " : "", got < 0 ? strerror(errno) : "");
        short_file = true;
      }
    }
    if (short_file) {
      memset(buffer.data(), 0, want);
      got = static_cast<ssize_t>(want);
    }
    // Once the server has the last byte it sends its next request at once;
    // the info check after the last write must not take that request.
    const int saved_watch = State.Info_watch;
    if (offset + got >= size) State.Info_watch = 0;
    int sent = 0;
    while (sent < got) {
      int n = Vwn_write(State.Channel_handle, buffer.data() + sent, static_cast<int>(got) - sent);
      if (n <= 0) {
        sent = n;
        break;
      }
      sent += n;
    }
    State.Info_watch = saved_watch;
    if (sent <= 0) {
      log_printf(0, "%s:%d: FGET_function: Unable to transfer the file\n", __FILE_NAME__, __LINE__);
      log_printf(0, "%s:%d: FGET_function: read - write returned %d - %d\n", __FILE_NAME__, __LINE__,
                 static_cast<int>(got), sent);
      SendNak("FGET_function: Unable to transfer the file");
      return 0;
    }
    offset += got;
  }
  if (short_file) {
    log_printf(0, "%s:%d: FGET_function: Unable to transfer the file\n", __FILE_NAME__, __LINE__);
    SendNak("FGET_function: Unable to transfer the file");
    return 0;
  }
  log_printf(3, "%s:%d: FGET_function: Success!\n", __FILE_NAME__, __LINE__);
  return 0;
}
