// Requests 48 "Get ini value" and 49 "Set ini value" against the test peer:
// BEL for blanks both ways, the refusals, and which files may be named.
#include "daemon/clientd/ini_requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "runtime/ini.h"
#include "tests/daemon/clientd/handler_fixture.h"

namespace {

using zqtest::HandlerTest;
using zqtest::PathExists;
using zqtest::ReadFile;
using zqtest::WriteFile;

// Blanks separate the fields of a request's text, so a blank inside a section, key or value
// travels as BEL.
const std::string kBel = "\a";

// Each test queues the peer's steps first, then serves one request per queued pair.
class IniRequestsTest : public HandlerTest {
 protected:
  // The peer's request and the answer it must see ("A 1" or "A 2").
  static std::vector<std::string> Ask(int type, const std::string& text, const std::string& answer) {
    return {"request " + std::to_string(type) + " 76='" + text + "' --nowait", "expect " + answer};
  }
};

TEST_F(IniRequestsTest, SplitTurnsBelIntoBlanksAndChecksCountAndSize) {
  std::vector<std::string> w;
  // Leading, trailing and repeated blanks yield no empty words. BEL becomes a blank only after the
  // split, so "Configuration", BEL, "Options" stays one word of 21 characters, within its limit of
  // 30.
  ASSERT_TRUE(SplitIniRequest(("  f  Configuration" + kBel + "Options   Queue ").c_str(), 3, {9, 30, 9}, &w));
  EXPECT_EQ(w, (std::vector<std::string>{"f", "Configuration Options", "Queue"}));
  EXPECT_FALSE(SplitIniRequest("f s", 3, {9, 9, 9}, &w));
  EXPECT_FALSE(SplitIniRequest("f s k v", 3, {9, 9, 9}, &w));
  EXPECT_FALSE(SplitIniRequest(nullptr, 3, {9, 9, 9}, &w));
  // The limits count characters without the terminator: with a limit of 9, the ten digits here are
  // refused and the nine below pass.
  EXPECT_FALSE(SplitIniRequest("f 0123456789 k", 3, {9, 9, 9}, &w));
  EXPECT_TRUE(SplitIniRequest("f 012345678 k", 3, {9, 9, 9}, &w));
}

TEST_F(IniRequestsTest, OnlyFilesOfTheInstallationAreNamed) {
  const std::string in = inst_.sub("zqinit/client.ini");
  ASSERT_TRUE(WriteFile(in, "[a]\nb=c\n"));
  ASSERT_TRUE(WriteFile(dir_.file("outside.ini"), "[a]\nb=c\n"));
  ASSERT_EQ(symlink(dir_.file("outside.ini").c_str(), inst_.sub("zqinit/link.ini").c_str()), 0);
  // This link makes a whole outside directory reachable by a name below the installation, so both
  // an existing file and one yet to be made must be refused through it.
  ASSERT_EQ(symlink(dir_.path().c_str(), inst_.sub("lists.dir/away").c_str()), 0);
  // An accepted name comes back resolved: "bin/../zqinit/client.ini" gives the plain path. The
  // "X/a.ini" case shares the installation's path as a string prefix but lies in a sibling, so
  // comparing prefixes without the slash would let it in.
  struct Case {
    std::string name;
    std::string expected;  // empty: refused
  } cases[] = {
      {in, in},
      {inst_.sub("zqinit/new.ini"), inst_.sub("zqinit/new.ini")},  // to be made
      {inst_.sub("bin/../zqinit/client.ini"), in},
      {inst_.master_ini(), inst_.master_ini()},
      {dir_.file("outside.ini"), ""},
      {inst_.sub("../") + "outside.ini", ""},
      {inst_.sub("zqinit/link.ini"), ""},          // a link that leads out
      {inst_.sub("lists.dir/away/outside.ini"), ""},
      {inst_.sub("lists.dir/away/new.ini"), ""},
      {inst_.sub("nodir/new.ini"), ""},
      {inst_.sub("zqinit/.."), ""},  // the installation itself
      {inst_.path() + "X/a.ini", ""},
      {"/etc/passwd", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IniRequestPath(c.name), c.expected) << c.name;
  // Without an installation directory even the name accepted above is refused. This comes last
  // because the cases need it set.
  g_appdir = nullptr;
  EXPECT_EQ(IniRequestPath(in), "");
}

TEST_F(IniRequestsTest, GetAnswersTheValueWithBelForBlanks) {
  SetMasterIni("Queue=night shift  \nEmpty=\n", "[Other]\nKey=plain\n");
  const std::string ini = inst_.master_ini();
  // The section and key asked for below do exist here, so the refusal can only come from the
  // file's place.
  ASSERT_TRUE(WriteFile(dir_.file("outside.ini"), "[a]\nb=secret\n"));
  std::vector<std::string> steps;
  auto add = [&](const std::vector<std::string>& s) { steps.insert(steps.end(), s.begin(), s.end()); };
  add(Ask(48, ini + " Configuration" + kBel + "Options Queue", "A 1 76='night" + kBel + "shift'"));
  add(Ask(48, ini + " Other Key", "A 1 76=plain"));
  // An empty value is a success without field 76, unlike the missing key in the next step, which
  // is a refusal.
  add(Ask(48, ini + " Configuration" + kBel + "Options Empty", "A 1"));
  add(Ask(48, ini + " Configuration" + kBel + "Options Missing", "A 2 76='Failed to get ini value'"));
  add(Ask(48, ini + " Nothere Queue", "A 2 76='Failed to get ini value'"));
  add(Ask(48, inst_.sub("zqinit/none.ini") + " a b", "A 2 76='Failed to get ini value'"));
  add(Ask(48, dir_.file("outside.ini") + " a b", "A 2 76='Failed to get ini value'"));
  add(Ask(48, ini + " Other", "A 2 76='Failed to get ini value'"));
  add(Ask(48, ini + " " + std::string(128, 'S') + " Key", "A 2 76='Failed to get ini value'"));
  Start(steps);
  // One call for each of the nine requests queued above. A refusal also returns 0, so the
  // handler's result doesn't tell the two apart; the peer's expect steps do.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Serve(RQ_GET_INI_VALUE, GET_INI_VALUE_function), 0) << i;
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_FALSE(PeerSaw("secret")) << PeerOut();
}

TEST_F(IniRequestsTest, SetWritesTheValueAndAnswersItWithBlanks) {
  const std::string made = inst_.sub("zqinit/made.ini");
  const std::string outside = dir_.file("outside.ini");
  std::vector<std::string> steps;
  auto add = [&](const std::vector<std::string>& s) { steps.insert(steps.end(), s.begin(), s.end()); };
  // The file doesn't exist yet, and this request creates it. The answer carries real blanks, where
  // the get request answers with BEL.
  add(Ask(49, made + " My" + kBel + "Section Some" + kBel + "Key two" + kBel + "words",
          "A 1 76='two words'"));
  add(Ask(49, inst_.master_ini() + " Configuration" + kBel + "Options Queue q1", "A 1 76=q1"));
  add(Ask(49, outside + " a b c", "A 2 76='Failed to set ini value'"));
  add(Ask(49, inst_.sub("nodir/x.ini") + " a b c", "A 2 76='Failed to set ini value'"));
  // Only three words, so the value is missing.
  add(Ask(49, made + " a b", "A 2 76='Failed to set ini value'"));
  add(Ask(49, made + " [x b c", "A 1 76=c"));  // section names may hold "["
  add(Ask(49, made + " a [b c", "A 2 76='Failed to set ini value'"));  // the writer refuses the key
  Start(steps);
  // The count must match the seven requests queued above.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Serve(RQ_SET_INI_VALUE, SET_INI_VALUE_function), 0) << i;
  EXPECT_EQ(Finish(), 0) << PeerOut();
  char value[64] = "";
  // Reading the file directly with real blanks shows that BEL was translated in section, key and
  // value before writing, not just in the answer.
  EXPECT_EQ(ini_get_string("My Section", "Some Key", "", value, sizeof value, made.c_str()), 0);
  EXPECT_STREQ(value, "two words");
  EXPECT_EQ(ini_get_string("Configuration Options", "Queue", "", value, sizeof value,
                           inst_.master_ini().c_str()),
            0);
  EXPECT_STREQ(value, "q1");
  // This test never creates the outside file, so its presence would mean that a refused request
  // had written it.
  EXPECT_FALSE(PathExists(outside));
  EXPECT_FALSE(PathExists(inst_.sub("nodir")));
}

}  // namespace
