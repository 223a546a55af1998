// The credentials a control packet may carry, and how the log shows them:
// the one place that decides which field bytes no log line, trace or byte
// dump may show, for the decoder, the raw receive dump and the encoder.
//
// Secret are: the job password (field 121); the message of an "Advanced
// remote exec" request (field 76, "--runas user%password ..."); the value of
// an ini key that holds a password, both in the INI function (fields 132 and
// 133, the string or number to write or the default to read, whatever their
// type) and in a "Set ini value" request (the value word of field 76, "file
// section key value"), and the part of such a key that the ini layer would
// store as value (field 131, or the key word); and the answers that carry
// such a value (the handler marks them, SecretOutgoingField). Which ini keys
// and values are secrets is decided as the ini layer reads them
// (runtime/ini_secrets.h), the whole key and every way a long line is cut
// into pieces; job profiles (field 150) are shown with their secret values
// masked by the same rules (ini_secrets::MaskSecretValues).
//
// Process-wide state (the outgoing marks), single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/ini_secrets.h"

// The text shown in place of a secret.
inline constexpr const char* kSecretShown = ini_secrets::kShown;

// Whether an ini key handed to the ini layer's writers names a password (a
// BEL taken for the blank it stands for): a key the ini layer stores as
// "SysWord" or as a name holding "pass", read as runtime/ini_secrets.h reads
// it (the whole key, leading blanks and tabs skipped, every piece of the
// line it is written on), or any key whose text holds "pass", without regard
// to case.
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
// whole text of the packet's field 131 (empty when it has none).
SecretSpan FieldSecret(char group, int type, uint32_t number, std::string_view data,
                       std::string_view ini_key);

// The text with its secret span replaced by kSecretShown.
std::string MaskSpan(std::string_view text, SecretSpan span);

// The form of a "Get ini value" or "Set ini value" request text (field 76 of
// request type 48 or 49) that the log may show: the value of a password key
// masked, also in a request the handler refuses (words separated otherwise
// than by single blanks, too many or too few). Other types' texts come back
// unchanged.
std::string LoggableIniRequest(int type, std::string_view text);

// Marks field `number` (the message, 76, unless told) of every packet built
// while the object lives as secret: the encoder and the acknowledgement
// senders log kSecretShown instead, and the byte dump leaves the field out.
// Scopes nest.
class SecretOutgoingField {
 public:
  explicit SecretOutgoingField(uint32_t number = 76);
  ~SecretOutgoingField();
  SecretOutgoingField(const SecretOutgoingField&) = delete;
  SecretOutgoingField& operator=(const SecretOutgoingField&) = delete;

 private:
  uint32_t number_;
};

// True while a SecretOutgoingField of that field lives.
bool OutgoingFieldIsSecret(uint32_t number);
// True while the message (field 76) is marked secret.
inline bool OutgoingMessageIsSecret(void) { return OutgoingFieldIsSecret(76); }
