// zq_splice_relay: the floors of bench/daemon_backup_bench.sh, what moving
// the stream between the agent's pipe and a TCP socket costs at least: the
// agent started the way the job runner starts it (its stream on a pipe, the
// pipe as large as an unprivileged program may make it), and the bytes moved
// between that pipe and the socket with splice(2) alone, in blocking calls as
// large as the pipe, or with reads and writes alone, in blocking calls of up
// to 1 MiB through one buffer, with nothing looked at on the way. And the
// server's end of that socket, for the other side of the veth pair.
//
//   zq_splice_relay send HOST PORT AGENT [ARG]...
//       connects to HOST:PORT, starts AGENT with its standard output on the
//       pipe (standard input /dev/null) and splices the pipe into the socket
//       until the agent's output ends (a backup);
//   zq_splice_relay receive HOST PORT AGENT [ARG]...
//       connects to HOST:PORT, starts AGENT with its standard input on the
//       pipe and splices the socket into the pipe until the server closes (a
//       restore); the agent then sees the end of its input;
//   zq_splice_relay send-rw|receive-rw HOST PORT AGENT [ARG]...
//       the same with reads and writes of up to 1 MiB in place of splice;
//   zq_splice_relay sink HOST PORT-FILE FILE
//       listens on HOST (a port of the kernel's choice, written into
//       PORT-FILE once it listens), accepts one connection and writes what
//       arrives into FILE;
//   zq_splice_relay source HOST PORT-FILE FILE
//       the same, and sends FILE on the connection (sendfile), then closes.
//
// send and receive end by writing the relay's own CPU time (user + system
// clock ticks from /proc/self/stat, the agent's excluded) on standard output,
// once the agent has ended: what a sampler of /proc/<pid>/stat would read
// last. Exit status 0 when the whole stream moved and the agent ended with 0;
// 1 otherwise (with a line on standard error); 2 for a usage error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fd.h"

extern char** environ;

namespace {

constexpr int kDefaultPipeMax = 1 << 20;
constexpr size_t kSinkBuffer = 1 << 20;
constexpr size_t kRelayPiece = 1 << 20;

int Fail(const char* what) {
  fprintf(stderr, "zq_splice_relay: %s: %s\n", what, strerror(errno));
  return 1;
}

bool Address(const char* host, int port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

// The largest pipe an unprivileged program may ask for
// (/proc/sys/fs/pipe-max-size; 1 MiB when that cannot be read).
int PipeMaxSize() {
  FilePtr f(fopen("/proc/sys/fs/pipe-max-size", "re"));
  long size = 0;
  if (!f || fscanf(f.get(), "%ld", &size) != 1 || size <= 0 || size > (1L << 30)) return kDefaultPipeMax;
  return static_cast<int>(size);
}

// The agent with one end of the pipe as its standard output (sending) or
// standard input (receiving); /dev/null takes the other of the two. Its pid,
// or -1 with errno set.
pid_t StartAgent(char** argv, int pipe_end, bool sending) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  const int other = sending ? STDIN_FILENO : STDOUT_FILENO;
  int rc = posix_spawn_file_actions_adddup2(&actions, pipe_end, sending ? STDOUT_FILENO : STDIN_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_addopen(&actions, other, "/dev/null", sending ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// This process's user + system clock ticks (/proc/self/stat), -1 when they
// cannot be read.
long long OwnTicks() {
  FilePtr f(fopen("/proc/self/stat", "re"));
  char line[1024];
  if (!f || fgets(line, sizeof line, f.get()) == nullptr) return -1;
  // After the command name: state (field 3) ... utime (14), stime (15).
  const char* p = strrchr(line, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr ||
      sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return static_cast<long long>(utime + stime);
}

// Moves everything from in to out with splice(2), in pieces of up to piece
// bytes, until in ends. Returns the bytes moved, or -1 with errno set.
long long SpliceAll(int in, int out, size_t piece) {
  long long moved = 0;
  for (;;) {
    const ssize_t n = splice(in, nullptr, out, nullptr, piece, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return moved;
    moved += n;
  }
}

// Moves everything from in to out with reads of up to piece bytes into one
// buffer, each written whole, until in ends. Returns the bytes moved, or -1
// with errno set.
long long CopyAll(int in, int out, size_t piece) {
  std::vector<char> buf(piece);
  long long moved = 0;
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return moved;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) return -1;
    moved += n;
  }
}

int Relay(bool sending, bool by_splice, const char* host, int port, char** agent) {
  sockaddr_in to;
  if (!Address(host, port, &to)) {
    fprintf(stderr, "zq_splice_relay: not an IPv4 address: %s\n", host);
    return 2;
  }
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Fail("socket");
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return Fail("connect");

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Fail("pipe");
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  const int size = PipeMaxSize();
  if (fcntl(ends[0], F_SETPIPE_SZ, size) < 0) return Fail("F_SETPIPE_SZ");
  const int piece = fcntl(ends[0], F_GETPIPE_SZ);
  if (piece <= 0) return Fail("F_GETPIPE_SZ");

  const pid_t pid = StartAgent(agent, sending ? write_end.get() : read_end.get(), sending);
  if (pid < 0) return Fail(agent[0]);
  auto move_all = [&](int in, int out) {
    return by_splice ? SpliceAll(in, out, static_cast<size_t>(piece)) : CopyAll(in, out, kRelayPiece);
  };
  long long moved;
  if (sending) {
    write_end.reset();
    moved = move_all(read_end.get(), sock.get());
  } else {
    read_end.reset();
    moved = move_all(sock.get(), write_end.get());
    write_end.reset();
  }
  const int splice_error = errno;
  if (moved >= 0 && sending && shutdown(sock.get(), SHUT_WR) != 0) return Fail("shutdown");
  if (moved < 0) kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("waitpid");
  }
  if (moved < 0) {
    errno = splice_error;
    return Fail(by_splice ? "splice" : "read or write");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "zq_splice_relay: the agent ended with wait status 0x%x\n",
            static_cast<unsigned>(status));
    return 1;
  }
  if (sending) {
    // The server's end closes once it has every byte.
    char byte;
    while (read(sock.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
  const long long ticks = OwnTicks();
  if (ticks < 0) return Fail("/proc/self/stat");
  printf("%lld\n", ticks);
  return fflush(stdout) == 0 ? 0 : Fail("standard output");
}

// The server's end: one connection on a port of the kernel's choice.
int Serve(bool sink, const char* host, const char* port_file, const char* path) {
  sockaddr_in at;
  if (!Address(host, 0, &at)) {
    fprintf(stderr, "zq_splice_relay: not an IPv4 address: %s\n", host);
    return 2;
  }
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return Fail("socket");
  socklen_t length = sizeof at;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return Fail("listen");
  UniqueFd file(sink ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                     : open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return Fail(path);
  {
    // Written whole under another name, then renamed: the waiting bench
    // never reads half a number.
    const std::string temp = std::string(port_file) + ".new";
    FilePtr f(fopen(temp.c_str(), "we"));
    if (!f || fprintf(f.get(), "%d\n", ntohs(at.sin_port)) < 0 || fflush(f.get()) != 0)
      return Fail(port_file);
    f.reset();
    if (rename(temp.c_str(), port_file) != 0) return Fail(port_file);
  }
  UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn) return Fail("accept");
  listener.reset();
  if (sink) {
    std::vector<char> buf(kSinkBuffer);
    for (;;) {
      const ssize_t n = read(conn.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("read");
      if (n == 0) break;
      if (!WriteAll(file.get(), buf.data(), static_cast<size_t>(n))) return Fail(path);
    }
    if (file.Close() != 0) return Fail(path);
    return 0;
  }
  struct stat st;
  if (fstat(file.get(), &st) != 0) return Fail(path);
  off_t offset = 0;
  while (offset < st.st_size) {
    const ssize_t n = sendfile(conn.get(), file.get(), &offset, static_cast<size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("sendfile");
  }
  return 0;
}

int Usage() {
  fprintf(stderr,
          "usage: zq_splice_relay send|receive|send-rw|receive-rw HOST PORT AGENT [ARG]...\n"
          "       zq_splice_relay sink|source HOST PORT-FILE FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 5) return Usage();
  const std::string mode = argv[1];
  if (mode == "send" || mode == "receive")
    return Relay(mode == "send", true, argv[2], atoi(argv[3]), argv + 4);
  if (mode == "send-rw" || mode == "receive-rw")
    return Relay(mode == "send-rw", false, argv[2], atoi(argv[3]), argv + 4);
  if (argc == 5 && (mode == "sink" || mode == "source"))
    return Serve(mode == "sink", argv[2], argv[3], argv[4]);
  return Usage();
}
