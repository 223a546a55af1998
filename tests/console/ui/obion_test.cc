// The object manager without a screen: class and init-handler tables,
// making and preparing objects, message delivery with its pass-through to
// the root, key events and their results, the event queue, slots and the
// current object. Event loops on a terminal are in obion_pty_test.cc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "runtime/logger.h"
#include "tests/console/ui/obion_probe.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/log_capture.h"

namespace {

using uitest::Probe;
using uitest::ProbeReset;
using uitest::PtyScreen;
using Lines = std::vector<std::string>;

// Each test starts from an empty probe log and a reset manager. The root object appears as soon as
// the manager is initialised, either by ObionManagerInit or by the first object made, and takes
// slot 0.
class Obions : public testing::Test {
 protected:
  void SetUp() override {
    // High enough for the message traces checked further down; the death tests lower it again in
    // the child.
    log_level = 200;
    ProbeReset();
  }
  void TearDown() override { ObionManagerReset(); }
};

// The tests compare these two by address. Their bodies differ, so a linker that merges identical
// functions cannot give both the same address.
int MsgA(OBION*, void*, int, intptr_t, void*) { return 1; }
int MsgB(OBION*, void*, int, intptr_t, void*) { return 2; }

TEST_F(Obions, ClassTableHoldsFortyNineRows) {
  zqtest::LogCapture log(1);
  // The built-in rows and the probe's are there already: count the rest.
  int added = 0;
  while (Obion(("class_" + std::to_string(added)).c_str(), "s", MsgA, nullptr, nullptr) == 0) ++added;
  // The 16 includes the class_probe row from SetUp. That leaves 33 rows, class_0 to class_32, and
  // the call for class_33 is the one refused.
  EXPECT_EQ(added, 49 - 16);
  EXPECT_NE(log.Messages().find("Obion: ClassHandlerTable overrun\nrSize of 50 needs to be increased\n"),
            std::string::npos)
      << log.Raw();
  // A registered class still takes new handlers when the table is full.
  EXPECT_EQ(Obion("class_0", "s", MsgB, nullptr, nullptr), 0);
  UiMsgProc msg = nullptr;
  // A null pointer is passed for each handler that is not wanted.
  ob_class_handlers("class_0", "s", &msg, nullptr, nullptr);
  EXPECT_EQ(msg, MsgB);
}

// The order of registration matters: "first" is registered before "second", so its handlers serve
// any subclass of class_two that has no row of its own.
TEST_F(Obions, HandlersFallBackToTheFirstRowOfTheClass) {
  Obion("class_two", "first", MsgA, nullptr, nullptr);
  Obion("class_two", "second", MsgB, nullptr, nullptr);
  UiMsgProc msg = nullptr;
  UiKeyProc event = nullptr;
  UiLoadProc load = nullptr;
  ob_class_handlers("class_two", "second", &msg, &event, &load);
  EXPECT_EQ(msg, MsgB);
  ob_class_handlers("class_two", "unregistered", &msg, &event, &load);
  EXPECT_EQ(msg, MsgA);
  // An object of an unregistered subclass gets the first row's handlers.
  OBION* ob = CreateObion("fallback", "class_two", "unregistered");
  EXPECT_EQ(ob->MsgHandler, MsgA);
  // This pair is not registered by the test, so the answer comes from the manager's built-in rows.
  ob_class_handlers("class_window", "type_input", &msg, &event, &load);
  EXPECT_EQ(msg, WinMsgHandler);
  EXPECT_EQ(event, SimEventHandler);
}

TEST_F(Obions, DefaultTableHoldsOneHundredTwentyEightRows) {
  // Each name is new, so each call takes one more row until all 128 are in use.
  for (int i = 0; i < OB_DEFAULT_ROWS; ++i)
    ASSERT_EQ(DefineObion(("row" + std::to_string(i)).c_str(), "class_probe", "plain", nullptr, nullptr), 0) << i;
  {
    // The overflow warning is a box that waits for a key, so it needs a terminal and a scripted
    // space. The text is read during that wait, and the block closes the terminal before the
    // remaining checks.
    uitest::PtyScreen pty;
    std::vector<std::string> box;
    uitest::ScriptKeys({' '}, [&](int) { box = PtyScreen::BoxText(); });
    EXPECT_EQ(DefineObion("one_more", "class_probe", "plain", nullptr, nullptr), -1);
    EXPECT_EQ(box, (Lines{"WARNING: Obion Manager: Obion table overflow (128 entries, 128 max)",
                          "Increase the size of ob_default_tbl[]"}));
  }
  // Rows are replaced by name, also in a full table; the replaced row is used.
  static char table_data[] = "data";
  // The name is already in the table, so the call succeeds although there is no free row.
  EXPECT_EQ(DefineObion("row7", "class_probe", "plain", uitest::ProbeLoad, table_data), 0);
  OBION* ob = PrepObion("row7", nullptr);
  ASSERT_NE(ob, nullptr);
  // No data was passed to PrepObion, so the row's table reached the initialiser, and ProbeLoad
  // stored it as the object's data.
  EXPECT_EQ(ob->data, table_data);
  // An empty user table (first byte 0) is not used.
  static char empty[] = "";
  DefineObion("row8", "class_probe", "plain", nullptr, empty);
  EXPECT_EQ(CreateObion("row8", "class_probe", "plain")->user_table, nullptr);
}

TEST_F(Obions, UserTableComesBeforeTheDefaultRows) {
  static char from_default[] = "default";
  DefineObion("outer", "class_probe", "plain", nullptr, from_default);
  // This name is missing from kProbeScreens, so the search has to go on to the default rows.
  DefineObion("only_default", "class_widget", "subclass_none", nullptr, nullptr);
  OBION* outer = CreateObion("outer", "class_probe", "plain");
  // The probe's row for "outer" has a null table and the default row has not, so a null here tells
  // which of the two was used.
  EXPECT_EQ(outer->user_table, nullptr);  // the application's row wins
  // class_widget's initialiser is the event placeholder: a status-line wait
  // (standard error without a screen), and the object is made.
  testing::internal::CaptureStderr();
  OBION* other = PrepObion("only_default", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sim Event Handler for only_default called with event: 0 \n");
  ASSERT_NE(other, nullptr);
  // PrepObion was given only a name; the class came from the default row.
  EXPECT_STREQ(other->class_name, "class_widget");
  EXPECT_EQ(other->MsgHandler, ObionMsgHandler);
}

TEST_F(Obions, PreparingRunsTheInitialiserOnce) {
  static int first = 1, second = 2;
  OBION* ob = PrepObion("outer", &first);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(ob->data, &first);
  EXPECT_EQ(ob->initialised, 1);
  EXPECT_EQ(ob->has_focus, 1);
  // Preparing initialises the object and gives it the focus but does not show it, so the erased
  // bit is still set.
  EXPECT_EQ(ob->state, OBS_ERASED | OBS_INIT);
  EXPECT_EQ(ObionCurrent(), ob);
  // Again, with or without data but without OB_REINIT: the class data stays.
  EXPECT_EQ(PrepObion("outer", nullptr), ob);
  // New data alone does not remake an object that is already initialised: the second pointer is
  // ignored and the load is not repeated.
  EXPECT_EQ(PrepObion("outer", &second), ob);
  EXPECT_EQ(ob->data, &first);
  EXPECT_EQ(Probe().log, (Lines{"outer load"}));

  // With data and OB_REINIT: erased (it is shown), destroyed, made anew.
  SendMsg0(ob, M_DISPLAY);
  ObionOptionsOn(ob, OB_REINIT);
  Probe().log.clear();
  zqtest::LogCapture log(2);
  // The old object is destroyed inside this call, so `ob` must not be used after it; `again` is
  // the one to go on with.
  OBION* again = PrepObion("outer", &second);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->data, &second);
  // The request is used up by the remake, so a later call with data does not remake the object
  // again.
  EXPECT_EQ(again->options & OB_REINIT, 0u);
  EXPECT_EQ(Probe().log, (Lines{"outer ERASE", "outer DESTROY", "outer load"}));
  EXPECT_NE(log.Messages().find("PrepObion: outer - re-entrant initialization"), std::string::npos);
  EXPECT_EQ(ObionFind("outer"), again);
}

TEST_F(Obions, FailedInitialiserLeavesNoObject) {
  zqtest::LogCapture log(2);
  // A negative answer from the load is a different failure from a fatal text: no box is put up and
  // no loop is left. PrepObion returns null and RunObion answers EVENT_OB_TERMINATE.
  Probe().load_answer["broken"] = -1;
  ObionManagerInit();
  // Taken after the root exists, so that only slots used by the failed objects can raise it.
  int count = ObionCount();
  EXPECT_EQ(PrepObion("broken", nullptr), nullptr);
  EXPECT_EQ(ObionFind("broken"), nullptr);
  EXPECT_EQ(RunObion("broken"), EVENT_OB_TERMINATE);
  EXPECT_EQ(ObionFind("broken"), nullptr);
  // Two attempts raised the count by one, since the second took the slot that the first had given
  // back.
  EXPECT_EQ(ObionCount(), count + 1);  // the slot stays counted, and is reused
  EXPECT_NE(log.Messages().find("WARNING from the Obion Manager\n\tObion \"broken\" initialization failed\n"),
            std::string::npos);
}

TEST_F(Obions, FreedSlotsAreReusedAndTheCountStays) {
  OBION* a = CreateObion("a", "class_probe", "plain");
  OBION* b = CreateObion("b", "class_probe", "plain");
  OBION* c = CreateObion("c", "class_probe", "plain");
  // With the root in slot 0, a, b and c take slots 1 to 3, which makes a count of 4.
  EXPECT_EQ(ObionAt(0), ObionFind("root"));
  EXPECT_EQ(a->slot, 1);
  EXPECT_EQ(c->slot, 3);
  EXPECT_EQ(ObionCount(), 4);
  // The count tells how many slots have been in use, not how many objects live. It stays at 4 with
  // slot 2 empty, so code that walks the slots must expect null entries.
  ObionFree(b);
  EXPECT_EQ(ObionAt(2), nullptr);
  EXPECT_EQ(ObionCount(), 4);
  OBION* d = CreateObion("d", "class_probe", "plain");
  // The lowest free slot is taken, here b's old one, and so the count does not grow.
  EXPECT_EQ(d->slot, 2);
  EXPECT_EQ(ObionCount(), 4);
  EXPECT_EQ(CreateObion("a", "class_widget", "subclass_none"), a);  // an existing name is returned as it is
  EXPECT_STREQ(a->class_name, "class_probe");
  EXPECT_EQ(d->root, ObionFind("root"));
  // 26 is Ctrl-Z and 27 below is Esc in ASCII. The map turns the first into F1 for this object and
  // the second into KEY_CANCEL for a menu.
  EXPECT_EQ(d->keymap != nullptr && km_translate(d->keymap.get(), 26) == KEY_F(1), true);
  OBION* menu = CreateObion("a_menu", "class_menu", "plain");
  EXPECT_EQ(km_translate(menu->keymap.get(), 27), KEY_CANCEL);
}

TEST_F(Obions, CurrentObjectFollowsFocus) {
  ObionManagerInit();
  OBION* root = ObionFind("root");
  ASSERT_NE(root, nullptr);
  OBION* a = CreateObion("a", "class_probe", "plain");
  OBION* b = CreateObion("b", "class_probe", "plain");
  // Made last, but without focus: the first object with focus, else the root.
  EXPECT_EQ(ObionCurrent(), root);
  EXPECT_EQ(root->has_focus, 1);
  // Cleared by hand, so that the flags of a and b decide the next search.
  root->has_focus = 0;
  b->has_focus = 1;
  a->has_focus = 1;
  // Both a and b have the focus flag now; a sits in the lower slot and is found first, although
  // b's flag was set before it.
  EXPECT_EQ(ObionCurrent(), a);
  b->has_focus = 1;
  // Preparing makes b the current object outright, although a in the lower slot still has its
  // flag.
  PrepObion("b", nullptr);
  EXPECT_EQ(ObionCurrent(), b);
  ObionFree(b);
  // Once the current object is freed, the search by focus flag applies again and finds a.
  EXPECT_EQ(ObionCurrent(), a);
}

TEST_F(Obions, GeometryPresetsGoToTheNextObject) {
  // The order here is column, row, lines, columns. A -1 among them is stored as it is.
  ObionPresetGeometry(1, 2, -1, 4);
  OBION* a = CreateObion("a", "class_probe", "plain");
  EXPECT_EQ(a->geometry[OB_GEOM_COL], 1);
  EXPECT_EQ(a->geometry[OB_GEOM_ROW], 2);
  EXPECT_EQ(a->geometry[OB_GEOM_LINES], -1);
  EXPECT_EQ(a->geometry[OB_GEOM_COLS], 4);
  OBION* b = CreateObion("b", "class_probe", "plain");
  // The preset was used up by a, so b has the value of an entry that nobody set, -1.
  EXPECT_EQ(b->geometry[OB_GEOM_COL], -1);
  // Row comes first here, the reverse of ObionPresetGeometry.
  ObionPresetPos(6, 7);
  OBION* c = CreateObion("c", "class_menu", "plain");
  EXPECT_EQ(c->geometry[OB_GEOM_MENU_ROW], 6);
  EXPECT_EQ(c->geometry[OB_GEOM_MENU_COL], 7);
  // Changes an object that already exists, at once and without waiting for the next one.
  ObionSetPos(c, 8, 9);
  EXPECT_EQ(c->geometry[OB_GEOM_MENU_ROW], 8);
  // Preparing an initialised object drops pending presets.
  PrepObion("outer", nullptr);
  ObionPresetPos(3, 3);
  PrepObion("outer", nullptr);
  EXPECT_EQ(CreateObion("d", "class_probe", "plain")->geometry[OB_GEOM_MENU_ROW], -1);
}

TEST_F(Obions, OptionsOfObjectsAndDefaults) {
  // A null object stands for the defaults that new objects start with; OB_SHOW is the initial one.
  EXPECT_EQ(ObionGetOptions(nullptr), unsigned{OB_SHOW});
  ObionSetOptions(nullptr, OB_ERASE_ON_LEAVE);
  OBION* a = CreateObion("a", "class_probe", "plain");
  EXPECT_EQ(ObionGetOptions(a), unsigned{OB_ERASE_ON_LEAVE});
  ObionSetFreeOnEnd(a);
  ObionOptionsOn(a, OB_SHOW);
  ObionOptionsOff(a, OB_ERASE_ON_LEAVE);
  // The inherited OB_ERASE_ON_LEAVE has been switched off, and the two options switched on since
  // remain.
  EXPECT_EQ(a->options, unsigned{OB_FREE_ON_END | OB_SHOW});
  ObionSetOptions(a, 0);
  EXPECT_EQ(a->options, 0u);
  // The end of an object run with OB_FREE_ON_END asks for its destruction.
  ObionSetFreeOnEnd(a);
  // M_EXIT only marks the object. It is still alive afterwards, which is why its options and state
  // can be read here.
  ObionMsgHandler(a, nullptr, M_EXIT, 0, nullptr);
  EXPECT_EQ(a->options & OB_FREE_ON_LEAVE, unsigned{OB_FREE_ON_LEAVE});
  EXPECT_EQ(a->state & OBS_ENDED, unsigned{OBS_ENDED});
}

// One row per result of an event handler: the answer, the message the
// object got and whether it has ended.
TEST_F(Obions, DispatchAnswersByTheHandlersResult) {
  struct Case {
    int handler_result;
    int answer;
    const char* message;
    bool ended;
  } cases[] = {
      {EVENT_HANDLED, EVENT_HANDLED, nullptr, false},
      {0, EVENT_HANDLED, nullptr, false},
      {EVENT_NOT_HANDLED, EVENT_NOT_HANDLED, nullptr, false},
      {-1, EVENT_NOT_HANDLED, nullptr, false},
      {EVENT_OB_TERMINATE, EVENT_OB_TERMINATE, "outer EXIT", true},
      {EVENT_CANCELED, EVENT_OB_TERMINATE, "outer CANCEL", true},
      {EVENT_OB_QUIET_END, EVENT_OB_TERMINATE, nullptr, true},
  };
  for (const Case& c : cases) {
    // Starts each case afresh, since an object ended by one case would otherwise still be marked
    // as ended in the next. It also empties the key table, so the handler has to be set after it.
    ProbeReset();
    int result = c.handler_result;
    Probe().on_key["outer"] = [result](OBION*, int) { return result; };
    OBION* ob = PrepObion("outer", nullptr);
    Probe().log.clear();
    EXPECT_EQ(DispatchEvent(ob, 'k'), c.answer) << c.handler_result;
    // 'k' is 107. The key line comes in every case, and the message only for a terminating or
    // cancelling result; a quiet end sets the state without one.
    Lines expected{"outer key 107"};
    if (c.message != nullptr) expected.push_back(c.message);
    EXPECT_EQ(Probe().log, expected) << c.handler_result;
    EXPECT_EQ((ob->state & OBS_ENDED) != 0, c.ended) << c.handler_result;
  }
}

TEST_F(Obions, UnhandledEventsGoToTheParent) {
  Probe().on_key["inner"] = [](OBION*, int) { return EVENT_NOT_HANDLED; };
  Probe().on_key["outer"] = [](OBION*, int) { return EVENT_OB_TERMINATE; };
  OBION* outer = PrepObion("outer", nullptr);
  OBION* inner = PrepObion("inner", nullptr);
  inner->parent = outer;
  Probe().log.clear();
  // Inner declines 'p' (112), so its parent gets the same key and ends. The caller sees the
  // parent's answer, while inner itself is not marked as ended.
  EXPECT_EQ(DispatchEvent(inner, 'p'), EVENT_OB_TERMINATE);
  EXPECT_EQ(Probe().log, (Lines{"inner key 112", "outer key 112", "outer EXIT"}));
  EXPECT_EQ(inner->state & OBS_ENDED, 0u);
}

int g_proc_calls = 0;
int ContinueProc(OBION*, void*, int) {
  ++g_proc_calls;
  // EVENT_CONTINUE is a bit added to the normal answer. It asks for the class handler to see the
  // key as well.
  return EVENT_HANDLED + EVENT_CONTINUE;
}

TEST_F(Obions, ContinueLetsTheClassSeeTheKeyToo) {
  Probe().on_key["outer"] = [](OBION*, int) { return EVENT_OB_TERMINATE; };
  OBION* ob = PrepObion("outer", nullptr);
  ObionAddKeyProc(ob, 'c', ContinueProc);
  Probe().log.clear();
  g_proc_calls = 0;
  // The binding runs first and its answer carries the bit, so the key, 99, goes on to the class.
  // What the class answers, EVENT_OB_TERMINATE, becomes the result.
  EXPECT_EQ(DispatchEvent(ob, 'c'), EVENT_OB_TERMINATE);
  EXPECT_EQ(g_proc_calls, 1);
  EXPECT_EQ(Probe().log, (Lines{"outer key 99", "outer EXIT"}));
  // Without the bit the binding's answer is final.
  ObionAddKeyProc(ob, 'c', [](OBION*, void*, int) -> int { return EVENT_HANDLED; });
  Probe().log.clear();
  // With the plain answer the class handler is not reached, so the log stays empty.
  EXPECT_EQ(ObionEventHandler(ob, nullptr, 'c'), EVENT_HANDLED);
  EXPECT_TRUE(Probe().log.empty());
}

TEST_F(Obions, PassThroughGoesToTheRootsHandling) {
  Probe().answers[M_IN_FOCUS] = MSG_PASSTHRU;
  OBION* ob = CreateObion("outer", "class_probe", "plain");
  // Starts at 0, so that the 1 checked below must come from the default handling.
  ob->has_focus = 0;
  // The class's own answer is returned, even though the root's handling has done the work.
  EXPECT_EQ(SendMsg0(ob, M_IN_FOCUS), MSG_PASSTHRU);
  // The class first, then the root's handling, whose class step asks it again.
  EXPECT_EQ(Probe().log, (Lines{"outer IN_FOCUS", "outer IN_FOCUS"}));
  EXPECT_EQ(ob->has_focus, 1);
  EXPECT_EQ(ob->state & OBS_FOCUS, unsigned{OBS_FOCUS});
  EXPECT_EQ(ob->last_msg, M_IN_FOCUS);

  // A cleared root stops it: the focus flag stays, the state bit follows.
  Probe().log.clear();
  ObionMsgHandler(ob, nullptr, M_OUT_FOCUS, 0, nullptr);
  Probe().log.clear();
  ob->root = nullptr;
  // Two places keep the focus: has_focus is set by the default handling, which is not reached
  // without a root, while the OBS_FOCUS bit is set by the sending itself. They can therefore
  // differ.
  EXPECT_EQ(SendMsg0(ob, M_IN_FOCUS), MSG_PASSTHRU);
  EXPECT_EQ(Probe().log, (Lines{"outer IN_FOCUS"}));
  EXPECT_EQ(ob->has_focus, 0);
  EXPECT_EQ(ob->state & OBS_FOCUS, unsigned{OBS_FOCUS});

  // A failed answer leaves the state bits alone.
  Probe().answers[M_EXIT] = MSG_FAILED;
  SendMsg0(ob, M_EXIT);
  EXPECT_EQ(ob->state & OBS_ENDED, 0u);
  // M_DESTROY unrecognised by the class is done by the root's handling.
  Probe().answers[M_DESTROY] = MSG_UNRECOGNIZED;
  OBION* other = CreateObion("inner", "class_probe", "plain");
  Probe().log.clear();
  // The object is freed during this call, so `other` must not be used afterwards and the check
  // goes by name.
  SendMsg0(other, M_DESTROY);
  EXPECT_EQ(ObionFind("inner"), nullptr);
  EXPECT_EQ(Probe().log, (Lines{"inner DESTROY", "inner DESTROY"}));
}

TEST_F(Obions, FailedAndHandlerlessObjectsAnswerFailed) {
  OBION* ob = CreateObion("outer", "class_probe", "plain");
  ob->fatal_text = "it broke";
  // A failed object's handler is not called at all, hence the empty log.
  EXPECT_EQ(SendMsg0(ob, M_DISPLAY), MSG_FAILED);
  EXPECT_TRUE(Probe().log.empty());
  // M_DESTROY is let through, since a failed object must still be able to free what it holds.
  EXPECT_EQ(SendMsg0(ob, M_DESTROY), MSG_RECEIVED);
  EXPECT_EQ(Probe().log, (Lines{"outer DESTROY"}));

  // A class may be registered without handlers; the lack shows when a message is sent.
  Obion("class_bare", "none", nullptr, nullptr, nullptr);
  OBION* bare = CreateObion("bare", "class_bare", "none");
  {
    uitest::PtyScreen pty;
    std::vector<std::string> box;
    uitest::ScriptKeys({' '}, [&](int) { box = PtyScreen::BoxText(); });
    EXPECT_EQ(SendMsg0(bare, M_DISPLAY), MSG_FAILED);
    EXPECT_EQ(box, (Lines{"Message Handler for obion \"bare\" has not been initialized.",
                          "Make sure you Register Obion Classes for class \"class_bare\""}));
  }
  // Calling the default handling directly gets round the missing class handler, and it answers
  // that the object is valid.
  EXPECT_EQ(ObionMsgHandler(bare, nullptr, M_VALIDATE, 0, nullptr), MSG_VALID + MSG_RECEIVED);
  EXPECT_EQ(ObionValid(nullptr), -1);
}

TEST_F(Obions, InitMessageRunsTheInitialiserOnce) {
  static int table = 5;
  OBION* ob = CreateObion("outer", "class_probe", "plain");
  // M_INIT carries the user table as a pointer in its integer argument. The result is the load's
  // own answer, 0.
  EXPECT_EQ(ObionMsgHandler(ob, nullptr, M_INIT, reinterpret_cast<intptr_t>(&table), nullptr), 0);
  EXPECT_EQ(ob->user_table, &table);
  EXPECT_EQ(ob->state & OBS_INIT, unsigned{OBS_INIT});
  // OBS_INIT is set by now, so the message is acknowledged without running the load again.
  EXPECT_EQ(ObionMsgHandler(ob, nullptr, M_INIT, 0, nullptr), MSG_RECEIVED);
  EXPECT_EQ(Probe().log, (Lines{"outer load"}));
  // The class initialiser by class, for init procedures that add to it.
  EXPECT_EQ(ObionClassLoad(ob, &table), 0);
}

TEST_F(Obions, QueueHoldsTwentyKeys) {
  // The 20 places take 'a' to 't'. The next key is refused with -1, and what is already queued
  // stays as it is.
  for (int i = 0; i < OB_QUEUE_SIZE; ++i) ASSERT_EQ(QueueEvent('a' + i), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(QueueEvent('z'), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Event que is full!! [20 events]!! \n");
  EXPECT_EQ(ObionQueued(), 20);
}

TEST_F(Obions, TracesNameMessagesAndHideKeysOnRequest) {
  zqtest::LogCapture log(5);
  OBION* ob = PrepObion("outer", nullptr);
  SendMsg0(ob, M_REFRESH);
  DispatchEvent(ob, 's');
  std::string text = log.Messages();
  EXPECT_NE(text.find("SndMsg: M_REFRESH to ====> outer (class_probe)\n"), std::string::npos) << text;
  // The trace has two lines for one message, and this one, with the result, can be written only
  // after the delivery.
  EXPECT_NE(text.find("SndMsg: M_REFRESH to ====> outer (class_probe) [result: MSG_RECEIVED]\n"), std::string::npos);
  EXPECT_NE(text.find("DispatchEvent    : Event 's' (octal: 163) for outer \n"), std::string::npos) << text;
  EXPECT_NE(text.find("ObionEventHandler_P: Event 's' (octal: 163) for outer "), std::string::npos);
  log.Clear();
  // Returns the previous setting, 0 here and 1 when it is switched back, so a caller can restore
  // what it found.
  EXPECT_EQ(ObionHideKeyTrace(1), 0);
  DispatchEvent(ob, 's');
  text = log.Messages();
  EXPECT_EQ(text.find("'s'"), std::string::npos) << text;
  // 's' is 115, which is 163 in octal, so hiding the character alone would still give the key
  // away; the trace prints 0 for the code.
  EXPECT_EQ(text.find("163"), std::string::npos) << text;
  EXPECT_NE(text.find("DispatchEvent    : Event <hidden> (octal: 0) for outer"), std::string::npos) << text;
  EXPECT_EQ(ObionHideKeyTrace(0), 1);
  // The trace switch turns them off.
  log.Clear();
  g_ob_trace = 0;
  DispatchEvent(ob, 's');
  EXPECT_EQ(log.Messages(), "");
}

using ObionsDeath = Obions;

// Called inside each child process, because SetUp has raised the log level again there.
void QuietFatal() {
  log_level = -1;
  log_screen_level = 0;
}

TEST_F(ObionsDeath, FatalErrorsOfTheManager) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QuietFatal();
        PrepObion("nothing", nullptr);
      },
      testing::ExitedWithCode(255),
      "FATAL: Failed to get class and subclass for obion \"nothing\"\n(.|\n)*"
      "Fatal Error: Check for \"nothing\" entry in InitHandlerTbl and set ob_user_tbl");
  // Unlike a missing subclass, which falls back to the first row of its class, a missing class is
  // fatal.
  EXPECT_EXIT(
      {
        QuietFatal();
        CreateObion("x", "class_unknown", "sub");
      },
      testing::ExitedWithCode(255), "Fatal - ob_class_handlers\\(\\) no handlers for class:class_unknown \\(sub\\)");
  EXPECT_EXIT(
      {
        QuietFatal();
        OBION zeroed;
        SendMsg0(&zeroed, M_DISPLAY);
      },
      testing::ExitedWithCode(255), "Fatal: OBION \\* structure passed was invalid\nFile: obion_msg.cc\tLine: [0-9]+");
  // The continue bit is meant for key bindings. From a class handler it is an invalid status, and
  // 33555171 is the sum EVENT_HANDLED + EVENT_CONTINUE.
  EXPECT_EXIT(
      {
        QuietFatal();
        Probe().on_key["outer"] = [](OBION*, int) { return EVENT_HANDLED + EVENT_CONTINUE; };
        DispatchEvent(PrepObion("outer", nullptr), 'k');
      },
      testing::ExitedWithCode(255), "The event driver for outer does not return a valid status \\[33555171\\]");
  EXPECT_EXIT(
      {
        QuietFatal();
        // A binding's EVENT_CONTINUE on an object whose class handler is the
        // default handling itself is never taken back.
        OBION* ob = CreateObion("plain_obion", "class_obion", "subclass_none");
        ob->has_focus = 1;
        ObionAddKeyProc(ob, 'c', ContinueProc);
        DispatchEvent(ob, 'c');
      },
      testing::ExitedWithCode(255), "The event driver for plain_obion does not return a valid status \\[33555171\\]");
  // Registering the class and making the object both succeed; the missing event handler is fatal
  // only when a key arrives.
  EXPECT_EXIT(
      {
        QuietFatal();
        Obion("class_noevent", "none", uitest::ProbeMsg, nullptr, nullptr);
        DispatchEvent(CreateObion("silent", "class_noevent", "none"), 'k');
      },
      testing::ExitedWithCode(255), "Obion silent event handler was not initialized!!");
  // The same holds for the load procedure, which is missed only when the class initialiser is
  // asked for.
  EXPECT_EXIT(
      {
        QuietFatal();
        Obion("class_noload", "none", uitest::ProbeMsg, nullptr, nullptr);
        ObionClassLoad(CreateObion("unloaded", "class_noload", "none"), nullptr);
      },
      testing::ExitedWithCode(255), "No ClassLoad procedure registered for Obion unloaded");
  // This answer ends the whole program and not just the object, with exit code 0 where the errors
  // above give 255.
  EXPECT_EXIT(
      {
        QuietFatal();
        Probe().on_key["outer"] = [](OBION*, int) { return EVENT_APP_TERMINATE; };
        DispatchEvent(PrepObion("outer", nullptr), 'k');
      },
      testing::ExitedWithCode(0), "Received terminate signal");
}

}  // namespace
