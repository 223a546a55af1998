// The boot-loader side of the operating-system layer, beyond what the
// machine description calls (oslayer.h): the table of known boot loaders,
// GRUB's device map, the discover functions that read a boot loader's
// configuration and the install functions that put it back.
//
// Install functions run below the description's target root and refuse to
// run without one; in dry-run they show their commands and run nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"

inline constexpr const char* kDeviceMapPath = "/tmp/device.map";
// GRUB's device map holds at most this many pairs.
inline constexpr size_t kDeviceMapMax = 11;
// Lines of a GRUB configuration are read up to this length.
inline constexpr size_t kGrubLineMax = 511;

// One row of the boot-loader table.
struct BootLoaderType {
  const char* name;
  const char* config_file;
  void (*discover)(bmconfig* config, const char* file);
  int (*install)(bmconfig* config);
};
// lilo (2 rows), grub-efi, grub (2 rows), grub2-efi, grub2 (2 rows).
const std::vector<BootLoaderType>& BootLoaderTypes();

// GRUB drives and the real paths of their devices.
struct DeviceMapEntry {
  std::string drive;   // "(hd0)"
  std::string device;  // "/dev/sda"
};
using DeviceMap = std::vector<DeviceMapEntry>;

// The pairs of a device.map text: lines starting with '#' and lines without
// two words are passed over; the device (second word) becomes its real path
// when it resolves. At most kDeviceMapMax pairs.
DeviceMap ParseDeviceMap(const std::string& text);
// The device of a drive / the drive of a device in the map; empty when the
// map has none.
std::string DeviceMapDevice(const DeviceMap& map, const std::string& drive);
std::string DeviceMapDrive(const DeviceMap& map, const std::string& device);
// The machine's device map: the first /boot/grub*/device.map, else the map
// that the first /usr/sbin/grub*-mkdevicemap writes to kDeviceMapPath
// (removed after reading). Empty after "Unable to determine device for GRUB2
// installation.\n" on stdout when there is none.
DeviceMap Grub2MakeDeviceMap();

// A GRUB drive as the device map and the grub shell take it: "(hdN)" or
// "(fdN)".
bool IsGrubDrive(const std::string& drive);

// What one line of a GRUB legacy configuration names: the drive and
// partition of a "root (hdN,M)" line, or the UUID of a "uuid ..." line.
struct GrubConfigLine {
  enum Kind { kNone, kRoot, kUuid } kind = kNone;
  std::string drive;   // kRoot: "(hd0)"
  int partition = -1;  // kRoot: M, -1 when the drive names no partition
  std::string uuid;    // kUuid
};
GrubConfigLine ParseGrubConfigLine(const std::string& line);

// The discover functions: each makes a record named "grub2", "grub" or
// "lilo", makes it the description's boot loader and sets its architecture.
void Grub2GetBootLoader(bmconfig* config, const char* file);
void GrubGetBootLoader(bmconfig* config, const char* file);
void LiloGetBootLoader(bmconfig* config, const char* file);
// The architecture becomes 64 when "uname -a" names x86_64 (in any case),
// else 32.
void GetBootLoaderArch(bmconfig* config);

// The install functions; each returns the exit status of its command (0 in
// dry-run), or -1 when it refuses.
int Grub2InstallBootLoader(bmconfig* config);
int Grub2EfiInstallBootLoader(bmconfig* config);
int GrubInstallBootLoader(bmconfig* config);
int LiloInstallBootLoader(bmconfig* config);
