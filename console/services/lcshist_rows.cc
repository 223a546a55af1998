// The views of message and header rows of the schedule history, and the
// helpers shared by its files (see lcshist.h, lcshist_internal.h).
#include <cstring>

#include "console/services/lcshist.h"
#include "console/services/lcshist_internal.h"
#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_tables.h"
#include "runtime/logger.h"

namespace {

// Byte offsets in the 116-byte row.
constexpr size_t kPiecePart = 12;     // u16
constexpr size_t kPieceSize = 14;     // u8
constexpr size_t kPieceMore = 15;     // u8
constexpr size_t kPieceText = 16;     // 100 bytes
constexpr size_t kPieceTextSize = 100;
// The header view lies over the same bytes as the message text from offset 16 on. The row does not
// record which view applies; callers decide by NODE_NO.
constexpr size_t kHeaderFiles = 16;   // u32
constexpr size_t kHeaderMegs = 20;    // u32
constexpr size_t kHeaderStatus = 24;  // u32
constexpr size_t kHeaderEnd = 28;     // u32
constexpr size_t kHeaderMessage = 32; // 84 bytes
constexpr size_t kHeaderMessageSize = 84;
// Both views must end exactly with the row: 16 + 100 and 32 + 84 are both 116. A change to the
// record's size or to an offset stops the build here.
static_assert(kPieceText + kPieceTextSize == sizeof(lcs_hist_rec));
static_assert(kHeaderMessage + kHeaderMessageSize == sizeof(lcs_hist_rec));

// Copying bytes works at offsets that do not suit T's alignment. The value is taken in the byte
// order of the machine.
template <typename T>
T Get(const lcs_hist_rec& row, size_t offset) {
  T value;
  memcpy(&value, reinterpret_cast<const unsigned char*>(&row) + offset, sizeof value);
  return value;
}

// Callers name T explicitly, so the number of bytes written follows the row layout and not the
// type of the argument.
template <typename T>
void Put(lcs_hist_rec& row, size_t offset, T value) {
  memcpy(reinterpret_cast<unsigned char*>(&row) + offset, &value, sizeof value);
}

const char* Bytes(const lcs_hist_rec& row, size_t offset) {
  return reinterpret_cast<const char*>(&row) + offset;
}

char* Bytes(lcs_hist_rec& row, size_t offset) { return reinterpret_cast<char*>(&row) + offset; }

}  // namespace

// The stored size is limited to LCS_HIST_PIECE_MAX before it is used, and a zero byte ends the
// text sooner: size 40 with a zero at position 10 gives 10 characters. str_size itself keeps the
// stored value.
LcsHistPiece LcsHistGetPiece(const lcs_hist_rec& row) {
  LcsHistPiece piece;
  piece.part = Get<uint16_t>(row, kPiecePart);
  piece.str_size = Get<uint8_t>(row, kPieceSize);
  piece.more = Get<uint8_t>(row, kPieceMore);
  size_t n = piece.str_size < LCS_HIST_PIECE_MAX ? piece.str_size : LCS_HIST_PIECE_MAX;
  const char* text = Bytes(row, kPieceText);
  piece.text.assign(text, strnlen(text, n));
  return piece;
}

// Text longer than LCS_HIST_PIECE_MAX is cut, so longer messages have to be split by the caller.
void LcsHistSetPiece(lcs_hist_rec& row, uint16_t part, const std::string& text, uint8_t more) {
  size_t n = text.size() < LCS_HIST_PIECE_MAX ? text.size() : LCS_HIST_PIECE_MAX;
  Put<uint16_t>(row, kPiecePart, part);
  Put<uint8_t>(row, kPieceSize, static_cast<uint8_t>(n));
  Put<uint8_t>(row, kPieceMore, more);
  // Clears the whole area first, so a short text leaves nothing of an earlier one behind it.
  memset(Bytes(row, kPieceText), 0, kPieceTextSize);
  memcpy(Bytes(row, kPieceText), text.data(), n);
}

LcsHistHeaderData LcsHistGetHeaderData(const lcs_hist_rec& row) {
  LcsHistHeaderData data;
  data.total_files = Get<uint32_t>(row, kHeaderFiles);
  data.total_megs = Get<uint32_t>(row, kHeaderMegs);
  data.status = Get<uint32_t>(row, kHeaderStatus);
  data.end_time = Get<uint32_t>(row, kHeaderEnd);
  const char* text = Bytes(row, kHeaderMessage);
  // Reads at most 83 characters, as the last of the 84 bytes is kept for the terminator.
  data.last_message.assign(text, strnlen(text, kHeaderMessageSize - 1));
  return data;
}

// Changes the header fields alone; the key must be set beforehand, because HistKey clears the row.
void LcsHistSetHeaderData(lcs_hist_rec& row, const LcsHistHeaderData& data) {
  Put<uint32_t>(row, kHeaderFiles, data.total_files);
  Put<uint32_t>(row, kHeaderMegs, data.total_megs);
  Put<uint32_t>(row, kHeaderStatus, data.status);
  Put<uint32_t>(row, kHeaderEnd, data.end_time);
  // At most 83 characters are copied into the cleared area, so the text is always terminated.
  size_t n = data.last_message.size() < kHeaderMessageSize - 1 ? data.last_message.size() : kHeaderMessageSize - 1;
  memset(Bytes(row, kHeaderMessage), 0, kHeaderMessageSize);
  memcpy(Bytes(row, kHeaderMessage), data.last_message.data(), n);
}

namespace catsvc {

// Clears the shared row before setting the key, so what a caller wants to store must be filled in
// afterwards. With node and task 0 it serves as the starting point for a scan of the whole run.
void HistKey(uint16_t lcs_no, uint32_t start, uint16_t node, uint32_t task) {
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.LCS_NO = lcs_no;
  lcs_hist.TIME_HIGH = 0;
  lcs_hist.START_TIME = start;
  lcs_hist.NODE_NO = node;
  lcs_hist.JOB_NO = task;
}

// what is the verb of the message, such as "add" or "update".
void HistWriteFailed(const char* what, bool newline) {
  if (newline) {
    ic_perror(0, "%s Unable to %s Schedule history\n", dbproc_name(), what);
  } else {
    ic_perror(0, "%s Unable to %s Schedule history", dbproc_name(), what);
  }
}

}  // namespace catsvc
