// The text dump of a machine description (config.dump): one section per
// record type, for people to read. Every procedure writes to `file` and
// leaves it open; diagnostics about missing sub-records go to stderr.
#pragma once

#include <cstdio>

#include "mdconfig/bmconfig.h"

// The whole dump: file systems, partitions, devices, volume groups, boot
// loader (only when there is one), networks and routes, applications.
void DumpConfig(FILE* file, const bmconfig* config);

void DumpFilesystems(FILE* file, const bmconfig* config);
void DumpPartitions(FILE* file, const bmconfig* config);
void DumpDevices(FILE* file, const bmconfig* config);
void DumpVolGroups(FILE* file, const bmconfig* config);
// "Bootloader:" and its line; nothing without a boot loader.
void DumpBootLoader(FILE* file, const bmconfig* config);
void DumpNetworks(FILE* file, const bmconfig* config);
void DumpApplications(FILE* file, const bmconfig* config);

// The "\tPV: ..." line of a physical-volume partition; without phyvol data
// "DumpPhyVolPartition() passed a NULL pvconfig!\n" on stderr instead.
void DumpPhyVolPartition(FILE* file, const partition* p);
// The "\tLV: ..." line of a logical-volume partition; without logvol data
// "DumpLogVolPartition() passed a NULL lvconfig!\n" on stderr instead.
void DumpLogVolPartition(FILE* file, const partition* p);
// The "\tlevel ..." line of an md array and, when it has one, its UUID line.
void DumpMDDevice(FILE* file, const device* d);
