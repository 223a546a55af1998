#include "mdconfig/list_order_pass.h"

#include <algorithm>

namespace mdmodel {

SizedSet::SizedSet(const std::vector<int64_t>& sizes, const std::vector<char>& members, UndoLog* log)
    : sizes_(sizes), member_(members), log_(log) {
  while (width_ < sizes.size()) width_ *= 2;
  count_.assign(2 * width_, 0);
  least_.assign(2 * width_, INT64_MAX);
  most_.assign(2 * width_, INT64_MIN);
  for (size_t i = 0; i < sizes.size(); i++) {
    if (!member_[i]) continue;
    count_[width_ + i] = 1;
    least_[width_ + i] = most_[width_ + i] = sizes[i];
  }
  for (size_t node = width_ - 1; node >= 1; node--) {
    count_[node] = count_[2 * node] + count_[2 * node + 1];
    least_[node] = std::min(least_[2 * node], least_[2 * node + 1]);
    most_[node] = std::max(most_[2 * node], most_[2 * node + 1]);
  }
}

void SizedSet::Set(size_t i, bool member) {
  if (Has(i) == member) return;
  member_[i] = member;
  Update(i);
  log_->Made([this, i, member] {
    member_[i] = !member;
    Update(i);
  });
}

void SizedSet::Update(size_t i) {
  size_t node = width_ + i;
  count_[node] = member_[i] ? 1 : 0;
  least_[node] = member_[i] ? sizes_[i] : INT64_MAX;
  most_[node] = member_[i] ? sizes_[i] : INT64_MIN;
  for (node /= 2; node >= 1; node /= 2) {
    count_[node] = count_[2 * node] + count_[2 * node + 1];
    least_[node] = std::min(least_[2 * node], least_[2 * node + 1]);
    most_[node] = std::max(most_[2 * node], most_[2 * node + 1]);
  }
}

size_t SizedSet::Rank(size_t i) const {
  size_t n = 0;
  for (size_t lo = width_, hi = width_ + std::min(i, width_); lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) n += count_[lo++];
    if (hi & 1) n += count_[--hi];
  }
  return n;
}

size_t SizedSet::Select(size_t k) const {
  if (k >= Count()) return kNoIndex;
  size_t node = 1;
  while (node < width_) {
    if (count_[2 * node] > k) {
      node = 2 * node;
    } else {
      k -= count_[2 * node];
      node = 2 * node + 1;
    }
  }
  return node - width_;
}

template <typename Holds>
size_t SizedSet::First(size_t i, Holds holds) const {
  if (i >= width_) return kNoIndex;
  size_t node = width_ + i;
  if (!holds(node)) {
    // Up to the first subtree after i, to the right, that holds one.
    do {
      while (node & 1) {
        if (node == 1) return kNoIndex;
        node /= 2;
      }
      node++;
    } while (!holds(node));
  }
  while (node < width_) node = holds(2 * node) ? 2 * node : 2 * node + 1;
  return node - width_;
}

template <typename Holds>
size_t SizedSet::Last(size_t i, Holds holds) const {
  size_t node = width_ + std::min(i, width_ - 1);
  if (!holds(node)) {
    // Up to the first subtree before i, to the left, that holds one.
    do {
      while (!(node & 1)) {
        if (node == 1) return kNoIndex;
        node /= 2;
      }
      if (node == 1) return kNoIndex;
      node--;
    } while (!holds(node));
  }
  while (node < width_) node = holds(2 * node + 1) ? 2 * node + 1 : 2 * node;
  return node - width_;
}

size_t SizedSet::Next(size_t i) const {
  return First(i, [&](size_t node) { return count_[node] > 0; });
}

size_t SizedSet::FirstReaching(size_t i, int64_t size) const {
  return First(i, [&](size_t node) { return most_[node] >= size; });
}

size_t SizedSet::FirstAtMost(size_t i, int64_t size) const {
  return First(i, [&](size_t node) { return count_[node] > 0 && least_[node] <= size; });
}

size_t SizedSet::LastReaching(size_t i, int64_t size) const {
  return Last(i, [&](size_t node) { return most_[node] >= size; });
}

size_t SizedSet::LastAtMost(size_t i, int64_t size) const {
  return Last(i, [&](size_t node) { return count_[node] > 0 && least_[node] <= size; });
}

int64_t SizedSet::Most(size_t from, size_t to) const {
  int64_t most = -1;
  for (size_t lo = width_ + from, hi = width_ + std::min(to, width_); lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) most = std::max(most, most_[lo++]);
    if (hi & 1) most = std::max(most, most_[--hi]);
  }
  return most;
}

PassTree::PassTree(const std::vector<Column>& columns, std::vector<char> grouped)
    : grouped_(std::move(grouped)) {
  while (width_ < columns.size()) width_ *= 2;
  node_.assign(2 * width_, Node());
  for (size_t j = 0; j < columns.size(); j++) node_[width_ + j] = Leaf(columns[j], grouped_[j] != 0);
  for (size_t node = width_ - 1; node >= 1; node--) Pull(node);
  journaled_in_.assign(2 * width_, 0);
}

PassTree::Pending PassTree::Compose(const Pending& earlier, const Pending& later) {
  if (later.clear) return later;
  Pending p;
  p.clear = earlier.clear;
  p.add_reach = earlier.add_reach + later.add_reach;
  p.cap = std::min(earlier.cap >= kInf ? kInf : earlier.cap + later.add_reach, later.cap);
  p.add_breach = earlier.add_breach + later.add_breach;
  p.floor = std::max(earlier.floor <= -kInf ? -kInf : earlier.floor + later.add_breach, later.floor);
  return p;
}

void PassTree::Make(Node& n, const Pending& p) {
  if (p.clear) {
    n = Node();
    n.pending = p;
    return;
  }
  n.pending = Compose(n.pending, p);
  if (n.paired == 0) return;
  if (n.ahead < kInf) n.ahead += p.add_reach;
  if (p.cap < kInf) n.ahead = std::min(n.ahead, p.cap - n.most_w);
  if (n.behind < kInf) n.behind -= p.add_breach;
  if (p.floor > -kInf) n.behind = std::min(n.behind, n.least_w - p.floor);
}

PassTree::Node PassTree::Leaf(const Column& c, bool grouped) {
  Node n;
  if (!c.paired) return n;
  n.paired = 1;
  n.grouped = grouped ? 1 : 0;
  n.least_w = n.most_w = 0;
  n.ahead = c.reach;
  n.behind = c.breach <= -kInf ? kInf : -c.breach;
  return n;
}

PassTree::Node& PassTree::Write(size_t node) {
  if (journaled_in_[node] != change_) {
    journal_.push_back({node, node_[node]});
    journaled_in_[node] = change_;
  }
  return node_[node];
}

void PassTree::Push(size_t node) {
  if (node_[node].pending.Empty()) return;
  Pending p = node_[node].pending;
  Make(Write(2 * node), p);
  Make(Write(2 * node + 1), p);
  Write(node).pending = Pending();
}

void PassTree::Pull(size_t node) {
  const Node& l = node_[2 * node];
  const Node& r = node_[2 * node + 1];
  Node& n = node_[node];
  n.paired = l.paired + r.paired;
  n.least_w = std::min(l.least_w, r.paired ? r.least_w + l.paired : kInf);
  n.most_w = std::max(l.most_w, r.paired ? r.most_w + l.paired : -kInf);
  n.ahead = std::min(l.ahead, r.ahead >= kInf ? kInf : r.ahead - l.paired);
  n.behind = std::min(l.behind, r.behind >= kInf ? kInf : r.behind + l.paired);
  n.grouped = l.grouped + r.grouped;
}

int64_t PassTree::Count(size_t node, Counted counted) const {
  const Node& n = node_[node];
  return counted == Counted::kAll       ? n.paired
         : counted == Counted::kGrouped ? n.grouped
                                        : n.paired - n.grouped;
}

size_t PassTree::Down(size_t j, Counted counted, int64_t* before) const {
  size_t node = 1;
  for (size_t lo = 0, hi = width_; hi - lo > 1 && node_[node].paired > 0;) {
    size_t mid = lo + (hi - lo) / 2;
    if (j < mid) {
      node = 2 * node;
      hi = mid;
    } else {
      *before += Count(2 * node, counted);
      node = 2 * node + 1;
      lo = mid;
    }
  }
  return node;
}

int64_t PassTree::CountBefore(size_t j, Counted counted) const {
  if (j >= width_) return Count(1, counted);
  int64_t before = 0;
  Down(j, counted, &before);
  return before;
}

size_t PassTree::PairedBefore(size_t j) const { return static_cast<size_t>(CountBefore(j, Counted::kAll)); }

bool PassTree::IsPaired(size_t j) const {
  int64_t before = 0;
  size_t node = Down(j, Counted::kAll, &before);
  return node >= width_ && node_[node].paired != 0;
}

size_t PassTree::SelectPaired(size_t k) const {
  if (k >= Paired()) return kNoIndex;
  size_t node = 1;
  while (node < width_) {
    if (static_cast<size_t>(node_[2 * node].paired) > k) {
      node = 2 * node;
    } else {
      k -= static_cast<size_t>(node_[2 * node].paired);
      node = 2 * node + 1;
    }
  }
  return node - width_;
}

size_t PassTree::NextPaired(size_t from, bool grouped) const {
  Counted counted = grouped ? Counted::kGrouped : Counted::kOthers;
  int64_t k = CountBefore(from, counted);  // the columns sought before `from`
  if (k >= Count(1, counted)) return kNoIndex;
  auto count = [&](size_t node) { return Count(node, counted); };
  size_t node = 1;
  while (node < width_) {
    if (count(2 * node) > k) {
      node = 2 * node;
    } else {
      k -= count(2 * node);
      node = 2 * node + 1;
    }
  }
  return node - width_;
}

void PassTree::Put(size_t j, const Column& column) {
  size_t leaf = width_ + j;
  int depth = 0;
  while ((leaf >> depth) > 1) depth++;
  for (int up = depth; up >= 1; up--) Push(leaf >> up);
  Column held = column;
  if (held.reach < kInf) held.reach -= reach_shift_;
  Write(leaf) = Leaf(held, grouped_[j] != 0);
  for (size_t node = leaf / 2; node >= 1; node /= 2) {
    Write(node);
    Pull(node);
  }
}

void PassTree::SetGrouped(size_t j, bool grouped) {
  if ((grouped_[j] != 0) == grouped) return;
  grouped_[j] = grouped ? 1 : 0;
  size_t leaf = width_ + j;
  int depth = 0;
  while ((leaf >> depth) > 1) depth++;
  for (int up = depth; up >= 1; up--) Push(leaf >> up);
  Node& n = Write(leaf);
  n.grouped = n.paired != 0 && grouped ? 1 : 0;
  for (size_t node = leaf / 2; node >= 1; node /= 2) {
    Write(node);
    Pull(node);
  }
}

void PassTree::Apply(size_t node, size_t lo, size_t hi, size_t from, size_t to, const Pending& p) {
  if (to <= lo || hi <= from) return;
  if (from <= lo && hi <= to) {
    Make(Write(node), p);
    return;
  }
  Push(node);
  size_t mid = lo + (hi - lo) / 2;
  Apply(2 * node, lo, mid, from, to, p);
  Apply(2 * node + 1, mid, hi, from, to, p);
  Write(node);
  Pull(node);
}

void PassTree::MoveReach(size_t from, size_t to, int64_t add, int64_t cap) {
  Pending p;
  p.add_reach = add;
  p.cap = cap >= kInf ? kInf : cap - reach_shift_;
  if (from < to) Apply(1, 0, width_, from, std::min(to, width_), p);
}

void PassTree::Clear(size_t from, size_t to) {
  Pending p;
  p.clear = true;
  if (from < to) Apply(1, 0, width_, from, std::min(to, width_), p);
}

void PassTree::MoveBreach(size_t from, size_t to, int64_t add, int64_t floor) {
  Pending p;
  p.add_breach = add;
  p.floor = floor;
  if (from < to) Apply(1, 0, width_, from, std::min(to, width_), p);
}

size_t PassTree::Doubt(size_t from) const { return Doubt(1, 0, width_, from, 0, Pending()); }

size_t PassTree::Doubt(size_t node, size_t lo, size_t hi, size_t from, int64_t before,
                       const Pending& above) const {
  if (hi <= from) return kNoIndex;
  const Node& n = node_[node];
  if (n.paired == 0) return kNoIndex;
  // Its least reach - w and w - breach, with the changes above made.
  int64_t ahead = n.ahead;
  int64_t behind = n.behind;
  if (ahead < kInf) ahead += above.add_reach;
  if (above.cap < kInf) ahead = std::min(ahead, above.cap - n.most_w);
  if (behind < kInf) behind -= above.add_breach;
  if (above.floor > -kInf) behind = std::min(behind, n.least_w - above.floor);
  if ((ahead >= kInf || ahead + reach_shift_ - before > 0) && (behind >= kInf || behind + before > 0)) {
    return kNoIndex;
  }
  if (hi - lo == 1) return lo;
  Pending below = Compose(n.pending, above);
  size_t mid = lo + (hi - lo) / 2;
  size_t found = Doubt(2 * node, lo, mid, from, before, below);
  if (found != kNoIndex) return found;
  return Doubt(2 * node + 1, mid, hi, from, before + node_[2 * node].paired, below);
}

void PassTree::Rollback(size_t mark) {
  while (journal_.size() > mark) {
    node_[journal_.back().first] = journal_.back().second;
    journal_.pop_back();
  }
}

namespace {

// The columns of the group among those `watch` marks.
std::vector<char> Grouped(const std::vector<char>& watch) {
  std::vector<char> grouped(watch.size());
  for (size_t j = 0; j < watch.size(); j++) grouped[j] = watch[j] == ListOrderPass::kGroup;
  return grouped;
}

}  // namespace

ListOrderPass::ListOrderPass(std::vector<int64_t> row_sizes, std::vector<int64_t> column_sizes,
                             const std::vector<char>& rows, const std::vector<char>& columns,
                             std::vector<char> watch, UndoLog* log)
    : row_size_(std::move(row_sizes)),
      column_size_(std::move(column_sizes)),
      row_in_(rows),
      rows_(row_size_, SplitRows(rows, columns), log),
      columns_(column_size_, columns, log),
      watch_(std::move(watch)),
      tree_(FirstPass(columns), Grouped(watch_)),
      era_(log->Era()),
      log_(log) {
  end_ = End();
  shown_.assign(column_size_.size(), kNoIndex);
  for (size_t j = 0; j < column_size_.size(); j++) {
    grouped_ = grouped_ || watch_[j] == kGroup;
    if (watch_[j] != kEach || !columns[j]) continue;
    watch_list_.insert(j);
    shown_[j] = RowAt(j);
  }
  if (grouped_ && !row_size_.empty()) {
    for (const auto& run : GroupRuns(0, row_size_.size() - 1)) group_rows_.insert(run);
  }
}

std::vector<char> ListOrderPass::SplitRows(std::vector<char> rows, const std::vector<char>& columns) {
  // The greatest size of the columns from each on (INT64_MIN: none).
  size_t n = column_size_.size();
  std::vector<int64_t> most(n + 1, INT64_MIN);
  for (size_t j = n; j-- > 0;) most[j] = columns[j] ? std::max(most[j + 1], column_size_[j]) : most[j + 1];
  std::vector<size_t> blocked;
  size_t next = 0;   // the first column after the last pair
  size_t after = 0;  // the first row after the last pair
  for (size_t i = 0; i < rows.size(); i++) {
    int64_t size = row_size_[i];
    if (!rows[i] || size == 0) {
      rows[i] = 0;
      continue;
    }
    // It takes the first column from `next` on that it fits, when the
    // greatest there reaches it.
    size_t j = next;
    if (most[j] >= size) {
      while (j < n && (!columns[j] || column_size_[j] < size)) j++;
    }
    if (j == n || most[j] < size) {
      blocked.push_back(i);
      continue;
    }
    next = j + 1;
    after = i + 1;
  }
  // The rows after the last pair are left without a column, as the pass
  // leaves them: no pair behind them is held.
  for (size_t i : blocked) {
    if (i < after) {
      blocked_.insert(i);
      rows[i] = 0;
    }
  }
  return rows;
}

std::vector<PassTree::Column> ListOrderPass::FirstPass(const std::vector<char>& columns) const {
  std::vector<PassTree::Column> pass(column_size_.size());
  int64_t w = 0;
  int64_t passed = -1;  // the largest column passed over since the last pair
  for (size_t j = 0; j < column_size_.size(); j++) {
    if (!columns[j]) continue;
    if (!Fits(j, w)) {
      passed = std::max(passed, column_size_[j]);
      continue;
    }
    pass[j] = Window(j, w, passed);
    w++;
    passed = -1;
  }
  return pass;
}

bool ListOrderPass::Fits(size_t j, int64_t w) const {
  size_t row = w >= 0 ? rows_.Select(static_cast<size_t>(w)) : kNoIndex;
  return row != kNoIndex && column_size_[j] >= row_size_[row];
}

PassTree::Column ListOrderPass::Window(size_t j, int64_t w, int64_t passed) const {
  int64_t size = column_size_[j];
  int64_t count = static_cast<int64_t>(rows_.Count());
  size_t at = w < count ? rows_.Select(static_cast<size_t>(w)) : kNoIndex;
  size_t last = count > 0 ? rows_.Select(static_cast<size_t>(count - 1)) : kNoIndex;
  auto rank = [&](size_t row) { return row == kNoIndex ? -1 : static_cast<int64_t>(rows_.Rank(row)); };
  // The rows that fit it and none of the columns passed over: larger than
  // every one of those (any size when there is none), and not larger than
  // it (any size when it has the largest there is). There is no row past
  // the last one.
  bool bounded = size < INT64_MAX;
  PassTree::Column c;
  c.paired = true;
  if (at == kNoIndex) {
    c.reach = std::min(w, count);
  } else {
    size_t larger = bounded ? rows_.FirstReaching(at, size + 1) : kNoIndex;
    size_t smaller = passed >= 0 ? rows_.FirstAtMost(at, passed) : kNoIndex;
    size_t first = std::min(larger, smaller);
    c.reach = first == kNoIndex ? count : rank(first);
  }
  size_t from = at != kNoIndex ? at : last;
  if (from == kNoIndex) {
    c.breach = -1;
  } else {
    int64_t larger = bounded ? rank(rows_.LastReaching(from, size + 1)) : -1;
    int64_t smaller = passed >= 0 ? rank(rows_.LastAtMost(from, passed)) : -1;
    c.breach = std::max(larger, smaller);
  }
  return c;
}

PassTree::Column ListOrderPass::Exact(size_t j, int64_t w) const {
  size_t before = w > 0 ? tree_.SelectPaired(static_cast<size_t>(w - 1)) : kNoIndex;
  size_t gap = before == kNoIndex ? 0 : before + 1;
  return Window(j, w, gap < j ? columns_.Most(gap, j) : -1);
}

size_t ListOrderPass::FirstFrom(size_t p) const {
  if (p == 0) return 0;
  size_t before = tree_.SelectPaired(p - 1);
  return before == kNoIndex ? column_size_.size() : before + 1;
}

size_t ListOrderPass::End() const {
  if (closing_.row != kNoIndex) return closing_.end;
  size_t end = std::min(FirstBlocked(), row_size_.size());
  size_t pairs = tree_.Paired();
  if (pairs < rows_.Count()) end = std::min(end, rows_.Select(pairs));
  return end;
}

ListOrderPass::Mark ListOrderPass::Begin() {
  if (log_->Era() != era_) {
    tree_.Forget();
    era_ = log_->Era();
  }
  return {tree_.Mark(), tree_.ReachShift()};
}

void ListOrderPass::Finish(const Mark& mark) {
  if (tree_.Changes() == mark.journal && tree_.ReachShift() == mark.shift) return;
  log_->Made([this, mark] {
    tree_.Rollback(mark.journal);
    tree_.SetReachShift(mark.shift);
  });
}

void ListOrderPass::Repair(size_t from, int64_t moved_by, int64_t same) {
  size_t n = column_size_.size();
  size_t changed = from;  // the columns from `changed` on hold other rows than before
  // The column j paired or passed over now: the columns after it move on by
  // one row, forth or back.
  auto flip = [&](size_t j, int64_t by) {
    if (moved_by != same) moved_columns_.push_back({changed, j + 1});
    moved_columns_.push_back({j, j + 1});
    moved_by += by;
    changed = j + 1;
  };
  // The first paired column in doubt, with the columns passed over before
  // it: the row of rank w takes the first of them it fits, if any.
  for (size_t j = tree_.Doubt(from); j != kNoIndex;) {
    int64_t w = static_cast<int64_t>(tree_.PairedBefore(j));
    size_t row = rows_.Select(static_cast<size_t>(w));
    size_t before = w > 0 ? tree_.SelectPaired(static_cast<size_t>(w - 1)) : kNoIndex;
    size_t gap = before == kNoIndex ? 0 : before + 1;
    size_t fits = row == kNoIndex ? kNoIndex : columns_.FirstReaching(gap, row_size_[row]);
    if (fits != kNoIndex && fits < j) {
      tree_.Put(fits, Exact(fits, w));
      flip(fits, 1);
      j = tree_.Doubt(fits + 1);
    } else if (fits == j) {
      tree_.Put(j, Exact(j, w));
      j = tree_.Doubt(j + 1);
    } else if (row != kNoIndex && fits == kNoIndex &&
               tree_.SelectPaired(static_cast<size_t>(w) + 1) != kNoIndex) {
      // It fits no column after the pair before it, and pairs come after
      // it: blocked. The rows after it move back one rank, and the columns
      // from j on take the row after theirs, as when a row leaves the pass.
      // (Where none come after, it is passed over by the rest, as below.)
      if (moved_by != same) moved_columns_.push_back({changed, j});
      changed = j;
      same--;
      rows_.Set(row, false);
      log_->Add(blocked_, row);
      moved_rows_.push_back(row);
      tree_.ShiftReach(-1);
      tree_.MoveBreach(gap, kNoIndex, -1, w - 1);
      j = tree_.Doubt(j);
    } else if (fits != kNoIndex) {
      // It fits a column after j: j and the paired columns up to that one
      // are passed over at once, and that one takes the row. The columns
      // after it move back by the pairs passed over, less one when it was
      // not paired.
      bool taken = tree_.IsPaired(fits);
      int64_t passed = static_cast<int64_t>(tree_.PairedBefore(fits)) - w;
      if (moved_by != same) moved_columns_.push_back({changed, j});
      moved_columns_.push_back({j, fits + 1});
      tree_.Clear(j, fits);
      tree_.Put(fits, Exact(fits, w));
      moved_by += (taken ? 0 : 1) - passed;
      changed = fits + 1;
      j = tree_.Doubt(fits + 1);
    } else {
      // Passed over now, with no row or none that fits a column after it:
      // the next paired column takes its row, with j among the columns
      // passed over before it.
      tree_.Put(j, PassTree::Column());
      flip(j, -1);
      size_t next = tree_.SelectPaired(static_cast<size_t>(w));
      if (next != kNoIndex) tree_.Put(next, Exact(next, w));
      j = tree_.Doubt(j + 1);
    }
  }
  // The rows after the last pair take the first columns after it they fit.
  for (size_t pairs = tree_.Paired(); pairs < rows_.Count(); pairs++) {
    size_t last = pairs > 0 ? tree_.SelectPaired(pairs - 1) : kNoIndex;
    size_t row = rows_.Select(pairs);
    size_t fits = columns_.FirstReaching(last == kNoIndex ? 0 : last + 1, row_size_[row]);
    if (fits == kNoIndex) break;
    tree_.Put(fits, Exact(fits, static_cast<int64_t>(pairs)));
    flip(fits, 1);
  }
  if (moved_by != same) moved_columns_.push_back({changed, n});
}

void ListOrderPass::Open(size_t i, bool member) {
  int64_t p = static_cast<int64_t>(rows_.Rank(i));
  size_t from = FirstFrom(static_cast<size_t>(p));
  rows_.Set(i, member);
  if (member) {
    // The rows from p on move up one rank: the columns before `from` keep
    // their rows, whose stretches may now end at the new row; the columns
    // from `from` on take the row before theirs, and their stretches move
    // up with the rows, beginning at the new row at the earliest.
    tree_.MoveReach(0, from, 0, p);
    tree_.MoveReach(from, kNoIndex, 1, PassTree::kInf);
    tree_.MoveBreach(from, kNoIndex, 1, p);
    Repair(from, 0, 1);
  } else {
    // The rows after p move down one rank, and the columns from `from` on
    // take the row after theirs. Their stretches move down with the rows
    // (a stretch that held p begins at p - 1 at the earliest); a reach one
    // less is safe for every column.
    tree_.ShiftReach(-1);
    tree_.MoveBreach(from, kNoIndex, -1, p - 1);
    Repair(from, 0, -1);
  }
}

size_t ListOrderPass::NextBlocked(size_t i) const {
  auto it = blocked_.lower_bound(i);
  return it == blocked_.end() ? kNoIndex : *it;
}

ListOrderPass::Closing ListOrderPass::Unblock() {
  for (size_t row = FirstBlocked(); row != kNoIndex; row = FirstBlocked()) {
    size_t pairs = tree_.Paired();
    if (pairs < rows_.Count() && rows_.Select(pairs) < row) break;
    // The rows before it are paired: it fits a column after the last of
    // them, or it still ends the pass.
    size_t rank = rows_.Rank(row);
    size_t gap = rank == 0 ? 0 : tree_.SelectPaired(rank - 1) + 1;
    size_t fits = columns_.FirstReaching(gap, row_size_[row]);
    if (fits == kNoIndex) break;
    // Where the row after it in the pass, blocked or not, fits no column
    // after that one, it closes the pass, held blocked.
    size_t next = std::min(rows_.Next(row + 1), NextBlocked(row + 1));
    if (next == kNoIndex || columns_.FirstReaching(fits + 1, row_size_[next]) == kNoIndex) {
      return {row, fits, next == kNoIndex ? row_size_.size() : next};
    }
    log_->Erase(blocked_, row);
    moved_rows_.push_back(row);
    Open(row, true);
  }
  return {};
}

void ListOrderPass::Close(const Closing& now) {
  if (now.row == closing_.row && now.column == closing_.column && now.end == closing_.end) return;
  if (now.row != closing_.row || now.column != closing_.column) {
    // The row that closed the pass, and the one that does now, may have
    // taken or lost a column.
    for (const Closing* c : std::initializer_list<const Closing*>{&closing_, &now}) {
      if (c->row == kNoIndex) continue;
      moved_rows_.push_back(c->row);
      moved_columns_.push_back({c->column, c->column + 1});
    }
  }
  log_->Set(closing_.row, now.row);
  log_->Set(closing_.column, now.column);
  log_->Set(closing_.end, now.end);
}

void ListOrderPass::NoteEnds(size_t end, size_t blocked) {
  size_t now = End();
  if (now == end) return;
  log_->Set(end_, now);
  size_t from = std::min(end, now);
  size_t to = std::max(end, now);
  moved_ends_.push_back({from, to});
  // Where the first blocked row is the one it was, the rows between took or
  // lost their columns in the change, which noted those; else they may
  // keep their columns, noted here.
  if (FirstBlocked() == blocked) return;
  size_t first = rows_.Rank(from);
  size_t last = std::min(rows_.Rank(to), tree_.Paired());
  if (first < last) moved_columns_.push_back({tree_.SelectPaired(first), tree_.SelectPaired(last - 1) + 1});
}

void ListOrderPass::SetRow(size_t i, bool member) {
  if ((row_in_[i] != 0) == member) return;
  log_->Set(row_in_[i], static_cast<char>(member));
  if (row_size_[i] == 0) return;
  Mark mark = Begin();
  size_t end = end_;
  size_t blocked = FirstBlocked();
  moved_rows_.push_back(i);
  if (!member && blocked_.count(i) != 0) {
    log_->Erase(blocked_, i);
  } else {
    Open(i, member);
  }
  Close(Unblock());
  Finish(mark);
  NoteEnds(end, blocked);
}

void ListOrderPass::SetColumn(size_t j, bool member) {
  if (columns_.Has(j) == member) return;
  Mark mark = Begin();
  size_t end = end_;
  size_t blocked = FirstBlocked();
  size_t w = tree_.PairedBefore(j);
  size_t next = tree_.SelectPaired(w);  // the first paired column after j
  bool each = watch_[j] == kEach;
  if (member) {
    columns_.Set(j, true);
    if (each) log_->Add(watch_list_, j);
    moved_columns_.push_back({j, j + 1});
    if (Fits(j, static_cast<int64_t>(w))) {
      // Paired: the columns after it take the row after theirs.
      tree_.Put(j, Exact(j, static_cast<int64_t>(w)));
      Repair(j + 1, 1, 0);
    } else if (next != kNoIndex) {
      // Passed over, before the next paired column, which holds the row it
      // did not fit.
      tree_.Put(next, Exact(next, static_cast<int64_t>(w)));
    }
  } else {
    bool paired = tree_.IsPaired(j);
    columns_.Set(j, false);
    tree_.Put(j, PassTree::Column());
    if (each) {
      // The row it held when Moved last looked has lost it too.
      if (shown_[j] != kNoIndex) moved_rows_.push_back(shown_[j]);
      log_->Erase(watch_list_, j);
      log_->Set(shown_[j], kNoIndex);
    }
    if (paired) {
      // The columns after it take the row before theirs; the next paired
      // column has those passed over before j before it too.
      moved_rows_.push_back(rows_.Select(w));
      next = tree_.SelectPaired(w);
      if (next != kNoIndex) tree_.Put(next, Exact(next, static_cast<int64_t>(w)));
      Repair(j + 1, -1, 0);
    }
  }
  Close(Unblock());
  Finish(mark);
  NoteEnds(end, blocked);
}

void ListOrderPass::SetWatch(size_t j, Watch watch) {
  char was = watch_[j];
  if (was == watch || was == kAlike || watch == kAlike) return;
  Mark mark = Begin();
  log_->Set(watch_[j], static_cast<char>(watch));
  tree_.SetGrouped(j, watch == kGroup);
  log_->Made([this, j, was] { tree_.MarkGrouped(j, was == kGroup); });
  if (watch == kGroup) log_->Set(grouped_, true);
  if (columns_.Has(j)) {
    if (watch == kEach) {
      // Moved finds its row as a watched column's new one.
      log_->Add(watch_list_, j);
      log_->Set(shown_[j], kNoIndex);
    } else {
      // The row it held when Moved last looked goes into the group.
      if (shown_[j] != kNoIndex) moved_rows_.push_back(shown_[j]);
      log_->Erase(watch_list_, j);
      log_->Set(shown_[j], kNoIndex);
    }
    // Its row enters or leaves the runs of the group.
    moved_columns_.push_back({j, j + 1});
  }
  Finish(mark);
}

void ListOrderPass::Moved(std::vector<size_t>* moved) {
  std::vector<std::pair<size_t, size_t>> looked;  // rows [first, last] to look at again for the group
  for (size_t r : moved_rows_) {
    moved->push_back(r);
    if (grouped_) looked.push_back({r, r});
  }
  for (const auto& [from, to] : moved_ends_) {
    for (size_t r = rows_.Next(from); r != kNoIndex && r < to; r = rows_.Next(r + 1)) moved->push_back(r);
    for (auto r = blocked_.lower_bound(from); r != blocked_.end() && *r < to; ++r) moved->push_back(*r);
    if (grouped_) looked.push_back({from, to - 1});
  }
  std::sort(moved_columns_.begin(), moved_columns_.end());
  size_t done = 0;  // the columns before it are seen
  for (const auto& [from, to] : moved_columns_) {
    for (auto j = watch_list_.lower_bound(std::max(from, done)); j != watch_list_.end() && *j < to; ++j) {
      size_t now = RowAt(*j);
      if (now == shown_[*j]) continue;
      if (shown_[*j] != kNoIndex) moved->push_back(shown_[*j]);
      if (now != kNoIndex) moved->push_back(now);
      log_->Set(shown_[*j], now);
    }
    done = std::max(done, to);
    if (!grouped_) continue;
    // The rows the columns hold now.
    size_t first = tree_.PairedBefore(from);
    size_t last = std::min(tree_.PairedBefore(to), rows_.Count());
    if (first < last) looked.push_back({rows_.Select(first), rows_.Select(last - 1)});
  }
  if (grouped_) {
    std::sort(looked.begin(), looked.end());
    for (size_t k = 0; k < looked.size();) {
      size_t first = looked[k].first;
      size_t last = looked[k].second;
      k++;
      for (bool grew = true; grew;) {
        grew = false;
        for (; k < looked.size() && looked[k].first <= last + 1; k++) last = std::max(last, looked[k].second);
        // A run of the group that meets or touches the rows is looked at
        // whole.
        for (auto it = group_rows_.upper_bound(last + 1); it != group_rows_.begin();) {
          --it;
          if (it->second + 1 < first) break;
          first = std::min(first, it->first);
          if (it->second > last) {
            last = it->second;
            grew = true;
          }
        }
      }
      Regroup(first, last, moved);
    }
  }
  Unmoved();
}

void ListOrderPass::Regroup(size_t first, size_t last, std::vector<size_t>* moved) {
  std::vector<std::pair<size_t, size_t>> now = GroupRuns(first, last);
  std::vector<std::pair<size_t, size_t>> was;
  for (auto it = group_rows_.lower_bound(first); it != group_rows_.end() && it->first <= last; ++it) {
    was.push_back(*it);
  }
  // Where the runs of either begin and end: 1 for those of the last Moved,
  // 2 for those of now. Between two of these, the rows are in the runs of
  // one and not the other when the sum of those begun is 1 or 2.
  std::vector<std::pair<size_t, int>> edges;
  for (const auto& [from, to] : was) edges.insert(edges.end(), {{from, 1}, {to + 1, -1}});
  for (const auto& [from, to] : now) edges.insert(edges.end(), {{from, 2}, {to + 1, -2}});
  std::sort(edges.begin(), edges.end());
  int in = 0;
  for (size_t k = 0; k + 1 < edges.size(); k++) {
    in += edges[k].second;
    if (in == 0 || in == 3) continue;
    for (size_t r = rows_.Next(edges[k].first); r != kNoIndex && r < edges[k + 1].first;
         r = rows_.Next(r + 1)) {
      moved->push_back(r);
    }
  }
  for (const auto& run : was) log_->Erase(group_rows_, run.first);
  for (const auto& [from, to] : now) log_->Put(group_rows_, from, to);
}

std::vector<std::pair<size_t, size_t>> ListOrderPass::GroupRuns(size_t first, size_t last) const {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t lo = rows_.Rank(first);
  size_t hi = std::min({rows_.Rank(last + 1), rows_.Rank(end_), tree_.Paired()});  // the ranks, [lo, hi)
  size_t column = lo < hi ? tree_.SelectPaired(lo) : 0;
  size_t stop = lo < hi ? tree_.SelectPaired(hi - 1) + 1 : 0;  // the columns of those ranks: [column, stop)
  while (column < stop) {
    size_t in = tree_.NextPaired(column, true);
    if (in == kNoIndex || in >= stop) break;
    size_t out = tree_.NextPaired(in, false);
    bool ends = out == kNoIndex || out >= stop;
    size_t to = ends ? hi : tree_.PairedBefore(out);
    runs.push_back({rows_.Select(tree_.PairedBefore(in)), rows_.Select(to - 1)});
    if (ends) break;
    column = out;
  }
  // The row that closes the pass comes right after the rows the tree gives.
  size_t row = closing_.row;
  if (row == kNoIndex || row < first || row > last || watch_[closing_.column] != kGroup) return runs;
  size_t rank = rows_.Rank(row);
  if (!runs.empty() && rank > 0 && runs.back().second == rows_.Select(rank - 1)) {
    runs.back().second = row;
  } else {
    runs.push_back({row, row});
  }
  return runs;
}

void ListOrderPass::Unmoved() {
  moved_rows_.clear();
  moved_columns_.clear();
  moved_ends_.clear();
}

size_t ListOrderPass::RowAt(size_t j) const {
  if (j == closing_.column) return closing_.row;
  if (!tree_.IsPaired(j)) return kNoIndex;
  size_t row = rows_.Select(tree_.PairedBefore(j));
  return row < end_ ? row : kNoIndex;
}

size_t ListOrderPass::Pick(size_t i) const {
  if (i == closing_.row) return closing_.column;
  if (i >= row_size_.size() || !rows_.Has(i) || i >= end_) return kNoIndex;
  return tree_.SelectPaired(rows_.Rank(i));
}

std::vector<ListOrderPass::Step> ListOrderPass::Walk() const {
  std::vector<Step> steps;
  auto next_row = [&](size_t i) {
    while (i < row_in_.size() && !row_in_[i]) i++;
    return i < row_in_.size() ? i : kNoIndex;
  };
  size_t i = next_row(0);
  size_t j = columns_.Next(0);
  while (i != kNoIndex && j != kNoIndex) {
    Step::Kind kind = row_size_[i] == 0                ? Step::kPassedOver
                      : column_size_[j] < row_size_[i] ? Step::kTooSmall
                                                       : Step::kPair;
    steps.push_back({kind, i, j});
    if (kind != Step::kTooSmall) i = next_row(i + 1);
    if (kind != Step::kPassedOver) j = j + 1 < column_size_.size() ? columns_.Next(j + 1) : kNoIndex;
  }
  return steps;
}

}  // namespace mdmodel
