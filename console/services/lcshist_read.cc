// Readers of the schedule history (see lcshist.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/services/lcshist.h"
#include "console/services/lcshist_internal.h"
#include "console/term/texthelp.h"
#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_tables.h"
#include "runtime/dates.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"

using catsvc::HistKey;

namespace {

// Appends a heap copy of the record to *list. false when memory runs out.
template <typename Record>
bool AppendCopy(APLIST* list, const Record& record) {
  // The copy belongs to the list once AppendAP accepts it, and the list frees it through the free
  // given to CreateAP. When AppendAP refuses it, it is still owned here and is freed at once.
  void* copy = malloc(sizeof record);
  if (copy == nullptr) return false;
  memcpy(copy, &record, sizeof record);
  if (AppendAP(list, copy) == 0) return true;
  free(copy);
  return false;
}

// Looks at the shared row buffer, so the answer holds for the row read last.
bool IsHeaderRow() { return lcs_hist.NODE_NO == LCS_HIST_HEADER_NODE; }

// The lcs record of the header row in the buffer, with LAST_START_TIME set to
// the row's start, appended to *list when the schedule can be read.
void AppendSchedule(APLIST* list) {
  // The start comes from the history row, not from the schedule. A schedule with three header rows
  // therefore gives three entries that differ in LAST_START_TIME.
  const uint32_t run_start = lcs_hist.START_TIME;
  lcs.LCS_NO = lcs_hist.LCS_NO;
  if (iread_rec(TBL_LCS, 0, 0) > 0) return;
  lcs_rec copy = lcs;
  copy.LAST_START_TIME = run_start;
  AppendCopy(list, copy);
}

}  // namespace

// Walks key 0 forward from node 0 of the run and copies the client rows. The result is NULL when
// the start or the list fails, but an empty list when the first row found lies outside the run.
// The table is not opened here; RunReport::Build opens it before calling.
APLIST LcsHistGetClientsAp(uint16_t lcs_no, uint32_t start) {
  NameGuard guard("LcsHistGetClientsAp");
  log_printf(5, "%s: lcs: #%lu Start: %s\n", dbproc_name(), static_cast<unsigned long>(lcs_no),
             TimeText(static_cast<time_t>(start)));
  HistKey(lcs_no, start, 0, 0);
  if (istart_file(TBL_LCS_HIST, 0, 2) > 0) return nullptr;
  APLIST list = CreateAP(10, free);
  if (list == nullptr) return nullptr;
  while (iread_next(TBL_LCS_HIST, 0) <= 0) {
    // Key 0 keeps the rows of a run together in node order, so the first row outside the run or
    // above the client nodes ends the walk.
    if (lcs_hist.LCS_NO != lcs_no || lcs_hist.START_TIME != start || lcs_hist.NODE_NO > LCS_HIST_CLIENT_NODE_MAX)
      break;
    AppendCopy(&list, lcs_hist);
  }
  return list;
}

// Rows with backup 0 and backups that cannot be read are left out: rows with backups 12, 0 and 15,
// where 15 cannot be read, give a count of 1.
APLIST LcsHistGetClientBackups(uint16_t lcs_no, uint32_t start, int* count) {
  NameGuard guard("LcsHistGetClientBackups");
  log_printf(5, "%s:\n", dbproc_name());
  APLIST out = CreateAP(10, free);
  APLIST rows = LcsHistGetClientsAp(lcs_no, start);
  for (int i = 0; rows != nullptr && out != nullptr && rows[i] != nullptr; ++i) {
    const lcs_hist_rec* row = static_cast<const lcs_hist_rec*>(rows[i]);
    if (row->BACKUP_NO == 0) continue;
    backups.BACKUP_NO = row->BACKUP_NO;
    if (iread_rec(TBL_BACKUPS, 0, 0) <= 0) AppendCopy(&out, backups);
  }
  DestroyAP(rows);
  if (count != nullptr) *count = CountAP(out);
  return out;
}

// Key 1 runs by start time, so the scan begins at first and stops at the first row past last. Both
// ends belong to the range.
APLIST LcsHistoryByDate(uint32_t first, uint32_t last, int* count) {
  NameGuard guard("LcsHistoryByDate");
  Open_db(TBL_LCS_HIST, IC_MODE_INPUT);
  Open_db(TBL_LCS, IC_MODE_INPUT);
  // Copied to a string before TimeText is called again, so the log line does not need both results
  // to stay valid at once.
  const std::string from = TimeText(static_cast<time_t>(first));
  log_printf(5, "%s: Start: %s End: %s", dbproc_name(), from.c_str(), TimeText(static_cast<time_t>(last)));
  APLIST list = CreateAP(10, free);
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.START_TIME = first;
  if (list != nullptr && istart_file(TBL_LCS_HIST, 1, 2) <= 0) {
    while (iread_next(TBL_LCS_HIST, 0) <= 0 && lcs_hist.START_TIME <= last)
      if (IsHeaderRow()) AppendSchedule(&list);
  }
  if (count != nullptr) *count = CountAP(list);
  return list;
}

// Answers 0 for yes and -1 for no. A row of any node counts, not just a header.
int DateHasLcsSummary(uint32_t first, uint32_t last) {
  NameGuard guard("DateHasLcsSummary");
  Open_db(TBL_LCS_HIST, IC_MODE_INPUT);
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.START_TIME = first;
  if (istart_file(TBL_LCS_HIST, 1, 2) > 0) return -1;
  while (iread_next(TBL_LCS_HIST, 0) <= 0) {
    if (lcs_hist.START_TIME > last) return -1;
    if (lcs_hist.START_TIME >= first) return 0;
  }
  return -1;
}

// Reads key 1 backwards, so the newest run comes first, the reverse of LcsHistoryByDate.
APLIST LcsHistGetAllSchedules(int* count) {
  NameGuard guard("LcsHistGetAllSchedules");
  Open_db(TBL_LCS_HIST, IC_MODE_INPUT);
  Open_db(TBL_LCS, IC_MODE_INPUT);
  APLIST list = CreateAP(10, free);
  iclear_rec(TBL_LCS_HIST);
  if (list != nullptr && istart_file(TBL_LCS_HIST, 1, 7) <= 0) {
    while (iread_prev(TBL_LCS_HIST, 0) <= 0)
      if (IsHeaderRow()) AppendSchedule(&list);
  }
  if (count != nullptr) *count = CountAP(list);
  return list;
}

// out may be NULL for a plain test of existence, and it is left untouched when the header cannot
// be read.
int LcsHistGetHeader(uint16_t lcs_no, uint32_t start, lcs_hist_rec* out) {
  log_printf(5, "LcsHistGetHeader: #%ld %s\n", static_cast<long>(lcs_no), TimeText(static_cast<time_t>(start)));
  HistKey(lcs_no, start, LCS_HIST_HEADER_NODE, 0);
  if (iread_rec(TBL_LCS_HIST, 0, 0) > 0) return -1;
  if (out != nullptr) *out = lcs_hist;
  return 0;
}

char* LcsHistGetMessagesInBuf(uint16_t lcs_no, uint32_t start, int strip) {
  NameGuard guard("LcsHistGetMessagesInBuf");
  log_printf(3, "%s: lcs: #%lu Start: %s Strip: %d\n", dbproc_name(), static_cast<unsigned long>(lcs_no),
             TimeText(static_cast<time_t>(start)), strip);
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.START_TIME = start;
  lcs_hist.NODE_NO = LCS_HIST_MESSAGE_NODE;
  if (istart_file(TBL_LCS_HIST, 1, 2) > 0) return nullptr;
  std::string text;
  // Separates a run whose pieces are all empty, which gives an empty string, from a run without
  // pieces, which gives NULL.
  bool any = false;
  while (iread_next(TBL_LCS_HIST, 0) <= 0) {
    if (lcs_hist.START_TIME != start || lcs_hist.NODE_NO != LCS_HIST_MESSAGE_NODE) break;
    // Schedules started in the same second share this stretch of key 1, so their rows are passed
    // over and do not end the scan.
    if (lcs_hist.LCS_NO != lcs_no) continue;
    const LcsHistPiece piece = LcsHistGetPiece(lcs_hist);
    uint16_t filler2 = 0;
    memcpy(&filler2, lcs_hist.FILLER2, sizeof filler2);
    log_printf(4, "lcs:%lu, h:%lu time:%lu, node:%lu, filler2:%lu, part:%lu more:%lu strsize:%lu\n",
               static_cast<unsigned long>(lcs_hist.LCS_NO), static_cast<unsigned long>(lcs_hist.TIME_HIGH),
               static_cast<unsigned long>(lcs_hist.START_TIME), static_cast<unsigned long>(lcs_hist.NODE_NO),
               static_cast<unsigned long>(filler2), static_cast<unsigned long>(piece.part),
               static_cast<unsigned long>(piece.more), static_cast<unsigned long>(piece.str_size));
    text += piece.text;
    any = true;
  }
  if (!any) return nullptr;
  // The tags are removed in place, and the string is then cut to the length of what remains.
  if (strip) text.resize(strlen(StripHtmlTags(text.data(), static_cast<int>(text.size()))));
  return strdup(text.c_str());
}
