// The partition and LVM side of the operating-system layer. Not read from
// the machine yet: every enumeration yields nothing and apply does nothing.
#include "mdconfig/oslayer.h"

void OSSetPartEnt() {}
int OSGetPartEnt(bmconfig*, partition*) { return 0; }
void OSEndPartEnt() {}
void OSSetMapperPartEnt() {}
int OSGetMapperPartEnt(bmconfig*, partition*) { return 0; }
void OSEndMapperPartEnt() {}
void GetPartitionId(partition*) {}

void OSSetVolGroupEnt() {}
int OSGetVolGroupEnt(volgroup*) { return 0; }
void OSEndVolGroupEnt() {}
void OSSetPhyVolEnt() {}
int OSGetPhyVolEnt(phyvol*) { return 0; }
void OSEndPhyVolEnt() {}
void OSSetLogVolEnt() {}
int OSGetLogVolEnt(logvol*) { return 0; }
void OSEndLogVolEnt() {}

int OSApplyPartitionConfig(partition*) { return 0; }
int OSApplyVolGroupConfig(volgroup*) { return 0; }
