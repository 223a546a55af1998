// The tool's process-wide texts: the work buffer, the node name, the base
// directory and the paths below it.
#include <cstdio>

#include "mdconfig/tool_util.h"

char g_work_buffer[kWorkBufferSize];
char g_node_name[kNodeNameSize];
int g_last_command_status = 0;
unsigned char g_quiet = 1;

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
