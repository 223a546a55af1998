// Runs a line-mode terminal procedure in a child process whose standard
// input and output are pipes or a pseudo-terminal, and collects what it
// wrote, its result and its exit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/fd.h"

namespace termtest {

struct ChildRun {
  std::string out;     // bytes written on stdout (and the echo, on a pty)
  std::string err;     // bytes written on stderr (pipes only)
  std::string result;  // what the procedure returned
  bool exited = false;
  bool saw_raw = false;  // a raw_mode step matched; raw holds the settings it saw
  termios raw{};
};

// Reads fd until end of file or error.
inline std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// The child half: runs fn, sends its result on result_fd and ends.
[[noreturn]] inline void ChildMain(const std::function<std::string()>& fn, int result_fd) {
  std::string r = fn();
  fflush(stdout);
  fflush(stderr);
  WriteAll(result_fd, r);
  _exit(0);
}

// fn runs with stdin reading `input` from a pipe (closed after it, at most
// 60000 bytes) and stdout
// and stderr going to pipes.
inline ChildRun RunPiped(const std::function<std::string()>& fn, const std::string& input = "") {
  int in[2], out[2], err[2], res[2];
  ChildRun run;
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(res, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  // All input is in the pipe before the child starts, so that a procedure
  // that drops pending input sees all of it as typed ahead.
  if (input.size() > 60000) {
    ADD_FAILURE() << "input larger than a pipe holds";
    return run;
  }
  WriteAll(in[1], input);
  close(in[1]);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], out[0], out[1], err[0], err[1], res[0]}) close(fd);
    ChildMain(fn, res[1]);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(res[1]);
  run.out = Drain(out[0]);
  run.err = Drain(err[0]);
  run.result = Drain(res[0]);
  close(out[0]);
  close(err[0]);
  close(res[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// One step of a pty conversation: wait until the output holds `wait_for`
// (searched from where the previous wait matched), or, with raw_mode, until
// the terminal has left canonical mode (on Linux the master reports the
// settings of the terminal side); then send `send`.
struct PtyStep {
  std::string wait_for;
  std::string send;
  bool raw_mode = false;
};

// fn runs on a pseudo-terminal (stdin, stdout and stderr); the steps drive
// it. Fails the test when a wait takes longer than 10 seconds.
inline ChildRun RunPty(const std::function<std::string()>& fn, const std::vector<PtyStep>& steps) {
  ChildRun run;
  int res[2];
  if (pipe2(res, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  int master = -1;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty";
    return run;
  }
  if (pid == 0) {
    close(res[0]);
    ChildMain(fn, res[1]);
  }
  close(res[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);

  size_t matched = 0;
  auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
  // Reads what is there within ms milliseconds; false once the child side is closed.
  auto pump = [&](int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    run.out.append(buf, static_cast<size_t>(n));
    return true;
  };
  bool open = true;
  for (const PtyStep& step : steps) {
    auto until = deadline();
    for (;;) {
      if (step.raw_mode) {
        termios t;
        if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) {
          run.saw_raw = true;
          run.raw = t;
          break;
        }
        open = pump(1) && open;
      } else {
        size_t at = run.out.find(step.wait_for, matched);
        if (at != std::string::npos) {
          matched = at + step.wait_for.size();
          break;
        }
        open = pump(50) && open;
      }
      if (!open || std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "waiting for \"" << step.wait_for << "\" (raw " << step.raw_mode << "); output so far: "
                      << run.out;
        kill(pid, SIGKILL);
        break;
      }
    }
    if (!step.send.empty()) WriteAll(master, step.send);
  }
  auto until = deadline();
  while (open) {
    open = pump(50);
    if (open && std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the child did not end; output: " << run.out;
      kill(pid, SIGKILL);
      break;
    }
  }
  close(master);
  run.result = Drain(res[0]);
  close(res[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace termtest
