// The road of zqmdconfig: read the saved description of the node being
// restored, discover this machine, compare and map the two, leave
// diagnostic copies under /tmp and write mdadm.conf.
#pragma once

// The tool's base directory.
inline constexpr const char* kMdBaseDir = "/zqvl/";

// The usage line that any argument gets (the tool takes none).
inline constexpr const char* kMdConfigUsage = "Usage: zqmdconfig (it takes no arguments)\n";

// Runs the whole road once and returns the exit status: 0, or 1 when the
// nodes directory or config.xml cannot be read or mdadm.conf cannot be
// written.
int RunMdConfigRoad();
