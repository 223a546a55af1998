// The records of a machine description: allocation, sorted insertion, the
// lookups and get-or-add.
#include "mdconfig/bmconfig.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mdconfig/load_index.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/out_of_memory.h"
#include "mdconfig/uuid_text.h"
#include "runtime/memory.h"

namespace {

// A zero-filled record. When memory runs out the record's message goes to
// stderr and std::bad_alloc goes on to the program, which ends on it: a
// description missing records it was given is never worked with.
template <typename T>
std::unique_ptr<T> AllocRecord(const char* message) {
  // Caught only to print the message, then thrown on. The result is therefore never null, and
  // callers need no check of their own.
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    fputs(message, stderr);
    throw;
  }
}

// Finds a record by one of its text fields. A null value matches nothing, not even records whose
// field is unset.
template <typename T>
T* FindByText(const RecordList<T>& list, const Text T::*key, const char* value) {
  if (value == nullptr) return nullptr;
  // The index serves only the field it was built on: one on device::path does not answer a search
  // by device::idname, which takes the scan below.
  if (list.IndexedBy(key)) return list.FindIndexed(value);
  for (T* r : list) {
    const Text& k = r->*key;
    // An unset field has to be ruled out before it is dereferenced.
    if (k && *k == value) return r;
  }
  return nullptr;
}

// Insert with the owner set.
template <typename T>
T* InsertOwned(bmconfig* config, RecordList<T>& list, std::unique_ptr<T> rec, const Text T::*key) {
  // Takes over the record and returns a plain pointer to it, which the list goes on owning. A null
  // record leaves the configuration unchanged.
  if (rec == nullptr) return nullptr;
  rec->owner = config;
  return list.Insert(std::move(rec), key);
}

// Tests the first character only; nothing checks that the path exists.
bool IsPathKey(const char* key) { return key != nullptr && key[0] == '/'; }

// The get-or-add of the records whose key is all they get.
template <typename T>
T* GetOrAddKeyed(bmconfig* config, RecordList<T>& list, Text T::*key, const char* value,
                 std::unique_ptr<T> (*alloc)()) {
  if (T* r = FindByText(list, key, value)) return r;
  std::unique_ptr<T> rec = alloc();
  if (rec == nullptr) return nullptr;
  // The key must be set before the insertion, which places the record by it.
  rec.get()->*key = value;
  return InsertOwned(config, list, std::move(rec), key);
}

// The get-or-add of devices and partitions: keyed by path, numbered from
// the device node (left 0:0 when it cannot be examined).
template <typename T>
T* GetOrAddNode(bmconfig* config, RecordList<T>& list, const char* path, std::unique_ptr<T> (*alloc)(),
                T* (*insert)(bmconfig*, std::unique_ptr<T>)) {
  // Rejects null, empty and relative paths before anything is allocated, so a bad path adds no
  // record.
  if (!IsPathKey(path)) return nullptr;
  if (T* r = FindByText(list, &T::path, path)) return r;
  std::unique_ptr<T> rec = alloc();
  if (rec == nullptr) return nullptr;
  rec->path = path;
  // Has to come before the insertion: InsertPartition hands the record to the index by numbers,
  // which would otherwise file it under 0:0. The result is ignored on purpose, as a node that
  // cannot be examined still gets its record.
  OSDeviceGetMajMinByName(path, &rec->major, &rec->minor);
  return insert(config, std::move(rec));
}

}  // namespace

// ---- Whole description ------------------------------------------------------

bmconfig::bmconfig() = default;
// Defined where load_index.h is included, so the type behind part_numbers is complete when it is
// destroyed.
bmconfig::~bmconfig() = default;

std::unique_ptr<bmconfig> CreateConfig() {
  return AllocRecord<bmconfig>("CreateConfig: Can't allocate struct bmconfig\n");
}

void SetConfigDryRun(bmconfig* config, int32_t flag) { config->dry_run = flag; }

void SetConfigRoot(bmconfig* config, const char* path) { config->root = TextFrom(path); }

// ---- Allocation -----------------------------------------------------------------

std::unique_ptr<device> AllocDevice() { return AllocRecord<device>("AllocDevice: Can't allocate struct device\n"); }
std::unique_ptr<partition> AllocPartition() {
  return AllocRecord<partition>("AllocPartition: Can't allocate struct partition\n");
}
std::unique_ptr<filesystem> AllocFilesystem() {
  return AllocRecord<filesystem>("AllocFilesystem: Can't allocate struct filesystem\n");
}
std::unique_ptr<volgroup> AllocVolGroup() {
  return AllocRecord<volgroup>("AllocVolGroup: Can't allocate struct volgroup\n");
}
std::unique_ptr<phyvol> AllocPhyVolume() {
  return AllocRecord<phyvol>("AllocPhyVolume: Can't allocate struct phyvol\n");
}
std::unique_ptr<logvol> AllocLogVolume() {
  return AllocRecord<logvol>("AllocLogVolume: Can't allocate struct logvol\n");
}
std::unique_ptr<mddevice> AllocMDDevice() {
  return AllocRecord<mddevice>("AllocDevice: Can't allocate struct mddevice\n");
}
std::unique_ptr<network> AllocNetwork() {
  return AllocRecord<network>("AllocNetwork: Can't allocate struct network\n");
}
std::unique_ptr<bmroute> AllocRoute() { return AllocRecord<bmroute>("AllocRoute: Can't allocate struct bmroute\n"); }
std::unique_ptr<bootloader> AllocBootLoader() {
  return AllocRecord<bootloader>("AllocDevice: Can't allocate struct bootloader\n");
}
std::unique_ptr<application> AllocApplication() {
  return AllocRecord<application>("AllocApplication: Can't allocate struct application\n");
}

// ---- Insert ---------------------------------------------------------------------

device* InsertDevice(bmconfig* config, std::unique_ptr<device> d) {
  return InsertOwned(config, config->devices, std::move(d), &device::path);
}
// Partitions must be inserted through here, not by InsertOwned alone, or the index by numbers
// would miss them.
partition* InsertPartition(bmconfig* config, std::unique_ptr<partition> p) {
  partition* in = InsertOwned(config, config->partitions, std::move(p), &partition::path);
  if (config->part_numbers != nullptr) {
    // The number index is kept only as long as the list is indexed by path. Once that ends, it is
    // dropped rather than left incomplete, and FindPartitionByMajMin scans the list instead.
    if (config->partitions.IndexedBy(&partition::path)) {
      config->part_numbers->Add(in);
    } else {
      config->part_numbers.reset();
    }
  }
  return in;
}
// The list is ordered by mount path, so several filesystems on one device are told apart by where
// they are mounted.
filesystem* InsertFilesystem(bmconfig* config, std::unique_ptr<filesystem> fs) {
  return InsertOwned(config, config->filesystems, std::move(fs), &filesystem::mount_path);
}
volgroup* InsertVolGroup(bmconfig* config, std::unique_ptr<volgroup> vg) {
  return InsertOwned(config, config->volgroups, std::move(vg), &volgroup::name);
}
network* InsertNetwork(bmconfig* config, std::unique_ptr<network> n) {
  return InsertOwned(config, config->networks, std::move(n), &network::name);
}
bmroute* InsertRoute(bmconfig* config, std::unique_ptr<bmroute> r) {
  return InsertOwned(config, config->routes, std::move(r), &bmroute::destination);
}
application* InsertApplication(bmconfig* config, std::unique_ptr<application> a) {
  return InsertOwned(config, config->applications, std::move(a), &application::name);
}

// ---- Find -------------------------------------------------------------------------

device* FindDeviceByPath(const bmconfig* config, const char* path) {
  return FindByText(config->devices, &device::path, path);
}
device* FindDeviceById(const bmconfig* config, const char* id) {
  return FindByText(config->devices, &device::idname, id);
}
// Scans in list order and returns the first match. Devices whose node could not be examined all
// carry 0:0, so a search for those numbers finds an arbitrary one of them.
device* FindDeviceByMajMin(const bmconfig* config, int32_t major, int32_t minor) {
  for (device* d : config->devices) {
    if (d->major == major && d->minor == minor) return d;
  }
  return nullptr;
}
partition* FindPartition(const bmconfig* config, const char* path) {
  return FindByText(config->partitions, &partition::path, path);
}
// Asks the number index first, when there is one, and scans the list when the index gives no
// answer. The numbers are compared as they were at insertion in the index, but as they are now in
// the scan, so set them before inserting.
partition* FindPartitionByMajMin(const bmconfig* config, int32_t major, int32_t minor) {
  partition* found = nullptr;
  if (config->part_numbers != nullptr && config->part_numbers->First(major, minor, &found)) return found;
  for (partition* p : config->partitions) {
    if (p->major == major && p->minor == minor) return p;
  }
  return nullptr;
}
filesystem* FindFilesystemByMount(const bmconfig* config, const char* mount_path) {
  return FindByText(config->filesystems, &filesystem::mount_path, mount_path);
}
filesystem* FindFilesystemByDevice(const bmconfig* config, const char* device_path) {
  return FindByText(config->filesystems, &filesystem::device_path, device_path);
}
// Each record's uuid is turned into text and compared exactly, so the argument must have the same
// form and letter case as UuidToGuidText gives.
filesystem* FindFilesystemByUuid(const bmconfig* config, const char* text) {
  if (text == nullptr) return nullptr;
  for (filesystem* fs : config->filesystems) {
    if (strcmp(UuidToGuidText(fs->uuid), text) == 0) return fs;
  }
  return nullptr;
}
volgroup* FindVolGroup(const bmconfig* config, const char* name) {
  return FindByText(config->volgroups, &volgroup::name, name);
}
network* FindNetwork(const bmconfig* config, const char* name) {
  return FindByText(config->networks, &network::name, name);
}
network* FindNetworkByAddress(const bmconfig* config, const char* address) {
  return FindByText(config->networks, &network::address, address);
}
// Returns the first interface in list order that is up, running and not the loopback; null when
// there is none.
network* FindActiveNetwork(const bmconfig* config) {
  for (network* n : config->networks) {
    // The flags are stored in network byte order. Up and running is 0x41; on a little-endian
    // machine the stored word reads 0x41000000, and without ntohl the tests below would miss both
    // bits.
    uint32_t f = ntohl(n->if_flags);
    if ((f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK)) return n;
  }
  return nullptr;
}
bmroute* FindRoute(const bmconfig* config, const char* destination) {
  return FindByText(config->routes, &bmroute::destination, destination);
}
bmroute* FindDefaultRoute(const bmconfig* config) { return FindRoute(config, "0.0.0.0"); }
application* FindApplication(const bmconfig* config, const char* name) {
  return FindByText(config->applications, &application::name, name);
}

// ---- Get or add ------------------------------------------------------------------

device* GetOrAddDevice(bmconfig* config, const char* path) {
  return GetOrAddNode(config, config->devices, path, AllocDevice, InsertDevice);
}

partition* GetOrAddPartition(bmconfig* config, const char* path) {
  return GetOrAddNode(config, config->partitions, path, AllocPartition, InsertPartition);
}

// Volume groups are keyed by path here: "/dev/vg00" is found or added, while plain "vg00" gives
// null.
volgroup* GetOrAddVolGroup(bmconfig* config, const char* name) {
  if (!IsPathKey(name)) return nullptr;
  return GetOrAddKeyed(config, config->volgroups, &volgroup::name, name, AllocVolGroup);
}

network* GetOrAddNetwork(bmconfig* config, const char* name) {
  if (!IsPathKey(name)) return nullptr;
  return GetOrAddKeyed(config, config->networks, &network::name, name, AllocNetwork);
}

bmroute* GetOrAddRoute(bmconfig* config, const char* destination) {
  if (!IsPathKey(destination)) return nullptr;
  return GetOrAddKeyed(config, config->routes, &bmroute::destination, destination, AllocRoute);
}

// Unlike the other get-or-add functions, this one takes any name that is not null, with no leading
// '/' needed.
application* GetOrAddApplication(bmconfig* config, const char* name) {
  if (name == nullptr) return nullptr;
  return GetOrAddKeyed(config, config->applications, &application::name, name, AllocApplication);
}

// realpath follows symbolic links and removes "." and ".." parts, and it needs the path to exist.
// The buffer it allocates is released by FreePtr after the text has been copied.
Text CanonicalPath(const char* path) {
  if (path == nullptr) return Text();
  FreePtr<char> real(realpath(path, nullptr));
  // Separates a lack of memory, which throws, from a path that cannot be resolved, which gives an
  // unset Text.
  if (!real) mdmodel::ThrowIfNoMemory();
  return real ? Text(real.get()) : Text();
}

// ---- Applications and boot loader ------------------------------------------------

void DiscoverApplications(bmconfig*) {}
void ApplyApplications(bmconfig*) {}
void MapApplications(bmconfig*) {}

// Keeps the order of the calls and does not look for duplicates. The boot loader only points at
// the device, so the device must outlive it.
void AppendBootDevice(bootloader* bl, device* d) { bl->bootdevices.push_back(d); }
