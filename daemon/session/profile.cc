// Profile helpers: old profile files, volume titles, the root file-system
// entry of the volume list, and the job kind and data format of a profile.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "daemon/session/session.h"
#include "protocol/chan_util.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace {

// Profile files older than this many seconds are purged.
constexpr time_t kProfileMaxAge = 604800;

// Whether the key exists in the section of the profile file; its value (cut
// to size - 1 characters) goes into out. secret (when not NULL): whether the
// value was read from secret text (ini_get_string_secret).
bool ProfileValue(const char* path, const char* section, const char* key, char* out, int size,
                  bool* secret = nullptr) {
  // Emptied first, so callers hold a valid string before the lookup runs.
  out[0] = '\0';
  return ini_get_string_secret(section, key, "", out, size, path, secret) == 0;
}

}  // namespace

// Removes old "profile_" entries directly inside the directory, without descending into
// subdirectories. A directory that cannot be opened is skipped silently, and a failed removal is
// logged without stopping the scan.
void PurgeProf(const char* directory) {
  DirPtr dir(opendir(directory));
  if (!dir) return;
  const time_t now = time(nullptr);
  const int dfd = dirfd(dir.get());
  while (dirent* entry = readdir(dir.get())) {
    if (strncmp(entry->d_name, "profile_", 8) != 0) continue;
    struct stat st {};
    // A symbolic link is judged by its own age, and unlinkat below removes the link, not its
    // target. Directories are skipped because unlinkat without AT_REMOVEDIR cannot remove them.
    if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    // A file exactly 604800 seconds (7 days) old stays, as does one dated in the future, whose age
    // is negative.
    if (now - st.st_mtime <= kProfileMaxAge) continue;
    log_printf(3, "%s:%d: PurgeProf: Removing %s\n", HERE, entry->d_name);
    if (unlinkat(dfd, entry->d_name, 0) != 0)
      log_printf(1, "%s:%d: PurgeProf: cannot remove %s/%s: %s\n", HERE, directory, entry->d_name,
                 strerror(errno));
  }
}

// Returns 1 when a bracketed title was found, else 0 with the whole volume text as the title:
// "C:[Data]" gives "Data" and 1, "C:[Data" is copied as it stands. "[]" gives an empty title but
// still 1.
int GetVolumeTitle(const char* volume, char* title, size_t size) {
  if (title == nullptr || size == 0) return 0;
  const char* open = volume != nullptr ? strchr(volume, '[') : nullptr;
  const char* close = open != nullptr ? strchr(open + 1, ']') : nullptr;
  if (close == nullptr) {
    StrNCopy(title, volume != nullptr ? volume : "", size - 1);
    return 0;
  }
  log_printf(5, "%s:%d: GetVolumeTitle\n", HERE);
  size_t n = static_cast<size_t>(close - open - 1);
  // Leaves room for the NUL: with size 4, "Data" is cut to "Dat".
  if (n > size - 1) n = size - 1;
  memcpy(title, open + 1, n);
  title[n] = '\0';
  log_printf(5, "%s:%d: Found %s. Size %ld\n", HERE, open + 1, static_cast<long>(n));
  return 1;
}

// Takes the list by address because a null list is created here and handed back through it. There
// is no check for an existing "@@@" entry, so each call appends another.
void AddRootFilesystemEntry(APLIST* list) {
  if (*list == nullptr) *list = CreateAP(3, free);
  auto* entry = static_cast<VolumeRecord*>(zalloc(sizeof(VolumeRecord)));
  StrNCopy(entry->Name, "@@@", sizeof entry->Name - 1);
  StrNCopy(entry->Description, "Unix root filesystem", sizeof entry->Description - 1);
  entry->Size = 0;
  AppendAP(list, entry);
}

// The first key found decides, in the order VMware, NDMP, Xen, with RestoreType before
// BackupTarget in each section. A RestoreType with an unknown text gives -1 at once, without
// trying later keys. Values cut to 7 characters cannot match by accident, since the known texts
// have 4.
int GetProfileRestoreType(const char* profile_path) {
  char value[8];
  if (ProfileValue(profile_path, "VMware", "RestoreType", value, sizeof value)) {
    if (strcmp(value, "Full") == 0) return 2;
    if (strcmp(value, "Diff") == 0) return 3;
    if (strcmp(value, "Incr") == 0) return 4;
    if (strcmp(value, "Conf") == 0) return 5;
    return -1;
  }
  // Only the presence of BackupTarget counts; its value is never compared, so the cut to 7
  // characters does no harm.
  if (ProfileValue(profile_path, "VMware", "BackupTarget", value, sizeof value)) return 1;
  if (ProfileValue(profile_path, "NDMP", "RestoreType", value, sizeof value)) {
    // Unlike VMware, NDMP has no "Conf" kind, so that text ends in -1.
    static const struct {
      const char* text;
      int kind;
    } kNdmp[] = {{"Full", 7}, {"Diff", 8}, {"Incr", 9}};
    for (const auto& row : kNdmp) {
      if (strcmp(value, row.text) == 0) {
        log_printf(2, "%s:%d: RestoreType: %s.", HERE, row.text);
        return row.kind;
      }
    }
    log_printf(0, "%s:%d: Failed to determine Restore Type.", HERE);
    return -1;
  }
  if (ProfileValue(profile_path, "NDMP", "BackupTarget", value, sizeof value)) return 6;
  if (ProfileValue(profile_path, "Xen", "RestoreType", value, sizeof value)) {
    if (strcmp(value, "Full") == 0) return 11;
    if (strcmp(value, "Conf") == 0) return 12;
    return -1;
  }
  if (ProfileValue(profile_path, "Xen", "BackupTarget", value, sizeof value)) return 10;
  log_printf(0, "%s:%d: No valid job type found in profile.", HERE);
  return -1;
}

// 0 stands both for a missing DataFormat and for any text other than the three below, so callers
// cannot tell these apart; only the log differs. The comparison is case-sensitive.
int GetProfileDataFormat(const char* profile_path) {
  char value[16];
  bool secret = false;
  if (!ProfileValue(profile_path, "Header", "DataFormat", value, sizeof value, &secret)) {
    log_printf(0, "%s:%d: Failed to find Data-Format in Profile header.\n", HERE);
    return 0;
  }
  if (strcmp(value, "VMWR") == 0) {
    log_printf(0, "%s:%d: VMware Profile : %s", HERE, value);
    return 1;
  }
  if (strcmp(value, "NDMP") == 0) {
    log_printf(0, "%s:%d: NDMP Profile : %s", HERE, value);
    return 3;
  }
  if (strcmp(value, "XEN") == 0) {
    log_printf(0, "%s:%d: Xen Profile : %s", HERE, value);
    return 4;
  }
  // The branches above log only texts equal to a known constant. Here the value can be anything,
  // so one read from secret text is replaced by kShown in the log.
  log_printf(0, "%s:%d: BKUP Profile : %s", HERE, secret ? ini_secrets::kShown : value);
  return 0;
}
