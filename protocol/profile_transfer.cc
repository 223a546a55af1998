// Job profiles carried inside packets.
#include "protocol/profile_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "protocol/profile.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/filecopy.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/paths.h"
#include "runtime/tempfile.h"

namespace {

constexpr char kInTransit[] = "In Transit";

// The buffer of the last profileLoad (module-owned).
char* g_loaded = nullptr;

// A temporary copy of this process exists while it is held, whatever stands
// at its name (runtime/tempfile.h).
bool Exists(const char* path) {
  // Once OpenHeldTempFile claims the path, the descriptor alone gives the answer; stat by name is
  // left for paths that belong to no held copy.
  UniqueFd held;
  if (OpenHeldTempFile(path, &held)) return held.valid();
  struct stat st;
  return stat(path, &st) == 0;
}

// The stem of a field set as a terminated text (the member holds 32 bytes).
std::string StemOf(const Flds* fields) {
  // strnlen keeps the scan inside the member, so a stem that fills every byte without a terminator
  // is taken whole and nothing after it is read.
  return std::string(fields->F152_Profile_stem, strnlen(fields->F152_Profile_stem, sizeof fields->F152_Profile_stem));
}

// Forms the stored file's path; on failure logs as the operation `op` does.
bool FormName(const char* op, uint32_t job_no, const char* stem, char* path, size_t size) {
  if (ProfileFileName(job_no, stem, path, size) == 0) return true;
  // ProfileFileName reports just -1 and logs nothing, so the job number is tested again here to
  // pick the message: job 0 is a warning at level 1, while a bad stem, a missing lists directory
  // or an overlong path is logged at level 0.
  if (job_no != 0)
    log_printf(0, "%s: Failed to create profile name for job #%u, stem \"%s\"\n", op, job_no,
               stem != nullptr ? stem : "");
  else
    log_printf(1, "%s: WARNING: Attempt to create profile name with job #0\n", op);
  return false;
}

// Restores Profile.ProfilePath when it goes out of scope.
class KeepProfilePath {
 public:
  // Saves the whole member, terminator and trailing bytes included. The record is held by pointer
  // and must outlive this object.
  explicit KeepProfilePath(ProfileRecord* profile) : profile_(profile) {
    memcpy(saved_, profile->ProfilePath, sizeof saved_);
  }
  // Not copyable: a second holder would write the saved path back again at its own, later end of
  // scope.
  KeepProfilePath(const KeepProfilePath&) = delete;
  KeepProfilePath& operator=(const KeepProfilePath&) = delete;
  ~KeepProfilePath() { memcpy(profile_->ProfilePath, saved_, sizeof saved_); }

 private:
  ProfileRecord* profile_;
  char saved_[sizeof Profile.ProfilePath];
};

}  // namespace

int ProfileFileName(uint32_t job_no, const char* stem, char* buf, size_t size) {
  if (stem == nullptr || buf == nullptr || size == 0) return -1;
  // The stem becomes part of a file name and, for a received profile, comes out of the packet's
  // fields. Accepting three fixed words keeps separators such as '/' out of the path.
  if (strcmp(stem, "submit") != 0 && strcmp(stem, "client") != 0 && strcmp(stem, "media") != 0) return -1;
  if (job_no == 0) return -1;
  if (g_listdir == nullptr || *g_listdir == '\0') return -1;
  // The longest name has 30 characters ("profile_", a 6-letter stem, "_j", 10 digits, ".spr"), so
  // it is never cut here.
  char name[64];
  snprintf(name, sizeof name, "profile_%s_j%u.spr", stem, job_no);
  std::string path = g_listdir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now except for the root itself, so exactly one separator precedes
  // the name: "/lists//" with stem "client" and job 7 gives "/lists/profile_client_j7.spr".
  if (path != "/") path += '/';
  path += name;
  // size() leaves out the terminator, so a path of exactly `size` characters is refused too. buf
  // is not touched on any failure.
  if (path.size() >= size) return -1;
  memcpy(buf, path.c_str(), path.size() + 1);
  return 0;
}

void ProfileMemorySetName(const char* path, const char* name) {
  static const char kOp[] = "ProfileMemorySetName";
  if (path == nullptr || !Exists(path)) {
    log_printf(4, "%s: Profile \"%s\" not present on system.\n", kOp, path != nullptr ? path : "");
    return;
  }
  ini_put_data(HEAD_SECTION, PROFILE_NAME, name, path);
  log_printf(4, "%s: Profile name has now been set to %s.\n", kOp, name);
}

int ProfileSetDependantJobno(const char* stem, uint32_t job_no, uint32_t dependant_job_no) {
  static const char kOp[] = "ProfileSetDependantJobno";
  char path[4096];
  if (!FormName(kOp, job_no, stem, path, sizeof path)) return -1;
  if (!Exists(path)) {
    log_printf(0, "%s: Profile \"%s\" not present on system.\n", kOp, path);
    return -1;
  }
  char value[16];
  // A 32-bit number has at most 10 digits, which fits with its terminator.
  snprintf(value, sizeof value, "%u", dependant_job_no);
  if (ini_put_data(HEAD_SECTION, DEPENDANTJOBNO, value, path) != 0) return -1;
  log_printf(4, "%s: DependantJobno set as #%u in profile %s.\n", kOp, dependant_job_no, path);
  return 0;
}

int profileLoad(Flds* fields, const char* path) {
  static const char kOp[] = "profileLoad";
  if (fields == nullptr || path == nullptr) return -1;
  // The temporary copy made for a submission is read through the file made,
  // never opened again by its name.
  UniqueFd fd;
  // held says that the path belongs to a held temporary file, not that a descriptor was obtained;
  // that is why fd is tested separately below.
  const bool held = OpenHeldTempFile(path, &fd);
  struct stat st;
  if (held ? !fd || fstat(fd.get(), &st) != 0 : stat(path, &st) != 0) {
    int err = errno;
    log_printf(0, "%s: Cannot stat profile \"%s\" because %s \n", kOp, path, strerror(err));
    return -1;
  }
  // The length field is a signed 32-bit integer. This bound makes the later cast to int32_t exact,
  // and ruling out negative sizes does the same for the cast to size_t.
  if (st.st_size < 0 || st.st_size > INT32_MAX) {
    log_printf(0, "%s: Cannot load profile \"%s\" because it is too large (%lld bytes) \n", kOp, path,
               static_cast<long long>(st.st_size));
    return -1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // Until release() below, FreePtr owns the buffer and frees it on each early return, so a failed
  // load leaves g_loaded and the fields alone.
  FreePtr<char> buffer(static_cast<char*>(fmalloc(size)));
  // A held copy already has its descriptor from OpenHeldTempFile; only other paths are opened by
  // name.
  if (!held) fd.reset(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    int err = errno;
    log_printf(0, "%s: Could not open profile \"%s\" because %s \n", kOp, path, strerror(err));
    return -1;
  }
  // A file that shrinks after its size was taken gives a short read without setting errno.
  // Clearing it first lets the message tell that case from a real read error.
  errno = 0;
  ssize_t got = ReadFull(fd.get(), buffer.get(), size);
  if (got != static_cast<ssize_t>(size)) {
    int err = errno;
    log_printf(0, "%s: Failed to read profile \"%s\" because %s \n", kOp, path,
               err != 0 ? strerror(err) : "the file ended early");
    return -1;
  }
  // The previous buffer is given up only after the new one has been read whole. The new bytes
  // carry no terminator, so readers must go by F151_Profile_length.
  free(g_loaded);
  g_loaded = buffer.release();
  fields->F150_Profile = g_loaded;
  fields->F151_Profile_length = static_cast<int32_t>(size);
  return 0;
}

void ProfileMemoryRelease(Flds* fields) {
  // The pointers are compared before the free. Fields that point at some other buffer, such as a
  // received profile, keep their pointer and length.
  if (fields != nullptr && g_loaded != nullptr && fields->F150_Profile == g_loaded) {
    fields->F150_Profile = nullptr;
    fields->F151_Profile_length = 0;
  }
  free(g_loaded);
  g_loaded = nullptr;
}

int ProfileMemorySaveFile(Flds* fields, int strip) {
  static const char kOp[] = "ProfileMemorySaveFile";
  if (fields == nullptr) return -1;
  // The length is signed and must be checked before the cast below, where -1 would turn into a
  // huge size.
  if (fields->F151_Profile_length <= 0 || fields->F150_Profile == nullptr) {
    log_printf(1, "%s: Profile found with zero byte length.\n", kOp);
    return -1;
  }
  std::string copy(fields->F150_Profile, static_cast<size_t>(fields->F151_Profile_length));
  // Works on the copy, so the field set keeps its original bytes. Lone carriage returns go as well
  // as those before a newline: "a\r\nb" becomes "a\nb".
  if (strip) copy.erase(std::remove(copy.begin(), copy.end(), '\r'), copy.end());

  const std::string stem = StemOf(fields);
  // Sized like the record's member, so FormName refuses any path that the snprintf below would
  // have to cut.
  char path[sizeof Profile.ProfilePath];
  if (!FormName(kOp, fields->F95_Job_no, stem.c_str(), path, sizeof path)) return -1;
  snprintf(Profile.ProfilePath, sizeof Profile.ProfilePath, "%s", path);

  // Has to be asked before CreateFresh, after which a file at this name is expected anyway.
  if (Exists(path)) log_printf(1, "%s: WARNING: Profile \"%s\" already present on system.\n", kOp, path);
  // Made anew at its predictable name in the lists directory: whatever stood
  // there is removed, never written through. The profile holds credentials:
  // private to the owner.
  UniqueFd fd = CreateFresh(path, 0600);
  if (fd.get() < 0) {
    int err = errno;
    log_printf(0, "%s: Could not open profile \"%s\" because %s \n", kOp, path, strerror(err));
    return -1;
  }
  if (!WriteAll(fd.get(), copy.data(), copy.size())) {
    int err = errno;
    log_printf(0, "%s: Failed to write profile \"%s\" because %s \n", kOp, path, strerror(err));
    return -1;
  }
  // The name is written to only while it still leads to the file made.
  if (!NamesFile(path, fd.get())) {
    log_printf(0, "%s: Failed to write profile \"%s\" because %s \n", kOp, path,
               "something else was put at its name");
    return -1;
  }
  // Comes after the contents are written, because it edits the file on disk. The stored profile is
  // named after its own path, replacing the "In Transit" that the load functions here set for
  // sending.
  ProfileMemorySetName(path, path);
  log_printf(3, "%s: Profile successfully saved as \"%s\".\n", kOp, path);
  return 0;
}

int ProfileReceived(Flds* fields) { return ProfileMemorySaveFile(fields, 1); }

void ProfileMemorySetStem(Flds* fields, const char* stem) {
  if (fields == nullptr) return;
  // Clearing first supplies the terminator and leaves no rest of a longer earlier stem: "client"
  // is followed by 26 zero bytes. A NULL stem leaves the member empty.
  memset(fields->F152_Profile_stem, 0, sizeof fields->F152_Profile_stem);
  if (stem != nullptr)
    memcpy(fields->F152_Profile_stem, stem, strnlen(stem, sizeof fields->F152_Profile_stem - 1));
}

int ProfileMemoryLoadCurrent(Flds* fields, const char* stem, ProfileRecord* profile) {
  static const char kOp[] = "ProfileMemoryLoadCurrent";
  if (fields == nullptr || profile == nullptr) return -1;
  log_printf(4, "%s: Copying profile to temp file now.\n", kOp);

  TempFile temp;
  int err = 0;
  if (g_listdir == nullptr || *g_listdir == '\0') {
    err = ENOENT;  // no lists directory to put the copy in
  } else {
    temp = TempFile(g_listdir, "spr", TempFile::Reach::kDescriptor);
    // err of 0 means success below, so a failure that left errno at 0 is given EIO.
    if (!temp) err = errno != 0 ? errno : EIO;
  }
  struct stat st;
  // Only the result matters; st is not used. A missing source profile is thus reported before
  // anything is copied.
  if (err == 0 && stat(profile->ProfilePath, &st) != 0) err = errno;
  if (err != 0) {
    log_printf(0, "%s: Failed to access profile \"%s\" because %s.\n", kOp, profile->ProfilePath, strerror(err));
    return -1;
  }

  // Save_Profile finds its target through ProfilePath, so the temporary name must fit there with
  // its terminator; a cut name would lead to a different file.
  if (strlen(temp.name()) >= sizeof profile->ProfilePath) {
    log_printf(0, "%s: Failed to access profile \"%s\" because %s.\n", kOp, temp.name(), strerror(ENAMETOOLONG));
    return -1;
  }
  int copied = CopyFile(profile->ProfilePath, temp.name());
  log_printf(4, "%s: CopyFile(%s,%s) returned %d\n", kOp, profile->ProfilePath, temp.name(), copied);
  {
    // The braces limit the redirection to Save_Profile: ProfilePath names the job's own profile
    // again before the steps that follow.
    KeepProfilePath keep(profile);
    snprintf(profile->ProfilePath, sizeof profile->ProfilePath, "%s", temp.name());
    Save_Profile();
  }
  ProfileMemorySetName(temp.name(), kInTransit);
  // The contents end up in the module's buffer, so they remain usable after temp goes out of
  // scope.
  if (profileLoad(fields, temp.name()) != 0) {
    log_printf(0, "%s: Failed to load profile \"%s\" in memory.\n", kOp, temp.name());
    return -1;
  }
  ProfileMemorySetStem(fields, stem);
  log_printf(3, "%s: Profile \"%s\" successfully loaded in memory.\n", kOp, stem != nullptr ? stem : "");
  return 0;
}

int ProfileMemoryLoadFile(Flds* fields, const char* stem, uint32_t job_no) {
  static const char kOp[] = "ProfileMemoryLoadFile";
  if (fields == nullptr) return -1;
  char path[4096];
  if (!FormName(kOp, job_no, stem, path, sizeof path)) return -1;
  // Edits the stored file itself, not a copy, so the name stays "In Transit" afterwards. If the
  // file is missing this merely logs, and profileLoad then produces the -1.
  ProfileMemorySetName(path, kInTransit);
  if (profileLoad(fields, path) != 0) {
    log_printf(0, "%s: Failed to load profile \"%s\" in memory.\n", kOp, path);
    return -1;
  }
  ProfileMemorySetStem(fields, stem);
  log_printf(3, "%s: Profile \"%s\" successfully loaded in memory.\n", kOp, path);
  return 0;
}
