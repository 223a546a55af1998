// Backup messages and comments as chunks of the catalog table backup_msg:
// adding, reading back, showing in the log and deleting.
#include "console/services/backmsg.h"

#include <algorithm>
#include <cstring>

#include "protocol/catalog_client.h"
#include "protocol/catalog_dict.h"
#include "protocol/catalog_records.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"

// Stores free text per backup as records keyed by backup number and sequence, and reads it back in
// order. Every operation works through the one global record buffer backup_msg: a key is set
// there, the table is positioned or read, and the found record replaces the key. The adds first
// look up the last chunk, fill it and rewrite it, then write new chunks after it. GetBackupMessage
// keeps the rest of a split chunk in the two globals below, so successive calls depend on each
// other. The adds open the table themselves; the get, show and delete functions contain no Open_db
// call.
uint32_t g_residual_backup = 0;
char g_residual_text[80] = "";

namespace {

constexpr int kTable = TBL_BACKUP_MSG;
constexpr int kWriteFlags = 128;  // report a failed write or rewrite

// The record buffer holding only the key {backupno, part}.
void SetKey(uint32_t backupno, int part) {
  // Clearing the whole record also zeroes LOOKUP_STR, which is why NewChunk can copy text in
  // without adding a terminator.
  memset(&backup_msg, 0, sizeof backup_msg);
  backup_msg.BACKUP_NO = backupno;
  backup_msg.PART = static_cast<uint8_t>(part);
}

// Characters of the buffer's chunk in use, bounded by the chunk size whatever
// the record says.
int ChunkLength() { return std::min<int>(backup_msg.STR_SIZE, BACKMSG_CHUNK); }

// Reads the last record at or below {backupno, part} into the buffer. true
// when there is one and it belongs to the backup.
bool ReadLastAtOrBelow(uint32_t backupno, int part) {
  SetKey(backupno, part);
  if (istart_file(kTable, 0, 4) != 0) return false;
  if (iread_prev(kTable, 0) != 0) return false;
  // The previous record may belong to a lower backup number when this one has no chunk in the
  // range. The buffer then holds that foreign record, so callers must set a new key before
  // writing.
  return backup_msg.BACKUP_NO == backupno;
}

// Fills the buffer's chunk up from text; returns the characters taken. MORE
// becomes 1 when text remains.
int FillChunk(const char* text, int length) {
  // With 70 characters in use and 20 offered, 9 are taken, STR_SIZE becomes 79 and MORE becomes 1,
  // leaving 11 for the next chunk. A chunk that is already full takes nothing and only has MORE
  // updated. The terminator lands at index 79 at the latest.
  int used = ChunkLength();
  int take = 0;
  if (used < BACKMSG_CHUNK) {
    take = std::min(BACKMSG_CHUNK - used, length);
    memcpy(backup_msg.LOOKUP_STR + used, text, static_cast<size_t>(take));
    backup_msg.STR_SIZE = static_cast<uint8_t>(used + take);
    backup_msg.LOOKUP_STR[used + take] = '\0';
  }
  backup_msg.MORE = take < length ? 1 : 0;
  return take;
}

// Puts a new chunk of at most 79 characters into the buffer; returns the
// characters taken.
int NewChunk(uint32_t backupno, int part, const char* text, int length) {
  int take = std::min(BACKMSG_CHUNK, length);
  SetKey(backupno, part);
  backup_msg.MORE = take < length ? 1 : 0;
  backup_msg.STR_SIZE = static_cast<uint8_t>(take);
  memcpy(backup_msg.LOOKUP_STR, text, static_cast<size_t>(take));
  return take;
}

// Deletes the backup's chunks from sequence `from` on.
void DeleteFrom(uint32_t backupno, int from) {
  // Each round sets the key afresh, because the read has overwritten it with the found record.
  // After a deletion the same start key leads to the next remaining chunk. There is no upper
  // sequence limit; only another backup number or a failed call ends the loop.
  for (;;) {
    SetKey(backupno, from);
    if (istart_file(kTable, 0, 2) != 0) return;
    if (iread_next(kTable, 0) != 0) return;
    if (backup_msg.BACKUP_NO != backupno) return;
    // A chunk that cannot be deleted would be found again and again.
    if (idelete_rec(kTable, 0x80) != 0) return;
  }
}

// 1 when chunk `part` of the backup exists (the table left open for input),
// else 0 (the table closed).
int HasChunk(uint32_t backupno, int part) {
  Open_db(kTable, IC_MODE_INPUT);
  SetKey(backupno, part);
  if (iread_rec(kTable, 0, 0) == 0) return 1;
  Close_db(kTable);
  return 0;
}

}  // namespace

int AddBackupMessage(uint32_t backupno, const char* text, int length) {
  if (backupno == 0 || text == nullptr || length <= 0) return -1;
  NameGuard name("AddBackupMessage");
  if (Open_db(kTable, IC_MODE_IO) > 0) return -1;
  log_printf(5, "AddBackupMessage: %.*s\n", length, text);
  int written = 0;
  int next = 0;
  // Searching down from 249 keeps comment chunks, which start at 250, from being taken for the
  // last message.
  if (!ReadLastAtOrBelow(backupno, BACKMSG_LAST_MESSAGE)) {
    log_printf(5, "No Backup messages yet, first_time = %d\n", 1);
  } else {
    log_printf(5, "Last Message: %lu:%lu -> %.*s\n", static_cast<unsigned long>(backupno),
               static_cast<unsigned long>(backup_msg.PART), ChunkLength(), backup_msg.LOOKUP_STR);
    int take = FillChunk(text, length);
    text += take;
    length -= take;
    if (irewrite_rec(kTable, kWriteFlags) == 0) ++written;
    next = backup_msg.PART + 1;
  }
  // If chunk 5 holds 70 characters and 100 are added, chunk 5 takes 9, chunk 6 takes 79 with MORE
  // 1, and chunk 7 takes the last 12 with MORE 0. Stopping after 249 keeps messages out of the
  // comment range.
  while (length > 0 && next <= BACKMSG_LAST_MESSAGE) {
    int take = NewChunk(backupno, next, text, length);
    log_printf(5, "Write BackupMessage: %lu:%lu -> %.*s\n", static_cast<unsigned long>(backupno),
               static_cast<unsigned long>(next), take, backup_msg.LOOKUP_STR);
    if (iwrite_rec(kTable, kWriteFlags) == 0) ++written;
    text += take;
    length -= take;
    ++next;
  }
  return written > 0 ? 0 : -1;
}

int AddBackupComment(uint32_t backupno, const char* text, int length) {
  if (backupno == 0 || text == nullptr || length < 0) return -1;
  NameGuard name("AddBackupComment");
  if (Open_db(kTable, IC_MODE_IO) > 0) return -1;
  log_printf(5, "AddBackupComment: %.*s\n", length, text);
  int next = BACKMSG_FIRST_COMMENT;
  // The search from 255 finds the backup's highest chunk of either kind, so a sequence below 250
  // means there are only messages.
  if (!ReadLastAtOrBelow(backupno, BACKMSG_SEARCH_END) || backup_msg.PART < BACKMSG_FIRST_COMMENT) {
    log_printf(5, "No backup comments yet\n");
  } else {
    log_printf(5, "Last Comment: %lu:%lu -> %.*s\n", static_cast<unsigned long>(backupno),
               static_cast<unsigned long>(backup_msg.PART), ChunkLength(), backup_msg.LOOKUP_STR);
    int take = FillChunk(text, length);
    text += take;
    length -= take;
    irewrite_rec(kTable, 0);
    next = backup_msg.PART + 1;
  }
  // Sequence 255 is reserved as a search key, so no chunk may follow 254.
  if (next > BACKMSG_LAST_COMMENT) return -1;
  int take = NewChunk(backupno, next, text, length);
  // Only one new chunk is written per call, so nothing follows it even if NewChunk set MORE. A
  // first comment of 200 characters keeps 79 in chunk 250.
  backup_msg.MORE = 0;
  log_printf(5, "Write BackupComment: %lu:%lu -> %.*s\n", static_cast<unsigned long>(backupno),
             static_cast<unsigned long>(next), take, backup_msg.LOOKUP_STR);
  return iwrite_rec(kTable, 0) == 0 ? 0 : -1;
}

int GetBackupMessage(uint32_t backupno, char* buffer, int size, int* sequence) {
  if (buffer == nullptr || size <= 0 || sequence == nullptr) return -1;
  memset(buffer, 0, static_cast<size_t>(size));
  // One byte stays reserved; with the buffer zeroed beforehand, the text is terminated wherever
  // copying stops.
  int room = size - 1;
  int used = 0;
  bool delivered = false;
  if (backupno != 0 && g_residual_backup == backupno && g_residual_text[0] != '\0') {
    int n = static_cast<int>(strnlen(g_residual_text, sizeof g_residual_text - 1));
    int take = std::min(n, room);
    memcpy(buffer, g_residual_text, static_cast<size_t>(take));
    used = take;
    log_printf(1, "GetBackupMessage: residual message is %s\n", buffer);
    if (take < n) {
      // Still too much for this buffer: the rest waits for the next call.
      memmove(g_residual_text, g_residual_text + take, static_cast<size_t>(n - take) + 1);
      return take > 0 ? 0 : -1;
    }
    g_residual_backup = 0;
    g_residual_text[0] = '\0';
    delivered = take > 0;
  }
  if (*sequence < 0) *sequence = 0;
  // This check comes after the residual, so the rest of a split chunk 249 still reaches a caller
  // who asks for 250.
  if (*sequence > BACKMSG_LAST_MESSAGE) return delivered ? 0 : -1;
  SetKey(backupno, *sequence);
  if (istart_file(kTable, 0, 2) != 0) return delivered ? 0 : -1;
  while (iread_next(kTable, 0) == 0 && backup_msg.BACKUP_NO == backupno &&
         backup_msg.PART < BACKMSG_FIRST_COMMENT) {
    *sequence = backup_msg.PART;
    int n = ChunkLength();
    if (used + n <= room) {
      memcpy(buffer + used, backup_msg.LOOKUP_STR, static_cast<size_t>(n));
      used += n;
      delivered = delivered || n > 0;
      continue;
    }
    // With a 1024-byte buffer and full chunks, chunks 0 to 11 use 948 of the 1023 characters;
    // chunk 12 gives 75 and leaves 4 as residual. *sequence already counts the split chunk as
    // read, so the caller goes on with 13 and gets those 4 first. If the buffer is exactly full,
    // take is 0 and the whole chunk becomes the residual.
    int take = room - used;
    memcpy(buffer + used, backup_msg.LOOKUP_STR, static_cast<size_t>(take));
    used += take;
    memset(g_residual_text, 0, sizeof g_residual_text);
    memcpy(g_residual_text, backup_msg.LOOKUP_STR + take, static_cast<size_t>(n - take));
    g_residual_backup = backupno;
    delivered = delivered || take > 0 || n > take;
    break;
  }
  return delivered ? 0 : -1;
}

int GetBackupComment(uint32_t backupno, char* buffer, int size, int* sequence) {
  if (buffer == nullptr || size <= 0 || sequence == nullptr) return -1;
  memset(buffer, 0, static_cast<size_t>(size));
  int room = size - 1;
  int used = 0;
  bool copied = false;
  SetKey(backupno, std::clamp(*sequence, BACKMSG_FIRST_COMMENT, BACKMSG_SEARCH_END));
  if (istart_file(kTable, 0, 2) != 0) return -1;
  while (iread_next(kTable, 0) == 0 && backup_msg.BACKUP_NO == backupno &&
         backup_msg.PART < BACKMSG_SEARCH_END) {
    int n = ChunkLength();
    // Comments are never split: a chunk that does not fit stays unread for *sequence, and a buffer
    // too small for the first one yields -1. An empty chunk still counts as copied.
    if (used + n > room) break;
    memcpy(buffer + used, backup_msg.LOOKUP_STR, static_cast<size_t>(n));
    used += n;
    *sequence = backup_msg.PART;
    copied = true;
  }
  return copied ? 0 : -1;
}

int ShowBackupMessages(uint32_t backupno) {
  char text[1024];
  int sequence = 0;
  unsigned long no = backupno;
  if (GetBackupMessage(backupno, text, sizeof text, &sequence) != 0) {
    log_raw_printf(0, "Backup #%lu has no messages on file\n", no);
  } else {
    log_raw_printf(0, "Backup #%lu has the following messages:\n\n", no);
    // Advancing past the last chunk loses nothing, since a leftover is delivered before the table
    // is searched. The loop ends at the first call that delivers no text.
    do {
      log_raw_printf(0, "%s", text);
      ++sequence;
    } while (GetBackupMessage(backupno, text, sizeof text, &sequence) == 0);
  }
  log_raw_printf(0, "\n");
  return 0;
}

int DeleteBackupComments(uint32_t backupno) {
  DeleteFrom(backupno, BACKMSG_FIRST_COMMENT);
  return 0;
}

// Starting at 0 with no upper limit removes the comment chunks 250 to 254 as well.
int DeleteBackupMessages(uint32_t backupno) {
  DeleteFrom(backupno, 0);
  return 0;
}

// Looking at 250 is enough because AddBackupComment numbers a backup's first comment chunk 250. On
// 1 the caller has to close the table.
int HasBackupComment(uint32_t backupno) { return HasChunk(backupno, BACKMSG_FIRST_COMMENT); }

int HasBackupMessage(uint32_t backupno) { return HasChunk(backupno, 0); }
