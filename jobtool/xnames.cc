// File names and name lists of the command line, and the directory that
// relative paths are taken from.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobtool/xcommand.h"
#include "runtime/fd.h"
#include "runtime/logger.h"

namespace {

// Lists that name lists are followed this deep.
constexpr int kMaxListDepth = 16;

// A list file by its device and inode.
struct ListId {
  dev_t dev;
  ino_t ino;
};

std::string g_working_dir;

// True for a text of nothing but blanks, tabs and line ends.
bool Blank(const char* text) { return text[strspn(text, " \t\r\n")] == '\0'; }

void AddName(APLIST* list, const char* name) {
  char* copy = strdup(name);
  if (copy == nullptr || AppendAP(list, copy) != 0) free(copy);
}

// `chain` holds the list files being read, outermost first: a list that
// names one of them is skipped.
void ReadNames(APLIST* list, const char* text, std::vector<ListId>& chain) {
  if (text == nullptr) return;
  if (*list == nullptr) *list = CreateAP(20, free);
  if (text[0] == '@') {
    std::string path = XResolvePath(text + 1);
    // A name read from a list still carries its line end.
    path.erase(path.find_last_not_of("\r\n") + 1);
    if (chain.size() >= static_cast<size_t>(kMaxListDepth)) {
      log_printf(0, "XReadNames: lists nested more than %d deep at %s; skipped\n", kMaxListDepth, path.c_str());
      return;
    }
    FilePtr f(fopen(path.c_str(), "re"));
    struct stat st {};
    if (!f || fstat(fileno(f.get()), &st) != 0) return;
    for (const ListId& id : chain) {
      if (id.dev == st.st_dev && id.ino == st.st_ino) {
        log_printf(0, "XReadNames: list %s names itself; skipped\n", path.c_str());
        return;
      }
    }
    chain.push_back({st.st_dev, st.st_ino});
    char* line = nullptr;
    size_t room = 0;
    while (getline(&line, &room, f.get()) >= 0)
      if (!Blank(line)) ReadNames(list, line, chain);
    free(line);
    chain.pop_back();
    return;
  }
  if (text[0] == '"') {
    std::string name(text + 1);
    size_t quote = name.rfind('"');
    if (quote != std::string::npos) name.erase(quote);
    AddName(list, name.c_str());
    return;
  }
  AddName(list, text);
}

}  // namespace

void XReadNames(APLIST* list, const char* text) {
  std::vector<ListId> chain;
  ReadNames(list, text, chain);
}

void XSetWorkingDir(const char* dir) { g_working_dir = dir != nullptr ? dir : ""; }

std::string XResolvePath(const char* path) {
  std::string text = path != nullptr ? path : "";
  if (text.empty() || text[0] == '/' || g_working_dir.empty()) return text;
  std::string base = g_working_dir;
  if (base.back() != '/') base += '/';
  return base + text;
}
