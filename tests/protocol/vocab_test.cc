// Code names: stored spellings, unknown codes and the request subtypes.
#include "protocol/vocab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/records.h"
#include "tests/protocol/fixtures.h"

namespace {

// The row with a null name ends a table and is not counted, so the result is the number of names.
// A table without that row would make the loop run past its end.
int Rows(const CodeRow* table) {
  int n = 0;
  while (table[n].name != nullptr) ++n;
  EXPECT_EQ(table[n].code, -1);
  return n;
}

using VocabTest = zqtest::FieldSetsTest;

// The end row is left out of these numbers, so one name added to or taken from a table changes its
// number here by one. The action table holds 77 + 11 = 88 names.
TEST_F(VocabTest, TablesHoldEveryNamedCode) {
  EXPECT_EQ(Rows(RequestTypeNames), 77);
  EXPECT_EQ(Rows(ActionCodeNames), 77 + 11);  // actions, then general-action subtypes
  EXPECT_EQ(Rows(AckTypeNames), 4);
  EXPECT_EQ(Rows(InfoTypeNames), 11);
  EXPECT_EQ(Rows(ChannelStateNames), 24);
  EXPECT_EQ(Rows(rem_func), 24);
}

// The texts are compared byte for byte, so letter case, commas, spelling and trailing blanks all
// count. Codes 69 and 70 share one text, so a name does not lead back to a single code.
TEST_F(VocabTest, StoredSpellings) {
  struct Case {
    const CodeRow* table;
    int32_t code;
    const char* name;
  } cases[] = {
      {ChannelStateNames, CS_UNITIALIZED, "UNITIALIZED"},
      {ChannelStateNames, CS_ACTION_COMPLETE, "ACTION COMPPLETE"},
      {ChannelStateNames, CS_MUST_BIND_SOCKET, "MUST BIND SOCKET"},
      {ActionCodeNames, ACT_KWV_REQUEST_TO_FIND_KWE_NAME, "Kwv reqyest to find kwe name"},
      {ActionCodeNames, ACT_NO_ACTION, "No action"},
      {ActionCodeNames, A_REBOOT, "A_REBOOT"},
      {ActionCodeNames, A_NOREWIND, "A_NOREWIND"},
      {RequestTypeNames, RQ_REQUEST_TO_CALL_A_FUNCTION_ON_A_REMOTE_SYSTEM,
       "Request to call a function on a remote system"},
      {RequestTypeNames, RQ_GET_BACKUP_FILES_INSTEAD_OF_REMOTE_DB_REQUEST,
       "Get Backup Files, instead of remote DB request"},
      {RequestTypeNames, 69, "Get/set customer configurable value"},
      {RequestTypeNames, 70, "Get/set customer configurable value"},
      {AckTypeNames, ACK_REQ_DENIED, "Ack Req Denied"},
      {InfoTypeNames, INFO_KEEP_ALIVE, "Keep Alive"},
      // Blank padding to 15 characters is part of these names.
      {rem_func, IC_READ_PREV, "IC_READ_PREV   "},
      {rem_func, IC_INIT_INDEX, "IC_INIT_INDEX  "},
      {rem_func, IC_TERM_INDEX, "IC_TERM_INDEX  "},
      {rem_func, IC_ERRMSG, "IC_ERRMSG      "},
      {rem_func, IC_ENDIAN, "IC_ENDIAN      "},
      {rem_func, INI_PUT_STRING, "INI_PUT_STRING "},
      {rem_func, INI_PUT_INT, "INI_PUT_INT    "},
      {rem_func, INI_GET_STRING, "INI_GET_STRING "},
      {rem_func, INI_GET_INT, "INI_GET_INT    "},
      {rem_func, IC_READ_PREV_KEYTO, "IC_READ_PREV_KEYTO"},
      {rem_func, IC_OPEN_INDEXED, "IC_OPEN_INDEXED"},
  };
  for (const Case& c : cases) {
    // The code is streamed into the message because a failed EXPECT does not stop the loop, and
    // the source line is the same for every case.
    EXPECT_STREQ(CodeName(c.code, c.table), c.name) << c.code;
  }
}

// The number is printed in uppercase hexadecimal without leading zeros: 29 is 1 * 16 + 13 and
// shows as 1D, 250 is 15 * 16 + 10 and shows as FA. The blank at the end belongs to the text.
TEST_F(VocabTest, UnknownCodesShowTheirHexadecimalValue) {
  struct Case {
    const CodeRow* table;
    int32_t code;
    const char* name;
  } cases[] = {
      // Codes without a name, including those the lists skip.
      {RequestTypeNames, 16, "Value 10 is unknown "},
      {RequestTypeNames, 24, "Value 18 is unknown "},
      {RequestTypeNames, 29, "Value 1D is unknown "},
      {RequestTypeNames, 32, "Value 20 is unknown "},
      {RequestTypeNames, 71, "Value 47 is unknown "},
      {RequestTypeNames, 72, "Value 48 is unknown "},
      {RequestTypeNames, 83, "Value 53 is unknown "},
      {ActionCodeNames, 100, "Value 64 is unknown "},
      {ActionCodeNames, 105, "Value 69 is unknown "},
      {ActionCodeNames, 152, "Value 98 is unknown "},
      {InfoTypeNames, 4, "Value 4 is unknown "},
      {InfoTypeNames, 5, "Value 5 is unknown "},
      {ChannelStateNames, 250, "Value FA is unknown "},
      // The end row is not a name, and negative codes show their 32 bits.
      {AckTypeNames, -1, "Value FFFFFFFF is unknown "},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CodeName(c.code, c.table), c.name) << c.code;
  }
}

TEST_F(VocabTest, LookupsByKind) {
  // This lookup returns the bare table name, while ActionName puts "ACTION " in front, even of the
  // text for an unknown code: 152 is 9 * 16 + 8, hence 98.
  EXPECT_STREQ(RemFuncName(IC_WRITE), "IC_WRITE");
  EXPECT_STREQ(ActionName(ACT_DISCONNECTING), "ACTION Disconnecting");
  EXPECT_STREQ(ActionName(A_REWIND), "ACTION A_REWIND");
  EXPECT_STREQ(ActionName(152), "ACTION Value 98 is unknown ");
  EXPECT_STREQ(AckTypeName(ACK_REQ_APPROVED), "Ack Req Approved");
  EXPECT_STREQ(InfoTypeName(INFO_SIZE_ESTIMATE), "Size Estimate");
  EXPECT_STREQ(ChannelStateName(CS_QUEUED_REQUEST_READY), "QUEUED REQUEST READY");
  EXPECT_STREQ(PacketGroupName('A'), "ACK");
  EXPECT_STREQ(PacketGroupName('I'), "INFO MESSAGE");
  EXPECT_STREQ(PacketGroupName('R'), "REQUEST");
  EXPECT_STREQ(PacketGroupName('X'), "UNKNOWN REQUEST");
  EXPECT_STREQ(PacketGroupName(0), "UNKNOWN REQUEST");
}

// For general actions, INI functions and database calls, RequestName also reads the global field
// sets iFlds and oFlds and appends the subtype. The blank that ends "REQUEST %s " then separates
// the two parts.
TEST_F(VocabTest, RequestNames) {
  EXPECT_STREQ(RequestName(RQ_DISCONNECT), "REQUEST Disconnect ");
  // "REQUEST %s " around "Value %X is unknown ": two blanks at the end.
  EXPECT_STREQ(RequestName(16), "REQUEST Value 10 is unknown  ");
  EXPECT_STREQ(RequestName(RQ_REQUEST_TO_CALL_A_FUNCTION_ON_A_REMOTE_SYSTEM),
               "REQUEST Request to call a function on a remote system ");

  // Just the outgoing set holds a subtype here, which shows the fallback used when the received
  // set has none.
  oFlds.F91_Action = A_REBOOT;
  EXPECT_STREQ(RequestName(RQ_GENERAL_ACTION), "REQUEST General Action ACTION A_REBOOT");
  // The received packet's subtype wins when it is set.
  iFlds.F91_Action = A_ERASE;
  EXPECT_STREQ(RequestName(RQ_GENERAL_ACTION), "REQUEST General Action ACTION A_ERASE");

  // Each request type reads its own subtype field: F91_Action, F134_Ini_code or F100_Ic_code. The
  // blank that ends this result is padding from the table name.
  oFlds.F134_Ini_code = INI_GET_STRING;
  EXPECT_STREQ(RequestName(RQ_INI_FUNCTION), "REQUEST INI function INI_GET_STRING ");
  iFlds.F100_Ic_code = IC_READ_KEY;
  EXPECT_STREQ(RequestName(RQ_DATABASE), "REQUEST Database IC_READ_KEY");
  iFlds = Flds{};
  oFlds = Flds{};
  // Neither side set: the subtype lookups name code 0.
  EXPECT_STREQ(RequestName(RQ_GENERAL_ACTION), "REQUEST General Action ACTION No action");
  // The function table has no name for code 0, unlike the action table, so the subtype part
  // becomes the text for an unknown value.
  EXPECT_STREQ(RequestName(RQ_DATABASE), "REQUEST Database Value 0 is unknown ");
}

TEST_F(VocabTest, EveryRequestNameFitsItsBuffer) {
  // The longest name with the longest subtype still ends in a terminated text
  // of at most 79 characters.
  for (int32_t type = -2; type < 90; ++type) {
    // The range takes in negative types, gaps in the numbering and named types. The long subtype
    // lengthens just the general action text, the one that reads this field.
    oFlds.F91_Action = ACT_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG;
    EXPECT_LE(strlen(RequestName(type)), 79u) << type;
  }
  // The result is cut, not refused: 30 characters up to and including "ACTION " plus 49 of the
  // subtype name make 79, which leaves one byte of an 80-byte text for the terminator.
  EXPECT_STREQ(RequestName(RQ_GENERAL_ACTION),
               "REQUEST General Action ACTION Request to get Hyper-v VM incremental Support Fla");
}

}  // namespace
