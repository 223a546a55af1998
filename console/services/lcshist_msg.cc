// The message text of a schedule run: appended piece by piece from a string
// or a file (see lcshist.h).
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/services/lcshist.h"
#include "console/services/lcshist_internal.h"
#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_tables.h"
#include "runtime/dates.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"

using catsvc::HistKey;

namespace {

// Puts the key of a message piece into the buffer: the run, the message node
// and the piece's PART, STR_SIZE and MORE, which are the last four bytes of
// key 0.
void PieceKey(uint16_t lcs_no, uint32_t start, uint16_t part, uint8_t str_size, uint8_t more) {
  HistKey(lcs_no, start, LCS_HIST_MESSAGE_NODE, 0);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&lcs_hist);
  memcpy(bytes + 12, &part, sizeof part);
  bytes[14] = str_size;
  bytes[15] = more;
}

bool IsPieceOf(uint16_t lcs_no, uint32_t start) {
  return lcs_hist.LCS_NO == lcs_no && lcs_hist.START_TIME == start && lcs_hist.NODE_NO == LCS_HIST_MESSAGE_NODE;
}

// Finds the run's last piece, the only one with MORE clear. The server keeps
// a piece's MORE first in its key, so a backward search from the highest key
// with MORE set passes over every earlier piece. true with the row in the
// buffer when found.
bool FindLastPiece(uint16_t lcs_no, uint32_t start) {
  PieceKey(lcs_no, start, 0xffff, 0xff, 1);
  if (istart_file(TBL_LCS_HIST, 0, 4) > 0) return false;
  while (iread_prev(TBL_LCS_HIST, 0) <= 0) {
    if (!IsPieceOf(lcs_no, start)) return false;
    if (LcsHistGetPiece(lcs_hist).more) continue;
    return true;
  }
  return false;
}

// Writes a piece: the last piece again after its delete (rewrite), or a new
// one. The status of the write.
int WritePiece(uint16_t lcs_no, uint32_t start, uint16_t part, const std::string& text, uint8_t more,
               bool rewrite) {
  HistKey(lcs_no, start, LCS_HIST_MESSAGE_NODE, 0);
  LcsHistSetPiece(lcs_hist, part, text, more);
  if (rewrite) {
    log_printf(5, "Rewrite deleted message: %lu:%lu:%lu -> %s\n", static_cast<unsigned long>(lcs_no),
               static_cast<unsigned long>(part), static_cast<unsigned long>(more), text.c_str());
  } else {
    // A stale row with the same key would refuse the write.
    idelete_rec(TBL_LCS_HIST, 0);
    log_printf(5, "Write lcsMessage: %lu:%lu:%lu -> %s\n", static_cast<unsigned long>(lcs_no),
               static_cast<unsigned long>(part), static_cast<unsigned long>(more), text.c_str());
  }
  return iwrite_rec(TBL_LCS_HIST, 0);
}

}  // namespace

namespace catsvc {

int TextAppendv(int* capacity, char** text, const char* format, va_list args) {
  if (capacity == nullptr || text == nullptr || format == nullptr) return -1;
  va_list measure;
  va_copy(measure, args);
  const int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return -1;
  const size_t used = *text != nullptr ? strlen(*text) : 0;
  const size_t need = used + static_cast<size_t>(n) + 1;
  if (need > static_cast<size_t>(INT_MAX)) return -1;
  if (*text == nullptr || need > static_cast<size_t>(*capacity)) {
    char* grown = static_cast<char*>(realloc(*text, need));
    if (grown == nullptr) return -1;
    if (*text == nullptr) grown[0] = '\0';
    *text = grown;
    *capacity = static_cast<int>(need);
  }
  vsnprintf(*text + used, static_cast<size_t>(n) + 1, format, args);
  return 0;
}

}  // namespace catsvc

int TextAppendf(int* capacity, char** text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = catsvc::TextAppendv(capacity, text, format, args);
  va_end(args);
  return r;
}

int LcsHistAddMessage(uint16_t lcs_no, const char* text, int length, uint32_t start) {
  NameGuard guard("LcsHistAddMessage");
  std::string rest;
  if (text != nullptr && length > 0) rest.assign(text, strnlen(text, static_cast<size_t>(length)));
  log_printf(5, "LcsHistAddMessage: %s\n", rest.c_str());
  Close_db(TBL_LCS_HIST);
  Open_db(TBL_LCS_HIST, IC_MODE_IO);
  if (start == 0) {
    log_printf(0, "%s:  Bad start time of 0. This happens when schedule is reset while running.\n",
               "LcsHistAddMessage");
    Close_db(TBL_LCS_HIST);
    return 0;
  }
  // Nothing to add: the last piece must keep MORE clear.
  if (rest.empty()) {
    Close_db(TBL_LCS_HIST);
    return 0;
  }

  uint16_t part = 0;
  int last_write = 0;
  if (!FindLastPiece(lcs_no, start)) {
    log_printf(5, "No Hist messages yet\n");
  } else if (LcsHistGetPiece(lcs_hist).part != 0) {
    LcsHistPiece last = LcsHistGetPiece(lcs_hist);
    part = last.part;
    if (idelete_rec(TBL_LCS_HIST, 0) <= 0) {
      log_printf(5, "Last Message: %lu:%lu:%lu -> %s\n", static_cast<unsigned long>(lcs_no),
                 static_cast<unsigned long>(last.part), static_cast<unsigned long>(last.more), last.text.c_str());
      uint8_t more = 1;
      if (last.str_size <= LCS_HIST_PIECE_MAX - 1) {
        // last.text already ends before any NUL of the piece.
        const size_t room = static_cast<size_t>(LCS_HIST_PIECE_MAX) - last.text.size();
        const size_t take = std::min(rest.size(), room);
        last.text += rest.substr(0, take);
        rest.erase(0, take);
        if (rest.empty()) more = 0;
      }
      last_write = WritePiece(lcs_no, start, last.part, last.text, more, true);
    }
  }
  while (!rest.empty()) {
    const std::string piece = rest.substr(0, LCS_HIST_PIECE_MAX);
    rest.erase(0, piece.size());
    ++part;
    last_write = WritePiece(lcs_no, start, part, piece, rest.empty() ? 0 : 1, false);
  }
  Close_db(TBL_LCS_HIST);
  return last_write > 0 ? -1 : 0;
}

int LcsHistAddFile(uint16_t lcs_no, uint32_t start, const char* path) {
  NameGuard guard("LcsHistAddFile");
  std::string file;
  if (path != nullptr) {
    file.assign(path, strnlen(path, 1023));
  } else if (g_reportdir != nullptr) {
    file = std::string(g_reportdir) + "/Sched_" + std::to_string(lcs_no) + ".msg";
  } else {
    return 0;
  }
  log_printf(5, "%s: #%lu %s File: %s\n", dbproc_name(), static_cast<unsigned long>(lcs_no),
             TimeText(static_cast<time_t>(start)), file.c_str());
  FilePtr in(fopen(file.c_str(), "r"));
  if (!in) return 0;
  char block[LCS_HIST_PIECE_MAX + 1];
  for (;;) {
    memset(block, 0, sizeof block);
    const size_t n = fread(block, 1, LCS_HIST_PIECE_MAX, in.get());
    if (n == 0) break;
    LcsHistAddMessage(lcs_no, block, static_cast<int>(strlen(block)), start);
  }
  return 0;
}
