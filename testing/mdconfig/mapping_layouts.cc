// mapping_layouts FROM TO [--show]: made-up layouts of saved and found disks,
// one for each seed in [FROM, TO), each compared (CompareConfig) and mapped
// (MapFoundToMissingDevices). Prints for each seed "<seed> <shape> <length>
// <hash>": a hash of what the mapping said on stderr and of the text dumps of
// both descriptions afterwards; with --show, that text itself. Built from
// the public interface of the model alone, so that testing/mdconfig/
// mapping_diff.sh can build it with an earlier commit too and compare.
//
// The shapes (by seed): small and larger layouts of disks whose names, kernel
// names, id names, sizes (a few that repeat, or rising in small steps) and
// flags collide at random, a found disk now and then the twin of a saved one
// (perhaps grown or shrunk); and families of groups as the keeps of the
// mapping meet them: a saved disk whose own disk has come up, too small for
// it, under the name of another saved disk left there, and a new disk, with
// sizes that rise in small steps, records too large for any new disk, new
// disks under the names of saved disks in place, more disks of one kernel
// name, and the groups' names in either order; missing disks too large for
// any new disk listed before graded ones (a keep frees a disk they fit),
// keeps that stand among pairs withheld because saved disks in place keep
// the new disks' names, and keeps that stand among pairs withheld because
// missing disks keep the new disks' names (with new disks that take those
// missing disks elsewhere, and lists no longer in the order of their
// names, as by-id names resolved after discovery leave them).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/compare.h"
#include "mdconfig/config_dump.h"

namespace {

// splitmix64: the same numbers from a seed on every machine and library.
// (No call takes two of them in its arguments, whose order the compiler
// chooses: each is drawn in a statement of its own.)
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
};

struct Layout {
  Random random;
  bmconfig* saved;
  bmconfig* found;
  int minor = 0;

  // A disk at path with its kernel name, id name (absent now and then when
  // empty), size, flags and `parts` partitions, mostly under the kernel's
  // names, some physical volumes; now and then a record of the whole disk.
  device* Disk(bmconfig* c, const std::string& path, const std::string& kernel_name, const std::string& id,
               int64_t blocks, uint32_t flags, int parts) {
    auto d = AllocDevice();
    d->path = path;
    d->basename = kernel_name;
    if (!id.empty() || random.Chance(50)) d->idname = id;
    d->flags = flags;
    d->major = 8;
    d->minor = 16 * (minor++ % 16);
    d->nblocks = blocks;
    if (random.Chance(20)) d->diskpath = "pci-" + id;
    device* dev = InsertDevice(c, std::move(d));
    for (int k = 1; k <= parts; k++) {
      auto p = AllocPartition();
      int number = random.Chance(85) ? k : random.Below(5);
      std::string part_path = random.Chance(90) ? PartitionDevicePath(path, number)
                                                : "/dev/mapper/v" + std::to_string(random.Below(4));
      p->path = part_path;
      p->number = number;
      p->flags = PART_LISTED | PART_IN_DISK;
      p->type = "83";
      p->major = 8;
      p->minor = number;
      p->nsectors = 10 + k;
      p->start = 2048 * k;
      if (random.Chance(20)) {
        p->flags |= PART_PV;
        p->pv = AllocPhyVolume();
        p->pv->pvname = part_path;
        p->pv->vgname = "vg";
      }
      AppendDevicePartition(dev, InsertPartition(c, std::move(p)));
    }
    if (random.Chance(8)) {
      auto p = AllocPartition();
      p->path = path;
      p->number = 0;
      p->type = "83";
      p->dev = dev;
      InsertPartition(c, std::move(p));
    }
    return dev;
  }

  // A found partition on the found disk d: a mapper volume or a kernel name.
  void FoundPartitionOn(device* d) {
    auto p = AllocPartition();
    p->path = random.Chance(50) ? "/dev/mapper/v" + std::to_string(random.Below(4))
                                : PartitionDevicePath(*d->path, 1 + random.Below(3));
    p->number = 1;
    p->type = "8e";
    p->dev = d;
    InsertPartition(found, std::move(p));
  }

  // The saved disk's twin among the found disks, at path, of the size given.
  void Twin(const device* s, const std::string& path, const std::string& kernel_name, int64_t blocks) {
    device* f = Disk(found, path, kernel_name, TextShown(s->idname), blocks, DEV_DISK | DEV_LISTED, 0);
    for (const partition* p : s->partitions) {
      auto q = AllocPartition();
      q->path = p->path;
      q->number = p->number;
      q->type = p->type;
      q->nsectors = p->nsectors;
      q->start = p->start;
      q->flags = PART_LISTED | PART_IN_DISK;
      if (p->pv) {
        q->pv = AllocPhyVolume();
        q->pv->pvname = p->pv->pvname;
        q->pv->vgname = p->pv->vgname;
      }
      AppendDevicePartition(f, InsertPartition(found, std::move(q)));
    }
  }
};

const char* const kNames[] = {"sda", "sdb",     "sdc",     "sdd",  "sde",       "sdf",  "sdg",
                              "sdh", "nvme0n1", "nvme0n2", "sdb1", "nvme0n1p2", "sdab", "xvda"};
const int64_t kSizes[] = {0, 50, 100, 100, 150, 200, 300, 1000};

uint32_t Flags(Random& random) {
  int x = random.Below(100);
  if (x < 4) return DEV_DISK | DEV_LISTED | DEV_REMOVABLE;
  if (x < 8) return DEV_DISK | DEV_LISTED | DEV_MD;
  if (x < 12) return DEV_DISK | DEV_LISTED | DEV_HOLDER;
  if (x < 14) return DEV_LISTED;
  return DEV_DISK | DEV_LISTED;
}

// Up to `scale` saved and found disks whose names and id names collide.
void Mixed(Layout& l, int scale) {
  Random& random = l.random;
  int saved_disks = random.Below(scale + 1);
  int found_disks = random.Below(scale + 1);
  int names = 8 + random.Below(6);
  int sizes = random.Below(3);
  auto name = [&] { return std::string(kNames[random.Below(names)]); };
  auto size = [&](int i) -> int64_t {
    if (sizes == 0) return kSizes[random.Below(8)];
    if (sizes == 1) return 100 + 2 * i + random.Below(3);
    return random.Chance(10) ? 0 : 100 + random.Below(20);
  };
  const std::vector<std::string> ids = {"", "A", "B", "C", "D", "E", "F", "G", "H"};
  auto id = [&] { return ids[random.Below(static_cast<int>(ids.size()))]; };
  std::vector<device*> saved;
  for (int i = 0; i < saved_disks; i++) {
    std::string n = name();
    std::string kernel_name = random.Chance(20) ? name() : n;
    std::string i_d = id();
    int64_t blocks = size(i);
    uint32_t flags = Flags(random);
    int parts = random.Below(3);
    saved.push_back(l.Disk(l.saved, "/dev/" + n, kernel_name, i_d, blocks, flags, parts));
  }
  for (int i = 0; i < found_disks; i++) {
    if (!saved.empty() && random.Chance(25)) {
      const device* s = saved[random.Below(static_cast<int>(saved.size()))];
      int64_t blocks = s->nblocks;
      int change = random.Below(4);
      if (change == 1) blocks /= 2;
      if (change == 2) blocks++;
      std::string path = random.Chance(60) ? *s->path : "/dev/" + name();
      l.Twin(s, path, random.Chance(80) ? path.substr(5) : name(), blocks);
      continue;
    }
    std::string n = name();
    char fresh[16];  // an id name of its own
    snprintf(fresh, sizeof fresh, "N%d", i);
    std::string i_d = random.Chance(30) ? id() : std::string(fresh);
    uint32_t flags = random.Chance(90) ? DEV_DISK | DEV_LISTED : Flags(random);
    std::string kernel_name = random.Chance(85) ? n : name();
    int64_t blocks = size(i) + (random.Chance(50) ? 50 : 0);
    device* f = l.Disk(l.found, "/dev/" + n, kernel_name, i_d, blocks, flags, random.Below(2));
    if (random.Chance(15)) l.FoundPartitionOn(f);
  }
}

// `groups` groups of a saved disk B whose own disk has come up, too small,
// where a saved disk C was, and a new disk; kind 1 leans to records too
// large for any new disk, kind 2 to new disks under names that saved disks
// in place keep.
void Groups(Layout& l, int kind, int groups) {
  Random& random = l.random;
  bool shrunk = random.Chance(40);  // new disks under the Bs' old kernel names, as bench/mapping_bench.cc's
  bool b_first = !shrunk && random.Chance(50);  // the Bs before the Cs in list order
  bool crossed = random.Chance(40);             // the new disks' names in the other order
  bool same_name = shrunk || random.Chance(30);
  int step_b = random.Below(4);
  int step_c = random.Below(4);
  int step_n = random.Below(4);
  static const int kSlack[] = {-1, 0, 0, 1, 1, 2, 5, 50, 5000};
  int slack = kSlack[random.Below(9)];
  if (random.Chance(50)) step_n = std::max(step_n, step_c);
  int too_large = kind == 1 ? 30 + random.Below(50) : random.Chance(30) ? random.Below(20) : 0;  // % of Cs
  int held = kind == 2 ? 30 + random.Below(60) : random.Chance(30) ? random.Below(20) : 0;  // % of new disks
  int removable = kind == 1 ? random.Below(40) : 0;     // % of Cs that are removable media
  int more = random.Chance(40) ? random.Below(60) : 0;  // % of groups with more disks of B's kernel name
  device* root = l.Disk(l.saved, "/dev/sdz", "sdz", "ROOT", 1000, DEV_DISK | DEV_LISTED, 1);
  l.Twin(root, "/dev/sdz", "sdz", 1000);
  char text[64];
  auto name = [&](const char* prefix, int k, const char* suffix) {
    snprintf(text, sizeof text, "%s%04d%s", prefix, k, suffix);
    return std::string(text);
  };
  for (int k = 0; k < groups; k++) {
    int kb = crossed ? groups - 1 - k : k;
    std::string c = name(b_first ? "z" : "g", k, "c");
    std::string b_path = b_first ? "/dev/" + name("a", k, "") : "/dev/" + c;
    std::string b_name = same_name ? name("g", kb, "b") : name("a", k, "");
    int64_t b_blocks = 10000 + step_b * k;
    int64_t c_blocks = random.Chance(too_large) ? 900000 : 10000 + step_c * k;
    if (random.Chance(80)) {
      l.Disk(l.saved, b_path, b_name, name("B-", k, ""), b_blocks, DEV_DISK | DEV_LISTED, 1);
      uint32_t c_flags = random.Chance(removable) ? DEV_DISK | DEV_REMOVABLE : DEV_DISK | DEV_LISTED;
      l.Disk(l.saved, "/dev/" + c, c, name("C-", k, ""), c_blocks, c_flags, 1);
    } else {
      l.Disk(l.saved, "/dev/" + c, c, name("C-", k, ""), c_blocks, DEV_DISK | DEV_LISTED, 1);
      l.Disk(l.saved, b_path, b_name, name("B-", k, ""), b_blocks, DEV_DISK | DEV_LISTED, 1);
    }
    device* own =
        l.Disk(l.found, "/dev/" + c, c, name("B-", k, ""), 1 + random.Below(500), DEV_DISK | DEV_LISTED, 0);
    if (random.Chance(10)) l.FoundPartitionOn(own);
    std::string new_path;
    if (random.Chance(held)) {
      // Under the name of a saved disk in place, found under another name.
      new_path = "/dev/" + name("h", k, "");
      l.Disk(l.saved, new_path, name("h", k, ""), name("H-", k, ""), 77, DEV_DISK | DEV_LISTED, 0);
      l.Disk(l.found, "/dev/" + name("y", k, ""), name("y", k, ""), name("H-", k, ""), 77,
             DEV_DISK | DEV_LISTED, 0);
    } else {
      new_path = same_name ? "/dev/" + name("g", kb, "b") : "/dev/" + name("n", kb, "");
    }
    int64_t new_blocks = 10000 + step_n * kb + slack + (random.Chance(10) ? -5 : 0);
    if (random.Chance(5)) new_blocks = 0;
    l.Disk(l.found, new_path, new_path.substr(5), name("N-", k, ""), new_blocks, DEV_DISK | DEV_LISTED,
           random.Below(2));
    if (random.Chance(10)) {  // a missing disk of size 0, or one more missing disk
      std::string m_name = random.Chance(50) ? b_name : name("m", k, "");
      l.Disk(l.saved, "/dev/" + name("m", k, ""), m_name, "", random.Chance(50) ? 0 : 10000 + k,
             DEV_DISK | DEV_LISTED, 1);
    }
    if (random.Chance(more)) {  // more disks of B's old kernel name, missing and found
      int disks = 1 + random.Below(3);
      for (int x = 0; x < disks; x++) {
        std::string path = "/dev/" + name("q", k * 4 + x, "");
        if (random.Chance(50)) {
          int64_t blocks = 9990 + random.Below(30);
          l.Disk(l.saved, path, b_name, "", blocks, DEV_DISK | DEV_LISTED, random.Below(2));
        } else {
          std::string found_path = random.Chance(30) ? "/dev/" + name("h", k, "") : path;
          int64_t blocks = 9990 + random.Below(40);
          l.Disk(l.found, found_path, b_name, name("Q-", k * 4 + x, ""), blocks, DEV_DISK | DEV_LISTED,
                 random.Below(2));
        }
      }
    }
    if (random.Chance(5)) {  // one more new disk
      l.Disk(l.found, "/dev/" + name("p", k, ""), name("p", k, ""), name("P-", k, ""),
             10000 + random.Below(200), DEV_DISK | DEV_LISTED, 0);
    }
  }
}

// `groups` groups as above, with no new disk that a C fits but the ones
// keeping a B frees: a disk F under B's old kernel name that B takes by
// name, the largest of the layout or not. Missing disks L, large enough for
// the Fs only, are listed before (or among) missing disks G whose sizes rise
// in small steps as the new disks N's do, so that each keep lets an L take
// an F and the Gs behind it the Ns (or not, where the Fs come after the Ns).
void Blocks(Layout& l, int groups) {
  Random& random = l.random;
  const int64_t large = 1000000;
  device* root = l.Disk(l.saved, "/dev/sdz", "sdz", "ROOT", 1000, DEV_DISK | DEV_LISTED, 1);
  l.Twin(root, "/dev/sdz", "sdz", 1000);
  bool f_late = random.Chance(30);  // the Fs' names after the Ns'
  int blocks = 1 + random.Below(3);
  int step_g = random.Below(4);
  int step_n = random.Below(4);
  static const int kSlack[] = {-1, 0, 1, 2, 5};
  int slack = kSlack[random.Below(5)];
  int c_fit = random.Below(100);  // % of Cs that fit a new disk
  char text[64];
  auto name = [&](const char* prefix, int k, const char* suffix) {
    snprintf(text, sizeof text, "%s%04d%s", prefix, k, suffix);
    return std::string(text);
  };
  for (int b = 0; b < blocks; b++) {
    int at = b == 0 ? -1 : random.Below(groups + 1);  // listed after that G
    std::string path = at < 0 ? name("/dev/aa", b, "") : name("/dev/ag", at, "z") + std::to_string(b);
    int64_t blocks_l = random.Chance(80) ? large : large + 1 + random.Below(3);
    l.Disk(l.saved, path, path.substr(5), "L" + std::to_string(b), blocks_l, DEV_DISK | DEV_LISTED, 1);
  }
  for (int k = 0; k < groups; k++) {
    std::string g = name("ag", k, "");
    std::string b = name(f_late ? "zb" : "b", k, "");
    std::string c = name("c", k, "");
    std::string n = name("n", k, "");
    l.Disk(l.saved, "/dev/" + g, g, name("G-", k, ""), 10000 + step_g * k, DEV_DISK | DEV_LISTED, 1);
    int64_t c_blocks = random.Chance(c_fit) ? 10000 + random.Below(5) : 2 * large;
    l.Disk(l.saved, "/dev/" + c, c, name("C-", k, ""), c_blocks, DEV_DISK | DEV_LISTED, 1);
    bool own_name = random.Chance(20);  // B's record under its own old name, not C's
    l.Disk(l.saved, "/dev/" + (own_name ? b : c), b, name("B-", k, ""), 1000, DEV_DISK | DEV_LISTED, 1);
    l.Disk(l.found, "/dev/" + c, c, name("B-", k, ""), 500, DEV_DISK | DEV_LISTED, 0);
    int64_t f_blocks = random.Chance(85) ? large + random.Below(4) : 5000;
    l.Disk(l.found, "/dev/" + b, b, name("F-", k, ""), f_blocks, DEV_DISK | DEV_LISTED, random.Below(2));
    int64_t n_blocks = random.Chance(5) ? 0 : 10000 + step_n * k + slack;
    l.Disk(l.found, "/dev/" + n, n, name("N-", k, ""), n_blocks, DEV_DISK | DEV_LISTED, random.Below(2));
  }
}

// `groups` groups of a saved disk B whose own disk has come up, too small,
// where a saved disk C was, a new disk E under a name of its own, and a new
// disk N under the name of a saved disk H in place (found under another
// name by its id name): a pair that would rename a missing disk to it is
// withheld. The Bs take the Es, the Cs the Ns, and each keep moves every
// pair after it onto the disk before its own, the C left on the kept B's
// disk taking the last E (sizes alike, or not quite).
void Standing(Layout& l, int groups) {
  Random& random = l.random;
  device* root = l.Disk(l.saved, "/dev/sdz", "sdz", "ROOT", 1000, DEV_DISK | DEV_LISTED, 1);
  l.Twin(root, "/dev/sdz", "sdz", 1000);
  bool mixed = random.Chance(30);                      // the Ns' names among the Es'
  int odd = random.Chance(50) ? random.Below(30) : 0;  // % of disks of another size
  char text[64];
  auto name = [&](const char* prefix, int k, const char* suffix) {
    snprintf(text, sizeof text, "%s%04d%s", prefix, k, suffix);
    return std::string(text);
  };
  auto size = [&] { return random.Chance(odd) ? 9990 + random.Below(20) : 10000; };
  for (int k = 0; k < groups; k++) {
    std::string c = name("c", k, "");
    std::string h = mixed ? name("e", k, "h") : name("h", k, "");
    l.Disk(l.saved, "/dev/" + name("b", k, ""), name("b", k, ""), name("B-", k, ""), size(),
           DEV_DISK | DEV_LISTED, 1);
    l.Disk(l.saved, "/dev/" + c, c, name("C-", k, ""), size(), DEV_DISK | DEV_LISTED, 1);
    l.Disk(l.found, "/dev/" + c, c, name("B-", k, ""), 500, DEV_DISK | DEV_LISTED, 0);
    int parts = random.Below(2);
    l.Disk(l.found, "/dev/" + name("e", k, ""), name("e", k, ""), name("E-", k, ""), size(),
           DEV_DISK | DEV_LISTED, parts);
    if (random.Chance(90)) {
      l.Disk(l.saved, "/dev/" + h, h, name("H-", k, ""), 77, DEV_DISK | DEV_LISTED, 0);
      l.Disk(l.found, "/dev/" + name("y", k, ""), name("y", k, ""), name("H-", k, ""), 77,
             DEV_DISK | DEV_LISTED, 0);
    }
    parts = random.Below(2);
    l.Disk(l.found, "/dev/" + h, h, name("N-", k, ""), size(), DEV_DISK | DEV_LISTED, parts);
  }
}

// `groups` groups of a saved disk B whose own disk has come up, too small,
// where a saved disk C was, and a new disk N under B's old kernel name,
// which B takes by name; and missing disks W with new disks under their
// names (another kernel name, or now and then the same), which a C that
// takes one leaves withheld while its W keeps the name. Keeping a B lets
// its C take N and moves every pair after it along the Ws' names. Now and
// then a W has no such disk, two disks come up under its name, a W takes a
// disk by its kernel name elsewhere, a saved disk in place is found under
// the name a W's partition has or would have on a disk at the W's name,
// another saved disk has the W's name too, a W's own disk has come up too
// small, new disks of names of their own come up among the Ws' (a W that
// takes one leaves its name), sizes differ, a saved disk in place keeps a
// new disk's name, or Ws are renamed after the lists were made (as
// ResolveIdNames renames records), so that the lists are no longer in the
// order of their names.
void Kept(Layout& l, int groups) {
  Random& random = l.random;
  device* root = l.Disk(l.saved, "/dev/sdz", "sdz", "ROOT", 1000, DEV_DISK | DEV_LISTED, 1);
  l.Twin(root, "/dev/sdz", "sdz", 1000);
  const int64_t size = 10000;
  // Of the disks, or of the Ws, in percent: of another size; without a
  // disk under their name; with two; those disks of the W's kernel name; a
  // disk of the W's kernel name elsewhere; a new disk of a name of its own;
  // renamed; the W's partition's name another's disk; the W's name another
  // saved disk's too; the W's own disk come up too small.
  int odd = random.Chance(40) ? random.Below(30) : 0;
  int gone = random.Chance(40) ? random.Below(40) : 0;
  int twice = random.Chance(20) ? random.Below(20) : 0;
  int own_name = random.Chance(30) ? random.Below(30) : 0;
  int elsewhere = random.Chance(30) ? random.Below(30) : 0;
  int fresh = random.Chance(40) ? random.Below(30) : 0;
  int renamed = random.Chance(25) ? random.Below(60) : 0;
  int named = random.Chance(30) ? random.Below(30) : 0;
  int shared = random.Chance(20) ? random.Below(20) : 0;
  int own_disk = random.Chance(30) ? random.Below(50) : 0;
  bool ws_first = random.Chance(25);  // the Ws' names before the Cs'
  char text[64];
  auto name = [&](const char* prefix, int k, const char* suffix) {
    snprintf(text, sizeof text, "%s%04d%s", prefix, k, suffix);
    return std::string(text);
  };
  auto sized = [&](int64_t blocks) { return random.Chance(odd) ? blocks - 10 + random.Below(21) : blocks; };
  if (random.Chance(50)) {
    // A saved disk in place under "keep", and a new disk under that name.
    device* keep = l.Disk(l.saved, "/dev/keep", "keep", "KEEP", size, DEV_DISK | DEV_LISTED, 1);
    l.Twin(keep, "/dev/keep", "keep", size);
    l.Disk(l.found, "/dev/keep", "keepx", "KEEPX", sized(3 * size / 2), DEV_DISK | DEV_LISTED, 0);
  }
  std::vector<device*> ws;
  for (int k = 0; k < groups; k++) {
    std::string b = name("b", k, "");
    std::string c = name("c", k, "");
    std::string w = name(ws_first ? "a" : "w", k, "");
    l.Disk(l.saved, "/dev/" + c, c, name("C-", k, ""), sized(size), DEV_DISK | DEV_LISTED, 1);
    l.Disk(l.saved, "/dev/" + c, b, name("B-", k, ""), sized(size), DEV_DISK | DEV_LISTED, 1);
    device* own = l.Disk(l.found, "/dev/" + c, c, name("B-", k, ""), size / 2, DEV_DISK | DEV_LISTED, 0);
    if (random.Chance(5)) l.FoundPartitionOn(own);
    int parts = random.Below(2);
    l.Disk(l.found, "/dev/" + b, b, name("N-", k, ""), sized(3 * size / 2), DEV_DISK | DEV_LISTED, parts);
    parts = random.Below(2);
    ws.push_back(
        l.Disk(l.saved, "/dev/" + w, w, name("W-", k, ""), sized(size), DEV_DISK | DEV_LISTED, parts));
    if (random.Chance(named)) {
      // A saved disk in place, found under the kernel's name of the first
      // partition of a disk at the W's name.
      device* z = l.Disk(l.saved, "/dev/" + name("z", k, ""), name("z", k, ""), name("Z-", k, ""), 77,
                         DEV_DISK | DEV_LISTED, 0);
      std::string at = PartitionDevicePath("/dev/" + w, 1);
      l.Twin(z, at, at.substr(5), 77);
    }
    if (random.Chance(shared)) {
      device* y =
          l.Disk(l.saved, "/dev/" + w, name("y", k, ""), name("Y-", k, ""), 77, DEV_DISK | DEV_LISTED, 0);
      l.Twin(y, random.Chance(50) ? "/dev/" + w : "/dev/" + name("y", k, ""), name("y", k, ""), 77);
    }
    if (random.Chance(own_disk)) {
      // Where another saved disk was, now and then.
      l.Disk(l.found, "/dev/" + name("o", k, ""), name("o", k, ""), name("W-", k, ""), size / 2,
             DEV_DISK | DEV_LISTED, 0);
      if (random.Chance(60)) {
        l.Disk(l.saved, "/dev/" + name("o", k, ""), name("o", k, ""), name("Q-", k, ""), sized(size),
               DEV_DISK | DEV_LISTED, 1);
      }
    }
    int disks = random.Chance(gone) ? 0 : random.Chance(twice) ? 2 : 1;
    for (int x = 0; x < disks; x++) {
      std::string kernel_name = random.Chance(own_name) ? w : name("wx", k, x == 0 ? "" : "y");
      parts = random.Below(2);
      l.Disk(l.found, "/dev/" + w, kernel_name, name("X-", k, x == 0 ? "" : "y"), sized(3 * size / 2),
             DEV_DISK | DEV_LISTED, parts);
    }
    if (random.Chance(elsewhere)) {
      l.Disk(l.found, "/dev/" + name("u", k, ""), w, name("U-", k, ""), sized(3 * size / 2),
             DEV_DISK | DEV_LISTED, 0);
    }
    if (random.Chance(fresh)) {
      l.Disk(l.found, "/dev/" + name(ws_first ? "a" : "w", k, "v"), name("v", k, ""), name("V-", k, ""),
             sized(3 * size / 2), DEV_DISK | DEV_LISTED, 0);
    }
  }
  // Some Ws take each other's names in a shuffled order, now and then one
  // a name of no disk.
  std::vector<device*> moved;
  for (device* w : ws) {
    if (random.Chance(renamed)) moved.push_back(w);
  }
  std::vector<Text> names;
  for (const device* w : moved) names.push_back(w->path);
  for (size_t k = names.size(); k > 1; k--) std::swap(names[k - 1], names[random.Below(static_cast<int>(k))]);
  for (size_t k = 0; k < moved.size(); k++) {
    moved[k]->path = random.Chance(10) ? Text("/dev/" + name("r", random.Below(groups), "")) : names[k];
  }
}

// What the mapping says for the seed's layout, then both descriptions.
std::string Said(uint64_t seed, int* shape) {
  Layout l{{seed * 0x2545F4914F6CDD1DULL + 12345}, nullptr, nullptr};
  auto saved = CreateConfig();
  auto found = CreateConfig();
  l.saved = saved.get();
  l.found = found.get();
  *shape = l.random.Below(13);
  if (*shape < 4) {
    Mixed(l, 6 + l.random.Below(8));
  } else if (*shape < 5) {
    Mixed(l, 30 + l.random.Below(60));
  } else if (*shape < 7) {
    Groups(l, *shape - 5, 1 + l.random.Below(40));
  } else if (*shape < 8) {
    Groups(l, 2, 1 + l.random.Below(40));
  } else if (*shape < 10) {
    int groups = 1 + l.random.Below(15);
    Groups(l, l.random.Below(3), groups);
    Mixed(l, 8);
  } else if (*shape < 11) {
    Blocks(l, 1 + l.random.Below(40));
    if (l.random.Chance(30)) Mixed(l, 8);
  } else if (*shape < 12) {
    Standing(l, 1 + l.random.Below(40));
    if (l.random.Chance(30)) Mixed(l, 8);
  } else {
    Kept(l, 1 + l.random.Below(40));
    if (l.random.Chance(30)) Mixed(l, 8);
  }
  FILE* said = tmpfile();
  if (said == nullptr || fflush(stderr) != 0) exit(1);
  int saved_stderr = dup(2);
  if (saved_stderr < 0 || dup2(fileno(said), 2) < 0) exit(1);
  CompareConfig(found.get(), saved.get());
  MapFoundToMissingDevices(found.get(), saved.get());
  DumpConfig(stderr, saved.get());
  DumpConfig(stderr, found.get());
  fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  std::string text;
  rewind(said);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, said)) > 0) text.append(chunk, n);
  fclose(said);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--show") != 0)) {
    fprintf(stderr, "usage: mapping_layouts FROM TO [--show]\n");
    return 2;
  }
  uint64_t from = strtoull(argv[1], nullptr, 10);
  uint64_t to = strtoull(argv[2], nullptr, 10);
  for (uint64_t seed = from; seed < to; seed++) {
    int shape = 0;
    std::string text = Said(seed, &shape);
    if (argc == 4) {
      fputs(text.c_str(), stdout);
      continue;
    }
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char ch : text) hash = (hash ^ ch) * 1099511628211ULL;
    printf("%llu %d %zu %016llx\n", static_cast<unsigned long long>(seed), shape, text.size(),
           static_cast<unsigned long long>(hash));
  }
  return 0;
}
