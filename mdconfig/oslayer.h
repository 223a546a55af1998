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

// Appends the formatted text and "\n" to kBmLogPath. The first line of the
// run makes the file anew (whatever stands at that fixed name in /tmp, a
// link, a FIFO or another file, is removed first and never written
// through); later lines go through the descriptor kept since, as long as the
// name still names that file (else it is made anew again). 1 when written,
// 0 when the file cannot be made.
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
// Reads the file system's UUID and volume name from its superblock (the
// probe of the type table's row of its type name; nothing for a type
// without one).
void OSGetFilesystemInfo(filesystem* fs);
// The magic number of the first type-table row of that name (ext2, ext3,
// ext4, hpfs, reiserfs, xfs, vfat, swap, none), or kUnknownFsMagic.
uint32_t GetFilesystemMagic(const char* name);
inline constexpr uint32_t kUnknownFsMagic = 0xFFFFFFFF;  // -1
// Mount the file system's partition (types the tool mounts only) with its
// options at the description's target root followed by its mount path, or
// unmount what the tool mounted there (FS_TOOL_MOUNT). A target root must be
// set and the mount path must stay below it. The command's exit status; 0
// when there was nothing to do or in dry-run (of config); -1 when refused.
int OSMountFilesystem(bmconfig* config, filesystem* fs);
int OSUnmountFilesystem(bmconfig* config, filesystem* fs);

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
// Each returns 0 or the status of the last command it ran; -1, with nothing
// run, when a device or partition path that a command would take as a name
// begins with '-' (it would be read as an option).

int OSApplyDeviceConfig(device* d);
// Brings the partition's disk or md array in place, then its logical volume
// (PART_LV) and its physical volume (PART_PV); marks it PART_IN_PLACE.
int OSApplyPartitionConfig(partition* p);
// Re-creates the physical volume of the partition (pvremove, pvcreate with
// its saved UUID); marks the partition PART_IN_PLACE.
int OSApplyPhyVolumeConfig(partition* p);
// Restores the volume group, once (VG_RESTORED): its physical volumes, its
// saved metadata from the node directory (vgcfgrestore) and its activation.
int OSApplyVolGroupConfig(volgroup* vg);
// Re-creates the logical volume of the partition in its restored group.
// These four answer 0 when it is in place (or in dry-run), else the exit
// code of the first command that failed (each failure is reported), or -1
// when the step could not be taken.
int OSApplyLogVolumeConfig(partition* p);
// Makes the file system again with its saved volume name and UUID (the
// maker of the type-table row of its magic number, when its type name
// belongs to that maker).
int OSApplyFilesystemConfig(filesystem* fs);
int OSApplyNetworkConfig(network* n);
int OSApplyRouteConfig(bmroute* r);
int OSApplyBootLoaderConfig(bmconfig* config);
