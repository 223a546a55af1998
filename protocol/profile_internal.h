// Helpers shared by the profile sources (profile.cc, profile_drives.cc,
// profile_apps.cc): the value encodings of the profile file. Not for use
// outside the profile code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/aplist.h"

namespace profile_detail {

// Room of the read buffer of a text value (2047 characters).
inline constexpr int kTextRoom = 2048;
// Room of the read buffer of a list value (8191 characters).
inline constexpr int kListRoom = 8192;
// Longest list value written into the profile file and into the temporary
// profile.
inline constexpr size_t kListMax = 8191;
inline constexpr size_t kTempListMax = 8189;

// The source name in front of log lines ("%s:%d: ").
inline constexpr char kSource[] = "profile";

// True for a credential key (Password, GOSpassword, any key that
// runtime/ini_secrets.h calls secret): its value is never logged.
bool IsSecretKey(const char* key);
// A value is set when it is not NULL, not empty and holds no "N/A".
bool IsSet(const char* value);
// Copies value into a member of `width` bytes, cut to width - 1 characters.
void CopyText(char* member, size_t width, const char* value);
// Replaces a heap text member by a copy of value (freeing the old one).
// false, with the member unchanged, when memory runs out.
bool SetHeapText(char** member, const char* value);
// Frees a heap text member and sets it to NULL.
void FreeHeapText(char** member);

// Reads the raw value of a key of ProfilePath into out (kTextRoom bytes):
// the value, or "N/A" when the key is missing or the value is 2048 characters
// or longer. -1 with out untouched when ProfilePath is empty; else 0 when the
// value is set and -1 when it is not. Credential values are never logged.
int ReadRaw(const char* section, const char* key, char* out);
// Text encoding into a fixed-width member: the raw value ("N/A" when missing),
// cut to the width. The member is left alone when ProfilePath is empty.
void ReadTextMember(const char* section, const char* key, char* member, size_t width);
// YES flag: 1 when the raw value begins with 'Y' or 'y'; 0 otherwise.
uint8_t ReadYesFlag(const char* section, const char* key);
// Boolean encoding: the ini boolean words, default clear.
uint8_t ReadBool(const char* section, const char* key);
// Integer encoding: the integer value, `def` when missing or -1.
int32_t ReadInt(const char* section, const char* key, int32_t def);
// A set value converted as a signed 32-bit decimal (saturating at its limits).
int32_t Decimal(const char* value);
// Decimal-text encoding: the raw value as a decimal; 0 when missing.
int32_t ReadDecimal(const char* section, const char* key);
// List encoding: when the key's value (of the file at path) is set, its
// items split at '|' and tab are appended to *list (created when NULL).
// A value that is exactly two double quotes holds no items. -1 when the list
// cannot be made or appended to, else 0.
int ReadList(const char* path, const char* section, const char* key, APLIST* list);
// A list as a '|'-joined text of at most max_chars characters; items that do
// not fit end the join. Empty for a NULL or empty list. Items are trimmed in
// place.
std::string JoinList(APLIST list, size_t max_chars);
// Makes *list an empty list (destroying the old items), creating a list with
// room for 20 items when *list is NULL or no list. false when memory runs out.
bool EmptyList(APLIST* list);

// Empties the temporary profile (TempProfilePath; nothing when it is empty).
// The file the start-up made is held for the whole process and is cut to
// nothing through its descriptor (runtime/tempfile.h). A path that no
// TempFile holds is removed.
void EmptyTempProfile();

// Writers through Add_to_Profile.
int WriteText(const char* section, const char* key, const char* value);
int WriteYesFlag(const char* section, const char* key, bool set);
int WriteInt(const char* section, const char* key, int32_t value);
int WriteUnsigned(const char* section, const char* key, uint32_t value);

// The data-format step of Load_Restore_Profile.
int Get_App_RestoreParams(void);

}  // namespace profile_detail
