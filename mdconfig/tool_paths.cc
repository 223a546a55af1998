// The tool's process-wide work buffer, last command status and quiet flag.
#include "mdconfig/tool_util.h"

char g_work_buffer[kWorkBufferSize];
int g_last_command_status = 0;
unsigned char g_quiet = 1;
