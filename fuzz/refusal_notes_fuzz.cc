// zq-fuzz-libs: zqprotocol zqruntime
// The refusal notes a stand-alone daemon's successor takes over from its
// predecessor, read from arbitrary bytes: the lengths, the count and the
// marker are checked before anything is read, and whatever was taken is
// written out again as notes that read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/listener_watch.h"
#include "runtime/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  RefusalNotesLoad(data, size);
  const std::string saved = RefusalNotesSave();
  if (!RefusalNotesLoad(reinterpret_cast<const uint8_t*>(saved.data()), saved.size())) abort();
  return 0;
}
