// The converter registry of the resource tables.
#include <cstdlib>
#include <cstring>

#include "runtime/restable.h"

namespace {

// Maps type names to converters in one process-wide list that RtRegister creates on demand and
// extends. RtConvert scans it from the front, so of two entries with the same name only the
// earlier one is called, until RtUnregisterAll drops the list.
APLIST g_converters = nullptr;  // entries of RtConverter, owned (RtConverterFree)

}  // namespace

void RtConverterFree(void* entry) {
  RtConverter* c = static_cast<RtConverter*>(entry);
  if (c == nullptr) return;
  free(c->type);
  free(c);
}

int RtRegister(const char* type, RtConvertProc convert) {
  if (type == nullptr || convert == nullptr) return -1;
  if (g_converters == nullptr) {
    g_converters = CreateAP(5, RtConverterFree);
    if (g_converters == nullptr) return -1;
  }
  RtConverter* entry = static_cast<RtConverter*>(calloc(1, sizeof(RtConverter)));
  if (entry == nullptr) return -1;
  entry->type = strdup(type);
  entry->convert = convert;
  // A failed strdup and a failed append share this exit: RtConverterFree releases the entry in
  // both cases, since free ignores a NULL type.
  if (entry->type == nullptr || AppendAP(&g_converters, entry) != 0) {
    RtConverterFree(entry);
    return -1;
  }
  return 0;
}

int RtConvert(const char* type, int direction, char** text, void* field, size_t size) {
  if (g_converters == nullptr || type == nullptr) return -2;
  for (int i = 0; g_converters[i] != nullptr; ++i) {
    RtConverter* entry = static_cast<RtConverter*>(g_converters[i]);
    if (strcmp(entry->type, type) == 0) return entry->convert(type, direction, text, field, size);
  }
  return -2;
}

void RtUnregisterAll(void) {
  DestroyAP(g_converters);
  g_converters = nullptr;
}
