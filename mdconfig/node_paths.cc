// The base directory, the node name and the paths below them.
#include "mdconfig/node_paths.h"

#include <cstdio>

// Builds paths from two pieces of process-wide state, the base directory and the node name; each
// path builder has its own static buffer, so its result survives a call of the other.
char g_node_name[kNodeNameSize];

namespace {

const char* g_base_dir = "";

}  // namespace

void SetBaseDir(const char* dir) { g_base_dir = dir != nullptr ? dir : ""; }

const char* GetBaseDir() { return g_base_dir; }

const char* BaseDirPath(const char* name) {
  static char path[512];
  snprintf(path, sizeof path, "%s/%s", g_base_dir, name != nullptr ? name : "");
  return path;
}

const char* NodeFilePath(const char* name) {
  static char path[512];
  snprintf(path, sizeof path, "%s/nodes/%s/%s", g_base_dir, g_node_name, name != nullptr ? name : "");
  return path;
}
