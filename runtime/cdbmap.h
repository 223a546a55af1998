// The two-column table file "CDBmap.tbl": one pair per line, a key and a value
// separated by white space.
#pragma once

#include "runtime/aplist.h"

// One pair of the table (both heap strings).
struct CDBMap {
  char* key;
  char* value;
};

// Reads the table at path (NULL: "CDBmap.tbl" in the current directory).
// Lines are read in pieces of at most 2046 characters; in each, leading white
// space is skipped, the first word is the key and the second the value (a
// word ends at white space or the end of the line); lines with fewer than two
// words are skipped and text after the second word is ignored. Returns a new
// list of CDBMap (caller destroys it with DestroyAP, which frees the pairs
// through CDBMapFree); NULL when the file cannot be opened or read, or memory
// runs out.
APLIST ReadCDBMap(const char* path);
// Writes each pair as "key<TAB>value\n" to path (created or truncated). 0, or
// -1 for a NULL list or path, or a file that cannot be opened or written.
int WriteCDBMap(APLIST list, const char* path);
// Frees a CDBMap's key, value and the pair itself. NULL is ignored.
void CDBMapFree(void* pair);
