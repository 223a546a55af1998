// Canonical paths for the include list.
#include "protocol/normalize.h"

#include <cstring>
#include <string>
#include <string_view>

#include "runtime/logger.h"
#include "runtime/paths.h"

namespace {

normalize_struct g_ns;

// Copies at most size-1 characters of text into member and terminates it.
void Put(char* member, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(member, text.data(), n);
  member[n] = '\0';
}

// Replaces every occurrence of `from` by `to` (shorter), again and again until
// none is left.
void ReplaceAll(std::string* text, const char* from, const char* to) {
  const std::string_view f(from), t(to);
  size_t at;
  while ((at = text->find(f)) != std::string::npos) {
    // Rebuilt rather than replaced in place: same result, and gcc 12 sees no
    // overlapping copy where there is none.
    *text = text->substr(0, at) + std::string(t) + text->substr(at + f.size());
  }
}

// Resolves each "/../" against the segment in front of it.
void StripParents(std::string* dir) {
  size_t at;
  while ((at = dir->find("/../")) != std::string::npos) {
    size_t prev = at == 0 ? std::string::npos : dir->rfind('/', at - 1);
    if (prev != std::string::npos) {
      dir->erase(prev, at + 3 - prev);  // "/seg/.." goes, the '/' after it stays
    } else if (at == 0) {
      dir->erase(0, 3);  // the parent of the top is the top
    } else {
      dir->erase(0, at + 4);  // "seg/../" at the start of a relative path
    }
    log_printf(5, "ns.dir_path = %s\n", dir->c_str());
  }
}

}  // namespace

normalize_struct* Normalize(const char* path, int32_t type) {
  log_printf(4, "Normalize: %s type: %d\n", path != nullptr ? path : "", type);
  memset(&g_ns, 0, sizeof g_ns);
  if (path == nullptr || *path == '\0') return nullptr;
  Put(g_ns.origpath, sizeof g_ns.origpath, path);

  const bool host = IsHostPath(path, 16) != 0;
  const bool relative = path[0] == '.' || (!host && path[0] != '/');
  std::string rest = path;
  std::string volume;
  if (host) {
    size_t colon = rest.find(':');
    volume = rest.substr(0, colon);
    rest.erase(0, colon + 1);
    Put(g_ns.volume, sizeof g_ns.volume, volume);
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  log_printf(5, "Trimmed trailing slash, now constructing ns.dir_path\n");

  std::string dir;
  std::string file;
  if (!relative && !volume.empty()) {
    dir = volume + ":/";
    log_printf(5, "Absolute path. ns_dir_path = %s \n", dir.c_str());
  }
  if (type == FT_DIR) {
    if (rest.empty() || rest[0] != '/') dir += '/';
    dir += rest;
    log_printf(5, "type = FT_DIR. ns.dir_path = %s \n", dir.c_str());
  } else {
    size_t slash = rest.rfind('/');
    if (slash == std::string::npos) {
      file = rest;
    } else if (slash == 0) {
      if (!relative) dir += '/';
      file = rest.substr(1);
    } else {
      dir += rest.substr(0, slash);
      file = rest.substr(slash + 1);
    }
    log_printf(5, "type = FILE. ns.dir_path = %s \n", dir.c_str());
  }

  std::string full;
  if (!relative && dir.empty()) full = "/";
  if (!dir.empty()) {
    log_printf(5, "Stripping the .. if any\n");
    StripParents(&dir);
    ReplaceAll(&dir, "/./", "/");
    log_printf(5, "Replaced CUR_DIR_STRING. ns.dir_path = %s\n", dir.c_str());
    ReplaceAll(&dir, "//", "/");
    log_printf(5, "Replaced SERVER_SEP_STRING. ns.dir_path = %s\n", dir.c_str());
    full += dir;
    log_printf(5, "ns.fullname = ns.dir_path = %s\n", full.c_str());
    // A directory part of one character ("a" of "a/b") needs its separator
    // as much as a longer one does.
    if (type != FT_DIR && !full.empty() && full.back() != '/') {
      full += '/';
      log_printf(5, "Added SERVER_SEP to fullname. ns.fullname = %s\n", full.c_str());
    }
    if (!dir.empty() && dir.back() != '/') {
      dir += '/';
      log_printf(5, "Added SERVER_SEP to dir_path. ns.dir_path = %s\n", dir.c_str());
    }
  }
  Put(g_ns.dir_path, sizeof g_ns.dir_path, dir);
  Put(g_ns.fullname, sizeof g_ns.fullname, full);
  size_t used = strlen(g_ns.fullname);
  g_ns.filename = g_ns.fullname + used;
  Put(g_ns.filename, sizeof g_ns.fullname - used, file);
  log_printf(5,
             "normalize_struct::\nns.server = %s\nns.fullname = %s\nns.volume = %s\n ns.dir_path = %s\n"
             "ns.origpath = %s\nns.filename = %s\n",
             g_ns.server, g_ns.fullname, g_ns.volume, g_ns.dir_path, g_ns.origpath, g_ns.filename);
  return &g_ns;
}
