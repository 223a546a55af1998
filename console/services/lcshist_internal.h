// Helpers shared by the schedule history files.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "protocol/catalog_records.h"

namespace catsvc {

// Clears the lcs_hist buffer and puts a key 0 into it: schedule, TIME_HIGH 0,
// start, node, FILLER2 0 and the four bytes after them (a task number).
void HistKey(uint16_t lcs_no, uint32_t start, uint16_t node, uint32_t task);

// Reports a failed write of the history: "<trace name> Unable to <what>
// Schedule history" with the catalog status, at level 0; newline as given.
void HistWriteFailed(const char* what, bool newline = true);

// TextAppendf with a va_list.
int TextAppendv(int* capacity, char** text, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

}  // namespace catsvc
