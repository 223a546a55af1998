// Disk image files for the partition table tests, made and read back by the
// real partitioning tools (sfdisk for MBR, sgdisk for GPT).
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/process.h"
#include "tests/support/tmpdir.h"

namespace zqtest {

// Makes a sparse image file of `mib` MiB. True on success.
inline bool MakeBlankImage(const std::string& path, int mib) {
  return RunShell("rm -f " + ShellQuote(path.c_str()) + " && truncate -s " + std::to_string(mib) + "M " +
                  ShellQuote(path.c_str())) == 0;
}

// A sparse image of `mib` MiB partitioned by sfdisk from the script (one
// partition a line, "label: dos" is added). True on success.
inline bool MakeSfdiskImage(const std::string& path, int mib, const std::string& script) {
  if (!MakeBlankImage(path, mib)) return false;
  return RunShell("printf '%s' " + ShellQuote(("label: dos\n" + script).c_str()) + " | sfdisk -q --no-reread " +
                  ShellQuote(path.c_str()) + " >/dev/null 2>&1") == 0;
}

// A sparse image of `mib` MiB given a new GPT by sgdisk with the arguments.
inline bool MakeSgdiskImage(const std::string& path, int mib, const std::string& args) {
  if (!MakeBlankImage(path, mib)) return false;
  return RunShell("sgdisk -o " + args + " " + ShellQuote(path.c_str()) + " >/dev/null 2>&1") == 0;
}

// One partition as sfdisk --dump reports it (absolute start).
struct DumpedPartition {
  int number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  std::string type;
};

// The partitions of an MBR image as sfdisk --dump lists them.
inline std::vector<DumpedPartition> SfdiskDump(const std::string& image) {
  std::string out;
  RunShell("sfdisk --dump " + ShellQuote(image.c_str()) + " 2>/dev/null", &out);
  std::vector<DumpedPartition> parts;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, image.size(), image) != 0) continue;
    DumpedPartition p;
    char type[16] = {};
    if (sscanf(line.c_str() + image.size(), "%d : start= %" SCNu64 ", size= %" SCNu64 ", type=%15[0-9a-f]",
               &p.number, &p.start, &p.size, type) == 4) {
      p.type = type;
      parts.push_back(p);
    }
  }
  return parts;
}

// The first `n` bytes of a file at `offset`.
inline std::string ReadBytesAt(const std::string& path, uint64_t offset, size_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

}  // namespace zqtest
