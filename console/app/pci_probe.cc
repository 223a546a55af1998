// The PCI probe of the driver loader: the kernel's old text listing of the
// PCI bus ("/proc/pci") read against the tables of known adapters (see
// driver_loader.h). The listing:
//
//   PCI devices found:
//     Bus  0, device  17, function  0:
//       Ethernet controller: Intel Corporation 82557 [Ethernet Pro 100] (rev 8).
//         IRQ 10.
//     Bus  0, device  18, function  0:
//       Ethernet controller: Unknown vendor Unknown device (rev 1).
//         Vendor id=10b7. Device id=9055.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/console_paths.h"
#include "console/app/driver_loader.h"
#include "console/app/text_lines.h"
#include "runtime/fd.h"

namespace {

constexpr char kNonVga[] = "Non-VGA device";

// One line of the listing: at most 255 characters kept.
bool ReadLine(FILE* in, std::string* line) { return ReadBoundedLine(in, 255, line); }

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

bool KindMatches(const std::string& class_text, int kind) {
  if (class_text.find(kNonVga) != std::string::npos) return true;
  switch (kind) {
    case PCI_ETHERNET:
      return class_text.find("Ethernet controller") != std::string::npos;
    case PCI_SCSI:
      return class_text.find("SCSI storage controller") != std::string::npos;
    case PCI_DISPLAY:
      return class_text.find("VGA compatible") != std::string::npos ||
             class_text.find("Display controller") != std::string::npos;
    default:
      return false;
  }
}

// The hexadecimal number after the '=' found at or after `from` up to the
// next '.'; `from` moves past it. false when there is none.
bool HexField(const std::string& line, size_t* from, uint16_t* value) {
  size_t eq = line.find('=', *from);
  if (eq == std::string::npos) return false;
  size_t dot = line.find('.', eq + 1);
  std::string text = line.substr(eq + 1, dot == std::string::npos ? std::string::npos : dot - eq - 1);
  text = Trim(text);
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *value = static_cast<uint16_t>(strtoul(text.c_str(), nullptr, 16));
  *from = dot == std::string::npos ? line.size() : dot + 1;
  return true;
}

}  // namespace

int pci_probe_stream(FILE* in, int kind, std::vector<PciDevice>* devices) {
  int rows = 0;
  const PciDriverRow* table = pci_driver_table(kind, &rows);
  std::string line;
  bool found = false;
  while (!found && ReadLine(in, &line)) found = line.rfind("PCI devices found:", 0) == 0;
  if (!found) return 0;

  int count = 0;
  bool pending = ReadLine(in, &line);
  while (pending) {
    pending = false;
    if (line.find("Bus") == std::string::npos || line.find("device") == std::string::npos) {
      pending = ReadLine(in, &line);
      continue;
    }
    int bus = 0, dev = 0, function = 0;
    if (sscanf(line.c_str(), "  Bus %d, device %d, function %d:", &bus, &dev, &function) != 3) {
      pending = ReadLine(in, &line);
      continue;
    }
    if (!ReadLine(in, &line)) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      pending = true;  // perhaps the next device
      continue;
    }
    const std::string class_text = Trim(line.substr(0, colon));
    std::string description = line.substr(colon + 1);
    size_t paren = description.rfind('(');
    if (paren != std::string::npos) description.resize(paren);
    description = Trim(description);
    if (!KindMatches(class_text, kind)) {
      pending = ReadLine(in, &line);
      continue;
    }

    PciDevice device;
    if (description.find("Unknown") != std::string::npos) {
      if (!ReadLine(in, &line)) break;
      size_t at = line.find("Vendor id");
      uint16_t vendor = 0, product = 0;
      if (at == std::string::npos || !HexField(line, &at, &vendor) || !HexField(line, &at, &product)) {
        pending = true;
        continue;
      }
      for (int i = 0; i < rows; ++i)
        if (table[i].vendor == vendor && table[i].device == product)
          device.candidates.push_back({table[i].pattern, table[i].module});
    } else {
      size_t longest = 0;
      for (int i = 0; i < rows; ++i)
        if (description.find(table[i].pattern) != std::string::npos)
          longest = std::max(longest, strlen(table[i].pattern));
      for (int i = 0; longest > 0 && i < rows; ++i)
        if (strlen(table[i].pattern) == longest && description.find(table[i].pattern) != std::string::npos)
          device.candidates.push_back({table[i].pattern, table[i].module});
    }
    if (device.candidates.empty()) {
      if (class_text.find(kNonVga) != std::string::npos) {
        pending = ReadLine(in, &line);
        continue;
      }
      device.candidates.push_back({"UNKNOWN", "UNKNOWN"});
    }
    devices->push_back(std::move(device));
    ++count;
    pending = ReadLine(in, &line);
  }
  return count;
}

int pci_probe(int kind, std::vector<PciDevice>* devices) {
  FilePtr in(fopen(ConsoleProcPath("pci").c_str(), "r"));
  if (in == nullptr) return -1;
  return pci_probe_stream(in.get(), kind, devices);
}
