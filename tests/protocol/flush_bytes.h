// The flush pattern's bytes for the tests of how a reader recognises the
// flush: the pattern, runs of it, and writers' flush blocks.
#pragma once

#include <string>

#include "protocol/flush_block.h"

namespace zqtest {

inline std::string Pattern() { return std::string(FLUSH_STRING, 28); }

// The pattern repeated from its first byte and cut after size bytes: a flush
// block of that size, or a run of copies in the data.
inline std::string Repeated(size_t size) {
  std::string run;
  while (run.size() < size) run += Pattern();
  run.resize(size);
  return run;
}

// count flush blocks of size bytes.
inline std::string Blocks(int count, size_t size = 768) {
  std::string out;
  for (int i = 0; i < count; ++i) out += Repeated(size);
  return out;
}

}  // namespace zqtest
