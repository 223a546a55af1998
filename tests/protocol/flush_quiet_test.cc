// The end of a data stream against a pause of its tail at every moment:
// after a run of the pattern in the stream's data that ends what has
// arrived (the reader confirms the flush there), the rest of the stream
// stops for a while, as a lost segment that TCP sends again, or a link that
// stalls, stops it; the writer's answer to the confirmation comes before
// the rest, or after it (once its block is written, as a writer answers).
// And a stall after such an early confirmation and its answer, where more
// of the data came and another run of it ends what has arrived. Whatever
// the moment, the stream stays whole and ends with the writer's block, on
// plain channels and under TLS. These tests keep the channel layer's real
// times (no test time divisor): the quiets they check are those of a real
// reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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
#include "tests/support/log_capture.h"
#include "tests/support/random_bytes.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using zqtest::RandomBytes;

// One moment of the other side: the seconds after the reader's confirmation
// at which the rest of the stream (more data, then the writer's block) comes,
// and at which the writer's answer comes (below 0: right after its block,
// as a writer answers once it has the confirmation; at the moment the rest
// comes: right after it). With a stall, the rest stops for that many
// seconds after its first part, which ends with another run of the pattern.
struct Moment {
  const char* name;
  double rest_at;
  double answer_at;
  double stall = 0;
};

// How a reader reads.
struct Reading {
  bool nonblocking;
  int netpacket;  // ours, and the writer's block
  bool tls = false;
};

std::string Describe(const Moment& m, const Reading& r) {
  return std::string(m.name) + (r.nonblocking ? ", non-blocking reads" : ", blocking reads") +
         ", Netpacket " + std::to_string(r.netpacket) + (r.tls ? ", TLS" : "");
}

// A self-signed certificate and key in the directory (server.crt and
// server.key), made with openssl req -x509.
bool MakeCertificate(const zqtest::TempDir& dir) {
  return zqtest::RunShell(
             "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
             "-keyout " +
             dir.file("server.key") + " -out " + dir.file("server.crt") +
             " -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1") == 0;
}

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// The data channel under TLS: the reader's end (fd, made non-blocking as
// the channel's is) as the client, the writer's as the server with the
// certificate and key. False when the handshake failed.
bool TlsPair(int reader_fd, int writer_fd, const std::string& cert, const std::string& key, SslPtr* reader,
             SslPtr* writer, SslCtxPtr* server_ctx, SslCtxPtr* client_ctx) {
  server_ctx->reset(SSL_CTX_new(TLS_server_method()));
  client_ctx->reset(SSL_CTX_new(TLS_client_method()));
  if (!*server_ctx || !*client_ctx ||
      SSL_CTX_use_certificate_file(server_ctx->get(), cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(server_ctx->get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
    return false;
  reader->reset(SSL_new(client_ctx->get()));
  writer->reset(SSL_new(server_ctx->get()));
  if (!*reader || !*writer || SSL_set_fd(reader->get(), reader_fd) != 1 ||
      SSL_set_fd(writer->get(), writer_fd) != 1)
    return false;
  bool accepted = false;
  std::thread accept([&] { accepted = SSL_accept(writer->get()) == 1; });
  const bool connected = SSL_connect(reader->get()) == 1;
  accept.join();
  const int flags = fcntl(reader_fd, F_GETFL);
  return connected && accepted && flags >= 0 && fcntl(reader_fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes all the bytes through the TLS connection.
bool SslWriteAll(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int r =
        SSL_write(ssl, bytes.data() + done, static_cast<int>(std::min<size_t>(bytes.size() - done, 16384)));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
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
// process's): the reader in this process, the writer on a thread; under
// TLS with the certificate and key in dir. Writes what happened to the
// report file (with the log of the reads); exits 0 when the stream was whole and ended with one
// confirmation, after the quiet that follows an early confirmation (the
// more data shows the run the confirmation went for to be data), 1 when it
// was cut, 2 on any other failure.
[[noreturn]] void RunCase(const Moment& moment, const Reading& reading, const zqtest::TempDir& dir,
                          const std::string& report) {
  int control[2], data[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) != 0)
    _exit(2);
  SslCtxPtr server_ctx(nullptr, SSL_CTX_free), client_ctx(nullptr, SSL_CTX_free);
  SslPtr reader_ssl(nullptr, SSL_free), writer_ssl(nullptr, SSL_free);
  if (reading.tls && !TlsPair(data[0], data[1], dir.file("server.crt"), dir.file("server.key"), &reader_ssl,
                              &writer_ssl, &server_ctx, &client_ctx))
    _exit(2);
  ResetChannelHooks();
  InstallInfoLayer();
  channel = ChannelRecord{};
  channel.Control_fd = control[0];
  channel.Data_fd = data[0];
  channel.Control_state = CS_CHANNEL_OPEN;
  channel.Data_state = CS_CHANNEL_OPEN;
  if (reading.tls) {
    channel.Use_ssl = 1;
    channel.Data_ssl = reader_ssl.get();  // the control channel stays plain
  }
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
  // With a stall, the rest's first part ends with a run of the pattern.
  const std::string rest = "\n" + RandomBytes(30000, 8) + (moment.stall > 0 ? zqtest::Repeated(700) : "");
  const std::string after_stall = moment.stall > 0 ? "\n" + RandomBytes(10000, 9) : "";
  const std::string block = zqtest::Repeated(static_cast<size_t>(reading.netpacket));
  std::string note;
  double confirmed_at = -1;
  int confirmations = 0;
  auto send_data = [&](const std::string& bytes) {
    return reading.tls ? SslWriteAll(writer_ssl.get(), bytes) : WriteAll(data[1], bytes);
  };

  std::thread writer([&] {
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    if (!send_data(head)) return;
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
    // The writer's answer (a Step Complete: here the reader's packet sent
    // back) and the rest, each at its moment, in order; where both come at
    // once, the rest first.
    struct Event {
      double at;
      int what;  // 0: the rest (or its first part), 1: what follows the stall, 2: the answer
    };
    const double end = moment.rest_at + moment.stall;
    std::vector<Event> events = {{moment.rest_at, 0}, {moment.answer_at >= 0 ? moment.answer_at : end, 2}};
    if (moment.stall > 0) events.push_back({end, 1});
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.at < b.at || (a.at == b.at && a.what < b.what);
    });
    for (const Event& e : events) {
      at(e.at);
      if (e.what == 0) send_data(moment.stall > 0 ? rest : rest + block);
      if (e.what == 1) send_data(after_stall + block);
      if (e.what == 2) WriteAll(control[1], step);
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
  zqtest::LogCapture log(3);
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
  const std::string want = head + rest + after_stall;
  const bool whole = got == want;
  const bool ended = last == 0 && State.Service_state == CS_FLUSH_RECEIVED;
  const bool early = log.Has(
      "3|Recv_raw: the writer's Step Complete came, and after the early confirmation the "
      "data channel stayed quiet for " +
      std::to_string(ProtoMs(PT_FLUSH_EARLY_QUIET)) +
      " ms after it and after a run of the pattern: the flush");
  note += "received " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " bytes, " +
          (ended ? "ended" : "not ended (last read " + std::to_string(last) + ")") + " at " +
          std::to_string(ended_at) + " s, confirmed at " + std::to_string(confirmed_at) + " s, " +
          std::to_string(confirmations) + " confirmation(s), " +
          (early ? "the end after the early confirmation's quiet"
                 : "NOT the end after the early confirmation's quiet") +
          "\n" + log.Messages();
  const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) WriteAll(fd, note);
  if (ended && whole && confirmations == 1 && early) _exit(0);
  _exit(ended && got.size() < want.size() ? 1 : 2);
}

// Runs every moment with every reading at once, each case in a process of
// its own, and expects each stream whole.
void RunCases(const std::vector<Moment>& moments, const std::vector<Reading>& readings) {
  zqtest::TempDir dir("flushquiet");
  if (std::any_of(readings.begin(), readings.end(), [](const Reading& r) { return r.tls; })) {
    ASSERT_TRUE(MakeCertificate(dir));
  }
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
      if (pid == 0) RunCase(m, r, dir, report);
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

// Before the writer's answer no quiet ends the stream: the rest comes 0.1 s
// to 3.5 s after the run (past TCP's 200-ms and 1-s resend times, past the
// 2-s drain and the 2.5-s stop of a link), then the writer's block and its
// answer. After the answer the data channel must stay quiet long enough:
// the answer comes at once (a writer whose block waited for the
// confirmation) and the rest 0.1 s to 1.2 s later; or the answer comes 1 s
// or 2.4 s after the run, the rest 1.2 s or 1.1 s after it. The rest shows
// the confirmation early, and the end comes after the long quiet that
// follows. Blocking and non-blocking reads, both packet sizes.
TEST(FlushQuiet, APauseOfTheTailAtAnyMomentKeepsTheStreamWhole) {
  RunCases(
      {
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
      },
      {{true, 768}, {false, 768}, {true, 65536}, {false, 65536}});
}

// A stall of the link after an early confirmation: the writer answered the
// confirmation at once (its tail and its block were written already), and
// the answer overtook the tail; more of the tail came, ending with another
// run of the pattern in the data, and then the link stalled for 3 or 5 s,
// longer than the quiet that ends a stream whose confirmation went for the
// writer's block. The answer comes at once, with the more data, or during
// the stall (1 s and 3 s after the run); or only after the block. The
// stream stays whole: after an early confirmation only the long quiet
// ends it. Blocking and non-blocking reads, both packet sizes, plain and
// TLS.
TEST(FlushQuiet, AStallAfterAnEarlyConfirmationKeepsTheStreamWhole) {
  RunCases(
      {
          {"the answer at once, more data 0.05 s after the run, a stall of 3 s", 0.05, 0, 3},
          {"the answer at once, more data 0.05 s after the run, a stall of 5 s", 0.05, 0, 5},
          {"more data 0.3 s after the run and the answer with it, a stall of 3 s", 0.3, 0.3, 3},
          {"more data 0.3 s after the run and the answer with it, a stall of 5 s", 0.3, 0.3, 5},
          {"more data 0.1 s after the run, a stall of 5 s, the answer 1 s after the run", 0.1, 1.0, 5},
          {"more data 0.1 s after the run, a stall of 5 s, the answer 3 s after the run", 0.1, 3.0, 5},
          {"more data 0.1 s after the run, a stall of 5 s, the answer after the block", 0.1, -1, 5},
      },
      {{true, 768}, {false, 768}, {true, 65536}, {false, 65536}, {true, 768, true}, {false, 65536, true}});
}

}  // namespace
