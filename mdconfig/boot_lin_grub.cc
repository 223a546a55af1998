// The boot-loader side of the operating-system layer. Not read from the
// machine yet: discovery finds no boot loader and apply does nothing.
#include "mdconfig/oslayer.h"

void OSDiscoverBootLoader(bmconfig*) {}
int OSApplyBootLoaderConfig(bmconfig*) { return 0; }
