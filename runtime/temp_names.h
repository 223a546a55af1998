// The names of temporary files that another program reaches by name (a
// shell, an editor, a debugger), and of the private folders that hold such
// files, removed on every end of the process that made them: by their owner
// when it is done, at exit (RemoveTempNames is MakeTempName's exit handler,
// runtime/paths.h) and by a signal that ends the process (EndBySignal,
// runtime/process.h: a stop signal, or the end of a crash that a handler of
// the program dumped, say). A folder goes once the names held inside it are
// gone; when one of them comes back meanwhile (a command's shell that was
// opening its output file), it is removed again before the next try, a few
// times.
//
// While at least one name is entered, each of the stop signals SIGTERM,
// SIGINT, SIGHUP and SIGQUIT whose action is the default gets a handler that
// removes the names and then ends the process by the same signal, as the
// default action would have; once the last name has left, the default comes
// back. A signal that is ignored or handled by the program keeps its action
// (a handler of the program that ends it reaches the names through the exit
// handler, EndBySignal or UnlinkTempNames). A child that was forked but has
// not executed its program yet removes nothing: each name is removed only by
// the process that entered it. Nothing removes a name after SIGKILL (nor
// after a signal whose default action ends a program that has no handler for
// it): a file that no other program needs by name is better made without one
// (TempFile's Reach::kDescriptor, runtime/tempfile.h).
//
// Entering and leaving allocate nothing and block every signal while they
// change the list, so that a signal handler may use them too. Not
// thread-safe (the programs are single-threaded).
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/types.h>

// Every signal blocked for the life of the object (one that comes meanwhile
// acts once it goes), so that no signal ends the process between two steps
// that must go together; errno is left alone. Async-signal-safe.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// One entered name. The caller owns the entry and the name text; both must
// stay valid until the entry has left (LeaveTempName) or was removed
// (RemoveTempNames).
struct TempNameEntry {
  const char* name = nullptr;
  // The name is a folder made by this process: removed with rmdir, after the
  // names of this process held inside it.
  bool directory = false;
  // Called with the entry once RemoveTempNames has taken it out (NULL: the
  // caller keeps it): for entries the caller allocated.
  void (*release)(TempNameEntry*) = nullptr;
  pid_t owner = 0;  // set by EnterTempName: the process that removes the name
  // Set once UnlinkTempNames removed the name while the entry stays entered:
  // nothing removes it again (what is at the name later is not this
  // process's). EnterTempName clears it.
  bool removed = false;
  TempNameEntry* next = nullptr;
};

// Enters the entry (its name set) for this process. Async-signal-safe.
void EnterTempName(TempNameEntry* entry);
// Takes the entry out, if it is entered; nothing is removed. true when it was
// entered. Async-signal-safe.
bool LeaveTempName(TempNameEntry* entry);
// Removes the file named by `name` (a link itself, never what it points at;
// for a folder's entry the folder, see above) and takes its entry out, when
// an entry of this process with that very text is entered: under blocked
// signals, so that no stop signal comes between. The entry's release
// function is called. false, with nothing removed, when no such entry is
// entered (RemoveTempNames has removed it, say).
bool RemoveTempName(const char* name);
// Takes out the entry of this process with that very text, as
// RemoveTempName does, but removes nothing: for a name that was moved away
// (renamed), which by now may be another's. The entry's release function is
// called. false when no such entry is entered.
bool ForgetTempName(const char* name);
// Removes the file (or folder) of every entry of this process and leaves the
// entries entered, each marked as removed once its name is gone, so that a
// later call, RemoveTempName, HeldTempName::Remove or the exit handler
// removes nothing there again: for a handler of a signal that ends the
// program (EndBySignal, runtime/process.h, calls it too). Async-signal-safe.
void UnlinkTempNames();
// Removes the file (or folder) of every entry of this process and takes
// every entry out (calling each release function); entries of another
// process (inherited by a fork) are only taken out. Async-signal-safe when
// no release function is set.
void RemoveTempNames();

// A name of the owner's choosing (a fixed name that another program knows),
// entered for this process while the object holds it: its file is removed by
// a stop signal meanwhile and at exit (the first Hold installs
// RemoveTempNames as an exit handler), and by Remove. The object keeps its
// own copy of the name. Not thread-safe; its entry leaves when it goes.
class HeldTempName {
 public:
  HeldTempName() = default;
  // Takes the name out (Leave); the file stays.
  ~HeldTempName();
  HeldTempName(const HeldTempName&) = delete;
  HeldTempName& operator=(const HeldTempName&) = delete;

  // Enters a copy of path in place of the name held before (whose file
  // stays); nothing is made or removed here. false, with no name held, for a
  // NULL or empty path or one of PATH_MAX characters or more.
  bool Hold(const char* path);
  // As Hold, for a folder this process made (mkdtemp): its removal is
  // rmdir, once the names this process holds inside it are removed.
  bool HoldDirectory(const char* path);
  // Removes the file at the name (a link itself, never what it points at;
  // a held folder with the names held inside it, which stay entered) and
  // takes the name out, with every signal blocked between the two. 0, or -1
  // with errno set by unlink or rmdir (ENOTEMPTY: something that is not held
  // here is in the folder), or ENOENT when this process holds no name (none
  // was held, RemoveTempNames took it, or the holder is the process this one
  // was forked from): nothing is removed then.
  int Remove();
  // Takes the name out; the file stays. Async-signal-safe.
  void Leave();
  // Whether this process holds a name.
  bool held() const;
  // The name last held (empty when none was).
  const char* name() const { return name_; }

 private:
  // Hold and HoldDirectory: enters a copy of path as a file's or a folder's
  // name.
  bool HoldAs(const char* path, bool directory);

  TempNameEntry entry_;
  char name_[PATH_MAX] = "";
};
