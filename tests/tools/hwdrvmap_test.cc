// hwdrvmap's map reader and matcher over fixture files, and a live run over
// this machine's own PCI devices (cross-checked with /sys and lspci -n).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "runtime/fd.h"
#include "tests/support/tmpdir.h"
#include "tests/tools/tool_run.h"
#include "tools/hwdrvmap/module_map.h"

using zqtest::Q;
using zqtest::RunBash;
using zqtest::RunResult;
using zqtest::TempDir;

namespace {

const std::string kHwdrvmap = ZQ_BINARY_DIR "/tools/hwdrvmap/hwdrvmap";

// The heading and line layout of a kernel modules.pcimap.
const char kPcimap[] =
    "# pci module         vendor     device     subvendor  subdevice  class      class_mask driver_data\n"
    "3c59x                0x000010b7 0x00005900 0xffffffff 0xffffffff 0x00000000 0x00000000 0x0\n"
    "e1000                0x00008086 0x0000100e 0xffffffff 0xffffffff 0x00000000 0x00000000 0x0\n"
    "e1000e_old           0x00008086 0x0000100e 0xffffffff 0xffffffff 0x00000000 0x00000000 0x0\n"
    "virtio_pci           0x00001af4 0xffffffff 0xffffffff 0xffffffff 0x00000000 0x00000000 0x0\n"
    "anyvendor            0xffffffff 0x00001000 0xffffffff 0xffffffff 0x00000000 0x00000000 0x0\n"
    "\n"
    "a_module_name_that_is_far_longer_than_thirty_one_characters 0x00001234 0x00005678 0 0 0 0 0\n"
    "shortline 0x10de 0x1234\n"
    "badvendor 0x10zz 0x1234 0 0 0 0 0\n";

// The /proc/bus/pci/devices layout: bus/devfn, vendor<<16|device, irq, ...
const char kDevices[] =
    "0000\t10b75900\t0\t               0\t               0\n"
    "0008\t8086100e\t0\t      4000000004\t               0\tvirtio-pci\n"
    "0010\t1af41000\t0\t               0\n"  // only a wildcard row names it
    "0018\t12345678\t0\n"
    "0020\t10de1234\t0\n"
    "0028\tnothex\t0\n"
    "0030\t99999999\t0\n";  // no module

// The entries the fixture map yields, newest first.
std::string Names(const zqhw::ModuleList& list) {
  std::string s;
  for (const zqhw::ModuleMap& m : list.entries()) {
    char line[80];
    snprintf(line, sizeof line, "%s %x %x\n", m.name, m.vendor, m.device);
    s += line;
  }
  return s;
}

FilePtr MemoryFile(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return FilePtr(f);
}

std::string Slurp(FILE* f) {
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

}  // namespace

TEST(HwdrvmapMap, ReadsEveryLineThatStartsWithNameVendorDevice) {
  zqhw::ModuleList list;
  FilePtr map = MemoryFile(kPcimap);
  zqhw::read_module_map(map.get(), &list);
  // The heading is skipped as a whole: its words never become entries and
  // never swallow the first module's name. Long names are cut to 31.
  EXPECT_EQ(Names(list),
            "shortline 10de 1234\n"
            "a_module_name_that_is_far_longe 1234 5678\n"
            "anyvendor ffffffff 1000\n"
            "virtio_pci 1af4 ffffffff\n"
            "e1000e_old 8086 100e\n"
            "e1000 8086 100e\n"
            "3c59x 10b7 5900\n");
  EXPECT_EQ(strlen(list.entries().front().name), 9u);

  zqhw::ModuleMap m;
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"mod 10b7 5900", true},       {"mod 0X10B7 0x5900 junk", true}, {"mod 0x10b7", false},
      {"mod 0x 0x1", false},         {"mod 0x1ffffffff 0x1", false},   {"mod -1 1", false},
      {"   ", false},                {"mod 12g4 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zqhw::parse_module_map_line(c.line, &m), c.ok) << c.line;
  EXPECT_STREQ(zqhw::new_module(std::string(300, 'x'), 1, 2).name, std::string(31, 'x').c_str());
}

TEST(HwdrvmapMap, PrintsExactMatchesNewestFirst) {
  zqhw::ModuleList list;
  FilePtr map = MemoryFile(kPcimap);
  zqhw::read_module_map(map.get(), &list);
  FilePtr devices = MemoryFile(kDevices);
  FilePtr out(tmpfile());
  FilePtr err(tmpfile());
  zqhw::print_device_modules(devices.get(), list, out.get(), err.get());
  // Two rows for 8086:100e print the later first; wildcard rows match nothing.
  EXPECT_EQ(Slurp(out.get()),
            "3c59x\n"
            "e1000e_old\n"
            "e1000\n"
            "a_module_name_that_is_far_longe\n"
            "shortline\n");
  EXPECT_EQ(Slurp(err.get()), "Failed to scan the pciid\n");

  // A device line past 1023 characters: the rest is passed over, not taken
  // for another line.
  FilePtr longline = MemoryFile("0000\t10de1234\t" + std::string(3000, '0') + "\n0008\t10b75900\n");
  FilePtr out2(tmpfile());
  FilePtr err2(tmpfile());
  zqhw::print_device_modules(longline.get(), list, out2.get(), err2.get());
  EXPECT_EQ(Slurp(out2.get()), "shortline\n3c59x\n");
  EXPECT_EQ(Slurp(err2.get()), "");
}

TEST(HwdrvmapProgram, MissingMapPrintsNothing) {
  RunResult r = RunBash(kHwdrvmap + "; echo status $?");
  EXPECT_EQ(r.out, "status 0\n");
  r = RunBash(kHwdrvmap + " /no/such/map; echo status $?");
  EXPECT_EQ(r.out, "status 0\n");
}

// The machine's own devices: every device that /sys lists gets a module row
// in a fixture map, and hwdrvmap (reading /proc/bus/pci/devices) must print
// exactly those rows; lspci -n, where installed, must list the same ids.
TEST(HwdrvmapProgram, LiveDevicesOfThisMachine) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::multiset<std::string> ids;
  if (fs::is_directory("/sys/bus/pci/devices", ec)) {
    for (const auto& e : fs::directory_iterator("/sys/bus/pci/devices", ec)) {
      std::ifstream v(e.path() / "vendor");
      std::ifstream d(e.path() / "device");
      std::string vendor, device;
      if (v >> vendor && d >> device) ids.insert(vendor.substr(2) + ":" + device.substr(2));
    }
  }
  if (ids.empty() || !fs::exists(zqhw::kPciDevices, ec)) GTEST_SKIP() << "no PCI devices visible here";

  TempDir dir("hwdrvmap");
  std::string map = "# pci module  vendor  device  subvendor  subdevice  class  class_mask  driver_data\n";
  std::multiset<std::string> expected;
  for (const std::string& id : std::set<std::string>(ids.begin(), ids.end())) {
    std::string name = "mod_" + id.substr(0, 4) + "_" + id.substr(5);
    map += name + " 0x0000" + id.substr(0, 4) + " 0x0000" + id.substr(5) +
           " 0xffffffff 0xffffffff 0x00000000 0x00000000 0x0\n";
  }
  for (const std::string& id : ids) expected.insert("mod_" + id.substr(0, 4) + "_" + id.substr(5));
  ASSERT_TRUE(zqtest::WriteFile(dir.file("map"), map));

  RunResult r = RunBash(kHwdrvmap + " " + Q(dir.file("map")));
  ASSERT_EQ(r.status, 0) << r.out;
  std::multiset<std::string> printed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) printed.insert(line);
  EXPECT_EQ(printed, expected) << r.out;

  RunResult lspci = RunBash("command -v lspci >/dev/null && lspci -n");
  if (lspci.status == 0) {
    std::multiset<std::string> from_lspci;
    std::istringstream ls(lspci.out);
    for (std::string line; std::getline(ls, line);) {
      std::istringstream words(line);
      std::string slot, cls, id;
      if (words >> slot >> cls >> id) from_lspci.insert(id);
    }
    EXPECT_EQ(from_lspci, ids) << lspci.out;
  }
}
