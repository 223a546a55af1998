// The console helpers that need no catalog: path tests, the time text, the
// device status word, the ellipsis cut, the list search (a key stops it on
// a pseudo-terminal screen) and the display page's objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/app/console_helpers.h"
#include "console/ui/dbpage.h"
#include "console/ui/univ.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"

namespace {

// Each row pins a boundary of the two tests. A colon among the first four characters makes a path
// full, so "abc:" is full and "abcd:" is not. A host part needs its colon after at most 15
// characters, with no slash or backslash before it: "fifteenchars123:x" has one, while the 16
// characters of "sixteenchars1234:x" are too many. The two answers are independent, and "ab:x"
// gets both.
TEST(ConsoleHelpers, PathTests) {
  struct Case {
    const char* text;
    int full, host;
  } cases[] = {
      {"/etc/passwd", 1, 0},
      {"\\x", 1, 0},
      {"C:\\x", 1, 1},
      {"abc:", 1, 1},
      {"abcd:", 0, 1},
      {"", 0, 0},
      {"a", 0, 0},
      {"ab:x", 1, 1},
      {"host:/tmp", 0, 1},
      {"dir/host:x", 0, 0},
      {"a\\b:c", 1, 0},
      {"averyveryverylonghost:x", 0, 0},
      {"sixteenchars1234:x", 0, 0},
      {"fifteenchars123:x", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFullPath(c.text), c.full) << c.text;
    EXPECT_EQ(HasHostPart(c.text), c.host) << c.text;
  }
  // Null gets the same answer as empty text, so callers may pass a path that was not set.
  EXPECT_EQ(IsFullPath(nullptr), 0);
  EXPECT_EQ(HasHostPart(nullptr), 0);
}

// Seconds are dropped, not rounded: 3599 is 59 minutes and 59 seconds and gives "00:59". Hours are
// padded to two digits but not limited to them, so 360000 / 3600 gives "100:00".
TEST(ConsoleHelpers, HoursMinutes) {
  EXPECT_STREQ(HoursMinutesText(3599), "00:59");
  EXPECT_STREQ(HoursMinutesText(360000), "100:00");
  EXPECT_STREQ(HoursMinutesText(0), "00:00");
  EXPECT_STREQ(HoursMinutesText(3600 * 5 + 61), "05:01");
}

// Several bits can be set at once and one word wins, so the rows fix the precedence. Positioning
// (0x800) beats reading, a label bit beats the error bit, and Reserved (0x1) beats Busy, which
// beats Opened for use. The label bits count only beside a read or write bit: 0x80000 alone still
// reads "Available for use".
TEST(ConsoleHelpers, DeviceStateWords) {
  struct Case {
    uint32_t bits;
    const char* word;
  } cases[] = {
      {0x800 | 0x1000, "Positioning"},
      {0x1000 | 0x80000 | 0x800000, "Reading Fileset Label"},
      {0x1000 | 0x200000, "Reading Tape Label"},
      {0x1000 | 0x800000, "Read Error Encountered"},
      {0x1000, "Reading data"},
      {0x2000 | 0x1000000, "Write Error Encountered"},
      {0x2000 | 0x400000, "Writing Tape Label"},
      {0x2000 | 0x100000, "Writing Fileset Label"},
      {0x2000, "Writing data"},
      {0x40000 | 0x10000, "Juke Changing Media"},
      {0x10000, "Waiting on media insertion"},
      {0x20000, "Waiting on media removal"},
      {0x1 | 0x4000, "Reserved"},
      {0x4000 | 0x8000, "Busy"},
      {0x8000, "Opened for use"},
      {0x2000000, "Not responding"},
      {0, "Available for use"},
      {0x80000, "Available for use"},
  };
  for (const Case& c : cases) {
    char word[40];
    EXPECT_EQ(DeviceStateText(c.bits, word, sizeof word), 0);
    // The bits are printed in hex so that a failing row can be found in the table above.
    EXPECT_STREQ(word, c.word) << std::hex << c.bits;
  }
  // A short buffer: cut, terminated, nothing written past it (ASan).
  std::vector<char> small(5);
  // "Busy" and its NUL need exactly the five bytes given, so nothing may be cut here.
  DeviceStateText(0x4000, small.data(), static_cast<int>(small.size()));
  EXPECT_STREQ(small.data(), "Busy");
  // A heap buffer of the exact size lets ASan catch a write even one byte too far. Three bytes
  // leave room for two characters and the NUL, so "Opened for use" becomes "Op".
  std::vector<char> tiny(3);
  DeviceStateText(0x8000, tiny.data(), static_cast<int>(tiny.size()));
  EXPECT_STREQ(tiny.data(), "Op");
}

// The dots count towards the width: at width 5, "abcdefgh" keeps two characters and gets three
// dots, while "abcde" fits and stays whole. Below 3 the dots are still written in full, so the
// result for width 1 is longer than the width asked for.
TEST(ConsoleHelpers, CutWithEllipsis) {
  struct Case {
    const char* text;
    int width;
    const char* cut;
  } cases[] = {
      {"abcdefgh", 5, "ab..."}, {"abcde", 5, "abcde"},  {"abc", 5, "abc"},
      {"abcdefgh", 3, "..."},   {"abcdefgh", 1, "..."}, {"", 4, ""},
  };
  for (const Case& c : cases) {
    // Each case works on its own writable copy, so a cut made in one cannot show in the next.
    std::string text = c.text;
    EXPECT_STREQ(CutWithEllipsis(text.data(), c.width), c.cut) << c.text << " " << c.width;
  }
}

// A source list of texts without a loader.
UnivPtr Source(const std::vector<const char*>& texts) {
  // Three objects to a region, so the longer lists in these tests spread over several regions and
  // a search has to cross from one to the next.
  UnivPtr list = UnivCreate(4, 3, nullptr);
  for (const char* t : texts) {
    DispObjPtr obj = DispObjNew(t);
    EXPECT_EQ(UnivAddObj(list.get(), obj.get()), 0);
    // Once added, the object belongs to the list. Without the release both the list and this
    // pointer would free it.
    obj.release();
  }
  return list;
}

// Rewinds first, so the whole list is read wherever its position stood, and leaves that position
// at the end.
std::vector<std::string> Texts(UNIV* list) {
  std::vector<std::string> texts;
  UnivRewind(list);
  for (DISPOBJ* obj; (obj = UnivNextObj(list)) != nullptr;) texts.push_back(obj->text);
  return texts;
}

// The filter is state shared by the whole process, not part of a request. It is cleared after each
// test so that one test's pattern cannot decide the matches of the next.
class ListSearch : public testing::Test {
 protected:
  void TearDown() override { filter_clear(); }
  static UNIV_SEARCH Request(const char* pattern) {
    UNIV_SEARCH r;
    snprintf(r.pattern, sizeof r.pattern, "%s", pattern);
    // Marks the request as a fresh search. UnivSearch clears the mark itself, so passing the same
    // request again continues instead of starting over.
    r.new_search = 1;
    r.filter_keyword = FILTER_PATTERN;
    return r;
  }
};

TEST_F(ListSearch, MatchLimitOneGoesOnWhereItStopped) {
  UnivPtr source = Source({"alpha", "beta", "alphabet", "gamma", "alpine", "delta", "beta2"});
  UNIV_SEARCH request = Request("alp*");
  // The limit holds for one call, not for the whole search: request.matches goes on counting
  // across calls and reaches 3 below.
  request.match_limit = 1;
  UNIV* result = UnivSearch(nullptr, source.get(), &request);
  ASSERT_NE(result, nullptr);
  // Declared after the source, so the result is destroyed first, while the objects it shares still
  // exist.
  UnivPtr owned(result);
  EXPECT_EQ(Texts(result), std::vector<std::string>{"alpha"});
  EXPECT_EQ(request.stopped, 1);
  EXPECT_EQ(request.matches, 1);
  EXPECT_EQ(request.examined, 1);
  EXPECT_EQ(request.new_search, 0) << "cleared";

  request.stopped = 0;
  // Passing the earlier result back appends to that same list. This call looks at "beta" and
  // "alphabet", which takes examined from 1 to 3.
  EXPECT_EQ(UnivSearch(result, source.get(), &request), result);
  EXPECT_EQ(Texts(result), (std::vector<std::string>{"alpha", "alphabet"}));
  EXPECT_EQ(request.examined, 3);
  request.stopped = 0;
  UnivSearch(result, source.get(), &request);
  // The third call stops at "alpine" with five objects examined. This fourth one finds nothing in
  // "delta" and "beta2" but still counts them, which makes 7; it goes on although stopped was not
  // reset in between.
  UnivSearch(result, source.get(), &request);
  EXPECT_EQ(Texts(result), (std::vector<std::string>{"alpha", "alphabet", "alpine"}));
  EXPECT_EQ(request.matches, 3);
  EXPECT_EQ(request.examined, 7);
  // The result shares the source's objects and frees none of them (ASan
  // reports a double free otherwise).
  EXPECT_EQ(UnivObjAt(result, 1), UnivObjAt(source.get(), 2));
}

TEST_F(ListSearch, ProgressAndDroppedTexts) {
  UnivPtr source = Source({"one", "two", "three", "four"});
  UNIV_SEARCH request = Request("t*");
  request.drop_texts = 1;
  request.text_proc = [](DISPOBJ* obj) { obj->text = "made"; };
  // Static, so that the progress procedure can reach it without a capture. It therefore outlives
  // the test body and has to be emptied before use.
  static std::vector<std::string> calls;
  calls.clear();
  request.progress = [](UNIV_SEARCH*, const char* text, int matched) {
    calls.push_back(std::string(text) + (matched ? "+" : "-"));
  };
  UnivPtr result(UnivSearch(nullptr, source.get(), &request));
  EXPECT_EQ(Texts(result.get()), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(request.stopped, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"one-", "two+", "three+", "four-"}));
  // Only objects that did not match lose their text. The matching ones keep theirs, because the
  // result list shares them.
  EXPECT_EQ(UnivObjAt(source.get(), 0)->text, "") << "dropped";
  EXPECT_EQ(UnivObjAt(source.get(), 3)->text, "");
  EXPECT_EQ(UnivObjAt(source.get(), 1)->text, "two");

  // A new search makes the dropped texts again through the text procedure.
  request.new_search = 1;
  // The filter still holds "t*" from the first search and is cleared before the new pattern is
  // set. The counters are the caller's to reset as well.
  filter_clear();
  snprintf(request.pattern, sizeof request.pattern, "made");
  request.matches = request.examined = 0;
  UnivPtr again(UnivSearch(nullptr, source.get(), &request));
  EXPECT_EQ(Texts(again.get()), (std::vector<std::string>{"made", "made"}));
}

TEST_F(ListSearch, FirstMatchOnlyAndNoRequest) {
  UnivPtr source = Source({"x1", "y1", "x2"});
  UNIV_SEARCH request = Request("x*");
  request.first_match_only = 1;
  request.check_interval = 2;
  UnivPtr result(UnivSearch(nullptr, source.get(), &request));
  EXPECT_EQ(Texts(result.get()), std::vector<std::string>{"x1"});
  EXPECT_EQ(request.stopped, 1);

  // Without a request there is no filter: every object goes into the new list.
  UnivPtr all(UnivSearch(nullptr, source.get(), nullptr));
  EXPECT_EQ(Texts(all.get()), (std::vector<std::string>{"x1", "y1", "x2"}));
  all.reset();  // frees none of the source's objects
  EXPECT_EQ(Texts(source.get()).size(), 3u);
}

// A key waiting stops the search at the next check and is consumed.
TEST_F(ListSearch, KeyStopsTheSearch) {
  uitest::PtyScreen pty;
  UnivPtr source = Source({"a1", "b1", "b2", "b3", "a2", "b4"});
  UNIV_SEARCH request = Request("a*");
  // The keyboard is looked at on every second object, so "a1" and "b1" are both examined before
  // the waiting key is noticed, and "a2" is never reached.
  request.check_interval = 2;
  ungetch('x');
  UnivPtr result(UnivSearch(nullptr, source.get(), &request));
  EXPECT_EQ(Texts(result.get()), std::vector<std::string>{"a1"});
  EXPECT_EQ(request.stopped, 1);
  EXPECT_EQ(request.examined, 2) << "stopped at the second object, the first check";
  // Without nodelay, wgetch would wait forever on the empty queue that this check expects.
  nodelay(stdscr, TRUE);
  EXPECT_EQ(wgetch(stdscr), ERR) << "the key was consumed; reads wait again afterwards";
  nodelay(stdscr, FALSE);
  EXPECT_FALSE(is_nodelay(stdscr));
}

TEST(DisplayPage, ObjectsAndReset) {
  DbPagePtr page = DbPageNew();
  page->page_size = 2;
  // objs has to hold page_size entries, since adding an object fills its slots until the page is
  // full.
  page->objs.resize(2);
  page->list = UnivCreate(3, 4, nullptr);
  const int record = 4242;
  EXPECT_EQ(DbAddObject(page.get(), "first", &record, sizeof record), 0);
  EXPECT_EQ(DbAddText(page.get(), "second"), 0);
  EXPECT_EQ(page->obj_count, 2);
  EXPECT_EQ(DbAddText(page.get(), "third"), 0) << "a full page: the list only";
  EXPECT_EQ(page->obj_count, 2);
  EXPECT_EQ(page->list->count, 3);
  EXPECT_EQ(page->objs[0]->text, "first");
  EXPECT_EQ(*static_cast<const int*>(page->objs[0]->data.get()), 4242);
  EXPECT_EQ(page->objs[1]->data, nullptr);
  // A size of 0 means no data, even when a pointer is passed.
  EXPECT_EQ(DbAddObject(page.get(), "no data", &record, 0), 0);
  EXPECT_EQ(UnivObjAt(page->list.get(), 3)->data, nullptr);

  // The fifth object does not fit into the first region of four, so a second one comes into use.
  // The reset below then makes a list of 2 regions, as many as were in use.
  EXPECT_EQ(DbAddText(page.get(), "fifth"), 0);
  EXPECT_EQ(page->list->region_count, 2);
  page->cur_row = 1;
  UNIV* fresh = DbResetList(page.get());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->count, 0);
  EXPECT_EQ(fresh->max_regions, 2);
  EXPECT_EQ(fresh->per_region, 4);
  EXPECT_EQ(page->obj_count, 0);
  EXPECT_EQ(page->cur_row, 0);
  EXPECT_EQ(DbResetList(page.get()), fresh) << "an empty list stays";
}

// What the memory held cannot be read after the free, so this only shows that both calls return,
// the one with null and size 0 included.
TEST(ConsoleHelpers, FreeCleared) {
  char* secret = static_cast<char*>(malloc(16));
  memcpy(secret, "password1234567", 16);
  FreeCleared(secret, 16);
  FreeCleared(nullptr, 0);
}

}  // namespace

namespace {

// Empty lines are skipped, a line is cut to 255 characters with the rest dropped rather than
// returned as another line, and a last line without a newline still counts.
TEST(ConsoleHelpers, LoadFileLines) {
  zqtest::TempDir dir("lines");
  ASSERT_TRUE(zqtest::WriteFile(dir.file("f"), "one\n\ntwo\n" + std::string(300, 'x') + "\nlast"));
  APLIST lines = LoadFileLines(dir.file("f").c_str());
  ASSERT_NE(lines, nullptr);
  std::vector<std::string> texts;
  for (int i = 0; lines[i] != nullptr; ++i) texts.push_back(static_cast<const char*>(lines[i]));
  // The texts were copied into strings above, because this frees the lines along with the array.
  DestroyAP(lines);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", std::string(255, 'x'), "last"}));
  EXPECT_EQ(LoadFileLines(dir.file("none").c_str()), nullptr);
}

}  // namespace

namespace {

// Printing a page: the printer command ("PrinterCmdCompressed", default
// "lp -oc") and the width confirmed, the page's rows piped to the command.
TEST(DisplayPage, PrintKey) {
  zqtest::FakeTools tools;
  const std::string printed = tools.file("printed");
  tools.Record("lp", "cat > " + printed);
  uitest::PtyScreen pty;
  WinInitBase();
  DbPagePtr page = DbPageNew();
  page->page_size = 5;
  page->objs.resize(5);
  page->list = UnivCreate(1, 10, nullptr);
  ASSERT_EQ(DbAddText(page.get(), "row one"), 0);
  ASSERT_EQ(DbAddText(page.get(), "row two of the page"), 0);

  bool asked = false;
  // The first Return accepts the printer command, the two backspaces erase the offered width and
  // "10" replaces it. Ten columns cut the second row to "row two of".
  uitest::ScriptKeys({'\r', '\b', '\b', '1', '0', '\r', '\r'}, [&](int i) {
    if (i == 0) asked = uitest::PtyScreen::RowOf("Enter printer command: ") >= 0;
  });
  EXPECT_EQ(DbPrintKey(nullptr, page.get(), 'p'), EVENT_HANDLED);
  EXPECT_TRUE(asked);
  EXPECT_EQ(zqtest::ReadFile(printed), "row one\nrow two of\n");
  EXPECT_EQ(tools.Calls(), std::vector<std::string>{"lp|-oc"});

  // Cancelled at the printer prompt: nothing printed.
  tools.ClearCalls();
  uitest::ScriptKeys({27}, nullptr);
  EXPECT_EQ(DbPrintKey(nullptr, page.get(), 'p'), EVENT_HANDLED);
  EXPECT_TRUE(tools.Calls().empty());

  // A printer command that fails.
  tools.Record("lp", "exit 2");
  // The three Returns accept what is offered. A failing command is reported as not handled,
  // whereas cancelling above counts as handled.
  uitest::ScriptKeys({'\r', '\r', '\r'}, nullptr);
  EXPECT_EQ(DbPrintKey(nullptr, page.get(), 'p'), EVENT_NOT_HANDLED);
}

}  // namespace
