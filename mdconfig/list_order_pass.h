// The list-order pass of zqmdconfig's pairing of missing saved disks with
// new found ones, kept up to date as disks join and leave it, and the small
// structures it stands on: the undo log that takes a tried pairing back, a
// set of sized indices, and the tree of its paired columns. Internal to the
// model (mapping.cc and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace mdmodel {

// The changes made to the pairing while one saved disk is tried on its own
// disk, kept so that they can be taken back whole when that pairing does
// not stand. Each change is made through it; the containers it changes must
// outlive it, and a map node it saw must stay where it is (none is erased
// but through it).
class UndoLog {
 public:
  // The slot takes the value.
  template <typename T>
  void Set(T& slot, T value) {
    if (slot == value) return;
    undo_.push_back([&slot, old = slot]() mutable { slot = std::move(old); });
    slot = std::move(value);
  }
  // The map holds the value under the key, in place of any other.
  template <typename Map>
  void Put(Map& map, const typename Map::key_type& key, typename Map::mapped_type value) {
    auto it = map.find(key);
    if (it == map.end()) {
      map.emplace(key, std::move(value));
      undo_.push_back([&map, key] { map.erase(key); });
      return;
    }
    undo_.push_back([&map, key, old = it->second] { map.insert_or_assign(key, old); });
    it->second = std::move(value);
  }
  // The set holds the key.
  template <typename Set>
  void Add(Set& set, const typename Set::key_type& key) {
    if (set.insert(key).second) undo_.push_back([&set, key] { set.erase(key); });
  }
  // The map or set holds the key no more.
  template <typename Container>
  void Erase(Container& c, const typename Container::key_type& key) {
    auto it = c.find(key);
    if (it == c.end()) return;
    undo_.push_back([&c, entry = *it] { c.insert(entry); });
    c.erase(it);
  }
  // A change made otherwise, which `undo` takes back.
  void Made(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  // The changes so far stand: none of them is taken back.
  void Stand() {
    undo_.clear();
    era_++;
  }
  // Takes back every change since the last Stand, the latest first.
  void TakeBack() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    undo_.clear();
    era_++;
  }
  // Counts the Stands and TakeBacks: a change made in an earlier era is
  // never taken back any more.
  uint64_t Era() const { return era_; }

 private:
  std::vector<std::function<void()>> undo_;
  uint64_t era_ = 0;
};

// No index: a missing or found disk that is none.
constexpr size_t kNoIndex = SIZE_MAX;

// A set of the indices [0, n), each index with a size, as a segment tree: a
// member's rank, the member of a rank, and the first or last member from an
// index on whose size reaches a bound or stays within it, each in O(log n).
// Changes go through the undo log, which must outlive it.
class SizedSet {
 public:
  // The indices [0, sizes.size()) with their sizes; the members those that
  // `members` marks.
  SizedSet(const std::vector<int64_t>& sizes, const std::vector<char>& members, UndoLog* log);

  bool Has(size_t i) const { return member_[i] != 0; }
  size_t Count() const { return count_[1]; }
  // Makes i a member or not.
  void Set(size_t i, bool member);
  // The number of members below i.
  size_t Rank(size_t i) const;
  // The member of rank k (0: the first), or kNoIndex.
  size_t Select(size_t k) const;
  // The first member at i or after it, or kNoIndex.
  size_t Next(size_t i) const;
  // The first member at i or after it whose size is at least `size`, or
  // at most `size`; kNoIndex when none.
  size_t FirstReaching(size_t i, int64_t size) const;
  size_t FirstAtMost(size_t i, int64_t size) const;
  // The last member at i or before it whose size is at least `size`, or
  // at most `size`; kNoIndex when none.
  size_t LastReaching(size_t i, int64_t size) const;
  size_t LastAtMost(size_t i, int64_t size) const;
  // The greatest size of the members in [from, to), or -1 when none.
  int64_t Most(size_t from, size_t to) const;

 private:
  // The leaf of i and every node above it made again.
  void Update(size_t i);
  // The first (last) leaf at i or after (before) it under a node for which
  // `holds` (node) is true, when `holds` is true of a node whenever it is of
  // one of its children; kNoIndex when none.
  template <typename Holds>
  size_t First(size_t i, Holds holds) const;
  template <typename Holds>
  size_t Last(size_t i, Holds holds) const;

  size_t width_ = 1;  // the leaves: a power of two, at least one per index
  std::vector<int64_t> sizes_;
  std::vector<char> member_;
  std::vector<size_t> count_;   // node -> its members
  std::vector<int64_t> least_;  // node -> the least size of its members; INT64_MAX when none
  std::vector<int64_t> most_;   // node -> the greatest; INT64_MIN when none
  UndoLog* log_;
};

// The paired columns of the list-order pass (see ListOrderPass), as a
// segment tree over the column indices. The rank of the row a paired column
// holds is its w: the number of paired columns before it. Each paired
// column also holds a stretch of row ranks (breach, reach), both ends left
// out, whose rows all fit it and fit none of the columns passed over just
// before it (since the paired column before it). The stretch is a safe
// guess: the rows in it are known to, others may too. The column, and the
// columns passed over just before it, agree with its row when breach < w <
// reach; Doubt finds the first that may not. A node keeps the least reach -
// w and w - breach of
// its columns with w counted from its first column, so that pairing a
// column or passing it over changes only the nodes above it. Some columns
// form a group (see ListOrderPass::Watch); a node counts the paired ones.
// Changes are kept in a journal, so that Rollback can take them back.
class PassTree {
 public:
  static constexpr int64_t kInf = INT64_MAX / 4;  // no end to the stretch
  // One column as the tree holds it: paired, with its stretch, or not.
  struct Column {
    bool paired = false;
    int64_t reach = 0;
    int64_t breach = 0;
  };

  // The columns [0, columns.size()), none journaled; `grouped` marks the
  // columns of the group.
  PassTree(const std::vector<Column>& columns, std::vector<char> grouped);

  // The paired columns.
  size_t Paired() const { return static_cast<size_t>(node_[1].paired); }
  // The paired columns before j: the w of j.
  size_t PairedBefore(size_t j) const;
  // The paired column of rank k, or kNoIndex.
  size_t SelectPaired(size_t k) const;
  // Whether the column j is paired.
  bool IsPaired(size_t j) const;
  // The first paired column at `from` or after it that is of the group
  // (grouped) or not, or kNoIndex.
  size_t NextPaired(size_t from, bool grouped) const;
  // The column j becomes `column`.
  void Put(size_t j, const Column& column);
  // The column j becomes of the group (grouped) or leaves it. The nodes
  // are journaled; the mark of the column is not: Rollback leaves it, and
  // MarkGrouped puts it back (the caller takes both back together).
  void SetGrouped(size_t j, bool grouped);
  void MarkGrouped(size_t j, bool grouped) { grouped_[j] = grouped ? 1 : 0; }
  // Every column in [from, to): reach becomes min(reach + add, cap), or
  // breach becomes max(breach + add, floor) (kInf and -kInf: no bound).
  void MoveReach(size_t from, size_t to, int64_t add, int64_t cap);
  void MoveBreach(size_t from, size_t to, int64_t add, int64_t floor);
  // Every column in [from, to) is passed over, in O(log n).
  void Clear(size_t from, size_t to);
  // Adds `by` to the reach of every column (in O(1)).
  void ShiftReach(int64_t by) { reach_shift_ += by; }
  // What ShiftReach added so far; SetReachShift puts it back.
  int64_t ReachShift() const { return reach_shift_; }
  void SetReachShift(int64_t shift) { reach_shift_ = shift; }
  // The first paired column at `from` or after it whose stretch does not
  // show that it agrees with its row (reach <= w or w <= breach), or
  // kNoIndex.
  size_t Doubt(size_t from) const;

  // Begins a change that Rollback (Mark()) may take back: returns the
  // journal's length now.
  size_t Mark() {
    change_++;
    return journal_.size();
  }
  // The journal's length now.
  size_t Changes() const { return journal_.size(); }
  // Takes back every change after the mark, the latest first.
  void Rollback(size_t mark);
  // Forgets the journal: no change so far can be taken back.
  void Forget() { journal_.clear(); }

 private:
  // The changes a node has made to its subtree and not yet to its children.
  struct Pending {
    bool clear = false;  // every column passed over, before the rest
    int64_t add_reach = 0;
    int64_t cap = kInf;
    int64_t add_breach = 0;
    int64_t floor = -kInf;
    // Whether it changes nothing.
    bool Empty() const {
      return !clear && add_reach == 0 && cap >= kInf && add_breach == 0 && floor <= -kInf;
    }
  };
  // A node: what its paired columns hold, with its own Pending made; w
  // counted from its first column. The nodes below one that has no paired
  // column may be stale (a Clear not yet made to them): every question
  // goes down from the root and stops there.
  struct Node {
    int64_t paired = 0;
    int64_t least_w = kInf;
    int64_t most_w = -kInf;
    int64_t ahead = kInf;   // the least reach - w
    int64_t behind = kInf;  // the least w - breach
    int64_t grouped = 0;    // the paired columns of the group
    Pending pending;
  };

  // `later` made after `earlier`, as one.
  static Pending Compose(const Pending& earlier, const Pending& later);
  // The node with p made to all of its columns.
  static void Make(Node& n, const Pending& p);
  static Node Leaf(const Column& c, bool grouped);
  // The node written, its old value journaled.
  Node& Write(size_t node);
  // The node's pending changes made to its children.
  void Push(size_t node);
  void Pull(size_t node);
  // Which paired columns a count takes: all, those of the group, or the
  // others.
  enum class Counted { kAll, kGrouped, kOthers };
  // Those of the node; those before the column j.
  int64_t Count(size_t node, Counted counted) const;
  int64_t CountBefore(size_t j, Counted counted) const;
  // Goes down from the root towards the column j while the nodes have
  // paired columns, and returns the node it stops at (j's leaf when it gets
  // there); adds to `before` the columns counted of the nodes it passes on
  // their right.
  size_t Down(size_t j, Counted counted, int64_t* before) const;
  void Apply(size_t node, size_t lo, size_t hi, size_t from, size_t to, const Pending& p);
  // Doubt under the node over [lo, hi), with `before` paired columns before
  // lo and the changes `above` pending above it.
  size_t Doubt(size_t node, size_t lo, size_t hi, size_t from, int64_t before, const Pending& above) const;

  size_t width_ = 1;
  std::vector<char> grouped_;  // column -> of the group
  std::vector<Node> node_;
  std::vector<std::pair<size_t, Node>> journal_;
  uint64_t change_ = 1;                 // counts the Marks
  std::vector<uint64_t> journaled_in_;  // node -> the change that last journaled it
  int64_t reach_shift_ = 0;             // a column's reach: what its leaf holds plus this
};

// The list-order pass of zqmdconfig's pairing (see the rules above
// MapFoundToMissingDevices in mapping.cc) over the missing disks (rows) and
// found disks (columns) that take part in it, kept up to date as they join
// and leave it.
// Rows and columns are given by their index in the lists of missing and
// found disks, and go in that order; each has a size in blocks.
//
// Each row of a size other than 0 takes the first column after the one the
// row before took that is not smaller than it; a row that finds none ends
// the pass. (A row of size 0 is passed over: it takes nothing and moves
// nothing.) Seen from the columns: each column in turn is paired with the
// row that waits, when that row fits it, else it is passed over; so the
// n-th paired column holds the n-th row. The pass is held as that: which
// columns are paired (PassTree), each paired column with the stretch of
// rows that it and the columns passed over before it are known to agree
// with. A change of a row or a column moves the rows along the columns
// after it; only the paired columns whose stretch does not hold their new
// row are looked at, and the columns after the last pair, which the row
// after it may now fit. Rows that move on by one along columns that each
// still hold them (sizes that rise in small steps, a keep that frees a
// column before many pairs, or a row taken out before them) cost nothing.
// A change costs O(log n) for each column that is paired anew, each run of
// paired columns passed over, and each column looked at in doubt.
//
// A row that fits no column after the pair before it ends the pass. Where
// pairs are held behind it, it is held as blocked: the rows after it are
// paired on as if it were passed over, as a row of size 0 is, but none of
// them is given (Pick, RowAt) or reported while it blocks. So a change that
// lets it take a column (a keep that frees one before it) pairs it, and the
// rows behind it keep their columns as far as their stretches hold them; a
// change that makes a row with pairs behind it fit nothing after the pair
// before it blocks that row and leaves the ones behind it where they are;
// and a row that now fits only a column far after its own passes over the
// pairs between at once. After each change only the first blocked row is
// looked at again: the pass as given ends there, or at the first row left
// without a column, whichever comes first; what lies behind is made right
// when the pass reaches it.
//
// Where that row fits a column after the pair before it and the row after
// it in the pass fits none after that column, the row closes the pass: it
// is given that column and the pass as given ends after it, while it stays
// blocked and the rows behind it keep the columns they are held with. So a
// change that frees a column after every pair for it costs what pairing
// one row does, not passing over every pair behind it (and taking that
// back); the next change looks at it again.
//
// Which columns the rows take matters to the caller only as far as it
// watches them (Watch), which it may change as it goes (SetWatch). The
// changes are reported when asked (Moved), so that changes taken back
// unasked cost no more. Every change goes through the undo log.
class ListOrderPass {
 public:
  // A step of the pass: a row with the column it was tried with, and
  // what became of them.
  struct Step {
    enum Kind { kPair, kPassedOver, kTooSmall } kind;
    size_t row;
    size_t column;
  };
  // How the caller follows the rows of a column (Moved): a row that takes
  // or loses a column is always reported, and
  enum Watch : char {
    kEach,   // so is one that moves to or from this column;
    kAlike,  // one that moves from such a column to another is not;
    kGroup,  // one that moves between two columns of the group is not, one
             // that enters or leaves it is.
  };

  // The pass over the rows and columns, of the sizes given, that `rows` and
  // `columns` mark, each column watched as `watch` says (a Watch). The log
  // must outlive it.
  ListOrderPass(std::vector<int64_t> row_sizes, std::vector<int64_t> column_sizes,
                const std::vector<char>& rows, const std::vector<char>& columns, std::vector<char> watch,
                UndoLog* log);

  // The row i joins the pass (member) or leaves it, and the pass is made
  // again.
  void SetRow(size_t i, bool member);
  // The same for the column j.
  void SetColumn(size_t j, bool member);
  // The column j is watched as `watch` says from now on (kEach or kGroup;
  // an alike column stays so), whether it is in the pass or not. The row it
  // holds is reported (Moved) where what the caller sees of it changes.
  void SetWatch(size_t j, Watch watch);
  // Every row whose pair changed since the last call, as the columns are
  // watched (it took a column or lost the one it had, took or lost one
  // watched each, or entered or left the group), goes to `moved`; some
  // others may.
  void Moved(std::vector<size_t>* moved);
  // Forgets what changed since the last Moved: the pass has been taken back
  // to where it stood then.
  void Unmoved();
  // The column the row i takes, or kNoIndex.
  size_t Pick(size_t i) const;
  // The row the column j takes, or kNoIndex.
  size_t RowAt(size_t j) const;
  // Every step of the pass in order, each a pair taken, a row of size 0
  // passed over (with the column it was tried with) or a column too small
  // for the row tried with it; the same pairs as Pick.
  std::vector<Step> Walk() const;

 private:
  // The rows of the pass (that `rows` marks, of a size other than 0) as
  // the first pass over the columns that `columns` marks finds them: those
  // that end it, or would end it were the rows before them that do passed
  // over, and that a row paired so comes after, go to blocked_ (each fits
  // none of those columns after the one the row before it, not blocked,
  // took); returns the others.
  std::vector<char> SplitRows(std::vector<char> rows, const std::vector<char>& columns);
  // The first pass over the columns that `columns` marks (rows_ made):
  // each column in turn paired with the row that waits when that row fits
  // it.
  std::vector<PassTree::Column> FirstPass(const std::vector<char>& columns) const;
  // Whether the row of rank w fits the column j (false when there is none).
  bool Fits(size_t j, int64_t w) const;
  // The column j paired with the row of rank w, the columns passed over
  // just before it at most `passed` large (-1: none), with the stretch of
  // rows that fit it and none of those, as far as it goes.
  PassTree::Column Window(size_t j, int64_t w, int64_t passed) const;
  // The same with the columns passed over as the pass now has them.
  PassTree::Column Exact(size_t j, int64_t w) const;
  // The first column whose row, or the row it waits for, has rank p or more.
  size_t FirstFrom(size_t p) const;
  // Where the pass as given ends: the row after the one that closes it, the
  // first row that is blocked or has no column, or the number of rows when
  // none.
  size_t End() const;
  // The row i, of a size other than 0, joins the rows that are paired on
  // (member) or leaves them, and the pass is made again.
  void Open(size_t i, bool member);
  // Makes every column from `from` on agree with its row again (the columns
  // before it agree), after a change that left the w of those columns at
  // their old w plus `moved_by`; a column's row is the one it had when its w
  // moved by `same`. A row that fits no column after the pair before it is
  // blocked on the way. Then the rows after the last pair take the first
  // columns after it they fit. The columns whose row may have changed are
  // noted for Moved.
  void Repair(size_t from, int64_t moved_by, int64_t same);
  // The row that closes the pass (see above): the column it takes, and the
  // row after it in the pass, where the pass as given ends (the number of
  // rows when none); none when row is kNoIndex.
  struct Closing {
    size_t row = kNoIndex;
    size_t column = kNoIndex;
    size_t end = kNoIndex;
  };
  // Pairs the first blocked row again while it fits a column after the pair
  // before it and no row without a column comes before it; returns it as
  // the row that closes the pass instead where the row after it fits no
  // column after the one it takes.
  Closing Unblock();
  // The row that closes the pass becomes `now`; the rows and columns of the
  // old and the new one are noted for Moved where they differ.
  void Close(const Closing& now);
  // The first blocked row at i or after it (FirstBlocked: the first of
  // all), or kNoIndex.
  size_t NextBlocked(size_t i) const;
  size_t FirstBlocked() const { return blocked_.empty() ? kNoIndex : *blocked_.begin(); }
  // Notes for Moved the rows between the pass's end `end` before a change
  // and its end now, and the columns they hold where the first blocked row
  // is not `blocked` as it was; end_ becomes the end now.
  void NoteEnds(size_t end, size_t blocked);
  // The rows [first, last] looked at again for the group: those whose
  // column is of the group now and were not at the last Moved, or the
  // other way round, go to `moved`; the runs of rows of the group there are
  // made anew.
  void Regroup(size_t first, size_t last, std::vector<size_t>* moved);
  // The rows of the pass as given from first to last (the rows there that
  // Pick gives a column) whose columns are of the group, as runs [first,
  // last] that a column out of the group or the end of the rows looked at
  // ends.
  std::vector<std::pair<size_t, size_t>> GroupRuns(size_t first, size_t last) const;
  // Where the tree stood when a change began.
  struct Mark {
    size_t journal;
    int64_t shift;
  };
  // Begins a change of the tree; Finish puts in the undo log how to take
  // it back.
  Mark Begin();
  void Finish(const Mark& mark);

  std::vector<int64_t> row_size_;
  std::vector<int64_t> column_size_;
  std::vector<char> row_in_;     // row -> in the pass (of any size)
  std::set<size_t> blocked_;     // the rows of the pass that are blocked
  SizedSet rows_;                // the rows of the pass of a size other than 0, not blocked
  SizedSet columns_;             // the columns of the pass
  std::vector<char> watch_;      // column -> how it is watched (Watch)
  std::set<size_t> watch_list_;  // the columns of the pass watched each
  bool grouped_ = false;         // whether any column is, or was, of the group
  PassTree tree_;
  std::vector<size_t> shown_;  // column watched each -> the row Moved last gave it, or kNoIndex
  // The rows whose columns were of the group when Moved last looked, as
  // runs: first -> last (rows not in the pass among them count for
  // nothing).
  std::map<size_t, size_t> group_rows_;
  // What changed since the last Moved: rows, spans of columns [from, to)
  // whose rows may have, and spans of rows [from, to) that began or ceased
  // to be given.
  std::vector<size_t> moved_rows_;
  std::vector<std::pair<size_t, size_t>> moved_columns_;
  std::vector<std::pair<size_t, size_t>> moved_ends_;
  Closing closing_;   // the row that closes the pass, held blocked
  size_t end_ = 0;    // End() as the last change left it
  uint64_t era_ = 0;  // the undo log's era the tree's journal began in
  UndoLog* log_;
};

}  // namespace mdmodel
