// zq-test-libs: zqbackmsg zqprotocol
// Backup messages and comments as catalog chunks, against the test peer's
// in-memory catalog (testing/peer/zqcatalog): chunking, appending to the
// last chunk, the sequence ranges, reading back with a residual, deleting,
// files and file tails; and the web console's message file.
#include "console/services/backmsg.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_dict.h"
#include "protocol/catalog_records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::Child;

// One stored row, reduced to what the tests compare. The defaulted equality covers all three
// fields, so an expectation fails on a wrong MORE flag or size even when the text matches.
struct Chunk {
  int more;
  int size;
  std::string text;
  bool operator==(const Chunk&) const = default;
};
// GoogleTest finds this operator and prints the fields when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Chunk& c) {
  return os << "{more " << c.more << ", size " << c.size << ", \"" << c.text << "\"}";
}

class BackMsgTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so it has to be checked
    // again before a peer is started.
    if (IsSkipped()) return;
    ic_lock_wait_ms = 5;
    // The residual lives in globals that outlast a test; without this reset, text left over by one
    // test could be delivered in the next.
    g_residual_backup = 0;
    g_residual_text[0] = '\0';
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/testing/peer/zqcatalog",
                                     "--port-file", dir_.file("port"), "--time-divisor",
                                     std::to_string(zqtest::kTimeDivisor)};
    peer_ = std::make_unique<Child>(argv, dir_.file("peer.out"));
    int port = zqtest::WaitPortFile(dir_.file("port"));
    ASSERT_GT(port, 0);
    // The port is known only once the peer has written its port file, and it must be set before
    // iopen_database connects.
    State.Control_port = port;
    WriteIni("", "[Database_section]\nremote=y\nlocation=127.0.0.1\n");
    ASSERT_EQ(iopen_database(ini_.c_str()), 0);
  }
  void TearDown() override {
    // No peer means the test was skipped or setup stopped early, so there is no catalog to close.
    if (peer_) {
      iclose_database();
      peer_->Wait();
    }
    ChannelTest::TearDown();
  }

  // The chunk {backupno, part} as stored, or none.
  static std::optional<Chunk> Stored(uint32_t backupno, int part) {
    // The record buffer is a shared global that carries the key in and the row out, so it is
    // cleared before the two key fields are set.
    iclear_rec(TBL_BACKUP_MSG);
    backup_msg.BACKUP_NO = backupno;
    backup_msg.PART = static_cast<uint8_t>(part);
    // Any nonzero result counts as "no chunk", so a failed read looks the same as a missing row.
    if (iread_rec(TBL_BACKUP_MSG, 0, 0) != 0) return std::nullopt;
    // The size is reported as stored while the text is capped at 79 bytes, so an oversized
    // STR_SIZE shows up in the comparison without reading past that.
    return Chunk{backup_msg.MORE, backup_msg.STR_SIZE,
                 std::string(backup_msg.LOOKUP_STR, std::min<size_t>(backup_msg.STR_SIZE, 79))};
  }
  // Every chunk of the backup, in order, as "part:text".
  static std::vector<std::string> Parts(uint32_t backupno) {
    std::vector<std::string> out;
    // Every part from 0 to 254 is probed instead of stopping at the first gap, because comments
    // can start at 250 right after a few message chunks.
    for (int part = 0; part < 255; ++part)
      if (auto c = Stored(backupno, part)) out.push_back(std::to_string(part) + ":" + c->text);
    return out;
  }
  static int Add(uint32_t backupno, const std::string& text) {
    return AddBackupMessage(backupno, text.data(), static_cast<int>(text.size()));
  }
  static int Comment(uint32_t backupno, const std::string& text) {
    return AddBackupComment(backupno, text.data(), static_cast<int>(text.size()));
  }

  std::unique_ptr<Child> peer_;
  zqtest::LogCapture log_{6};
};

// Text of n characters cycling through the alphabet from `first`.
std::string Letters(int n, char first = 'a') {
  std::string s;
  // The offset wraps modulo 26: from 'n' (offset 13), the character at i = 13 is 'a' again.
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + (first - 'a' + i) % 26);
  return s;
}

TEST_F(BackMsgTest, MessagesAreStoredInChunksOf79) {
  std::string text = Letters(200);
  // 200 bytes split as 79 + 79 + 42; MORE is 1 on each chunk that has a successor and 0 on the
  // last.
  ASSERT_EQ(Add(5, text), 0);
  EXPECT_EQ(Stored(5, 0), (Chunk{1, 79, text.substr(0, 79)}));
  EXPECT_EQ(Stored(5, 1), (Chunk{1, 79, text.substr(79, 79)}));
  EXPECT_EQ(Stored(5, 2), (Chunk{0, 42, text.substr(158)}));
  EXPECT_FALSE(Stored(5, 3));
  EXPECT_EQ(log_.Count("No Backup messages yet, first_time = 1"), 1);

  // A last chunk with room is filled up first.
  ASSERT_EQ(Add(6, Letters(75)), 0);
  // Part 0 has room for 79 - 75 = 4 bytes, so "0123" goes there and the other six open part 1,
  // which also turns part 0's MORE to 1.
  ASSERT_EQ(Add(6, "0123456789"), 0);
  EXPECT_EQ(Stored(6, 0), (Chunk{1, 79, Letters(75) + "0123"}));
  EXPECT_EQ(Stored(6, 1), (Chunk{0, 6, "456789"}));
  // A full last chunk only gets MORE set.
  ASSERT_EQ(Add(5, Letters(37)), 0);  // chunk 2 becomes full (42 + 37)
  ASSERT_EQ(Add(5, "xyz"), 0);
  EXPECT_EQ(Stored(5, 2), (Chunk{1, 79, text.substr(158) + Letters(37)}));
  EXPECT_EQ(Stored(5, 3), (Chunk{0, 3, "xyz"}));
  // Backup 4's and 7's chunks are not taken for backup 5's or 6's.
  ASSERT_EQ(Add(4, "four"), 0);
  ASSERT_EQ(Add(7, "seven"), 0);
  EXPECT_EQ(Parts(4), std::vector<std::string>{"0:four"});
  EXPECT_EQ(Parts(7), std::vector<std::string>{"0:seven"});
  EXPECT_EQ(Parts(6).size(), 2u);

  // A zero backup number, an empty text and a null pointer are each refused with -1, and no row is
  // left behind for backup 9.
  EXPECT_EQ(Add(0, "x"), -1);
  EXPECT_EQ(Add(9, ""), -1);
  EXPECT_EQ(AddBackupMessage(9, nullptr, 3), -1);
  EXPECT_FALSE(Stored(9, 0));
}

TEST_F(BackMsgTest, MessagesStopAtChunk249AndCommentsStartAt250) {
  // 250 * 79 = 19750 bytes fill parts 0 to 249 exactly. The last seven bytes have no chunk left,
  // yet the call still returns 0.
  ASSERT_EQ(Add(8, std::string(250 * 79, 'm') + "dropped"), 0);
  // MORE stays 1 on the last message chunk although no chunk follows it, so a reader cannot rely
  // on MORE alone to expect a successor.
  EXPECT_EQ(Stored(8, 249), (Chunk{1, 79, std::string(79, 'm')}));
  EXPECT_FALSE(Stored(8, 250));
  EXPECT_EQ(HasBackupComment(8), 0);
  EXPECT_EQ(HasBackupMessage(8), 1);

  // A comment on a backup with messages starts at 250 and leaves them.
  ASSERT_EQ(Comment(8, "first note"), 0);
  EXPECT_EQ(Stored(8, 250), (Chunk{0, 10, "first note"}));
  EXPECT_EQ(log_.Count("No backup comments yet"), 1);
  EXPECT_EQ(Stored(8, 249), (Chunk{1, 79, std::string(79, 'm')}));
  // A short comment is appended to the last comment chunk, and an empty chunk
  // follows it.
  ASSERT_EQ(Comment(8, ", more"), 0);
  EXPECT_EQ(Stored(8, 250), (Chunk{0, 16, "first note, more"}));
  EXPECT_EQ(Stored(8, 251), (Chunk{0, 0, ""}));
  // Text beyond the one new chunk is dropped.
  ASSERT_EQ(Comment(8, Letters(79) + Letters(79, 'z') + "lost"), 0);
  EXPECT_EQ(Stored(8, 251), (Chunk{1, 79, Letters(79)}));
  EXPECT_EQ(Stored(8, 252), (Chunk{0, 79, Letters(79, 'z')}));
  EXPECT_EQ(HasBackupComment(8), 1);

  char buffer[512];
  int sequence = 0;
  // 16 + 79 + 79 = 174 bytes fit the buffer, and sequence comes back as the part number of the
  // last chunk delivered.
  ASSERT_EQ(GetBackupComment(8, buffer, sizeof buffer, &sequence), 0);
  EXPECT_EQ(std::string(buffer), "first note, more" + Letters(79) + Letters(79, 'z'));
  EXPECT_EQ(sequence, 252);
  // Whole chunks only, while they fit.
  char small[90];
  sequence = 0;
  // Part 250 takes 16 bytes; adding the 79 of part 251 and a terminator would need 96, more than
  // 90. Comments are not split the way messages are, so sequence stays at 250.
  ASSERT_EQ(GetBackupComment(8, small, sizeof small, &sequence), 0);
  EXPECT_EQ(std::string(small), "first note, more");
  EXPECT_EQ(sequence, 250);

  // The comment range ends at 254.
  ASSERT_EQ(Comment(8, "a"), 0);  // 252 full: 253
  ASSERT_EQ(Comment(8, "b"), 0);  // "ab" in 253, empty 254
  EXPECT_EQ(Stored(8, 253), (Chunk{0, 2, "ab"}));
  EXPECT_EQ(Stored(8, 254), (Chunk{0, 0, ""}));
  // The result is -1 although "c" is stored in part 254, so a caller must not read -1 as "nothing
  // was written".
  EXPECT_EQ(Comment(8, "c"), -1);
  EXPECT_EQ(Stored(8, 254), (Chunk{0, 1, "c"}));
  EXPECT_FALSE(Stored(8, 255));

  // Deleting comments leaves the message range alone: part 249 is still there until the messages
  // are deleted separately.
  ASSERT_EQ(DeleteBackupComments(8), 0);
  EXPECT_EQ(HasBackupComment(8), 0);
  EXPECT_TRUE(Stored(8, 249));
  ASSERT_EQ(DeleteBackupMessages(8), 0);
  EXPECT_TRUE(Parts(8).empty());
  EXPECT_EQ(HasBackupMessage(8), 0);
}

TEST_F(BackMsgTest, ReadingBackSplitsAChunkAndDeliversTheRestFirst) {
  std::string a = Letters(79), b = Letters(79, 'n');
  ASSERT_EQ(Add(3, a + b), 0);
  ASSERT_EQ(Comment(3, "not a message"), 0);
  char buffer[100];
  int sequence = 0;
  // The buffer holds 99 characters and a terminator: all 79 of part 0 and 20 of part 1. The other
  // 59 are kept in g_residual_text under this backup's number.
  ASSERT_EQ(GetBackupMessage(3, buffer, sizeof buffer, &sequence), 0);
  EXPECT_EQ(std::string(buffer), a + b.substr(0, 20));
  EXPECT_EQ(sequence, 1);
  EXPECT_EQ(g_residual_backup, 3u);
  EXPECT_EQ(std::string(g_residual_text), b.substr(20));
  // The reader leaves sequence on the last part it used, so the caller steps it on before asking
  // again.
  ++sequence;
  // No part 2 exists, but the pending residual alone makes this call succeed; delivering it resets
  // the residual's backup number to 0.
  ASSERT_EQ(GetBackupMessage(3, buffer, sizeof buffer, &sequence), 0);
  EXPECT_EQ(std::string(buffer), b.substr(20));
  EXPECT_EQ(log_.Count("GetBackupMessage: residual message is " + b.substr(20)), 1);
  EXPECT_EQ(g_residual_backup, 0u);
  ++sequence;
  // With no residual and no further message part the call fails and empties the buffer. The
  // comment stored at part 250 is not returned as a message.
  EXPECT_EQ(GetBackupMessage(3, buffer, sizeof buffer, &sequence), -1);
  EXPECT_STREQ(buffer, "");

  // A residual larger than the next buffer waits for the call after it.
  sequence = 0;
  char tiny[30];
  ASSERT_EQ(GetBackupMessage(3, tiny, sizeof tiny, &sequence), 0);
  EXPECT_EQ(std::string(tiny), a.substr(0, 29));
  std::string rest;
  // After the first 29 bytes, 50 + 79 = 129 remain, which takes at least five calls of up to 29
  // bytes. The limit of ten keeps a reader that never reports the end from looping forever.
  for (int i = 0; i < 10 && GetBackupMessage(3, tiny, sizeof tiny, &sequence) == 0; ++i) {
    rest += tiny;
    ++sequence;
  }
  EXPECT_EQ(a.substr(29) + b, rest);

  // The log shows all of it (at level 0).
  {
    zqtest::LogCapture shown(0);
    EXPECT_EQ(ShowBackupMessages(3), 0);
    // A backup without messages is not an error: it logs its own line and also returns 0.
    EXPECT_EQ(ShowBackupMessages(99), 0);
    EXPECT_EQ(shown.Raw(), "Backup #3 has the following messages:\n\n" + a + b +
                               "\nBackup #99 has no messages on file\n\n");
  }
}

TEST_F(BackMsgTest, FilesAndFileTailsBecomeMessages) {
  std::string small = Letters(100);
  ASSERT_TRUE(zqtest::WriteFile(dir_.file("small"), small));
  EXPECT_EQ(DumpFileToBackupMsg(11, dir_.file("small").c_str()), 0);
  EXPECT_EQ(Parts(11), (std::vector<std::string>{"0:" + small.substr(0, 79), "1:" + small.substr(79)}));
  // Backup number zero is refused here with -1 and a log line, while DumpEndOfFileToBackupMsg
  // returns 0 for it further down.
  EXPECT_EQ(DumpFileToBackupMsg(0, dir_.file("small").c_str()), -1);
  EXPECT_EQ(log_.Count("Backup Number is zero."), 1);
  EXPECT_EQ(DumpFileToBackupMsg(12, dir_.file("missing").c_str()), -1);
  ASSERT_TRUE(zqtest::WriteFile(dir_.file("empty"), ""));
  EXPECT_EQ(DumpFileToBackupMsg(12, dir_.file("empty").c_str()), -1);

  // A 20000-byte file of numbered lines: only the lines that start after
  // byte 10165 are kept.
  std::string big;
  for (int i = 0; big.size() < 20000; ++i) big += "line " + std::to_string(i) + " " + std::string(40, '.') + "\n";
  // The cut to exactly 20000 bytes may fall inside the last line; the stored tail must then end
  // with the same partial line.
  big.resize(20000);
  ASSERT_TRUE(zqtest::WriteFile(dir_.file("big"), big));
  EXPECT_EQ(DumpEndOfFileToBackupMsg(13, dir_.file("big").c_str()), 0);
  // The kept text starts just after the first newline at or beyond offset 10165. That leaves at
  // most 9834 bytes, about 125 chunks, well inside the 250-chunk message range.
  size_t start = big.find('\n', 10165) + 1;
  char buffer[20000];
  int sequence = 0;
  std::string stored;
  while (GetBackupMessage(13, buffer, sizeof buffer, &sequence) == 0) {
    stored += buffer;
    ++sequence;
  }
  EXPECT_EQ(stored, big.substr(start));
  // A small file is kept whole.
  EXPECT_EQ(DumpEndOfFileToBackupMsg(14, dir_.file("small").c_str()), 0);
  EXPECT_EQ(Parts(14).size(), 2u);
  EXPECT_EQ(DumpEndOfFileToBackupMsg(0, dir_.file("small").c_str()), 0);
  EXPECT_EQ(DumpEndOfFileToBackupMsg(15, dir_.file("missing").c_str()), -1);
}

TEST(BackMsgFileTest, TextIsAppendedToTheMessageFile) {
  zqtest::TempDir dir("zqbackmsg");
  zqtest::LogCapture log(6);
  std::string path = dir.file("backup_msg.7");
  EXPECT_EQ(AppendBackupMessageToFile(7, "first\n", path.c_str()), 0);
  EXPECT_EQ(AppendBackupMessageToFile(7, "second\n", path.c_str()), 0);
  EXPECT_EQ(zqtest::ReadFile(path), "first\nsecond\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(log.Count("AppendBackupMessageToFile: SUCCESS"), 2);
  // Never through a symbolic link.
  std::string target = dir.file("target");
  ASSERT_TRUE(zqtest::WriteFile(target, "keep"));
  ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
  // The append through the link fails and the target keeps its old content, so nothing is written
  // before the link is noticed.
  EXPECT_EQ(AppendBackupMessageToFile(7, "evil", dir.file("link").c_str()), -1);
  EXPECT_EQ(zqtest::ReadFile(target), "keep");
  EXPECT_EQ(AppendBackupMessageToFile(7, "x", dir.file("no/such/dir").c_str()), -1);
  EXPECT_EQ(log.Count("Could not open " + dir.file("no/such/dir") + " for appending."), 1);
}

TEST(BackMsgTextTest, InvalidBytesBecomeReplacementCharacters) {
  // Each input byte that is not part of valid UTF-8 becomes its own U+FFFD (EF BF BD): the cut
  // sequence E2 82 gives two, the surrogate ED A0 80 three. A NUL byte is replaced too, which is
  // why that input is built with an explicit length of 8.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text\n", "plain text\n"},
      {"ünïcödé €𝄞", "ünïcödé €𝄞"},
      {std::string("nul\0byte", 8), "nul\xEF\xBF\xBD" "byte"},
      {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"too big \xF4\x90\x80\x80", "too big \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupMessageText(c.in), c.out) << c.in;
}

}  // namespace
