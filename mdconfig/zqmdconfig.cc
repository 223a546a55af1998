// zqmdconfig: maps the disks of a machine being restored onto its saved
// description and writes its md RAID configuration. No arguments: any
// argument ends it with a usage line and status 1 before anything is read or
// written. Out of memory, wherever it happens, ends it with status 255.
#include <cstdio>

#include "mdconfig/road.h"

int main(int argc, char**) {
  if (argc > 1) {
    fputs(kMdConfigUsage, stderr);
    return 1;
  }
  return RunMdConfig();
}
