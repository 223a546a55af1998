// The mount table reader.
#include "daemon/system/mounttab.h"

#include <mntent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/fd.h"
#include "runtime/logger.h"

namespace {

// Reads the mount table through one open stream and hands out one static record. ReadEntry fills
// that record for both mtab_next and mtab_find. As they share the stream, a find ends a walk in
// progress, and the next mtab_next starts at the first entry again. Choosing another path closes
// the stream too, so that the next read opens the new file.
constexpr const char* kDefaultTable = "/etc/mtab";
constexpr size_t kLineMax = 8192;  // getmntent_r buffer: one table line

std::string g_table_path = kDefaultTable;
// From setmntent; endmntent would do no more than fclose.
FilePtr g_table;
MountEntry g_entry;

// Copies text into a field of size bytes; false when it does not fit.
bool CopyField(char* field, size_t size, const char* text) {
  size_t n = strlen(text);
  // The terminator needs a byte as well: a field of 32 bytes takes at most 31 characters.
  if (n >= size) return false;
  memcpy(field, text, n + 1);
  return true;
}

bool OpenTable() {
  if (g_table) return true;
  g_table.reset(setmntent(g_table_path.c_str(), "re"));
  if (!g_table) {
    int err = errno;
    log_printf(1, "mtab_next: cannot open %s: %s\n", g_table_path.c_str(), strerror(err));
    return false;
  }
  return true;
}

// The next entry that fits the record, or NULL at the end of the table.
MountEntry* ReadEntry() {
  struct mntent ent;
  char line[kLineMax];
  while (getmntent_r(g_table.get(), &ent, line, sizeof line) != nullptr) {
    // Filled aside and copied to g_entry when complete, so a skipped entry does not disturb the
    // record handed out before.
    MountEntry e;
    if (!CopyField(e.device, sizeof e.device, ent.mnt_fsname) ||
        !CopyField(e.directory, sizeof e.directory, ent.mnt_dir) ||
        !CopyField(e.type, sizeof e.type, ent.mnt_type)) {
      log_printf(3, "mtab_next: entry of %.127s skipped: a name is too long\n", ent.mnt_dir);
      continue;
    }
    e.read_only = mount_options_read_only(ent.mnt_opts);
    g_entry = e;
    return &g_entry;
  }
  return nullptr;
}

}  // namespace

MountEntry* mtab_next(void) {
  if (!OpenTable()) return nullptr;
  MountEntry* e = ReadEntry();
  if (e == nullptr) mtab_close();
  return e;
}

MountEntry* mtab_find(const char* text) {
  mtab_close();
  if (text == nullptr || !OpenTable()) return nullptr;
  MountEntry* found = nullptr;
  while (MountEntry* e = ReadEntry()) {
    if (strcmp(e->device, text) == 0 || strcmp(e->directory, text) == 0) {
      found = e;
      break;
    }
  }
  mtab_close();
  // Still valid after the close, because it points at g_entry and not into the stream.
  return found;
}

void mtab_close(void) { g_table.reset(); }

int mount_options_read_only(const char* options) {
  if (options == nullptr) return 0;
  const char* p = options;
  for (;;) {
    const char* comma = strchr(p, ',');
    size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
    // The length test makes the match exact: "rw,relatime,ro" matches at its third word, while
    // "rootcontext" is too long to match.
    if (n == 2 && p[0] == 'r' && p[1] == 'o') return 1;
    if (comma == nullptr) return 0;
    p = comma + 1;
  }
}

const char* mtab_path(void) { return g_table_path.c_str(); }

void mtab_set_path(const char* path) {
  mtab_close();
  g_table_path = path != nullptr ? path : kDefaultTable;
}
