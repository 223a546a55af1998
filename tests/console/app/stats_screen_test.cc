// The statistics screen's texts from the image tool's progress record.
#include "console/app/stats_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StatsTexts, ElapsedTimeAndSpeed) {
  struct Case {
    int h, m, s;
    const char* want;
  } cases[] = {
      {1, 0, 5, "1 hour 5 seconds "},
      {0, 1, 1, "1 minute 1 second "},
      {0, 0, 0, "0 seconds "},
      {2, 30, 1, "2 hours 30 minutes 1 second "},
      {0, 59, 59, "59 minutes 59 seconds "},
  };
  for (const Case& c : cases) EXPECT_EQ(StatsElapsedText(c.h, c.m, c.s), c.want) << c.h << c.m << c.s;
  EXPECT_EQ(StatsSpeedText(12.35), "12.3 Mb/min");  // 12.35 is just below in binary
  EXPECT_EQ(StatsSpeedText(0), "0.0 Mb/min");
  EXPECT_EQ(StatsSpeedText(1024.06), "1024.1 Mb/min");
}

StatsShm Running() {
  StatsShm r;
  memset(&r, 0, sizeof r);
  strcpy(r.action, "Backup");
  strcpy(r.device, "/dev/sda1");
  strcpy(r.amount, "120.0K (Kilobytes)");
  r.hours = 1;
  r.seconds = 5;
  r.speed = 7.25;
  r.running = r.valid = 1;
  return r;
}

TEST(StatsTexts, FieldsOfARunningRecord) {
  std::string texts[5];
  ASSERT_TRUE(StatsFieldTexts(Running(), texts));
  EXPECT_EQ(texts[0], "Backup");
  EXPECT_EQ(texts[1], "/dev/sda1");
  EXPECT_EQ(texts[2], "120.0K (Kilobytes)");
  EXPECT_EQ(texts[3], "1 hour 5 seconds ");
  EXPECT_EQ(texts[4], "7.2 Mb/min");
}

TEST(StatsTexts, FinishedNotRunningOrNotValidShowsNothingNew) {
  for (int which = 0; which < 3; ++which) {
    StatsShm r = Running();
    if (which == 0) r.finished = 1;
    if (which == 1) r.running = 0;
    if (which == 2) r.valid = 0;
    std::string texts[5] = {"kept"};
    EXPECT_FALSE(StatsFieldTexts(r, texts)) << which;
    EXPECT_EQ(texts[0], "kept");
  }
}

TEST(StatsTexts, UnterminatedTextsStayInsideTheirFields) {
  StatsShm r = Running();
  memset(r.action, 'A', sizeof r.action);
  memset(r.device, 'D', sizeof r.device);
  memset(r.amount, 'M', sizeof r.amount);
  std::string texts[5];
  ASSERT_TRUE(StatsFieldTexts(r, texts));
  EXPECT_EQ(texts[0], std::string(40, 'A'));
  EXPECT_EQ(texts[1], std::string(256, 'D'));
  EXPECT_EQ(texts[2], std::string(256, 'M'));
}

}  // namespace
