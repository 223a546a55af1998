// The file-system side of the operating-system layer. Not read from the
// machine yet: every enumeration yields nothing and apply does nothing.
#include "mdconfig/oslayer.h"

void OSSetMnttabEnt() {}
int OSGetMnttabEnt(filesystem*) { return 0; }
void OSEndMnttabEnt() {}
void OSSetFstabEnt() {}
int OSGetFstabEnt(filesystem*) { return 0; }
void OSEndFstabEnt() {}
void OSSetSwaptabEnt() {}
int OSGetSwaptabEnt(filesystem*) { return 0; }
void OSEndSwaptabEnt() {}
void OSGetFilesystemInfo(filesystem*) {}

int OSApplyFilesystemConfig(filesystem*) { return 0; }
