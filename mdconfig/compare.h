// Comparing the machine found with the saved description, and mapping new
// disks onto saved disks that are missing.
//
// Comparison marks what the two have in common: a saved device equal to a
// found one gets DEV_MATCHED_SAVED | DEV_IN_PLACE, its twin
// DEV_MATCHED_FOUND; a saved partition equal to a found one gets
// PART_MATCHED_SAVED | PART_IN_PLACE, its twin PART_MATCHED_FOUND. Unequal
// records simply stay unmarked. The mapping renames missing saved disks (and
// their partitions) after the new disks that stand in for them, and saved
// devices left under a name another one keeps out of the way; the found
// description is never changed by it. Everything both print goes to stderr.
#pragma once

#include <string>

#include "mdconfig/bmconfig.h"

// CompareFilesystems, then CompareDevices.
void CompareConfig(bmconfig* found, bmconfig* saved);
// CompareDevice for every saved device in list order.
void CompareDevices(bmconfig* found, bmconfig* saved);
// Marks the saved device s and the found device of the same id name when
// they are equal: size, partitions (by number, through ComparePartition),
// md member and slave counts, and for an md array its chunk size, level,
// RAID disk count and layout. Nothing happens for a NULL s or one without an
// id name, or when no found device has its id name.
void CompareDevice(bmconfig* found, bmconfig* saved, device* s);
// 0 when the found partition f equals the saved partition s (path, number,
// boot indicator, type, size, start, and the logical- and physical-volume
// data the saved one has); both are marked then. 1 otherwise, unmarked.
int ComparePartition(partition* f, partition* s);
// 0 when the volume groups have equal names, extent sizes and member
// counts, and every member of b has an equal member of the same number in
// a; 1 otherwise (also when either is NULL).
int CompareVolGroup(volgroup* a, volgroup* b);
// For each saved file system, the found one of the same mount path: the
// saved partition's device is compared, then (unless already in place) the
// two partitions.
void CompareFilesystems(bmconfig* found, bmconfig* saved);

// Pairs each missing saved disk with the found disk of its own id name,
// when there is one that holds its record (the saved disk keeps its record
// and takes that disk's name, "Found Device %s as %s by its id name %s: it
// keeps its own layout\n"), and the other new found disks with the other
// missing saved disks (a disk whose own is now too small among them) in
// list order, renaming each missing disk with its partition records after
// its replacement (see the .cc for the rules). A found disk with a saved
// device's id name is never given to another saved disk, and no saved
// record is left under a name of it: a disk whose own disk is too small
// for it stays there rather than take the new disk that a record left on
// its disk can take. Then every saved device that holds a name another
// saved device keeps (after the pairs and the by-id renames before them),
// and every one whose names would name a found disk with another saved
// device's id name, is renamed with its partitions under /dev/displaced,
// each said on stderr ("RenameDisplacedDevices: Renaming Device %s to %s:
// another expected device keeps that name\n", or "...: it names found
// device %s, which has the id name %s of another expected device\n";
// "RenameDisplacedDevices: Renaming Partition %s to %s\n"), so that no two
// saved devices end under one name. Last, calls the applications'
// after-mapping hook. The cost grows as n log n with the devices and
// partitions of both descriptions, whichever order the found disks come in
// and whatever their sizes: a disk kept on its own disk pairs again only
// what that changes, a keep that moves many records each onto the found
// disk before or after their own costs only for those that do not fit it,
// and one that would not give the record left on that disk a disk is taken
// back before the pairing is settled again. A keep that stands and moves
// many records onto found disks whose names other saved devices hold costs
// in proportion to them.
void MapFoundToMissingDevices(bmconfig* found, bmconfig* saved);
// The partition becomes partition p->number of device d: the kernel's name
// for it (PartitionDevicePath), with the names that stand for it (the PV
// name of a physical volume, the device path of a file system on it:
// SetPartitionPath), the device's major, and the device's minor plus the
// number. "Replacing Partition %s with %s\n" on stderr.
void RenamePartition(device* d, partition* p);

// The kernel's name of partition `number` of the disk at devpath: a "p"
// between the two when the disk's name ends in a digit (/dev/nvme0n1p1,
// /dev/cciss/c0d0p1, /dev/md0p1), else none (/dev/sda1).
std::string PartitionDevicePath(const std::string& devpath, int number);
