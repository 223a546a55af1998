// The parsing of a client's Version info: the decoder over packet bytes, then
// ParseClientVersion over the decoded fields.
// zq-fuzz-libs: zqprotocol zqruntime
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/decoder.h"
#include "protocol/requests.h"
#include "runtime/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SetDefaultFields();
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> packet(data, data + size);
  if (LOAD_PKT(packet.data(), static_cast<int64_t>(packet.size())) == 0) {
    EX_PKT();
    ClientVersionInfo info{};
    ParseClientVersion(&iFlds, &info);
  }
  FreeFields();
  return 0;
}
