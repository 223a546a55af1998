// Job and include-list file names, the master-backup stamp and the profile
// and configuration getters.
#include "runtime/jobfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/process.h"
#include "runtime/records.h"

namespace {

constexpr const char* kStampDir = "/etc";
constexpr const char* kStampName = "Master_zqdate";
// The stamp's folder when it must be made, and the stamp: never writable by
// others, whatever the umask.
constexpr mode_t kStampDirMode = 0755;
constexpr mode_t kStampMode = 0644;
constexpr int kValueSize = 2048;  // profile values: at most 2047 characters

int g_incl_counter = 0;

// The ctime text of a time ("\n" at the end), or "" when the year does not fit.
const char* CtimeText(time_t when, char* buf) {
  return ctime_r(&when, buf) != nullptr ? buf : "";
}

// Writes the lists-directory path of a job file into State.Incl_temp_name and
// logs it under the caller's name.
int MakeListName(const char* caller, const char* name) {
  State.Incl_temp_name[0] = '\0';
  if (g_listdir == nullptr || g_listdir[0] == '\0') {
    log_printf(0, "%s: the lists directory is not known\n", caller);
    return -1;
  }
  if (PathPrintf(State.Incl_temp_name, sizeof State.Incl_temp_name, "%s/%s", g_listdir, name) != 0) {
    log_printf(0, "%s: path too long for %s in %s\n", caller, name, g_listdir);
    return -1;
  }
  log_printf(3, "%s: %s\n", caller, State.Incl_temp_name);
  return 0;
}

// The job's client profile in the lists directory, or false when it cannot be
// named.
bool ClientProfilePath(char* path, size_t size) {
  if (g_listdir == nullptr || g_listdir[0] == '\0') return false;
  int n = snprintf(path, size, "%s%cprofile_client_j%lu.spr", g_listdir, '/',
                   static_cast<unsigned long>(State.Job_no));
  return n > 0 && static_cast<size_t>(n) < size;
}

// Reads a profile value through the reader into out; the "N/A" rule. secret
// (may be NULL): whether the value was read from secret text.
int ProfileValue(int (*reader)(const char*, const char*, const char*, char*, int, const char*, bool*),
                 const char* section, const char* key, char* out, int size, bool* secret = nullptr) {
  if (secret != nullptr) *secret = false;
  if (Profile.ProfilePath[0] == '\0' || out == nullptr || size < 1 || section == nullptr ||
      key == nullptr)
    return -1;
  reader(section, key, "N/A", out, std::min(size, kValueSize), Profile.ProfilePath, secret);
  return (out[0] != '\0' && strstr(out, "N/A") == nullptr) ? 0 : -1;
}

// Makes the stamp anew at path (whatever stood there is removed, never
// written through), open for writing and reading back; NULL with errno set.
FilePtr CreateStamp(const char* path) { return StreamOf(CreateFresh(path, kStampMode, true), "w+b"); }

}  // namespace

// ---- Names -----------------------------------------------------------------------

int MakeSubmitJobName(uint32_t job_no) {
  char name[32];
  snprintf(name, sizeof name, "sub%lu.inc", static_cast<unsigned long>(job_no));
  return MakeListName("MakeSubmitJobName", name);
}

int MakeInclJobName(uint32_t job_no) {
  char name[32];
  snprintf(name, sizeof name, "j%lu.inc", static_cast<unsigned long>(job_no));
  return MakeListName("MakeInclJobName", name);
}

int MakeInclTempname(void) {
  char name[32];
  snprintf(name, sizeof name, "j%d.inc", static_cast<int>(getpid()) + g_incl_counter);
  ++g_incl_counter;
  return MakeListName("MakeInclTempname", name);
}

// ---- Master backup stamp -----------------------------------------------------------

int SetMasterBackupDate(time_t when) {
  mkdir(kStampDir, kStampDirMode);
  char path[64];
  snprintf(path, sizeof path, "%s/%s", kStampDir, kStampName);
  char when_text[32];
  char content[64];
  snprintf(content, sizeof content, "Master Backup %s", CtimeText(when, when_text));

  unlink(path);
  log_printf(1, "Unlinked: %s\n", path);
  if (when == 0) return 0;

  log_printf(1, "Making: %s\n", path);
  FilePtr f = CreateStamp(path);
  if (!f) {
    // The current directory: the installation's.
    snprintf(path, sizeof path, "%s", kStampName);
    f = CreateStamp(path);
    if (!f) {
      ErrnoWarn("ZQ: open of %s failed\n", path);
      return -1;
    }
  }
  if (fputs(content, f.get()) < 0 || fflush(f.get()) != 0) {
    ErrnoWarn("ZQ: write of %s failed\n", path);
    return -1;
  }

  // Read back and dated through the file made, never through the name.
  if (fseek(f.get(), 0, SEEK_SET) != 0) {
    ErrnoWarn("ZQ: read back of %s failed\n", path);
    return -1;
  }
  char line[80];
  if (fgets(line, 79, f.get()) == nullptr) log_printf(0, "fgets failed");

  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (futimens(fileno(f.get()), times) != 0) {
    int err = errno;
    log_printf(0, "Setting %s failed. (%ld) %s\n", path, static_cast<long>(err), strerror(err));
  }
  if (fclose(f.release()) != 0) {
    ErrnoWarn("ZQ: write of %s failed\n", path);
    return -1;
  }
  return 0;
}

int GetMasterBackupDate(time_t* when) {
  mkdir(kStampDir, kStampDirMode);
  char path[64];
  snprintf(path, sizeof path, "%s/%s", kStampDir, kStampName);
  struct stat st;
  if (stat(path, &st) != 0 && stat(kStampName, &st) != 0) {
    log_printf(0, "Cannot get %s ", kStampName);
    return -1;
  }
  if (when != nullptr) *when = st.st_mtime;
  char text[32];
  log_printf(1, "Master time %s", CtimeText(st.st_mtime, text));
  return 0;
}

// ---- Getters -------------------------------------------------------------------------

int Get_Profile_String_Alloc(const char* section, const char* key, char** text) {
  if (Profile.ProfilePath[0] == '\0' || section == nullptr || key == nullptr || text == nullptr)
    return -1;
  char value[kValueSize];
  if (ini_get_string(section, key, "", value, sizeof value, Profile.ProfilePath) != 0) return -1;
  char* copy = strdup(value);
  if (copy == nullptr) {
    log_printf(0, "Get_Profile_String_Alloc: out of memory for [%s] %s\n", section, key);
    return -1;
  }
  free(*text);
  *text = copy;
  return 0;
}

int Get_Profile_String(const char* section, const char* key, char* out, int size) {
  return ProfileValue(ini_get_string_secret, section, key, out, size);
}

int Get_Profile_String_Raw(const char* section, const char* key, char* out, int size) {
  bool secret = false;
  int result = ProfileValue(ini_get_data_secret, section, key, out, size, &secret);
  if (out != nullptr && size >= 1 && Profile.ProfilePath[0] != '\0')
    log_printf(5, "Get_Profile_String_Raw returning %s",
               secret || (key != nullptr && ini_secrets::IsSecretKeyName(key)) ? ini_secrets::kShown : out);
  return result;
}

int Get_LStatusDimm(const char* key) {
  if (g_master_ini == nullptr || key == nullptr) return -1;
  return ini_get_int("LStatusDimm", key, -1, g_master_ini);
}

int Get_DependantJobno(uint32_t* job_no) {
  char path[1024];
  uint32_t number = 0;
  if (ClientProfilePath(path, sizeof path))
    number = static_cast<uint32_t>(ini_get_int("Header", "DependantJobno", 0, path));
  if (number == 0) {
    log_printf(3, "Invalid backup dependant job number.\n");
    return -1;
  }
  log_printf(3, "Dependant backup job number = %lu.\n", static_cast<unsigned long>(number));
  if (job_no != nullptr) *job_no = number;
  return 0;
}

bool Get_VerifyAfterBackup(void) {
  char path[1024];
  int level = -1;
  if (ClientProfilePath(path, sizeof path)) level = ini_get_int("Backup", "VerifyLevel", -1, path);
  if (level == 1 || level == 2) {
    log_printf(3, "Backup is followed with a verify.\n");
    return true;
  }
  if (level == 0 || level == -1) log_printf(3, "Backup is not followed with a verify\n");
  return false;
}
