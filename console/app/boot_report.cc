// The technical report and the report of the saved boot layout.
#include "console/app/boot_report.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include <cinttypes>
#include <string>

#include "console/app/boot_nodes.h"
#include "console/app/boot_record.h"
#include "console/app/console_log.h"
#include "console/app/gpt_table.h"
#include "console/app/mbr_reader.h"
#include "console/app/root_drive.h"

// Prints partition tables as fixed-width text into two streams that callers open beforehand. The
// technical report is fed block by block by the code that reads the boot records, whereas the
// other report is rebuilt later from the save file, so the save must have been completed first.
// The live disk still matters to the second one: it decides between the GPT and the MBR form and
// supplies the geometry and capacity. Primary lines come straight from the MBR, and logical lines
// from a visitor that WalkSavedChain calls for each saved EBR.
const char kReportRule[] = "---------------------------------------------------------------------------\n";
// The 77 bytes include the terminating null character.
static_assert(sizeof(kReportRule) == 77, "a rule is 75 hyphens and a newline");

FilePtr g_tsr_file;
FilePtr g_rpt_file;

namespace {

// The report's header of the root disk: geometry and identity when the disk
// tells them, then the column heads.
void WriteReportDiskHeader(FILE* out, const char* disk) {
  UniqueFd fd(open(disk, O_RDONLY));
  // A disk that cannot be opened costs only the geometry and capacity lines; the column heads
  // below are written in any case.
  if (!fd) {
    console_log(0, "Could not open drive!\n");
  } else {
    struct hd_geometry geo;
    if (ioctl(fd.get(), HDIO_GETGEO, &geo) == 0)
      fprintf(out, "Disk %s: %u Heads, %u Sectors, %u Cylinders\n", disk, geo.heads, geo.sectors, geo.cylinders);
    else
      console_log(0, "Failed to get disk geometry!\n");
    struct hd_driveid id;
    if (ioctl(fd.get(), HDIO_GET_IDENTITY, &id) == 0) {
      // The product is formed in floating point, so a large sector count cannot overflow. For
      // 2097152 sectors it is 1073741824 bytes, printed as 1 G (1024 M).
      double bytes = static_cast<double>(id.lba_capacity) * 512.0;
      fprintf(out, "Units = %u bytes per Sector\n", 512u);
      fprintf(out, "Drive Capacity = %g G (%g M)\n", bytes / (1 << 30), bytes / (1 << 20));
    } else {
      fprintf(out, "Default Units = %u bytes per Sector\n", 512u);
    }
  }
  fprintf(out, "\n%s%s", kReportRule, kReportRule);
  fprintf(out, "Device       Boot       Start         End   Megabytes   ID  System\n");
  fputs(kReportRule, out);
}

// One partition line of the MBR report; sector values are signed 32-bit.
void WriteMbrReportLine(FILE* out, const std::string& device, const MbrEntry& e, uint64_t start) {
  // The end is the last sector inside the partition, hence the minus one: start 2048 with 204800
  // sectors ends at 206847 and shows 100 megabytes.
  fprintf(out, "%-15s%-2c%12d%12d%12d%5x  %-15s\n", device.c_str(), e.boot_flag == 0x80 ? '*' : ' ',
          static_cast<int32_t>(start), static_cast<int32_t>(start + e.Count() - 1),
          static_cast<int32_t>(sectors_to_megabytes(e.Count())), e.type, partition_type_name(e.type));
}

}  // namespace

void tsr_write_boot_record(int n, const BootRecordBlock& block) {
  if (!g_tsr_file) return;
  if (!block.HasSignature()) {
    console_log(0, "Invalid MBR!!\n");
    return;
  }
  FILE* out = g_tsr_file.get();
  fprintf(out, "EMBR #%d\n%s", n, kReportRule);
  fprintf(out, "Device       Boot       Start      Blocks   ID  System\n");
  fprintf(out, "            Extended Master Boot Record\n%s", kReportRule);
  for (int i = 0; i < kMbrEntries; i++) {
    MbrEntry e = block.Entry(i);
    // The order of the tests matters. An extended entry in the MBR (n 0) keeps its own device
    // name, and only in an EBR does type 0x05 become the link label. For n 6, a used entry 0 of
    // another type is named as partition 6.
    std::string label;
    if (e.type == 0)
      label = "INVALID_ENTRY";
    else if (n == 0)
      label = PartitionDevicePath(i + 1);
    else if (e.type == 0x05)
      label = "NEXT_EMBR";
    else
      label = PartitionDevicePath(n);
    fprintf(out, "%-15s%-2c%12d%12d%5x  %-s\n", label.c_str(), e.boot_flag == 0x80 ? '*' : ' ',
            static_cast<int32_t>(e.Start()), static_cast<int32_t>(e.Count()), e.type, partition_type_name(e.type));
  }
  fputs(kReportRule, out);
}

int write_boot_report(void) {
  std::string disk = root_drive_path();
  if (IsGptDisk(disk.c_str())) return write_gpt_report();
  if (!g_rpt_file) return -1;
  BootRecordBlock mbr;
  UniqueFd save = OpenSaveFileForReading(&mbr, "Could not read the MBR from file!\n");
  if (!save) return -1;
  FILE* out = g_rpt_file.get();
  WriteReportDiskHeader(out, disk.c_str());
  for (int i = 0; i < kMbrEntries; i++) {
    MbrEntry e = mbr.Entry(i);
    if (e.type != 0) WriteMbrReportLine(out, PartitionDevicePath(i + 1), e, e.Start());
  }
  WalkSavedChain(save.get(), mbr, [out](int n, uint64_t sector, const BootRecordBlock& block) {
    MbrEntry e = block.Entry(0);
    // Entry 0 of an EBR gives its start relative to that EBR, unlike the primary entries, which
    // are printed as they stand. An EBR at sector 1204800 with an entry start of 2048 gives
    // 1206848.
    WriteMbrReportLine(out, PartitionDevicePath(n), e, sector + e.Start());
    return true;
  });
  fprintf(out, "%s%s\n", kReportRule, kReportRule);
  return 0;
}

int write_gpt_report(void) {
  if (!g_rpt_file) return -1;
  BootRecordBlock block1;
  UniqueFd save = OpenSaveFileForReading(&block1, "Could not read the MBR from file!\n");
  if (!save) return -1;
  FILE* out = g_rpt_file.get();
  std::string disk = root_drive_path();
  WriteReportDiskHeader(out, disk.c_str());
  SavedGpt saved;
  if (ReadSavedGpt(save.get(), block1, &saved) != 0) return -1;
  for (uint32_t i = 0; i < saved.header.EntryCount(); i++) {
    GptEntry e;
    char type[kGuidTextLength + 1];
    if (!GptEntryAt(saved.array.data(), saved.array.size(), saved.header.EntrySize(), i, &e)) break;
    // An all-zero type GUID marks an unused entry. Skipping it does not renumber the rest: with
    // entries 0 and 2 used, the lines are for partitions 1 and 3.
    if (CompareNullGuid(FormatGuid(type, e.type_guid)) == 0) continue;
    int64_t first = static_cast<int64_t>(e.FirstLba());
    int64_t last = static_cast<int64_t>(e.LastLba());
    auto megabytes = static_cast<int64_t>(sectors_to_megabytes(e.LastLba() - e.FirstLba() + 1));
    fprintf(out, "%-15s%-2c%12" PRId64 "%12" PRId64 "%12" PRId64 "  %-15s\n",
            PartitionDevicePath(static_cast<int>(i) + 1).c_str(), CompareGptBootType(type) == 0 ? '*' : ' ', first,
            last, megabytes, GptTypeName(type));
  }
  fprintf(out, "%s%s\n", kReportRule, kReportRule);
  return 0;
}
