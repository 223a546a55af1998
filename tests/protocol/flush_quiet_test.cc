// The end of a data stream against a pause of its tail at every moment:
// after a run of the pattern in the stream's data that ends what has
// arrived (the reader confirms the flush there), the rest of the stream
// stops for a while, as a lost segment that TCP sends again, or a link that
// stalls, stops it; the writer's answer to the confirmation comes before
// the rest, or after it (once its block is written, as a writer answers).
// Whatever the moment, the stream stays whole and ends with the writer's
// block. These tests keep the channel layer's real times (no test time
// divisor): the quiets they check are those of a real reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "runtime/fd.h"
#include "runtime/records.h"
#include "tests/protocol/flush_bytes.h"
#include "tests/support/random_bytes.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using zqtest::RandomBytes;

// One moment of the other side: the seconds after the reader's confirmation
// at which the rest of the stream (more data, then the writer's block) comes,
// and at which the writer's answer comes (below 0: right after its block,
// as a writer answers once it has the confirmation).
struct Moment {
  const char* name;
  double rest_at;
  double answer_at;
};

// How a reader reads.
struct Reading {
  bool nonblocking;
  int netpacket;  // ours, and the writer's block
};

std::string Describe(const Moment& m, const Reading& r) {
  return std::string(m.name) + (r.nonblocking ? ", non-blocking reads" : ", blocking reads") +
         ", Netpacket " + std::to_string(r.netpacket);
}

// Every whole control packet the descriptor holds now.
std::vector<std::string> Packets(std::string* bytes, int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    bytes->append(buf, static_cast<size_t>(r));
  }
  std::vector<std::string> out;
  while (bytes->size() >= PKT_HEADER_SIZE) {
    const uint32_t len = PktGetU32(reinterpret_cast<const uint8_t*>(bytes->data()) + 4);
    if (len < PKT_HEADER_SIZE || len > bytes->size()) break;
    out.push_back(bytes->substr(0, len));
    bytes->erase(0, len);
  }
  return out;
}

// One case, in a process of its own (the channel layer's state is the
// process's): the reader in this process, the writer on a thread. Writes
// what happened to the report file; exits 0 when the stream was whole and
// ended with one confirmation, 1 when it was cut, 2 on any other failure.
[[noreturn]] void RunCase(const Moment& moment, const Reading& reading, const std::string& report) {
  int control[2], data[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) != 0)
    _exit(2);
  ResetChannelHooks();
  InstallInfoLayer();
  channel = ChannelRecord{};
  channel.Control_fd = control[0];
  channel.Data_fd = data[0];
  channel.Control_state = CS_CHANNEL_OPEN;
  channel.Data_state = CS_CHANNEL_OPEN;
  State = StateRecord{};
  State.Session_state = CS_CHANNEL_OPEN;
  State.Netpacket = reading.netpacket;
  State.Info_watch = 1;
  State.Nonblocking_reads = reading.nonblocking ? 1 : 0;
  if (HoldPacketAlloc() != 0) _exit(2);
  // The flush request was taken: the rest is the stream's tail.
  State.Service_state = CS_FLUSHING_DATA;
  RawFlushRequested();

  const std::string head = RandomBytes(40000, 7) + zqtest::Repeated(500);
  const std::string rest = "\n" + RandomBytes(30000, 8);
  const std::string block = zqtest::Repeated(static_cast<size_t>(reading.netpacket));
  std::string note;
  double confirmed_at = -1;
  int confirmations = 0;

  std::thread writer([&] {
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    if (!WriteAll(data[1], head)) return;
    // The reader's confirmation, where the run ends what arrived.
    std::string pending;
    std::string step;
    while (step.empty() && seconds() < 60) {
      pollfd p{control[1], POLLIN, 0};
      poll(&p, 1, 100);
      for (const std::string& packet : Packets(&pending, control[1]))
        if (packet.find("RR: Flush Received") != std::string::npos) step = packet;
    }
    if (step.empty()) return;
    const auto t0 = Clock::now();
    confirmed_at = seconds();
    ++confirmations;
    auto at = [&](double s) { std::this_thread::sleep_until(t0 + std::chrono::duration<double>(s)); };
    // The writer's answer: a Step Complete (here the reader's packet sent
    // back).
    const bool answer_first = moment.answer_at >= 0 && moment.answer_at < moment.rest_at;
    if (answer_first) {
      at(moment.answer_at);
      WriteAll(control[1], step);
    }
    at(moment.rest_at);
    WriteAll(data[1], rest + block);
    if (!answer_first) {
      if (moment.answer_at > moment.rest_at) at(moment.answer_at);
      WriteAll(control[1], step);
    }
    // Any further confirmation.
    for (int i = 0; i < 20; ++i) {
      pollfd p{control[1], POLLIN, 0};
      poll(&p, 1, 100);
      for (const std::string& packet : Packets(&pending, control[1]))
        if (packet.find("RR: Flush Received") != std::string::npos) ++confirmations;
    }
  });

  std::string got;
  std::vector<uint8_t> buf(65536);
  const auto start = Clock::now();
  int last = 0;
  for (;;) {
    if (Clock::now() - start > std::chrono::seconds(90)) {
      note += "no end within 90 s; ";
      break;
    }
    last = Recv_raw(channel.Data_fd, buf.data(), static_cast<int>(buf.size()), DATA_CHANNEL);
    if (last > 0) {
      got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(last));
      continue;
    }
    if (last < 0 || State.Service_state == CS_FLUSH_RECEIVED) break;
    // A non-blocking reader waits as the restore's pump does: for the data
    // channel (which counts as readable once a quiet has passed) or for the
    // writer's word on the control channel, read at once.
    const int ready = Select_read_both_ms(3000);
    if (ready > 0 && (ready & SELECT_CONTROL) != 0) GetInfoMessages();
  }
  const double ended_at = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  const std::string want = head + rest;
  const bool whole = got == want;
  const bool ended = last == 0 && State.Service_state == CS_FLUSH_RECEIVED;
  note += "received " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " bytes, " +
          (ended ? "ended" : "not ended (last read " + std::to_string(last) + ")") + " at " +
          std::to_string(ended_at) + " s, confirmed at " + std::to_string(confirmed_at) + " s, " +
          std::to_string(confirmations) + " confirmation(s)\n";
  const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) WriteAll(fd, note);
  if (ended && whole && confirmations == 1) _exit(0);
  _exit(ended && got.size() < want.size() ? 1 : 2);
}

// Before the writer's answer no quiet ends the stream: the rest comes 0.1 s
// to 3.5 s after the run (past TCP's 200-ms and 1-s resend times, past the
// 2-s drain and the 2.5-s stop of a link), then the writer's block and its
// answer. After the answer the data channel must stay quiet for 2 s: the
// answer comes at once (a writer whose block waited for the confirmation)
// and the rest 0.1 s to 1.2 s later; or the answer comes 1 s or 2.4 s
// after the run, the rest 1.2 s or 1.1 s after it. Blocking and
// non-blocking reads, both packet sizes; all cases at once, each in a
// process of its own.
TEST(FlushQuiet, APauseOfTheTailAtAnyMomentKeepsTheStreamWhole) {
  const Moment moments[] = {
      {"the rest 0.1 s after the run, then the answer", 0.1, -1},
      {"the rest 0.3 s after the run, then the answer", 0.3, -1},
      {"the rest 1.1 s after the run, then the answer", 1.1, -1},
      {"the rest 2.1 s after the run, then the answer", 2.1, -1},
      {"the rest 2.5 s after the run, then the answer", 2.5, -1},
      {"the rest 3.5 s after the run, then the answer", 3.5, -1},
      {"the answer at once, the rest 0.1 s after the run", 0.1, 0},
      {"the answer at once, the rest 0.3 s after the run", 0.3, 0},
      {"the answer at once, the rest 0.6 s after the run", 0.6, 0},
      {"the answer at once, the rest 1.2 s after the run", 1.2, 0},
      {"the answer 1 s after the run, the rest 2.2 s after it", 2.2, 1.0},
      {"the answer 2.4 s after the run, the rest 3.5 s after it", 3.5, 2.4},
  };
  const Reading readings[] = {{true, 768}, {false, 768}, {true, 65536}, {false, 65536}};
  zqtest::TempDir dir("flushquiet");
  struct Running {
    pid_t pid;
    std::string name;
    std::string report;
  };
  std::vector<Running> running;
  for (const Moment& m : moments) {
    for (const Reading& r : readings) {
      const std::string report = dir.file("case" + std::to_string(running.size()));
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) RunCase(m, r, report);
      running.push_back({pid, Describe(m, r), report});
    }
  }
  for (const Running& r : running) {
    int status = 0;
    const bool done = zqtest::WaitUntil([&] { return waitpid(r.pid, &status, WNOHANG) == r.pid; }, 120, 20);
    if (!done) {
      kill(r.pid, SIGKILL);
      waitpid(r.pid, &status, 0);
    }
    const std::string note = zqtest::ReadFile(r.report);
    EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << r.name << ": " << (WIFEXITED(status) && WEXITSTATUS(status) == 1 ? "CUT: " : "failed: ") << note;
  }
}

}  // namespace
