// The installation's directory globals.
//
// The master configuration sets each of them once at program start (a path
// text that lives for the rest of the process; g_appdir and g_master_ini point
// into State's Install_dir and Master_ini_path) and nothing changes them
// afterwards. They are NULL until then; code that reads them checks for NULL.
// The logs directory, g_logdir, lives with the logger (runtime/logger.h).
#pragma once

extern char* g_appdir;      // the installation directory D
extern char* g_master_ini;  // D/zqinit/master.ini
extern char* g_utildir;     // D/util
extern char* g_libdir;      // D/lib
extern char* g_bindir;      // D/bin
extern char* g_initdir;     // D/zqinit
extern char* g_xrdir;       // D/zqinit/xresources
extern char* g_listdir;     // D/lists.dir
extern char* g_profiledir;  // D/profiles.dir
extern char* g_infodir;     // D/info.dir
extern char* g_reportdir;   // the reports directory
