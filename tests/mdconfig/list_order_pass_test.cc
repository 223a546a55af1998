// The list-order pass of the mapping, kept up to date as rows and columns
// join and leave it and as tried changes are taken back, against the pass
// made from scratch after every change.
#include "mdconfig/list_order_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using mdmodel::kNoIndex;
using mdmodel::ListOrderPass;
using mdmodel::UndoLog;

// The pass made from scratch: each row in the pass, in order, tried with
// the columns in the pass from the one after the last taken on; a row of
// size 0 is passed over (it takes nothing and moves nothing), a column
// smaller than the row is passed over, else the row takes it.
struct Scratch {
  std::vector<ListOrderPass::Step> steps;
  std::vector<size_t> pick;    // row -> its column, or kNoIndex
  std::vector<size_t> row_at;  // column -> its row, or kNoIndex
};

Scratch Pass(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns,
             const std::vector<char>& row_in, const std::vector<char>& column_in) {
  Scratch s{{}, std::vector<size_t>(rows.size(), kNoIndex), std::vector<size_t>(columns.size(), kNoIndex)};
  size_t i = 0;
  size_t j = 0;
  auto next_row = [&] {
    while (i < rows.size() && !row_in[i]) i++;
  };
  auto next_column = [&] {
    while (j < columns.size() && !column_in[j]) j++;
  };
  next_row();
  next_column();
  while (i < rows.size() && j < columns.size()) {
    if (rows[i] == 0) {
      s.steps.push_back({ListOrderPass::Step::kPassedOver, i, j});
      i++;
    } else if (columns[j] < rows[i]) {
      s.steps.push_back({ListOrderPass::Step::kTooSmall, i, j});
      j++;
    } else {
      s.steps.push_back({ListOrderPass::Step::kPair, i, j});
      s.pick[i] = j;
      s.row_at[j] = i;
      i++;
      j++;
    }
    next_row();
    next_column();
  }
  return s;
}

std::string Said(const std::vector<ListOrderPass::Step>& steps) {
  std::string text;
  for (const ListOrderPass::Step& s : steps) {
    text += std::to_string(s.row) + "-" + std::to_string(s.column) + ":" + std::to_string(s.kind) + " ";
  }
  return text;
}

// The number of shapes Sizes knows, drawn at random; and one more, drawn
// on its own: sizes that rise with some rows far larger than the rest and
// the columns they fit among the last ones, the others there too small for
// any row.
constexpr int kShapes = 7;
constexpr int kLargeLast = 7;

// Sizes of n disks, in one of the shapes that matter: a few sizes that
// repeat, sizes that rise (or fall) in small steps, one size, any size,
// sizes that rise with some far larger than the rest (rows that end the
// pass until a column of their size comes, anywhere or among the last
// columns), or the least and the greatest sizes there are.
std::vector<int64_t> Sizes(std::mt19937* random, size_t n, int shape, bool rows) {
  std::vector<int64_t> sizes;
  for (size_t k = 0; k < n; k++) {
    int64_t step = static_cast<int64_t>(k) * 2 + (rows ? 0 : 1 + static_cast<int64_t>((*random)() % 3));
    switch (shape) {
      case 5:
        sizes.push_back((*random)() % (rows ? 6 : 12) == 0 ? 100000 + static_cast<int64_t>((*random)() % 3)
                                                           : 100 + step);
        break;
      case kLargeLast: {
        // The last third of the columns large, or too small for any row.
        bool last = !rows && 3 * k >= 2 * n;
        bool large = (rows || last) && (*random)() % (rows ? 3 : 2) == 0;
        sizes.push_back(large ? 100000 + static_cast<int64_t>((*random)() % 3) : last ? 50 : 100 + step);
        break;
      }
      case 6: {
        const int64_t kExtremes[] = {0, 1, 2, INT64_MAX - 1, INT64_MAX};
        sizes.push_back(kExtremes[(*random)() % 5]);
        break;
      }
      case 0:
        sizes.push_back(static_cast<int64_t>((*random)() % 5) * 10);
        break;
      case 1:
        sizes.push_back(100 + step);
        break;
      case 2:
        sizes.push_back(1000 - step);
        break;
      case 3:
        sizes.push_back(100);
        break;
      default:
        sizes.push_back(static_cast<int64_t>((*random)() % 200));
        break;
    }
  }
  return sizes;
}

// A pass driven by changes, checked after each against the pass made from
// scratch: Pick, RowAt and Walk the same. Each turn of changes is asked for
// (Moved) or not, and stands or is taken back, as the mapping's keeps do;
// each row whose pair changed since the pass stood last as the caller sees
// it (it took a column or lost the one it had, took or lost one watched
// each, or moved between the alike columns and those of the group, each as
// the column was watched then and is now) must be among the moved rows
// reported, but for the rows that joined or left the pass, which the
// caller knows.
class Driven {
 public:
  Driven(std::vector<int64_t> rows, std::vector<int64_t> columns, std::vector<char> row_in,
         std::vector<char> column_in, std::vector<char> watch)
      : rows_(std::move(rows)),
        columns_(std::move(columns)),
        row_in_(std::move(row_in)),
        column_in_(std::move(column_in)),
        watch_(std::move(watch)),
        pass_(rows_, columns_, row_in_, column_in_, watch_, &log_) {
    log_.Stand();
    Begin();
  }

  // The pass is the one made from scratch.
  void Check(const char* after) const {
    Scratch now = Pass(rows_, columns_, row_in_, column_in_);
    for (size_t i = 0; i < rows_.size(); i++) ASSERT_EQ(pass_.Pick(i), now.pick[i]) << after << ": row " << i;
    for (size_t j = 0; j < columns_.size(); j++) {
      ASSERT_EQ(pass_.RowAt(j), now.row_at[j]) << after << ": column " << j;
    }
    ASSERT_EQ(Said(pass_.Walk()), Said(now.steps)) << after;
  }
  // The row i, or the column j, joins the pass or leaves it.
  void Row(size_t i) {
    row_in_[i] = !row_in_[i];
    pass_.SetRow(i, row_in_[i] != 0);
    set_.insert(i);
    Check("a change of a row");
  }
  void Column(size_t j) {
    column_in_[j] = !column_in_[j];
    pass_.SetColumn(j, column_in_[j] != 0);
    Check("a change of a column");
  }
  // The column j, watched each or of the group, becomes the other; an alike
  // one stays so.
  void Rewatch(size_t j) {
    if (watch_[j] == ListOrderPass::kAlike) return;
    watch_[j] = watch_[j] == ListOrderPass::kEach ? ListOrderPass::kGroup : ListOrderPass::kEach;
    pass_.SetWatch(j, static_cast<ListOrderPass::Watch>(watch_[j]));
    Check("a change of a column's watch");
  }
  // Asks for the moved rows and checks them.
  void Ask() {
    std::vector<size_t> moved;
    pass_.Moved(&moved);
    Scratch now = Pass(rows_, columns_, row_in_, column_in_);
    std::set<size_t> reported(moved.begin(), moved.end());
    reported.insert(set_.begin(), set_.end());
    for (size_t i = 0; i < rows_.size(); i++) {
      bool changed = Seen(stood_.pick[i], watch_before_) != Seen(now.pick[i], watch_);
      EXPECT_TRUE(!changed || reported.count(i) != 0) << "row " << i << " moved unreported";
    }
  }
  // The changes stand, or are taken back; a new turn begins.
  void Stand() {
    log_.Stand();
    Begin();
  }
  void TakeBack() {
    log_.TakeBack();
    row_in_ = rows_before_;
    column_in_ = columns_before_;
    watch_ = watch_before_;
    Check("a take-back");
    Begin();
  }
  size_t Rows() const { return rows_.size(); }
  size_t Columns() const { return columns_.size(); }

 private:
  // What the caller sees of a row's column, the columns watched as `watch`
  // says (ListOrderPass::Watch): none, the column itself when it is watched
  // each, or which kind it is.
  static int64_t Seen(size_t column, const std::vector<char>& watch) {
    if (column == kNoIndex) return -1;
    if (watch[column] == ListOrderPass::kEach) return static_cast<int64_t>(column);
    return watch[column] == ListOrderPass::kAlike ? -2 : -3;
  }
  void Begin() {
    pass_.Unmoved();
    set_.clear();
    rows_before_ = row_in_;
    columns_before_ = column_in_;
    watch_before_ = watch_;
    stood_ = Pass(rows_, columns_, row_in_, column_in_);
  }

  std::vector<int64_t> rows_;
  std::vector<int64_t> columns_;
  std::vector<char> row_in_;
  std::vector<char> column_in_;
  std::vector<char> watch_;
  UndoLog log_;
  ListOrderPass pass_;
  Scratch stood_;
  std::set<size_t> set_;  // the rows that joined or left this turn
  std::vector<char> rows_before_;
  std::vector<char> columns_before_;
  std::vector<char> watch_before_;
};

// Random changes, in turns: a few changes of rows and columns (and with
// rewatch, of how columns are watched), asked for and standing, asked for
// and taken back, or taken back unasked.
void ChangeAtRandom(Driven* pass, std::mt19937* random, bool rewatch = false) {
  size_t m = pass->Rows();
  size_t n = pass->Columns();
  for (int turn = 0; turn < 40; turn++) {
    int changes = 1 + static_cast<int>((*random)() % 3);
    for (int c = 0; c < changes; c++) {
      if (rewatch && n > 0 && (*random)() % 3 == 0) {
        ASSERT_NO_FATAL_FAILURE(pass->Rewatch((*random)() % n));
      } else if ((*random)() % 2 == 0 && m > 0) {
        ASSERT_NO_FATAL_FAILURE(pass->Row((*random)() % m));
      } else if (n > 0) {
        ASSERT_NO_FATAL_FAILURE(pass->Column((*random)() % n));
      }
    }
    int end = static_cast<int>((*random)() % 3);
    if (end != 0) pass->Ask();
    if (end == 2) {
      pass->Stand();
    } else {
      ASSERT_NO_FATAL_FAILURE(pass->TakeBack());
    }
  }
}

TEST(ListOrderPass, IsThePassMadeFromScratchThroughAnyChangesAndTakeBacks) {
  std::mt19937 random(78);
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t m = random() % 30;
    size_t n = random() % 30;
    int shape = static_cast<int>(random() % kShapes);
    bool mixed = shape == 4 || shape >= 5;  // the columns' sizes of the rows' shape
    std::vector<int64_t> rows = Sizes(&random, m, shape, true);
    std::vector<int64_t> columns = Sizes(&random, n, mixed ? shape : static_cast<int>(random() % 5), false);
    if (shape < 4 && random() % 4 == 0) {
      for (int64_t& size : rows) size = random() % 8 == 0 ? 0 : size;  // some rows of size 0
    }
    std::vector<char> row_in(m);
    std::vector<char> column_in(n);
    std::vector<char> watch(n);
    bool group = random() % 2 == 0;
    for (char& in : row_in) in = random() % 3 != 0;
    for (char& in : column_in) in = random() % 3 != 0;
    for (char& w : watch) w = static_cast<char>(random() % (group ? 3 : 2));

    Driven pass(rows, columns, row_in, column_in, watch);
    ASSERT_NO_FATAL_FAILURE(pass.Check("the first pass"));
    ASSERT_NO_FATAL_FAILURE(ChangeAtRandom(&pass, &random));
  }
}

// The same while the caller changes how it watches columns, between each
// and the group (as the mapping does for the disks whose names missing
// disks keep): a row on such a column is reported where what the caller
// sees of it changes, also when the change is taken back.
TEST(ListOrderPass, IsThePassMadeFromScratchWhileColumnsChangeHowTheyAreWatched) {
  std::mt19937 random(80);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t m = random() % 30;
    size_t n = random() % 30;
    int shape = static_cast<int>(random() % kShapes);
    bool mixed = shape == 4 || shape >= 5;
    std::vector<int64_t> rows = Sizes(&random, m, shape, true);
    std::vector<int64_t> columns = Sizes(&random, n, mixed ? shape : static_cast<int>(random() % 5), false);
    std::vector<char> row_in(m);
    std::vector<char> column_in(n);
    std::vector<char> watch(n);
    int alike = static_cast<int>(random() % 3);  // none, some or most alike
    for (char& in : row_in) in = random() % 3 != 0;
    for (char& in : column_in) in = random() % 3 != 0;
    for (char& w : watch) {
      w = static_cast<char>(static_cast<int>(random() % 4) < alike ? ListOrderPass::kAlike
                            : random() % 2 == 0                    ? ListOrderPass::kEach
                                                                   : ListOrderPass::kGroup);
    }
    Driven pass(rows, columns, row_in, column_in, watch);
    ASSERT_NO_FATAL_FAILURE(pass.Check("the first pass"));
    ASSERT_NO_FATAL_FAILURE(ChangeAtRandom(&pass, &random, true));
  }
}

// The same where the columns that rows too large for the rest fit come
// last: such a row, once such a column is in the pass, takes it after
// every pair held behind it, and the pass ends after it where the row after
// it fits no column after that one.
TEST(ListOrderPass, IsThePassMadeFromScratchWhereTheColumnsOfLargeRowsComeLast) {
  std::mt19937 random(79);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t m = 2 + random() % 28;
    size_t n = 2 + random() % 28;
    std::vector<int64_t> rows = Sizes(&random, m, kLargeLast, true);
    std::vector<int64_t> columns = Sizes(&random, n, kLargeLast, false);
    std::vector<char> row_in(m);
    std::vector<char> column_in(n);
    std::vector<char> watch(n);
    for (char& in : row_in) in = random() % 4 != 0;
    for (char& in : column_in) in = random() % 3 != 0;
    for (char& w : watch) w = static_cast<char>(random() % 3);
    Driven pass(rows, columns, row_in, column_in, watch);
    ASSERT_NO_FATAL_FAILURE(pass.Check("the first pass"));
    ASSERT_NO_FATAL_FAILURE(ChangeAtRandom(&pass, &random));
  }
}

// A row too large for every column ends the pass, and the rows behind it
// are given no column, though the pass holds them paired: when the large
// row leaves the pass, or a column it fits comes, they are given theirs
// and reported, and a row that then moves off a watched column, or between
// the alike columns and those of the group, is reported too.
TEST(ListOrderPass, TheRowsBehindARowThatEndsThePassAreGivenWhenItGoes) {
  using W = ListOrderPass;
  // Rows: the large one, then three of 10; columns: one of 10 not in the
  // pass yet, a watched one, one of the group, an alike one, and one the
  // large row fits, not in the pass yet.
  std::vector<int64_t> rows = {1000, 10, 10, 10};
  std::vector<int64_t> columns = {10, 10, 10, 10, 1000};
  std::vector<char> watch = {W::kAlike, W::kEach, W::kGroup, W::kAlike, W::kAlike};
  for (bool leaves : {true, false}) {
    SCOPED_TRACE(leaves ? "the large row leaves" : "a column it fits comes");
    Driven pass(rows, columns, {1, 1, 1, 1}, {0, 1, 1, 1, 0}, watch);
    ASSERT_NO_FATAL_FAILURE(pass.Check("the first pass"));
    // The large row leaves or comes back, or its column comes or goes.
    auto unblock = [&] { leaves ? pass.Row(0) : pass.Column(4); };
    ASSERT_NO_FATAL_FAILURE(unblock());
    pass.Ask();
    pass.Stand();
    // A column before them: each row moves on to the next one.
    ASSERT_NO_FATAL_FAILURE(pass.Column(0));
    pass.Ask();
    ASSERT_NO_FATAL_FAILURE(pass.TakeBack());
    // The large row blocks them again: they are given none.
    ASSERT_NO_FATAL_FAILURE(unblock());
    pass.Ask();
    pass.Stand();
  }
}

// A large row that a column after every pair held behind it comes for
// takes it, and the pass ends after it, the rows behind it given nothing:
// while the row after it fits no column after that one (it comes, leaves,
// or a column it fits comes), and as that column moves among the watched,
// alike and grouped columns; each row whose column changed reported.
TEST(ListOrderPass, ARowThatTakesAColumnAfterEveryPairHeldBehindItEndsThePassAfterIt) {
  using W = ListOrderPass;
  // Rows: the large one, then three of 10 and one of 20; columns: three of
  // 10, then three the large row fits (watched each, of the group, alike),
  // not in the pass yet, and last one of 20, not in the pass yet.
  std::vector<int64_t> rows = {1000, 10, 10, 10, 20};
  std::vector<int64_t> columns = {10, 10, 10, 1000, 1000, 1000, 20};
  std::vector<char> watch = {W::kEach, W::kGroup, W::kAlike, W::kEach, W::kGroup, W::kAlike, W::kEach};
  for (size_t large : {3, 4, 5}) {
    SCOPED_TRACE("the large row's column " + std::to_string(large));
    Driven pass(rows, columns, {1, 1, 1, 1, 1}, {1, 1, 1, 0, 0, 0, 0}, watch);
    ASSERT_NO_FATAL_FAILURE(pass.Check("the first pass"));
    // It comes: the large row takes it, the rest get nothing.
    ASSERT_NO_FATAL_FAILURE(pass.Column(large));
    pass.Ask();
    pass.Stand();
    // A column the row after it fits comes after it: the rows behind are
    // paired after it; taken back.
    ASSERT_NO_FATAL_FAILURE(pass.Column(6));
    pass.Ask();
    ASSERT_NO_FATAL_FAILURE(pass.TakeBack());
    // The row after it leaves, and the row after that one; they come back.
    ASSERT_NO_FATAL_FAILURE(pass.Row(1));
    ASSERT_NO_FATAL_FAILURE(pass.Row(2));
    pass.Ask();
    pass.Stand();
    ASSERT_NO_FATAL_FAILURE(pass.Row(2));
    ASSERT_NO_FATAL_FAILURE(pass.Row(1));
    pass.Ask();
    pass.Stand();
    // Another column it fits comes, and its own goes.
    for (size_t other : {3, 4, 5}) {
      if (other == large) continue;
      ASSERT_NO_FATAL_FAILURE(pass.Column(other));
      ASSERT_NO_FATAL_FAILURE(pass.Column(large));
      pass.Ask();
      ASSERT_NO_FATAL_FAILURE(pass.TakeBack());
    }
    // The first column leaves: the rows held behind it move on.
    ASSERT_NO_FATAL_FAILURE(pass.Column(0));
    pass.Ask();
    pass.Stand();
    // It leaves the pass: the rows behind take their columns.
    ASSERT_NO_FATAL_FAILURE(pass.Row(0));
    pass.Ask();
    pass.Stand();
  }
}

// A column of the greatest size there is, passed over while the rows move
// back along it (the row before it leaves, and the row after it takes a
// column before it), bounds no stretch beyond the sizes there are.
TEST(ListOrderPass, AColumnOfTheGreatestSizePassedOverBoundsNothing) {
  UndoLog log;
  std::vector<int64_t> rows = {INT64_MAX - 1, 1};
  std::vector<int64_t> columns = {2, 1, INT64_MAX, 2};
  ListOrderPass pass(rows, columns, {1, 1}, {1, 1, 1, 1},
                     {ListOrderPass::kEach, ListOrderPass::kEach, ListOrderPass::kEach, ListOrderPass::kEach},
                     &log);
  EXPECT_EQ(pass.Pick(0), 2u);
  EXPECT_EQ(pass.Pick(1), 3u);
  pass.SetRow(0, false);
  EXPECT_EQ(pass.Pick(1), 0u);
  EXPECT_EQ(pass.RowAt(2), kNoIndex);
  log.TakeBack();
  EXPECT_EQ(pass.Pick(0), 2u);
  EXPECT_EQ(pass.Pick(1), 3u);
}

}  // namespace
