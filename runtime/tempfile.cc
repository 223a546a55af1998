// Temporary files that no end of the program leaves behind.
#include "runtime/tempfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/temp_names.h"

namespace {

// The owners that hold a file, newest first. A plain pointer: owners with
// static storage may go after every other static object.
TempFile* g_held = nullptr;

// Attempts at a name that is free (for a key: not held already; for a name
// beside a file: not taken in the directory).
constexpr int kNameTries = 100;

// Whether an error of open(O_TMPFILE) means that the file system (or the
// kernel) cannot make a file without a name.
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Replaces the trailing "XXXXXX" of a template with six letters and digits
// nobody can foretell.
void FillTemplate(std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long serial = 0;
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long mix = (static_cast<unsigned long long>(ts.tv_nsec) * 2654435761ULL) ^
                             (static_cast<unsigned long long>(getpid()) << 20) ^ ++serial;
    for (unsigned char& r : random) {
      r = static_cast<unsigned char>(mix);
      mix = mix >> 8 | mix << 56;
    }
  }
  const size_t at = name->size() - 6;
  for (size_t i = 0; i < 6; ++i) (*name)[at + i] = kLetters[random[i] % (sizeof kLetters - 1)];
}

// Whether a TempFile of this process holds a file of that name or key.
bool IsHeld(const std::string& name) {
  UniqueFd unused;
  return OpenHeldTempFile(name.c_str(), &unused);
}

// The directory part of a template or path, "/" kept ("./" when it has none).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The most of a file's name that the hidden name beside it keeps.
constexpr size_t kBesideStem = 32;

// The prefix of a hidden name beside path: "." + its file name, cut to
// kBesideStem bytes at most (never inside a UTF-8 character), + ".". With
// the six characters a template adds, a hidden name is 40 bytes long at
// most, whatever the length of the name it stands beside (which may be
// NAME_MAX).
std::string BesidePrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stem.size() > kBesideStem) {
    size_t cut = kBesideStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return "." + stem + ".";
}

// A new file of mode 0600 without a name in the directory of the template
// `pattern`: O_TMPFILE, or, where the file system cannot make a file without
// a name, a file made at the template whose name is removed at once, with
// every signal held between.
UniqueFd MakeUnnamed(const std::string& pattern) {
  UniqueFd fd(open(DirectoryOf(pattern).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) {
    if (!NoUnnamedFiles(errno)) return fd;
    std::string name = pattern;
    SignalsBlocked blocked;
    fd.reset(mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return fd;
    unlink(name.c_str());
  }
  if (fchmod(fd.get(), 0600) != 0) return UniqueFd();
  return fd;
}

}  // namespace

TempFile::TempFile(const char* directory, const char* prefix, Reach reach) {
  if (reach == Reach::kName) {
    name_ = MakeTempName(directory, prefix, &fd_);
    named_ = name_ != nullptr;
    Enter();
    return;
  }
  std::string name = TempNameTemplate(directory, prefix);
  UniqueFd fd = MakeUnnamed(name);
  if (fd) {
    // A key that no held file has.
    const std::string pattern = name;
    int tries = 0;
    do {
      name = pattern;
      FillTemplate(&name);
    } while (IsHeld(name) && ++tries < kNameTries);
    if (tries == kNameTries) {
      fd.reset();
      errno = EEXIST;
    }
  }
  Hold(std::move(fd), name);
}

TempFile TempFile::WithoutName(const char* key) {
  TempFile file;
  if (key == nullptr || *key == '\0') {
    errno = ENOENT;
    return file;
  }
  const std::string name = key;
  if (IsHeld(name)) {
    errno = EEXIST;
    return file;
  }
  file.Hold(MakeUnnamed(DirectoryOf(name) + BesidePrefix(name) + "XXXXXX"), name);
  return file;
}

void TempFile::Hold(UniqueFd fd, const std::string& name) {
  if (!fd) {
    const int err = errno;
    log_printf(1, "%s:%d: TempFile: cannot create a file in %s: %s\n", __FILE__, __LINE__,
               DirectoryOf(name).c_str(), strerror(err));
    errno = err;
    return;
  }
  name_ = strdup(name.c_str());
  if (name_ == nullptr) {
    log_printf(1, "%s:%d: TempFile: out of memory for %s\n", __FILE__, __LINE__, name.c_str());
    errno = ENOMEM;
    return;
  }
  fd_ = std::move(fd);
  Enter();
}

TempFile::~TempFile() { Remove(); }

void TempFile::NameMoved() {
  if (!named_) return;
  ForgetTempName(name_);
  named_ = false;
}

TempFile::TempFile(TempFile&& other) noexcept
    : name_(other.name_), named_(other.named_), fd_(std::move(other.fd_)) {
  other.Leave();
  other.name_ = nullptr;
  other.named_ = false;
  Enter();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    other.Leave();
    name_ = other.name_;
    named_ = other.named_;
    fd_ = std::move(other.fd_);
    other.name_ = nullptr;
    other.named_ = false;
    Enter();
  }
  return *this;
}

void TempFile::Enter() {
  if (name_ == nullptr) return;
  next_ = g_held;
  g_held = this;
}

void TempFile::Leave() {
  for (TempFile** at = &g_held; *at != nullptr; at = &(*at)->next_) {
    if (*at == this) {
      *at = next_;
      break;
    }
  }
  next_ = nullptr;
}

void TempFile::Remove() {
  if (name_ == nullptr) return;
  int saved = errno;
  Leave();
  // A name that was removed already (at exit) is not removed again: it may
  // be another's by now.
  if (named_) RemoveTempName(name_);
  free(name_);
  name_ = nullptr;
  named_ = false;
  fd_.reset();
  errno = saved;
}

bool OpenHeldTempFile(const char* path, UniqueFd* fd) {
  if (path == nullptr) return false;
  for (const TempFile* held = g_held; held != nullptr; held = held->next_) {
    if (strcmp(held->name_, path) != 0) continue;
    UniqueFd copy(fcntl(held->fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (copy && lseek(copy.get(), 0, SEEK_SET) != 0) copy.reset();
    *fd = std::move(copy);
    return true;
  }
  return false;
}

namespace {

// Where a file without a name can be named later: through its entry in
// /proc/self/fd. Once found there, it is taken as there for the life of
// the process (a name that fails later only leaves the text to be written
// in place).
bool CanNameLater() {
  static bool found = false;
  if (!found) found = access("/proc/self/fd", X_OK) == 0;
  return found;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  const int saved = errno;
  unnamed_.reset();
  named_ = TempFile();
  errno = saved;
}

bool ReplacementFile::Open(const char* path, mode_t mode) {
  unnamed_.reset();
  named_ = TempFile();
  path_ = path != nullptr ? path : "";
  mode_ = mode;
  mode_given_ = false;
  synced_ = false;
  if (path_.empty()) {
    errno = ENOENT;
    return false;
  }
  // Mode 0600 (the umask may take more) until the mode is given: a file
  // under a hidden name is open to no one else meanwhile, not even the group
  // of this process, which need not be the group the file gets, nor the
  // users and groups that the folder's default access control list names
  // (the list the file gets from it has the mode's group bits, none, as its
  // mask).
  const std::string directory = DirectoryOf(path_);
  UniqueFd fd(open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd && CanNameLater()) {
    unnamed_ = std::move(fd);
    return true;
  }
  if (!fd && !NoUnnamedFiles(errno)) return false;
  fd.reset();
  TempFile file(directory.c_str(), BesidePrefix(path_).c_str(), TempFile::Reach::kName);
  if (!file) return false;
  named_ = std::move(file);
  return true;
}

int ReplacementFile::fd() const { return unnamed_ ? unnamed_.get() : named_.fd(); }

bool ReplacementFile::SetOwner(uid_t uid, gid_t gid) {
  if (fd() < 0) {
    errno = EBADF;
    return false;
  }
  // A change of owner clears the set-user and set-group bits of a mode
  // given before.
  if (fchown(fd(), uid, gid) != 0) return false;
  mode_given_ = false;
  return true;
}

bool ReplacementFile::GiveMode() {
  if (fd() < 0) {
    errno = EBADF;
    return false;
  }
  if (fchmod(fd(), mode_) != 0) return false;
  mode_given_ = true;
  return true;
}

bool ReplacementFile::Sync() {
  if (fd() < 0) {
    errno = EBADF;
    return false;
  }
  if (!mode_given_ && !GiveMode()) return false;
  if (fsync(fd()) != 0) return false;
  synced_ = true;
  return true;
}

bool ReplacementFile::PutInPlace(UniqueFd* kept) {
  if (!unnamed_ && !named_) {
    errno = EBADF;
    return false;
  }
  UniqueFd copy;
  bool placed = synced_ || Sync();
  if (placed && kept != nullptr) {
    copy.reset(fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    placed = copy.valid();
  }
  int err = errno;
  {
    SignalsBlocked blocked;
    if (placed) {
      placed = named_ ? rename(named_.name(), path_.c_str()) == 0 : NameAndRename();
      err = errno;
      // The hidden name is the file's no longer: whatever is made there
      // from now on is another's.
      if (placed && named_) named_.NameMoved();
    }
    unnamed_.reset();
    named_ = TempFile();
  }
  if (placed && kept != nullptr) *kept = std::move(copy);
  errno = err;
  return placed;
}

bool ReplacementFile::NameAndRename() {
  char proc[32];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", unnamed_.get());
  const std::string pattern = TempNameTemplate(DirectoryOf(path_).c_str(), BesidePrefix(path_).c_str());
  for (int i = 0; i < kNameTries; ++i) {
    std::string temp = pattern;
    FillTemplate(&temp);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (rename(temp.c_str(), path_.c_str()) == 0) return true;
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  errno = EEXIST;
  return false;
}
