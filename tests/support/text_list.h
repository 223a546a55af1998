// Lists of texts (runtime/aplist.h) made from strings in tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"

namespace zqtest {

// A new list of heap copies of the texts, in order, which the list frees
// (free) when it is destroyed; owned by the caller (DestroyAP).
inline APLIST MakeTextList(const std::vector<std::string>& texts) {
  APLIST list = CreateAP(5, free);
  for (const std::string& text : texts) AppendAP(&list, strdup(text.c_str()));
  return list;
}

}  // namespace zqtest
