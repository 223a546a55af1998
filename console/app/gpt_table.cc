// GPT save and restore.
#include "console/app/gpt_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <string>

#include "console/app/boot_nodes.h"
#include "console/app/boot_report.h"
#include "console/app/console_log.h"
#include "console/app/console_shell.h"
#include "console/app/root_drive.h"
#include "runtime/process.h"

namespace {

// Sectors of "/dev/MasterBoot" on a GPT disk.
constexpr uint64_t kGptBootAreaSectors = 34;
// More used slots than this are not supported by the backup.
constexpr int kMaxGptPartitions = 16;

// Logs the message of the header's first failed check. 0, or -1.
int CheckHeaderLogged(const GptHeader& header) {
  switch (CheckGptHeader(header)) {
    case GptCheck::kOk:
      return 0;
    case GptCheck::kSignature:
      console_log(0, "Incorrect Signature\n");
      break;
    case GptCheck::kHeaderCrc:
      console_log(0, "CRC32 incorrect!!\n");
      break;
    case GptCheck::kRevision:
      console_log(0, "There has been a GPT Revision!\n");
      break;
    case GptCheck::kHeaderSize:
      console_log(0, "Header incorrect size!\n");
      break;
    case GptCheck::kArrayLimit:
      console_log(0, "Partition Entry Array not supported: %u entries of %u bytes at LBA %" PRIu64 "!\n",
                  header.EntryCount(), header.EntrySize(), header.EntryLba());
      break;
  }
  return -1;
}

// Reads `n` bytes at `offset` of fd into *out. 0, or -1 logged.
int ReadRange(int fd, uint64_t offset, uint64_t n, std::vector<uint8_t>* out) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    console_log(0, "Could not reposition offset for hard drive: Errno(%d)\n", errno);
    return -1;
  }
  out->assign(n, 0);
  errno = 0;
  if (ReadFull(fd, out->data(), out->size()) != static_cast<ssize_t>(n)) {
    console_log(0, "Could not read in Partition Array: Errno(%d)\n", errno);
    return -1;
  }
  return 0;
}

// Reads the header's entry array at `offset` of fd and checks its CRC.
int ReadEntryArray(int fd, uint64_t offset, const GptHeader& header, std::vector<uint8_t>* out) {
  if (ReadRange(fd, offset, header.EntryArrayBytes(), out) != 0) return -1;
  if (!GptArrayCrcMatches(header, out->data(), out->size())) {
    console_log(0, "Partition Entry Array CRC32 Incorrect!\n");
    return -1;
  }
  return 0;
}

uint64_t SavedBytes(const GptHeader& header) { return header.EntryLba() * kSectorSize + header.EntryArrayBytes(); }

// Makes the node of each used slot; with `report`, writes its technical-
// report line. Sets *used to the number of used slots; returns true when a
// partition was excluded.
bool MakePartitionNodes(int flag, const GptHeader& header, const std::vector<uint8_t>& array, bool report,
                        int* used) {
  bool excluded = false;
  *used = 0;
  for (uint32_t i = 0; i < header.EntryCount(); i++) {
    GptEntry e;
    if (!GptEntryAt(array.data(), array.size(), header.EntrySize(), i, &e)) break;
    char type[kGuidTextLength + 1];
    if (CompareNullGuid(FormatGuid(type, e.type_guid)) == 0) continue;
    ++*used;
    int n = static_cast<int>(i) + 1;
    std::string device = PartitionDevicePath(n);
    uint64_t sectors = e.LastLba() - e.FirstLba() + 1;
    if (report && g_tsr_file)
      fprintf(g_tsr_file.get(), "%-15s%-2c%12" PRId64 "%12" PRId64 "  %-s\n", device.c_str(),
              CompareGptBootType(type) == 0 ? '*' : ' ', static_cast<int64_t>(e.FirstLba()),
              static_cast<int64_t>(sectors), GptTypeName(type));
    std::string node = PartitionNodePath(n, GptTypeName(type));
    if (make_device_node(node.c_str(), device.c_str(), n, flag, sectors) != 0) excluded = true;
  }
  return excluded;
}

}  // namespace

UniqueFd open_disk_pmbr(const char* path, BootRecordBlock* block) {
  UniqueFd fd(open(path, O_RDWR));
  if (!fd) {
    console_log(0, "Could not open device %s: Errno(%d)\n", path, errno);
    return fd;
  }
  errno = 0;
  if (ReadFull(fd.get(), block->bytes, sizeof block->bytes) != kBootBlockSize) {
    console_log(0, "Could not read first sector: Errno(%d)\n", errno);
    return UniqueFd();
  }
  if (!block->HasSignature()) {
    console_log(0, "Invalid PMBR!!!: Errno(%d)\n", errno);
    return UniqueFd();
  }
  return fd;
}

bool IsGptForm(const BootRecordBlock& block1) { return IsGptLayout(block1.bytes, sizeof block1.bytes); }

int ReadSavedGpt(int fd, const BootRecordBlock& block1, SavedGpt* out) {
  GptHeaderAt(block1.bytes, sizeof block1.bytes, &out->header);
  if (CheckHeaderLogged(out->header) != 0) return -1;
  const GptHeader& h = out->header;
  if (ReadEntryArray(fd, kBootBlockSize + h.EntryLba() * kSectorSize, h, &out->array) != 0) return -1;
  return ReadRange(fd, kBootBlockSize, SavedBytes(h), &out->start);
}

int save_gpt(int flag) {
  std::string disk_path = root_drive_path();
  UniqueFd save = OpenSaveFileForSave();
  if (!save) {
    console_log(0, "Could not write header to file!\n");
    return -1;
  }
  BootRecordBlock pmbr;
  UniqueFd disk = open_disk_pmbr(disk_path.c_str(), &pmbr);
  if (!disk) {
    console_log(0, "Could not get PMBR\n");
    return -1;
  }
  GptHeader header;
  GptHeaderAt(pmbr.bytes, sizeof pmbr.bytes, &header);
  if (CheckHeaderLogged(header) != 0) return -1;
  std::vector<uint8_t> array;
  if (ReadEntryArray(disk.get(), header.EntryLba() * kSectorSize, header, &array) != 0) return -1;
  std::vector<uint8_t> start;
  if (ReadRange(disk.get(), 0, SavedBytes(header), &start) != 0) return -1;
  write_save_bytes(save.get(), start.data(), start.size());

  make_device_node(kMasterBootNode, disk_path.c_str(), 0, flag, kGptBootAreaSectors);
  if (g_tsr_file) {
    fprintf(g_tsr_file.get(), "GPT Table\n%s", kReportRule);
    fprintf(g_tsr_file.get(), "Device       Boot       Start      Blocks    System\n%s", kReportRule);
  }
  int used = 0;
  bool excluded = MakePartitionNodes(flag, header, array, true, &used);
  if (g_tsr_file) fputs(kReportRule, g_tsr_file.get());
  if (excluded) return -1;
  return used > kMaxGptPartitions ? -16 : 0;
}

int restore_gpt(int flag) {
  std::string disk_path = root_drive_path();
  BootRecordBlock block1;
  UniqueFd save = OpenSaveFileForReading(&block1, "Could not read beginning from file!\n");
  if (!save) return -1;
  if (!IsGptForm(block1)) {
    console_log(0, "Incorrect Signature\n");
    return -5;
  }
  SavedGpt saved;
  if (ReadSavedGpt(save.get(), block1, &saved) != 0) return -1;
  save.reset();
  // sgdisk takes the disk as a positional word: nothing is written to a
  // disk that it would not be given.
  if (!PositionalWordOk("root disk", disk_path.c_str())) return -1;

  UniqueFd disk(open(disk_path.c_str(), O_RDWR));
  if (!disk) {
    console_log(0, "Could not open device %s: Errno(%d)\n", disk_path.c_str(), errno);
    return -1;
  }
  if (!WriteAt(disk.get(), saved.start.data(), saved.start.size(), 0)) {
    console_log(0, "Could not write header and gpt!!: Errno(%d)\n", errno);
    return -1;
  }
  reread_partition_table(disk.get());
  disk.reset();

  // sgdisk puts the backup header at the end of this disk (which may be
  // larger or smaller than the saved one) and has the kernel read the table
  // again; the nodes are made after that, from the partitions the kernel then
  // reports.
  std::string command = "sgdisk --move-second-header " + ShellQuote(disk_path.c_str()) + " >/dev/null";
  int status = SystemWait(command.c_str());
  if (status != -1 && WaitStatusCode(status) != 0)
    console_log(0, "sgdisk --move-second-header %s: exit status %d\n", disk_path.c_str(), WaitStatusCode(status));
  make_device_node(kMasterBootNode, disk_path.c_str(), 0, flag, kGptBootAreaSectors);
  int used = 0;
  MakePartitionNodes(flag, saved.header, saved.array, false, &used);
  if (status == -1) {
    console_log(0, "popen failed!\n");
    return -1;
  }
  return 0;
}
