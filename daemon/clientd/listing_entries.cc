// The entries of a listing: the filtered and typed directory readers, the
// line of one entry, and the "$ZQDIR" name expansion.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon/clientd/listings.h"
#include "runtime/dirglobals.h"
#include "runtime/filter.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

namespace {

// 1 once a listing filter was set in this process.
bool g_listing_filter_set = false;

constexpr int kListLineWidth = 1022;
constexpr const char* kAllEntries = " >>_All..._<<";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The fixed-column long line of one entry.
void FormatLongLine(FILE* file, const char* name, mode_t type) {
  struct stat st {};
  bool examined = stat(name, &st) == 0;
  int stat_errno = errno;

  char size_text[32];
  if (type == S_IFDIR) {
    snprintf(size_text, sizeof size_text, "Directory");
  } else if (!examined) {
    snprintf(size_text, sizeof size_text, "%s", stat_errno == EOVERFLOW ? "Over 2Gb" : "unknown??");
  } else {
    snprintf(size_text, sizeof size_text, "%.0f", static_cast<double>(st.st_size));
  }

  time_t when = examined ? st.st_mtime : time(nullptr);
  struct tm tm_when {};
  char date_text[32] = "";
  if (localtime_r(&when, &tm_when) != nullptr && tm_when.tm_mon >= 0 && tm_when.tm_mon < 12) {
    snprintf(date_text, sizeof date_text, "%s %2d %4d", kMonths[tm_when.tm_mon], tm_when.tm_mday,
             tm_when.tm_year + 1900);
  }

  const char* shown = name[0] == '\0' ? kAllEntries : name;
  char line[kListLineWidth + 1];
  Str_init(line, sizeof line);
  Str_put_just(size_text, 1, 14, 'R');
  Str_put_just(date_text, 16, 12, 'L');
  Str_put_just(shown, 29, kListLineWidth - 28, 'L');
  // Two blanks follow the name; the line ends there.
  size_t end = 28 + strlen(shown) + 2;
  if (end < sizeof line) line[end] = '\0';
  fprintf(file, "%s\n", line);
}

}  // namespace

void FormatListLine(FILE* file, const char* options, const char* name, mode_t type) {
  if (file == nullptr || options == nullptr || name == nullptr) return;
  switch (options[0]) {
    case 'L':
      FormatLongLine(file, name, type);
      break;
    case 'N':
    case 'W':
      if (name[0] == '\0') {
        fprintf(file, "%s\n", kAllEntries);
      } else {
        fprintf(file, "%s%s\n", name, type == S_IFDIR ? "/." : "");
      }
      break;
    default:
      break;
  }
}

struct dirent* Read_template_ext(DIR* dir, mode_t type) {
  if (dir == nullptr) return nullptr;
  for (;;) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) return nullptr;
    if (IsDotOrDotDot(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone or unreadable: one entry less, not the end of the directory.
      log_printf(0, "Read_template_ext: could not stat \"%s\"\n", entry->d_name);
      continue;
    }
    if ((st.st_mode & S_IFMT) == type) return entry;
    log_printf(4, "Skipping %s\n", entry->d_name);
  }
}

int SetShellMatch(const char* pattern) {
  const char* text = pattern != nullptr ? pattern : "";
  filter_clear();
  g_listing_filter_set = true;
  // The peer's pattern becomes the argument of one whole-name shell-pattern
  // stage as it is; it is never read as filter text, so it cannot add stages.
  FilterStage* stage = filter_new_pattern(FILTER_MATCH, text);
  if (stage != nullptr) return filter_set(stage);
  // A pattern that cannot be compiled: the same stage, which refuses to
  // prepare itself at its first use and so lets no name through.
  log_printf(1, "%s:%d: SetShellMatch: unusable pattern \"%s\"\n", __FILE_NAME__, __LINE__, text);
  stage = filter_new(FILTER_MATCH);
  filter_set_arg(stage, text);
  filter_set(stage);
  return -1;
}

struct dirent* ReadMatchingEntry(DIR* dir) {
  if (dir == nullptr) return nullptr;
  if (!g_listing_filter_set) SetShellMatch("*");
  for (;;) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) return nullptr;
    if (IsDotOrDotDot(entry->d_name)) continue;
    std::string name(entry->d_name);
    char* passed = apply_filter(name.data(), nullptr);
    if (passed == nullptr) continue;
    if (passed != name.data()) free(passed);
    log_printf(4, "Returning: %s\n", entry->d_name);
    return entry;
  }
}

void ExpandInstallDir(const char* name, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  if (name == nullptr) {
    buffer[0] = '\0';
    return;
  }
  if (strncmp(name, "$ZQDIR", 6) == 0) {
    snprintf(buffer, size, "%s%s", g_appdir != nullptr ? g_appdir : "", name + 6);
  } else {
    snprintf(buffer, size, "%s", name);
  }
}
