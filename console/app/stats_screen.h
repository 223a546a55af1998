// The statistics screen "stats_disp": the progress of an image backup,
// verify or restore that the image tool publishes in the shared-memory
// record StatsShm (tools/drumix/stats_shm.h, key 4444, 584 bytes), read
// through a read-only attachment and shown once a second.
//
// The console obtains the segment (creating it, mode 0644, when the image
// tool has not yet) the first time the screen opens and keeps it attached
// until the next opening or its exit, which removes a segment obtained here.
// Everything in the segment is untrusted: texts are bounded by their fields.
// Needs the running screen. Process-wide state, single-threaded.
#pragma once

#include <string>

#include "console/ui/form.h"
#include "console/ui/obion.h"
#include "tools/drumix/stats_shm.h"

// The identifier of the segment this process obtained, else -1.
extern int g_stats_shmid;
// The read-only attachment, or NULL.
extern const StatsShm* g_stats_seg;
// 1 once the form of the screen ended.
extern int g_stats_closed;
// The form of the screen while it runs (owned by its object), else NULL.
extern FORM* StatsDisplayForm;

// Opens the screen: 0 when its form was accepted, -1 when it was left
// otherwise or the segment was not reachable (message box).
int RealTimeStatistics(void);
// Detaches g_stats_seg when attached.
void StatsDetach(void);
// Init procedure of "stats_disp" (user: the form): the form class, a key
// time-out of one second, F1 help, F6 accept, the time-out key bound to
// StatsDispRefresh, Ctrl-F as F6. The class initialiser's result.
int StatsDispInit(OBION* ob, void* form);
// The time-out key: the fields from the segment, unless the form ended, the
// record is finished, or it is not running or not valid. EVENT_HANDLED.
int StatsDispRefresh(OBION* ob, void* form, int key);
// Exit procedure of the form: marks it closed and redraws the screen.
void StatsFormClosed(FORM* form);

// The five texts the screen shows for the record (action, partition, amount
// done, time elapsed, speed), each text bounded by its field. False, with
// the texts untouched, when the record is finished, not running or not
// valid: the screen then keeps what it shows.
bool StatsFieldTexts(const StatsShm& record, std::string texts[5]);
// "1 hour 5 seconds ", "1 minute 1 second ": hours and minutes only when
// not 0, seconds always, each followed by a blank.
std::string StatsElapsedText(int hours, int minutes, int seconds);
// "%.1f Mb/min" of the speed (2^20 bytes a minute).
std::string StatsSpeedText(double speed);
