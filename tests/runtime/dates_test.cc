// Date texts checked against GNU date under two time zones, the locale's
// widened date format (C and a de_DE locale built for the test), the time
// zone left alone by a UTC parse, size texts and suffixes.
#include "runtime/dates.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped_tz.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::ScopedTz;

// Runs `date` once per argument list under TZ=tz in the C locale and returns
// its output lines.
std::vector<std::string> DateLines(const std::string& tz, const std::vector<std::string>& args) {
  // All commands go into one shell script, each giving one line. A date that fails prints ERR in
  // its place, so the line at index i still belongs to argument i.
  std::string script;
  for (const std::string& a : args) script += "TZ='" + tz + "' LC_ALL=C /bin/date " + a + " || echo ERR\n";
  std::string out;
  EXPECT_EQ(zqtest::RunShell(script, &out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), args.size());
  // The size check above does not stop the function, so the vector is brought to the expected
  // length and callers can index it even after a failure.
  lines.resize(args.size());
  return lines;
}

struct DateCase {
  const char* text;
  const char* iso;  // what GNU date reads for the same moment; NULL: refused
};

// "$Y" is this year (shell-expanded for date, in the zone of the test).
const DateCase kDates[] = {
    {"12/31/2024-23:59:59", "2024-12-31 23:59:59"},
    {"12/31/24 23:59", "1924-12-31 23:59:00"},  // a two-digit year is 19YY
    {"12/31/2024", "2024-12-31 00:00:00"},
    {"1/2/2024 3:04", "2024-01-02 03:04:00"},
    {"07/04/2024-12:00", "2024-07-04 12:00:00"},  // summer time in New York
    {"01/15/2024-12:00:30", "2024-01-15 12:00:30"},
    {"12/31/99-10:00", "1999-12-31 10:00:00"},
    {"02/30/2024", nullptr},
    {"13/01/2024", nullptr},
    {"00/10/2024", nullptr},
    {"12/31/2024-24:00", nullptr},
    {"12/31/2024-23:60", nullptr},
    {"12/31/2024-23:59:60", nullptr},
    {"12/31/2024--1:00", nullptr},
    {"12/31/-1", nullptr},
    {"12/31/2024-", nullptr},
    {"12/31", nullptr},
    {"1231.2359", "$Y-12-31 23:59:00"},
    {"0704.1200", "$Y-07-04 12:00:00"},
    {"1231.235924", "1924-12-31 23:59:00"},
    {"1231.23592024", "2024-12-31 23:59:00"},
    {"1231.23592", "1902-12-31 23:59:00"},
    {"1231.2359202499", nullptr},  // 15 characters
    {"1231.23", nullptr},
    {"20241231", "2024-12-31 00:00:00"},
    {"241231", "1924-12-31 00:00:00"},
    {"2024123", "2024-12-03 00:00:00"},
    {"abcdef", nullptr},
    {"+2024/12/31", "2024-12-31 00:00:00"},
    {"+2024/12/31-08", "2024-12-31 08:00:00"},
    {"+2024/12/31-08:30:15", "2024-12-31 08:30:15"},
    {"+24/06/15 10:20", "1924-06-15 10:20:00"},
    {"+2024/12", nullptr},
    // Kept as the system has always read them: day 0 and February 29 pass
    // the check in every year and roll into the neighbouring day; a year of
    // 1900 or below counts from 1900.
    {"03/00/2023", "2023-02-28 00:00:00"},
    {"02/29/2023", "2023-03-01 00:00:00"},
    {"02/29/2024", "2024-02-29 00:00:00"},
    {"01/02/1900", "3800-01-02 00:00:00"},
    {"5", nullptr},
    {"12345", nullptr},
    {"123456789", nullptr},
    {"", nullptr},
};

// Works in two passes over kDates: the first collects the GNU date arguments of the accepted
// texts, the second parses every text and compares. With utc set, the process still runs under tz
// while date answers for UTC, which shows that the zone of the process does not leak into the UTC
// parse.
void CheckDatesIn(const char* tz, bool utc) {
  ScopedTz zone(tz);
  std::string date_zone = utc ? "UTC" : tz;
  std::vector<std::string> args;
  for (const DateCase& c : kDates) {
    if (c.iso == nullptr) continue;
    std::string iso = c.iso;
    // The year is filled in by the shell, in the same zone as the parse, because around New Year
    // two zones can be in different years. The command substitution still works inside the double
    // quotes of the -d argument.
    if (size_t y = iso.find("$Y"); y != std::string::npos)
      iso.replace(y, 2, "$(TZ='" + date_zone + "' /bin/date +%Y)");
    args.push_back("-d \"" + iso + "\" +%s");
  }
  std::vector<std::string> expect = DateLines(date_zone, args);
  size_t i = 0;
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(std::string(tz) + " " + c.text);
    time_t got = utc ? ParseDateUTC(c.text) : ParseDateLocal(c.text);
    // The general form, given the matching conversion function, must agree with the two named
    // forms, for refused texts too.
    time_t via = ParseDate(c.text, utc ? gmtime : localtime);
    EXPECT_EQ(got, via);
    if (c.iso == nullptr) {
      EXPECT_EQ(got, -1);
      continue;
    }
    // The index moves on only here, since refused texts put no line into expect. Advancing it for
    // them would shift every later comparison.
    EXPECT_EQ(std::to_string(got), expect[i++]);
  }
  // A lone "0" is accepted and gives the time 0, which differs from the -1 of a refused text.
  EXPECT_EQ(ParseDateLocal("0"), 0);
  EXPECT_EQ(ParseDateUTC("0"), 0);
  EXPECT_EQ(ParseDateLocal(nullptr), -1);
}

TEST(ParseDate, AgreesWithGnuDateInUtc) { CheckDatesIn("UTC", false); }
TEST(ParseDate, AgreesWithGnuDateInNewYork) { CheckDatesIn("America/New_York", false); }
TEST(ParseDate, UtcFormsUnderNewYork) { CheckDatesIn("America/New_York", true); }

TEST(ParseDate, UtcParseLeavesTheTimeZoneAlone) {
  {
    // Starts without TZ in the environment, so a parse that set it for a while and did not remove
    // it again would be noticed.
    ScopedTz zone(nullptr);
    EXPECT_EQ(ParseDateUTC("12/31/2024-23:59:59"), 1735689599);
    EXPECT_EQ(getenv("TZ"), nullptr);
  }
  {
    ScopedTz zone("America/New_York");
    // Noon UTC on 4 July is 08:00 in New York, four hours behind in summer, which is the text
    // expected from the local conversion below.
    EXPECT_EQ(ParseDateUTC("+2024/07/04-12"), 1720094400);
    ASSERT_NE(getenv("TZ"), nullptr);
    EXPECT_STREQ(getenv("TZ"), "America/New_York");
    // Local conversions still use New York.
    char out[17];
    // The text has 16 characters, so with its terminator it fills the 17 bytes exactly.
    ASSERT_EQ(FormatTmDate(1720094400, out, sizeof out), 0);
    EXPECT_STREQ(out, "07/04/2024-08:00");
    EXPECT_EQ(ParseDateLocal("07/04/2024-08:00"), 1720094400);
  }
}

TEST(FormatTmDate, FormAndLimits) {
  ScopedTz zone("America/New_York");
  char out[32];
  ASSERT_EQ(FormatTmDate(1735707540, out, sizeof out), 0);  // 2025-01-01 04:59 UTC
  EXPECT_STREQ(out, "12/31/2024-23:59");
  EXPECT_EQ(strlen(out), 16u);
  char small[6] = "xxxxx";
  ASSERT_EQ(FormatTmDate(1735707540, small, sizeof small), 0);
  EXPECT_STREQ(small, "12/31");  // cut and terminated
  // A marker text: the refused calls, for time 0, a negative time and a buffer size of 0, must
  // leave the buffer as it was.
  strcpy(out, "keep");
  EXPECT_EQ(FormatTmDate(0, out, sizeof out), -1);
  EXPECT_EQ(FormatTmDate(-5, out, sizeof out), -1);
  EXPECT_EQ(FormatTmDate(1735707540, out, 0), -1);
  EXPECT_STREQ(out, "keep");
}

TEST(TimeText, AgreesWithGnuDate) {
  // Among these are the leap day 2000-02-29, the last second of 2024, the largest signed 32-bit
  // time and 2100-01-01, which needs more than 32 signed bits.
  const time_t times[] = {1, 951782400, 1720094400, 1735689599, 2147483647, 4102444800};
  for (const char* tz : {"UTC", "America/New_York"}) {
    ScopedTz zone(tz);
    std::vector<std::string> args;
    for (time_t t : times) args.push_back("-d @" + std::to_string(t) + " +'%a %b %d %X %Y'");
    std::vector<std::string> expect = DateLines(tz, args);
    for (size_t i = 0; i < std::size(times); ++i) {
      SCOPED_TRACE(std::string(tz) + " " + std::to_string(times[i]));
      EXPECT_EQ(TimeText(times[i]), expect[i]);
      EXPECT_EQ(TimeTextNL(times[i]), expect[i] + "\n");
    }
  }
  std::string now = NowText();
  EXPECT_EQ(now.size(), 24u);  // "Thu Jul 04 08:00:00 2024", no newline
}

TEST(StrFTime, NewlineFormAndItsBuffer) {
  ScopedTz zone("UTC");
  // Exactly 50 bytes on the heap, so a write past them is caught.
  std::vector<char> out(50);
  // The count includes the added newline: four digits and one more make 5.
  EXPECT_EQ(StrFTimeNL(out.data(), "%Y", 1720094400), 5);
  EXPECT_STREQ(out.data(), "2024\n");
  std::string longest(48, 'x');
  // The longest text that fits: 48 characters, the newline and the terminator make 50 bytes, and
  // 49 is returned.
  EXPECT_EQ(StrFTimeNL(out.data(), longest.c_str(), 1720094400), 49);
  EXPECT_EQ(std::string(out.data()), longest + "\n");
  // With 49 characters the text comes back empty, yet the result is 1, so a text that did not fit
  // shows in the empty buffer and not in a result of 0.
  EXPECT_EQ(StrFTimeNL(out.data(), (longest + "x").c_str(), 1720094400), 1);
  EXPECT_STREQ(out.data(), "");
}

// Tuesday 5 March 2024, 10:07: tm_year counts from 1900 and tm_mon from 0. The one-digit month and
// day make the zero padding visible in the results.
struct tm Sample() {
  struct tm tm {};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 10;
  tm.tm_min = 7;
  tm.tm_wday = 2;
  return tm;
}

// Runs body in a child process and expects it to end with status 0; the
// child's checks end it with the number of the failed check.
void InChild(int (*body)()) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without the exit handlers and stdio flushing it inherited from the test
  // program, so nothing of the parent's is run or written twice.
  if (pid == 0) _exit(body());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The string is built from the returned length, so a result of 0 gives an empty string whatever
// the buffer holds.
std::string Format(const char* format) {
  char out[128];
  struct tm tm = Sample();
  size_t n = StrFTime4(out, sizeof out, format, &tm);
  return std::string(out, n);
}

TEST(StrFTime4, WidensTheYearInTheCLocale) {
  // Runs in a child because both the locale and the state of the widening belong to the whole
  // process and would carry over into later tests.
  InChild([]() {
    setlocale(LC_ALL, "C");
    if (Format("%x") != "03/05/2024") return 1;
    if (Format("on %x at %H:%M") != "on 03/05/2024 at 10:07") return 2;
    if (Format("%x %x") != "03/05/2024 03/05/24") return 3;  // the first only
    // Here "%%" is an escaped percent sign and the x plain text, so a bare search for "%x" in the
    // format would go wrong.
    if (Format("%%x") != "%x") return 4;
    if (Format("%y-%m") != "24-03") return 5;
    char out[8];
    struct tm tm = Sample();
    // "03/05/2024" needs 11 bytes with its terminator, and even the short form needs 9, so neither
    // fits into 8.
    if (StrFTime4(out, sizeof out, "%x", &tm) != 0) return 6;  // too small: strftime's 0
    return 0;
  });
}

// Builds de_DE.UTF-8 (date format "%d.%m.%Y") into a private directory.
class GermanLocale : public ::testing::Test {
 protected:
  // The locale is built once for the suite. A failed build only clears ok_, and the test then
  // skips itself, so a machine without localedef or the de_DE sources does not report a failure.
  static void SetUpTestSuite() {
    dir_ = new zqtest::TempDir("zqlocale");
    ok_ = zqtest::RunShell("/usr/bin/localedef -i de_DE -f UTF-8 " + dir_->file("de_DE.UTF-8") +
                           " >/dev/null 2>&1") == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Static because the suite set-up and tear-down run without a fixture object; the directory must
  // outlive the single test objects.
  static zqtest::TempDir* dir_;
  static bool ok_;
};
zqtest::TempDir* GermanLocale::dir_ = nullptr;
bool GermanLocale::ok_ = false;

TEST_F(GermanLocale, NoTwoDigitYearTurnsWideningOff) {
  if (!ok_) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
  // glibc looks for locales under LOCPATH. It is set before the fork so that the child inherits
  // it, and removed afterwards for the parent's later tests.
  setenv("LOCPATH", dir_->path().c_str(), 1);
  InChild([]() {
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return 10;
    char plain[64];
    struct tm tm = Sample();
    strftime(plain, sizeof plain, "%x", &tm);
    // Checks the built locale itself first: if plain strftime gave another form, the comparison
    // below would prove nothing.
    if (std::string(plain) != "05.03.2024") return 11;
    if (Format("%x") != plain) return 12;
    // Widening stays off for the rest of the process, also in the C locale.
    setlocale(LC_ALL, "C");
    if (Format("%x") != "03/05/24") return 13;
    return 0;
  });
  unsetenv("LOCPATH");
}

TEST(InitDayNames, NamesOfTheLocale) {
  // In a child, since the name tables are globals and the environment is changed.
  InChild([]() {
    setenv("LC_ALL", "C", 1);
    InitDayNames();
    // The day tables count from 1, with NULL at index 0: Sunday is 1 and Wednesday 4, that is
    // tm_wday plus 1. The month tables count from 0 like tm_mon, so "Sep" is at 8.
    if (dayname == nullptr || dayname[0] != nullptr || abrdayname[0] != nullptr) return 1;
    if (strcmp(dayname[1], "Sunday") != 0 || strcmp(dayname[7], "Saturday") != 0) return 2;
    if (strcmp(abrdayname[1], "Sun") != 0 || strcmp(abrdayname[4], "Wed") != 0) return 3;
    if (strcmp(monthname[0], "January") != 0 || strcmp(monthname[11], "December") != 0) return 4;
    if (strcmp(abrmonthname[8], "Sep") != 0) return 5;
    // A second call must keep the same table, so a pointer taken earlier still matches.
    char** before = dayname;
    InitDayNames();
    if (dayname != before) return 6;
    return 0;
  });
}

TEST(NextWeekday, WithinTheComingWeek) {
  ScopedTz zone("UTC");
  // NextWeekday is handed no time, so the clock may move on between this reading and its own; the
  // checks below therefore allow a few seconds.
  time_t now = time(nullptr);
  struct tm today {};
  gmtime_r(&now, &today);
  for (int weekday = 0; weekday < 7; ++weekday) {
    SCOPED_TRACE(weekday);
    int month = -1;
    int mday = -1;
    time_t t = NextWeekday(weekday, &month, &mday);
    struct tm got {};
    gmtime_r(&t, &got);
    EXPECT_EQ(got.tm_wday, weekday);
    EXPECT_EQ(got.tm_mon, month);
    EXPECT_EQ(got.tm_mday, mday);
    // Half a day is added to round to the nearest whole day: 604801 seconds plus 43200 is 648001,
    // which divides to 7.
    long days = static_cast<long>((t - now + 43200) / 86400);
    EXPECT_GE(days, 1);
    EXPECT_LE(days, 7);
    if (weekday == today.tm_wday) {
      EXPECT_EQ(days, 7);  // today's own weekday: a week ahead
    }
    EXPECT_LT(std::labs(static_cast<long>(t - now - days * 86400)), 5);  // the time of day stays
  }
  int month = -1;
  int mday = -1;
  // A number beyond 6 is not wrapped to a weekday: 7 gives a time eight days ahead and leaves
  // month and mday untouched. The call with -1 shows that null pointers are accepted there.
  time_t t = NextWeekday(7, &month, &mday);
  EXPECT_LT(std::labs(static_cast<long>(t - now - 8 * 86400)), 5);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(mday, -1);
  EXPECT_GT(NextWeekday(-1, nullptr, nullptr), now);
}

TEST(SizeText, Ranges) {
  // The values sit on both sides of each unit change. 1048575 is still in kilobytes and rounds up
  // to 1024.0, and 5 GiB stays in megabytes, as 5368709120 / 1048576 = 5120.
  const struct {
    unsigned long size;
    const char* text;
  } cases[] = {
      {0, "0 bytes\n"},
      {1023, "1023 bytes\n"},
      {1024, "1.0 K (kilobytes)\n"},
      {1536, "1.5 K (kilobytes)\n"},
      {1048575, "1024.0 K (kilobytes)\n"},
      {1048576, "1.00 MB (megabytes)\n"},
      {5368709120UL, "5120.00 MB (megabytes)\n"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SizeText(c.size), c.text) << c.size;
}

TEST(ParseSize, Suffixes) {
  // The field left is the text after the call, because ParseSize cuts a known suffix off in place.
  // A b stands for 512, so "3b" is 1536. Too large a value gives -1, both when the digits alone
  // overflow and when the multiplication does: 9000000000000 * 1048576 is about 9.4e18, above the
  // 64-bit limit of about 9.2e18, and there the suffix is gone all the same.
  const struct {
    const char* in;
    int64_t value;
    const char* left;
  } cases[] = {
      {"10K", 10240, "10"},
      {"10k", 10240, "10"},
      {"3b", 1536, "3"},
      {"3B", 1536, "3"},
      {"2m", 2097152, "2"},
      {"5000M", 5242880000LL, "5000"},  // above 4 GiB
      {"7", 7, "7"},
      {" 12", 12, " 12"},
      {"", 0, ""},
      {"K", 0, ""},
      {"x", 0, "x"},
      {"-2K", -2048, "-2"},
      {"99999999999999999999", -1, "99999999999999999999"},
      {"9000000000000M", -1, "9000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // A writable copy, since the parse changes its argument and the table holds string literals.
    std::string text = c.in;
    EXPECT_EQ(ParseSize(text.data()), c.value);
    EXPECT_STREQ(text.c_str(), c.left);
  }
  EXPECT_EQ(ParseSize(nullptr), 0);
}

TEST(DateUsage, OneFormALine) {
  EXPECT_STREQ(DateUsage(),
               "MM/DD/[YY]YY[-hh:mm[:ss]]\nmmdd.hhmm\nmmdd.hhmmyy\n[YY]YYMMDD\n+YY/MM/DD[-hh:mm[:ss]]\n");
}

}  // namespace
