// File helpers of the tool: appending, directory paths, host addresses,
// word triples, file tests, device numbers and the restored root's fstab.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mdconfig/tool_util.h"
#include "runtime/fd.h"
#include "runtime/strings.h"

namespace {

// The blank-separated words of a line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  for (;;) {
    size_t start = line.find_first_not_of(" \t\r\n", pos);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t\r\n", start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    pos = end;
  }
  return words;
}

// Calls fn with each line of the text, without its newline (a last line
// without one counts too).
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    fn(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // A newline at the very end starts no further line: "a\nb\n" and "a\nb" both call fn twice.
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
}

void FreeTripleItem(void* item) { FreeTextTriple(static_cast<TextTriple*>(item)); }

// A whole decimal number.
bool WholeNumber(const std::string& s, long* value) {
  // strtol turns an empty text into 0 without setting errno, so it is refused beforehand.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = strtol(s.c_str(), &end, 10);
  // errno catches a value outside the range of long, and *end catches trailing characters, as in
  // "12a". A sign is accepted, so "-1" passes and callers check the range themselves.
  return errno == 0 && *end == '\0';
}

}  // namespace

int AppendToFile(const char* path, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The arguments must not point into g_work_buffer, which is being written here. A text longer
  // than 2047 characters is cut to that length.
  vsnprintf(g_work_buffer, kWorkBufferSize, format, ap);
  va_end(ap);
  UniqueFd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return -1;
  // The result of the close counts too, because some file systems report a failed write only then.
  if (!WriteAll(fd.get(), g_work_buffer) || fd.Close() != 0) return -1;
  return 0;
}

int MakeDirPath(const char* path, mode_t mode) {
  if (path == nullptr || path[0] != '/' || strlen(path) > 254) return -1;
  if (access(path, X_OK) == 0) return 0;
  std::string p = path;
  // The loop runs one step past the last character so that the whole path is the last prefix. For
  // "/a/b" the prefixes are "/a" (i = 2) and "/a/b" (i = 4); the parent comes first, as mkdir
  // needs it.
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    if (access(prefix.c_str(), X_OK) == 0) continue;
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return -1;
    // mkdir takes the bits of the umask out of the mode, so chmod sets the mode in full.
    chmod(prefix.c_str(), mode);
  }
  return 0;
}

const char* HostToDottedAddress(const char* name) {
  // The caller gets a pointer to this one buffer, so the next call that succeeds overwrites an
  // earlier result.
  static char text[30];
  if (name == nullptr) return nullptr;
  struct addrinfo hints = {};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return nullptr;
  // The owner frees the whole address list on every return from here on; the address is turned
  // into text before that.
  std::unique_ptr<struct addrinfo, void (*)(struct addrinfo*)> owner(found, freeaddrinfo);
  char dotted[INET_ADDRSTRLEN];
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) == nullptr) return nullptr;
  StrNCopy(text, dotted, sizeof text - 1);
  return text;
}

TextTriple* NewTextTriple(const char* a, const char* b, const char* c) {
  auto t = std::make_unique<TextTriple>();
  t->first = a != nullptr ? a : "";
  t->second = b != nullptr ? b : "";
  t->third = c != nullptr ? c : "";
  return t.release();  // owned by the caller until FreeTextTriple
}

void FreeTextTriple(TextTriple* t) { std::unique_ptr<TextTriple> owner(t); }

bool TextTripleOfLine(const std::string& line, TextTriple* t) {
  std::vector<std::string> words = Words(line);
  // Words never yields an empty word, so words[0][0] exists once the list is known not to be
  // empty.
  if (words.empty() || words[0][0] == '#') return false;
  // Pads missing words with "" and drops those after the third, so the three indexes below are
  // valid: "a b" gives "a", "b" and "".
  words.resize(3);
  t->first = words[0].substr(0, 255);
  t->second = words[1].substr(0, 255);
  t->third = words[2].substr(0, 255);
  return true;
}

APLIST ReadTextTriples(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd || !ReadRest(fd.get(), 0, &text)) {
    perror(path);
    return nullptr;
  }
  APLIST list = CreateAP(5, FreeTripleItem);
  if (list == nullptr) return nullptr;
  ForEachLine(text, [&list](const std::string& line) {
    TextTriple words;
    if (!TextTripleOfLine(line.substr(0, kWorkBufferSize - 1), &words)) return;
    TextTriple* t = NewTextTriple(words.first.c_str(), words.second.c_str(), words.third.c_str());
    // A triple belongs to the list only when AppendAP returns 0. Otherwise it is freed here, and
    // the reading goes on with the next line.
    if (AppendAP(&list, t) != 0) FreeTextTriple(t);
  });
  return list;
}

int FileTest(int letter, const char* path) {
  if (path == nullptr) path = "";
  // These letters are settled without stat. The access tests ask for the real user and group ids,
  // not the effective ones.
  switch (letter) {
    case 'e':
      return access(path, F_OK) == 0;
    case 'r':
      return access(path, R_OK) == 0;
    case 'w':
      return access(path, W_OK) == 0;
    case 'x':
      return access(path, X_OK) == 0;
    case 'n':
      return path[0] != '\0';
    case 'z':
      return path[0] == '\0';
    case 't': {
      long fd = 0;
      // The range is tested before the cast, which could otherwise turn a large number into some
      // other descriptor.
      return WholeNumber(path, &fd) && fd >= 0 && fd <= INT32_MAX && isatty(static_cast<int>(fd)) == 1;
    }
    default:
      break;
  }
  struct stat st;
  bool link = letter == 'L' || letter == 'h';
  // stat would describe the target of a link and so never report a link, hence lstat for 'L' and
  // 'h'. An unknown letter also gets this far and yields 0 whether or not the path exists.
  if ((link ? lstat(path, &st) : stat(path, &st)) != 0) return 0;
  switch (letter) {
    case 'b':
      return S_ISBLK(st.st_mode);
    case 'c':
      return S_ISCHR(st.st_mode);
    case 'd':
      return S_ISDIR(st.st_mode);
    case 'f':
      return S_ISREG(st.st_mode);
    case 'p':
      return S_ISFIFO(st.st_mode);
    case 's':
      return st.st_size > 0;
    case 'L':
    case 'h':
      return S_ISLNK(st.st_mode);
    default:
      return 0;
  }
}

int DeviceMajorMinor(const char* path, int* major, int* minor) {
  *major = 0;
  *minor = 0;
  struct stat st;
  // st is filled only when stat succeeds, so the mode must be tested after it. On -1 both outputs
  // are already 0.
  if (path == nullptr || stat(path, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return -1;
  *major = static_cast<int>(major(st.st_rdev));
  *minor = static_cast<int>(minor(st.st_rdev));
  return 0;
}

std::string RewrittenFstab(const std::string& text) {
  std::string out;
  ForEachLine(text, [&out](const std::string& line) {
    std::vector<std::string> w = Words(line);
    long dump = 0;
    long pass = 0;
    // The count of six is tested before any w[i] is read, so blank and short lines never reach the
    // indexes.
    bool entry = line.size() <= 1023 && w.size() == 6 && w[0][0] != '#' && WholeNumber(w[4], &dump) &&
                 WholeNumber(w[5], &pass);
    // Four fields of at most 127 characters, two numbers, the blanks and the newline stay well
    // below 1024 bytes, so the snprintf below cuts no entry.
    for (size_t i = 0; entry && i < 4; i++) entry = w[i].size() <= 127;
    if (!entry) {
      // Comments, blank lines and lines that are no whole entry stay.
      out += line + "\n";
      return;
    }
    char fields[1024];
    // The widths only pad; a longer field is written whole. An entry ending in "1 2" comes out
    // ending in "1 0", while "1 1" keeps its pass number 1.
    snprintf(fields, sizeof fields, "%-24s %-24s %-8s %-16s %-ld %-d\n", w[0].c_str(), w[1].c_str(),
             w[2].c_str(), w[3].c_str(), dump, pass == 1 ? 1 : 0);
    out += fields;
  });
  return out;
}

int RewriteRootFstab() {
  UniqueFd in(open(kRootFstab, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!in || !ReadRest(in.get(), 0, &text)) {
    fputs("unable to open fstab\n", stderr);
    return -1;
  }
  in.reset();
  // The new table is written completely under its own name before any rename, so a failure up to
  // then leaves the current fstab untouched.
  std::string fresh = std::string(kRootFstab) + ".new";
  // O_NOFOLLOW makes the open fail when this name is a symbolic link, instead of emptying the
  // link's target.
  UniqueFd fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    fputs("unable to create newFSTAB\n", stderr);
    return -1;
  }
  if (!WriteAll(fd.get(), RewrittenFstab(text)) || fd.Close() != 0) {
    fputs("unable to write newFSTAB\n", stderr);
    return -1;
  }
  std::string old = std::string(kRootFstab) + ".old";
  // The current table moves to ".old" first, replacing an earlier one. Renaming the new table
  // first would overwrite the current one and leave nothing to keep.
  if (rename(kRootFstab, old.c_str()) != 0 || rename(fresh.c_str(), kRootFstab) != 0) {
    perror("unable to rename fstab");
    return -1;
  }
  return 0;
}
