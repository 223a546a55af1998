// The indexes of a bulk load: while the reader of config.xml fills a new
// description, its lists keep ordered maps of their keys (RecordList's load
// index) and the partitions a map of their device numbers, so that every
// insert and lookup of the load costs a logarithm, not a walk of the list.
// The results are those of the plain walks: the same list order, the same
// record found. Outside a load the description has no index and every
// operation walks its list, whatever keys were changed meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "mdconfig/bmconfig.h"

namespace mdmodel {

// The partitions of a description by major and minor number, each number
// with its partitions in list order. Kept by InsertPartition and
// SetPartitionNumbers while it exists; owned by the description.
class PartitionNumberIndex {
 public:
  // Indexes the partitions of the list, which must have its load index on.
  explicit PartitionNumberIndex(const RecordList<partition>* list);

  // A partition just inserted into the list, with its numbers.
  void Add(partition* p);
  // Gives the partition new numbers and moves it in the index.
  void Renumber(partition* p, int32_t major, int32_t minor);
  // The first partition in list order with these numbers (none when there
  // is none); false when the index no longer agrees with the records (their
  // numbers were changed behind its back): the caller walks the list then.
  bool First(int32_t major, int32_t minor, partition** found) const;

 private:
  using Number = std::pair<int32_t, int32_t>;
  using Place = RecordList<partition>::Place;
  const RecordList<partition>* list_;
  std::map<Number, std::map<Place, partition*>> by_number_;
  std::unordered_map<const partition*, std::pair<Number, Place>> where_;
};

// Turns the load indexes of a description on for its life, and off again
// at its end. For a description that the caller alone fills meanwhile.
class LoadIndexScope {
 public:
  explicit LoadIndexScope(bmconfig* config);
  ~LoadIndexScope();
  LoadIndexScope(const LoadIndexScope&) = delete;
  LoadIndexScope& operator=(const LoadIndexScope&) = delete;

 private:
  bmconfig* config_;
};

// Sets the partition's major and minor number, keeping the description's
// number index (if any) up to date.
void SetPartitionNumbers(bmconfig* config, partition* p, int32_t major, int32_t minor);

}  // namespace mdmodel
