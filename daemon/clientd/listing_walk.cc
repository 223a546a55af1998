// The directory walk of the 'D' listing: the directories that follow the
// subtree of a start directory in a depth-first pre-order walk of the whole
// tree from "/", so that the server can fetch a large tree in batches.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/clientd/listings.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

constexpr int kStopWalk = -88;

// The start directory split at "/", each component with its leading "/"; the
// start "/" gives one empty component.
std::vector<std::string> SplitComponents(const char* start) {
  std::vector<std::string> parts;
  const char* first = strchr(start, '/');
  if (first != nullptr && first[1] == '\0') {
    parts.emplace_back();
    return parts;
  }
  const char* p = start;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const char* end = strchr(p, '/');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    std::string part(1, '/');
    part.append(p, len);
    parts.push_back(std::move(part));
    p += len;
  }
  return parts;
}

// The names of the subdirectories of a directory (see Read_template_ext), in
// the order the directory gives them; the directory is closed on return.
// False (errno set) when it cannot be opened.
bool ReadSubdirectories(const char* directory, std::vector<std::string>* names) {
  DirPtr dir(opendir(directory));
  if (!dir) return false;
  while (struct dirent* entry = Read_template_ext(dir.get(), S_IFDIR)) names->emplace_back(entry->d_name);
  return true;
}

// Writes one line of the listing; a failed write is logged and the walk goes on.
void WriteWalkLine(FILE* file, const std::string& line) {
  if (fprintf(file, "%s\n", line.c_str()) < 0) {
    log_printf(0, "%s:%d: SendDirs: cannot write %s: %s\n", __FILE_NAME__, __LINE__, line.c_str(),
               strerror(errno));
  }
}

std::string JoinFirst(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += parts[i];
  return path;
}

}  // namespace

int SendDirs(FILE* file, const char* directory, int limit) {
  log_printf(2, "%s:%d: SendDirs: %s Nest: %ld\n", __FILE_NAME__, __LINE__, directory,
             static_cast<long>(State.Nest_level));
  // The directory is read whole and closed before its subdirectories are
  // walked, so that a deep tree needs one descriptor, not one per level.
  std::vector<std::string> names;
  if (!ReadSubdirectories(directory, &names)) {
    const int saved = errno;
    log_printf(0, "%s:%d: SendDirs: cannot open %s: %s\n", __FILE_NAME__, __LINE__, directory,
               strerror(saved));
    // The server sees which subtree the listing lacks; the walk goes on.
    WriteWalkLine(file, std::string("opendir failed for: ") + directory + " because " + strerror(saved));
    State.Nest_level -= 1;
    return 0;
  }
  std::string base(directory);
  if (base.empty() || base.back() != '/') base += '/';
  for (const std::string& name : names) {
    std::string path = base + name;
    if (State.Dir_skip == 1) {
      if (path == State.Work_path) {
        State.Dir_skip = 0;
        log_printf(5, "%s:%d: Found it: %s\n", __FILE_NAME__, __LINE__, path.c_str());
      }
      continue;
    }
    WriteWalkLine(file, path);
    State.File_count += 1;
    if (State.File_count >= limit) return kStopWalk;
    State.Nest_level += 1;
    if (SendDirs(file, path.c_str(), limit) == kStopWalk) return kStopWalk;
  }
  State.Nest_level -= 1;
  return 0;
}

int ExtractDirs(FILE* file, const char* start, int limit) {
  std::vector<std::string> parts = SplitComponents(start != nullptr ? start : "");
  State.File_count = 0;
  long k = static_cast<long>(parts.size());
  if (parts.empty()) {
    log_printf(2, "%s:%d: Last k: %ld\n", __FILE_NAME__, __LINE__, -1L);
  }
  for (; k >= 1; --k) {
    std::string prefix = JoinFirst(parts, static_cast<size_t>(k));
    if (prefix.empty()) {
      fprintf(file, "/\n");
      State.File_count = 1;
      State.Dir_skip = 0;
    } else {
      State.Dir_skip = 1;
      snprintf(State.Work_path, sizeof State.Work_path, "%s", prefix.c_str());
    }
    std::string parent = JoinFirst(parts, static_cast<size_t>(k - 1));
    if (parent.empty()) parent.push_back('/');
    State.Nest_level = 0;
    int result = SendDirs(file, parent.c_str(), limit);
    if (result == kStopWalk || State.File_count >= limit) break;
  }
  if (!parts.empty()) log_printf(2, "%s:%d: Last k: %ld\n", __FILE_NAME__, __LINE__, k);
  log_printf(5, "%s:%d: ExtractDirs exit\n", __FILE_NAME__, __LINE__);
  return 0;
}
