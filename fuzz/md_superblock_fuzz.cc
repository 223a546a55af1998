// zq-fuzz-libs: zqmd
// The md superblock reader: the input is placed at each place a superblock
// may lie (0.90 and 1.0 near the end, 1.1 at the start, 1.2 at 4 KiB) of a
// member whose size its first byte chooses.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "mdconfig/bmconfig.h"
#include "mdconfig/dev_linux.h"
#include "runtime/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int member = memfd_create("member", MFD_CLOEXEC);
  if (member < 0 || size == 0 || size > 8192 || ftruncate(member, 0) != 0) return 0;
  uint64_t bytes = 60 * 1024 + uint64_t{data[0]} * 512;  // some too small
  uint64_t s = bytes / 512;
  const uint64_t places[] = {0, 4096, ((s & ~uint64_t{127}) - 128) * 512, ((s - 16) & ~uint64_t{7}) * 512};
  if (ftruncate(member, static_cast<off_t>(bytes)) != 0) return 0;
  for (uint64_t at : places) {
    if (at < bytes) WriteAt(member, data, size < bytes - at ? size : bytes - at, static_cast<off_t>(at));
  }
  mddevice md;
  ReadMDSuperblock(&md, member, bytes, "fuzz");
  return 0;
}
