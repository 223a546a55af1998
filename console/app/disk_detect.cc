// Disk detection: the root disk's kind, SCSI devices, IDE CD-ROM drives.
#include "console/app/disk_detect.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "runtime/fd.h"

namespace {

// Turns the names in /dev into a bit mask, picks at most one disk token from it and stores that
// token in the CCB. The "IsScsi" key decides which tables are searched: the IDE one, or the SCSI
// one followed by the controllers. The kernel's SCSI listing is asked before an sd disk is
// accepted. The CD-ROM test stands apart and works from the IDE media file of one device.
struct DiskName {
  const char* name;
  int bit;
};
constexpr DiskName kDiskNames[] = {
    {"hda", DISK_HDA}, {"sda", DISK_SDA}, {"ida", DISK_IDA}, {"cciss", DISK_CCISS}, {"hdb", DISK_HDB},
    {"hdc", DISK_HDC}, {"sdb", DISK_SDB}, {"sdc", DISK_SDC}, {"hdd", DISK_HDD},
};

struct DiskKind {
  int bit;
  const char* token;
};
// The order is the priority, since the search takes the first entry whose bit is set: with hdb and
// hdc present (0x10 | 0x20 = 0x30) HDB_DISK is chosen.
constexpr DiskKind kIdeKinds[] = {
    {DISK_HDA, "HDA_DISK"}, {DISK_HDB, "HDB_DISK"}, {DISK_HDC, "HDC_DISK"}, {DISK_HDD, "HDD_DISK"}};
constexpr DiskKind kScsiKinds[] = {{DISK_SDA, "SDA_DISK"}, {DISK_SDB, "SDB_DISK"}, {DISK_SDC, "SDC_DISK"}};
constexpr DiskKind kControllerKinds[] = {{DISK_IDA, "IDA_DISK"}, {DISK_CCISS, "CCISS_DISK"}};

// Bytes of /proc/scsi/scsi that are looked at.
constexpr size_t kScsiTextMax = 79;
// Longest IDE device name under /proc/ide.
constexpr size_t kIdeNameMax = 5;

void RecordDisk(const char* token) {
  if (ccb_put_text(client_section, "_DiskCfg", token) != 0) console_log_errno(g_ccb_path);
}

}  // namespace

// A directory without known names gives 0, which differs from the -1 of a failed read. The names
// hda and sdb give 0x1 | 0x40 = 0x41.
int disk_presence_bits(const char* dev_dir) {
  dirent** names = nullptr;
  int count = scandir(dev_dir, &names, nullptr, alphasort);
  if (count < 0) return -1;
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    for (const DiskName& d : kDiskNames)
      if (strcmp(names[i]->d_name, d.name) == 0) bits |= d.bit;
    // scandir allocates each entry and the array separately, so both have to be freed.
    free(names[i]);
  }
  free(names);
  return bits;
}

int configure_disks(const char*) {
  console_log(0, "Initializing SCSI now ... \n");
  bool scsi = false;
  ccb_bool("IsScsi", &scsi);
  int bits = disk_presence_bits("/dev");
  if (bits < 0) {
    perror("Could not open directory");
    console_log(0, "Cannot open /dev directory \n");
    // -1 has every bit set and would match the first kind of any table; 0 matches none, so no disk
    // is recorded.
    bits = 0;
  }
  if (!scsi) {
    for (const DiskKind& k : kIdeKinds) {
      if ((bits & k.bit) == 0) continue;
      RecordDisk(k.token);
      console_log(0, "changed root disk here ");
      break;
    }
  } else {
    const char* token = nullptr;
    if (scsi_devices_available() == 1) {
      for (const DiskKind& k : kScsiKinds)
        if (token == nullptr && (bits & k.bit) != 0) token = k.token;
    }
    // The token is still null here unless an sd disk was taken, which makes a controller the
    // fallback, ida before cciss.
    for (const DiskKind& k : kControllerKinds)
      if (token == nullptr && (bits & k.bit) != 0) token = k.token;
    if (token != nullptr) RecordDisk(token);
  }
  console_log(0, "disk_device_flags  = %d\n", bits);
  return 0;
}

int scsi_devices_available(void) {
  std::string path = ConsoleProcPath("scsi/scsi");
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    console_log(0, "failed to open /proc/scsi/scsi: %s\n", strerror(errno));
    return 0;
  }
  char text[kScsiTextMax + 1] = {};
  ssize_t got = ReadFull(fd.get(), text, kScsiTextMax);
  if (got < 0) {
    console_log(0, "failed to read /proc/scsi/scsi: %s\n", strerror(errno));
    return 0;
  }
  // The buffer has one byte more than is read, so a full read of 79 bytes still leaves index 79
  // for the terminator.
  text[got] = '\0';
  console_log(1, "/proc/scsi/scsi: %s\n", text);
  if (strstr(text, "devices: none") != nullptr) {
    console_log(2, "no scsi devices are available\n");
    return 0;
  }
  console_log(2, "scsi devices are available\n");
  return 1;
}

int IsIdeCdrom(const char* path) {
  if (path == nullptr) return -1;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return 0;
  const char* name = slash + 1;
  // The name after the last slash becomes a path component: "/dev/hdc" leads to "ide/hdc/media".
  // An empty name would drop that component.
  if (*name == '\0' || strlen(name) > kIdeNameMax) return 0;
  std::string media = ConsoleProcPath("ide/") + name + "/media";
  FilePtr in(fopen(media.c_str(), "re"));
  if (!in) return 0;
  char word[16] = {};
  if (fscanf(in.get(), "%15s", word) != 1) return 0;
  return strncasecmp(word, "cdrom", 5) == 0 ? 1 : 0;
}
