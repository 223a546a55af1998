// zq-fuzz-libs: zqconsole zqgpt zqtermtext zqruntime
// The boot-layout save file readers: the MBR form's EBR chain and the GPT
// form's header, entry array and saved bytes. The input is the save file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "console/app/boot_save_file.h"
#include "console/app/console_log.h"
#include "console/app/gpt_table.h"
#include "runtime/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_console_log_path = "/dev/null";
  UniqueFd fd(memfd_create("save", MFD_CLOEXEC));
  if (!fd || !WriteAll(fd.get(), data, size) || lseek(fd.get(), 0, SEEK_SET) != 0) return 0;
  BootRecordBlock header;
  BootRecordBlock block1;
  if (read_save_block(fd.get(), &header, false) != 0 || read_save_block(fd.get(), &block1, true) != 0) return 0;
  if (IsGptForm(block1)) {
    SavedGpt saved;
    if (ReadSavedGpt(fd.get(), block1, &saved) == 0) {
      for (uint32_t i = 0; i < saved.header.EntryCount(); i++) {
        GptEntry e;
        if (!GptEntryAt(saved.array.data(), saved.array.size(), saved.header.EntrySize(), i, &e)) break;
        char type[kGuidTextLength + 1];
        GptTypeName(FormatGuid(type, e.type_guid));
      }
    }
    return 0;
  }
  uint64_t sum = 0;
  WalkSavedChain(fd.get(), block1, [&sum](int n, uint64_t sector, const BootRecordBlock& block) {
    sum += static_cast<uint64_t>(n) + sector + block.Entry(0).Start();
    return true;
  });
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
