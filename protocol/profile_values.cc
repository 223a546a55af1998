// The value encodings of the profile file: readers and writers of texts,
// flags, booleans, integers, decimals and lists.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/profile.h"
#include "protocol/profile_internal.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_secrets.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/runtexts.h"

namespace profile_detail {

bool IsSecretKey(const char* key) { return key != nullptr && ini_secrets::IsSecretKeyName(key); }

// The marker counts anywhere in the text and in this exact case: "xN/Ay" is not set, "n/a" is.
bool IsSet(const char* value) { return value != nullptr && *value != '\0' && strstr(value, "N/A") == nullptr; }

void CopyText(char* member, size_t width, const char* value) {
  if (width == 0) return;
  // One byte is kept for the terminator: with width 8, "ABCDEFGHIJ" is cut to "ABCDEFG". NULL is
  // stored as empty text.
  size_t n = value == nullptr ? 0 : strnlen(value, width - 1);
  // memmove permits value to overlap the member; the test on n keeps a NULL value away from it.
  if (n > 0) memmove(member, value, n);
  member[n] = '\0';
}

bool SetHeapText(char** member, const char* value) {
  // Copying before freeing keeps the old text when memory runs out and allows value to be the
  // member's own text.
  char* copy = strdup(value == nullptr ? "" : value);
  if (copy == nullptr) return false;
  free(*member);
  *member = copy;
  return true;
}

void FreeHeapText(char** member) {
  free(*member);
  *member = nullptr;
}

int ReadRaw(const char* section, const char* key, char* out) {
  if (Profile.ProfilePath[0] == '\0') return -1;
  if (IsSecretKey(key)) {
    // The runtime getter logs the value it returns: read credentials directly.
    ini_get_data(section, key, "N/A", out, kTextRoom, Profile.ProfilePath);
    return IsSet(out) ? 0 : -1;
  }
  return Get_Profile_String_Raw(section, key, out, kTextRoom);
}

void ReadTextMember(const char* section, const char* key, char* member, size_t width) {
  char buf[kTextRoom];
  // ReadRaw writes nothing when the path is empty, so without this test the uninitialised buffer
  // would be copied.
  if (Profile.ProfilePath[0] == '\0') return;
  ReadRaw(section, key, buf);
  CopyText(member, width, buf);
}

uint8_t ReadYesFlag(const char* section, const char* key) {
  // The preset covers an empty ProfilePath, where ReadRaw leaves the buffer alone: 'N' then yields
  // 0.
  char buf[kTextRoom] = "N/A";
  ReadRaw(section, key, buf);
  return buf[0] == 'Y' || buf[0] == 'y' ? 1 : 0;
}

uint8_t ReadBool(const char* section, const char* key) {
  unsigned char value = 0;
  if (Profile.ProfilePath[0] == '\0') return 0;
  ini_get_bool(section, key, 0, &value, Profile.ProfilePath);
  return value != 0 ? 1 : 0;
}

int32_t ReadInt(const char* section, const char* key, int32_t def) {
  int value = Get_Profile_Int(section, key);
  return value == -1 ? def : value;
}

int32_t Decimal(const char* value) {
  // Where long has 64 bits, larger numbers arrive here intact and are clamped: "3000000000" gives
  // 2147483647. Parsing stops at the first non-digit, so "12abc" gives 12. value must not be NULL.
  long n = strtol(value, nullptr, 10);
  // Saturate at the limits of a 32-bit long.
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

int32_t ReadDecimal(const char* section, const char* key) {
  char buf[kTextRoom] = "N/A";
  ReadRaw(section, key, buf);
  // The result of ReadRaw can be ignored because "N/A" has no leading digits and converts to 0.
  return Decimal(buf);
}

int ReadList(const char* path, const char* section, const char* key, APLIST* list) {
  if (path == nullptr || *path == '\0') return 0;
  std::vector<char> buf(kListRoom);
  ini_get_data(section, key, "N/A", buf.data(), kListRoom, path);
  // Returns before the list is looked at, so a missing key creates no list and leaves existing
  // items in place.
  if (!IsSet(buf.data())) return 0;
  if (CheckAP(*list) != 0) {
    *list = CreateAP(20, free);
    if (*list == nullptr) return -1;
  }
  // Tested after the list is made, so a quoted empty value leaves a valid list where a missing key
  // may leave NULL.
  if (strcmp(buf.data(), "\"\"") == 0) return 0;  // an empty list between quotes
  return CS2ap(buf.data(), list);
}

std::string JoinList(APLIST list, size_t max_chars) {
  if (CheckAP(list) != 0 || CountAP(list) == 0) return std::string();
  // The extra byte is for the terminator: kListMax of 8191 gives a buffer of 8192. The size is
  // passed on as an int, so max_chars must stay below INT_MAX.
  std::vector<char> buf(max_chars + 1);
  if (Cap2S(list, buf.data(), static_cast<int>(buf.size())) != 0) return std::string();
  return std::string(buf.data());
}

bool EmptyList(APLIST* list) {
  if (CheckAP(*list) == 0) {
    APLIST cleared = ClearAP(*list);
    // When ClearAP returns NULL, control falls through to creating a new list, as it does for a
    // NULL or invalid one.
    if (cleared != nullptr) {
      *list = cleared;
      return true;
    }
  }
  *list = CreateAP(20, free);
  return *list != nullptr;
}

int WriteText(const char* section, const char* key, const char* value) {
  return Add_to_Profile(section, key, value == nullptr ? "" : value);
}

int WriteYesFlag(const char* section, const char* key, bool set) {
  return Add_to_Profile(section, key, set ? "YES" : "NO");
}

int WriteInt(const char* section, const char* key, int32_t value) {
  char text[16];
  // The longest text, "-2147483648", needs 12 bytes with its terminator.
  snprintf(text, sizeof text, "%d", value);
  return Add_to_Profile(section, key, text);
}

int WriteUnsigned(const char* section, const char* key, uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%u", value);
  return Add_to_Profile(section, key, text);
}

}  // namespace profile_detail
