// Partition tables of disks: the reader of MBR (with its chain of extended
// boot records) and GPT tables, and the writer through sfdisk and sgdisk.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/disk/partition_records.h"
#include "mdconfig/compare.h"
#include "mdconfig/dev_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/programs.h"
#include "runtime/fd.h"

namespace {

constexpr const char* kModule = "dev_lin_disk";
constexpr int kMaxSlots = 128;

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Reads len bytes at offset into buf; false unless all of them were there.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t len) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  ssize_t n = pread(fd, buf, len, static_cast<off_t>(offset));
  return n == static_cast<ssize_t>(len);
}

// The description's partition of that path, or none after "Can't find a
// partiton for %s\n" on stderr.
partition* PartitionNamed(const device* d, const std::string& path) {
  partition* p = d->owner != nullptr ? FindPartition(d->owner, path.c_str()) : nullptr;
  if (p == nullptr) fprintf(stderr, "Can't find a partiton for %s\n", path.c_str());
  return p;
}

void ReadGptTable(device* d, int fd, uint64_t base) {
  uint8_t sector[kSectorSize] = {};
  // A disk too short for a header reads as one without a signature.
  if (pread(fd, sector, sizeof sector, static_cast<off_t>(base + kSectorSize)) < 0)
    memset(sector, 0, sizeof sector);
  GptHeader h;
  memcpy(&h, sector, sizeof h);
  switch (CheckGptHeader(h)) {
    case GptCheck::kOk:
      break;
    case GptCheck::kSignature:
      printf("Incorrect Signature\n");
      return;
    case GptCheck::kHeaderCrc:
      printf("CRC32 incorrect!\n");
      return;
    case GptCheck::kRevision:
      printf("There has been a GPT Revision!\n");
      return;
    case GptCheck::kHeaderSize:
      printf("Header incorrect size (%u != 92)!\n", h.HeaderSize());
      return;
    case GptCheck::kArrayLimit:
      printf("Partition Entry Array out of range (%u entries of %u bytes at sector %" PRIu64 ")!\n",
             h.EntryCount(), h.EntrySize(), h.EntryLba());
      return;
  }
  uint64_t array_at = base + h.EntryLba() * kSectorSize;
  std::vector<uint8_t> array(h.EntryArrayBytes());
  if (lseek(fd, static_cast<off_t>(array_at), SEEK_SET) < 0) {
    printf("Could not reposition offset for hard drive\n");
    return;
  }
  if (ReadFull(fd, array.data(), array.size()) != static_cast<ssize_t>(array.size())) {
    printf("Could not read in Partition Array\n");
    return;
  }
  if (!GptArrayCrcMatches(h, array.data(), array.size())) {
    printf("Partition Entry Array CRC32 Incorrect!\n");
    return;
  }
  for (uint32_t slot = 0; slot < h.EntryCount(); slot++) {
    GptEntry e;
    if (!GptEntryAt(array.data(), array.size(), h.EntrySize(), slot, &e)) break;
    char type[kGuidTextLength + 1];
    FormatGuid(type, e.type_guid);
    if (CompareNullGuid(type) == 0) continue;
    int number = static_cast<int>(slot) + 1;
    std::string path = PartitionDevicePath(TextShown(d->path), number);
    printf("%s\n", path.c_str());
    partition* p = PartitionNamed(d, path);
    if (p == nullptr) continue;
    p->number = number;
    p->start = e.FirstLba();
    p->nsectors = e.LastLba() >= e.FirstLba() ? e.LastLba() - e.FirstLba() + 1 : 0;
    p->boot = CompareGptBootType(type) == 0 ? 1 : 0;
    p->type = type;
  }
}

// One MBR or EBR at base + offset; *records counts the boot records of the
// extended chain read so far (every link of every record counts, so a
// table whose records link to several others ends as soon as a looping
// chain does).
void ReadMbrTable(device* d, int fd, uint64_t base, uint64_t offset, int number, int* records) {
  uint8_t sector[kSectorSize];
  if (!ReadAt(fd, base + offset, sector, sizeof sector) || !HasMbrSignature(sector)) {
    if (!(d->flags & DEV_REMOVABLE)) {
      fprintf(stderr,
              "GetPartitionTableDetails: %s%d[%" PRIu64 " %" PRIu64 "] is not a MSDOS format partition\n",
              TextShown(d->path), number, base / kSectorSize, offset / kSectorSize);
    }
    return;
  }
  bool in_chain = number >= 5;
  for (int slot = 0; slot < kMbrEntries; slot++) {
    int current = number + slot;
    MbrEntry e = MbrEntryAt(sector, slot);
    if (!((e.boot_flag == 0x80 || e.boot_flag == 0) && e.type != 0 && e.Count() != 0)) continue;
    bool extended = IsExtendedType(e.type);
    if (!(extended && in_chain)) {
      partition* p = PartitionNamed(d, PartitionDevicePath(TextShown(d->path), current));
      if (p != nullptr) {
        char type[8];
        snprintf(type, sizeof type, "%x", e.type);
        p->number = current;
        p->boot = e.boot_flag;
        p->type = type;
        p->start = base / kSectorSize + offset / kSectorSize + e.Start();
        p->nsectors = e.Count();
      }
    }
    if (!extended) continue;
    if (*records >= kMaxExtendedChain) {
      if (*records == kMaxExtendedChain) {
        fprintf(stderr, "GetPartitionTableDetails: more than %d extended boot records on %s\n",
                kMaxExtendedChain, TextShown(d->path));
        ++*records;
      }
      continue;
    }
    ++*records;
    uint64_t link = uint64_t{e.Start()} * kSectorSize;
    int next = current < 5 ? 5 : current;
    if (in_chain) {
      ReadMbrTable(d, fd, base, link, next, records);
    } else {
      ReadMbrTable(d, fd, link, 0, next, records);
    }
  }
}

// The sfdisk script of the slots 1 to last (at least 4) into a new file
// named from "/tmp/lnxXXXXXX", left in place. The open file (positioned at
// its start) and its name; an invalid descriptor when it cannot be written.
UniqueFd WriteSfdiskScript(const device* d, partition* const* slots, int last, std::string* name) {
  std::string path = TextShown(d->path);
  std::string text = "# partition table of " + path + "\nunit: sectors\n\n";
  for (int n = 1; n <= (last < 4 ? 4 : last); n++) {
    char line[512];
    const partition* p = slots[n];
    if (p != nullptr) {
      snprintf(line, sizeof line, "%s : start=%" PRIu64 ", size=%" PRIu64 ", Id=%2s%s\n", TextShown(p->path),
               p->start, p->nsectors, p->type.c_str(), p->boot != 0 ? ", bootable" : "");
      text += line;
    } else {
      snprintf(line, sizeof line, " : start=%9d, size=%9d, Id=%2x\n", 0, 0, 0);
      text += PartitionDevicePath(path, n) + line;
    }
  }
  char tmpl[] = "/tmp/lnxXXXXXX";
  UniqueFd fd(mkostemp(tmpl, O_CLOEXEC));
  if (!fd) return UniqueFd();
  *name = tmpl;
  if (!WriteAll(fd.get(), text) || lseek(fd.get(), 0, SEEK_SET) != 0) return UniqueFd();
  return fd;
}

int ApplyMbrTable(device* d, partition* const* slots, int last) {
  std::string path = TextShown(d->path);
  OSLogMessage("%s %d: Creating partition table for %s", kModule, 64, path.c_str());
  std::string script;
  UniqueFd fd = WriteSfdiskScript(d, slots, last, &script);
  if (!fd) {
    fprintf(stderr, "OSApplyPartitionTable: Unable to write the partition table script for %s\n",
            path.c_str());
    OSLogMessage("%s %d: Applying partition table failed.\n", kModule, 108);
    return -1;
  }
  std::string shown = "sfdisk --force " + path + " <" + script;
  fprintf(stderr, "%s\n", shown.c_str());
  if (DeviceDryRun(d)) return 0;
  OSLogMessage("%s %d: Applying partition table for %s\n%s", kModule, 103, path.c_str(), shown.c_str());
  int rc = mdmodel::RunToStderr({"sfdisk", "--force", path}, fd.get());
  if (rc != 0) {
    OSLogMessage("%s %d: Applying partition table failed.\n", kModule, 108);
    return rc;
  }
  return 0;
}

// Shows one sgdisk command and, unless in dry-run, logs it (the log format
// takes the text last) and runs it; on failure logs `failed`. The exit code.
int RunSgdisk(const device* d, const std::vector<std::string>& words, const std::string& logged,
              const char* failed, int failed_line) {
  int rc = mdmodel::RunApplyCommand(DeviceDryRun(d), words, mdmodel::JoinWords(words), logged);
  if (rc != 0) OSLogMessage("%s %d: %s", kModule, failed_line, failed);
  return rc;
}

int ApplyGptTable(device* d, partition* const* slots, int last) {
  std::string path = TextShown(d->path);
  char logged[4096];
  std::vector<std::string> zap = {"sgdisk", "-Z", path};
  snprintf(logged, sizeof logged, "%s %d: Zapping partitions: %s", kModule, 118,
           mdmodel::JoinWords(zap).c_str());
  if (int rc = RunSgdisk(d, zap, logged, "Zapping partitions failed.\n", 123)) return rc;
  for (int n = 1; n <= last; n++) {
    const partition* p = slots[n];
    if (p == nullptr) continue;
    char range[96];
    snprintf(range, sizeof range, "--new=%d:%" PRIu64 ":%" PRIu64, n, p->start, p->start + p->nsectors - 1);
    std::vector<std::string> create = {"sgdisk", path, range};
    snprintf(logged, sizeof logged, "%s %d: Creating partition %d on %s\n%s", kModule, 135, n, path.c_str(),
             mdmodel::JoinWords(create).c_str());
    if (int rc = RunSgdisk(d, create, logged, "Creating partition failed.\n", 141)) return rc;
    std::vector<std::string> type = {"sgdisk", path, "--typecode=" + std::to_string(n) + ":" + p->type};
    snprintf(logged, sizeof logged, "%s %d: Applying partition type for %s\n%s", kModule, 151, path.c_str(),
             mdmodel::JoinWords(type).c_str());
    if (int rc = RunSgdisk(d, type, logged, "Applying partition type failed.\n", 157)) return rc;
  }
  return 0;
}

}  // namespace

int IsGptDevice(const char* devpath) { return mdmodel::FdiskShowsGpt(devpath) == 1 ? 0 : 1; }

void GetPartitionTableDetails(device* d, int fd, uint64_t base, uint64_t offset, int number) {
  ReadPartitionTable(d, fd, base, offset, number, IsGptDevice(TextShown(d->path)) == 0);
}

void ReadPartitionTable(device* d, int fd, uint64_t base, uint64_t offset, int number, bool gpt) {
  if (gpt) {
    ReadGptTable(d, fd, base + offset);
  } else {
    int records = 0;
    ReadMbrTable(d, fd, base, offset, number, &records);
  }
}

int OSApplyPartitionTable(device* d) {
  std::string path = TextShown(d->path);
  // A name that sfdisk or sgdisk would take for an option: nothing is run.
  if (mdmodel::RefuseOptionWord("OSApplyPartitionTable", "device path", path.c_str())) return -1;
  if (d->partitions.empty()) {
    OSLogMessage("%s %d: No partitions on %s", kModule, 32, path.c_str());
    return 0;
  }
  partition* slots[kMaxSlots + 1] = {};
  int last = 0;
  for (partition* p : d->partitions) {
    if (p->number > kMaxSlots) {
      fputs("Too many partitions found.", stderr);
      break;
    }
    if (p->number < 1) {
      // No slot holds it: writing the table without it would lose it.
      fprintf(stderr, "OSApplyPartitionTable: partition %s of %s has no valid number (%d)\n",
              TextShown(p->path), path.c_str(), p->number);
      OSLogMessage("%s %d: Partition %s has no valid number (%d)", kModule, 45, TextShown(p->path),
                   p->number);
      return -1;
    }
    slots[p->number] = p;
    if (p->number > last) last = p->number;
  }
  int rc = 0;
  if (d->parttype == "mbr") {
    rc = ApplyMbrTable(d, slots, last);
  } else if (d->parttype == "gpt") {
    rc = ApplyGptTable(d, slots, last);
  }
  if (rc != 0) return rc;
  d->flags |= DEV_IN_PLACE;
  return 0;
}
