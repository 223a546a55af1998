// Raw channel reads and writes on socket pairs: the flush pattern split at
// every offset, withheld pattern starts, keep-alive budgets, error and step
// infos during a data read, partial writes, and control packets read and
// sent whole (framing faults included).
#include "protocol/rawio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "runtime/fd.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/protocol/flush_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/syscall_control.h"

namespace {

using zqtest::LogCapture;

using zqtest::Blocks;
using zqtest::Pattern;
using zqtest::Repeated;

// Every whole control packet available on the descriptor (waiting briefly).
std::vector<std::string> ReadPackets(int fd) {
  std::string bytes;
  char buf[4096];
  while (zqtest::ChanPollForTest(fd, 50)) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    bytes.append(buf, static_cast<size_t>(r));
  }
  std::vector<std::string> out;
  size_t off = 0;
  while (off + 12 <= bytes.size()) {
    uint32_t len = PktGetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + off + 4);
    if (len < 12 || off + len > bytes.size()) break;
    out.push_back(bytes.substr(off, len));
    off += len;
  }
  return out;
}

class RawTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data_), 0);
    channel.Control_fd = control_[0];
    channel.Data_fd = data_[0];
    channel.Control_state = CS_CHANNEL_OPEN;
    channel.Data_state = CS_CHANNEL_OPEN;
    State.Session_state = CS_CHANNEL_OPEN;
    ASSERT_EQ(HoldPacketAlloc(), 0);
  }
  void TearDown() override {
    ChannelTest::TearDown();
    RawSetFlushQuietMs(0);
    if (control_[1] >= 0) close(control_[1]);
    if (data_[1] >= 0) close(data_[1]);
    control_[1] = data_[1] = -1;
  }
  // Reads the data channel until the flush ends the stream; the stream bytes.
  std::string ReadStream(int size, int* calls = nullptr) {
    std::string out;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (int i = 0; i < 100; ++i) {
      int r = Recv_raw(channel.Data_fd, buf.data(), size, DATA_CHANNEL);
      if (calls != nullptr) ++*calls;
      if (r <= 0) {
        EXPECT_EQ(r, 0);
        break;
      }
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
    }
    return out;
  }
  int control_[2] = {-1, -1};
  int data_[2] = {-1, -1};
};

TEST_F(RawTest, FlushPatternRightAfterTheStream) {
  State.Service_state = CS_FLUSHING_DATA;
  std::string stream = zqtest::RandomBytes(1000, 1);
  ASSERT_TRUE(WriteAll(data_[1], stream + Blocks(2)));
  shutdown(data_[1], SHUT_WR);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 4096, DATA_CHANNEL), 1000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 1000), stream);
  EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 4096, DATA_CHANNEL), 0);  // and from then on
  std::vector<std::string> sent = ReadPackets(control_[1]);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], 'I');
  EXPECT_EQ(PktGetU16(reinterpret_cast<const uint8_t*>(sent[0].data()) + 2), INFO_STEP_COMPLETE);
  EXPECT_NE(sent[0].find("RR: Flush Received"), std::string::npos);
}

// After the pattern the drain tells whether the channel went quiet (nothing
// more within its wait) or ended (the writer closed it); a new session
// forgets it.
TEST_F(RawTest, FlushEndsQuietOrClosed) {
  for (bool closed : {false, true}) {
    SetUp();
    State.Service_state = CS_FLUSHING_DATA;
    ASSERT_TRUE(WriteAll(data_[1], "stream" + Blocks(2)));
    if (closed) shutdown(data_[1], SHUT_WR);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 4096, DATA_CHANNEL), 6);
    EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
    EXPECT_EQ(RawFlushEndedQuiet(), !closed) << "closed=" << closed;
    ResetRawChannelState();
    EXPECT_FALSE(RawFlushEndedQuiet());
    TearDown();
  }
  SetUp();
}

// The first pattern copy split after k bytes across two reads of the
// socket, with the caller asking exactly for the stream's length (the start
// of the pattern is withheld, the next call ends the stream) and for more
// (one call, the rest arriving while it waits). A stream whose own last bytes
// are a start of the pattern keeps them. (Tails of 26 and 27 bytes are left
// out here: with the pattern's first bytes behind them they form a whole
// copy, since the pattern ends with the two characters it begins with, and
// that copy may begin the flush until the bytes after it come; the table of
// OnlyAFlushBlockEndsTheStream has them.)
TEST_F(RawTest, FlushPatternSplitAtEveryOffset) {
  const std::string pattern = Pattern();
  for (int tail : {0, 5, 25}) {
    for (int k = 1; k <= 27; ++k) {
      for (int exact = 0; exact < 2; ++exact) {
        SetUp();
        State.Service_state = CS_FLUSHING_DATA;
        std::string stream = zqtest::RandomBytes(500 + static_cast<size_t>(k), static_cast<uint32_t>(k)) +
                             pattern.substr(0, static_cast<size_t>(tail));
        std::string first = stream + pattern.substr(0, static_cast<size_t>(k));
        std::string second = pattern.substr(static_cast<size_t>(k)) + Blocks(1);
        ASSERT_TRUE(WriteAll(data_[1], first));
        std::string got;
        std::vector<uint8_t> buf(4096);
        if (exact) {
          int n = static_cast<int>(stream.size());
          int r = Recv_raw(channel.Data_fd, buf.data(), n, DATA_CHANNEL);
          EXPECT_EQ(r, n) << "k=" << k << " tail=" << tail;
          if (r > 0) got.assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
          ASSERT_TRUE(WriteAll(data_[1], second));
          shutdown(data_[1], SHUT_WR);
          EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), n, DATA_CHANNEL), 0) << "k=" << k;
        } else {
          std::thread writer([&] {
            usleep(30000);
            WriteAll(data_[1], second);
            shutdown(data_[1], SHUT_WR);
          });
          got = ReadStream(4096);
          writer.join();
        }
        EXPECT_EQ(got.size(), stream.size()) << "k=" << k << " tail=" << tail << " exact=" << exact;
        EXPECT_TRUE(got == stream) << "k=" << k << " tail=" << tail << " exact=" << exact;
        EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
        TearDown();
      }
    }
  }
  SetUp();
}

// A stream ending with a pattern start of every length up to 25: withheld
// while nothing follows, handed out once the pattern came.
TEST_F(RawTest, StreamEndingInAPatternStartKeepsIt) {
  const std::string pattern = Pattern();
  for (int tail = 1; tail <= 25; ++tail) {
    SetUp();
    State.Service_state = CS_FLUSHING_DATA;
    std::string stream = zqtest::RandomBytes(300, static_cast<uint32_t>(tail) + 100) +
                         pattern.substr(0, static_cast<size_t>(tail));
    ASSERT_TRUE(WriteAll(data_[1], stream));
    std::vector<uint8_t> buf(stream.size());
    // The caller asks for the bytes before the pattern start, which is
    // withheld; asking for more would wait for what follows.
    int r = Recv_raw(channel.Data_fd, buf.data(), 300, DATA_CHANNEL);
    EXPECT_EQ(r, 300) << "tail=" << tail;
    ASSERT_TRUE(WriteAll(data_[1], Blocks(1)));
    shutdown(data_[1], SHUT_WR);
    r = Recv_raw(channel.Data_fd, buf.data(), static_cast<int>(buf.size()), DATA_CHANNEL);
    EXPECT_EQ(r, tail) << "tail=" << tail;  // handed out once the pattern followed
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(std::max(r, 0))),
              pattern.substr(0, static_cast<size_t>(tail)));
    EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), static_cast<int>(buf.size()), DATA_CHANNEL), 0);
    TearDown();
  }
  SetUp();
}

// The reader's rule: only a flush block ends the stream, and only the quiet
// after it tells it from the same bytes in the data. A copy of the pattern,
// or a run of copies of any length (one as long as our own block or longer
// included), followed by more data is data wherever it lies; a writer ends
// the stream with its first block, whatever its size, once nothing follows
// it (here: the writer closes the channel; the quiet is made long enough
// that no pause of the writing thread counts), and with the first of its
// blocks where several came. Each case is sent whole, in pieces of 1000
// bytes and of 7 bytes, and read in calls of 1000 bytes and of 64 KiB: the
// verdict is the same however the bytes arrive, and the stream is handed
// out exactly.
TEST_F(RawTest, OnlyAFlushBlockEndsTheStream) {
  const std::string pattern = Pattern();
  auto random = [](size_t n, uint32_t seed) { return zqtest::RandomBytes(n, seed); };
  struct Case {
    const char* name;
    int ours;            // our Netpacket: the flush block we require
    std::string data;    // the stream
    size_t theirs;       // the writer's flush block
    int blocks;          // how many it sends
    std::string expect;  // what the reader hands out, when not the whole stream
  };
  const std::string head = random(1000, 41);
  const Case cases[] = {
      {"a copy at the start", 768, pattern + random(2000, 42), 768, 1, ""},
      {"a copy in the middle and one 40 bytes before the end", 768,
       head + pattern + random(1000, 43) + pattern + random(12, 44), 768, 1, ""},
      {"27 copies", 768, head + Repeated(27 * 28) + "\n" + random(500, 45), 768, 1, ""},
      {"27 copies at 65536", 65536, head + Repeated(27 * 28) + "\n" + random(500, 45), 65536, 1, ""},
      {"a run one byte short of our block", 65536, head + Repeated(65535) + "\n" + random(500, 46), 65536, 1,
       ""},
      {"two blocks of 768 in the data at 65536", 65536, head + Blocks(2) + "\n" + random(500, 47), 65536, 1,
       ""},
      {"a run as long as our block in the data", 768, head + Blocks(1) + random(500, 52), 768, 1, ""},
      {"200 copies in the data at 768", 768, head + Repeated(5600) + "\n" + random(500, 55), 768, 1, ""},
      {"a run of 65536 in the data at 768", 768, head + Repeated(65536) + "\n" + random(500, 56), 768, 1, ""},
      {"three blocks of 500 in the data", 768, head + Blocks(3, 500) + "\n" + random(500, 57), 500, 1, ""},
      {"a block of 768 at the data's end, at 65536", 65536, head + Blocks(1), 65536, 1, ""},
      {"a stream ending in 26 bytes of a copy", 768, head + pattern.substr(0, 26), 768, 1, ""},
      {"a stream ending in 27 bytes of a copy", 768, head + pattern.substr(0, 27), 768, 1, ""},
      {"a smaller writer (768 under 65536)", 65536, random(3000, 48), 768, 3, ""},
      {"a smaller writer's first block (768 under 65536)", 65536, random(3000, 48), 768, 1, ""},
      {"a smaller writer's first block (500 under 768)", 768, random(3000, 48), 500, 1, ""},
      {"a smaller writer's first block of whole copies (784 under 65536)", 65536, random(3000, 48), 784, 1,
       ""},
      {"a smaller writer's first two blocks (500 under 768)", 768, random(3000, 48), 500, 2, ""},
      {"runs of 150 and of 500 copies followed by data, and a block of 500", 768,
       head + Repeated(150) + "\n" + Repeated(500) + "\n" + random(500, 54), 500, 1, ""},
      {"200 copies followed by data at 65536", 65536, head + Repeated(5600) + "\n" + random(500, 55), 768, 1,
       ""},
      {"a run of 150 copies before a smaller block", 768, head + Repeated(150), 500, 1, ""},
      {"a smaller writer after copies at the data's end", 65536, head + Repeated(3 * 28), 768, 3, ""},
      {"the smallest writer (128 under 768)", 768, random(3000, 49), 128, 3, ""},
      {"a smaller writer whose block is whole copies (280 under 768)", 768, random(3000, 50), 280, 3, ""},
      {"a larger writer (65536 over 768)", 768, random(3000, 51), 65536, 1, ""},
      {"a smaller writer's blocks after a run of 768 at the data's end", 65536, head + Repeated(768) + "\n",
       500, 3, ""},
      // What still ends a stream early: copies that end where the data ends
      // (they join the flush).
      {"copies at the data's end", 768, head + Repeated(3 * 28), 768, 1, head},
      {"copies at the data's end, a smaller block", 768, head + Repeated(3 * 28), 500, 1, head},
  };
  g_wait_for_info_step_complete_hook = [](int) { return 0; };
  for (const Case& c : cases) {
    const std::string sent = c.data + Blocks(c.blocks, c.theirs);
    const std::string& expect = c.expect.empty() ? c.data : c.expect;
    for (size_t piece : {sent.size(), size_t{1000}, size_t{7}}) {
      for (int size : {1000, 65536}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", reads of " +
                     std::to_string(size));
        SetUp();
        g_wait_for_info_step_complete_hook = [](int) { return 0; };
        RawSetFlushQuietMs(600000);
        State.Netpacket = c.ours;
        State.Service_state = CS_FLUSHING_DATA;
        std::thread writer([&] {
          for (size_t at = 0; at < sent.size();) {
            ssize_t w = send(data_[1], sent.data() + at, std::min(piece, sent.size() - at), MSG_NOSIGNAL);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
          }
          shutdown(data_[1], SHUT_WR);
        });
        const std::string got = ReadStream(size);
        shutdown(data_[0], SHUT_RD);  // a reader that stopped early lets the writer end
        writer.join();
        EXPECT_EQ(got.size(), expect.size());
        EXPECT_TRUE(got == expect);
        EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
        TearDown();
      }
    }
  }
  SetUp();
}

// A writer's first block ends the stream once the writer has answered the
// reader's confirmation and the data channel stays quiet after that for the
// drain's time, whatever the two packet sizes: the reader confirms the
// flush ("RR: Flush Received", once) as soon as the bytes end with the run;
// a non-blocking read (the restore's pump) hands out the stream bytes
// before the run at once and returns, the data channel counts as readable
// again once the quiet has passed, and the next read ends the stream with
// that block, the copies at the stream's end joining it; a blocking read
// waits out the quiet itself. A writer that never answers ends it only
// after as long a quiet as the reader waits for its Step Complete (which is
// then not waited for again); one that closes the channel after the block
// at once. Bytes that come while the read waits (here: once the reader has
// taken everything, with the writer's answer long in coming) make the run
// before them data: the next block ends the stream, and the confirmation is
// not sent again.
TEST_F(RawTest, AWritersFirstBlockEndsTheStreamWhenTheChannelStaysQuiet) {
  static int waits = 0;
  g_wait_for_info_step_complete_hook = [](int) {
    ++waits;
    return 0;
  };
  const std::string head = zqtest::RandomBytes(5000, 53);
  std::vector<uint8_t> buf(65536);
  // Reads to the stream's end as the restore's pump does: a non-blocking
  // read that returns nothing is followed by a wait for either channel, and
  // what the control channel brings is read at once.
  auto read_all = [&]() {
    std::string got;
    for (int i = 0; i < 100; ++i) {
      const int r = Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL);
      EXPECT_GE(r, 0);
      if (r < 0) break;
      got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
      if (r > 0) continue;
      if (State.Service_state == CS_FLUSH_RECEIVED) break;
      if ((Select_read_both_ms(zqtest::kGenerousMs) & SELECT_CONTROL) != 0) GetInfoMessages();
    }
    return got;
  };
  // The writer's answer: the reader's confirmation sent back.
  auto answer = [&]() {
    std::vector<std::string> sent = ReadPackets(control_[1]);
    EXPECT_EQ(sent.size(), 1u);  // "RR: Flush Received"
    if (!sent.empty()) {
      EXPECT_TRUE(WriteAll(control_[1], sent[0]));
    }
  };
  for (int theirs : {768, 500, 65536}) {
    for (bool nonblocking : {true, false}) {
      SCOPED_TRACE(std::string(nonblocking ? "non-blocking reads" : "blocking reads") + ", a block of " +
                   std::to_string(theirs));
      SetUp();
      InstallInfoLayer();
      g_wait_for_info_step_complete_hook = [](int) {
        ++waits;
        return 0;
      };
      waits = 0;
      State.Netpacket = 768;
      State.Service_state = CS_FLUSHING_DATA;
      State.Nonblocking_reads = nonblocking ? 1 : 0;
      ASSERT_TRUE(WriteAll(data_[1], head + Repeated(2 * 28) + Blocks(1, static_cast<size_t>(theirs))));
      LogCapture log(3);
      if (nonblocking) {
        // The stream bytes before the run at once, and the confirmation.
        EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL), 5000);
        EXPECT_TRUE(memcmp(buf.data(), head.data(), head.size()) == 0);
        EXPECT_EQ(State.Service_state, CS_FLUSHING_DATA);
        answer();
        EXPECT_EQ(read_all(), "");
      } else {
        std::thread writer([&] {
          ASSERT_TRUE(zqtest::ChanPollForTest(control_[1], zqtest::kGenerousMs));
          answer();
        });
        EXPECT_TRUE(read_all() == head);
        writer.join();
      }
      EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
      EXPECT_TRUE(
          log.Has("3|Recv_raw: the writer's Step Complete came and the data channel stayed quiet for " +
                  std::to_string(ProtoMs(PT_FLUSH_DRAIN_QUIET)) +
                  " ms after it and after a run of the pattern: the flush"))
          << log.Messages();
      EXPECT_TRUE(RawFlushEndedQuiet());
      EXPECT_EQ(waits, 0);
      EXPECT_TRUE(ReadPackets(control_[1]).empty());  // confirmed once
      State.Nonblocking_reads = 0;
      TearDown();
    }
  }

  // No answer: the quiet of the wait for the writer's Step Complete.
  for (bool nonblocking : {true, false}) {
    SCOPED_TRACE(nonblocking ? "no answer, non-blocking reads" : "no answer, blocking reads");
    SetUp();
    waits = 0;
    g_wait_for_info_step_complete_hook = [](int) {
      ++waits;
      return 0;
    };
    State.Service_state = CS_FLUSHING_DATA;
    State.Nonblocking_reads = nonblocking ? 1 : 0;
    ASSERT_TRUE(WriteAll(data_[1], head + Blocks(1)));
    LogCapture log(1);
    const int64_t start = ProtoNowMs();
    EXPECT_TRUE(read_all() == head);
    EXPECT_GE(ProtoNowMs() - start, ProtoMs(PT_FLUSH_STEP_WAIT));
    EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
    EXPECT_TRUE(log.Has("1|Recv_raw: no answer from the writer, and the data channel stayed quiet for " +
                        std::to_string(ProtoMs(PT_FLUSH_STEP_WAIT)) +
                        " ms after a run of the pattern: the flush"))
        << log.Messages();
    EXPECT_TRUE(RawFlushEndedQuiet());
    EXPECT_EQ(waits, 0);
    State.Nonblocking_reads = 0;
    TearDown();
  }

  // Closed after the block: no wait for the quiet; the writer's Step
  // Complete is awaited.
  SetUp();
  waits = 0;
  g_wait_for_info_step_complete_hook = [](int) {
    ++waits;
    return 0;
  };
  RawSetFlushQuietMs(600000);
  State.Service_state = CS_FLUSHING_DATA;
  ASSERT_TRUE(WriteAll(data_[1], head + Blocks(1, 500)));
  shutdown(data_[1], SHUT_WR);
  EXPECT_TRUE(read_all() == head);
  EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
  EXPECT_FALSE(RawFlushEndedQuiet());
  EXPECT_EQ(waits, 1);
  TearDown();

  // More bytes within the quiet: the run is data, the next block ends the
  // stream (the writer closes the channel after it).
  for (size_t run : {size_t{500}, size_t{768}, size_t{5600}}) {
    SCOPED_TRACE("a run of " + std::to_string(run) + " in the data");
    SetUp();
    g_wait_for_info_step_complete_hook = [](int) { return 0; };
    RawSetFlushQuietMs(600000);
    State.Service_state = CS_FLUSHING_DATA;
    const std::string data = head + Repeated(run) + "after the run";
    ASSERT_TRUE(WriteAll(data_[1], head + Repeated(run)));
    std::thread writer([&] {
      // Once the reader has taken everything (and so waits for the quiet).
      int queued = 1;
      while (ioctl(data_[0], FIONREAD, &queued) == 0 && queued > 0) usleep(1000);
      usleep(20000);
      WriteAll(data_[1], std::string("after the run") + Blocks(1));
      shutdown(data_[1], SHUT_WR);
    });
    const std::string got = read_all();
    writer.join();
    EXPECT_TRUE(got == data);
    EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
    EXPECT_EQ(ReadPackets(control_[1]).size(), 1u);  // confirmed once
    TearDown();
  }
  SetUp();
  RawSetFlushQuietMs(0);
}

// The writer's Step Complete, its answer to the confirmation, read while
// the reader waits for the quiet: by an info check between two reads (as
// the restore's pump makes them), or by the read itself, which watches the
// control channel while it waits. It is kept, the flush phase goes on (the
// stream's last bytes are still read and looked at), and once the stream
// has ended it is not waited for again. It lets the quiet end the stream:
// with the quiet before an answer set far longer than any test runs, the
// read still ends the stream, the drain's time after the answer. A Step
// Complete before any confirmation ends the step as before.
TEST_F(RawTest, TheWritersStepCompleteDuringTheQuietIsKept) {
  static int waits = 0;
  const std::string head = zqtest::RandomBytes(3000, 58);
  std::vector<uint8_t> buf(65536);
  std::string step;  // a Step Complete info packet
  for (bool by_the_read : {false, true}) {
    SCOPED_TRACE(by_the_read ? "read by the data read" : "read between the reads");
    SetUp();
    InstallInfoLayer();
    RawSetFlushQuietMs(600000);
    waits = 0;
    g_wait_for_info_step_complete_hook = [](int) {
      ++waits;
      return 0;
    };
    State.Info_watch = 1;
    State.Service_state = CS_FLUSHING_DATA;
    // Non-blocking reads, as the restore's pump makes them, read the info
    // between two reads; a blocking read reads it while it waits.
    State.Nonblocking_reads = by_the_read ? 0 : 1;
    ASSERT_TRUE(WriteAll(data_[1], head + Blocks(1, 500)));
    LogCapture log(3);
    if (!by_the_read) {
      ASSERT_EQ(Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL), 3000);
    }
    std::thread writer([&] {
      // The writer answers the confirmation with its own Step Complete
      // (here: the same packet sent back).
      ASSERT_TRUE(zqtest::ChanPollForTest(control_[1], zqtest::kGenerousMs));
      std::vector<std::string> sent = ReadPackets(control_[1]);
      ASSERT_EQ(sent.size(), 1u);
      step = sent[0];
      ASSERT_TRUE(WriteAll(control_[1], step));
    });
    if (!by_the_read) {
      writer.join();
      ASSERT_TRUE(zqtest::ChanPollForTest(channel.Control_fd, 5000));
      GetInfoMessages();
      EXPECT_EQ(log.Count("3|===== STEP IS COMPLETE ===== "), 1) << log.Messages();
      EXPECT_EQ(State.Service_state, CS_FLUSHING_DATA);
      EXPECT_TRUE(RawFlushAnnounced());
      for (int i = 0; i < 100 && State.Service_state != CS_FLUSH_RECEIVED; ++i) {
        EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL), 0);
        if (State.Service_state != CS_FLUSH_RECEIVED) {
          EXPECT_EQ(Select_read_ms(zqtest::kGenerousMs, DATA_CHANNEL), 1);
        }
      }
    } else {
      EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL), 3000);
      EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL), 0);
      writer.join();
    }
    EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
    EXPECT_EQ(log.Count("3|===== STEP IS COMPLETE ===== "), 1) << log.Messages();
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(
        log.Has("3|Recv_raw: the writer's Step Complete came before the end of its stream was decided"))
        << log.Messages();
    EXPECT_EQ(log.Count("3|Recv_raw: the writer's Step Complete came and the data channel stayed quiet for "),
              1)
        << log.Messages();
    EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL), 0);
    State.Nonblocking_reads = 0;
    TearDown();
  }
  RawSetFlushQuietMs(0);

  SetUp();
  InstallInfoLayer();
  State.Service_state = CS_FLUSHING_DATA;
  ASSERT_TRUE(WriteAll(control_[1], step));
  ASSERT_TRUE(zqtest::ChanPollForTest(channel.Control_fd, 5000));
  GetInfoMessages();
  EXPECT_EQ(State.Service_state, CS_STEP_RECEIVED);
}

// The reader's confirmation is early where bytes that come after it show
// the run it went for to be stream data: then, for the rest of the stream,
// only the long quiet after the writer's answer ends it (the writer's
// answer says nothing of the bytes still on their way). Bytes that carry
// the run on (the rest of the writer's block, its further blocks, joined)
// leave it on time: the drain's quiet ends the stream as before. Each case:
// the bytes up to the run, read (the flush is confirmed there); then the
// pieces that follow, each read as it comes, as the restore's pump reads;
// then the writer's answer. One confirmation each, whatever came; the
// stream handed out exactly.
TEST_F(RawTest, AConfirmationIsEarlyOnlyWhereLaterBytesShowItsRunToBeData) {
  const std::string head = zqtest::RandomBytes(5000, 61);
  const std::string more = "\n" + zqtest::RandomBytes(3000, 62);
  const std::string later = "\n" + zqtest::RandomBytes(2000, 63);
  struct Case {
    const char* name;
    std::string before;              // read before the confirmation is looked for
    std::vector<std::string> after;  // each read in turn
    std::string stream;              // what the reader hands out
    bool early;
  };
  const Case cases[] = {
      {"the run goes on into a whole block", head + Repeated(300), {Repeated(768).substr(300)}, head, false},
      {"the first of the writer's blocks of 500 cut at 200, the second after it",
       head + Blocks(1, 500).substr(0, 200),
       {Blocks(1, 500).substr(200), Blocks(1, 500)},
       head,
       false},
      {"data after the run", head + Repeated(300), {more + Blocks(1)}, head + Repeated(300) + more, true},
      {"data after the run, ending with another run, then more data",
       head + Repeated(300),
       {more + Repeated(700), later + Blocks(1)},
       head + Repeated(300) + more + Repeated(700) + later,
       true},
      {"five bytes that carry the run on, then a byte that breaks it",
       head + Repeated(300),
       {Pattern().substr(300 % 28, 5), "x" + Blocks(1)},
       head + Repeated(305) + "x",
       true},
  };
  std::vector<uint8_t> buf(65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    InstallInfoLayer();
    g_wait_for_info_step_complete_hook = [](int) { return 0; };
    RawSetFlushQuietMs(600000);  // before the answer no quiet ends the stream here
    State.Service_state = CS_FLUSHING_DATA;
    State.Nonblocking_reads = 1;
    LogCapture log(3);
    std::string got;
    auto read_now = [&] {
      const int r = Recv_raw(channel.Data_fd, buf.data(), 65536, DATA_CHANNEL);
      EXPECT_GE(r, 0);
      if (r > 0) got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
    };
    ASSERT_TRUE(WriteAll(data_[1], c.before));
    read_now();
    std::vector<std::string> sent = ReadPackets(control_[1]);
    ASSERT_EQ(sent.size(), 1u);  // "RR: Flush Received"
    for (const std::string& piece : c.after) {
      ASSERT_TRUE(WriteAll(data_[1], piece));
      read_now();
    }
    ASSERT_TRUE(WriteAll(control_[1], sent[0]));  // the writer's answer
    for (int i = 0; i < 100 && State.Service_state != CS_FLUSH_RECEIVED; ++i) {
      if ((Select_read_both_ms(zqtest::kGenerousMs) & SELECT_CONTROL) != 0) GetInfoMessages();
      read_now();
    }
    EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
    EXPECT_TRUE(got == c.stream) << got.size() << " of " << c.stream.size() << " bytes";
    EXPECT_TRUE(ReadPackets(control_[1]).empty());  // confirmed once
    EXPECT_EQ(log.Count("3|Recv_raw: bytes came after the run of the pattern the flush was confirmed at: the "
                        "confirmation was early"),
              c.early ? 1 : 0)
        << log.Messages();
    const std::string end =
        c.early ? "3|Recv_raw: the writer's Step Complete came, and after the early confirmation the data "
                  "channel stayed quiet for " +
                      std::to_string(ProtoMs(PT_FLUSH_EARLY_QUIET)) + " ms after it"
                : "3|Recv_raw: the writer's Step Complete came and the data channel stayed quiet for " +
                      std::to_string(ProtoMs(PT_FLUSH_DRAIN_QUIET)) + " ms after it";
    EXPECT_TRUE(log.Has(end + " and after a run of the pattern: the flush")) << log.Messages();
    State.Nonblocking_reads = 0;
    TearDown();
  }
  SetUp();
}

// Held-back bytes that can be handed out make the data channel readable; a
// held possible start of the pattern does not.
TEST_F(RawTest, HeldBytesCountAsReadableWhenTheyCanBeHandedOut) {
  State.Service_state = CS_FLUSHING_DATA;
  const std::string pattern = Pattern();
  ASSERT_TRUE(WriteAll(data_[1], "abcdef" + pattern.substr(0, 5)));
  uint8_t buf[8];
  ASSERT_EQ(Recv_raw(channel.Data_fd, buf, 3, DATA_CHANNEL), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_EQ(Select_read(0, 0, DATA_CHANNEL), 1);  // "def" waits in the hold
  ASSERT_EQ(Recv_raw(channel.Data_fd, buf, 3, DATA_CHANNEL), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "def");
  EXPECT_EQ(Select_read(0, 0, DATA_CHANNEL), 0);  // only the pattern's start is held
  ASSERT_TRUE(WriteAll(data_[1], pattern.substr(5) + Blocks(1)));
  shutdown(data_[1], SHUT_WR);
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf, 3, DATA_CHANNEL), 0);
  EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
}

TEST_F(RawTest, NoSearchOutsideFlushingData) {
  std::string bytes = zqtest::RandomBytes(100, 5) + Pattern() + "tail";
  ASSERT_TRUE(WriteAll(data_[1], bytes));
  std::vector<uint8_t> buf(bytes.size());
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), static_cast<int>(buf.size()), DATA_CHANNEL),
            static_cast<int>(bytes.size()));
  EXPECT_TRUE(memcmp(buf.data(), bytes.data(), bytes.size()) == 0);
}

// Info hooks scripted per call.
std::vector<std::pair<int, int32_t>> g_infos;  // (Service_state to set, F98_Timeout)
size_t g_info_calls = 0;
int ScriptedInfos() {
  if (g_info_calls < g_infos.size()) {
    State.Service_state = g_infos[g_info_calls].first;
    iFlds.F98_Timeout = g_infos[g_info_calls].second;
  }
  ++g_info_calls;
  return 0;
}

TEST_F(RawTest, KeepAlivesRaiseTheDataBudgetAndAnErrorEndsTheRead) {
  g_get_info_messages_hook = ScriptedInfos;
  std::vector<uint8_t> buf(100);
  struct Case {
    int persist;
    int32_t seconds;
    int limit_after;
  } cases[] = {
      {1, 400, 200},   // 400 / 4 is below 200
      {1, 1200, 300},  //
      {1, 0, 300},     // no keep-alive: the raised budget is kept
      {0, 5000, 300},  // without PersistKeepAlive only this read's budget grows
      {1, 400, 200},   // a later, shorter keep-alive lowers it again
  };
  DataTimeLimit = kDataTimeLimitStart;
  for (const Case& c : cases) {
    PersistKeepAlive = c.persist;
    g_infos = {{CS_KEEP_ALIVE, c.seconds}, {CS_ERROR, 0}};
    if (c.seconds == 0) g_infos = {{CS_ERROR, 0}};
    g_info_calls = 0;
    State.Service_state = CS_PROCESSING_ACTION;
    LogCapture log(3);
    errno = 0;
    EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 100, DATA_CHANNEL), NET_ERR_TIMEOUT);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(DataTimeLimit, c.limit_after) << c.seconds;  // kept for later reads
    if (c.persist && c.seconds == 1200) {
      EXPECT_NE(log.Messages().find("setting default Keep Alive DataTimeLimit 300 (1200 seconds)"),
                std::string::npos);
    }
  }
  PersistKeepAlive = 1;
  DataTimeLimit = kDataTimeLimitStart;
}

TEST_F(RawTest, StepCompleteAndNonBlockingReadsReturnWhatArrived) {
  g_get_info_messages_hook = ScriptedInfos;
  g_infos = {{CS_STEP_RECEIVED, 0}};
  g_info_calls = 0;
  ASSERT_TRUE(WriteAll(data_[1], "0123456789"));
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 100, DATA_CHANNEL), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 10), "0123456789");
  State.Service_state = 0;
  g_infos.clear();
  State.Nonblocking_reads = 1;
  ASSERT_TRUE(WriteAll(data_[1], "abc"));  // at the other end at once (a socket pair)
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 100, DATA_CHANNEL), 3);
  EXPECT_EQ(Recv_raw(channel.Data_fd, buf.data(), 100, DATA_CHANNEL), 0);
  State.Nonblocking_reads = 0;
}

// A control read without data gives up after its rounds (counted by their
// log lines, each round at least a wait and a pause long); a closed
// connection ends it at once.
TEST_F(RawTest, ControlReadEndsAfterItsRoundsAndOnClose) {
  std::vector<uint8_t> buf(10);
  LogCapture log(4);
  int64_t start = ProtoNowMs();
  EXPECT_EQ(Recv_raw(channel.Control_fd, buf.data(), 10, CONTROL_CHANNEL), NET_ERR_TIMEOUT);
  int64_t took = ProtoNowMs() - start;
  int64_t round = ProtoMs(PT_ROUND_WAIT) + ProtoMs(PT_ROUND_SLEEP);
  EXPECT_GE(took, (kControlReadRounds - 1) * round - 50);
  std::vector<std::string> rounds;
  for (const std::string& line : log.Lines())
    if (line.rfind("4|RR: ", 0) == 0) rounds.push_back(line);
  // A line as each round after the first begins: rounds 2 to 10.
  ASSERT_EQ(rounds.size(), static_cast<size_t>(kControlReadRounds - 1)) << log.Text();
  EXPECT_EQ(rounds.back(), "4|RR: " + std::to_string(kControlReadRounds) + "~ ");
  ASSERT_TRUE(WriteAll(control_[1], "ab"));
  close(control_[1]);
  control_[1] = -1;
  EXPECT_EQ(Recv_raw(channel.Control_fd, buf.data(), 10, CONTROL_CHANNEL), NET_ERR_DISCONNECT);
  EXPECT_EQ(channel.Control_fd, -1);
  EXPECT_EQ(net_errno, NET_ERR_DISCONNECT);
}

// ---------------------------------------------------------------------------
// Send_raw.

TEST_F(RawTest, PartialWritesCarryOnWithTheNextCall) {
  // A TCP pair with small buffers and a slow reader.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 16384;
  setsockopt(out, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int in = accept(lfd, nullptr, nullptr);
  close(lfd);
  channel.Data_fd = out;
  std::string payload = zqtest::RandomBytes(2 << 20, 9);
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[8192];
    while (!done || received.size() < payload.size()) {
      ssize_t r = read(in, buf, sizeof buf);
      if (r <= 0) break;
      received.append(buf, static_cast<size_t>(r));
    }
  });
  size_t sent = 0;
  int calls = 0, partial = 0;
  while (sent < payload.size()) {
    int n = static_cast<int>(std::min<size_t>(512 * 1024, payload.size() - sent));
    int r = Send_raw(out, reinterpret_cast<const uint8_t*>(payload.data()) + sent, n, DATA_CHANNEL);
    ASSERT_GT(r, 0);
    if (r < n) {
      ++partial;
      EXPECT_EQ(Send_pending, 1);
    }
    sent += static_cast<size_t>(r);
    ++calls;
  }
  EXPECT_EQ(Send_pending, 0);
  EXPECT_GT(partial, 0);
  done = true;
  shutdown(out, SHUT_WR);
  reader.join();
  EXPECT_EQ(zqtest::Sha256(received), zqtest::Sha256(payload));
  close(in);
  close(out);
  channel.Data_fd = data_[0];
}

TEST_F(RawTest, SendToAClosedPeerIsADisconnect) {
  EXPECT_EQ(Send_raw(-1, reinterpret_cast<const uint8_t*>("x"), 1, DATA_CHANNEL), -1);
  EXPECT_EQ(Send_raw(channel.Data_fd, reinterpret_cast<const uint8_t*>("x"), 0, DATA_CHANNEL), -1);
  close(data_[1]);
  data_[1] = -1;
  std::string bytes(100000, 'x');
  int r = Send_raw(channel.Data_fd, reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<int>(bytes.size()), DATA_CHANNEL);
  EXPECT_EQ(r, NET_ERR_DISCONNECT);  // EPIPE, no SIGPIPE
  EXPECT_EQ(channel.Data_fd, -1);
}

// A drain of the data channel after a stream that ended without its flush
// pattern (the agent took what it wanted and ended) drops the bytes held
// back in the flush phase with the rest, and ends once the channel is quiet,
// the peer still there: held bytes are no reason to wait on.
TEST_F(RawTest, ADrainDropsHeldBytesAndEndsWhenQuiet) {
  State.Service_state = CS_FLUSHING_DATA;
  State.Nonblocking_reads = 1;
  ASSERT_TRUE(WriteAll(data_[1], "abc" + Pattern().substr(0, 5)));
  std::vector<uint8_t> buf(768);
  ASSERT_EQ(Recv_raw(channel.Data_fd, buf.data(), 100, DATA_CHANNEL), 3);  // the pattern's start held
  State.Nonblocking_reads = 0;
  State.Service_state = CS_COMPLETE;
  ASSERT_EQ(RawHeldBytes(), 5u);
  ASSERT_TRUE(WriteAll(data_[1], "late bytes"));
  // The peer stays; only a drain that never ends makes it close, at last.
  std::atomic<bool> drained{false};
  std::atomic<bool> closed{false};
  std::thread peer([&] {
    for (int i = 0; i < 3000 && !drained; ++i) usleep(10000);
    if (!drained) {
      closed = true;
      shutdown(data_[1], SHUT_RDWR);
    }
  });
  EXPECT_EQ(DrainDataChannel(buf.data(), static_cast<int>(buf.size())), 0);
  drained = true;
  peer.join();
  EXPECT_FALSE(closed) << "the drain ended only when the peer closed";
  EXPECT_GE(channel.Data_fd, 0);
  EXPECT_EQ(RawHeldBytes(), 0u);
}

// ---------------------------------------------------------------------------
// The stream between the data channel and a pipe (splice).

// A pipe (both ends close-on-exec) whose ends close with the object.
struct TestPipe {
  TestPipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~TestPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // What the pipe holds now (its read end made non-blocking).
  std::string Drain() {
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    std::string out;
    char buf[65536];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
    return out;
  }
  int fds[2] = {-1, -1};
};

void MakeNonBlocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// SIGPIPE ignored for the life of the object, as the splice moves need.
struct SigpipeIgnored {
  SigpipeIgnored() { previous = signal(SIGPIPE, SIG_IGN); }
  ~SigpipeIgnored() { signal(SIGPIPE, previous); }
  sighandler_t previous;
};

// Non-blocking reads move what the channel holds into the pipe, as Recv_raw
// would hand it out: nothing more when the channel is empty, and the same
// disconnect when the peer is gone.
TEST_F(RawTest, ReadsIntoAPipeMoveTheStreamAsItCame) {
  SigpipeIgnored ignored;
  MakeNonBlocking(channel.Data_fd);
  State.Nonblocking_reads = 1;
  TestPipe p;
  const std::string stream =
      zqtest::RandomBytes(50000, 21) + Pattern() + "after";  // no search outside the flush
  ASSERT_TRUE(WriteAll(data_[1], stream));
  EXPECT_TRUE(RawSpliceReady());
  int moved = 0;
  for (int i = 0; i < 100 && moved < static_cast<int>(stream.size()); ++i) {
    int r = Recv_raw_to_pipe(channel.Data_fd, p.fds[1], 1 << 16);
    ASSERT_GT(r, 0);
    moved += r;
  }
  EXPECT_EQ(moved, static_cast<int>(stream.size()));
  EXPECT_TRUE(p.Drain() == stream);
  EXPECT_EQ(Recv_raw_to_pipe(channel.Data_fd, p.fds[1], 1 << 16), 0);  // nothing now
  close(data_[1]);
  data_[1] = -1;
  State.Info_watch = 0;
  EXPECT_EQ(Recv_raw_to_pipe(channel.Data_fd, p.fds[1], 1 << 16), NET_ERR_DISCONNECT);
  EXPECT_EQ(channel.Data_fd, -1);
  State.Nonblocking_reads = 0;
}

// Where a byte must be looked at, a read into a pipe is refused and
// Recv_raw goes on: bytes held in the channel's buffer come first, and from
// the flush request on the pattern is looked for. A pipe whose reader is
// gone fails the read as the pipe's fault; the channel keeps its bytes.
TEST_F(RawTest, ReadsIntoAPipeOnlyWhereNothingMustBeLookedAt) {
  SigpipeIgnored ignored;
  MakeNonBlocking(channel.Data_fd);
  State.Nonblocking_reads = 1;
  TestPipe p;
  // The flush phase: refused.
  State.Service_state = CS_FLUSHING_DATA;
  EXPECT_FALSE(RawSpliceReady());
  errno = 0;
  EXPECT_EQ(Recv_raw_to_pipe(channel.Data_fd, p.fds[1], 100), -1);
  EXPECT_EQ(errno, EINVAL);
  // Bytes held from a read in the flush phase (beyond what it asked for),
  // then a state without the search: they are handed out first.
  const std::string stream = zqtest::RandomBytes(3000, 22);
  ASSERT_TRUE(WriteAll(data_[1], stream.substr(0, 100)));
  std::vector<uint8_t> buf(4096);
  std::string got;
  int r = Recv_raw(channel.Data_fd, buf.data(), 50, DATA_CHANNEL);
  ASSERT_EQ(r, 50);
  got.append(reinterpret_cast<char*>(buf.data()), 50);
  State.Service_state = CS_PROCESSING_ACTION;
  ASSERT_GT(RawHeldBytes(), 0u);
  EXPECT_FALSE(RawSpliceReady());
  EXPECT_EQ(Recv_raw_to_pipe(channel.Data_fd, p.fds[1], 100), -1);
  ASSERT_TRUE(WriteAll(data_[1], stream.substr(100)));
  while (RawHeldBytes() > 0) {
    r = Recv_raw(channel.Data_fd, buf.data(), 20, DATA_CHANNEL);
    ASSERT_GT(r, 0);
    got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
  }
  EXPECT_TRUE(RawSpliceReady());
  // The reader gone: the pipe's fault, nothing taken off the channel.
  close(p.fds[0]);
  p.fds[0] = -1;
  errno = 0;
  EXPECT_EQ(Recv_raw_to_pipe(channel.Data_fd, p.fds[1], 1 << 16), kRawPipeFailed);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_GE(channel.Data_fd, 0);
  TestPipe q;
  while (got.size() < stream.size()) {
    r = Recv_raw_to_pipe(channel.Data_fd, q.fds[1], 1 << 16);
    ASSERT_GT(r, 0);
    got += q.Drain();
  }
  EXPECT_TRUE(got == stream);
  State.Nonblocking_reads = 0;
}

// Sends from a pipe move what the pipe holds as the channel takes it: a
// channel without room is waited for as Send_raw waits, and the bytes not
// taken stay in the pipe (nothing is ever pending); an empty pipe says so,
// and the pipe's end is its stream's end. Everything arrives in order; a
// closed peer is a disconnect.
TEST_F(RawTest, SendsFromAPipeMoveWhatItHolds) {
  SigpipeIgnored ignored;
  int small = 4096;
  setsockopt(data_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  MakeNonBlocking(channel.Data_fd);
  TestPipe p;
  ASSERT_GE(fcntl(p.fds[0], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  MakeNonBlocking(p.fds[0]);
  const std::string payload = zqtest::RandomBytes(1 << 20, 23);
  ASSERT_TRUE(WriteAll(p.fds[1], payload));
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    while (received.size() < payload.size()) {
      usleep(200);
      ssize_t r = read(data_[1], buf, sizeof buf);
      if (r <= 0) break;
      received.append(buf, static_cast<size_t>(r));
    }
  });
  size_t sent = 0;
  int calls = 0;
  while (sent < payload.size()) {
    const int r = Send_raw_from_pipe(channel.Data_fd, p.fds[0], 1 << 20, true);
    ASSERT_GT(r, 0);
    EXPECT_EQ(Send_pending, 0);
    sent += static_cast<size_t>(r);
    ++calls;
  }
  reader.join();
  EXPECT_GT(calls, 1);  // the channel took it in parts
  EXPECT_EQ(sent, payload.size());
  EXPECT_EQ(zqtest::Sha256(received), zqtest::Sha256(payload));
  EXPECT_EQ(Send_raw_from_pipe(channel.Data_fd, p.fds[0], 1 << 20, true), kRawPipeEmpty);
  close(p.fds[1]);
  p.fds[1] = -1;
  EXPECT_EQ(Send_raw_from_pipe(channel.Data_fd, p.fds[0], 1 << 20, false), 0);

  EXPECT_EQ(Send_raw_from_pipe(-1, p.fds[0], 1, false), -1);
  EXPECT_EQ(Send_raw_from_pipe(channel.Data_fd, p.fds[0], 0, false), -1);
  TestPipe q;
  MakeNonBlocking(q.fds[0]);
  ASSERT_TRUE(WriteAll(q.fds[1], std::string(60000, 'x')));
  close(data_[1]);
  data_[1] = -1;
  EXPECT_EQ(Send_raw_from_pipe(channel.Data_fd, q.fds[0], 60000, false), NET_ERR_DISCONNECT);  // no SIGPIPE
  EXPECT_EQ(channel.Data_fd, -1);
}

// A splice that the system refuses (a filter of system calls, EINVAL,
// ENOSYS or EPERM; EAGAIN answered again and again while the socket holds
// bytes and the pipe has room, or the other way round) is told from the
// stream's own state: both pipe moves say so with errno kept, and move
// nothing, so Recv_raw reads the same bytes from the channel and the pipe
// still holds everything for a read. In a child of its own, whose filter
// cannot be taken back.
TEST_F(RawTest, ARefusedSpliceMovesNothingAndSaysSo) {
  for (int error : {EINVAL, ENOSYS, EPERM, EAGAIN}) {
    SCOPED_TRACE(strerror(error));
    const std::string stream = zqtest::RandomBytes(50000, 24);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGPIPE, SIG_IGN);
      fcntl(channel.Data_fd, F_SETFL, fcntl(channel.Data_fd, F_GETFL) | O_NONBLOCK);
      State.Nonblocking_reads = 1;
      int fds[2];
      if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) _exit(10);
      if (!WriteAll(data_[1], stream) || !WriteAll(fds[1], stream)) _exit(11);
      if (!zqtest::RefuseSystemCalls({{SYS_splice, error}})) _exit(12);
      // Into a pipe: refused (EAGAIN after a bounded number of calls that
      // moved nothing), and the channel's bytes are all still there.
      errno = 0;
      int moved = 0;
      for (int i = 0; i < 100 && (moved = Recv_raw_to_pipe(channel.Data_fd, fds[1], 1 << 16)) == 0; ++i) {
      }
      if (moved != kRawSpliceRefused || errno != error) _exit(1);
      std::string read_back;
      std::vector<uint8_t> buf(1 << 16);
      while (read_back.size() < stream.size()) {
        const int r = Recv_raw(channel.Data_fd, buf.data(), static_cast<int>(buf.size()), DATA_CHANNEL);
        if (r <= 0) _exit(2);
        read_back.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
      }
      if (read_back != stream) _exit(3);
      // From a pipe: refused, and the pipe holds all it held.
      errno = 0;
      if (Send_raw_from_pipe(channel.Data_fd, fds[0], 1 << 16, true) != kRawSpliceRefused || errno != error)
        _exit(4);
      std::string left(stream.size() + 1, '\0');
      if (read(fds[0], left.data(), left.size()) != static_cast<ssize_t>(stream.size())) _exit(5);
      left.resize(stream.size());
      _exit(left == stream ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// ---------------------------------------------------------------------------
// Control packets.

std::string Packet(char group, uint16_t type, std::vector<std::pair<uint32_t, std::string>> fields) {
  std::vector<uint8_t> buf(4096);
  PktWriter w(buf.data(), buf.size());
  PREAMBLE(w, group, type, static_cast<uint32_t>(fields.size()));
  for (auto& f : fields) ADD_FIELD(w, f.first, f.second.c_str());
  EXPECT_EQ(CALC(w), 0);
  return std::string(reinterpret_cast<char*>(buf.data()), w.Length());
}

TEST_F(RawTest, ControlPacketFraming) {
  std::string good = Packet('R', 11, {{76, "Functions Complete"}});
  std::string header_only = Packet('R', 55, {});
  auto with_length = [](std::string p, uint32_t len) {
    PktPutU32(reinterpret_cast<uint8_t*>(p.data()) + 4, len);
    return p;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> results;  // RecvControlPkt results in order
  } cases[] = {
      {"garbage first", std::string("\x00\x01garbage\xff\xa4", 11) + good, {40}},
      {"bad group", std::string("\xa5X", 2) + header_only, {12}},
      {"bad group that is a magic", std::string("\xa5\xa5", 2) + header_only.substr(1), {12}},
      {"length below 12", with_length(good, 8) + header_only, {-1, 12}},
      {"huge length", with_length(good, 0xFFFFFFFFu) + header_only, {-1, 12}},
      {"length above the buffer", with_length(header_only, 66561) + header_only, {-1, 12}},
      {"two packets", good + header_only, {40, 12}},
  };
  for (const Case& c : cases) {
    SetUp();
    LogCapture log(0);
    ASSERT_TRUE(WriteAll(control_[1], c.bytes));
    std::vector<uint8_t> buf(kPacketBufferSize);
    for (int expected : c.results) {
      State.Info_watch = 1;
      int r = RecvControlPkt(buf.data(), buf.size());
      EXPECT_EQ(r, expected) << c.name;
      EXPECT_EQ(State.Info_watch, 1) << c.name;
      if (r > 0) {
        EXPECT_EQ(buf[0], 0xA5) << c.name;
        EXPECT_EQ(PktGetU32(buf.data() + 4), static_cast<uint32_t>(r)) << c.name;
      }
    }
    TearDown();
  }
  SetUp();
}

TEST_F(RawTest, ControlPacketEarlyCloseAndShutdown) {
  std::string good = Packet('A', 1, {{76, "ok"}});
  ASSERT_TRUE(WriteAll(control_[1], good.substr(0, 7)));
  close(control_[1]);
  control_[1] = -1;
  std::vector<uint8_t> buf(kPacketBufferSize);
  State.Info_watch = 0;  // a handler that turned info reading off keeps it off
  EXPECT_EQ(RecvControlPkt(buf.data(), buf.size()), NET_ERR_DISCONNECT);
  EXPECT_EQ(State.Info_watch, 0);
  SetUp();
  State.Session_state = CS_SHUTTING_DOWN;
  LogCapture log(0);
  EXPECT_EQ(RecvControlPkt(buf.data(), buf.size()), -1);
  EXPECT_NE(log.Messages().find("state is K_SHUTDOWN"), std::string::npos);
}

TEST_F(RawTest, SendControlPktInPiecesRestoresInfoWatch) {
  State.Netpacket = 128;
  std::string big = Packet('I', 2, {{76, std::string(1000, 'm')}});
  State.Info_watch = 0;
  LogCapture log(4);
  EXPECT_EQ(SendControlPkt(reinterpret_cast<const uint8_t*>(big.data())), static_cast<int>(big.size()));
  EXPECT_EQ(State.Info_watch, 0);
  std::vector<std::string> got = ReadPackets(control_[1]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] == big);
  EXPECT_NE(log.Messages().find("OUTGOING PACKET:::"), std::string::npos);
  State.Info_watch = 1;
  EXPECT_GT(SendControlPkt(reinterpret_cast<const uint8_t*>(big.data())), 0);
  EXPECT_EQ(State.Info_watch, 1);
}

TEST_F(RawTest, ReceiveDumpMasksCredentials) {
  std::string packet = Packet('R', 15, {{121, "topsecret1"}, {76, "visible"}});
  std::string exec = Packet('R', 45, {{76, "--runas root%topsecret2 --command ls"}});
  std::string ini = Packet('R', 25, {{131, "SysWord"}, {132, "topsecret3"}});
  std::string pass = Packet('R', 25, {{131, "DbPassword"}, {132, "topsecret4"}});
  std::string set = Packet('R', 49, {{76, "/zq/master.ini Environment SysWord topsecret5"}});
  ASSERT_TRUE(WriteAll(control_[1], packet + exec + ini + pass + set));
  LogCapture log(6, 5);
  std::vector<uint8_t> buf(kPacketBufferSize);
  for (int i = 0; i < 5; ++i) EXPECT_GT(RecvControlPkt(buf.data(), buf.size()), 0);
  std::string text = log.Raw();
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
  EXPECT_NE(text.find("visible"), std::string::npos);                // the dump is there
  EXPECT_NE(text.find("Environment SysWord *"), std::string::npos);  // only the value is masked
}

}  // namespace
