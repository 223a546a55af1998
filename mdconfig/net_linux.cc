// The network side of the operating-system layer. Not read from the machine
// yet: every enumeration yields nothing and apply does nothing.
#include "mdconfig/oslayer.h"

void OSSetNetEnt() {}
int OSGetNetEnt(bmconfig*, network*) { return 0; }
void OSEndNetEnt() {}
void OSSetRouteEnt() {}
int OSGetRouteEnt(bmroute*) { return 0; }
void OSEndRouteEnt() {}

int OSApplyNetworkConfig(network*) { return 0; }
int OSApplyRouteConfig(bmroute*) { return 0; }
