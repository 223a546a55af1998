// zqmdconfig: maps the disks of a machine being restored onto its saved
// description and writes its md RAID configuration. No arguments.
#include "mdconfig/road.h"

int main() { return RunMdConfigRoad(); }
