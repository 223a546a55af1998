// zq-fuzz-libs: zqtermtext zqruntime
// The console's text parsers over arbitrary bytes: numeric fields (an exact
// 12-byte buffer, so that any read past the field is caught), size texts,
// HTML tag removal; and the size formatters and the two-half conversion over
// arbitrary doubles taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/term/numfield.h"
#include "console/term/sizetext.h"
#include "console/term/texthelp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> field(kNumericFieldSize, '\0');
  memcpy(field.data(), data, std::min(size, field.size()));
  uint64_t count = DecodeNumericField(field.data());
  uint32_t low = 0, high = 0;
  if (DecodeBase64Field(&low, &high, field.data()) == 0) {
    if (((static_cast<uint64_t>(high) << 32) | low) != count) __builtin_trap();
    char again[kNumericFieldSize] = {};  // the encoder writes 7 or 12 characters
    EncodeNumericFieldHiLo(low, high, again);
    if (DecodeNumericField(again) != count) __builtin_trap();
  }
  double d = 0;
  (void)DecodeNumericFieldDouble(&d, field.data());

  std::string text(reinterpret_cast<const char*>(data), size);
  (void)ParseSizeText(text.c_str());

  // Not terminated within its length: StripHtmlTags must stay inside it.
  std::vector<char> html(text.begin(), text.end());
  if (html.empty()) html.push_back('x');
  StripHtmlTags(html.data(), static_cast<int>(html.size()));
  if (memchr(html.data(), '\0', html.size()) == nullptr && strncasecmp(text.c_str(), "<html>", 6) == 0 &&
      text.size() >= 6 && memchr(text.data(), '\0', text.size()) == nullptr)
    __builtin_trap();  // an html text always comes back terminated

  if (size >= sizeof(double) + 2) {
    double value;
    memcpy(&value, data, sizeof value);
    int style = static_cast<int8_t>(data[sizeof value]);
    int per = static_cast<int8_t>(data[sizeof value + 1]);
    if (strlen(FormatSizeText(value, per, style, value)) >= 40) __builtin_trap();
    if (strlen(FormatKbSize(value, style & 1)) >= 40) __builtin_trap();
    (void)DoubleToHiLo(value, &low, &high);
    (void)FormatBlockCount(value, per, style);
  }
  return 0;
}
