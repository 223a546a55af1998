// Backup messages and comments: free text attached to a backup in the
// catalog table backup_msg as numbered chunks of at most 79 characters
// (sequence 0..249 messages, 250..254 the comment), a plain-text copy of a
// backup's messages for the web console, and the push of such a file into
// the PostgreSQL table backup_msg (column messages, row by backup_no).
//
// The chunk operations use the catalog client's record buffer backup_msg and
// assume the caller is the only writer of the backup's chunks during a call.
// Process-wide state (the reader's residual), one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Characters of text in one chunk.
constexpr int BACKMSG_CHUNK = 79;
// Sequence numbers: messages 0..249, comment 250..254, 255 only as a search key.
constexpr int BACKMSG_LAST_MESSAGE = 249;
constexpr int BACKMSG_FIRST_COMMENT = 250;
constexpr int BACKMSG_LAST_COMMENT = 254;
constexpr int BACKMSG_SEARCH_END = 255;
// Bytes of a file's end that DumpEndOfFileToBackupMsg keeps.
constexpr long BACKMSG_TAIL = 9835;
// The web console's copy of a backup's messages.
inline constexpr const char* BACKMSG_FILE_FORMAT = "/var/www/html/quillmarsh/reports.dir/backup_msg.%u";

// The backup whose chunk did not fit into the caller's buffer on the last
// GetBackupMessage, and the rest of that chunk.
extern uint32_t g_residual_backup;
extern char g_residual_text[80];

// Adds text (length bytes) to the backup's messages: the last message chunk
// is filled up first, then new chunks follow up to sequence 249 (text beyond
// it is dropped). 0 when at least one chunk was written or extended, else -1
// (also for backup 0 or no text).
int AddBackupMessage(uint32_t backupno, const char* text, int length);
// Adds text to the backup's comment: the last comment chunk is filled up,
// then one new chunk (possibly empty) with at most 79 more characters
// follows. The result of writing that chunk (0), or -1.
int AddBackupComment(uint32_t backupno, const char* text, int length);
// Copies message text from chunk *sequence on into buffer (size bytes with
// the terminator); *sequence receives the last chunk read. A chunk that does
// not fit is split and its rest comes first on the next call. Ask for the next
// text with *sequence + 1. 0 when text was delivered, else -1.
int GetBackupMessage(uint32_t backupno, char* buffer, int size, int* sequence);
// Copies whole comment chunks from max(*sequence, 250) on while they fit;
// *sequence receives the last chunk copied. 0 when one was copied, else -1.
int GetBackupComment(uint32_t backupno, char* buffer, int size, int* sequence);
// Writes the backup's messages into the log (raw, level 0). 0.
int ShowBackupMessages(uint32_t backupno);
// Deletes the comment chunks (250 on) / every chunk of the backup. 0.
int DeleteBackupComments(uint32_t backupno);
int DeleteBackupMessages(uint32_t backupno);
// 1 when chunk 250 / chunk 0 of the backup exists (the table is then left
// open for input), else 0 (the table closed).
int HasBackupComment(uint32_t backupno);
int HasBackupMessage(uint32_t backupno);
// Adds the file's bytes to the backup's messages in pieces of 79. The result
// of the last AddBackupMessage, or -1 (backup 0, no file, an empty file).
int DumpFileToBackupMsg(uint32_t backupno, const char* path);
// As DumpFileToBackupMsg for the file's last 9835 bytes, from the first line
// that starts within them. 0 (also for backup 0), or -1 when the file does not
// open.
int DumpEndOfFileToBackupMsg(uint32_t backupno, const char* path);
// Appends text to the backup's message file (path, or NULL for the web
// console's file of the backup). The file is created with mode 0644; an
// existing one is appended to only when it is a regular file of our own with
// no other link (OpenOwnFile, runtime/fd.h). 0, or -1.
int AppendBackupMessageToFile(uint32_t backupno, const char* text, const char* path);
// Appends the whole message file (path, or NULL as above) to column messages
// of the backup's row of the PostgreSQL table backup_msg, and removes the file
// when the row took it. 0, or -1 with the file kept.
int UpdateBackupMessageFromFile(uint32_t backupno, const char* path);

// The bytes of a message file as text that the database accepts: valid UTF-8
// is kept, every byte of an invalid sequence and every NUL byte becomes
// U+FFFD.
std::string BackupMessageText(std::string_view bytes);
