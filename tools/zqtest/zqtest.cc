// zqtest: checks that a backup server's name resolves and that the client
// daemon's control port (1743) accepts a TCP connection.
//
//   zqtest host
// Exit status: 0 connected, 1 no argument, 2 the name does not resolve,
// 3 five attempts failed.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kControlPort = 1743;
constexpr int kAttempts = 5;
constexpr unsigned kRetrySeconds = 2;

// Owns a socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    struct hostent* he = gethostbyname(argv[1]);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr ||
        he->h_length != static_cast<int>(sizeof(struct in_addr))) {
      fputs("gethostbyname() failed!\n", stdout);
      return 2;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kControlPort);
    memcpy(&addr.sin_addr, he->h_addr_list[0], sizeof addr.sin_addr);

    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() >= 0 && connect(s.fd(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
      return 0;  // the connection closes with the program
    }
    printf("Failed attempt %d!\n", attempt);
    fflush(stdout);
    sleep(kRetrySeconds);
  }
  return 3;
}
