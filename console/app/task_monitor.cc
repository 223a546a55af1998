// The task monitor.
#include "console/app/task_monitor.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/stats_screen.h"
#include "console/services/backmsg.h"
#include "console/services/catnames.h"
#include "console/services/other.h"
#include "console/ui/fshow.h"
#include "console/ui/keyboard.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_dict.h"
#include "protocol/catalog_dump.h"
#include "runtime/backuptype.h"
#include "runtime/hostnames.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

namespace {

constexpr int kPageRows = 15;
constexpr int kDefaultGranularity = 5;
// The bit of a task's STATUS that marks it as held; TaskMonitorHold tests it.
constexpr uint32_t kHoldBit = 0x10000;

// The columns follow the format in TaskRowTextOf, so change both together. "Node" starts at column
// 6, for example, because the task number takes five characters and a blank.
constexpr char kHeader[] = "Task  Node     Type    Device   Tape  Status       Comment    ";
constexpr char kEmptyText[] = "There are no current tasks in the Task Table";

// The monitor's window, the last row whose comment was shown, and this
// client's node number (read at each reload).
WINFO* g_monitor_window = nullptr;
// -1 matches no row, so the first row change counts as a new row.
int g_last_shown_row = -1;
uint16_t g_host_node = 0;
bool g_host_known = false;

// A text field of a record, cut at its terminator or its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The task under the cursor, or NULL on an empty page.
const jobs_rec* CurrentTask(DISPLAY_PAGE* page) {
  // Checks the cursor against the count and then the entry itself, which may be the end mark or an
  // object that DispObjCheck refuses. The record belongs to the display object, so callers take
  // what they need from it before they reload the page.
  if (page == nullptr || page->obj_count <= 0 || page->cur_row < 0 || page->cur_row >= page->obj_count)
    return nullptr;
  DISPOBJ* obj = page->objs[static_cast<size_t>(page->cur_row)];
  if (obj == nullptr || obj == DISPOBJ_END || DispObjCheck(obj) != 0 || obj->data == nullptr) return nullptr;
  return static_cast<const jobs_rec*>(obj->data.get());
}

void ReloadAndDraw(DISPLAY_PAGE* page) {
  TaskMonitorRefresh(page);
  DbDrawPage(page);
}

// F2 in the zoom viewer: only its label; the key itself is translated to
// KEY_CANCEL and closes the viewer.
int ZoomLabelOnly(OBION* /*ob*/, void* /*data*/, int /*key*/) { return EVENT_NOT_HANDLED; }

// Reconnects to the server and reopens the catalog. 0 or -1 (message box).
int Reconnect() {
  std::string server = ccb_text_in(kCcbMainSection, "ZqServer");
  if (server.empty()) {
    MessageBox(
        "Please check the crash recovery media.\n\n"
        "Could not find the server name in the configuration file\n");
    return -1;
  }
  // -1 means that the server was not reached and -2 that its database was not. Both clear
  // g_connected, so the next opening of the monitor tries again.
  int r = ConnectToServer(server);
  if (r == -1) {
    ErrorBox("Could not connect to the Backup server");
    g_connected = 0;
    return -1;
  }
  if (r == -2) {
    g_connected = 0;
    MessageBox("Cannot connect to the servers database.");
    return -1;
  }
  g_connected = 1;
  return 0;
}

}  // namespace

// Builds a list page for a catalog table: the common keys, the layout, the window and an empty
// list. The loader refills the page and text_proc makes the line of a row. The pointer returned is
// borrowed, since the object owns the page; callers then add keys and change texts, as
// TaskMonitorInit does.
DISPLAY_PAGE* DbViewCreate(OBION* ob, const char* what, int rows, const char* header, DbReloadProc loader,
                           DbTextProc text_proc) {
  km_attach(ob, km_new_pairs(db_keymap_pairs));
  // 27 is the code of Esc, which thus cancels.
  set_key_trans(27, KEY_CANCEL);
  set_fkey(KEY_F(1), "F1", "F1-Help", 1, DbHelpKey);
  set_fkey(KEY_F(4), "F4", "F4-Refresh", 4, DbRefreshKey);
  set_fkey(KEY_F(7), "F7", "F7-Quit", 7, DbQuitKey);

  DbPagePtr page = DbPageNew();
  page->page_size = rows;
  page->first_obj_row = 3;
  page->first_pos = 1;
  page->first_header_row = 2;
  page->objs.resize(50);
  page->headers.push_back(header);
  page->draw = DbDrawPage;
  page->reload = loader;
  page->text_proc = text_proc;
  snprintf(page->empty_text, sizeof page->empty_text, "There are no %s on file", what);
  char title[96];
  snprintf(title, sizeof title, " View of %s ", what);
  // The four extra rows hold the border, the header and the space above it. With 15 rows the
  // window is 19 high: the header is on row 2, the tasks on rows 3 to 17 and the bottom border on
  // row 18.
  page->window = WinNewTitled(3, 2, rows + 4, 76, title, nullptr);
  if (page->window != nullptr) {
    page->window->title_attr = A_BOLD;
    page->window->flags |= WF_KEEP_TYPEAHEAD;
    WinSetCurrent(page->window);
  }
  page->list = UnivCreate(10, 1000, nullptr);
  // A placeholder loader: the page's reload procedure brings the real one, as TaskMonitorRefresh
  // does with a new list.
  page->list->loader = DbNoLoader;
  DISPLAY_PAGE* made = page.release();
  DbClassLoad(ob, made);  // the object owns the page from now on
  return made;
}

// Connects if needed, takes the general page from DbViewCreate and then replaces its empty text,
// title and row-change procedure. Without a connection it returns -1 before a page exists. The
// tasks are loaded last, because TaskMonitorRefresh shows a comment through g_monitor_window,
// which must be set by then.
int TaskMonitorInit(OBION* ob, void* /*user*/) {
  if (g_connected == 0 && Reconnect() != 0) return -1;
  DISPLAY_PAGE* page = DbViewCreate(ob, "Tasks", kPageRows, kHeader, TaskMonitorRefresh, TaskRowText);
  set_fkey(KEY_F(2), "F2", "F2-Zoom", 2, TaskMonitorZoom);
  set_fkey(KEY_F(3), "F3", "F3-Stats", 3, TaskMonitorStats);
  // Enter becomes a second key for F3 and opens the statistics.
  set_key_alt(KEY_F(3), '\r');
  set_fkey(KEY_F(5), "F5", "F5-Cancel", 5, TaskMonitorCancel);
  set_fkey(KEY_F(6), "F6", "F6-Hold", 6, TaskMonitorHold);

  snprintf(ob->help_ref, sizeof ob->help_ref, "%s", "@TaskMonitorFunctionKeys");
  ob->options |= OB_FREE_ON_END;  // the page goes when the screen ends
  page->row_change = TaskMonitorStatusLine;
  int seconds = GetConfigInt("TaskDispatcherGranularity", kDefaultGranularity);
  // Keeps the time-out positive: 0 or less becomes 5 seconds, stored below as 50 tenths.
  if (seconds <= 0) seconds = kDefaultGranularity;
  // Reads longer than 25.5 s wait in chunks (WinGetchTimeout).
  ob->key_timeout = seconds * 10;
  StrNCopy(page->empty_text, kEmptyText, sizeof page->empty_text - 1);
  if (page->window != nullptr) WinSetTitle(page->window, "Task Status Monitor Table", A_BOLD);
  g_monitor_window = page->window;
  g_last_shown_row = -1;

  WinRefreshAll();
  TaskMonitorRefresh(page);
  return 0;
}

// Reads the tasks anew: it drops the old list, finds this host's node number, positions the jobs
// table and lets DbFetchPage pull records through ReadHostTasks. It does not draw the page;
// ReloadAndDraw does that afterwards.
void TaskMonitorRefresh(DISPLAY_PAGE* page) {
  if (page->list != nullptr) {
    StatusMsg("Refreshing ...  ");
    Close_db(TBL_JOBS);
    page->list.reset();
    // With a count of 0 CurrentTask returns null, so nothing reaches the rows of the dropped list
    // before the new fetch.
    page->obj_count = 0;
  }
  page->list = UnivCreate(100, 1000, nullptr);
  page->list->loader = ReadHostTasks;

  char host[256];
  // The node number is looked up only when the host's name is known. If either step fails,
  // ReadHostTasks returns no rows and the page stays empty.
  g_host_known = Get_localname(host, sizeof host) == 0 && GetNodenoByName(host, &g_host_node) == 0;
  if (!g_host_known) log_printf(1, "TaskMonitorRefresh: %s is not a client of the server\n", host);

  iclear_rec(TBL_JOBS);
  if (istart_file(TBL_JOBS, 0, 7) == 0)
    log_printf(1, "\nStart on jobs was successful \n");
  else
    ic_perror(1, "\nCannot seek to start of JOBS file\n");

  DbFetchPage(page);
  // Shown here because TaskMonitorStatusLine reacts only to a change of row, and a reload can
  // change the comment of the same row.
  if (const jobs_rec* task = CurrentTask(page)) {
    std::string comment = FieldText(task->COMMENT);
    if (!comment.empty()) TaskMonitorShowText(comment.c_str());
  }
}

// Supplies the list with one row per call. It reads the jobs table backwards into the shared
// record jobs and skips the tasks of other nodes; null ends the list.
DispObjPtr ReadHostTasks(UNIV* /*list*/) {
  if (!g_host_known) return nullptr;
  while (iread_prev(TBL_JOBS, 0) == 0) {
    if (jobs.NODE_NO == g_host_node) return DispObjNew(nullptr, &jobs, sizeof jobs);
  }
  // The normal end of the table comes through here too, not just a failed read.
  ic_perror(1, "Expected read_prev of jobs failed\n");
  return nullptr;
}

std::string TaskRowTextOf(const jobs_rec& task) {
  char status[32];
  GetJobStatusName(task.STATUS, status, sizeof status);
  char node[32];
  GetNodenameByNumber(task.NODE_NO, node);
  // Done before formatting, so that the narrow column shows the host's own name.
  StripNodeDomain(node);
  char type[31];
  GetBackupTypeName(static_cast<uint32_t>(backuptype(FieldText(task.X_COMMAND).c_str())), type, sizeof type);
  char device[32];
  GetDevicenameByNumber(task.DEVICE_NO, device);
  std::string comment = FieldText(task.COMMENT);
  char row[1200];
  // Equal width and precision both pad and cut a text: "workstation" becomes "workstat" in the
  // node column. Numbers are filled with zeros, 42 giving 00042, but not cut, so a six-digit task
  // number shifts the rest of its row.
  snprintf(row, sizeof row, "%5.5lu %-8.8s %-7.7s %-8.8s %3.3lu   %-12.12s %s",
           static_cast<unsigned long>(task.JOB_NO), node, type, device,
           static_cast<unsigned long>(task.TAPE_NO), status, comment.c_str());
  return row;
}

void TaskRowText(DISPOBJ* obj) {
  if (obj == nullptr || obj->data == nullptr) return;
  obj->text = TaskRowTextOf(*static_cast<const jobs_rec*>(obj->data.get()));
}

void TaskMonitorStatusLine(DISPLAY_PAGE* page, DISPOBJ* /*obj*/, int /*key*/) {
  // Remembering the last row avoids writing the same comment again while the cursor stays put. A
  // task without a comment leaves the shown text as it is.
  if (page->cur_row != g_last_shown_row) {
    if (const jobs_rec* task = CurrentTask(page)) {
      std::string comment = FieldText(task->COMMENT);
      if (!comment.empty()) TaskMonitorShowText(comment.c_str());
    }
  }
  g_last_shown_row = page->cur_row;
}

void TaskMonitorShowText(const char* text) {
  if (g_monitor_window != nullptr) {
    WinSetFooter(g_monitor_window, text, 0);
    WinRefresh(g_monitor_window);
  }
  // Passed as an argument, not as the format, because a comment may hold percent signs.
  StatusMsg("%s", text);
}

// Describes the task in the global record jobs, which the caller must fill first.
// ShowBackupMessages and idump_rec are given no stream: their output reaches the file through the
// log, so the log must already point at out.
void TaskZoomWrite(FILE* out) {
  const uint32_t backup = jobs.BACKUP_NO;
  // With backup number 0 just the task's own record is dumped.
  if (backup != 0) {
    char comment[129];
    int sequence = 0;
    if (GetBackupComment(backup, comment, sizeof comment, &sequence) == 0) {
      fprintf(out,
              "\n::::::::::::::::::: Optional Backup Comment :::::::::::::::::::\n%s\n"
              ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::\n\n",
              comment);
      fflush(out);
    }
    ShowBackupMessages(backup);
    // The backups record of the task's backup, by key 0.
    iclear_rec(TBL_BACKUPS);
    backups.BACKUP_NO = backup;
    if (iread_rec(TBL_BACKUPS, 0, 0) == 0) idump_rec(TBL_BACKUPS);
  }
  idump_rec(TBL_JOBS);
}

// Collects the text in a temporary file by pointing the log at it while TaskZoomWrite runs, then
// shows that file in the viewer "show_fdisp". If the file or its second stream cannot be opened,
// the log is left as it was and the key counts as handled.
int TaskMonitorZoom(OBION* /*ob*/, void* data, int /*key*/) {
  DISPLAY_PAGE* page = static_cast<DISPLAY_PAGE*>(data);
  const jobs_rec* task = CurrentTask(page);
  if (task == nullptr) return EVENT_HANDLED;
  // After a page load the global record holds the last task read, not the one under the cursor.
  memcpy(&jobs, task, sizeof jobs);

  FILE* file = tmpfile();
  if (file == nullptr) {
    log_perror(1, "TaskMonitorZoom: tmpfile");
    return EVENT_HANDLED;
  }
  // The log writes through a stream of its own on the file, so that giving
  // the log back never touches the stream the viewer gets.
  int fd = dup(fileno(file));
  FILE* log_copy = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (log_copy == nullptr) {
    // fdopen takes over the descriptor only on success, so after a failure it is closed by hand.
    if (fd >= 0) close(fd);
    fclose(file);
    log_perror(1, "TaskMonitorZoom: log stream");
    return EVENT_HANDLED;
  }
  FILE* previous = SetLogStream(log_copy);
  // The level is process-wide, so it is saved here and put back after the dump.
  const int level = log_level;
  log_level = 0;
  TaskZoomWrite(log_copy);
  if (previous != nullptr) {
    // The old stream goes back before the copy is closed, so the log never points at a closed
    // stream. Closing the copy also flushes its text to the file before the viewer reads it.
    SetLogStream(previous);
    fclose(log_copy);
  } else {
    close_log();  // no log before: none after
  }
  log_level = level;
  // The duplicated descriptor shares its offset with this stream, which therefore stands at the
  // end of the text.
  rewind(file);

  FDISP request;
  request.stream.reset(file);  // goes with the display
  StrNCopy(request.title, "Zoom of Task record", sizeof request.title - 1);
  ObionPresetGeometry(4, 3, 20, 72);
  // A viewer left from an earlier zoom is asked to initialise again, so that it takes the new
  // request.
  if (OBION* existing = ObionFind("show_fdisp")) ObionOptionsOn(existing, OB_REINIT);
  OBION* viewer = PrepObion("show_fdisp", &request);
  if (viewer == nullptr) return EVENT_HANDLED;
  if (viewer->keys == nullptr) viewer->keys = KA_new_default();
  KA_add_fkey(viewer->keys.get(), KEY_F(2), "F2", "F2-Zoom", 2, ZoomLabelOnly);
  if (viewer->keymap != nullptr) {
    km_setkey(viewer->keymap.get(), KEY_F(2), KEY_CANCEL);
    km_setkey(viewer->keymap.get(), '2', KEY_CANCEL);
  }
  RunObionPtr(viewer, 0, 0);
  return EVENT_HANDLED;
}

// The row under the cursor plays no part: the figures come from the shared segment.
int TaskMonitorStats(OBION* /*ob*/, void* /*page*/, int /*key*/) {
  RealTimeStatistics();
  return EVENT_HANDLED;
}

int TaskMonitorCancel(OBION* /*ob*/, void* data, int /*key*/) {
  DISPLAY_PAGE* page = static_cast<DISPLAY_PAGE*>(data);
  const jobs_rec* task = CurrentTask(page);
  if (task == nullptr) return EVENT_HANDLED;
  // Copied now, because ReloadAndDraw replaces the list that task points into.
  const uint32_t number = task->JOB_NO;
  int answer = 0;
  QuestionBox(&answer, "This will permanently cancel Task %u !!", number);
  // The answer starts at 0, so only an explicit 1 without a cancelled window goes on.
  if (answer != 1 || g_win_cancel) return EVENT_HANDLED;
  char reason[512];
  snprintf(reason, sizeof reason, "Task %u was cancelled by user. (User ID: %u)", number,
           static_cast<unsigned>(getuid()));
  // The same text serves as the job's reason, the status line and the log entry. The status line
  // is written after the reload, which writes a message of its own there.
  CancelJob(number, reason);
  ReloadAndDraw(page);
  StatusPrintf("%s", reason);
  log_printf(1, "%s\n", reason);
  return EVENT_HANDLED;
}

// Toggles the hold of the task under the cursor and then reloads the page to show its new status.
int TaskMonitorHold(OBION* /*ob*/, void* data, int /*key*/) {
  DISPLAY_PAGE* page = static_cast<DISPLAY_PAGE*>(data);
  const jobs_rec* task = CurrentTask(page);
  if (task == nullptr) return EVENT_HANDLED;
  const uint32_t number = task->JOB_NO;
  const uint32_t status = task->STATUS;
  // A held task skips the question. Status 0 asks first, and any other status without the hold
  // bit, 2 for example, leaves the task alone.
  if (!(status & kHoldBit)) {
    if (status != 0) return EVENT_HANDLED;
    int answer = 0;
    QuestionBox(&answer, "This will put task %lu on hold!!\nIt will not run until you toggle F6-Hold again.",
                static_cast<unsigned long>(number));
    if (answer != 1 || g_win_cancel) return EVENT_HANDLED;
  }
  // Called in both directions, to put a task on hold and to lift the hold.
  HoldJob(number);
  ReloadAndDraw(page);
  return EVENT_HANDLED;
}
