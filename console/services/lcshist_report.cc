// The HTML report of one schedule run (see lcshist.h).
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/services/catnames.h"
#include "console/services/catsvc_internal.h"
#include "console/services/lcshist.h"
#include "console/services/lcshist_internal.h"
#include "console/services/other.h"
#include "console/term/texthelp.h"
#include "runtime/dates.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

using catsvc::FieldText;
using catsvc::TableVisit;

namespace {

// Also the starting value of capacity_, so the two must agree with the size passed to malloc.
constexpr int kInitialSize = 4096;
constexpr uint32_t kHeaderRecount = 0x4;      // header status: totals to be computed again
constexpr uint32_t kScheduleActive = 0x1;     // lcs STATUS
// One of these bits is enough to settle a task: status 0x408 is settled, status 0x1 is still
// pending.
constexpr uint32_t kTaskSettled = 0x8418;     // task status bits of a task no longer pending
// Keeps the size inside its 12 columns: 99999 prints as "Megs: 99999", while 100000 prints as
// "Gigs: 97.7".
constexpr uint32_t kMegsShownAsMegs = 99999;
constexpr uint32_t kCompletedStatus = 8;      // history status the report gives a completed row

// The report text: a heap string that grows through TextAppendv. A failed
// append marks the text failed; later appends are dropped.
class ReportText {
 public:
  // When malloc fails the text stays NULL; Add then does nothing and Take returns NULL, so callers
  // need no check of their own.
  ReportText() : text_(static_cast<char*>(malloc(kInitialSize))) {
    if (text_ != nullptr) text_[0] = '\0';
  }
  ~ReportText() { free(text_); }
  ReportText(const ReportText&) = delete;
  ReportText& operator=(const ReportText&) = delete;

  // The format is argument 2 for the compiler's check because the object itself counts as argument
  // 1.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (text_ == nullptr || failed_) return;
    va_list args;
    va_start(args, format);
    // TextAppendv gets the addresses of both the size and the pointer, because growing the text
    // changes them together.
    if (catsvc::TextAppendv(&capacity_, &text_, format, args) != 0) failed_ = true;
    va_end(args);
  }
  // Lets Build strip the tags in place while the text is still owned here.
  char* data() { return text_; }
  // Hands the text to the caller; NULL when an append failed.
  char* Take() {
    // A text with a dropped append would have a gap, so none of it is handed out; the destructor
    // frees it.
    if (failed_) return nullptr;
    char* out = text_;
    // Cleared so that the destructor does not free what the caller now owns.
    text_ = nullptr;
    return out;
  }

 private:
  char* text_;
  int capacity_ = kInitialSize;
  bool failed_ = false;
};

// Catalog text made safe for the HTML form of the report.
std::string Html(const std::string& text, bool escape) {
  // The stripped report is plain text, where entities would show up as such, so catalog text goes
  // in unchanged.
  if (!escape) return text;
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// One fixed-column line of 255 blanks built with the runtime's Str_ calls.
// Positions that hold catalog text are remembered, so that the finished line
// escapes them without moving the columns of the markup around them.
class ReportLine {
 public:
  // Str_put_just takes no buffer and works on the line given to Str_init. One line must therefore
  // be finished before the next is constructed, as BackupBlock does with its two.
  explicit ReportLine(bool escape) : escape_(escape) {
    Str_init(line_, sizeof line_);
    memset(catalog_, 0, sizeof catalog_);
  }
  ReportLine(const ReportLine&) = delete;
  ReportLine& operator=(const ReportLine&) = delete;

  // Text of the report itself (markup, numbers, words).
  void Put(const std::string& text, int column, int width, char just = 'L') { Place(text, column, width, just, false); }
  // Text that comes from the catalog.
  void PutCatalog(const std::string& text, int column, int width, char just = 'L') {
    Place(text, column, width, just, true);
  }
  // The first `cut` characters (trailing blanks removed with trim), catalog
  // text escaped.
  std::string Text(size_t cut, bool trim) const {
    // The cut counts characters before escaping. An escaped character makes the output longer but
    // takes no visible text away from the end of the line.
    size_t n = strnlen(line_, sizeof line_);
    if (n > cut) n = cut;
    if (trim) {
      while (n > 0 && strchr(" \t\r\n", line_[n - 1]) != nullptr) --n;
    }
    std::string out;
    for (size_t i = 0; i < n; ++i) out += catalog_[i] ? Html(std::string(1, line_[i]), escape_) : std::string(1, line_[i]);
    return out;
  }

 private:
  // Columns count from 1. The flags of the whole field are cleared first, so report text put over
  // catalog text is no longer escaped; then the characters the catalog text covers are marked.
  // With column 36, width 10, a 4-character text and 'R', first is 35 + 10 - 4 = 41, and indexes
  // 41 to 44 are marked.
  void Place(const std::string& text, int column, int width, char just, bool catalog) {
    Str_put_just(text.c_str(), column, width, just);
    // The last byte is left out because it holds the terminator.
    const int size = static_cast<int>(sizeof line_) - 1;
    for (int i = column - 1; i < column - 1 + width && i < size; ++i)
      if (i >= 0) catalog_[i] = false;
    if (!catalog) return;
    const int n = std::min(static_cast<int>(text.size()), width);
    const int first = just == 'R' ? column - 1 + width - n : column - 1;
    for (int i = first; i < first + n && i < size; ++i)
      if (i >= 0) catalog_[i] = true;
  }

  char line_[256];
  bool catalog_[256];
  bool escape_;
};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut by vsnprintf. The result is a string of its own, so it
// outlives the local buffer.
std::string Printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Number 0 means no backup and is refused without a read. A successful read replaces the shared
// backups record, so callers that still need the earlier one must copy it or read it again.
bool ReadBackup(uint32_t backup) {
  if (backup == 0) return false;
  backups.BACKUP_NO = backup;
  return iread_rec(TBL_BACKUPS, 0, 0) <= 0;
}

// On success the task is left in jobs, where the callers look at its STATUS.
bool ReadTask(uint32_t task) {
  jobs.JOB_NO = task;
  return iread_rec(TBL_JOBS, 0, 0) <= 0;
}

std::string StatusName(uint32_t status) {
  char name[32];
  GetJobStatusName(status, name, sizeof name);
  return name;
}

std::string TypeName(int type) {
  char name[64];
  GetBackupTypeLongName(type, name, sizeof name);
  StrUpper(name);
  return name;
}

// "in juke slot #<n> " when the backup's device takes its tapes from a juke
// and the tape sits in a slot; filesets and devices are given back after.
std::string JukeText(uint32_t fileset, int32_t juke_slot) {
  // The way leads from the fileset to its drive name and from there to the device, read through
  // key 1. A failed step gives an empty text, and the tape line then simply omits the slot.
  TableVisit fileset_visit(TBL_FILESETS, IC_MODE_INPUT);
  TableVisit device_visit(TBL_DEVICES, IC_MODE_INPUT);
  filesets.FILESET_NO = fileset;
  if (iread_rec(TBL_FILESETS, 0, 0) > 0) return "";
  catsvc::SetField(devices.DEV_NAME, FieldText(filesets.TAPE_DRIVE_NAME).c_str());
  if (iread_rec(TBL_DEVICES, 1, 0) > 0) return "";
  // The blank at the end joins the text to "was used" in the tape line.
  if (devices.USE_JUKE && juke_slot > 0) return Printf("in juke slot #%lu ", static_cast<unsigned long>(juke_slot));
  return "";
}

// The report of one run under construction.
class RunReport {
 public:
  // Escaping is the opposite of stripping: catalog text is escaped just when the markup stays in
  // the report.
  RunReport(uint16_t lcs_no, uint32_t start, int strip) : lcs_no_(lcs_no), start_(start), escape_(!strip) {}

  char* Build(int strip);

 private:
  void Totals(APLIST rows);
  void ClientBlock(const lcs_hist_rec& row);
  void CompleteHistory(const lcs_hist_rec& row, uint32_t backup_no);
  void BackupBlock(const lcs_hist_rec& row, const backups_rec& backup);
  void NoBackupBlock(const lcs_hist_rec& row, uint32_t backup_no);
  // The client's name (or "Client #<node>") at column 4.
  static void PutClient(ReportLine& line, const lcs_hist_rec& row, int width);

  uint16_t lcs_no_;
  uint32_t start_;
  bool escape_;
  ReportText out_;
  uint32_t files_ = 0;
  uint32_t megs_ = 0;
  // An estimate made by Totals; Build uses it when the header has no end time.
  uint32_t end_ = 0;
  // Counts backup blocks and the verify backups that could be read. Clients without a backup do
  // not count.
  int tasks_ = 0;
};

// The end is estimated as if the tasks ran one after another: start 1000, a backup of 300 seconds
// and its verify of 120 give 1420. Files and megabytes are summed from the backups alone, since a
// verify handles the same data again. Tape lines are written along the way, so this must run
// before the total lines are added.
void RunReport::Totals(APLIST rows) {
  end_ = start_;
  uint32_t previous_tape = 0;
  for (int i = 0; rows != nullptr && rows[i] != nullptr; ++i) {
    const lcs_hist_rec& row = *static_cast<const lcs_hist_rec*>(rows[i]);
    if (!ReadBackup(row.BACKUP_NO)) continue;
    files_ += backups.TOTAL_NETPATHS;
    megs_ += backups.TOTAL_MEGS;
    end_ += backups.ELAPSED_TIME;
    log_printf(3, "Backup #%lu - adding elapsed time of %lu\n", static_cast<unsigned long>(backups.BACKUP_NO),
               static_cast<unsigned long>(backups.ELAPSED_TIME));
    if (row.LAST_VERIFY_JOB != 0 && row.LAST_VERIFY_BACKUP != 0) {
      if (ReadBackup(row.LAST_VERIFY_BACKUP)) {
        end_ += backups.ELAPSED_TIME;
        log_printf(3, "Backup verify #%lu adding elapsed time of %lu\n",
                   static_cast<unsigned long>(backups.BACKUP_NO), static_cast<unsigned long>(backups.ELAPSED_TIME));
      }
      // Reading the verify backup replaced the shared record, and the tape lines below need the
      // tape and fileset of the backup itself.
      if (!ReadBackup(row.BACKUP_NO)) continue;
    }
    const uint32_t tape = backups.TAPE_NO;
    tapes.TAPE_NO = tape;
    // A tape is named when it differs from that of the backup before it: tapes 5, 5, 7, 5 give
    // three lines.
    if (iread_rec(TBL_TAPES, 0, 0) <= 0 && tape != previous_tape) {
      const std::string label = FieldText(tapes.LABEL);
      const std::string juke = JukeText(backups.FILESET_NO, tapes.JUKE_SLOT);
      out_.Add("<b>Tape</b> #%lu (%s) %swas used\n", static_cast<unsigned long>(tape),
               Html(label, escape_).c_str(), juke.c_str());
    }
    previous_tape = tape;
  }
}

// A row without a backup number whose task made a backup gets the backup's
// numbers and status 8 written into the history (and those of its verify
// backup, when the backup was verified).
void RunReport::CompleteHistory(const lcs_hist_rec& row, uint32_t backup_no) {
  // The caller has just read this backup into the shared record. The copy is needed because
  // reading the verify backup overwrites it; the last statement puts it back.
  const backups_rec b = backups;
  LcsHistUpdateBackup(b.LCS_NO, b.JOB_NO, b.NODE_NO, row.START_TIME, b.TYPE, backup_no, 0);
  // Zeroed, so LAST_MESSAGE is empty and LcsHistUpdateStatus leaves the comment already in the row
  // alone.
  lcs_client_rec client{};
  client.LCS_NO = b.LCS_NO;
  client.NODE_NO = b.NODE_NO;
  client.LAST_JOB = b.JOB_NO;
  // ClientKey takes this field as the start time of the run, so it must carry the start of the row
  // to be found.
  client.LAST_QUEUED_TIME = row.START_TIME;
  LcsHistUpdateStatus(&client, kCompletedStatus);
  uint32_t verify_no = 0;
  if (b.IS_VERIFIED && FindBackupFromJob(row.LAST_VERIFY_JOB, &verify_no) == 0 && ReadBackup(verify_no)) {
    const backups_rec v = backups;
    LcsHistUpdateBackup(v.LCS_NO, row.JOB_NO, v.NODE_NO, row.START_TIME, v.TYPE, v.BACKUP_NO, v.JOB_NO);
    client.LAST_JOB = row.LAST_VERIFY_JOB;
    LcsHistUpdateStatus(&client, kCompletedStatus);
  }
  backups = b;
}

// A row without a backup number gets a second chance through its task, and a backup found that way
// is also stored in the history. If no backup can be read, the row goes to NoBackupBlock, together
// with its number, which tells a missing backup from one that was not recorded.
void RunReport::ClientBlock(const lcs_hist_rec& row) {
  iclear_rec(TBL_BACKUPS);
  backups.STATUS = 0x8000;
  backups.BACKUP_NO = row.BACKUP_NO;
  uint32_t backup_no = row.BACKUP_NO;
  if (backup_no == 0) {
    uint32_t found = 0;
    if (FindBackupFromJob(row.JOB_NO, &found) == 0 && ReadBackup(found)) {
      CompleteHistory(row, found);
      backup_no = found;
    }
  }
  if (ReadBackup(backup_no)) {
    // BackupBlock may read the verify backup into the same shared record, so it works from a copy.
    const backups_rec backup = backups;
    BackupBlock(row, backup);
  } else {
    NoBackupBlock(row, backup_no);
  }
}

// A node name is catalog text and is escaped; the substitute made from the number is not. The
// widths of 13 and 14 both end before the closing bold tag at column 18.
void RunReport::PutClient(ReportLine& line, const lcs_hist_rec& row, int width) {
  const char* name = NodenameOf(row.NODE_NO);
  if (name != nullptr) {
    line.PutCatalog(name, 4, width);
  } else {
    line.Put(Printf("Client #%ld", static_cast<long>(row.NODE_NO)), 4, width);
  }
}

void RunReport::BackupBlock(const lcs_hist_rec& row, const backups_rec& backup) {
  // Row type 2 gives way to type 1 when the backup itself has type 1; otherwise the type of the
  // row is shown.
  const int type = (row.TYPE == 2 && backup.TYPE == 1) ? 1 : row.TYPE;
  ReportLine first(escape_);
  first.Put("<b>", 1, 3);
  PutClient(first, row, 13);
  first.Put("</b>", 18, 4);
  first.Put("- ", 22, 2);
  first.Put(TypeName(type), 24, 12);
  first.Put(Printf("Task-%lu", static_cast<unsigned long>(row.JOB_NO)), 36, 14);
  // The link has 20 fixed characters and the number twice, so a six-digit number fills the 32
  // columns exactly.
  first.Put(Printf("<a HREF=%lu>Backup-%lu</a>", static_cast<unsigned long>(backup.BACKUP_NO),
                   static_cast<unsigned long>(backup.BACKUP_NO)),
            50, 32);
  first.Put(StatusName(backup.STATUS), 84, 12);
  out_.Add("%s\n", first.Text(96, false).c_str());
  ++tasks_;

  ReportLine second(escape_);
  // An empty pair of bold tags takes the same 7 columns as the tags in the first line. Once tags
  // are hidden or stripped, column 24 of both lines still falls on the same visible column.
  second.Put("<b></b>", 1, 7);
  second.Put(Printf("Files: %lu", static_cast<unsigned long>(backup.TOTAL_NETPATHS)), 8, 14);
  if (backup.TOTAL_MEGS <= kMegsShownAsMegs) {
    second.Put(Printf("Megs: %lu", static_cast<unsigned long>(backup.TOTAL_MEGS)), 24, 12);
  } else {
    second.Put(Printf("Gigs: %.1f", backup.TOTAL_MEGS / 1024.0), 24, 12);
  }
  if (row.LAST_VERIFY_JOB != 0) {
    second.Put(Printf("Task-%lu", static_cast<unsigned long>(row.LAST_VERIFY_JOB)), 36, 14);
    // The default wording, replaced in the same 32 columns when there is a verify backup or the
    // verify task is still open.
    second.Put("Verify was not performed", 50, 32);
    if (row.LAST_VERIFY_BACKUP != 0) {
      second.Put(Printf("<a HREF=%lu>Verify-%lu</a>", static_cast<unsigned long>(row.LAST_VERIFY_BACKUP),
                        static_cast<unsigned long>(row.LAST_VERIFY_BACKUP)),
                 50, 32);
      // The link above is shown even when this read fails; the status and the task count need the
      // record.
      if (ReadBackup(row.LAST_VERIFY_BACKUP)) {
        second.Put(StatusName(backups.STATUS), 84, 12);
        ++tasks_;
      }
    } else if (ReadTask(row.LAST_VERIFY_JOB) && !(jobs.STATUS & kTaskSettled)) {
      second.Put("Verify is still pending", 50, 32);
    }
  } else {
    second.Put("Verify was not performed", 50, 32);
  }
  out_.Add("%s\n", second.Text(96, true).c_str());
  const std::string comment = FieldText(row.COMMENT);
  if (!comment.empty()) out_.Add("Message: %s\n", Html(comment, escape_).c_str());
  out_.Add("\n");
}

// Used when no backup can be read. The line says that the client failed to queue, that its backup
// is still pending, or, when neither was placed, the task number with the comment or a standard
// wording.
void RunReport::NoBackupBlock(const lcs_hist_rec& row, uint32_t backup_no) {
  ReportLine line(escape_);
  line.Put("<b>", 1, 3);
  PutClient(line, row, 14);
  line.Put("</b>", 18, 4);
  line.Put("- ", 22, 2);
  line.Put(TypeName(row.TYPE), 24, 12);
  const std::string comment = FieldText(row.COMMENT);
  const int comment_width = static_cast<int>(comment.size());
  int column = 36;
  bool placed = false;
  if (row.STATUS == LCS_HIST_FAILED_TO_QUEUE) {
    line.Put("Client failed to queue", 36, 32);
    placed = true;
    if (!comment.empty()) {
      line.PutCatalog(comment, 36, comment_width, 'R');
      column = 36 + comment_width;
    }
  }
  // A row that does name a backup is not called pending, even though that backup could not be
  // read.
  if (backup_no == 0 && ReadTask(row.JOB_NO) && !(jobs.STATUS & kTaskSettled)) {
    const std::string pending = "Backup is " + StatusName(jobs.STATUS);
    line.Put(pending, column, static_cast<int>(pending.size()));
    placed = true;
  }
  if (!placed) {
    line.Put(Printf("Task-%lu", static_cast<unsigned long>(row.JOB_NO)), 36, 14);
    if (!comment.empty()) {
      // A comment of up to 29 characters goes beside the task number at column 50. One of 30
      // starts at column 36 and takes the place of the task number, which gives it more room.
      line.PutCatalog(comment, comment_width > 29 ? 36 : 50, comment_width);
    } else {
      line.Put("Backup was not performed", 50, 24);
    }
  }
  // The whole line is used, not the 96 columns of BackupBlock, so that a long comment is kept.
  out_.Add("%s\n\n\n", line.Text(255, true).c_str());
}

char* RunReport::Build(int strip) {
  Open_db(TBL_TAPES, IC_MODE_INPUT);
  Open_db(TBL_JOBS, IC_MODE_INPUT);
  Open_db(TBL_BACKUPS, IC_MODE_INPUT);
  // Opened for writing because the report also updates the history: recounted totals go into the
  // header, and backup numbers that were missing go into client rows.
  Open_db(TBL_LCS_HIST, IC_MODE_IO);
  Open_db(TBL_LCS, IC_MODE_IO);
  iclear_rec(TBL_LCS);
  lcs.LCS_NO = lcs_no_;
  APLIST rows = nullptr;
  if (iread_rec(TBL_LCS, 0, 0) > 0) {
    out_.Add("Schedule %ld is not on file\n", static_cast<long>(lcs_no_));
  } else {
    const lcs_rec schedule = lcs;
    const std::string comment = FieldText(schedule.COMMENT);
    out_.Add("<HTML>\n<BODY>\n");
    out_.Add("ZQ version %s\n", ZQ_VERSION);
    out_.Add("<h1>Scheduled WorkGroup Backup #%ld %s</h1>\n", static_cast<long>(lcs_no_),
             (schedule.STATUS & kScheduleActive) ? "(Active)" : "");
    out_.Add("<h2>(%s)</h2>\n<pre>\n", Html(comment, escape_).c_str());
    out_.Add("<b>Started on</b> <i>%s</i>\n", TimeText(static_cast<time_t>(start_)));

    lcs_hist_rec header{};
    const bool have_header = LcsHistGetHeader(lcs_no_, start_, &header) == 0;
    // A zeroed header has no end time, which forces the totals below to be taken from the rows.
    if (!have_header) memset(&header, 0, sizeof header);
    rows = LcsHistGetClientsAp(lcs_no_, start_);
    log_printf(3, "Calculating totals for sched %lu - %s, starting at %s\n", static_cast<unsigned long>(lcs_no_),
               comment.c_str(), TimeText(static_cast<time_t>(start_)));
    Totals(rows);

    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    // The sum of elapsed times can run past the present, so the estimate is held to the current
    // time.
    if (end_ > now) end_ = now;
    if (end_ == 0) end_ = start_ + 60;
    LcsHistHeaderData data = LcsHistGetHeaderData(header);
    // Stored totals are used unless the header asks for a recount or has no end time yet. An end
    // time already stored is kept, and clearing the flag lets the next report use the stored
    // totals: status 0x5 becomes 0x1.
    if ((data.status & kHeaderRecount) || data.end_time == 0) {
      data.total_files = files_;
      data.total_megs = megs_;
      if (data.end_time == 0) data.end_time = end_;
      data.status &= ~kHeaderRecount;
      LcsHistSetHeaderData(header, data);
      // Only a header that is on file can be rewritten.
      if (have_header) {
        // The scan for client rows has moved the shared buffer on, so the complete header is put
        // back before it is rewritten.
        lcs_hist = header;
        irewrite_rec(TBL_LCS_HIST, 0);
      }
    }

    out_.Add("Total Megabytes: <b>%lu</b>\n", static_cast<unsigned long>(data.total_megs));
    out_.Add("Total Files....: <b>%lu</b>\n", static_cast<unsigned long>(data.total_files));
    long elapsed = 0;
    if (data.end_time != 0) {
      out_.Add("Scheduled Backup Ended at: <i>%s</i>\n", TimeText(static_cast<time_t>(data.end_time)));
      // Signed, so an end before the start gives a negative value and the statistics at the bottom
      // are left out.
      elapsed = static_cast<long>(data.end_time) - static_cast<long>(start_);
      char duration[128];
      // The prefix opens a bold tag that the next line of the report closes.
      FormatDuration("Elapsed Time...: <b>", elapsed, duration, sizeof duration);
      out_.Add("%s </b>\n", duration);
    }
    out_.Add("<hr>\n");
    // Remembers whether something was printed below the first rule, since only then is a second
    // one needed before the clients.
    bool messages = false;
    if (!data.last_message.empty()) {
      out_.Add("%s\n", Html(data.last_message, escape_).c_str());
      messages = true;
    }
    char* text = LcsHistGetMessagesInBuf(lcs_no_, start_, strip);
    if (text != nullptr) {
      out_.Add("%s", text);
      free(text);
      messages = true;
    }

    // rows can be NULL here, and the loop below indexes it without a check, so this test has to
    // come first.
    if (CountAP(rows) == 0) {
      out_.Add("There are no history items\n");
    } else {
      if (messages) out_.Add("<hr>\n");
      log_printf(5, "Processing clients\n");
      for (int i = 0; rows[i] != nullptr; ++i) {
        const lcs_hist_rec row = *static_cast<const lcs_hist_rec*>(rows[i]);
        log_printf(5, "Printing client #%lu ", static_cast<unsigned long>(row.NODE_NO));
        ClientBlock(row);
      }
      if (elapsed > 0) {
        // Megabytes per minute: 1200 megabytes in 600 seconds give 120.0. The division needs the
        // test for a positive elapsed time.
        out_.Add("<hr>\nSchedule consistency stats: TaskCount=<b>%d</b> Transfer Index=<b>%.1f</b>\n", tasks_,
                 static_cast<double>(data.total_megs) / static_cast<double>(elapsed) * 60.0);
      }
    }
  }
  out_.Add("</pre>\n</BODY>\n</HTML>\n");
  // Must come after the last Add and before Take, while the text is complete and still owned by
  // out_.
  if (strip && out_.data() != nullptr) StripHtmlTags(out_.data(), static_cast<int>(strlen(out_.data())));
  DestroyAP(rows);
  Close_db(TBL_LCS);
  Close_db(TBL_TAPES);
  Close_db(TBL_LCS_HIST);
  Close_db(TBL_JOBS);
  Close_db(TBL_BACKUPS);
  return out_.Take();
}

}  // namespace

// The caller owns the returned heap text and frees it. NULL means that memory ran out while the
// report was built.
char* LcsHistHtmlReport(uint16_t lcs_no, uint32_t start, int strip) {
  RunReport report(lcs_no, start, strip);
  return report.Build(strip);
}
