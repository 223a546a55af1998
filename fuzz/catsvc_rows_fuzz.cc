// zq-fuzz-libs: zqcatsvc zqprotocol zqtermtext zqruntime
// What the catalog services read out of bytes they did not make: the first
// 116 bytes are a schedule history row from the server (read as a message
// piece and as a run header), the next 32 a SAME_AS_DEVICES field, the rest
// a line of the task table. Invariants: a piece's text stays within its
// STR_SIZE and 99 characters and survives being written back, a header's
// message within 83 characters, the device list has no more numbers than
// the field has pieces, and the split line joins back to the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/services/catsvc_internal.h"
#include "console/services/lcshist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lcs_hist_rec row{};
  const size_t row_bytes = size < sizeof row ? size : sizeof row;
  memcpy(&row, data, row_bytes);
  data += row_bytes;
  size -= row_bytes;

  const LcsHistPiece piece = LcsHistGetPiece(row);
  if (piece.text.size() > piece.str_size || piece.text.size() > static_cast<size_t>(LCS_HIST_PIECE_MAX)) abort();
  if (piece.text.find('\0') != std::string::npos) abort();
  lcs_hist_rec copy = row;
  LcsHistSetPiece(copy, piece.part, piece.text, piece.more);
  const LcsHistPiece again = LcsHistGetPiece(copy);
  if (again.text != piece.text || again.part != piece.part || again.more != piece.more) abort();
  if (again.str_size != piece.text.size()) abort();

  const LcsHistHeaderData header = LcsHistGetHeaderData(row);
  if (header.last_message.size() > 83) abort();
  LcsHistSetHeaderData(copy, header);
  if (LcsHistGetHeaderData(copy).last_message != header.last_message) abort();

  char field[32] = {};
  const size_t field_bytes = size < sizeof field ? size : sizeof field;
  memcpy(field, data, field_bytes);
  data += field_bytes;
  size -= field_bytes;
  const std::string list(field, strnlen(field, sizeof field));
  size_t pieces = 1;
  for (char c : list) pieces += c == ',' ? 1 : 0;
  if (catsvc::DeviceList(field).size() > pieces) abort();

  const char* text = reinterpret_cast<const char*>(data);
  const auto fields = catsvc::TabFields(text, size);
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "\t" : "") + fields[i];
  std::string line(text, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (joined != line) abort();
  return 0;
}
