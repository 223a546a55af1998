// Device nodes by device name and the device tests of the driver loader
// (see driver_loader.h).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/console_log.h"
#include "console/app/driver_loader.h"
#include "console/app/netsetup.h"
#include "runtime/strings.h"

// Makes device nodes from device names and looks for network interfaces. make_device_inode gets
// type and numbers from NodeOf, which tries the sd, hd and ram rules before the fixed table.
// find_plip_device leaves its find in a shared buffer that plip_device hands out, so it has to run
// first; until it finds one the buffer is empty.
char g_plip_device[16];

namespace {

struct NodeRow {
  const char* name;
  unsigned major;
  unsigned minor;
  bool character;
};

const NodeRow kNodeRows[] = {
    {"aztcd", 29, 0, false},   {"bpcd", 41, 0, false}, {"cdu31a", 15, 0, false}, {"cdu535", 24, 0, false},
    {"cm206cd", 32, 0, false}, {"fd0", 2, 0, false},   {"fd1", 2, 1, false},     {"gscd", 16, 0, false},
    {"lp0", 6, 0, true},       {"lp1", 6, 1, true},    {"lp2", 6, 2, true},      {"mcd", 23, 0, false},
    {"mcdx", 20, 0, false},    {"nst0", 9, 128, true}, {"optcd", 17, 0, false},  {"sbpcd", 25, 0, false},
    {"scd0", 11, 0, false},    {"scd1", 11, 1, false}, {"sjcd", 18, 0, false},
};
static_assert(sizeof kNodeRows / sizeof kNodeRows[0] == 19);

// The partition number of the rest of a name: 0 for none, -1 when it is no
// number of at most `highest`.
int PartitionNumber(const char* text, int highest) {
  // At most two digits are taken, so atoi cannot overflow. With highest 15, "7" gives 7, and "16",
  // "123" and "1x" give -1.
  if (*text == '\0') return 0;
  if (strlen(text) > 2 || !isdigit(static_cast<unsigned char>(text[0])) ||
      (text[1] != '\0' && !isdigit(static_cast<unsigned char>(text[1]))))
    return -1;
  int n = atoi(text);
  return n <= highest ? n : -1;
}

// The node of a device name: false for a name of no rule.
bool NodeOf(const char* name, mode_t* type, unsigned* major, unsigned* minor) {
  *type = S_IFBLK;
  // "sdb3" becomes major 8, minor 1 * 16 + 3 = 19.
  if (strncmp(name, "sd", 2) == 0 && name[2] >= 'a' && name[2] <= 'z') {
    // 16 minors per disk: partitions 1 to 15.
    int n = PartitionNumber(name + 3, 15);
    if (n < 0) return false;
    *major = 8;
    *minor = static_cast<unsigned>((name[2] - 'a') * 16 + n);
    return true;
  }
  if (strncmp(name, "hd", 2) == 0 && name[2] != '\0') {
    // Two drives share each major, the second starting at minor 64: "hdd5" is drive 3, so major
    // 22, minor 64 + 5 = 69.
    static const unsigned kMajors[] = {3, 3, 22, 22, 33, 33, 34, 34};
    if (name[2] < 'a' || name[2] > 'h') return false;
    // 64 minors per drive: partitions 1 to 63.
    int n = PartitionNumber(name + 3, 63);
    if (n < 0) return false;
    const int drive = name[2] - 'a';
    *major = kMajors[drive];
    *minor = static_cast<unsigned>((drive % 2) * 64 + n);
    return true;
  }
  if (strncmp(name, "ram", 3) == 0) {
    const char* d = name + 3;
    // Plain "ram" gives the same node as "ram1"; only one digit may follow, so "ram10" is refused.
    if (*d == '\0') {
      *major = 1;
      *minor = 1;
      return true;
    }
    if (isdigit(static_cast<unsigned char>(d[0])) && d[1] == '\0') {
      *major = 1;
      *minor = static_cast<unsigned>(d[0] - '0');
      return true;
    }
    return false;
  }
  for (const NodeRow& row : kNodeRows) {
    if (strcmp(row.name, name) == 0) {
      *type = row.character ? S_IFCHR : S_IFBLK;
      *major = row.major;
      *minor = row.minor;
      return true;
    }
  }
  return false;
}

}  // namespace

int make_device_inode(const char* name, const char* path) {
  mode_t type = 0;
  unsigned major = 0, minor = 0;
  // An unknown name returns here, before whatever stands at the path is removed.
  if (name == nullptr || path == nullptr || !NodeOf(name, &type, &major, &minor)) return -1;
  // mknod fails when the path exists. The result is ignored because a path that is not there yet
  // is fine.
  unlink(path);
  if (mknod(path, type | 0600, makedev(major, minor)) != 0) {
    console_log(0, "mknod() failed: %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

void remove_device_file(const char* path) {
  console_log(2, "removing device file %s\n", path);
  unlink(path);
}

int find_plip_device(void) {
  for (const char* name : {"plip0", "plip1", "plip2"}) {
    // Only a result of exactly 1 counts as present, and the first name found wins. When none is
    // found, g_plip_device keeps its earlier value.
    if (interface_exists(name) == 1) {
      StrNCopy(g_plip_device, name, sizeof g_plip_device - 1);
      console_log(1, "%s will be used for PLIP\n", name);
      return 1;
    }
  }
  return 0;
}

const char* plip_device(void) { return g_plip_device; }

int tr0_exists(void) { return interface_exists("tr0"); }

int eth0_exists(void) { return interface_exists("eth0"); }
