// Internals shared by the list core (aplist.cc) and the list utilities
// (aplist_util.cc). Not for use outside the list code and its tests.
#pragma once

#include <cstddef>

#include "runtime/aplist.h"

namespace aplist_internal {

// Allocates a zero-filled list block of the given size; NULL when memory runs
// out. calloc unless a test has installed g_block_alloc.
void* AllocBlock(size_t bytes);

// Test seam: when not NULL, list blocks are allocated through this procedure
// (which must return zero-filled memory released by free, or NULL to simulate
// an exhausted heap). NULL in every program.
extern void* (*g_block_alloc)(size_t bytes);

// True when the list disposes of its items through its callback.
bool OwnsItems(const APHeader* header);

// Disposes of one item that leaves the list by the ownership rule: the
// callback of an owning list, free() for a plain array, nothing for a list
// that owns nothing. A NULL item is ignored.
void DisposeItem(APLIST list, void* item);

}  // namespace aplist_internal
