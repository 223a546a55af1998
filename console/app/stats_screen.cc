// The statistics screen.
#include "console/app/stats_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstring>

#include "console/app/form_builder.h"
#include "console/term/texthelp.h"
#include "console/ui/formfield.h"
#include "console/ui/keyboard.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

// Shows live progress that the image tool writes into shared memory. RealTimeStatistics attaches
// the segment, builds a form of five fields and runs it. StatsDispInit gives the form a key
// time-out, and each time-out calls StatsDispRefresh, which copies the record, turns it into texts
// and resets the fields. The globals link these calls: the form and field pointers are set just
// for the run, and g_stats_closed stops refreshes once the form has ended.
int g_stats_shmid = -1;
const StatsShm* g_stats_seg = nullptr;
int g_stats_closed = 0;
FORM* StatsDisplayForm = nullptr;

namespace {

// The segment's mode when the console creates it: the image tool's (only
// its owner writes it).
constexpr int kSegmentMode = 0644;

// Indexes kRows, g_values, g_fields and the refreshed texts alike, so all of them must keep this
// order. SF_COUNT stays last because it is their size.
enum StatsField { SF_ACTION, SF_PARTITION, SF_OFFSET, SF_ELAPSED, SF_SPEED, SF_COUNT };

struct StatsRow {
  int row;
  const char* label;
  int width;
};
constexpr StatsRow kRows[SF_COUNT] = {
    {2, " Action in progress ", 31},
    {3, " Partition ", 30},
    {4, " Data Offset (this partition) ", 30},
    {5, " Time elapsed (this partition) ", 30},
    {6, " Speed ", 30},
};

// The values shown (the fields' bound texts) and the fields themselves
// while the form runs.
char g_values[SF_COUNT][257];
// Null while no form runs, which turns SetField into a no-op.
FIELD* g_fields[SF_COUNT];

void SetField(StatsField which, const std::string& text) {
  if (g_fields[which] != nullptr) FieldResetInputData(g_fields[which], text.c_str(), -1);
}

}  // namespace

std::string StatsElapsedText(int hours, int minutes, int seconds) {
  char piece[64];
  std::string text;
  if (hours != 0) {
    snprintf(piece, sizeof piece, "%d hour%s ", hours, PluralSuffix(hours));
    text += piece;
  }
  if (minutes != 0) {
    snprintf(piece, sizeof piece, "%d minute%s ", minutes, PluralSuffix(minutes));
    text += piece;
  }
  // Added without a test, so that a time of zero still gives a text.
  snprintf(piece, sizeof piece, "%d second%s ", seconds, PluralSuffix(seconds));
  return text + piece;
}

std::string StatsSpeedText(double speed) {
  char text[64];
  snprintf(text, sizeof text, "%.1f Mb/min", speed);
  return text;
}

void StatsDetach(void) {
  if (g_stats_seg == nullptr) return;
  if (shmdt(g_stats_seg) != 0) log_perror(1, "StatsDetach: shmdt");
  // Cleared even when shmdt fails, so that a second call does nothing and StatsDispRefresh stops
  // reading.
  g_stats_seg = nullptr;
}

int RealTimeStatistics(void) {
  g_stats_closed = 0;
  // The previous opening leaves its attachment in place; without this call attachments would pile
  // up.
  StatsDetach();
  // Without IPC_EXCL this opens an existing segment or creates one. A new segment is filled with
  // zeros, which StatsFieldTexts takes as not running, so the fields stay blank until a record is
  // published.
  int id = shmget(kStatsShmKey, kStatsShmSize, IPC_CREAT | kSegmentMode);
  if (id < 0) {
    log_perror(1, "RealTimeStatistics: shmget");
    MessageBox("Failed to access SHM");
    return -1;
  }
  // Stored before the attach, so the identifier is kept even when shmat fails.
  g_stats_shmid = id;
  void* seg = shmat(id, nullptr, SHM_RDONLY);
  // shmat reports failure as -1 cast to a pointer, not as null.
  if (seg == reinterpret_cast<void*>(-1)) {
    log_perror(1, "RealTimeStatistics: shmat");
    MessageBox("shmat failed !");
    return -1;
  }
  g_stats_seg = static_cast<const StatsShm*>(seg);

  FormBuilder b(20, 10, 4, 12, 70, " Backup/Verify/Restore Statistics ", nullptr);
  b.form()->exit_proc = StatsFormClosed;
  for (int i = 0; i < SF_COUNT; ++i) {
    g_values[i][0] = '\0';
    g_fields[i] = b.Add(kRows[i].row, kRows[i].label, FT_STRING, 38, kRows[i].width, g_values[i],
                        sizeof g_values[i], i == SF_ACTION ? FIELD_FOCUS_ONLY : FIELD_DISPLAY_ONLY, nullptr);
  }
  StatsDisplayForm = b.form();
  bool accepted = b.Run("stats_disp");
  // Form and fields are forgotten as soon as Run returns, so that a late refresh finds nothing to
  // write to.
  StatsDisplayForm = nullptr;
  for (FIELD*& f : g_fields) f = nullptr;
  return accepted ? 0 : -1;
}

int StatsDispInit(OBION* ob, void* form) {
  int result = ObionClassLoad(ob, form);
  // Counted in tenths of a second, so 10 is one second.
  ob->key_timeout = 10;
  set_fkey(KEY_F(1), "F1", "F1-Help", 1, FormHelpKey);
  set_fkey(KEY_F(6), "F6", "F6-Run", 6, FormAcceptKey);
  // The time-out arrives like a key, so binding a procedure to it makes the form poll.
  set_key_proc(KEY_TIMEOUT, "req", "", 0, 0, StatsDispRefresh);
  set_key_trans(6, KEY_F(6));  // Ctrl-F
  return result;
}

bool StatsFieldTexts(const StatsShm& record, std::string texts[5]) {
  // Tested before the first assignment. With finished 0, running 1 and valid 1 all five texts are
  // filled.
  if (record.finished == 1 || record.running == 0 || record.valid == 0) return false;
  texts[SF_ACTION] = StatsShmText(record.action);
  texts[SF_PARTITION] = StatsShmText(record.device);
  texts[SF_OFFSET] = StatsShmText(record.amount);
  texts[SF_ELAPSED] = StatsElapsedText(record.hours, record.minutes, record.seconds);
  double speed = record.speed;  // not 8-byte aligned: by value
  texts[SF_SPEED] = StatsSpeedText(speed);
  return true;
}

int StatsDispRefresh(OBION* /*ob*/, void* /*form*/, int /*key*/) {
  if (g_stats_closed == 1 || g_stats_seg == nullptr || StatsDisplayForm == nullptr) return EVENT_HANDLED;
  // One copy of the record: the writer may change it meanwhile.
  StatsShm now;
  memcpy(&now, g_stats_seg, sizeof now);
  std::string texts[SF_COUNT];
  if (!StatsFieldTexts(now, texts)) return EVENT_HANDLED;
  for (int i = 0; i < SF_COUNT; ++i) SetField(static_cast<StatsField>(i), texts[i]);
  return EVENT_HANDLED;
}

void StatsFormClosed(FORM* /*form*/) {
  g_stats_closed = 1;
  WinRefreshAll();
}
