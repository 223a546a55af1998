// Name servers that never answer, for the resolver of the test process and
// of every program it starts: inside testing/nsrun's private mount namespace
// a resolv.conf of the test's own is bound over /etc/resolv.conf, naming
// loopback addresses where UDP sockets of this object are bound; a thread
// reads every query and answers none, so that each query runs into the
// resolver's time-out (glibc: 5 seconds per server and attempt, 2 attempts)
// rather than failing at once. /etc/hosts is bound over too (localhost
// alone), and /etc/nsswitch.conf asks the hosts file first, then the name
// servers, so that every other name and address goes to the silent servers
// whatever the machine's files say (SetHosts adds names to the hosts file).
// Undone when the object goes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
  // The queries received so far (none answered).
  long queries() const { return queries_; }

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

  void Serve() {
    std::vector<pollfd> polls;
    for (const UniqueFd& fd : sockets_) polls.push_back(pollfd{fd.get(), POLLIN, 0});
    while (!stop_) {
      if (poll(polls.data(), polls.size(), 20) <= 0) continue;
      for (const pollfd& p : polls) {
        char query[4096];
        if ((p.revents & POLLIN) != 0 && recv(p.fd, query, sizeof query, MSG_DONTWAIT) > 0) ++queries_;
      }
    }
  }

  TempDir dir_;
  std::vector<UniqueFd> sockets_;
  std::vector<std::string> bound_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> queries_{0};
  bool ok_ = false;
};

}  // namespace zqtest
