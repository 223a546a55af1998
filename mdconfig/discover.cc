// The whole-description operations (discover, apply, by-id names) and the
// discovery of partitions, devices and networks.
#include <cstdio>

#include "mdconfig/bmconfig.h"
#include "mdconfig/model_internal.h"
#include "mdconfig/oslayer.h"

using mdmodel::Enumerate;

void DiscoverConfig(bmconfig* config) {
  DiscoverFilesystems(config);
  DiscoverPartitions(config);
  DiscoverDevices(config);
  DiscoverVolGroups(config);
  DiscoverPhyVolumes(config);
  DiscoverLogVolumes(config);
  OSDiscoverBootLoader(config);
  DiscoverNetworks(config);
  DiscoverApplications(config);
}

void ApplyConfig(bmconfig* config) {
  ApplyPartitions(config);
  ApplyFilesystems(config);
  ApplyApplications(config);
}

// ---- By-id names ----------------------------------------------------------------

namespace {

// A device renamed by its id name takes the path (its base name stays the
// kernel name it was saved under, which the mapping reads); a partition
// takes it with the names that stand for it.
void TakePath(device* d, const std::string& now) { d->path = now; }
void TakePath(partition* p, const std::string& now) { SetPartitionPath(p, now); }

// Renames a record whose id name now resolves to another device path.
template <typename T>
void ResolveIdName(bmconfig* config, T* rec, const char* what) {
  if (TextEmpty(rec->idname)) return;
  Text now = OSIdToDevName(config, rec->idname->c_str());
  if (!now || (rec->path && *rec->path == *now)) return;
  fprintf(stderr, "Changing %s name %s to %s\n", what, TextShown(rec->path), now->c_str());
  TakePath(rec, *now);
}

}  // namespace

void ResolveDeviceIdNames(bmconfig* config) {
  for (device* d : config->devices) ResolveIdName(config, d, "device");
}

void ResolvePartitionIdNames(bmconfig* config) {
  for (partition* p : config->partitions) ResolveIdName(config, p, "partition");
}

void ResolveIdNames(bmconfig* config) {
  ResolveDeviceIdNames(config);
  ResolvePartitionIdNames(config);
}

// ---- Partitions -----------------------------------------------------------------------

void DiscoverPartitions(bmconfig* config) {
  // The kernel's partition table.
  Enumerate(
      config, OSSetPartEnt, [config](partition* p) { return OSGetPartEnt(config, p); }, OSEndPartEnt,
      AllocPartition, [config](std::unique_ptr<partition> p) {
        GetPartitionId(p.get());
        partition* old = FindPartitionByMajMin(config, p->major, p->minor);
        if (old == nullptr) {
          InsertPartition(config, std::move(p));
          return;
        }
        if (Text real = CanonicalPath(TextOrNull(old->path))) old->path = std::move(real);
        old->flags |= p->flags;
        old->number = p->number;
        old->type = p->type;
        old->nsectors = p->nsectors;
        old->start = p->start;
      });
  // Device-mapper volumes.
  Enumerate(
      config, OSSetMapperPartEnt, [config](partition* p) { return OSGetMapperPartEnt(config, p); },
      OSEndMapperPartEnt, AllocPartition, [config](std::unique_ptr<partition> p) {
        GetPartitionId(p.get());
        if (partition* old = FindPartitionByMajMin(config, p->major, p->minor)) {
          old->path = p->path;
          old->flags |= p->flags;
          old->dev = p->dev;
        } else if (partition* same = FindPartition(config, TextOrNull(p->path))) {
          same->major = p->major;
          same->minor = p->minor;
          same->flags |= p->flags;
          same->dev = p->dev;
        } else {
          InsertPartition(config, std::move(p));
        }
      });
  ResolvePartitionIdNames(config);
}

void ApplyPartitions(bmconfig* config) {
  for (partition* p : config->partitions) OSApplyPartitionConfig(p);
}

// ---- Devices ------------------------------------------------------------------------------

void DiscoverDevices(bmconfig* config) {
  Enumerate(config, OSSetDevEnt, OSGetDevEnt, OSEndDevEnt, AllocDevice, [config](std::unique_ptr<device> d) {
    GetDeviceMajorMinor(config, d.get());
    device* old = FindDeviceByMajMin(config, d->major, d->minor);
    if (old == nullptr) {
      InsertDevice(config, std::move(d));
      return;
    }
    old->idname = d->idname;
    old->basename = d->basename;
    old->flags |= d->flags;
    old->nblocks = d->nblocks;
    // The record goes: partitions that reading its details gave it as their
    // disk keep the surviving one instead.
    for (partition* p : config->partitions) {
      if (p->dev == d.get()) p->dev = old;
    }
  });
}

void ApplyDevices(bmconfig* config) {
  for (device* d : config->devices) OSApplyDeviceConfig(d);
}

// ---- Network ----------------------------------------------------------------------------------

void DiscoverNetworks(bmconfig* config) {
  Enumerate(
      config, OSSetNetEnt, [config](network* n) { return OSGetNetEnt(config, n); }, OSEndNetEnt, AllocNetwork,
      [config](std::unique_ptr<network> n) { InsertNetwork(config, std::move(n)); });
  Enumerate(config, OSSetRouteEnt, OSGetRouteEnt, OSEndRouteEnt, AllocRoute,
            [config](std::unique_ptr<bmroute> r) { InsertRoute(config, std::move(r)); });
}

void ApplyNetworks(bmconfig* config) {
  for (network* n : config->networks) OSApplyNetworkConfig(n);
  for (bmroute* r : config->routes) OSApplyRouteConfig(r);
}
