// The processor time of a process, as /proc/<pid>/schedstat shows it, and
// the part of its waits that the CPU quotas of its control groups caused.
#include "runtime/processor_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fd.h"

namespace {

// The most bytes of /proc/<pid>/cgroup, /proc/self/mountinfo and a cpu.stat
// that are read; what lies beyond is not looked at.
constexpr size_t kCgroupListMost = 16 * 1024;
constexpr size_t kMountInfoMost = 1024 * 1024;
constexpr size_t kCpuStatMost = 4096;
// The most levels of groups above a process's own that are summed.
constexpr int kGroupLevelsMost = 64;

// The text of the file at path, at most `most` bytes of it; empty when it
// cannot be read.
std::string ReadText(const std::string& path, size_t most) {
  std::string text;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char chunk[4096];
  while (text.size() < most) {
    const ssize_t n = ReadFull(fd.get(), chunk, std::min(sizeof chunk, most - text.size()));
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof chunk) break;
  }
  return text;
}

// The lines of a text (without their newlines).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The fields of a line separated by single spaces.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t at = 0; at <= line.size();) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// Whether the comma-separated list holds the word.
bool ListHas(const std::string& list, const char* word) {
  const size_t n = strlen(word);
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (end - at == n && list.compare(at, n, word) == 0) return true;
    at = end + 1;
  }
  return false;
}

// A path of /proc/self/mountinfo with its escapes ("\040" for a space, any
// byte as a backslash and three octal digits) undone.
std::string Unescaped(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// Where the group at `path` (as /proc/<pid>/cgroup names it) lies in a
// mount of its hierarchy (cgroup v2, or v1 of the cpu controller) that this
// process sees: the mount point, the group's path below it ("" for the
// mount's own root), and whether that root is the hierarchy's root.
struct GroupPlace {
  std::string mount_point;
  std::string below;
  bool whole_hierarchy = false;
};

// The place of the group; false when no mount shows it.
bool FindGroup(bool v2, const std::string& path, GroupPlace* place) {
  // "id parent major:minor root mount-point options [tags...] - type source
  // super-options"
  for (const std::string& line : Lines(ReadText("/proc/self/mountinfo", kMountInfoMost))) {
    const std::vector<std::string> f = Fields(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 7 || dash + 3 >= f.size()) continue;
    const std::string& type = f[dash + 1];
    if (v2 ? type != "cgroup2" : type != "cgroup" || !ListHas(f[dash + 3], "cpu")) continue;
    // The mount shows the hierarchy from its root down.
    std::string root = Unescaped(f[3]);
    if (root == "/") root.clear();
    if (path.compare(0, root.size(), root) != 0 || (path.size() > root.size() && path[root.size()] != '/'))
      continue;
    place->mount_point = Unescaped(f[4]);
    place->below = path.substr(root.size());
    if (place->below == "/") place->below.clear();
    place->whole_hierarchy = root.empty();
    return true;
  }
  return false;
}

// The throttled time of the group in the directory (its cpu.stat), in
// nanoseconds; 0 where it shows none.
int64_t GroupThrottledNs(bool v2, const std::string& directory) {
  const char* key = v2 ? "throttled_usec " : "throttled_time ";
  for (const std::string& line : Lines(ReadText(directory + "/cpu.stat", kCpuStatMost))) {
    if (line.compare(0, strlen(key), key) != 0) continue;
    const char* digits = line.c_str() + strlen(key);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(digits, &end, 10);
    if (end == digits || *end != '\0' || errno != 0) return 0;
    const unsigned long long most = v2 ? INT64_MAX / 1000 : INT64_MAX;
    return static_cast<int64_t>(value > most ? most : value) * (v2 ? 1000 : 1);
  }
  return 0;
}

// What the schedstat file at path shows.
ProcessorTime ReadSchedstat(const std::string& path) {
  ProcessorTime t;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return t;
  // "ran waited slices\n": three decimal numbers (nanoseconds, nanoseconds,
  // a count).
  char text[96];
  const ssize_t n = ReadFull(fd.get(), text, sizeof text - 1);
  if (n <= 0) return t;
  text[n] = '\0';
  char* end = nullptr;
  errno = 0;
  const unsigned long long ran = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != ' ') return t;
  const char* next = end + 1;
  const unsigned long long waited = strtoull(next, &end, 10);
  if (errno != 0 || end == next || *end != ' ' || ran > INT64_MAX || waited > INT64_MAX) return t;
  t.ran_ns = static_cast<int64_t>(ran);
  t.waited_ns = static_cast<int64_t>(waited);
  t.known = true;
  return t;
}

}  // namespace

ProcessorTime ReadProcessorTime(pid_t pid) {
  if (pid <= 0) return ProcessorTime{};
  return ReadSchedstat("/proc/" + std::to_string(pid) + "/schedstat");
}

ProcessorTime ReadOwnProcessorTime(void) { return ReadSchedstat("/proc/thread-self/schedstat"); }

QuotaThrottle ReadQuotaThrottle(pid_t pid) {
  QuotaThrottle q;
  if (pid <= 0) return q;
  // "id:controllers:path", one line per hierarchy; v2's is "0::path".
  bool v2 = true;
  std::string path;
  for (const std::string& line :
       Lines(ReadText("/proc/" + std::to_string(pid) + "/cgroup", kCgroupListMost))) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (ListHas(controllers, "cpu")) {
      v2 = false;
      path = line.substr(second + 1);
      break;
    }
    if (line.compare(0, first, "0") == 0 && controllers.empty()) path = line.substr(second + 1);
  }
  GroupPlace place;
  if (path.empty() || path[0] != '/' || !FindGroup(v2, path, &place) ||
      access((place.mount_point + place.below + "/cpu.stat").c_str(), R_OK) != 0)
    return q;
  // The group's own quota and those of the groups above it that the mount
  // shows (the hierarchy's root has none).
  int64_t sum = 0;
  std::string below = place.below;
  for (int level = 0; level < kGroupLevelsMost; ++level) {
    if (below.empty() && place.whole_hierarchy) break;
    const int64_t ns = GroupThrottledNs(v2, place.mount_point + below);
    sum = ns > INT64_MAX - sum ? INT64_MAX : sum + ns;
    if (below.empty()) break;
    below.resize(below.rfind('/'));
  }
  q.known = true;
  q.group = (v2 ? "2:" : "1:") + path;
  q.throttled_ns = sum;
  return q;
}
