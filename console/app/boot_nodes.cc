// Boot-area and partition device nodes, and the exclusion rules.
#include "console/app/boot_nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/root_drive.h"
#include "console/term/sizetext.h"
#include "runtime/fd.h"
#include "runtime/ini.h"

APLIST g_boot_nodes = nullptr;
APLIST g_boot_node_sizes = nullptr;
APLIST g_excluded_nodes = nullptr;
int g_extended_partno = 0;
int g_extended_excluded = 0;

namespace {

constexpr unsigned kExtendedMajor = 259;

// Fixed numbers of partition 0 of the disks the recovery environment knows by
// name; partition n adds n to the minor. The first name the device path
// contains wins.
struct FixedNumbers {
  const char* name;
  unsigned major;
  unsigned minor;
};
constexpr FixedNumbers kFixedNumbers[] = {
    {"sda", 8, 0},  {"hda", 3, 0},   {"ida", 72, 0}, {"cciss", 104, 0},
    {"hdb", 3, 64}, {"hdc", 22, 0},  {"sdb", 8, 16}, {"sdc", 8, 32},
};

bool Append(APLIST* list, const char* text) {
  if (*list == nullptr) *list = CreateAP(10, free);
  if (*list == nullptr) return false;
  char* copy = strdup(text);
  if (copy == nullptr || AppendAP(list, copy) != 0) {
    free(copy);
    return false;
  }
  return true;
}

// True when an entry of g_excluded_nodes contains `text` (contains_text) or is
// contained in `text` (!contains_text).
bool ExcludedMatch(const char* text, bool contains_text) {
  if (g_excluded_nodes == nullptr) return false;
  for (int i = 0; g_excluded_nodes[i] != nullptr; i++) {
    const char* entry = static_cast<const char*>(g_excluded_nodes[i]);
    if (contains_text ? strstr(entry, text) != nullptr : strstr(text, entry) != nullptr) return true;
  }
  return false;
}

std::string PartitionPrefix(int n) {
  if (n == 0) return kMasterBootNode;
  return "/dev/Partition-" + std::to_string(n) + "-";
}

// The kernel's name of a device path: the part after "/dev/" with '/' as '!'
// (cciss!c0d0p1), or the last component of any other path.
std::string KernelName(const std::string& device) {
  std::string name;
  if (device.compare(0, 5, "/dev/") == 0) {
    name = device.substr(5);
  } else {
    size_t slash = device.rfind('/');
    name = slash == std::string::npos ? device : device.substr(slash + 1);
  }
  for (char& c : name)
    if (c == '/') c = '!';
  return name;
}

// The device numbers sysfs reports for the device, from
// /sys/class/block/<name>/dev ("major:minor").
bool SysfsNumbers(const std::string& device, dev_t* out) {
  std::string name = KernelName(device);
  if (name.empty() || name == "." || name == "..") return false;
  FilePtr f(fopen(("/sys/class/block/" + name + "/dev").c_str(), "r"));
  if (!f) return false;
  unsigned major_no = 0;
  unsigned minor_no = 0;
  char end = 0;
  if (fscanf(f.get(), "%u:%u%c", &major_no, &minor_no, &end) != 3 || end != '\n') return false;
  *out = makedev(major_no, minor_no);
  return true;
}

// True when sysfs knows a block device with these numbers.
bool NumbersInUse(dev_t numbers) {
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(numbers), minor(numbers));
  struct stat st;
  return lstat(path, &st) == 0;
}

bool FixedNumbersFor(const char* device, int n, dev_t* out) {
  for (const FixedNumbers& f : kFixedNumbers) {
    if (strstr(device, f.name) != nullptr) {
      *out = makedev(f.major, f.minor + static_cast<unsigned>(n));
      return true;
    }
  }
  return false;
}

}  // namespace

void FreeBootNodeLists(void) {
  DestroyAP(g_boot_nodes);
  DestroyAP(g_boot_node_sizes);
  DestroyAP(g_excluded_nodes);
  g_boot_nodes = nullptr;
  g_boot_node_sizes = nullptr;
  g_excluded_nodes = nullptr;
}

std::string PartitionNodePath(int number, const char* type_name) {
  return "/dev/Partition-" + std::to_string(number) + "-" + type_name;
}

std::string PartitionDevicePath(int number) {
  char kind[128];
  ini_get_string(client_section, "_DiskCfg", "", kind, sizeof kind, g_ccb_path);
  bool p_form = strcmp(kind, "IDA_DISK") == 0 || strcmp(kind, "CCISS_DISK") == 0;
  return std::string(root_drive_path()) + (p_form ? "p" : "") + std::to_string(number);
}

const char* NodeSizeText(uint64_t sectors) { return FormatBlockCount(static_cast<double>(sectors), 1, 3); }

int make_device_node(const char* node, const char* device, int number, int flag, uint64_t sectors) {
  bool made = false;  // counts as made: listed for the backup
  if (strlen(node) > kMaxNodePath || strlen(device) > kMaxNodePath) {
    console_log(0, "Node %s or device %s: path too long\n", node, device);
  } else {
    unlink(node);
    bool examined = false;  // the device's own numbers are known
    mode_t mode = 0;        // 0: no node is made
    dev_t numbers = 0;
    struct stat st;
    if (stat(device, &st) == 0) {
      examined = true;
      mode = st.st_mode;
      numbers = st.st_rdev;
    } else {
      int stat_errno = errno;
      if (SysfsNumbers(device, &numbers)) {
        examined = true;
        mode = S_IFBLK | (number > 15 ? 0640 : 0660);
      } else if (number > 15) {
        numbers = makedev(kExtendedMajor, static_cast<unsigned>(number - 16));
        mode = S_IFBLK | 0640;
      } else {
        console_log(0, "Could not stat device %s: Errno(%d)\n", device, stat_errno);
        if (flag == 1 && FixedNumbersFor(device, number, &numbers)) mode = S_IFBLK | 0660;
      }
      if (!examined && mode != 0 && NumbersInUse(numbers)) {
        // The kernel knows another device by these numbers: a node with them
        // would read or overwrite that device.
        console_log(0, "Device %u:%u belongs to another device, no node %s\n", major(numbers), minor(numbers),
                    node);
        mode = 0;
      }
    }
    bool created = false;
    if (mode != 0) {
      created = mknod(node, mode, numbers) == 0;
      if (!created) console_log(0, "Could not create node %s: Errno(%d)\n", node, errno);
    }
    // A node of examined numbers counts even when it could not be made (the
    // validation after the save catches it); partitions up to 15 made from
    // the fixed numbers are reported and still excluded.
    made = examined || (created && number > 15);
  }
  if (!made) {
    console_log(0, "Excluding %s because could not create node.\n", node);
    exclude_node_path(node);
    return -1;
  }
  Append(&g_boot_nodes, node);
  Append(&g_boot_node_sizes, NodeSizeText(sectors));
  return 0;
}

void exclude_node_path(const char* path) {
  if (strstr(path, kMasterBootNode) != nullptr) console_log(0, "Restore may not work if MasterBoot is excluded!!\n");
  if (ExcludedMatch(path, false)) return;
  Append(&g_excluded_nodes, path);
}

void exclude_partition(int n) {
  std::string prefix = PartitionPrefix(n);
  if (n == 0) console_log(0, "Restore may not work if MasterBoot is excluded!!\n");
  if (ExcludedMatch(prefix.c_str(), true)) return;
  Append(&g_excluded_nodes, prefix.c_str());
}

int is_partition_excluded(int n) {
  if (g_excluded_nodes == nullptr) return 0;
  if (n >= 5 && g_extended_excluded == 1) {
    exclude_partition(n);
    return 1;
  }
  return ExcludedMatch(PartitionPrefix(n).c_str(), true) ? 1 : 0;
}

void set_extended_partition(int n) {
  g_extended_partno = n;
  g_extended_excluded = n != 0 && ExcludedMatch(PartitionPrefix(n).c_str(), true) ? 1 : 0;
}

int validate_node(const char* path) {
  UniqueFd fd(open(path, O_RDWR));
  if (!fd) {
    console_log(0, "Could not open device %s: Errno(%d)\n", path, errno);
    console_log(0, "Excluding %s because could not open node.\n", path);
    Append(&g_excluded_nodes, path);
    return -1;
  }
  char block[4096];
  errno = 0;
  ssize_t got = ReadFull(fd.get(), block, sizeof block);
  if (got != static_cast<ssize_t>(sizeof block)) {
    console_log(0, "Could not read data!!: Errno(%d)\n", errno);
    console_log(0, "Excluding %s because could not validate node.\n", path);
    Append(&g_excluded_nodes, path);
    return -1;
  }
  return static_cast<int>(got);
}
