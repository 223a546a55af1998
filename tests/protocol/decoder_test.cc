// The control-packet decoder: header and field checks against the bytes
// received, the fields into iFlds with their widths and side effects, and
// what reaches the log.
#include "protocol/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/logger.h"
#include "runtime/records.h"
#include "tests/support/tmpdir.h"

namespace {

// Builds a control packet byte by byte, independent of the encoder: header,
// then fields; Finish() fills in the total length and the field count unless
// they were forced.
class PacketWriter {
 public:
  // Lays out the 12-byte header: the mark 0xA5 at offset 0, the group at 1, the type at 2 in
  // network order, then room for the total length at 4 and the field count at 8. Both stay zero
  // until Finish() writes them, because neither is known before the last field is added.
  PacketWriter(char group, uint16_t type) {
    bytes_ = {0xA5, static_cast<uint8_t>(group), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(2, type);
  }
  // A text field: the characters, a NUL and zeros up to a multiple of 4.
  PacketWriter& Text(uint32_t number, const std::string& text) {
    std::string data = text;
    // Adding 4 before rounding down leaves room for at least one NUL, even when the text already
    // fills its words: "Bye" takes 4 bytes, "/etc" takes 8, an empty text takes 4 and the 23-byte
    // profile further down takes 24.
    data.resize((text.size() + 4) / 4 * 4, '\0');
    return Raw(number, data);
  }
  // A number travels as decimal text.
  PacketWriter& Number(uint32_t number, long long value) {
    // Sent through Text(), so it is padded as well: 300 becomes "300" plus a NUL, 4 data bytes,
    // and -1 becomes "-1" plus two NULs.
    return Text(number, std::to_string(value));
  }
  // A field with exactly these data bytes; `length` overrides the length word.
  PacketWriter& Raw(uint32_t number, const std::string& data, int64_t length = -1) {
    // Unlike Text() it adds neither NUL nor padding, which is how the tests send unterminated,
    // empty or binary data. The override is 64 bits wide so that 0xFFFFFFFF can be forced as a
    // length and still differs from -1, which means "take the size of the data".
    Append32(number);
    Append32(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    ++fields_;
    return *this;
  }
  // Raw bytes with no field header (a cut-off field).
  PacketWriter& Bytes(const std::string& data) {
    // The field counter is left alone, so a test that wants these bytes announced as a field has
    // to call ForceCount().
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // Replaces the count kept by Raw(), so a packet can announce more fields than it holds.
  PacketWriter& ForceCount(uint32_t count) {
    count_ = count;
    return *this;
  }
  // Replaces the real size in the length word only; the bytes themselves are neither cut nor
  // extended.
  PacketWriter& ForceLength(uint32_t length) {
    length_ = length;
    return *this;
  }
  // Patches the two header words in place and returns a copy. The length includes the header, so a
  // packet without fields says 12.
  std::vector<uint8_t> Finish() {
    Put32(4, length_ >= 0 ? static_cast<uint32_t>(length_) : static_cast<uint32_t>(bytes_.size()));
    Put32(8, count_ >= 0 ? static_cast<uint32_t>(count_) : fields_);
    return bytes_;
  }

 private:
  // Most significant byte first: 74 is appended as 00 00 00 4A.
  void Append32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  // Overwrites four bytes that must exist already; the constructor's 12 zero-filled bytes
  // guarantee that for offsets 4 and 8.
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void Put16(size_t at, uint16_t v) {
    bytes_[at] = static_cast<uint8_t>(v >> 8);
    bytes_[at + 1] = static_cast<uint8_t>(v);
  }
  std::vector<uint8_t> bytes_;
  uint32_t fields_ = 0;
  // -1 means not forced. With 64 bits every value of the 32-bit header word, zero included, can
  // still be forced.
  int64_t count_ = -1;
  int64_t length_ = -1;
};

// Calls of the received-profile hook.
struct ProfileCall {
  // Strings of its own rather than pointers, because the areas of the field set are released by
  // FreeFields() while the test still inspects the call.
  std::string stem;
  std::string text;
  int32_t length;
  uint32_t job_no;
};
// Global because the hook is a free function and has no test object to write to. SetUp() empties
// it, so calls do not carry over from one test to the next.
std::vector<ProfileCall> g_profile_calls;

int RecordProfile(Flds* fields) {
  // Takes the text by its length and not up to the first NUL, so the padding that counts as part
  // of the profile is recorded too. The length and job number are those the field set holds at the
  // moment of the call.
  g_profile_calls.push_back({fields->F152_Profile_stem,
                             std::string(fields->F150_Profile, fields->F151_Profile_length),
                             fields->F151_Profile_length, fields->F95_Job_no});
  return 0;
}

// Every test logs at level 6 into a file of its own, starts from zeroed
// records and default fields, and frees what it decoded.
class DecoderTest : public ::testing::Test {
 protected:
  // The old stream and level are saved before they are replaced, so that TearDown() can give them
  // back. Clearing Pkt_points drops the index of an earlier test's packet, whose pointers lead
  // into a buffer that went away with that test.
  void SetUp() override {
    log_path_ = dir_.file("decoder.log");
    log_file_ = fopen(log_path_.c_str(), "w");
    ASSERT_NE(log_file_, nullptr);
    saved_stream_ = SetLogStream(log_file_);
    saved_level_ = log_level;
    log_level = 6;
    State = StateRecord{};
    Pkt_points = PktPoints{};
    g_profile_received_hook = nullptr;
    g_profile_calls.clear();
    FreeFields();
  }
  // The fields are released while the log is still open, and the logger gets its old stream back
  // before the file is closed, so it is not left holding a closed FILE.
  void TearDown() override {
    FreeFields();
    g_profile_received_hook = nullptr;
    log_level = saved_level_;
    SetLogStream(saved_stream_);
    fclose(log_file_);
  }

  // LOAD_PKT over an exactly sized heap copy (so that the address sanitizer
  // sees any read past it), then EX_PKT when the packet was accepted.
  int Decode(const std::vector<uint8_t>& packet) {
    // The copy is a member because the index made by LOAD_PKT points into it, and tests look at
    // Pkt_points and at the buffer after this returns. An accepted packet is converted in place,
    // so the copy also keeps the caller's bytes as they were sent.
    buffer_.assign(packet.begin(), packet.end());
    buffer_.shrink_to_fit();
    int rc = LOAD_PKT(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    // After a refusal EX_PKT is not called. Tests that want to know what it would do then have to
    // call LOAD_PKT and EX_PKT themselves.
    if (rc == 0) EX_PKT();
    return rc;
  }

  // The flush is needed because the file is read back by name while the logger's stream may still
  // hold lines in its buffer. The text covers everything logged since SetUp(), not just the last
  // packet.
  std::string Log() {
    fflush(log_file_);
    return zqtest::ReadFile(log_path_);
  }
  // A match may come from any earlier Decode() of the same test. Where that matters, the test cuts
  // the log at a remembered size, as AreaLengthsNeverExceedTheirAreas does.
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }

  zqtest::TempDir dir_{"zqdecoder"};
  std::string log_path_;
  FILE* log_file_ = nullptr;
  FILE* saved_stream_ = nullptr;
  int saved_level_ = 0;
  std::vector<uint8_t> buffer_;
};

// Every text and area member of a field set, by field number.
std::map<int, char*> TextMembers(const Flds& f) {
  // The values are the pointers themselves, so a test can tell a default, which is the address of
  // State.Message, from a copy with equal text. They are good only until the field set is released
  // or decoded anew. Fields 109 and 152 are left out because their defaults differ: a null pointer
  // and an empty string.
  return {{52, f.F52_BeforeCmds},   {53, f.F53_AfterCmds},     {72, f.F72_Filename},
          {73, f.F73_Options},      {74, f.F74_Device},        {75, f.F75_Style},
          {76, f.F76_Message},      {78, f.F78_Inet},          {79, f.F79_Logical},
          {92, f.F92_Vers},         {93, f.F93_Env},           {96, f.F96_Startdir},
          {99, f.F99_Command},      {105, f.F105_Ic_key},      {108, f.F108_Ic_rec},
          {130, f.F130_IniSection}, {131, f.F131_IniField},    {132, f.F132_IniString},
          {137, f.F137_Ccb},        {140, f.F140_Kernel_name}, {150, f.F150_Profile}};
}

// Every numeric member of a field set, widened, by field number.
std::map<int, int64_t> NumberMembers(const Flds& f) {
  // Widening to 64 bits keeps signedness visible: an unsigned member holding 4294967295 and a
  // signed one holding -1 stay different numbers here. Members of 8, 16 and 32 bits can then share
  // one table of expected values.
  return {{50, f.F50_Backup_no},
          {51, f.F51_Job_no},
          {70, f.F70_Blocking},
          {77, f.F77_Value},
          {80, f.F80_Value},
          {81, f.F81_Value},
          {87, f.F87_Value},
          {88, f.F88_Status},
          {89, f.F89_Value},
          {91, f.F91_Action},
          {94, f.F94_Value},
          {95, f.F95_Job_no},
          {98, f.F98_Timeout},
          {100, f.F100_Ic_code},
          {101, f.F101_Ic_status},
          {102, f.F102_Ic_mode},
          {103, f.F103_Ic_fd},
          {104, f.F104_Ic_key_length},
          {106, f.F106_Ic_value},
          {107, f.F107_Ic_rec_length},
          {120, f.F120_Dataport},
          {121, f.F121_Password},
          {122, f.F122_Verify_level},
          {123, f.F123_Jdt},
          {124, f.F124_Dependant_jobno},
          {125, f.F125_Lcs},
          {133, f.F133_Ini_int},
          {134, f.F134_Ini_code},
          {135, f.F135_Put_ccb},
          {136, f.F136_Get_ccb},
          {138, f.F138_Put_kernel},
          {139, f.F139_Get_kernel},
          {151, f.F151_Profile_length}};
}

// A packet that is just a header is valid. It sets group and type and leaves each member in the
// two maps at its default.
TEST_F(DecoderTest, CountZeroGivesDefaults) {
  ASSERT_EQ(Decode(PacketWriter('R', 55).Finish()), 0);
  EXPECT_EQ(iFlds.Group, 'R');
  EXPECT_EQ(iFlds.Type, 55);
  // SetUp() zeroed State, so this text was put there afterwards, by the code under test.
  EXPECT_STREQ(State.Message, "N/A");
  for (const auto& [number, text] : TextMembers(iFlds)) {
    // Compares addresses, not characters: an absent text field must share State.Message and not
    // own a copy of "N/A". Other tests rely on this to see whether a field arrived.
    EXPECT_EQ(text, State.Message) << "field " << number;
  }
  for (const auto& [number, value] : NumberMembers(iFlds)) {
    EXPECT_EQ(value, 0) << "field " << number;
  }
  EXPECT_EQ(iFlds.F109_Ic_spec, nullptr);
  EXPECT_STREQ(iFlds.F152_Profile_stem, "");
  EXPECT_TRUE(LogHas("LOAD_PKT: Grp: R Tpy: 55 Lgth: 12 Flds: 0 Cnt: 0"));
  EXPECT_TRUE(LogHas("[LOG3] INCOMING PACKET:::  REQUEST :::: REQUEST "));
}

// Pins the limit from both sides: 32 fields are decoded, while 33 refuse the whole packet instead
// of dropping the last one.
TEST_F(DecoderTest, FieldCountLimit) {
  struct Case {
    uint32_t fields;
    int rc;
  };
  for (const Case& c : {Case{32, 0}, Case{33, -1}}) {
    SCOPED_TRACE(c.fields);
    PacketWriter w('R', 5);
    // The same field number is used throughout with the values 1 to 32, so the value that survives
    // tells which of them was applied last.
    for (uint32_t i = 0; i < c.fields; ++i) w.Number(FN_VALUE_80, i + 1);
    std::vector<uint8_t> packet = w.Finish();
    EXPECT_EQ(Decode(packet), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Pkt_points.Fields_indexed, 32);
      EXPECT_EQ(iFlds.F80_Value, 32);  // the last of the repeated fields wins
    } else {
      EXPECT_TRUE(LogHas("Maximum fields: 33 32"));
      EXPECT_EQ(Pkt_points.Fields_indexed, 0);
      // LOAD_PKT turns header words to host order in place, so the refusal has to come before the
      // first word is converted. A half-converted buffer would be misread by whoever looks at it
      // next.
      EXPECT_EQ(buffer_, packet) << "a refused packet is left as received";
    }
  }
}

TEST_F(DecoderTest, RefusedHeaders) {
  // Total length beyond the bytes received.
  std::vector<uint8_t> packet = PacketWriter('R', 11).Text(FN_MESSAGE, "Bye").Finish();
  // The packet is 12 header bytes, 8 of field header and "Bye" with its NUL, 24 in all. Dropping
  // the last 4 leaves 20 bytes under a header that still says 24.
  std::vector<uint8_t> cut(packet.begin(), packet.end() - 4);
  EXPECT_EQ(Decode(cut), -1);
  EXPECT_TRUE(LogHas("End Past: "));
  EXPECT_TRUE(LogHas("packet length 24. Routine was sent 20 length"));
  EXPECT_EQ(buffer_, cut);

  // A total length near 2^32.
  EXPECT_EQ(Decode(PacketWriter('R', 11).ForceLength(0xFFFFFFFFu).Finish()), -1);

  // Fewer bytes than a header.
  for (size_t n : {0, 1, 11}) {
    // With n = 0 the buffer is empty and its data pointer may be null, so the size has to be
    // checked before the first byte is looked at.
    std::vector<uint8_t> shorter(packet.begin(), packet.begin() + n);
    EXPECT_EQ(Decode(shorter), -1) << n;
  }

  // A failed LOAD_PKT leaves no index behind: EX_PKT gives the defaults.
  ASSERT_EQ(Decode(packet), 0);
  EXPECT_STREQ(iFlds.F76_Message, "Bye");
  // Goes round Decode(), which would skip EX_PKT after the refusal. The accepted packet just
  // before matters: its index and type 11 would show up below if LOAD_PKT had left them in
  // Pkt_points.
  buffer_ = cut;
  EXPECT_EQ(LOAD_PKT(buffer_.data(), static_cast<int64_t>(buffer_.size())), -1);
  EX_PKT();
  EXPECT_EQ(iFlds.F76_Message, State.Message);
  EXPECT_EQ(iFlds.Type, 0);
}

// A damaged tail does not refuse the packet. Indexing stops at the first field that does not fit,
// and the whole fields before it are decoded as usual.
TEST_F(DecoderTest, FieldsRunningPastTheEndAreNotIndexed) {
  struct Case {
    const char* name;
    std::function<void(PacketWriter&)> tail;
  };
  // The two huge lengths catch sums that wrap at 32 bits. The two good fields end at offset 40 and
  // the third one's data begins at 48; 48 + 0xFFFFFFFC wraps to 44, which looks as if it lay
  // inside the 52-byte packet. The check has to compare the length with the bytes that are left.
  // The half header carries the number 74 and no length word.
  const Case cases[] = {
      {"data past the end", [](PacketWriter& w) { w.Raw(FN_DEVICE, "abcd", 8); }},
      {"length near 2^32", [](PacketWriter& w) { w.Raw(FN_DEVICE, "abcd", 0xFFFFFFFCu); }},
      {"length 2^32-1", [](PacketWriter& w) { w.Raw(FN_DEVICE, "abcd", 0xFFFFFFFFu); }},
      {"half a field header", [](PacketWriter& w) { w.Bytes(std::string("\0\0\0\x4a", 4)); }},
      {"announced but absent", [](PacketWriter&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketWriter w('R', 7);
    w.Text(FN_FILENAME, "/etc").Number(FN_BLOCKING, 512);
    c.tail(w);
    // Four fields are announced in each case although just two are whole, so the count cannot be
    // what stops the indexing.
    w.ForceCount(4);
    ASSERT_EQ(Decode(w.Finish()), 0);
    EXPECT_EQ(Pkt_points.Fields_indexed, 2);
    EXPECT_STREQ(iFlds.F72_Filename, "/etc");
    EXPECT_EQ(iFlds.F70_Blocking, 512);
    EXPECT_EQ(iFlds.F74_Device, State.Message);
  }
}

TEST_F(DecoderTest, FieldsBeyondTheTotalLengthAreNotRead) {
  // Bytes after the announced total length are not part of the packet.
  std::vector<uint8_t> packet = PacketWriter('R', 7).Text(FN_FILENAME, "/etc").Finish();
  // A header by itself, whose length word says 12. It keeps saying 12 when bytes are added below,
  // because Finish() has already run.
  std::vector<uint8_t> inner = PacketWriter('R', 7).Finish();
  inner[11] = 1;  // one field announced, none inside the total of 12
  // Appends the 16 bytes of a well-formed field, which gives 28 bytes received against a total of
  // 12. The field would decode if LOAD_PKT took the received size as its limit instead of the
  // announced total.
  inner.insert(inner.end(), packet.begin() + 12, packet.end());
  ASSERT_EQ(Decode(inner), 0);
  EXPECT_EQ(Pkt_points.Fields_indexed, 0);
  EXPECT_EQ(iFlds.F72_Filename, State.Message);
}

// Data need not end in a NUL and may be missing altogether, so the decoder has to supply the
// terminator itself.
TEST_F(DecoderTest, ZeroLengthAndUnterminatedFields) {
  ASSERT_EQ(Decode(PacketWriter('A', 1)
                       .Raw(FN_BLOCKING, "")
                       .Raw(FN_FILENAME, "")
                       .Raw(FN_DEVICE, "tape")  // no NUL in the data
                       .Raw(FN_IC_REC, std::string("\x01\0\x02\0", 4))
                       .Number(FN_IC_REC_LENGTH, 4)
                       .Finish()),
            0);
  EXPECT_EQ(iFlds.F70_Blocking, 0);
  // An empty field that was sent differs from one that was not: it gets an empty string of its own
  // instead of the shared default.
  ASSERT_NE(iFlds.F72_Filename, State.Message);
  EXPECT_STREQ(iFlds.F72_Filename, "");
  EXPECT_STREQ(iFlds.F74_Device, "tape");
  // Four bytes were sent and six are read: the copy of an area keeps the NUL inside the data and
  // has at least two zero bytes after it.
  EXPECT_EQ(std::string(iFlds.F108_Ic_rec, 6), std::string("\x01\0\x02\0\0\0", 6));
  EXPECT_EQ(iFlds.F107_Ic_rec_length, 4);
}

// Some fields also write to State, whose copies are shorter than the field. The texts here are
// longer than those copies, to show where each is cut.
TEST_F(DecoderTest, TextSideEffects) {
  ASSERT_EQ(Decode(PacketWriter('R', 15)
                       .Text(FN_FILENAME, "#include-list")
                       .Text(FN_OPTIONS, std::string(300, 'o'))
                       .Text(FN_OPERATOR_NAME, std::string(140, 'u'))
                       .Text(FN_PROFILE_STEM, std::string(40, 's'))
                       .Number(FN_JOB_NO, 4711)
                       .Finish()),
            0);
  // A leading '#' turns the whole name into "*"; the "a#b" packet at the end shows that a '#'
  // further in changes nothing.
  EXPECT_STREQ(iFlds.F72_Filename, "*");
  EXPECT_EQ(std::string(iFlds.F73_Options), std::string(300, 'o'));
  // The member of iFlds keeps all 300 characters while the copy in State stops at 255. Code that
  // needs long options has to read them from the field set.
  EXPECT_EQ(std::string(State.Options), std::string(255, 'o'));
  EXPECT_EQ(std::string(State.Operator_name), std::string(127, 'u'));
  EXPECT_EQ(std::string(iFlds.F152_Profile_stem), std::string(31, 's'));
  EXPECT_EQ(iFlds.F95_Job_no, 4711u);
  EXPECT_EQ(State.Job_no, 4711u);
  EXPECT_TRUE(LogHas("FN_OPTIONS: using SAFECPY"));
  EXPECT_TRUE(LogHas("Job No: 4711 <--------"));

  ASSERT_EQ(Decode(PacketWriter('R', 7).Text(FN_FILENAME, "a#b").Finish()), 0);
  EXPECT_STREQ(iFlds.F72_Filename, "a#b");
}

// The role decides the letter, not the text: with IsClient set "Client" gives C, without it the
// same text gives S. Length matters as well: four characters ("ABCD") replace the style, while one
// or three leave it as it was.
TEST_F(DecoderTest, StyleSubstitution) {
  struct Case {
    uint8_t is_client;
    const char* text;
    const char* style;
  };
  const Case cases[] = {
      {1, "Client", "C"}, {0, "Client", "S"}, {0, "Server", "S"},
      {1, "ABCD", "C"},   {1, "C", "X"},      {0, "abc", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    State.IsClient = c.is_client;
    // A marker that the substitution does not produce, set anew for each case, so an untouched
    // style can be told from one written by the case before.
    strcpy(State.Style, "X");
    ASSERT_EQ(Decode(PacketWriter('R', 15).Text(FN_STYLE, c.text).Finish()), 0);
    EXPECT_STREQ(State.Style, c.style);
    EXPECT_STREQ(iFlds.F75_Style, c.text);
  }
  EXPECT_TRUE(LogHas("Substitution of State.Style: C"));
}

// Field 79 has two uses. A text that holds '/', '-' and ':' is taken for a date and its time goes
// into field 98; other text is a name and leaves field 98 alone.
TEST_F(DecoderTest, LogicalNameOrDate) {
  // A host name leaves the time-out alone.
  ASSERT_EQ(
      Decode(PacketWriter('R', 62).Number(FN_TIMEOUT, 77).Text(FN_LOGICAL, "myhost").Finish()), 0);
  EXPECT_STREQ(iFlds.F79_Logical, "myhost");
  EXPECT_EQ(iFlds.F98_Timeout, 77);

  // A date is read as local time (checked against date(1)).
  std::string expect;
  // The shell reads the same moment in the same local time zone, so the expected number fits
  // whatever zone the machine is set to.
  ASSERT_EQ(zqtest::RunShell("date -d '2024-12-31 23:59:59' +%s", &expect), 0);
  ASSERT_EQ(Decode(PacketWriter('R', 62)
                       .Number(FN_TIMEOUT, 77)
                       .Text(FN_LOGICAL, "12/31/2024-23:59:59")
                       .Finish()),
            0);
  EXPECT_STREQ(iFlds.F79_Logical, "12/31/2024-23:59:59");
  // The 77 was sent before the date and is replaced by it, so the order of the two fields in a
  // packet matters.
  EXPECT_EQ(iFlds.F98_Timeout, std::stoll(expect));
  EXPECT_TRUE(LogHas(" - Is a date\nLocal time: " + std::to_string(std::stoll(expect))));

  // A text with all three marks that is no date gives -1.
  ASSERT_EQ(Decode(PacketWriter('R', 62).Text(FN_LOGICAL, "a/b-c:d").Finish()), 0);
  // The three marks alone decide that a text is treated as a date. When it then cannot be read,
  // the time-out becomes -1 and not zero or the default.
  EXPECT_EQ(iFlds.F98_Timeout, -1);
}

TEST_F(DecoderTest, EnvironmentAssignments) {
  // Cleared first, so that values inherited from the shell that runs the tests cannot make the
  // checks below pass. The packet mixes both separators, '|' and tab. Blanks belong to the value,
  // the first '=' ends the name, and pieces without a name or without '=' set nothing.
  for (const char* name : {"ZQT_ONE", "ZQT_TWO", "ZQT_THREE", "ZQT_BARE"}) unsetenv(name);
  ASSERT_EQ(Decode(PacketWriter('R', 3)
                       .Text(FN_ENV, "ZQT_ONE=1|ZQT_TWO=two words\tZQT_THREE=a=b|ZQT_BARE||=x")
                       .Finish()),
            0);
  // Kept after the field set is released and the buffer reused.
  FreeFields();
  // Wiping the received bytes would change the variables if the environment pointed into the
  // packet instead of at copies.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  EXPECT_STREQ(getenv("ZQT_ONE"), "1");
  EXPECT_STREQ(getenv("ZQT_TWO"), "two words");
  EXPECT_STREQ(getenv("ZQT_THREE"), "a=b");
  EXPECT_EQ(getenv("ZQT_BARE"), nullptr);
  EXPECT_TRUE(LogHas("Env: ZQT_TWO=two words"));

  // Names a peer may not set, because they steer the loader, the shell, locale lookup or the
  // search for programs. The last one is refused alongside them.
  const char* refused[] = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT",  "BASH_ENV",   "ENV",     "IFS",
                           "SHELLOPTS",  "BASHOPTS",        "PS4",       "GCONV_PATH", "LOCPATH", "NLSPATH",
                           "PATH",       "BASH_FUNC_ls%%",  "BKUPSTDERR"};
  std::string text;
  for (const char* name : refused) {
    text += std::string(name) + "=/tmp/evil|";
  }
  // Some of these, PATH above all, normally exist in the test's own environment. So the check is
  // that the value did not change, not that the variable is missing.
  std::map<std::string, std::string> before;
  for (const char* name : refused) before[name] = getenv(name) ? getenv(name) : "<unset>";
  // The permitted assignment stands last in the same field: a refused name is skipped, and the
  // rest of the list is still carried out.
  ASSERT_EQ(Decode(PacketWriter('R', 3).Text(FN_ENV, text + "ZQT_ONE=after").Finish()), 0);
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(before[name], getenv(name) ? getenv(name) : "<unset>");
    EXPECT_TRUE(LogHas(std::string("refused to set the environment variable ") + name + " "));
  }
  EXPECT_STREQ(getenv("ZQT_ONE"), "after");
  // The environment belongs to the whole process and would otherwise reach the tests that run
  // after this one.
  for (const char* name : {"ZQT_ONE", "ZQT_TWO", "ZQT_THREE"}) unsetenv(name);
}

TEST_F(DecoderTest, ReceivedProfileIsStoredUnlessSubmit) {
  const std::string profile = "[Header]\nTitle=nightly\n";  // 23 bytes: padded to 24
  // The length field says 23 and comes before the profile, whose data is 24 bytes after padding.
  auto packet = [&](const char* stem) {
    return PacketWriter('R', 3)
        .Number(FN_JOB_NO, 815)
        .Text(FN_PROFILE_STEM, stem)
        .Number(FN_PROFILE_LENGTH, static_cast<long long>(profile.size()))
        .Text(FN_PROFILE, profile)
        .Finish();
  };
  // Without a hook nothing is stored, and the field is still decoded.
  ASSERT_EQ(Decode(packet("client")), 0);
  EXPECT_STREQ(iFlds.F150_Profile, profile.c_str());
  // The profile field puts its own data size over the 23 sent earlier. A length sent after the
  // profile is kept if it is not larger, as the case with 21 in AreaLengthsNeverExceedTheirAreas
  // shows.
  EXPECT_EQ(iFlds.F151_Profile_length, 24);

  g_profile_received_hook = RecordProfile;
  ASSERT_EQ(Decode(packet("submit")), 0);
  // The stem "submit" suppresses just the call of the hook; the profile is decoded as for any
  // other stem.
  EXPECT_TRUE(g_profile_calls.empty());
  EXPECT_STREQ(iFlds.F150_Profile, profile.c_str());
  EXPECT_EQ(iFlds.F151_Profile_length, 24);

  ASSERT_EQ(Decode(packet("client")), 0);
  ASSERT_EQ(g_profile_calls.size(), 1u);
  EXPECT_EQ(g_profile_calls[0].stem, "client");
  EXPECT_EQ(g_profile_calls[0].length, 24);
  // The hook gets the padded length, so the text it sees ends with the one NUL of padding.
  EXPECT_EQ(g_profile_calls[0].text, profile + std::string(1, '\0'));
  EXPECT_EQ(g_profile_calls[0].job_no, 815u);
  EXPECT_TRUE(LogHas("Profile Preview (first 150 characters of 24)\n***Start Profile\n[Header]"));
}

// The two area-sized fields pin the size limit: 30720 bytes are taken, and the next multiple of 4,
// 30724, is skipped.
TEST_F(DecoderTest, UnknownAndOversizedFieldsAreSkipped) {
  ASSERT_EQ(Decode(PacketWriter('R', 7)
                       .Text(54, "unknown")
                       .Number(FN_BLOCKING, 10)
                       .Text(200, "unknown too")
                       .Text(71, "ignored")
                       .Raw(FN_DEVICE, std::string(30724, 'x'))
                       .Raw(FN_INET, std::string(30720, 'y'))
                       .Text(FN_FILENAME, "/after")
                       .Finish()),
            0);
  // All seven are indexed, the skipped ones too. Unknown numbers and excess sizes are dealt with
  // field by field in EX_PKT, so one of them does not cost the fields behind it.
  EXPECT_EQ(Pkt_points.Fields_indexed, 7);
  EXPECT_EQ(iFlds.F70_Blocking, 10);
  EXPECT_EQ(iFlds.F74_Device, State.Message);
  EXPECT_EQ(std::string(iFlds.F78_Inet), std::string(30720, 'y'));
  EXPECT_STREQ(iFlds.F72_Filename, "/after");
  std::string log = Log();
  size_t first = log.find("Field not handled in this version");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Field not handled in this version", first + 1), std::string::npos);
  // Field 71 comes after both unknown ones in the packet, so no further complaint may follow its
  // line in the log.
  EXPECT_EQ(log.find("Field not handled in this version", log.find("EX PKT: 71 ")),
            std::string::npos)
      << "field 71 is accepted and ignored";
  EXPECT_TRUE(LogHas("Packet length is invalid : Length = 30724"));
}

// For a text, a key description and an area alike, the last one sent counts, and the memory of the
// one it replaces has to be released.
TEST_F(DecoderTest, RepeatedFieldsReplaceEarlierValues) {
  ASSERT_EQ(Decode(PacketWriter('R', 17)
                       .Text(FN_FILENAME, "first")
                       .Text(FN_IC_SPEC, "1,2,3,0")
                       .Text(FN_FILENAME, "second")
                       .Text(FN_IC_SPEC, "4,5,6,0")
                       .Raw(FN_IC_KEY, "abcd")
                       .Raw(FN_IC_KEY, "efgh")
                       .Finish()),
            0);
  EXPECT_STREQ(iFlds.F72_Filename, "second");
  ASSERT_NE(iFlds.F109_Ic_spec, nullptr);
  EXPECT_EQ(iFlds.F109_Ic_spec->First, 4);
  EXPECT_EQ(std::string(iFlds.F105_Ic_key, 4), "efgh");
  // The earlier copies were freed: the leak checker of the sanitizer build
  // reports them otherwise.
}

// Field 109 is a list of decimal numbers: First, Second, one number that goes to both Value1 and
// Value2, the part count, then three numbers for each part.
TEST_F(DecoderTest, KeyDescription) {
  struct Case {
    std::string text;
    keydesc expect;
  };
  // What "1,2,300,2,3,4,500,6,7,800" must give: two parts, {3, 4, 500} and {6, 7, 800}.
  keydesc two{};
  two.First = 1;
  two.Second = 2;
  two.Value1 = two.Value2 = 300;
  two.Part_count = 2;
  two.Parts[0] = {3, 4, 500};
  two.Parts[1] = {6, 7, 800};
  keydesc cut = two;  // numbers run out inside the second part
  cut.Parts[1] = {6, 0, 0};
  // Parts holds 17 entries. A count of 18 is kept as sent, but no part is read, even though the
  // text brings numbers for one; reading on by that count would run past the array.
  keydesc too_many{};
  too_many.First = 1;
  too_many.Part_count = 18;
  // Numbers that are missing count as zero.
  keydesc none{};
  none.First = 9;
  // The largest description that is read in full. Each part has numbers of its own, so a shifted
  // or repeated part would show.
  keydesc full{};
  full.Part_count = 17;
  std::string full_text = "0,0,0,17";
  for (int i = 0; i < 17; ++i) {
    full.Parts[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1),
                     static_cast<uint16_t>(1000 + i)};
    char part[40];
    snprintf(part, sizeof part, ",%d,%d,%d", i, i + 1, 1000 + i);
    full_text += part;
  }
  // Values are cut to the width of their member, not refused: -1 becomes 0xff in 8 bits and 0xffff
  // in 16, and 70000, which is 0x11170, keeps its low byte 0x70.
  keydesc narrowed{};
  narrowed.First = 0xff;
  narrowed.Second = 0x70;
  narrowed.Value1 = narrowed.Value2 = 0xffff;
  // The second text shows that doubled and trailing commas are skipped and do not stand for a
  // zero.
  const Case cases[] = {
      {"1,2,300,2,3,4,500,6,7,800", two},
      {"1,2,300,2,,3,4,500,6,7,800,", two},
      {"1,2,300,2,3,4,500,6", cut},
      {"1,0,0,18,1,1,1", too_many},
      {"9", none},
      {full_text, full},
      {"-1,70000,-1", narrowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Decode(PacketWriter('R', 17).Text(FN_IC_SPEC, c.text).Finish()), 0);
    ASSERT_NE(iFlds.F109_Ic_spec, nullptr);
    // Compares the whole struct, so the parts that were not sent must be zero and not left over
    // from the previous case.
    EXPECT_EQ(memcmp(iFlds.F109_Ic_spec, &c.expect, sizeof(keydesc)), 0);
  }
  EXPECT_TRUE(LogHas("IC_SPEC_PTR:"));
}

// Numbers are read with the limits of a 32-bit long and then cut to the width of their member,
// whatever the size of long on the machine running this.
TEST_F(DecoderTest, NumbersKeepTheir32BitMeaning) {
  struct Case {
    uint32_t field;
    const char* text;
    int64_t expect;
  };
  // Two steps explain the narrow results. "99999999999" first stops at 2147483647, or 0x7fffffff,
  // whose low 16 bits give -1 in a signed 16-bit member. 70000 is within 32 bits and merely loses
  // its upper part: 70000 - 65536 = 4464, and its low byte is 112. Reading is decimal and ends at
  // the first character that does not fit, so "0x10" gives 0 and "  +42abc" gives 42.
  const Case cases[] = {
      // Unsigned 32-bit reads (fields 50 and 121).
      {FN_BACKUP_NO, "4294967295", 4294967295},
      {FN_BACKUP_NO, "-1", 4294967295},
      {FN_BACKUP_NO, "99999999999", 4294967295},
      {FN_BACKUP_NO, "-99999999999", 4294967295},
      {FN_BACKUP_NO, "70000", 70000},
      {FN_PASSWORD, "-2", 4294967294},
      {FN_PASSWORD, "3000000000", 3000000000},
      // Signed reads into unsigned 32-bit members.
      {FN_REQ_JOB_NO, "4294967295", 2147483647},
      {FN_JOB_NO, "-1", 4294967295},
      // Signed 32-bit.
      {FN_BLOCKING, "4294967295", 2147483647},
      {FN_BLOCKING, "-1", -1},
      {FN_BLOCKING, "99999999999", 2147483647},
      {FN_BLOCKING, "-99999999999", -2147483648},
      {FN_BLOCKING, "99999999999999999999999999", 2147483647},
      {FN_BLOCKING, "  +42abc", 42},
      {FN_BLOCKING, "abc", 0},
      {FN_BLOCKING, "0x10", 0},
      // Signed 16-bit.
      {FN_VALUE_77, "-1", -1},
      {FN_VALUE_77, "70000", 4464},
      {FN_ACTION, "99999999999", -1},
      {FN_ACTION, "300", 300},
      // Unsigned 16-bit.
      {FN_IC_MODE, "-1", 65535},
      {FN_IC_FD, "70000", 4464},
      {FN_LCS, "4294967295", 65535},
      {FN_IC_KEY_LENGTH, "65535", 65535},
      // Unsigned 8-bit.
      {FN_JDT, "-1", 255},
      {FN_JDT, "70000", 112},
      {FN_JDT, "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + c.text);
    ASSERT_EQ(Decode(PacketWriter('R', 3).Text(c.field, c.text).Finish()), 0);
    EXPECT_EQ(NumberMembers(iFlds).at(static_cast<int>(c.field)), c.expect);
  }
  // A signed value written by a "%lu" log line prints as on a 32-bit system.
  ASSERT_EQ(Decode(PacketWriter('R', 10).Text(FN_ACTION, "-1").Finish()), 0);
  EXPECT_TRUE(LogHas("Action: 4294967295\n"));
}

TEST_F(DecoderTest, ReparseQueuedGivesTheSameFields) {
  // The length 0x01000000 in the second packet is chosen for its byte order. On a little-endian
  // machine the same four bytes, read without conversion, mean 1, which would fit. If the first
  // pass stopped at this field without converting its header, the second would accept it.
  const std::vector<std::vector<uint8_t>> packets = {
      PacketWriter('R', 3)
          .Number(FN_BACKUP_NO, 12)
          .Text(FN_OPTIONS, "-zFOO")
          .Text(FN_FILENAME, "/var/list")
          .Raw(FN_IC_KEY, std::string("\0\1\2\3\4\5\6\7", 8))
          .Text(FN_IC_SPEC, "1,2,3,1,4,5,6")
          .Raw(FN_DEVICE, std::string(30724, 'x'))
          .Number(FN_VALUE_77, -5)
          .Finish(),
      // Ends with a field that runs past the end: both reads stop there.
      PacketWriter('R', 3)
          .Text(FN_FILENAME, "/var/list")
          .Raw(FN_INET, "abcd", 0x01000000)
          .ForceCount(3)
          .Finish(),
  };
  for (const auto& packet : packets) {
    ASSERT_EQ(Decode(packet), 0);
    const int indexed = Pkt_points.Fields_indexed;
    // The texts are copied because the pointers of the first decoding cannot be used once the
    // second has replaced the field set.
    std::map<int, std::string> texts;
    for (const auto& [number, text] : TextMembers(iFlds)) texts[number] = text;
    const std::map<int, int64_t> numbers = NumberMembers(iFlds);
    // This key begins with a NUL, so as a C string it is empty and the map above would miss any
    // change in it. The fixed length compares all 8 bytes.
    const std::string key(iFlds.F105_Ic_key, 8);
    const keydesc spec = iFlds.F109_Ic_spec ? *iFlds.F109_Ic_spec : keydesc{};
    // A copy of the struct only: its pointers still lead to memory of the first decoding, so the
    // text pointers in it must not be followed after the second EX_PKT.
    const Flds first = iFlds;

    // The buffer is now in host order; decode it again as a queued request.
    State.Reparse_queued = 1;
    ASSERT_EQ(LOAD_PKT(buffer_.data(), static_cast<int64_t>(buffer_.size())), 0);
    EX_PKT();
    // Reset at once, because the next Decode() in the loop brings a packet in network order again.
    State.Reparse_queued = 0;
    EXPECT_EQ(Pkt_points.Fields_indexed, indexed);
    EXPECT_EQ(iFlds.Group, first.Group);
    EXPECT_EQ(iFlds.Type, first.Type);
    EXPECT_EQ(NumberMembers(iFlds), numbers);
    for (const auto& [number, text] : TextMembers(iFlds)) {
      EXPECT_EQ(texts[number], text) << "field " << number;
    }
    EXPECT_EQ(std::string(iFlds.F105_Ic_key, 8), key);
    const keydesc again = iFlds.F109_Ic_spec ? *iFlds.F109_Ic_spec : keydesc{};
    EXPECT_EQ(memcmp(&again, &spec, sizeof spec), 0);
    EXPECT_STREQ(iFlds.F152_Profile_stem, first.F152_Profile_stem);
  }
}

// Looks at the index instead of the fields: after LOAD_PKT the words in the buffer are already
// converted, so users of Pkt_points must not convert them again.
TEST_F(DecoderTest, IndexWordsAreInHostOrder) {
  ASSERT_EQ(Decode(PacketWriter('I', 9).Number(FN_TIMEOUT, 300).Finish()), 0);
  EXPECT_EQ(*Pkt_points.Group, 'I');
  EXPECT_EQ(PktWord16(Pkt_points.Type), 9);
  // 12 bytes of header, 8 of field header and 4 for "300" with its NUL.
  EXPECT_EQ(PktWord32(Pkt_points.Length), 24u);
  EXPECT_EQ(PktWord32(Pkt_points.Field_count), 1u);
  EXPECT_EQ(PktWord32(Pkt_points.Field_number[0]), 98u);
  EXPECT_EQ(PktWord32(Pkt_points.Field_length[0]), 4u);
  // Points at the text inside the packet, which can be read as a string here because the sender's
  // padding supplied the NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Pkt_points.Field_data[0])), "300");
  EXPECT_EQ(iFlds.F98_Timeout, 300);
  EXPECT_TRUE(LogHas("[LOG3] INCOMING PACKET:::  INFO MESSAGE :::: Keep Alive ::::::\n"));
}

// Masking is for the log alone. The fields must keep the real values, which is why each secret
// that is checked in iFlds is also searched for in the log at the end.
TEST_F(DecoderTest, CredentialsNeverReachTheLog) {
  const std::string profile =
      "[Header]\r\nTitle=vm backup\r\nUsername=alice\r\nPassword=Hunter2xyz\r\n"
      "GOSpassword = GosSecret9\r\nSMTPPASS=MailSecret5\r\nEmptyPassword=\r\n";
  ASSERT_EQ(Decode(PacketWriter('R', RQ_ADVANCED_REMOTE_EXEC)
                       .Text(FN_MESSAGE, "--runas bob%RunAsSecret1 /bin/ls")
                       .Number(FN_PASSWORD, 987654321)
                       .Finish()),
            0);
  EXPECT_STREQ(iFlds.F76_Message, "--runas bob%RunAsSecret1 /bin/ls");
  EXPECT_EQ(iFlds.F121_Password, 987654321u);

  // The value is sent before the key that makes it secret. Whether to mask it therefore cannot be
  // decided from the fields seen so far.
  ASSERT_EQ(Decode(PacketWriter('R', RQ_INI_FUNCTION)
                       .Text(FN_INI_STRING, "AdminSecret77")  // before its key
                       .Text(FN_INI_FIELD, "sysword")
                       .Finish()),
            0);
  EXPECT_STREQ(iFlds.F132_IniString, "AdminSecret77");

  // The usual order, with a BEL inside the key instead of a blank; it must still be recognised as
  // a password key.
  ASSERT_EQ(Decode(PacketWriter('R', RQ_INI_FUNCTION)
                       .Text(FN_INI_FIELD, "Admin\aPassword")
                       .Text(FN_INI_STRING, "AdminSecret78")
                       .Finish()),
            0);
  // Here file, section, key and value travel in one message text, so the log line has to be masked
  // from the value on, with the key before it left readable.
  ASSERT_EQ(Decode(PacketWriter('R', RQ_SET_INI_VALUE)
                       .Text(FN_MESSAGE, "/zq/master.ini Environment SysWord SetSecret49")
                       .Finish()),
            0);
  EXPECT_STREQ(iFlds.F76_Message, "/zq/master.ini Environment SysWord SetSecret49");

  // The counterpart: an ordinary message and an ordinary ini value in the same packet must be
  // logged as they are, and so must the harmless lines of the profile.
  ASSERT_EQ(Decode(PacketWriter('R', 3)
                       .Text(FN_PROFILE_STEM, "submit")
                       .Text(FN_PROFILE, profile)
                       .Text(FN_MESSAGE, "plain message")
                       .Text(FN_INI_FIELD, "Other")
                       .Text(FN_INI_STRING, "visible value")
                       .Finish()),
            0);

  std::string log = Log();
  for (const char* secret : {"RunAsSecret1", "987654321", "AdminSecret77", "AdminSecret78", "SetSecret49",
                             "Hunter2xyz", "GosSecret9", "MailSecret5"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The rest stays readable.
  for (const char* shown : {"Username=alice", "Password=********", "GOSpassword =********",
                            "EmptyPassword=\r\n", "Message: plain message", "IniString: visible value",
                            "Message: ********", "Message: /zq/master.ini Environment SysWord ********"}) {
    // Guards against hiding too much. Just the value is replaced: the user name stays, the blank
    // before '=' stays, and an empty password shows no stars.
    EXPECT_NE(log.find(shown), std::string::npos) << shown;
  }
  // The same holds for grep(1) over the file.
  EXPECT_NE(
      zqtest::RunShell("grep -E -q 'RunAsSecret1|987654321|AdminSecret77|Hunter2xyz' " + log_path_),
      0);
}

// A secret key is known by the name the ini layer stores it under, whatever
// blanks, tabs, BELs or case the sender wrapped it in; in a profile too,
// where a tab ends a key as '=' does.
TEST_F(DecoderTest, SecretKeysUnderEverySpelling) {
  // The first lines vary the blanks, tabs and case around one key. "Key\tPassword=" holds both a
  // tab and '=', and its value after the '=' must go. SysWords is a different key and has to stay
  // readable, so comparing only the beginning of a name would fail here.
  const std::string profile =
      "[Header]\n SysWord=ProfSecret1\nSysWord =ProfSecret2\n\tsysword\tProfSecret3\n"
      "  SYSWORD  =  ProfSecret4\nKey\tPassword=ProfSecret5\nSysWords=shown1\n";
  ASSERT_EQ(Decode(PacketWriter('R', 3).Text(FN_PROFILE_STEM, "submit").Text(FN_PROFILE, profile).Finish()),
            0);
  const char* keys[] = {"\aSysWord", "SysWord\a", "\a\aSYSWORD\a", "\tSysWord", "SysWord\t", " SysWord "};
  int n = 0;
  for (const char* key : keys) {
    // The running number tells in a failure's log output which spelling let its value through.
    const std::string value = "SetSecret" + std::to_string(++n);
    ASSERT_EQ(Decode(PacketWriter('R', RQ_SET_INI_VALUE)
                         .Text(FN_MESSAGE, std::string("/zq/master.ini Environment ") + key + " " + value)
                         .Finish()),
              0)
        << key;
    // The same spelling once more as a field of its own, where the blanks around the key are part
    // of the data instead of separators in a message.
    ASSERT_EQ(Decode(PacketWriter('R', RQ_INI_FUNCTION)
                         .Text(FN_INI_FIELD, key)
                         .Text(FN_INI_STRING, "IniSecret" + std::to_string(n))
                         .Finish()),
              0)
        << key;
  }
  // A key holding '=' or a tab puts the rest of itself into the stored value.
  ASSERT_EQ(Decode(PacketWriter('R', RQ_SET_INI_VALUE)
                       .Text(FN_MESSAGE, "/zq/master.ini Environment SysWord=TailSecret1 x")
                       .Finish()),
            0);
  ASSERT_EQ(Decode(PacketWriter('R', RQ_INI_FUNCTION)
                       .Text(FN_INI_FIELD, "SysWord\tTailSecret2")
                       .Text(FN_INI_STRING, "IniSecret9")
                       .Finish()),
            0);
  std::string log = Log();
  // Prefixes are enough, since each value sent above starts with one of these four.
  for (const char* secret : {"ProfSecret", "SetSecret", "IniSecret", "TailSecret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  for (const char* shown :
       {" SysWord=********", "SysWord =********", "\tsysword\t********", "Key\tPassword=********",
        "SysWords=shown1", "Message: /zq/master.ini Environment SysWord=********",
        "IniField: SysWord\t********"})
    EXPECT_NE(log.find(shown), std::string::npos) << shown << "\n" << log;
}

// The decoder's lines read a secret key and a profile as the ini layer
// does: the whole of field 131 (a key that begins after 1100 blanks is still
// SysWord), its value whatever its type (the number of field 133), a profile
// line cut into the pieces a reader takes, and a "Set ini value" request the
// handler will refuse.
TEST_F(DecoderTest, SecretsAsTheIniLayerReadsThem) {
  // The key starts far into the field, so a check that looks at a limited stretch of it would see
  // nothing but blanks. The value again comes first.
  const std::string long_key = std::string(1100, ' ') + "SysWord";
  ASSERT_EQ(Decode(PacketWriter('R', RQ_INI_FUNCTION)
                       .Text(FN_INI_STRING, "Xq9Long1")
                       .Text(FN_INI_FIELD, long_key)
                       .Finish()),
            0);
  // The secret is a number in field 133 instead of a text. The log line names both the value and
  // its field text, and both have to be masked.
  ASSERT_EQ(Decode(PacketWriter('R', RQ_INI_FUNCTION)
                       .Text(FN_INI_FIELD, "SysWord")
                       .Number(FN_INI_INT, 918273645)
                       .Finish()),
            0);
  EXPECT_EQ(iFlds.F133_Ini_int, 918273645);
  // One long line whose first 16383 characters are filler. A reader that takes at most that many
  // at a time sees SysWord= at the start of its next piece, so the key counts although no line
  // break stands before it.
  const std::string profile = "[Header]\n" + std::string(16383, 'x') + "SysWord=Xq9Prof2\nQueue=shown\n";
  ASSERT_EQ(Decode(PacketWriter('R', 3).Text(FN_PROFILE_STEM, "submit").Raw(FN_PROFILE, profile).Finish()),
            0);
  // Tabs instead of blanks between the words; the value must be found and masked all the same, and
  // the tabs stay in the log line.
  ASSERT_EQ(Decode(PacketWriter('R', RQ_SET_INI_VALUE)
                       .Text(FN_MESSAGE, "/zq/master.ini\tEnvironment\tSysWord\tXq9Tabs3")
                       .Finish()),
            0);
  const std::string log = Log();
  // The text values in this test all begin with Xq9, so one search covers them; the number needs
  // its own.
  for (const char* secret : {"Xq9", "918273645"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log.substr(0, 4000);
  for (const char* shown :
       {"IniString: ********", "Ini_int = ******** - (********)", "SysWord=********\nQueue=shown",
        "Message: /zq/master.ini\tEnvironment\tSysWord\t********"})
    EXPECT_NE(log.find(shown), std::string::npos) << shown;
}

// A peer may announce more key, record or profile bytes than it sends: the
// lengths are cut to what the areas brought, so that copying that many bytes
// from the area, as the catalog client and the profile store do, stays inside
// the copy.
TEST_F(DecoderTest, AreaLengthsNeverExceedTheirAreas) {
  const std::string eight(8, 'r');
  const std::string profile(24, 'p');
  // The three numbers are the lengths expected after decoding, zero where the packet brings none.
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    int64_t key_length;
    int64_t rec_length;
    int64_t profile_length;
    const char* logged;  // the clamp line, or nullptr for none
  };
  // The clamp works on the finished field set, so the order of length and area makes no
  // difference. An area skipped as too long brings nothing, but an earlier good one still counts.
  // An 'R' packet without key or record keeps its lengths, 40 and 512, as sizes offered for the
  // answer; once the record is there, 100 is cut to 8. The profile length has no such exception
  // and falls to 0 without a profile.
  const Case cases[] = {
      {"record length above the record",
       PacketWriter('A', 1).Raw(FN_IC_REC, eight).Number(FN_IC_REC_LENGTH, 100).Finish(), 0, 8, 0,
       "EX_PKT: field 107 announces 100 bytes but field 108 brought 8; using 8"},
      {"key length above the key, sent before it",
       PacketWriter('A', 1).Number(FN_IC_KEY_LENGTH, 65535).Raw(FN_IC_KEY, "abcd").Finish(), 4, 0,
       0, "EX_PKT: field 104 announces 65535 bytes but field 105 brought 4; using 4"},
      {"record length without a record",
       PacketWriter('A', 1).Number(FN_IC_REC_LENGTH, 50).Finish(), 0, 0, 0,
       "EX_PKT: field 107 announces 50 bytes but field 108 brought 0; using 0"},
      {"record skipped as too long",
       PacketWriter('A', 1)
           .Raw(FN_IC_REC, std::string(30724, 'x'))
           .Number(FN_IC_REC_LENGTH, 30000)
           .Finish(),
       0, 0, 0, "field 108 brought 0"},
      {"earlier record kept when a later one is skipped",
       PacketWriter('A', 1)
           .Raw(FN_IC_REC, eight)
           .Raw(FN_IC_REC, std::string(30724, 'x'))
           .Number(FN_IC_REC_LENGTH, 20)
           .Finish(),
       0, 8, 0, "field 108 brought 8"},
      {"lengths within their areas",
       PacketWriter('A', 1)
           .Number(FN_IC_REC_LENGTH, 7)
           .Raw(FN_IC_REC, eight)
           .Raw(FN_IC_KEY, "abcd")
           .Number(FN_IC_KEY_LENGTH, 3)
           .Finish(),
       3, 7, 0, nullptr},
      {"sizes offered by a request",
       PacketWriter('R', 17)
           .Number(FN_IC_CODE, 207)
           .Number(FN_IC_REC_LENGTH, 512)
           .Number(FN_IC_KEY_LENGTH, 40)
           .Finish(),
       40, 512, 0, nullptr},
      {"record length of a request above its record",
       PacketWriter('R', 17).Number(FN_IC_REC_LENGTH, 100).Raw(FN_IC_REC, eight).Finish(), 0, 8, 0,
       "field 108 brought 8"},
      {"profile length sent after the profile",
       PacketWriter('R', 3)
           .Text(FN_PROFILE_STEM, "submit")
           .Raw(FN_PROFILE, profile)
           .Number(FN_PROFILE_LENGTH, 100000)
           .Finish(),
       0, 0, 24, "EX_PKT: field 151 announces 100000 bytes but field 150 brought 24; using 24"},
      {"smaller exact profile length after the profile",
       PacketWriter('R', 3)
           .Text(FN_PROFILE_STEM, "submit")
           .Raw(FN_PROFILE, profile)
           .Number(FN_PROFILE_LENGTH, 21)
           .Finish(),
       0, 0, 21, nullptr},
      {"profile length without a profile",
       PacketWriter('R', 15).Number(FN_PROFILE_LENGTH, 500).Finish(), 0, 0, 0,
       "field 151 announces 500 bytes but field 150 brought 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows over all cases. Remembering its size lets each case look at its own lines
    // alone, which the cases that expect no clamp line depend on.
    const size_t log_before = Log().size();
    ASSERT_EQ(Decode(c.packet), 0);
    EXPECT_EQ(iFlds.F104_Ic_key_length, c.key_length);
    EXPECT_EQ(iFlds.F107_Ic_rec_length, c.rec_length);
    EXPECT_EQ(iFlds.F151_Profile_length, c.profile_length);
    const std::string log = Log().substr(log_before);
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      // The clamp is reported at level 1, so it shows up even where logging is set low.
      EXPECT_NE(log.find("[LOG1] EX_PKT: field"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("EX_PKT: field"), std::string::npos) << log;
    }
    // What a consumer does with them; the address sanitizer checks the reads.
    std::vector<char> copy(65536);
    // The pointer check is needed because a request without a key may still hold a length of 40,
    // and that must not be applied to the shared default text.
    if (iFlds.F105_Ic_key != State.Message) {
      memcpy(copy.data(), iFlds.F105_Ic_key, iFlds.F104_Ic_key_length);
    }
    if (iFlds.F108_Ic_rec != State.Message) {
      memcpy(copy.data(), iFlds.F108_Ic_rec, iFlds.F107_Ic_rec_length);
    }
    // This length is signed, so it is tested for being positive before the cast, which would turn
    // a negative value into a huge size.
    if (iFlds.F150_Profile != State.Message && iFlds.F151_Profile_length > 0) {
      memcpy(copy.data(), iFlds.F150_Profile, static_cast<size_t>(iFlds.F151_Profile_length));
    }
  }
}

// The packet sets a text, an allocated description, a number and the stem, so each way of storing
// a field is seen going back to its default.
TEST_F(DecoderTest, FreeFieldsResetsToDefaults) {
  ASSERT_EQ(Decode(PacketWriter('R', 17)
                       .Text(FN_FILENAME, "x")
                       .Text(FN_IC_SPEC, "1,1,1,0")
                       .Number(FN_IC_CODE, 205)
                       .Text(FN_PROFILE_STEM, "client")
                       .Finish()),
            0);
  FreeFields();
  // The pointer must lead back to the shared text and not to the freed copy, or the next release
  // would free it twice.
  EXPECT_EQ(iFlds.F72_Filename, State.Message);
  EXPECT_EQ(iFlds.F109_Ic_spec, nullptr);
  EXPECT_EQ(iFlds.F100_Ic_code, 0);
  EXPECT_EQ(iFlds.Group, 0);
  EXPECT_STREQ(iFlds.F152_Profile_stem, "");
  EXPECT_STREQ(State.Message, "N/A");
}

// Walks the table that decides how each field's data is handled. Zero means the number is not in
// it, which is different from FIELD_IGNORED, a field that is known and dropped without complaint.
TEST(FieldNumbers, KindsOfTheTable) {
  EXPECT_EQ(FieldKindOf(50), FIELD_NUMBER);
  EXPECT_EQ(FieldKindOf(72), FIELD_TEXT);
  EXPECT_EQ(FieldKindOf(109), FIELD_TEXT);
  EXPECT_EQ(FieldKindOf(105), FIELD_AREA);
  EXPECT_EQ(FieldKindOf(150), FIELD_AREA);
  EXPECT_EQ(FieldKindOf(84), FIELD_IGNORED);
  EXPECT_EQ(FieldKindOf(54), 0);
  EXPECT_EQ(FieldKindOf(200), 0);
  uint32_t previous = 0;
  // The table ends at a row with the number 0. Strictly rising numbers also rule out duplicates,
  // and both ends of the range, 50 and 152, are allowed.
  for (const FieldNumberRow* row = FieldNumbers; row->number != 0; ++row) {
    EXPECT_GT(row->number, previous);
    EXPECT_GE(row->number, 50u);
    EXPECT_LE(row->number, 152u);
    previous = row->number;
  }
}

}  // namespace
