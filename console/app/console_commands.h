// Commands the console runs on the root disk and the network adapter, and
// the pager setting. The disk path and the interface name go onto each
// command line as one quoted shell word.
#pragma once

#include <string>

#include "runtime/fd.h"

// The command line "<program> <disk>" with the disk as one quoted shell word.
std::string RootDiskCommand(const char* program, const char* disk);

// Writes the network information file "/tmp/netset" for the interface named
// by the CCB key "NetAdapter" of client_section (default "eth0", at most 63
// characters): the output of "ethtool <interface>", else of "mii-tool -v",
// kept in "/tmp/netset1", then a rule and the output of "ifconfig -a"; when
// both of the first fail, only the output of "ifconfig -a". The two files are
// made anew, never through what stood at their names (tmp_files.h), and
// "/tmp/netset1" is read back from the file made. The exit code of the last
// ifconfig (-1 when it could not be run, a file could not be made, or the
// interface name begins with "-": refused, nothing run). *kept (when given)
// receives "/tmp/netset" open, for paging it (PageTmpFile).
int CollectNetworkInfo(UniqueFd* kept = nullptr);

// The commands below refuse a root disk path that begins with "-" (logged and
// shown, PositionalWordOk) and then run nothing and return -1.
// "/mount/usr/zq/bin/test_hd.sh <root disk>" through the shell, the screen
// left as it is. The raw wait status (-1 when it could not be run).
int RunDiskTest(void);
// Clears the terminal, prints "Starting test ...", then runs
// "/mount/usr/zq/bin/test.sh <root disk>" with the screen suspended
// (RunShellCommand). The command's exit status, or -1.
int RunQuickTest(void);
// "/sbin/fdisk <root disk>" with the screen suspended. The exit status, or -1.
int FdiskRoot(void);

// The pager command: "Pager" of "Configuration Options" in master.ini
// (default "pg -e"), copied into buffer (size bytes, cut and terminated).
// Returns buffer.
char* GetPager(char* buffer, int size);
