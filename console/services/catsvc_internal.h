// Helpers shared by the catalog service files: bounded reads of the text
// fields of catalog records (a record from the server need not terminate its
// texts), copies into those fields, and the borrowing of a catalog table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_tables.h"

namespace catsvc {

// Mode words of record reads: a read that locks the record for a rewrite, and
// the same with failure reporting.
constexpr int kReadLock = 0x8000;
constexpr int kReadLockReport = 0x8080;

// The text of a fixed-size field: up to its first NUL, never past its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Puts at most `max` characters of text (NULL counts as empty) into the
// field and zeroes the rest of it; max is cut to N - 1, so the field always
// ends in a NUL.
template <size_t N>
void SetField(char (&field)[N], const char* text, size_t max = N - 1) {
  if (max > N - 1) max = N - 1;
  size_t n = text != nullptr ? strnlen(text, max) : 0;
  memset(field, 0, N);
  memcpy(field, text, n);
}

// The device numbers of a SAME_AS_DEVICES field: the decimal pieces between
// commas (empty pieces skipped), 16 bits of each kept.
std::vector<uint16_t> DeviceList(const char (&field)[32]);

// The fields of one line of the task table, split at every tab (empty
// fields kept), without its line end.
std::vector<std::string> TabFields(const char* text, size_t length);

// Borrows a catalog table for the length of a scope and gives it back in the
// mode in which it was found: reopened in that mode when it was open, closed
// when it was not.
class TableVisit {
 public:
  // Opens the table in mode (Open_db). With only_when_closed, a table that is
  // open in any mode is used as it is and only a closed one is opened.
  TableVisit(int table, uint16_t mode, bool only_when_closed = false);
  ~TableVisit() { Restore(); }
  TableVisit(const TableVisit&) = delete;
  TableVisit& operator=(const TableVisit&) = delete;

  // The status of the open (0 or below: open).
  int status() const { return status_; }
  bool ok() const { return status_ <= 0; }
  // The mode the table had (0: closed).
  uint16_t was() const { return was_; }
  // Gives the table back now (later calls do nothing); the result of the
  // Open_db or Close_db that did it.
  int Restore();

 private:
  int table_;
  uint16_t was_ = 0;
  int status_ = 0;
  bool restored_ = false;
};

}  // namespace catsvc
