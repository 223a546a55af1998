// libxml2's allocations watched for failure.
#include "mdconfig/xml_memory.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace mdxml {

namespace {

// Libxml2's allocations go through wrappers that record a failure in this process-wide flag.
// WatchMemory clears the flag and the library's last error before a parse or write, and
// ThrowIfOutOfMemory checks both afterwards.
bool g_failed = false;  // a libxml2 allocation failed since WatchMemory

void* WatchedMalloc(size_t size) {
  void* p = malloc(size);
  // A request for zero bytes may return NULL without being a failure, so it is not counted.
  if (p == nullptr && size != 0) g_failed = true;
  return p;
}

void* WatchedRealloc(void* block, size_t size) {
  void* p = realloc(block, size);
  if (p == nullptr && size != 0) g_failed = true;
  return p;
}

char* WatchedStrdup(const char* text) {
  char* p = strdup(text);
  if (p == nullptr) g_failed = true;
  return p;
}

void PlainFree(void* block) { free(block); }

}  // namespace

void WatchMemory() {
  // The static initializer installs the wrappers on the first call and never again; later calls
  // just do the resets below.
  static const bool installed = xmlMemSetup(PlainFree, WatchedMalloc, WatchedRealloc, WatchedStrdup) == 0;
  (void)installed;
  g_failed = false;
  // Without this, an old XML_ERR_NO_MEMORY would make the next ThrowIfOutOfMemory throw for an
  // operation that had succeeded.
  xmlResetLastError();
}

void ThrowIfOutOfMemory() {
  const xmlError* last = xmlGetLastError();
  if (g_failed || (last != nullptr && last->code == XML_ERR_NO_MEMORY)) throw std::bad_alloc();
}

}  // namespace mdxml
