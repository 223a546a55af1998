// zq-fuzz-libs: zqprotocol zqruntime
// The notes of the configured servers' names that a stand-alone daemon's
// successor takes over from its predecessor, read from arbitrary bytes: the
// lengths, the count and the marker are checked before anything is read,
// each record is taken only whole, and what was taken is written out again
// as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/server_names.h"
#include "runtime/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  std::vector<ServerNameNote> notes;
  const bool taken = ParseServerNameNotes(data, size, &notes);
  if (!taken && !notes.empty()) abort();
  // Without a master.ini no name is configured: nothing is taken, but the
  // bytes are read all the same.
  if (ServerNameNotesLoad(data, size) != taken) abort();
  if (!taken) return 0;
  // A whole set has one form: written out again, it is the same bytes.
  const std::string written = FormatServerNameNotes(notes);
  if (written.size() != size || memcmp(written.data(), data, size) != 0) abort();
  return 0;
}
