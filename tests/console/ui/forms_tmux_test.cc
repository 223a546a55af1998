// Forms and check-box lists in a real terminal emulator (tmux, 80 x 24)
// through the demo driver: fields of several types typed, picked and
// stored, a refused value, Esc restoring the values, and a radio list.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/ui/demo_scenario.h"

namespace {

using uitest::Scenario;

// The label with its dotted leader up to the input column (30).
std::string Leader(const std::string& label) {
  return label + std::string(28 - 2 - label.size(), '.') + ": ";
}

// Types the text one key at a time, each shown in the field before the next
// (a key typed ahead is dropped).
void TypeAndSee(Scenario& s, const std::string& label, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    s.Key(std::string(1, text[i]));
    s.See(Leader(label) + text.substr(0, i + 1));
  }
}

TEST(FormsTmux, FieldsOfEveryKindAreTypedPickedAndStored) {
  Scenario s("form");
  ASSERT_TRUE(s.See(" Demo Form "));
  ASSERT_TRUE(s.See(Leader("Name") + "client1"));
  ASSERT_TRUE(s.See("Verify the backup? .......: y"));
  TypeAndSee(s, "Name", "server9");
  s.Key("Enter");  // Enter moves on
  ASSERT_TRUE(s.See("Enter a number between 1 and 10 inclusive."));
  TypeAndSee(s, "Count", "12");
  s.Key("Tab");
  ASSERT_TRUE(s.See("Field value must be between 1 and 10 (inclusive)"));
  s.Key("x");
  ASSERT_TRUE(s.Gone("Field value must be between"));
  s.Key("DC");
  ASSERT_TRUE(s.See(Leader("Count") + "2"));
  s.Key("DC");
  ASSERT_TRUE(s.See(Leader("Count") + "4")) << "nothing typed: the default shows";
  TypeAndSee(s, "Count", "7");
  s.Key("Tab");
  ASSERT_TRUE(s.See("Please enter either a Y or N."));
  s.Key("q");
  ASSERT_TRUE(s.See("Character must be in the set \"ynYN\""));
  s.Key("x");
  ASSERT_TRUE(s.Gone("Character must be in the set"));
  s.Key("N");  // full at one character: on to the next field
  ASSERT_TRUE(s.See("Press <RETURN> or '*' to see your choices."));
  s.Key("*");
  ASSERT_TRUE(s.See("==>10 Mbps"));
  s.Key("Down");
  ASSERT_TRUE(s.See("==>100 Mbps"));
  s.Key("Down");
  ASSERT_TRUE(s.See("==>1000 Mbps"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("[1000 Mbps"));
  s.Key("Tab");
  ASSERT_TRUE(s.See("Please enter a hexadecimal number."));
  TypeAndSee(s, "Code", "0x2a");
  s.Key("Tab");
  ASSERT_TRUE(s.See("Please enter a dollar amount"));
  TypeAndSee(s, "Price", "12.5");
  s.Key("Tab");
  ASSERT_TRUE(s.See("Please enter a number or <ENTER>"));
  TypeAndSee(s, "Port", "8080");
  s.Key("Tab");
  ASSERT_TRUE(s.See("Please enter a single character"));
  TypeAndSee(s, "Letter", "Z");
  s.Key("F6");
  ASSERT_TRUE(s.See("form done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  auto r = s.results();
  EXPECT_EQ(r["accepted"], "1");
  EXPECT_EQ(r["name"], "server9");
  EXPECT_EQ(r["count"], "7");
  EXPECT_EQ(r["verify"], "0");
  EXPECT_EQ(r["speed"], "1000 Mbps");
  EXPECT_EQ(r["code"], "42");
  EXPECT_EQ(r["price"], "12.50");
  EXPECT_EQ(r["port"], "8080");
  EXPECT_EQ(r["letter"], "Z");
}

TEST(FormsTmux, EscCancelsAndRestoresTheValues) {
  Scenario s("form");
  ASSERT_TRUE(s.See(Leader("Name") + "client1"));
  TypeAndSee(s, "Name", "other");
  s.Key("Tab");
  ASSERT_TRUE(s.See("Enter a number between 1 and 10 inclusive."));
  TypeAndSee(s, "Count", "9");
  s.Key("Escape");
  ASSERT_TRUE(s.See("form done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  auto r = s.results();
  EXPECT_EQ(r["accepted"], "0");
  EXPECT_EQ(r["name"], "client1");
  EXPECT_EQ(r["count"], "4");
  EXPECT_EQ(r["verify"], "1") << "never visited";
}

TEST(FormsTmux, RadioListNeedsReturnOnTheSelection) {
  Scenario s("radio");
  ASSERT_TRUE(s.See("(x) Full"));
  ASSERT_TRUE(s.See("( ) Auto"));
  s.Key("Down");
  ASSERT_TRUE(s.See("Type <SPACEBAR> or 'x' to select or deselect item"));
  ASSERT_TRUE(s.See("  ( ) Auto")) << "the current item";
  s.Key("Enter");
  ASSERT_TRUE(s.See("(x) Auto"));
  ASSERT_TRUE(s.See("( ) Full"));
  EXPECT_EQ(s.tm().Text().find("radio done"), std::string::npos) << "the list stays";
  s.Key("Enter");
  ASSERT_TRUE(s.See("radio done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["mode"], "4");
}

}  // namespace
