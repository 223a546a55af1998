// Log instances: each program logs into one of several numbered files in the
// logs directory ("<name>-<n>.log"), chosen by age when the program starts or
// switches its log; the retention settings of master.ini bound how many
// instances exist and how long they live; the paths of the current and the
// previous log of each program are kept in Start_location ("Location
// Information") for other tools.
//
// Writing, size rotation and the clean-up of a reused instance's numbered
// files are the logger's (runtime/logger.h). Process-wide state without locks
// (single-threaded).
#pragma once

// Retention settings, 0 until the first GetLogRetention.
extern int g_log_retention_days;       // "LogRetentionDays", at least 1
extern int g_log_retention_instances;  // "LogRetentionInstances", at least 1
extern int g_log_files_per_instance;   // "LogsPerInstance"
extern int g_max_log_kb;               // "MaxLogKB", at least 0

// Reads the four retention settings from master.ini: key "default" of each
// section (built-in defaults 1 day, default_instances, 4 files, 3072 KB),
// then the program's own key with those as defaults; applies the bounds.
void GetLogRetention(const char* name, int default_instances);

// Copies the program's location entry (the path of its current log) into out
// (size bytes, terminated); "<name>.log" when there is none or it is empty.
// Always 0.
int GetCurrentLogName(const char* name, char* out, int size);
// The same for the previous log (key "prev_<name>").
int GetPrevLogName(const char* name, char* out, int size);

// Chooses the program's instance, closes the current log and opens the chosen
// one; records the previous and the new path in the location entries (only
// the previous one in simple mode, where the log is "<name>.log" and the
// instance 0). *instance (when not NULL) gets the number chosen. The result
// of open_log: 0, or -1 when the file could not be opened (the logger's
// fallback then holds the log).
int OpenInstanceLog(const char* name, int* instance);
// Re-reads the retention settings and moves the log written so far, with its
// numbered files, to a newly chosen instance of the name; sets the logger's
// rotation settings for it. The result of OpenInstanceLog.
int ReloadInstanceLog(const char* name);
// Opens the program's log at start ($ZQLOGNAME when set, else an instance of
// the name), sets the rotation settings and writes the start banner.
// Always 0.
int StartProgramLog(const char* name, int default_instances);

// Deletes the instances in the logs directory that are older than their
// program's retention days or numbered above its retention instances. The
// number of directory entries left in place, or -1.
int PurgeOldLogs(void);
// NULL gives -1. Otherwise reads every entry of g_logdir (the directory
// PurgeOldLogs passes) through ScanFilter and returns the sum of the results,
// or -1 when the directory cannot be opened.
int ScanLogsDir(const char* dir);
// Judges one entry of g_logdir: 1 when it is left in place (not an instance
// log, its instance has no base file, it is retained, or nothing was deleted),
// 0 when its instance was purged, -1 when memory runs out. Needs the
// retention list that PurgeOldLogs starts; without one the built-in defaults
// (1 day, 20 instances) apply.
struct dirent;
int ScanFilter(const struct dirent* entry);
