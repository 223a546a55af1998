// A temporary file removed when its owner goes, and reached through the file
// made.
#include "runtime/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/paths.h"

namespace {

// The owners that hold a file, newest first. A plain pointer: owners with
// static storage may go after every other static object.
TempFile* g_held = nullptr;

}  // namespace

TempFile::TempFile(const char* directory, const char* prefix) {
  name_ = MakeTempName(directory, prefix, &fd_);
  Enter();
}

TempFile::~TempFile() { Remove(); }

TempFile::TempFile(TempFile&& other) noexcept : name_(other.name_), fd_(std::move(other.fd_)) {
  other.Leave();
  other.name_ = nullptr;
  Enter();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    other.Leave();
    name_ = other.name_;
    fd_ = std::move(other.fd_);
    other.name_ = nullptr;
    Enter();
  }
  return *this;
}

void TempFile::Enter() {
  if (name_ == nullptr) return;
  next_ = g_held;
  g_held = this;
}

void TempFile::Leave() {
  for (TempFile** at = &g_held; *at != nullptr; at = &(*at)->next_) {
    if (*at == this) {
      *at = next_;
      break;
    }
  }
  next_ = nullptr;
}

void TempFile::Remove() {
  if (name_ == nullptr) return;
  int saved = errno;
  Leave();
  unlink(name_);
  free(name_);
  name_ = nullptr;
  fd_.reset();
  errno = saved;
}

bool OpenHeldTempFile(const char* path, UniqueFd* fd) {
  if (path == nullptr) return false;
  for (const TempFile* held = g_held; held != nullptr; held = held->next_) {
    if (strcmp(held->name_, path) != 0) continue;
    UniqueFd copy(fcntl(held->fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (copy && lseek(copy.get(), 0, SEEK_SET) != 0) copy.reset();
    *fd = std::move(copy);
    return true;
  }
  return false;
}
