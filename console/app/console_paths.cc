// Fixed places of the recovery environment.
#include "console/app/console_paths.h"

// Joins relative names onto two root directories, reading the root at each call so that a changed
// pointer takes effect.
const char* g_console_zqdir = "/mount/usr/zq";
const char* g_console_proc_dir = "/proc";

std::string ConsoleZqPath(const char* relative) { return std::string(g_console_zqdir) + "/" + relative; }

std::string ConsoleProcPath(const char* relative) { return std::string(g_console_proc_dir) + "/" + relative; }
