// Secret ini values as the ini layer reads them, and their masked form.
#include "runtime/ini_secrets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/ini_syntax.h"

namespace ini_secrets {

namespace {

constexpr size_t npos = std::string_view::npos;

// The piece sizes of the readers (runtime/ini_syntax.h).
constexpr size_t kPieceSizes[] = {ini_syntax::kGetStringPiece, ini_syntax::kPiece};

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

// SecretValueStart over the text as it stands, for both piece sizes.
size_t ReadingStart(std::string_view text) {
  size_t best = npos;
  for (size_t piece_size : kPieceSizes) {
    for (size_t at = 0; at < text.size();) {
      const std::string_view piece = ini_syntax::FirstPiece(text.substr(at), piece_size);
      const size_t value = PieceSecretValue(piece);
      if (value != npos) {
        // Any later piece begins past this one's value.
        best = std::min(best, at + value);
        break;
      }
      at += piece.size();
    }
  }
  return best;
}

}  // namespace

bool IsSecretKeyName(std::string_view name) {
  return ini_syntax::SameName(name, "SysWord") || HoldsPass(name);
}

size_t SecretValueStart(std::string_view line) {
  size_t best = ReadingStart(line);
  if (line.find('\r') == npos) return best;
  // The line as stored without its carriage returns, each of its characters
  // mapped back to its place in the line.
  std::string kept;
  std::vector<size_t> origin;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') continue;
    kept.push_back(line[i]);
    origin.push_back(i);
  }
  const size_t start = ReadingStart(kept);
  if (start != npos) best = std::min(best, start < origin.size() ? origin[start] : line.size());
  return best;
}

std::vector<Range> SecretValues(std::string_view text) {
  std::vector<Range> values;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t start = SecretValueStart(text.substr(at, end - at));
    if (start < line.size()) values.push_back({at + start, at + line.size()});
    at = end + 1;
  }
  return values;
}

std::string MaskSecretValues(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const Range& value : SecretValues(text)) {
    out.append(text.substr(at, value.begin - at));
    out.append(kShown);
    at = value.end;
  }
  out.append(text.substr(at));
  return out;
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
