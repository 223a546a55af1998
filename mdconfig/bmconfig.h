// The machine description: everything the disk configuration tool knows about
// one machine (block devices with their partitions, LVM volume groups with
// their physical and logical volumes, file systems, network interfaces and
// routes, the boot loader and a list of applications), and the operations
// every record type has: allocate, insert sorted, find, get-or-add, attach,
// discover and apply.
//
// Ownership: a `bmconfig` owns every record that was inserted into it (and
// its boot loader); a record owns its texts, its `mddevice`, `phyvol` or
// `logvol` data. Every link between records (the device of a partition, the
// members of an md array or a volume group, the next record of a list) is a
// plain reference that stays valid as long as the description lives: records
// are never removed from a description. Alloc* hands out a record owned by
// the caller until an Insert* takes it; a record that is never inserted is
// freed when its owner goes.
//
// Texts that may be absent (never set, or an attribute missing from
// config.xml) are `Text`; the text dump prints an absent one as "(null)" and
// config.xml writes it as an empty value.
//
// Not thread-safe: the tool is single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct bmconfig;
struct device;
struct partition;
struct volgroup;

// A text that may be absent.
using Text = std::optional<std::string>;

// The text, or NULL when absent. Valid while the Text is unchanged.
inline const char* TextOrNull(const Text& t) { return t ? t->c_str() : nullptr; }
// The text, or "(null)" when absent: for messages and the text dump.
inline const char* TextShown(const Text& t) { return t ? t->c_str() : "(null)"; }
// True when the text is absent or empty.
inline bool TextEmpty(const Text& t) { return !t || t->empty(); }
// An absent Text for NULL, else a copy.
inline Text TextFrom(const char* s) { return s ? Text(s) : Text(); }

// 16 bytes in the order the kernel or the on-disk superblock stores them; all
// zero means none.
using Uuid = std::array<uint8_t, 16>;

// ---- Flag bits --------------------------------------------------------------

// device.flags
inline constexpr uint32_t DEV_DISK = 0x1;        // the kernel lists a device directory for it
inline constexpr uint32_t DEV_LISTED = 0x4;      // listed by the block-device enumeration
inline constexpr uint32_t DEV_ERROR = 0x8;       // a sysfs value or the partition table was unreadable
inline constexpr uint32_t DEV_MD = 0x10;         // md array
inline constexpr uint32_t DEV_HOLDER = 0x80;     // holder device whose slaves are recorded
inline constexpr uint32_t DEV_REMOVABLE = 0x100; // removable medium
inline constexpr uint32_t DEV_MATCHED_SAVED = 0x200;  // this saved device equals a found one
inline constexpr uint32_t DEV_MATCHED_FOUND = 0x400;  // this found device equals a saved one
inline constexpr uint32_t DEV_IN_PLACE = 0x8000;      // apply skips it

// partition.flags
inline constexpr uint32_t PART_FILESYSTEM = 0x1;  // holds a file system of the description
inline constexpr uint32_t PART_LISTED = 0x2;      // listed in the kernel's partition table
inline constexpr uint32_t PART_IN_DISK = 0x4;     // in a device's partition list
inline constexpr uint32_t PART_IN_VG = 0x8;       // member of a volume group
inline constexpr uint32_t PART_MD_MEMBER = 0x10;  // member of an md array
inline constexpr uint32_t PART_PV = 0x20;         // LVM physical volume (or slave of a holder)
inline constexpr uint32_t PART_LV = 0x40;         // LVM logical volume or device-mapper volume
inline constexpr uint32_t PART_MATCHED_SAVED = 0x80;
inline constexpr uint32_t PART_MATCHED_FOUND = 0x100;
inline constexpr uint32_t PART_IN_PLACE = 0x8000;

// filesystem.flags
inline constexpr uint32_t FS_FSTAB = 0x1;       // listed in fstab
inline constexpr uint32_t FS_MOUNTED = 0x2;     // listed in the mount table
inline constexpr uint32_t FS_SWAP = 0x4;        // active swap area
inline constexpr uint32_t FS_PROBED = 0x8;      // superblock information read
inline constexpr uint32_t FS_TOOL_MOUNT = 0x10; // mounted by the tool
inline constexpr uint32_t FS_MADE = 0x8000;     // made: the maker is not repeated

// volgroup.flags
inline constexpr uint32_t VG_RESTORED = 0x1;

// network.if_flags hold the kernel's interface flags in network byte order;
// test them with ntohl(if_flags) & IFF_UP and the like.

// ---- Records ------------------------------------------------------------------

// Carried, never filled: two zero words.
struct disk_geometry {
  int32_t word[2] = {0, 0};
};

// md array data of a device.
struct mddevice {
  int32_t sb1 = 0;        // non-zero for metadata 1.x: selects the md 1.x UUID text
  Text metadata;          // "0.90", "1.0", "1.1", "1.2"
  Text name;              // array name; empty for 0.90
  Uuid uuid{};
  int32_t chunk_size = 0; // KiB
  Text level;             // raid1, raid5, ...
  int32_t raid_disks = 0;
  Text layout;
};

// A disk or an md array.
struct device {
  device* next = nullptr;
  Text path;              // /dev/sda
  Text basename;          // kernel name, '!' where the path has '/'
  Text idname;            // tail of its /dev/disk/by-id link
  Text diskpath;          // name of its /dev/disk/by-path link
  std::string parttype;   // "gpt", "mbr" or empty; at most kPartTypeMax characters
  uint32_t flags = 0;
  int32_t major = 0;
  int32_t minor = 0;
  int64_t nblocks = 0;    // size in 512-byte blocks
  bmconfig* owner = nullptr;
  std::vector<partition*> partitions;  // the disk's partitions
  std::vector<partition*> md_members;  // member partitions of an md array
  std::vector<partition*> slaves;      // partitions under a holder device
  std::unique_ptr<mddevice> md;
  disk_geometry geometry;
};
inline constexpr size_t kPartTypeMax = 3;

// LVM physical-volume data of a partition.
struct phyvol {
  Text pvname;            // the device path
  Text vgname;
  int32_t pvsize = 0;     // 0: none (discovery leaves it 0)
  int32_t pesize = 0;     // as the LVM display prints it
  int32_t totalpe = 0;
  Text pvuuid;
};

// LVM logical-volume data of a partition.
struct logvol {
  Text lvname;
  Text vgname;
  Text lvuuid;
  Text access;
  uint64_t size = 0;      // bytes
  int32_t cur_le = 0;     // current extents
  int32_t segments = 0;
  Text allocation;
  Text readahead;
  int32_t major = 0;
  int32_t minor = 0;
  volgroup* vg = nullptr;
};

// A partition, an md member, a physical volume or a device-mapper volume.
struct partition {
  partition* next = nullptr;
  Text path;
  uint32_t flags = 0;
  Text idname;
  Text diskpath;
  int32_t number = 0;
  int32_t boot = 0;        // MBR status byte, or 1/0 for a GPT boot type
  std::string type;        // MBR type byte in hex ("83") or GPT type GUID; at most kPartitionTypeMax
  int32_t major = 0;
  int32_t minor = 0;
  uint64_t nsectors = 0;
  uint64_t start = 0;
  device* dev = nullptr;   // the disk that holds it
  std::unique_ptr<phyvol> pv;
  std::unique_ptr<logvol> lv;
  bmconfig* owner = nullptr;
};
inline constexpr size_t kPartitionTypeMax = 63;

struct filesystem {
  filesystem* next = nullptr;
  uint32_t flags = 0;
  Text mount_path;
  Text device_path;
  Text options;
  Uuid uuid{};
  std::string volname;     // at most kVolNameMax characters
  Text type;               // "ext3", "swap", ...
  int32_t blksize = 0;
  uint32_t magic = 0;
  partition* part = nullptr;
  bmconfig* owner = nullptr;
};
inline constexpr size_t kVolNameMax = 16;

struct volgroup {
  volgroup* next = nullptr;
  bmconfig* owner = nullptr;
  Text name;
  uint32_t flags = 0;
  int32_t pesize = 0;      // bytes
  std::vector<partition*> members;  // its physical volumes
};

struct network {
  network* next = nullptr;
  Text name;
  Text address;
  Text broadcast;
  Text mask;
  uint32_t if_flags = 0;   // network byte order (see above)
  uint32_t flags = 0;      // carried only
  bmconfig* owner = nullptr;
};

struct bmroute {
  bmroute* next = nullptr;
  Text destination;
  Text mask;
  Text gateway;
  uint32_t rt_flags = 0;   // the flags column of the kernel's route table
  uint32_t flags = 0;      // carried only
  bmconfig* owner = nullptr;
};

struct bootloader {
  Text name;               // "grub", "grub2", ...
  uint32_t flags = 0;
  int32_t bootpartnum = 0;
  Text altname;            // the GRUB drive, such as (hd0)
  device* dev = nullptr;
  std::vector<device*> bootdevices;
  partition* part = nullptr;
  int32_t arch = 0;        // 32 or 64
  // The device when it is none of the description's (one that discovery
  // knows only from GRUB's device map); `dev` points at it then.
  std::unique_ptr<device> own_dev;
};

struct application {
  application* next = nullptr;
  Text name;
  uint32_t flags = 0;
  bmconfig* owner = nullptr;
};

// One sorted, singly linked list of a description, with the records it owns.
// Iterate with `for (device* d : config->devices)`.
template <typename T>
class RecordList {
 public:
  class iterator {
   public:
    explicit iterator(T* p) : p_(p) {}
    T* operator*() const { return p_; }
    iterator& operator++() {
      p_ = p_->next;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    T* p_;
  };
  T* head() const { return head_; }
  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(nullptr); }
  size_t size() const { return store_.size(); }
  // Takes the record and links it before the first record whose key compares
  // greater than or equal to its own (byte-wise; an absent key counts as the
  // empty text), so equal keys put the newest first. Returns the record.
  T* Insert(std::unique_ptr<T> rec, const Text T::*key);

  // ---- The load index
  // While the index is on, Insert finds the place of a record through an
  // ordered map of the keys instead of walking the list, and FindIndexed
  // answers a lookup by key: a bulk load then grows linearly with the
  // records, with the same list as without it. The keys of the records must
  // not change while it is on (the reader of config.xml turns it on for one
  // load only).
  //
  // Turns the index on for `key`, the key Insert is given. Does nothing when
  // the list is not in key order (a key was changed after its record was
  // inserted): the list then stays unindexed. An Insert with another key
  // turns the index off.
  void StartIndex(const Text T::*key);
  void StopIndex() { index_.reset(); }
  // Whether the index is on for that key.
  bool IndexedBy(const Text T::*key) const { return index_ != nullptr && index_->key == key; }
  // With the index on: the first record in list order whose key is present
  // and equals value; none for NULL.
  T* FindIndexed(const char* value) const;
  // With the index on: the place of a record of the list, as a value that
  // compares as the places do (the earlier record, the smaller value).
  using Place = std::pair<std::string, uint64_t>;
  Place PlaceOf(const T* r) const;

 private:
  // The records of one key, which stand together in the list.
  struct Group {
    T* first = nullptr;
    T* last = nullptr;
  };
  struct Index {
    const Text T::*key = nullptr;
    std::map<std::string, Group, std::less<>> groups;  // ordering key (absent: "")
    std::unordered_map<std::string, T*> present;       // present key -> first record
    std::unordered_map<const T*, uint64_t> age;        // larger: earlier among equal keys
    uint64_t next_age = 0;
  };
  static const std::string& OrderKey(const T* r, const Text T::*key) {
    static const std::string kEmpty;
    return (r->*key) ? *(r->*key) : kEmpty;
  }
  T* IndexedInsert(T* r);

  T* head_ = nullptr;
  std::vector<std::unique_ptr<T>> store_;
  std::unique_ptr<Index> index_;
};

namespace mdmodel {
class PartitionNumberIndex;
}

struct bmconfig {
  bmconfig();
  ~bmconfig();
  bmconfig(const bmconfig&) = delete;
  bmconfig& operator=(const bmconfig&) = delete;

  Text root;               // where the target root file system is mounted
  int32_t dry_run = 0;     // non-zero: apply operations show commands, run nothing
  std::unique_ptr<bootloader> boot;
  RecordList<filesystem> filesystems;  // key: mount path
  RecordList<partition> partitions;    // key: path
  RecordList<device> devices;          // key: path
  RecordList<volgroup> volgroups;      // key: name
  RecordList<network> networks;        // key: name
  RecordList<bmroute> routes;          // key: destination
  RecordList<application> applications;  // key: name
  // The partitions by device number, kept during a bulk load only
  // (mdconfig/load_index.h); none otherwise.
  std::unique_ptr<mdmodel::PartitionNumberIndex> part_numbers;
};

// ---- Whole description -------------------------------------------------------------

// A new empty description (no root, dry-run 0, no boot loader). When memory
// runs out: "CreateConfig: Can't allocate struct bmconfig\n" on stderr, then
// std::bad_alloc.
std::unique_ptr<bmconfig> CreateConfig();
void SetConfigDryRun(bmconfig* config, int32_t flag);
// The root path becomes a copy of path (NULL: none).
void SetConfigRoot(bmconfig* config, const char* path);
// Fills the description from the running machine through the operating-system
// layer: file systems, partitions, devices, volume groups, physical volumes,
// logical volumes, boot loader, networks, applications, in that order.
void DiscoverConfig(bmconfig* config);
// Brings the description in place: partitions, file systems, applications.
void ApplyConfig(bmconfig* config);
// Devices, then partitions, whose id name now resolves through
// /dev/disk/by-id to another device path take that path ("Changing device
// name %s to %s\n" / "Changing partition name %s to %s\n" on stderr).
// A partition renamed takes its new path through SetPartitionPath.
void ResolveIdNames(bmconfig* config);
void ResolveDeviceIdNames(bmconfig* config);
void ResolvePartitionIdNames(bmconfig* config);

// The partition takes the path `now`, and the names of its description that
// stand for it follow: the PV name of its physical volume, and the device
// path of each file system on it that named it by its old path. Every
// rename of a partition (by its id name, after its disk, out of another
// disk's way) goes through here. Prints nothing.
void SetPartitionPath(partition* p, const std::string& now);

// ---- Allocation ---------------------------------------------------------------------
// Each gives a new zero-filled record owned by the caller. When memory runs
// out: the record's message on stderr ("AllocDevice: Can't allocate struct
// device\n" and the like), then std::bad_alloc, which ends the program.

std::unique_ptr<device> AllocDevice();
std::unique_ptr<partition> AllocPartition();
std::unique_ptr<filesystem> AllocFilesystem();
std::unique_ptr<volgroup> AllocVolGroup();
std::unique_ptr<phyvol> AllocPhyVolume();
std::unique_ptr<logvol> AllocLogVolume();
std::unique_ptr<mddevice> AllocMDDevice();
std::unique_ptr<network> AllocNetwork();
std::unique_ptr<bmroute> AllocRoute();
std::unique_ptr<bootloader> AllocBootLoader();
std::unique_ptr<application> AllocApplication();

// ---- Insert ----------------------------------------------------------------------
// The description takes the record, sets its owner and links it into its
// list in key order (see RecordList::Insert). The result is the record, valid
// as long as the description.

device* InsertDevice(bmconfig* config, std::unique_ptr<device> d);
partition* InsertPartition(bmconfig* config, std::unique_ptr<partition> p);
filesystem* InsertFilesystem(bmconfig* config, std::unique_ptr<filesystem> fs);
volgroup* InsertVolGroup(bmconfig* config, std::unique_ptr<volgroup> vg);
network* InsertNetwork(bmconfig* config, std::unique_ptr<network> n);
bmroute* InsertRoute(bmconfig* config, std::unique_ptr<bmroute> r);
application* InsertApplication(bmconfig* config, std::unique_ptr<application> a);

// ---- Find ------------------------------------------------------------------------
// The first record in list order with that key, or none. Records whose key
// text is absent are passed over; an absent (NULL) key finds nothing.

device* FindDeviceByPath(const bmconfig* config, const char* path);
device* FindDeviceById(const bmconfig* config, const char* id);
device* FindDeviceByMajMin(const bmconfig* config, int32_t major, int32_t minor);
partition* FindPartition(const bmconfig* config, const char* path);
partition* FindPartitionByMajMin(const bmconfig* config, int32_t major, int32_t minor);
filesystem* FindFilesystemByMount(const bmconfig* config, const char* mount_path);
filesystem* FindFilesystemByDevice(const bmconfig* config, const char* device_path);
// The first file system whose UUID in the dashed text form equals text.
filesystem* FindFilesystemByUuid(const bmconfig* config, const char* text);
volgroup* FindVolGroup(const bmconfig* config, const char* name);
network* FindNetwork(const bmconfig* config, const char* name);
network* FindNetworkByAddress(const bmconfig* config, const char* address);
// The first interface that is up and running and not the loopback.
network* FindActiveNetwork(const bmconfig* config);
bmroute* FindRoute(const bmconfig* config, const char* destination);
// The first route whose destination is "0.0.0.0".
bmroute* FindDefaultRoute(const bmconfig* config);
application* FindApplication(const bmconfig* config, const char* name);

// ---- Get or add --------------------------------------------------------------------
// The record of that key, or a new one with a copy of the key, inserted.
// None when the key is absent or does not begin with '/' (applications: when
// absent). New devices and partitions take major and minor from the device
// node (OSDeviceGetMajMinByName); a partition whose node cannot be examined
// gets 0 and 0.

device* GetOrAddDevice(bmconfig* config, const char* path);
partition* GetOrAddPartition(bmconfig* config, const char* path);
volgroup* GetOrAddVolGroup(bmconfig* config, const char* name);
network* GetOrAddNetwork(bmconfig* config, const char* name);
bmroute* GetOrAddRoute(bmconfig* config, const char* destination);
application* GetOrAddApplication(bmconfig* config, const char* name);

// ---- Attach ------------------------------------------------------------------------------
// `name` is a kernel device name: the partition's path is "/dev/" + name.
// The device (or volume group) must belong to a description (owner set).

// Appends the partition to the device's partitions and makes the device its
// disk.
void AppendDevicePartition(device* d, partition* p);
// Appends to the md members / to the slaves.
void AppendMDMember(device* d, partition* p);
void AppendDeviceSlave(device* d, partition* p);
// The partition of that name (by the node's major and minor, else by path,
// else got-or-added) joins the device's partitions and gets PART_IN_DISK;
// "Partition %s already in a device\n" on stderr when it already has it.
void AddDevicePartition(device* d, const char* name);
// Reads "<dir>/<name>/dev" (major:minor; "AddDeviceSlave: Failed to open
// %s\n" / "AddDeviceSlave: Failed to scan %s\n" and nothing added), finds the
// partition by them or gets-or-adds "/dev/" + name, then attaches it as a
// slave (below).
void AddDeviceSlave(device* d, const char* dir, const char* name);
// The partition "/dev/" + name, found by path or got-or-added, attached as a
// slave: to an md array (DEV_MD) as md member with PART_MD_MEMBER ("Partition
// %s already a slave\n" when it already is one), and independently to a
// holder (DEV_HOLDER) as slave with PART_PV.
void AddDeviceSlaveByName(device* d, const char* name);
// The partition "/dev/" + name, found by path or got-or-added, joins the
// volume group's members with PART_IN_VG ("Partition %s already in a
// device\n" when it already has it).
void AddVolGroupPartition(volgroup* vg, const char* name);

// ---- Discover and apply per type ------------------------------------------------------
// Each Discover step walks one or more enumerations of the operating-system
// layer and merges every entry into the description (or inserts it):
// file systems from the mount table, fstab (both by mount path) and the
// active swap areas (by device path), each linked to its partition and
// probed; partitions from the kernel's table and the device-mapper volumes
// (by device number, then path), renamed by their by-id names; devices (by
// device number); volume groups (by name); physical and logical volumes onto
// the partition that holds them; interfaces and routes (always inserted).
// Each Apply step hands every record of its list, in list order, to the
// layer's apply operation.

void DiscoverFilesystems(bmconfig* config);
void DiscoverPartitions(bmconfig* config);
void DiscoverDevices(bmconfig* config);
void DiscoverVolGroups(bmconfig* config);
void DiscoverPhyVolumes(bmconfig* config);
void DiscoverLogVolumes(bmconfig* config);
void DiscoverNetworks(bmconfig* config);

void ApplyPartitions(bmconfig* config);
void ApplyFilesystems(bmconfig* config);
void ApplyDevices(bmconfig* config);
void ApplyVolGroups(bmconfig* config);
void ApplyNetworks(bmconfig* config);

// The path with every symbolic link resolved (realpath); absent when it
// cannot be resolved or path is NULL.
Text CanonicalPath(const char* path);

// The device-mapper node of logical volume lv in volume group vg under
// mapper_dir ("<vg>-<lv>" with every '-' of either name doubled), resolved to
// its canonical path; absent when either name is absent or empty or no such
// node exists.
Text LogVolDevicePath(const char* mapper_dir, const Text& vg, const Text& lv);

// ---- Applications -------------------------------------------------------------
// Applications are carried by name; their hooks do nothing in this system.

void DiscoverApplications(bmconfig* config);
void ApplyApplications(bmconfig* config);
// Called after found disks were mapped onto missing ones.
void MapApplications(bmconfig* config);

// The boot loader gains a boot device.
void AppendBootDevice(bootloader* bl, device* d);

// ---- Template definitions ------------------------------------------------------

template <typename T>
T* RecordList<T>::Insert(std::unique_ptr<T> rec, const Text T::*key) {
  T* r = rec.get();
  store_.push_back(std::move(rec));
  if (index_ != nullptr && index_->key != key) index_.reset();
  if (index_ != nullptr) return IndexedInsert(r);
  const std::string& k = OrderKey(r, key);
  T** link = &head_;
  while (*link != nullptr) {
    if (OrderKey(*link, key).compare(k) >= 0) break;
    link = &(*link)->next;
  }
  r->next = *link;
  *link = r;
  return r;
}

template <typename T>
T* RecordList<T>::IndexedInsert(T* r) {
  Index& x = *index_;
  const std::string& k = OrderKey(r, x.key);
  // The first record whose key is not smaller heads the first group from
  // lower_bound on; the record goes before it, after the last record of the
  // group before.
  auto at = x.groups.lower_bound(k);
  r->next = at != x.groups.end() ? at->second.first : nullptr;
  T* before = at != x.groups.begin() ? std::prev(at)->second.last : nullptr;
  (before != nullptr ? before->next : head_) = r;
  if (at != x.groups.end() && at->first == k) {
    at->second.first = r;
  } else {
    x.groups.emplace_hint(at, k, Group{r, r});
  }
  if (r->*x.key) x.present.insert_or_assign(*(r->*x.key), r);
  x.age[r] = ++x.next_age;
  return r;
}

template <typename T>
void RecordList<T>::StartIndex(const Text T::*key) {
  auto x = std::make_unique<Index>();
  x->key = key;
  uint64_t age = store_.size() + 1;
  const std::string* last = nullptr;
  for (T* r = head_; r != nullptr; r = r->next) {
    const std::string& k = OrderKey(r, key);
    if (last != nullptr && k.compare(*last) < 0) return;  // not in key order
    Group& g = x->groups[k];
    if (g.first == nullptr) g.first = r;
    g.last = r;
    if (r->*key) x->present.emplace(*(r->*key), r);
    x->age[r] = --age;
    last = &k;
  }
  x->next_age = store_.size() + 1;
  index_ = std::move(x);
}

template <typename T>
T* RecordList<T>::FindIndexed(const char* value) const {
  if (value == nullptr || index_ == nullptr) return nullptr;
  auto it = index_->present.find(value);
  return it != index_->present.end() ? it->second : nullptr;
}

template <typename T>
typename RecordList<T>::Place RecordList<T>::PlaceOf(const T* r) const {
  auto it = index_->age.find(r);
  uint64_t age = it != index_->age.end() ? it->second : 0;
  return Place(OrderKey(r, index_->key), UINT64_MAX - age);
}
