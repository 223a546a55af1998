// Ini helpers: booleans, quoted values (a round-trip property through the
// reader), item lists and list sections, whole-section reads, and the
// removals, renames, copies and trims checked byte for byte against golden
// files with cmp(1), the lock of a rewrite, and the section listing.
#include "runtime/ini_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/text_list.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using zqtest::kGenerousSeconds;
using zqtest::MakeTextList;
using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WriteFile;

// The trailing slash belongs to the constant: callers append a bare file name, as in kData +
// "items.ini". The tests copy these inputs into a TempDir and change the copy, so the source tree
// stays as it is.
const std::string kData = std::string(ZQ_SOURCE_DIR) + "/tests/runtime/data/ini_helpers/";

using zqtest::LogCapture;

// Owns a list for the life of the object.
struct ListOwner {
  // May be null: SectionToAp.Items wraps the result of a read that is expected to find no file,
  // and the destructor passes that null on to DestroyAP.
  APLIST list;
  explicit ListOwner(APLIST l) : list(l) {}
  ~ListOwner() { DestroyAP(list); }
  // Two owners of one list would destroy it twice, so an owner can't be copied.
  ListOwner(const ListOwner&) = delete;
  ListOwner& operator=(const ListOwner&) = delete;
};

// Entries are read as C strings, so this fits lists of plain text and not the IniItem lists of
// ini_section_to_ap. The texts are copied and stay valid after the list is destroyed.
std::vector<std::string> Texts(APLIST list) {
  std::vector<std::string> out;
  for (int i = 0; i < CountAP(list); ++i) out.emplace_back(static_cast<const char*>(list[i]));
  return out;
}

// The status of the read is dropped. A missing key shows up as the default "DEF" instead, which
// keeps it apart from a key whose value is empty.
std::string Get(const std::string& path, const char* section, const char* key, const char* def = "DEF") {
  char buf[1024];
  ini_get_string(section, key, def, buf, sizeof buf, path.c_str());
  return buf;
}

// cmp(1) of two files: 0 when they are the same bytes.
int Cmp(const std::string& a, const std::string& b) {
  // Both output streams go to /dev/null, so a mismatch prints nothing by itself; that is why
  // callers stream ReadFile(path) into the failure message. The paths stand in single quotes for
  // the shell and must not contain one.
  return zqtest::RunShell("cmp '" + a + "' '" + b + "' >/dev/null 2>&1");
}

// ---- Values -------------------------------------------------------------------

TEST(IniGetBool, Spellings) {
  TempDir dir;
  std::string path = dir.file("b.ini");
  // The header is [B] while the loop below asks for "b", so these reads also show that section
  // names match in either case. The blanks before most keys are skipped by the reader.
  ASSERT_TRUE(WriteFile(path,
                        "[B]\n"
                        "yes1=Yes\n on=ON\n one=1\n yep=yep\n nope=Nope\n maybe=maybe\n empty=\n"
                        " true=TRUE\n false=False\n off=oFF\n n=n\n zero=0\n online=online\n none=none\n"
                        " quoted=\"  yes\"\n y=Y ; a comment\n ten=10\n long=truelove-and-more\n"));
  // The return value tells whether there was a value to judge, the output what it came to. A
  // missing or empty value gives -1 and the default; a word that is neither yes nor no gives 0 and
  // the default, as maybe with default 7 gives 0 and 7. The start of the word decides: ten=10 and
  // truelove-and-more count as true, and an o needs its second letter, online being true and oFF
  // false.
  struct Case {
    const char* key;
    unsigned char def;
    int result;
    unsigned char value;
  } cases[] = {
      {"yes1", 0, 0, 1},   {"on", 0, 0, 1},      {"one", 0, 0, 1},    {"yep", 0, 0, 1},
      {"nope", 1, 0, 0},   {"maybe", 7, 0, 7},   {"maybe", 0, 0, 0},  {"missing", 5, -1, 5},
      {"empty", 9, -1, 9}, {"true", 0, 0, 1},    {"false", 1, 0, 0},  {"off", 1, 0, 0},
      {"n", 1, 0, 0},      {"zero", 1, 0, 0},    {"online", 0, 0, 1}, {"none", 1, 0, 0},
      {"quoted", 3, 0, 3},  // the blanks inside the quotes stay: no word matches
      {"y", 0, 0, 1},      {"ten", 0, 0, 1},     {"long", 0, 0, 1},
  };
  for (const Case& c : cases) {
    // 0xEE is none of the expected values, so a call that leaves the output unset fails the check.
    unsigned char out = 0xEE;
    EXPECT_EQ(ini_get_bool("b", c.key, c.def, &out, path.c_str()), c.result) << c.key;
    EXPECT_EQ(out, c.value) << c.key;
  }
  unsigned char out = 0xEE;
  EXPECT_EQ(ini_get_bool("B", "on", 4, &out, dir.file("none.ini").c_str()), -1);
  // The default is stored even when the file can't be read, so a caller that ignores the -1 still
  // has a defined value.
  EXPECT_EQ(out, 4);
}

TEST(IniPutYesNo, Flags) {
  TempDir dir;
  std::string path = dir.file("y.ini");
  ASSERT_EQ(ini_put_yesno("S", "one", 1, path.c_str()), 0);
  ASSERT_EQ(ini_put_yesno("S", "zero", 0, path.c_str()), 0);
  // Exactly 1 is written as Yes. A flag of 2 becomes No, so a caller holding some other nonzero
  // value has to turn it into 1 first.
  ASSERT_EQ(ini_put_yesno("S", "two", 2, path.c_str()), 0);
  EXPECT_EQ(Get(path, "S", "one"), "Yes");
  EXPECT_EQ(Get(path, "S", "zero"), "No");
  EXPECT_EQ(Get(path, "S", "two"), "No");
  unsigned char flag = 9;
  EXPECT_EQ(ini_get_bool("S", "one", 0, &flag, path.c_str()), 0);
  EXPECT_EQ(flag, 1);
}

// Inside the quotes a backslash goes before each quote, '#' and ';', and a single inner backslash
// is doubled. Backslashes at the end can't stay inside, next to the closing quote: a value of end
// and one backslash becomes "end" in quotes, then two backslashes and a blank outside them.
TEST(QuoteIniValue, Forms) {
  struct Case {
    const char* value;
    const char* quoted;  // NULL: cannot be quoted
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b#c;d\\e", "\"a\\\"b\\#c\\;d\\\\e\""},
      {"it's", "\"it\\'s\""},
      {"  padded  ", "\"  padded  \""},
      {"two\\\\x", "\"two\\\\\\x\""},         // a run of two gets three
      {"end\\", "\"end\"\\\\ "},              // closed before the trailing run
      {"\\", "\"\"\\\\ "},
      {"c:\\new", nullptr},                   // \n always reads as a newline
      {"tab\\t", nullptr},
      {"line\nbreak", nullptr},
      {"cr\rhere", nullptr},
  };
  for (const Case& c : cases) {
    char* q = QuoteIniValue(c.value);
    if (c.quoted == nullptr) {
      EXPECT_EQ(q, nullptr) << c.value;
    } else {
      ASSERT_NE(q, nullptr) << c.value;
      EXPECT_STREQ(q, c.quoted) << c.value;
    }
    // The quoted text is allocated for the caller, who frees it. For a refused value q is null,
    // which free accepts.
    free(q);
  }
  EXPECT_EQ(QuoteIniValue(nullptr), nullptr);
}

// Every value that QuoteIniValue accepts comes back unchanged through
// ini_put_quoted and ini_get_string, over a new key, over an old key line
// that carries a comment, and next to a continuation-prone neighbour; a value
// it refuses holds a line break or a backslash before n or t.
TEST(QuoteIniValue, RoundTripProperty) {
  TempDir dir;
  std::string path = dir.file("q.ini");
  const std::string alphabet = "ab \\\"';#nt=[]\t";
  // The seed is fixed and the numbers are reduced with % rather than through a distribution, whose
  // results differ between standard libraries. A failing round therefore fails again with the same
  // value.
  std::mt19937 rng(20240611);
  int written = 0;
  for (int round = 0; round < 600; ++round) {
    std::string value;
    // Lengths run from 0 to 11, so the empty value is among those tried.
    size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) value += alphabet[rng() % alphabet.size()];
    if (round == 0) value = "; # \\ \" ' all of them";
    char* q = QuoteIniValue(value.c_str());
    if (q == nullptr) {
      bool bad = false;
      // The alphabet holds no line break, so a backslash before n or t is the one reason left for
      // a refusal. Writing the bound as i + 1 < size() avoids size() - 1, which would wrap around
      // for an empty string.
      for (size_t i = 0; i + 1 < value.size(); ++i)
        if (value[i] == '\\' && (value[i + 1] == 'n' || value[i + 1] == 't')) bad = true;
      EXPECT_TRUE(bad) << "refused: [" << value << "]";
      EXPECT_EQ(ini_put_quoted("S", "k", value.c_str(), path.c_str()), -1);
      continue;
    }
    // q only answered whether the value can be quoted. ini_put_quoted below gets the plain value
    // and does its own quoting.
    free(q);
    ++written;
    // The file is made afresh in each round, so no value meets the leftovers of the one before.
    // The line of next ends in a backslash right before [T]; reading z from T at the end of the
    // round shows that this header is still seen as one.
    ASSERT_TRUE(WriteFile(path, "[S]\n  k=old value ; old comment\n  next=\\\n[T]\n  z=1\n"));
    ASSERT_EQ(ini_put_quoted("S", "k", value.c_str(), path.c_str()), 0) << value;
    ASSERT_EQ(ini_put_quoted("S", "new", value.c_str(), path.c_str()), 0) << value;
    EXPECT_EQ(Get(path, "S", "k"), value) << "old line: [" << value << "]\n" << ReadFile(path);
    EXPECT_EQ(Get(path, "S", "new"), value) << "new line: [" << value << "]\n" << ReadFile(path);
    EXPECT_EQ(Get(path, "T", "z"), "1") << value;
  }
  // Guards against a property that holds because nearly nothing was tried: more than half of the
  // 600 values must have been written and read back.
  EXPECT_GT(written, 300);
}

// ini_put_exact writes a plain value as it stands (as scripts read it) and
// quotes only what the reader would change.
TEST(IniPutExact, PlainWhenPossibleQuotedWhenNeeded) {
  TempDir dir;
  std::string path = dir.file("e.ini");
  struct Case {
    const char* value;
    const char* line;  // the key line as written, padding removed
  };
  const Case cases[] = {
      {"backup.example", "k=backup.example"},
      {"", "k="},
      {"a#b", "k=\"a\\#b\""},
      {" x", "k=\" x\""},
      {"say \"hi\"", "k=\"say \\\"hi\\\"\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, "[S]\n"));
    ASSERT_EQ(ini_put_exact("S", "k", c.value, path.c_str()), 0) << c.value;
    EXPECT_EQ(Get(path, "S", "k"), c.value);
    std::string text = ReadFile(path);
    // The writer may pad the key line with blanks, so the text is cut after its last character
    // that is neither blank nor line end. What remains must equal the header, an indent of two
    // blanks and the expected line, with nothing added elsewhere.
    size_t end = text.find_last_not_of(" \n");
    EXPECT_EQ(text.substr(0, end + 1), std::string("[S]\n  ") + c.line) << c.value;
  }
  EXPECT_EQ(ini_put_exact("S", "k", "two\nlines", path.c_str()), -1);
  EXPECT_EQ(ini_put_exact("S", "k", nullptr, path.c_str()), -1);
}

TEST(IniSleep, SleepsThroughSignals) {
  TempDir dir;
  std::string path = dir.file("s.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\n  wait=1\n  none=0\n  long=120\n"));
  // Without a handler SIGALRM would end the test process. The handler does nothing; it is there so
  // that the signal interrupts the sleep.
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);

  // No sleep for a time of 0 (not the default) or without a section, where
  // either one would be two minutes.
  auto start = std::chrono::steady_clock::now();
  ini_sleep("S", "none", 120, path.c_str());
  ini_sleep(nullptr, "long", 120, path.c_str());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kGenerousSeconds));

  struct itimerval timer {};
  // The signal comes 0.2 seconds into a sleep of one second. The interval field stays zero, so the
  // timer fires once.
  timer.it_value.tv_usec = 200000;  // interrupts the sleep once
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  start = std::chrono::steady_clock::now();
  // A value other than 0 beforehand makes the check below meaningful: errno must have been cleared
  // by ini_sleep, and no EINTR from the interrupted sleep may be left in it.
  errno = EINVAL;
  ini_sleep("S", "wait", 5, path.c_str());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
  EXPECT_EQ(errno, 0);
  // Signal handlers belong to the whole process, so the old one is put back for the tests that
  // follow.
  sigaction(SIGALRM, &old, nullptr);
}

// The result is the zero-based index of the last character replaced, not a count: "a,b,c" over 5
// characters has commas at 1 and 3 and gives 3, and over 2 characters it gives 1.
TEST(ReplaceCharN, Table) {
  struct Case {
    const char* text;
    char c, with;
    int length;
    int result;
    const char* after;
  } cases[] = {
      {"a,b,c", ',', ' ', 5, 3, "a b c"},
      {"a,b,c", ',', ' ', 2, 1, "a b,c"},
      {"abc", ',', ' ', 3, 0, "abc"},
      {",bc", ',', ';', 3, 0, ";bc"},  // index 0 reads as "none"
      {"abc", 'c', 'd', 0, 0, "abc"},
  };
  for (const Case& c : cases) {
    std::string buf = c.text;
    EXPECT_EQ(ReplaceCharN(buf.data(), c.c, c.with, c.length), c.result) << c.text;
    EXPECT_EQ(buf, c.after) << c.text;
  }
  // Bytes after a NUL inside the length are replaced too.
  char bytes[] = {'x', '\0', 'x', 'y'};
  EXPECT_EQ(ReplaceCharN(bytes, 'x', 'z', 4), 2);
  EXPECT_EQ(bytes[0], 'z');
  EXPECT_EQ(bytes[2], 'z');
}

// ---- Item lists ---------------------------------------------------------------

TEST(ItemLists, RoundTripAndGolden) {
  TempDir dir;
  std::string path = dir.file("items.ini");
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "items.ini")));
  // The backslash in c:\dir can be quoted because a d follows it; c:\new would be refused, as the
  // QuoteIniValue table shows, and the whole list with it.
  ListOwner in(MakeTextList({"alpha", "a;b", "c:\\dir"}));
  // The old section, written in another case, goes first.
  ASSERT_EQ(AplistToItemArray(in.list, "Items", path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "items.golden"), 0) << ReadFile(path);
  ListOwner out(ini_get_items("ITEMS", path.c_str()));
  ASSERT_NE(out.list, nullptr);
  EXPECT_EQ(Texts(out.list), (std::vector<std::string>{"alpha", "a;b", "c:\\dir"}));
  // The list of ini_get_items has room for 10 entries though it holds three, while that of
  // ini_section_values, checked further down, has a capacity of 4 for four items.
  EXPECT_EQ(GetAPHeader(out.list)->capacity, 10);

  std::string before = ReadFile(path);
  // A null list is an error here and leaves the file alone, whereas WriteAPSection takes null as
  // the request to remove the section.
  EXPECT_EQ(AplistToItemArray(nullptr, "Items", path.c_str()), -1);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(ItemLists, Reading) {
  TempDir dir;
  std::string path = dir.file("r.ini");
  ASSERT_TRUE(WriteFile(path,
                        "[Gaps]\n  ItemCount=5\n  Item0=zero\n  Item1=\n  ITEM2 = two ; note\n  item4=four\n"
                        "  Item3\n  Item5=beyond\n  Item02=padded\n"
                        "[Huge]\n  ItemCount=2147483647\n  Item7=seven\n  Item0=first\n"
                        "[Zero]\n  ItemCount=0\n  Item0=x\n"
                        "[Negative]\n  ItemCount=-3\n  Item0=x\n"
                        "[NoCount]\n  Item0=x\n"
                        "[Gaps]\n  Item3=later section\n"));
  ListOwner gaps(ini_get_items("gaps", path.c_str()));
  ASSERT_NE(gaps.list, nullptr);
  // ItemCount=5 admits the numbers 0 to 4, so Item5 is left out. Item1 is empty, Item3 has no '='
  // in the first [Gaps], the second [Gaps] is not read, and Item02 doesn't count as item 2. Gaps
  // close up: item4 lands at index 2 of the list, so an index says nothing about the number in the
  // file.
  EXPECT_EQ(Texts(gaps.list), (std::vector<std::string>{"zero", "two", "four"}));
  ListOwner huge(ini_get_items("Huge", path.c_str()));  // quick however large the count
  ASSERT_NE(huge.list, nullptr);
  // The order follows the item numbers, not the file, where Item7 stands before Item0.
  EXPECT_EQ(Texts(huge.list), (std::vector<std::string>{"first", "seven"}));
  // A count of zero or less, a missing count, a missing section and a missing file all give null
  // rather than an empty list.
  EXPECT_EQ(ini_get_items("Zero", path.c_str()), nullptr);
  EXPECT_EQ(ini_get_items("Negative", path.c_str()), nullptr);
  EXPECT_EQ(ini_get_items("NoCount", path.c_str()), nullptr);
  EXPECT_EQ(ini_get_items("Missing", path.c_str()), nullptr);
  EXPECT_EQ(ini_get_items("Gaps", dir.file("none.ini").c_str()), nullptr);
}

TEST(ItemLists, ItemThatCannotBeWritten) {
  TempDir dir;
  std::string path = dir.file("w.ini");
  LogCapture log;
  // The refused item stands in the middle, so a writer that stored items one by one would leave
  // "one" behind in the file.
  ListOwner in(MakeTextList({"one", "bad\nline", "three"}));
  EXPECT_EQ(AplistToItemArray(in.list, "L", path.c_str()), -1);
  EXPECT_NE(log.Text().find("AplistToItemArray: Failed to write string to profile \"" + path + "\""),
            std::string::npos);
  // No item is written: the file is not made, and one that is there stays
  // as it was.
  EXPECT_FALSE(zqtest::PathExists(path));
  const std::string before = "[L]\n  ItemCount=1\n  Item0=old\n";
  ASSERT_TRUE(WriteFile(path, before));
  EXPECT_EQ(AplistToItemArray(in.list, "L", path.c_str()), -1);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(ListSection, WriteGoldenAndReadBack) {
  TempDir dir;
  std::string path = dir.file("ap.ini");
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "aplist.ini")));
  // The single quotes are part of the second item and protect its ';'. The '#' in the third needs
  // no such protection, and the empty item must keep its place.
  std::vector<std::string> items = {"one", "'a;b'", "x #y", ""};
  ListOwner in(MakeTextList(items));
  ASSERT_EQ(WriteAPSection("list", in.list, path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "aplist.golden"), 0) << ReadFile(path);

  APLIST values = nullptr;
  ASSERT_EQ(ini_section_values("LIST", &values, path.c_str()), 0);
  // The owner copies the pointer, so it can be made only after ini_section_values has filled it
  // in.
  ListOwner out(values);
  EXPECT_EQ(Texts(values), items);
  EXPECT_EQ(GetAPHeader(values)->capacity, 4);

  // A NULL list only removes the section.
  ASSERT_EQ(WriteAPSection("List", nullptr, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[Keep]\n  a=1\n[Other]\n  b=2\n");
  APLIST none = nullptr;
  EXPECT_EQ(ini_section_values("list", &none, path.c_str()), -1);
  EXPECT_EQ(none, nullptr);

  // A new file is created.
  std::string fresh = dir.file("fresh.ini");
  ListOwner one(MakeTextList({"x"}));
  ASSERT_EQ(WriteAPSection("New", one.list, fresh.c_str()), 0);
  EXPECT_EQ(ReadFile(fresh), "[New]\t# APLIST\n\tITEM0 = x\n");
  // Removing a list section from a file that doesn't exist succeeds and makes no file;
  // ini_delete_section returns -1 in the same situation.
  EXPECT_EQ(WriteAPSection("New", nullptr, dir.file("absent.ini").c_str()), 0);
  EXPECT_FALSE(zqtest::PathExists(dir.file("absent.ini")));
}

// An item that ends in a backslash is written with a blank after it: the
// item list reads it as given, and ini_get_string takes no item line as
// running on into the next.
TEST(ListSection, ItemEndingInBackslashNeverRunsOn) {
  TempDir dir;
  std::string path = dir.file("ap.ini");
  std::vector<std::string> items = {"a\\", "Xw"};
  ListOwner in(MakeTextList(items));
  ASSERT_EQ(WriteAPSection("L", in.list, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[L]\t# APLIST\n\tITEM0 = a\\ \n\tITEM1 = Xw\n");
  APLIST values = nullptr;
  ASSERT_EQ(ini_section_values("L", &values, path.c_str()), 0);
  ListOwner out(values);
  EXPECT_EQ(Texts(values), items);
  char value[64] = "";
  EXPECT_EQ(ini_get_string("L", "ITEM0", "", value, sizeof value, path.c_str()), 0);
  // The two readers differ on this line: the list read above gives the item back with its
  // backslash, while ini_get_string drops it along with the blank. What matters here is that Xw
  // from the next line is not joined on.
  EXPECT_STREQ(value, "a");
}

// Each row would come back changed: a line break splits the line, outer blanks are lost and a bare
// ';' starts a comment. In a section name, ']' or a line break would end the header early. The
// file already holds a section L, so a check made after the old section was removed would show up
// as a changed file.
TEST(ListSection, RefusesWhatWouldNotReadBack) {
  TempDir dir;
  std::string path = dir.file("ap.ini");
  const std::string text = "[L]\t# APLIST\n\tITEM0 = kept\n";
  struct Case {
    const char* section;
    std::vector<std::string> items;
  } cases[] = {
      {"L", {"ok", "two\nlines"}},
      {"L", {"cr\rhere"}},
      {"L", {" leading"}},
      {"L", {"trailing "}},
      {"L", {"a;b"}},
      {"L]", {"ok"}},
      {"L\n[X", {"ok"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, text));
    ListOwner in(MakeTextList(c.items));
    EXPECT_EQ(WriteAPSection(c.section, in.list, path.c_str()), -1) << c.items[0];
    EXPECT_EQ(ReadFile(path), text) << c.items[0];
  }
  // Quotes protect a ';', and a last line without its newline keeps its own.
  ASSERT_TRUE(WriteFile(path, "[A]\n  k=v"));
  ListOwner in(MakeTextList({"\"a;b\"", "'c;d'"}));
  ASSERT_EQ(WriteAPSection("L", in.list, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[A]\n  k=v\n[L]\t# APLIST\n\tITEM0 = \"a;b\"\n\tITEM1 = 'c;d'\n");
  EXPECT_EQ(Get(path, "A", "k"), "v");
}

// ---- Whole sections -------------------------------------------------------------

TEST(SectionToAp, Items) {
  TempDir dir;
  std::string path = dir.file("s.ini");
  // Values are kept raw, with their quotes, unlike what ini_get_string returns. Lines that begin
  // with '#' or ';' and lines without '=' give no item. A lone carriage return ends a line too:
  // "two words" and "mixed" are separated by nothing else.
  ASSERT_TRUE(WriteFile(path,
                        "[Other]\n  a=1\n"
                        "[Items]\n"
                        "  single = 'a;b' ;note\n"
                        "  hash = x #y\n"
                        "# a comment = not an item\n"
                        "; another = nor this\n"
                        "no equals here\n"
                        "\n"
                        "  dq=\"c;d\"   ;  spaced note  \n"
                        "  esc = \\'x;y ; z\n"
                        "  empty =\r\n"
                        "two words\t= v\r"
                        "  mixed=\"it's\";c\n"
                        "  [Next]\n  b=2\n"));
  ListOwner items(ini_section_to_ap("items", path.c_str()));
  ASSERT_NE(items.list, nullptr);
  struct Want {
    const char* name;
    const char* value;
    const char* comment;
  } want[] = {
      {"single", "'a;b'", "note"},
      {"hash", "x #y", nullptr},
      {"dq", "\"c;d\"", "spaced note  "},
      {"esc", "\\'x", "y ; z"},  // a quote after a backslash opens nothing
      {"empty", "", nullptr},
      {"two words", "v", nullptr},
      {"mixed", "\"it's\"", "c"},
  };
  // An ASSERT, because the loop below indexes the list by the size of the table and would run past
  // the end of a shorter one.
  ASSERT_EQ(CountAP(items.list), static_cast<int>(std::size(want)));
  for (size_t i = 0; i < std::size(want); ++i) {
    const IniItem* item = static_cast<const IniItem*>(items.list[i]);
    EXPECT_STREQ(item->name, want[i].name) << i;
    EXPECT_STREQ(item->value, want[i].value) << i;
    // A line without a comment has a null pointer here, not an empty string. Where there is one,
    // the blanks after the ';' are dropped and those at the end stay, as "spaced note  " shows.
    if (want[i].comment == nullptr)
      EXPECT_EQ(item->comment, nullptr) << i;
    else
      EXPECT_STREQ(item->comment, want[i].comment) << i;
  }
  ListOwner empty(ini_section_to_ap("Next", dir.file("none.ini").c_str()));
  EXPECT_EQ(empty.list, nullptr);
  EXPECT_EQ(ini_section_to_ap("Missing", path.c_str()), nullptr);
  ASSERT_TRUE(WriteFile(path, "[E]\n; only a comment\n[F]\n  k=v\n"));
  ListOwner none(ini_section_to_ap("e", path.c_str()));
  ASSERT_NE(none.list, nullptr);
  // A section that exists but holds only comments gives an empty list, so null is left to mean
  // that the section or the file wasn't found.
  EXPECT_EQ(CountAP(none.list), 0);
}

TEST(SectionToAp, LogLinesMaskCredentials) {
  TempDir dir;
  std::string path = dir.file("c.ini");
  ASSERT_TRUE(WriteFile(path, "[Configuration Options]\n  SysWord=abc123\n  GOSpassword = hunter2 ; x\n  Port=7\n"));
  LogCapture log;
  ListOwner items(ini_section_to_ap("Configuration Options", path.c_str()));
  ASSERT_NE(items.list, nullptr);
  // The masking concerns the log alone; the caller gets the real value.
  EXPECT_STREQ(static_cast<IniItem*>(items.list[0])->value, "abc123");
  std::string text = log.Text();
  EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("ini_section_to_ap-> Section[Configuration Options] File: " + path), std::string::npos);
  EXPECT_NE(text.find("Looking for Section[Configuration Options]"), std::string::npos);
  // 24 is the offset just after the header line: 21 characters of name, two brackets and the line
  // end. The end is logged as 0 because no other section follows.
  EXPECT_NE(text.find("Begin of section: 24 End: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Item->name: SysWord"), std::string::npos);
  EXPECT_NE(text.find("Item->value: 7"), std::string::npos);
  EXPECT_NE(text.find("Port=7"), std::string::npos);
}

TEST(SectionNames, ListingAndExistence) {
  TempDir dir;
  std::string path = dir.file("n.ini");
  ASSERT_TRUE(WriteFile(path,
                        "; [not a header]\n[One]\n  k=v\n  [Two]\t# comment]\n[]\n[no close\n"
                        "[Three] ]\n[one]\n  [Last]"));
  ListOwner names(ini_section_names(path.c_str()));
  ASSERT_NE(names.list, nullptr);
  // A name runs to the last ']' of the header, so "[Three] ]" gives "Three] ", but the bracket in
  // the comment behind [Two] doesn't count. One and one are both listed, although lookups treat
  // them as the same name.
  EXPECT_EQ(Texts(names.list), (std::vector<std::string>{"One", "Two", "", "Three] ", "one", "Last"}));
  ListOwner none(ini_section_names(dir.file("none.ini").c_str()));
  ASSERT_NE(none.list, nullptr);
  // A missing file gives an empty list here, not null as from ini_section_to_ap.
  EXPECT_EQ(CountAP(none.list), 0);

  EXPECT_EQ(ini_section_exists("two", path.c_str()), 1);
  EXPECT_EQ(ini_section_exists("LAST", path.c_str()), 1);
  EXPECT_EQ(ini_section_exists("no close", path.c_str()), 0);
  EXPECT_EQ(ini_section_exists("One", dir.file("none.ini").c_str()), 0);
  EXPECT_EQ(ini_section_exists(nullptr, path.c_str()), 0);
}

// ---- Removals, renames, copies, trims -----------------------------------------

TEST(IniDelete, GoldenFiles) {
  TempDir dir;
  std::string path = dir.file("d.ini");
  struct Case {
    const char* section;
    const char* key;  // NULL: the whole section
    const char* golden;
  } cases[] = {
      {"Backup", nullptr, "delete_section_Backup.golden"},
      {"BACKUP", "key", "delete_key_BACKUP_key.golden"},
      {"restore", "KEY", "delete_key_restore_key.golden"},
      {"General", "name", "delete_key_general_name.golden"},
      {"Missing", nullptr, "sections.ini"},
      {"General", "missing", "sections.ini"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, ReadFile(kData + "sections.ini")));
    // The mode is set by hand so that the check below shows it was carried over to the replacement
    // and didn't come from the umask.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    int r = c.key == nullptr ? ini_delete_section(c.section, path.c_str())
                             : ini_delete_key(c.section, c.key, path.c_str());
    // Removing a section or key that isn't in the file is a success that changes nothing; those
    // rows name sections.ini itself as their golden file. A missing file, checked after the loop,
    // is an error.
    EXPECT_EQ(r, 0) << c.golden;
    EXPECT_EQ(Cmp(path, kData + c.golden), 0) << c.golden << ":\n" << ReadFile(path);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A new file with the file's mode takes its place, only when the text
    // changes.
    const bool changed = strcmp(c.golden, "sections.ini") != 0;
    EXPECT_EQ(after.st_ino != before.st_ino, changed) << c.golden;
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
  // The readers agree with what was removed.
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "sections.ini")));
  ASSERT_EQ(ini_delete_key("backup", "KEY", path.c_str()), 0);
  EXPECT_EQ(Get(path, "Backup", "Key"), "DEF");
  EXPECT_EQ(Get(path, "Backup", "Other"), "x");

  std::string none = dir.file("none.ini");
  EXPECT_EQ(ini_delete_section("A", none.c_str()), -1);
  EXPECT_EQ(ini_delete_key("A", "k", none.c_str()), -1);
  EXPECT_FALSE(zqtest::PathExists(none));
  EXPECT_EQ(ini_delete_key("A", nullptr, path.c_str()), -1);
  EXPECT_EQ(ini_delete_section(nullptr, path.c_str()), -1);
}

// A removal waits for the exclusive lock that another process holds, then
// rewrites the file.
TEST(IniDelete, WaitsForTheLock) {
  TempDir dir;
  std::string path = dir.file("l.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\n  k=1\n[B]\n  k=2\n"));
  // An flock lock belongs to the open file, not to the process. The child inherits this
  // descriptor, but ini_delete_section gets only the path and opens the file anew, so it has to
  // wait for the lock.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    int r = ini_delete_section("A", path.c_str());
    ssize_t n = write(pipefd[1], &r, sizeof r);
    // _exit skips the destructors and gtest's own ending, which must run in the parent alone;
    // otherwise the child could clean up the TempDir that the parent still uses.
    _exit(n == sizeof r ? 0 : 1);
  }
  // With the parent's copy of the write end closed, the read below sees end of file if the child
  // dies early, instead of blocking for good.
  close(pipefd[1]);
  struct timeval wait = {0, 300000};
  fd_set set;
  FD_ZERO(&set);
  FD_SET(pipefd[0], &set);
  EXPECT_EQ(select(pipefd[0] + 1, &set, nullptr, nullptr, &wait), 0);  // still waiting
  EXPECT_EQ(ReadFile(path), "[A]\n  k=1\n[B]\n  k=2\n");
  // The lock must be released explicitly. Closing fd here would not do it, because the child's
  // inherited copy keeps the same open file, and so the lock, alive while the child waits for it.
  flock(fd, LOCK_UN);
  // -5 is neither success nor the -1 of a failure, so a read that delivers nothing can't pass for
  // a result.
  int r = -5;
  EXPECT_EQ(read(pipefd[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
  EXPECT_EQ(r, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(path), "[B]\n  k=2\n");
  close(fd);
  close(pipefd[0]);
}

TEST(IniRename, GoldenAndValues) {
  TempDir dir;
  std::string path = dir.file("r.ini");
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "rename.ini")));
  // Renaming a section to exactly its own name succeeds and leaves the file as it is. A change of
  // case alone, tested at the end, is a real rename.
  ASSERT_EQ(ini_rename_section("Old", "Old", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), ReadFile(kData + "rename.ini"));

  ASSERT_EQ(ini_rename_section("old", "New", path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "rename.golden"), 0) << ReadFile(path);
  EXPECT_EQ(Get(path, "New", "quoted"), "a;b");  // the quoted value is unchanged
  EXPECT_EQ(Get(path, "New", "plain"), "1");
  EXPECT_EQ(ini_section_exists("Old", path.c_str()), 0);

  EXPECT_EQ(ini_rename_section("Old", "Other", path.c_str()), -1);
  {
    LogCapture log;
    EXPECT_EQ(ini_rename_section("New", "Bad]", path.c_str()), -1);
    EXPECT_NE(log.Messages().find("ini_rename_section: refused section name Bad]"), std::string::npos);
  }
  EXPECT_EQ(ini_rename_section(nullptr, "X", path.c_str()), -1);
  EXPECT_EQ(Cmp(path, kData + "rename.golden"), 0);

  // A section without keys stays a section under its new name.
  ASSERT_TRUE(WriteFile(path, "[Empty]\n; nothing\n[K]\n  k=v\n"));
  ASSERT_EQ(ini_rename_section("Empty", "Blank", path.c_str()), 0);
  // A renamed section is written anew at the end of the file, after a blank line, and the comment
  // it held is not carried over. Code that relies on the order of sections will see it change.
  EXPECT_EQ(ReadFile(path), "[K]\n  k=v\n\n[Blank]\n");
  // A change of case only.
  ASSERT_EQ(ini_rename_section("k", "KK", path.c_str()), 0);
  ASSERT_EQ(ini_rename_section("KK", "kk", path.c_str()), 0);
  ListOwner names(ini_section_names(path.c_str()));
  EXPECT_EQ(Texts(names.list), (std::vector<std::string>{"Blank", "kk"}));
  EXPECT_EQ(Get(path, "KK", "k"), "v");
}

TEST(IniCopy, GoldenAndValues) {
  TempDir dir;
  std::string path = dir.file("c.ini");
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "rename.ini")));
  // Unlike a rename, the copy leaves its source in place, so the loop below can compare the values
  // of both sections.
  ASSERT_EQ(ini_copy_section("OLD", "keep", path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "copy.golden"), 0) << ReadFile(path);
  for (const char* key : {"plain", "quoted", "empty", "novalue"})
    EXPECT_EQ(Get(path, "Keep", key), Get(path, "Old", key)) << key;
  EXPECT_EQ(ini_copy_section("Missing", "Keep", path.c_str()), -1);
  EXPECT_EQ(Cmp(path, kData + "copy.golden"), 0);
}

TEST(IniTrim, Golden) {
  TempDir dir;
  std::string path = dir.file("t.ini");
  ASSERT_TRUE(WriteFile(path, ReadFile(kData + "trim.ini")));
  ASSERT_EQ(ini_trim_file(path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "trim.golden"), 0) << ReadFile(path);
  // Trimming a trimmed file must change nothing.
  ASSERT_EQ(ini_trim_file(path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "trim.golden"), 0);

  // A line longer than one read piece stays one line.
  std::string long_line = std::string(20000, 'x') + "   \n";
  ASSERT_TRUE(WriteFile(path, long_line));
  ASSERT_EQ(ini_trim_file(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), std::string(20000, 'x') + "\n");
  EXPECT_EQ(ini_trim_file(dir.file("none.ini").c_str()), -1);
  EXPECT_FALSE(zqtest::PathExists(dir.file("none.ini")));
}

}  // namespace
