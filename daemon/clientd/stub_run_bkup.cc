// Placeholder for the job runner until it lands: runs nothing.
#include "daemon/clientd/run_bkup.h"

int run_bkup(int, char**) { return -1; }
