// The names of temporary files removed on every end of the process that made
// them, stop signals included.
#include "runtime/temp_names.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/process.h"

namespace {

// The signals that stop a program.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The entered names, newest first. Changed only with every signal blocked.
TempNameEntry* g_entries = nullptr;
// Which stop signals have the handler below (installed over the default).
bool g_handled[kStopCount] = {};

// A stop signal while names are entered: the signal ends the process by its
// default action, once the names have gone (EndBySignal removes them).
void OnStopSignal(int signo) { EndBySignal(signo); }

// The first name came: the stop signals whose action is the default get the
// handler.
void HandleStopSignals() {
  struct sigaction mine {};
  mine.sa_handler = OnStopSignal;
  sigemptyset(&mine.sa_mask);
  for (int s : kStopSignals) sigaddset(&mine.sa_mask, s);
  for (int i = 0; i < kStopCount; ++i) {
    struct sigaction now {};
    if (g_handled[i] || sigaction(kStopSignals[i], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
    g_handled[i] = sigaction(kStopSignals[i], &mine, nullptr) == 0;
  }
}

// The last name left: the default comes back where the handler still is.
void UnhandleStopSignals() {
  for (int i = 0; i < kStopCount; ++i) {
    if (!g_handled[i]) continue;
    g_handled[i] = false;
    struct sigaction now {};
    if (sigaction(kStopSignals[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != OnStopSignal)
      continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(kStopSignals[i], &dfl, nullptr);
  }
}

// Whether RemoveTempNames is an exit handler (installed by HeldTempName).
bool g_exit_removal = false;

// How often the removal of a held folder is tried: a name held inside it may
// come back between its removal and the folder's (a command's shell that was
// just opening its output file there).
constexpr int kFolderTries = 4;

// Whether name lies inside the folder (signal-safe string work only).
bool Inside(const char* name, const char* folder) {
  const size_t length = strlen(folder);
  return strncmp(name, folder, length) == 0 && name[length] == '/';
}

// Removes the entry's file, or its folder once the names of this process
// held inside it are gone (every signal blocked by the caller, or in a
// handler). 0, or -1 with errno set; 0 at once for an entry whose name went
// already (UnlinkTempNames): what stands at the name now is not this
// process's. Async-signal-safe.
int RemoveNamed(const TempNameEntry* entry, pid_t self) {
  if (entry->removed) return 0;
  if (!entry->directory) return unlink(entry->name);
  for (int tries = 1;; ++tries) {
    for (const TempNameEntry* e = g_entries; e != nullptr; e = e->next)
      if (e->owner == self && !e->directory && e->name != nullptr && Inside(e->name, entry->name))
        unlink(e->name);
    if (rmdir(entry->name) == 0) return 0;
    if ((errno != ENOTEMPTY && errno != EEXIST) || tries == kFolderTries) return -1;
  }
}

// Whether the entry is in the list (signals blocked by the caller).
bool Listed(const TempNameEntry* entry) {
  for (const TempNameEntry* e = g_entries; e != nullptr; e = e->next)
    if (e == entry) return true;
  return false;
}

// Takes the entry out of the list (signals blocked by the caller).
bool Unlist(TempNameEntry* entry) {
  for (TempNameEntry** at = &g_entries; *at != nullptr; at = &(*at)->next) {
    if (*at != entry) continue;
    *at = entry->next;
    entry->next = nullptr;
    if (g_entries == nullptr) UnhandleStopSignals();
    return true;
  }
  return false;
}

}  // namespace

SignalsBlocked::SignalsBlocked() {
  const int saved = errno;
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before_);
  errno = saved;
}

SignalsBlocked::~SignalsBlocked() {
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &before_, nullptr);
  errno = saved;
}

void UnlinkTempNames() {
  const int saved = errno;
  const pid_t self = getpid();
  for (TempNameEntry* e = g_entries; e != nullptr; e = e->next) {
    if (e->owner != self || e->name == nullptr || e->removed) continue;
    // Gone (or never made): nothing at the name is this process's any more.
    if (RemoveNamed(e, self) == 0 || errno == ENOENT) e->removed = true;
  }
  errno = saved;
}

void EnterTempName(TempNameEntry* entry) {
  if (entry == nullptr || entry->name == nullptr) return;
  SignalsBlocked blocked;
  Unlist(entry);
  entry->owner = getpid();
  entry->removed = false;
  entry->next = g_entries;
  g_entries = entry;
  HandleStopSignals();
}

bool LeaveTempName(TempNameEntry* entry) {
  if (entry == nullptr) return false;
  SignalsBlocked blocked;
  return Unlist(entry);
}

namespace {

// Takes out the entry of this process named by name, removing its file
// first when remove is set; its release function is called.
bool TakeOutTempName(const char* name, bool remove) {
  if (name == nullptr) return false;
  TempNameEntry* found = nullptr;
  {
    SignalsBlocked blocked;
    const pid_t self = getpid();
    for (TempNameEntry* e = g_entries; e != nullptr && found == nullptr; e = e->next)
      if (e->owner == self && e->name != nullptr && strcmp(e->name, name) == 0) found = e;
    if (found == nullptr) return false;
    if (remove) {
      const int saved = errno;
      RemoveNamed(found, self);
      errno = saved;
    }
    Unlist(found);
  }
  if (found->release != nullptr) found->release(found);
  return true;
}

}  // namespace

bool RemoveTempName(const char* name) { return TakeOutTempName(name, true); }

bool ForgetTempName(const char* name) { return TakeOutTempName(name, false); }

void RemoveTempNames() {
  TempNameEntry* taken = nullptr;
  {
    SignalsBlocked blocked;
    UnlinkTempNames();
    taken = g_entries;
    g_entries = nullptr;
    UnhandleStopSignals();
  }
  while (taken != nullptr) {
    TempNameEntry* next = taken->next;
    taken->next = nullptr;
    if (taken->release != nullptr) taken->release(taken);
    taken = next;
  }
}

HeldTempName::~HeldTempName() { Leave(); }

bool HeldTempName::Hold(const char* path) { return HoldAs(path, false); }

bool HeldTempName::HoldDirectory(const char* path) { return HoldAs(path, true); }

bool HeldTempName::HoldAs(const char* path, bool directory) {
  Leave();
  const size_t length = path != nullptr ? strlen(path) : 0;
  if (length == 0 || length >= sizeof name_) {
    name_[0] = '\0';
    return false;
  }
  if (!g_exit_removal) {
    g_exit_removal = true;
    atexit(RemoveTempNames);
  }
  SignalsBlocked blocked;
  memmove(name_, path, length + 1);  // path may be name()
  entry_.name = name_;
  entry_.directory = directory;
  entry_.release = nullptr;
  EnterTempName(&entry_);
  return true;
}

int HeldTempName::Remove() {
  SignalsBlocked blocked;
  if (!held()) {
    errno = ENOENT;
    return -1;
  }
  const int result = RemoveNamed(&entry_, getpid());
  const int err = errno;
  Unlist(&entry_);
  errno = err;
  return result;
}

void HeldTempName::Leave() { LeaveTempName(&entry_); }

bool HeldTempName::held() const {
  SignalsBlocked blocked;
  return Listed(&entry_) && entry_.owner == getpid();
}
