// The tool's base directory ("/zqvl/" on the tool's road) and the node whose
// saved description is worked on, with the paths below them. The operating-
// system layer finds the saved volume-group metadata of that node here.
//
// Process-wide state; not thread-safe (the tool is single-threaded).
#pragma once

#include <cstddef>

inline constexpr size_t kNodeNameSize = 96;  // names of at most 95 characters

// The node whose saved description is read; empty at start.
extern char g_node_name[kNodeNameSize];

// Stores the text itself (not a copy): it must outlive its use.
void SetBaseDir(const char* dir);
// The base directory; "" until SetBaseDir.
const char* GetBaseDir();
// "<base>/<name>" in a static 512-byte buffer (valid until the next call).
const char* BaseDirPath(const char* name);
// "<base>/nodes/<node name>/<name>" in a second static 512-byte buffer.
const char* NodeFilePath(const char* name);
