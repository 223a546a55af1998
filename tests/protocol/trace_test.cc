// Trace lines of sent and received packets, and the packet byte dump.
#include "protocol/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/vocab.h"
#include "runtime/records.h"
#include "tests/protocol/fixtures.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::LogCapture;

using TraceTest = zqtest::FieldSetsTest;

// The trace line is written with the format "%s", which does not end in a
// newline, so the logger adds one after the line's own: every trace is
// followed by an empty line in the log.
std::string Trace(int group, int type, TraceDirection direction) {
  LogCapture log(3);
  TracePacket(3, group, type, direction);
  std::string text = log.Messages();
  EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) << text;
  if (text.size() >= 2) text.pop_back();
  return text;
}

TEST_F(TraceTest, RequestAndAckLines) {
  EXPECT_EQ(Trace('R', RQ_DISCONNECT, TRACE_OUTGOING),
            "OUTGOING PACKET:::  REQUEST :::: REQUEST Disconnect  ::::::\n");
  oFlds.F91_Action = A_REBOOT;
  EXPECT_EQ(Trace('R', RQ_GENERAL_ACTION, TRACE_INCOMING),
            "INCOMING PACKET:::  REQUEST :::: REQUEST General Action ACTION A_REBOOT ::::::\n");
  EXPECT_EQ(Trace('A', ACK_REQ_APPROVED, TRACE_INCOMING),
            "INCOMING PACKET:::  ACK :::: Ack Req Approved ::::::\n");
  EXPECT_EQ(Trace('A', 7, TRACE_OUTGOING),
            "OUTGOING PACKET:::  ACK :::: Value 7 is unknown  ::::::\n");
  // A request's field 76 never joins its line.
  oFlds.F76_Message = const_cast<char*>("short");
  EXPECT_EQ(Trace('R', RQ_DISCONNECT, TRACE_OUTGOING),
            "OUTGOING PACKET:::  REQUEST :::: REQUEST Disconnect  ::::::\n");
}

TEST_F(TraceTest, InfoMessages) {
  // No message (unset, empty, or the shared default of an unset received field).
  const std::string keep_alive = "INCOMING PACKET:::  INFO MESSAGE :::: Keep Alive ::::::\n";
  EXPECT_EQ(Trace('I', INFO_KEEP_ALIVE, TRACE_INCOMING), keep_alive);
  iFlds.F76_Message = const_cast<char*>("");
  EXPECT_EQ(Trace('I', INFO_KEEP_ALIVE, TRACE_INCOMING), keep_alive);
  snprintf(State.Message, sizeof State.Message, "N/A");
  iFlds.F76_Message = State.Message;
  EXPECT_EQ(Trace('I', INFO_KEEP_ALIVE, TRACE_INCOMING), keep_alive);
  State.Message[0] = '\0';

  // Up to 24 characters stay on the line, in place of its newline.
  oFlds.F76_Message = const_cast<char*>("abcd");
  EXPECT_EQ(Trace('I', INFO_STATUS, TRACE_OUTGOING),
            "OUTGOING PACKET:::  INFO MESSAGE :::: Status ::::::(\"abcd\")\n");
  std::string m24(24, 'x');
  oFlds.F76_Message = m24.data();
  EXPECT_EQ(Trace('I', INFO_STATUS, TRACE_OUTGOING),
            "OUTGOING PACKET:::  INFO MESSAGE :::: Status ::::::(\"" + m24 + "\")\n");
  // 25 characters go on a second line.
  std::string m25(25, 'y');
  oFlds.F76_Message = m25.data();
  EXPECT_EQ(Trace('I', INFO_STATUS, TRACE_OUTGOING),
            "OUTGOING PACKET:::  INFO MESSAGE :::: Status ::::::\nINFO: \"" + m25 + "\"\n");
  // The direction picks the field set: incoming reads iFlds.
  iFlds.F76_Message = const_cast<char*>("from peer");
  EXPECT_EQ(Trace('I', INFO_ERROR_DURING_SERVICE, TRACE_INCOMING),
            "INCOMING PACKET:::  INFO MESSAGE :::: Error During Service ::::::(\"from peer\")\n");
  // At most 255 characters of a long message.
  std::string m400 = std::string(255, 'a') + std::string(145, 'b');
  iFlds.F76_Message = m400.data();
  EXPECT_EQ(Trace('I', INFO_STRING_RECORD, TRACE_INCOMING),
            "INCOMING PACKET:::  INFO MESSAGE :::: String Record ::::::\nINFO: \"" +
                std::string(255, 'a') + "\"\n");
}

TEST_F(TraceTest, UnknownGroups) {
  EXPECT_EQ(Trace('X', 3, TRACE_INCOMING), "UNKNOWN INCOMING PACKET GROUP 'X' (0x58) Type: 3\n");
  EXPECT_EQ(Trace(0, 0, TRACE_OUTGOING), "UNKNOWN OUTGOING PACKET GROUP '0' (0x0) Type: 0\n");
  EXPECT_EQ(Trace(0xA5, 65535, TRACE_INCOMING),
            "UNKNOWN INCOMING PACKET GROUP '\xA5' (0xa5) Type: 65535\n");
}

TEST_F(TraceTest, DirectionWrappersAndLevel) {
  LogCapture log(2);
  TraceOutgoingPacket(3, 'A', ACK_DELAYED);  // above the log level: nothing
  TraceIncomingPacket(2, 'A', ACK_DELAYED);
  TraceOutgoingPacket(0, 'A', ACK_UNDEFINED);
  EXPECT_EQ(log.Messages(),
            "INCOMING PACKET:::  ACK :::: Ack Delayed ::::::\n\n"
            "OUTGOING PACKET:::  ACK :::: Ack Undefined ::::::\n\n");
  EXPECT_NE(log.Raw().find("[LOG2] INCOMING"), std::string::npos);
}

std::string Dump(const std::vector<uint8_t>& bytes, int log_lvl = 5, int dump_level = 5) {
  LogCapture log(log_lvl, dump_level);
  DumpPacketBytes(bytes.data(), bytes.size());
  return log.Raw();
}

TEST_F(TraceTest, DumpLayout) {
  EXPECT_EQ(Dump({}), "\n\n");
  EXPECT_EQ(Dump({0xA5, 'R', 0x00, 0x0B, 0x7F}),
            "(0xa5) (0x52) (0x 0) (0x b) (0x7f) \n\xA5R..\x7F\n");

  // Hex items count 5 columns each: the counter passes 80 at the 17th item.
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
  std::string expected;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char item[16];
    snprintf(item, sizeof item, "(0x%2x) ", bytes[i]);
    expected += item;
    if (i == 16 || i == 33) expected += '\n';
  }
  // 6 items after the last break: the counter stands at 30 when the
  // characters begin, so 40 characters stay on one line.
  expected += '\n';
  for (size_t i = 0; i < bytes.size(); ++i) expected += static_cast<char>(bytes[i]);
  expected += '\n';
  EXPECT_EQ(Dump(bytes), expected);
}

TEST_F(TraceTest, DumpCharacterBlockBreaks) {
  // No hex breaks for 10 items: the counter stands at 50; the characters
  // break once it passes 80, at the 31st, then again 81 characters later.
  std::vector<uint8_t> bytes(10, 'q');
  std::string head;
  for (int i = 0; i < 10; ++i) head += "(0x71) ";
  EXPECT_EQ(Dump(bytes), head + "\n" + std::string(10, 'q') + "\n");
  std::vector<uint8_t> many(150, 'q');
  std::string got = Dump(many);
  size_t chars_at = got.rfind(") \n") + 3;
  // 150 items: breaks after 17, 34, ... 136 (8 lines), 14 items left: counter 70.
  EXPECT_EQ(got.substr(chars_at), std::string(11, 'q') + "\n" + std::string(81, 'q') + "\n" +
                                      std::string(58, 'q') + "\n");
}

TEST_F(TraceTest, DumpNeedsTheDumpLevel) {
  EXPECT_EQ(Dump({1, 2, 3}, 5, 4), "");
  EXPECT_EQ(Dump({1, 2, 3}, 4, 5), "");  // level-5 raw lines stay out of a level-4 log
  EXPECT_EQ(Dump({1, 2, 3}, 6, 104), "(0x 1) (0x 2) (0x 3) \n...\n");
}

}  // namespace
