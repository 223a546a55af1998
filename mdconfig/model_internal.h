// Helpers shared inside the model: the loop of every Discover step over an
// enumeration of the operating-system layer, and the partition of a device
// node.
#pragma once

#include <memory>
#include <utility>

#include "mdconfig/bmconfig.h"

namespace mdmodel {

// Opens the enumeration, then for each entry: allocates a record (owner set
// when the type has one), asks `get` to fill it (1: an entry, 2: skip it,
// anything else: the end) and hands a filled record to `take`; closes the
// enumeration at the end. A record that was not filled is freed.
template <typename T, typename Get, typename Take>
void Enumerate(bmconfig* config, void (*open)(), Get get, void (*close)(), std::unique_ptr<T> (*alloc)(),
               Take take) {
  open();
  for (;;) {
    std::unique_ptr<T> rec = alloc();
    if (rec == nullptr) break;
    if constexpr (requires { rec->owner; }) rec->owner = config;
    (void)config;
    int answer = get(rec.get());
    if (answer == 2) continue;
    if (answer != 1) break;
    take(std::move(rec));
  }
  close();
}

// The partition whose device node is at path: by the node's major and minor
// when the node can be examined, else by path, else a new one inserted (with
// 0:0 when the node could not be examined). None when path is NULL or does
// not begin with '/'.
partition* PartitionOfNode(bmconfig* config, const char* path);

}  // namespace mdmodel
