// A temporary file removed when its owner goes.
#include "runtime/tempfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/paths.h"

TempFile::TempFile(const char* directory, const char* prefix) : name_(MakeTempName(directory, prefix)) {}

TempFile::~TempFile() { Remove(); }

TempFile::TempFile(TempFile&& other) noexcept : name_(other.name_) { other.name_ = nullptr; }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    name_ = other.name_;
    other.name_ = nullptr;
  }
  return *this;
}

void TempFile::Remove() {
  if (name_ == nullptr) return;
  int saved = errno;
  unlink(name_);
  free(name_);
  name_ = nullptr;
  errno = saved;
}
