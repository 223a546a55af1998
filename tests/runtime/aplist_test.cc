// APLIST: header, ownership, growth, the count cache, plain arrays and the
// list utilities. Meant to run under AddressSanitizer: plain arrays must be
// told from lists without reading outside them, and nothing may leak.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/aplist_internal.h"
#include "runtime/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

// ---- Fixtures ---------------------------------------------------------------

int g_freed = 0;
// Counts and also really frees, so items given to a list with this callback must come from malloc,
// calloc or strdup. The counter is shared by the tests, so each one that checks it sets it to 0
// first.
void CountingFree(void* item) {
  ++g_freed;
  free(item);
}

// Owns a list variable for the length of a test; the list may move (growth).
class List {
 public:
  explicit List(APLIST list) : list_(list) {}
  // The held pointer can be null here, for instance after reset(nullptr), so this relies on
  // DestroyAP accepting null.
  ~List() { DestroyAP(list_); }
  // A copy would hold the same list, and both destructors would destroy it.
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  // Fetch the pointer again after each call that may grow the list; a value saved earlier can
  // point to a released block.
  APLIST get() const { return list_; }
  // Functions that may move the list write the new address through this pointer, so the destructor
  // later destroys the current block and not the old one.
  APLIST* addr() { return &list_; }
  // The old list is destroyed before the new one is stored, so the argument must not be the list
  // already held, nor one that has taken over its block.
  void reset(APLIST list) {
    DestroyAP(list_);
    list_ = list;
  }

 private:
  APLIST list_;
};

// A list of the texts: heap copies when a callback is given, else the
// literals themselves (a list that owns nothing).
APLIST MakeList(const std::vector<const char*>& texts, APFreeProc free_proc = nullptr,
                int capacity = 0) {
  APLIST list = CreateAP(capacity, free_proc);
  for (const char* t : texts) {
    // A callback would pass the item to free(), which must not happen to a literal. Without a
    // callback the literal's address is enough, because the list does not write to the text.
    void* item = free_proc != nullptr ? strdup(t) : const_cast<char*>(t);
    // EXPECT is used because ASSERT returns from the function without a value and so does not
    // compile in one that returns a list.
    EXPECT_EQ(AppendAP(&list, item), 0);
  }
  return list;
}

// A plain NULL-terminated heap array of heap strings (no header).
APLIST MakePlain(const std::vector<const char*>& texts) {
  // The extra slot is zeroed by calloc and serves as the terminator, so an empty vector still
  // gives a valid array of one null slot.
  auto array = static_cast<APLIST>(calloc(texts.size() + 1, sizeof(void*)));
  size_t i = 0;
  for (const char* t : texts) array[i++] = strdup(t);
  return array;
}

// Walks to the null slot and ignores the cached count, so comparing the result also checks the
// terminator. A null list gives an empty vector. The items must be C strings.
std::vector<std::string> Texts(APLIST list) {
  std::vector<std::string> out;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) out.emplace_back(static_cast<char*>(list[i]));
  return out;
}

using Strings = std::vector<std::string>;

using zqtest::LogCapture;

// Makes every list block allocation fail while it lives.
class FailingAllocation {
 public:
  // The hook stands in for the allocation of list blocks alone. Direct calls to strdup and calloc
  // in a test go on working while it is set.
  FailingAllocation() { aplist_internal::g_block_alloc = [](size_t) -> void* { return nullptr; }; }
  // Null brings back normal allocation. If the hook stayed set, every later test that creates a
  // list would fail.
  ~FailingAllocation() { aplist_internal::g_block_alloc = nullptr; }
};

// Takes the item first and the key second. The difference of two comparisons gives -1, 0 or 1 and
// cannot overflow as a - b could: for 1 and 2 it is 0 - 1 = -1.
int CompareInt(const void* item, const void* key) {
  int a = *static_cast<const int*>(item);
  int b = *static_cast<const int*>(key);
  return (a > b) - (a < b);
}

// ---- Core ---------------------------------------------------------------------

TEST(APListCore, HeaderLayoutAndCreate) {
  List list(CreateAP(0, nullptr));
  ASSERT_NE(list.get(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.get()) % 8, 0u);
  int32_t magic;
  // The mark sits in the last four bytes before the first slot. It is read by raw address, not
  // through APHeader, so that a change to the struct cannot hide a change of the layout.
  memcpy(&magic, reinterpret_cast<char*>(list.get()) - 4, sizeof magic);
  EXPECT_EQ(magic, 13688);
  APHeader* h = GetAPHeader(list.get());
  ASSERT_NE(h, nullptr);
  // The first slot follows the header without a gap, which is what lets a list pointer be used
  // like an ordinary array.
  EXPECT_EQ(reinterpret_cast<char*>(h) + sizeof(APHeader), reinterpret_cast<char*>(list.get()));
  // A requested capacity of 0 is raised to 1, and so is the -7 below.
  EXPECT_EQ(h->capacity, 1);
  EXPECT_EQ(h->count, 0);
  // Without a callback the list is marked as not owning its items; with one, as below, the mark is
  // 0.
  EXPECT_EQ(h->not_owned, 1);
  EXPECT_EQ(h->free_proc, nullptr);
  EXPECT_EQ(list.get()[0], nullptr);
  // Capacity counts items, and one more slot is kept for the terminator. Capacity 1 therefore
  // means two slots, both null in a new list.
  EXPECT_EQ(list.get()[1], nullptr);
  EXPECT_EQ(CheckAP(list.get()), 0);
  EXPECT_EQ(ValidateAP(list.get()), 0);

  List negative(CreateAP(-7, CountingFree));
  EXPECT_EQ(GetAPHeader(negative.get())->capacity, 1);
  EXPECT_EQ(GetAPHeader(negative.get())->not_owned, 0);
  EXPECT_EQ(GetAPHeader(negative.get())->free_proc, CountingFree);

  EXPECT_EQ(CheckAP(nullptr), -1);
  EXPECT_EQ(GetAPHeader(nullptr), nullptr);
}

TEST(APListCore, CapacityDoublesOnAppend) {
  List list(CreateAP(0, nullptr));
  static const char* const items[] = {"a", "b", "c", "d", "e"};
  // Starting from 1, the first item fits, the second doubles to 2, the third to 4, the fourth fits
  // and the fifth doubles to 8.
  const int capacity_after[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    APLIST before = list.get();
    ASSERT_EQ(AppendAP(list.addr(), const_cast<char*>(items[i])), 0);
    EXPECT_EQ(GetAPHeader(list.get())->capacity, capacity_after[i]) << "after append " << i + 1;
    // Only the first and fourth appends find room, so just these keep the address. The old pointer
    // is compared but not followed, since a growth releases its block.
    EXPECT_EQ(list.get() == before, i == 0 || i == 3) << "moved on append " << i + 1;
    EXPECT_EQ(GetAPCount(list.get()), i + 1);
    EXPECT_EQ(list.get()[i + 1], nullptr);
  }
  EXPECT_EQ(Texts(list.get()), (Strings{"a", "b", "c", "d", "e"}));
  // Null marks the end of the list, so storing it as an item would hide whatever came after it.
  EXPECT_EQ(AppendAP(list.addr(), nullptr), -1);  // items are never NULL
  EXPECT_EQ(CountAP(list.get()), 5);
}

TEST(APListCore, CountCache) {
  List list(MakeList({"a", "b", "c"}));
  APHeader* h = GetAPHeader(list.get());
  EXPECT_EQ(GetAPCount(list.get()), 3);
  h->count = 0;  // not known
  // GetAPCount returns the cached number without scanning. Its 0 can mean an empty list or an
  // unknown count, so code that needs the true number calls CountAP.
  EXPECT_EQ(GetAPCount(list.get()), 0);
  EXPECT_EQ(CountAPItems(list.get()), 3);
  EXPECT_EQ(GetAPCount(list.get()), 0) << "CountAPItems must not fill the cache";
  EXPECT_EQ(CountAP(list.get()), 3);
  EXPECT_EQ(GetAPCount(list.get()), 3) << "CountAP caches the scanned count";
  // A known count is trusted as it stands.
  h->count = 2;
  // CountAP scans only when the cache holds 0. Here it returns the planted 2 although three items
  // are present, so code that edits slots directly must keep the count right.
  EXPECT_EQ(CountAP(list.get()), 2);
  EXPECT_EQ(CountAPItems(list.get()), 3);
  h->count = 3;
  // An append onto an unknown count counts first.
  h->count = 0;
  // Taking the 0 at face value would put "d" in the first slot and lose "a". Counting first finds
  // 3, stores the item at index 3 and leaves the cache at 4.
  ASSERT_EQ(AppendAP(list.addr(), const_cast<char*>("d")), 0);
  EXPECT_EQ(GetAPCount(list.get()), 4);
  EXPECT_EQ(Texts(list.get()), (Strings{"a", "b", "c", "d"}));

  EXPECT_EQ(CountAP(nullptr), 0);
  EXPECT_EQ(CountAPItems(nullptr), 0);
  EXPECT_EQ(GetAPCount(nullptr), 0);
}

TEST(APListCore, BrokenMagicIsNoList) {
  List list(MakeList({"a"}));
  APHeader* h = GetAPHeader(list.get());
  // The header pointer was fetched beforehand because GetAPHeader returns null as long as the mark
  // is wrong.
  h->magic = 0;
  EXPECT_EQ(CheckAP(list.get()), -1);
  EXPECT_EQ(GetAPHeader(list.get()), nullptr);
  // The mark has to be back before the List goes out of scope, because DestroyAP tells lists from
  // plain arrays by it.
  h->magic = AP_MAGIC;
  EXPECT_EQ(CheckAP(list.get()), 0);
}

TEST(APListCore, GrowKeepsItemsAndRules) {
  APLIST list = MakeList({"a", "b", "c"}, CountingFree, 3);
  // The new capacity is the item count plus the extra room, 3 + 5 = 8. On success the source is
  // released, so only the result is given an owner.
  APLIST grown = GrowAP(list, 5);
  ASSERT_NE(grown, nullptr);
  List owner(grown);
  APHeader* h = GetAPHeader(grown);
  EXPECT_EQ(h->capacity, 8);
  EXPECT_EQ(h->count, 3);
  EXPECT_EQ(h->free_proc, CountingFree);
  EXPECT_EQ(h->not_owned, 0);
  EXPECT_EQ(Texts(grown), (Strings{"a", "b", "c"}));

  // A negative extra never drops items; an impossible size fails and leaves
  // the source as it was.
  APLIST same = GrowAP(owner.get(), -10);
  // The old block is already gone, so the new pointer is stored through addr(). Calling reset()
  // would destroy the old one a second time.
  ASSERT_NE(same, nullptr);
  *owner.addr() = same;
  // The extra of -10 counts as 0, so the capacity falls from 8 to the 3 items present: GrowAP can
  // also drop spare room.
  EXPECT_EQ(GetAPHeader(same)->capacity, 3);
  // Three items plus INT_MAX do not fit in an int, so the request must be refused before a size is
  // computed from it.
  EXPECT_EQ(GrowAP(owner.get(), INT_MAX), nullptr);
  EXPECT_EQ(CheckAP(owner.get()), 0);
  EXPECT_EQ(Texts(owner.get()), (Strings{"a", "b", "c"}));

  // GrowAP takes over the temporary list, so nothing else has to free it. No items and no extra
  // room still give the minimum capacity of 1.
  APLIST empty = GrowAP(CreateAP(4, nullptr), 0);
  EXPECT_EQ(GetAPHeader(empty)->capacity, 1);
  FreeAPContainer(empty);
  EXPECT_EQ(GrowAP(nullptr, 3), nullptr);
}

// ---- Ownership ------------------------------------------------------------------

struct OwnershipCase {
  const char* name;
  // Gets the address of the list variable, so an operation can store a new list or null there. The
  // lambdas capture nothing, which is what lets them convert to this plain function pointer.
  int (*op)(APLIST* plist);
  int result;
  int freed;       // callback calls of the operation itself
  Strings remaining;
};

// The list's callback will free this text, so it has to be a heap copy.
void* Extra() { return strdup("x"); }

// Every case starts from a, b, c, d. In "delete range", 2 items go from index 1, so b and c are
// freed and a and d remain; in "replace", b is freed and the new x takes its slot.
const OwnershipCase kOwnershipCases[] = {
    {"destroy",
     [](APLIST* l) {
       // The variable is set to null right after this, so the List that owns it does not destroy
       // the same block again.
       DestroyAP(*l);
       *l = nullptr;
       return 0;
     },
     0, 4, {}},
    {"replace", [](APLIST* l) { return ReplaceAP(*l, Extra(), 1); }, 0, 1, {"a", "x", "c", "d"}},
    {"replace same item", [](APLIST* l) { return ReplaceAP(*l, (*l)[1], 1); }, 0, 0, {"a", "b", "c", "d"}},
    {"delete range", [](APLIST* l) { return DeleteAPRange(*l, 2, 1); }, 0, 2, {"a", "d"}},
    {"truncate", [](APLIST* l) { return TruncateAP(*l, 1); }, 0, 3, {"a"}},
    {"truncate nothing", [](APLIST* l) { return TruncateAP(*l, 4); }, 0, 0, {"a", "b", "c", "d"}},
    {"remove-free", [](APLIST* l) { return RemoveAPItemFree(*l, (*l)[2]); }, 0, 1, {"a", "b", "d"}},
    {"remove-free absent",
     [](APLIST* l) {
       // Same text at another address. Removal by item compares pointers, so nothing matches and
       // nothing is freed.
       char other[] = "c";
       return RemoveAPItemFree(*l, other);
     },
     -1, 0, {"a", "b", "c", "d"}},
    {"remove string", [](APLIST* l) { return RemoveAPString(*l, "b"); }, 0, 1, {"a", "c", "d"}},
    {"clear",
     [](APLIST* l) {
       *l = ClearAP(*l);
       return 0;
     },
     0, 4, {}},
};

TEST(APListOwnership, OwningListCallsTheCallbackOnEveryItemThatGoes) {
  for (const auto& c : kOwnershipCases) {
    SCOPED_TRACE(c.name);
    g_freed = 0;
    List list(MakeList({"a", "b", "c", "d"}, CountingFree));
    EXPECT_EQ(c.op(list.addr()), c.result);
    EXPECT_EQ(g_freed, c.freed);
    EXPECT_EQ(Texts(list.get()), c.remaining);
    if (list.get() != nullptr) {
      EXPECT_EQ(CountAP(list.get()), static_cast<int>(c.remaining.size()));
    }
    g_freed = 0;
    // Destroying the list here, not at the end of the scope, lets the test read the counter
    // afterwards. Each item is thus freed once, either by the operation or with the list.
    list.reset(nullptr);
    EXPECT_EQ(g_freed, static_cast<int>(c.remaining.size())) << "the rest goes with the list";
  }
}

TEST(APListOwnership, RemoveWithoutFreeAndClearKeepsRules) {
  g_freed = 0;
  List list(MakeList({"a", "b", "c"}, CountingFree, 6));
  // RemoveAPItem takes the pointer out without calling the callback. The caller owns the item from
  // then on, so the address is saved and freed below.
  void* b = list.get()[1];
  EXPECT_EQ(RemoveAPItem(list.get(), b), 0);
  EXPECT_EQ(g_freed, 0);
  EXPECT_EQ(Texts(list.get()), (Strings{"a", "c"}));
  EXPECT_EQ(GetAPCount(list.get()), 2);
  free(b);

  APLIST cleared = ClearAP(list.get());
  *list.addr() = cleared;
  EXPECT_EQ(g_freed, 2);
  // Clearing frees a and c but keeps the capacity and the callback, so the list can be filled
  // again under the same rules.
  EXPECT_EQ(GetAPHeader(cleared)->capacity, 6);
  EXPECT_EQ(GetAPHeader(cleared)->free_proc, CountingFree);
  EXPECT_EQ(CountAP(cleared), 0);
}

TEST(APListOwnership, ListWithoutCallbackNeverFreesItems) {
  // The items are ours; ASan reports a double free if the list frees any.
  std::vector<char*> items;
  for (const char* t : {"a", "b", "c", "d", "e", "f"}) items.push_back(strdup(t));
  // Six items in a list of capacity 2 make it grow on the way, so the rule is also checked across
  // moves.
  APLIST list = CreateAP(2, nullptr);
  for (char* item : items) ASSERT_EQ(AppendAP(&list, item), 0);
  char* replacement = strdup("r");
  // The list goes from a b c d e f to r b c d e f, then r c d e f, r d e f and r e f, until the
  // truncation leaves r.
  EXPECT_EQ(ReplaceAP(list, replacement, 0), 0);
  EXPECT_EQ(DeleteAPRange(list, 1, 1), 0);
  EXPECT_EQ(RemoveAPItemFree(list, items[2]), 0);
  EXPECT_EQ(RemoveAPString(list, "d"), 0);
  EXPECT_EQ(TruncateAP(list, 1), 0);
  EXPECT_EQ(Texts(list), (Strings{"r"}));
  DestroyAP(list);
  // Items that left the list and items still in it at the end are freed here alike, once each.
  for (char* item : items) free(item);
  free(replacement);
}

// ---- Plain arrays ------------------------------------------------------------------

TEST(APListPlain, ToldFromListsWithoutReadingOutside) {
  // One-slot heap array: the word before it is ASan's redzone.
  auto empty = static_cast<APLIST>(calloc(1, sizeof(void*)));
  EXPECT_EQ(CheckAP(empty), -1);
  EXPECT_EQ(GetAPHeader(empty), nullptr);
  EXPECT_EQ(CountAP(empty), 0);
  // No items give null and not an empty string, so callers must check the result before using it.
  EXPECT_EQ(JoinAP(empty, ','), nullptr);
  DestroyAP(empty);

  void* on_stack[3] = {const_cast<char*>("b"), const_cast<char*>("a"), nullptr};
  EXPECT_EQ(CheckAP(on_stack), -1);
  // A plain array has no header to cache a count in, so this gives 0 while CountAP scans and finds
  // 2.
  EXPECT_EQ(GetAPCount(on_stack), 0);
  EXPECT_EQ(CountAP(on_stack), 2);
  EXPECT_EQ(FindAPString(on_stack, "a"), -1) << "needs a list";
  // Reversing swaps pointers within the array and needs no header, so it also works on an array on
  // the stack.
  ReverseAP(on_stack);
  EXPECT_EQ(Texts(on_stack), (Strings{"a", "b"}));
  char* joined = JoinAP(on_stack, '+');
  EXPECT_STREQ(joined, "a+b+");
  free(joined);
}

TEST(APListPlain, OwnsItemsThroughFreeAndNeverGrowsInPlace) {
  APLIST plain = MakePlain({"a", "b", "c", "d"});
  APLIST before = plain;
  // This text is on the stack, so a refused call must not have stored it: the truncation or
  // DestroyAP below would pass it to free().
  char extra[] = "e";
  // Growing would mean changing the array into a list, so adding is refused and the variable keeps
  // its address.
  EXPECT_EQ(AppendAP(&plain, extra), -1);
  EXPECT_EQ(plain, before);
  EXPECT_EQ(InsertAP(&plain, extra, 0), -1);
  EXPECT_EQ(CountAP(plain), 4);
  EXPECT_EQ(TruncateAP(plain, 3), 0);              // frees "d"
  EXPECT_EQ(RemoveAPItemFree(plain, plain[0]), 0);  // frees "a"
  EXPECT_EQ(Texts(plain), (Strings{"b", "c"}));
  DestroyAP(plain);                                 // frees "b", "c" and the array
}

TEST(APListPlain, GrowingMakesAListThatOwnsNothing) {
  APLIST plain = MakePlain({"a", "b"});
  // The item addresses are saved first because GrowAP releases the array. The new list does not
  // own the strings, so the test frees them at the end.
  char* a = static_cast<char*>(plain[0]);
  char* b = static_cast<char*>(plain[1]);
  APLIST list = GrowAP(plain, 2);  // the array itself is released
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(CheckAP(list), 0);
  EXPECT_EQ(GetAPHeader(list)->not_owned, 1);
  // Two items plus two extra slots; the plain array had no capacity of its own to start from.
  EXPECT_EQ(GetAPHeader(list)->capacity, 4);
  EXPECT_EQ(Texts(list), (Strings{"a", "b"}));
  DestroyAP(list);
  free(a);
  free(b);
}

TEST(APListPlain, OperationsThatNeedAList) {
  APLIST plain = MakePlain({"a", "b"});
  APLIST target = nullptr;
  char item[] = "z";
  EXPECT_EQ(ReplaceAP(plain, item, 0), -1);
  EXPECT_EQ(DeleteAPRange(plain, 1, 0), -1);
  EXPECT_EQ(RemoveAPString(plain, "a"), -1);
  EXPECT_EQ(FindAPString(plain, "a"), -1);
  EXPECT_EQ(DupAPStrings(plain), nullptr);
  EXPECT_EQ(AssignAPStrings(&target, plain), -1);
  EXPECT_EQ(ClearAP(plain), nullptr);
  // The destination is what fails here. A plain array is accepted as the source, as the
  // AppendAPList test shows.
  EXPECT_EQ(AppendAPList(&plain, plain), -1);
  EXPECT_EQ(SortedInsertAP(&plain, item, [](const void*, const void*) { return 0; }), -1);
  EXPECT_EQ(Texts(plain), (Strings{"a", "b"}));
  {
    LogCapture log(1);
    EXPECT_EQ(DumpAP(plain), -1);
    // A refused dump leaves the log empty, so the return value is the only sign of it.
    EXPECT_EQ(log.Text(), "");
  }
  DestroyAP(plain);
}

TEST(APListPlain, CopiesOfPlainArrays) {
  int one = 1, two = 2;
  void* ints[] = {&one, &two, nullptr};
  APLIST copy = CopyAP(ints);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], &one);
  // The copy holds the addresses of stack variables, so destroying it must release the block
  // alone.
  EXPECT_EQ(GetAPHeader(copy)->not_owned, 1);
  EXPECT_EQ(GetAPCount(copy), 2);
  DestroyAP(copy);

  // Copies the given number of bytes from each item, so every item must be at least that large.
  // These copies belong to the new list, unlike those of CopyAP.
  APLIST dup = DupAPItems(ints, sizeof(int));
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup[0], &one);
  EXPECT_EQ(*static_cast<int*>(dup[1]), 2);
  DestroyAP(dup);  // the byte copies go with it
  EXPECT_EQ(SearchAP(ints, &two, CompareInt), 1);
  // The result is the index after the equal item, 1 and not 0.
  EXPECT_EQ(LowerBoundAP(ints, &one, CompareInt), 1);
}

// ---- Insertion and deletion ---------------------------------------------------------

TEST(APListEdit, InsertAP) {
  // Valid positions run from 0 to the item count; index 3 in a list of three appends. A refused
  // index must leave both items and count alone.
  struct Case {
    int index;
    int result;
    Strings after;
  } cases[] = {
      {0, 0, {"x", "a", "b", "c"}}, {1, 0, {"a", "x", "b", "c"}},  {3, 0, {"a", "b", "c", "x"}},
      {4, -1, {"a", "b", "c"}},     {-1, -1, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    List list(MakeList({"a", "b", "c"}));  // capacity 4: no growth
    EXPECT_EQ(InsertAP(list.addr(), const_cast<char*>("x"), c.index), c.result);
    EXPECT_EQ(Texts(list.get()), c.after);
    EXPECT_EQ(GetAPCount(list.get()), static_cast<int>(c.after.size()));
  }
  // Insertion into a full list grows it.
  List full(MakeList({"a", "b"}, nullptr, 2));
  ASSERT_EQ(InsertAP(full.addr(), const_cast<char*>("x"), 0), 0);
  // One more item would need just 3 slots, but a full list doubles, from 2 to 4.
  EXPECT_EQ(GetAPHeader(full.get())->capacity, 4);
  EXPECT_EQ(Texts(full.get()), (Strings{"x", "a", "b"}));
}

TEST(APListEdit, InsertAPList) {
  struct Case {
    int index;
    int result;
    Strings after;
  } cases[] = {
      {0, 0, {"x", "y", "a", "b", "c"}},
      {1, 0, {"a", "x", "y", "b", "c"}},
      {3, 0, {"a", "b", "c", "x", "y"}},
      {4, -1, {"a", "b", "c"}},
      {-1, -1, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Capacity 3 with three items leaves no room, so each successful case moves the list as well
    // as shifting its tail.
    List list(MakeList({"a", "b", "c"}, nullptr, 3));
    List other(MakeList({"x", "y"}));
    EXPECT_EQ(InsertAPList(list.addr(), other.get(), c.index), c.result);
    EXPECT_EQ(Texts(list.get()), c.after);
    EXPECT_EQ(GetAPCount(list.get()), static_cast<int>(c.after.size()));
    EXPECT_EQ(list.get()[c.after.size()], nullptr);
  }
  List list(MakeList({"a", "b", "c"}));
  List empty(CreateAP(1, nullptr));
  // An empty source is a success that changes nothing, while a null one is an error. AppendAPList
  // differs: it returns -1 for both.
  EXPECT_EQ(InsertAPList(list.addr(), empty.get(), 1), 0);
  EXPECT_EQ(InsertAPList(list.addr(), nullptr, 1), -1);
  // The list inserted into itself: its items are taken before it moves.
  EXPECT_EQ(InsertAPList(list.addr(), list.get(), 1), 0);
  // The three items a, b, c go in after the first a, and the old tail b, c follows them.
  EXPECT_EQ(Texts(list.get()), (Strings{"a", "a", "b", "c", "b", "c"}));
}

TEST(APListEdit, AppendAPList) {
  List list(MakeList({"a"}));
  List other(MakeList({"b", "c", "d"}));
  EXPECT_EQ(AppendAPList(list.addr(), other.get()), 0);
  EXPECT_EQ(Texts(list.get()), (Strings{"a", "b", "c", "d"}));
  // Neither list owns its items, so sharing the pointers is harmless. Two owning lists would each
  // free the same item.
  EXPECT_EQ(list.get()[1], other.get()[0]) << "the same pointers, not copies";
  void* plain[] = {const_cast<char*>("e"), nullptr};
  EXPECT_EQ(AppendAPList(list.addr(), plain), 0);
  EXPECT_EQ(AppendAPList(list.addr(), list.get()), 0);
  // One item plus three gives 4, the plain array adds one to make 5, and appending the list to
  // itself doubles that to 10.
  EXPECT_EQ(CountAP(list.get()), 10);
  List empty(CreateAP(1, nullptr));
  EXPECT_EQ(AppendAPList(list.addr(), empty.get()), -1);
  EXPECT_EQ(AppendAPList(list.addr(), nullptr), -1);
  APLIST none = nullptr;
  // The destination has to exist already; a null variable is not filled with a new list.
  EXPECT_EQ(AppendAPList(&none, other.get()), -1);
}

TEST(APListEdit, DeleteAPRange) {
  struct Case {
    // The number of items comes before the index. The whole range must lie in the list, so 2 at
    // index 3 of four items fails and removes nothing, while a number of 0 or less succeeds
    // without effect.
    int number;
    int index;
    int result;
    Strings after;
  } cases[] = {
      {2, 1, 0, {"a", "d"}},  {1, 0, 0, {"b", "c", "d"}},       {1, 3, 0, {"a", "b", "c"}},
      {4, 0, 0, {}},          {2, 3, -1, {"a", "b", "c", "d"}}, {5, 0, -1, {"a", "b", "c", "d"}},
      {1, 4, -1, {"a", "b", "c", "d"}}, {1, -1, -1, {"a", "b", "c", "d"}},
      {0, 1, 0, {"a", "b", "c", "d"}},  {-2, 1, 0, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.number << " at " << c.index);
    List list(MakeList({"a", "b", "c", "d"}));
    EXPECT_EQ(DeleteAPRange(list.get(), c.number, c.index), c.result);
    EXPECT_EQ(Texts(list.get()), c.after);
    EXPECT_EQ(GetAPCount(list.get()), static_cast<int>(c.after.size()));
    EXPECT_EQ(GetAPHeader(list.get())->capacity, 4);
    // Every vacated slot is cleared, not just the first. With capacity 4 there are five slots, so
    // the loop runs up to and including index 4.
    for (int i = static_cast<int>(c.after.size()); i <= 4; ++i) EXPECT_EQ(list.get()[i], nullptr) << i;
  }
  EXPECT_EQ(DeleteAPRange(nullptr, 1, 0), -1);
}

TEST(APListEdit, TruncateRemoveFind) {
  List list(MakeList({"a", "b", "a", "c"}));
  EXPECT_EQ(TruncateAP(list.get(), -1), -1);
  // A length beyond the end is a success without effect; a negative one is refused.
  EXPECT_EQ(TruncateAP(list.get(), 9), 0);
  EXPECT_EQ(FindAPString(list.get(), "a"), 0);
  EXPECT_EQ(FindAPString(list.get(), "c"), 3);
  // The match is exact: another letter case or a trailing blank is a different text, and the first
  // match gives the index.
  EXPECT_EQ(FindAPString(list.get(), "A"), -1);
  EXPECT_EQ(FindAPString(list.get(), "c "), -1);
  // An absent text is a success here, whereas RemoveAPItem returns -1 for an absent pointer.
  // Callers cannot tell from this result whether something was removed.
  EXPECT_EQ(RemoveAPString(list.get(), "nothing"), 0);
  void* first_a = list.get()[0];
  EXPECT_EQ(RemoveAPItem(list.get(), first_a), 0);
  EXPECT_EQ(Texts(list.get()), (Strings{"b", "a", "c"}));
  EXPECT_EQ(GetAPCount(list.get()), 3);
  EXPECT_EQ(list.get()[3], nullptr);
  EXPECT_EQ(RemoveAPItem(list.get(), list.get()[2]), 0);
  EXPECT_EQ(Texts(list.get()), (Strings{"b", "a"}));
  char not_in_list[] = "b";
  EXPECT_EQ(RemoveAPItem(list.get(), not_in_list), -1);
  EXPECT_EQ(TruncateAP(list.get(), 0), 0);
  EXPECT_EQ(CountAP(list.get()), 0);
  // The pointer is still valid, since it belongs to a literal, but the list is empty by now.
  EXPECT_EQ(RemoveAPItem(list.get(), first_a), -1);
  EXPECT_EQ(RemoveAPItem(nullptr, first_a), -1);
  EXPECT_EQ(TruncateAP(nullptr, 0), -1);
}

// ---- Sorted lists ------------------------------------------------------------------

TEST(APListSorted, SearchAndLowerBound) {
  static int v[] = {0, 1, 2, 3, 4};
  List list(CreateAP(4, nullptr));
  // Yields the values 1, 2, 2, 3, sorted as the searches need. The repeated 2 is there to show how
  // equal items are treated.
  for (int i : {1, 2, 2, 3}) ASSERT_EQ(AppendAP(list.addr(), &v[i]), 0);
  struct Case {
    int key;
    // The expected index is that of the first item greater than the key: for 2 it is 3, past both
    // equal items, and for 4 it is the item count.
    int lower_bound;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 4}};
  for (const auto& c : cases) EXPECT_EQ(LowerBoundAP(list.get(), &c.key, CompareInt), c.lower_bound) << c.key;

  int key = 2;
  int found = SearchAP(list.get(), &key, CompareInt);
  // With equal items the search may stop at either one, so code must not rely on getting the
  // first.
  EXPECT_TRUE(found == 1 || found == 2) << found;
  key = 3;
  EXPECT_EQ(SearchAP(list.get(), &key, CompareInt), 3);
  key = 1;
  EXPECT_EQ(SearchAP(list.get(), &key, CompareInt), 0);
  key = 5;
  EXPECT_EQ(SearchAP(list.get(), &key, CompareInt), -1);

  List empty(CreateAP(1, nullptr));
  // An empty list gives 0, a usable position for inserting, while a null list gives -1.
  EXPECT_EQ(LowerBoundAP(empty.get(), &key, CompareInt), 0);
  EXPECT_EQ(SearchAP(empty.get(), &key, CompareInt), -1);
  EXPECT_EQ(LowerBoundAP(nullptr, &key, CompareInt), -1);
  EXPECT_EQ(SearchAP(nullptr, &key, CompareInt), -1);
}

TEST(APListSorted, SortedInsertAfterEqualItems) {
  static int v[] = {5, 1, 3, 3, 2, 4};
  List list(CreateAP(0, nullptr));
  std::vector<int> indexes;
  // The reference matters, because the list keeps the address of each array element. The 5 and 1
  // go in at 0, the 3s at 1 and 2, the 2 at 1, and the 4 at 4, just before the 5.
  for (int& x : v) indexes.push_back(SortedInsertAP(list.addr(), &x, CompareInt));
  EXPECT_EQ(indexes, (std::vector<int>{0, 0, 1, 2, 1, 4}));
  std::vector<int> values;
  for (int i = 0; list.get()[i] != nullptr; ++i) values.push_back(*static_cast<int*>(list.get()[i]));
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 3, 4, 5}));
  EXPECT_EQ(list.get()[2], &v[2]) << "the earlier 3 stays first";
  EXPECT_EQ(list.get()[3], &v[3]);
}

// ---- Copies ------------------------------------------------------------------------

TEST(APListCopy, CopyAPSharesItems) {
  List source(MakeList({"a", "b", "c"}, CountingFree, 8));
  List copy(CopyAP(source.get()));
  ASSERT_NE(copy.get(), nullptr);
  APHeader* h = GetAPHeader(copy.get());
  // The capacity follows the three items, not the source's 8.
  EXPECT_EQ(h->capacity, 3);
  EXPECT_EQ(h->count, 3);
  // Only the source frees the shared strings. The copy is declared later and so destroyed first,
  // before its pointers lose their targets.
  EXPECT_EQ(h->not_owned, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.get()[i], source.get()[i]);
  List empty_source(CreateAP(5, nullptr));
  List empty(CopyAP(empty_source.get()));
  EXPECT_EQ(GetAPHeader(empty.get())->capacity, 1);
  EXPECT_EQ(CopyAP(nullptr), nullptr);
}

TEST(APListCopy, DupAndAssignStrings) {
  g_freed = 0;
  List source(MakeList({"a", "b"}, CountingFree, 6));
  List dup(DupAPStrings(source.get()));
  ASSERT_NE(dup.get(), nullptr);
  // Unlike CopyAP, this keeps the capacity of the source, 6 for two strings.
  EXPECT_EQ(GetAPHeader(dup.get())->capacity, 6);
  EXPECT_EQ(GetAPCount(dup.get()), 2);
  EXPECT_NE(dup.get()[0], source.get()[0]);
  EXPECT_EQ(Texts(dup.get()), (Strings{"a", "b"}));

  List target(MakeList({"old1", "old2", "old3"}, CountingFree));
  EXPECT_EQ(AssignAPStrings(target.addr(), source.get()), 0);
  EXPECT_EQ(g_freed, 3) << "the old target is destroyed";
  EXPECT_EQ(Texts(target.get()), (Strings{"a", "b"}));
  // Works only if the strings are duplicated before the old target is destroyed; in the other
  // order the source would already be gone.
  EXPECT_EQ(AssignAPStrings(target.addr(), target.get()), 0) << "assigning a list to itself";
  EXPECT_EQ(Texts(target.get()), (Strings{"a", "b"}));
  APLIST none = nullptr;
  EXPECT_EQ(AssignAPStrings(&none, source.get()), 0);
  EXPECT_EQ(Texts(none), (Strings{"a", "b"}));
  DestroyAP(none);
}

struct Flat {
  int32_t id;
  char name[12];
};

TEST(APListCopy, DupAPItemsCopiesBytesAndFreesThemItself) {
  g_freed = 0;
  List source(CreateAP(0, CountingFree));
  for (int i = 0; i < 3; ++i) {
    auto* f = static_cast<Flat*>(calloc(1, sizeof(Flat)));
    // The record was zeroed by calloc, so the bytes after the short name are defined and memcmp
    // can compare whole records. It contains no pointers, so a byte copy is a complete copy.
    f->id = i;
    snprintf(f->name, sizeof f->name, "n%d", i);
    ASSERT_EQ(AppendAP(source.addr(), f), 0);
  }
  APLIST dup = DupAPItems(source.get(), sizeof(Flat));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(GetAPHeader(dup)->capacity, 3);
  EXPECT_EQ(GetAPCount(dup), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(dup[i], source.get()[i]);
    EXPECT_EQ(memcmp(dup[i], source.get()[i], sizeof(Flat)), 0);
  }
  DestroyAP(dup);
  EXPECT_EQ(g_freed, 0) << "the copies are freed with free(), not the source's callback";
  EXPECT_EQ(DupAPItems(nullptr, 4), nullptr);
  // An item size of 0 is refused, so no list of empty copies is made.
  EXPECT_EQ(DupAPItems(source.get(), 0), nullptr);
}

// ---- Reverse, join, split, tokenize ---------------------------------------------------

TEST(APListText, ReverseAP) {
  struct Case {
    std::vector<const char*> in;
    Strings out;
  } cases[] = {{{"a", "b", "c"}, {"c", "b", "a"}}, {{"a", "b", "c", "d"}, {"d", "c", "b", "a"}},
               {{"a"}, {"a"}}, {{}, {}}};
  for (const auto& c : cases) {
    List list(MakeList(c.in));
    // The list is reversed in place: the result is the pointer that was passed in, not a second
    // list to destroy.
    EXPECT_EQ(ReverseAP(list.get()), list.get());
    EXPECT_EQ(Texts(list.get()), c.out);
  }
  EXPECT_EQ(ReverseAP(nullptr), nullptr);
}

TEST(APListText, JoinAP) {
  struct Case {
    std::vector<const char*> in;
    // An int, so that -1 can stand for no separator; 0xFF has the same effect. Otherwise the
    // separator follows each item, the last included, and empty items count too: "", "x", "" with
    // ':' gives ":x::".
    int separator;
    const char* out;  // NULL: no string
  } cases[] = {
      {{"a", "b"}, ',', "a,b,"}, {{"a", "b"}, -1, "ab"},   {{"a", "b"}, 0xFF, "ab"},
      {{"one"}, ' ', "one "},    {{"", "x", ""}, ':', ":x::"}, {{}, ',', nullptr},
  };
  for (const auto& c : cases) {
    List list(MakeList(c.in));
    char* joined = JoinAP(list.get(), c.separator);
    if (c.out == nullptr) {
      EXPECT_EQ(joined, nullptr);
    } else {
      EXPECT_STREQ(joined, c.out);
    }
    // The joined text is a separate heap string for the caller to free. A null result may be
    // passed to free() as well.
    free(joined);
  }
  EXPECT_EQ(JoinAP(nullptr, ','), nullptr);
}

TEST(APListText, SplitCharsToAP) {
  struct Case {
    const char* text;
    // Each character is a separator by itself, and runs or separators at the ends give no empty
    // items. An empty set leaves the text whole, while a null set gives an empty list.
    const char* set;
    Strings items;
  } cases[] = {
      {",a,,b,", ",", {"a", "b"}},  {"a,,b", ",", {"a", "b"}},  {"a b;c", " ;", {"a", "b", "c"}},
      {",,,", ",", {}},              {"", ",", {}},              {"abc", "", {"abc"}},
      {"", "", {}},                  {nullptr, ",", {}},         {"a,b", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    List list(SplitCharsToAP(c.text, c.set));
    // Null or empty text also gives a list and not null, so a null result is left to mean failure.
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(Texts(list.get()), c.items);
    APHeader* h = GetAPHeader(list.get());
    EXPECT_EQ(h->free_proc, free);
    // There is room for at least ten items even when few or none are found.
    EXPECT_GE(h->capacity, 10);
  }
}

TEST(APListText, TokenizeToAP) {
  struct Case {
    const char* text;
    // Characters of this set are skipped outside quotes and do not end the token. The set is
    // consulted before the stop and separator sets.
    const char* drop;
    const char* stop;
    // A separator closes the token before it, so a leading or doubled one gives an empty item. One
    // at the very end opens no further item: ",a,,b," gives four.
    const char* separators;
    // An escape at the end of the text has nothing to protect and simply disappears, so "a\" gives
    // "a".
    const char* escapes;
    const char* open;
    // When null, the opening character also closes the quote. A closing character outside a quote
    // is ordinary text, and a quote left open runs to the end of the text.
    const char* close;
    // When nonzero, the characters that would be removed stay in the items. They still act, so a
    // separator ends its token but is kept as that token's last character.
    int keep;
    Strings items;
  } cases[] = {
      // Separators give empty items; empty runs on a split set do not.
      {"a,,b", nullptr, nullptr, ",", nullptr, nullptr, nullptr, 0, {"a", "", "b"}},
      {",a,,b,", nullptr, nullptr, ",", nullptr, nullptr, nullptr, 0, {"", "a", "", "b"}},
      // Drop characters vanish, the token goes on.
      {"a b,c d", " ", nullptr, ",", nullptr, nullptr, nullptr, 0, {"ab", "cd"}},
      // Quotes protect separators and drop characters and are dropped.
      {"\"a, b\",c", " ", nullptr, ",", nullptr, "\"", nullptr, 0, {"a, b", "c"}},
      {"x\"\"y", nullptr, nullptr, ",", nullptr, "\"", nullptr, 0, {"xy"}},
      {"\"a,b", nullptr, nullptr, ",", nullptr, "\"", nullptr, 0, {"a,b"}},
      {"[a,b],c", nullptr, nullptr, ",", nullptr, "[", "]", 0, {"a,b", "c"}},
      {"]a,b", nullptr, nullptr, ",", nullptr, "[", "]", 0, {"]a", "b"}},
      // Escapes make the next character literal, quotes and escapes included.
      {"a\\,b,c", nullptr, nullptr, ",", "\\", nullptr, nullptr, 0, {"a,b", "c"}},
      {"\\\"x\\\"", nullptr, nullptr, ",", "\\", "\"", nullptr, 0, {"\"x\""}},
      {"a\\\\b", nullptr, nullptr, ",", "\\", nullptr, nullptr, 0, {"a\\b"}},
      {"a\\", nullptr, nullptr, ",", "\\", nullptr, nullptr, 0, {"a"}},
      // A stop character ends the token and the tokenizing.
      {"a,b;c,d", nullptr, ";", ",", nullptr, nullptr, nullptr, 0, {"a", "b"}},
      {"a,;b", nullptr, ";", ",", nullptr, nullptr, nullptr, 0, {"a"}},
      {"\"a;b\";c", nullptr, ";", ",", nullptr, "\"", nullptr, 0, {"a;b"}},
      // Drop wins over stop, stop over separator.
      {"a;b", ";", ";", ";", nullptr, nullptr, nullptr, 0, {"ab"}},
      {"a;b", nullptr, ";", ";", nullptr, nullptr, nullptr, 0, {"a"}},
      // Keep: dropped characters stay; separators and stops close their token.
      {"\"a, b\",c", " ", nullptr, ",", nullptr, "\"", nullptr, 1, {"\"a, b\",", "c"}},
      {"a b", " ", nullptr, nullptr, nullptr, nullptr, nullptr, 1, {"a b"}},
      {"a;b", nullptr, ";", nullptr, nullptr, nullptr, nullptr, 1, {"a;"}},
      {"a\\,b", nullptr, nullptr, ",", "\\", nullptr, nullptr, 1, {"a\\,b"}},
      {"a,,b", nullptr, nullptr, ",", nullptr, nullptr, nullptr, 1, {"a,", ",", "b"}},
      // No sets at all: the text is one token.
      {"plain text", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {"plain text"}},
      {"", nullptr, nullptr, ",", nullptr, nullptr, nullptr, 0, {}},
      {nullptr, nullptr, nullptr, ",", nullptr, nullptr, nullptr, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.text != nullptr ? c.text : "(null)") << " keep=" << c.keep);
    List list(TokenizeToAP(c.text, c.drop, c.stop, c.separators, c.escapes, c.open, c.close, c.keep));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(Texts(list.get()), c.items);
    EXPECT_EQ(GetAPHeader(list.get())->free_proc, free);
  }
}

// ---- Files and the log ----------------------------------------------------------------

TEST(APListLog, WriteAPToFile) {
  zqtest::TempDir dir;
  std::string path = dir.file("list.txt");
  // The old content is longer than the new, so writing without truncating the file first would
  // leave a tail behind.
  ASSERT_TRUE(zqtest::WriteFile(path, "an older and much longer text\nthat must go\n"));
  List list(MakeList({"alpha", "", "beta gamma"}));
  {
    LogCapture log(1);
    EXPECT_EQ(WriteAPToFile(list.get(), path.c_str()), 0);
    EXPECT_NE(log.Text().find("WriteAPToFile: " + path), std::string::npos) << log.Text();
  }
  EXPECT_EQ(zqtest::ReadFile(path), "alpha\n\nbeta gamma\n");
  std::string lines;
  ASSERT_EQ(zqtest::RunShell("wc -l < '" + path + "'", &lines), 0);
  // wc counts newline characters, so 3 also proves that the last line is ended and that the empty
  // item has a line of its own.
  EXPECT_EQ(std::stoi(lines), 3);

  List empty(CreateAP(1, nullptr));
  // An empty list is a success that leaves an empty file, so the earlier lines are gone.
  EXPECT_EQ(WriteAPToFile(empty.get(), path.c_str()), 0);
  EXPECT_EQ(zqtest::ReadFile(path), "");
  void* plain[] = {const_cast<char*>("p"), nullptr};
  EXPECT_EQ(WriteAPToFile(plain, path.c_str()), 0);
  EXPECT_EQ(zqtest::ReadFile(path), "p\n");

  LogCapture log(1);
  EXPECT_EQ(WriteAPToFile(list.get(), dir.file("missing/list.txt").c_str()), -1);
  EXPECT_EQ(WriteAPToFile(nullptr, path.c_str()), -1);
  // This Linux device opens normally but fails writes for lack of space. With buffered output the
  // error may appear only at the flush or close, so those results count as well.
  EXPECT_EQ(WriteAPToFile(list.get(), "/dev/full"), -1) << "a failed write is no success";
}

TEST(APListLog, DumpAP) {
  List list(MakeList({"a", "b c"}));
  LogCapture log(1);
  EXPECT_EQ(DumpAP(list.get()), 0);
  std::string text = log.Text();
  size_t first = text.find("Item: 0 -> >a<");
  size_t second = text.find("Item: 1 -> >b c<");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  // The items must be logged in list order, each with its index and with marks around the text
  // that make blanks at its ends visible.
  EXPECT_LT(first, second);
  EXPECT_EQ(DumpAP(nullptr), -1);
}

TEST(APListLog, ValidateAPLogsTheWholePointer) {
  APLIST plain = MakePlain({});
  char expected[64];
  // The expected text is built from the full pointer value in uppercase hexadecimal, so an address
  // shortened to 32 bits would not match.
  snprintf(expected, sizeof expected, "FATAL - Invalid APLIST pointer!( %lX)",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(plain)));
  List list(CreateAP(1, nullptr));
  LogCapture log(1);
  EXPECT_EQ(ValidateAP(list.get()), 0);
  // Null is reported through the return value alone; only a non-null pointer that is no list
  // causes the log entry below.
  EXPECT_EQ(ValidateAP(nullptr), -1);
  EXPECT_EQ(log.Text(), "") << "valid lists and NULL are not logged";
  EXPECT_EQ(ValidateAP(plain), -1);
  EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  DestroyAP(plain);
}

// ---- Out of memory ----------------------------------------------------------------------

TEST(APListMemory, FailedGrowthKeepsTheList) {
  g_freed = 0;
  // Capacity 1 is used up by "a", so each attempt to add something below has to allocate a new
  // block.
  List list(MakeList({"a"}, CountingFree, 1));
  APLIST before = list.get();
  // Created before the failing scope begins, because MakeList could not allocate a list inside it.
  List other(MakeList({"x", "y"}));
  static int key = 1;
  {
    FailingAllocation fail;
    char* item = strdup("b");
    EXPECT_EQ(AppendAP(list.addr(), item), -1);
    EXPECT_EQ(list.get(), before) << "the caller keeps the old list";
    EXPECT_EQ(CheckAP(list.get()), 0);
    // A failed append does not take the item, so it still belongs to the caller, who has to free
    // it.
    free(item);
    EXPECT_EQ(InsertAP(list.addr(), other.get()[0], 0), -1);
    EXPECT_EQ(InsertAPList(list.addr(), other.get(), 1), -1);
    EXPECT_EQ(AppendAPList(list.addr(), other.get()), -1);
    EXPECT_EQ(SortedInsertAP(list.addr(), &key, [](const void*, const void*) { return -1; }), -1);
    EXPECT_EQ(list.get(), before);
    EXPECT_EQ(Texts(list.get()), (Strings{"a"}));
    EXPECT_EQ(GetAPCount(list.get()), 1);
    EXPECT_EQ(GrowAP(list.get(), 1), nullptr);
    EXPECT_EQ(CheckAP(list.get()), 0) << "a failed grow leaves the source";
    EXPECT_EQ(CreateAP(4, nullptr), nullptr);
    EXPECT_EQ(CopyAP(list.get()), nullptr);
    EXPECT_EQ(DupAPStrings(list.get()), nullptr);
    EXPECT_EQ(DupAPItems(list.get(), 2), nullptr);
    EXPECT_EQ(SplitCharsToAP("a,b", ","), nullptr);
    // A plain array comes straight from calloc, which the hook does not affect, so it can still be
    // made here.
    APLIST target = MakePlain({"t"});
    EXPECT_EQ(AssignAPStrings(&target, list.get()), -1);
    // This failure does not keep the old target: the variable ends up null. Callers that need the
    // previous strings must hold their own copy.
    EXPECT_EQ(target, nullptr);
  }
  EXPECT_EQ(g_freed, 0);
  // With the hook removed the same list grows normally, so the failed attempts left its header and
  // items usable.
  ASSERT_EQ(AppendAP(list.addr(), strdup("b")), 0);
  EXPECT_EQ(Texts(list.get()), (Strings{"a", "b"}));
}

}  // namespace
