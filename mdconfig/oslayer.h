// The operating-system layer of the disk configuration tool: what the machine
// description asks of Linux. Enumerations are triples: OSSet...Ent opens the
// source, OSGet...Ent fills the record it is given and answers 1 (an entry)
// or 0 (no more), OSEnd...Ent closes it. Apply operations bring one record in
// place and honour the dry-run flag of the description that owns it.
//
// Records handed to OSGet...Ent belong to the caller and already have their
// owner set; the layer fills their fields and may attach partitions through
// the model's attach helpers (bmconfig.h).
#pragma once

#include <cstdint>

#include "mdconfig/bmconfig.h"

// The tool's log file.
inline constexpr const char* kBmLogPath = "/tmp/BMLOG.log";

// ---- Utilities -------------------------------------------------------------

// Appends the formatted text and "\n" to kBmLogPath (opened and closed for
// each line; a symbolic link planted at that name is not followed). 1 when
// written, 0 when the file cannot be opened.
int OSLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Major and minor of the device number of the node at path (links followed).
// 0; -1 with "OSDeviceGetMajMinByName: Can't stat() %s\n" on stderr and the
// outputs left as they were when it cannot be examined (or path is NULL).
int OSDeviceGetMajMinByName(const char* path, int32_t* major, int32_t* minor);
// The device path ("/dev/" + the link target's last component, a new text)
// that the /dev/disk/by-id link ending in id names now; absent when none.
Text OSIdToDevName(bmconfig* config, const char* id);

// ---- Block devices -------------------------------------------------------------

void OSSetDevEnt();
int OSGetDevEnt(device* d);
void OSEndDevEnt();
// Fills an enumerated device from sysfs: flags, numbers, size, id name, disk
// path, partitions, slaves and md data.
void GetDeviceMajorMinor(bmconfig* config, device* d);

// ---- Partitions -------------------------------------------------------------------

void OSSetPartEnt();
int OSGetPartEnt(bmconfig* config, partition* p);
void OSEndPartEnt();
void OSSetMapperPartEnt();
int OSGetMapperPartEnt(bmconfig* config, partition* p);
void OSEndMapperPartEnt();
// The partition's id name becomes the by-id name of its major and minor.
void GetPartitionId(partition* p);

// ---- File systems ---------------------------------------------------------------
// OSGetMnttabEnt may also answer 2: skip this entry.

void OSSetMnttabEnt();
int OSGetMnttabEnt(filesystem* fs);
void OSEndMnttabEnt();
void OSSetFstabEnt();
int OSGetFstabEnt(filesystem* fs);
void OSEndFstabEnt();
void OSSetSwaptabEnt();
int OSGetSwaptabEnt(filesystem* fs);
void OSEndSwaptabEnt();
// Reads the file system's UUID and volume name from its superblock.
void OSGetFilesystemInfo(filesystem* fs);

// ---- LVM ----------------------------------------------------------------------------

void OSSetVolGroupEnt();
int OSGetVolGroupEnt(volgroup* vg);
void OSEndVolGroupEnt();
void OSSetPhyVolEnt();
int OSGetPhyVolEnt(phyvol* pv);
void OSEndPhyVolEnt();
void OSSetLogVolEnt();
int OSGetLogVolEnt(logvol* lv);
void OSEndLogVolEnt();

// ---- Network -------------------------------------------------------------------------

void OSSetNetEnt();
int OSGetNetEnt(bmconfig* config, network* n);
void OSEndNetEnt();
void OSSetRouteEnt();
int OSGetRouteEnt(bmroute* r);
void OSEndRouteEnt();

// ---- Boot loader ------------------------------------------------------------------------

// Finds the machine's boot loader and makes it the description's.
void OSDiscoverBootLoader(bmconfig* config);

// ---- Apply ---------------------------------------------------------------------------------
// Each returns 0 or the status of the last command it ran.

int OSApplyDeviceConfig(device* d);
int OSApplyPartitionConfig(partition* p);
int OSApplyVolGroupConfig(volgroup* vg);
int OSApplyFilesystemConfig(filesystem* fs);
int OSApplyNetworkConfig(network* n);
int OSApplyRouteConfig(bmroute* r);
int OSApplyBootLoaderConfig(bmconfig* config);
