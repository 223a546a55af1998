// Key maps, bindings and lists without a screen: translation through the
// built-in maps and chains, the pair-reuse rule of km_setkey, bindings that
// replace one another, alternatives, the global key list, and the fatal
// errors of bad records and broken lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

namespace {

// The bindings and maps changed by the free functions belong to whichever object is current, so
// objects are discarded both before and after each test. An object left with focus by one test
// could otherwise be taken for the current one in the next. Tests never free what CreateObion
// returns; they hold plain pointers that are good only until the reset.
class Keyboard : public testing::Test {
 protected:
  void SetUp() override {
    // TearDown does not put this back, so the value stays in force for later code in the same
    // process.
    log_level = 200;
    ObionManagerReset();
  }
  void TearDown() override { ObionManagerReset(); }
};

// Keeping the low five bits turns a letter into its control code: 'H' is 0x48 and gives 8, 'Z' is
// 0x5a and gives 26. Upper and lower case give the same code.
int Ctrl(char c) { return c & 0x1f; }

// Translation repeats until no pair matches the key. In the menu map Ctrl-H becomes KEY_LEFT and
// then REQ_LEFT_ITEM, while the general map has no pair for KEY_LEFT and stops there.
TEST_F(Keyboard, BuiltInMapsTranslate) {
  KeymapPtr menu = km_new_menu();
  KeymapPtr general = km_new_default();
  struct Case {
    const KEYMAP* map;
    int key, expected;
    const char* what;
  } cases[] = {
      {menu.get(), Ctrl('H'), REQ_LEFT_ITEM, "menu Ctrl-H, in two steps"},
      {menu.get(), Ctrl('C'), KEY_CANCEL, "menu Ctrl-C"},
      {menu.get(), 27, KEY_CANCEL, "menu Esc"},
      {menu.get(), Ctrl('J'), REQ_DOWN_ITEM, "menu Ctrl-J via KEY_DOWN"},
      {menu.get(), Ctrl('F'), REQ_SCR_DPAGE, "menu Ctrl-F"},
      {menu.get(), Ctrl('Q'), 'q', "menu Ctrl-Q"},
      {menu.get(), KEY_F(1), KEY_F(1), "menu F1 untouched"},
      {general.get(), Ctrl('Z'), KEY_F(1), "general Ctrl-Z"},
      {general.get(), Ctrl('F'), KEY_NPAGE, "general Ctrl-F"},
      {general.get(), Ctrl('H'), KEY_LEFT, "general Ctrl-H"},
      {general.get(), 27, 27, "general Esc untouched"},
      {general.get(), 'x', 'x', "unknown key is itself"},
      {general.get(), 0, 0, "key 0 is itself"},
  };
  for (const Case& c : cases) EXPECT_EQ(km_translate(c.map, c.key), c.expected) << c.what;
  // Adding or removing a built-in pair changes these counts. The key-map listing test also depends
  // on the 28: it frees one pair and expects 22 on the first page and five on the second.
  EXPECT_EQ(km_count(menu.get()), 28);
  EXPECT_EQ(km_count(general.get()), 13);
  // Each object gets its own copy.
  KeymapPtr other = km_new_default();
  EXPECT_EQ(km_setkey(other.get(), 'x', 'y'), 0);
  EXPECT_EQ(km_translate(general.get(), 'x'), 'x');
}

// The limit is tested from both sides: a cycle that must be cut off, and the longest chain that
// must still resolve.
TEST_F(Keyboard, TranslationLoopStopsAndNextTranslationIsNormal) {
  KeymapPtr map = km_new();
  ASSERT_EQ(km_setkey(map.get(), 'a', 'b'), 0);
  ASSERT_EQ(km_setkey(map.get(), 'b', 'a'), 0);
  ASSERT_EQ(km_setkey(map.get(), 'c', 'd'), 0);
  testing::internal::CaptureStderr();
  // Odd-numbered steps land on 'b' and even ones on 'a', so the eleventh leaves 'b', which is both
  // the returned key and the 98 in the message.
  int reached = km_translate(map.get(), 'a');
  std::string said = testing::internal::GetCapturedStderr();
  // Eleven translations a->b->a...->b, then the twelfth is refused.
  EXPECT_EQ(reached, 'b');
  EXPECT_EQ(said, "km_translate: infinite loop in keyboard translations (key: 98)\n");
  // A second capture is needed because reading the first one ended it. An empty text here shows
  // that the step count does not carry over from the refused loop.
  testing::internal::CaptureStderr();
  EXPECT_EQ(km_translate(map.get(), 'c'), 'd');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A chain of exactly eleven translations resolves without the message.
  KeymapPtr chain = km_new();
  // The pairs run A to B, B to C and so on up to K to L, so the last key, 'A' + 11, is 'L' and has
  // no pair of its own.
  for (int k = 1; k <= 11; ++k) ASSERT_EQ(km_setkey(chain.get(), 'A' + k - 1, 'A' + k), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(km_translate(chain.get(), 'A'), 'A' + 11);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// km_find returns the index of a pair, which makes the placement visible: 'a', 'b' and 'c' start
// at 0, 1 and 2. km_count is the end of the used range, not the number of live pairs, so deleting
// does not lower it.
TEST_F(Keyboard, SetKeyReusesPairsByItsRule) {
  KeymapPtr map = km_new();
  ASSERT_EQ(km_setkey(map.get(), 'a', 1), 0);
  ASSERT_EQ(km_setkey(map.get(), 'b', 2), 0);
  ASSERT_EQ(km_setkey(map.get(), 'c', 3), 0);
  EXPECT_EQ(km_count(map.get()), 3);
  EXPECT_EQ(km_setkey(map.get(), 'b', 9), 0);  // its own pair
  EXPECT_EQ(km_find(map.get(), 'b'), 1);
  EXPECT_EQ(km_translate(map.get(), 'b'), 9);

  // A freed pair inside the used range is reused and the count stays.
  EXPECT_EQ(km_delkey(map.get(), 'b'), 0);
  EXPECT_EQ(km_count(map.get()), 3);
  EXPECT_EQ(km_find(map.get(), 'b'), -1);
  EXPECT_EQ(km_translate(map.get(), 'b'), 'b');
  EXPECT_EQ(km_setkey(map.get(), 'd', 4), 0);
  EXPECT_EQ(km_find(map.get(), 'd'), 1);
  EXPECT_EQ(km_count(map.get()), 3);

  // A freed first pair is not reused: the pair at the count is taken.
  EXPECT_EQ(km_delkey(map.get(), 'a'), 0);
  // Index 0 is free at this point, yet 'e' goes to index 3 and the count grows to 4. Capacity can
  // therefore run out while the first pair stands empty.
  EXPECT_EQ(km_setkey(map.get(), 'e', 5), 0);
  EXPECT_EQ(km_find(map.get(), 'e'), 3);
  EXPECT_EQ(km_count(map.get()), 4);
  EXPECT_EQ(km_delkey(map.get(), 'z'), -1);

  // Seventy pairs fit; the 71st is refused and nothing changes.
  KeymapPtr full = km_new();
  // Keys start at 1001 so that none is 0, the key that ends a pair table, and none clashes with
  // the 2000 tried next.
  for (int k = 1; k <= KM_MAX_PAIRS; ++k) ASSERT_EQ(km_setkey(full.get(), 1000 + k, k), 0) << k;
  EXPECT_EQ(km_setkey(full.get(), 2000, 1), -1);
  EXPECT_EQ(km_count(full.get()), KM_MAX_PAIRS);
  EXPECT_EQ(km_find(full.get(), 2000), -1);
  EXPECT_EQ(km_setkey(full.get(), 1001, 77), 0);  // an existing key still changes

  // Pairs from a table end at key 0; a copy is independent.
  const KM_PAIR pairs[] = {{'h', KEY_LEFT}, {'l', KEY_RIGHT}, {0, 0}, {'x', 'y'}};
  KeymapPtr made = km_new_pairs(pairs);
  EXPECT_EQ(km_count(made.get()), 2);
  KeymapPtr copy = km_copy(made.get());
  // The deletion comes after the copy was made, so finding 'h' in the copy shows that the two
  // share no pairs.
  km_delkey(made.get(), 'h');
  EXPECT_EQ(km_translate(copy.get(), 'h'), KEY_LEFT);
}

// The procedure is null because the list tests only look at keys, names and order and never run a
// binding.
KeyPtr Bound(int key, const char* name) { return key_new_proc(key, name, nullptr); }

// Walks the links from the head instead of trusting KA_count or the tail, so it shows the real
// order, labels included.
std::vector<std::string> Names(const KA_LIST* list) {
  std::vector<std::string> names;
  for (const KEY* k = list->head.get(); k != nullptr; k = k->next.get()) names.push_back(k->key_name);
  return names;
}

// Adding a key first removes the binding that answers it and then appends the new one. Labels all
// carry KEY_LABEL, so they are exempt; otherwise "L2" would push out "L1".
TEST_F(Keyboard, ListsKeepOneBindingPerKeyButEveryLabel) {
  KeyListPtr list = KA_new();
  KA_addkey(list.get(), Bound(KEY_F(1), "old"));
  KA_addkey(list.get(), Bound(KEY_F(2), "F2"));
  KA_addkey(list.get(), Bound(KEY_F(1), "new"));
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"F2", "new"}));
  EXPECT_EQ(KA_count(list.get()), 2);
  // The tail has to follow each change, because KA_addkey treats a tail that is not the last
  // binding as a fatal error.
  EXPECT_STREQ(list->tail->key_name, "new");

  KeyPtr label1 = key_new();
  label1->key = KEY_LABEL;
  StrNCopy(label1->key_name, "L1", 9);
  KeyPtr label2 = key_copy(label1.get());
  StrNCopy(label2->key_name, "L2", 9);
  // The list takes ownership, so label1 is empty from here on.
  KA_addkey(list.get(), std::move(label1));
  KA_addkey(list.get(), std::move(label2));
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"F2", "new", "L1", "L2"}));

  // A binding answers its alternatives, and a new binding of an
  // alternative replaces it.
  KEY* f2 = KA_findkey(list.get(), KEY_F(2));
  ASSERT_NE(f2, nullptr);
  // The alternatives are consecutive letters from 'a'. With 'j' found and 'k' not matched below,
  // the limit is ten.
  for (int i = 0; i < KEY_MAX_ALTS; ++i) EXPECT_EQ(key_add_alt(f2, 'a' + i), 0);
  EXPECT_EQ(key_add_alt(f2, 'z'), -1);
  EXPECT_EQ(KA_findkey(list.get(), 'j'), f2);
  EXPECT_EQ(key_matches(f2, 'k'), 0);
  // 'c' is one of the F2 binding's alternatives, so the whole binding goes, not just that
  // alternative. The pointer f2 must not be used after this.
  KA_addkey(list.get(), Bound('c', "c"));
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"new", "L1", "L2", "c"}));

  // Removing the last binding moves the tail back; adding goes on from it.
  EXPECT_EQ(KA_delkey(list.get(), 'c'), 0);
  EXPECT_STREQ(list->tail->key_name, "L2");
  EXPECT_EQ(KA_delkey(list.get(), 'c'), -1);
  EXPECT_EQ(KA_replacekey(list.get(), KEY_F(9), Bound(KEY_F(9), "F9")), -1);
  // The replacement is appended and does not take the old position: "new" stood first, but "F3"
  // ends up last. The failed call before it added nothing.
  EXPECT_EQ(KA_replacekey(list.get(), KEY_F(1), Bound(KEY_F(3), "F3")), 0);
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"L1", "L2", "F3"}));
  EXPECT_EQ(KA_delkey(list.get(), KEY_F(3)), 0);
  KA_addkey(list.get(), Bound(KEY_F(4), "F4"));
  EXPECT_STREQ(list->tail->key_name, "F4");

  // A copy holds copies.
  KeyListPtr copy = KA_copy(list.get());
  EXPECT_EQ(Names(copy.get()), Names(list.get()));
  EXPECT_NE(copy->head.get(), list->head.get());
  // A null list copies to an empty list rather than to null, so the result can be used without a
  // check.
  EXPECT_EQ(KA_count(KA_copy(nullptr).get()), 0);
}

// Labels and help tags keep 79 characters and key names nine. The help text is not cut in this
// way, and each copy holds its own.
TEST_F(Keyboard, BindingTextsAreCut) {
  std::string hundred(100, 'x');
  KeyPtr key = key_new();
  key_set_label(key.get(), 2, 3, hundred.c_str());
  EXPECT_EQ(key->label_len, 79);
  EXPECT_EQ(std::string(key->label), hundred.substr(0, 79));
  EXPECT_EQ(key->enabled, 1);
  // A null text leaves the old label and its length in place, unlike key_set_help, where null
  // clears the help text.
  key_set_label(key.get(), 4, 5, nullptr);  // a position only
  EXPECT_EQ(key->label_len, 79);
  EXPECT_EQ(key->row, 4);

  KeyPtr entry = key_new_entry(KEY_F(5), "F5-too-long-name", hundred.c_str(), 5, "bind", "Some help", hundred.c_str());
  EXPECT_STREQ(entry->key_name, "F5-too-lo");
  EXPECT_EQ(entry->soft_label, 1);
  EXPECT_EQ(entry->slk_slot, 5);
  EXPECT_EQ(entry->label_len, 0);  // soft labels draw no on-screen label
  EXPECT_EQ(std::string(entry->help_tag).size(), 79u);
  EXPECT_EQ(entry->help_text, "Some help");
  KeyPtr copy = key_copy(entry.get());
  EXPECT_EQ(copy->help_text, "Some help");
  EXPECT_EQ(copy->next, nullptr);
  key_set_help(copy.get(), nullptr, "tag");
  EXPECT_EQ(copy->help_text, "");
  EXPECT_EQ(entry->help_text, "Some help");
}

TEST_F(Keyboard, NamedBindingsAndTables) {
  KA_NAMED_ROW named[] = {{1, "first", nullptr, 10}, {2, "second", nullptr, 20}, {0, nullptr, nullptr, 0}};
  KeyListPtr list = KA_from_named_table(named);
  EXPECT_EQ(KA_count(list.get()), 2);
  KEY* second = KA_findname(list.get(), "second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->named_value, 2);
  EXPECT_EQ(second->named_extra, 20);
  // Named bindings are found by name only, so a lookup of key 0 must not hit one by accident.
  EXPECT_EQ(KA_findkey(list.get(), 0), nullptr);  // named bindings answer no key
  // Names are unique as keys are: the count stays at 2 while the value of "first" goes from 1 to
  // 3.
  KA_add_named(list.get(), "first", 3, nullptr, 30);
  EXPECT_EQ(KA_count(list.get()), 2);
  EXPECT_EQ(KA_findname(list.get(), "first")->named_value, 3);
  EXPECT_EQ(KA_delname(list.get(), "second"), 0);
  EXPECT_EQ(KA_delname(list.get(), "second"), -1);

  KA_ROW rows[] = {{KEY_F(1), "F1-Help", "F1", "help", 1, "text", "@Help"},
                   {KEY_F(6), "F6-Run", "F6", "run", 6, nullptr, nullptr},
                   {0, nullptr, nullptr, nullptr, 0, nullptr, nullptr}};
  KeyListPtr table = KA_from_table(rows);
  ASSERT_EQ(KA_count(table.get()), 2);
  KEY* f6 = KA_findkey(table.get(), KEY_F(6));
  ASSERT_NE(f6, nullptr);
  EXPECT_STREQ(f6->label, "F6-Run");
  EXPECT_EQ(f6->slk_slot, 6);
  // The name searched is the fourth column, "help", not the key name "F1" in the third.
  EXPECT_STREQ(KA_findname(table.get(), "help")->help_tag, "@Help");
}

int g_calls = 0;
int g_last_key = 0;
// Records the key exactly as the procedure receives it, which lets a test tell a translated key
// from a raw one. The counter is not cleared by SetUp, so a test must zero it before counting.
int CountingProc(OBION*, void*, int key) {
  ++g_calls;
  g_last_key = key;
  return EVENT_HANDLED;
}

// The set_ and del_ functions take no object and work on the current one, so focus has to be given
// before the first of them is called.
TEST_F(Keyboard, CurrentObjectBindingsAndAlternatives) {
  OBION* ob = CreateObion("keys_probe", "class_obion", "subclass_none");
  ASSERT_NE(ob, nullptr);
  ob->has_focus = 1;
  ASSERT_EQ(ObionCurrent(), ob);
  set_fkey(KEY_F(6), "F6", "F6-Run", 6, CountingProc);
  set_key_proc('r', "r", "Refresh", 1, 2, CountingProc);
  set_key_label("Heading", 0, 4, A_BOLD);
  set_key_entry(KEY_F(9), "F9", "Nine", 3, 3, "nine");
  // The heading counts as well: two bindings with procedures, one label and one entry.
  EXPECT_EQ(KA_count(KA_current()), 4);
  EXPECT_EQ(set_key_alt(KEY_F(6), 'x'), 0);
  EXPECT_EQ(set_key_alt(KEY_F(6), KEY_NPAGE), 0);
  set_key_help(KEY_F(6), "Runs it", "@Run");
  EXPECT_EQ(KA_findkey(KA_current(), KEY_F(6))->help_text, "Runs it");

  // The alternative runs the F6 procedure; it is compared after the map's
  // translation, so Ctrl-F (KEY_NPAGE here) does too.
  g_calls = 0;
  EXPECT_EQ(ObionEventHandler(ob, nullptr, 'x'), EVENT_HANDLED);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_last_key, 'x');
  // The general map turns Ctrl-F into KEY_NPAGE, which is an alternative of F6. The procedure is
  // given KEY_NPAGE, neither the typed code nor F6.
  EXPECT_EQ(ObionEventHandler(ob, nullptr, Ctrl('F')), EVENT_HANDLED);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_last_key, KEY_NPAGE);
  // Without focus the bindings are not consulted.
  ob->has_focus = 0;
  ob->EventHandler = ObionEventHandler;
  EXPECT_EQ(ObionEventHandler(ob, nullptr, 'x'), EVENT_NOT_HANDLED);
  EXPECT_EQ(g_calls, 2);
  ob->has_focus = 1;

  EXPECT_EQ(del_key('r'), 0);
  EXPECT_EQ(del_key('r'), -1);

  // Translations of the current object's map.
  EXPECT_EQ(set_key_trans('7', KEY_F(7)), 0);
  EXPECT_EQ(km_translate(km_current(), '7'), KEY_F(7));
  EXPECT_EQ(del_key_trans('7'), 0);
  EXPECT_EQ(km_translate(km_current(), '7'), '7');
  // The object takes over the new map in place of its old one. Esc shows the change, since the
  // general map leaves 27 as it is and the menu map makes it KEY_CANCEL.
  km_set_current(km_new_menu());
  EXPECT_EQ(km_translate(ob->keymap.get(), 27), KEY_CANCEL);
}

// The global list is a template copied into an object when it is created. Later changes to it
// reach neither existing objects nor their copies.
TEST_F(Keyboard, GlobalKeysReachObjectsMadeLater) {
  OBION* first = CreateObion("first", "class_obion", "subclass_none");
  first->has_focus = 1;
  EXPECT_EQ(KA_count(first->keys.get()), 0);  // an empty global list copies to an empty list
  EXPECT_EQ(KA_global(), nullptr);
  set_fkey(KEY_F(2), "F2", "F2-Keys", 2, CountingProc);
  set_fkey(KEY_F(3), "F3", "F3-Tasks", 3, CountingProc);
  // The binding is looked up in the current object, so F2 must be set there first. A flag of 1
  // puts a copy in the global list and 0 takes it out.
  set_key_global(KEY_F(2), 1);
  ASSERT_NE(KA_global(), nullptr);
  EXPECT_EQ(KA_count(KA_global()), 1);
  set_key_global(KEY_F(2), 1);  // again: still one global binding
  EXPECT_EQ(KA_count(KA_global()), 1);

  OBION* later = CreateObion("later", "class_obion", "subclass_none");
  KEY* f2 = KA_findkey(later->keys.get(), KEY_F(2));
  ASSERT_NE(f2, nullptr);
  EXPECT_STREQ(f2->label, "F2-Keys");
  EXPECT_EQ(KA_findkey(later->keys.get(), KEY_F(3)), nullptr);
  EXPECT_NE(f2, KA_findkey(first->keys.get(), KEY_F(2)));  // a copy of its own

  // Taking the key out of the global list leaves the objects' copies alone.
  first->has_focus = 1;
  // set_key_global works on the current object, so the test makes sure that is "first" and not the
  // object created since.
  ASSERT_EQ(ObionCurrent(), first);
  set_key_global(KEY_F(2), 0);
  EXPECT_EQ(KA_count(KA_global()), 0);
  EXPECT_NE(KA_findkey(later->keys.get(), KEY_F(2)), nullptr);
  OBION* third = CreateObion("third", "class_obion", "subclass_none");
  EXPECT_EQ(KA_count(third->keys.get()), 0);
  EXPECT_NE(ObionKeysCopy("first"), nullptr);
  // F2 and F3 are both still bound in "first"; leaving the global list did not unbind F2 there.
  EXPECT_EQ(KA_count(ObionKeysCopy("first").get()), 2);
}

using KeyboardDeath = Keyboard;

// Called only inside the death-test statements, which run in a child process, so the changed log
// settings never reach the other tests.
void QuietFatal() {
  log_level = -1;
  log_screen_level = 0;
}

TEST_F(KeyboardDeath, BadRecordsAndBrokenListsAreFatal) {
  // In this style each child starts the test program afresh and runs this test up to its own
  // statement, so no child sees what another has done.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QuietFatal();
        KEYMAP zeroed;
        km_translate(&zeroed, 'a');
      },
      testing::ExitedWithCode(255), "Fatal Error: Invalid KEYMAP structure passed\nFile: keymap.cc\tLine: [0-9]+");
  EXPECT_EXIT(
      {
        QuietFatal();
        KEY zeroed;
        key_add_alt(&zeroed, 'a');
      },
      testing::ExitedWithCode(255), "Fatal Error: Fatal: KEY \\* structure passed was invalid\nFile: keylist.cc");
  // The list is a, b with the tail forced back to a. Adding c finds b as the last binding, which
  // differs from the recorded tail, and stops before linking anything to the wrong place.
  EXPECT_EXIT(
      {
        QuietFatal();
        KeyListPtr list = KA_new();
        KA_addkey(list.get(), key_new_proc('a', "a", nullptr));
        KA_addkey(list.get(), key_new_proc('b', "b", nullptr));
        list->tail = list->head.get();  // the recorded tail is not the last binding
        KA_addkey(list.get(), key_new_proc('c', "c", nullptr));
      },
      testing::ExitedWithCode(255), "debug: in KA_addkey\\(\\): KA_lastkey\\(\\) != ka->tail");
  EXPECT_EXIT(
      {
        QuietFatal();
        CreateObion("alt_probe", "class_obion", "subclass_none")->has_focus = 1;
        set_key_alt(KEY_F(6), 'x');
      },
      testing::ExitedWithCode(255), "set_key_alt\\(\\) - key KEY_F\\(6\\) not used by this obion");
  // The object has no F2 binding to make global. Unlike set_key_alt, which names the missing key,
  // this ends in the general message about an invalid KEY.
  EXPECT_EXIT(
      {
        QuietFatal();
        CreateObion("global_probe", "class_obion", "subclass_none")->has_focus = 1;
        set_key_global(KEY_F(2), 1);
      },
      testing::ExitedWithCode(255), "KEY \\* structure passed was invalid");
}

}  // namespace
