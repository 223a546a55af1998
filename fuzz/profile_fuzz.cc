// zq-fuzz-libs: zqprotocol zqruntime
// Load_Profile over arbitrary file bytes, then Save_Profile over the same
// file, which must be private (mode 0600) afterwards. For files whose lines
// the ini layer reads whole, loading and saving must reach a fixed point: a
// third load and save leaves the file byte for byte as the second left it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/profile.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

std::string g_dir;

const std::string& Dir() {
  if (g_dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/profile_fuzz.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    g_dir = tmpl;
    atexit([] {
      unlink((g_dir + "/job.spr").c_str());
      unlink((g_dir + "/temp").c_str());
      rmdir(g_dir.c_str());
    });
  }
  return g_dir;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// True when every line is shorter than the pieces the ini layer reads and the
// bytes hold no CR or NUL, so that readers and writers see the same lines.
bool PlainLines(const uint8_t* data, size_t size) {
  size_t run = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r' || data[i] == '\0') return false;
    run = data[i] == '\n' ? 0 : run + 1;
    if (run >= 8000) return false;
  }
  return true;
}

void LoadAndSave(const std::string& path) {
  Free_Profile();
  memset(&Profile, 0, sizeof Profile);
  snprintf(Profile.TempProfilePath, sizeof Profile.TempProfilePath, "%s/temp", Dir().c_str());
  snprintf(Profile.ClientName, sizeof Profile.ClientName, "fuzz-station");
  Load_Profile(path.c_str());
  Save_Profile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard the log
  std::string path = Dir() + "/job.spr";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  bool written = fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !written) return 0;

  LoadAndSave(path);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) __builtin_trap();
  if (PlainLines(data, size)) {
    // The second save normalises what the first could not (a BaseDate beyond
    // the signed 32-bit range is written as its low 32 bits and read back
    // saturated); from then on the file must not change.
    LoadAndSave(path);
    std::string second = ReadAll(path);
    LoadAndSave(path);
    if (ReadAll(path) != second) __builtin_trap();
  }
  Free_Profile();
  memset(&Profile, 0, sizeof Profile);
  memset(&State, 0, sizeof State);
  return 0;
}
