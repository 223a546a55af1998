// Temporary files that no end of the program leaves behind.
//
// TempFile: a temporary file removed when its owner goes, and reached
// through the file made, never made again by name. The owner keeps the
// descriptor the file was made with. The ini access and the file copies
// (runtime/ini.h, runtime/filecopy.h) reach a file held here through that
// descriptor when they are handed its name (OpenHeldTempFile), and what
// stands at the name is never opened: where others may write the directory
// (a folder an earlier version left writable by all), they may put a link, a
// FIFO or a directory there at any time.
//
// A file is made in one of two ways (Reach):
// - kDescriptor, for a file that only this process uses: it has no name in
//   the directory at all (O_TMPFILE; where the file system does not know it,
//   a file whose name is removed the moment it is made), so that no end of
//   the process, SIGKILL included, leaves anything behind. Its name() is the
//   name it would have had (or, made by WithoutName, the name given): a key
//   for OpenHeldTempFile (and a text for the log) that names no file.
// - kName, for a file that another program opens by name (a shell
//   redirection, an editor): made by MakeTempName (runtime/paths.h), its name
//   removed by the owner, at exit and by a stop signal (runtime/temp_names.h);
//   only SIGKILL leaves it.
//
// ReplacementFile: a file written whole and then put at its fixed name in
// one step, in place of what stood there.
//
// Not thread-safe (the programs are single-threaded).
#pragma once

#include <sys/types.h>

#include <string>

#include "runtime/fd.h"

class TempFile {
 public:
  enum class Reach {
    kName,        // named in the directory while held
    kDescriptor,  // no name in the directory
  };

  // Holds no file.
  TempFile() = default;
  // Makes a new, empty file of mode 0600 in directory (NULL or empty: /tmp),
  // named (or, without a name, keyed) directory/prefixXXXXXX (prefix NULL or
  // empty: "a"). When it cannot be made (logged, errno set) the owner holds
  // none.
  TempFile(const char* directory, const char* prefix, Reach reach = Reach::kName);
  // A new, empty file of mode 0600 without a name in the directory of key,
  // keyed by key itself: for a file that has a fixed or predictable name
  // where others need it by name, but that this process only uses itself.
  // Nothing that stands at key is opened, made or removed. When the file
  // cannot be made, or a file of this process is held under that key already
  // (EEXIST), the owner holds none (errno set).
  static TempFile WithoutName(const char* key);
  // Removes the file's name, if it has one, and closes the file, if one is
  // held; errno is left as it was.
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  // Removes the file held before and takes the other's.
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The file's name (kName) or key (kDescriptor), valid while it is held
  // here; NULL when none.
  const char* name() const { return name_; }
  // The descriptor the file was made with (reading and writing,
  // close-on-exec), owned here and open while the file is held; -1 when none.
  // Its offset is shared with every descriptor OpenHeldTempFile hands out.
  int fd() const { return fd_.get(); }
  explicit operator bool() const { return name_ != nullptr; }
  // The file's name was moved away (renamed): it is no longer this file's,
  // and nothing here or at exit removes it. The file stays held.
  void NameMoved();

 private:
  friend bool OpenHeldTempFile(const char* path, UniqueFd* fd);

  void Remove();
  // Holds the file made (logged when none was made) under the name.
  void Hold(UniqueFd fd, const std::string& name);
  // Enters this owner in (takes it out of) the process's list of held files.
  void Enter();
  void Leave();

  char* name_ = nullptr;
  bool named_ = false;        // the name is in the directory (kName)
  UniqueFd fd_;               // the descriptor the file was made with
  TempFile* next_ = nullptr;  // the next owner in the list of held files
};

// Whether path is, character for character, the name (or key) of a file that
// a TempFile of this process holds. If so: true, and *fd receives a new
// descriptor of the file made (a duplicate of the one held: for reading and
// writing, close-on-exec, sharing the file offset, which is set to 0 here),
// owned by the caller, to be used before the next call for the same file;
// or an invalid one with errno set when none can be had. The name is not
// looked up: whatever stands at it now, or its absence, changes nothing. If
// not: false, with *fd untouched, and the caller opens path as it would any
// file.
bool OpenHeldTempFile(const char* path, UniqueFd* fd);

// A file that is written whole and then put at its fixed name (a list or a
// number at a predictable name in a folder others may write) with rename(2),
// which replaces whatever stands there, so that a reader finds the old file
// or the new one whole, and nothing put at the name, before or meanwhile, is
// ever opened or written through. Until then the file has no name where the
// file system allows (O_TMPFILE); it gets a temporary one beside path, at an
// unpredictable name, only for the rename, with every signal held between
// the two. Where it does not, the file is made under such a name from the
// start (a TempFile of kName, removed on every end but SIGKILL). A temporary
// name is "." + at most 32 bytes of path's file name + "." + six random
// characters: 40 bytes at most, whatever the length of that name. The file
// has mode 0600 until it is given its mode (GiveMode, Sync), so that no one
// but its owner (not its group, nor a user its folder's default access
// control list names, whose rights the mode's group bits mask) may open it
// under that name meanwhile. A file that is not put in place
// leaves nothing behind. The file is put on disk (fsync) before it is
// named, so that after a crash the name holds the old file or the new one
// whole.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  // Drops a file not put in place; errno is left as it was.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Starts an empty file for path (in path's directory), of mode 0600 until
  // it gets `mode` (whatever the umask): from GiveMode, or else when it is
  // put on disk (Sync, PutInPlace). true; false with errno set (nothing
  // made) when it cannot be made. A file started before is dropped.
  bool Open(const char* path, mode_t mode);
  // The file's descriptor (reading and writing, close-on-exec), owned here;
  // -1 when none.
  int fd() const;
  // Gives the file started an owner and a group (fchown; -1 leaves either as
  // it is), and nothing else: the file keeps mode 0600 until GiveMode, so
  // that the caller can first take away the access control list it got from
  // its folder's default list (which a mode with group bits would open to
  // every user and group that list names) and give the attributes it wants.
  // For a file that takes the place of another and keeps its owner. true;
  // false with errno set (EPERM: this process may not give that owner).
  bool SetOwner(uid_t uid, gid_t gid);
  // Gives the file the mode of Open now (fchmod; after SetOwner, which would
  // clear its set-user and set-group bits), for a caller that gives the
  // mode only once the file's owner and access control list are final, or
  // that tells a refused mode from a failure to put the file on disk. true;
  // false with errno set (the mode is not given: Sync and PutInPlace try
  // again).
  bool GiveMode();
  // Gives the file the mode of Open, unless GiveMode has, and
  // puts it on disk (fsync): the last step before PutInPlace for a caller
  // that tells a failure to put the file's bytes on disk from a failure to
  // put the file at its path; nothing is written into the file after it.
  // true; false with errno set (the file stays started, at its path nothing
  // changes).
  bool Sync();
  // Puts the file on disk as Sync does (unless Sync has), then at its path,
  // with every signal held while it is named there. true: path names the
  // file now. false with errno set: path is left as it was and nothing of
  // the file is left beside it. Either way the file is closed here (fd() is
  // -1). kept, when not NULL, receives on success a descriptor of the file
  // put in place (a duplicate of fd(), close-on-exec, owned by the caller):
  // it shares fd()'s open file description, so a flock taken on fd() before
  // goes on with it.
  bool PutInPlace(UniqueFd* kept = nullptr);

 private:
  // Names the file without a name beside path, then renames it to path.
  bool NameAndRename();

  std::string path_;
  mode_t mode_ = 0;          // the mode given to Open
  bool mode_given_ = false;  // the file has it (GiveMode, Sync)
  bool synced_ = false;      // Sync has put the file on disk
  UniqueFd unnamed_;         // the file, without a name
  TempFile named_;           // the file under its temporary name, where it has one
};
