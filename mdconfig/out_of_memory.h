// Out of memory in a C library call that allocates (fopen, opendir,
// setmntent, realpath and the like): the call fails with errno ENOMEM, which
// must not pass for a file or directory that is not there. It goes on as
// std::bad_alloc, which ends the program as every other out of memory does.
#pragma once

#include <cerrno>
#include <new>

namespace mdmodel {

// Throws std::bad_alloc when errno is ENOMEM. Call it right after a call
// that failed and before anything else can change errno.
inline void ThrowIfNoMemory() {
  if (errno == ENOMEM) throw std::bad_alloc();
}

}  // namespace mdmodel
