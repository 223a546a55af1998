// zq-fuzz-libs: zqmd
// The partition table reader of the disk tool: the input is the start of a
// disk, read once as GPT and once as MBR with its extended chain, into a
// description whose disk has partitions 1 to 8.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mdconfig/bmconfig.h"
#include "mdconfig/compare.h"
#include "mdconfig/dev_linux.h"
#include "runtime/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int disk = [] {
    // The reader reports on stdout; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) return -1;
    return memfd_create("disk", MFD_CLOEXEC);
  }();
  if (disk < 0 || ftruncate(disk, 0) != 0 || !WriteAt(disk, data, size, 0)) return 0;
  for (bool gpt : {true, false}) {
    auto config = CreateConfig();
    auto d = AllocDevice();
    d->path = "/fuzz/sda";
    d->flags = DEV_DISK | DEV_REMOVABLE;  // no message for a disk without a table
    device* dev = InsertDevice(config.get(), std::move(d));
    for (int n = 1; n <= 8; n++) {
      auto p = AllocPartition();
      p->path = PartitionDevicePath("/fuzz/sda", n);
      AppendDevicePartition(dev, InsertPartition(config.get(), std::move(p)));
    }
    ReadPartitionTable(dev, disk, 0, 0, 1, gpt);
  }
  return 0;
}
