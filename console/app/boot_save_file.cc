// The save file's blocks and the disk block helpers.
#include "console/app/boot_save_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/app/console_log.h"

namespace {

// Takes the error number as an argument because the console_log call before it may change errno;
// callers copy errno first.
void LogErrorText(int err) { console_log(0, "%s\n", strerror(err)); }

}  // namespace

bool is_extended_type(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The divisor is 2048 sectors per megabyte, so 204800 sectors give 100 and 2047 give 0.
uint64_t sectors_to_megabytes(uint64_t count) { return count / (1048576 / 512); }

UniqueFd OpenSaveFileForSave(void) {
  // Without truncation, blocks of an earlier, longer save can remain behind the new ones. Readers
  // therefore find the end of a chain from its links, not from the file's length.
  UniqueFd fd(open(kBootInfoPath, O_RDWR | O_CREAT, 0755));
  if (!fd) {
    int err = errno;
    console_log(0, "Error - can not open file %s: Errno(%d)\n", kBootInfoPath, err);
    LogErrorText(err);
    return fd;
  }
  BootRecordBlock header{};
  // The lengths 6 and 5 include the terminating null characters, so the texts fill bytes 0 to 5
  // and 10 to 14.
  memcpy(header.bytes, "1.0.0", 6);
  memcpy(header.bytes + 10, "4096", 5);
  if (lseek(fd.get(), 0, SEEK_SET) != 0 || !WriteAll(fd.get(), header.bytes, sizeof header.bytes)) {
    int err = errno;
    console_log(0, "Error - can not write to file %s: Errno(%d)\n", kBootInfoPath, err);
    LogErrorText(err);
    fd.reset();
  }
  return fd;
}

UniqueFd OpenSaveFileForReading(BootRecordBlock* block1, const char* block1_failure) {
  UniqueFd fd(open(kBootInfoPath, O_RDONLY));
  BootRecordBlock header;
  // The signature is not asked for here: the header block is zero where a boot record carries it,
  // so the check would reject every save file.
  if (!fd || read_save_block(fd.get(), &header, false) != 0) {
    console_log(0, "Could not read header from file!\n");
    return UniqueFd();
  }
  if (read_save_block(fd.get(), block1, true) != 0) {
    console_log(0, "%s", block1_failure);
    return UniqueFd();
  }
  return fd;
}

int read_save_block(int fd, BootRecordBlock* block, bool need_signature) {
  if (ReadFull(fd, block->bytes, sizeof block->bytes) != kBootBlockSize) return -1;
  if (need_signature && !block->HasSignature()) return -1;
  return 0;
}

int write_save_bytes(int fd, const void* data, size_t n) {
  if (WriteAll(fd, data, n)) return 0;
  int err = errno;
  console_log(0, "Error - can not write to file: Errno(%d)\n", err);
  LogErrorText(err);
  return -1;
}

int read_disk_block(int fd, uint64_t sector, BootRecordBlock* block) {
  if (lseek(fd, static_cast<off_t>(sector * 512), SEEK_SET) < 0) {
    console_log(0, "llseek failed: Errno(%d)\n", errno);
    return -1;
  }
  // A short read at the end of the disk sets no error, so clearing errno first makes the message
  // show 0 instead of a number left by an earlier call.
  errno = 0;
  if (ReadFull(fd, block->bytes, sizeof block->bytes) != kBootBlockSize) {
    console_log(0, "Could not read the EMBR: Errno(%d)!!\n", errno);
    return -1;
  }
  if (!block->HasSignature()) {
    console_log(0, "Invalid MBR!!\n");
    return -1;
  }
  return 0;
}

int write_disk_block(int fd, uint64_t sector, const BootRecordBlock& block) {
  // Checked before the seek, so a block without the signature never reaches the disk.
  if (!block.HasSignature()) {
    console_log(0, "Invalid MBR!!\n");
    return -1;
  }
  if (lseek(fd, static_cast<off_t>(sector * 512), SEEK_SET) < 0) {
    int err = errno;
    console_log(0, "llseek failed: Errno(%d)\n", err);
    LogErrorText(err);
    return -1;
  }
  if (!WriteAll(fd, block.bytes, sizeof block.bytes)) {
    console_log(0, "Could not write the EMBR: Errno(%d)!!\n", errno);
    return -1;
  }
  return 0;
}

int reread_partition_table(int fd) {
  if (ioctl(fd, BLKRRPART) == 0) return 0;
  console_log(0, "Could not reset partitions!: Errno(%d)\n", errno);
  return -1;
}

SavedChainEnd WalkSavedChain(int fd, const BootRecordBlock& mbr, const SavedEbrVisitor& visit) {
  int slot = 0;
  while (slot < kMbrEntries && !is_extended_type(mbr.Entry(slot).type)) slot++;
  if (slot == kMbrEntries) return SavedChainEnd::kNoExtended;
  uint64_t ext = mbr.Entry(slot).Start();
  uint64_t sector = ext;
  for (int n = 5;; n++) {
    BootRecordBlock block;
    // No loop check is needed as in save_boot_layout: each step consumes one block of the file, so
    // even links that form a circle end with a short read.
    if (read_save_block(fd, &block, true) != 0) return SavedChainEnd::kReadFailed;
    if (!visit(n, sector, block)) return SavedChainEnd::kStopped;
    MbrEntry link = block.Entry(1);
    if (!is_extended_type(link.type)) return SavedChainEnd::kLastLink;
    // Computed as save_boot_layout does, from the fixed extended start, so the visitor gets the
    // sector each block was read from.
    sector = ext + link.Start();
  }
}
