// The configured servers' names: their last addresses, the rule of their
// look-ups, and the notes that pass to a successor.
#include "protocol/server_names.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "protocol/byteorder.h"
#include "protocol/chan_config.h"
#include "protocol/proto_times.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/namelookup.h"

namespace {

// What the resolver last gave for a configured server's name.
struct ServerNameMemory {
  std::vector<in_addr_t> addresses;  // the last answer (network order)
  int64_t asked_ms = 0;              // when the last look-up began
  bool unanswered = false;           // that look-up went unanswered
  bool asking = false;               // its look-up waits for its answer now
};

std::map<std::string, ServerNameMemory> g_names;
// While StandingServerAddresses objects live: the earliest start of a
// look-up whose answer stands (INT64_MAX: none lives).
int64_t g_standing_since = INT64_MAX;

bool IsDotted(const char* value) {
  in_addr dotted{};
  return inet_pton(AF_INET, value, &dotted) == 1;
}

// The configured servers ("Server1", "Server2", ... while they exist) given
// by name, as master.ini has them now.
std::set<std::string> ConfiguredNames() {
  std::set<std::string> names;
  for (int i = 1;; ++i) {
    char key[32];
    char value[kServerNameBytes];
    snprintf(key, sizeof key, "Server%d", i);
    if (!ChanConfigText(SERVER_SECTION, key, value, sizeof value)) break;
    if (value[0] != '\0' && !IsDotted(value)) names.insert(value);
  }
  return names;
}

void PutWord(std::string* out, size_t offset, uint32_t value) {
  PktPutU32(reinterpret_cast<uint8_t*>(out->data()) + offset, value);
}

// The addresses as a log shows them ("192.0.2.3, 192.0.2.4").
std::string DottedList(const std::vector<in_addr_t>& addresses) {
  std::string text;
  for (in_addr_t address : addresses) {
    in_addr a{};
    a.s_addr = address;
    if (!text.empty()) text += ", ";
    text += DottedAddress(a);
  }
  return text;
}

// Marks the name's look-up as waiting for its answer while the object
// lives (ServerAddressesSettled).
class Asking {
 public:
  explicit Asking(ServerNameMemory* known) : known_(known) { known_->asking = true; }
  ~Asking() { known_->asking = false; }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

 private:
  ServerNameMemory* known_;
};

}  // namespace

std::vector<in_addr_t> AddressesOfServer(const char* key, const char* value, bool secret) {
  in_addr dotted{};
  if (inet_pton(AF_INET, value, &dotted) == 1) return {dotted.s_addr};
  auto it = g_names.find(value);
  // A check made during another look-up's wait uses what stands, as does
  // one that asks for it for a name looked up late enough.
  if (LookupInProgress()) return it != g_names.end() ? it->second.addresses : std::vector<in_addr_t>();
  if (it != g_names.end() && it->second.asked_ms >= g_standing_since) return it->second.addresses;
  const int64_t now = ProtoNowMs();
  if (it != g_names.end() && it->second.unanswered && now - it->second.asked_ms < kUnansweredNamePauseMs)
    return it->second.addresses;
  ServerNameMemory& known = g_names[value];
  // From here on a check made during the look-up's wait finds it begun.
  const ServerNameMemory before = known;
  known.asked_ms = now;
  const char* shown = secret ? ini_secrets::kShown : value;
  std::vector<in_addr> found;
  int error = 0;
  const int64_t began = now;
  LookupResult result;
  {
    Asking asking(&known);
    result = LookupHostAddresses(value, &found, &error);
  }
  switch (result) {
    case LookupResult::kFound:
      known.addresses.clear();
      for (const in_addr& a : found) known.addresses.push_back(a.s_addr);
      known.unanswered = false;
      {
        const std::string answer =
            secret ? std::to_string(known.addresses.size()) + " address(es)" : DottedList(known.addresses);
        log_printf(3, "%s: configured server %s=%s looked up in %ld ms: %s\n", "IsConfiguredServer", key,
                   shown, static_cast<long>(ProtoNowMs() - began), answer.c_str());
      }
      break;
    case LookupResult::kNotFound:
      if (error == EAI_AGAIN || error == EAI_SYSTEM) {
        // No name server reached, or the look-up could not be made: as no
        // answer.
        known.unanswered = true;
        log_printf(1, "%s: configured server %s=%s does not resolve now: %s%s\n", "IsConfiguredServer", key,
                   shown, gai_strerror(error), known.addresses.empty() ? "" : "; its last addresses stand");
        break;
      }
      log_printf(1, "%s: configured server %s=%s does not resolve: %s\n", "IsConfiguredServer", key, shown,
                 gai_strerror(error));
      known.addresses.clear();
      known.unanswered = false;
      break;
    case LookupResult::kNoAnswer:
      known.unanswered = true;
      log_printf(1, "%s: configured server %s=%s: no answer from the resolver within %ld ms%s\n",
                 "IsConfiguredServer", key, shown, static_cast<long>(kLookupLimitMs),
                 known.addresses.empty() ? "" : "; its last addresses stand");
      break;
    case LookupResult::kBusy:
      // Not asked (another look-up began meanwhile): as before.
      known = before;
      break;
  }
  return known.addresses;
}

StandingServerAddresses::StandingServerAddresses(int64_t asked_since) : outer_since_(g_standing_since) {
  g_standing_since = std::min(g_standing_since, asked_since);
}

StandingServerAddresses::~StandingServerAddresses() { g_standing_since = outer_since_; }

bool ServerAddressesSettled(const char* value) {
  if (IsDotted(value)) return true;
  auto it = g_names.find(value);
  if (it == g_names.end() || it->second.asking || !it->second.unanswered) return false;
  return ProtoNowMs() - it->second.asked_ms < kUnansweredNamePauseMs;
}

std::string FormatServerNameNotes(const std::vector<ServerNameNote>& notes) {
  const size_t count = std::min<size_t>(notes.size(), kServerNameNotesMost);
  std::string out(sizeof(ServerNameNotesHeader) + count * sizeof(ServerNameNoteRecord), '\0');
  PutWord(&out, offsetof(ServerNameNotesHeader, magic), kServerNameNotesMagic);
  PutWord(&out, offsetof(ServerNameNotesHeader, count), static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const ServerNameNote& note = notes[i];
    const size_t at = sizeof(ServerNameNotesHeader) + i * sizeof(ServerNameNoteRecord);
    const size_t length = std::min(strnlen(note.name.c_str(), note.name.size()), kServerNameBytes - 1);
    memcpy(out.data() + at + offsetof(ServerNameNoteRecord, name), note.name.data(), length);
    const size_t addresses = std::min(note.addresses.size(), kLookupAddressesMost);
    PutWord(&out, at + offsetof(ServerNameNoteRecord, asked_age_ms),
            std::min(note.asked_age_ms, kServerNameAgeMost));
    PutWord(&out, at + offsetof(ServerNameNoteRecord, flags), note.unanswered ? kServerNameUnanswered : 0);
    PutWord(&out, at + offsetof(ServerNameNoteRecord, count), static_cast<uint32_t>(addresses));
    for (size_t k = 0; k < addresses; ++k)
      PutWord(&out, at + offsetof(ServerNameNoteRecord, addresses) + k * sizeof(uint32_t),
              ntohl(note.addresses[k]));
  }
  return out;
}

bool ParseServerNameNotes(const uint8_t* bytes, size_t size, std::vector<ServerNameNote>* notes) {
  notes->clear();
  if (bytes == nullptr || size < sizeof(ServerNameNotesHeader)) return false;
  const uint32_t count = PktGetU32(bytes + offsetof(ServerNameNotesHeader, count));
  if (PktGetU32(bytes + offsetof(ServerNameNotesHeader, magic)) != kServerNameNotesMagic ||
      count > kServerNameNotesMost ||
      size != sizeof(ServerNameNotesHeader) + static_cast<size_t>(count) * sizeof(ServerNameNoteRecord))
    return false;
  std::vector<ServerNameNote> read;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record =
        bytes + sizeof(ServerNameNotesHeader) + static_cast<size_t>(i) * sizeof(ServerNameNoteRecord);
    const char* name = reinterpret_cast<const char*>(record + offsetof(ServerNameNoteRecord, name));
    const size_t length = strnlen(name, kServerNameBytes);
    // A name of 1 to 255 characters, and nothing but NUL bytes after it.
    if (length == 0 || length == kServerNameBytes ||
        std::any_of(name + length, name + kServerNameBytes, [](char c) { return c != '\0'; }))
      return false;
    const uint32_t age = PktGetU32(record + offsetof(ServerNameNoteRecord, asked_age_ms));
    const uint32_t flags = PktGetU32(record + offsetof(ServerNameNoteRecord, flags));
    const uint32_t addresses = PktGetU32(record + offsetof(ServerNameNoteRecord, count));
    if (age > kServerNameAgeMost || (flags & ~kServerNameUnanswered) != 0 ||
        addresses > kLookupAddressesMost || PktGetU32(record + offsetof(ServerNameNoteRecord, reserved)) != 0)
      return false;
    ServerNameNote note;
    note.name.assign(name, length);
    note.asked_age_ms = age;
    note.unanswered = (flags & kServerNameUnanswered) != 0;
    for (size_t k = 0; k < kLookupAddressesMost; ++k) {
      const uint32_t word =
          PktGetU32(record + offsetof(ServerNameNoteRecord, addresses) + k * sizeof(uint32_t));
      if (k < addresses)
        note.addresses.push_back(htonl(word));
      else if (word != 0)
        return false;
    }
    read.push_back(std::move(note));
  }
  *notes = std::move(read);
  return true;
}

std::string ServerNameNotesSave(void) {
  const int64_t now = ProtoNowMs();
  std::vector<ServerNameNote> notes;
  // (Servers given by address alone: nothing to write, master.ini not read.)
  if (g_names.empty()) return FormatServerNameNotes(notes);
  for (const std::string& name : ConfiguredNames()) {
    auto it = g_names.find(name);
    if (it == g_names.end() || notes.size() == kServerNameNotesMost) continue;
    ServerNameNote note;
    note.name = name;
    note.addresses = it->second.addresses;
    note.asked_age_ms =
        static_cast<uint32_t>(std::clamp<int64_t>(now - it->second.asked_ms, 0, kServerNameAgeMost));
    note.unanswered = it->second.unanswered;
    notes.push_back(std::move(note));
  }
  return FormatServerNameNotes(notes);
}

bool ServerNameNotesLoad(const uint8_t* bytes, size_t size) {
  std::vector<ServerNameNote> notes;
  if (!ParseServerNameNotes(bytes, size, &notes)) return false;
  if (notes.empty()) return true;
  const std::set<std::string> configured = ConfiguredNames();
  const int64_t now = ProtoNowMs();
  for (const ServerNameNote& note : notes) {
    if (configured.count(note.name) == 0 || g_names.count(note.name) != 0) continue;
    ServerNameMemory& known = g_names[note.name];
    known.addresses = note.addresses;
    known.asked_ms = now - note.asked_age_ms;
    known.unanswered = note.unanswered;
  }
  return true;
}
