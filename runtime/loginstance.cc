// Log instances: the retention settings, the location entries and the choice
// of the instance a program logs into.
#include "runtime/loginstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/records.h"

// Decides which file a program logs to and tells the logger how to rotate it. The retention
// settings are process-wide values that GetLogRetention fills and ChooseInstance reads, so
// StartProgramLog and ReloadInstanceLog load them before they call OpenInstanceLog. That call
// saves the old path, picks a file by age and number, opens it and records it. Rotation is set
// last, because it needs the instance number just chosen.
int g_log_retention_days;
int g_log_retention_instances;
int g_log_files_per_instance;
int g_max_log_kb;

namespace {

constexpr int kLocationValue = 128;  // a location entry: at most 127 characters
constexpr int kSimpleOffset = 100;   // log levels of 100 and more mean simple mode
constexpr time_t kDay = 86400;
constexpr char kDaysSection[] = "LogRetentionDays";
constexpr char kInstancesSection[] = "LogRetentionInstances";
constexpr char kFilesSection[] = "LogsPerInstance";
constexpr char kSizeSection[] = "MaxLogKB";
constexpr char kDefaultKey[] = "default";

std::string PrevKey(const char* name) { return std::string("prev_") + name; }

// The location entry key of Start_location into out, or "<name>.log" when it
// is missing or empty.
int LocationEntry(const std::string& key, const char* name, char* out, int size) {
  // With no buffer to write to, the call still reports 0.
  if (out == nullptr || size < 1) return 0;
  // A failed lookup and an empty entry are treated alike; snprintf cuts the fallback name to size
  // and terminates it.
  if (ini_get_string(Location_section, key.c_str(), "", out, size, Start_location) != 0 ||
      out[0] == '\0')
    snprintf(out, static_cast<size_t>(size), "%s.log", name != nullptr ? name : "");
  return 0;
}

// g_logdir, "/", the name (the "/" left out when the directory ends in one).
std::string LogDirPath(const char* name) {
  // Without a directory the result is the bare name, a path relative to the working directory.
  std::string path = g_logdir != nullptr ? g_logdir : "";
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The stem of instance i of the program: the path without ".log".
std::string InstanceStem(const char* name, int i) {
  return LogDirPath(name) + "-" + std::to_string(i);
}

// Chooses the instance in full mode: the first that does not exist, else the
// first whose file is older than the cutoff, else (after the retention
// instances) the one with the oldest modification time, the lowest number on
// equal times.
int ChooseInstance(const char* name, time_t cutoff) {
  int oldest_number = 0;
  std::string path = InstanceStem(name, 0) + ".log";
  struct stat st;
  // When instance 0 has no plain .log, oldest stays 0 and the loop takes the first instance it
  // finds as its starting point.
  time_t oldest = stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
  log_printf(6, "The first log name is %s\n", path.c_str());
  for (int i = 0;; ++i) {
    if (i > 0) {
      path = InstanceStem(name, i) + ".log";
      log_printf(6, "The next log name is %s\n", path.c_str());
    }
    // This also finds a .log.gz, so an instance with only a compressed file counts as taken, and
    // st then describes that file.
    if (LogfileExists(InstanceStem(name, i).c_str(), &st) < 0) return i;
    time_t m = st.st_mtime;
    // Strictly less keeps the lowest number on equal times.
    if (m < oldest || oldest == 0) {
      oldest = m;
      oldest_number = i;
    }
    if (m < cutoff) return i;
    // The test comes after instance i was examined, so numbers 0 up to and including the retention
    // count are used. With a count of 2 and unexpired files modified at 300, 100 and 200, the loop
    // stops at i = 2 and returns 1.
    if (i >= g_log_retention_instances) return oldest_number;
  }
}

// Copies path into State.Log_path; false when it does not fit.
bool SetLogPath(const std::string& path) {
  // A length equal to the buffer size is refused too, since the terminator needs a byte; a refused
  // path leaves Log_path as it was.
  if (path.size() >= sizeof State.Log_path) return false;
  memcpy(State.Log_path, path.c_str(), path.size() + 1);
  return true;
}

void LogSettings() {
  log_printf(6, "\tLogRetentionDays:%d\n", g_log_retention_days);
  log_printf(6, "\tLogRetentionInstances:%d\n", g_log_retention_instances);
  log_printf(6, "\tLogsPerInstance:%d\n", g_log_files_per_instance);
  log_printf(6, "\tMaxLogSize:%d\n", g_max_log_kb);
}

}  // namespace

void GetLogRetention(const char* name, int default_instances) {
  const char* ini = g_master_ini;
  const char* key = name != nullptr ? name : kDefaultKey;
  int days = ini_get_int(kDaysSection, kDefaultKey, 1, ini);
  int instances = ini_get_int(kInstancesSection, kDefaultKey, default_instances, ini);
  int files = ini_get_int(kFilesSection, kDefaultKey, 4, ini);
  int size = ini_get_int(kSizeSection, kDefaultKey, 3072, ini);
  // The second pass uses the first pass's results as its defaults, so a program without its own
  // key inherits the "default" one.
  days = ini_get_int(kDaysSection, key, days, ini);
  instances = ini_get_int(kInstancesSection, key, instances, ini);
  files = ini_get_int(kFilesSection, key, files, ini);
  size = ini_get_int(kSizeSection, key, size, ini);
  // Bounds are applied after both passes: a program's own 0 days becomes 1, not the "default"
  // value.
  g_log_retention_days = days <= 0 ? 1 : days;
  g_log_retention_instances = instances <= 0 ? 1 : instances;
  g_log_files_per_instance = files;
  g_max_log_kb = size < 0 ? 0 : size;
}

int GetCurrentLogName(const char* name, char* out, int size) {
  return LocationEntry(name != nullptr ? name : "", name, out, size);
}

int GetPrevLogName(const char* name, char* out, int size) {
  // Only the key carries the prefix; the fallback is still built from the plain name.
  return LocationEntry(PrevKey(name != nullptr ? name : ""), name, out, size);
}

int OpenInstanceLog(const char* name, int* instance) {
  if (instance != nullptr) *instance = 0;
  if (name == nullptr) name = "";
  // Covers a call made before GetLogRetention, when the setting is still 0.
  int days = g_log_retention_days > 0 ? g_log_retention_days : 1;
  time_t cutoff = time(nullptr) - static_cast<time_t>(days) * kDay;

  char previous[kLocationValue];
  // The current entry must be copied to the "prev_" key before the new path overwrites it at the
  // end. A missing entry is stored as empty text, which GetPrevLogName answers with "<name>.log".
  ini_get_string(Location_section, name, "", previous, sizeof previous, Start_location);
  ini_put_string(Location_section, PrevKey(name).c_str(), previous, Start_location);

  SetLogPath(g_logdir != nullptr ? g_logdir : "");

  bool simple;
  // The offset is removed once: level 103 becomes 3 with log_simple set, and a later call finds
  // the mode in log_simple instead. A name containing "zqserver" gets the lower level but stays in
  // full mode.
  if (log_level >= kSimpleOffset) {
    log_level -= kSimpleOffset;
    log_simple = 1;
    simple = strstr(name, "zqserver") == nullptr;
    if (!simple) log_simple = 0;
  } else {
    simple = log_simple != 0;
  }

  if (simple) {
    // The path is checked before close_log, so a path that is too long returns -1 with the current
    // log still open.
    if (!SetLogPath(LogDirPath(name) + ".log")) {
      log_printf(0, "OpenInstanceLog: log path for %s in %s is too long\n", name,
                 g_logdir != nullptr ? g_logdir : "");
      return -1;
    }
    close_log();
    return open_log(State.Log_path);
  }

  int chosen = ChooseInstance(name, cutoff);
  if (!SetLogPath(InstanceStem(name, chosen) + ".log")) {
    log_printf(0, "OpenInstanceLog: log path for %s in %s is too long\n", name,
               g_logdir != nullptr ? g_logdir : "");
    return -1;
  }
  if (instance != nullptr) *instance = chosen;
  // Written before close_log, so these lines end up in the log being left and name its successor.
  if (log_level > 5) {
    log_printf(6, "New Log Name: %s\n", State.Log_path);
    log_printf(6, "Location....: %s\n", Location_section);
    log_printf(6, "AppName.....: %s\n", name);
    log_printf(6, "IniName.....: %s\n", Start_location);
  }
  close_log();
  int result = open_log(State.Log_path);
  // The entry is written whatever open_log returned; result keeps that outcome for the caller.
  ini_put_string(Location_section, name, State.Log_path, Start_location);
  return result;
}

int ReloadInstanceLog(const char* name) {
  if (name == nullptr) name = "";
  // The instance count in force serves as the default, so it survives when master.ini sets none.
  GetLogRetention(name, g_log_retention_instances);
  // Must precede OpenInstanceLog, because the next open_log acts on the flag.
  SetLogRenameFlag(1);
  int instance = 0;
  int result = OpenInstanceLog(name, &instance);
  SetLogRotation(name, instance, g_max_log_kb, g_log_files_per_instance);
  if (log_level > 5) {
    log_printf(6, "New log configs loaded for %s\n", name);
    LogSettings();
  }
  return result;
}

int StartProgramLog(const char* name, int default_instances) {
  if (name == nullptr) name = "";
  GetLogRetention(name, default_instances);
  int instance = 0;
  // A forced name bypasses the instance choice: the location entries stay untouched and rotation
  // is set up with instance 0.
  if (const char* forced = getenv("ZQLOGNAME"))
    open_log(forced);
  else
    OpenInstanceLog(name, &instance);

  char when[500] = "";
  time_t now = time(nullptr);
  struct tm local;
  // If the local time cannot be had, when stays empty and the banner is still written.
  if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%a %b %d %Y %X %Z", &local);
  SetLogRotation(name, instance, g_max_log_kb, g_log_files_per_instance);
  log_printf(0, "%s[%s, pid = %d]: started on %s (Log level=%d)\n", name, ZQ_VERSION,
             static_cast<int>(getpid()), when, log_level);
  if (log_level > 5) {
    log_printf(6, "Program Log Loaded log configs\n");
    LogSettings();
  }
  return 0;
}
