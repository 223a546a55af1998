// Date and time texts: the date forms of job options and packet fields, the
// "MM/DD/YYYY-hh:mm" form this system writes, a strftime that widens the
// locale's date to four-digit years, time stamps, localised day and month
// names, the next date of a weekday, and the size texts and suffixes of the
// filter pipeline.
//
// Static result texts (TimeTextNL, TimeText, NowText, SizeText) are
// overwritten by the next call. Not thread-safe (single-threaded programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Day and month names of the locale, filled by InitDayNames (NULL before).
// dayname/abrdayname: 8 entries, [1] Sunday .. [7] Saturday, [0] NULL.
// monthname/abrmonthname: 12 entries, [0] January. Owned by this module for
// the life of the process.
extern char** dayname;
extern char** abrdayname;
extern char** monthname;
extern char** abrmonthname;

// The accepted date forms, one a line (a static text).
const char* DateUsage(void);

// Seconds since the epoch of a date text read as local time; -1 when the
// text fits no form (see DateUsage) or a field is out of range. Forms with
// a two-digit year mean 19YY; day 0 and February 29 are accepted in every
// year and roll into the neighbouring day. The text "0" is the time 0.
time_t ParseDateLocal(const char* text);
// The same read as Coordinated Universal Time. The process's time zone
// (TZ) is left untouched.
time_t ParseDateUTC(const char* text);
// The common body: `convert` is localtime (local time) or gmtime (UTC); it
// supplies today's date for the fields a form leaves out.
time_t ParseDate(const char* text, struct tm* (*convert)(const time_t*));

// Writes "%02d/%02d/%d-%02d:%02d" (month, day, four-digit year, hour,
// minute; local time) into out, cut to size-1 characters and always
// terminated. 0; -1 (out untouched) when t <= 0, the time cannot be
// converted, or size is 0.
int FormatTmDate(time_t t, char* out, size_t size);

// strftime, except that the first "%x" directive of the format becomes the
// locale's date format (D_FMT) with "%y" widened to "%Y". The locale's format
// is read once; a locale whose date format has no "%y" turns the widening off
// for the rest of the process. Returns the result of strftime.
size_t StrFTime4(char* out, size_t size, const char* format, const struct tm* tm);
// StrFTime4 of t in local time into out (50 bytes), followed by a newline
// and a terminator when it wrote n > 0 characters (at most 48, so both fit);
// returns n + 1.
int StrFTimeNL(char* out, const char* format, time_t t);

// "%a %b %d %X %Y\n" of the time value t in local time, in a static
// 132-byte text (valid until the next call of these three).
const char* TimeTextNL(time_t t);
// TimeTextNL without its final newline.
const char* TimeText(time_t t);
// TimeText of the current time.
const char* NowText(void);

// The first date from tomorrow on, within 7 days, that falls on weekday
// (0 Sunday .. 6 Saturday), at the current time of day; its month (0-11) and
// day of the month go to *month and *mday when they are not NULL. A weekday
// outside 0..6 returns the time 8 days ahead, the outputs untouched.
time_t NextWeekday(int weekday, int* month, int* mday);

// Sets the time category of the locale from the environment and fills the
// four name arrays; once per process (later calls do nothing).
void InitDayNames(void);

// Size text in a static 80-byte buffer: "%lu bytes\n" below 1024,
// "%.1f K (kilobytes)\n" up to 1048575, else "%.2f MB (megabytes)\n". A
// text of its own (words, blanks, line end), so kept apart from the
// console's FormatSizeText (console/term/sizetext.h).
const char* SizeText(unsigned long size);
// The number at the start of text times 512 for a last character 'B'/'b',
// 1024 for 'K'/'k', 1048576 for 'M'/'m' (the suffix is removed from text in
// place); the plain number without a suffix. 0 for NULL or a text without a
// number; -1 when the product does not fit in 64 bits.
int64_t ParseSize(char* text);
