// The line-record store: a minimal keyed store over a text file.
//
// Each line is a record whose key is the text it begins with; fields are
// separated by a configurable set of characters; lines that begin with '#' are
// comments and never returned. Lines hold at most 1023 characters (a longer
// line is read as several records). One file is open per process at a time;
// from dba_open to dba_close the process holds an exclusive flock on it, so
// that another process never reads or rewrites it halfway through. A delete
// puts a new file with the new text at the name (runtime/locked_rewrite.h),
// so that whatever stops it the file holds the old text or the new one whole;
// the lock goes on with the new file.
//
// Every operation leaves its status in g_dba_errno. Process-wide state: not
// thread-safe (the programs are single-threaded).
#pragma once

// One record: a line of the file including its newline.
struct DbaRecord {
  char* text;
  int length;
};

extern DbaRecord rec;       // the record returned by every read; text is lbuf
extern char lbuf[1024];     // the line buffer; each read replaces the record
extern int g_dba_errno;     // 0 success, -1 system error or end of file, -3 a
                            // file is already open, -4 key not found
extern const char g_field_sep[];  // default field separators: blank, tab, newline

// Opens path for reading and writing, creating it (mode 0664 less the umask)
// when missing, and waits for an exclusive lock on it. The store lives at a
// fixed name (the task table in the lists directory): an existing file is
// taken only when it is a regular file of this process's user with no other
// link, never through a link, a FIFO or another user's file (OpenOwnFile,
// runtime/fd.h). A file that a delete replaced while this open waited for
// its lock is left for the one at the name, which is opened instead. 0; -3
// when a file is already open (that file stays open); -1 when it can neither
// be opened nor created, or is refused.
int dba_open(const char* path);
// Closes the open file, if any, and releases its lock.
void dba_close(void);
// Rewinds and returns the first record, as dba_next.
DbaRecord* dba_first(void);
// The next line that is not a comment, as &rec (valid until the next read);
// NULL with g_dba_errno -1 at the end of the file or when no file is open.
DbaRecord* dba_next(void);
// The first record from the start of the file that begins with key (compared
// over the key's length); NULL with g_dba_errno -4 when none does.
DbaRecord* dba_find(const char* key);
// Writes the record's length bytes at the end of the file, then a newline
// when its last byte is not one, and flushes. 0; -1 with g_dba_errno -1 when
// no file is open, the record is empty or the write fails.
int dba_append(const DbaRecord* record);
// Removes the first record that begins with key, together with the comment
// lines directly before it, and leaves the read position where the following
// record now starts. The file's new text replaces the old whole, or the file
// is left as it was. A file that a program taking no lock put at the name
// meanwhile is opened again (its lock let go first) and the record looked
// for there, at most kOpenAgainRounds times (runtime/locked_rewrite.h). 0;
// -4 when no record begins with key; -1 when the file cannot be read or
// rewritten (the store stays open), or cannot be opened again (the store is
// closed then, as by dba_close).
int dba_delete(const char* key);
// The n-th field (1-based) of text split at the separator characters (runs
// count as one, leading separators are skipped). The text is cut up in place;
// the result points into it. NULL when there are fewer fields.
char* dba_field(int n, char* text);
// A new copy (caller frees) of the n-th field of text, left intact; NULL when
// there is no such field or memory runs out.
char* dba_field_dup(int n, const char* text);
// Makes a copy of separators the separator set (NULL restores g_field_sep).
// Returns the set now in use, owned by the store, valid until the next call.
const char* dba_set_separator(const char* separators);
// The text of g_dba_errno, in a static buffer valid until the next call: 0
// "error 0", -4 "key not found", -3 "another database is already open", -1
// the system's text of the error of the failed call, else "unknown dba error".
const char* dba_strerror(void);
// Cuts path in place to the part after its last '/' (unchanged without one);
// returns path (NULL for NULL).
char* StripDirName(char* path);
