// Paged object lists without a screen: loading on demand through fake
// loaders, the timed first load on a fake clock, regions and capacity,
// seeks, adding, hidden objects, ownership, and the record checks.
// (Status-line texts go to standard error without a screen.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ui/univ.h"
#include "runtime/logger.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::PtyScreen;

// A fake loader: objects "obj N" until `limit` have been made (-1: never
// ends); each call advances the fake clock by `cost_ms`.
struct FakeSource {
  int made = 0;
  int limit = 0;
  int64_t cost_ms = 0;
  int calls = 0;
};
FakeSource g_source;
int64_t g_now = 0;

int64_t FakeClock() { return g_now; }

DispObjPtr FakeLoader(UNIV*) {
  ++g_source.calls;
  g_now += g_source.cost_ms;
  if (g_source.limit >= 0 && g_source.made >= g_source.limit) return nullptr;
  return DispObjNew(("obj " + std::to_string(g_source.made++)).c_str());
}

class Univ : public testing::Test {
 protected:
  void SetUp() override {
    log_level = 200;
    g_source = FakeSource{};
    g_now = 1000000;
    UnivSetClock(FakeClock);
  }
  void TearDown() override { UnivSetClock(nullptr); }

  static UnivPtr Loaded(int regions, int per_region, int limit) {
    g_source.limit = limit;
    UnivPtr list = UnivCreate(regions, per_region, nullptr);
    list->loader = FakeLoader;
    return list;
  }
  static std::vector<std::string> Texts(DISPOBJ** objs, int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(objs[i]->text);
    return texts;
  }
};

TEST_F(Univ, CreateRefusesBadSizes) {
  EXPECT_EQ(UnivCreate(0, 10, nullptr), nullptr);
  EXPECT_EQ(UnivCreate(10, 0, nullptr), nullptr);
  EXPECT_EQ(UnivCreate(70000, 70000, nullptr), nullptr);  // beyond 32 bits
  UnivPtr list = UnivCreate(10, 1000, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->capacity, 10000);
  EXPECT_EQ(list->region_count, 1);
  EXPECT_EQ(list->free_slots, 1000);
  EXPECT_EQ(list->time_limit, 2);
  EXPECT_EQ(list->end, 0);
}

TEST_F(Univ, LoaderWithNothingEndsTheListAtOnce) {
  UnivPtr list = Loaded(10, 1000, 0);
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(list->end, 1);
  EXPECT_EQ(list->total, 0);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(g_source.calls, 1);  // the end is known: the loader is not asked again

  // Without a loader at all, likewise.
  UnivPtr bare = UnivCreate(1, 10, nullptr);
  EXPECT_EQ(UnivNextObj(bare.get()), nullptr);
  EXPECT_EQ(bare->end, 1);
  EXPECT_EQ(bare->total, 0);
}

TEST_F(Univ, ExactlyOneRegionOfObjects) {
  // 1000 a region and exactly 1000 objects: the 1000th comes, then the end.
  UnivPtr list = Loaded(10, 1000, 1000);
  for (int i = 0; i < 1000; ++i) {
    DISPOBJ* obj = UnivNextObj(list.get());
    ASSERT_NE(obj, nullptr) << i;
    EXPECT_EQ(obj->position, i);
  }
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(list->end, 1);
  EXPECT_EQ(list->total, 1000);
  EXPECT_EQ(list->count, 1000);
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
}

TEST_F(Univ, FullListEndsAfterItsLastObject) {
  // One region of 1000 and a loader with more: the list ends at its
  // capacity, and reading on gives nothing (never the last object again).
  UnivPtr list = Loaded(1, 1000, -1);
  DISPOBJ* last = nullptr;
  for (int i = 0; i < 1000; ++i) ASSERT_NE(last = UnivNextObj(list.get()), nullptr) << i;
  EXPECT_EQ(last->text, "obj 999");
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(list->end, 1);
  EXPECT_EQ(list->total, 1000);

  // The same where the end was found in an earlier load: a list whose last
  // object closes a region.
  g_source = FakeSource{};
  UnivPtr two = Loaded(3, 4, 8);
  two->batch = 12;
  two->time_limit = 0;
  for (int i = 0; i < 8; ++i) ASSERT_NE(UnivNextObj(two.get()), nullptr) << i;
  EXPECT_EQ(two->end, 1);
  EXPECT_EQ(UnivNextObj(two.get()), nullptr);
  EXPECT_EQ(UnivNextObj(two.get()), nullptr);
}

TEST_F(Univ, SlowFirstLoadStopsAtTheTimeLimitAndSetsTheBatch) {
  // 0.3 s an object: the timed first load stops after 2 s with 7 objects.
  g_source.cost_ms = 300;
  UnivPtr list = Loaded(10, 1000, -1);
  testing::internal::CaptureStderr();
  DISPOBJ* first = UnivNextObj(list.get());
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "obj 0");
  EXPECT_NE(said.find("Enough time has elapsed now ..."), std::string::npos) << said;
  EXPECT_EQ(g_source.calls, 7);
  EXPECT_EQ(list->count, 7);
  EXPECT_EQ(list->batch, 7);
  EXPECT_EQ(list->time_limit, 0);

  // Later loads bring 7 each, however long they take.
  g_source.cost_ms = 5000;
  for (int i = 1; i < 8; ++i) ASSERT_NE(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(g_source.calls, 14);
  EXPECT_EQ(list->count, 14);
  for (int i = 8; i < 15; ++i) ASSERT_NE(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(g_source.calls, 21);
}

TEST_F(Univ, QuickFirstLoadTakesAWholeRegion) {
  UnivPtr list = Loaded(10, 100, -1);
  testing::internal::CaptureStderr();
  ASSERT_NE(UnivNextObj(list.get()), nullptr);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Enough time"), std::string::npos) << said;
  EXPECT_EQ(list->count, 100);
  EXPECT_EQ(list->batch, 100);
  EXPECT_EQ(list->region_count, 1);

  // Loading into a later region says so, and adds the region.
  ASSERT_EQ(UnivSeek(list.get(), 100), 0);
  testing::internal::CaptureStderr();
  DISPOBJ* obj = UnivNextObj(list.get());
  said = testing::internal::GetCapturedStderr();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->text, "obj 100");
  EXPECT_NE(said.find("Loading items ..."), std::string::npos) << said;
  EXPECT_EQ(list->region_count, 2);
  EXPECT_EQ(list->count, 200);
  EXPECT_EQ(list->free_slots, 0);
}

TEST_F(Univ, EveryObjectSitsAtItsPosition) {
  // A seek well beyond what is loaded: batches come until it is reached.
  UnivPtr list = Loaded(10, 10, -1);
  list->batch = 4;
  list->time_limit = 0;
  ASSERT_EQ(UnivSeek(list.get(), 25), 0);
  DISPOBJ* obj = UnivNextObj(list.get());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->text, "obj 25");
  EXPECT_EQ(obj->position, 25);
  EXPECT_EQ(list->count, 28);
  for (int p = 0; p < list->count; ++p) {
    DISPOBJ* at = UnivObjAt(list.get(), p);
    ASSERT_NE(at, nullptr) << p;
    EXPECT_EQ(at->position, p);
    EXPECT_EQ(at->text, "obj " + std::to_string(p));
  }
  int pos = -1;
  UnivGetPos(list.get(), &pos);
  EXPECT_EQ(pos, 26);
  EXPECT_EQ(UnivCurrent(list.get())->text, "obj 26");
}

TEST_F(Univ, GetObjsSkipsHiddenObjects) {
  UnivPtr list = Loaded(10, 1000, 50);
  DISPOBJ* objs[10] = {};
  int n = -1;
  ASSERT_EQ(UnivGetObjs(list.get(), 1, 10, objs, &n), 0);
  ASSERT_EQ(n, 10);
  objs[2]->mark = DOBJ_HIDDEN;
  ASSERT_EQ(UnivGetObjs(list.get(), 1, 10, objs, &n), 0);
  ASSERT_EQ(n, 10);
  EXPECT_EQ(Texts(objs, n), (std::vector<std::string>{"obj 0", "obj 1", "obj 3", "obj 4", "obj 5", "obj 6",
                                                      "obj 7", "obj 8", "obj 9", "obj 10"}));
  // Near the end fewer come; beyond it the seek fails.
  ASSERT_EQ(UnivGetObjs(list.get(), 46, 10, objs, &n), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(list->total, 50);
  EXPECT_EQ(UnivGetObjs(list.get(), 51, 10, objs, &n), -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(UnivGetObjs(list.get(), 0, 10, objs, &n), -1);
  EXPECT_EQ(n, 0);
}

TEST_F(Univ, SeeksOutsideTheListFailAndKeepThePosition) {
  UnivPtr list = Loaded(2, 10, -1);
  ASSERT_EQ(UnivSeek(list.get(), 5), 0);
  struct Case {
    const char* what;
    int (*seek)(UNIV*);
  };
  const Case cases[] = {
      {"at the capacity", [](UNIV* l) { return UnivSeek(l, 20); }},
      {"far beyond", [](UNIV* l) { return UnivSeek(l, 1 << 30); }},
      {"negative", [](UNIV* l) { return UnivSeek(l, -2); }},
      {"relative beyond", [](UNIV* l) { return UnivSeekRel(l, 15); }},
      {"relative before the start", [](UNIV* l) { return UnivSeekRel(l, -6); }},
      {"whence 0 negative", [](UNIV* l) { return UnivSeekWhence(l, -1, 0); }},
      {"whence 0 beyond", [](UNIV* l) { return UnivSeekWhence(l, 20, 0); }},
      {"whence 2 positive", [](UNIV* l) { return UnivSeekWhence(l, 1, 2); }},
      {"whence 2 on nothing held", [](UNIV* l) { return UnivSeekWhence(l, 0, 2); }},
      {"last of nothing held", [](UNIV* l) { return UnivLast(l); }},
      {"unknown whence", [](UNIV* l) { return UnivSeekWhence(l, 0, 3); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.seek(list.get()), -1) << c.what;
    int pos = -1;
    UnivGetPos(list.get(), &pos);
    EXPECT_EQ(pos, 5) << c.what;
  }
  EXPECT_EQ(list->region_count, 1);  // no region was made for a failed seek

  // Once the end is known, the total bounds seeks.
  UnivPtr ended = Loaded(10, 10, 12);
  DISPOBJ* objs[20];
  int n = 0;
  UnivGetObjs(ended.get(), 1, 20, objs, &n);
  ASSERT_EQ(n, 12);
  ASSERT_EQ(UnivSeek(ended.get(), 3), 0);
  EXPECT_EQ(UnivSeek(ended.get(), 12), -1);
  EXPECT_EQ(UnivSeek(ended.get(), 11), 0);
  EXPECT_EQ(UnivSeek(ended.get(), 95), -1);
  int pos = -1;
  UnivGetPos(ended.get(), &pos);
  EXPECT_EQ(pos, 11);
}

TEST_F(Univ, SeeksInsideTheList) {
  UnivPtr list = Loaded(5, 10, 30);
  DISPOBJ* objs[30];
  int n = 0;
  UnivGetObjs(list.get(), 1, 30, objs, &n);
  ASSERT_EQ(n, 30);
  auto at = [&] {
    int pos = -1;
    UnivGetPos(list.get(), &pos);
    return pos;
  };
  EXPECT_EQ(UnivSeek(list.get(), 17), 0);
  EXPECT_EQ(at(), 17);
  EXPECT_EQ(list->region_index, 1);
  EXPECT_EQ(list->offset, 7);
  EXPECT_EQ(UnivSeekRel(list.get(), -4), 0);
  EXPECT_EQ(at(), 13);
  EXPECT_EQ(UnivSeekWhence(list.get(), 2, 1), 0);
  EXPECT_EQ(at(), 15);
  EXPECT_EQ(UnivSeekWhence(list.get(), 4, 0), 0);
  EXPECT_EQ(at(), 4);
  EXPECT_EQ(UnivSeekWhence(list.get(), 0, 2), 0);  // the last object held
  EXPECT_EQ(at(), 29);
  EXPECT_EQ(UnivSeekWhence(list.get(), -3, 2), 0);
  EXPECT_EQ(at(), 26);
  EXPECT_EQ(UnivLast(list.get()), 0);
  EXPECT_EQ(at(), 29);
  EXPECT_EQ(UnivCurrent(list.get())->text, "obj 29");
  EXPECT_EQ(UnivRewind(list.get()), 0);
  EXPECT_EQ(at(), 0);
  // UnivObjAt leaves the position alone; the end marker is no object.
  EXPECT_EQ(UnivObjAt(list.get(), 22)->text, "obj 22");
  EXPECT_EQ(UnivObjAt(list.get(), 30), nullptr);
  EXPECT_EQ(UnivObjAt(list.get(), 49), nullptr);
  EXPECT_EQ(UnivObjAt(list.get(), -1), nullptr);
  EXPECT_EQ(at(), 0);
}

TEST_F(Univ, AddObjAppendsAndRefusesAnOccupiedSlot) {
  UnivPtr list = UnivCreate(2, 3, nullptr);
  for (int i = 0; i < 6; ++i) {
    DispObjPtr obj = DispObjNew(("added " + std::to_string(i)).c_str());
    ASSERT_EQ(UnivAddObj(list.get(), obj.get()), 0) << i;
    EXPECT_EQ(obj->position, i);
    obj.release();  // the list has it now
  }
  EXPECT_EQ(list->count, 6);
  EXPECT_EQ(list->region_count, 2);
  EXPECT_EQ(list->free_slots, 0);
  int pos = -1;
  UnivGetPos(list.get(), &pos);
  EXPECT_EQ(pos, 0);  // the current position stays
  DispObjPtr extra = DispObjNew("extra");
  EXPECT_EQ(UnivAddObj(list.get(), extra.get()), -1);  // full

  // The end marker occupies the slot after the last object of a list whose
  // loader reported the end.
  UnivPtr ended = Loaded(1, 10, 2);
  while (UnivNextObj(ended.get()) != nullptr) {
  }
  uitest::PtyScreen pty;
  std::string line1, line2;
  uitest::ScriptKeys({' '}, [&](int) {
    int row = PtyScreen::RowOf("UnivAddObj: While adding a object, encountered another");
    line1 = row >= 0 ? PtyScreen::Trimmed(row) : "";
    line2 = row >= 0 ? PtyScreen::Trimmed(row + 1) : "";
  });
  EXPECT_EQ(UnivAddObj(ended.get(), extra.get()), -1);
  EXPECT_NE(line1, "");
  EXPECT_NE(line2.find("Happend for item: 2 (region: 0, offset: 2)"), std::string::npos) << line2;
  EXPECT_EQ(uitest::ScriptReads(), 1);
  EXPECT_EQ(ended->count, 2);
}

TEST_F(Univ, ObjectsKeepTheirDataAndAListAddedToGrowsItsTotal) {
  struct Record {
    int32_t job;
    char name[12];
  } record{42, "backup"};
  UnivPtr list = UnivCreate(1, 10, nullptr);
  DispObjPtr obj = DispObjNew("row", &record, sizeof record);
  ASSERT_NE(obj->data, nullptr);
  record.job = 7;  // the object holds a copy
  EXPECT_EQ(static_cast<Record*>(obj->data.get())->job, 42);
  EXPECT_STREQ(static_cast<Record*>(obj->data.get())->name, "backup");
  ASSERT_EQ(UnivAddObj(list.get(), obj.release()), 0);
  // No loader: reading on ends the list, and adding again grows its total.
  EXPECT_NE(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(UnivNextObj(list.get()), nullptr);
  EXPECT_EQ(list->total, 1);
  ASSERT_EQ(UnivAddObj(list.get(), DispObjNew("second").release()), 0);
  EXPECT_EQ(list->total, 2);
  EXPECT_EQ(UnivSeek(list.get(), 1), 0);
  EXPECT_EQ(UnivNextObj(list.get())->text, "second");
}

int g_freed = 0;
void CountingFree(DISPOBJ* obj) {
  ++g_freed;
  DispObjFree(obj);
}

TEST_F(Univ, RegionsFreeTheirObjectsUnlessNotOwned) {
  g_freed = 0;
  {
    UnivPtr list = UnivCreate(3, 2, CountingFree);
    list->loader = FakeLoader;
    g_source.limit = 5;
    while (UnivNextObj(list.get()) != nullptr) {
    }
    EXPECT_EQ(list->region_count, 3);
  }
  EXPECT_EQ(g_freed, 5);  // every region frees through the list's procedure, the end marker not

  // A list that shares another's objects frees none of them.
  g_freed = 0;
  UnivPtr owner = UnivCreate(2, 2, CountingFree);
  for (int i = 0; i < 4; ++i) UnivAddObj(owner.get(), DispObjNew("o").release());
  UnivPtr shared = UnivCreate(2, 2, CountingFree);
  UnivSetNotOwned(shared.get());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(UnivAddObj(shared.get(), UnivObjAt(owner.get(), i)), 0) << i;
  EXPECT_EQ(shared->region_count, 2);
  UnivDestroy(std::move(shared));
  EXPECT_EQ(g_freed, 0);
  owner.reset();
  EXPECT_EQ(g_freed, 4);
}

TEST_F(Univ, AddEmptyRegionChecksItsArguments) {
  UnivPtr list = UnivCreate(3, 4, nullptr);
  EXPECT_EQ(UnivAddEmptyRegion(nullptr, 1), -1);
  EXPECT_EQ(UnivAddEmptyRegion(list.get(), 3), -1);
  EXPECT_EQ(UnivAddEmptyRegion(list.get(), -1), -1);
  EXPECT_EQ(UnivAddEmptyRegion(list.get(), 2), 0);
  EXPECT_EQ(list->region_count, 2);
  EXPECT_EQ(list->free_slots, 8);
  UNIV bad;
  bad.magic = 1;
  EXPECT_EQ(UnivAddEmptyRegion(&bad, 0), -1);
}

using UnivDeath = Univ;

TEST_F(UnivDeath, BrokenRecordsAreFatal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  UnivPtr list = UnivCreate(3, 4, nullptr);
  EXPECT_EXIT(UnivAddEmptyRegion(list.get(), 0), testing::ExitedWithCode(255),
              "up->reg_ap\\[region_index\\] == \\(\\(void \\*\\)0\\)");
  DISPOBJ bad_obj;
  bad_obj.magic = 1;
  EXPECT_EXIT(DispObjCheck(&bad_obj), testing::ExitedWithCode(255),
              "Invalid  DISPOBJ pointer \\* obj \\[[0-9A-F]+\\]");
  EXPECT_EXIT(UnivAddObj(list.get(), &bad_obj), testing::ExitedWithCode(255), "Invalid  DISPOBJ pointer");
  EXPECT_EQ(DispObjCheck(DISPOBJ_END), 0);
  DispObjFree(DISPOBJ_END);  // nothing
  DispObjFree(nullptr);
  EXPECT_EXIT(
      {
        UNIV* raw = list.get();
        raw->magic = 0;
        list.reset();
      },
      testing::ExitedWithCode(255), "UnivDestroy: Memory unstable \\([0-9A-F]+\\) - must shutdown");
  UNIV bad_list;
  bad_list.magic = 0;
  EXPECT_EXIT(UnivNextObj(&bad_list), testing::ExitedWithCode(255), "UNIV \\* structure passed was invalid");
}

}  // namespace
