#include "runtime/dirglobals.h"

char* g_appdir = nullptr;
char* g_master_ini = nullptr;
char* g_utildir = nullptr;
char* g_libdir = nullptr;
// g_bindir is defined with ping_client (pingclient.cc), its first user.
char* g_initdir = nullptr;
char* g_xrdir = nullptr;
char* g_listdir = nullptr;
char* g_profiledir = nullptr;
char* g_infodir = nullptr;
char* g_reportdir = nullptr;
