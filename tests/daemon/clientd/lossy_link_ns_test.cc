// zq-test-nsrun
// Restores through zqclientd over links that stop the stream's tail: an
// emulated link with a long round trip and lost packets (testing/lossylink:
// TCP sends the lost segments again after its retransmission time-out), and
// a server that stops its stream for seconds after a run of the flush
// pattern in the stream's tail. The stream's tail holds runs of the pattern
// that end what the daemon has received while the rest is held back; none
// may be taken for the server's flush block. The daemon runs with its real
// times (no test time divisor), as the quiets it keeps are those of the
// wire. Runs in private namespaces (testing/nsrun).
#include <gtest/gtest.h>
#include <sys/stat.h>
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

 private:
  int netpacket_;
  std::unique_ptr<Clientd> d_;
  TempDir work_{"lossylink"};
  bool started_ = false;
  int runs_ = 0;
};

// The stream of a restore: 3 MiB with 60 runs of 128 to 767 bytes of the
// pattern in its last 2 MiB (testing/lossylink/runs_store).
std::string MakeStore(const TempDir& dir, int seed) {
  const std::string path = dir.file("store" + std::to_string(seed));
  EXPECT_EQ(RunShell(std::string(ZQ_SOURCE_DIR) + "/testing/lossylink/runs_store " + path + " --seed " +
                     std::to_string(seed)),
            0);
  return path;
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

}  // namespace
}  // namespace zqtest
