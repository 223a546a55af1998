// The task monitor: the screen "Dorvix", a display page of the tasks of the
// server's job table (catalog table jobs) that belong to this client, newest
// first, reloaded at the dispatcher's pace ("TaskDispatcherGranularity" of
// master.ini, seconds, default 5). From it the user zooms into a task (F2),
// opens the statistics screen (F3, Return), cancels a task (F5) or toggles
// the hold of a queued task (F6).
//
// Reads and changes the catalog through the catalog services, so the
// catalog must be open (TaskMonitorInit reconnects when g_connected is 0).
// Needs the running screen. Process-wide state, single-threaded.
#pragma once

#include <string>

#include "console/ui/dbpage.h"
#include "console/ui/obion.h"
#include "protocol/catalog_records.h"

// Init procedure of "Dorvix": 0, or -1 when the server cannot be reached
// (message box; the screen is then not shown).
int TaskMonitorInit(OBION* ob, void* user);
// Builds the display page of a class_db screen (titled " View of <what> ",
// `rows` rows, one header line, the loader as reload procedure, the text
// procedure), hands it to the object and returns it (owned by the object).
DISPLAY_PAGE* DbViewCreate(OBION* ob, const char* what, int rows, const char* header, DbReloadProc loader,
                           DbTextProc text_proc);

// Reload procedure: a new list read backwards from the end of jobs.
void TaskMonitorRefresh(DISPLAY_PAGE* page);
// List loader: the next older task of this client (a copy of its record).
DispObjPtr ReadHostTasks(UNIV* list);
// Text procedure: "%5.5lu %-8.8s %-7.7s %-8.8s %3.3lu   %-12.12s %s" of the
// task number, client, backup type, device, tape, status and comment.
void TaskRowText(DISPOBJ* obj);
// The row of a task record (TaskRowText's text).
std::string TaskRowTextOf(const jobs_rec& task);
// Row-change procedure: a task's comment on the status line and as the
// window's footer, once per row.
void TaskMonitorStatusLine(DISPLAY_PAGE* page, DISPOBJ* obj, int key);
// The text as the monitor window's footer and on the status line.
void TaskMonitorShowText(const char* text);

// Key procedures (object, page, key); each returns EVENT_HANDLED.
int TaskMonitorZoom(OBION* ob, void* page, int key);
int TaskMonitorStats(OBION* ob, void* page, int key);
int TaskMonitorCancel(OBION* ob, void* page, int key);
int TaskMonitorHold(OBION* ob, void* page, int key);

// The zoom text of the task in the jobs buffer: the backup's comment banner,
// its messages and record dump, then the task's record dump, written to the
// stream (the log stream for the time, file level 0).
void TaskZoomWrite(FILE* out);
