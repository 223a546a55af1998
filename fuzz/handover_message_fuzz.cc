// zq-fuzz-libs: zqclientd_core zqsession zqprotocol zqruntime
// The packets a stand-alone daemon's predecessor reads from its successor
// over the hand-over link, from arbitrary bytes: only the eight bytes of the
// greeting or of the ask are taken for them, and a packet taken is exactly
// the message of its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/clientd/handover.h"
#include "protocol/byteorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HandOverMessage read = ReadHandOverMessage(data, size);
  if (read == HandOverMessage::kOther) return 0;
  uint8_t expected[sizeof(HandOverRequest)];
  PktPutU32(expected + offsetof(HandOverRequest, magic), kHandOverMagic);
  PktPutU32(expected + offsetof(HandOverRequest, kind),
            read == HandOverMessage::kHello ? kHandOverHello : kHandOverAsk);
  if (size != sizeof expected || memcmp(data, expected, size) != 0) abort();
  return 0;
}
