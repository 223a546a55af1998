// The line-record store and StripDirName.
#include "runtime/line_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/fd.h"
#include "runtime/locked_rewrite.h"
#include "runtime/logger.h"

DbaRecord rec = {lbuf, 0};
char lbuf[1024];
int g_dba_errno = 0;
const char g_field_sep[] = " \t\n";

namespace {

// A new store: never writable by others, whatever the umask.
constexpr mode_t kStoreMode = 0664;

// The open store: its descriptor, read through a small cache so that reads
// and rewrites (pread/pwrite at explicit offsets) never disagree.
int g_fd = -1;
std::string g_path;            // its path
off_t g_pos = 0;               // offset of the next byte to read
char g_cache[4096];            // bytes [g_cache_at, g_cache_at + g_cache_len) of the file
off_t g_cache_at = 0;
size_t g_cache_len = 0;
char* g_separators = nullptr;  // set by dba_set_separator; NULL: g_field_sep
int g_syserr = 0;              // errno of the last failed system call, 0 at the end of the file

int Fail(int code, int err) {
  g_dba_errno = code;
  g_syserr = err;
  return code;
}

// The byte at g_pos, advancing; EOF at the end of the file, -2 on a read
// error (errno set).
int NextByte() {
  if (g_pos < g_cache_at || g_pos >= g_cache_at + static_cast<off_t>(g_cache_len)) {
    ssize_t n;
    do {
      n = pread(g_fd, g_cache, sizeof g_cache, g_pos);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -2;
    g_cache_at = g_pos;
    g_cache_len = static_cast<size_t>(n);
    if (n == 0) return EOF;
  }
  return static_cast<unsigned char>(g_cache[g_pos++ - g_cache_at]);
}

// Reads the next line (at most 1023 characters, through its LF) into lbuf as
// rec. 1 for a line, 0 at the end of the file, -1 on a read error (errno).
int ReadLine() {
  size_t n = 0;
  int c = 0;
  while (n < sizeof lbuf - 1) {
    c = NextByte();
    if (c < 0) break;
    lbuf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  lbuf[n] = '\0';
  rec.text = lbuf;
  rec.length = static_cast<int>(n);
  if (n > 0) return 1;
  return c == -2 ? -1 : 0;
}

bool BeginsWith(const char* key, size_t key_len) {
  return static_cast<size_t>(rec.length) >= key_len && memcmp(rec.text, key, key_len) == 0;
}

// Opens the store at path and waits for its exclusive lock; a store that a
// delete replaced while this open waited for its lock is opened again at
// the name (runtime/locked_rewrite.h). Logged (with fn) when it cannot be.
UniqueFd OpenStore(const char* fn, const char* path) {
  UniqueFd fd = OpenLocked(path, LOCK_EX, [path] { return OpenOwnFile(path, O_RDWR | O_CREAT, kStoreMode); });
  if (!fd) {
    int err = errno;
    log_printf(1, "%s:%d: %s: cannot open and lock %s: %s\n", __FILE__, __LINE__, fn, path, strerror(err));
    errno = err;
  }
  return fd;
}

}  // namespace

int dba_open(const char* path) {
  if (g_fd >= 0) return Fail(-3, 0);
  if (path == nullptr) return Fail(-1, EINVAL);
  UniqueFd fd = OpenStore("dba_open", path);
  if (!fd) return Fail(-1, errno);
  g_fd = fd.release();
  g_path = path;
  g_pos = 0;
  g_cache_len = 0;
  g_dba_errno = 0;
  return 0;
}

void dba_close(void) {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_path.clear();
  g_cache_len = 0;
}

DbaRecord* dba_first(void) {
  g_pos = 0;
  return dba_next();
}

DbaRecord* dba_next(void) {
  if (g_fd < 0) {
    Fail(-1, EBADF);
    return nullptr;
  }
  int got;
  while ((got = ReadLine()) > 0) {
    if (rec.text[0] == '#') continue;
    g_dba_errno = 0;
    return &rec;
  }
  Fail(-1, got < 0 ? errno : 0);
  return nullptr;
}

DbaRecord* dba_find(const char* key) {
  if (key == nullptr) {
    Fail(-4, 0);
    return nullptr;
  }
  size_t key_len = strlen(key);
  for (DbaRecord* r = dba_first(); r != nullptr; r = dba_next())
    if (BeginsWith(key, key_len)) return r;
  if (g_dba_errno == -1 && g_syserr != 0) return nullptr;  // a read error, not a miss
  Fail(-4, 0);
  return nullptr;
}

int dba_append(const DbaRecord* record) {
  if (g_fd < 0) return Fail(-1, EBADF);
  if (record == nullptr || record->text == nullptr || record->length < 1) return Fail(-1, EINVAL);
  std::string line(record->text, static_cast<size_t>(record->length));
  if (line.back() != '\n') line += '\n';
  struct stat st;
  g_cache_len = 0;  // the cached bytes are stale once the file changes
  // Past a file size limit the append fails with EFBIG, and what it wrote
  // of the record goes again: no record is left cut.
  FileSizeSignalIgnored size_limit;
  bool measured = fstat(g_fd, &st) == 0;
  if (!measured || !WriteAt(g_fd, line.data(), line.size(), st.st_size)) {
    int err = errno;
    if (measured && ftruncate(g_fd, st.st_size) != 0)
      log_printf(1, "%s:%d: dba_append: cannot take the record out of %s again: %s\n", __FILE__, __LINE__,
                 g_path.c_str(), strerror(errno));
    log_printf(1, "%s:%d: dba_append: cannot write %s: %s\n", __FILE__, __LINE__, g_path.c_str(),
               strerror(err));
    return Fail(-1, err);
  }
  g_dba_errno = 0;
  return 0;
}

int dba_delete(const char* key) {
  if (g_fd < 0) return Fail(-1, EBADF);
  if (key == nullptr) return Fail(-4, 0);
  size_t key_len = strlen(key);
  // A store that a program taking no lock put at the name meanwhile is
  // opened again, and the record looked for there.
  for (int round = 1;; ++round) {
    g_pos = 0;
    g_cache_len = 0;
    off_t kept = 0;  // offset just after the last record passed over
    for (;;) {
      int got = ReadLine();
      if (got < 0) return Fail(-1, errno);
      if (got == 0) return Fail(-4, 0);
      if (rec.text[0] == '#') continue;  // goes with the record after it
      if (BeginsWith(key, key_len)) break;
      kept = g_pos;
    }
    const size_t after = static_cast<size_t>(g_pos);
    std::string old_text;
    std::string text;
    try {
      if (!ReadRest(g_fd, 0, &old_text)) {
        int err = errno;
        log_printf(1, "%s:%d: dba_delete: cannot read %s: %s\n", __FILE__, __LINE__, g_path.c_str(),
                   strerror(err));
        return Fail(-1, err);
      }
      // The record and its comments go; the bytes after them move down.
      text.assign(old_text, 0, static_cast<size_t>(kept));
      if (after < old_text.size()) text.append(old_text, after);
    } catch (const std::bad_alloc&) {
      log_printf(1, "%s:%d: dba_delete: out of memory for %s\n", __FILE__, __LINE__, g_path.c_str());
      return Fail(-1, ENOMEM);
    }
    // The lock is held throughout; a new file that takes the old one's place
    // is locked before it gets there, and is the store from then on.
    g_cache_len = 0;  // the cached bytes are stale once the file changes
    UniqueFd replaced;
    const int written = ReplaceLockedText("dba_delete", g_path.c_str(), g_fd, true, old_text, text, &replaced,
                                          round < kOpenAgainRounds);
    if (written < 0) return Fail(-1, errno);
    if (written == 0) {
      if (replaced) {
        close(g_fd);
        g_fd = replaced.release();
      }
      g_pos = kept;  // the start of what followed the deleted record
      g_dba_errno = 0;
      return 0;
    }
    // The lock goes with the file before the name is opened again: a name
    // that seems to lead elsewhere may lead to this very file all the same
    // (a path through the root of a process in another mount namespace,
    // which realpath cannot follow), whose lock would then be waited for
    // for ever. After kOpenAgainRounds such rounds the delete fails.
    const std::string path = g_path;
    dba_close();
    UniqueFd again = OpenStore("dba_delete", path.c_str());
    if (!again) return Fail(-1, errno);
    g_fd = again.release();
    g_path = path;
  }
}

char* dba_field(int n, char* text) {
  if (text == nullptr || n < 1) return nullptr;
  const char* seps = g_separators != nullptr ? g_separators : g_field_sep;
  char* p = text;
  for (int i = 1;; ++i) {
    p += strspn(p, seps);
    if (*p == '\0') return nullptr;
    char* field = p;
    p += strcspn(p, seps);
    if (*p != '\0') *p++ = '\0';
    if (i == n) return field;
  }
}

char* dba_field_dup(int n, const char* text) {
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) return nullptr;
  char* field = dba_field(n, copy);
  char* result = field != nullptr ? strdup(field) : nullptr;
  free(copy);
  return result;
}

const char* dba_set_separator(const char* separators) {
  free(g_separators);
  g_separators = nullptr;
  if (separators == nullptr) return g_field_sep;
  g_separators = strdup(separators);
  return g_separators != nullptr ? g_separators : g_field_sep;
}

const char* dba_strerror(void) {
  static char text[256];
  switch (g_dba_errno) {
    case 0:
      snprintf(text, sizeof text, "error 0");
      break;
    case -4:
      snprintf(text, sizeof text, "key not found");
      break;
    case -3:
      snprintf(text, sizeof text, "another database is already open");
      break;
    case -1:
      snprintf(text, sizeof text, "%s", strerror(g_syserr));
      break;
    default:
      snprintf(text, sizeof text, "unknown dba error");
  }
  return text;
}

char* StripDirName(char* path) {
  if (path == nullptr) return nullptr;
  char* slash = strrchr(path, '/');
  if (slash != nullptr) memmove(path, slash + 1, strlen(slash + 1) + 1);
  return path;
}
