// The ini value editor in a real terminal emulator (tmux, 80 x 24) through
// the demo driver: the sections offered (not a commented one), the number
// prompt for a plain number and the text prompt otherwise, Esc leaving the
// file byte for byte as it was, and an accepted value read back with
// Python's configparser.
#include <gtest/gtest.h>

#include <string>

#include "runtime/process.h"
#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmpdir.h"

namespace {

using uitest::Scenario;

const char kIni[] =
    "; console settings\n"
    "[Server Information]\n"
    "Server1=backup.example  ; main server\n"
    ";[Old Section]\n"
    "[Network]\n"
    "  port=1743\n"
    "  name = \"quoted value\"  # the name\n"
    "  empty=\n"
    "  mode=0755\n";

class IniEditorTmux : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zqtest::WriteFile(path_, kIni)); }
  // Starts the editor and picks the [Network] section.
  void Network(Scenario& s) {
    ASSERT_TRUE(s.See("[Server Information]"));
    ASSERT_TRUE(s.See("[Network]"));
    EXPECT_EQ(s.tm().Text().find("Old Section"), std::string::npos) << "a commented section is not offered";
    s.Key("Down");
    ASSERT_TRUE(s.See("==>[Network]"));
    s.Key("Enter");
    ASSERT_TRUE(s.See(" [Network] "));
    ASSERT_TRUE(s.See("port=1743"));
  }
  // A key of the Network section read back with configparser.
  std::string Read(const std::string& section, const std::string& key) {
    std::string out;
    std::string script =
        "import configparser,sys\n"
        "c = configparser.ConfigParser(inline_comment_prefixes=(';', '#'))\n"
        "c.read(sys.argv[1])\n"
        "print(c[sys.argv[2]][sys.argv[3]])\n";
    EXPECT_EQ(zqtest::RunShell("/usr/bin/python3 -c " + ShellQuote(script.c_str()) + " " +
                                   ShellQuote(path_.c_str()) + " " + ShellQuote(section.c_str()) + " " +
                                   ShellQuote(key.c_str()),
                               &out),
              0);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  zqtest::TempDir dir_;
  std::string path_ = dir_.file("ccb.ini");
};

TEST_F(IniEditorTmux, EscInTheNumberPromptWritesNothing) {
  Scenario s("inieditor " + ShellQuote(path_.c_str()));
  Network(s);
  s.Key("Enter");
  ASSERT_TRUE(s.See("New number for port:"));
  s.Key("Escape");
  ASSERT_TRUE(s.See("ini done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["result"], "-1");
  EXPECT_EQ(zqtest::ReadFile(path_), kIni) << "byte for byte";
}

TEST_F(IniEditorTmux, LeadingZeroGoesToTheTextPrompt) {
  Scenario s("inieditor " + ShellQuote(path_.c_str()));
  Network(s);
  for (int i = 0; i < 3; ++i) s.Key("Down");
  ASSERT_TRUE(s.See("==>mode=0755"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("New value for mode:"));
  ASSERT_TRUE(s.See("0755"));
  s.Key("Escape");
  ASSERT_TRUE(s.See("ini done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(zqtest::ReadFile(path_), kIni);
}

TEST_F(IniEditorTmux, AcceptedValueIsWrittenAndReadBack) {
  Scenario s("inieditor " + ShellQuote(path_.c_str()));
  Network(s);
  s.Key("Down");
  ASSERT_TRUE(s.See("==>name"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("New value for name:"));
  ASSERT_TRUE(s.See("quoted value")) << "the text between the quotes";
  for (const char* k : {"f", "r", "e", "s", "h"}) s.Key(k);
  ASSERT_TRUE(s.See("fresh"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("update success!!"));
  ASSERT_TRUE(s.See("New value is fresh"));
  s.Key("x");
  ASSERT_TRUE(s.See("ini done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["result"], "0");
  EXPECT_EQ(Read("Network", "name"), "fresh");
  EXPECT_EQ(Read("Network", "port"), "1743") << "the other values stay";
  EXPECT_EQ(Read("Network", "mode"), "0755");
  EXPECT_EQ(Read("Server Information", "Server1"), "backup.example");
}

}  // namespace
