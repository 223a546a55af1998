// A temporary file removed when its owner goes, and reached through the file
// made, never made again by name.
//
// The file is made by MakeTempName (runtime/paths.h): a new empty file of
// mode 0600 named directory/prefixXXXXXX, whose name is also registered for
// removal at exit, so that it goes even when its owner never ends (a program
// that exits from deep inside). The owner keeps the descriptor the file was
// made with. Where others may write the directory (a folder an earlier
// version left writable by all), they can take the name away and put a link,
// a FIFO or a directory there at any time; the ini access and the file copies
// (runtime/ini.h, runtime/filecopy.h) therefore reach a file held here through
// that descriptor when they are handed its name (OpenHeldTempFile), and what
// stands at the name is never opened. Not thread-safe, as MakeTempName.
#pragma once

#include "runtime/fd.h"

class TempFile {
 public:
  // Holds no file.
  TempFile() = default;
  // Makes the file in directory (NULL or empty: /tmp) with the prefix (NULL
  // or empty: "a"). When it cannot be made (MakeTempName logs why, errno is
  // set) the owner holds none.
  TempFile(const char* directory, const char* prefix);
  // Removes the file (its name) and closes it, if one is held; errno is left
  // as it was.
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  // Removes the file held before and takes the other's.
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The file's name, valid while it is held here; NULL when none.
  const char* name() const { return name_; }
  explicit operator bool() const { return name_ != nullptr; }

 private:
  friend bool OpenHeldTempFile(const char* path, UniqueFd* fd);

  void Remove();
  // Enters this owner in (takes it out of) the process's list of held files.
  void Enter();
  void Leave();

  char* name_ = nullptr;
  UniqueFd fd_;               // the descriptor the file was made with
  TempFile* next_ = nullptr;  // the next owner in the list of held files
};

// Whether path is, character for character, the name of a file that a
// TempFile of this process holds. If so: true, and *fd receives a new
// descriptor of the file made (a duplicate of the one held: for reading and
// writing, close-on-exec, sharing the file offset, which is set to 0 here),
// owned by the caller, to be used before the next call for the same file;
// or an invalid one with errno set when none can be had. The name is not
// looked up: whatever stands at it now, or its absence, changes nothing. If
// not: false, with *fd untouched, and the caller opens path as it would any
// file.
bool OpenHeldTempFile(const char* path, UniqueFd* fd);
