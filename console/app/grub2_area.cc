// Save and restore of the boot-loader area.
#include "console/app/grub2_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "console/app/console_log.h"
#include "console/app/root_drive.h"
#include "console/disk/partition_records.h"
#include "runtime/fd.h"

namespace {

// Opens the path for reading and writing; logs a failure with the path.
UniqueFd OpenLogged(const char* path, int flags, int* err) {
  UniqueFd fd(open(path, flags, 0755));
  if (!fd) {
    *err = errno;
    console_log(0, "Error - cannot open file %s: Errno(%d)\n", path, *err);
    console_log(0, "%s\n", strerror(*err));
  }
  return fd;
}

// The number of sectors at the start of the disk that hold no partition, as
// the MBR in its first sector says: the lowest start of a used entry; 0 for
// a disk with a protective GPT entry; UINT64_MAX when there is no table.
uint64_t SectorsBeforeFirstPartition(int disk) {
  uint8_t mbr[kSectorSize];
  if (pread(disk, mbr, sizeof mbr, 0) != kSectorSize || !HasMbrSignature(mbr)) return UINT64_MAX;
  uint64_t first = UINT64_MAX;
  for (int i = 0; i < kMbrEntries; i++) {
    MbrEntry e = MbrEntryAt(mbr, i);
    if (e.type == 0 || e.Count() == 0) continue;
    if (e.type == kMbrTypeProtective) return 0;
    if (e.Start() < first) first = e.Start();
  }
  return first;
}

// Copies `sectors` sectors from `from` to `to` at their positions, 512 bytes
// at a time. 0 or the error number (logged; `to_disk` tells the message of a
// failed write).
int CopySectors(int from, int to, uint64_t sectors, bool to_disk) {
  char sector[kSectorSize];
  for (uint64_t i = 0; i < sectors; i++) {
    errno = 0;
    if (ReadFull(from, sector, sizeof sector) != kSectorSize) {
      int err = errno != 0 ? errno : EIO;
      console_log(0, "Could not read data!!: Errno(%d)\n", errno);
      console_log(0, "%s\n", strerror(err));
      return err;
    }
    if (!WriteAll(to, sector, sizeof sector)) {
      int err = errno;
      if (to_disk)
        console_log(0, "Error - can not write to MBR: Errno(%d)\n", err);
      else
        console_log(0, "Error - can not write to file: Errno(%d)\n", err);
      console_log(0, "%s\n", strerror(err));
      return err;
    }
  }
  return 0;
}

}  // namespace

int save_grub2_area(int size) {
  console_log(0, "Copying GRUB2 Boot Info...\n");
  console_log(0, "GRUB2 Boot Size - %d\n", size);
  std::string disk_path = root_drive_path();
  int err = 0;
  UniqueFd disk = OpenLogged(disk_path.c_str(), O_RDWR, &err);
  if (!disk) return err;
  UniqueFd file = OpenLogged(kGrub2AreaPath, O_RDWR | O_CREAT, &err);
  if (!file) return err;
  if (lseek(file.get(), 4096, SEEK_SET) < 0) {
    err = errno;
    console_log(0, "Could not reposition offset for hard drive: Errno(%d)\n", err);
    return err;
  }
  uint64_t sectors = size > 0 ? (static_cast<uint64_t>(size) + kSectorSize - 1) / kSectorSize : 0;
  return CopySectors(disk.get(), file.get(), sectors, false);
}

int restore_grub2_area(void) {
  console_log(0, "Restoring GRUB2 Boot Info...\n");
  std::string disk_path = root_drive_path();
  int err = 0;
  UniqueFd disk = OpenLogged(disk_path.c_str(), O_RDWR, &err);
  if (!disk) return err;
  UniqueFd file = OpenLogged(kGrub2AreaPath, O_RDWR, &err);
  if (!file) return err;
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    err = errno;
    console_log(0, "Could not fstat() grub2 save file: Errno(%d)\n", err);
    return err;
  }
  console_log(0, "GRUB2 Boot Size - %d\n", static_cast<int>(st.st_size));
  uint64_t sectors = st.st_size > 4096 ? static_cast<uint64_t>(st.st_size - 4096) / kSectorSize : 0;
  uint64_t free_sectors = SectorsBeforeFirstPartition(disk.get());
  if (sectors > free_sectors) {
    console_log(0, "GRUB2 Boot Info cut to %" PRIu64 " sectors: the first partition starts there\n", free_sectors);
    sectors = free_sectors;
  }
  if (lseek(file.get(), 4096, SEEK_SET) < 0) {
    err = errno;
    console_log(0, "Could not reposition offset for hard drive: Errno(%d)\n", err);
    return err;
  }
  return CopySectors(file.get(), disk.get(), sectors, true);
}
