// Maps the new disks of the found machine onto the saved disks that are
// missing from it.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mdconfig/compare.h"
#include "mdconfig/list_order_pass.h"

namespace {

using mdmodel::kNoIndex;
using mdmodel::ListOrderPass;
using mdmodel::UndoLog;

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

// The partition records of each saved disk: those of its list, then every
// other partition of the description that names it as its disk (a record
// of the whole disk: a file system or volume on it). Built once from the
// saved description, so that no question walks every partition; valid as
// long as no partition changes its disk and no disk its list (the mapping
// renames records only).
class DiskRecords {
 public:
  explicit DiskRecords(const bmconfig* saved) {
    std::set<std::pair<const device*, const partition*>> listed;
    for (const device* d : saved->devices) {
      for (const partition* p : d->partitions) listed.insert({d, p});
    }
    for (partition* p : saved->partitions) {
      if (p->dev != nullptr && listed.count({p->dev, p}) == 0) whole_[p->dev].push_back(p);
    }
  }

  // The records of the disk d, in that order.
  std::vector<partition*> Of(const device* d) const {
    std::vector<partition*> parts = d->partitions;
    auto it = whole_.find(d);
    if (it != whole_.end()) parts.insert(parts.end(), it->second.begin(), it->second.end());
    return parts;
  }

 private:
  std::unordered_map<const device*, std::vector<partition*>> whole_;  // records not in the disk's list
};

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
void TakeOver(device* m, const device* f, const DiskRecords& records) {
  fprintf(stderr, "Replacing Device %s with %s\n", TextShown(m->path), TextShown(f->path));
  TakeIdentity(m, f);
  for (partition* p : records.Of(m)) MoveOnDisk(m, p, NameOnDisk(m, TextShown(m->path), p));
}

// Each partition record of the disk d whose name is not the one d gives it
// (no id name of its own moved it where d now is) is renamed after d.
void PartitionsFollowDisk(device* d, const DiskRecords& records) {
  for (partition* p : records.Of(d)) {
    std::string now = NameOnDisk(d, TextShown(d->path), p);
    if (!p->path || *p->path != now) MoveOnDisk(d, p, now);
  }
}

// The saved disk m is the found disk f (the same id name): it keeps its own
// record, takes f's identity, and its partitions follow it.
void KeepOwnDisk(device* m, const device* f, const DiskRecords& records) {
  fprintf(stderr, "Found Device %s as %s by its id name %s: it keeps its own layout\n", TextShown(m->path),
          TextShown(f->path), TextShown(m->idname));
  TakeIdentity(m, f);
  PartitionsFollowDisk(m, records);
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

// The pairing of the missing saved disks with the unexpected found ones (the
// rules above MapFoundToMissingDevices), settled: a pair that would put its
// missing disk under a name another saved disk keeps is withheld. Disks are
// given by their index in the lists of missing and found (extra) disks.
//
// Keep(i) makes the passes again with the missing disk i kept on its own
// disk, too small for it, and Settle the withheld pairs. Only what that
// changes is made again: the same-name pass among the disks of i's kernel
// name, the list-order pass (ListOrderPass) where the change moves its rows
// otherwise than along the columns that still hold them, and the withheld
// pairs of the names those changes reach. WouldPair answers for one missing
// disk, before Settle, whether the settling would give it a disk: a keep
// that would not give the record left on the disk kept its disk is taken
// back unsettled.
// A found disk whose name is its own alone and names no disk that a saved
// device has by its id name (clean) is one that any missing disk takes
// alike: it never clashes and leaves no record on another's disk; the
// settling does not follow which missing disk takes it. Nor does it follow
// which one takes a found disk whose name a saved device that is not
// missing keeps and no missing disk has: every pair that would rename a
// missing disk to it is withheld, and the missing disk keeps its own name
// as one left unpaired does.
// The same holds in the list-order pass for a found disk, clean and the only
// one of its name, whose name one missing disk has (its keeper) and no
// other saved device the pairing maps, as long as the keeper keeps that name
// whatever is withheld (KeepsOwnName): it is unpaired, its pair leaves it
// under that name, or it takes a found disk whose name another keeps so,
// or a saved device not missing keeps, and is withheld (or takes its own).
// Every other missing disk that takes that disk in the pass is withheld;
// the keeper takes it, not withheld. A keeper is one that no found disk has
// by its id name and whose names name no found disk that another saved
// device has by its id name, so that the record check finds nothing of it
// whether it takes its disk or is withheld; and the keepers come in the
// order of their found disks, so that the pass, which keeps the order of
// both lists, never leaves keepers that keep their names only because each
// one's pair is withheld for the next one's name, round in a ring. Which
// names are kept so changes with the pairs of the keepers (Regroup). Every
// change goes through the undo log, so that the caller can take the
// pairing back.
// Prints nothing and changes no record.
class PairingPlan {
 public:
  static constexpr size_t kNone = kNoIndex;

  // The first pairing: no disk kept on its own disk. clean: for each found
  // disk, whether its path (with a partition's number after it or not)
  // names no found disk that has a saved device's id name, nor a found
  // partition on one. quiet(i): whether the names the missing disk i has
  // now (its path and its partition records') name no found disk that
  // another saved device has by its id name (as RecordCheck looks), asked
  // only of the disks that may keep a name (see above). The lists and the
  // log must outlive the plan.
  PairingPlan(const bmconfig* saved, const std::vector<device*>& extra, const std::vector<device*>& missing,
              const std::vector<char>& clean, const std::function<bool(size_t)>& quiet, UndoLog* log);

  // The found disk that the missing disk i is paired with (a pair not
  // withheld), or kNone.
  size_t Paired(size_t i) const {
    if (pair_[i] == kNone || withheld_[i]) return kNone;
    size_t j = PassPair(i);
    return pair_[i] != kAnyWithheld || j == kept_by_[i] ? j : kNone;
  }
  // Whether the missing disk i is found by its id name on a disk too small
  // for its record.
  bool OnOwnSmallDisk(size_t i) const { return own_[i] != kNone && !own_fits_[i]; }
  // The missing disk whose own disk (by its id name), too small for it, is
  // the found disk j; kNone when none.
  size_t SmallDiskOwner(size_t j) const { return small_owner_[j]; }
  // The found disk with the id name of the missing disk i, or kNone.
  size_t OwnDisk(size_t i) const { return own_[i]; }
  // Whether pairing the missing disk i with the found disk j renames i
  // (PairRenames).
  bool Renames(size_t i, size_t j) const {
    return missing_base_[i] != extra_base_[j] || missing_name_[i] != extra_name_[j];
  }
  // Makes the passes again with the missing disk i, which must be on its
  // own too-small disk (OnOwnSmallDisk), kept there: it goes on to no later
  // pass. The settled pairing (Paired) stays as it was until Settle.
  void Keep(size_t i);
  // Whether the missing disk i would have a pair not withheld once the
  // passes as they stand now were settled; settles nothing.
  bool WouldPair(size_t i) const;
  // Settles the pairing again after Keep: only what the changes of the
  // passes reach. Returns the missing disks whose pair may have changed.
  std::vector<size_t> Settle();
  // The steps of the pairing in the order they are printed: the pairs by id
  // name, the found disks placed by id name, the same-name pairs, then the
  // list-order steps; withheld pairs marked.
  std::vector<Step> Steps() const;

 private:
  // The pair of a missing disk as the settling holds it (pair_): a found
  // disk that any missing disk takes alike (see above), whichever it is.
  static constexpr size_t kAnyAlike = kNoIndex - 1;
  // The same for a found disk whose name a saved device keeps (see above),
  // which withholds any pair but one with the missing disk's own disk, or
  // with the keeper of its name.
  static constexpr size_t kAnyWithheld = kNoIndex - 2;
  // The missing and found disks of one kernel name for the same-name pass,
  // in list order: the missing disks not paired by id name, and the found
  // disks that no id name took.
  struct NameGroup {
    std::vector<size_t> missing;
    std::vector<size_t> extra;
  };

  // Whether the missing disk i is done before the list-order pass: paired
  // by id name or by name, or kept on its own disk.
  bool Done(size_t i) const { return own_fits_[i] || stay_[i] || by_name_[i] != kNone; }
  // Whether the found disk j is taken before the list-order pass.
  bool Taken(size_t j) const { return placed_[j] || own_of_[j] || name_pair_of_[j] != kNone; }
  // The pair of the missing disk i before any is withheld, or kNone.
  size_t PassPair(size_t i) const {
    if (own_fits_[i]) return own_[i];
    return by_name_[i] != kNone ? by_name_[i] : pass_->Pick(i);
  }
  // PassPair as the settling holds it: kAnyAlike for a found disk that any
  // missing disk takes alike, kAnyWithheld for one whose name another keeps
  // (a name a missing disk keeps: in the list-order pass only).
  size_t SettledPair(size_t i) const {
    size_t j = PassPair(i);
    if (j == kNone) return kNone;
    if (alike_[j]) return kAnyAlike;
    bool kept = kept_name_[j] && (keeper_[j] == kNone || by_name_[i] == kNone);
    return kept && !own_fits_[i] ? kAnyWithheld : j;
  }
  // SettledPair where only the names that saved devices not missing keep
  // count as kept: no name is taken for kept by a missing disk (WouldPair,
  // which settles a keep that Settle has not yet regrouped).
  size_t SettledPairAlone(size_t i) const {
    size_t j = PassPair(i);
    if (j == kNone) return kNone;
    if (alike_[j]) return kAnyAlike;
    return kept_name_[j] && keeper_[j] == kNone && !own_fits_[i] ? kAnyWithheld : j;
  }
  // Whether the pair of the missing disk i is withheld, as settled: a pair
  // with a disk whose name another keeps is, but the keeper's own.
  bool Withheld(size_t i) const {
    return withheld_[i] || (pair_[i] == kAnyWithheld && PassPair(i) != kept_by_[i]);
  }
  // Whether the missing disk i keeps its own name whatever is withheld, as
  // its pair is settled (see above).
  bool KeepsOwnName(size_t i) const {
    size_t j = pair_[i];
    if (j == kNone || j == kAnyWithheld) return true;
    if (j == kAnyAlike) return false;
    return !Renames(i, j) || extra_name_[j] == missing_name_[i];
  }

  // The same-name pass of one group made again: each missing disk not kept
  // on its own disk takes the first found disk of the group not taken yet
  // when that one is large enough, else none. The missing and found disks
  // whose pair changed go to rows and columns.
  void MatchByName(const NameGroup& g, std::vector<size_t>* rows, std::vector<size_t>* columns);
  // The settled pairing made again after the pairs of the missing disks
  // `rows` changed (see the member comment of held_), and regrouped, with
  // the keepers `keepers` looked at too, until no name a keeper keeps
  // changes.
  void Resettle(const std::vector<size_t>& rows, std::vector<size_t> keepers = {});
  // One round of Resettle: the keepers among `rows` whose pairs changed go
  // to `keepers`.
  void SettleRows(const std::vector<size_t>& rows, std::vector<size_t>* keepers);
  // Whether each of the keepers still keeps its name whatever is withheld
  // (KeepsOwnName): the found disk of a name that changed is watched in the
  // list-order pass as the group or each again. Returns whether any did.
  bool Regroup(const std::vector<size_t>& keepers);
  // The number of the name the missing disk i holds under the pairing: its
  // found disk's path when its pair renames it and is not withheld, else
  // its own; kNoName when that path is absent, and for a found disk that
  // any missing disk takes alike (that name is never held twice).
  int HeldName(size_t i) const;
  // Whether the pair of the missing disk i with the found disk j (as the
  // settling holds it) can be withheld: it renames i, it is no pair by id
  // name, and j has a path that another may hold.
  bool CanWithhold(size_t i, size_t j) const;
  void Hold(int name, int by);
  void Withhold(size_t i);
  void Release(size_t i);
  // Withholds every pair aimed at a name held twice or more, and at the
  // names that this makes held twice, from `name` on.
  void SettleFrom(int name);

  const std::vector<device*>& extra_;
  const std::vector<device*>& missing_;
  UndoLog* log_;

  // The pass by id name and the found disks placed by id name: made once.
  std::vector<size_t> own_;          // missing -> the found disk with its id name, or kNone
  std::vector<char> own_fits_;       // missing -> that disk holds its record
  std::vector<size_t> small_owner_;  // found -> the missing disk it is too small for by id name
  std::vector<char> own_of_;         // found -> taken by the pass by id name
  std::vector<device*> placed_;      // found -> the saved device whose id name it has (kPlaced)
  std::vector<NameGroup> groups_;
  std::vector<size_t> group_of_;  // missing -> its NameGroup, or kNone (no kernel name)

  // What a kept disk changes, each changed through the log.
  std::vector<char> stay_;             // missing -> kept on its own disk
  std::vector<size_t> by_name_;        // missing -> its same-name pair, or kNone
  std::vector<size_t> name_pair_of_;   // found -> its same-name pair, or kNone
  std::optional<ListOrderPass> pass_;  // made once the passes before it are
  // The settled pairing, names by number (the paths of the missing and
  // found disks, each path one number). pair_: the pair each missing disk
  // has before any is withheld. held_: how many saved devices the pairing
  // maps (all but removable media, md arrays and holders) hold each name
  // now. aimed_: the missing disks whose pair could be withheld, by the name
  // their pair gives them. clashing_: the names whose pairs are withheld,
  // because they were held twice or more before: the least set for which
  // every name held twice or more is clashing. Withholding a pair moves its
  // missing disk back to its own name, which may clash in turn; a changed
  // pair changes only the names whose count it changes, or whose pairs it
  // changes while they clash, and those they reach that way.
  static constexpr int kNoName = -1;
  std::vector<int> missing_name_;  // missing -> the number of its path
  std::vector<int> extra_name_;    // found -> the number of its path
  std::vector<int> missing_base_;  // missing -> the number of its kernel name (among kernel names)
  std::vector<int> extra_base_;    // found -> the number of its kernel name
  std::vector<char> alike_;        // found -> any missing disk takes it alike (see above)
  std::vector<char> kept_name_;    // found -> its name is kept by another (see above), as settled now
  std::vector<size_t> keeper_;     // found -> the missing disk that may keep its name (see above), or kNone
  std::vector<size_t> kept_by_;    // missing -> the found disk whose name it may keep so, or kNone
  std::vector<size_t> pair_;
  std::vector<char> withheld_;
  std::vector<int> held_;
  std::vector<std::set<size_t>> aimed_;
  std::vector<char> clashing_;
  std::vector<int> change_;  // Resettle: the change of each name's count; 0 outside it
  std::vector<char> mark_;   // Resettle: names listed or reached; 0 outside it

  // For WouldPair: by name, the saved devices the pairing maps that are
  // not missing, the missing disks and the found disks of that path; by
  // found disk, the missing disk whose own disk it is and holds it.
  std::vector<int> others_;
  std::vector<std::vector<size_t>> missing_named_;
  std::vector<std::vector<size_t>> extra_named_;
  std::vector<size_t> own_pair_of_;

  std::vector<size_t> kept_;     // Keep: the missing disks whose pair may have changed, for Settle
  std::vector<size_t> touched_;  // missing disks whose settled pair may have changed (Resettle)
};

PairingPlan::PairingPlan(const bmconfig* saved, const std::vector<device*>& extra,
                         const std::vector<device*>& missing, const std::vector<char>& clean,
                         const std::function<bool(size_t)>& quiet, UndoLog* log)
    : extra_(extra),
      missing_(missing),
      log_(log),
      own_(missing.size(), kNone),
      own_fits_(missing.size(), 0),
      small_owner_(extra.size(), kNone),
      own_of_(extra.size(), 0),
      placed_(extra.size(), nullptr),
      group_of_(missing.size(), kNone),
      stay_(missing.size(), 0),
      by_name_(missing.size(), kNone),
      name_pair_of_(extra.size(), kNone),
      pair_(missing.size(), kNone),
      withheld_(missing.size(), 0) {
  // By id name: each missing disk with one takes the first found disk of
  // that id name not taken yet.
  std::unordered_map<std::string, std::deque<size_t>> extra_by_id;
  for (size_t j = 0; j < extra.size(); j++) {
    if (!TextEmpty(extra[j]->idname)) extra_by_id[*extra[j]->idname].push_back(j);
  }
  for (size_t i = 0; i < missing.size(); i++) {
    if (TextEmpty(missing[i]->idname)) continue;
    auto it = extra_by_id.find(*missing[i]->idname);
    if (it == extra_by_id.end() || it->second.empty()) continue;
    size_t j = it->second.front();
    it->second.pop_front();
    own_[i] = j;
    own_of_[j] = 1;
    own_fits_[i] = extra[j]->nblocks >= missing[i]->nblocks;
    if (!own_fits_[i]) small_owner_[j] = i;
  }
  // A found disk left with the id name of a saved device is that device's.
  std::unordered_map<std::string, device*> saved_by_id;
  for (device* d : saved->devices) {
    if (d->idname) saved_by_id.emplace(*d->idname, d);
  }
  for (size_t j = 0; j < extra.size(); j++) {
    if (own_of_[j] || TextEmpty(extra[j]->idname)) continue;
    auto it = saved_by_id.find(*extra[j]->idname);
    if (it != saved_by_id.end()) placed_[j] = it->second;
  }
  // The groups of the same-name pass.
  std::unordered_map<std::string, size_t> group_by_name;
  for (size_t i = 0; i < missing.size(); i++) {
    if (own_fits_[i] || TextEmpty(missing[i]->basename)) continue;
    auto [it, added] = group_by_name.emplace(*missing[i]->basename, groups_.size());
    if (added) groups_.emplace_back();
    group_of_[i] = it->second;
    groups_[it->second].missing.push_back(i);
  }
  for (size_t j = 0; j < extra.size(); j++) {
    if (Taken(j) || !extra[j]->basename) continue;
    auto it = group_by_name.find(*extra[j]->basename);
    if (it != group_by_name.end()) groups_[it->second].extra.push_back(j);
  }
  std::vector<size_t> rows;
  std::vector<size_t> columns;
  for (const NameGroup& g : groups_) MatchByName(g, &rows, &columns);
  // Settled: every saved device the pairing maps holds its own name, and
  // then each missing disk with a pair takes the name it gives it.
  std::unordered_map<std::string, int> numbers;
  auto number = [&](const Text& path) {
    return path ? numbers.emplace(*path, static_cast<int>(numbers.size())).first->second : kNoName;
  };
  for (const device* d : missing) missing_name_.push_back(number(d->path));
  for (const device* f : extra) extra_name_.push_back(number(f->path));
  std::unordered_map<std::string, int> kernel_names;
  auto kernel_number = [&](const Text& base) {
    return base ? kernel_names.emplace(*base, static_cast<int>(kernel_names.size())).first->second : kNoName;
  };
  for (const device* d : missing) missing_base_.push_back(kernel_number(d->basename));
  for (const device* f : extra) extra_base_.push_back(kernel_number(f->basename));
  std::unordered_set<const device*> is_missing(missing.begin(), missing.end());
  std::vector<int> others;  // the names of the other saved devices the pairing maps
  for (const device* d : saved->devices) {
    if (!(d->flags & kNotMapped) && d->path && is_missing.count(d) == 0) others.push_back(number(d->path));
  }
  held_.assign(numbers.size(), 0);
  aimed_.resize(numbers.size());
  clashing_.assign(numbers.size(), 0);
  change_.assign(numbers.size(), 0);
  mark_.assign(numbers.size(), 0);
  others_.assign(numbers.size(), 0);
  missing_named_.resize(numbers.size());
  extra_named_.resize(numbers.size());
  for (int n : others) others_[n]++;
  held_ = others_;
  for (size_t i = 0; i < missing.size(); i++) {
    if (missing_name_[i] == kNoName) continue;
    held_[missing_name_[i]]++;
    missing_named_[missing_name_[i]].push_back(i);
  }
  for (size_t j = 0; j < extra.size(); j++) {
    if (extra_name_[j] != kNoName) extra_named_[extra_name_[j]].push_back(j);
  }
  own_pair_of_.assign(extra.size(), kNone);
  for (size_t i = 0; i < missing.size(); i++) {
    if (own_fits_[i]) own_pair_of_[own_[i]] = i;
  }
  // A found disk that any missing disk takes alike: clean, with a path that
  // no saved device the pairing maps and no other found disk has.
  std::vector<int> found_with(numbers.size(), 0);
  for (int n : extra_name_) {
    if (n != kNoName) found_with[n]++;
  }
  keeper_.assign(extra.size(), kNone);
  kept_by_.assign(missing.size(), kNone);
  std::vector<size_t> keepers;
  for (size_t j = 0; j < extra.size(); j++) {
    int n = extra_name_[j];
    alike_.push_back(clean[j] && n != kNoName && held_[n] == 0 && found_with[n] == 1);
    // Held by a saved device that is not missing, and had by no missing
    // disk: any pair aimed at it renames its missing disk and clashes.
    kept_name_.push_back(n != kNoName && others_[n] >= 1 && missing_named_[n].empty());
    // Clean, and had by one missing disk, no other saved device the
    // pairing maps and no other found disk: that missing disk may keep it
    // (see above), the keepers in the order of their disks. None is kept
    // yet (Resettle regroups them).
    if (!clean[j] || n == kNoName || held_[n] != 1 || others_[n] != 0 || found_with[n] != 1) continue;
    size_t m = missing_named_[n].front();
    if (own_[m] != kNone || (!keepers.empty() && m <= keepers.back()) || !quiet(m)) continue;
    keeper_[j] = m;
    kept_by_[m] = j;
    keepers.push_back(m);
  }
  // The list-order pass, made whole.
  std::vector<char> in_pass(missing.size());
  for (size_t i = 0; i < missing.size(); i++) in_pass[i] = !Done(i);
  std::vector<char> free(extra.size());
  std::vector<char> watch(extra.size());
  for (size_t j = 0; j < extra.size(); j++) {
    free[j] = !Taken(j);
    watch[j] = alike_[j]       ? ListOrderPass::kAlike
               : kept_name_[j] ? ListOrderPass::kGroup
                               : ListOrderPass::kEach;
  }
  std::vector<int64_t> row_sizes;
  for (const device* d : missing) row_sizes.push_back(d->nblocks);
  std::vector<int64_t> column_sizes;
  for (const device* f : extra) column_sizes.push_back(f->nblocks);
  pass_.emplace(std::move(row_sizes), std::move(column_sizes), in_pass, free, std::move(watch), log);
  rows.clear();
  for (size_t i = 0; i < missing.size(); i++) {
    if (PassPair(i) != kNone) rows.push_back(i);
  }
  Resettle(rows, keepers);
}

void PairingPlan::Keep(size_t i) {
  pass_->Unmoved();
  log_->Set(stay_[i], char{1});
  kept_ = {i};
  std::vector<size_t> columns;
  if (group_of_[i] != kNone) MatchByName(groups_[group_of_[i]], &kept_, &columns);
  for (size_t r : kept_) pass_->SetRow(r, !Done(r));
  for (size_t j : columns) pass_->SetColumn(j, !Taken(j));
}

std::vector<size_t> PairingPlan::Settle() {
  touched_.clear();
  pass_->Moved(&kept_);
  Resettle(kept_);
  return touched_;
}

bool PairingPlan::WouldPair(size_t i) const {
  size_t j = SettledPairAlone(i);
  if (j == kNone || j == kAnyWithheld) return false;
  if (!CanWithhold(i, j)) return true;
  // Whether j's name would clash, as Resettle would settle it: a name
  // clashes when held twice or more, counting that each pair aimed at a
  // name that clashes is withheld and its missing disk holds its own name.
  // So the clashes of j's name and of the names that the missing disks of
  // those names aim at decide it, and no others: the least set of them that
  // clash, made by adding each that is held twice or more until none is.
  std::vector<int> names = {extra_name_[j]};
  std::unordered_map<int, size_t> place = {{names[0], 0}};  // name -> its place in names
  for (size_t k = 0; k < names.size(); k++) {
    for (size_t m : missing_named_[names[k]]) {
      size_t p = SettledPairAlone(m);
      if (CanWithhold(m, p) && place.emplace(extra_name_[p], names.size()).second)
        names.push_back(extra_name_[p]);
    }
  }
  std::vector<char> clashes(names.size(), 0);
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t k = 0; k < names.size(); k++) {
      if (clashes[k]) continue;
      // Held by the saved devices that are not missing, the pairs aimed at
      // it, not withheld while it does not clash, and its missing disks
      // that keep it (HeldName).
      int held = others_[names[k]];
      for (size_t f : extra_named_[names[k]]) {
        size_t by = own_pair_of_[f] != kNone    ? own_pair_of_[f]
                    : name_pair_of_[f] != kNone ? name_pair_of_[f]
                                                : pass_->RowAt(f);
        if (by != kNone && !alike_[f] && Renames(by, f)) held++;
      }
      for (size_t m : missing_named_[names[k]]) {
        size_t p = SettledPairAlone(m);
        bool withheld = CanWithhold(m, p) && clashes[place.at(extra_name_[p])];
        if (p == kNone || p == kAnyWithheld || (p != kAnyAlike && (!Renames(m, p) || withheld))) held++;
      }
      if (held >= 2) {
        clashes[k] = 1;
        grew = true;
      }
    }
  }
  return !clashes[0];
}

void PairingPlan::MatchByName(const NameGroup& g, std::vector<size_t>* rows, std::vector<size_t>* columns) {
  std::vector<size_t> now(g.missing.size(), kNone);  // the pair of each missing disk of the group
  size_t next = 0;
  for (size_t k = 0; k < g.missing.size(); k++) {
    size_t i = g.missing[k];
    if (stay_[i] || next == g.extra.size() || extra_[g.extra[next]]->nblocks < missing_[i]->nblocks) continue;
    now[k] = g.extra[next++];
  }
  for (size_t k = 0; k < g.missing.size(); k++) {
    size_t i = g.missing[k];
    if (by_name_[i] == now[k]) continue;
    if (by_name_[i] != kNone) {
      columns->push_back(by_name_[i]);
      log_->Set(name_pair_of_[by_name_[i]], kNone);
    }
    log_->Set(by_name_[i], now[k]);
    rows->push_back(i);
  }
  for (size_t k = 0; k < g.missing.size(); k++) {
    if (now[k] == kNone || name_pair_of_[now[k]] == g.missing[k]) continue;
    log_->Set(name_pair_of_[now[k]], g.missing[k]);
    columns->push_back(now[k]);
  }
}

int PairingPlan::HeldName(size_t i) const {
  size_t j = pair_[i];
  // Withheld, or the keeper of the name of the disk it takes: its own name.
  if (j == kNone || j == kAnyWithheld || withheld_[i]) return missing_name_[i];
  if (j == kAnyAlike) return kNoName;
  return Renames(i, j) ? extra_name_[j] : missing_name_[i];
}

bool PairingPlan::CanWithhold(size_t i, size_t j) const {
  return j != kNone && j != kAnyAlike && j != kAnyWithheld && !own_fits_[i] && extra_name_[j] != kNoName &&
         Renames(i, j);
}

void PairingPlan::Hold(int name, int by) {
  if (name != kNoName) log_->Set(held_[name], held_[name] + by);
}

void PairingPlan::Withhold(size_t i) {
  Hold(extra_name_[pair_[i]], -1);
  Hold(missing_name_[i], 1);
  log_->Set(withheld_[i], char{1});
  touched_.push_back(i);
}

void PairingPlan::Release(size_t i) {
  Hold(missing_name_[i], -1);
  Hold(extra_name_[pair_[i]], 1);
  log_->Set(withheld_[i], char{0});
  touched_.push_back(i);
}

void PairingPlan::SettleFrom(int name) {
  std::vector<int> names = {name};
  while (!names.empty()) {
    int n = names.back();
    names.pop_back();
    if (clashing_[n] || held_[n] < 2) continue;
    log_->Set(clashing_[n], char{1});
    for (size_t i : aimed_[n]) {
      if (withheld_[i]) continue;
      Withhold(i);
      if (missing_name_[i] != kNoName) names.push_back(missing_name_[i]);
    }
  }
}

void PairingPlan::Resettle(const std::vector<size_t>& rows, std::vector<size_t> keepers) {
  SettleRows(rows, &keepers);
  // A name a keeper keeps, or keeps no more, withholds the pairs in the
  // list-order pass with its disk, or leaves them to be settled each: the
  // rows of those disks are settled again, and so on. The keepers come in
  // the order of their disks, so this ends.
  std::vector<size_t> moved;
  while (Regroup(keepers)) {
    moved.clear();
    keepers.clear();
    pass_->Moved(&moved);
    SettleRows(moved, &keepers);
  }
}

bool PairingPlan::Regroup(const std::vector<size_t>& keepers) {
  bool changed = false;
  for (size_t i : keepers) {
    size_t j = kept_by_[i];
    bool keeps = KeepsOwnName(i);
    if ((kept_name_[j] != 0) == keeps) continue;
    log_->Set(kept_name_[j], static_cast<char>(keeps));
    pass_->SetWatch(j, keeps ? ListOrderPass::kGroup : ListOrderPass::kEach);
    changed = true;
  }
  return changed;
}

void PairingPlan::SettleRows(const std::vector<size_t>& rows, std::vector<size_t>* keepers) {
  // The new pairs, not withheld, and the change of each name's count.
  std::vector<int> counted;  // the names whose count may change
  std::vector<int> aims;     // the names whose aimed pairs change
  auto count = [&](int name, int by) {
    if (name == kNoName) return;
    if (!mark_[name]) counted.push_back(name);
    mark_[name] = 1;
    change_[name] += by;
  };
  for (size_t i : rows) {
    size_t now = SettledPair(i);
    if (now == pair_[i]) continue;
    count(HeldName(i), -1);
    if (CanWithhold(i, pair_[i])) {
      log_->Erase(aimed_[extra_name_[pair_[i]]], i);
      aims.push_back(extra_name_[pair_[i]]);
    }
    log_->Set(withheld_[i], char{0});
    log_->Set(pair_[i], now);
    if (CanWithhold(i, now)) {
      log_->Add(aimed_[extra_name_[now]], i);
      aims.push_back(extra_name_[now]);
    }
    count(HeldName(i), 1);
    touched_.push_back(i);
    if (kept_by_[i] != kNone) keepers->push_back(i);
  }
  // Only these may clash otherwise than before: the names whose count
  // changed, those whose aimed pairs changed while they clash or are held
  // twice, and every name that withholding a pair aimed at one of them
  // reaches.
  std::vector<int> reached;
  auto reach = [&](int name) {
    if (name == kNoName || mark_[name]) return;
    mark_[name] = 1;
    reached.push_back(name);
  };
  for (int name : counted) {
    int by = change_[name];
    change_[name] = 0;
    mark_[name] = 0;
    if (by == 0) continue;
    Hold(name, by);
    reach(name);
  }
  for (int name : aims) {
    if (clashing_[name] || held_[name] >= 2) reach(name);
  }
  for (size_t k = 0; k < reached.size(); k++) {
    for (size_t i : aimed_[reached[k]]) reach(missing_name_[i]);
  }
  for (int name : reached) {
    mark_[name] = 0;
    log_->Set(clashing_[name], char{0});
    for (size_t i : aimed_[name]) {
      if (withheld_[i]) Release(i);
    }
  }
  for (int name : reached) SettleFrom(name);
}

std::vector<Step> PairingPlan::Steps() const {
  std::vector<Step> steps;
  for (size_t i = 0; i < missing_.size(); i++) {
    if (own_[i] != kNone)
      steps.push_back({own_fits_[i] ? Step::kPair : Step::kTooSmall, missing_[i], extra_[own_[i]], true});
  }
  for (size_t j = 0; j < extra_.size(); j++) {
    if (placed_[j] != nullptr) steps.push_back({Step::kPlaced, placed_[j], extra_[j], true});
  }
  for (size_t i = 0; i < missing_.size(); i++) {
    if (by_name_[i] != kNone)
      steps.push_back({Step::kPair, missing_[i], extra_[by_name_[i]], false, Withheld(i)});
  }
  for (const ListOrderPass::Step& s : pass_->Walk()) {
    Step::Kind kind = s.kind == ListOrderPass::Step::kPair         ? Step::kPair
                      : s.kind == ListOrderPass::Step::kPassedOver ? Step::kPassedOver
                                                                   : Step::kTooSmall;
    bool withheld = kind == Step::kPair && Withheld(s.row);
    steps.push_back({kind, missing_[s.row], extra_[s.column], false, withheld});
  }
  return steps;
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

// The paths of the disks that `name` may name (NameOnDiskPath): itself, and
// the disk of the partition name it would be, with its number (and a 'p'
// after a disk name that ends in a digit) taken off.
std::vector<std::string> DiskPathsNamedBy(const std::string& name) {
  std::vector<std::string> paths = {name};
  size_t end = name.size();
  while (end > 0 && isdigit(static_cast<unsigned char>(name[end - 1]))) end--;
  if (end == 0 || end == name.size()) return paths;
  paths.push_back(name.substr(0, end));
  if (end >= 2 && name[end - 1] == 'p' && isdigit(static_cast<unsigned char>(name[end - 2])))
    paths.push_back(name.substr(0, end - 1));
  return paths;
}

// The found disks that have the id name of a saved device, to be looked up
// by the names that name them, and the found partitions by path; built once
// from both descriptions, which must not change while it is used.
class ClaimedDisks {
 public:
  ClaimedDisks(const bmconfig* found, const bmconfig* saved) {
    for (const device* s : saved->devices) {
      if (!s->idname) continue;
      auto [it, added] = ids_.emplace(*s->idname, IdHolders{s, 0});
      it->second.count++;
    }
    size_t at = 0;
    for (const device* f : found->devices) place_[f] = at++;
    for (const device* f : found->devices) {
      if (Claimed(f)) by_path_[*f->path].push_back(f);
    }
    for (const partition* p : found->partitions) {
      if (p->path) partitions_.emplace(*p->path, p);
    }
    for (const auto& [path, disks] : by_path_) names_.insert(path);
    for (const auto& [path, p] : partitions_) {
      if (Claimed(p->dev)) names_.insert(path);
    }
  }

  // Whether no name that a disk renamed to `path` can take (the path
  // itself, or the kernel's name of a partition there: the path, a 'p'
  // when it ends in a digit, and a number) can name a found disk that has a
  // saved device's id name, or a found partition on one: then Named finds
  // nothing in the names of such a disk, whoever it is.
  bool NamesNoneOn(const std::string& path) const {
    // The path itself, as Named looks at it.
    if (names_.count(path) != 0) return false;
    for (const std::string& disk : DiskPathsNamedBy(path)) {
      if (by_path_.count(disk) != 0 && NameOnDiskPath(disk, path)) return false;
    }
    // A partition's name, stem and number: a name of one of them that
    // begins so (the stem, then a digit or sign), a disk of them at the
    // stem, or, for a path that ends in 'p' after a digit, at the path
    // without it (whose partitions are named so).
    std::string stem = PartitionDevicePath(path, 0);
    stem.pop_back();
    auto after = names_.lower_bound(stem + "-");
    if (after != names_.end() && *after < stem + ":") return false;
    if (stem != path && by_path_.count(stem) != 0) return false;
    size_t n = path.size();
    return !(n >= 2 && path[n - 1] == 'p' && isdigit(static_cast<unsigned char>(path[n - 2])) &&
             by_path_.count(path.substr(0, n - 1)) != 0);
  }

  // The found disk that one of `names` names (its path, the kernel's name
  // of one of its partitions, or a found partition on it) when that disk has
  // the id name of a saved device other than d, and not d's own: the first
  // such in list order; none otherwise.
  const device* Named(const device* d, const std::vector<std::string>& names) const {
    const device* first = nullptr;
    size_t first_at = SIZE_MAX;
    auto consider = [&](const device* f) {
      auto at = place_.find(f);
      if (at == place_.end() || at->second >= first_at) return;
      if (!f->path || TextEmpty(f->idname) || f->idname == d->idname) return;
      auto id = ids_.find(*f->idname);
      if (id == ids_.end() || (id->second.count == 1 && id->second.first == d)) return;
      first = f;
      first_at = at->second;
    };
    for (const std::string& name : names) {
      auto p = partitions_.find(name);
      if (p != partitions_.end() && p->second->dev != nullptr) consider(p->second->dev);
      for (const std::string& path : DiskPathsNamedBy(name)) {
        auto disks = by_path_.find(path);
        if (disks == by_path_.end()) continue;
        for (const device* f : disks->second) {
          if (NameOnDiskPath(*f->path, name)) consider(f);
        }
      }
    }
    return first;
  }

 private:
  // Whether the found device f is a disk of the found list with a path and
  // a saved device's id name: one Named may answer.
  bool Claimed(const device* f) const {
    return f != nullptr && place_.count(f) != 0 && f->path && !TextEmpty(f->idname) &&
           ids_.count(*f->idname) != 0;
  }

  // The saved devices of one id name: the first in list order, and how many.
  struct IdHolders {
    const device* first;
    size_t count;
  };
  std::unordered_map<std::string, IdHolders> ids_;
  // The found devices: their place in list order.
  std::unordered_map<const device*, size_t> place_;
  // The claimed found disks (Claimed) by path.
  std::unordered_map<std::string, std::vector<const device*>> by_path_;
  // The found partitions: the first of each path.
  std::unordered_map<std::string, const partition*> partitions_;
  // The paths of the claimed disks and of the found partitions on one.
  std::set<std::string> names_;
};

// A saved device whose records would name a found disk that is another
// saved device's by its id name.
struct Misplaced {
  device* d;
  const device* f;
};

// The check over the settled pairing (see above MapFoundToMissingDevices),
// kept up to date as the pairing changes: every saved device whose planned
// names name a found disk with another saved device's id name (misplaced),
// and of those, in list order, the ones whose disk is the own disk, too
// small, of a saved disk that the pairing gives another disk and that has
// not been tried on it yet (the ones to mend). A missing disk is checked
// again only when its pair changed; the other saved devices never change.
// Changes go through the undo log, as the pairing's do.
class RecordCheck {
 public:
  // The first check of the pairing; clean as the plan has it. Everything
  // given must outlive it.
  RecordCheck(const ClaimedDisks& claimed, const std::vector<char>& clean, const bmconfig* saved,
              const DiskRecords& records, const PairingPlan& plan, const std::vector<device*>& extra,
              const std::vector<device*>& missing, UndoLog* log);

  // Checks the missing disks `rows` again (their pairs changed).
  void Recheck(const std::vector<size_t>& rows);
  // The first misplaced device to mend (left) and the missing disk to keep
  // on its own disk for it (own); false when none is left.
  bool Next(device** left, size_t* own) const;
  // The missing disk own is kept on its own disk no more than once: its
  // disk is offered no more. Not taken back with the log.
  void Tried(size_t own);
  // Whether the pairing gives the saved device d a disk.
  bool Paired(const device* d) const;
  // Whether it would, once the passes as they stand now were settled
  // (PairingPlan::WouldPair).
  bool WouldBePaired(const device* d) const;
  // The misplaced devices, in list order.
  std::vector<Misplaced> All() const;

 private:
  // The names the saved device d ends under when the pairing is carried out
  // (as PrintAndTake does): its path, then the path of each of its
  // partition records. A disk renamed by its pair takes its found disk's
  // path, one left on its own disk too small for it keeps its own, and the
  // partition records of either follow it (NameOnDisk); other names stay.
  std::vector<std::string> PlannedNames(const device* d) const;
  // The saved device at place `at` (in list order) checked again.
  void CheckAt(size_t at);
  // Whether the misplaced device at place `at` is one to mend, made so.
  void Review(size_t at);
  // The missing disk whose own too-small disk the found disk f is; kNone.
  size_t SmallDiskOwnerOf(const device* f) const;

  const ClaimedDisks& claimed_;
  const DiskRecords& records_;
  const PairingPlan& plan_;
  const std::vector<device*>& extra_;
  const std::vector<device*>& missing_;
  UndoLog* log_;
  std::vector<device*> saved_;                        // in list order
  std::unordered_map<const device*, size_t> place_;   // saved device -> place in saved_
  std::unordered_map<const device*, size_t> row_;     // missing disk -> index
  std::unordered_map<const device*, size_t> column_;  // found disk -> index in extra
  std::vector<char> tried_;                           // missing disks
  const std::vector<char>& clean_;                    // found disk -> NamesNoneOn its path
  std::map<size_t, const device*> misplaced_;         // place -> the found disk it names
  std::map<size_t, std::set<size_t>> misplaced_on_;   // found disk -> places misplaced on it
  std::set<size_t> to_mend_;                          // places
};

RecordCheck::RecordCheck(const ClaimedDisks& claimed, const std::vector<char>& clean, const bmconfig* saved,
                         const DiskRecords& records, const PairingPlan& plan,
                         const std::vector<device*>& extra, const std::vector<device*>& missing, UndoLog* log)
    : claimed_(claimed),
      records_(records),
      plan_(plan),
      extra_(extra),
      missing_(missing),
      log_(log),
      tried_(missing.size(), 0),
      clean_(clean) {
  for (device* d : saved->devices) {
    place_[d] = saved_.size();
    saved_.push_back(d);
  }
  for (size_t i = 0; i < missing.size(); i++) row_[missing[i]] = i;
  for (size_t j = 0; j < extra.size(); j++) column_[extra[j]] = j;
  for (size_t at = 0; at < saved_.size(); at++) CheckAt(at);
}

std::vector<std::string> RecordCheck::PlannedNames(const device* d) const {
  std::vector<std::string> names = {TextShown(d->path)};
  auto row = row_.find(d);
  bool follows = false;
  if (row != row_.end()) {
    size_t j = plan_.Paired(row->second);
    if (j != PairingPlan::kNone) {
      follows = plan_.Renames(row->second, j);
      if (follows) names[0] = TextShown(extra_[j]->path);
    } else {
      follows = plan_.OnOwnSmallDisk(row->second);
    }
  }
  for (const partition* p : records_.Of(d)) {
    if (follows) {
      names.push_back(NameOnDisk(d, names[0], p));
    } else if (p->path) {
      names.push_back(*p->path);
    }
  }
  return names;
}

size_t RecordCheck::SmallDiskOwnerOf(const device* f) const {
  auto j = column_.find(f);
  return j != column_.end() ? plan_.SmallDiskOwner(j->second) : PairingPlan::kNone;
}

void RecordCheck::CheckAt(size_t at) {
  const device* d = saved_[at];
  // A disk renamed to the path of a found disk that is clean names nothing.
  auto row = row_.find(d);
  size_t pair = row != row_.end() ? plan_.Paired(row->second) : PairingPlan::kNone;
  bool renamed_clean = pair != PairingPlan::kNone && clean_[pair] && plan_.Renames(row->second, pair);
  const device* f = d->path && !renamed_clean ? claimed_.Named(d, PlannedNames(d)) : nullptr;
  auto was = misplaced_.find(at);
  const device* before = was != misplaced_.end() ? was->second : nullptr;
  if (f != before) {
    if (auto on = column_.find(before); on != column_.end()) log_->Erase(misplaced_on_[on->second], at);
    if (f != nullptr) {
      log_->Put(misplaced_, at, f);
      if (auto on = column_.find(f); on != column_.end()) log_->Add(misplaced_on_[on->second], at);
    } else {
      log_->Erase(misplaced_, at);
    }
  }
  Review(at);
}

void RecordCheck::Review(size_t at) {
  auto it = misplaced_.find(at);
  size_t own = it != misplaced_.end() ? SmallDiskOwnerOf(it->second) : PairingPlan::kNone;
  if (own != PairingPlan::kNone && !tried_[own] && plan_.Paired(own) != PairingPlan::kNone) {
    log_->Add(to_mend_, at);
  } else {
    log_->Erase(to_mend_, at);
  }
}

void RecordCheck::Recheck(const std::vector<size_t>& rows) {
  for (size_t i : rows) {
    CheckAt(place_.at(missing_[i]));
    // Whether i has a disk decides whether the records left on its own
    // disk are to mend.
    if (!plan_.OnOwnSmallDisk(i)) continue;
    auto on = misplaced_on_.find(plan_.OwnDisk(i));
    if (on == misplaced_on_.end()) continue;
    for (size_t at : on->second) Review(at);
  }
}

bool RecordCheck::Next(device** left, size_t* own) const {
  if (to_mend_.empty()) return false;
  size_t at = *to_mend_.begin();
  *left = saved_[at];
  *own = SmallDiskOwnerOf(misplaced_.at(at));
  return true;
}

void RecordCheck::Tried(size_t own) {
  tried_[own] = 1;
  auto on = misplaced_on_.find(plan_.OwnDisk(own));
  if (on == misplaced_on_.end()) return;
  for (size_t at : on->second) to_mend_.erase(at);
}

bool RecordCheck::Paired(const device* d) const {
  auto row = row_.find(d);
  return row != row_.end() && plan_.Paired(row->second) != PairingPlan::kNone;
}

bool RecordCheck::WouldBePaired(const device* d) const {
  auto row = row_.find(d);
  return row != row_.end() && plan_.WouldPair(row->second);
}

std::vector<Misplaced> RecordCheck::All() const {
  std::vector<Misplaced> out;
  for (const auto& [at, f] : misplaced_) out.push_back({saved_[at], f});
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
void PrintAndTake(const Step& s, bool m_paired, const DiskRecords& records) {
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
      if (!m_paired) PartitionsFollowDisk(s.m, records);
    }
  } else if (s.withheld) {
    fprintf(
        stderr,
        "Not replacing Device %s with %s: another expected device keeps that name; both are left unpaired\n",
        TextShown(s.m->path), TextShown(s.f->path));
  } else if (s.by_id) {
    if (Renames(s)) KeepOwnDisk(s.m, s.f, records);
  } else if (Renames(s)) {
    TakeOver(s.m, s.f, records);
  }
}

// The name a displaced record takes: its path with "/dev/" (or the leading
// '/') replaced by "/dev/displaced/" ("/dev/displaced<k>/" from the second
// try on). No kernel or udev makes such a name, so it names no disk or
// partition of the machine.
std::string DisplacedPath(const std::string& path, int attempt) {
  size_t skip = path.rfind("/dev/", 0) == 0 ? 5 : path.rfind('/', 0) == 0 ? 1 : 0;
  std::string folder = "/dev/displaced";
  if (attempt > 1) folder += std::to_string(attempt);
  std::string now;
  now.reserve(folder.size() + 1 + path.size() - skip);
  now.append(folder).append(1, '/').append(path, skip);
  return now;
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
void RenameDisplacedDevices(const bmconfig* found, bmconfig* saved, const DiskRecords& records,
                            const std::map<const device*, const device*>& paired,
                            const std::vector<Misplaced>& misplaced) {
  std::map<std::string, std::vector<device*>> holders;  // by name, in the order the renames are said
  // The names taken, only ever asked whether one is.
  std::unordered_set<std::string> device_names;
  std::unordered_set<std::string> partition_names;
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
    std::vector<partition*> parts = records.Of(d);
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
  std::unordered_map<std::string, const device*> found_at;  // the first found device of a path
  for (const device* f : found->devices) {
    if (f->path) found_at.emplace(*f->path, f);
  }
  for (const auto& [name, list] : holders) {
    if (list.size() < 2) continue;
    auto f = found_at.find(name);
    const device* keeper = KeeperOfName(list, f != found_at.end() ? f->second : nullptr, paired);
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
  // there may take the disk it took; it stands when it does, else it is
  // taken back. Each such pairing makes again, and checks again, only what
  // keeping that disk changes.
  DiskRecords records(saved);
  ClaimedDisks claimed(found, saved);
  std::vector<char> clean;
  for (const device* f : extra) clean.push_back(f->path && claimed.NamesNoneOn(*f->path));
  UndoLog log;
  // Whether the names a missing disk has now name no found disk of another
  // saved device's (RecordCheck::PlannedNames of a disk whose partitions do
  // not follow it).
  auto quiet = [&](size_t i) {
    const device* m = missing[i];
    std::vector<std::string> names = {TextShown(m->path)};
    for (const partition* p : records.Of(m)) {
      if (p->path) names.push_back(*p->path);
    }
    return claimed.Named(m, names) == nullptr;
  };
  PairingPlan plan(saved, extra, missing, clean, quiet, &log);
  RecordCheck check(claimed, clean, saved, records, plan, extra, missing, &log);
  log.Stand();
  device* left = nullptr;
  size_t own = PairingPlan::kNone;
  while (check.Next(&left, &own)) {
    check.Tried(own);
    plan.Keep(own);
    // A pairing that would not give the record a disk is taken back before
    // it is settled and checked.
    if (!check.WouldBePaired(left)) {
      log.TakeBack();
      continue;
    }
    check.Recheck(plan.Settle());
    if (check.Paired(left)) {
      log.Stand();
    } else {
      log.TakeBack();
    }
  }

  std::map<const device*, const device*> paired;
  for (size_t i = 0; i < missing.size(); i++) {
    if (plan.Paired(i) != PairingPlan::kNone) paired[missing[i]] = extra[plan.Paired(i)];
  }
  for (const Step& s : plan.Steps()) PrintAndTake(s, paired.count(s.m) != 0, records);
  for (const device* m : missing) {
    if (paired.count(m) == 0 && m->nblocks != 0) {
      fputs("Unable to map all Found drives to Missing Drives\n", stderr);
      break;
    }
  }
  RenameDisplacedDevices(found, saved, records, paired, check.All());
  MapApplications(saved);
}
