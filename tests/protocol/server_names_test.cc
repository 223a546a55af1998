// The notes of the configured servers' names as they pass from a daemon to
// its successor: written big-endian at the offsets of the records, read back
// whole, and refused whole when any part of them is not what a predecessor
// writes.
#include "protocol/server_names.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/byteorder.h"

namespace {

// The result is in network byte order, as inet_pton stores it, and the parsed notes hold their
// addresses in the same form, so the two compare directly.
in_addr_t Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// One record as a predecessor writes it.
struct Record {
  // Bytes copies the name without a length check, so a name given here must be shorter than
  // kServerNameBytes to keep its terminating zero.
  std::string name;
  uint32_t age_ms;
  uint32_t flags;
  // Bytes writes four bytes for each entry with no limit of its own, so a record must not list
  // more than kLookupAddressesMost.
  std::vector<const char*> addresses;
};

// The bytes of the records, written word by word at the offsets of the
// layout.
std::string Bytes(const std::vector<Record>& records) {
  // The buffer starts as zeros, and what is not written below stays zero: the rest of the name
  // field, the unused address slots and the reserved word. The parser refuses a record in which
  // one of these is set.
  std::string bytes(sizeof(ServerNameNotesHeader) + records.size() * sizeof(ServerNameNoteRecord), '\0');
  auto* at = reinterpret_cast<uint8_t*>(bytes.data());
  PktPutU32(at + offsetof(ServerNameNotesHeader, magic), kServerNameNotesMagic);
  PktPutU32(at + offsetof(ServerNameNotesHeader, count), static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* r = at + sizeof(ServerNameNotesHeader) + i * sizeof(ServerNameNoteRecord);
    memcpy(r + offsetof(ServerNameNoteRecord, name), records[i].name.data(), records[i].name.size());
    PktPutU32(r + offsetof(ServerNameNoteRecord, asked_age_ms), records[i].age_ms);
    PktPutU32(r + offsetof(ServerNameNoteRecord, flags), records[i].flags);
    PktPutU32(r + offsetof(ServerNameNoteRecord, count), static_cast<uint32_t>(records[i].addresses.size()));
    for (size_t k = 0; k < records[i].addresses.size(); ++k)
      PktPutU32(r + offsetof(ServerNameNoteRecord, addresses) + 4 * k,
                ntohl(Address(records[i].addresses[k])));
  }
  return bytes;
}

// The pointer looks into the string itself, so it holds only while the string lives and is not
// resized.
const uint8_t* Data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// The first record uses the flag, the age and two addresses; the second leaves everything but its
// name at zero, so both a full and a bare record pass through the round trip.
const std::vector<Record> kTwo = {
    {"zq-backup-server.example", 12000, kServerNameUnanswered, {"192.0.2.5", "192.0.2.6"}},
    {"zq-second-server", 0, 0, {}},
};

TEST(ServerNameNotes, ReadAsWrittenAndWrittenAsRead) {
  const std::string bytes = Bytes(kTwo);
  // The sizes are written out as numbers, 8 + 2 * 336 = 680 bytes, so that a changed struct fails
  // here: a successor must still read what an older daemon wrote.
  EXPECT_EQ(bytes.size(), 8u + 2 * 336u);
  std::vector<ServerNameNote> notes;
  ASSERT_TRUE(ParseServerNameNotes(Data(bytes), bytes.size(), &notes));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].name, "zq-backup-server.example");
  EXPECT_EQ(notes[0].asked_age_ms, 12000u);
  EXPECT_TRUE(notes[0].unanswered);
  EXPECT_EQ(notes[0].addresses, (std::vector<in_addr_t>{Address("192.0.2.5"), Address("192.0.2.6")}));
  EXPECT_EQ(notes[1].name, "zq-second-server");
  EXPECT_FALSE(notes[1].unanswered);
  EXPECT_TRUE(notes[1].addresses.empty());
  // Comparing all bytes also covers the padding and the reserved word, which the parsed notes do
  // not show.
  EXPECT_EQ(FormatServerNameNotes(notes), bytes);

  const std::string none = Bytes({});
  // The vector still holds the two notes from above, so finding it empty afterwards shows that the
  // parser replaces its content rather than adding to it.
  ASSERT_TRUE(ParseServerNameNotes(Data(none), none.size(), &notes));
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(FormatServerNameNotes({}), none);
}

// What a predecessor never writes is not read at all: one flaw anywhere and
// no note is taken.
TEST(ServerNameNotes, WhatIsNotWholeIsNotTaken) {
  // The second record starts at 8 + 336 = 344. Most flaws are put there, behind a sound first
  // record, to show that the first is not kept either.
  const size_t second = sizeof(ServerNameNotesHeader) + sizeof(ServerNameNoteRecord);
  auto word = [](std::string* bytes, size_t offset, uint32_t value) {
    PktPutU32(reinterpret_cast<uint8_t*>(bytes->data()) + offset, value);
  };
  struct Case {
    const char* what;
    std::function<void(std::string*)> spoil;
  };
  // Each case spoils one thing in otherwise sound bytes. The marker is the word at offset 0 and
  // the count the word at offset 4; a count of 3 asks for one record more than is there. The name
  // "zq-second-server" has 16 characters, so byte 40 lies behind its terminating zero.
  const Case cases[] = {
      {"shorter than a header", [](std::string* b) { b->resize(6); }},
      {"a record cut short", [](std::string* b) { b->pop_back(); }},
      {"a byte beyond the records", [](std::string* b) { b->push_back('\0'); }},
      {"another marker", [&](std::string* b) { word(b, 0, 0x5A515332); }},
      {"a count past the records", [&](std::string* b) { word(b, 4, 3); }},
      {"a count beyond the most", [&](std::string* b) { word(b, 4, kServerNameNotesMost + 1); }},
      {"an empty name", [&](std::string* b) { memset(b->data() + second, 0, kServerNameBytes); }},
      {"a name without its end", [&](std::string* b) { memset(b->data() + second, 'x', kServerNameBytes); }},
      {"a byte after the name's end", [&](std::string* b) { (*b)[second + 40] = 'x'; }},
      {"an age beyond the most",
       [&](std::string* b) { word(b, second + offsetof(ServerNameNoteRecord, asked_age_ms), 0xFFFFFFFF); }},
      {"an unknown flag",
       [&](std::string* b) { word(b, second + offsetof(ServerNameNoteRecord, flags), 2); }},
      {"more addresses than a record holds",
       [&](std::string* b) {
         word(b, second + offsetof(ServerNameNoteRecord, count), kLookupAddressesMost + 1);
       }},
      {"the reserved word set",
       [&](std::string* b) { word(b, second + offsetof(ServerNameNoteRecord, reserved), 1); }},
      {"an address past the count",
       [&](std::string* b) { word(b, second + offsetof(ServerNameNoteRecord, addresses) + 4, 0x7F000001); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> records = kTwo;
    // With one address in the second record, the slot four bytes further on is the first one past
    // the count, which the last case fills.
    records[1].addresses = {"192.0.2.7"};
    std::string bytes = Bytes(records);
    c.spoil(&bytes);
    // The vector starts with one note, so it can only be empty afterwards if a refusal clears it.
    std::vector<ServerNameNote> notes(1);
    EXPECT_FALSE(ParseServerNameNotes(Data(bytes), bytes.size(), &notes));
    EXPECT_TRUE(notes.empty());
  }
  std::vector<ServerNameNote> notes;
  EXPECT_FALSE(ParseServerNameNotes(nullptr, 0, &notes));
}

// The writer keeps to the layout whatever it is given: the most notes, the
// longest name and the most addresses, the rest cut off.
TEST(ServerNameNotes, TheWriterKeepsToTheLayout) {
  ServerNameNote big;
  big.name = std::string(300, 'n');
  big.addresses.assign(kLookupAddressesMost + 3, Address("192.0.2.8"));
  big.asked_age_ms = 0xFFFFFFFF;
  // Every note exceeds the limits in name, addresses and age, and there are two notes too many.
  std::vector<ServerNameNote> many(kServerNameNotesMost + 2, big);
  const std::string bytes = FormatServerNameNotes(many);
  EXPECT_EQ(bytes.size(), kServerNameNotesBytesMost);
  std::vector<ServerNameNote> notes;
  ASSERT_TRUE(ParseServerNameNotes(Data(bytes), bytes.size(), &notes));
  ASSERT_EQ(notes.size(), kServerNameNotesMost);
  // One byte of the name field is kept for the terminating zero, hence kServerNameBytes - 1
  // characters.
  EXPECT_EQ(notes[0].name, std::string(kServerNameBytes - 1, 'n'));
  EXPECT_EQ(notes[0].addresses.size(), kLookupAddressesMost);
  // The age is cut to the greatest one allowed, because the parser refuses the whole set for a
  // larger one.
  EXPECT_EQ(notes[0].asked_age_ms, kServerNameAgeMost);
}

}  // namespace
