// zq-fuzz-libs: zqjobtool zqprotocol zqruntime
// The job request tool's command line: the bytes, split into words at NUL
// and newline bytes, through the key-letter and -z option reader (with name
// lists, profiles and date files taken from a scratch directory, removed at
// exit), and each word through the date parser.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jobtool/xcommand.h"
#include "protocol/profile.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

constexpr size_t kMaxWords = 64;

std::string g_dir;  // the scratch directory

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

void Write(const std::string& path, const char* text) {
  if (FILE* f = fopen(path.c_str(), "w")) {
    fputs(text, f);
    fclose(f);
  }
}

// A scratch directory with a few files the words may name: lists that name
// each other, a profile, a file whose time is a date.
bool Prepare() {
  log_level = 200;       // discard: nothing reaches a log file
  log_screen_level = 0;  // and the usage text stays off the screen
  char dir[] = "/tmp/xcommand-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  g_dir = dir;
  atexit(RemoveScratch);
  const std::string d = dir;
  Write(d + "/list", "/etc\n@list\n@more\n\"quoted name\" rest\n\nC:/data\n");
  Write(d + "/more", "/home\n@list\n");
  Write(d + "/p.spr",
        "[Header]\nAction=2\nDevice1=0\nDrives=@@@\nCur-Drive=@@@\n[Drive-@@@]\nInclItems=YES\n"
        "InclName=/srv\n");
  XSetWorkingDir(dir);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) return 0;
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      words.emplace_back();
    } else {
      // Paths stay inside the scratch directory.
      words.back() += c == '/' ? '_' : c;
    }
  }
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
    (void)XParseDate(w.c_str());
  }
  argv.push_back(nullptr);
  (void)XBreakDownProfile(static_cast<int>(words.size()), argv.data());
  Free_Profile();
  return 0;
}
