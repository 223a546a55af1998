// Fixed places of the recovery environment that the console reads, writes and
// runs: the installation under "/mount/usr/zq" and the kernel's /proc files.
// Tests point them at fixture directories; the console itself never changes
// them. Not thread-safe (the console is single-threaded).
#pragma once

#include <string>

// The virtual console that shows what the console's children write.
inline constexpr char kChildConsole[] = "/dev/tty4";

// The installation directory of the boot medium ("/mount/usr/zq").
extern const char* g_console_zqdir;
// The kernel's process file system ("/proc"): the console reads scsi/scsi
// and ide/<device>/media under it.
extern const char* g_console_proc_dir;

// g_console_zqdir, "/" and the relative path ("bin/zqr", "zqinit/master.ini").
std::string ConsoleZqPath(const char* relative);
// g_console_proc_dir, "/" and the relative path ("scsi/scsi").
std::string ConsoleProcPath(const char* relative);
