// The client configuration block (CCB) as the console reads it: the ini file
// and the section of the client being worked on. Keys are read with the
// runtime's ini functions (runtime/ini.h) from g_ccb_path.
#pragma once

// The CCB file ("/mount/usr/zq/zqinit/ccb.ini").
extern const char* g_ccb_path;
// The CCB section of the client being worked on: "iVelmor" for a CCB with
// one client, the client's name otherwise; empty until set.
extern char client_section[256];
