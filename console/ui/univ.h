// Paged object lists: an open-ended sequence of display objects (DISPOBJ)
// kept in fixed-size regions that are added as the list grows, filled by the
// application's loader only when a reader moves past what is loaded.
//
// The first load is bounded by a time limit (2 seconds at creation); the
// number of objects that arrived in that time becomes the batch size of
// every later load, so that the first page of a long list shows quickly and
// later pages load at the same pace. The display page (dbpage.h) reads its
// pages from such a list.
//
// Positions are 0-based; UnivGetObjs takes a 1-based first position. The
// current position is always the position of the object UnivNextObj gives
// next.
//
// Ownership: a UNIV is owned through a UnivPtr; destroying it frees every
// object it holds through its regions' free procedure (none for a list whose
// objects are not owned). A DISPOBJ belongs to the list it was stored in;
// pointers handed out by the list stay valid until the list goes. Process-
// wide state (the clock), single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/ui/uidefs.h"
#include "runtime/memory.h"

// Marks of a display object (DISPOBJ mark).
enum : int16_t {
  DOBJ_UNMARKED = 0,
  DOBJ_MARKED = 1,
  DOBJ_UNSELECTABLE = -1,  // the mark key refuses it
  DOBJ_HIDDEN = -2,        // skipped when a page is fetched
};

// One displayable object.
struct DISPOBJ {
  uint16_t magic = static_cast<uint16_t>(DISPOBJ_MAGIC);
  int16_t mark = DOBJ_UNMARKED;  // DOBJ_*
  std::string text;              // the display row; empty: made on demand
  FreePtr<void> data;            // the application's copy of its record
  int32_t position = -1;         // 0-based, set when the object is stored
};

// The end marker: it stands in the slot where the loader reported the end
// and passes the magic test. Never dereference it.
inline DISPOBJ* const DISPOBJ_END = reinterpret_cast<DISPOBJ*>(~uintptr_t{0});

// Frees an object (a procedure of this type frees the objects of a list).
typedef void (*DispObjFreeProc)(DISPOBJ* obj);

// Frees text, data and object; nothing for NULL and the end marker. An
// object with a wrong magic is the fatal error "Invalid  DISPOBJ pointer *
// obj [...]".
void DispObjFree(DISPOBJ* obj);
struct DispObjDeleter {
  void operator()(DISPOBJ* obj) const { DispObjFree(obj); }
};
using DispObjPtr = std::unique_ptr<DISPOBJ, DispObjDeleter>;

// A new unmarked object with a copy of the text (NULL: none) and of `size`
// bytes of the data (none when data is NULL or size is 0). The data copy is
// malloc'd, so it suits any record type.
DispObjPtr DispObjNew(const char* text, const void* data = nullptr, size_t size = 0);
// 0 for an object with the right magic and for the end marker; anything
// else is the fatal error "Invalid  DISPOBJ pointer * obj [...]".
int DispObjCheck(const DISPOBJ* obj);

// The loader of a list: the next new object (the list takes it), or none at
// the end of the data.
typedef DispObjPtr (*UnivLoadProc)(UNIV* list);

// One region: a fixed number of object slots (NULL: empty).
struct UnivRegion {
  std::vector<DISPOBJ*> slots;
  DispObjFreeProc free_proc = nullptr;  // frees the objects; NULL: not owned

  UnivRegion() = default;
  UnivRegion(const UnivRegion&) = delete;
  UnivRegion& operator=(const UnivRegion&) = delete;
  ~UnivRegion();  // frees the objects it holds through free_proc
};

struct UNIV {
  uint32_t magic = UNIV_MAGIC;
  int32_t count = 0;                                 // objects held; the position the next one gets
  int32_t free_slots = 0;                            // room left in the regions made so far
  int32_t marked = 0;                                // marked objects (kept by the display page)
  int32_t total = 0;                                 // objects in the whole list, once the end is known
  std::vector<std::unique_ptr<UnivRegion>> regions;  // max_regions entries; NULL: not made
  int32_t region_index = 0;                          // region of the current position
  int32_t region_count = 0;                          // regions made so far
  int32_t offset = 0;                                // slot of the current position in its region
  int32_t position = 0;                              // current position, 0-based
  int32_t capacity = 0;                              // max_regions * per_region
  int32_t max_regions = 0, per_region = 0;
  int32_t batch = 0;  // objects per load after the timed first one (0: per_region)
  UnivLoadProc loader = nullptr;
  uint8_t end = 0;         // the loader reported the end (or there is none)
  uint8_t time_limit = 2;  // seconds for the next load; used once
  uint8_t not_owned = 0;   // regions made later free nothing
};

struct UnivDeleter {
  // Frees every region with its objects, then the record; a wrong magic is
  // the fatal error "UnivDestroy: Memory unstable (...) - must shutdown".
  void operator()(UNIV* list) const;
};
using UnivPtr = std::unique_ptr<UNIV, UnivDeleter>;

// A new list of at most max_regions regions of per_region objects, with its
// first region made and a time limit of 2 seconds for its first load.
// free_proc frees its objects (NULL: DispObjFree). NULL for sizes below 1,
// a capacity beyond 32 bits, or when memory runs out.
UnivPtr UnivCreate(int max_regions, int per_region, DispObjFreeProc free_proc);
// Ends the list's life: every object goes with it (UnivDeleter).
void UnivDestroy(UnivPtr list);
// The list frees none of its objects from now on (they belong to another
// list): the free procedure of every region made so far is cleared and
// regions made later get none.
void UnivSetNotOwned(UNIV* list);

// Adds an empty region at the index (with the first region's free
// procedure, or none when the objects are not owned). 0, or -1 for a wrong
// magic, an index outside the list, or no memory. A region that exists
// already is a fatal error.
int UnivAddEmptyRegion(UNIV* list, int region_index);

// Makes the position current (-1: the last object held), adding the
// regions up to it. -1, with the position unchanged, when the position is
// negative, at or beyond the capacity, or at or beyond the total once the
// end is known (or a region cannot be made).
int UnivSeek(UNIV* list, int position);
// UnivSeek to the current position + n (a negative result fails).
int UnivSeekRel(UNIV* list, int n);
// UnivSeek to 0, or to the last object held.
int UnivRewind(UNIV* list);
int UnivLast(UNIV* list);
// whence 0: the offset from the start; 1: from the current position; 2:
// from the last object held (0: the last, -1: the one before; an offset
// above 0 lies beyond what is held and fails). Any other whence: -1.
int UnivSeekWhence(UNIV* list, int offset, int whence);
// The current position. 0.
int UnivGetPos(UNIV* list, int* position);
// The object at the current position or at a position (the current one
// stays), or NULL when there is none (the end marker included).
DISPOBJ* UnivCurrent(UNIV* list);
DISPOBJ* UnivObjAt(UNIV* list, int position);
// Stores the object at the position `count` and gives it that position; an
// owning list takes it. 0; -1 (the caller keeps the object) for a full
// list, a region that cannot be made, or an occupied slot (after the
// warning box "UnivAddObj: While adding a object, encountered another ...").
// The current position stays.
int UnivAddObj(UNIV* list, DISPOBJ* obj);
// The object at the current position, loading more when the position lies
// beyond what is loaded; the position advances. NULL at the end of the list.
DISPOBJ* UnivNextObj(UNIV* list);
// Seeks to the 1-based first position and collects up to n objects into
// `objs` (room for n), skipping hidden ones; *count gets their number. 0,
// or -1 (count 0) when the seek fails.
int UnivGetObjs(UNIV* list, int first, int n, DISPOBJ** objs, int* count);

// Test seam: the clock of the load time limit, in milliseconds (NULL: the
// monotonic clock).
typedef int64_t (*UnivClockProc)(void);
void UnivSetClock(UnivClockProc clock);
