// Times the mapping of found disks onto missing saved ones
// (MapFoundToMissingDevices) on made-up descriptions, built in memory and
// compared (CompareConfig) before the clock starts:
//   shrunk K   K saved disks B whose own disk has come up under the name of
//              another saved disk C and shrunk below B's record, C's disk
//              gone, and a new disk under B's old name; plus one disk in
//              place: 2K+1 saved disks. Each B stays on its own disk and
//              the Cs take the new disks, in list order: each C the one
//              under its B's old name.
//   crossed K  the same, with the new disks' names in the other order than
//              the Cs' (the first C's B had the last name): each B kept on
//              its own disk in turn pairs every C before it again.
//   inplace N  N saved disks, all found as they were.
// Every disk has one partition. Prints "<seconds> <saved disks> <pairs>":
// the best of ROUNDS runs (default 3), each on a description built anew,
// and the number of "Replacing Device" lines the last run said (K for
// shrunk and crossed, 0 for inplace), which shows that the layout was mapped as
// described. The mapping's lines go to a temporary file, not the terminal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/compare.h"

namespace {

// A disk of the description at path with its kernel name, id name, size and
// partition 1 (its path the disk's with "1" after it).
void AddDisk(bmconfig* c, const std::string& path, const std::string& kernel_name, const std::string& id,
             int64_t blocks) {
  auto d = AllocDevice();
  d->path = path;
  d->basename = kernel_name;
  d->idname = id;
  d->flags = DEV_DISK | DEV_LISTED;
  d->major = 8;
  d->nblocks = blocks;
  device* dev = InsertDevice(c, std::move(d));
  auto p = AllocPartition();
  p->path = path + "1";
  p->idname = id + "-part1";
  p->number = 1;
  p->flags = PART_LISTED | PART_IN_DISK;
  p->type = "83";
  p->major = 8;
  p->minor = 1;
  p->nsectors = blocks / 2;
  p->start = 2048;
  AppendDevicePartition(dev, InsertPartition(c, std::move(p)));
}

std::string Name(const char* prefix, int k, const char* suffix) {
  char text[64];
  snprintf(text, sizeof text, "%s%05d%s", prefix, k, suffix);
  return text;
}

// The saved and found descriptions of a layout (see above).
void Build(bool shrunk, bool crossed, int count, bmconfig* saved, bmconfig* found) {
  AddDisk(saved, "/dev/sda", "sda", "ROOT", 1000);
  AddDisk(found, "/dev/sda", "sda", "ROOT", 1000);
  for (int k = 0; k < count; k++) {
    std::string b = Name("k", crossed ? count - 1 - k : k, "b");  // B's old kernel name, now the new disk's
    std::string c = Name("k", k, "c");                            // C's name, now B's shrunk disk's
    if (!shrunk) {
      AddDisk(saved, "/dev/" + b, b, Name("B-", k, ""), 1000);
      AddDisk(found, "/dev/" + b, b, Name("B-", k, ""), 1000);
      continue;
    }
    // As ResolveIdNames leaves it: B's record under the name its id name
    // now has, with its old kernel name.
    AddDisk(saved, "/dev/" + c, c, Name("C-", k, ""), 1000);
    AddDisk(saved, "/dev/" + c, b, Name("B-", k, ""), 1000);
    AddDisk(found, "/dev/" + c, c, Name("B-", k, ""), 500);
    AddDisk(found, "/dev/" + b, b, Name("N-", k, ""), 2000);
  }
}

int CountLines(FILE* f, const char* start) {
  rewind(f);
  int n = 0;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) n += strncmp(line, start, strlen(start)) == 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bool crossed = argc >= 3 && strcmp(argv[1], "crossed") == 0;
  bool shrunk = argc >= 3 && (strcmp(argv[1], "shrunk") == 0 || crossed);
  bool inplace = argc >= 3 && strcmp(argv[1], "inplace") == 0;
  int count = argc >= 3 ? atoi(argv[2]) : 0;
  int rounds = argc >= 4 ? atoi(argv[3]) : 3;
  if ((!shrunk && !inplace) || count <= 0 || rounds <= 0 || argc > 4) {
    fprintf(stderr, "usage: zq_mapping_bench shrunk K | crossed K | inplace N [ROUNDS]\n");
    return 1;
  }
  if (inplace) count--;  // the disk in place that every layout has
  FILE* said = tmpfile();
  if (said == nullptr || fflush(stderr) != 0) return 1;
  int saved_stderr = dup(2);
  if (saved_stderr < 0) return 1;
  double best = 0;
  size_t disks = 0;
  for (int round = 0; round < rounds; round++) {
    auto saved = CreateConfig();
    auto found = CreateConfig();
    Build(shrunk, crossed, count, saved.get(), found.get());
    disks = saved->devices.size();
    if (ftruncate(fileno(said), 0) != 0 || dup2(fileno(said), 2) < 0) return 1;
    rewind(said);
    CompareConfig(found.get(), saved.get());
    auto t0 = std::chrono::steady_clock::now();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    fflush(stderr);
    dup2(saved_stderr, 2);
    best = round == 0 ? s.count() : std::min(best, s.count());
  }
  printf("%.6f %zu %d\n", best, disks, CountLines(said, "Replacing Device "));
  return 0;
}
