// Internals of the smart buffers. Not for use outside smartbuffer.cc and its
// tests.
#pragma once

#include <cstddef>

namespace smartbuffer_internal {

// Test seam: when not NULL, heap blocks and the Printf work areas are
// allocated through this procedure (memory released by free, or NULL to
// simulate an exhausted heap). NULL in every program.
extern void* (*g_alloc)(size_t bytes);

}  // namespace smartbuffer_internal
