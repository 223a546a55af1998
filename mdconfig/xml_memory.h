// Out of memory inside libxml2. Its parser, tree and writer report a failed
// allocation only as a failed call (a NULL document, a NULL string, -1), the
// same as bad input; these calls tell the two apart, so that running out of
// memory ends the program as every other out of memory does (std::bad_alloc)
// instead of passing for an unreadable file or an unwritten description.
#pragma once

namespace mdxml {

// From the first call on, libxml2 allocates through wrappers of malloc,
// realloc and strdup that note each failure (blocks stay interchangeable
// with those of the plain functions). Each call forgets the failures noted
// so far and libxml2's last error: call it before a parse or a write.
void WatchMemory();

// Throws std::bad_alloc when libxml2 ran out of memory since the last
// WatchMemory: one of its allocations failed, or its last error is
// XML_ERR_NO_MEMORY.
void ThrowIfOutOfMemory();

}  // namespace mdxml
