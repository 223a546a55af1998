// Owners of open descriptors, streams and directories, and whole reads and
// writes.
//
// The one home of these helpers: every part of the system that holds a
// descriptor, a FILE* or a DIR* holds it through these owners, and every write
// that must put all of its bytes out goes through WriteAll/WriteFull/WriteAt.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// An open descriptor, closed when the owner goes. -1 means none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, still owned (-1 when none).
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Hands the descriptor to the caller, who must close it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1);
  // Closes now; the result of close() (0 when none was held), so a caller can
  // see a failed close of a written file.
  int Close();

 private:
  int fd_;
};

// A FILE* closed with fclose() when the owner goes.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A stream (fdopen with mode) on the descriptor, which the stream then owns.
// NULL when fd is invalid (errno as the open that made it left it) or fdopen
// fails (errno set; the descriptor is closed).
FilePtr StreamOf(UniqueFd fd, const char* mode);

// fopen(3) for a file whose path the caller gives (a user's choice of file,
// a file of the installation), except that a file it creates gets perms, not
// 0666 less the umask: a program run with umask 0 never makes a file others
// can write. mode as fopen takes it ("r", "w", "a", each with "+", "b", "e",
// "x"); links are followed as fopen follows them. The stream (close-on-exec),
// owned by the caller; NULL with errno set on failure (EINVAL for a mode
// fopen would refuse).
FilePtr OpenFileStream(const char* path, const char* mode, mode_t perms = 0644);

// A DIR* closed with closedir() when the owner goes.
struct DirCloser {
  void operator()(DIR* d) const {
    if (d != nullptr) closedir(d);
  }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Writes all n bytes to fd, going on after EINTR and short writes. n; fewer
// when a later write failed (errno set) or wrote nothing (errno EIO); -1 when
// the very first write failed (errno set). Calls nothing but write(), so a
// signal handler may use it (and the WriteAll below).
ssize_t WriteFull(int fd, const void* data, size_t n);

// WriteFull of all n bytes: true, or false with errno set.
bool WriteAll(int fd, const void* data, size_t n);
inline bool WriteAll(int fd, std::string_view text) { return WriteAll(fd, text.data(), text.size()); }

// Writes all n bytes at offset (pwrite; the file offset stays), going on
// after EINTR and short writes. true, or false with errno set.
bool WriteAt(int fd, const void* data, size_t n, off_t offset);
inline bool WriteAt(int fd, std::string_view text, off_t offset) {
  return WriteAt(fd, text.data(), text.size(), offset);
}

// While the object lives, a write past the file size limit (RLIMIT_FSIZE)
// fails with EFBIG instead of ending the process by SIGXFSZ (whose default
// action ends it part way through a write): for writes that must be
// finished or undone, never cut. SIGXFSZ is ignored meanwhile: a write past
// the limit raises it, and the kernel drops an ignored signal at once,
// unless the caller blocks it, in which case it stays pending whatever its
// action. So when the object goes it drops a SIGXFSZ pending by then (by
// setting the action to ignore once more, which drops a pending signal),
// and only then puts back the action as it was, a handler or the default:
// no signal raised while it lived reaches the caller later. Where SIGXFSZ
// is pending already when the object is made (the caller blocks it), the
// object changes nothing, so that the caller's signal is not dropped: a
// blocked signal ends no write either, and one raised meanwhile is the same
// pending signal. errno is left alone. Async-signal-safe; not for a program
// with threads (the action is the process's).
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored();
  ~FileSizeSignalIgnored();
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction before_ {};
  bool blocked_ = false;  // the caller blocks SIGXFSZ
  bool ignored_ = false;
};

// Makes a new, empty file at path for a fixed, well-known name in a shared
// directory (/tmp): whatever stands at path is removed first, then the file is
// created with O_EXCL|O_NOFOLLOW, so a link, FIFO or file planted there is
// never opened or written through; what cannot be removed (another user's
// file in a sticky directory) makes the call fail with EEXIST. The open
// descriptor (close-on-exec, write-only unless read_too), owned by the caller;
// invalid with errno set on failure.
UniqueFd CreateFresh(const char* path, mode_t mode, bool read_too = false);

// Puts a file holding exactly `text` (mode as given, whatever the umask) at
// path: written into a ReplacementFile (runtime/tempfile.h) and put in
// place, so that a reader finds the old file or the new one whole, nothing
// put at path or beside it is opened or followed, and no end of the program
// leaves a part of it behind. True; or false with errno set.
bool ReplaceFileWhole(const char* path, std::string_view text, mode_t mode);

// Whether path (a link not followed) still names the file open on fd: a
// regular file of the same device and inode. A file made with CreateFresh
// is read back or written on only while this holds, so that what was put at
// the name since is never taken for it.
bool NamesFile(const char* path, int fd);

// Opens a file that is kept at a fixed or predictable name in a directory
// others may be able to write, for a use that keeps what is there (a log
// appended to, a table updated in place, a list read back). The open follows
// no symbolic link and never waits on a FIFO, and the file is taken only when
// it is a regular file of this process's user with no other link: a link, a
// FIFO, a device, another user's file or a hard link to a file elsewhere is
// never read or written through, nor changed. flags: the access mode
// (O_RDONLY, O_WRONLY, O_RDWR), O_APPEND as wanted, and O_CREAT to create a
// missing file exclusively with mode (pass a mode without write for others:
// the umask may be 0); other flags are ignored. A file that another process
// replaces or removes between the open and the checks (it has no name left:
// st_nlink 0, as where a writer renames a new file over it) is not refused:
// the name is opened again, as is one whose file appears between the open
// and the exclusive create, 8 times at most. The open descriptor
// (close-on-exec), owned by the caller; invalid with errno set on failure
// (EPERM for a file refused by the checks, ELOOP for a symbolic link; after
// the 8 rounds, ESTALE when the last file opened had gone from the name by
// the time it was checked, EEXIST when one had appeared there).
UniqueFd OpenOwnFile(const char* path, int flags, mode_t mode = 0);

// Reads until n bytes or the end of the file, going on after EINTR and short
// reads. The count read: n, or fewer at the end of the file or when a later
// read failed (errno set); -1 when the very first read failed (errno set).
ssize_t ReadFull(int fd, void* data, size_t n);

// The setting in a file of the system that holds one positive decimal
// number and an optional line end (a /proc/sys value such as
// /proc/sys/net/core/somaxconn): the number, when it lies between 1 and
// INT_MAX; fallback when the file cannot be read or holds anything else.
int ReadSystemNumber(const char* path, int fallback);

// Reads the file from offset to its end (its size as fstat gives it) into
// *rest, going on after EINTR and short reads (pread; the file offset stays).
// A file that shrinks meanwhile gives what is there. true, or false with
// errno set when fstat or any read fails. An offset at or past the end gives
// an empty text.
bool ReadRest(int fd, off_t offset, std::string* rest);
