// Fixtures of the protocol tests: field sets reset around each test, a build
// buffer, and a fully set outgoing field set (every member a distinct value
// that fits both number formats, binary bytes in the areas, a key description
// with all 17 parts and values up to the members' widths).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/builders.h"
#include "protocol/keydesc.h"
#include "protocol/vocab.h"
#include "runtime/records.h"

namespace zqtest {

// The key description FillOutgoingFields points oFlds at. Value1 differs from
// Value2 on purpose: only Value2 travels.
inline keydesc& FilledKeyDescription() {
  static keydesc key;
  key = keydesc{};
  key.First = 7;
  key.Second = 255;
  key.Value1 = 111;
  key.Value2 = 65535;
  key.Part_count = kKeyMaxParts;
  for (int i = 0; i < kKeyMaxParts; ++i) {
    key.Parts[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                    static_cast<uint16_t>(65535 - 1000 * i)};
  }
  return key;
}

// The text field 109 carries for a description: the header numbers, then
// three per part when the count is 1 to 17.
inline std::string KeyDescriptionWireText(const keydesc& key) {
  std::string text;
  auto add = [&text](unsigned value) {
    if (!text.empty()) text += ',';
    text += std::to_string(value);
  };
  add(key.First);
  add(key.Second);
  add(key.Value2);
  add(key.Part_count);
  if (key.Part_count >= 1 && key.Part_count <= kKeyMaxParts) {
    for (int i = 0; i < key.Part_count; ++i) {
      add(key.Parts[i].First);
      add(key.Parts[i].Second);
      add(key.Parts[i].Value);
    }
  }
  return text;
}

// Every member of oFlds set; the key description is FilledKeyDescription().
inline void FillOutgoingFields() {
  static char key[] = "KEY\x01\x02";
  static char rec[] = "RECORD-DATA";
  static char profile[] = "[Job]\nTitle=nightly\n";
  oFlds.F50_Backup_no = 50;
  oFlds.F51_Job_no = 51;
  oFlds.F70_Blocking = 70;
  oFlds.F72_Filename = const_cast<char*>("t72");
  oFlds.F73_Options = const_cast<char*>("t73");
  oFlds.F74_Device = const_cast<char*>("t74");
  oFlds.F75_Style = const_cast<char*>("t75");
  oFlds.F76_Message = const_cast<char*>("t76 message");
  oFlds.F77_Value = 77;
  oFlds.F78_Inet = const_cast<char*>("t78");
  oFlds.F79_Logical = const_cast<char*>("t79");
  oFlds.F80_Value = 80;
  oFlds.F81_Value = 81;
  oFlds.F87_Value = 87;
  oFlds.F88_Status = 88;
  oFlds.F89_Value = 89;
  oFlds.F91_Action = A_REBOOT;
  oFlds.F95_Job_no = 95;
  oFlds.F96_Startdir = const_cast<char*>("t96");
  oFlds.F98_Timeout = 98;
  oFlds.F99_Command = const_cast<char*>("t99");
  oFlds.F52_BeforeCmds = const_cast<char*>("t52");
  oFlds.F53_AfterCmds = const_cast<char*>("t53");
  oFlds.F100_Ic_code = IC_READ_KEY;
  oFlds.F101_Ic_status = 101;
  oFlds.F102_Ic_mode = 102;
  oFlds.F103_Ic_fd = 103;
  oFlds.F105_Ic_key = key;
  oFlds.F104_Ic_key_length = 5;
  oFlds.F106_Ic_value = 106;
  oFlds.F108_Ic_rec = rec;
  oFlds.F107_Ic_rec_length = 11;
  oFlds.F109_Ic_spec = &FilledKeyDescription();
  oFlds.F120_Dataport = 120;
  oFlds.F121_Password = 121;
  oFlds.F122_Verify_level = 122;
  oFlds.F123_Jdt = 123;
  oFlds.F124_Dependant_jobno = 124;
  oFlds.F125_Lcs = 125;
  oFlds.F130_IniSection = const_cast<char*>("t130");
  oFlds.F131_IniField = const_cast<char*>("t131");
  oFlds.F132_IniString = const_cast<char*>("t132");
  oFlds.F133_Ini_int = 133;
  oFlds.F134_Ini_code = INI_GET_STRING;
  oFlds.F135_Put_ccb = 135;
  oFlds.F136_Get_ccb = 136;
  oFlds.F137_Ccb = const_cast<char*>("t137");
  oFlds.F138_Put_kernel = 138;
  oFlds.F139_Get_kernel = 139;
  oFlds.F140_Kernel_name = const_cast<char*>("t140");
  oFlds.F150_Profile = profile;
  oFlds.F151_Profile_length = static_cast<int32_t>(strlen(profile));
  snprintf(oFlds.F152_Profile_stem, sizeof oFlds.F152_Profile_stem, "submit");
  snprintf(State.Operator_name, sizeof State.Operator_name, "oper@host");
}

// iFlds and oFlds start and end each test zeroed.
class FieldSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    iFlds = Flds{};
    oFlds = Flds{};
  }
  void TearDown() override {
    iFlds = Flds{};
    oFlds = Flds{};
  }
};

// Builds packets from oFlds into buffer_ (70000 bytes of 0xEE at the start).
class BuildTest : public FieldSetsTest {
 protected:
  int Request(int32_t type) {
    oFlds.Type = static_cast<int16_t>(type);
    return Form_request_type(buffer_.data(), buffer_.size());
  }
  int Info(int32_t type) {
    oFlds.Type = static_cast<int16_t>(type);
    return Form_info_type(buffer_.data(), buffer_.size());
  }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(70000, 0xEE);
};

}  // namespace zqtest
