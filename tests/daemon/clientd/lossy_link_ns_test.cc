// zq-test-nsrun
// Restores through zqclientd over links that stop the stream's tail: an
// emulated link with a long round trip and lost packets (testing/lossylink:
// TCP sends the lost segments again after its retransmission time-out), one
// that stalls for seconds after the server's answer to the daemon's
// confirmation of the flush, and a server that stops its stream for seconds
// after a run of the flush pattern in the stream's tail. The stream's tail
// holds runs of the pattern that end what the daemon has received while the
// rest is held back; none may be taken for the server's flush block. The
// daemon runs with its real times (no test time divisor), as the quiets it
// keeps are those of the wire. Runs in private namespaces (testing/nsrun).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// The agent: writes its input into the file that -zWHERE= names.
constexpr char kAgent[] =
    "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -zWHERE=*) where=\"${a#-zWHERE=}\";; esac; done\n"
    "exec cat > \"$where\"\n";

// What one restore gave.
struct Outcome {
  std::string name;
  bool ok = false;     // the server's conversation whole and the job's exit status 0
  bool whole = false;  // the agent got the stream exactly
  std::string why;
};

// A daemon (stand-alone, real times) whose agent writes the stream into a
// file, and the server on its own host behind the link's options (none: a
// plain veth pair).
class Restorer {
 public:
  Restorer(const std::vector<std::string>& link, int netpacket) : netpacket_(netpacket) {
    ClientdOptions o;
    o.server_host = true;
    o.link = link;
    o.time_divisor = 1;
    o.log_level = 3;
    o.options = "Netpacket=" + std::to_string(netpacket);
    d_ = std::make_unique<Clientd>(o);
    const std::string agent = d_->dir().sub("bin/bkup");
    unlink(agent.c_str());
    EXPECT_TRUE(WriteFile(agent, kAgent));
    chmod(agent.c_str(), 0755);
    EXPECT_TRUE(WriteFile(work_.file("include.lst"), "data\n"));
    started_ = d_->StartStandalone();
    EXPECT_TRUE(started_) << d_->Log();
  }

  // One queued restore of the store, the extra words given to "zqpeer road".
  Outcome Restore(const std::string& store, const std::string& name,
                  const std::vector<std::string>& extra = {}) {
    Outcome r;
    r.name = name + ", Netpacket " + std::to_string(netpacket_);
    if (!started_ || !d_->WaitListening()) {
      r.why = "no daemon listens";
      return r;
    }
    const std::string target = work_.file("restored" + std::to_string(++runs_));
    const size_t jobs_before = Count(d_->Log(), "ExitStatus is set to 0\n");
    std::vector<std::string> road = {"road",
                                     "restore",
                                     d_->DaemonAddress(),
                                     std::to_string(d_->port()),
                                     "--dest",
                                     kServerAddress,
                                     "--callback-host",
                                     kServerAddress,
                                     "--job",
                                     std::to_string(runs_),
                                     "--netpacket",
                                     std::to_string(netpacket_),
                                     "--command",
                                     "-fxbV - 20 -zWHERE=" + target,
                                     "--include",
                                     work_.file("include.lst"),
                                     "--store",
                                     store,
                                     "--quiet"};
    road.insert(road.end(), extra.begin(), extra.end());
    Child peer(d_->PeerArgv(road), work_.file("road" + std::to_string(runs_) + ".out"));
    const int status = peer.Wait();
    // The job's report comes before the server's end of the conversation.
    const bool job_ok = Count(d_->Log(), "ExitStatus is set to 0\n") > jobs_before;
    r.ok = status == 0 && job_ok;
    const std::string got = ReadFile(target), want = ReadFile(store);
    r.whole = got == want;
    r.why = "peer status " + std::to_string(status) + (job_ok ? ", job ok" : ", job not ok") +
            ", agent got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " bytes; " +
            peer.Out() + peer.Err();
    return r;
  }

  // The daemon's log.
  std::string Log() const { return d_->Log(); }

 private:
  int netpacket_;
  std::unique_ptr<Clientd> d_;
  TempDir work_{"lossylink"};
  bool started_ = false;
  int runs_ = 0;
};

// The stream of a restore: 3 MiB with 60 runs of 128 to 767 bytes of the
// pattern in its last 2 MiB (testing/lossylink/runs_store, or its other
// options).
std::string MakeStore(const TempDir& dir, int seed, const std::string& options = "") {
  const std::string path = dir.file("store" + std::to_string(seed));
  EXPECT_EQ(RunShell(std::string(ZQ_SOURCE_DIR) + "/testing/lossylink/runs_store " + path + " --seed " +
                     std::to_string(seed) + " " + options),
            0);
  return path;
}

// Runs one restore on each daemon at once (the stores in turn); their
// outcomes in the daemons' order.
std::vector<Outcome> RestoreSideBySide(const std::vector<std::unique_ptr<Restorer>>& daemons,
                                       const std::vector<std::string>& stores, const std::string& name) {
  std::vector<Outcome> outcomes(daemons.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < daemons.size(); ++i)
    threads.emplace_back(
        [&, i] { outcomes[i] = daemons[i]->Restore(stores[i], name + " " + std::to_string(i + 1)); });
  for (std::thread& t : threads) t.join();
  return outcomes;
}

// Over a link of 50 ms each way that loses 5 % of the packets each way,
// eight restores of streams whose last 2 MiB hold 60 runs of the pattern,
// four daemons side by side (two at each packet size), two restores each:
// every one whole and ok. (bench/lossy_link_restores.sh runs as many as
// asked.)
TEST(LossyLink, NoRestoreIsCutByALostSegment) {
  TempDir dir("stores");
  const std::vector<std::string> link = {"--delay-ms", "50", "--loss", "0.05"};
  std::vector<std::unique_ptr<Restorer>> daemons;
  for (int netpacket : {768, 768, 65536, 65536})
    daemons.push_back(std::make_unique<Restorer>(link, netpacket));
  std::vector<std::string> stores;
  for (int seed = 1; seed <= 8; ++seed) stores.push_back(MakeStore(dir, seed));
  std::vector<std::vector<Outcome>> outcomes(daemons.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < daemons.size(); ++i) {
    threads.emplace_back([&, i] {
      for (size_t k = 0; k < 2; ++k) {
        const size_t s = i * 2 + k;
        outcomes[i].push_back(daemons[i]->Restore(stores[s], "store " + std::to_string(s + 1)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<Outcome>& list : outcomes) {
    for (const Outcome& o : list) {
      EXPECT_TRUE(o.ok && o.whole) << o.name << (o.ok && !o.whole ? ": CUT, the job reported ok: " : ": ")
                                   << o.why;
    }
  }
}

// A server that stops its stream for 2.5 s after a run of 500 bytes of the
// pattern in the stream's tail, the flush request having gone before that
// tail (the request overtakes it): the daemon confirms the flush where the
// run ends what it has, and the server answers only after its block, once
// its stream goes on. Whole, at both packet sizes; on the plain link.
TEST(LossyLink, AStopOfTheServerAfterARunInTheTailCutsNothing) {
  TempDir dir("stores");
  // 1 MiB of data with a run of 500 bytes at 900,000, after which the
  // server stops.
  const std::string store = dir.file("store");
  std::string data = RandomBytes(1 << 20, 5);
  const size_t at = 900000;
  std::string run;
  while (run.size() < 500) run += std::string(FLUSH_STRING, 28);
  run.resize(500);
  data.replace(at, run.size() + 1, run + "\n");
  ASSERT_TRUE(WriteFile(store, data));
  std::vector<std::unique_ptr<Restorer>> daemons;
  for (int netpacket : {768, 65536})
    daemons.push_back(std::make_unique<Restorer>(std::vector<std::string>{}, netpacket));
  std::vector<Outcome> outcomes(daemons.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < daemons.size(); ++i) {
    threads.emplace_back([&, i] {
      outcomes[i] = daemons[i]->Restore(store, "a stop of 2.5 s after the run",
                                        {"--in-flight", std::to_string(data.size() - 800000), "--pause-after",
                                         std::to_string(at + run.size()), "--pause", "2.5"});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Outcome& o : outcomes)
    EXPECT_TRUE(o.ok && o.whole) << o.name << (o.ok && !o.whole ? ": CUT, the job reported ok: " : ": ")
                                 << o.why;
}

// A restore in a world of its own, in a child process: network and mount
// namespaces of its own (a /var/tmp of its own for the server host's
// namespace file), so that its link, made with the options, stalls for it
// alone. Writes what happened to the report file and exits: 0 whole and ok,
// 1 cut with the job reported ok, 2 otherwise.
[[noreturn]] void RestoreOnALinkOfItsOwn(const std::vector<std::string>& link, int netpacket,
                                         const std::string& store, const std::string& name,
                                         const std::string& report) {
  std::string note = name + ": ";
  int code = 2;
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777") != 0 ||
      RunShell("/usr/sbin/ip link set lo up") != 0) {
    note += std::string("no namespaces of its own: ") + strerror(errno);
  } else {
    Restorer restorer(link, netpacket);
    const Outcome o = restorer.Restore(store, name);
    const std::string log = restorer.Log();
    note = o.name + (o.ok && !o.whole ? ": CUT, the job reported ok: " : ": ") + o.why +
           (Count(log, "the confirmation was early, and only ") > 0 ? " (an early confirmation)"
                                                                    : " (no early confirmation)") +
           "; the link: " + ReadFile(std::string(ServerNetns()) + ".log");
    code = o.ok && o.whole ? 0 : o.ok ? 1 : 2;
  }
  WriteFile(report, note);
  _exit(code);
}

// The link stalls for 3 or 5 seconds (it carries nothing either way; what
// comes meanwhile waits and goes when it ends), beginning at a moment of
// the end of a restore that it sees pass: at the server's answer to the
// daemon's confirmation of the flush ("CloseBackup Flush was success"),
// 50 ms after it, or at the confirmation itself ("RR: Flush Received"), when
// the stream's tail is still on its way and the answer waits with it. The
// link carries 10 Mbit/s with a delay of 50 ms each way, and the server's
// sockets take 4 MiB to send at once: the server writes its whole stream
// and sends its flush request while most of the stream still waits in its
// socket. The daemon confirms where a run of the pattern in the tail ends
// what has arrived (2 MiB streams, 300 runs of 128 to 2000 bytes in their
// last MiB): the server, whose tail and block are written, answers at
// once, and its answer overtakes the tail; a stall after it leaves a run of
// the data at the end of what arrived. Each moment: 14 restores side by
// side, 7 with each stall, at both packet sizes, each over a link of its
// own; every restore whole and ok.
struct StallMoment {
  const char* name;
  const char* text;  // the link stalls after carrying a packet that holds it
  int after_ms;
};

void PrintTo(const StallMoment& m, std::ostream* os) { *os << m.name; }

class LossyLinkStalls : public ::testing::TestWithParam<StallMoment> {};

TEST_P(LossyLinkStalls, NoRestoreIsCutByAStallAfterAnEarlyConfirmation) {
  const StallMoment m = GetParam();
  TempDir dir("stores");
  struct Running {
    pid_t pid;
    std::string report;
  };
  std::vector<Running> running;
  for (int seconds : {3, 5}) {
    const std::vector<std::string> link = {
        "--delay-ms",    "50",     "--loss",           "0",
        "--rate",        "10",     "--stall",          std::to_string(seconds),
        "--stall-on",    m.text,   "--stall-after-ms", std::to_string(m.after_ms),
        "--send-buffer", "4194304"};
    for (int i = 0; i < 7; ++i) {
      const int seed = 100 + seconds * 10 + i;
      const std::string store =
          MakeStore(dir, seed, "--size 2097152 --runs 300 --span 1048576 --longest 2000");
      const std::string name = std::string(m.name) + ", a stall of " + std::to_string(seconds) +
                               " s, store " + std::to_string(seed);
      const std::string report = dir.file("report" + std::to_string(seed));
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) RestoreOnALinkOfItsOwn(link, i % 2 == 0 ? 768 : 65536, store, name, report);
      running.push_back({pid, report});
    }
  }
  for (const Running& r : running) {
    int status = 0;
    const bool done = WaitUntil([&] { return waitpid(r.pid, &status, WNOHANG) == r.pid; }, 300, 50);
    if (!done) {
      kill(r.pid, SIGKILL);
      waitpid(r.pid, &status, 0);
    }
    const std::string note = ReadFile(r.report);
    EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << note;
    // The link stalled once, for this restore.
    EXPECT_EQ(Count(note, "zqlink: stall "), 1u) << note;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LossyLinkStalls,
    ::testing::Values(StallMoment{"AtTheAnswer", "CloseBackup Flush was success", 0},
                      StallMoment{"50msAfterTheAnswer", "CloseBackup Flush was success", 50},
                      StallMoment{"AtTheConfirmationInsideTheTail", "RR: Flush Received", 0}),
    [](const ::testing::TestParamInfo<StallMoment>& info) { return std::string(info.param.name); });

// A plain restore (no run of the pattern in its data) confirms the flush at
// the server's first block, nothing follows that confirmation, and the
// stream ends the drain's quiet (2 s) after the server's answer, not the
// long quiet of an early confirmation: at both packet sizes, over the
// plain link.
TEST(LossyLink, APlainRestoreEndsTheDrainsQuietAfterTheAnswer) {
  TempDir dir("stores");
  const std::string store = dir.file("store");
  ASSERT_TRUE(WriteFile(store, RandomBytes(1 << 20, 6)));
  std::vector<std::unique_ptr<Restorer>> daemons;
  for (int netpacket : {768, 65536})
    daemons.push_back(std::make_unique<Restorer>(std::vector<std::string>{}, netpacket));
  const std::vector<Outcome> outcomes = RestoreSideBySide(daemons, {store, store}, "a plain restore");
  for (size_t i = 0; i < daemons.size(); ++i) {
    EXPECT_TRUE(outcomes[i].ok && outcomes[i].whole) << outcomes[i].name << ": " << outcomes[i].why;
    const std::string log = daemons[i]->Log();
    EXPECT_EQ(Count(log,
                    "Recv_raw: the writer's Step Complete came and the data channel stayed quiet for 2000 "
                    "ms after it and after a run of the pattern: the flush"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "the confirmation was early"), 0u) << log;
  }
}

}  // namespace
}  // namespace zqtest
