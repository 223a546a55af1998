// Screen objects in a real terminal emulator (tmux, 80 x 24) through the
// demo driver's "objects" scenario: screens run by name and nest, their key
// labels come and go with the focus, Esc and F7 end the current screen, a
// screen that fails to load shows its text and the one below goes on, the
// terminate key ends the program, and the key listing pages.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/ui/demo_scenario.h"

namespace {

using uitest::Scenario;

// The soft labels: the last row of the pane.
std::string SoftLabels(Scenario& s) { return s.tm().Row(23); }

TEST(Objects, ScreensNestAndTheirLabelsFollowTheFocus) {
  Scenario s("objects");
  ASSERT_TRUE(s.See("This is the outer screen"));
  EXPECT_NE(SoftLabels(s).find("F3-Inner"), std::string::npos) << s.tm().last_screen();
  EXPECT_NE(SoftLabels(s).find("F7-Quit"), std::string::npos);
  EXPECT_NE(s.tm().Text().find("t: terminate"), std::string::npos);

  s.Key("F3");
  ASSERT_TRUE(s.See("This is the inner screen"));
  ASSERT_TRUE(s.See("F7-Back"));
  EXPECT_EQ(SoftLabels(s).find("F3-Inner"), std::string::npos) << s.tm().last_screen();
  EXPECT_NE(s.tm().Text().find("Esc cancels"), std::string::npos);

  // Esc ends the inner screen; the outer one is whole again with its labels.
  s.Key("Escape");
  ASSERT_TRUE(s.Gone("This is the inner screen"));
  ASSERT_TRUE(s.See("F3-Inner"));
  EXPECT_EQ(s.tm().Text().find("Esc cancels"), std::string::npos);
  EXPECT_NE(s.tm().Text().find("This is the outer screen"), std::string::npos);

  // Again, and F7 this time; then F7 ends the outer screen.
  s.Key("F3");
  ASSERT_TRUE(s.See("F7-Back"));
  s.Key("F7");
  ASSERT_TRUE(s.See("F7-Quit"));
  s.Key("F7");
  ASSERT_TRUE(s.See("objects done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["outer_result"], "739");
  EXPECT_EQ(s.results()["inner_result"], "739");
}

TEST(Objects, FailedScreenShowsItsTextAndTheScreenBelowGoesOn) {
  Scenario s("objects");
  ASSERT_TRUE(s.See("F4-Fail"));
  s.Key("F4");
  ASSERT_TRUE(s.See("The broken screen could not be loaded"));
  EXPECT_NE(s.tm().Text().find("Message Box"), std::string::npos);
  s.Key("Enter");
  ASSERT_TRUE(s.Gone("The broken screen could not be loaded"));
  EXPECT_NE(s.tm().Text().find("This is the outer screen"), std::string::npos);
  // The outer screen still answers its keys.
  s.Key("F3");
  ASSERT_TRUE(s.See("This is the inner screen"));
  s.Key("Escape");
  ASSERT_TRUE(s.Gone("This is the inner screen"));
  s.Key("F7");
  ASSERT_TRUE(s.See("objects done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results().count("after_broken"), 0u);
  std::string log = s.log();
  EXPECT_NE(log.find("Switching context from broken"), std::string::npos);
  EXPECT_NE(log.find("Context switch to outer success"), std::string::npos);
}

TEST(Objects, TerminateKeyEndsTheProgramWithZero) {
  Scenario s("objects");
  ASSERT_TRUE(s.See("t: terminate"));
  s.Key("t");
  ASSERT_TRUE(s.See("Received terminate signal Any Key"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results().count("outer_result"), 0u);
  EXPECT_EQ(s.tm().Text().find("This is the outer screen"), std::string::npos);  // the screen was restored
}

TEST(Objects, KeyListingPagesAndPutsTheScreenBack) {
  Scenario s("objects");
  ASSERT_TRUE(s.See("F2-Keys"));
  s.Key("F2");
  ASSERT_TRUE(s.See("To See Next Page, Press  Any Key"));
  EXPECT_EQ(s.tm().Row(0), "Key: <XON> translated to: q [Octal: 161]");
  EXPECT_EQ(s.tm().Row(21), "Key: KEY_PPAGE translated to: REQ_SCR_UPAGE");
  s.Key("x");
  ASSERT_TRUE(s.See("Press Any Key to Continue"));
  EXPECT_EQ(s.tm().Row(0), "Key: KEY_A3 translated to: REQ_SCR_UPAGE");
  EXPECT_EQ(s.tm().Row(5), "Key: ESC translated to: KEY_CANCEL");
  s.Key("x");
  ASSERT_TRUE(s.See("This is the outer screen"));
  EXPECT_EQ(s.tm().Text().find("translated to"), std::string::npos);
  s.Key("F7");
  ASSERT_TRUE(s.See("objects done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
}

}  // namespace
