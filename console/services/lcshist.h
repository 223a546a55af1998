// Schedule history: the rows that every run of a schedule leaves in the
// catalog table lcs_hist (a header row for the run, a row per client task,
// the run's message text cut into pieces), their readers and writers, and the
// HTML report of one run.
//
// The three kinds of row share the 116 bytes of lcs_hist_rec and are told
// apart by NODE_NO: a client's node number (0 to 0xfff4), a message piece
// (LCS_HIST_MESSAGE_NODE) or the header (LCS_HIST_HEADER_NODE). The record
// layer converts every row by the client-row layout, so the fields of the
// other kinds are reached only through the views below, which read and write
// the host bytes at their offsets; the order in which the server keeps the
// pieces depends on exactly that conversion.
//
// Lists handed out are APLISTs of heap copies of records that the caller
// destroys (DestroyAP frees the items); texts handed out are heap strings the
// caller frees with free(). The record buffers lcs_hist, lcs, backups, tapes,
// jobs, filesets and devices are overwritten: single-threaded.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/catalog_records.h"
#include "runtime/aplist.h"

constexpr uint16_t LCS_HIST_MESSAGE_NODE = 0xfff5;
constexpr uint16_t LCS_HIST_HEADER_NODE = 0xfff7;
// Highest node number of a client row.
constexpr uint16_t LCS_HIST_CLIENT_NODE_MAX = 0xfff4;
// Characters of text in one message piece.
constexpr int LCS_HIST_PIECE_MAX = 99;
// Rows LcsHistDeleteMessages removes in one call at the most.
constexpr int LCS_HIST_DELETE_MAX = 501;
// History status of a client that failed to queue.
constexpr uint32_t LCS_HIST_FAILED_TO_QUEUE = 2;

// ---- Views of message and header rows ----------------------------------------

// A message piece: PART (16 bits, from 1), STR_SIZE (characters in the
// piece), MORE (1 when the text goes on in the next piece), the text.
struct LcsHistPiece {
  uint16_t part = 0;
  uint8_t str_size = 0;
  uint8_t more = 0;
  std::string text;  // at most STR_SIZE (and 99) characters, up to a NUL
};
LcsHistPiece LcsHistGetPiece(const lcs_hist_rec& row);
// Writes part, STR_SIZE = the text's length (cut to 99), more and the text
// (NUL-filled to 100 bytes) into the row's bytes after its first 12.
void LcsHistSetPiece(lcs_hist_rec& row, uint16_t part, const std::string& text, uint8_t more);

// The header of a run: totals, the schedule's status word, the end time and
// the schedule's last message (at most 83 characters).
struct LcsHistHeaderData {
  uint32_t total_files = 0;
  uint32_t total_megs = 0;
  uint32_t status = 0;
  uint32_t end_time = 0;
  std::string last_message;
};
LcsHistHeaderData LcsHistGetHeaderData(const lcs_hist_rec& row);
void LcsHistSetHeaderData(lcs_hist_rec& row, const LcsHistHeaderData& data);

// ---- Readers -------------------------------------------------------------------

// Copies of the run's client rows in key order; NULL when the run has no row
// at or after its start key.
APLIST LcsHistGetClientsAp(uint16_t lcs_no, uint32_t start);
// Copies of the backups records of the run's client rows that have a backup
// that can be read; *count (when not NULL) the number of items.
APLIST LcsHistGetClientBackups(uint16_t lcs_no, uint32_t start, int* count);
// Opens lcs_hist and lcs for input. Copies of the lcs record of every run
// whose header row starts from first to last, with LAST_START_TIME set to
// the run's start, in start order; *count the number (0 when none).
APLIST LcsHistoryByDate(uint32_t first, uint32_t last, int* count);
// Opens lcs_hist for input. 0 when a history row starts from first to last,
// else -1.
int DateHasLcsSummary(uint32_t first, uint32_t last);
// As LcsHistoryByDate for every run, newest first.
APLIST LcsHistGetAllSchedules(int* count);
// The run's header row copied into *out: 0, or -1 when there is none.
int LcsHistGetHeader(uint16_t lcs_no, uint32_t start, lcs_hist_rec* out);
// The run's message text, its pieces joined in the server's order (HTML tags
// removed with strip), as a heap string; NULL when it has no piece.
char* LcsHistGetMessagesInBuf(uint16_t lcs_no, uint32_t start, int strip);

// ---- Writers (0 on success, -1 on failure unless said) ---------------------------

// The header row of the run that starts at the schedule's LAST_START_TIME:
// written, or rewritten when it exists.
int LcsHistPutHeader(const lcs_rec* schedule);
// The client row of the task (key from LCS_NO, LAST_QUEUED_TIME, NODE_NO,
// LAST_JOB) with its backup and verify numbers, TYPE, VERIFY_AFTER, the
// status and the first 79 characters of LAST_MESSAGE: rewritten or written.
int LcsHistPutClient(const lcs_client_rec* client, uint32_t status);
// The backup numbers of a client row: for a verify type (0x280) the verify
// backup and task, for a backup (0x140f) or restore (0x870) type BACKUP_NO.
// A missing row is written with its key fields only.
int LcsHistUpdateBackup(uint16_t lcs_no, uint32_t task, uint16_t node, uint32_t start, uint32_t type,
                        uint32_t backup, uint32_t verify_task);
// The task, backup and verify numbers, TYPE, VERIFY_AFTER and comment of the
// client's row: a row of the client's run that carries another task is
// deleted and written again with LAST_JOB; else the row of LAST_JOB is
// updated under its lock.
int LcsHistUpdateBackupJob(const lcs_client_rec* client);
// The status (and, when LAST_MESSAGE is not empty, the comment) of the
// client's row, under its lock; a missing row is written with its key fields
// only.
int LcsHistUpdateStatus(const lcs_client_rec* client, uint32_t status);
// The first 79 characters of text as the comment of the task's row in its
// schedule's current run. -1 without text or schedule (LCS_NO 0), when the
// schedule cannot be read or the rewrite fails; the record layer's status
// when the row is missing. The task record may be the jobs buffer itself.
int LcsHistPutJobComment(const jobs_rec* task, const char* text);
// Deletes the client rows that carry the backup number. 0 when the last
// delete succeeded; -1 when nothing was deleted or a delete failed (the
// search stops there).
int LcsHistDeleteBackup(uint32_t backup);
// Deletes the run's rows (only its message pieces with messages_only), at
// most LCS_HIST_DELETE_MAX in one call; stops at a failed delete. 0 when a
// delete succeeded, else -1.
int LcsHistDeleteMessages(uint16_t lcs_no, uint32_t start, int messages_only);
// Appends length characters of text (up to a NUL) to the run's message text:
// the last piece is filled up to 99 characters, the rest goes into new
// pieces. A start time of 0 writes nothing (0). lcs_hist is closed
// afterwards. -1 when the last write failed, else 0.
int LcsHistAddMessage(uint16_t lcs_no, const char* text, int length, uint32_t start);
// Appends the contents of the file at path (NULL: "Sched_<n>.msg" in the
// reports directory) in blocks of at most 99 bytes; a NUL byte ends a
// block's text. An unreadable file adds nothing. Always 0.
int LcsHistAddFile(uint16_t lcs_no, uint32_t start, const char* path);

// ---- Report --------------------------------------------------------------------

// The HTML report of the run (plain text with strip): totals, tapes used,
// messages and a block per client. Missing totals and end time are written
// back into the header row. Catalog texts are escaped in the HTML form,
// except the run's message text, whose markup is meant. A heap string the
// caller frees; NULL when memory runs out. lcs, tapes, lcs_hist, jobs and
// backups are closed afterwards.
char* LcsHistHtmlReport(uint16_t lcs_no, uint32_t start, int strip);
// Appends the formatted text to the heap text *text of *capacity bytes,
// growing it to exactly the size needed (it may move). 0, or -1 when memory
// runs out (the text is left as it was).
int TextAppendf(int* capacity, char** text, const char* format, ...) __attribute__((format(printf, 3, 4)));
