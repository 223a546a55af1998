// The credentials a control packet may carry, and how the log shows them:
// the one place that decides which field bytes no log line, trace or byte
// dump may show, for the decoder, the raw receive dump and the encoder.
//
// Secret are: the job password (field 121); the message of an "Advanced
// remote exec" request (field 76, "--runas user%password ..."); the value of
// an ini key that holds a password, both in the INI function (field 132
// when field 131 names such a key) and in a "Set ini value" request (the
// value word of field 76, "file section key value"), and the part of such a
// key that the ini layer would store as value (IsSecretIniKey,
// LoggableIniKey); and the answer to a
// "Get ini value" or "Set ini value" request for such a key (the handler
// marks it, SecretOutgoingMessage). Job profiles (field 150) are shown with
// the values of their password keys masked (decoder.cc).
//
// Process-wide state (the outgoing mark), single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The text shown in place of a secret.
inline constexpr char kSecretShown[] = "********";

// Whether an ini key names a password: a key the ini layer stores as
// "SysWord" (a BEL taken for the blank it stands for, leading and trailing
// blanks and tabs and anything from a '=', tab, CR or LF on cut off, as
// runtime/ini_syntax.h reads a key name; any case), or any key whose text
// holds "pass", without regard to case.
bool IsSecretIniKey(std::string_view key);

// The form of an ini key that the log may show: a password key that holds a
// '=', tab, CR or LF after its name (the rest of it would become part of the
// stored value) with that rest masked; any other key as it stands.
std::string LoggableIniKey(std::string_view key);

// The bytes of a field that are secret: offset and length within the field's
// data (length 0: none; a length past the data's end means "to its end").
struct SecretSpan {
  size_t offset = 0;
  size_t length = 0;
};

// The secret part of field `number` (data: its bytes, up to their first NUL
// or end) in a packet of the group ('R', 'A', 'I') and type; ini_key is the
// text of the packet's field 131 (empty when it has none).
SecretSpan FieldSecret(char group, int type, uint32_t number, std::string_view data,
                       std::string_view ini_key);

// The text with its secret span replaced by kSecretShown.
std::string MaskSpan(std::string_view text, SecretSpan span);

// The form of a "Get ini value" or "Set ini value" request text (field 76 of
// request type 48 or 49) that the log may show: the value of a password key
// masked. Other types' texts come back unchanged.
std::string LoggableIniRequest(int type, std::string_view text);

// Marks the message (field 76) of every packet built while the object lives
// as secret: the encoder and the acknowledgement senders log kSecretShown
// instead, and the byte dump leaves the field out. Scopes nest.
class SecretOutgoingMessage {
 public:
  SecretOutgoingMessage();
  ~SecretOutgoingMessage();
  SecretOutgoingMessage(const SecretOutgoingMessage&) = delete;
  SecretOutgoingMessage& operator=(const SecretOutgoingMessage&) = delete;
};

// True while a SecretOutgoingMessage lives.
bool OutgoingMessageIsSecret(void);
