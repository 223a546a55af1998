// The PCI module map of hwdrvmap: module names by PCI vendor and device id,
// read from a file in the line layout of the kernel's modules.pcimap
// ("module vendor device subvendor subdevice class class_mask driver_data",
// numbers in hexadecimal), and matched against the PCI device list
// (/proc/bus/pci/devices, whose second field is vendor << 16 | device).
#pragma once

#include <cstdint>
#include <cstdio>
#include <forward_list>
#include <string>
#include <string_view>

namespace zqhw {

// One entry of the map.
struct ModuleMap {
  char name[32];    // at most 31 characters and a NUL
  uint32_t vendor;  // 0xffffffff is a wildcard in the file; it never matches here
  uint32_t device;
};

// An entry with the name cut to 31 characters.
ModuleMap new_module(std::string_view name, uint32_t vendor, uint32_t device);

// The map: newest entry first, so the modules of one device print in the
// reverse order of the map file.
class ModuleList {
 public:
  // Pushes an entry to the front.
  void add_module(const ModuleMap& entry) { entries_.push_front(entry); }
  // Writes (one per line) the name of every entry whose vendor and device
  // both equal the given ones.
  void print_modules(uint32_t vendor, uint32_t device, FILE* out) const;
  bool empty() const { return entries_.empty(); }
  const std::forward_list<ModuleMap>& entries() const { return entries_; }

 private:
  std::forward_list<ModuleMap> entries_;
};

// Parses one line of the map: a name word and two hexadecimal words; the
// rest of the line is ignored. False for a line that does not start so (a
// heading comment, a blank line).
bool parse_module_map_line(std::string_view line, ModuleMap* out);

// Adds an entry for every line of the map that parses. Lines longer than
// kMaxLine characters are read in part (the rest is passed over).
void read_module_map(FILE* in, ModuleList* list);
// The same from a file; false (the list unchanged) when it cannot be opened.
bool read_module_map(const char* path, ModuleList* list);

// Parses one line of the PCI device list: answers the second field
// (vendor << 16 | device), false when it cannot be read.
bool parse_pci_device_line(std::string_view line, uint32_t* id);

// For every line of the device list (up to 1023 characters; the rest of a
// longer line is passed over), prints the modules of the device. A line whose
// id cannot be read writes "Failed to scan the pciid\n" on err.
void print_device_modules(FILE* devices, const ModuleList& list, FILE* out, FILE* err);

// Reads one line (without its newline) into *line, keeping at most max
// characters and passing over the rest. False at the end of the input.
bool read_line(FILE* in, std::string* line, size_t max);

inline constexpr size_t kMaxLine = 4096;
inline constexpr size_t kMaxDeviceLine = 1023;
inline constexpr const char* kPciDevices = "/proc/bus/pci/devices";

}  // namespace zqhw
