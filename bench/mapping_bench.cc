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
//   graded K   K saved disks B whose own disk has come up, shrunk, under
//              the name of another saved disk C, C's disk gone, and K new
//              disks under new names; the Bs' sizes rise in steps of 2
//              blocks and each new disk is 2 blocks larger than its B, so
//              that it fits that B and the next; the Bs come before the Cs
//              in list order, and between them one more missing disk X as
//              large as the largest new disk; plus one disk in place: 2K+2
//              saved disks. The Bs take the new disks; keeping a B on its
//              own disk moves every B after it onto the disk before its
//              own and frees the last one, which X takes, not the C left on
//              that B's disk: every keep is taken back.
//   blocked K  the same without X, the Cs larger than every new disk: the
//              pass stops at the first C (2K+1 saved disks).
//   withhold K the same without X, the Cs small, and the largest new disk
//              under the name of a saved disk in place (found under another
//              name by its id name), so that a C paired with it is not
//              renamed to it (2K+2 saved disks).
//   unblock K  one missing disk L first in list order, too large for
//              every new disk, then K missing disks G of graded sizes, each
//              fitting the next new disk N (sizes as the Bs' and Ns' of
//              graded); and K saved disks B whose own disk has come up,
//              shrunk, under the name of another saved disk C (B's record
//              under that name, as ResolveIdNames leaves it, with its old
//              kernel name), C's disk gone, C larger than every disk, and
//              a disk F as large as L under each B's old kernel name: 3K+2
//              saved disks. The Bs take the Fs by name and L ends the
//              list-order pass; keeping a B on its own disk frees its F, L
//              takes it and the Gs the Ns behind it, C gets nothing, and
//              every keep is taken back.
//   twoblocks K the same with a second disk as large as L half-way down
//              the Gs (3K+3 saved disks): each keep pairs the Gs before
//              that one.
//   freedlate K the same as unblock with the Fs' names after the new
//              disks N's (3K+2 saved disks): the F a keep frees comes after
//              every N, so L takes it and the Gs behind L get nothing.
//   standing K K saved disks B and C as in graded, all of one size, new
//              disks E of that size under names of their own, and K more
//              new disks of that size under the names of saved disks in
//              place H (found under other names by their id names), listed
//              after the Es: 3K+1 saved disks. The Bs take the Es and the Cs
//              the disks under the Hs' names, withheld; each keep stands:
//              every pair after it moves onto the disk before its own, and
//              the C left on that B's disk takes the last E.
//   keepers K  K saved disks B and C as in shrunk, of 2,000,000 blocks, B's
//              own disk shrunk to half of that, and a new disk N of
//              3,000,000 blocks under each B's old kernel name, which B
//              takes by name; K missing disks W of 2,000,000 blocks, new
//              disks of 3,000,000 blocks under the names of W_2..W_K (with
//              kernel names of their own), and a saved disk in place under
//              "keep" with a new disk under that name too: 3K+2 saved disks.
//              The Cs take the disks under "keep" and the Ws' names,
//              withheld while each W keeps its name; each keep stands, its C
//              taking its N, and moves every pair after it, until the Ws
//              take the disks under their own names.
//   inplace N  N saved disks, all found as they were.
// Every disk has one partition, but the disks in place of withhold and
// standing and all but the Bs and Cs of keepers. Prints "<seconds> <saved
// disks> <pairs>": the best of ROUNDS runs (default 3), each on a
// description built anew, and the number of "Replacing Device" lines the
// last run said (K for shrunk, crossed, graded, blocked, unblock,
// twoblocks, freedlate and standing, K-1 for withhold, 2K-1 for keepers, 0
// for inplace), which shows that the layout was mapped as described. The
// mapping's lines go to a temporary file, not the terminal.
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
// partition 1 (its path the disk's with "1" after it), or none.
void AddDisk(bmconfig* c, const std::string& path, const std::string& kernel_name, const std::string& id,
             int64_t blocks, bool partition = true) {
  auto d = AllocDevice();
  d->path = path;
  d->basename = kernel_name;
  d->idname = id;
  d->flags = DEV_DISK | DEV_LISTED;
  d->major = 8;
  d->nblocks = blocks;
  device* dev = InsertDevice(c, std::move(d));
  if (!partition) return;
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

enum class Layout {
  kShrunk,
  kCrossed,
  kGraded,
  kBlocked,
  kWithhold,
  kUnblock,
  kTwoBlocks,
  kFreedLate,
  kStanding,
  kKeepers,
  kInPlace
};

// The saved and found descriptions of a layout (see above).
void Build(Layout layout, int count, bmconfig* saved, bmconfig* found) {
  AddDisk(saved, "/dev/sda", "sda", "ROOT", 1000);
  AddDisk(found, "/dev/sda", "sda", "ROOT", 1000);
  if (layout == Layout::kGraded || layout == Layout::kBlocked || layout == Layout::kWithhold) {
    const int64_t largest = 10000 + 2 * (count - 1) + 2;  // the last new disk
    for (int k = 0; k < count; k++) {
      std::string b = Name("b", k, "");  // B's name
      std::string c = Name("c", k, "");  // C's name, now B's shrunk disk's
      std::string n = Name("n", k, "");  // the new disk's
      AddDisk(saved, "/dev/" + b, b, Name("B-", k, ""), 10000 + 2 * k);
      AddDisk(saved, "/dev/" + c, c, Name("C-", k, ""), layout == Layout::kBlocked ? 2 * largest : 10000);
      AddDisk(found, "/dev/" + c, c, Name("B-", k, ""), 500);
      AddDisk(found, "/dev/" + n, n, Name("N-", k, ""), 10000 + 2 * k + 2);
    }
    if (layout == Layout::kGraded) AddDisk(saved, "/dev/bx", "bx", "X", largest);
    if (layout == Layout::kWithhold) {
      std::string n = Name("n", count - 1, "");
      AddDisk(saved, "/dev/" + n, n, "H", 777, false);
      AddDisk(found, "/dev/h", "h", "H", 777, false);
    }
    return;
  }
  if (layout == Layout::kUnblock || layout == Layout::kTwoBlocks || layout == Layout::kFreedLate) {
    const int64_t large = 1000000;  // L's size: only an F fits it
    AddDisk(saved, "/dev/aa", "aa", "L", large);
    if (layout == Layout::kTwoBlocks)
      AddDisk(saved, "/dev/" + Name("ag", count / 2, "z"), "agz", "L2", large);
    for (int k = 0; k < count; k++) {
      std::string g = Name("ag", k, "");
      std::string b = Name(layout == Layout::kFreedLate ? "zb" : "b", k, "");  // B's old kernel name, now F's
      std::string c = Name("c", k, "");  // C's name, now B's shrunk disk's
      std::string n = Name("n", k, "");
      AddDisk(saved, "/dev/" + g, g, Name("G-", k, ""), 10000 + 2 * k);
      AddDisk(saved, "/dev/" + c, c, Name("C-", k, ""), 2 * large);
      AddDisk(saved, "/dev/" + c, b, Name("B-", k, ""), 1000);
      AddDisk(found, "/dev/" + c, c, Name("B-", k, ""), 500);
      AddDisk(found, "/dev/" + b, b, Name("F-", k, ""), large);
      AddDisk(found, "/dev/" + n, n, Name("N-", k, ""), 10000 + 2 * k + 2);
    }
    return;
  }
  if (layout == Layout::kKeepers) {
    const int64_t blocks = 2000000;
    for (int k = 0; k < count; k++) {
      std::string b = Name("b", k, "");
      std::string c = Name("c", k, "");
      std::string w = Name("w", k, "");
      AddDisk(saved, "/dev/" + c, c, Name("C-", k, ""), blocks);
      AddDisk(saved, "/dev/" + c, b, Name("B-", k, ""), blocks);
      AddDisk(found, "/dev/" + c, c, Name("B-", k, ""), blocks / 2, false);
      AddDisk(found, "/dev/" + b, b, Name("N-", k, ""), blocks * 3 / 2, false);
      AddDisk(saved, "/dev/" + w, w, Name("W-", k, ""), blocks, false);
      if (k > 0) AddDisk(found, "/dev/" + w, Name("wx", k, ""), Name("X-", k, ""), blocks * 3 / 2, false);
    }
    AddDisk(saved, "/dev/keep", "keep", "KEEP", blocks, false);
    AddDisk(found, "/dev/keep", "keep", "KEEP", blocks, false);
    AddDisk(found, "/dev/keep", "keepx", "KEEPX", blocks * 3 / 2, false);
    return;
  }
  if (layout == Layout::kStanding) {
    for (int k = 0; k < count; k++) {
      std::string b = Name("b", k, "");
      std::string c = Name("c", k, "");
      std::string e = Name("e", k, "");
      std::string h = Name("h", k, "");
      std::string y = Name("y", k, "");
      AddDisk(saved, "/dev/" + b, b, Name("B-", k, ""), 10000);
      AddDisk(saved, "/dev/" + c, c, Name("C-", k, ""), 10000);
      AddDisk(found, "/dev/" + c, c, Name("B-", k, ""), 500);
      AddDisk(found, "/dev/" + e, e, Name("E-", k, ""), 10000);
      AddDisk(saved, "/dev/" + h, h, Name("H-", k, ""), 777, false);
      AddDisk(found, "/dev/" + y, y, Name("H-", k, ""), 777, false);
      AddDisk(found, "/dev/" + h, h, Name("N-", k, ""), 10000);
    }
    return;
  }
  for (int k = 0; k < count; k++) {
    bool crossed = layout == Layout::kCrossed;
    std::string b = Name("k", crossed ? count - 1 - k : k, "b");  // B's old kernel name, now the new disk's
    std::string c = Name("k", k, "c");                            // C's name, now B's shrunk disk's
    if (layout == Layout::kInPlace) {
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
  static const struct {
    const char* name;
    Layout layout;
  } kLayouts[] = {
      {"shrunk", Layout::kShrunk},       {"crossed", Layout::kCrossed},     {"graded", Layout::kGraded},
      {"blocked", Layout::kBlocked},     {"withhold", Layout::kWithhold},   {"unblock", Layout::kUnblock},
      {"twoblocks", Layout::kTwoBlocks}, {"freedlate", Layout::kFreedLate}, {"standing", Layout::kStanding},
      {"keepers", Layout::kKeepers},     {"inplace", Layout::kInPlace}};
  const auto* layout = argc >= 3 ? std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                                [&](const auto& l) { return strcmp(l.name, argv[1]) == 0; })
                                 : std::end(kLayouts);
  int count = argc >= 3 ? atoi(argv[2]) : 0;
  int rounds = argc >= 4 ? atoi(argv[3]) : 3;
  if (layout == std::end(kLayouts) || count <= 0 || rounds <= 0 || argc > 4) {
    fprintf(stderr,
            "usage: zq_mapping_bench shrunk K | crossed K | graded K | blocked K | withhold K | unblock K | "
            "twoblocks K | freedlate K | standing K | keepers K | inplace N [ROUNDS]\n");
    return 1;
  }
  if (layout->layout == Layout::kInPlace) count--;  // the disk in place that every layout has
  FILE* said = tmpfile();
  if (said == nullptr || fflush(stderr) != 0) return 1;
  int saved_stderr = dup(2);
  if (saved_stderr < 0) return 1;
  double best = 0;
  size_t disks = 0;
  for (int round = 0; round < rounds; round++) {
    auto saved = CreateConfig();
    auto found = CreateConfig();
    Build(layout->layout, count, saved.get(), found.get());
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
