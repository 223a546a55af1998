// The listing requests: where the client keeps its lists (GETDIR_function)
// and the listings of directories, files and volumes (ExtractFiles).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/listings.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "runtime/aplist.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/tempfile.h"

namespace {

// Answers the request for the client's list directory and the request for a listing of
// directories, files or volumes. The first is a fixed-size block written to the channel. The
// second is built in a temporary file by the branch that the first option letter selects, then
// flushed, counted, acknowledged with its line count and sent from the start. Listing files
// changes the working directory of the whole process, so each way out of ExtractFiles tries to
// return to the installation directory.
constexpr size_t kListDirBlock = 512;
constexpr int kDefaultLimit = 1024;

// The listing file: a temporary file of this process alone, without a name
// in the folder, gone (and closed) when the handler ends, whatever the
// outcome. get() is NULL (errno set) when it could not be made or opened.
class ListingFile {
 public:
  ListingFile() : file_(nullptr, "zqlist", TempFile::Reach::kDescriptor) {
    UniqueFd fd;
    if (OpenHeldTempFile(file_.name(), &fd)) stream_ = StreamOf(std::move(fd), "w+");
  }
  FILE* get() const { return stream_.get(); }

 private:
  // Members are destroyed in reverse order of declaration, so this one must stay ahead of stream_
  // for the stream to close first.
  TempFile file_;
  FilePtr stream_;  // closed before the file is removed
};

void BackToInstallDir() {
  if (g_appdir != nullptr && chdir(g_appdir) != 0) {
    log_printf(0, "%s:%d: ExtractFiles: chdir %s: %s\n", __FILE_NAME__, __LINE__, g_appdir, strerror(errno));
  }
}

// The common failure end, after the negative acknowledgement.
int ListingFailed(const char* text) {
  BackToInstallDir();
  log_printf(1, "%s:%d: Dir_f failed: %s\n", __FILE_NAME__, __LINE__, text);
  return -1;
}

// Reads from the start and leaves the position at the end, so the caller must rewind before
// sending. Starting with last as a newline makes an empty file count 0, while "a\nb" counts 2: one
// newline plus the unfinished last line. A failed flush or seek also gives 0.
long CountLines(FILE* file) {
  if (fflush(file) != 0 || fseek(file, 0, SEEK_SET) != 0) return 0;
  long lines = 0;
  int c;
  int last = '\n';
  while ((c = getc(file)) != EOF) {
    if (c == '\n') ++lines;
    last = c;
  }
  if (last != '\n') ++lines;
  return lines;
}

// The entries of one directory ('L', 'N', 'W'). 0, or -1 after the negative
// acknowledgement.
int ListFiles(FILE* file, const char* options, const char* start, const char* pattern, int limit) {
  const char* directory = start;
  // Drops the volume prefix and the character after it: "@@@:/etc" becomes "/etc". The strnlen
  // bound stops a bare "@@@" at its terminating zero.
  if (strncmp(directory, "@@@", 3) == 0) directory += strnlen(directory, 4);
  // The entries are later examined by their bare names, here and in FormatListLine, which works
  // only from inside the directory.
  if (chdir(directory) != 0) {
    std::string text = std::string("Unable to locate directory ") + directory;
    SendNak(text.c_str());
    return -1;
  }
  // The filter is process-wide and outlives a request, so it must be set before reading or the
  // pattern of an earlier listing would still apply.
  SetShellMatch(pattern);
  DirPtr dir(opendir("."));
  if (!dir) {
    int saved = errno;
    log_printf(3, "%s:%d: ExtractFiles: opendir returned null handle for %s (errno=%d)\n", __FILE_NAME__, __LINE__,
               directory, saved);
    // The failure becomes a line of the listing and the request still succeeds. A directory that
    // has vanished leaves the listing empty.
    if (saved != ENOENT) fprintf(file, "opendir failed for: %s because %s\n", pattern, strerror(saved));
    log_printf(0, "%s:%d: SendDirs failed\n", __FILE_NAME__, __LINE__);
    return 0;
  }
  // The empty name prints the all-entries line. It is not counted against the limit, so a limit of
  // 1024 allows 1025 lines.
  FormatListLine(file, options, "", S_IFDIR);
  fprintf(stderr, "ExtractFiles: %s \n", pattern);
  for (int count = 1; count <= limit; ++count) {
    struct dirent* entry = ReadMatchingEntry(dir.get());
    if (entry == nullptr) break;
    struct stat st {};
    // stat follows links, so a link to a directory is listed as a directory; an entry that cannot
    // be examined passes as a regular file.
    mode_t type = stat(entry->d_name, &st) == 0 ? (st.st_mode & S_IFMT) : S_IFREG;
    fprintf(stderr, "File: %d %d %s %x\n", count, limit, entry->d_name, static_cast<unsigned>(type));
    FormatListLine(file, options, entry->d_name, type);
  }
  return 0;
}

const char* TextOr(const char* text, const char* fallback) { return text != nullptr ? text : fallback; }

}  // namespace

int GETDIR_function(uint8_t*) {
  log_printf(2, "%s:%d: %s:\n", __FILE_NAME__, __LINE__, "GETDIR_function");
  SendAck("Success");
  uint8_t block[kListDirBlock] = {};
  // At most 511 bytes are copied into the zeroed block, so the text always ends in a zero.
  if (g_listdir != nullptr) memcpy(block, g_listdir, strnlen(g_listdir, kListDirBlock - 1));
  PurgeProf(g_listdir);
  int written = Vwn_write(State.Channel_handle, block, static_cast<int>(sizeof block));
  SendInfoStepComplete("");
  if (written < static_cast<int>(sizeof block)) {
    log_printf(0, "%s:%d: %s: Unable to transfer filename\n", __FILE_NAME__, __LINE__, "GETDIR_function");
    log_printf(0, "%s:%d: %s: Sent: %d bytes, must be sent %zd\n", __FILE_NAME__, __LINE__, "GETDIR_function", written,
               static_cast<ssize_t>(sizeof block));
  } else {
    log_printf(3, "%s:%d: %s: Success!\n", __FILE_NAME__, __LINE__, "GETDIR_function");
  }
  return 0;
}

int ExtractFiles(uint8_t* packet) {
  ListingFile listing;
  FILE* file = listing.get();
  if (file == nullptr) {
    int saved = errno;
    SendNak("No Client Resources");
    log_printf(0, "%s:%d: Open failed. (%ld) %s", __FILE_NAME__, __LINE__, static_cast<long>(saved), strerror(saved));
    return ListingFailed("No Client Resources");
  }

  int limit = iFlds.F70_Blocking == 0 ? kDefaultLimit : iFlds.F70_Blocking;
  std::string start = TextOr(iFlds.F96_Startdir, "");
  const char* options = TextOr(iFlds.F73_Options, "");
  char title[256];
  GetVolumeTitle(start.c_str(), title, sizeof title);
  log_printf(3, "%s:%d: ExtractFiles: volume %s\n", __FILE_NAME__, __LINE__, title);
  log_printf(3, "%s:%d: F73_Options: %s -> %c\n", __FILE_NAME__, __LINE__, options, options[0] != '\0' ? options[0] : ' ');

  switch (options[0]) {
    case 'D':
      ExtractDirs(file, start.c_str(), limit);
      break;
    case 'L':
    case 'N':
    case 'W':
      // ListFiles has already sent the negative acknowledgement, so this branch must not send
      // another.
      if (ListFiles(file, options, start.c_str(), TextOr(iFlds.F72_Filename, "*"), limit) < 0) {
        return ListingFailed(State.Out_message);
      }
      break;
    case 'V': {
      // The volumes of this client: the whole file tree as the volume "@@@".
      APLIST volumes = nullptr;
      AddRootFilesystemEntry(&volumes);
      int count = CountAP(volumes);
      for (int i = 0; i < count; ++i) {
        const auto* volume = static_cast<const VolumeRecord*>(volumes[i]);
        char size_text[64] = "";
        if (volume->Size > 0) snprintf(size_text, sizeof size_text, "%.0f Megs", volume->Size);
        fprintf(file, "[%s:] - %s %s\n", volume->Name, volume->Description, size_text);
      }
      DestroyAP(volumes);
      break;
    }
    // An unknown or missing option is no error: the listing stays empty and is acknowledged with 0
    // lines.
    default:
      break;
  }

  // A listing that could not be written whole (a full file system) is not
  // answered as if it were the listing.
  if (fflush(file) != 0 || ferror(file) != 0) {
    // Kept before SendNak, which may change errno.
    const int saved = errno;
    SendNak("No Client Resources");
    log_printf(0, "%s:%d: ExtractFiles: the listing could not be written: %s\n", __FILE_NAME__, __LINE__,
               strerror(saved));
    return ListingFailed("No Client Resources");
  }
  long lines = CountLines(file);
  // The line count travels in the job number field, ahead of the listing itself, which is why the
  // file is counted first.
  SendAckWithJobno("Ok", static_cast<uint32_t>(lines));
  if (fseek(file, 0, SEEK_SET) == 0) InfoFromFP(file, packet);
  SendInfoServiceComplete("Directory listing");
  BackToInstallDir();
  return 0;
}
