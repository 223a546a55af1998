// The configured servers' names: their last addresses, the rule of their
// look-ups, and the notes that pass to a successor.
#include "protocol/server_names.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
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
  int64_t asked_ms = 0;              // when the last look-up that ended began
  int64_t answered_ms = 0;           // when it ended (for a note taken over: when it began)
  bool unanswered = false;           // that look-up went unanswered
  bool noted = false;                // a look-up has ended, or a note was taken over
  // When a look-up of it could not be begun last, since the last that was
  // (INT64_MIN: none).
  int64_t not_begun_ms = INT64_MIN;
  // Its look-up on its way now, when its copy was started (its query goes
  // out from then on), and what its log line shows of it.
  std::unique_ptr<AddressLookUp> on_its_way;
  int64_t asking_ms = 0;
  std::string key;
  bool secret = false;
};

std::map<std::string, ServerNameMemory> g_names;
// The answers taken so far (ServerNameAnswers).
uint64_t g_answers = 0;

bool IsDotted(const char* value) {
  in_addr dotted{};
  return inet_pton(AF_INET, value, &dotted) == 1;
}

// The configured servers given by name, as master.ini has them now.
std::set<std::string> ConfiguredNames() {
  std::set<std::string> names;
  for (const ConfiguredServerEntry& e : ConfiguredServerEntries())
    if (!e.value.empty() && !IsDotted(e.value.c_str())) names.insert(e.value);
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

// Whether the name's last addresses stand without a look-up: its last
// look-up went unanswered within its pause, and none is on its way.
bool StandsUnasked(const ServerNameMemory& known, int64_t now) {
  return known.noted && known.unanswered && known.on_its_way == nullptr &&
         now - known.asked_ms < kUnansweredNamePauseMs;
}

// Whether the name has an answer of a look-up that began at or after
// `since`. A look-up that went unanswered gave none: its last addresses
// stand only while StandsUnasked says so.
bool AnsweredSince(const ServerNameMemory& known, int64_t since) {
  return known.noted && !known.unanswered && known.asked_ms >= since;
}

bool Holds(const std::vector<in_addr_t>& addresses, in_addr_t address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// When the name is due for a look-up by the rule (ProtoNowMs; INT64_MIN:
// never asked; INT64_MAX: its look-up is on its way).
int64_t DueAt(const ServerNameMemory& known) {
  if (known.on_its_way != nullptr) return INT64_MAX;
  int64_t due = INT64_MIN;
  if (known.noted)
    due = known.unanswered ? known.asked_ms + kUnansweredNamePauseMs : known.answered_ms + kNameAskedOnceInMs;
  if (known.not_begun_ms != INT64_MIN) due = std::max(due, known.not_begun_ms + kNameAskedOnceInMs);
  return due;
}

// Whether the rule lets the name be asked now.
bool Due(const std::map<std::string, ServerNameMemory>::const_iterator& it, int64_t now) {
  return it == g_names.end() || DueAt(it->second) <= now;
}

// Begins the look-up of the configured server's name (its key and value as
// master.ini has them), without waiting, as one of those begun at `began`.
// One whose copy cannot be started asked nothing: the name is due again a
// second later.
void BeginLookUp(const ConfiguredServerEntry& server, const LookupStart& began) {
  ServerNameMemory& known = g_names[server.value];
  known.key = server.key;
  known.secret = server.secret;
  auto lookup = std::make_unique<AddressLookUp>(server.value, began);
  if (const int error = lookup->start_error()) {
    if (known.not_begun_ms == INT64_MIN)
      log_printf(
          1, "%s: cannot ask the resolver for configured server %s now: %s; asked again at a later check\n",
          "IsConfiguredServer", server.key.c_str(), strerror(error));
    known.not_begun_ms = ProtoNowMs();
    return;
  }
  known.not_begun_ms = INT64_MIN;
  known.on_its_way = std::move(lookup);
  known.asking_ms = ProtoNowMs();
  log_printf(4, "%s: asking the resolver for %s\n", "IsConfiguredServer", server.key.c_str());
}

// Begins, all at once, the look-ups of the names among the servers that the
// rule lets be asked now.
void BeginDue(const std::vector<ConfiguredServerEntry>& servers, int64_t now) {
  const LookupStart began = LookupStartNow();
  for (const ConfiguredServerEntry& server : servers) {
    if (server.value.empty() || IsDotted(server.value.c_str())) continue;
    if (Due(g_names.find(server.value), now)) BeginLookUp(server, began);
  }
}

// Takes the answer of the name's ended look-up: what the rule makes of it,
// logged.
void TakeAnswer(const std::string& name, ServerNameMemory* known) {
  std::vector<in_addr> found;
  int error = 0;
  const AddressLookUp& lookup = *known->on_its_way;
  const LookupResult result = lookup.Result(&found, &error);
  const char* key = known->key.c_str();
  const char* shown = known->secret ? ini_secrets::kShown : name.c_str();
  known->asked_ms = lookup.began_ms();
  known->answered_ms = lookup.ended_ms();
  known->noted = true;
  const int64_t took = lookup.ended_ms() - lookup.began_ms();
  switch (result) {
    case LookupResult::kFound: {
      known->addresses.clear();
      for (const in_addr& a : found) known->addresses.push_back(a.s_addr);
      known->unanswered = false;
      const std::string answer = known->secret ? std::to_string(known->addresses.size()) + " address(es)"
                                               : DottedList(known->addresses);
      log_printf(3, "%s: configured server %s=%s looked up in %ld ms: %s\n", "IsConfiguredServer", key, shown,
                 static_cast<long>(took), answer.c_str());
      break;
    }
    case LookupResult::kNotFound:
      if (error == EAI_AGAIN || error == EAI_SYSTEM) {
        // No name server reached, or the look-up could not be made: as no
        // answer.
        known->unanswered = true;
        log_printf(1, "%s: configured server %s=%s does not resolve now: %s%s\n", "IsConfiguredServer", key,
                   shown, gai_strerror(error), known->addresses.empty() ? "" : "; its last addresses stand");
        break;
      }
      log_printf(1, "%s: configured server %s=%s does not resolve: %s\n", "IsConfiguredServer", key, shown,
                 gai_strerror(error));
      known->addresses.clear();
      known->unanswered = false;
      break;
    case LookupResult::kNoAnswer:
    case LookupResult::kBusy:
      known->unanswered = true;
      log_printf(1, "%s: configured server %s=%s: no answer from the resolver within %ld ms%s\n",
                 "IsConfiguredServer", key, shown, static_cast<long>(kLookupLimitMs),
                 known->addresses.empty() ? "" : "; its last addresses stand");
      break;
  }
  known->on_its_way.reset();
  ++g_answers;
}

// Takes the answers of the ended look-ups among those on their way.
bool TakeEnded() {
  bool ended = false;
  for (auto& [name, known] : g_names) {
    if (known.on_its_way == nullptr || !known.on_its_way->Collect()) continue;
    TakeAnswer(name, &known);
    ended = true;
  }
  return ended;
}

}  // namespace

std::vector<ConfiguredServerEntry> ConfiguredServerEntries(void) {
  std::vector<ConfiguredServerEntry> servers;
  for (int i = 1;; ++i) {
    char key[32];
    char value[kServerNameBytes];
    bool secret = false;
    snprintf(key, sizeof key, "Server%d", i);
    if (!ChanConfigText(SERVER_SECTION, key, value, sizeof value, &secret)) break;
    servers.push_back(ConfiguredServerEntry{key, value, secret});
  }
  return servers;
}

std::vector<in_addr_t> AddressesOfServers(const std::vector<ConfiguredServerEntry>& servers,
                                          NameLookUps lookups) {
  // A check made during another look-up's wait begins none and waits for
  // none: the addresses that stand.
  if (!LookupWaitedFor()) {
    TakeEnded();
    if (lookups == NameLookUps::kAwait) {
      BeginDue(servers, ProtoNowMs());
      std::vector<AddressLookUp*> on_their_way;
      for (const ConfiguredServerEntry& server : servers) {
        auto it = g_names.find(server.value);
        if (it != g_names.end() && it->second.on_its_way != nullptr)
          on_their_way.push_back(it->second.on_its_way.get());
      }
      if (!on_their_way.empty()) {
        AwaitAddressLookUps(on_their_way);
        TakeEnded();
      }
    }
  }
  std::vector<in_addr_t> addresses;
  for (const ConfiguredServerEntry& server : servers) {
    in_addr dotted{};
    if (inet_pton(AF_INET, server.value.c_str(), &dotted) == 1) {
      addresses.push_back(dotted.s_addr);
      continue;
    }
    auto it = g_names.find(server.value);
    if (it != g_names.end())
      addresses.insert(addresses.end(), it->second.addresses.begin(), it->second.addresses.end());
  }
  return addresses;
}

ServerJudgment JudgeServerPeer(const std::vector<ConfiguredServerEntry>& servers, in_addr_t peer,
                               int64_t arrived, bool begin) {
  ServerJudgment judgment;
  if (servers.empty()) {
    judgment.verdict = ServerVerdict::kAdmitted;
    return judgment;
  }
  // (A check inside another look-up's wait begins none: the first wait
  // after it does.)
  const bool nested = LookupWaitedFor();
  const int64_t now = ProtoNowMs();
  std::vector<const ConfiguredServerEntry*> waits_for;
  for (const ConfiguredServerEntry& server : servers) {
    if (server.value.empty()) continue;
    in_addr dotted{};
    if (inet_pton(AF_INET, server.value.c_str(), &dotted) == 1) {
      if (dotted.s_addr == peer) {
        judgment.verdict = ServerVerdict::kAdmitted;
        return judgment;
      }
      continue;
    }
    auto it = g_names.find(server.value);
    if (it != g_names.end() && (AnsweredSince(it->second, arrived) || StandsUnasked(it->second, now))) {
      if (Holds(it->second.addresses, peer)) {
        judgment.verdict = ServerVerdict::kAdmitted;
        return judgment;
      }
      continue;
    }
    waits_for.push_back(&server);
  }
  if (waits_for.empty()) {
    judgment.verdict = ServerVerdict::kRefused;
    return judgment;
  }
  judgment.verdict = ServerVerdict::kWaiting;
  const LookupStart began = LookupStartNow();
  for (const ConfiguredServerEntry* server : waits_for) {
    auto it = g_names.find(server->value);
    if (!nested && begin && Due(it, now)) {
      BeginLookUp(*server, began);
      it = g_names.find(server->value);
    }
    if (it == g_names.end()) continue;
    if (it->second.on_its_way != nullptr && Holds(it->second.addresses, peer))
      judgment.own_name_on_its_way = true;
    // (One not begun, or not due yet: due later.)
    if (!nested && begin) judgment.due_ms = std::min(judgment.due_ms, DueAt(it->second));
  }
  return judgment;
}

HeldNames AskHeldNamesAgain(const std::vector<ConfiguredServerEntry>& servers, in_addr_t peer,
                            int64_t arrived, bool begin) {
  HeldNames held;
  if (servers.empty()) {
    held.fresh = true;
    return held;
  }
  // (A dotted address admits it for good: no answer can refuse it.)
  for (const ConfiguredServerEntry& server : servers) {
    in_addr dotted{};
    if (inet_pton(AF_INET, server.value.c_str(), &dotted) == 1 && dotted.s_addr == peer) {
      held.fresh = true;
      return held;
    }
  }
  const bool asking = begin && !LookupWaitedFor();
  const int64_t now = ProtoNowMs();
  // (Taken once a look-up begins: the waits judge the connection held at
  // every turn.)
  std::optional<LookupStart> began;
  for (const ConfiguredServerEntry& server : servers) {
    if (server.value.empty() || IsDotted(server.value.c_str())) continue;
    auto it = g_names.find(server.value);
    if (it == g_names.end() || !Holds(it->second.addresses, peer)) continue;
    const ServerNameMemory& known = it->second;
    if (StandsUnasked(known, now) ||
        (AnsweredSince(known, arrived) && now - known.answered_ms < kNameAskedOnceInMs))
      held.fresh = true;
    if (asking && Due(it, now)) {
      if (!began) began = LookupStartNow();
      BeginLookUp(server, *began);
    }
    if (known.on_its_way != nullptr) held.asked = true;
    held.due_ms = std::min(held.due_ms, DueAt(known));
  }
  return held;
}

bool CollectServerNameLookUps(void) { return !LookupWaitedFor() && TakeEnded(); }

int64_t ServerNameLookUpsToPoll(std::vector<pollfd>* fds) {
  int64_t earliest = INT64_MAX;
  if (LookupWaitedFor()) return earliest;
  for (const auto& [name, known] : g_names) {
    if (known.on_its_way == nullptr || known.on_its_way->fd() < 0) continue;
    fds->push_back(pollfd{known.on_its_way->fd(), POLLIN, 0});
    earliest = std::min(earliest, known.on_its_way->look_again_ms());
  }
  return earliest;
}

uint64_t ServerNameAnswers(void) { return g_answers; }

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
  // The answers that have come count.
  if (!LookupWaitedFor()) TakeEnded();
  const int64_t now = ProtoNowMs();
  std::vector<ServerNameNote> notes;
  // (Servers given by address alone: nothing to write, master.ini not read.)
  if (g_names.empty()) return FormatServerNameNotes(notes);
  for (const std::string& name : ConfiguredNames()) {
    auto it = g_names.find(name);
    if (it == g_names.end() || notes.size() == kServerNameNotesMost) continue;
    const ServerNameMemory& known = it->second;
    const bool cut = known.on_its_way != nullptr;
    if (!known.noted && !cut) continue;
    ServerNameNote note;
    note.name = name;
    note.addresses = known.addresses;
    // (The age of an answered name's answer, from which the next look-up
    // waits a second, or of an unanswered look-up's start, from which the
    // pause runs. A look-up on its way ends now without an answer: no
    // unanswered look-up, whose pause would let the last addresses stand
    // again, but a name asked at the start of its copy, when its query may
    // have gone out, so that the successor asks it a second after that.)
    int64_t at = known.unanswered ? known.asked_ms : known.answered_ms;
    if (cut) at = known.noted ? std::max(at, known.asking_ms) : known.asking_ms;
    note.asked_age_ms = static_cast<uint32_t>(std::clamp<int64_t>(now - at, 0, kServerNameAgeMost));
    note.unanswered = known.unanswered && !cut;
    notes.push_back(std::move(note));
  }
  // (Those of names not configured now too: nothing of this process asks
  // after this.)
  for (auto& [name, known] : g_names) {
    if (known.on_its_way == nullptr) continue;
    log_printf(4,
               "%s: the look-up of %s on its way ends with the hand-over, unanswered; asked again by the "
               "successor\n",
               "ServerNameNotesSave", known.key.c_str());
    known.on_its_way.reset();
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
    if (configured.count(note.name) == 0) continue;
    ServerNameMemory& known = g_names[note.name];
    if (known.noted) continue;
    known.addresses = note.addresses;
    // (Its look-up began before this process took the note, and so before
    // any connection that comes to this process: a millisecond before, at
    // the latest.)
    known.asked_ms = now - note.asked_age_ms - 1;
    known.answered_ms = known.asked_ms;
    known.unanswered = note.unanswered;
    known.noted = true;
  }
  ++g_answers;
  return true;
}
