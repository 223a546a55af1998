// Long lines in ini files: the readers take a line by its first piece and
// never take the rest of a long line for a key, a comment or a section of
// its own; every writer stores only lines that every reader reads whole and
// refuses the rest (logged, -1, the file as it was). Each write is read back
// through every reader, and the keys and sections around it must stay as
// they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_syntax.h"
#include "tests/support/log_capture.h"
#include "tests/support/text_list.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::LogCapture;
using zqtest::MakeTextList;
using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WriteFile;

std::string X(size_t n) { return std::string(n, 'x'); }

// The longest line, its line end included, that every reader reads whole.
constexpr size_t kLineMax = 16382;

// The file every write goes into: the key written comes before its
// neighbour B, and section T follows.
const std::string kOriginal = "[S]\n  Key=old\n  B=good\n[T]\n  C=keep\n";

std::string GetString(const std::string& path, const char* section, const char* key) {
  std::vector<char> buf(20000);
  ini_get_string(section, key, "MISSING", buf.data(), static_cast<int>(buf.size()), path.c_str());
  return buf.data();
}

std::string GetData(const std::string& path, const char* section, const char* key) {
  std::vector<char> buf(20000);
  ini_get_data(section, key, "MISSING", buf.data(), static_cast<int>(buf.size()), path.c_str());
  return buf.data();
}

// The names a list mode packs (NULL section: the sections; else the keys).
std::vector<std::string> ListNames(int (*get)(const char*, const char*, const char*, char*, int, const char*),
                                   const std::string& path, const char* section) {
  std::vector<char> buf(4096, '\0');
  get(section, nullptr, "", buf.data(), static_cast<int>(buf.size()), path.c_str());
  std::vector<std::string> names;
  for (size_t at = 0; at < buf.size() && buf[at] != '\0';) {
    names.emplace_back(&buf[at]);
    at += names.back().size() + 1;
  }
  return names;
}

// The item names and values of a section as ini_section_to_ap reads them.
std::vector<std::pair<std::string, std::string>> Items(const std::string& path, const char* section) {
  std::vector<std::pair<std::string, std::string>> items;
  APLIST list = ini_section_to_ap(section, path.c_str());
  for (int i = 0; i < CountAP(list); ++i) {
    const IniItem* item = static_cast<const IniItem*>(list[i]);
    items.emplace_back(item->name, item->value);
  }
  DestroyAP(list);
  return items;
}

std::vector<std::string> SectionNames(const std::string& path) {
  std::vector<std::string> names;
  APLIST list = ini_section_names(path.c_str());
  for (int i = 0; i < CountAP(list); ++i) names.emplace_back(static_cast<const char*>(list[i]));
  DestroyAP(list);
  return names;
}

// Every reader finds sections S and T, the keys Key and B in S (Key's line
// a single item), B holding "good" and T's key C holding "keep".
void ExpectNeighbours(const std::string& path, const std::string& what) {
  using Names = std::vector<std::string>;
  for (auto get : {ini_get_string, ini_get_data}) {
    EXPECT_EQ(ListNames(get, path, nullptr), (Names{"S", "T"})) << what;
    EXPECT_EQ(ListNames(get, path, "S"), (Names{"Key", "B"})) << what;
    EXPECT_EQ(ListNames(get, path, "T"), (Names{"C"})) << what;
  }
  EXPECT_EQ(SectionNames(path), (Names{"S", "T"})) << what;
  EXPECT_EQ(GetString(path, "S", "B"), "good") << what;
  EXPECT_EQ(GetData(path, "S", "B"), "good") << what;
  EXPECT_EQ(GetString(path, "T", "C"), "keep") << what;
  EXPECT_EQ(GetData(path, "T", "C"), "keep") << what;
  const auto items = Items(path, "S");
  ASSERT_EQ(items.size(), 2u) << what;
  EXPECT_EQ(items[0].first, "Key") << what;
  EXPECT_EQ(items[1], std::make_pair(std::string("B"), std::string("good"))) << what;
  EXPECT_EQ(Items(path, "T"), (std::vector<std::pair<std::string, std::string>>{{"C", "keep"}})) << what;
}

// The texts of a list of strings.
std::vector<std::string> Texts(APLIST list) {
  std::vector<std::string> texts;
  for (int i = 0; i < CountAP(list); ++i) texts.emplace_back(static_cast<const char*>(list[i]));
  return texts;
}

// The raw value as ini_get_data gives it back: trailing blanks and tabs off.
std::string Raw(std::string value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

// A value of 16,378 characters whose end is a neighbour's key line or a
// section header, written over a key that comes before its neighbour: the
// line would be longer than the readers read whole, so it is refused, and
// B and section T's key C stay as they were for every key length (the
// length decides where a reader would have cut the line).
TEST(IniLongLines, ValueOf16378CharactersIsRefused) {
  TempDir dir("zqlong");
  const std::string path = dir.file("l.ini");
  for (const std::string tail : {"  B=evil", "[T]"}) {
    const std::string value = X(16378 - tail.size()) + tail;
    for (size_t k = 1; k <= 12; ++k) {
      const std::string key(k, 'K');
      const std::string before = "[S]\n  " + key + "=1\n  B=good\n[T]\n  C=keep\n";
      for (auto put : {ini_put_string, ini_put_data}) {
        ASSERT_TRUE(WriteFile(path, before));
        LogCapture log;
        EXPECT_EQ(put("S", key.c_str(), value.c_str(), path.c_str()), -1) << tail << " " << k;
        EXPECT_EQ(ReadFile(path), before) << tail << " " << k;
        EXPECT_NE(log.Text().find(": refused to write key " + key + " of section S in " + path +
                                  ": the line would be longer than the 16382 characters"),
                  std::string::npos)
            << log.Text();
        EXPECT_EQ(GetString(path, "S", "B"), "good") << tail << " " << k;
        EXPECT_EQ(GetData(path, "S", "B"), "good") << tail << " " << k;
        EXPECT_EQ(GetData(path, "T", "C"), "keep") << tail << " " << k;
      }
    }
  }
}

enum Writer { kPutString, kPutData, kPutQuoted, kPutExact };

int Put(Writer w, const char* value, const std::string& path) {
  switch (w) {
    case kPutString:
      return ini_put_string("S", "Key", value, path.c_str());
    case kPutData:
      return ini_put_data("S", "Key", value, path.c_str());
    case kPutQuoted:
      return ini_put_quoted("S", "Key", value, path.c_str());
    case kPutExact:
      return ini_put_exact("S", "Key", value, path.c_str());
  }
  return -99;
}

// Values around the length limit and the characters the readers treat
// specially, through every single-value writer. "  Key=" and the line end
// leave 16375 characters for the value as stored; ini_put_quoted adds two
// quotes and a backslash before each special character, ini_put_exact
// quotes only what would not read back as it stands. What is written reads
// back (the raw writers' text through ini_get_data, the quoting writers'
// value through ini_get_string) and every neighbour stays; what is refused
// leaves the file as it was.
TEST(IniLongLines, EveryWriterStoresWhatTheReadersReadBack) {
  struct Case {
    std::string what;
    std::string value;
    bool raw, quoted, exact;  // written by ini_put_string/_data, _quoted, _exact
  } cases[] = {
      {"longest plain value", X(16375), true, false, true},
      {"one longer", X(16376), false, false, false},
      {"longest that quotes fit around", X(16373), true, true, true},
      {"quotes would not fit", X(16374), true, false, true},
      {"a neighbour's key line at the end", X(16367) + "  B=evil", true, false, true},
      {"as found: a neighbour's key line", X(16370) + "  B=evil", false, false, false},
      {"a header at the end", X(16372) + "[T]", true, false, true},
      {"as found: a header", X(16375) + "[T]", false, false, false},
      {"a trailing backslash is stored with a blank", X(16373) + "\\", true, false, false},
      {"a trailing backslash one too long", X(16374) + "\\", false, false, false},
      {"the quoted form of a backslash fits", X(16370) + "\\", true, true, true},
      {"escaped characters that fit", std::string(8186, ';'), true, true, true},
      {"escaped characters that do not", std::string(8187, ';'), true, false, false},
      {"quotes that fit", std::string(8186, '"'), true, true, true},
      {"a comment", "a;b #c", true, true, true},
      {"quotes and a single quote", "\"q\" it's", true, true, true},
      {"blanks at both ends", "  lead and trail \t", true, true, true},
      {"a tab inside", "tab\tin", true, true, true},
      {"a key line", "B=evil", true, true, true},
      {"a header", "[T]", true, true, true},
      {"a backslash before n", "a\\nb", true, false, false},
      {"empty", "", true, true, true},
  };
  TempDir dir("zqlong");
  const std::string path = dir.file("w.ini");
  for (const Case& c : cases) {
    for (Writer w : {kPutString, kPutData, kPutQuoted, kPutExact}) {
      static const char* const kNames[] = {"ini_put_string", "ini_put_data", "ini_put_quoted",
                                           "ini_put_exact"};
      const std::string what = std::string(kNames[w]) + ": " + c.what;
      const bool written = w == kPutQuoted ? c.quoted : w == kPutExact ? c.exact : c.raw;
      ASSERT_TRUE(WriteFile(path, kOriginal));
      LogCapture log;
      ASSERT_EQ(Put(w, c.value.c_str(), path), written ? 0 : -1) << what;
      if (!written) {
        EXPECT_EQ(ReadFile(path), kOriginal) << what;
        EXPECT_NE(log.Text().find("Key"), std::string::npos) << what << ": " << log.Text();
      } else if (w == kPutString || w == kPutData) {
        EXPECT_EQ(GetData(path, "S", "Key"), Raw(c.value)) << what;
      } else {
        EXPECT_EQ(GetString(path, "S", "Key"), c.value) << what;
      }
      ExpectNeighbours(path, what);
    }
  }
}

// "  Key=value" padded to column 77 with its line end, as ini_put_string
// writes a line that is not rewritten in place.
std::string PaddedLine(const std::string& value) {
  std::string line = "  Key=" + value;
  if (line.size() < 77) line.resize(77, ' ');
  return line + "\n";
}

// Lines longer than the readers read whole, written by hand: the rest of
// such a line, wherever it begins after the first 16382 characters that
// every operation takes, is part of the line and makes no key, comment or
// section for any operation: the readers, the section reads, the removal
// of a key and the writers, which replace the whole line.
TEST(IniLongLines, TheRestOfALongLineIsNoLineOfItsOwn) {
  TempDir dir("zqlong");
  const std::string path = dir.file("h.ini");
  for (size_t cut : {kLineMax, kLineMax + 1, size_t{20000}}) {
    for (const std::string rest : {"B=evil", "[T]", "; note", "[T]\tB=evil", "\rB=evil"}) {
      // "  Key=" then x's up to the cut, then the rest.
      const std::string line = "  Key=" + X(cut - 6) + rest + "\n";
      const std::string file = "[S]\n" + line + "  B=good\n[T]\n  C=keep\n";
      const std::string what = std::to_string(cut) + " " + rest;
      ASSERT_TRUE(WriteFile(path, file));
      ExpectNeighbours(path, what);
      // Each reader takes the value from the line's first piece.
      EXPECT_EQ(GetString(path, "S", "Key"), X(kLineMax - 6)) << what;
      EXPECT_EQ(GetData(path, "S", "Key"), X(kLineMax - 6)) << what;
      // The item list and the section's values take it from there too.
      EXPECT_EQ(Items(path, "S").at(0).second, X(kLineMax - 6)) << what;
      APLIST values = nullptr;
      ASSERT_EQ(ini_section_values("S", &values, path.c_str()), 0) << what;
      EXPECT_EQ(Texts(values), (std::vector<std::string>{X(kLineMax - 6), "good"})) << what;
      DestroyAP(values);

      // Removing B removes the real B only.
      ASSERT_EQ(ini_delete_key("S", "B", path.c_str()), 0) << what;
      EXPECT_EQ(ReadFile(path), "[S]\n" + line + "[T]\n  C=keep\n") << what;

      // A rewrite replaces the long line whole, never padding it to its old
      // length.
      ASSERT_TRUE(WriteFile(path, file));
      ASSERT_EQ(ini_put_string("S", "Key", "short", path.c_str()), 0) << what;
      EXPECT_EQ(ReadFile(path), "[S]\n" + PaddedLine("short") + "  B=good\n[T]\n  C=keep\n") << what;
      EXPECT_EQ(GetString(path, "S", "Key"), "short") << what;
      EXPECT_EQ(GetData(path, "S", "Key"), "short") << what;
      ExpectNeighbours(path, what);
      ASSERT_TRUE(WriteFile(path, file));
      ASSERT_EQ(ini_put_data("S", "Key", "short", path.c_str()), 0) << what;
      EXPECT_EQ(ReadFile(path), "[S]\n  Key=short\n  B=good\n[T]\n  C=keep\n") << what;
      ASSERT_TRUE(WriteFile(path, file));
      ASSERT_EQ(ini_put_data("S", "B", "better", path.c_str()), 0) << what;
      EXPECT_EQ(ReadFile(path), "[S]\n" + line + "  B=better\n[T]\n  C=keep\n") << what;
    }
  }
}

// The helpers that write many values keep the same limit, and a refused
// value leaves the file as it was: a section whose value cannot be written
// back under the new name is not renamed, not copied, and an item list with
// a long item is not written; a list section refuses an item whose line
// would be too long, and keeps the longest that fit.
TEST(IniLongLines, HelpersThatWriteManyValues) {
  TempDir dir("zqlong");
  const std::string path = dir.file("m.ini");
  // A line of 16382 characters with its line end, read whole; written back
  // as "  Key=value" it would be two characters longer.
  const std::string long_value = X(16369) + "  B=evil";
  const std::string file = "[S]\nKey=" + long_value + "\n  B=good\n[T]\n  C=keep\n";
  ASSERT_EQ(("Key=" + long_value + "\n").size(), kLineMax);
  {
    ASSERT_TRUE(WriteFile(path, file));
    LogCapture log;
    EXPECT_EQ(ini_rename_section("S", "R", path.c_str()), -1);
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_NE(log.Text().find("ini_rename_section: the value of key Key of section S in " + path +
                              " cannot be written back: the line would be longer"),
              std::string::npos)
        << log.Text();
  }
  {
    ASSERT_TRUE(WriteFile(path, file));
    LogCapture log;
    EXPECT_EQ(ini_copy_section("S", "R", path.c_str()), -1);
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_NE(log.Text().find("ini_put_string: refused to write key Key of section R in " + path +
                              ": the line would be longer"),
              std::string::npos)
        << log.Text();
  }
  {
    ASSERT_TRUE(WriteFile(path, kOriginal));
    LogCapture log;
    APLIST items = CreateAP(5, free);
    AppendAP(&items, strdup("first"));
    AppendAP(&items, strdup((X(16374) + "[T]").c_str()));
    AppendAP(&items, strdup("last"));
    EXPECT_EQ(AplistToItemArray(items, "L", path.c_str()), -1);
    DestroyAP(items);
    EXPECT_EQ(ReadFile(path), kOriginal);
    EXPECT_NE(log.Text().find("AplistToItemArray: Failed to write string to profile \"" + path + "\""),
              std::string::npos)
        << log.Text();
  }
  for (const std::string& too_long : {X(16370) + "[T]", X(16367) + "B=evil", X(16371) + "\\"}) {
    // "\tITEM1 = " and the line end leave 16372 characters for the item.
    ASSERT_TRUE(WriteFile(path, kOriginal));
    LogCapture log;
    APLIST items = CreateAP(5, free);
    AppendAP(&items, strdup("first"));
    AppendAP(&items, strdup(too_long.c_str()));
    EXPECT_EQ(WriteAPSection("L", items, path.c_str()), -1);
    DestroyAP(items);
    EXPECT_EQ(ReadFile(path), kOriginal);
    EXPECT_NE(log.Text().find("WriteAPSection: refused item 1 of section L for " + path +
                              ": the line would be longer than the 16382 characters"),
              std::string::npos)
        << log.Text();
  }
  {
    ASSERT_TRUE(WriteFile(path, kOriginal));
    const std::vector<std::string> want = {"first", X(16369) + "[T]", X(16366) + "B=evil", X(16370) + "\\"};
    APLIST items = CreateAP(5, free);
    for (const std::string& item : want) AppendAP(&items, strdup(item.c_str()));
    EXPECT_EQ(WriteAPSection("L", items, path.c_str()), 0);
    DestroyAP(items);
    APLIST read = nullptr;
    ASSERT_EQ(ini_section_values("L", &read, path.c_str()), 0);
    EXPECT_EQ(Texts(read), want);
    DestroyAP(read);
    using Names = std::vector<std::string>;
    for (auto get : {ini_get_string, ini_get_data}) {
      EXPECT_EQ(ListNames(get, path, nullptr), (Names{"S", "T", "L"}));
      EXPECT_EQ(ListNames(get, path, "L"), (Names{"ITEM0", "ITEM1", "ITEM2", "ITEM3"}));
    }
    EXPECT_EQ(GetData(path, "T", "C"), "keep");
    EXPECT_EQ(GetData(path, "S", "B"), "good");
  }
}

// The length of the longest line of a text, its line end included.
size_t LongestLine(const std::string& text) {
  size_t longest = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    longest = std::max(longest, end - at);
    at = end;
  }
  return longest;
}

// A line of blanks and "[U]" between two keys of section S, at the length
// where the readers' first piece of the line ends: each reader and each
// writer that finds sections takes the line for the header of section U
// (up to 16379 blanks: the line with its line end is cut after "[U]"), for
// a header without a name that ends S (16380 and 16381), or for a blank
// line of S, its "[U]" being the rest of a long line (16382 and more). They
// all agree on where section S ends: whether its key Item0 after the line
// is S's, and whether U is a section.
TEST(IniLongLines, EveryOperationEndsASectionAtTheSameLine) {
  TempDir dir("zqlong");
  const std::string path = dir.file("u.ini");
  const std::string item0 = "  Item0=7\n";
  // Whether an operation takes Item0 for a key of S. Writers work on the
  // file as made by the table and are judged by what they did to it.
  struct Check {
    const char* what;
    bool (*in_s)(const std::string& path);
  } checks[] = {
      {"ini_get_string", [](const std::string& p) { return GetString(p, "S", "Item0") == "7"; }},
      {"ini_get_data", [](const std::string& p) { return GetData(p, "S", "Item0") == "7"; }},
      {"ini_get_int", [](const std::string& p) { return ini_get_int("S", "Item0", -1, p.c_str()) == 7; }},
      {"key list of ini_get_string",
       [](const std::string& p) { return ListNames(ini_get_string, p, "S").size() == 2; }},
      {"key list of ini_get_data",
       [](const std::string& p) { return ListNames(ini_get_data, p, "S").size() == 2; }},
      {"ini_section_to_ap", [](const std::string& p) { return Items(p, "S").size() == 2; }},
      {"ini_section_values",
       [](const std::string& p) {
         APLIST values = nullptr;
         if (ini_section_values("S", &values, p.c_str()) != 0) return false;
         const bool in = Texts(values) == std::vector<std::string>{"1", "7"};
         DestroyAP(values);
         return in;
       }},
      {"ini_get_items",
       [](const std::string& p) {
         APLIST items = ini_get_items("S", p.c_str());
         const bool in = Texts(items) == std::vector<std::string>{"7"};
         DestroyAP(items);
         return in;
       }},
      {"ini_put_string",
       [](const std::string& p) {
         EXPECT_EQ(ini_put_string("S", "Item0", "8", p.c_str()), 0);
         return ReadFile(p).find("Item0=7") == std::string::npos;
       }},
      {"ini_put_data",
       [](const std::string& p) {
         EXPECT_EQ(ini_put_data("S", "Item0", "8", p.c_str()), 0);
         return ReadFile(p).find("Item0=7") == std::string::npos;
       }},
      {"ini_delete_key",
       [](const std::string& p) {
         EXPECT_EQ(ini_delete_key("S", "Item0", p.c_str()), 0);
         return ReadFile(p).find("Item0=7") == std::string::npos;
       }},
      {"ini_delete_section",
       [](const std::string& p) {
         EXPECT_EQ(ini_delete_section("S", p.c_str()), 0);
         return ReadFile(p).find("Item0=7") == std::string::npos;
       }},
      {"ini_copy_section",
       [](const std::string& p) {
         EXPECT_EQ(ini_copy_section("S", "R", p.c_str()), 0);
         return GetData(p, "R", "Item0") == "7";
       }},
      {"ini_rename_section",
       [](const std::string& p) {
         EXPECT_EQ(ini_rename_section("S", "R", p.c_str()), 0);
         return GetData(p, "R", "Item0") == "7";
       }},
      {"WriteAPSection",
       [](const std::string& p) {
         APLIST list = MakeTextList({"z"});
         EXPECT_EQ(WriteAPSection("S", list, p.c_str()), 0);
         DestroyAP(list);
         return ReadFile(p).find("Item0=7") == std::string::npos;
       }},
      {"AplistToItemArray",
       [](const std::string& p) {
         APLIST list = MakeTextList({"z"});
         EXPECT_EQ(AplistToItemArray(list, "S", p.c_str()), 0);
         DestroyAP(list);
         return ReadFile(p).find("Item0=7") == std::string::npos;
       }},
  };
  // Whether an operation finds section U.
  struct Find {
    const char* what;
    bool (*finds_u)(const std::string& path);
  } finds[] = {
      {"section list of ini_get_string",
       [](const std::string& p) { return ListNames(ini_get_string, p, nullptr).size() == 3; }},
      {"section list of ini_get_data",
       [](const std::string& p) { return ListNames(ini_get_data, p, nullptr).size() == 3; }},
      {"ini_section_names", [](const std::string& p) { return SectionNames(p).size() == 3; }},
      {"ini_section_exists", [](const std::string& p) { return ini_section_exists("U", p.c_str()) == 1; }},
      {"ini_get_data in U", [](const std::string& p) { return GetData(p, "U", "Item0") == "7"; }},
  };
  for (size_t blanks = kLineMax - 5; blanks <= kLineMax + 1; ++blanks) {
    const std::string file =
        "[S]\n  ItemCount=1\n" + std::string(blanks, ' ') + "[U]\n" + item0 + "[T]\n  C=keep\n";
    const bool in_s = blanks >= kLineMax;   // the line's first piece is all blanks
    const bool u = blanks + 3 <= kLineMax;  // the first piece holds "[U]"
    for (const Check& c : checks) {
      ASSERT_TRUE(WriteFile(path, file));
      EXPECT_EQ(c.in_s(path), in_s) << c.what << " after " << blanks << " blanks";
      EXPECT_EQ(GetData(path, "T", "C"), "keep") << c.what << " after " << blanks << " blanks";
    }
    ASSERT_TRUE(WriteFile(path, file));
    for (const Find& f : finds) EXPECT_EQ(f.finds_u(path), u) << f.what << " after " << blanks << " blanks";
  }
}

// A list section's header "[name]\t# APLIST" is a line of the file like any
// other: a name that would make it longer than every reader reads whole is
// refused (the file as it was); the longest that fits is written, and no
// line of the file is longer than the limit.
TEST(IniLongLines, ListSectionHeaderWithinTheLimit) {
  TempDir dir("zqlong");
  const std::string path = dir.file("a.ini");
  // "[", "]", "\t# APLIST" and the line end leave 16370 characters for the
  // name.
  for (size_t n = 16368; n <= 16381; ++n) {
    const std::string name(n, 'N');
    ASSERT_TRUE(WriteFile(path, kOriginal));
    APLIST list = MakeTextList({"a", "b"});
    LogCapture log;
    const int result = WriteAPSection(name.c_str(), list, path.c_str());
    DestroyAP(list);
    const std::string text = ReadFile(path);
    EXPECT_LE(LongestLine(text), kLineMax) << n;
    if (n <= 16370) {
      EXPECT_EQ(result, 0) << n;
      APLIST read = nullptr;
      ASSERT_EQ(ini_section_values(name.c_str(), &read, path.c_str()), 0) << n;
      EXPECT_EQ(Texts(read), (std::vector<std::string>{"a", "b"})) << n;
      DestroyAP(read);
      EXPECT_EQ(text.substr(0, kOriginal.size()), kOriginal) << n;
    } else {
      EXPECT_EQ(result, -1) << n;
      EXPECT_EQ(text, kOriginal) << n;
      EXPECT_NE(log.Text().find("WriteAPSection: refused section name N"), std::string::npos) << n;
    }
  }
}

// ini_put_string over a key line longer than the readers read whole (a
// hand-written one, or one of an older build that wrote such lines): the
// new value is never padded to the old line's length, the line is replaced
// as one the value does not fit in (the rest of the file moves up), a short
// comment stays behind the value. A comment too long for a line of its own
// is refused, the file as it was. A line at the limit is still rewritten in
// place, keeping its length.
TEST(IniLongLines, RewriteOfALineLongerThanTheLimit) {
  struct Case {
    std::string what;
    std::string old_line;
    std::string new_line;  // empty: refused
  } cases[] = {
      {"old line of 20005 bytes", "  Key=" + X(19998) + "\n", PaddedLine("short")},
      {"one over the limit", "  Key=" + X(kLineMax - 6) + "\n", PaddedLine("short")},
      {"at the limit, in place", "  Key=" + X(kLineMax - 7) + "\n",
       "  Key=short" + std::string(kLineMax - 12, ' ') + "\n"},
      {"a short comment", "  Key=" + X(19990) + " ; note\n", "  Key=short ; note\n"},
      {"a comment that fits a line", "  Key=v ;" + X(kLineMax - 2) + "\n",
       "  Key=short\n;" + X(kLineMax - 2) + "\n"},
      {"a comment too long for a line", "  Key=v ;" + X(kLineMax - 1) + "\n", ""},
      {"old line of 20005 bytes, last", "  Key=" + X(19999), PaddedLine("short")},
  };
  TempDir dir("zqlong");
  const std::string path = dir.file("r.ini");
  for (const Case& c : cases) {
    // The old line is the file's last when it has no line end.
    const bool last = c.old_line.back() != '\n';
    const std::string head = last ? "[T]\n  C=keep\n[S]\n  B=good\n" : "[S]\n";
    const std::string tail = last ? "" : "  B=good\n[T]\n  C=keep\n";
    const std::string file = head + c.old_line + tail;
    ASSERT_TRUE(WriteFile(path, file));
    LogCapture log;
    const int result = ini_put_string("S", "Key", "short", path.c_str());
    if (c.new_line.empty()) {
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_EQ(ReadFile(path), file) << c.what;
      EXPECT_NE(log.Text().find("ini_put_string: refused to write key Key of section S in " + path +
                                ": the line would be longer"),
                std::string::npos)
          << log.Text();
      continue;
    }
    EXPECT_EQ(result, 0) << c.what;
    const std::string text = ReadFile(path);
    EXPECT_EQ(text, head + c.new_line + tail) << c.what;
    EXPECT_LE(LongestLine(text), kLineMax) << c.what;
    EXPECT_EQ(GetString(path, "S", "Key"), "short") << c.what;
    EXPECT_EQ(GetData(path, "S", "Key").substr(0, 5), "short") << c.what;
    EXPECT_EQ(GetData(path, "S", "B"), "good") << c.what;
    EXPECT_EQ(GetData(path, "T", "C"), "keep") << c.what;
  }
}

// Writers that put a line end after the file's last line when it has none
// (a hand-written file): a last line of 16382 characters would become one
// longer than every reader reads whole, so the write is refused and the
// file left as it was; one character shorter, the write goes through, and
// so it does after a last line that is longer already (read by its first
// piece either way).
TEST(IniLongLines, ALineEndAfterTheLastLine) {
  struct Writer {
    const char* what;
    int (*write)(const std::string& path);
  } writers[] = {
      {"ini_put_string, new section",
       [](const std::string& p) { return ini_put_string("N", "k", "v", p.c_str()); }},
      {"ini_put_string, new key",
       [](const std::string& p) { return ini_put_string("T", "k", "v", p.c_str()); }},
      {"ini_put_data, new key", [](const std::string& p) { return ini_put_data("T", "k", "v", p.c_str()); }},
      {"ini_rename_section", [](const std::string& p) { return ini_rename_section("S", "R", p.c_str()); }},
      {"ini_rename_section, no keys",
       [](const std::string& p) { return ini_rename_section("E", "R", p.c_str()); }},
      {"ini_copy_section", [](const std::string& p) { return ini_copy_section("S", "R", p.c_str()); }},
      {"WriteAPSection",
       [](const std::string& p) {
         APLIST list = MakeTextList({"a"});
         const int result = WriteAPSection("L", list, p.c_str());
         DestroyAP(list);
         return result;
       }},
      {"AplistToItemArray",
       [](const std::string& p) {
         APLIST list = MakeTextList({"a"});
         const int result = AplistToItemArray(list, "L", p.c_str());
         DestroyAP(list);
         return result;
       }},
      {"ini_trim_file", [](const std::string& p) { return ini_trim_file(p.c_str()); }},
  };
  TempDir dir("zqlong");
  const std::string path = dir.file("e.ini");
  for (size_t n : {kLineMax - 1, kLineMax, kLineMax + 1}) {
    // The last line: a value of section T without its line end.
    const std::string last = "  C=" + X(n - 4);
    const std::string file = "[E]\n[S]\n  Key=old\n  B=good\n[T]\n" + last;
    for (const Writer& w : writers) {
      const std::string what = std::string(w.what) + " after " + std::to_string(n);
      ASSERT_TRUE(WriteFile(path, file));
      LogCapture log;
      if (n == kLineMax) {
        EXPECT_EQ(w.write(path), -1) << what;
        EXPECT_EQ(ReadFile(path), file) << what;
        EXPECT_NE(log.Text().find("the line would be longer than the 16382 characters"), std::string::npos)
            << what << ": " << log.Text();
        continue;
      }
      EXPECT_EQ(w.write(path), 0) << what;
      const std::string text = ReadFile(path);
      EXPECT_NE(text.find(last + "\n"), std::string::npos) << what;
      if (n < kLineMax) {
        EXPECT_LE(LongestLine(text), kLineMax) << what;
      }
      EXPECT_EQ(GetData(path, "T", "C"), X(std::min(n, kLineMax) - 4)) << what;
    }
  }
}

// A helper that writes many keys and refuses one writes none: the file is
// left byte for byte as it was (and is not made when missing), whether the
// refusal comes from the value itself or from what the file holds where it
// would be written.
TEST(IniLongLines, ARefusedKeyLeavesTheFileAsItWas) {
  // Section S: the key Long's line is read whole, but written back as
  // "  Long=value" it would be too long. Section D: a key Z whose comment
  // is too long for a line of its own.
  const std::string long_value = X(kLineMax - 6);
  const std::string file = "[S]\n  A=1\nLong=" + long_value + "\n  Z=2\n[D]\n  Z=old ;" + X(kLineMax) +
                           "\n[Q]\n  Z=2\n[T]\n  C=keep\n";
  ASSERT_EQ(("Long=" + long_value + "\n").size(), kLineMax);
  struct Case {
    const char* what;
    int (*write)(const std::string& path);
    const char* logged;
  } cases[] = {
      {"ini_copy_section, a value too long",
       [](const std::string& p) { return ini_copy_section("S", "R", p.c_str()); },
       "refused to write key Long of section R"},
      {"ini_copy_section, a comment too long",
       [](const std::string& p) { return ini_copy_section("Q", "D", p.c_str()); },
       "refused to write key Z of section D"},
      {"ini_rename_section, a comment too long",
       [](const std::string& p) { return ini_rename_section("Q", "D", p.c_str()); },
       "refused to write key Z of section D"},
      {"AplistToItemArray, an item too long",
       [](const std::string& p) {
         APLIST list = MakeTextList({"first", X(kLineMax), "last"});
         const int result = AplistToItemArray(list, "S", p.c_str());
         DestroyAP(list);
         return result;
       },
       "refused to write key Item1 of section S"},
      {"AplistToItemArray, an item that cannot be quoted",
       [](const std::string& p) {
         APLIST list = MakeTextList({"first", "a\\nb", "last"});
         const int result = AplistToItemArray(list, "T", p.c_str());
         DestroyAP(list);
         return result;
       },
       "AplistToItemArray: Failed to write string to profile"},
  };
  TempDir dir("zqlong");
  const std::string path = dir.file("c.ini");
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, file));
    LogCapture log;
    EXPECT_EQ(c.write(path), -1) << c.what;
    EXPECT_EQ(ReadFile(path), file) << c.what;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what << ": " << log.Text();
  }
  // No file is made for an item list that is refused.
  const std::string missing = dir.file("missing.ini");
  APLIST list = MakeTextList({"first", X(kLineMax)});
  EXPECT_EQ(AplistToItemArray(list, "S", missing.c_str()), -1);
  DestroyAP(list);
  EXPECT_FALSE(zqtest::PathExists(missing));
}

}  // namespace
