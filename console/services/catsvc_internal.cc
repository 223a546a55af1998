// Helpers shared by the catalog service files (see catsvc_internal.h).
#include "console/services/catsvc_internal.h"

#include <cstdlib>

namespace catsvc {

// Splits catalog and task-table texts into lists and borrows catalog tables for a scope.
// DeviceList turns "5,,7" into 5 and 7, while TabFields keeps empty fields so that positions hold.
// TableVisit notes a table's mode before opening it, and Restore brings that mode back.
std::vector<uint16_t> DeviceList(const char (&field)[32]) {
  std::vector<uint16_t> out;
  std::string text = FieldText(field);
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    if (!piece.empty()) out.push_back(static_cast<uint16_t>(atoi(piece.c_str())));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> TabFields(const char* text, size_t length) {
  std::string line(text, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

TableVisit::TableVisit(int table, uint16_t mode, bool only_when_closed) : table_(table) {
  IsOpen_db(table, &was_);
  // status_ stays 0 here, so ok() is true for a table that was already open.
  if (only_when_closed && was_ != 0) return;
  status_ = Open_db(table, mode);
}

int TableVisit::Restore() {
  if (restored_) return 0;
  // Set before the call, so the destructor does not repeat an explicit Restore, even a failed one.
  restored_ = true;
  if (was_ != 0) return Open_db(table_, was_);
  return Close_db(table_);
}

}  // namespace catsvc
