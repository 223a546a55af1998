// The tape label: a text that names the backup, written to a file and
// carried as the first block of the stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/fd.h"
#include "runtime/strings.h"
#include "tools/drumix/drumix.h"
#include "tools/drumix/size_text.h"

// Builds the label text, writes it to a file and reads such a file back. LabelText puts the
// backup's details and the command line between two rulers, taking the version from the text
// below. write_label_file replaces the file at the path with that text, and ReadLabelFile loads a
// file up to a size cap.
const char* const kDrumixVersionText = "@(#)Drumix\t1.4\t\t1/22/2004";

namespace {

std::string Ruler() {
  std::string r;
  for (int i = 0; i < 39; i++) r += "=*";
  return r + "=\n";
}

void Append(std::string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vasprintf allocates the text, which is freed here; when it fails, nothing is appended and the
// pointer is not touched.
void Append(std::string* s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, ap);
  va_end(ap);
  if (n >= 0) {
    s->append(text, static_cast<size_t>(n));
    free(text);
  }
}

}  // namespace

// Returns the first token that starts with a digit, here "1.4": "@(#)Drumix" does not qualify, and
// the date comes later. Adjacent tabs give empty tokens, which end > pos skips.
std::string DrumixVersionNumber() {
  std::string text = kDrumixVersionText;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\t \n", pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos && text[pos] >= '0' && text[pos] <= '9') return text.substr(pos, end - pos);
    pos = end + 1;
  }
  return "??????";
}

std::string LabelText(const LabelInfo& info, int argc, char** argv) {
  std::string s = Ruler();
  char date[128];
  struct tm tmv;
  time_t start = info.start;
  if (strftime(date, sizeof date, "%c", localtime_r(&start, &tmv)) == 0) date[0] = '\0';
  struct utsname un;
  const char* node = uname(&un) == 0 ? un.nodename : "";
  Append(&s,
         "\tDate...........:  %s\n\tSystem_Name....:  %s\n\tBackup_Type....:  %s\n"
         "\tImage_Device...:  %s\n\tBlockSize......:  %d\n",
         date, node, info.backup_type.c_str(), info.device, info.blocking);
  if (info.size_limit > 0) Append(&s, "\tSize Limit.....:  %s \n", format_size(info.size_limit, 2));
  if (info.tape != nullptr) Append(&s, "\tTape Device....:  %s \n", info.tape);
  s += "\tCommand_Used...:  ";
  // The tab reaches column 8 and the 18-character heading ends at 26; the continuation heading is
  // equally wide.
  int column = 26;
  for (int i = 0; i < argc; i++) {
    int len = static_cast<int>(strlen(argv[i]));
    // An argument is never split. At column 26, 52 characters still fit (26 + 52 + 1 = 79); a
    // longer one moves to a new line and runs past the edge.
    if (column + len + 1 > 79) {
      s += "\n\t(continued)....:  ";
      column = 26;
    }
    Append(&s, "%s ", argv[i]);
    column += len + 1;
  }
  Append(&s,
         "\n\tUser_ID........:  %d\n\tTime_Stamp.....:  %lu\n\tUser_Comment...:  \"%s\"\n"
         "\tDrumix Vers.:  %s\n",
         static_cast<int32_t>(getuid()), static_cast<unsigned long>(info.start),
         info.comment.c_str(), DrumixVersionNumber().c_str());
  Append(&s, "\tSoftware_Compression....:  %s\n", info.packing ? "YES" : "NO");
  s += Ruler();
  return s;
}

int write_label_file(const char* path, const LabelInfo& info, int argc, char** argv) {
  std::string text = LabelText(info, argc, argv);
  // O_EXCL below refuses an existing file, so the old one must go first; finding none is fine.
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd || !WriteAll(fd.get(), text)) return -1;
  // A write error may only be reported at close, so its result counts too.
  return fd.Close() == 0 ? 0 : -1;
}

bool ReadLabelFile(const char* path, size_t max, std::string* text) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Checks the open descriptor rather than the path, so the file tested is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  text->clear();
  char buf[4096];
  // A file longer than max is cut there and still returns true; after a read error, text may hold
  // a partial label.
  while (text->size() < max) {
    size_t want = std::min(sizeof buf, max - text->size());
    ssize_t r = read(fd, buf, want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return false;
    }
    if (r == 0) break;
    text->append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return true;
}
