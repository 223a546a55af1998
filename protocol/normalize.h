// The canonical form of a path as the include list and the exclusion words
// carry it: volume prefix ("C:"), directory part and file name, with "..",
// "." and doubled separators resolved.
#pragma once

#include <cstdint>

// Path types of Normalize: FT_DIR takes the whole path as a directory; any
// other type (FT_FILE) splits off the last component as the file name.
inline constexpr int32_t FT_FILE = 0;
inline constexpr int32_t FT_DIR = 5;

// The result of the last Normalize call. Every text member holds at most
// size-1 characters and is terminated.
struct normalize_struct {
  char server[48];      // server part (always empty for the paths handled here)
  char volume[16];      // text before the ':' of a host-qualified path
  char dir_path[1024];  // canonical directory part, ending in '/' (but "" stays "")
  char fullname[1024];  // canonical full path
  char origpath[1024];  // the path as given
  char* filename;       // the file-name part: points into fullname
};

// Longest path (and longest result) Normalize handles without cutting.
inline constexpr int kNormalizeMax = 1023;

// Fills the process's one normalize_struct for the path (cleared first) and
// returns it; the record stays valid until the next call. NULL for a NULL or
// empty path (the record is then cleared). A path or result longer than
// kNormalizeMax characters is cut at that length: callers that must not lose
// characters check the length first. Not reentrant.
normalize_struct* Normalize(const char* path, int32_t type);
