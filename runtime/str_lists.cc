// Conversion between argument vectors and string lists.
#include <cstdlib>
#include <cstring>

#include "runtime/strings.h"

// Converts in both directions by duplicating each string, so source and result can be freed
// independently. Both functions set the output to NULL first and store the result only after every
// copy has succeeded, so a failure leaves the caller nothing to release.
int ArgvToAP(char* const* argv, APLIST* out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (argv == nullptr || argv[0] == nullptr) return 0;
  APLIST list = CreateAP(5, free);
  if (list == nullptr) return -1;
  int count = 0;
  for (; argv[count] != nullptr; ++count) {
    char* copy = strdup(argv[count]);
    // A failed append leaves copy to be freed here, apart from the list; after a failed strdup,
    // free(NULL) does nothing.
    if (copy == nullptr || AppendAP(&list, copy) != 0) {
      free(copy);
      DestroyAP(list);
      return -1;
    }
  }
  *out = list;
  return count;
}

int APToArgv(APLIST* plist, char*** out_argv) {
  if (out_argv == nullptr) return -1;
  *out_argv = nullptr;
  if (plist == nullptr || *plist == nullptr) return 0;
  int count = CountAP(*plist);
  if (count <= 0) return 0;
  // calloc zeroes the extra slot, which becomes the terminating NULL.
  char** argv = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (argv == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    argv[i] = strdup(static_cast<const char*>((*plist)[i]));
    if (argv[i] == nullptr) {
      for (int j = 0; j < i; ++j) free(argv[j]);
      free(argv);
      return -1;
    }
  }
  *out_argv = argv;
  return count;
}
