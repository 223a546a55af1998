// Pick lists without a screen: reading items (the limit, empty and long
// lines, the filter pipeline, the reader setting), directory entries,
// splitting texts, filtering and selecting, and the list's geometry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/ui/pick.h"
#include "runtime/fd.h"
#include "runtime/filter.h"
#include "runtime/logger.h"
#include "tests/support/tmpdir.h"

namespace {

using Texts = std::vector<std::string>;

class PickItems : public testing::Test {
 protected:
  void SetUp() override { log_level = 200; }
  void TearDown() override {
    filter_clear();
    PickReset();
  }
  // The items read from the bytes, and what the status-line wait said.
  static Texts Load(const std::string& bytes, std::string* said = nullptr) {
    FilePtr in(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"));
    testing::internal::CaptureStderr();
    Texts items = bytes.empty() ? PickLoadItems(nullptr) : PickLoadItems(in.get());
    std::string err = testing::internal::GetCapturedStderr();
    if (said != nullptr) *said = err;
    return items;
  }
  static std::string Lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }
};

TEST_F(PickItems, TheLimitIsThreeThousand) {
  const std::string warning = "WARNING: reached selection limit of 3000 items\n";
  std::string said;
  Texts items = Load(Lines(3001), &said);
  EXPECT_EQ(items.size(), 3000u);
  EXPECT_EQ(items.back(), "line 2999");
  EXPECT_NE(said.find(warning), std::string::npos) << said;

  EXPECT_EQ(Load(Lines(3000), &said).size(), 3000u);
  EXPECT_NE(said.find(warning), std::string::npos) << "exactly 3000 warns too";

  EXPECT_EQ(Load(Lines(2999), &said).size(), 2999u);
  EXPECT_EQ(said, "");
}

TEST_F(PickItems, LinesAsItems) {
  EXPECT_EQ(Load("one\n\ntwo\n\n\nthree"), (Texts{"one", "two", "three"})) << "no item of an empty line";
  EXPECT_EQ(Load("\n\n"), Texts{});
  // A line holds at most 255 characters; the rest of it is passed over.
  std::string longer(300, 'x');
  Texts items = Load(longer + "\nnext\n");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], std::string(255, 'x'));
  EXPECT_EQ(items[1], "next");
  // A NUL byte ends the text of its line; a carriage return stays.
  EXPECT_EQ(Load(std::string("ab\0cd\n\0\nend\r\n", 12)), (Texts{"ab", "end\r"}));
}

TEST_F(PickItems, FilterPipelineAndReaderSetting) {
  ASSERT_EQ(filter_parse("grep(^b), replace(b,B)"), 0);
  EXPECT_EQ(Load("apple\nbanana\nberry\ncherry\n"), (Texts{"Banana", "Berry"}));
  filter_clear();

  // A reader of the caller's own, once.
  PickSetReader([](void*, const char*, std::string* item) {
    static int n = 0;
    if (n == 2) {
      n = 0;
      return 0;
    }
    *item = "item " + std::to_string(n++);
    return 1;
  });
  EXPECT_EQ(Load("ignored\n"), (Texts{"item 0", "item 1"}));
  EXPECT_EQ(Load("read\n"), (Texts{"read"})) << "the line reader again";
}

TEST_F(PickItems, DirectoryEntriesThroughTheFilter) {
  zqtest::TempDir dir;
  ASSERT_TRUE(zqtest::WriteFile(dir.file("a.txt"), "x"));
  ASSERT_TRUE(zqtest::WriteFile(dir.file("b.log"), "x"));
  ASSERT_EQ(mkdir(dir.file("sub.txt").c_str(), 0755), 0);
  DirPtr d(opendir(dir.path().c_str()));
  filter_add(filter_new_pattern(FILTER_MATCH, "*.txt"));
  FilterStage* type = filter_new(FILTER_TYPE);
  filter_set_arg(type, "f");
  filter_add(type);
  PickSetReader(PickReadDirEntry);
  EXPECT_EQ(PickLoadItems(d.get(), dir.path().c_str()), (Texts{"a.txt"}));
}

TEST_F(PickItems, SplittingTexts) {
  EXPECT_EQ(PickSplitText("a|b,c"), (Texts{"a", "b", "c"}));
  EXPECT_EQ(PickSplitText("\"x|y\",z"), (Texts{"x|y", "z"})) << "a quoted separator stays";
  PickSetDelimiter(";");
  EXPECT_EQ(PickSplitText("a;b|c"), (Texts{"a", "b|c"}));
  EXPECT_EQ(PickSplitText("a;b|c"), (Texts{"a;b", "c"})) << "the setting is for one split";
  EXPECT_EQ(PickSplitText(""), Texts{});
}

TEST_F(PickItems, FilteringAndSelecting) {
  EXPECT_EQ(PickFilterList({"x.txt", "y.log", "z.txt"}, "shellmatch(*.txt), replace(.txt,)"),
            (Texts{"x", "z"}));
  EXPECT_EQ(filter_i, 0);
  EXPECT_EQ(PickFilterList({"a"}, "misspelled(x)"), Texts{});

  Texts texts{"a", "b", "c"};
  std::vector<const char*> pointers = PickPointers(texts);
  ASSERT_EQ(pointers.size(), 4u);
  EXPECT_EQ(pointers[3], nullptr);
  EXPECT_EQ(PickSelectedList(pointers.data(), {0, 1, 1}), (Texts{"b", "c"}));
  EXPECT_EQ(PickSelectedList(pointers.data(), {1}), (Texts{"a"})) << "no mark: not chosen";
}

TEST(PickGeometryTable, RowsColumnsAndCentring) {
  struct Case {
    int lines, cols, row, col, count, width, mark, columns;
    bool centre;
    PickLayout out;
  };
  const Case cases[] = {
      // Defaults: row and column 5; 24 - 5 - 7 = 12 rows; 10 items fit.
      {24, 80, -1, -1, 10, 18, 3, 0, false, {5, 5, 12, 1}},
      // 100 items: (80 - 2 - 5) / (3 + 1 + 18) = 3 columns.
      {24, 80, -1, -1, 100, 18, 3, 0, false, {5, 5, 12, 3}},
      {24, 80, -1, -1, 100, 18, 3, 2, false, {5, 5, 12, 2}},
      // Centred: (80 - (3 + 2 + 18)) / 2.
      {24, 80, -1, -1, 10, 18, 3, 0, true, {5, 28, 12, 1}},
      // Short of rows: lines - row - 5 ...
      {24, 80, 16, 5, 10, 18, 3, 0, false, {16, 5, 3, 3}},
      // ... then a row of 2 or more moves up by two ...
      {24, 80, 18, 5, 3, 18, 3, 0, false, {16, 5, 3, 1}},
      // ... and row 1 moves up to 0.
      {8, 80, 1, 5, 10, 18, 3, 0, false, {0, 5, 3, 3}},
      {8, 80, 0, 5, 10, 18, 3, 0, false, {0, 5, 3, 3}},
      // Row 0 on a tiny screen keeps at least one row.
      {6, 80, 0, 5, 10, 18, 3, 0, false, {0, 5, 1, 3}},
  };
  for (const Case& c : cases) {
    PickLayout got =
        PickGeometry(c.lines, c.cols, c.row, c.col, c.count, c.width, c.mark, c.columns, c.centre);
    EXPECT_EQ(got.row, c.out.row) << c.lines << "x" << c.cols << " row " << c.row;
    EXPECT_EQ(got.col, c.out.col) << c.lines << "x" << c.cols << " row " << c.row;
    EXPECT_EQ(got.rows, c.out.rows) << c.lines << "x" << c.cols << " row " << c.row;
    EXPECT_EQ(got.columns, c.out.columns) << c.lines << "x" << c.cols << " row " << c.row;
  }
  EXPECT_EQ(PickCenterOffset(5, 70, 20), 30);
  EXPECT_EQ(PickCenterOffset(0, 10, 30), 0);
}

}  // namespace
