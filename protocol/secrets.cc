// Which bytes of a control packet are credentials, and their masked form.
#include "protocol/secrets.h"

#include <strings.h>

#include <string>

#include "protocol/packet.h"
#include "runtime/records.h"

namespace {

constexpr uint32_t kMessageField = 76;
constexpr uint32_t kPasswordField = 121;
constexpr uint32_t kIniStringField = 132;

int g_secret_outgoing = 0;

// The start and end of the word `index` (0-based) of a text of words
// separated by blanks; false when the text has fewer words.
bool WordBounds(std::string_view text, size_t index, size_t* start, size_t* end) {
  size_t at = 0;
  for (size_t n = 0;; ++n) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return false;
    size_t stop = text.find(' ', at);
    if (stop == std::string_view::npos) stop = text.size();
    if (n == index) {
      *start = at;
      *end = stop;
      return true;
    }
    at = stop;
  }
}

}  // namespace

bool IsSecretIniKey(std::string_view key) {
  std::string text(key);
  // A blank inside a key travels as BEL.
  for (char& c : text)
    if (c == '\a') c = ' ';
  if (strcasecmp(text.c_str(), "SysWord") == 0) return true;
  for (size_t i = 0; i + 4 <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, "pass", 4) == 0) return true;
  return false;
}

SecretSpan FieldSecret(char group, int type, uint32_t number, std::string_view data,
                       std::string_view ini_key) {
  const SecretSpan all{0, std::string_view::npos};
  if (number == kPasswordField) return all;
  if (number == kIniStringField && IsSecretIniKey(ini_key)) return all;
  if (number != kMessageField || group != PKT_GROUP_REQUEST) return {};
  if (type == RQ_ADVANCED_REMOTE_EXEC) return all;
  if (type != RQ_SET_INI_VALUE) return {};
  // "file section key value": everything from the value word on.
  size_t key_start = 0, key_end = 0, value_start = 0, value_end = 0;
  if (!WordBounds(data, 2, &key_start, &key_end) || !WordBounds(data, 3, &value_start, &value_end)) return {};
  if (!IsSecretIniKey(data.substr(key_start, key_end - key_start))) return {};
  return {value_start, std::string_view::npos};
}

std::string MaskSpan(std::string_view text, SecretSpan span) {
  if (span.length == 0 || span.offset > text.size()) return std::string(text);
  std::string out(text.substr(0, span.offset));
  out += kSecretShown;
  if (span.length < text.size() - span.offset) out += text.substr(span.offset + span.length);
  return out;
}

std::string LoggableIniRequest(int type, std::string_view text) {
  return MaskSpan(text, FieldSecret(PKT_GROUP_REQUEST, type, kMessageField, text, {}));
}

SecretOutgoingMessage::SecretOutgoingMessage() { ++g_secret_outgoing; }
SecretOutgoingMessage::~SecretOutgoingMessage() { --g_secret_outgoing; }

bool OutgoingMessageIsSecret(void) { return g_secret_outgoing > 0; }
