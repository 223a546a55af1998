// Paged object lists: regions of object slots, seeks, and loading in
// batches on demand.
#include "console/ui/univ.h"

#include <time.h>

#include <climits>
#include <cstring>
#include <new>

#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

namespace {

// Keeps object pointers in regions of equal size that are made when needed, and reads them in
// order from a current position. UnivSeek sets that position without loading anything; UnivNextObj
// returns the object there and steps on, running LoadBatch when the slot is still empty. LoadBatch
// asks the list's loader for objects and puts DISPOBJ_END after the last one. `count` is the
// number of objects held, and once `end` is set `total` bounds the seeks.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

UnivClockProc g_clock = MonotonicMs;

unsigned long PointerValue(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

UNIV* CheckList(UNIV* list, const char* file, int line) {
  if (list == nullptr || list->magic != UNIV_MAGIC) UiInvalidRecord("UNIV", file, line);
  return list;
}
#define UNIV_CHECK(list) CheckList((list), __FILE_NAME__, __LINE__)

// The slot of a position, or NULL when it lies outside the list or its
// region has not been made.
DISPOBJ** SlotAt(UNIV* list, int position) {
  // With 10 slots per region, position 23 is slot 3 of region 2.
  if (position < 0 || position >= list->capacity) return nullptr;
  UnivRegion* region = list->regions[static_cast<size_t>(position / list->per_region)].get();
  if (region == nullptr) return nullptr;
  return &region->slots[static_cast<size_t>(position % list->per_region)];
}

// Makes every missing region up to the index. 0 or -1.
int AddRegionsUpTo(UNIV* list, int region_index) {
  for (int i = 0; i <= region_index; ++i)
    if (list->regions[static_cast<size_t>(i)] == nullptr && UnivAddEmptyRegion(list, i) != 0) return -1;
  return 0;
}

// The current position and its region and slot. A position beyond the
// capacity (after the last object of a full list) has no slot.
void SetPosition(UNIV* list, int position) {
  list->position = position;
  list->region_index = position / list->per_region;
  list->offset = position % list->per_region;
}

// One run of the loader: objects go into the slots from position `count`
// on, so that every object sits in the slot of its position. A timed run
// stops once its time is up and sets the batch size of later runs. Returns
// the number of objects loaded.
int LoadBatch(UNIV* list) {
  if (list->region_index != 0) StatusPrintf("Loading items ...");
  const bool timed = list->time_limit > 0;
  // The limit is in seconds and the clock in milliseconds, so a limit of 2 puts the deadline 2000
  // ms ahead.
  const int64_t deadline = timed ? g_clock() + int64_t{list->time_limit} * 1000 : 0;
  const int batch = list->batch > 0 ? list->batch : list->per_region;
  int loaded = 0;
  bool time_up = false;
  while (!time_up && loaded < batch) {
    // `count` stays unchanged during the run, so `loaded` supplies the step to the next slot.
    const int position = list->count + loaded;
    if (position >= list->capacity) break;
    const int region = position / list->per_region;
    if (list->regions[static_cast<size_t>(region)] == nullptr && UnivAddEmptyRegion(list, region) != 0) break;
    DISPOBJ** slot = SlotAt(list, position);
    if (*slot != nullptr) break;  // taken already (the end marker)
    DispObjPtr obj = list->loader(list);
    // NULL from the loader means the end. With 5 objects before the run and 3 loaded in it, the
    // marker goes into position 8, and total and count both become 8.
    if (obj == nullptr) {
      list->end = 1;
      *slot = DISPOBJ_END;
      list->total = position;
      break;
    }
    DispObjCheck(obj.get());
    obj->position = position;
    *slot = obj.release();
    ++loaded;
    // The time is checked after an object is stored, so a timed run keeps at least one object if
    // the loader gives one. A slow loader call is not interrupted.
    if (timed && g_clock() >= deadline) time_up = true;
  }
  if (time_up)
    StatusPrintf("Enough time has elapsed now ...");
  else
    ClearStatusLine();
  // Clearing the limit makes later runs untimed. If 37 objects fitted in the time, later batches
  // hold 37; a result of 0 falls back to the region size.
  if (timed) {
    list->time_limit = 0;
    list->batch = loaded;
  }
  list->count += loaded;
  list->free_slots -= loaded;
  return loaded;
}

}  // namespace

// ---- Objects ------------------------------------------------------------------------

DispObjPtr DispObjNew(const char* text, const void* data, size_t size) {
  DispObjPtr obj(new DISPOBJ);
  if (text != nullptr) obj->text = text;
  if (data != nullptr && size > 0) {
    obj->data.reset(MemDup(data, size));
    if (obj->data == nullptr) return nullptr;
  }
  return obj;
}

int DispObjCheck(const DISPOBJ* obj) {
  // The end marker is accepted before the magic number is read, because it is not a real object.
  if (obj == DISPOBJ_END) return 0;
  if (obj == nullptr || obj->magic != DISPOBJ_MAGIC)
    FatalError("Invalid  DISPOBJ pointer * obj [%lX]", PointerValue(obj));
  return 0;
}

void DispObjFree(DISPOBJ* obj) {
  if (obj == nullptr || obj == DISPOBJ_END) return;
  DispObjCheck(obj);
  obj->magic = 0;
  delete obj;
}

// Without a free procedure the objects are left to their owner. Empty slots and the end marker are
// passed over.
UnivRegion::~UnivRegion() {
  if (free_proc == nullptr) return;
  for (DISPOBJ* obj : slots)
    if (obj != nullptr && obj != DISPOBJ_END) free_proc(obj);
}

// ---- Lists -------------------------------------------------------------------------------

void UnivDeleter::operator()(UNIV* list) const {
  if (list == nullptr) return;
  if (list->magic != UNIV_MAGIC)
    FatalError("UnivDestroy: Memory unstable (%lX) - must shutdown", PointerValue(list));
  list->regions.clear();
  list->magic = 0;
  delete list;
}

UnivPtr UnivCreate(int max_regions, int per_region, DispObjFreeProc free_proc) {
  // The product is taken in 64 bits because the capacity must fit an int: 65536 regions of 32768
  // slots make 2147483648, one too many, and are refused.
  if (max_regions < 1 || per_region < 1 || int64_t{max_regions} * per_region > INT32_MAX) return nullptr;
  UnivPtr list(new (std::nothrow) UNIV);
  if (list == nullptr) return nullptr;
  try {
    // Places for all regions are reserved at once, but only region 0 gets slots here. Its free
    // procedure is the one later regions copy.
    list->regions.resize(static_cast<size_t>(max_regions));
    auto first = std::make_unique<UnivRegion>();
    first->slots.assign(static_cast<size_t>(per_region), nullptr);
    first->free_proc = free_proc != nullptr ? free_proc : DispObjFree;
    list->regions[0] = std::move(first);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  list->max_regions = max_regions;
  list->per_region = per_region;
  list->capacity = max_regions * per_region;
  list->region_count = 1;
  list->free_slots = per_region;
  list->time_limit = 2;
  return list;
}

void UnivDestroy(UnivPtr list) { list.reset(); }

// Covers objects already in the list as well as later ones: existing regions lose their free
// procedure, and the flag keeps new regions from copying one.
void UnivSetNotOwned(UNIV* list) {
  UNIV_CHECK(list);
  list->not_owned = 1;
  for (auto& region : list->regions)
    if (region != nullptr) region->free_proc = nullptr;
}

int UnivAddEmptyRegion(UNIV* list, int region_index) {
  if (list == nullptr || list->magic != UNIV_MAGIC) return -1;
  if (region_index < 0 || region_index >= list->max_regions) return -1;
  auto& place = list->regions[static_cast<size_t>(region_index)];
  // Replacing a region would destroy its slots and free their objects, so callers must test that
  // the place is empty first.
  if (place != nullptr)
    FatalError("UnivAddEmptyRegion: assertion failed: up->reg_ap[region_index] == ((void *)0) (region %d)",
               region_index);
  try {
    auto region = std::make_unique<UnivRegion>();
    region->slots.assign(static_cast<size_t>(list->per_region), nullptr);
    if (!list->not_owned && list->regions[0] != nullptr) region->free_proc = list->regions[0]->free_proc;
    place = std::move(region);
  } catch (const std::bad_alloc&) {
    log_printf(1, "UnivAddEmptyRegion: no memory for region %d\n", region_index);
    return -1;
  }
  // The counters change only after the region is in place, so a failed allocation leaves them
  // correct.
  ++list->region_count;
  list->free_slots += list->per_region;
  return 0;
}

// ---- Positions ---------------------------------------------------------------------------

int UnivSeek(UNIV* list, int position) {
  UNIV_CHECK(list);
  // -1 stands for the last object held; in an empty list it stays -1 and the next test refuses it.
  if (position == -1) position = list->count - 1;
  if (position < 0) return -1;
  // While the end is unknown, a position beyond the loaded objects is accepted up to the capacity,
  // and UnivNextObj loads up to it later. A refused seek leaves the current position as it was.
  if (list->end && position >= list->total) return -1;
  if (position >= list->capacity) return -1;
  if (AddRegionsUpTo(list, position / list->per_region) != 0) return -1;
  SetPosition(list, position);
  return 0;
}

int UnivSeekRel(UNIV* list, int n) {
  UNIV_CHECK(list);
  int64_t target = int64_t{list->position} + n;
  // A negative target is refused here, since UnivSeek would take -1 for the last object: stepping
  // back from position 0 fails instead of jumping to the end.
  if (target < 0 || target > INT32_MAX) return -1;
  return UnivSeek(list, static_cast<int>(target));
}

int UnivRewind(UNIV* list) { return UnivSeek(list, 0); }

int UnivLast(UNIV* list) { return UnivSeek(list, -1); }

int UnivSeekWhence(UNIV* list, int offset, int whence) {
  UNIV_CHECK(list);
  switch (whence) {
    case 0:
      return offset < 0 ? -1 : UnivSeek(list, offset);
    case 1:
      return UnivSeekRel(list, offset);
    case 2: {
      // Counts back from the last object held so far: with 10 objects, offset -2 gives position 7.
      // Objects not yet loaded are not considered.
      int64_t target = int64_t{list->count} - 1 + offset;
      if (offset > 0 || target < 0) return -1;
      return UnivSeek(list, static_cast<int>(target));
    }
    default:
      return -1;
  }
}

int UnivGetPos(UNIV* list, int* position) {
  UNIV_CHECK(list);
  if (position != nullptr) *position = list->position;
  return 0;
}

// Looks only at what is already held: it neither loads nor moves the position, and gives NULL for
// an empty slot or the end marker.
DISPOBJ* UnivObjAt(UNIV* list, int position) {
  UNIV_CHECK(list);
  DISPOBJ** slot = SlotAt(list, position);
  if (slot == nullptr || *slot == DISPOBJ_END) return nullptr;
  return *slot;
}

DISPOBJ* UnivCurrent(UNIV* list) { return UnivObjAt(list, UNIV_CHECK(list)->position); }

// ---- Adding and reading ---------------------------------------------------------------

int UnivAddObj(UNIV* list, DISPOBJ* obj) {
  UNIV_CHECK(list);
  if (obj == nullptr || obj == DISPOBJ_END) return -1;
  DispObjCheck(obj);
  const int position = list->count;
  if (position >= list->capacity) return -1;
  const int region = position / list->per_region;
  if (list->regions[static_cast<size_t>(region)] == nullptr && UnivAddEmptyRegion(list, region) != 0)
    return -1;
  DISPOBJ** slot = SlotAt(list, position);
  // The end marker also counts as taken, so a list whose loader has run out refuses further
  // objects.
  if (*slot != nullptr) {
    WarningBox(
        "UnivAddObj: While adding a object, encountered another\nHappend for item: %d (region: %d, offset: "
        "%d)",
        position, region, position % list->per_region);
    return -1;
  }
  obj->position = position;
  *slot = obj;
  ++list->count;
  --list->free_slots;
  // A list without more to load that is added to grows its known total.
  if (list->end && list->total < list->count) list->total = list->count;
  return 0;
}

DISPOBJ* UnivNextObj(UNIV* list) {
  UNIV_CHECK(list);
  DISPOBJ** slot = SlotAt(list, list->position);
  if (slot == nullptr || *slot == nullptr) {
    if (list->end) return nullptr;
    // With nothing to load from, the objects already held are the whole list.
    if (list->loader == nullptr || list->position >= list->capacity) {
      list->end = 1;
      list->total = list->count;
      return nullptr;
    }
    // Batches until the position is reached (a seek may have gone beyond
    // what one batch brings), the end comes, or nothing more can be loaded.
    while (LoadBatch(list) > 0 && !list->end) {
      slot = SlotAt(list, list->position);
      if (slot != nullptr && *slot != nullptr) break;
    }
    slot = SlotAt(list, list->position);
    if (slot == nullptr || *slot == nullptr) return nullptr;
  }
  DISPOBJ* obj = *slot;
  // The position stays on the end marker, so further calls return NULL too.
  if (obj == DISPOBJ_END) return nullptr;
  DispObjCheck(obj);
  const int next = list->position + 1;
  // Inside a region the next slot exists already. With 10 slots per region, going from position 9
  // to 10 enters region 1, which UnivSeek makes if it is missing.
  if (next % list->per_region != 0) {
    SetPosition(list, next);
  } else if (UnivSeek(list, next) != 0) {
    // The list ends with this region: the position goes past it, where
    // nothing is read.
    if (next >= list->count && !list->end) {
      list->end = 1;
      list->total = next;
    }
    SetPosition(list, next);
  }
  return obj;
}

// `first` counts from 1, so 1 means position 0. Hidden objects are skipped without using up `n`,
// and `objs` needs room for `n` pointers. Reaching the end early still returns 0, with the smaller
// number in `count`. The list's position moves along with the reading.
int UnivGetObjs(UNIV* list, int first, int n, DISPOBJ** objs, int* count) {
  UNIV_CHECK(list);
  if (count != nullptr) *count = 0;
  if (first < 1 || UnivSeek(list, first - 1) != 0) return -1;
  int got = 0;
  while (got < n) {
    DISPOBJ* obj = UnivNextObj(list);
    if (obj == nullptr) break;
    if (obj->mark == DOBJ_HIDDEN) continue;
    objs[got++] = obj;
  }
  if (count != nullptr) *count = got;
  return 0;
}

// The clock is shared by all lists and must count in milliseconds, as LoadBatch computes its
// deadline in them. NULL brings the monotonic clock back.
void UnivSetClock(UnivClockProc clock) { g_clock = clock != nullptr ? clock : MonotonicMs; }
