// The road of zqmdconfig: read the saved description of the node being
// restored, discover this machine, compare and map the two, leave
// diagnostic copies under /tmp and write mdadm.conf.
#pragma once

// The tool's base directory.
inline constexpr const char* kMdBaseDir = "/zqvl/";

// The usage line that any argument gets (the tool takes none).
inline constexpr const char* kMdConfigUsage = "Usage: zqmdconfig (it takes no arguments)\n";

// What the program says on stderr when memory runs out, and its status then.
inline constexpr const char* kMdConfigOutOfMemory = "zqmdconfig: out of memory\n";
inline constexpr int kMdConfigOutOfMemoryStatus = 255;

// Runs the whole road once and returns the exit status: 0, or 1 when the
// nodes directory or config.xml cannot be read, a description under /tmp
// (confdisc.xml, configA.xml, configB.xml) was not written whole, or
// mdadm.conf cannot be written. Running out of memory anywhere on the road
// throws std::bad_alloc (libxml2's failures included).
int RunMdConfigRoad();
// RunMdConfigRoad, with out of memory turned into kMdConfigOutOfMemory on
// stderr and status kMdConfigOutOfMemoryStatus.
int RunMdConfig();
