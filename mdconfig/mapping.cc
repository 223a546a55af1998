// Maps the new disks of the found machine onto the saved disks that are
// missing from it.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mdconfig/compare.h"

namespace {

// Disks that the mapping never offers or fills: removable media, md arrays
// and holder devices.
constexpr uint32_t kNotMapped = DEV_REMOVABLE | DEV_MD | DEV_HOLDER;

// The disks of the list that have the disk bit and none of `skip`, each
// announced with `what` ("%s %s (%s)\n": path, id name), then listed with
// its size after `listed` ("%s %s: %lld blocks\n").
std::vector<device*> UnmatchedDisks(const bmconfig* config, uint32_t skip, const char* what,
                                    const char* listed) {
  std::vector<device*> disks;
  for (device* d : config->devices) {
    if (!(d->flags & DEV_DISK) || (d->flags & skip)) continue;
    fprintf(stderr, "%s %s (%s)\n", what, TextShown(d->path), TextShown(d->idname));
    disks.push_back(d);
  }
  for (const device* d : disks) {
    fprintf(stderr, "%s %s: %" PRId64 " blocks\n", listed, TextShown(d->path), d->nblocks);
  }
  return disks;
}

// The saved disk m takes over the identity of the found disk f: its path
// and base name, its id name and disk path when f has them, its flags,
// major, minor and size.
void TakeIdentity(device* m, const device* f) {
  m->path = f->path;
  m->basename = f->basename;
  if (!TextEmpty(f->idname)) m->idname = f->idname;
  if (!TextEmpty(f->diskpath)) m->diskpath = f->diskpath;
  m->flags = f->flags;
  m->major = f->major;
  m->minor = f->minor;
  m->nblocks = f->nblocks;
}

// The partition records of the disk d: those of its list, then every other
// partition of its description that names d as its disk (a record of the
// whole disk: a file system or volume on it).
std::vector<partition*> DiskRecords(const device* d) {
  std::vector<partition*> parts = d->partitions;
  if (d->owner == nullptr) return parts;
  for (partition* p : d->owner->partitions) {
    if (p->dev == d && std::find(parts.begin(), parts.end(), p) == parts.end()) parts.push_back(p);
  }
  return parts;
}

// The name a partition record p of the disk d takes when d is at
// disk_path: the kernel's name of its partition number there
// (PartitionDevicePath), or disk_path itself for a record of the whole disk
// (number 0, not in d's list).
std::string NameOnDisk(const device* d, const std::string& disk_path, const partition* p) {
  bool listed = std::find(d->partitions.begin(), d->partitions.end(), p) != d->partitions.end();
  if (p->number == 0 && !listed) return disk_path;
  return PartitionDevicePath(disk_path, p->number);
}

// The partition record p of the disk d becomes `now`: "Replacing Partition
// %s with %s\n", its path and the names that stand for it
// (SetPartitionPath), the device's major, and the device's minor plus its
// number.
void MoveOnDisk(const device* d, partition* p, const std::string& now) {
  fprintf(stderr, "Replacing Partition %s with %s\n", TextShown(p->path), now.c_str());
  SetPartitionPath(p, now);
  p->major = d->major;
  p->minor = d->minor + p->number;
}

// The missing saved disk m takes over the identity of the found disk f, and
// its partition records are renamed after f (NameOnDisk).
void TakeOver(device* m, const device* f) {
  fprintf(stderr, "Replacing Device %s with %s\n", TextShown(m->path), TextShown(f->path));
  TakeIdentity(m, f);
  for (partition* p : DiskRecords(m)) MoveOnDisk(m, p, NameOnDisk(m, TextShown(m->path), p));
}

// Each partition record of the disk d whose name is not the one d gives it
// (no id name of its own moved it where d now is) is renamed after d.
void PartitionsFollowDisk(device* d) {
  for (partition* p : DiskRecords(d)) {
    std::string now = NameOnDisk(d, TextShown(d->path), p);
    if (!p->path || *p->path != now) MoveOnDisk(d, p, now);
  }
}

// The saved disk m is the found disk f (the same id name): it keeps its own
// record, takes f's identity, and its partitions follow it.
void KeepOwnDisk(device* m, const device* f) {
  fprintf(stderr, "Found Device %s as %s by its id name %s: it keeps its own layout\n", TextShown(m->path),
          TextShown(f->path), TextShown(m->idname));
  TakeIdentity(m, f);
  PartitionsFollowDisk(m);
}

// One step of the pairing, printed and carried out once the whole pairing
// is known: "Device %s - %s\n" (missing, found), then what became of it.
struct Step {
  // kPlaced: f has the id name of the saved device m, which is not missing
  // or cannot take it; f is offered to no missing disk.
  enum Kind { kPassedOver, kTooSmall, kPair, kPlaced } kind;
  device* m;
  device* f;
  bool by_id = false;     // f has m's id name: it is m's own disk, never withheld
  bool withheld = false;  // a pair left out: m would end under a name kept by another saved disk
};

// Whether pairing the missing disk m with the found disk f renames m:
// kernel names differ, or the paths do (a by-id name moved the saved disk to
// where its own disk is; a disk that is paired with another one then still
// has to move).
bool PairRenames(const device* m, const device* f) {
  return m->basename != f->basename || m->path != f->path;
}

// Whether the step is a pair that renames its missing disk (PairRenames).
bool Renames(const Step& s) {
  if (s.kind != Step::kPair || s.withheld) return false;
  return PairRenames(s.m, s.f);
}

// Leaves out every pair that would put its missing disk under a name that
// another saved disk of the pairing keeps: one not paired, or one whose own
// pair was left out (that disk then keeps its old name, which may be the
// name another pair would give). Repeated until no such name is held twice.
// Saved devices that the pairing never maps (removable media, md arrays,
// holders) hold no name against a pair: one that ends under a paired disk's
// name is renamed afterwards (RenameDisplacedDevices).
void WithholdClashingPairs(const bmconfig* saved, std::vector<Step>& steps) {
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, int> held;
    std::map<const device*, const Step*> renamed;
    for (const Step& s : steps) {
      if (Renames(s)) renamed[s.m] = &s;
    }
    for (const device* d : saved->devices) {
      if (d->flags & kNotMapped) continue;
      auto it = renamed.find(d);
      const Text& name = it != renamed.end() ? it->second->f->path : d->path;
      if (name) held[*name]++;
    }
    for (Step& s : steps) {
      if (!Renames(s) || s.by_id || !s.f->path || held[*s.f->path] < 2) continue;
      s.withheld = true;
      changed = true;
    }
  }
}

// The settled pairing: its steps in the order they are printed, and the
// found disk of each saved disk it pairs (none of its pairs withheld).
struct Pairing {
  std::vector<Step> steps;
  std::map<const device*, const device*> paired;

  // The saved disk whose own disk (by its id name) f is, too small for its
  // record, when the pairing gives it another disk; none otherwise.
  const device* LeftOwnDisk(const device* f) const {
    for (const Step& s : steps) {
      if (s.kind == Step::kTooSmall && s.by_id && s.f == f && paired.count(s.m) != 0) return s.m;
    }
    return nullptr;
  }
  // Whether the saved disk m is found by its id name on a disk too small
  // for its record.
  bool OnOwnSmallDisk(const device* m) const {
    for (const Step& s : steps) {
      if (s.kind == Step::kTooSmall && s.by_id && s.m == m) return true;
    }
    return false;
  }
};

// The pairing of the missing saved disks with the unexpected found ones (the
// rules above MapFoundToMissingDevices), settled by WithholdClashingPairs.
// A disk of `stay` whose own disk is too small for it stays unpaired there
// and goes on to no later pass. Prints nothing and changes no record.
Pairing PairDisks(const bmconfig* saved, const std::vector<device*>& extra,
                  const std::vector<device*>& missing, const std::set<const device*>& stay) {
  Pairing plan;
  std::vector<Step>& steps = plan.steps;
  std::vector<bool> extra_used(extra.size(), false);
  std::vector<bool> missing_done(missing.size(), false);
  for (size_t i = 0; i < missing.size(); i++) {
    if (TextEmpty(missing[i]->idname)) continue;
    for (size_t j = 0; j < extra.size(); j++) {
      if (extra_used[j] || extra[j]->idname != missing[i]->idname) continue;
      bool fits = extra[j]->nblocks >= missing[i]->nblocks;
      steps.push_back({fits ? Step::kPair : Step::kTooSmall, missing[i], extra[j], true});
      extra_used[j] = true;
      missing_done[i] = fits || stay.count(missing[i]) != 0;
      break;
    }
  }
  for (size_t j = 0; j < extra.size(); j++) {
    if (extra_used[j] || TextEmpty(extra[j]->idname)) continue;
    if (device* own = FindDeviceById(saved, extra[j]->idname->c_str())) {
      steps.push_back({Step::kPlaced, own, extra[j], true});
      extra_used[j] = true;
    }
  }
  for (size_t i = 0; i < missing.size(); i++) {
    if (missing_done[i]) continue;
    for (size_t j = 0; j < extra.size(); j++) {
      if (extra_used[j] || TextEmpty(missing[i]->basename) || missing[i]->basename != extra[j]->basename)
        continue;
      if (extra[j]->nblocks < missing[i]->nblocks) break;
      steps.push_back({Step::kPair, missing[i], extra[j]});
      extra_used[j] = true;
      missing_done[i] = true;
      break;
    }
  }

  size_t i = 0;
  size_t j = 0;
  for (;;) {
    while (i < missing.size() && missing_done[i]) i++;
    while (j < extra.size() && extra_used[j]) j++;
    if (i >= missing.size() || j >= extra.size()) break;
    if (missing[i]->nblocks == 0) {
      steps.push_back({Step::kPassedOver, missing[i], extra[j]});
      i++;
      continue;
    }
    if (extra[j]->nblocks < missing[i]->nblocks) {
      steps.push_back({Step::kTooSmall, missing[i], extra[j]});
      j++;
      continue;
    }
    steps.push_back({Step::kPair, missing[i], extra[j]});
    missing_done[i++] = true;
    extra_used[j++] = true;
  }

  WithholdClashingPairs(saved, steps);
  for (const Step& s : steps) {
    if (s.kind == Step::kPair && !s.withheld) plan.paired[s.m] = s.f;
  }
  return plan;
}

// Whether `name` is the path of the disk at disk_path or the kernel's name
// of one of its partitions (PartitionDevicePath of some number).
bool NameOnDiskPath(const std::string& disk_path, const std::string& name) {
  if (disk_path.empty() || name.compare(0, disk_path.size(), disk_path) != 0) return false;
  if (name.size() == disk_path.size()) return true;
  size_t at = disk_path.size();
  if (isdigit(static_cast<unsigned char>(disk_path.back()))) {
    if (name[at] != 'p') return false;
    at++;
  }
  if (at == name.size()) return false;
  for (; at < name.size(); at++) {
    if (!isdigit(static_cast<unsigned char>(name[at]))) return false;
  }
  return true;
}

// The found disk that one of `names` names (its path, the kernel's name of
// one of its partitions, or a found partition on it) when that disk has the
// id name of a saved device other than d, and not d's own; none otherwise.
const device* AnothersDiskNamed(const bmconfig* found, const bmconfig* saved, const device* d,
                                const std::vector<std::string>& names) {
  std::vector<const device*> under;  // the disks of the found partitions of those names
  for (const std::string& name : names) {
    const partition* p = FindPartition(found, name.c_str());
    if (p != nullptr && p->dev != nullptr) under.push_back(p->dev);
  }
  for (const device* f : found->devices) {
    if (!f->path || TextEmpty(f->idname) || f->idname == d->idname) continue;
    bool named = std::find(under.begin(), under.end(), f) != under.end();
    for (const std::string& name : names) named = named || NameOnDiskPath(*f->path, name);
    if (!named) continue;
    for (const device* s : saved->devices) {
      if (s != d && s->idname == f->idname) return f;
    }
  }
  return nullptr;
}

// The names the saved device d ends under when the pairing is carried out
// (as PrintAndTake does): its path, then the path of each of its partition
// records (DiskRecords). A disk renamed by its pair takes its found disk's
// path, one left on its own disk too small for it keeps its own, and the
// partition records of either follow it (NameOnDisk); other names stay.
std::vector<std::string> PlannedNames(const Pairing& plan, const device* d) {
  std::vector<std::string> names = {TextShown(d->path)};
  auto pair = plan.paired.find(d);
  bool follows = false;
  if (pair != plan.paired.end()) {
    follows = PairRenames(d, pair->second);
    if (follows) names[0] = TextShown(pair->second->path);
  } else {
    follows = plan.OnOwnSmallDisk(d);
  }
  for (const partition* p : DiskRecords(d)) {
    if (follows) {
      names.push_back(NameOnDisk(d, names[0], p));
    } else if (p->path) {
      names.push_back(*p->path);
    }
  }
  return names;
}

// A saved device whose records would name a found disk that is another
// saved device's by its id name.
struct Misplaced {
  device* d;
  const device* f;
};

// The check over the settled pairing, before any of it is carried out: every
// saved device whose planned names (PlannedNames) name a found disk with the
// id name of another saved device (AnothersDiskNamed), in list order.
std::vector<Misplaced> RecordsOnAnothersDisk(const bmconfig* found, const bmconfig* saved,
                                             const Pairing& plan) {
  std::vector<Misplaced> out;
  for (device* d : saved->devices) {
    if (!d->path) continue;
    if (const device* f = AnothersDiskNamed(found, saved, d, PlannedNames(plan, d))) out.push_back({d, f});
  }
  return out;
}

// "Not offering Device %s for a missing disk: ...\n" for a found disk that
// is the saved device m by its id name.
void SayPlaced(const device* m, const device* f) {
  fprintf(stderr, "Not offering Device %s for a missing disk: it is expected device %s by its id name %s\n",
          TextShown(f->path), TextShown(m->path), TextShown(f->idname));
}

// Prints the step and carries it out; m_paired: whether the pairing gives
// the step's missing disk a disk (in this step or a later one).
void PrintAndTake(const Step& s, bool m_paired) {
  if (s.kind == Step::kPlaced) {
    SayPlaced(s.m, s.f);
    return;
  }
  fprintf(stderr, "Device %s - %s\n", TextShown(s.m->path), TextShown(s.f->path));
  if (s.kind == Step::kTooSmall) {
    fputs("Found disk is too small to replace any Expected disks\n", stderr);
    if (s.by_id) {
      SayPlaced(s.m, s.f);
      // Left unpaired where its by-id name put it: its partitions follow.
      if (!m_paired) PartitionsFollowDisk(s.m);
    }
  } else if (s.withheld) {
    fprintf(
        stderr,
        "Not replacing Device %s with %s: another expected device keeps that name; both are left unpaired\n",
        TextShown(s.m->path), TextShown(s.f->path));
  } else if (s.by_id) {
    if (Renames(s)) KeepOwnDisk(s.m, s.f);
  } else if (Renames(s)) {
    TakeOver(s.m, s.f);
  }
}

// The name a displaced record takes: its path with "/dev/" (or the leading
// '/') replaced by "/dev/displaced/" ("/dev/displaced<k>/" from the second
// try on). No kernel or udev makes such a name, so it names no disk or
// partition of the machine.
std::string DisplacedPath(const std::string& path, int attempt) {
  size_t skip = path.rfind("/dev/", 0) == 0 ? 5 : path.rfind('/', 0) == 0 ? 1 : 0;
  std::string rest = path.substr(skip);
  return "/dev/displaced" + (attempt > 1 ? std::to_string(attempt) : std::string()) + "/" + rest;
}

// Of the saved devices that hold one name, the one that keeps it: the one
// with the id name of the disk found under that name (its twin, or one
// renamed after it by id or by a pair), else the one paired with that disk,
// else the first in list order.
device* KeeperOfName(const std::vector<device*>& holders, const device* f,
                     const std::map<const device*, const device*>& paired) {
  if (f != nullptr && !TextEmpty(f->idname)) {
    for (device* d : holders) {
      if (d->idname == f->idname) return d;
    }
  }
  if (f != nullptr) {
    for (device* d : holders) {
      auto it = paired.find(d);
      if (it != paired.end() && it->second == f) return d;
    }
  }
  return holders.front();
}

// Renames every saved device that holds a name another saved device keeps
// (see KeeperOfName), then every device of `misplaced` not renamed yet, with
// its partitions (those of its list and those that name it as their disk),
// to names under /dev/displaced (DisplacedPath) that no saved device or
// partition holds. The records stay in the description and every reference
// to them follows: a file system, md array, volume group or boot loader that
// uses the device or its partitions names it by its new name in what is
// written. Said on stderr, one line a record.
void RenameDisplacedDevices(const bmconfig* found, bmconfig* saved,
                            const std::map<const device*, const device*>& paired,
                            const std::vector<Misplaced>& misplaced) {
  std::map<std::string, std::vector<device*>> holders;
  std::set<std::string> device_names;
  std::set<std::string> partition_names;
  for (device* d : saved->devices) {
    if (!d->path) continue;
    holders[*d->path].push_back(d);
    device_names.insert(*d->path);
  }
  for (const partition* p : saved->partitions) {
    if (p->path) partition_names.insert(*p->path);
  }
  std::set<const device*> renamed;
  // The device d, whose path is name, and its partitions move to the first
  // /dev/displaced folder where none of their names is taken; `why` ends
  // the device's line.
  auto displace = [&](device* d, const std::string& name, const std::string& why) {
    std::vector<partition*> parts = DiskRecords(d);
    auto free_at = [&](int attempt) {
      if (device_names.count(DisplacedPath(name, attempt)) != 0) return false;
      for (const partition* p : parts) {
        if (p->path && partition_names.count(DisplacedPath(*p->path, attempt)) != 0) return false;
      }
      return true;
    };
    int attempt = 1;
    while (!free_at(attempt)) attempt++;
    std::string now = DisplacedPath(name, attempt);
    fprintf(stderr, "RenameDisplacedDevices: Renaming Device %s to %s: %s\n", name.c_str(), now.c_str(),
            why.c_str());
    d->path = now;
    std::string base = now.substr(5);
    std::replace(base.begin(), base.end(), '/', '!');
    d->basename = base;
    device_names.insert(now);
    renamed.insert(d);
    for (partition* p : parts) {
      if (!p->path) continue;
      std::string part_now = DisplacedPath(*p->path, attempt);
      fprintf(stderr, "RenameDisplacedDevices: Renaming Partition %s to %s\n", p->path->c_str(),
              part_now.c_str());
      SetPartitionPath(p, part_now);
      partition_names.insert(std::move(part_now));
    }
  };
  for (const auto& [name, list] : holders) {
    if (list.size() < 2) continue;
    const device* keeper = KeeperOfName(list, FindDeviceByPath(found, name.c_str()), paired);
    for (device* d : list) {
      if (d != keeper) displace(d, name, "another expected device keeps that name");
    }
  }
  for (const Misplaced& w : misplaced) {
    if (renamed.count(w.d) != 0 || !w.d->path) continue;
    displace(w.d, *w.d->path,
             "it names found device " + std::string(TextShown(w.f->path)) + ", which has the id name " +
                 TextShown(w.f->idname) + " of another expected device");
  }
}

}  // namespace

std::string PartitionDevicePath(const std::string& devpath, int number) {
  bool digit = !devpath.empty() && isdigit(static_cast<unsigned char>(devpath.back()));
  return devpath + (digit ? "p" : "") + std::to_string(number);
}

void RenamePartition(device* d, partition* p) {
  MoveOnDisk(d, p, PartitionDevicePath(TextShown(d->path), p->number));
}

// Pairing rules:
// - A missing disk and the found disk with its id name are one disk (it
//   grew, or changed in a way the comparison does not take as equal): they
//   pair first, and the saved disk keeps its own record under the found
//   disk's name (KeepOwnDisk). When that disk is now too small for the
//   record, it is said; the disk is offered to no other missing disk, and
//   the record goes on to the passes below like any missing disk's (when
//   they give it no disk, its partitions follow it to the name its id name
//   gave it), unless that leaves another saved record on its disk (the
//   check below). A found disk with the id name of any saved device (a by-id
//   rename has already placed that device on it) is never offered to
//   another missing disk.
// - A missing disk and a found disk with the same kernel name stand for each
//   other: they pair next, and nothing is renamed unless a by-id name had
//   moved the missing disk to another path. The found disk is never
//   offered to another missing disk, which would then share its name (and
//   its partitions' names) with the one that keeps it. A found disk of the
//   same name that is too small is no pair: both go on to the list-order
//   pairing below, which reports it as too small.
// - The rest pair in list order. A missing disk of size 0 is passed over
//   (the next missing disk is tried with the same found disk); a found disk
//   smaller than the missing one is passed over (the next found disk is
//   tried for the same missing disk); otherwise the missing disk takes the
//   found one's identity and both lists move on.
// - A disk renamed takes its partition records along: those of its list,
//   and those of the whole disk, which take its own path; each with the
//   names that stand for it (SetPartitionPath).
// - Over the whole pairing, no two saved disks it maps may end under one
//   name: a pair that would rename its missing disk to a name another such
//   saved disk keeps is left out, and both of its disks stay unpaired (never
//   offered again). A disk paired with its own is never left out. The pairs
//   are printed and carried out once this is settled. A saved device the
//   pairing never maps (a removable medium, an md array, a holder) blocks no
//   pair.
// - One check over the settled pairs, whatever pass made them: no saved
//   device may end under a name, its own or one of its partition records',
//   that names a found disk with the id name of another saved device (the
//   disk, a kernel name of one of its partitions, or a found partition on
//   it). Where a record would, and that disk is the own disk of a saved disk
//   too small for it that the passes gave another disk, the pairing is made
//   again with that saved disk kept on its own disk (it goes on to no later
//   pass); the new pairing stands when it gives the record left there a
//   disk, else the first stands. Each saved disk is kept so once at most.
//   This is settled before anything is printed or carried out.
// - Then no two saved devices may hold one name, whatever renamed them (a
//   pair, or the by-id names resolved before): the one that stands for the
//   disk found under that name keeps it, and every other is renamed under
//   /dev/displaced with its partitions (RenameDisplacedDevices); so is every
//   record the check still finds on another saved disk's disk. configB.xml,
//   config.dumpB and mdadm.conf then name each disk once and none of them
//   names this machine's disk for a disk it is not.
void MapFoundToMissingDevices(bmconfig* found, bmconfig* saved) {
  std::vector<device*> extra =
      UnmatchedDisks(found, DEV_MATCHED_FOUND | kNotMapped, "Found unexpected device", "Found");
  std::vector<device*> missing =
      UnmatchedDisks(saved, DEV_MATCHED_SAVED | kNotMapped, "Did not find expected device", "Missing");
  if (extra.size() < missing.size()) fputs("There are more disks missing than found!\n", stderr);

  // The check over the settled pairs (see above): a pairing made again
  // keeps a saved disk on its own too-small disk so that the record left
  // there may take the disk it took; it stands when it does.
  std::set<const device*> stay;
  std::set<const device*> tried;
  Pairing plan = PairDisks(saved, extra, missing, stay);
  std::vector<Misplaced> misplaced;
  for (;;) {
    misplaced = RecordsOnAnothersDisk(found, saved, plan);
    const device* left = nullptr;
    const device* own = nullptr;
    for (const Misplaced& w : misplaced) {
      own = plan.LeftOwnDisk(w.f);
      if (own != nullptr && tried.count(own) == 0) {
        left = w.d;
        break;
      }
    }
    if (left == nullptr) break;
    tried.insert(own);
    stay.insert(own);
    Pairing again = PairDisks(saved, extra, missing, stay);
    if (again.paired.count(left) != 0) {
      plan = std::move(again);
    } else {
      stay.erase(own);
    }
  }

  for (const Step& s : plan.steps) PrintAndTake(s, plan.paired.count(s.m) != 0);
  for (const device* m : missing) {
    if (plan.paired.count(m) == 0 && m->nblocks != 0) {
      fputs("Unable to map all Found drives to Missing Drives\n", stderr);
      break;
    }
  }
  RenameDisplacedDevices(found, saved, plan.paired, misplaced);
  MapApplications(saved);
}
