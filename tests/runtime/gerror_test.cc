// The Gerror lists: finished texts by class with and without a message file,
// registered classes, the ten-message limit, joined texts and the dump.
#include "runtime/gerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

// The texts of a class's list, oldest first.
std::vector<std::string> Texts(int gclass) {
  std::vector<std::string> texts;
  // The list is an array of pointers ended by NULL, and the pointer itself can be NULL. The loop
  // tests both, so a class without a list gives an empty vector.
  APLIST list = get_gerror_list(gclass);
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i)
    texts.push_back(static_cast<GerrorRec*>(list[i])->text);
  return texts;
}

// cat_gerror as a string ("<NULL>" for NULL).
std::string Cat(int gclass) {
  char* text = cat_gerror(gclass);
  // The caller owns the buffer from cat_gerror, so it is copied before being freed. A NULL result
  // needs no separate path, because free accepts NULL.
  std::string s = text != nullptr ? text : "<NULL>";
  free(text);
  return s;
}

// The string is static so that the returned pointer outlives the call. The next call overwrites
// it, so a caller must use or copy the text before asking for another.
const char* DbText(int number) {
  static std::string text;
  text = "db status " + std::to_string(number);
  return text.c_str();
}

// Lists and registered classes outlive a single test, so free_gerror runs on both sides of each
// one. The log capture is a member, which means it is constructed before SetUp and destroyed after
// TearDown.
class Gerror : public ::testing::Test {
 protected:
  void SetUp() override { free_gerror(); }
  void TearDown() override { free_gerror(); }
  LogCapture log_{6};
};

// The pointers are not owned. Some rows take c_str() of a temporary string, which lives only until
// the end of the full expression holding the CheckTexts call. Building such a table in a local
// variable first would leave those pointers dangling.
struct TextCase {
  int gclass, number;
  const char* message;
  const char* expect;
};

// Adds each case to emptied lists, which is why exactly one entry is expected. clear_all_gerror
// keeps registered classes and the message file, so a test can set these up first and then call
// this. A failed ASSERT leaves only this helper: the remaining cases are skipped, but the calling
// test goes on.
void CheckTexts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.gclass) + "/" + std::to_string(c.number));
    clear_all_gerror();
    EXPECT_EQ(add_gerror(c.gclass, c.number, "%s", c.message), 0);
    const char* last = last_gerror();
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last, c.expect);
    APLIST list = get_gerror_list(c.gclass);
    ASSERT_EQ(CountAP(list), 1);
    EXPECT_EQ(static_cast<GerrorRec*>(list[0])->number, c.number);
    EXPECT_EQ(static_cast<GerrorRec*>(list[0])->gclass, c.gclass);
  }
}

TEST_F(Gerror, FinishedTextsWithoutMessageFile) {
  // The rows sit on the edges of the ranges. System numbers 0 to 254 get the strerror text, while
  // 255 and -1 are out of bounds. For G_ZQERR, number 1 passes the message through without a
  // prefix, 13 is still looked up, and 14 is past the table and puts its number after the message.
  // The looked-up text stands before the message for G_ZQERR but after it for G_NETERR.
  CheckTexts({
      {G_SYSERR, ENOENT, "open x", "(SYS) open x No such file or directory"},
      {G_SYSERR, 0, "m", (std::string("(SYS) m ") + strerror(0)).c_str()},
      {G_SYSERR, 254, "m", (std::string("(SYS) m ") + strerror(254)).c_str()},
      {G_SYSERR, 255, "m", "(SYS) m Error number is out of bounds"},
      {G_SYSERR, 300, "m", "(SYS) m Error number is out of bounds"},
      {G_SYSERR, -1, "m", "(SYS) m Error number is out of bounds"},
      {G_DBERR, 3, "open db", "Unknown error class: 1 open db"},
      {G_ZQERR, 1, "Could not ping h on network", "Could not ping h on network"},
      {G_ZQERR, 5, "no tape", "(ZQ) Unknown no tape"},
      {G_ZQERR, 13, "m", "(ZQ) Unknown m"},
      {G_ZQERR, 0, "m", "(ZQ) Unknown m"},
      {G_ZQERR, 14, "bad job", "(ZQ) bad job ZQ Error 14"},
      {G_NETERR, 1, "send", "(NET) send Unknown"},
      {G_NETERR, -5, "send", "(NET) send Unknown"},
      {G_NETERR, ECONNREFUSED, "connect", "(NET) connect Connection refused"},
      {G_TEXT, 99, "plain text", "plain text"},
      {G_NETWORK, 1, "resolve", "(NETWORK) resolve Host was not found"},
      {G_NETWORK, 9, "resolve", "(NETWORK) resolve Unknown error"},
  });
  EXPECT_TRUE(log_.Has("4|add_gerror: (ZQ) bad job ZQ Error 14"));
}

TEST_F(Gerror, FinishedTextsFromTheMessageFile) {
  TempDir dir;
  std::string ini = dir.file("gerror.ini");
  // The value of key 5 ends before the semicolon, whereas the quotes around key 7 keep its
  // semicolon and allow escaped quotes. Key 14 is present to show that it is not consulted, since
  // product numbers stop at 13. Key 0 belongs to [General] only, so network error 0 stays
  // "Unknown".
  ASSERT_TRUE(WriteFile(ini,
                        "# product and network texts\n"
                        "[General]\n"
                        "0 = No error\n"
                        "5 = Tape drive not ready   ; a comment\n"
                        "7 = \"Disk full; see \\\"df\\\"\"\n"
                        "13=Last product text\n"
                        "14 = never used\n"
                        "[network]\n"
                        "1 = Connection lost\n"
                        "-2 = Negative numbers work too\n"));
  ASSERT_EQ(init_gerror(ini.c_str()), 0);
  CheckTexts({
      {G_ZQERR, 0, "m", "(ZQ) No error m"},
      {G_ZQERR, 1, "plain", "plain"},
      {G_ZQERR, 5, "no tape", "(ZQ) Tape drive not ready no tape"},
      {G_ZQERR, 7, "write", "(ZQ) Disk full; see \"df\" write"},
      {G_ZQERR, 13, "m", "(ZQ) Last product text m"},
      {G_ZQERR, 14, "m", "(ZQ) m ZQ Error 14"},
      {G_ZQERR, 6, "m", "(ZQ) Unknown m"},  // no key
      {G_NETERR, 1, "send", "(NET) send Connection lost"},
      {G_NETERR, -2, "send", "(NET) send Negative numbers work too"},
      {G_NETERR, 0, "send", "(NET) send Unknown"},
      {G_NETERR, ECONNRESET, "recv", "(NET) recv Connection reset by peer"},
  });
  // The path "/dev/null" (no file given) and a missing file know no texts.
  ASSERT_EQ(init_gerror(nullptr), 0);
  CheckTexts({{G_ZQERR, 5, "no tape", "(ZQ) Unknown no tape"}});
  ASSERT_EQ(init_gerror(dir.file("missing.ini").c_str()), 0);
  CheckTexts({{G_NETERR, 1, "send", "(NET) send Unknown"}});
}

TEST_F(Gerror, MessagesAreCutAt255AndTextsAt511) {
  std::string big(600, 'x');
  add_gerror(G_TEXT, 0, "%s", big.c_str());
  EXPECT_EQ(strlen(last_gerror()), 255u);
  // The cut to 255 applies to the message alone, before prefix and error text are added: 6 + 255 +
  // 30 gives 291 characters, still below 511.
  add_gerror(G_SYSERR, 300, "%s", big.c_str());
  EXPECT_EQ(std::string(last_gerror()), "(SYS) " + std::string(255, 'x') +
                                            " Error number is out of bounds");
  register_gerror_class(G_DBERR, 600, "(DB) ", [](int) -> const char* {
    static std::string long_text(400, 'y');
    return long_text.c_str();
  });
  // Prefix, cut message, space and callback text would make 5 + 255 + 1 + 400 = 661 characters, so
  // this one reaches the limit on the whole text.
  add_gerror(G_DBERR, 1, "%s", big.c_str());
  EXPECT_EQ(strlen(last_gerror()), 511u);
}

TEST_F(Gerror, RegisteredClasses) {
  // The maximum is exclusive: 510 still reaches the callback, and 511 itself is reported as out of
  // range.
  EXPECT_EQ(register_gerror_class(G_DBERR, 511, "(DB) ", DbText), 0);
  CheckTexts({
      {G_DBERR, 0, "read", "(DB) read db status 0"},
      {G_DBERR, 510, "read", "(DB) read db status 510"},
      {G_DBERR, 511, "read", "(DB) read : Error 511 is out of range (Max is 511)"},
      {G_DBERR, 4000, "read", "(DB) read : Error 4000 is out of range (Max is 511)"},
  });
  // Nine more rows fill the table; the eleventh is refused.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(register_gerror_class(10 + i, 5, "(X) ", DbText), 0) << i;
  // G_DBERR and classes 10 to 18 already occupy ten rows.
  EXPECT_EQ(register_gerror_class(20, 5, "(X) ", DbText), -1);

  // free_gerror empties the table; a long prefix is cut to 7 characters and
  // a callback without a text leaves the text empty.
  free_gerror();
  add_gerror(G_DBERR, 1, "m");
  EXPECT_STREQ(last_gerror(), "Unknown error class: 1 m");
  EXPECT_EQ(register_gerror_class(G_DBERR, 10, "(LONGPREFIX) ", [](int) -> const char* {
              return nullptr;
            }),
            0);
  add_gerror(G_DBERR, 2, "m");
  // The cut prefix loses its closing bracket and space, so "m" follows directly. The space at the
  // end is the separator before the empty callback text.
  EXPECT_STREQ(last_gerror(), "(LONGPRm ");
}

TEST_F(Gerror, EleventhMessageStartsTheListAnew) {
  // Error number 1 stores the message unchanged, so the texts can be compared without a prefix.
  for (int i = 1; i <= 10; ++i) add_gerror(G_ZQERR, 1, "message %d", i);
  EXPECT_EQ(Texts(G_ZQERR).size(), 10u);
  EXPECT_EQ(log_.Count("WARNING"), 0);
  add_gerror(G_ZQERR, 1, "message %d", 11);
  // The ten earlier messages are dropped, and the new one is kept as the only entry.
  EXPECT_EQ(Texts(G_ZQERR), (std::vector<std::string>{"message 11"}));
  EXPECT_TRUE(log_.Has("1|add_gerror: WARNING - number of messages 10 exceeds 10"));
  EXPECT_TRUE(log_.Has("1|Last message was \"message 11\""));
  EXPECT_EQ(log_.Count("1|"), 2);
}

TEST_F(Gerror, JoinedTextsAndLast) {
  EXPECT_EQ(last_gerror(), nullptr);
  EXPECT_EQ(Cat(GERROR_ALL), "<NULL>");
  add_gerror(G_NETERR, 111, "n1");
  add_gerror(G_SYSERR, 300, "s1");
  add_gerror(G_NETERR, 1, "n2");
  add_gerror(G_TEXT, 0, "t1");
  add_gerror(G_SYSERR, 300, "s2");
  EXPECT_STREQ(last_gerror(), "(SYS) s2 Error number is out of bounds");
  // The joined text goes class by class, not by time of adding: n1 was added first but follows
  // both system errors. Within a class the oldest comes first.
  EXPECT_EQ(Cat(GERROR_ALL),
            "(SYS) s1 Error number is out of bounds\n"
            "(SYS) s2 Error number is out of bounds\n"
            "(NET) n1 Connection refused\n"
            "(NET) n2 Unknown\n"
            "t1\n");
  EXPECT_EQ(Cat(G_NETERR), "(NET) n1 Connection refused\n(NET) n2 Unknown\n");
  EXPECT_EQ(Cat(G_NETWORK), "<NULL>");
  EXPECT_EQ(Cat(6), "<NULL>");
  EXPECT_EQ(Cat(-1), "<NULL>");

  // Clearing the class last added to empties last_gerror.
  clear_gerror(G_SYSERR);
  // s2 was the latest entry. The result is NULL rather than t1, which was added just before it to
  // another class.
  EXPECT_EQ(last_gerror(), nullptr);
  EXPECT_EQ(Cat(G_SYSERR), "<NULL>");
  add_gerror(G_TEXT, 0, "t2");
  EXPECT_STREQ(last_gerror(), "t2");
  clear_all_gerror();
  EXPECT_EQ(Cat(GERROR_ALL), "<NULL>");

  // Classes outside 0..5 are ignored everywhere.
  EXPECT_EQ(add_gerror(6, 0, "x"), 0);
  EXPECT_EQ(add_gerror(-1, 0, "x"), 0);
  EXPECT_EQ(get_gerror_list(6), nullptr);
  EXPECT_EQ(get_gerror_list(-1), nullptr);
  clear_gerror(9);
  EXPECT_EQ(last_gerror(), nullptr);
}

TEST_F(Gerror, ContextWordAndDump) {
  EXPECT_EQ(set_gerror_context(3), 0);
  add_gerror(G_TEXT, 0, "detail three");
  // Each call returns the context it replaces, which lets a caller restore it later.
  EXPECT_EQ(set_gerror_context(1), 3);
  add_gerror(G_TEXT, 0, "detail one");
  EXPECT_EQ(set_gerror_context(0), 1);
  // An entry keeps the context in force when it was added, even though the current one is now 0.
  EXPECT_EQ(static_cast<GerrorRec*>(get_gerror_list(G_TEXT)[0])->context, 3);
  // add_gerror writes to the log as well, and Lines() is compared in full, so earlier output has
  // to go first.
  log_.Clear();
  // The second argument is a ceiling on the context: with 2, the entry of context 3 is left out.
  // The context of an entry also becomes the number before the bar in its log line.
  dump_gerror(G_TEXT, 2);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"0|===== Gerror: 2 =====", "1|detail one",
                                                    "0|===== Gerror end ====="}));
  log_.Clear();
  dump_gerror(G_TEXT, 5);
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{"0|===== Gerror: 5 =====", "3|detail three", "1|detail one",
                                      "0|===== Gerror end ====="}));
  log_.Clear();
  dump_gerror(9, 5);
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{"0|===== Gerror: 5 =====", "0|===== Gerror end ====="}));
}

TEST_F(Gerror, InitAgainReplacesTheLists) {
  ASSERT_EQ(init_gerror(nullptr), 0);
  add_gerror(G_TEXT, 0, "old");
  // A file that cannot be found still gives 0, and the entry added after the first init is gone.
  ASSERT_EQ(init_gerror("/nonexistent/gerror.ini"), 0);
  EXPECT_EQ(Cat(GERROR_ALL), "<NULL>");
  EXPECT_EQ(last_gerror(), nullptr);
  add_gerror(G_ZQERR, 2, "m");
  EXPECT_STREQ(last_gerror(), "(ZQ) Unknown m");
}

TEST(NetErrorText, Table) {
  EXPECT_STREQ(net_error_text(0), "No network error reported");
  EXPECT_STREQ(net_error_text(1), "Host was not found");
  EXPECT_STREQ(net_error_text(2), "Please try again");
  EXPECT_STREQ(net_error_text(3), "Non recoverable error");
  EXPECT_STREQ(net_error_text(4), "Name valid, no data record found");
  EXPECT_STREQ(net_error_text(5), "Unknown error");
  EXPECT_STREQ(net_error_text(-2), "Unknown error");
  // For -1 the text comes from errno, so it is set right before the call, where no other library
  // call can change it.
  errno = EACCES;
  EXPECT_STREQ(net_error_text(-1), strerror(EACCES));
}

}  // namespace
}  // namespace zqtest
