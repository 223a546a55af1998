// zq-fuzz-libs: zqclientd_core zqsession zqprotocol zqruntime
// The packets of the hand-over link between a stand-alone daemon and its
// successor, from arbitrary bytes: the predecessor takes only the eight bytes
// of the greeting or of the ask for them, and a packet taken is exactly the
// message of its kind; the successor takes only the eight bytes of a record
// of the connections passed on that counts the descriptors that came with
// it (here as many as the first byte says), never more than the most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/clientd/handover.h"
#include "protocol/byteorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t said =
      size >= sizeof(HandOverUnjudged) ? PktGetU32(data + offsetof(HandOverUnjudged, count)) : 0;
  if (ReadHandOverUnjudged(data, size, said + 1)) abort();
  if (ReadHandOverUnjudged(data, size, said) &&
      (size != sizeof(HandOverUnjudged) ||
       PktGetU32(data + offsetof(HandOverUnjudged, magic)) != kHandOverUnjudgedMagic ||
       said > kHandOverUnjudgedMost))
    abort();
  const HandOverMessage read = ReadHandOverMessage(data, size);
  if (read == HandOverMessage::kOther) return 0;
  uint8_t expected[sizeof(HandOverRequest)];
  PktPutU32(expected + offsetof(HandOverRequest, magic), kHandOverMagic);
  PktPutU32(expected + offsetof(HandOverRequest, kind),
            read == HandOverMessage::kHello ? kHandOverHello : kHandOverAsk);
  if (size != sizeof expected || memcmp(data, expected, size) != 0) abort();
  return 0;
}
