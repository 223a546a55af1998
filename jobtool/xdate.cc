// The date of "-zDATE=" and "-zDATEBEFORE=".
#include <cstdio>
#include <cstring>
#include <ctime>

#include "jobtool/xcommand.h"

namespace {

// Days of each month; February has 29 in every year.
constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The full year of a year as written: two digits below 70 are 20xx, 70 to 99
// are 19xx, above 1900 it is the year itself; -1 for anything else.
int FullYear(int year) {
  if (year >= 0 && year < 70) return 2000 + year;
  if (year >= 70 && year <= 99) return 1900 + year;
  if (year > 1900) return year;
  return -1;
}

}  // namespace

time_t XParseDate(const char* text) {
  if (text == nullptr) return -1;
  const time_t now = time(nullptr);
  struct tm today {};
  if (localtime_r(&now, &today) == nullptr) return -1;

  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  int wanted = 0, read = 0;
  const bool slash = strchr(text, '/') != nullptr;
  const size_t length = strlen(text);
  if (slash && strchr(text, '-') != nullptr) {
    wanted = 5;
    read = sscanf(text, "%d/%d/%d-%d:%d", &month, &day, &year, &hour, &minute);
  } else if (slash) {
    wanted = 3;
    read = sscanf(text, "%d/%d/%d", &month, &day, &year);
  } else if (length == 8) {
    wanted = 4;
    read = sscanf(text, "%2d%2d%2d%2d", &month, &day, &hour, &minute);
    year = today.tm_year + 1900;
  } else if (length >= 10) {
    wanted = 5;
    read = sscanf(text, "%2d%2d%2d%2d%d", &month, &day, &hour, &minute, &year);
  } else {
    return -1;
  }
  // Every field of the form must be there.
  if (read != wanted) return -1;
  if (month < 1 || month > 12) return -1;
  if (day < 0 || day > kMonthDays[month - 1]) return -1;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return -1;
  const int full_year = FullYear(year);
  if (full_year < 0) return -1;

  struct tm when {};
  when.tm_year = full_year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = 0;
  when.tm_isdst = -1;  // daylight saving as it was on that date
  return mktime(&when);
}
