// The indexes of a bulk load of a description.
#include "mdconfig/load_index.h"

namespace mdmodel {

PartitionNumberIndex::PartitionNumberIndex(const RecordList<partition>* list) : list_(list) {
  for (partition* p : *list) Add(p);
}

void PartitionNumberIndex::Add(partition* p) {
  Number number(p->major, p->minor);
  Place place = list_->PlaceOf(p);
  by_number_[number].emplace(place, p);
  where_.insert_or_assign(p, std::make_pair(number, std::move(place)));
}

// The old slot is found through where_, not through p->major and p->minor, so it is the right one
// even if those fields were written directly. A sole partition moved from 8,1 to 8,2 takes the
// slot 8,1 away with it.
void PartitionNumberIndex::Renumber(partition* p, int32_t major, int32_t minor) {
  auto at = where_.find(p);
  if (at != where_.end()) {
    auto slot = by_number_.find(at->second.first);
    if (slot != by_number_.end()) {
      slot->second.erase(at->second.second);
      // No empty slot may stay, because First takes the front entry of a slot without checking.
      if (slot->second.empty()) by_number_.erase(slot);
    }
    where_.erase(at);
  }
  // The fields are set before Add, which reads the new numbers from the record.
  p->major = major;
  p->minor = minor;
  Add(p);
}

bool PartitionNumberIndex::First(int32_t major, int32_t minor, partition** found) const {
  *found = nullptr;
  auto slot = by_number_.find(Number(major, minor));
  if (slot == by_number_.end()) return true;
  // Slots are ordered by Place, so the front entry is the earliest in the list.
  partition* p = slot->second.begin()->second;
  if (p->major != major || p->minor != minor) return false;
  *found = p;
  return true;
}

LoadIndexScope::LoadIndexScope(bmconfig* config) : config_(config) {
  config->devices.StartIndex(&device::path);
  config->partitions.StartIndex(&partition::path);
  config->filesystems.StartIndex(&filesystem::mount_path);
  config->volgroups.StartIndex(&volgroup::name);
  config->networks.StartIndex(&network::name);
  config->routes.StartIndex(&bmroute::destination);
  config->applications.StartIndex(&application::name);
  // Add asks the list for places, so the number index is built only over an indexed partition
  // list.
  if (config->partitions.IndexedBy(&partition::path))
    config->part_numbers = std::make_unique<PartitionNumberIndex>(&config->partitions);
}

LoadIndexScope::~LoadIndexScope() {
  // Dropped before the partition list stops its index, as it holds places taken from it.
  config_->part_numbers.reset();
  config_->devices.StopIndex();
  config_->partitions.StopIndex();
  config_->filesystems.StopIndex();
  config_->volgroups.StopIndex();
  config_->networks.StopIndex();
  config_->routes.StopIndex();
  config_->applications.StopIndex();
}

void SetPartitionNumbers(bmconfig* config, partition* p, int32_t major, int32_t minor) {
  if (config != nullptr && config->part_numbers != nullptr) {
    config->part_numbers->Renumber(p, major, minor);
    return;
  }
  p->major = major;
  p->minor = minor;
}

}  // namespace mdmodel
