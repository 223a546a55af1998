// The mount table: one mounted file system after another, or the one that
// holds a given device or directory.
//
// The table is read from "/etc/mtab". The entry functions return one shared
// record that the next call overwrites; the table stays open between calls of
// mtab_next until the end is reached, mtab_find runs or mtab_close is called.
// Not reentrant (the programs are single-threaded); not for signal handlers.
#pragma once

// One mounted file system. Every text is NUL-terminated; an entry whose
// device, directory or type would not fit is skipped by the readers (a cut
// directory name would point at some other place).
struct MountEntry {
  char device[128];     // the mounted device or source ("/dev/sda1", "host:/path")
  char directory[128];  // where it is mounted
  char type[32];        // file-system type ("ext4", "nfs", "tmpfs")
  int read_only;        // 1 when the mount options hold the option "ro"
};

// The next entry of the mount table, opening it at the first call. NULL at
// the end (the table is then closed, so the next call starts over) or when
// the table cannot be opened (logged). The record lives until the next call.
MountEntry* mtab_next(void);
// Reads the mount table from its start and returns the first entry whose
// device or mount directory equals text, or NULL (also for a NULL text). The
// table is closed afterwards. The record lives until the next call.
MountEntry* mtab_find(const char* text);
// Closes the mount table when it is open; the next mtab_next starts over.
void mtab_close(void);

// 1 when the comma-separated mount options hold the option "ro" itself (so
// "errors=remount-ro" or "rootcontext=..." do not count), else 0; 0 for NULL.
int mount_options_read_only(const char* options);

// The mount table's path: "/etc/mtab" unless a test chose another file.
const char* mtab_path(void);
// Test seam: reads the mount table from path instead (NULL: back to
// "/etc/mtab"); closes an open table. The text is copied.
void mtab_set_path(const char* path);
