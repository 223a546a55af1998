// The device files that requests 3 "Put Data on Archive Device" and 4 "Get
// Data from Archive Device" may name.
#pragma once

#include <string>

// The master.ini key (section "Configuration Options") listing, separated by
// "|", further files that these requests may read and write besides block and
// character devices.
inline constexpr char kMediaDevicesKey[] = "MediaDevices";

// Opens the device file for the request: read-only for 4, write-only for 3
// (created with mode 0644 only when it is listed in MediaDevices). A block
// or character device (a symbolic link to one counts as the device) is
// accepted; any other file only when its exact path is listed, and never
// through a symbolic link. Returns the descriptor (close-on-exec, the
// caller's), or -1 with errno set (EACCES for a refused file).
int OpenMediaDevice(const std::string& path, bool for_writing);
