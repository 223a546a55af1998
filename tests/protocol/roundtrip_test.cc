// Builders and decoder together: every packet the builders make from a fully
// set oFlds, decoded by LOAD_PKT and EX_PKT, gives back in iFlds each field it
// carried, and leaves every other member at its default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/builders.h"
#include "protocol/decoder.h"
#include "protocol/packet.h"
#include "protocol/vocab.h"
#include "runtime/records.h"
#include "tests/protocol/fixtures.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::LogCapture;
using Numbers = std::vector<uint32_t>;

// The members of Flds by field number and how they are compared.
enum class Kind { kNumber, kText, kArea };

// One row of the comparison table. The kind decides which accessor is used: value for numbers,
// text for the other two, with the unused one null.
struct Member {
  uint32_t number;
  Kind kind;
  int64_t (*value)(const Flds&);  // numbers
  char* Flds::*text;              // texts and areas
};

// Taking the member pointer as a template argument gives each field its own plain function, so
// number fields of different integer types fit one table column. The int64_t result holds signed
// and unsigned 32-bit values without change.
template <auto M>
int64_t ValueOf(const Flds& f) {
  return static_cast<int64_t>(f.*M);
}
template <auto M>
constexpr Member Num(uint32_t number) {
  return {number, Kind::kNumber, &ValueOf<M>, nullptr};
}
constexpr Member Text(uint32_t number, char* Flds::*member) {
  return {number, Kind::kText, nullptr, member};
}
// Differs from Text only in the kind: an area is compared by byte count, because its data may
// contain zeros, while a text ends at its terminator.
constexpr Member Area(uint32_t number, char* Flds::*member) {
  return {number, Kind::kArea, nullptr, member};
}

// Every member but the key description (109) and the profile stem (152),
// which are compared on their own; field 126 lives in State.
const Member kMembers[] = {
    Num<&Flds::F50_Backup_no>(50),
    Num<&Flds::F51_Job_no>(51),
    Text(52, &Flds::F52_BeforeCmds),
    Text(53, &Flds::F53_AfterCmds),
    Num<&Flds::F70_Blocking>(70),
    Text(72, &Flds::F72_Filename),
    Text(73, &Flds::F73_Options),
    Text(74, &Flds::F74_Device),
    Text(75, &Flds::F75_Style),
    Text(76, &Flds::F76_Message),
    Num<&Flds::F77_Value>(77),
    Text(78, &Flds::F78_Inet),
    Text(79, &Flds::F79_Logical),
    Num<&Flds::F80_Value>(80),
    Num<&Flds::F81_Value>(81),
    Num<&Flds::F87_Value>(87),
    Num<&Flds::F88_Status>(88),
    Num<&Flds::F89_Value>(89),
    Num<&Flds::F91_Action>(91),
    Text(92, &Flds::F92_Vers),
    Text(93, &Flds::F93_Env),
    Num<&Flds::F94_Value>(94),
    Num<&Flds::F95_Job_no>(95),
    Text(96, &Flds::F96_Startdir),
    Num<&Flds::F98_Timeout>(98),
    Text(99, &Flds::F99_Command),
    Num<&Flds::F100_Ic_code>(100),
    Num<&Flds::F101_Ic_status>(101),
    Num<&Flds::F102_Ic_mode>(102),
    Num<&Flds::F103_Ic_fd>(103),
    Num<&Flds::F104_Ic_key_length>(104),
    Area(105, &Flds::F105_Ic_key),
    Num<&Flds::F106_Ic_value>(106),
    Num<&Flds::F107_Ic_rec_length>(107),
    Area(108, &Flds::F108_Ic_rec),
    Num<&Flds::F120_Dataport>(120),
    Num<&Flds::F121_Password>(121),
    Num<&Flds::F122_Verify_level>(122),
    Num<&Flds::F123_Jdt>(123),
    Num<&Flds::F124_Dependant_jobno>(124),
    Num<&Flds::F125_Lcs>(125),
    Text(130, &Flds::F130_IniSection),
    Text(131, &Flds::F131_IniField),
    Text(132, &Flds::F132_IniString),
    Num<&Flds::F133_Ini_int>(133),
    Num<&Flds::F134_Ini_code>(134),
    Num<&Flds::F135_Put_ccb>(135),
    Num<&Flds::F136_Get_ccb>(136),
    Text(137, &Flds::F137_Ccb),
    Num<&Flds::F138_Put_kernel>(138),
    Num<&Flds::F139_Get_kernel>(139),
    Text(140, &Flds::F140_Kernel_name),
    Area(150, &Flds::F150_Profile),
    Num<&Flds::F151_Profile_length>(151),
};

bool Has(const Numbers& numbers, uint32_t n) {
  for (uint32_t x : numbers)
    if (x == n) return true;
  return false;
}

// The record the decoder makes of a description: the one value that travels
// in both value members, parts only for a count of 1 to 17.
keydesc AsReceived(const keydesc& sent) {
  // Starts zeroed because RoundTrip compares the whole record with memcmp, including the parts
  // that were not received.
  keydesc out{};
  out.First = sent.First;
  out.Second = sent.Second;
  out.Value1 = out.Value2 = sent.Value2;
  // The count is kept even when it is out of range: 18 comes back as 18, with every part zero.
  out.Part_count = sent.Part_count;
  if (sent.Part_count >= 1 && sent.Part_count <= kKeyMaxParts) {
    for (int i = 0; i < sent.Part_count; ++i) out.Parts[i] = sent.Parts[i];
  }
  return out;
}

// A test fills oFlds, lets a builder write into buffer_, and calls RoundTrip, which decodes that
// packet and compares the result with oFlds. oFlds must therefore stay unchanged between the build
// and RoundTrip.
class RoundTripTest : public zqtest::BuildTest {
 protected:
  // The decoder leaves its results in globals, so each test begins with a blank State and
  // Pkt_points, and FreeFields runs both before and after it.
  void SetUp() override {
    BuildTest::SetUp();
    State = StateRecord{};
    Pkt_points = PktPoints{};
    FreeFields();
  }
  void TearDown() override {
    FreeFields();
    BuildTest::TearDown();
  }

  // Everything set; a profile whose length is not a multiple of 4.
  void FillAll() {
    // Static because oFlds keeps the pointer after this method returns. The text is 27 bytes long,
    // so its area is padded to 28.
    static char profile[] = "[Job]\nTitle=nightly\nRetry=3";
    zqtest::FillOutgoingFields();
    oFlds.F150_Profile = profile;
    oFlds.F151_Profile_length = static_cast<int32_t>(strlen(profile));
  }

  // The bytes an area field was built from: the source and the count.
  std::string AreaSource(uint32_t number, bool ini_ack) const {
    switch (number) {
      case 105:
        return std::string(oFlds.F105_Ic_key, oFlds.F104_Ic_key_length);
      case 108:
        // An INI acknowledgement sends the record as text with its terminator, hence the extra
        // byte; the other packets take the length from F107_Ic_rec_length.
        if (ini_ack) return std::string(oFlds.F108_Ic_rec, strlen(oFlds.F108_Ic_rec) + 1);
        return std::string(oFlds.F108_Ic_rec, oFlds.F107_Ic_rec_length);
      default:
        return std::string(oFlds.F150_Profile, static_cast<size_t>(oFlds.F151_Profile_length));
    }
  }

  // Decodes the packet the last builder wrote into buffer_ (from an exactly
  // sized copy) and compares iFlds with oFlds member by member. `ini_ack`: the
  // record area holds the text of F108_Ic_rec (an INI acknowledgement).
  // Returns the field numbers in packet order.
  Numbers RoundTrip(const std::string& what, bool ini_ack = false) {
    SCOPED_TRACE(what);
    const char group = static_cast<char>(buffer_[1]);
    const int16_t type = static_cast<int16_t>(PktGetU16(&buffer_[2]));
    const uint32_t length = PktGetU32(&buffer_[4]);
    const uint32_t count = PktGetU32(&buffer_[8]);
    Numbers sent;
    // Each field is a 4-byte number, a 4-byte data length and the data. The length already
    // includes padding, so the 27-byte profile counts as 28 and the step to the next field is 36.
    for (size_t pos = PKT_HEADER_SIZE; pos < length; pos += 8 + PktGetU32(&buffer_[pos + 4])) {
      sent.push_back(PktGetU32(&buffer_[pos]));
    }
    EXPECT_EQ(sent.size(), count);
    // Saved before the clearing below, since field 126 has its only source in State and the
    // decoder writes to the same place.
    const std::string operator_name = State.Operator_name;
    // The decoder also stores fields 126, 73 and 95 in State. Clearing these first means that a
    // value found afterwards came from this packet and not from an earlier one.
    State.Operator_name[0] = '\0';
    State.Options[0] = '\0';
    State.Job_no = 0;

    wire_.assign(buffer_.begin(), buffer_.begin() + length);
    // Drops spare capacity left from a longer packet, so that a read past the end does not land in
    // old bytes of this vector.
    wire_.shrink_to_fit();
    State.Reparse_queued = 0;
    EXPECT_EQ(LOAD_PKT(wire_.data(), static_cast<int64_t>(wire_.size())), 0);
    EX_PKT();
    EXPECT_EQ(Pkt_points.Fields_indexed, static_cast<int32_t>(count));
    EXPECT_EQ(iFlds.Group, group);
    EXPECT_EQ(iFlds.Type, type);

    for (const Member& m : kMembers) {
      const bool was_sent = Has(sent, m.number);
      SCOPED_TRACE("field " + std::to_string(m.number) + (was_sent ? " sent" : " not sent"));
      switch (m.kind) {
        case Kind::kNumber: {
          // A number that did not travel must read 0, although oFlds holds a value for it.
          int64_t want = was_sent ? m.value(oFlds) : 0;
          // The decoder takes the profile length from the data length of
          // field 150, which is rounded up to a multiple of 4.
          if (m.number == 151 && was_sent) want = PktAreaLength(static_cast<uint64_t>(want));
          EXPECT_EQ(m.value(iFlds), want);
          break;
        }
        case Kind::kText:
          if (was_sent) {
            // A null source text may still be sent as a field, and it then arrives as an empty
            // string.
            const char* want = oFlds.*m.text != nullptr ? oFlds.*m.text : "";
            EXPECT_STREQ(iFlds.*m.text, want);
          } else {
            // Compares addresses, not characters: a text that was not received points at
            // State.Message.
            EXPECT_EQ(iFlds.*m.text, State.Message);
          }
          break;
        case Kind::kArea:
          if (was_sent) {
            // The copy holds the data, its zero padding and 4 more zeros.
            std::string want = AreaSource(m.number, ini_ack);
            // For the 27-byte profile this compares 32 bytes: the data, one byte of padding and
            // the four extra zeros.
            want.resize(PktAreaLength(want.size()) + 4, '\0');
            // An area still at its default pointer is reported by itself, because comparing the
            // bytes of State.Message would only give a confusing mismatch.
            if (iFlds.*m.text == State.Message) {
              ADD_FAILURE() << "area not received";
            } else {
              EXPECT_EQ(std::string(iFlds.*m.text, want.size()), want);
            }
          } else {
            EXPECT_EQ(iFlds.*m.text, State.Message);
          }
          break;
      }
    }
    if (Has(sent, 109)) {
      keydesc want = AsReceived(*oFlds.F109_Ic_spec);
      // The null test comes first so that memcmp is not given a null record.
      EXPECT_TRUE(iFlds.F109_Ic_spec != nullptr &&
                  memcmp(iFlds.F109_Ic_spec, &want, sizeof want) == 0);
    } else {
      EXPECT_EQ(iFlds.F109_Ic_spec, nullptr);
    }
    // The stem's default is an empty string, unlike the other texts, which point at State.Message.
    EXPECT_STREQ(iFlds.F152_Profile_stem, Has(sent, 152) ? oFlds.F152_Profile_stem : "");
    EXPECT_STREQ(State.Operator_name, Has(sent, 126) ? operator_name.c_str() : "");
    EXPECT_STREQ(State.Options, Has(sent, 73) ? oFlds.F73_Options : "");
    EXPECT_EQ(State.Job_no, Has(sent, 95) ? oFlds.F95_Job_no : 0u);
    return sent;
  }

  // A member, so the packet bytes outlive RoundTrip while a test still looks at iFlds.
  std::vector<uint8_t> wire_;
};

// Tries every type from 0 to 83 and collects those the builder refuses. The exact list is checked,
// so a type that starts or stops being accepted fails the test even if its round trip works.
TEST_F(RoundTripTest, EveryRequest) {
  LogCapture log(1);
  FillAll();
  std::vector<int32_t> refused;
  for (int32_t type = 0; type <= 83; ++type) {
    const std::string name = "request " + std::to_string(type);
    if (type == RQ_DATABASE) {
      // The catalog request, like the INI one below, carries a function code, so each code in the
      // range is built and decoded separately.
      for (int32_t code = IC_INIT; code <= IC_ENDIAN; ++code) {
        oFlds.F100_Ic_code = code;
        ASSERT_EQ(Request(type), 0) << code;
        RoundTrip(name + " code " + std::to_string(code));
      }
    } else if (type == RQ_INI_FUNCTION) {
      for (int32_t code = INI_PUT_STRING; code <= INI_GET_INT; ++code) {
        oFlds.F134_Ini_code = code;
        ASSERT_EQ(Request(type), 0) << code;
        RoundTrip(name + " code " + std::to_string(code));
      }
    } else if (Request(type) == 0) {
      RoundTrip(name);
    } else {
      refused.push_back(type);
    }
  }
  EXPECT_EQ(refused, (std::vector<int32_t>{0, 9, 16, 24, 29, 83}));

  // The optional fields left out.
  oFlds.F121_Password = 0;
  // The zero password and the null texts make fields optional for these types; RoundTrip then
  // expects defaults for whatever the packet no longer holds.
  oFlds.F76_Message = nullptr;
  oFlds.F52_BeforeCmds = nullptr;
  oFlds.F53_AfterCmds = nullptr;
  for (int32_t type : {1, 2, 3, 4, 15, 18}) {
    ASSERT_EQ(Request(type), 0);
    RoundTrip("request " + std::to_string(type) + " without optional fields");
  }
  // Only the put flag for the ccb and the get flag for the kernel are cleared. Fields 135, 137 and
  // 139 disappear, while 140 stays because the kernel put flag, 138, is still set.
  oFlds.F135_Put_ccb = 0;
  oFlds.F139_Get_kernel = 0;
  ASSERT_EQ(Request(RQ_GENERAL_ACTION), 0);
  EXPECT_EQ(RoundTrip("reboot without ccb"), (Numbers{91, 136, 138, 140}));
  // No length announced more than its area brought.
  EXPECT_EQ(log.Messages().find("EX_PKT: field"), std::string::npos) << log.Messages();
}

TEST_F(RoundTripTest, EveryInfo) {
  FillAll();
  std::vector<int32_t> built;
  for (int32_t type = 0; type <= 13; ++type) {
    // Types 0, 5 and 13 are refused, which the exact list below confirms.
    if (Info(type) != 0) continue;
    built.push_back(type);
    RoundTrip("info " + std::to_string(type));
  }
  EXPECT_EQ(built, (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}));
  // The keep-alive has its own builder and carries nothing but the timeout, field 98.
  ASSERT_EQ(Form_KeepAlive(buffer_.data(), buffer_.size()), 0);
  EXPECT_EQ(RoundTrip("keep alive"), Numbers{98});
}

TEST_F(RoundTripTest, EveryAcknowledgement) {
  LogCapture log(1);
  FillAll();
  // Approval and denial must produce the same field sets, so every acknowledgement builder runs
  // once for each.
  for (int16_t ack : {ACK_REQ_APPROVED, ACK_REQ_DENIED}) {
    oFlds.Ack_type = ack;
    const std::string name = "ack " + std::to_string(ack) + " ";
    ASSERT_EQ(Form_Ack(buffer_.data(), buffer_.size()), 0);
    EXPECT_EQ(RoundTrip(name + "plain"), Numbers{76});
    // The builder takes the field number and value as arguments. Passing the value already in
    // oFlds lets RoundTrip compare it like any other member.
    ASSERT_EQ(Form_AckW_Value(buffer_.data(), buffer_.size(), 120,
                              static_cast<uint32_t>(oFlds.F120_Dataport)),
              0);
    EXPECT_EQ(RoundTrip(name + "value"), (Numbers{76, 120}));
    ASSERT_EQ(Form_AckW_JN_LM(buffer_.data(), buffer_.size()), 0);
    EXPECT_EQ(RoundTrip(name + "job number"), (Numbers{76, 95, 79}));
    for (int32_t code = INI_PUT_STRING; code <= INI_GET_INT; ++code) {
      oFlds.F134_Ini_code = code;
      ASSERT_EQ(Form_AckW_INI(buffer_.data(), buffer_.size()), 0);
      // The true argument makes RoundTrip expect the record area as text with its terminator
      // instead of F107_Ic_rec_length bytes.
      RoundTrip(name + "ini " + std::to_string(code), true);
    }
    for (int32_t code = IC_INIT; code <= IC_ENDIAN; ++code) {
      oFlds.F100_Ic_code = code;
      ASSERT_EQ(Form_AckW_IC(buffer_.data(), buffer_.size()), 0);
      RoundTrip(name + "catalog " + std::to_string(code));
    }
  }
  // Null texts drop fields 76 and 79 altogether. The plain acknowledgement is then a bare header,
  // while the other one still carries the job number.
  oFlds.F76_Message = nullptr;
  oFlds.F79_Logical = nullptr;
  ASSERT_EQ(Form_Ack(buffer_.data(), buffer_.size()), 0);
  EXPECT_EQ(RoundTrip("plain ack without message"), Numbers{});
  ASSERT_EQ(Form_AckW_JN_LM(buffer_.data(), buffer_.size()), 0);
  EXPECT_EQ(RoundTrip("job number ack alone"), Numbers{95});
  EXPECT_EQ(log.Messages().find("EX_PKT: field"), std::string::npos) << log.Messages();
}

// The field sets of the builders' edge cases, as the receiver sees them.
TEST_F(RoundTripTest, FieldCountsOfTheEdgeCases) {
  // build changes oFlds and then calls the builder. It runs inside the loop, after FillAll, so the
  // edits of one case do not reach the next. The numbers are listed in packet order, so a changed
  // order fails too.
  struct Case {
    const char* what;
    std::function<int()> build;
    int result;
    Numbers numbers;
  };
  const Case cases[] = {
      {"disconnect",
       [&] {
         oFlds.F76_Message = const_cast<char*>("Functions Complete");
         return Request(RQ_DISCONNECT);
       },
       0,
       {76}},
      {"process list", [&] { return Request(RQ_GET_PROCESS_LIST); }, 0, {}},
      {"process task bare",
       [&] {
         // Password 0 and a null message remove fields 121 and 76, the only difference from the
         // full case below.
         oFlds.F121_Password = 0;
         oFlds.F76_Message = nullptr;
         return Request(RQ_PROCESS_TASK);
       },
       0,
       {126, 73, 72, 70, 75, 78, 74, 96, 99, 52, 53, 122, 123, 124, 125, 152, 151, 150}},
      {"process task full",
       [&] { return Request(RQ_PROCESS_TASK); },
       0,
       {126, 73, 72, 70, 75, 78, 74, 96, 99, 52, 53, 122, 123, 124, 125, 121, 76, 152, 151, 150}},
      {"archive put without commands",
       [&] {
         // Null commands remove 52 and 53, while the password in field 121 still travels.
         oFlds.F52_BeforeCmds = nullptr;
         oFlds.F53_AfterCmds = nullptr;
         return Request(RQ_PUT_DATA_ON_ARCHIVE_DEVICE);
       },
       0,
       {126, 74, 70, 95, 73, 72, 75, 78, 96, 99, 122, 121, 152, 151, 150}},
      {"rewind",
       [&] {
         // A rewind sends the action alone, even though FillAll has set the ccb and kernel fields
         // as well.
         oFlds.F91_Action = A_REWIND;
         return Request(RQ_GENERAL_ACTION);
       },
       0,
       {91}},
      {"reboot asking for the ccb",
       [&] {
         // Only the get flag for the ccb remains, so neither the ccb text, 137, nor the kernel
         // name, 140, is sent.
         oFlds.F135_Put_ccb = oFlds.F138_Put_kernel = oFlds.F139_Get_kernel = 0;
         return Request(RQ_GENERAL_ACTION);
       },
       0,
       {91, 136}},
      {"ini get string",
       [&] {
         oFlds.F134_Ini_code = INI_GET_STRING;
         return Request(RQ_INI_FUNCTION);
       },
       0,
       {134, 130, 131, 72, 132}},
      {"ini 305",
       [&] {
         oFlds.F134_Ini_code = 305;
         return Request(RQ_INI_FUNCTION);
       },
       -1,
       {}},
      {"service complete without message",
       [&] {
         oFlds.F76_Message = nullptr;
         return Info(INFO_SERVICE_COMPLETE);
       },
       0,
       {}},
      {"receive packet", [&] { return Request(9); }, -1, {}},
      {"type 16", [&] { return Request(16); }, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillAll();
    ASSERT_EQ(c.build(), c.result);
    // A refused build gives no packet for this case, so there is nothing to decode.
    if (c.result != 0) continue;
    EXPECT_EQ(RoundTrip(c.what), c.numbers);
    if (c.numbers.empty()) {
      // No fields means the header alone, 12 bytes.
      EXPECT_EQ(PktGetU32(&buffer_[4]), 12u);
    }
  }
}

// A description with all 17 parts comes back whole; counts outside 1 to 17
// bring the header alone.
TEST_F(RoundTripTest, KeyDescriptionParts) {
  FillAll();
  // A reference to the record, so changing the count here changes what the next build sends.
  keydesc& key = zqtest::FilledKeyDescription();
  oFlds.F100_Ic_code = IC_OPEN_VOID;
  // 17 comes first, so parts left behind by that decode would show up in the rounds with fewer or
  // none.
  for (uint16_t count : {17, 1, 0, 18}) {
    key.Part_count = count;
    ASSERT_EQ(Request(RQ_DATABASE), 0);
    RoundTrip("request, parts " + std::to_string(count));
    ASSERT_NE(iFlds.F109_Ic_spec, nullptr);
    const keydesc& got = *iFlds.F109_Ic_spec;
    EXPECT_EQ(got.Part_count, count);
    // The largest 16-bit value must come back as 65535; read as signed it would be -1.
    EXPECT_EQ(got.Value1, 65535);
    if (count == 17) {
      // Index 16 is the last of the 17 parts, so a loop ending one short would fail here. Its
      // value 49535 is above 32767 and also shows that parts are read as unsigned.
      EXPECT_EQ(got.Parts[16].First, 16);
      EXPECT_EQ(got.Parts[16].Second, 239);
      EXPECT_EQ(got.Parts[16].Value, 49535);
    } else if (count != 1) {
      // Only the count changes between rounds, so the source record still has its parts, and a
      // zero here means they were not taken over. A count of 1 is left out because its first part
      // is valid.
      EXPECT_EQ(got.Parts[0].Second, 0) << "no parts for a count of " << count;
    }
    // The same description goes back in an acknowledgement. That decode fills iFlds again, so got
    // must not be used after this point.
    oFlds.Ack_type = ACK_REQ_APPROVED;
    ASSERT_EQ(Form_AckW_IC(buffer_.data(), buffer_.size()), 0);
    RoundTrip("ack, parts " + std::to_string(count));
  }
}

}  // namespace
