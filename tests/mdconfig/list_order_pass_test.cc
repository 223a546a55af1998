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

// Sizes of n disks, in one of the shapes that matter: a few sizes that
// repeat, sizes that rise (or fall) in small steps, one size, or any size.
std::vector<int64_t> Sizes(std::mt19937* random, size_t n, int shape, bool rows) {
  std::vector<int64_t> sizes;
  for (size_t k = 0; k < n; k++) {
    int64_t step = static_cast<int64_t>(k) * 2 + (rows ? 0 : 1 + static_cast<int64_t>((*random)() % 3));
    switch (shape) {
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

// Random changes, in turns like those of the mapping's keeps: each turn
// makes a few changes of rows and columns and then stands (the rows whose
// pair changed asked for first) or is taken back, asked for or not. After
// every change the pass is the one made from scratch, and each row whose
// pair changed since the pass stood last (it took a column or lost the one
// it had, or took or lost a watched one) is among the moved rows reported,
// but for the rows that joined or left the pass, which the caller knows.
TEST(ListOrderPass, IsThePassMadeFromScratchThroughAnyChangesAndTakeBacks) {
  std::mt19937 random(78);
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t m = random() % 30;
    size_t n = random() % 30;
    int shape = static_cast<int>(random() % 5);
    std::vector<int64_t> rows = Sizes(&random, m, shape, true);
    std::vector<int64_t> columns = Sizes(&random, n, shape == 4 ? 4 : static_cast<int>(random() % 5), false);
    if (shape != 4 && random() % 4 == 0) {
      for (int64_t& size : rows) size = random() % 8 == 0 ? 0 : size;  // some rows of size 0
    }
    std::vector<char> row_in(m);
    std::vector<char> column_in(n);
    std::vector<char> watched(n);
    for (char& in : row_in) in = random() % 3 != 0;
    for (char& in : column_in) in = random() % 3 != 0;
    for (char& w : watched) w = random() % 2 == 0;

    UndoLog log;
    ListOrderPass pass(rows, columns, row_in, column_in, watched, &log);
    log.Stand();
    Scratch stood = Pass(rows, columns, row_in, column_in);
    auto check = [&](const char* after) {
      Scratch now = Pass(rows, columns, row_in, column_in);
      for (size_t i = 0; i < m; i++) ASSERT_EQ(pass.Pick(i), now.pick[i]) << after << ": row " << i;
      for (size_t j = 0; j < n; j++) ASSERT_EQ(pass.RowAt(j), now.row_at[j]) << after << ": column " << j;
      ASSERT_EQ(Said(pass.Walk()), Said(now.steps)) << after;
    };
    ASSERT_NO_FATAL_FAILURE(check("the first pass"));

    for (int turn = 0; turn < 40; turn++) {
      pass.Unmoved();
      std::set<size_t> set;  // the rows that joined or left
      std::vector<char> rows_before = row_in;
      std::vector<char> columns_before = column_in;
      int changes = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changes; c++) {
        if (random() % 2 == 0 && m > 0) {
          size_t i = random() % m;
          row_in[i] = !row_in[i];
          pass.SetRow(i, row_in[i]);
          set.insert(i);
        } else if (n > 0) {
          size_t j = random() % n;
          column_in[j] = !column_in[j];
          pass.SetColumn(j, column_in[j]);
        }
        ASSERT_NO_FATAL_FAILURE(check("a change"));
      }
      int end = static_cast<int>(random() % 3);
      if (end == 0) {
        log.TakeBack();
        row_in = rows_before;
        column_in = columns_before;
        ASSERT_NO_FATAL_FAILURE(check("a take-back"));
        continue;
      }
      std::vector<size_t> moved;
      pass.Moved(&moved);
      Scratch now = Pass(rows, columns, row_in, column_in);
      std::set<size_t> reported(moved.begin(), moved.end());
      reported.insert(set.begin(), set.end());
      for (size_t i = 0; i < m; i++) {
        size_t was = stood.pick[i];
        size_t is = now.pick[i];
        bool changed = (was == kNoIndex) != (is == kNoIndex) ||
                       (was != is && ((was != kNoIndex && watched[was]) || (is != kNoIndex && watched[is])));
        EXPECT_TRUE(!changed || reported.count(i) != 0) << "row " << i << " moved unreported";
      }
      if (end == 1) {
        log.TakeBack();
        row_in = rows_before;
        column_in = columns_before;
        ASSERT_NO_FATAL_FAILURE(check("a take-back after the moved rows were asked for"));
      } else {
        log.Stand();
        stood = now;
      }
    }
  }
}

// A column of the greatest size there is, passed over while the rows move
// back along it (the row before it leaves, and the row after it takes a
// column before it), bounds no stretch beyond the sizes there are.
TEST(ListOrderPass, AColumnOfTheGreatestSizePassedOverBoundsNothing) {
  UndoLog log;
  std::vector<int64_t> rows = {INT64_MAX - 1, 1};
  std::vector<int64_t> columns = {2, 1, INT64_MAX, 2};
  ListOrderPass pass(rows, columns, {1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, &log);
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
