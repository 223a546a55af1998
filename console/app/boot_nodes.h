// The device nodes through which a bare-metal backup reads the root disk's
// boot area and partitions ("/dev/MasterBoot", "/dev/Partition-%d-%s"), the
// lists of nodes to back up and to leave out, and the partition device path.
//
// The lists are process-wide APLISTs of heap texts (owned by the lists),
// created on first use; the backup launcher consumes and frees them
// (FreeBootNodeLists). Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/aplist.h"

// The node of the whole root disk's boot area.
inline constexpr char kMasterBootNode[] = "/dev/MasterBoot";
// Longest node or device path made here.
inline constexpr int kMaxNodePath = 49;

// Node paths made for the backup, in the order made (MasterBoot first).
extern APLIST g_boot_nodes;
// Parallel to g_boot_nodes: the size text of each node's area.
extern APLIST g_boot_node_sizes;
// Node paths or path prefixes ("/dev/Partition-%d-") not to back up.
extern APLIST g_excluded_nodes;
// Slot (1-4) of the extended partition found by the last MBR save, 0 none.
extern int g_extended_partno;
// 1 when the prefix of g_extended_partno is covered by g_excluded_nodes.
extern int g_extended_excluded;

// Destroys the three lists (their texts with them); they are created again
// on next use.
void FreeBootNodeLists(void);

// "/dev/Partition-%d-%s" with the number and the type name.
std::string PartitionNodePath(int number, const char* type_name);
// The device path of partition `number` of the root disk: the root disk's
// path, "p" when the CCB's "_DiskCfg" is "IDA_DISK" or "CCISS_DISK", then
// the number.
std::string PartitionDevicePath(int number);
// The size text of an area of `sectors` 512-byte sectors ("8.0K", "1.000GB").
const char* NodeSizeText(uint64_t sectors);

// Makes the node `node` for the device `device`, partition number `number`
// (0 for the whole disk), after removing whatever was at the node's path.
// The node takes the device's own type, permissions and numbers, or the
// numbers sysfs reports for it; failing both, partitions above 15 take
// 259:(number - 16) and, with flag 1 (restore side), partitions up to 15 the
// fixed numbers of their disk name; no fallback numbers are used that sysfs
// reports for another device. A node made goes into g_boot_nodes with the
// size text of `sectors`; a partition whose device could not be examined is
// excluded (exclude_node_path). Returns 0, or -1 when the node was excluded.
int make_device_node(const char* node, const char* device, int number, int flag, uint64_t sectors);

// Adds path to g_excluded_nodes unless an entry is contained in it; warns
// when it names "/dev/MasterBoot".
void exclude_node_path(const char* path);
// Adds the prefix "/dev/Partition-%d-" of number n ("/dev/MasterBoot" for 0,
// with the warning) unless an entry contains it.
void exclude_partition(int n);
// 1 when partition n is excluded: an entry contains its prefix, or n is a
// logical partition (5 and above) of an excluded extended partition (it is
// then excluded too). 0 when not, or when the list does not exist.
int is_partition_excluded(int n);
// Sets g_extended_partno to n and g_extended_excluded to whether partition n
// is excluded (0 for n 0).
void set_extended_partition(int n);
// Opens the node for reading and writing and reads 4096 bytes. The count
// read, or -1 (logged; the node is added to g_excluded_nodes) when it cannot
// be opened or read whole.
int validate_node(const char* path);
