// MBR and EBR chain save and restore.
#include "console/app/boot_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <set>
#include <string>
#include <vector>

#include "console/app/boot_nodes.h"
#include "console/app/boot_report.h"
#include "console/app/console_log.h"
#include "console/app/gpt_table.h"
#include "console/app/grub2_area.h"
#include "console/app/mbr_reader.h"
#include "console/app/root_drive.h"
#include "runtime/nameguard.h"

namespace {

// Sectors of "/dev/MasterBoot" on an MBR disk.
constexpr uint64_t kMbrBootAreaSectors = 16;

// Opens the root disk for reading and writing and writes the MBR block at
// offset 0 unless "/dev/MasterBoot" is excluded. The open disk, or an invalid
// descriptor after "Could not replace the primary MBR!".
UniqueFd ReplacePrimaryMbr(const std::string& disk_path, const BootRecordBlock& mbr) {
  UniqueFd disk(open(disk_path.c_str(), O_RDWR));
  // The exclusion is tested before the signature and the write: with partition 0 excluded the disk
  // comes back open but unwritten, so the caller can still restore EBRs through it. A failed open
  // falls through to the last message as well and is therefore logged twice.
  if (!disk) {
    console_log(0, "Could not open device %s: Errno(%d)\n", disk_path.c_str(), errno);
  } else if (is_partition_excluded(0)) {
    return disk;
  } else if (mbr.HasSignature() && WriteAt(disk.get(), mbr.bytes, sizeof mbr.bytes, 0)) {
    return disk;
  }
  console_log(0, "Could not replace the primary MBR!\n");
  return UniqueFd();
}

int MakeNodesLogged(int flag, int n, const BootRecordBlock& block) {
  int rc = make_mbr_nodes(flag, n, block);
  if (rc == -1) console_log(0, "Could not create node!!\n");
  return rc;
}

}  // namespace

bool IsGptDisk(const char* path) {
  UniqueFd fd(open(path, O_RDONLY));
  uint8_t start[2 * kSectorSize];
  if (!fd || ReadFull(fd.get(), start, sizeof start) != static_cast<ssize_t>(sizeof start)) {
    console_log(0, "[%s:%d] Could not check disk. System command Failed.\n", HERE);
    return false;
  }
  return IsGptLayout(start, sizeof start);
}

int make_mbr_nodes(int flag, int n, const BootRecordBlock& block) {
  // An EBR describes its logical partition in entry 0. Entry 1 only links to the next EBR and gets
  // no node.
  if (n > 4) {
    MbrEntry e = block.Entry(0);
    if (e.type == 0) return -1;
    std::string node = PartitionNodePath(n, partition_type_name(e.type));
    std::string device = PartitionDevicePath(n);
    return make_device_node(node.c_str(), device.c_str(), n, flag, e.Count());
  }
  if (n != 0) return -1;
  std::string disk_path = root_drive_path();
  // A failure here ends the call before any primary slot is tried. A slot that fails in the loop
  // below only turns the result into -1, and the remaining slots still get their nodes.
  if (make_device_node(kMasterBootNode, disk_path.c_str(), 0, flag, kMbrBootAreaSectors) != 0) return -1;
  int rc = 0;
  for (int i = 1; i <= kMbrEntries; i++) {
    MbrEntry e = block.Entry(i - 1);
    if (e.type == 0) continue;
    std::string node = PartitionNodePath(i, partition_type_name(e.type));
    std::string device = PartitionDevicePath(i);
    if (make_device_node(node.c_str(), device.c_str(), i, flag, e.Count()) != 0) rc = -1;
  }
  return rc;
}

int save_boot_layout(int flag) {
  std::string disk_path = root_drive_path();
  if (IsGptDisk(disk_path.c_str())) return save_gpt(flag);
  console_log(0, "Continuing with MBR\n");

  UniqueFd save = OpenSaveFileForSave();
  if (!save) {
    console_log(0, "Could not write header to file!\n");
    return -1;
  }
  UniqueFd disk(open(disk_path.c_str(), O_RDWR));
  BootRecordBlock mbr;
  if (!disk) {
    console_log(0, "Could not open device %s: Errno(%d)\n", disk_path.c_str(), errno);
    console_log(0, "Could not get the primary MBR!\n");
    return -1;
  }
  errno = 0;
  if (ReadFull(disk.get(), mbr.bytes, sizeof mbr.bytes) != kBootBlockSize) {
    console_log(0, "Could not read MBR!!: Errno(%d)\n", errno);
    console_log(0, "Could not get the primary MBR!\n");
    return -1;
  }
  if (!mbr.HasSignature()) {
    console_log(0, "Could not get the primary MBR!\n");
    return -1;
  }

  tsr_write_boot_record(0, mbr);
  int rc = make_mbr_nodes(flag, 0, mbr);
  if (rc == -1) console_log(0, "Could not create primary nodes!!\n");
  write_save_bytes(save.get(), mbr.bytes, sizeof mbr.bytes);

  // Slots count from 1 here while Entry counts from 0. An extended entry in the last slot stops
  // the search at 4; without one it ends at 5 and 0 is recorded.
  int slot = 1;
  while (slot <= kMbrEntries && !is_extended_type(mbr.Entry(slot - 1).type)) slot++;
  if (slot > kMbrEntries) {
    set_extended_partition(0);
  } else {
    set_extended_partition(slot);
    uint64_t ext = mbr.Entry(slot - 1).Start();
    uint64_t sector = ext;
    std::set<uint64_t> visited;
    for (int n = 5;; n++) {
      BootRecordBlock ebr;
      if (read_disk_block(disk.get(), sector, &ebr) != 0) {
        // Failures are treated by position. At the first EBR the extended partition is excluded
        // and the save returns at once, before the nodes are validated and the boot-loader area is
        // saved; from n 6 on, the chain just ends with what was gathered.
        if (n > 5) break;
        console_log(0, "Invalid extended partition table!\n");
        console_log(0, "Partition %d will be excluded!\n", g_extended_partno);
        console_log(0, "Please exit and run fdisk to fix this problem.\n");
        exclude_partition(g_extended_partno);
        return -2;
      }
      visited.insert(sector);
      if (!is_partition_excluded(n)) {
        rc = make_mbr_nodes(flag, n, ebr);
        if (rc == -1) console_log(0, "Could not create node!!\n");
      }
      // The EBR of an excluded partition is saved too, because WalkSavedChain takes the next link
      // and the next partition number from each block in turn. Leaving one out would shift the
      // partitions behind it.
      write_save_bytes(save.get(), ebr.bytes, sizeof ebr.bytes);
      tsr_write_boot_record(n, ebr);
      MbrEntry link = ebr.Entry(1);
      if (!is_extended_type(link.type)) break;
      // Link starts count from the start of the extended partition, not from the EBR that holds
      // them. With ext 1000000 and a link start of 204800 the next EBR lies at sector 1204800; a
      // link start of 0 leads back to the first EBR, which visited catches.
      sector = ext + link.Start();
      if (visited.count(sector) != 0) {
        // A chain that leads back to an EBR already read would never end.
        console_log(0, "The EMBR chain loops back to sector %" PRIu64 "!\n", sector);
        break;
      }
    }
  }
  save.reset();
  disk.reset();

  for (int i = 0; g_boot_nodes != nullptr && g_boot_nodes[i] != nullptr; i++) {
    const char* node = static_cast<const char*>(g_boot_nodes[i]);
    if (validate_node(node) == -1) {
      console_log(0, "Can not validate node %s\n", node);
      console_log(0, "%s - will be add to the exclusion list!\n", node);
    }
  }
  if (save_grub2_area(kGrub2AreaBytes) != 0) console_log(0, "Could not get GRUB2 info!!\n");
  return rc;
}

int restore_boot_info(int flag) {
  int rc = restore_gpt(flag);
  // Only -5 leads on to the MBR form; any other result, success included, is final.
  if (rc != -5) {
    console_log(0, "%d\n", rc);
    return rc;
  }
  std::string disk_path = root_drive_path();
  BootRecordBlock mbr;
  UniqueFd save = OpenSaveFileForReading(&mbr, "Could not read the MBR from file!\n");
  if (!save) return -1;
  UniqueFd disk = ReplacePrimaryMbr(disk_path, mbr);
  if (!disk) {
    MakeNodesLogged(flag, 0, mbr);
    return -1;
  }

  // The EBRs of partitions not excluded, written where they belong; their
  // nodes are made once the kernel has read the new table.
  std::vector<std::pair<int, BootRecordBlock>> written;
  bool chain_failed = false;
  SavedChainEnd end = WalkSavedChain(save.get(), mbr, [&](int n, uint64_t sector, const BootRecordBlock& ebr) {
    // Returning true skips the write and the node but keeps the walk going, since later partitions
    // are reached only through this block's link.
    if (is_partition_excluded(n)) return true;
    written.emplace_back(n, ebr);
    if (write_disk_block(disk.get(), sector, ebr) != 0) {
      chain_failed = true;
      return false;
    }
    return true;
  });
  if (end == SavedChainEnd::kReadFailed) chain_failed = true;

  // This needs the open descriptor, so it sits between the last EBR write and the close. The
  // kernel refuses while partitions of the disk are in use; that is logged but does not change the
  // result.
  reread_partition_table(disk.get());
  disk.reset();
  save.reset();
  rc = MakeNodesLogged(flag, 0, mbr);
  for (const auto& [n, ebr] : written) rc = MakeNodesLogged(flag, n, ebr);
  // Set after the node loop, which overwrites rc, so that a broken chain is reported even when the
  // nodes were made.
  if (chain_failed) rc = -1;
  if (restore_grub2_area() != 0) console_log(0, "Could not get GRUB2 info!!\n");
  return rc;
}

int replace_mbr(void) {
  std::string disk_path = root_drive_path();
  BootRecordBlock mbr;
  UniqueFd save = OpenSaveFileForReading(&mbr, "Could not read the MBR from file!\n");
  if (!save) return -1;
  // Block 1 is already in memory and nothing further is read from the file, so no EBR is restored
  // here.
  save.reset();
  UniqueFd disk = ReplacePrimaryMbr(disk_path, mbr);
  if (!disk) return -1;
  disk.reset();
  if (restore_grub2_area() != 0) console_log(0, "Could not get GRUB2 info!!\n");
  return 0;
}
