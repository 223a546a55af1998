// Which files the single-file requests may reach: the argument parser of
// "Send Single File" and the checks of both requests on real paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/filexfer.h"
#include "runtime/dirglobals.h"
#include "runtime/logger.h"

namespace {

// True when `path` is `root` or lies below it ("/" as the boundary, so that
// "/tmpX" is not below "/tmp").
bool Below(const std::string& path, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// The real path of a root (its symbolic links resolved); empty when it does
// not exist.
std::string RealRoot(const char* root) {
  char real[PATH_MAX];
  if (root == nullptr || realpath(root, real) == nullptr) return std::string();
  return real;
}

// The real path of what a descriptor refers to, through /proc; empty when it
// cannot be read or the object was deleted.
std::string FdPath(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  target[n] = '\0';
  if (target[0] != '/') return std::string();
  return target;
}

// The first of the roots that the name lies below (textually); NULL when none.
const char* MatchRoot(const char* name, const std::vector<const char*>& roots) {
  for (const char* root : roots) {
    if (root != nullptr && root[0] != '\0' && Below(name, root)) return root;
  }
  return nullptr;
}

}  // namespace

int ParseFsendArguments(const char* message, char* name, size_t name_size, uint64_t* size) {
  if (message == nullptr || name == nullptr || name_size == 0 || size == nullptr) return -1;
  name[0] = '\0';
  const char* p = message;
  while (*p == ' ' || *p == '\t') ++p;
  const char* word = p;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
  size_t len = static_cast<size_t>(p - word);
  if (len == 0 || len > 511 || len >= name_size) return -1;
  while (*p == ' ' || *p == '\t') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return -1;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(p, &end, 10);
  if (errno == ERANGE) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return -1;
  memcpy(name, word, len);
  name[len] = '\0';
  *size = value;
  return 0;
}

int OpenFsendParent(const char* name, UniqueFd* parent, std::string* base) {
  if (name == nullptr || name[0] != '/' || strstr(name, "..") != nullptr) return -1;
  std::string logical;
  const char* root = nullptr;
  if (strncmp(name, "/KWE_ZQDIR", 10) == 0) {
    // Everything before the second "/" stands for the installation directory.
    const char* rest = strchr(name + 1, '/');
    if (rest == nullptr || g_appdir == nullptr) return -1;
    root = g_appdir;
    logical = std::string(g_appdir) + rest;
  } else {
    root = MatchRoot(name, {g_listdir, "/backups", g_profiledir, "/tmp"});
    if (root == nullptr) return -1;
    logical = name;
  }
  size_t slash = logical.rfind('/');
  std::string directory = slash == 0 ? "/" : logical.substr(0, slash);
  std::string last = logical.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return -1;

  std::string real_root = RealRoot(root);
  if (real_root.empty()) return -1;
  UniqueFd dir(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    log_printf(1, "%s:%d: OpenFsendParent: %s: %s\n", __FILE_NAME__, __LINE__, directory.c_str(), strerror(errno));
    return -1;
  }
  std::string real_dir = FdPath(dir.get());
  if (real_dir.empty() || !Below(real_dir, real_root)) {
    log_printf(1, "%s:%d: OpenFsendParent: %s resolves to %s, outside %s\n", __FILE_NAME__, __LINE__, directory.c_str(),
               real_dir.c_str(), real_root.c_str());
    return -1;
  }
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir.get());
  if (access(link, W_OK) != 0) {
    log_printf(1, "%s:%d: OpenFsendParent: %s is not writable: %s\n", __FILE_NAME__, __LINE__, real_dir.c_str(),
               strerror(errno));
    return -1;
  }
  *parent = std::move(dir);
  *base = last;
  return 0;
}

int OpenFgetSource(const char* name, UniqueFd* file) {
  if (name == nullptr || name[0] != '/' || strstr(name, "..") != nullptr) return -1;
  bool is_master = g_master_ini != nullptr && strcmp(name, g_master_ini) == 0;
  const char* root = is_master ? nullptr : MatchRoot(name, {g_listdir, g_profiledir, "/tmp", "/usr/borrin"});
  if (!is_master && root == nullptr) return -1;

  UniqueFd where(open(name, O_PATH | O_CLOEXEC));
  if (where.get() < 0) {
    log_printf(1, "%s:%d: OpenFgetSource: %s: %s\n", __FILE_NAME__, __LINE__, name, strerror(errno));
    return -2;
  }
  std::string real = FdPath(where.get());
  bool allowed = is_master ? (!real.empty() && real == RealRoot(g_master_ini))
                           : (!real.empty() && Below(real, RealRoot(root)));
  if (!allowed) {
    log_printf(1, "%s:%d: OpenFgetSource: %s resolves to %s\n", __FILE_NAME__, __LINE__, name, real.c_str());
    return -1;
  }
  struct stat st {};
  if (fstat(where.get(), &st) != 0) return -2;
  if (!S_ISREG(st.st_mode)) return -3;
  // Reopen the very file checked above, not the name again.
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", where.get());
  UniqueFd opened(open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (opened.get() < 0) {
    log_printf(1, "%s:%d: OpenFgetSource: %s: %s\n", __FILE_NAME__, __LINE__, real.c_str(), strerror(errno));
    return -2;
  }
  *file = std::move(opened);
  return 0;
}
