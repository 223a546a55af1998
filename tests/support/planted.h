// Things another user may put at a file's fixed or predictable name before a
// program makes, writes or appends to its file there, and the check that none
// of them was written through.
#pragma once

#include <sys/types.h>

#include <string>

#include "runtime/fd.h"

namespace zqtest {

enum class Planted {
  kLink,       // a symbolic link to the victim file
  kFifo,       // a FIFO (with a reader kept open by the caller, see Plant)
  kForeign,    // a file of another user (uid 4242, mode 0666, "foreign\n")
  kDirectory,  // a directory holding a file: it cannot be removed
  kHardLink,   // a hard link to the victim (same file system)
};
// What a program that makes or keeps a file at a fixed name must never write
// through.
inline constexpr Planted kThroughPlants[] = {Planted::kLink, Planted::kFifo, Planted::kHardLink};

// "link", "fifo", "foreign file", "directory" or "hard link".
const char* PlantedName(Planted kind);

// Puts the thing at path (what stood there removed first). For a FIFO the
// open reading end is stored in *reader (so that a writer opening it does
// not wait for ever); the caller closes it. False when it cannot be made.
bool Plant(Planted kind, const std::string& path, const std::string& victim, int* reader);

// Empty when path is what a program made anew there: a regular file (no
// link followed) with one link and exactly the mode; otherwise what is found.
std::string CheckMadeAnew(const std::string& path, mode_t mode);

// One thing planted at a name, with its victim: a file of its own (mode 0600,
// a known text) at victim_path, on the same file system as the name (for a
// hard link). The FIFO is held open for reading here, so that a program that
// opens it for writing neither waits for a reader nor hides what it writes.
class Trap {
 public:
  // Makes the victim and plants; the test fails (ADD_FAILURE) when it
  // cannot.
  Trap(Planted kind, const std::string& name, const std::string& victim_path);
  Trap(const Trap&) = delete;
  Trap& operator=(const Trap&) = delete;

  // Empty when nothing went through the plant: the victim keeps its text,
  // its owner and mode 0600, and nothing was written into the FIFO;
  // otherwise what was found, for the failure message.
  std::string WrittenThrough() const;

  // The victim's text as planted.
  static constexpr const char* kVictimText = "victim: root only\n";

 private:
  std::string victim_;
  UniqueFd fifo_reader_;
};

}  // namespace zqtest
