// Date parsing and formatting, weekday search, day and month names.
#include "runtime/dates.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

#include "runtime/memory.h"

char** dayname = nullptr;
char** abrdayname = nullptr;
char** monthname = nullptr;
char** abrmonthname = nullptr;

namespace {

constexpr int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr size_t kTimeTextSize = 132;
constexpr size_t kSizeTextSize = 80;
constexpr size_t kDateFormatSize = 44;  // the locale's date format, at most 43 characters
constexpr size_t kNameSize = 29;        // a day or month name, at most 28 characters
constexpr size_t kStrFTimeNLSize = 50;

char g_time_text[kTimeTextSize];
char g_size_text[kSizeTextSize];

// The locale's date format with a four-digit year, and whether widening is
// possible (cleared for good by a locale without "%y").
bool g_widen = true;
bool g_date_format_read = false;
char g_date_format[kDateFormatSize];

// Fields of a date text. Unread fields keep today's date and midnight.
struct DateFields {
  int year, month, day, hour, minute, second;
};

bool HasChar(const char* text, char c) { return strchr(text, c) != nullptr; }

// Reads the fields of the form chosen by the shape of text into f. Returns
// false when the text fits no form.
bool ScanDate(const char* text, DateFields* f) {
  size_t len = strlen(text);
  int n = 0;
  if (HasChar(text, '/')) {
    // Form 1 and form 6 read a time after '-' or after a blank.
    bool dash = HasChar(text, '-');
    if (text[0] == '+') {
      n = dash ? sscanf(text + 1, "%d/%d/%d-%d:%d:%d", &f->year, &f->month, &f->day, &f->hour, &f->minute,
                        &f->second)
               : sscanf(text + 1, "%d/%d/%d %d:%d:%d", &f->year, &f->month, &f->day, &f->hour, &f->minute,
                        &f->second);
      return n >= 3 && n <= 6;
    }
    if (dash || HasChar(text, ' ')) {
      n = dash ? sscanf(text, "%d/%d/%d-%d:%d:%d", &f->month, &f->day, &f->year, &f->hour, &f->minute, &f->second)
               : sscanf(text, "%d/%d/%d %d:%d:%d", &f->month, &f->day, &f->year, &f->hour, &f->minute, &f->second);
      return n == 5 || n == 6;
    }
    return sscanf(text, "%d/%d/%d", &f->month, &f->day, &f->year) == 3;
  }
  if (HasChar(text, '.')) {
    if (len == 9) return sscanf(text, "%2d%2d.%2d%2d", &f->month, &f->day, &f->hour, &f->minute) == 4;
    if (len >= 10 && len <= 13)
      return sscanf(text, "%2d%2d.%2d%2d%d", &f->month, &f->day, &f->hour, &f->minute, &f->year) == 5;
    return false;
  }
  if (len == 6) return sscanf(text, "%2d%2d%2d", &f->year, &f->month, &f->day) == 3;
  if (len == 7 || len == 8) return sscanf(text, "%4d%2d%2d", &f->year, &f->month, &f->day) == 3;
  return false;
}

time_t ParseDateAs(const char* text, bool utc, struct tm* (*convert)(const time_t*)) {
  if (text == nullptr) return -1;
  size_t len = strlen(text);
  if (len == 1) return text[0] == '0' ? 0 : -1;

  time_t now = time(nullptr);
  struct tm today {};
  if (convert != nullptr) {
    struct tm* t = convert(&now);
    if (t == nullptr) return -1;
    today = *t;
  } else if ((utc ? gmtime_r(&now, &today) : localtime_r(&now, &today)) == nullptr) {
    return -1;
  }
  DateFields f{today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 0, 0, 0};
  if (!ScanDate(text, &f)) return -1;

  if (f.month < 1 || f.month > 12) return -1;
  if (f.day < 0 || f.day > kDaysInMonth[f.month - 1]) return -1;
  if (f.year < 0) return -1;
  if (f.hour < 0 || f.hour > 23) return -1;
  if (f.minute < 0 || f.minute > 59) return -1;
  if (f.second < 0 || f.second > 59) return -1;

  struct tm tm {};
  tm.tm_year = f.year > 1900 ? f.year - 1900 : f.year;  // a two-digit year is 19YY
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // Let the library decide daylight saving time for the date itself.
  tm.tm_isdst = -1;
  return utc ? timegm(&tm) : mktime(&tm);
}

// Offset of the first "%x" directive in format ("%%" is a literal percent
// sign); npos when there is none.
size_t FindDateDirective(const std::string& format) {
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (format[i + 1] == 'x') return i;
    ++i;  // skip the directive's letter ("%%" included)
  }
  return std::string::npos;
}

// Reads the locale's date format once and widens its year; false when the
// locale has no two-digit year (widening then stays off).
bool WidenedDateFormat() {
  if (!g_date_format_read) {
    g_date_format_read = true;
    snprintf(g_date_format, sizeof g_date_format, "%s", nl_langinfo(D_FMT));
    char* y = strstr(g_date_format, "%y");
    if (y == nullptr)
      g_widen = false;
    else
      y[1] = 'Y';
  }
  return g_widen;
}

char* CopyName(const char* format, const struct tm& tm) {
  char name[kNameSize];
  if (strftime(name, sizeof name, format, &tm) == 0) name[0] = '\0';
  return static_cast<char*>(MemDup(name, strlen(name) + 1));
}

}  // namespace

const char* DateUsage(void) {
  return "MM/DD/[YY]YY[-hh:mm[:ss]]\nmmdd.hhmm\nmmdd.hhmmyy\n[YY]YYMMDD\n+YY/MM/DD[-hh:mm[:ss]]\n";
}

time_t ParseDateLocal(const char* text) { return ParseDateAs(text, false, nullptr); }

time_t ParseDateUTC(const char* text) { return ParseDateAs(text, true, nullptr); }

time_t ParseDate(const char* text, struct tm* (*convert)(const time_t*)) {
  return ParseDateAs(text, convert == gmtime, convert);
}

int FormatTmDate(time_t t, char* out, size_t size) {
  if (t <= 0 || size == 0) return -1;
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return -1;
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%d-%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
           tm.tm_min);
  snprintf(out, size, "%s", text);
  return 0;
}

size_t StrFTime4(char* out, size_t size, const char* format, const struct tm* tm) {
  if (format == nullptr) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  std::string fmt(format);
  size_t at = FindDateDirective(fmt);
  if (at == std::string::npos || !g_widen || !WidenedDateFormat()) return strftime(out, size, format, tm);
  fmt.replace(at, 2, g_date_format);
  return strftime(out, size, fmt.c_str(), tm);
}

int StrFTimeNL(char* out, const char* format, time_t t) {
  struct tm tm {};
  size_t n = 0;
  // Room is kept for the newline and the terminator.
  if (localtime_r(&t, &tm) != nullptr) n = StrFTime4(out, kStrFTimeNLSize - 1, format, &tm);
  if (n > 0) {
    out[n] = '\n';
    out[n + 1] = '\0';
  } else {
    out[0] = '\0';
  }
  return static_cast<int>(n) + 1;
}

const char* TimeTextNL(time_t t) {
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr || strftime(g_time_text, sizeof g_time_text, "%a %b %d %X %Y\n", &tm) == 0)
    g_time_text[0] = '\0';
  return g_time_text;
}

const char* TimeText(time_t t) {
  TimeTextNL(t);
  size_t len = strlen(g_time_text);
  if (len > 0 && g_time_text[len - 1] == '\n') g_time_text[len - 1] = '\0';
  return g_time_text;
}

const char* NowText(void) { return TimeText(time(nullptr)); }

time_t NextWeekday(int weekday, int* month, int* mday) {
  time_t now = time(nullptr);
  struct tm today {};
  if (localtime_r(&now, &today) == nullptr) return now + 8 * 86400;
  // Whole days on the calendar, so the time of day survives a change of
  // daylight saving time.
  auto day_after = [&](int days, struct tm* out) {
    *out = today;
    out->tm_mday += days;
    out->tm_isdst = -1;
    return mktime(out);
  };
  struct tm tm {};
  if (weekday < 0 || weekday > 6) return day_after(8, &tm);
  for (int days = 1; days <= 7; ++days) {
    time_t t = day_after(days, &tm);
    if (tm.tm_wday == weekday) {
      if (month != nullptr) *month = tm.tm_mon;
      if (mday != nullptr) *mday = tm.tm_mday;
      return t;
    }
  }
  return day_after(8, &tm);  // not reached: seven days hold every weekday
}

void InitDayNames(void) {
  if (dayname != nullptr) return;
  setlocale(LC_TIME, "");
  dayname = static_cast<char**>(zalloc(8 * sizeof(char*)));
  abrdayname = static_cast<char**>(zalloc(8 * sizeof(char*)));
  monthname = static_cast<char**>(zalloc(12 * sizeof(char*)));
  abrmonthname = static_cast<char**>(zalloc(12 * sizeof(char*)));
  for (int i = 0; i < 12; ++i) {
    struct tm tm {};
    tm.tm_mon = i;
    tm.tm_mday = i + 1;
    tm.tm_wday = i % 7;
    tm.tm_year = 97;
    monthname[i] = CopyName("%B", tm);
    abrmonthname[i] = CopyName("%b", tm);
    if (i < 7 && dayname[i + 1] == nullptr) {
      abrdayname[i + 1] = CopyName("%a", tm);
      dayname[i + 1] = CopyName("%A", tm);
    }
  }
}

const char* SizeText(unsigned long size) {
  if (size < 1024)
    snprintf(g_size_text, sizeof g_size_text, "%lu bytes\n", size);
  else if (size <= 1048575)
    snprintf(g_size_text, sizeof g_size_text, "%.1f K (kilobytes)\n", static_cast<double>(size) / 1024);
  else
    snprintf(g_size_text, sizeof g_size_text, "%.2f MB (megabytes)\n", static_cast<double>(size) / 1048576);
  return g_size_text;
}

int64_t ParseSize(char* text) {
  if (text == nullptr) return 0;
  int64_t factor = 1;
  size_t len = strlen(text);
  if (len > 0) {
    switch (text[len - 1]) {
      case 'B': case 'b': factor = 512; break;
      case 'K': case 'k': factor = 1024; break;
      case 'M': case 'm': factor = 1048576; break;
      default: break;
    }
    if (factor != 1) text[len - 1] = '\0';
  }
  errno = 0;
  long long value = strtoll(text, nullptr, 10);
  int64_t result = 0;
  if (errno == ERANGE || __builtin_mul_overflow(static_cast<int64_t>(value), factor, &result)) return -1;
  return result;
}
