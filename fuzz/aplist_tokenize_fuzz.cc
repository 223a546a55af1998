// Tokenizing and splitting of untrusted text into lists.
// Input: up to seven fields separated by the byte 0x01: the text, then the
// drop, stop, separator, escape, opening quote and closing quote sets (a
// missing field is a NULL set). The keep flag is the low bit of the length.
// zq-fuzz-libs: zqruntime
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, strlen(input.c_str()));  // the text ends at a NUL byte
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 7) {
    size_t end = input.find('\x01', start);
    fields.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto field = [&](size_t i) { return i < fields.size() ? fields[i].c_str() : nullptr; };
  const char* text = field(0);
  size_t text_length = strlen(text);

  APLIST tokens = TokenizeToAP(text, field(1), field(2), field(3), field(4), field(5), field(6),
                               static_cast<int>(size & 1));
  if (tokens == nullptr || CheckAP(tokens) != 0) abort();
  for (int i = 0; tokens[i] != nullptr; ++i) {
    if (strlen(static_cast<char*>(tokens[i])) > text_length) abort();
  }
  if (CountAP(tokens) != CountAPItems(tokens)) abort();
  free(JoinAP(tokens, ','));
  DestroyAP(tokens);

  APLIST runs = SplitCharsToAP(text, field(3));
  if (runs == nullptr) abort();
  for (int i = 0; runs[i] != nullptr; ++i) {
    if (static_cast<char*>(runs[i])[0] == '\0') abort();  // empty runs give no item
  }
  ReverseAP(runs);
  DestroyAP(runs);
  return 0;
}
