// Backup messages and files: a file (or its tail) into the catalog chunks,
// the web console's plain-text copy of a backup's messages, and the push of
// that copy into the PostgreSQL table backup_msg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/services/backmsg.h"
#include "console/services/pghelper.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"

namespace {

// The message file of the backup: path, or the web console's file.
std::string MessageFilePath(uint32_t backupno, const char* path) {
  if (path != nullptr) return path;
  char buffer[96];
  snprintf(buffer, sizeof buffer, BACKMSG_FILE_FORMAT, backupno);
  return buffer;
}

// Passes the rest of the stream to AddBackupMessage in pieces of 79 bytes.
// The result of the last call, or -1 when there was nothing to pass.
int AddPieces(uint32_t backupno, FILE* f) {
  char piece[BACKMSG_CHUNK];
  int rc = -1;
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) rc = AddBackupMessage(backupno, piece, static_cast<int>(n));
  return rc;
}

// Length of the UTF-8 sequence starting at p (at most `left` bytes) when it
// is valid and holds no NUL, else 0.
size_t Utf8Sequence(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  size_t n;
  unsigned lowest;
  unsigned value;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    lowest = 0x80;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    lowest = 0x800;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    lowest = 0x10000;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string BackupMessageText(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    size_t n = Utf8Sequence(p, left);
    if (n == 0) {
      text += kReplacement;
      n = 1;
    } else {
      text.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
    left -= n;
  }
  return text;
}

namespace {

// The start of a dump of a file into the backup's messages: logs it (as
// `what`) and opens the file. *zero is set for backup number 0 (nothing
// opened); otherwise the stream, or none when the file does not open.
FilePtr StartDump(const char* what, uint32_t backupno, const char* path, bool* zero) {
  log_printf(1, "%s: Backupno: %lu filename: %s\n", what, static_cast<unsigned long>(backupno),
             path != nullptr ? path : "[null]");
  FlushLog();
  *zero = backupno == 0;
  if (*zero) {
    log_printf(1, "Backup Number is zero.\n");
    return nullptr;
  }
  return FilePtr(path != nullptr ? fopen(path, "rbe") : nullptr);
}

}  // namespace

int DumpFileToBackupMsg(uint32_t backupno, const char* path) {
  NameGuard name("DumpFileToBackupMsg");
  bool zero = false;
  FilePtr f = StartDump("DumpFileToBackupMsg", backupno, path, &zero);
  return f ? AddPieces(backupno, f.get()) : -1;
}

int DumpEndOfFileToBackupMsg(uint32_t backupno, const char* path) {
  NameGuard name("DumpEndOfFileToBackupMsg");
  bool zero = false;
  FilePtr f = StartDump("DumpEndOfFileToBackupMsg", backupno, path, &zero);
  if (zero) return 0;
  if (!f) return -1;
  struct stat st;
  if (fstat(fileno(f.get()), &st) == 0 && st.st_size > BACKMSG_TAIL) {
    if (fseeko(f.get(), st.st_size - BACKMSG_TAIL, SEEK_SET) == 0) {
      // Skip the rest of the line the tail starts in (at most 1023 characters).
      char line[1024];
      if (fgets(line, sizeof line, f.get()) == nullptr) return 0;
    }
  }
  AddPieces(backupno, f.get());
  return 0;
}

int AppendBackupMessageToFile(uint32_t backupno, const char* text, const char* path) {
  static constexpr const char* kWhat = "AppendBackupMessageToFile";
  std::string file = MessageFilePath(backupno, path);
  // Root appends here, in a directory another service may write: only to a
  // file of its own, never through a link or a FIFO put at the name.
  UniqueFd fd = OpenOwnFile(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!fd) {
    log_printf(5, "%s:%d: %s: Could not open %s for appending.", HERE, kWhat, file.c_str());
    return -1;
  }
  bool ok = text != nullptr && WriteAll(fd.get(), std::string_view(text));
  if (fd.Close() != 0) ok = false;
  log_printf(5, ok ? "%s:%d: %s: SUCCESS" : "%s:%d: %s: FAILED", HERE, kWhat);
  return ok ? 0 : -1;
}

int UpdateBackupMessageFromFile(uint32_t backupno, const char* path) {
  static constexpr const char* kWhat = "UpdateBackupMessageFromFile";
  std::string file = MessageFilePath(backupno, path);
  log_printf(1, "%s:%d: %s: Backupno: %lu filename: %s\n", HERE, kWhat, static_cast<unsigned long>(backupno),
             file.c_str());
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    log_printf(5, "%s:%d: %s: Could not open file for appending.", HERE, kWhat);
    return -1;
  }
  std::string bytes;
  char block[65536];
  for (;;) {
    ssize_t n = ReadFull(fd.get(), block, sizeof block);
    if (n < 0) {
      log_printf(0, "%s:%d: %s: Could not read %s: %s\n", HERE, kWhat, file.c_str(), strerror(errno));
      return -1;
    }
    bytes.append(block, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof block) break;
  }
  fd.reset();

  std::string text = BackupMessageText(bytes);
  pgResultOwner result(pgQuery("UPDATE backup_msg SET messages = COALESCE(messages, '') || %s "
                               "WHERE backup_no = %lu",
                               text.c_str(), static_cast<unsigned long>(backupno)));
  // A row must have taken the text: an UPDATE that matched none succeeds too.
  bool ok = pgResultOk(result.get()) == 0 && pgAffectedRows(result.get()) > 0;
  log_printf(5, ok ? "%s:%d: %s: SUCCESS" : "%s:%d: %s: FAILED", HERE, kWhat);
  if (!ok) {
    log_printf(0, "%s:%d: %s: the messages of backup %lu were not stored; %s is kept\n", HERE, kWhat,
               static_cast<unsigned long>(backupno), file.c_str());
    return -1;
  }
  if (unlink(file.c_str()) != 0)
    log_printf(0, "%s:%d: %s: Could not remove %s: %s\n", HERE, kWhat, file.c_str(), strerror(errno));
  return 0;
}
