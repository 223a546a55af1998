// The control packet encoder: golden bytes, length rules, the buffer limit,
// log lines, and a cross-check against the test peer's independent codec.
#include "protocol/packet.h"
#include "protocol/secrets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/records.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zqtest::LogCapture;

// The packet as encoded so far, from the writer's start up to its current position; bytes behind
// that position are left out.
Bytes Written(const PktWriter& w) { return Bytes(w.start, w.pos); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The characters alone, without the ending NUL; callers add the NUL and the padding with resize.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// One field as it must look on the wire.
Bytes FieldBytes(uint32_t number, const Bytes& data) {
  // A field is its number and its data length, each a 4-byte big-endian word, then the data. The
  // length is taken from data as given, so callers must pass it already padded.
  Bytes head(8);
  PktPutU32(head.data(), number);
  PktPutU32(head.data() + 4, static_cast<uint32_t>(data.size()));
  return Concat({head, data});
}

// Walks a packet: every length word a multiple of 4, the fields end exactly
// at the total length, which is 12 + the sum of (8 + L). Returns the count.
uint32_t CheckWellFormed(const Bytes& p) {
  EXPECT_GE(p.size(), 12u);
  // An EXPECT only records the failure and goes on, so the walk needs its own return before it
  // reads past a short packet; the same holds for the check in the loop.
  if (p.size() < 12) return 0;
  EXPECT_EQ(p[0], 0xA5);
  EXPECT_EQ(PktGetU32(&p[4]), p.size());
  uint32_t count = PktGetU32(&p[8]);
  size_t pos = 12;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_LE(pos + 8, p.size());
    if (pos + 8 > p.size()) return 0;
    uint32_t length = PktGetU32(&p[pos + 4]);
    EXPECT_EQ(length % 4, 0u) << "field " << PktGetU32(&p[pos]);
    pos += 8 + length;
  }
  // Too few fields in the count, or stray bytes after the last one, show here.
  EXPECT_EQ(pos, p.size());
  return count;
}

// PREAMBLE records the group and type of the packet in the global oFlds, so each test starts from
// an empty one and leaves an empty one behind. The buffer is filled with 0xEE so that a byte
// written where none belongs can be seen, and it is large enough for the biggest packet built
// here, about 41,000 bytes.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override { oFlds = Flds{}; }
  void TearDown() override { oFlds = Flds{}; }
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(70000, 0xEE);
};

TEST_F(PacketTest, HeaderOnlyPacketIs12Bytes) {
  PktWriter w(buffer_.data(), buffer_.size());
  EXPECT_EQ(PREAMBLE(w, 'R', RQ_GET_PROCESS_LIST, 0), buffer_.data() + 12);
  EXPECT_EQ(CALC(w), 0);
  // The header is the mark 0xA5, the group letter, the type in two bytes, the total length and the
  // field count in four bytes each. The length covers the header itself, hence 12 for a packet
  // without fields.
  EXPECT_EQ(Written(w), (Bytes{0xA5, 'R', 0x00, 0x37, 0, 0, 0, 12, 0, 0, 0, 0}));
  EXPECT_EQ(oFlds.Group, 'R');
  EXPECT_EQ(oFlds.Type, RQ_GET_PROCESS_LIST);
  EXPECT_EQ(buffer_[12], 0xEE);
}

TEST_F(PacketTest, GoldenDisconnectRequest) {
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'R', RQ_DISCONNECT, 1);
  // 18 characters and the NUL make 19 bytes, padded to 20 (0x14); with the 8-byte field head and
  // the 12-byte header the packet has 40 (0x28).
  uint8_t* end = ADD_FIELD(w, 76, "Functions Complete");
  EXPECT_EQ(end, w.pos);
  EXPECT_EQ(CALC(w), 0);
  Bytes expected = {0xA5, 0x52, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00,
                    0x00, 0x01, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x00, 0x14};
  Bytes text = Str("Functions Complete");
  text.resize(20, 0);
  EXPECT_EQ(Written(w), Concat({expected, text}));
}

TEST_F(PacketTest, GoldenAckWithValueAndCountCorrection) {
  // An ack that announces one field and is corrected to two.
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'A', ACK_REQ_APPROVED, 1);
  ADD_FIELD(w, 76, "Connect");
  ADD_FIELD(w, 120, "1744");
  // The count is a word of the header, so it can be rewritten after the fields are in place. The
  // total comes from what was written: 12 + (8 + 8) + (8 + 8) = 44.
  EXPECT_EQ(SetFieldCount(w, 2), 0);
  EXPECT_EQ(CALC(w), 0);
  Bytes expected = {0xA5, 'A', 0, 1, 0, 0,   0,   44,  0,   0,   0,   2,   0, 0, 0,
                    76,   0,   0, 0, 8, 'C', 'o', 'n', 'n', 'e', 'c', 't', 0, 0, 0,
                    0,    120, 0, 0, 0, 8,   '1', '7', '4', '4', 0,   0,   0, 0};
  EXPECT_EQ(Written(w), expected);
  EXPECT_EQ(CheckWellFormed(Written(w)), 2u);
}

// A text's length is its characters plus the NUL, rounded up to a multiple of 4, so 3 gives 4 but
// 4 gives 8. 10235 characters still fill 10236 bytes; one more and the field carries "Data too
// long" instead, 13 characters and a NUL padded to 16. That replacement is no failure: CALC still
// succeeds.
TEST_F(PacketTest, TextLengthTable) {
  struct Case {
    size_t n;
    uint32_t length;
    bool replaced;
  } cases[] = {{0, 4, false}, {3, 4, false},         {4, 8, false},
               {7, 8, false}, {10235, 10236, false}, {10236, 16, true}};
  for (const Case& c : cases) {
    PktWriter w(buffer_.data(), buffer_.size());
    PREAMBLE(w, 'R', RQ_SEND_SUMMARY, 1);
    std::string text(c.n, 'k');
    uint8_t* end = ADD_FIELD(w, 76, text.c_str());
    EXPECT_EQ(end - buffer_.data(), static_cast<long>(12 + 8 + c.length)) << c.n;
    ASSERT_EQ(CALC(w), 0);
    Bytes data = c.replaced ? Str("Data too long") : Str(text);
    data.resize(c.length, 0);
    // The header is taken from the buffer itself, so this compares only the field; the header's
    // length and count are checked by CheckWellFormed below.
    EXPECT_EQ(Written(w),
              Concat({Bytes(buffer_.begin(), buffer_.begin() + 12), FieldBytes(76, data)}))
        << c.n;
    EXPECT_EQ(CheckWellFormed(Written(w)), 1u);
  }
}

// A null text is encoded as an empty one: length 4, holding the NUL and its padding.
TEST_F(PacketTest, NullTextIsSentEmpty) {
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'R', RQ_GET_STATUS, 1);
  ADD_FIELD(w, 73, nullptr);
  ASSERT_EQ(CALC(w), 0);
  EXPECT_EQ(Bytes(w.start + 12, w.pos), FieldBytes(73, Zeros(4)));
}

// Areas have no ending NUL, so their length is the byte count rounded up to a multiple of 4, and 0
// stays 0. Above 30720 the field stays in the packet with length 0 and its data is dropped; the
// log names the rounded length, 30724 for 30721 bytes. CALC still succeeds, so only the log tells
// of the loss.
TEST_F(PacketTest, AreaLengthTable) {
  struct Case {
    uint32_t count;
    uint32_t length;
  } cases[] = {{0, 0}, {1, 4}, {5, 8}, {8, 8}, {30720, 30720}, {30717, 30720}, {30721, 0}};
  Bytes source(30721);
  // The source bytes just behind each tested count are not zero, so padding copied from the source
  // instead of cleared would show.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const Case& c : cases) {
    LogCapture log(0);
    PktWriter w(buffer_.data(), buffer_.size());
    PREAMBLE(w, 'R', RQ_PROCESS_TASK, 1);
    ADD_AREA(w, 150, source.data(), c.count);
    ASSERT_EQ(CALC(w), 0);
    Bytes data(source.begin(), source.begin() + (c.length == 0 ? 0 : c.count));
    data.resize(c.length, 0);
    EXPECT_EQ(Bytes(w.start + 12, w.pos), FieldBytes(150, data)) << c.count;
    EXPECT_EQ(CheckWellFormed(Written(w)), 1u);
    if (c.count == 30721) {
      EXPECT_EQ(log.Messages(), "Field length is to long, 30724 --------<\n");
    } else {
      EXPECT_EQ(log.Messages(), "") << c.count;
    }
  }
}

TEST_F(PacketTest, AllSizesInOnePacketAddUp) {
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'R', RQ_PROCESS_TASK, 10);
  uint64_t sum = 0;
  for (size_t n : {0, 3, 4, 7, 10235, 10236}) {
    std::string text(n, 't');
    ADD_FIELD(w, 99, text.c_str());
    // The texts take 12, 12, 16, 16, 10244 and, for the replaced one, 24 bytes, 10324 together.
    // The areas below take 8, 16, 30728 and 8, so the packet comes to 12 + 10324 + 30760 = 41096.
    sum += 8 + (n > 10235 ? 16 : PktTextLength(n));
  }
  Bytes area(30721, 0x5A);
  for (uint32_t c : {0u, 5u, 30720u, 30721u}) {
    ADD_AREA(w, 108, area.data(), c);
    sum += 8 + (c > 30720 ? 0 : PktAreaLength(c));
  }
  ASSERT_EQ(CALC(w), 0);
  EXPECT_EQ(w.Length(), 12 + sum);
  EXPECT_EQ(CheckWellFormed(Written(w)), 10u);
}

TEST_F(PacketTest, FieldThatDoesNotFitIsRefused) {
  LogCapture log(0);
  // The writer may use 34 of the buffer's bytes; the rest must stay untouched.
  PktWriter w(buffer_.data(), 34);
  PREAMBLE(w, 'R', RQ_GET_CAPABILITIES, 3);
  ADD_FIELD(w, 76, "abc");                                   // 12 bytes: up to 24
  // A refused field returns the old position, and the writer stays failed: later fields are
  // refused as well, even ones with room, and CALC returns -1.
  EXPECT_EQ(ADD_FIELD(w, 73, "abcd"), buffer_.data() + 24);  // 16 bytes: refused
  EXPECT_TRUE(w.failed);
  ADD_AREA(w, 105, "", 0);  // would fit, but the packet is already spoilt
  EXPECT_EQ(w.pos, buffer_.data() + 24);
  EXPECT_EQ(CALC(w), -1);
  // The range runs from the refused field's place past the 34-byte limit, so neither a
  // half-written field nor an overrun goes unseen.
  for (size_t i = 24; i < 100; ++i) ASSERT_EQ(buffer_[i], 0xEE) << i;
  EXPECT_EQ(PktGetU32(&buffer_[4]), 0u);  // no length: never a sendable packet
  EXPECT_EQ(log.Messages(), "ADD_FIELD: no room for field 73: 16 bytes needed, 10 left\n");
}

TEST_F(PacketTest, ExactFitAndTinyBuffers) {
  {
    // Header 12, field head 8 and data 4 use up the 24 bytes exactly: the limit itself may be
    // reached.
    PktWriter w(buffer_.data(), 24);
    PREAMBLE(w, 'R', RQ_GET_STATUS, 1);
    ADD_FIELD(w, 73, "abc");
    EXPECT_EQ(CALC(w), 0);
    EXPECT_EQ(w.Length(), 24u);
  }
  {
    LogCapture log(0);
    // One byte short of a header: PREAMBLE writes nothing at all, and the calls after it report
    // the failure.
    PktWriter w(buffer_.data() + 100, 11);
    PREAMBLE(w, 'R', RQ_GET_STATUS, 0);
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(SetFieldCount(w, 0), -1);
    EXPECT_EQ(CALC(w), -1);
    for (size_t i = 100; i < 120; ++i) ASSERT_EQ(buffer_[i], 0xEE) << i;
  }
  {
    // A long text in a small private buffer, and an area refused likewise.
    LogCapture log(0);
    std::string text(10235, 'x');
    // After the header 244 of the 256 bytes are left, far too few for the 10244 this text needs.
    PktWriter w(buffer_.data() + 200, 256);
    PREAMBLE(w, 'R', RQ_REGISTER_CLIENT, 1);
    ADD_FIELD(w, 79, text.c_str());
    EXPECT_EQ(CALC(w), -1);
    // A new PREAMBLE on the same writer clears the failure and starts again at the beginning. The
    // area then needs 8 + 248 bytes and is refused in its turn, so everything from offset 212,
    // right behind the header, is still untouched.
    PREAMBLE(w, 'R', RQ_DATABASE, 1);
    EXPECT_FALSE(w.failed);
    ADD_AREA(w, 108, text.data(), 245);
    EXPECT_TRUE(w.failed);
    for (size_t i = 212; i < 600; ++i) ASSERT_EQ(buffer_[i], 0xEE) << i;
  }
}

TEST_F(PacketTest, LogLinesAndDumps) {
  // Both the log level and the dump level are 5, so the header and the text field are each
  // followed by a hex dump and a character dump.
  LogCapture log(5, 5);
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'R', RQ_GET_CAPABILITIES, 2);
  ADD_FIELD(w, 73, "-x");
  ADD_AREA(w, 105, "KEY", 3);
  SetFieldCountLogged(w, 2);
  CALC(w);
  // The length reads 0 in the PREAMBLE line because CALC fills it in at the end: 12 + 12 + 12 =
  // 36. For the text, Lengthf is the length with the NUL (3) and t the padded one (4). The area's
  // line gives its length but not its contents.
  EXPECT_EQ(log.Messages(),
            "PREAMBLE: Grp: R Type: 6 Lgth: 0 N_Flds: 2\n"
            "(0xa5) (0x52) (0x 0) (0x 6) (0x 0) (0x 0) (0x 0) (0x 0) (0x 0) (0x 0) (0x 0) (0x 2) \n"
            "\xA5R..........\n"
            "ADD_FIELD: Fld Num: 73 Lth: 4 Value: -x Lengthf: 3 t: 4\n"
            "(0x 0) (0x 0) (0x 0) (0x49) (0x 0) (0x 0) (0x 0) (0x 4) (0x2d) (0x78) (0x 0) (0x 0) \n"
            "...I....-x..\n"
            "ADD_AREA: Fld Num: 105 Lth: 4 \n"
            "Adding field numbers: 2\n"
            "CALC: Lgth: 36\n");
}

TEST_F(PacketTest, CredentialsNeverReachTheLog) {
  LogCapture log(6, 6);
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'R', RQ_ADVANCED_REMOTE_EXEC, 2);
  ADD_FIELD(w, 76, "--runas bob%Sekr1tPw /bin/true");
  ADD_FIELD(w, 121, "987654321");
  ASSERT_EQ(CALC(w), 0);
  // Both travel in the packet...
  std::string packet(w.start, w.pos);
  EXPECT_NE(packet.find("Sekr1tPw"), std::string::npos);
  EXPECT_NE(packet.find("987654321"), std::string::npos);
  // ...but not into the log, neither as text nor as a dump.
  std::string text = log.Raw();
  // The raw log is searched, so a leak in any line counts. The pair 0x39 0x38 is how the first two
  // digits of the number would look in a hex dump.
  EXPECT_EQ(text.find("Sekr1tPw"), std::string::npos) << text;
  EXPECT_EQ(text.find("987654321"), std::string::npos) << text;
  EXPECT_EQ(text.find("(0x39) (0x38)"), std::string::npos) << text;
  std::string messages = log.Messages();
  // Only the value is masked; the lengths stay true, 30 characters and a NUL padded to 32. The
  // line for field 121 has no value part at all.
  EXPECT_NE(messages.find("ADD_FIELD: Fld Num: 76 Lth: 32 Value: ******** Lengthf: 31 t: 32\n"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("ADD_FIELD: Fld Num: 121 Lth: 12 Lengthf: 10 t: 12\n"), std::string::npos)
      << messages;

  // Field 76 of any other request is an ordinary message.
  LogCapture plain(4);
  // Whether field 76 is masked depends on the request begun last: the same writer and field number
  // show their text once PREAMBLE has opened a different request.
  PREAMBLE(w, 'R', RQ_DISCONNECT, 1);
  ADD_FIELD(w, 76, "--runas is fine here");
  EXPECT_NE(plain.Messages().find("Value: --runas is fine here "), std::string::npos);
}

// The value word of a "Set ini value" request for a password key, and a
// message its sender marked secret (the answer to an ini request for such a
// key), stay out of the log; other values show.
TEST_F(PacketTest, SecretIniValuesAreMaskedInTheLog) {
  LogCapture log(6, 6);
  PktWriter w(buffer_.data(), buffer_.size());
  PREAMBLE(w, 'R', RQ_SET_INI_VALUE, 1);
  // Only the fourth word is hidden; file, section and key stay readable. The key decides, so the
  // same request with Queue shows its value.
  ADD_FIELD(w, 76, "/zq/master.ini Environment SysWord IniSekr1t");
  PREAMBLE(w, 'R', RQ_SET_INI_VALUE, 1);
  ADD_FIELD(w, 76, "/zq/master.ini Environment Queue shown1");
  {
    // The mark lasts as long as this object lives, hence the inner block: the ack after it shows
    // its text again.
    SecretOutgoingField secret;
    PREAMBLE(w, 'A', 1, 1);
    ADD_FIELD(w, 76, "AckSekr1t");
  }
  PREAMBLE(w, 'A', 1, 1);
  ADD_FIELD(w, 76, "shown2");
  // The number of an INI function for a password key, and a number its
  // sender marked secret (the answer of an INI GET_INT).
  char key[] = "SysWord";
  // The key's name is put in oFlds before the packet is begun, besides being sent as field 131.
  // The pointer refers to a local array, so it is cleared again after use.
  oFlds.F131_IniField = key;
  PREAMBLE(w, 'R', RQ_INI_FUNCTION, 2);
  ADD_FIELD(w, 131, key);
  ADD_FIELD(w, 133, "913572468");
  oFlds.F131_IniField = nullptr;
  {
    // With a field number the guard marks that field as secret, here 101, in place of the message
    // text.
    SecretOutgoingField secret(101);
    PREAMBLE(w, 'A', 1, 1);
    ADD_FIELD(w, 101, "924681357");
  }
  const std::string text = log.Raw();
  for (const char* number : {"913572468", "924681357"})
    EXPECT_EQ(text.find(number), std::string::npos) << text;
  // Both secret texts contain "Sekr1t", so one search covers the request and the ack.
  EXPECT_EQ(text.find("Sekr1t"), std::string::npos) << text;
  const std::string messages = log.Messages();
  EXPECT_NE(messages.find("Value: /zq/master.ini Environment SysWord ******** "), std::string::npos)
      << messages;
  for (const char* shown :
       {"Value: /zq/master.ini Environment Queue shown1 ", "Value: ******** ", "Value: shown2 "})
    EXPECT_NE(messages.find(shown), std::string::npos) << shown << "\n" << messages;
  // Both guards are gone by now, and no mark may outlive them, or later packets would be masked
  // too.
  EXPECT_FALSE(OutgoingMessageIsSecret());
  EXPECT_FALSE(OutgoingFieldIsSecret(101));
}

// HoldPacketSize first brings the packet size, which it changes in place, into the range 128 to
// 122880, then returns twice that but at least 66560. So 33280 is the last size that gets the
// minimum, 33281 gives 66562, and nothing goes above 245760.
TEST_F(PacketTest, HoldPacketSizes) {
  struct Case {
    int32_t netpacket;
    int32_t adjusted;
    size_t size;
  } cases[] = {{-5, 128, 66560},           {0, 128, 66560},          {127, 128, 66560},
               {128, 128, 66560},          {768, 768, 66560},        {33280, 33280, 66560},
               {33281, 33281, 66562},      {122880, 122880, 245760}, {122881, 122880, 245760},
               {INT32_MAX, 122880, 245760}};
  for (const Case& c : cases) {
    int32_t netpacket = c.netpacket;
    EXPECT_EQ(HoldPacketSize(netpacket), c.size) << c.netpacket;
    EXPECT_EQ(netpacket, c.adjusted) << c.netpacket;
  }
}

// The first call allocates twice the packet size, 80000 bytes for 40000; later calls succeed but
// keep that buffer and its size, even for a smaller packet size. The buffer belongs to the whole
// process, so a test that allocates it earlier in the same run would break the expected 80000.
TEST_F(PacketTest, HoldPacketIsAllocatedOnce) {
  int32_t saved = State.Netpacket;
  State.Netpacket = 40000;
  ASSERT_EQ(HoldPacketAlloc(), 0);
  ASSERT_NE(Hold_packet, nullptr);
  EXPECT_EQ(Hold_packet_size, 80000u);
  uint8_t* first = Hold_packet;
  Hold_packet[Hold_packet_size - 1] = 1;  // the whole size is usable
  State.Netpacket = 100;
  EXPECT_EQ(HoldPacketAlloc(), 0);
  EXPECT_EQ(Hold_packet, first);
  EXPECT_EQ(Hold_packet_size, 80000u);
  State.Netpacket = saved;
}

// The test peer decodes what the encoder wrote with its own strict decoder,
// and builds the same packet from the same values with its own encoder.
TEST_F(PacketTest, PeerCodecAgrees) {
  PktWriter w(buffer_.data(), buffer_.size());
  // The packet is begun with a count of 0, and SetFieldCount puts in the real one when all fields
  // are added. Beside each field the same value goes into the JSON spec, from which the peer
  // builds its own packet.
  PREAMBLE(w, 'R', RQ_PROCESS_TASK, 0);
  std::string spec = "{\"group\": \"R\", \"type\": 15, \"fields\": [";
  uint32_t count = 0;
  for (size_t n : {0, 3, 4, 7, 10235, 10236}) {
    // The filler is a plain lower-case letter, so the text can go into the JSON without escaping.
    // The 10236-character text is given to the peer whole, so it must apply the replacement rule
    // itself to arrive at the same bytes.
    std::string text(n, static_cast<char>('a' + n % 26));
    ADD_FIELD(w, 99, text.c_str());
    spec += std::string(count++ ? ", " : "") + "[\"text\", 99, \"" + text + "\"]";
  }
  // The limits of signed 32-bit numbers are added here as ready text, while the script passes the
  // peer integers with the format kind, so the peer's own formatting is compared as well.
  for (const char* number : {"-1", "2147483647", "-2147483648"}) {
    ADD_FIELD(w, 95, number);
    spec += ", [\"ld\", 95, \"" + std::string(number) + "\"]";
    ++count;
  }
  ADD_FIELD(w, 51, "4294967295");
  spec += ", [\"lu\", 51, \"4294967295\"]";
  ++count;
  Bytes area(30721);
  // The values repeat every 251 bytes, not a multiple of 4, so data shifted by a word would not
  // match by chance.
  for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i % 251);
  for (uint32_t c : {0u, 5u, 30720u, 30721u}) {
    ADD_AREA(w, 150, area.data(), c);
    // Raw bytes cannot stand in JSON, so an area travels as two hex digits per byte. The
    // 30721-byte area is passed whole, and the peer has to drop it by its own rule.
    std::string hex;
    for (uint32_t i = 0; i < c; ++i) {
      char two[3];
      snprintf(two, sizeof two, "%02x", area[i]);
      hex += two;
    }
    spec += ", [\"area\", 150, \"" + hex + "\"]";
    ++count;
  }
  spec += "]}";
  SetFieldCount(w, count);
  ASSERT_EQ(CALC(w), 0);

  zqtest::TempDir dir("zqpkt");
  ASSERT_TRUE(zqtest::WriteFile(dir.file("packet.bin"), std::string(w.start, w.pos)));
  ASSERT_TRUE(zqtest::WriteFile(dir.file("packet.json"), spec));
  // The script decodes the encoder's packet, which raises an error if the peer rejects it, then
  // encodes the spec and compares the two byte by byte, naming the first difference.
  const char* script =
      "import json, sys\n"
      "from peer import codec\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "spec = json.load(open(sys.argv[2]))\n"
      "fields = []\n"
      "for kind, number, value in spec['fields']:\n"
      "    if kind == 'text': fields.append(codec.text_field(number, value))\n"
      "    elif kind == 'area': fields.append(codec.area_field(number, bytes.fromhex(value)))\n"
      "    else: fields.append(codec.number_field(number, int(value), kind))\n"
      "packet = codec.decode_packet(data)\n"
      "want = codec.encode_packet(spec['group'], spec['type'], fields)\n"
      "if want != data:\n"
      "    n = next(i for i in range(min(len(want), len(data))) if want[i] != data[i])\n"
      "    print('differ at byte', n, len(want), len(data)); sys.exit(1)\n"
      "print('OK', packet.group, packet.type, len(packet.fields))\n";
  ASSERT_TRUE(zqtest::WriteFile(dir.file("check.py"), script));
  std::string out;
  // The shell changes into the peer's directory so that the import finds its package, and error
  // output is merged into out, so a Python traceback appears in the failure message.
  int status = zqtest::RunShell("cd '" ZQ_SOURCE_DIR "/testing/peer' && PYTHONPATH=. /usr/bin/python3 '" +
                                    dir.file("check.py") + "' '" + dir.file("packet.bin") + "' '" +
                                    dir.file("packet.json") + "' 2>&1",
                                &out);
  EXPECT_EQ(status, 0) << out;
  // The 15 is the type decoded from the packet and also the type written in the spec, so
  // RQ_PROCESS_TASK must keep that value. The count is 14: six texts, four numbers and four areas.
  EXPECT_EQ(out, "OK R 15 " + std::to_string(count) + "\n");
}

}  // namespace
