// The local host's name and address.
#include "runtime/hostnames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/gerror.h"
#include "runtime/logger.h"

namespace {

constexpr int kHostNameSize = 128;  // at most 127 characters

void CopyCut(char* out, int size, const char* text) {
  if (out == nullptr || size < 1) return;
  size_t n = strnlen(text, static_cast<size_t>(size) - 1);
  memmove(out, text, n);
  out[n] = '\0';
}

// The host name into name (kHostNameSize bytes): 0, or -1 (logged).
int HostName(char* name) {
  memset(name, 0, kHostNameSize);
  if (gethostname(name, kHostNameSize - 1) != 0) {
    int err = errno;
    log_printf(0, "Get_localname: gethostname() failed because %s (%ld)\n", strerror(err),
               static_cast<long>(err));
    return -1;
  }
  name[kHostNameSize - 1] = '\0';
  return 0;
}

// The resolver error number (as h_errno gives it) of a getaddrinfo result:
// 1 host not found, 2 try again, 3 non-recoverable, 4 no address; -1 for a
// system error (errno); the getaddrinfo code itself for anything else.
int ResolverErrno(int eai) {
  switch (eai) {
    case EAI_NONAME:
      return 1;  // HOST_NOT_FOUND
    case EAI_AGAIN:
      return 2;  // TRY_AGAIN
    case EAI_FAIL:
      return 3;  // NO_RECOVERY
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return 4;  // NO_DATA
    case EAI_SYSTEM:
      return -1;
    default:
      return eai;
  }
}

}  // namespace

int Get_localname(char* out, int size) {
  char name[kHostNameSize];
  if (HostName(name) != 0) return -1;
  CopyCut(out, size, name);
  return 0;
}

int Get_localaddr(char* out, int size) {
  char name[kHostNameSize];
  if (HostName(name) != 0) return -1;
  CopyCut(out, size, name);

  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int eai = getaddrinfo(name, nullptr, &hints, &found);
  if (eai != 0 || found == nullptr) {
    int number = eai != 0 ? ResolverErrno(eai) : 4;
    log_printf(0,
               "gethostbyname(%s) failed because %s (%d).\nCheck your hostname table or DNS server "
               "configuration\n",
               name, net_error_text(number), number);
    return -1;
  }
  char dotted[INET_ADDRSTRLEN] = "";
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted);
  freeaddrinfo(found);
  CopyCut(out, size, dotted);
  return 0;
}
