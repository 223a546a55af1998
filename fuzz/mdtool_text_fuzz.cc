// zq-fuzz-libs: zqmdtool
// The disk tool's readers of outside text: a "ps ax" listing, the tape
// inquiry output, lines of word triples and an fstab.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdconfig/tool_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  PidInPsListing(text, "zqclientd");
  TapeInquiryText(text);
  TextTriple t;
  TextTripleOfLine(text, &t);
  std::string once = RewrittenFstab(text);
  // Rewriting is settled after one pass.
  if (RewrittenFstab(once) != once) __builtin_trap();
  return 0;
}
