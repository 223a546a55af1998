// Name servers that never answer, for the resolver of the test process and
// of every program it starts: inside testing/nsrun's private mount namespace
// a resolv.conf of the test's own is bound over /etc/resolv.conf, naming
// loopback addresses where UDP sockets of this object are bound; a thread
// reads every query and answers none, so that each query runs into the
// resolver's time-out (glibc: 5 seconds per server and attempt, 2 attempts)
// rather than failing at once. Only a name given an answer is answered,
// after a delay of the test's choosing (a slow name server), each query as
// it came, until it is silenced again (Silence): with its IPv4 address
// (SetAnswer), that it does not exist (SetNoSuchName) or that it has no
// address (SetNoAddress). /etc/hosts is bound over too (localhost
// alone), and /etc/nsswitch.conf asks the hosts file first, then the name
// servers, so that every other name and address goes to the silent servers
// whatever the machine's files say (SetHosts adds names to the hosts file).
// The thread runs at real-time priority where it may, as a name server of
// another machine would answer: a busy machine does not delay its answers.
// Undone when the object goes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fd.h"
#include "tests/support/tmpdir.h"

namespace zqtest {

class SilentNameServers {
  static constexpr char kLocalhost[] = "127.0.0.1\tlocalhost\n";

 public:
  // One server on each loopback address (port 53), in the order given.
  explicit SilentNameServers(const std::vector<std::string>& addresses) : dir_("silentdns") {
    std::string conf;
    for (const std::string& a : addresses) {
      UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(53);
      if (!fd || inet_pton(AF_INET, a.c_str(), &at.sin_addr) != 1 ||
          bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ADD_FAILURE() << "cannot bind a name server at " << a << ":53: " << strerror(errno);
        return;
      }
      sockets_.push_back(std::move(fd));
      conf += "nameserver " + a + "\n";
    }
    std::string nsswitch = "hosts: files dns\n";
    std::istringstream lines(ReadFile("/etc/nsswitch.conf"));
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, 6, "hosts:") != 0) nsswitch += line + "\n";
    if (!Bind(conf, "resolv.conf", "/etc/resolv.conf") || !Bind(kLocalhost, "hosts", "/etc/hosts") ||
        !Bind(nsswitch, "nsswitch.conf", "/etc/nsswitch.conf"))
      return;
    thread_ = std::thread([this] { Serve(); });
    // (It sleeps but for a moment every 5 ms.)
    const sched_param first{1};
    pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &first);
    ok_ = true;
  }
  ~SilentNameServers() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  SilentNameServers(const SilentNameServers&) = delete;
  SilentNameServers& operator=(const SilentNameServers&) = delete;

  // Whether the servers listen and the files are in place.
  bool ok() const { return ok_; }
  // The hosts file becomes localhost and the lines ("address<TAB>name\n").
  bool SetHosts(const std::string& lines) { return WriteFile(dir_.file("hosts"), kLocalhost + lines); }
  // The queries received so far (answered or not).
  long queries() const { return queries_; }
  // From now on the queries for the IPv4 address of `name` (as the resolver
  // asks it, without a final dot; compared without regard to case) are
  // answered with `address`, each `delay_ms` after it came; the other
  // queries for it (another type) with no address.
  void SetAnswer(const std::string& name, const std::string& address, int delay_ms) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) ADD_FAILURE() << "no IPv4 address: " << address;
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[Lower(name)] = Answer{a, delay_ms, Kind::kAddress};
  }
  // From now on every query for `name`, and for the name with a search
  // domain after it, is answered `delay_ms` after it came: no such name.
  void SetNoSuchName(const std::string& name, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[Lower(name)] = Answer{in_addr{}, delay_ms, Kind::kNoSuchName};
  }
  // From now on every query for `name` is answered `delay_ms` after it came:
  // the name exists, with no address.
  void SetNoAddress(const std::string& name, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[Lower(name)] = Answer{in_addr{}, delay_ms, Kind::kNoAddress};
  }
  // From now on the queries for `name` go unanswered again, as all others.
  void Silence(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.erase(Lower(name));
  }
  // The look-ups of `name` asked so far, answered or not: its queries of
  // distinct ids (the resolver asks again with the same id when an answer is
  // slow to come).
  size_t LookUps(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = asked_.find(Lower(name));
    return it == asked_.end() ? 0 : it->second.size();
  }
  // The most look-ups of `name` that waited for their answers at one time
  // (counted from the first query of each to its answer, while the socket
  // that asked is still there: a look-up whose process has gone waits no
  // more; a name never answered counts none).
  size_t MostOnTheirWay(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = most_waiting_.find(Lower(name));
    return it == most_waiting_.end() ? 0 : it->second;
  }

 private:
  bool Bind(const std::string& text, const std::string& name, const std::string& target) {
    const std::string file = dir_.file(name);
    if (!WriteFile(file, text) || mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "cannot put a file of the test's own over " << target << ": " << strerror(errno);
      return false;
    }
    bound_.push_back(target);
    return true;
  }

  using Clock = std::chrono::steady_clock;
  enum class Kind { kAddress, kNoSuchName, kNoAddress };
  struct Answer {
    in_addr address;
    int delay_ms;
    Kind kind;
  };
  // A reply that goes out at its time, to a look-up (name, query id).
  struct Due {
    Clock::time_point when;
    int fd;
    sockaddr_in to;
    std::string bytes;
    std::string name;
    uint16_t id;
  };

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // The answer given for the name (lower case), or none: its own, or the
  // no-such-name answer of a name it begins with (a search domain after it).
  const Answer* AnswerFor(const std::string& name) const {
    auto it = answers_.find(name);
    if (it != answers_.end()) return &it->second;
    for (const auto& [given, answer] : answers_)
      if (answer.kind == Kind::kNoSuchName && name.size() > given.size() &&
          name.compare(0, given.size(), given) == 0 && name[given.size()] == '.')
        return &answer;
    return nullptr;
  }

  // The reply to a query for a name given an answer (empty: no reply), with
  // its delay in *delay_ms and the look-up it answers in *name and *id. A
  // query is the 12-byte header, one question (the name's labels, type,
  // class) and perhaps records after it, which the reply leaves out.
  std::string Reply(const uint8_t* query, size_t size, int* delay_ms, std::string* asked, uint16_t* id) {
    if (size < 12 || query[4] != 0 || query[5] != 1 || (query[2] & 0x80) != 0) return "";
    std::string name;
    size_t at = 12;
    while (at < size && query[at] != 0) {
      const size_t length = query[at];
      if ((length & 0xC0) != 0 || at + 1 + length >= size) return "";
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(query) + at + 1, length);
      at += 1 + length;
    }
    if (at + 5 > size) return "";
    const size_t question_end = at + 5;
    const uint16_t type = static_cast<uint16_t>(query[at + 1] << 8 | query[at + 2]);
    std::lock_guard<std::mutex> lock(mutex_);
    *asked = Lower(name);
    *id = static_cast<uint16_t>(query[0] << 8 | query[1]);
    asked_[*asked].insert(*id);
    const Answer* answer = AnswerFor(*asked);
    if (answer == nullptr) return "";
    *delay_ms = answer->delay_ms;
    const bool with_address = type == 1 && answer->kind == Kind::kAddress;  // A
    std::string out(reinterpret_cast<const char*>(query), question_end);
    out[2] = static_cast<char>(0x84 | (query[2] & 0x79));  // an answer, authoritative; opcode and RD kept
    // Recursion available; no error, or no such name (3).
    out[3] = static_cast<char>(answer->kind == Kind::kNoSuchName ? 0x83 : 0x80);
    out[6] = 0;
    out[7] = with_address ? 1 : 0;
    for (int i = 8; i < 12; ++i) out[i] = 0;
    if (with_address) {
      // The question's name (a pointer to offset 12), A, IN, a TTL of 0, 4
      // bytes of address.
      const uint8_t record[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
      out.append(reinterpret_cast<const char*>(record), sizeof record);
      out.append(reinterpret_cast<const char*>(&answer->address.s_addr), 4);
    }
    return out;
  }

  // The local UDP ports bound in this network namespace now.
  static std::set<uint16_t> BoundUdpPorts() {
    std::set<uint16_t> ports;
    std::istringstream lines(ReadFile("/proc/net/udp"));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string slot, local;
      words >> slot >> local;
      const size_t colon = local.find(':');
      if (colon != std::string::npos)
        ports.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
    return ports;
  }
  // A query of the look-up (name, id), asked from the UDP port `from`, waits
  // for its answer (a query sent again by the resolver is the same
  // look-up).
  void Waiting(const std::string& name, uint16_t id, uint16_t from) {
    const std::set<uint16_t> bound = BoundUdpPorts();
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<uint16_t, uint16_t>& waiting = waiting_[name];
    for (auto it = waiting.begin(); it != waiting.end();)
      it = bound.count(it->second) == 0 ? waiting.erase(it) : std::next(it);
    waiting[id] = from;
    most_waiting_[name] = std::max(most_waiting_[name], waiting.size());
  }
  // The look-up (name, id) has been answered.
  void Answered(const std::string& name, uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[name].erase(id);
  }

  void Serve() {
    std::vector<pollfd> polls;
    for (const UniqueFd& fd : sockets_) polls.push_back(pollfd{fd.get(), POLLIN, 0});
    std::vector<Due> due;
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      for (auto it = due.begin(); it != due.end();) {
        if (it->when > now) {
          ++it;
          continue;
        }
        sendto(it->fd, it->bytes.data(), it->bytes.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
        Answered(it->name, it->id);
        it = due.erase(it);
      }
      if (poll(polls.data(), polls.size(), 5) <= 0) continue;
      for (const pollfd& p : polls) {
        uint8_t query[4096];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if ((p.revents & POLLIN) == 0) continue;
        const ssize_t n =
            recvfrom(p.fd, query, sizeof query, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) continue;
        ++queries_;
        int delay_ms = 0;
        std::string name;
        uint16_t id = 0;
        std::string reply = Reply(query, static_cast<size_t>(n), &delay_ms, &name, &id);
        if (reply.empty()) continue;
        Waiting(name, id, ntohs(from.sin_port));
        due.push_back(
            Due{Clock::now() + std::chrono::milliseconds(delay_ms), p.fd, from, std::move(reply), name, id});
      }
    }
  }

  TempDir dir_;
  std::vector<UniqueFd> sockets_;
  std::vector<std::string> bound_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> queries_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;                        // by name (lower case)
  std::map<std::string, std::set<uint16_t>> asked_;              // the ids of each name's queries
  std::map<std::string, std::map<uint16_t, uint16_t>> waiting_;  // its look-ups waiting: id, asking port
  std::map<std::string, size_t> most_waiting_;                   // the most of them at one time
  bool ok_ = false;
};

}  // namespace zqtest
