// The CCB file and the client section.
#include "console/app/ccb.h"

const char* g_ccb_path = "/mount/usr/zq/zqinit/ccb.ini";
char client_section[256];
