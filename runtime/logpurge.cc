// Purging expired log instances from the logs directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/loginstance.h"
#include "runtime/master.h"

namespace {

constexpr time_t kDay = 86400;
constexpr size_t kListStep = 50;      // the retention list grows by this many records
constexpr size_t kMaxInstanceDigits = 14;
constexpr int kDefaultDays = 1;
constexpr int kDefaultInstances = 20;  // a purge's own default, not the start-up's
constexpr char kDaysSection[] = "LogRetentionDays";
constexpr char kInstancesSection[] = "LogRetentionInstances";
constexpr char kDefaultKey[] = "default";

// One program's retention; record 0 holds the defaults and has no name.
struct RetentionRecord {
  int days;
  int instances;
  std::string name;
};

// The retention list of the purge in progress (empty between purges).
std::vector<RetentionRecord> g_retention;

// Starts the list with record 0 from the "default" keys.
void StartRetentionList() {
  g_retention.clear();
  g_retention.reserve(kListStep);
  g_retention.push_back({ini_get_int(kDaysSection, kDefaultKey, kDefaultDays, g_master_ini),
                         ini_get_int(kInstancesSection, kDefaultKey, kDefaultInstances, g_master_ini),
                         std::string()});
}

// The record of the program, appended (with the program's own keys, record
// 0's values as their defaults) when it is new. NULL when the list cannot grow.
const RetentionRecord* FindRetention(const std::string& program) {
  if (g_retention.empty()) StartRetentionList();
  for (size_t i = 1; i < g_retention.size(); ++i)
    if (g_retention[i].name == program) return &g_retention[i];
  const RetentionRecord& defaults = g_retention[0];
  RetentionRecord rec{
      ini_get_int(kDaysSection, program.c_str(), defaults.days, g_master_ini),
      ini_get_int(kInstancesSection, program.c_str(), defaults.instances, g_master_ini), program};
  try {
    if (g_retention.size() == g_retention.capacity())
      g_retention.reserve(g_retention.size() + kListStep);
    g_retention.push_back(std::move(rec));
  } catch (const std::bad_alloc&) {
    log_printf(0, "Could not allocate memory for RetConf list\n");
    return nullptr;
  }
  return &g_retention.back();
}

// The parts of an instance log's file name.
struct InstanceName {
  std::string program;   // the text before the instance's "-"
  size_t end = 0;        // where the instance ends (before "_n" and the extension)
  long long number = 0;  // the instance number (0 when it has no digits)
};

bool IsDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

// Parses "<program>-<n>.log", "<program>-<n>_<m>.log" and their ".log.gz"
// forms. false for any other name.
bool ParseInstanceName(const char* f, InstanceName* out) {
  size_t len = strlen(f);
  size_t ext = 0;
  for (const char* e : g_extns) {
    size_t n = strlen(e);
    if (len > n && strcmp(f + len - n, e) == 0) {
      ext = n;
      break;
    }
  }
  if (ext == 0) return false;
  size_t e = len - ext;
  size_t k = e - 1;
  while (k > 0 && IsDigit(f[k])) --k;
  size_t dash;
  size_t first;  // first instance digit
  if (f[k] == '-') {
    dash = k;
    first = k + 1;
    out->end = e;
  } else if (f[k] == '_') {
    if (k == 0) return false;
    size_t j = k - 1;
    while (j > 0 && IsDigit(f[j])) --j;
    if (f[j] != '-') return false;
    dash = j;
    first = j + 1;
    out->end = k;
  } else {
    return false;
  }
  if (dash == 0) return false;
  size_t digits = out->end - first;
  if (digits > kMaxInstanceDigits) return false;
  out->program.assign(f, dash);
  out->number = 0;
  for (size_t i = first; i < out->end; ++i) out->number = out->number * 10 + (f[i] - '0');
  return true;
}

}  // namespace

int ScanFilter(const struct dirent* entry) {
  if (entry == nullptr) return 1;
  InstanceName inst;
  std::string stem;
  try {
    if (!ParseInstanceName(entry->d_name, &inst)) return 1;
    const RetentionRecord* rec = FindRetention(inst.program);
    if (rec == nullptr) return 1;
    int days = rec->days > 0 ? rec->days : 1;
    int instances = rec->instances;
    time_t cutoff = time(nullptr) - static_cast<time_t>(days) * kDay;

    stem = g_logdir != nullptr ? g_logdir : "";
    if (!stem.empty() && stem.back() != '/') stem += '/';
    stem.append(entry->d_name, inst.end);
    struct stat st;
    int ext = LogfileExists(stem.c_str(), &st);
    if (ext < 0) return 1;
    std::string path = stem + g_extns[ext];
    if (st.st_mtime >= cutoff && inst.number <= instances) {
      log_printf(5, "Retaining log %s", path.c_str());
      return 1;
    }
    int deleted = CleanupOldLogs((stem + g_extns[0]).c_str());
    if (deleted < 1) return 1;
    log_printf(5, "Purged log %s \n", path.c_str());
    return 0;
  } catch (const std::bad_alloc&) {
    log_printf(0, "ScanFilter: Error! Could not allocate memory");
    return -1;
  }
}

int ScanLogsDir(const char* dir) {
  if (dir == nullptr) return -1;
  DIR* d = opendir(g_logdir != nullptr ? g_logdir : "");
  if (d == nullptr) {
    log_printf(0, "ScanLogsDir: Could not perform opendir on logs directory\n");
    return -1;
  }
  int sum = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(d);
    if (entry == nullptr) {
      if (errno != 0) log_printf(0, "ScanLogsDir: Error reading directory entries \n");
      break;
    }
    sum += ScanFilter(entry);
  }
  if (closedir(d) != 0)
    log_printf(0, "ScanLogsDir: Error performing closedir - %s \n", strerror(errno));
  return sum;
}

int PurgeOldLogs(void) {
  int result;
  try {
    StartRetentionList();
  } catch (const std::bad_alloc&) {
    log_printf(0, "PurgeOldLogs: Error allocating memory \n");
    return -1;
  }
  result = ScanLogsDir(g_logdir);
  if (result >= 0)
    log_printf(3, "Suceesfully clean-up old logs. %d log files retained \n", result);
  else
    log_printf(0, "Error purging old logs because %s \n", strerror(errno));
  g_retention.clear();
  g_retention.shrink_to_fit();
  return result;
}
