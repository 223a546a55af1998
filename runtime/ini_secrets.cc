// Secret ini values as the ini layer reads them, and their masked form.
#include "runtime/ini_secrets.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ini_syntax.h"

namespace ini_secrets {

namespace {

constexpr size_t npos = std::string_view::npos;

// What a reading found at an offset of a text (one mark per byte, and one
// for the offset just past the end).
enum Mark : uint8_t {
  kSecretFrom = 1,    // secret text begins here and runs to the line's end
  kGoesOnPlain = 2,   // a secret value goes on here, no double quote open
  kGoesOnQuoted = 4,  // a secret value goes on here inside its double quote
};
using Marks = std::vector<uint8_t>;

bool HoldsPass(std::string_view text) {
  constexpr std::string_view kPass = "pass";
  for (size_t i = 0; i + kPass.size() <= text.size(); ++i)
    if (ini_syntax::SameName(text.substr(i, kPass.size()), kPass)) return true;
  return false;
}

// Where the secret value of one piece (a line as a reader sees it) begins,
// or npos.
size_t PieceSecretValue(std::string_view piece) {
  const ini_syntax::KeyLine key = ini_syntax::SplitKeyLine(piece);
  if (key.value_at != npos && IsSecretKeyName(key.name)) return key.value_at;
  const size_t eq = piece.find('=');
  if (eq != npos && HoldsPass(piece.substr(0, eq))) return eq + 1;
  return npos;
}

// Follows a secret value from the continuation pieces at the offsets in
// work (each with its quote state) as ini_get_string reads them, marking
// every piece it goes on into. A place already followed in the same state
// is not followed again, so that every offset is scanned at most twice.
void FollowPieces(std::string_view text, std::vector<std::pair<size_t, bool>> work, Marks* marks) {
  using End = ini_syntax::ValueScanner::End;
  while (!work.empty()) {
    auto [at, quoted] = work.back();
    work.pop_back();
    ini_syntax::ValueScanner scan(nullptr, SIZE_MAX, quoted);
    while (at < text.size()) {
      const uint8_t state = scan.quote_open() ? kGoesOnQuoted : kGoesOnPlain;
      if (((*marks)[at] & state) != 0) break;
      (*marks)[at] |= state | kSecretFrom;
      if (at > 0 && text[at - 1] != '\n') {
        // In the middle of a line: the piece is secret to the line's end,
        // and the value may go on at the next line's start either way.
        const size_t lf = text.find('\n', at);
        if (lf != npos) {
          work.emplace_back(lf + 1, false);
          work.emplace_back(lf + 1, true);
        }
        break;
      }
      const std::string_view piece = ini_syntax::FirstPiece(text.substr(at), ini_syntax::kContinuationPiece);
      if (scan.Next(piece) != End::kContinue) break;
      at += piece.size();
    }
  }
}

// A secret key piece at offset at: its value as ini_get_string reads it,
// and the continuation pieces the value goes on into.
void FollowValue(std::string_view text, size_t at, std::string_view piece, Marks* marks) {
  if (ini_syntax::Classify(piece) != ini_syntax::LineKind::kKey) return;  // no reader takes a value
  const size_t value_at = ini_syntax::SplitKeyLine(piece).value_at;
  if (value_at == npos || value_at >= piece.size()) return;
  ini_syntax::ValueScanner scan(nullptr, SIZE_MAX);
  if (scan.First(piece.substr(value_at)) != ini_syntax::ValueScanner::End::kContinue) return;
  FollowPieces(text, {{at + piece.size(), scan.quote_open()}}, marks);
}

// The piece ini_get_string of older builds takes in one read, one longer
// than this build's readers take (ini_syntax::kLineMax); a reader that is
// not ours (the server's, of a job profile) may take it too.
constexpr size_t kOtherBuildPiece = 16383;

// Marks where the readers of the text as it stands take secret text, each
// following a value's continuations as ini_get_string does: in pieces of
// ini_syntax::kLineMax characters (this build's readers) and of
// kOtherBuildPiece.
void MarkReadings(std::string_view text, Marks* marks) {
  for (size_t piece_size : {ini_syntax::kLineMax, kOtherBuildPiece}) {
    for (size_t at = 0; at < text.size();) {
      const std::string_view piece = ini_syntax::FirstPiece(text.substr(at), piece_size);
      const size_t value = PieceSecretValue(piece);
      if (value != npos) {
        (*marks)[at + value] |= kSecretFrom;
        FollowValue(text, at, piece, marks);
      }
      at += piece.size();
    }
  }
}

// The marks of every reading of a text: as it stands, and as stored without
// its carriage returns, each kept character mapped back to its place.
Marks MarkText(std::string_view text) {
  Marks marks(text.size() + 1, 0);
  MarkReadings(text, &marks);
  if (text.find('\r') == npos) return marks;
  std::string kept;
  std::vector<size_t> origin;
  kept.reserve(text.size());
  origin.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    kept.push_back(text[i]);
    origin.push_back(i);
  }
  Marks kept_marks(kept.size() + 1, 0);
  MarkReadings(kept, &kept_marks);
  for (size_t j = 0; j < kept_marks.size(); ++j)
    if ((kept_marks[j] & kSecretFrom) != 0) marks[j < origin.size() ? origin[j] : text.size()] |= kSecretFrom;
  return marks;
}

// The secret values of the text from offset from on, as offsets into text.
std::vector<Range> ValuesFrom(std::string_view text, size_t from) {
  const Marks marks = MarkText(text);
  std::vector<Range> values;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == npos ? text.size() : lf;
    size_t content = end;  // the line without its LF and a CR before it
    if (content > at && text[content - 1] == '\r') --content;
    if (end >= from) {
      for (size_t i = std::max(at, from); i < content; ++i) {
        if ((marks[i] & kSecretFrom) != 0) {
          values.push_back({i, content});
          break;
        }
      }
    }
    at = end + 1;
  }
  return values;
}

}  // namespace

bool IsSecretKeyName(std::string_view name) {
  return ini_syntax::SameName(name, "SysWord") || HoldsPass(name);
}

size_t SecretValueStart(std::string_view line) {
  const Marks marks = MarkText(line);
  // Values that go on start past the first secret value of the line.
  for (size_t i = 0; i < marks.size(); ++i)
    if ((marks[i] & kSecretFrom) != 0) return i;
  return npos;
}

std::vector<Range> SecretValues(std::string_view text, std::string_view before) {
  if (before.empty()) return ValuesFrom(text, 0);
  const std::string whole = std::string(before) + std::string(text);
  std::vector<Range> values = ValuesFrom(whole, before.size());
  for (Range& value : values) {
    value.begin -= before.size();
    value.end -= before.size();
  }
  return values;
}

const Range* FirstTouching(const std::vector<Range>& values, size_t begin, size_t end) {
  // The values lie in order and apart: the first that ends after begin is
  // the only one that may begin before end.
  auto it = std::partition_point(values.begin(), values.end(),
                                 [begin](const Range& value) { return value.end <= begin; });
  return it != values.end() && it->begin < end ? &*it : nullptr;
}

std::string ShownPart(std::string_view text, size_t begin, size_t end, const std::vector<Range>& values) {
  const Range* secret = FirstTouching(values, begin, end);
  if (secret == nullptr) return std::string(text.substr(begin, end - begin));
  const size_t shown = secret->begin > begin ? secret->begin - begin : 0;
  return std::string(text.substr(begin, shown)) + kShown;
}

std::string MaskSecretValues(std::string_view text, std::string_view before) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const Range& value : SecretValues(text, before)) {
    out.append(text.substr(at, value.begin - at));
    out.append(kShown);
    at = value.end;
  }
  out.append(text.substr(at));
  return out;
}

bool TouchesSecret(std::string_view text, size_t begin, size_t end) {
  return FirstTouching(ValuesFrom(text, 0), begin, end) != nullptr;
}

size_t KeySecretStart(std::string_view key) {
  const std::string line = "  " + std::string(key) + "=";
  const size_t start = SecretValueStart(line);
  size_t from = start == npos ? npos : (start <= 2 ? 0 : start - 2);
  if (HoldsPass(key)) {
    // What follows the key name's delimiter is stored as the value.
    const size_t name = key.find_first_not_of(" \t");
    const size_t delimiter = name == npos ? npos : key.find_first_of("=\t\r\n", name);
    from = std::min(from, delimiter == npos ? key.size() : delimiter + 1);
  }
  return from == npos ? npos : std::min(from, key.size());
}

size_t ValueSecretStart(std::string_view key, std::string_view value) {
  if (KeySecretStart(key) != npos) return 0;
  const std::string line = "  " + std::string(key) + "=" + std::string(value);
  const size_t start = SecretValueStart(line);
  if (start == npos) return npos;
  const size_t value_at = line.size() - value.size();
  return start <= value_at ? 0 : start - value_at;
}

std::string LoggableKey(std::string_view key) {
  const size_t start = KeySecretStart(key);
  if (start == npos || start >= key.size()) return std::string(key);
  return std::string(key.substr(0, start)) + kShown;
}

}  // namespace ini_secrets
