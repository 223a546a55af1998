// Validators of typed values: regular expressions, file types through the
// filter pipeline, and number ranges.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/ui/lineedit.h"
#include "runtime/filter.h"
#include "runtime/logger.h"

namespace {

// Most characters of a field's pattern that are read; the bounded read also copes with a pattern
// that has no NUL within that length.
constexpr int kPatternMax = 127;

// The value the validators look at: the bound text, else the typed one.
std::string FieldText(const FIELD* f) {
  // The bound data is read as characters, so this suits text fields, not numeric ones. A max_len
  // of 0 or less falls back to 127.
  if (f->data != nullptr) {
    int n = f->max_len > 0 ? f->max_len : 127;
    const char* s = static_cast<const char*>(f->data);
    return std::string(s, strnlen(s, static_cast<size_t>(n)));
  }
  return f->getchars != nullptr ? std::string(f->getchars->text) : std::string();
}

// Runs the text through the pipeline as it stands; true when it is kept.
// The pipeline is emptied afterwards.
bool Kept(const std::string& text) {
  std::string buffer = text;  // the pipeline may change it in place
  char* out = apply_filter(buffer.data(), nullptr);
  bool kept = out != nullptr;
  // A result outside the buffer is a separate allocation and is freed here; the buffer itself
  // belongs to the string.
  if (out != nullptr && out != buffer.data()) free(out);
  filter_clear();
  return kept;
}

void SetMessage(FIELD* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text longer than the field's message is cut and still terminated. FieldValidate shows the
// message and then empties it.
void SetMessage(FIELD* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(f->message, sizeof f->message, format, ap);
  va_end(ap);
}

// A failed file check: the message by the field's type.
int PathRefused(FIELD* f, const std::string& text) {
  // Only the wording depends on the type; the result is a refusal in each case, so PathCheck can
  // return it directly.
  switch (f->type) {
    case FT_FILE:
      SetMessage(f,
                 "Sorry, \"%s\" \nis not a regular file or is not accessible!!\nPlease check your spelling "
                 "and try again.",
                 text.c_str());
      break;
    case FT_DIR:
      SetMessage(f, "Sorry, \"%s\"\nis not a directory on the system!!\nCheck your spelling and try again.",
                 text.c_str());
      break;
    default: {
      const char* kind = f->type == FT_CHARDEV    ? "character device"
                         : f->type == FT_BLOCKDEV ? "block device"
                         : f->type == FT_PATH     ? "full pathname device"
                                                  : "regular file";
      SetMessage(
          f, "Sorry, \"%s\" \nis not a %s or is not accessible!!\nPlease check your spelling and try again.",
          text.c_str(), kind);
      break;
    }
  }
  return -1;
}

// The field's own filter decides what is accepted; the type matters just for the message after a
// refusal.
int PathCheck(FIELD* f) {
  if (FieldApplyFilter(f) == 0) return 0;
  return PathRefused(f, FieldText(f));
}

int InRange(FIELD* f, long value) {
  long low = f->int_min, high = f->int_max;
  // Equal bounds switch the check off: with 0 and 0, or 5 and 5, any value passes. Otherwise both
  // ends are included.
  if (low == high || (value >= low && value <= high)) return 0;
  SetMessage(f, "Field value must be between %ld and %ld (inclusive)", low, high);
  return -1;
}

}  // namespace

// The pipeline is shared, so it is cleared before parsing, after a failed parse and, by Kept,
// after the run. A filter that does not parse counts as a refusal.
int FieldApplyFilter(FIELD* field) {
  filter_clear();
  if (filter_parse(field->filter) != 0) {
    filter_clear();
    return -1;
  }
  return Kept(FieldText(field)) ? 0 : -1;
}

int FieldCheckRegex(FIELD* field) {
  std::string pattern(field->pattern, strnlen(field->pattern, kPatternMax));
  std::string text = FieldText(field);
  // The pattern becomes the stage's argument as it is: no filter syntax is
  // read from it.
  filter_clear();
  FilterStage* stage = filter_new_pattern(FILTER_GREPMATCH, pattern.c_str());
  // The order matters: a null stage is not added, and the text is run only through a pipeline that
  // holds the stage.
  bool kept = stage != nullptr && filter_add(stage) == 0 && Kept(text);
  // Kept clears the pipeline itself; this covers the paths on which it did not run.
  filter_clear();
  if (kept) return 0;
  SetMessage(field,
             "Sorry, the field contents \"%s\" must match the \nregular expression \"%s\"\nPlease try again. "
             " Thanks",
             text.c_str(), pattern.c_str());
  return -1;
}

int FieldCheckPath(FIELD* field) { return PathCheck(field); }

int FieldCheckFile(FIELD* field) { return PathCheck(field); }

int FieldCheckDir(FIELD* field) { return PathCheck(field); }

// Follows the same rule as InRange: equal bounds mean no limit. A NaN fails both comparisons and
// is refused when limits are set.
int FieldCheckFloat(FIELD* field) {
  if (field->data == nullptr) return 0;
  float value = *static_cast<const float*>(field->data);
  float low = field->float_min, high = field->float_max;
  if (low == high || (value >= low && value <= high)) return 0;
  SetMessage(field, "Field value must be between %f and %f (inclusive)", static_cast<double>(low),
             static_cast<double>(high));
  return -1;
}

// The tag says how the bound bytes are read: 1 as signed 16-bit, 8 and 16 as unsigned of that
// width, anything else as signed 32-bit. It must fit the variable: bytes FF FF read as -1 under
// tag 1 but as 65535 under tag 16.
int FieldManager(FIELD* field, int width_tag) {
  if (width_tag == 64) FatalError("FieldManager: 64 bit integers not supported.");
  // With nothing bound there is no value to judge, so the field passes.
  if (field->data == nullptr) return 0;
  long value;
  switch (width_tag) {
    case 1:
      value = *static_cast<const int16_t*>(field->data);
      break;
    case 8:
      value = *static_cast<const uint8_t*>(field->data);
      break;
    case 16:
      value = *static_cast<const uint16_t*>(field->data);
      break;
    default:
      value = *static_cast<const int32_t*>(field->data);
      break;
  }
  return InRange(field, value);
}

int FieldCheckInt32(FIELD* field) { return FieldManager(field, 32); }

int FieldCheckUInt16(FIELD* field) { return FieldManager(field, 16); }

int FieldCheckUInt8(FIELD* field) { return FieldManager(field, 8); }

// Tag 3 has no case of its own and reads 32 bits, which matches the int32_t that FieldStoreText
// writes for FT_LONG.
int FieldCheckLong(FIELD* field) { return FieldManager(field, 3); }

// Tag 2 also takes the default case, a signed 32-bit read.
int FieldCheckInt(FIELD* field) { return FieldManager(field, 2); }

int FieldCheckInt16(FIELD* field) { return FieldManager(field, 1); }
