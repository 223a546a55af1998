// Request, info and ack builders: field sets of the edge cases, number
// formats, the buffer limit, and every buildable packet checked against the
// test peer's own field tables and encoder.
#include "protocol/builders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/packet.h"
#include "protocol/vocab.h"
#include "runtime/records.h"
#include "tests/protocol/fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::LogCapture;

// One decoded field. Text is compared through text(), which drops the padding; binary areas such
// as field 105 may hold NUL bytes and have to be compared through data.
struct Field {
  uint32_t number;
  std::string data;  // padding included
  // The text up to the first NUL.
  std::string text() const { return std::string(data.c_str()); }
};

// A decoded packet. The fields stay in wire order, so comparing numbers() with a list checks the
// order of the fields as well as their presence.
struct Packet {
  char group = 0;
  int type = 0;
  uint32_t count = 0;
  std::vector<Field> fields;
  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> out;
    for (const Field& f : fields) out.push_back(f.number);
    return out;
  }
  // Gives the first field with that number, or nullptr. The pointer refers into this Packet and is
  // valid only while it lives.
  const Field* find(uint32_t number) const {
    for (const Field& f : fields)
      if (f.number == number) return &f;
    return nullptr;
  }
  // An absent field gives a marker text, so a comparison fails with a readable message instead of
  // dereferencing nullptr.
  std::string text(uint32_t number) const {
    const Field* f = find(number);
    return f != nullptr ? f->text() : "<missing>";
  }
};

// Splits a built packet; the test fails when it is not well formed.
Packet Parse(const uint8_t* p) {
  // Reads the 12-byte header: marker 0xA5, group letter, 16-bit type at offset 2, total length at
  // 4, field count at 8. Fields follow from offset 12, each with a 4-byte number, a 4-byte size
  // and its data. Problems are reported with EXPECT, so the caller still gets the fields decoded
  // up to that point.
  Packet out;
  EXPECT_EQ(p[0], 0xA5);
  out.group = static_cast<char>(p[1]);
  out.type = PktGetU16(p + 2);
  uint32_t length = PktGetU32(p + 4);
  out.count = PktGetU32(p + 8);
  size_t pos = 12;
  // The second condition stops the loop when the count promises more fields than the length has
  // room for; the checks after the loop then report the difference.
  for (uint32_t i = 0; i < out.count && pos + 8 <= length; ++i) {
    uint32_t size = PktGetU32(p + pos + 4);
    // The size on the wire includes the padding to a multiple of 4: the five characters of "value"
    // take 8 bytes.
    EXPECT_EQ(size % 4, 0u);
    out.fields.push_back(
        {PktGetU32(p + pos), std::string(reinterpret_cast<const char*>(p + pos + 8), size)});
    pos += 8 + size;
  }
  // The last field must end exactly at the length in the header, which for a packet without fields
  // is 12.
  EXPECT_EQ(pos, length);
  EXPECT_EQ(out.fields.size(), out.count);
  return out;
}

using Numbers = std::vector<uint32_t>;

std::string Hex(const void* data, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    // The cast to uint8_t matters: a byte such as 0xEE read through a signed char would become a
    // negative int and print as ffffffee, cut to "ff" by the three-byte buffer.
    snprintf(two, sizeof two, "%02x", static_cast<const uint8_t*>(data)[i]);
    out += two;
  }
  return out;
}

// A null pointer becomes JSON null, which the peer script reads as None. Only quotes and
// backslashes are escaped, so text with control characters, such as the line breaks of a profile,
// has to travel as hex instead.
std::string Json(const char* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

// Adds to the base fixture a decoder for the last built packet and a list of cases for the peer.
// State.Operator_name lives outside the fixture, so it is saved before each test and put back
// afterwards; otherwise a name set in one test would reach the next.
class BuildersTest : public zqtest::BuildTest {
 protected:
  void SetUp() override {
    BuildTest::SetUp();
    saved_operator_ = State.Operator_name;
  }
  void TearDown() override {
    BuildTest::TearDown();
    // Restored after the base TearDown, so the saved name is what remains whatever that call does.
    snprintf(State.Operator_name, sizeof State.Operator_name, "%s", saved_operator_.c_str());
  }

  // Every member set, to distinct values that fit either number format.
  void FillAll() { zqtest::FillOutgoingFields(); }

  // The values of oFlds by field number, as a JSON object for the peer.
  std::string ValuesJson() const {
    // Keyed by field number, so the JSON comes out in numeric order and not in packet order. The
    // peer takes the order from its own shapes.
    std::map<uint32_t, std::string> v;
    auto text = [&](uint32_t n, const char* t) { v[n] = Json(t); };
    // long long holds the signed and the unsigned 32-bit members without changing their value, so
    // 4294967295 is not turned into -1 here.
    auto num = [&](uint32_t n, long long x) { v[n] = std::to_string(x); };
    // Bytes are wrapped in a {"hex": ...} object, by which the script tells them from text. The
    // count comes from a separate length member, so F104, F107 and F151 must match the memory that
    // their pointers refer to.
    auto area = [&](uint32_t n, const void* d, size_t c) {
      v[n] = "{\"hex\": \"" + Hex(d, c) + "\"}";
    };
    num(50, oFlds.F50_Backup_no);
    num(51, oFlds.F51_Job_no);
    num(70, oFlds.F70_Blocking);
    text(72, oFlds.F72_Filename);
    text(73, oFlds.F73_Options);
    text(74, oFlds.F74_Device);
    text(75, oFlds.F75_Style);
    text(76, oFlds.F76_Message);
    num(77, oFlds.F77_Value);
    text(78, oFlds.F78_Inet);
    text(79, oFlds.F79_Logical);
    num(80, oFlds.F80_Value);
    num(81, oFlds.F81_Value);
    num(87, oFlds.F87_Value);
    num(88, oFlds.F88_Status);
    num(89, oFlds.F89_Value);
    num(91, oFlds.F91_Action);
    num(95, oFlds.F95_Job_no);
    text(96, oFlds.F96_Startdir);
    num(98, oFlds.F98_Timeout);
    text(99, oFlds.F99_Command);
    text(52, oFlds.F52_BeforeCmds);
    text(53, oFlds.F53_AfterCmds);
    num(100, oFlds.F100_Ic_code);
    num(101, oFlds.F101_Ic_status);
    num(102, oFlds.F102_Ic_mode);
    num(103, oFlds.F103_Ic_fd);
    num(104, oFlds.F104_Ic_key_length);
    area(105, oFlds.F105_Ic_key, oFlds.F104_Ic_key_length);
    num(106, oFlds.F106_Ic_value);
    num(107, oFlds.F107_Ic_rec_length);
    area(108, oFlds.F108_Ic_rec, oFlds.F107_Ic_rec_length);
    // A null description is left out of the JSON, because KeyDescriptionWireText takes a
    // reference.
    if (oFlds.F109_Ic_spec != nullptr) {
      v[109] = Json(zqtest::KeyDescriptionWireText(*oFlds.F109_Ic_spec).c_str());
    }
    num(121, oFlds.F121_Password);
    num(122, oFlds.F122_Verify_level);
    num(123, oFlds.F123_Jdt);
    num(124, oFlds.F124_Dependant_jobno);
    num(125, oFlds.F125_Lcs);
    // The one value here that comes from State and not from oFlds.
    text(126, State.Operator_name);
    text(130, oFlds.F130_IniSection);
    text(131, oFlds.F131_IniField);
    text(132, oFlds.F132_IniString);
    num(133, oFlds.F133_Ini_int);
    num(134, oFlds.F134_Ini_code);
    num(135, oFlds.F135_Put_ccb);
    num(136, oFlds.F136_Get_ccb);
    text(137, oFlds.F137_Ccb);
    num(138, oFlds.F138_Put_kernel);
    num(139, oFlds.F139_Get_kernel);
    text(140, oFlds.F140_Kernel_name);
    area(150, oFlds.F150_Profile, static_cast<size_t>(oFlds.F151_Profile_length));
    num(151, oFlds.F151_Profile_length);
    text(152, oFlds.F152_Profile_stem);
    std::string out = "{";
    for (const auto& [n, value] : v) {
      // A size above 1 means that something already follows the opening brace, so the first entry
      // gets no comma.
      if (out.size() > 1) out += ", ";
      out += '"';
      out += std::to_string(n);
      out += "\": ";
      out += value;
    }
    return out + "}";
  }

  // Records a built packet for the peer to check (kind: request, info or an
  // ack form of the peer's shapes module).
  void ForPeer(const std::string& kind, int code = 0, uint32_t field = 0, uint32_t value = 0) {
    // The length in the packet's own header limits the copy, which leaves out the unused rest of
    // the buffer. Values and packet are captured together, so this must run right after the build,
    // before oFlds or the buffer changes.
    uint32_t length = PktGetU32(buffer_.data() + 4);
    peer_cases_.push_back(
        "{\"kind\": \"" + kind + "\", \"code\": " + std::to_string(code) +
        ", \"field\": " + std::to_string(field) + ", \"value\": " + std::to_string(value) +
        ", \"values\": " + ValuesJson() + ", \"packet\": \"" + Hex(buffer_.data(), length) + "\"}");
  }

  // Decodes whatever the last build left in the buffer. The data is copied into strings, so a
  // Packet taken earlier stays valid after the next build.
  Packet Built() const { return Parse(buffer_.data()); }

  std::string saved_operator_;
  // One JSON object per recorded packet, joined into an array for a single run of the peer.
  std::vector<std::string> peer_cases_;
};

TEST_F(BuildersTest, DisconnectAndHeaderOnlyRequests) {
  oFlds.F76_Message = const_cast<char*>("Functions Complete");
  ASSERT_EQ(Request(RQ_DISCONNECT), 0);
  Packet p = Built();
  EXPECT_EQ(p.group, 'R');
  EXPECT_EQ(p.type, RQ_DISCONNECT);
  EXPECT_EQ(p.numbers(), Numbers{76});
  EXPECT_EQ(p.text(76), "Functions Complete");

  // F76_Message is still set, but this request has no place for it: the packet is the bare 12-byte
  // header.
  ASSERT_EQ(Request(RQ_GET_PROCESS_LIST), 0);
  EXPECT_EQ(PktGetU32(buffer_.data() + 4), 12u);
  EXPECT_EQ(Built().count, 0u);
}

TEST_F(BuildersTest, UnbuildableRequestTypes) {
  // Types without a builder must give -1 and a logged failure, both inside the range of request
  // types (9, 16, 24, 29) and outside it (0, 83, 200, -1).
  for (int32_t type : {0, 9, 16, 24, 29, 83, 200, -1}) {
    LogCapture log(1);
    EXPECT_EQ(Request(type), -1) << type;
    std::string messages = log.Messages();
    EXPECT_NE(messages.find("Form_request_type: failed\n"), std::string::npos) << messages;
  }
  LogCapture log(1);
  // The log shows the type twice, as decimal 16 and as hexadecimal 10.
  Request(16);
  EXPECT_EQ(log.Messages(),
            "Form_request_type 16 - REQUEST Value 10 is unknown  \n"
            "Form_request_type: failed\n");
}

TEST_F(BuildersTest, ProcessTaskFieldCounts) {
  FillAll();
  // A zero password and a null message mean "not given": fields 121 and 76 are left out entirely,
  // not sent as zero or empty.
  oFlds.F121_Password = 0;
  oFlds.F76_Message = nullptr;
  ASSERT_EQ(Request(RQ_PROCESS_TASK), 0);
  Packet p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{126, 73, 72, 70, 75, 78, 74, 96, 99, 52, 53, 122, 123, 124, 125,
                                  152, 151, 150}));

  // The largest 32-bit value must print unsigned. With both optional fields set, 121 and 76 appear
  // between 125 and 152, making 20 fields instead of 18.
  oFlds.F121_Password = 4294967295u;
  oFlds.F76_Message = const_cast<char*>("comment");
  ASSERT_EQ(Request(RQ_PROCESS_TASK), 0);
  p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{126, 73,  72,  70,  75,  78,  74, 96,  99,  52,
                                  53,  122, 123, 124, 125, 121, 76, 152, 151, 150}));
  EXPECT_EQ(p.text(121), "4294967295");
  EXPECT_EQ(p.text(152), "submit");
  // The profile text is 20 bytes long, already a multiple of 4, so the data has no padding and can
  // be compared whole.
  EXPECT_EQ(p.find(150)->data, std::string("[Job]\nTitle=nightly\n"));

  // Field 126 is the running user at this host.
  char host[256] = "";
  gethostname(host, sizeof host);
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string expected = std::string(pw->pw_name) + "@" + host;
  // The name is expected to be cut to 127 characters, so a long host name does not fail the test.
  EXPECT_EQ(std::string(State.Operator_name), expected.substr(0, 127));
  EXPECT_EQ(p.text(126), State.Operator_name);
}

TEST_F(BuildersTest, OptionalFieldsOfArchiveRequests) {
  FillAll();
  oFlds.F52_BeforeCmds = nullptr;
  oFlds.F53_AfterCmds = nullptr;
  oFlds.F121_Password = 0;
  ASSERT_EQ(Request(RQ_PUT_DATA_ON_ARCHIVE_DEVICE), 0);
  Packet p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{126, 74, 70, 95, 73, 72, 75, 78, 96, 99, 122, 152, 151, 150}));
  // The two command fields are optional independently: with only F53_AfterCmds set, 53 appears
  // without 52.
  oFlds.F53_AfterCmds = const_cast<char*>("after");
  ASSERT_EQ(Request(RQ_GET_DATA_FROM_ARCHIVE_DEVICE), 0);
  EXPECT_EQ(Built().numbers(),
            (Numbers{126, 74, 70, 95, 73, 72, 75, 78, 96, 99, 50, 51, 53, 152, 151, 150}));
}

TEST_F(BuildersTest, GeneralActionSubtypes) {
  FillAll();
  // FillAll has set the ccb and kernel members too, but for this action none of them may be sent.
  oFlds.F91_Action = A_REWIND;
  ASSERT_EQ(Request(RQ_GENERAL_ACTION), 0);
  EXPECT_EQ(Built().numbers(), Numbers{91});

  // With the other three flags at zero, only 136 joins the action. The ccb name in 137 stays out,
  // which shows that 136 alone does not bring it.
  oFlds.F91_Action = A_REBOOT;
  oFlds.F135_Put_ccb = 0;
  oFlds.F138_Put_kernel = 0;
  oFlds.F139_Get_kernel = 0;
  ASSERT_EQ(Request(RQ_GENERAL_ACTION), 0);
  Packet p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{91, 136}));
  EXPECT_EQ(p.text(91), "300");

  // Sets the flags again. Now 137 follows 135, and the kernel name in 140 appears, which was
  // absent while 138 and 139 were both zero.
  FillAll();
  ASSERT_EQ(Request(RQ_GENERAL_ACTION), 0);
  EXPECT_EQ(Built().numbers(), (Numbers{91, 135, 137, 136, 138, 140, 139}));
}

TEST_F(BuildersTest, IniFunctionCodes) {
  FillAll();
  // A get of a string also carries 132, while the integer form below carries 133 in its place.
  oFlds.F134_Ini_code = INI_GET_STRING;
  ASSERT_EQ(Request(RQ_INI_FUNCTION), 0);
  EXPECT_EQ(Built().numbers(), (Numbers{134, 130, 131, 72, 132}));
  oFlds.F134_Ini_code = INI_PUT_INT;
  ASSERT_EQ(Request(RQ_INI_FUNCTION), 0);
  Packet p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{134, 130, 131, 72, 133}));
  EXPECT_EQ(p.text(133), "133");
  // Unknown codes must make the whole request fail; 299 and 304 lie close to the accepted block,
  // and 0 stands for a member that was not set.
  for (int32_t code : {299, 304, 305, 0}) {
    oFlds.F134_Ini_code = code;
    EXPECT_EQ(Request(RQ_INI_FUNCTION), -1) << code;
  }
}

TEST_F(BuildersTest, DatabaseSubTable) {
  FillAll();
  // A database request starts with its code in field 100, and the code decides which fields follow
  // and in what order. The list covers the 20 codes from IC_INIT to IC_ENDIAN.
  struct Case {
    int32_t code;
    Numbers numbers;
  } cases[] = {
      {IC_INIT, {100, 76}},
      {IC_TERM, {100}},
      {IC_CLOSE, {100, 103}},
      {IC_OPEN_INDEXED, {100, 72, 102, 109}},
      {IC_OPEN_VOID, {100, 72, 102, 109}},
      {IC_READ_KEY, {100, 103, 106, 105, 104, 107, 102}},
      {IC_READ_NEXT, {100, 103, 107, 102}},
      {IC_READ_NEXT_KEYTO, {100, 103, 107, 102, 104}},
      {IC_READ_PREV, {100, 103, 107, 102}},
      {IC_READ_PREV_KEYTO, {100, 103, 107, 102, 104}},
      {IC_REWRITE, {100, 103, 108, 107, 102}},
      {IC_WRITE, {100, 103, 108, 107, 102}},
      {IC_DELETE, {100, 103, 105, 104}},
      {IC_START, {100, 103, 102, 106, 105, 104}},
      {IC_UNLOCK, {100, 103}},
      {IC_UPDATE, {100, 103}},
      {IC_INIT_INDEX, {100}},
      {IC_TERM_INDEX, {100}},
      {IC_ERRMSG, {100, 101}},
      {IC_ENDIAN, {100}},
  };
  for (const Case& c : cases) {
    oFlds.F100_Ic_code = c.code;
    ASSERT_EQ(Request(RQ_DATABASE), 0) << c.code;
    EXPECT_EQ(Built().numbers(), c.numbers) << c.code;
  }
  oFlds.F100_Ic_code = IC_READ_KEY;
  ASSERT_EQ(Request(RQ_DATABASE), 0);
  Packet p = Built();
  // The key is five bytes, padded to 8. The explicit length 8 is needed because a std::string made
  // from the literal alone would stop at the first NUL. Field 104 carries the true length 5, from
  // which a receiver can tell key bytes from padding.
  EXPECT_EQ(p.find(105)->data, std::string("KEY\x01\x02\0\0\0", 8));
  EXPECT_EQ(p.text(104), "5");
  for (int32_t code : {199, 220, 300}) {
    oFlds.F100_Ic_code = code;
    EXPECT_EQ(Request(RQ_DATABASE), -1) << code;
  }
}

TEST_F(BuildersTest, KeyDescriptionText) {
  FillAll();
  // A reference to the description that the request sends, so changing Part_count below changes
  // the next packet without filling oFlds again.
  keydesc& key = zqtest::FilledKeyDescription();
  oFlds.F100_Ic_code = IC_OPEN_VOID;
  // The text is three header numbers and the part count, then three numbers per part. Part i of
  // the fixture gives i, 255 - i and 65535 - 1000 * i, so part 1 reads 1,254,64535. Counts of 18
  // and 65535 are sent as they stand, but with no parts after them.
  struct Case {
    int count;
    std::string text;
  } cases[] = {
      {2, "7,255,65535,2,0,255,65535,1,254,64535"},
      {1, "7,255,65535,1,0,255,65535"},
      {0, "7,255,65535,0"},
      {18, "7,255,65535,18"},
      {65535, "7,255,65535,65535"},
  };
  for (const Case& c : cases) {
    key.Part_count = static_cast<uint16_t>(c.count);
    LogCapture log(4);
    ASSERT_EQ(Request(RQ_DATABASE), 0) << c.count;
    EXPECT_EQ(Built().text(109), c.text) << c.count;
    EXPECT_NE(log.Messages().find("Spec-HEAD: 7,255,65535," + std::to_string(c.count) + "\n"),
              std::string::npos)
        << log.Messages();
    // The acknowledgement for IC_OPEN_VOID carries the description too and must write it exactly
    // as the request does.
    ASSERT_EQ(Form_AckW_IC(buffer_.data(), buffer_.size()), 0);
    EXPECT_EQ(Built().text(109), c.text) << c.count;
  }
  // 17 is the largest count here whose parts are written. The last has index 16: 255 - 16 is 239
  // and 65535 - 16000 is 49535.
  key.Part_count = 17;
  ASSERT_EQ(Request(RQ_DATABASE), 0);
  std::string full = Built().text(109);
  EXPECT_EQ(full, zqtest::KeyDescriptionWireText(key));
  EXPECT_TRUE(full.starts_with("7,255,65535,17,0,255,65535,1,254,64535,")) << full;
  EXPECT_TRUE(full.ends_with(",16,239,49535")) << full;
  // No description: an all-zero one.
  oFlds.F109_Ic_spec = nullptr;
  // The code is still IC_OPEN_VOID, so field 109 is due even without a description: three zero
  // header numbers and a part count of zero.
  ASSERT_EQ(Request(RQ_DATABASE), 0);
  EXPECT_EQ(Built().text(109), "0,0,0,0");
}

TEST_F(BuildersTest, InfoTypes) {
  FillAll();
  struct Case {
    int32_t type;
    Numbers numbers;
  } cases[] = {
      {INFO_VERSION, {76, 79, 74, 73, 75}},
      {INFO_STRING_RECORD, {76}},
      {INFO_ERROR_DURING_SERVICE, {76, 77, 87}},
      {INFO_TYPE_4, {76}},
      {INFO_STATUS, {79, 88, 72, 81, 80}},
      {INFO_CAPABILITIES, {78, 79, 89}},
      {INFO_SERVICE_COMPLETE, {76}},
      {INFO_KEEP_ALIVE, {98}},
      {INFO_STEP_COMPLETE, {76}},
      {INFO_RESTORE_CHECKPOINT, {76}},
      {INFO_SIZE_ESTIMATE, {79, 80}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Info(c.type), 0) << c.type;
    Packet p = Built();
    EXPECT_EQ(p.group, 'I');
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.numbers(), c.numbers) << c.type;
  }
  // The message is the only field of this type, so a null message leaves a packet with a header
  // and no fields.
  oFlds.F76_Message = nullptr;
  ASSERT_EQ(Info(INFO_SERVICE_COMPLETE), 0);
  EXPECT_EQ(Built().count, 0u);
  // Unlike an unknown request type, an unknown info type is refused without writing to the log. 5
  // is refused too, although it lies between types that can be built.
  for (int32_t type : {0, 5, 13, -1}) {
    LogCapture log(6);
    EXPECT_EQ(Info(type), -1) << type;
    EXPECT_EQ(log.Messages(), "") << type;
  }
  // The keep-alive builder writes type 9 whatever the member says.
  oFlds.Type = INFO_STATUS;
  oFlds.F98_Timeout = 300;
  ASSERT_EQ(Form_KeepAlive(buffer_.data(), buffer_.size()), 0);
  Packet p = Built();
  EXPECT_EQ(p.type, INFO_KEEP_ALIVE);
  EXPECT_EQ(p.text(98), "300");
}

TEST_F(BuildersTest, Acknowledgements) {
  oFlds.Ack_type = ACK_REQ_DENIED;
  ASSERT_EQ(Form_Ack(buffer_.data(), buffer_.size()), 0);
  Packet p = Built();
  EXPECT_EQ(p.group, 'A');
  EXPECT_EQ(p.type, ACK_REQ_DENIED);
  EXPECT_EQ(p.count, 0u);

  oFlds.Ack_type = ACK_REQ_APPROVED;
  oFlds.F76_Message = const_cast<char*>("Connect");
  // The caller chooses both the field number and the value; the message goes in front of them.
  ASSERT_EQ(Form_AckW_Value(buffer_.data(), buffer_.size(), 120, 1744), 0);
  p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{76, 120}));
  EXPECT_EQ(p.text(120), "1744");

  {
    LogCapture log(3);
    oFlds.F95_Job_no = 42;
    ASSERT_EQ(Form_AckW_JN_LM(buffer_.data(), buffer_.size()), 0);
    EXPECT_EQ(Built().numbers(), (Numbers{76, 95}));
    // "with " does not end in a newline: the logger ends the line.
    EXPECT_EQ(log.Messages(), "Form_AckW_JN_LM: with \n2 fields.\n");
  }
  // With the message gone and the logical name set, 76 drops out and 79 comes in, while the job
  // number in 95 is sent both times.
  oFlds.F76_Message = nullptr;
  oFlds.F79_Logical = const_cast<char*>("LM");
  ASSERT_EQ(Form_AckW_JN_LM(buffer_.data(), buffer_.size()), 0);
  EXPECT_EQ(Built().numbers(), (Numbers{95, 79}));

  // The status is signed in this acknowledgement, so -1 is sent as "-1". Form_AckW_IC sends the
  // same member as 4294967295.
  oFlds.F101_Ic_status = -1;
  oFlds.F134_Ini_code = INI_GET_INT;
  ASSERT_EQ(Form_AckW_INI(buffer_.data(), buffer_.size()), 0);
  p = Built();
  EXPECT_EQ(p.numbers(), Numbers{101});
  EXPECT_EQ(p.text(101), "-1");
  oFlds.F134_Ini_code = INI_GET_STRING;
  oFlds.F108_Ic_rec = const_cast<char*>("value");
  ASSERT_EQ(Form_AckW_INI(buffer_.data(), buffer_.size()), 0);
  p = Built();
  EXPECT_EQ(p.numbers(), (Numbers{101, 108}));
  // Five characters and three bytes of padding.
  EXPECT_EQ(p.find(108)->data, std::string("value\0\0\0", 8));
}

TEST_F(BuildersTest, CatalogAcknowledgements) {
  FillAll();
  // The code of the request being answered selects the fields. The status in 101 comes first in
  // each list, and the read forms add the record length and the record, with the key and its
  // length after them for the KEYTO forms.
  struct Case {
    int32_t code;
    Numbers numbers;
  } cases[] = {
      {IC_INIT, {101}},
      {IC_OPEN_INDEXED, {101, 103}},
      {IC_OPEN_VOID, {101, 103, 109}},
      {IC_READ_KEY, {101, 107, 108}},
      {IC_READ_NEXT, {101, 107, 108}},
      {IC_READ_PREV, {101, 107, 108}},
      {IC_READ_NEXT_KEYTO, {101, 107, 108, 105, 104}},
      {IC_READ_PREV_KEYTO, {101, 107, 108, 105, 104}},
      {IC_ERRMSG, {101, 108}},
      {IC_WRITE, {101}},
  };
  for (const Case& c : cases) {
    oFlds.F100_Ic_code = c.code;
    ASSERT_EQ(Form_AckW_IC(buffer_.data(), buffer_.size()), 0) << c.code;
    EXPECT_EQ(Built().numbers(), c.numbers) << c.code;
  }
  // The status is unsigned here: -1 travels as it did from a 32-bit long.
  oFlds.F101_Ic_status = -1;
  oFlds.F100_Ic_code = IC_WRITE;
  ASSERT_EQ(Form_AckW_IC(buffer_.data(), buffer_.size()), 0);
  EXPECT_EQ(Built().text(101), "4294967295");
}

TEST_F(BuildersTest, NumbersKeepTheir32BitMeaning) {
  FillAll();
  oFlds.F70_Blocking = -1;
  oFlds.F95_Job_no = 4294967295u;  // "%ld" of an unsigned member
  // 2147483648 is 2 to the power 31, which read as a signed 32-bit number is -2147483648. Field 51
  // gets the same value as field 95 but is printed unsigned, so the two must differ in the packet.
  oFlds.F50_Backup_no = 2147483648u;
  oFlds.F51_Job_no = 4294967295u;
  ASSERT_EQ(Request(RQ_PUT_LIVE_FILES), 0);
  Packet p = Built();
  EXPECT_EQ(p.text(70), "-1");
  EXPECT_EQ(p.text(95), "-1");
  EXPECT_EQ(p.text(50), "-2147483648");
  EXPECT_EQ(p.text(51), "4294967295");

  // The member is widened with its sign to 32 bits before it is printed unsigned, which gives
  // 4294967295 and not 65535.
  oFlds.F91_Action = -1;  // "%lu" of a 16-bit member
  ASSERT_EQ(Request(RQ_GET_SYSTEM_INFO), 0);
  EXPECT_EQ(Built().text(91), "4294967295");
  // 4294967296 - 2 is 4294967294.
  oFlds.F98_Timeout = -2;
  ASSERT_EQ(Form_KeepAlive(buffer_.data(), buffer_.size()), 0);
  EXPECT_EQ(Built().text(98), "4294967294");
  // The lowest 16-bit value keeps its sign, unlike the action and the timeout above.
  oFlds.F77_Value = -32768;
  ASSERT_EQ(Info(INFO_ERROR_DURING_SERVICE), 0);
  EXPECT_EQ(Built().text(77), "-32768");
}

TEST_F(BuildersTest, PacketThatDoesNotFitIsRefused) {
  FillAll();
  LogCapture log(0);
  oFlds.Type = RQ_PROCESS_TASK;
  // The buffer is larger than the 256 bytes announced here, so a write past the limit lands in
  // memory that the next line can inspect.
  EXPECT_EQ(Form_request_type(buffer_.data(), 256), -1);
  // 0xEE is the fill pattern expected in untouched bytes. Bytes below 256 are not checked, since a
  // refused build may have written there.
  for (size_t i = 256; i < 2048; ++i) ASSERT_EQ(buffer_[i], 0xEE) << i;
  EXPECT_NE(log.Messages().find("no room for field"), std::string::npos);
  // 11 is one byte less than the header, so even an acknowledgement without fields can't fit.
  EXPECT_EQ(Form_Ack(buffer_.data(), 11), -1);
  // The same packet fits a buffer of its own size exactly. (PREAMBLE of the
  // ack recorded its own type in oFlds.)
  oFlds.Type = RQ_PROCESS_TASK;
  ASSERT_EQ(Form_request_type(buffer_.data(), buffer_.size()), 0);
  size_t length = PktGetU32(buffer_.data() + 4);
  EXPECT_EQ(Form_request_type(buffer_.data(), length), 0);
  // One byte less must be refused, which together with the line above fixes the limit exactly.
  EXPECT_EQ(Form_request_type(buffer_.data(), length - 1), -1);
}

TEST_F(BuildersTest, OversizedProfileIsSentEmpty) {
  FillAll();
  // oFlds holds only a pointer to this text, so the string has to live until the request has been
  // built.
  std::string profile(30721, 'p');
  oFlds.F150_Profile = profile.data();
  oFlds.F151_Profile_length = 30721;
  LogCapture log(0);
  ASSERT_EQ(Request(RQ_PROCESS_TASK), 0);
  Packet p = Built();
  // The build succeeds and field 151 still states the original length, although 150 is empty: a
  // receiver can't take 151 as the size of the data that arrived. The logged 30724 is 30721
  // rounded up to a multiple of 4.
  EXPECT_EQ(p.text(151), "30721");
  EXPECT_EQ(p.find(150)->data, "");
  EXPECT_EQ(log.Messages(), "Field length is to long, 30724 --------<\n");
}

// Every buildable packet, built from a fully set oFlds, must equal what the
// test peer builds from the same values with its own field tables, and pass
// its shape check.
TEST_F(BuildersTest, PeerBuildsTheSamePackets) {
  FillAll();
  for (int32_t type = 1; type <= 82; ++type) {
    // Database requests, like ini requests below, take their fields from a second code, so they
    // are built once for each code instead of once for the type.
    if (type == RQ_DATABASE) {
      for (int32_t code = IC_INIT; code <= IC_ENDIAN; ++code) {
        oFlds.F100_Ic_code = code;
        ASSERT_EQ(Request(type), 0) << code;
        ForPeer("request");
      }
      continue;
    }
    if (type == RQ_INI_FUNCTION) {
      for (int32_t code = INI_PUT_STRING; code <= INI_GET_INT; ++code) {
        oFlds.F134_Ini_code = code;
        ASSERT_EQ(Request(type), 0) << code;
        ForPeer("request");
      }
      continue;
    }
    // Types without a builder are skipped silently here; the minimum number of cases at the end of
    // the test guards against skipping too many.
    if (Request(type) == 0) ForPeer("request");
  }
  // Optional fields left out.
  oFlds.F121_Password = 0;
  oFlds.F76_Message = nullptr;
  // Builds types again without password and message, so the peer also confirms the shapes with
  // optional fields left out.
  for (int32_t type : {1, 2, 15, 18}) {
    ASSERT_EQ(Request(type), 0);
    ForPeer("request");
  }
  oFlds.F52_BeforeCmds = nullptr;
  for (int32_t type : {3, 4}) {
    ASSERT_EQ(Request(type), 0);
    ForPeer("request");
  }
  oFlds.F91_Action = A_REBOOT;
  oFlds.F135_Put_ccb = 0;
  ASSERT_EQ(Request(RQ_GENERAL_ACTION), 0);
  ForPeer("request");
  // Puts back the members cleared above, so the info packets are built from a full set again.
  FillAll();
  for (int32_t type = 1; type <= 12; ++type) {
    if (Info(type) == 0) ForPeer("info");
  }
  oFlds.F76_Message = nullptr;
  ASSERT_EQ(Info(INFO_STEP_COMPLETE), 0);
  ForPeer("info");
  FillAll();
  for (int16_t ack : {ACK_REQ_APPROVED, ACK_REQ_DENIED}) {
    oFlds.Ack_type = ack;
    ASSERT_EQ(Form_Ack(buffer_.data(), buffer_.size()), 0);
    ForPeer("plain");
    // The largest 32-bit value, to check that both sides print it unsigned.
    ASSERT_EQ(Form_AckW_Value(buffer_.data(), buffer_.size(), 120, 4294967295u), 0);
    ForPeer("value", 0, 120, 4294967295u);
    ASSERT_EQ(Form_AckW_JN_LM(buffer_.data(), buffer_.size()), 0);
    ForPeer("jn_lm");
  }
  // Static, because oFlds goes on holding the pointer after the test body has ended.
  static char ini_text[] = "an ini value";
  oFlds.F108_Ic_rec = ini_text;
  // Counts the final NUL as well, 13 bytes for 12 characters; the script cuts the text at that NUL
  // before it builds its own packet.
  oFlds.F107_Ic_rec_length = sizeof ini_text;  // so that the peer sees the whole text
  for (int32_t code = INI_PUT_STRING; code <= INI_GET_INT; ++code) {
    oFlds.F134_Ini_code = code;
    ASSERT_EQ(Form_AckW_INI(buffer_.data(), buffer_.size()), 0);
    ForPeer("ini", code);
  }
  // Replaces the ini text and its length with the record that the catalog acknowledgements need.
  FillAll();
  for (int32_t code = IC_INIT; code <= IC_ENDIAN; ++code) {
    oFlds.F100_Ic_code = code;
    ASSERT_EQ(Form_AckW_IC(buffer_.data(), buffer_.size()), 0);
    ForPeer("ic", code);
  }
  // Null members reach the peer as None, so its builders must leave out the same fields.
  oFlds.F76_Message = nullptr;
  oFlds.F79_Logical = nullptr;
  ASSERT_EQ(Form_Ack(buffer_.data(), buffer_.size()), 0);
  ForPeer("plain");
  ASSERT_EQ(Form_AckW_JN_LM(buffer_.data(), buffer_.size()), 0);
  ForPeer("jn_lm");

  std::string json = "[";
  // The separator goes before each case but the first, which keeps the array valid JSON.
  for (size_t i = 0; i < peer_cases_.size(); ++i) json += (i ? ",\n" : "") + peer_cases_[i];
  json += "]";

  // For each case the script decodes the packet, rebuilds it from the recorded values with the
  // peer's own shapes and compares the bytes. An exception counts as a failure and the loop goes
  // on, so one run reports them together. The raw string keeps the backslash of b"\0" for Python
  // to interpret.
  const char* script = R"PY(import json, sys
from peer import codec, shapes

AREAS = (105, 108, 150)
failures = 0
cases = json.load(open(sys.argv[1]))
for case in cases:
    ours = bytes.fromhex(case["packet"])
    values = {}
    for n, v in case["values"].items():
        n = int(n)
        if isinstance(v, dict):
            v = bytes.fromhex(v["hex"])
        values[n] = v
    kind = case["kind"]
    packet = codec.decode_packet(ours)
    try:
        if kind in ("request", "info"):
            shape = (shapes.request_shape(packet.type, values) if kind == "request"
                     else shapes.info_shape(packet.type))
            numbers = {e[0] for e in shape}
            picked = {n: v for n, v in values.items() if n in numbers}
            if kind == "request":
                want = shapes.build_request(packet.type, picked)
            else:
                want = shapes.build_info(packet.type, picked)
            shapes.check_shape(packet)
        elif kind == "plain":
            want = shapes.build_ack(values[76], packet.type)
            shapes.check_shape(packet, "plain")
        elif kind == "value":
            want = shapes.build_ack_value(case["field"], case["value"], values[76], packet.type)
            shapes.check_shape(packet, "value", case["field"])
        elif kind == "jn_lm":
            want = shapes.build_ack_jn_lm(values[95], values[79], values[76], packet.type)
            shapes.check_shape(packet, "jn_lm")
        elif kind == "ini":
            text = values[108].split(b"\0")[0]
            want = shapes.build_ack_ini(values[101], case["code"], text, packet.type)
            shapes.check_shape(packet, "ini", code=case["code"])
        elif kind == "ic":
            entries = shapes.ack_shape("ic", code=case["code"])
            numbers = {e[0] for e in entries}
            picked = {n: v for n, v in values.items() if n in numbers and n != 101}
            want = shapes.build_ack_ic(values[101], case["code"], picked, packet.type)
            shapes.check_shape(packet, "ic", code=case["code"])
        else:
            raise ValueError(kind)
    except Exception as e:
        failures += 1
        print("FAIL", kind, packet.group, packet.type, case["code"], repr(e))
        continue
    if want != ours:
        failures += 1
        print("DIFFER", kind, packet.group, packet.type, case["code"], packet.numbers,
              codec.decode_packet(want).numbers)
print("checked", len(cases), "failures", failures)
)PY";
  zqtest::TempDir dir("zqbuild");
  ASSERT_TRUE(zqtest::WriteFile(dir.file("cases.json"), json));
  ASSERT_TRUE(zqtest::WriteFile(dir.file("check.py"), script));
  std::string out;
  // Run from the peer directory with PYTHONPATH=. so that the script, which lies in the temporary
  // directory, can import the peer package. Error output is merged into out, so a Python traceback
  // appears in the failure message.
  int status = zqtest::RunShell("cd '" ZQ_SOURCE_DIR "/testing/peer' && PYTHONPATH=. /usr/bin/python3 '" +
                                    dir.file("check.py") + "' '" + dir.file("cases.json") + "' 2>&1",
                                &out);
  // The script ends with status 0 even when packets differ, so this catches only a run that broke
  // off; differences show up in the text compared next.
  EXPECT_EQ(status, 0) << out;
  // The exact text requires that the number of cases read equals the number recorded, and that no
  // FAIL or DIFFER line was printed before it.
  EXPECT_EQ(out, "checked " + std::to_string(peer_cases_.size()) + " failures 0\n") << out;
  // Without a lower bound, the comparison would also pass if the type loops had recorded almost
  // nothing.
  EXPECT_GT(peer_cases_.size(), 100u);
}

}  // namespace
