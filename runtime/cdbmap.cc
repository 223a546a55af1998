// Reader and writer of the two-column table "CDBmap.tbl".
#include "runtime/cdbmap.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/fd.h"
#include "runtime/logger.h"

namespace {

// Reads and writes a text table of key and value pairs, held in memory as an APLIST of CDBMap.
// ReadCDBMap cuts two words out of each piece of line with NextWord and appends them as a pair of
// heap strings. The list gets CDBMapFree as its callback, so destroying it frees the pairs.
// WriteCDBMap puts such a list back into a file, one pair per line.
constexpr int kLineSize = 2047;  // fgets reads at most 2046 characters

// isspace is undefined for negative values other than EOF, which a plain char above 127 can be;
// hence the cast.
bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The next word at *p (white space before it skipped); *p moves past it.
// Returns the word's start and sets *len; *len is 0 when there is none.
const char* NextWord(const char** p, size_t* len) {
  const char* s = *p;
  while (*s != '\0' && IsBlank(*s)) ++s;
  const char* start = s;
  while (*s != '\0' && !IsBlank(*s)) ++s;
  *len = static_cast<size_t>(s - start);
  *p = s;
  return start;
}

}  // namespace

APLIST ReadCDBMap(const char* path) {
  if (path == nullptr) path = "CDBmap.tbl";
  FilePtr file(fopen(path, "re"));
  if (!file) {
    int err = errno;
    log_printf(3, "ReadCDBMap: cannot open %s: %s\n", path, strerror(err));
    return nullptr;
  }
  APLIST list = CreateAP(5, CDBMapFree);
  if (list == nullptr) return nullptr;
  char line[kLineSize + 1];
  // The rest of an overlong line comes back as the next piece and is parsed as a line of its own.
  while (fgets(line, kLineSize, file.get()) != nullptr) {
    const char* p = line;
    size_t key_len, value_len;
    const char* key = NextWord(&p, &key_len);
    const char* value = NextWord(&p, &value_len);
    if (key_len == 0 || value_len == 0) continue;
    // Zero-filled, so CDBMapFree can take a pair whose strings were only partly made.
    CDBMap* pair = static_cast<CDBMap*>(calloc(1, sizeof(CDBMap)));
    if (pair != nullptr) {
      pair->key = strndup(key, key_len);
      pair->value = strndup(value, value_len);
    }
    if (pair == nullptr || pair->key == nullptr || pair->value == nullptr ||
        AppendAP(&list, pair) != 0) {
      CDBMapFree(pair);
      DestroyAP(list);
      log_printf(0, "ReadCDBMap: out of memory reading %s\n", path);
      return nullptr;
    }
  }
  // fgets gives NULL at the end of the file and on an error alike; only ferror tells them apart.
  if (ferror(file.get())) {
    int err = errno;
    log_printf(1, "ReadCDBMap: cannot read %s: %s\n", path, strerror(err));
    DestroyAP(list);
    return nullptr;
  }
  return list;
}

int WriteCDBMap(APLIST list, const char* path) {
  if (list == nullptr || path == nullptr) return -1;
  FILE* file = OpenFileStream(path, "we").release();
  if (file == nullptr) {
    int err = errno;
    log_printf(1, "WriteCDBMap: cannot open %s: %s\n", path, strerror(err));
    return -1;
  }
  bool ok = true;
  for (int i = 0; list[i] != nullptr; ++i) {
    const CDBMap* pair = static_cast<const CDBMap*>(list[i]);
    if (fprintf(file, "%s\t%s\n", pair->key != nullptr ? pair->key : "",
                pair->value != nullptr ? pair->value : "") < 0)
      ok = false;
  }
  if (ferror(file)) ok = false;
  // Saved before fclose, which may change errno.
  int err = ok ? 0 : errno;
  if (fclose(file) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    log_printf(1, "WriteCDBMap: cannot write %s: %s\n", path, strerror(err));
    return -1;
  }
  return 0;
}

void CDBMapFree(void* pair) {
  if (pair == nullptr) return;
  CDBMap* p = static_cast<CDBMap*>(pair);
  free(p->key);
  free(p->value);
  free(p);
}
