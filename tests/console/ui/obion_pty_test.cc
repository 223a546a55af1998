// Event loops on a pseudo-terminal: nested objects, the order in which an
// ended object leaves (focus out, then destroyed or erased), queued keys,
// the context switch after a failed object (also after an inner loop has
// returned), the exit cleanup, and a terminal that goes away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "runtime/logger.h"
#include "tests/console/ui/obion_probe.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/log_capture.h"

namespace {

using uitest::Probe;
using uitest::PtyScreen;
using uitest::Record;
using uitest::ScriptKeys;
using Lines = std::vector<std::string>;

// ncurses numbers the function keys from KEY_F0, 264, so F7 is 264 + 7 = 271, the number in the
// "outer key 271" lines expected below.
constexpr int kF7 = KEY_F(7);

// A probe manager on a pty, recording focus, display and end messages.
class Loops : public testing::Test {
 protected:
  // The reset has to come first: it assigns a fresh ProbeState and so empties the filter and the
  // handler tables that are filled in here.
  void SetUp() override {
    uitest::ProbeReset();
    // The filter holds back messages only. Load and key lines are written by ProbeLoad and
    // ProbeEvent without looking at it, so they stay in the expected logs.
    Probe().only = {M_DISPLAY, M_ERASE, M_IN_FOCUS, M_OUT_FOCUS, M_DESTROY, M_CANCEL, M_EXIT};
    // Every probe object: F7 ends it, 'c' cancels it.
    for (const char* name : {"outer", "inner", "third"}) {
      // A key without a meaning here still counts as handled, so the loop reads on. The tests
      // press 'x' or 'y' to see from the log which object has the keyboard.
      Probe().on_key[name] = [](OBION*, int key) -> int {
        if (key == kF7 || key == 'e') return EVENT_OB_TERMINATE;
        if (key == 'c') return EVENT_CANCELED;
        return EVENT_HANDLED;
      };
    }
    // The load still answers 0 in this case; the text alone marks the object as failed.
    Probe().on_load["broken"] = [](OBION* ob) { ob->fatal_text = "The broken screen could not be loaded"; };
  }
  void TearDown() override {
    // The callbacks given to ScriptKeys hold references to locals of a test body that has already
    // returned, so the key source must be gone before anything can read again.
    ScreenSetKeySource(nullptr);
    ObionManagerReset();
  }
  // Replaces what a key does for the object, keeping F7, 'e' and 'c'.
  static void OnKey(const char* name, int key, std::function<int(OBION*)> action) {
    // The handler so far is copied into the new one, so several calls for one object stack up and
    // the latest is asked first. It has to exist already: an empty std::function throws when
    // called, which limits `name` to the objects given a handler in SetUp.
    auto previous = Probe().on_key[name];
    Probe().on_key[name] = [previous, key, action](OBION* ob, int k) { return k == key ? action(ob) : previous(ob, k); };
  }
  // The lines of the log from the first that starts with `from`.
  static Lines From(const std::string& from) {
    const Lines& log = Probe().log;
    // A search fixed to position 0 is a prefix test. The first match wins, so for a key pressed
    // twice the result starts at the first press. It is a copy, which later records do not change.
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind(from, 0) == 0) return Lines(log.begin() + static_cast<long>(i), log.end());
    return {};
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the terminal exists for
  // as long as the manager is in use.
  PtyScreen pty_;
};

// The inner loop runs inside outer's key handler. 'e' (101) brings the EXIT message and ends that
// loop, but focus-out and destruction wait until the outer loop goes on, just before outer takes
// the focus back and reads 'x' (120).
TEST_F(Loops, NestedObjectEndsAndLeavesWhenTheOuterLoopReadsAgain) {
  static int form = 1;
  OnKey("outer", 'n', [](OBION*) { return RunObionOpts("inner", &form, OB_FREE_ON_END); });
  ScriptKeys({'n', 'e', 'x', kF7});
  EXPECT_EQ(RunObion("outer"), EVENT_HANDLED);
  EXPECT_EQ(Probe().log, (Lines{
                             "outer load",       "outer DISPLAY",   "outer IN_FOCUS",  "outer key 110",
                             "inner load",       "outer OUT_FOCUS", "inner DISPLAY",   "inner IN_FOCUS",
                             "inner key 101",    "inner EXIT",      "inner OUT_FOCUS", "inner DESTROY",
                             "outer IN_FOCUS",   "outer key 120",   "outer key 271",   "outer EXIT",
                         }));
  // OB_FREE_ON_END removed inner. Outer ran without it, so it outlives its loop and can still be
  // looked up, marked as ended.
  EXPECT_EQ(ObionFind("inner"), nullptr);
  OBION* outer = ObionFind("outer");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->state & OBS_ENDED, unsigned{OBS_ENDED});
  EXPECT_EQ(ObionLastRunning(), outer);
}

TEST_F(Loops, EndedObjectIsErasedAndRunsAgainWithItsData) {
  // With OB_ERASE_ON_LEAVE the object is erased on leaving but not destroyed, so the second 'n'
  // (110) displays it again without another load line.
  OnKey("outer", 'n', [](OBION*) { return RunObionOpts("inner", nullptr, OB_ERASE_ON_LEAVE); });
  ScriptKeys({'n', 'c', 'x', 'n', 'e', kF7});
  EXPECT_EQ(RunObion("outer"), EVENT_HANDLED);
  EXPECT_EQ(From("inner key 99"), (Lines{
                                      "inner key 99",    "inner CANCEL",    "inner OUT_FOCUS", "inner ERASE",
                                      "outer IN_FOCUS",  "outer key 120",   "outer key 110",   "outer OUT_FOCUS",
                                      "inner DISPLAY",   "inner IN_FOCUS",  "inner key 101",   "inner EXIT",
                                      "inner OUT_FOCUS", "inner ERASE",     "outer IN_FOCUS",  "outer key 271",
                                      "outer EXIT",
                                  }));
  // Counted over the whole log, because the part compared above starts after the first load.
  int loads = 0;
  for (const std::string& line : Probe().log) loads += line == "inner load";
  EXPECT_EQ(loads, 1);  // run again without a new initialisation
  EXPECT_NE(ObionFind("inner"), nullptr);
}

TEST_F(Loops, QueuedKeysComeFirstAndShowAsksForADisplay) {
  OnKey("outer", 'q', [](OBION*) {
    QueueEvent('1');
    QueueEvent('2');
    return EVENT_HANDLED;
  });
  // An option set inside a key handler takes effect before the next read: DISPLAY and IN_FOCUS
  // appear between 's' (115) and F7 (271).
  OnKey("outer", 's', [](OBION* ob) {
    ob->options |= OB_SHOW;
    return EVENT_HANDLED;
  });
  Lines at_second_read;
  // Reads are counted from 0, and the callback runs before that read's key is delivered. At read 1
  // the log therefore holds what 'q' (113) alone set off: itself and the queued '1' (49) and '2'
  // (50).
  ScriptKeys({'q', 's', kF7}, [&](int read) {
    if (read == 1) at_second_read = From("outer key 113");
  });
  EXPECT_EQ(RunObion("outer"), EVENT_HANDLED);
  // The queued keys, oldest first, before the keyboard was read again.
  EXPECT_EQ(at_second_read, (Lines{"outer key 113", "outer key 49", "outer key 50"}));
  // Five keys were handled with three reads; the two queued ones did not use up the script.
  EXPECT_EQ(uitest::ScriptReads(), 3);
  EXPECT_EQ(From("outer key 115"),
            (Lines{"outer key 115", "outer DISPLAY", "outer IN_FOCUS", "outer key 271", "outer EXIT"}));
}

TEST_F(Loops, FailedObjectShowsItsTextAndTheCallingLoopGoesOn) {
  // 'b' (98) loads broken, whose text comes up in a box that the space answers. Broken then loses
  // the focus and is destroyed without ever being displayed, and outer reads 'x' (120) in its own
  // loop.
  OnKey("outer", 'b', [](OBION*) {
    RunObion("broken");
    Record("after broken");  // never reached: the failure goes back to the loop
    return EVENT_HANDLED;
  });
  zqtest::LogCapture log(3);
  Lines box;
  ScriptKeys({'b', ' ', 'x', kF7}, [&](int read) {
    // Read 1 is the wait for the space, so the box is on the screen at this moment.
    if (read == 1) box = PtyScreen::BoxText();
  });
  EXPECT_EQ(RunObion("outer"), EVENT_HANDLED);
  EXPECT_EQ(box, (Lines{"The broken screen could not be loaded"}));
  EXPECT_EQ(From("outer key 98"), (Lines{
                                      "outer key 98",
                                      "broken load",
                                      "broken OUT_FOCUS",
                                      "broken DESTROY",
                                      "outer IN_FOCUS",
                                      "outer key 120",
                                      "outer key 271",
                                      "outer EXIT",
                                  }));
  EXPECT_EQ(ObionFind("broken"), nullptr);
  std::string text = log.Messages();
  EXPECT_NE(text.find("Switching context from broken\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Context switch to outer success\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Current obion is outer\n"), std::string::npos) << text;
}

// A key procedure that runs one object to its end and then a failing one:
// the failure goes back to the loop of the key procedure, not into the loop
// that has returned.
TEST_F(Loops, FailureAfterAnInnerLoopReturnedGoesToTheLiveLoop) {
  // RunObion comes back from inner, which ended normally, but not from broken, so "inner returned"
  // is logged and "after broken" is not.
  OnKey("outer", 'f', [](OBION*) {
    RunObion("inner");
    Record("inner returned");
    RunObion("broken");
    Record("after broken");
    return EVENT_HANDLED;
  });
  zqtest::LogCapture log(1);
  ScriptKeys({'f', 'e', ' ', 'x', kF7});
  EXPECT_EQ(RunObion("outer"), EVENT_HANDLED);
  // Inner has ended but not yet left when broken fails, so its OUT_FOCUS is still due. It follows
  // broken's destruction, and the next key, 120, goes to outer.
  EXPECT_EQ(From("inner key 101"), (Lines{
                                       "inner key 101",
                                       "inner EXIT",
                                       "inner returned",
                                       "broken load",
                                       "broken OUT_FOCUS",
                                       "broken DESTROY",
                                       "inner OUT_FOCUS",
                                       "outer IN_FOCUS",
                                       "outer key 120",
                                       "outer key 271",
                                       "outer EXIT",
                                   }));
  // The log names inner as the target of the switch although the loop that goes on is outer's.
  EXPECT_NE(log.Messages().find("Context switch to inner success\n"), std::string::npos) << log.Raw();
}

TEST_F(Loops, FailureGoesToTheInnermostLoopOfAnotherObject) {
  OnKey("outer", 'n', [](OBION*) { return RunObion("inner"); });
  OnKey("inner", 'b', [](OBION*) { return RunObion("broken"); });
  // An object that fails while it runs leaves its own loop too.
  OnKey("inner", 'k', [](OBION* ob) {
    // The handler reports success, but the text it leaves behind is enough to end inner's loop.
    ob->fatal_text = "inner fell over";
    return EVENT_HANDLED;
  });
  Lines first_box, second_box;
  // The two spaces at reads 2 and 5 answer the boxes. Between them 'y' (121) shows that inner
  // still gets keys after broken failed, and 'k' (107) makes inner itself fail.
  ScriptKeys({'n', 'b', ' ', 'y', 'k', ' ', kF7}, [&](int read) {
    if (read == 2) first_box = PtyScreen::BoxText();
    if (read == 5) second_box = PtyScreen::BoxText();
  });
  EXPECT_EQ(RunObion("outer"), EVENT_HANDLED);
  EXPECT_EQ(first_box, (Lines{"The broken screen could not be loaded"}));
  EXPECT_EQ(second_box, (Lines{"inner fell over"}));
  // An object that fails gets OUT_FOCUS and DESTROY but no EXIT, unlike one that ends by a key.
  EXPECT_EQ(From("broken load"), (Lines{
                                     "broken load",
                                     "broken OUT_FOCUS",
                                     "broken DESTROY",
                                     "inner IN_FOCUS",  // back in the inner loop
                                     "inner key 121",
                                     "inner key 107",
                                     "inner OUT_FOCUS",
                                     "inner DESTROY",
                                     "outer IN_FOCUS",  // back in the outer loop
                                     "outer key 271",
                                     "outer EXIT",
                                 }));
  // Inner was run without a free option; the failure is what destroyed it.
  EXPECT_EQ(ObionFind("inner"), nullptr);
}

TEST_F(Loops, RunningByNameRemakesWithNewDataAndStoresArguments) {
  static int first = 1, second = 2;
  // One 'e' for each of the three runs below.
  ScriptKeys({'e', 'e', 'e'});
  EXPECT_EQ(RunObionWith("inner", &first), EVENT_HANDLED);
  OBION* inner = ObionFind("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->data, &first);
  Probe().log.clear();
  // Inner still exists from the first run. Being run by name with new data, it is destroyed and
  // made again, so the old pointer is dead and has to be looked up afresh.
  EXPECT_EQ(RunObionArgs("inner", &second, OB_ERASE_ON_LEAVE, 7, 8), EVENT_HANDLED);
  inner = ObionFind("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->data, &second);
  EXPECT_EQ(inner->run_arg1, 7);
  EXPECT_EQ(inner->run_arg2, 8);
  EXPECT_EQ(inner->options, unsigned{OB_ERASE_ON_LEAVE});
  EXPECT_EQ(Probe().log[0], "inner ERASE");  // it was on the screen
  EXPECT_EQ(Probe().log[1], "inner DESTROY");
  EXPECT_EQ(Probe().log[2], "inner load");
  // A prepared object runs by pointer.
  EXPECT_EQ(RunObionPtr(inner, 0, OB_FREE_ON_END), EVENT_HANDLED);
  // The end of the run turned OB_FREE_ON_END into a request to free on leaving. No outer loop has
  // gone on to carry it out, so the pointer can still be read.
  EXPECT_EQ(inner->options & OB_FREE_ON_LEAVE, unsigned{OB_FREE_ON_LEAVE});
}

// Bound to a key of the root, which has no entry in the probe's key table, to give its loop a way
// to end.
int EndRoot(OBION*, void*, int) { return EVENT_OB_TERMINATE; }

TEST_F(Loops, NullObjectRunsTheRoot) {
  ObionManagerInit();
  OBION* root = ObionFind("root");
  ASSERT_NE(root, nullptr);
  root->has_focus = 1;
  ObionAddKeyProc(root, 'q', EndRoot);
  std::string status;
  // The space answers the warning, 'z' has no binding and leaves the loop running, and 'q' ends it
  // through EndRoot. The status line is read while the warning waits for its key.
  ScriptKeys({' ', 'z', 'q'}, [&](int read) {
    if (read == 0) status = PtyScreen::Trimmed(LINES - 1);
  });
  EXPECT_EQ(NextEvent(nullptr), EVENT_HANDLED);
  EXPECT_EQ(status, "WARNING: NULL obion passed to NextEvent() Any Key");
}

TEST_F(Loops, CleanupDestroysFromTheHighestSlot) {
  ObionManagerInit();
  PrepObion("outer", nullptr);
  PrepObion("inner", nullptr);
  PrepObion("third", nullptr)->fatal_text = "failed";
  CreateObion("broken", "class_probe", "plain");  // never initialised
  PrepObion("failing", nullptr);
  // Inner is already initialised, so this makes it current without loading it again.
  PrepObion("inner", nullptr);  // the current object
  Probe().only = {M_DESTROY};
  Probe().log.clear();

  g_in_fatal_error = 1;  // the fatal box is up: the current object is left alone
  ObionCleanup();
  g_in_fatal_error = 0;
  // Slots are taken in order of creation, so failing is above outer. Third is passed over for its
  // fatal text, broken because it was not initialised, and inner as the current object.
  EXPECT_EQ(Probe().log, (Lines{"failing DESTROY", "outer DESTROY"}));
  // The table is emptied even of the objects that got no DESTROY message.
  EXPECT_EQ(ObionCount(), 0);
  EXPECT_EQ(ObionFind("inner"), nullptr);

  uitest::ProbeReset();
  // ProbeReset has cleared the filter along with the rest of the probe state, so it is set again.
  Probe().only = {M_DESTROY};
  PrepObion("outer", nullptr);
  PrepObion("inner", nullptr);
  Probe().log.clear();
  ObionCleanup();
  // Without the fatal flag the current object is destroyed too, and the higher slot still goes
  // first.
  EXPECT_EQ(Probe().log, (Lines{"inner DESTROY", "outer DESTROY"}));

  // Nothing after the screen is restored.
  uitest::ProbeReset();
  Probe().only = {M_DESTROY};
  PrepObion("outer", nullptr);
  Probe().log.clear();
  ScreenRestore();
  ObionCleanup();
  EXPECT_TRUE(Probe().log.empty());
  EXPECT_NE(ObionFind("outer"), nullptr);
}

using LoopsDeath = Loops;

TEST_F(LoopsDeath, FailureWithoutALoopAndAGoneTerminalEndTheProgram) {
  // In this style the child process runs the test again from its start, so it has its own fixture
  // and terminal.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_level = -1;
        log_screen_level = 0;
        ScriptKeys({' '});
        RunObion("broken");
      },
      testing::ExitedWithCode(255), "Fatal Error: The broken screen could not be loaded");
  EXPECT_EXIT(
      {
        log_level = -1;
        log_screen_level = 0;
        pty_.Hangup();
        RunObion("outer");
      },
      testing::ExitedWithCode(255), "Fatal Error: No key could be read from the terminal \\(20 attempts\\)");
}

}  // namespace
