// zq-fuzz-libs: zqconsole zqgpt zqtermtext zqruntime
// The MBR and EBR chain reader: the input is the disk, read through an image
// file in a private temporary directory (no partition devices beside it).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/app/console_log.h"
#include "console/app/mbr_reader.h"
#include "runtime/fd.h"

namespace {

char g_dir[] = "/tmp/mbr_chain_fuzz.XXXXXX";

void RemoveImage() {
  unlink((std::string(g_dir) + "/disk").c_str());
  rmdir(g_dir);
}

// The image file, in a directory made on first use and removed at exit.
const std::string& ImagePath() {
  static const std::string path = [] {
    if (mkdtemp(g_dir) == nullptr) abort();
    atexit(RemoveImage);
    return std::string(g_dir) + "/disk";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_console_log_path = "/dev/null";
  log_level = 4;
  {
    UniqueFd fd(open(ImagePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (!fd || !WriteAll(fd.get(), data, size)) return 0;
  }
  APLIST table = read_partition_table(ImagePath().c_str());
  if (table != nullptr) {
    FILE* out = fopen("/dev/null", "w");
    if (out != nullptr) {
      write_disk_description(out, "/dev/sda");
      fclose(out);
    }
    DestroyAP(table);
  }
  return 0;
}
