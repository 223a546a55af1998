// zq-test-nsrun
// Name look-ups against name servers that never answer (a private
// resolv.conf inside testing/nsrun): each look-up gives up within its limit,
// whether one server or two are silent, while the resolver alone would wait
// 10 or 20 seconds; a dotted address and a name of the hosts file need no
// name server; the copy that asks holds none of the caller's descriptors
// while the caller's wait goes through its wait procedure; look-ups begun
// without waiting go side by side; and no look-up begins while another is
// waited for.
#include "runtime/namelookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "tests/support/forks_refused.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

in_addr Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a;
}

// What a wait procedure saw of a look-up asked for during a wait.
LookupResult g_nested_in_wait = LookupResult::kFound;
int BusyCheckingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  std::vector<in_addr> addresses;
  int error = 0;
  g_nested_in_wait = LookupHostAddresses("zq-nested-in-the-wait.example", &addresses, &error);
  return poll(fds, count, static_cast<int>(ms));
}

// A silent name server costs a look-up its limit at most (the resolver
// alone: 10 seconds for one server, 20 for two), for an address's name and
// for a name's addresses alike, and the query reached the server.
TEST(NameLookupNs, SilentNameServersCostTheLimitAtMost) {
  const double limit = static_cast<double>(kLookupLimitMs) / 1000;
  const std::vector<std::vector<std::string>> cases = {{"127.0.0.53"}, {"127.0.0.53", "127.0.0.54"}};
  for (const std::vector<std::string>& servers : cases) {
    SCOPED_TRACE(std::to_string(servers.size()) + " silent name server(s)");
    SilentNameServers dns(servers);
    ASSERT_TRUE(dns.ok());

    std::string name = "unchanged";
    int error = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LookupHostName(Address("192.0.2.77"), &name, &error), LookupResult::kNoAnswer);
    double took = SecondsSince(start);
    EXPECT_LT(took, limit + 1.5);
    EXPECT_GE(took, limit - 0.5) << "the look-up did not wait for the name server";
    EXPECT_EQ(name, "");
    EXPECT_GT(dns.queries(), 0);

    std::vector<in_addr> addresses(1);
    const long before = dns.queries();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(LookupHostAddresses("zq-backup-server.example", &addresses, &error), LookupResult::kNoAnswer);
    EXPECT_LT(SecondsSince(start), limit + 1.5);
    EXPECT_TRUE(addresses.empty());
    EXPECT_GT(dns.queries(), before);
  }
}

// Neither a dotted address nor a name of the hosts file goes to a name
// server; a name the resolver finds nowhere is not found (not a time-out).
TEST(NameLookupNs, WhatNeedsNoNameServerIsAnsweredAtOnce) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  std::vector<in_addr> addresses;
  int error = -1;
  ASSERT_EQ(LookupHostAddresses("192.0.2.9", &addresses, &error), LookupResult::kFound);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].s_addr, Address("192.0.2.9").s_addr);
  ASSERT_EQ(LookupHostAddresses("localhost", &addresses, &error), LookupResult::kFound);
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses[0].s_addr, Address("127.0.0.1").s_addr);
  std::string name;
  ASSERT_EQ(LookupHostName(Address("127.0.0.1"), &name, &error), LookupResult::kFound);
  EXPECT_EQ(name, "localhost");
  EXPECT_EQ(dns.queries(), 0);
  EXPECT_EQ(LookupHostAddresses("", &addresses, &error), LookupResult::kNotFound);
  EXPECT_EQ(error, EAI_NONAME);
  EXPECT_EQ(LookupHostAddresses(nullptr, &addresses, &error), LookupResult::kNotFound);
}

// Look-ups begun without waiting are on their way at once, side by side:
// five names of a silent name server are all asked before the first has run
// out its limit, and waited for together they cost one limit; a dotted
// address, an empty name and a name of the hosts file end as they begin or
// with their answer; while they are on their way a look-up is in progress,
// and while a caller waits for them none begins (kBusy).
TEST(NameLookupNs, LookUpsBegunWithoutWaitingGoSideBySide) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(dns.SetHosts("192.0.2.44\tzq-hosts-file.example\n"));
  const double limit = static_cast<double>(kLookupLimitMs) / 1000;
  std::vector<std::unique_ptr<AddressLookUp>> silent;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 5; ++i)
    silent.push_back(std::make_unique<AddressLookUp>("zq-silent-" + std::to_string(i) + ".example"));
  EXPECT_TRUE(LookupInProgress());
  EXPECT_FALSE(LookupWaitedFor());
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (int i = 1; i <= 5; ++i)
          if (dns.LookUps("zq-silent-" + std::to_string(i) + ".example") == 0) return false;
        return true;
      },
      limit / 2))
      << "not every name was asked at once";
  AddressLookUp dotted("192.0.2.9"), empty(""), hosts("zq-hosts-file.example");
  std::vector<in_addr> addresses;
  int error = 0;
  EXPECT_TRUE(dotted.Collect());
  ASSERT_EQ(dotted.Result(&addresses, &error), LookupResult::kFound);
  EXPECT_EQ(addresses.at(0).s_addr, Address("192.0.2.9").s_addr);
  EXPECT_TRUE(empty.Collect());
  EXPECT_EQ(empty.Result(&addresses, &error), LookupResult::kNotFound);
  EXPECT_EQ(error, EAI_NONAME);

  g_nested_in_wait = LookupResult::kFound;
  childrun::SetWaitPoll(BusyCheckingPoll);
  std::vector<AddressLookUp*> all = {&hosts};
  for (const auto& l : silent) all.push_back(l.get());
  AwaitAddressLookUps(all);
  childrun::SetWaitPoll(nullptr);
  const double took = SecondsSince(start);
  EXPECT_GE(took, limit - 0.5) << "the look-ups did not wait for the name server";
  EXPECT_LT(took, 2 * limit) << "the look-ups went one after another";
  EXPECT_EQ(g_nested_in_wait, LookupResult::kBusy);
  ASSERT_EQ(hosts.Result(&addresses, &error), LookupResult::kFound);
  EXPECT_EQ(addresses.at(0).s_addr, Address("192.0.2.44").s_addr);
  for (const auto& l : silent) EXPECT_EQ(l->Result(&addresses, &error), LookupResult::kNoAnswer);
  EXPECT_FALSE(LookupInProgress());
}

// The open descriptors of a process above the standard three: number and
// target ("socket:[123]", a path).
std::vector<std::pair<int, std::string>> Descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> out;
  for (int fd = 3; fd < 1024; ++fd) {
    char target[256] = "";
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) out.emplace_back(fd, std::string(target, static_cast<size_t>(n)));
  }
  return out;
}

// What the wait procedure saw of the copy that asks the resolver, once its
// query had reached the name server: its descriptors.
const SilentNameServers* g_dns = nullptr;
int g_waits = 0;
std::vector<std::pair<int, std::string>> g_copy_descriptors;
int InspectingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  if (g_waits++ == 0 && WaitUntil([] { return g_dns->queries() > 0; }, 5)) {
    const std::string children = ReadFile("/proc/self/task/" + std::to_string(gettid()) + "/children");
    const pid_t copy = static_cast<pid_t>(atol(children.c_str()));
    if (copy > 0) g_copy_descriptors = Descriptors(copy);
  }
  return poll(fds, count, static_cast<int>(ms));
}

// While the copy waits for a silent name server, the caller waits through
// its wait procedure, and the copy holds none of the caller's descriptors (a
// listening socket, say, which would keep a daemon's port taken) but the
// pipe of its answer (descriptor 3).
TEST(NameLookupNs, TheCopyHoldsNoDescriptorOfTheCaller) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  g_dns = &dns;
  UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));  // inherited across a fork
  ASSERT_TRUE(listener);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  const std::vector<std::pair<int, std::string>> callers = Descriptors(getpid());
  childrun::SetWaitPoll(InspectingPoll);
  std::string name;
  int error = 0;
  EXPECT_EQ(LookupHostName(Address("192.0.2.78"), &name, &error), LookupResult::kNoAnswer);
  childrun::SetWaitPoll(nullptr);
  EXPECT_GE(g_waits, 1);
  ASSERT_FALSE(g_copy_descriptors.empty()) << "the copy was not seen";
  for (const auto& [fd, target] : g_copy_descriptors) {
    if (fd == 3) continue;
    for (const auto& caller : callers)
      EXPECT_NE(target, caller.second) << "descriptor " << fd << " of the copy";
  }
}

// What a wait procedure saw of look-ups asked for during the wait of one.
struct Nested {
  bool in_progress = false;
  LookupResult name = LookupResult::kFound;
  LookupResult address = LookupResult::kFound;
  LookupResult dotted = LookupResult::kNotFound;
  long queries = -1;
};
Nested g_nested;
int g_nested_waits = 0;
int NestingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  if (g_nested_waits++ == 0 && WaitUntil([] { return g_dns->queries() > 0; }, 5)) {
    const long before = g_dns->queries();
    g_nested.in_progress = LookupInProgress();
    std::vector<in_addr> addresses;
    std::string name;
    int error = 0;
    g_nested.name = LookupHostAddresses("zq-nested.example", &addresses, &error);
    g_nested.address = LookupHostName(Address("192.0.2.79"), &name, &error);
    g_nested.dotted = LookupHostAddresses("192.0.2.9", &addresses, &error);
    g_nested.queries = g_dns->queries() - before;
  }
  return poll(fds, count, static_cast<int>(ms));
}

// A look-up asked for during the wait of another is not started (kBusy at
// once, no query), but a dotted address needs none and is answered; once
// the first has ended, look-ups begin again.
TEST(NameLookupNs, NoLookUpBeginsWhileAnotherWaits) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  g_dns = &dns;
  childrun::SetWaitPoll(NestingPoll);
  EXPECT_FALSE(LookupInProgress());
  std::vector<in_addr> addresses;
  int error = 0;
  EXPECT_EQ(LookupHostAddresses("zq-outer.example", &addresses, &error), LookupResult::kNoAnswer);
  childrun::SetWaitPoll(nullptr);
  ASSERT_GE(g_nested_waits, 1);
  EXPECT_TRUE(g_nested.in_progress);
  EXPECT_EQ(g_nested.name, LookupResult::kBusy);
  EXPECT_EQ(g_nested.address, LookupResult::kBusy);
  EXPECT_EQ(g_nested.dotted, LookupResult::kFound);
  EXPECT_EQ(g_nested.queries, 0);
  EXPECT_FALSE(LookupInProgress());
  const long before = dns.queries();
  std::string name;
  EXPECT_EQ(LookupHostName(Address("192.0.2.80"), &name, &error), LookupResult::kNoAnswer);
  EXPECT_GT(dns.queries(), before);
}

// One processor of the machine, held by a busy loop of a thread of its own
// for the milliseconds (or until the object goes).
class BusyProcessor {
 public:
  explicit BusyProcessor(int64_t ms) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (cpu_ = 0; cpu_ < CPU_SETSIZE && !CPU_ISSET(cpu_, &allowed); ++cpu_) {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    loop_ = std::thread([this, until] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu_, &one);
      pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
      started_ = true;
      while (!stop_ && std::chrono::steady_clock::now() < until) {
      }
    });
    while (!started_) std::this_thread::yield();
  }
  ~BusyProcessor() {
    stop_ = true;
    loop_.join();
  }
  BusyProcessor(const BusyProcessor&) = delete;
  BusyProcessor& operator=(const BusyProcessor&) = delete;
  int cpu() const { return cpu_; }
  bool pinned() const { return pinned_; }

 private:
  int cpu_ = 0;
  std::atomic<bool> started_{false}, stop_{false}, pinned_{false};
  std::thread loop_;
};

// A thread of its own that runs `before`, then, pinned to the busy processor
// at the lowest priority (SCHED_IDLE), `work`, and lives on until the object
// goes:
// the copies it starts inherit its place and priority, so that they get
// almost no time there (and, as children of that thread, would be killed at
// its end). The calling thread keeps its own ways (one without CAP_SYS_NICE
// could not take SCHED_OTHER back). The work has run when the constructor
// returns.
class StarvedStarter {
 public:
  StarvedStarter(const BusyProcessor& busy, std::function<void()> work, std::function<void()> before = {}) {
    thread_ = std::thread([this, cpu = busy.cpu(), work = std::move(work), before = std::move(before)] {
      if (before) before();
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      const sched_param idle{};
      placed_ = sched_setaffinity(0, sizeof one, &one) == 0 && sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
      if (placed_) work();
      done_ = true;
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~StarvedStarter() {
    stop_ = true;
    thread_.join();
  }
  StarvedStarter(const StarvedStarter&) = delete;
  StarvedStarter& operator=(const StarvedStarter&) = delete;
  bool placed() const { return placed_; }

 private:
  std::atomic<bool> placed_{false}, done_{false}, stop_{false};
  std::thread thread_;
};

// The name server answers at once, but the copy that asks it gets no
// processor for longer than the look-up's limit (a busy machine): the limit
// counts the time the copy waits for the name server, not for a processor,
// so the copy is not given up, and its answer is taken once it runs (given
// up at the limit, the name was "not answered" and the server refused). A
// name server that is silent meanwhile is still given up within its limit.
TEST(NameLookupNs, ACopyThatWaitsForAProcessorTakesItsAnswer) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer("zq-busy-machine.example", "192.0.2.46", 0);
  const double limit = static_cast<double>(kLookupLimitMs) / 1000;
  // Held for a second and a half more than the limit.
  BusyProcessor busy(kLookupLimitMs + 1500);
  ASSERT_TRUE(busy.pinned());
  std::unique_ptr<AddressLookUp> starved;
  const auto start = std::chrono::steady_clock::now();
  StarvedStarter starter(busy, [&] { starved = std::make_unique<AddressLookUp>("zq-busy-machine.example"); });
  ASSERT_TRUE(starter.placed()) << strerror(errno);
  AddressLookUp silent("zq-silent-meanwhile.example");
  std::vector<AddressLookUp*> both = {starved.get(), &silent};
  AwaitAddressLookUps(both);
  const double took = SecondsSince(start);
  std::vector<in_addr> addresses;
  int error = 0;
  EXPECT_EQ(silent.Result(&addresses, &error), LookupResult::kNoAnswer);
  EXPECT_LT(static_cast<double>(silent.ended_ms() - silent.began_ms()) / 1000, limit + 1.5);
  ASSERT_EQ(starved->Result(&addresses, &error), LookupResult::kFound)
      << "error " << error << " after " << took << " s";
  EXPECT_EQ(addresses.at(0).s_addr, Address("192.0.2.46").s_addr);
  printf("the copy that waited for a processor answered after %.3f s (the limit: %.1f s)\n",
         static_cast<double>(starved->ended_ms() - starved->began_ms()) / 1000, limit);
  EXPECT_FALSE(LookupInProgress());
}

// A look-up counts from its start, which look-ups begun together share (so
// that their limits run out together), and the thread that begins them
// starts their copies one after the other. On a busy machine that thread
// waits for a processor between the start and a copy: here for longer than
// the look-up's limit, and the name server answers half a second after the
// copy asks. That wait is the machine's, not the name server's silence: the
// answer is taken (counted, the copy was given up as soon as it waited for
// its answer, and the server refused).
TEST(NameLookupNs, TheStartersWaitForAProcessorIsNoSilence) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer("zq-last-of-several.example", "192.0.2.47", 500);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLookupLimitMs + 1000);
  BusyProcessor busy(kLookupLimitMs + 1000);
  ASSERT_TRUE(busy.pinned());
  std::unique_ptr<AddressLookUp> last;
  // The thread that begins the look-up: its work between the start and the
  // copy needs the processor that the busy loop holds for longer than the
  // limit, and it waits for it.
  LookupStart began;
  StarvedStarter starter(
      busy,
      [&] {
        while (std::chrono::steady_clock::now() < until) {
        }
        // The copy need not wait: the thread takes back its ways where it may
        // (SCHED_OTHER wants CAP_SYS_NICE).
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
        const sched_param other{};
        sched_setscheduler(0, SCHED_OTHER, &other);
        sched_setaffinity(0, sizeof all, &all);
        last = std::make_unique<AddressLookUp>("zq-last-of-several.example", began);
      },
      [&] { began = LookupStartNow(); });
  ASSERT_TRUE(starter.placed()) << strerror(errno);
  ASSERT_TRUE(last != nullptr);
  AwaitAddressLookUps({last.get()});
  std::vector<in_addr> addresses;
  int error = 0;
  const double answered = static_cast<double>(last->ended_ms() - last->began_ms()) / 1000;
  ASSERT_EQ(last->Result(&addresses, &error), LookupResult::kFound)
      << "error " << error << " after " << answered << " s";
  EXPECT_EQ(addresses.at(0).s_addr, Address("192.0.2.47").s_addr);
  printf(
      "the look-up whose starter waited for a processor answered %.3f s after its start (the limit: %.1f "
      "s)\n",
      answered, static_cast<double>(kLookupLimitMs) / 1000);
  EXPECT_FALSE(LookupInProgress());
}

// A look-up whose copy cannot be started (no process to spare) asked
// nothing, and says so: it ends at once, not found, with the fork's error;
// a look-up waited for comes to the same.
TEST(NameLookupNs, ALookUpThatCannotBeStartedSaysSo) {
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ForksRefused refused;
  ASSERT_TRUE(refused.ok()) << strerror(errno);
  AddressLookUp lookup("zq-no-process.example");
  EXPECT_EQ(lookup.start_error(), EAGAIN);
  EXPECT_TRUE(lookup.Collect());
  std::vector<in_addr> addresses;
  int error = 0;
  EXPECT_EQ(lookup.Result(&addresses, &error), LookupResult::kNotFound);
  EXPECT_EQ(error, EAI_SYSTEM);
  EXPECT_EQ(LookupHostAddresses("zq-no-process.example", &addresses, &error), LookupResult::kNotFound);
  EXPECT_EQ(error, EAI_SYSTEM);
  EXPECT_FALSE(LookupInProgress());
  EXPECT_EQ(dns.queries(), 0);
}
}  // namespace
}  // namespace zqtest
