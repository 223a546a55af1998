// Drive sections of the profile and of the temporary profile, the item
// lists of master.ini and the small list helpers of the profile code.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/profile.h"
#include "protocol/profile_internal.h"
#include "runtime/aplist.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/runtexts.h"
#include "runtime/strings.h"
#include "runtime/tempfile.h"

using namespace profile_detail;

// Keeps the per-volume exclusion and inclusion lists in "Drive-" sections of the profile and the
// temporary profile, and the item lists in master.ini. The drive functions first build the section
// name in the shared Drive_Section, then read or write through it, so its content is that of the
// latest volume handled and calls for different volumes must not overlap. Flags and name lists
// travel through the global Profile record. The list functions return new lists whose entries are
// heap copies owned by the list, leaving their input unchanged; Set_OperatorName separately fills
// the operator name in State.
char Drive_Section[128];

namespace {

// Builds Drive_Section: "Drive-" and the volume less its first ':'.
void BuildDriveSection(const char* volume) {
  // Only the first colon goes: "C:" gives "Drive-C" and "srv:/a:b" gives "Drive-srv/a:b". A NULL
  // volume is taken as empty and gives the bare "Drive-".
  std::string name = "Drive-";
  std::string vol = volume == nullptr ? "" : volume;
  size_t colon = vol.find(':');
  if (colon != std::string::npos) vol.erase(colon, 1);
  name += vol;
  CopyText(Drive_Section, sizeof Drive_Section, name.c_str());
}

// A flag key of a drive section, read with room for three characters: set
// when the value, upper-cased, begins with "YES" (so "YESS" reads as unset).
bool ReadDriveFlag(const char* path, const char* key, char* raw, int raw_size) {
  // raw receives the text before it is upper-cased, so the log can show what the file held. The
  // cast to unsigned char is needed because toupper is undefined for negative char values.
  char value[4];
  ini_get_data(Drive_Section, key, "N/A", value, sizeof value, path);
  if (raw != nullptr) CopyText(raw, static_cast<size_t>(raw_size), value);
  for (char* p = value; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return strncmp(value, "YES", 3) == 0;
}

// Reads the drive section of Drive_Section from path into the record.
void ReadDriveParams(const char* path, char* incl_raw, int incl_raw_size) {
  // Describes one of the two lists so that a single loop serves both. The members are pointers
  // into Profile, so the loop changes the record directly.
  struct Side {
    const char* flag_key;
    const char* names_key;
    uint8_t* flag;
    APLIST* names;
    char* raw;
    int raw_size;
  };
  // Only the inclusion side passes a raw buffer on, since Get_DriveParams logs that flag alone.
  // With NULL, ReadDriveFlag skips the copy.
  const Side sides[] = {
      {EX_ITEMS, EX_NAME, &Profile.ExclusionList, &Profile.ExclNames, nullptr, 0},
      {IN_ITEMS, IN_NAME, &Profile.InclusionList, &Profile.InclNames, incl_raw, incl_raw_size},
  };
  for (const Side& side : sides) {
    bool set = ReadDriveFlag(path, side.flag_key, side.raw, side.raw_size);
    // Emptied before the flag is acted on, so names of the volume read earlier neither remain when
    // the flag is off nor mix with the new ones when it is on.
    EmptyList(side.names);
    if (set) {
      *side.flag = 1;
      std::vector<char> names(kListRoom);
      ini_get_data(Drive_Section, side.names_key, "", names.data(), kListRoom, path);
      if (*side.names != nullptr) CS2ap(names.data(), side.names);
    } else {
      *side.flag = 0;
    }
  }
}

// Adds one name to the names key of the volume's temporary section.
void AddTempName(const char* volume, const char* name, uint8_t* flag, const char* flag_key,
                 const char* names_key) {
  // The file holds the growing list: the current names are read back, extended and written again.
  // In Profile only the flag changes, not the name list, so Get_TempDriveParams is needed to see
  // the names there.
  BuildDriveSection(volume);
  *flag = 1;
  Add_to_TempProfile(Drive_Section, flag_key, "YES");
  std::vector<char> buf(kListRoom);
  ini_get_data(Drive_Section, names_key, "", buf.data(), kListRoom, Profile.TempProfilePath);
  std::string text = buf.data();
  std::string item = name == nullptr ? "" : name;
  while (!item.empty() && strchr(" \t\r\n", item.back()) != nullptr) item.pop_back();
  // The separator goes in only between names: "a|b" and "c " give "a|b|c", trailing blanks
  // removed, while the first name stands alone.
  std::string added = text.empty() ? item : text + "|" + item;
  if (added.size() <= kListMax) text = added;  // a name that does not fit is left out
  Add_to_TempProfile(Drive_Section, names_key, text.c_str());
  log_printf(2, "AddTo_TempDriveParams Drive Section: %s\n", Drive_Section);
}

// The list of copies of the values of a master.ini section, file order.
APLIST SectionValues(const char* section, bool last) {
  // The list is given free as its release function, matching the strdup copies below. The caller
  // owns the result; NULL means that a list or copy could not be made.
  APLIST values = CreateAP(4, free);
  if (values == nullptr) return nullptr;
  // Which values the log may not show: taken from secret text.
  std::vector<bool> secret;
  // The secret marks are matched to values by position. That works because the loop below makes
  // exactly one copy per item, using an empty string for an item without a value instead of
  // skipping it.
  APLIST items = ini_section_to_ap_secret(section, ProfileMasterIni(), &secret);
  int count = CountAP(items);
  for (int i = 0; i < count; ++i) {
    const IniItem* item = static_cast<const IniItem*>(items[i]);
    char* copy = strdup(item->value != nullptr ? item->value : "");
    if (copy == nullptr || AppendAP(&values, copy) != 0) {
      free(copy);
      DestroyAP(items);
      DestroyAP(values);
      return nullptr;
    }
  }
  // The copies do not depend on the items, so these can go before the logging starts.
  DestroyAP(items);
  int n = CountAP(values);
  if (n > 0) {
    if (last)
      log_printf(1, "Last Skip feature as %d items\n", n);
    else
      log_printf(1, "Skip feature as %d items\n", n);
    for (int i = 0; i < n; ++i) {
      // An entry without a mark counts as secret, so a mark list that is too short hides values
      // instead of showing them.
      const bool hidden = static_cast<size_t>(i) >= secret.size() || secret[static_cast<size_t>(i)];
      const char* shown = hidden ? ini_secrets::kShown : static_cast<const char*>(values[i]);
      if (last)
        log_printf(1, "Last skip match of %s\n", shown);
      else
        log_printf(1, "Skip match of %s\n", shown);
    }
  }
  return values;
}

}  // namespace

// Empties the temporary profile through an open descriptor, which keeps the file itself in place
// and cuts it to length 0. If OpenHeldTempFile returns false, the path is removed by name instead.
// Without a path there is nothing to do.
void profile_detail::EmptyTempProfile() {
  const char* path = Profile.TempProfilePath;
  if (path[0] == '\0') return;
  UniqueFd held;
  if (!OpenHeldTempFile(path, &held)) {
    unlink(path);
    return;
  }
  if (!held || ftruncate(held.get(), 0) != 0)
    log_printf(1, "%s:%d: %s: cannot empty %s: %s\n", kSource, __LINE__, "EmptyTempProfile", path,
               strerror(errno));
}

// Returns -1 when no temporary profile has been named, otherwise the result of the write. Each
// return path has to call pop_name, or the name stack would stay one entry too deep.
int Add_to_TempProfile(const char* section, const char* key, const char* value) {
  push_name("Add_to_TempProfile");
  if (Profile.TempProfilePath[0] == '\0') {
    pop_name();
    return -1;
  }
  log_printf(3, "AtT: Sect: %s Field: %s Val: %s\n", section, key, value);
  int result = ini_put_data(section, key, value, Profile.TempProfilePath);
  if (result != 0) log_printf(0, "AtT: Sect: %s Field: %s Val: %s", section, key, value);
  pop_name();
  return result;
}

// Turns both flags off in the file only. The name keys and the members of Profile stay as they
// are; ReadDriveParams does not look at the names while a flag is off.
int Reset_TempDriveParams(const char* volume) {
  BuildDriveSection(volume);
  Add_to_TempProfile(Drive_Section, EX_ITEMS, "NO");
  Add_to_TempProfile(Drive_Section, IN_ITEMS, "NO");
  log_printf(2, "Reset_TempDriveParams Drive Section: %s\n", Drive_Section);
  return 0;
}

int AddTo_TempDriveParams(const char* volume, const char* name) {
  AddTempName(volume, name, &Profile.ExclusionList, EX_ITEMS, EX_NAME);
  return 0;
}

int AddTo_TempDriveParams_Incl(const char* volume, const char* name) {
  push_name("AddTo_TempDriveParams_Incl");
  AddTempName(volume, name, &Profile.InclusionList, IN_ITEMS, IN_NAME);
  pop_name();
  return 0;
}

// Writes the record's lists for a volume, where AddTempName extends what the file already has. The
// names key is written only for a list in use, so a stored one stays when its flag is off.
int Put_TempDriveParams(const char* volume, int quote) {
  BuildDriveSection(volume);
  log_printf(2, "Put_TempDriveParams Drive Section: %s\n", Drive_Section);
  Add_to_TempProfile(Drive_Section, EX_ITEMS, Profile.ExclusionList == 1 ? "YES" : "NO");
  Add_to_TempProfile(Drive_Section, IN_ITEMS, Profile.InclusionList == 1 ? "YES" : "NO");
  // With quote set, the joined names are enclosed in double quotes as one value. The returned
  // string lives until the end of the full expression, so its c_str() is valid throughout the
  // Add_to_TempProfile call.
  auto names = [quote](APLIST list) {
    std::string text = JoinList(list, kTempListMax);
    return quote ? "\"" + text + "\"" : text;
  };
  if (Profile.ExclusionList) Add_to_TempProfile(Drive_Section, EX_NAME, names(Profile.ExclNames).c_str());
  if (Profile.InclusionList) Add_to_TempProfile(Drive_Section, IN_NAME, names(Profile.InclNames).c_str());
  return 0;
}

int Put_TempDriveParams_Plain(const char* volume) { return Put_TempDriveParams(volume, 0); }

// Replaces the flags and name lists in Profile with those of the volume in the temporary profile.
int Get_TempDriveParams(const char* volume) {
  push_name("Get_TempDriveParams");
  BuildDriveSection(volume);
  log_printf(2, "Get_TempDriveParams: %s\n", Drive_Section);
  ReadDriveParams(Profile.TempProfilePath, nullptr, 0);
  log_printf(2, "Get ok\n");
  pop_name();
  return 0;
}

// Does the same from the real profile, overwriting the same members, so the latest of the two
// reads determines what Profile holds.
int Get_DriveParams(const char* volume) {
  BuildDriveSection(volume);
  log_printf(2, "Get_TempDriveParams: %s\n", Drive_Section);
  log_printf(5, "Get_DriveParams Drive_Section: >%s<\n", Drive_Section);
  char incl_raw[4] = "";
  ReadDriveParams(Profile.ProfilePath, incl_raw, sizeof incl_raw);
  log_printf(5, "Get_DriveParams IN_ITEM: %s\n", incl_raw);
  return 0;
}

// Logs at level 0 and changes nothing. The lists are joined up to kListMax, and the drive flags
// show the state left by the last read or change.
int DUMP_DRIVE_PARAMS(void) {
  const char* stars = "****************************";
  log_printf(0, "DUMP_DRIVE_PARAMS\n");
  log_printf(0, "%s\n", stars);
  log_printf(0, "Current Volume: %s\n", Profile.CurDrive);
  log_printf(0, "Starting Directory: >%s<\n", Profile.StartDir);
  log_printf(0, "Volume Names: %s\n", JoinList(Profile.Volumes, kListMax).c_str());
  log_printf(0, "Excluded Volumes: %s\n", JoinList(Profile.ExclVolumes, kListMax).c_str());
  log_printf(0, "One_volume_only: %s\n", "NO");
  log_printf(0, "Exclusion_list: %s\n", Profile.ExclusionList == 1 ? "YES" : "NO");
  log_printf(0, "Exclusion Names: %s\n", JoinList(Profile.ExclNames, kListMax).c_str());
  log_printf(0, "Inclusion_list: %s\n", Profile.InclusionList == 1 ? "YES" : "NO");
  log_printf(0, "Inclusion Names: %s\n", JoinList(Profile.InclNames, kListMax).c_str());
  log_printf(0, "%s\n", stars);
  return 0;
}

int Put_ItemList(APLIST list, const char* section) {
  if (list == nullptr) return -1;
  const char* master = ProfileMasterIni();
  // Removing the section first keeps old entries from surviving a shorter list: three items
  // replaced by one leave only Item0. An empty list therefore clears the section, while a NULL
  // list returns -1 and leaves it alone.
  ini_delete_section(section, master);
  int count = CountAP(list);
  for (int i = 0; i < count; ++i) {
    char key[24];
    snprintf(key, sizeof key, "Item%d", i);
    ini_put_string(section, key, static_cast<const char*>(list[i]), master);
  }
  return 0;
}

int Put_SkipOnError(APLIST list) { return Put_ItemList(list, SKIPONERROR); }
int Put_LastSkipOnError(APLIST list) { return Put_ItemList(list, LASTSKIPONERROR); }

// NULL or an empty name gives NULL without reading the file. The caller has to destroy the list,
// as Add_ItemToList does.
APLIST Get_MasterSection(const char* section) {
  if (section == nullptr || *section == '\0') return nullptr;
  return ini_section_to_ap(section, ProfileMasterIni());
}

// Adds a value unless the section already has the same text, compared with case; a duplicate
// returns -1 and writes nothing.
int Add_ItemToList(const char* section, const char* value) {
  APLIST items = Get_MasterSection(section);
  int count = CountAP(items);
  for (int i = 0; i < count; ++i) {
    const IniItem* item = static_cast<const IniItem*>(items[i]);
    if (item->value != nullptr && value != nullptr && strcmp(item->value, value) == 0) {
      DestroyAP(items);
      return -1;
    }
  }
  DestroyAP(items);
  char key[24];
  // Numbering goes on from the count plus one. After Put_ItemList has written Item0 to Item2 the
  // count is 3 and the new key is Item4, so it does not meet an existing one; in an empty section
  // the first key is Item1.
  snprintf(key, sizeof key, "Item%d", count + 1);
  ini_put_string(section, key, value, ProfileMasterIni());
  return 0;
}

APLIST Get_SkipOnError(void) {
  return SectionValues(SKIPONERROR, false);
}

APLIST Get_LastSkipOnError(void) {
  return SectionValues(LASTSKIPONERROR, true);
}

// Returns the rest of each item that begins with the drive, in list order. NULL stands for no
// match as well as for an unusable argument or a failed copy, so callers cannot tell these apart.
APLIST Get_DriveItems(APLIST list, const char* drive, int case_flag) {
  if (CheckAP(list) != 0 || drive == nullptr) return nullptr;
  std::string prefix = drive;
  // The colon makes the match end at the drive name: "C" becomes "C:", which matches "C:/data" and
  // yields "/data", but does not match "CD:/data".
  if (prefix.find(':') == std::string::npos) prefix += ':';
  APLIST found = CreateAP(10, free);
  if (found == nullptr) return nullptr;
  int count = CountAP(list);
  for (int i = 0; i < count; ++i) {
    const char* item = static_cast<const char*>(list[i]);
    bool match = case_flag ? strncasecmp(item, prefix.c_str(), prefix.size()) == 0
                           : strncmp(item, prefix.c_str(), prefix.size()) == 0;
    if (!match) continue;
    char* rest = strdup(item + prefix.size());
    if (rest == nullptr || AppendAP(&found, rest) != 0) {
      free(rest);
      DestroyAP(found);
      return nullptr;
    }
  }
  if (CountAP(found) == 0) {
    DestroyAP(found);
    return nullptr;
  }
  return found;
}

// Collects the different prefixes in order of first appearance, colon included, the form
// Get_DriveItems accepts as a drive. Unlike that function, it returns an empty list, not NULL,
// when nothing qualifies.
APLIST Get_DrivePrefixes(APLIST list) {
  if (CheckAP(list) != 0) return nullptr;
  APLIST prefixes = CreateAP(10, free);
  if (prefixes == nullptr) return nullptr;
  int count = CountAP(list);
  for (int i = 0; i < count; ++i) {
    const char* item = static_cast<const char*>(list[i]);
    if (!IsHostPath(item, 16)) continue;
    // Relies on the IsHostPath test above to let through only items with a colon; strchr would
    // otherwise return NULL. From "srv:/a" it takes "srv:".
    std::string prefix(item, static_cast<size_t>(strchr(item, ':') - item) + 1);
    if (FindAPString(prefixes, prefix.c_str()) >= 0) continue;
    char* copy = strdup(prefix.c_str());
    if (copy == nullptr || AppendAP(&prefixes, copy) != 0) {
      free(copy);
      DestroyAP(prefixes);
      return nullptr;
    }
  }
  return prefixes;
}

// Builds "user@host" from the real user id. A user without a password entry appears by number, for
// example "1000@host".
int Set_OperatorName(void) {
  std::string user;
  if (const struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
    user = pw->pw_name;
  else
    user = std::to_string(static_cast<unsigned long>(getuid()));
  char host[256] = "";
  // gethostname need not terminate a name that it cuts short, so the last byte is kept out of its
  // reach and set to 0 afterwards. A failure leaves the host part empty.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  const size_t room = sizeof State.Operator_name - 1;
  // Limits the user name to the room in the field. When the whole text is too long, the host part
  // is the first to be lost.
  if (user.size() > room) user.resize(room);
  std::string name = user + "@" + host;
  CopyText(State.Operator_name, sizeof State.Operator_name, name.c_str());
  return 0;
}

int NoOpStub(void) { return 0; }
