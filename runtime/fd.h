// Owners of open descriptors and streams, and whole reads and writes.
//
// The one home of these helpers: every part of the system that holds a
// descriptor or a FILE* holds it through these owners, and every write that
// must put all of its bytes out goes through WriteAll/WriteAt.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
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

// Writes all n bytes to fd, retrying after EINTR and short writes. true, or
// false with errno set (EIO when write() wrote nothing).
bool WriteAll(int fd, const void* data, size_t n);
inline bool WriteAll(int fd, std::string_view text) { return WriteAll(fd, text.data(), text.size()); }

// Writes all n bytes at offset (pwrite), as WriteAll does. true or false.
bool WriteAt(int fd, const void* data, size_t n, off_t offset);
inline bool WriteAt(int fd, std::string_view text, off_t offset) {
  return WriteAt(fd, text.data(), text.size(), offset);
}

// Reads up to n bytes, retrying after EINTR and short reads, until n bytes or
// the end of the file. The count read, or -1 with errno set.
ssize_t ReadFull(int fd, void* data, size_t n);
