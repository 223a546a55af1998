// Addresses of the control socket, and the one call with which a client
// program connects to a server.
#include <arpa/inet.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/session/session.h"
#include "protocol/channel.h"
#include "protocol/chan_util.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/ssl_layer.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

// Turns either end of the control socket into dotted IPv4 text and opens a client session to a
// server. GetPeerName and GetSockName choose the end, GetSocketAddress reduces its address to
// IPv4, and FormSockAddr writes the text, for which the caller provides 16 bytes. Quick_connect
// works through State: it resets the session fields, chooses SSL, puts the server's address into
// Remote_ip, turns to client direction and only then opens the channel.
int FormSockAddr(const in_addr* address, char* text) {
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, address, dotted, sizeof dotted);
  memcpy(text, dotted, strlen(dotted) + 1);
  log_printf(3, "%s:%d: FormSockAddr: Inet=%s\n", HERE, text);
  return 0;
}

// Gives -1 for an address that has no IPv4 form, and leaves out untouched in that case.
int SocketIPv4Address(const sockaddr_storage* address, in_addr* out) {
  if (address->ss_family == AF_INET) {
    *out = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return 0;
  }
  if (address->ss_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      // The last four bytes of a mapped address are the IPv4 address, already in network order, so
      // they are copied without htonl; the loopback constant below is in host order and needs it.
      memcpy(&out->s_addr, a6->sin6_addr.s6_addr + 12, 4);
      return 0;
    }
    if (IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr)) {
      out->s_addr = htonl(INADDR_LOOPBACK);
      return 0;
    }
  }
  return -1;
}

int GetSocketAddress(char* text, int which) {
  const char* name = which == 1 ? "GetPeerName" : "GetSockName";
  NameGuard scope(name);
  errno = 0;
  net_errno = 0;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int fd = channel.Control_fd;
  int status = which == 1 ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                          : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The logging that follows may change errno, so the socket call's value is kept and put back for
  // the failure message.
  const int saved = errno;
  log_printf(3, "%s:%d: %s: Socket=%ld Status=%ld:", HERE, name, static_cast<long>(fd),
             static_cast<long>(status));
  LogErrno(3);
  in_addr ipv4{};
  // A socket call that worked still counts as failed when its address can't be expressed as IPv4;
  // errno then says EAFNOSUPPORT, and text is not written.
  if (status == 0 && SocketIPv4Address(&address, &ipv4) != 0) {
    status = -1;
    errno = EAFNOSUPPORT;
  } else {
    errno = saved;
  }
  if (status != 0) {
    log_printf(0, "%s:%d: %s: failed (errno=%ld) %s\n", HERE, name, static_cast<long>(errno),
               strerror(errno));
    return -1;
  }
  FormSockAddr(&ipv4, text);
  return 0;
}

int GetPeerName(char* text) { return GetSocketAddress(text, 1); }
int GetSockName(char* text) { return GetSocketAddress(text, 0); }

namespace {

// Resolves the name to a dotted IPv4 address (16 bytes). The resolver's
// error code, 0 on success.
int ResolveName(const char* host, char* dotted) {
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int r = getaddrinfo(host, nullptr, &hints, &found);
  // An empty result without an error becomes EAI_NONAME, so that 0 means an address was found.
  if (r != 0 || found == nullptr) return r != 0 ? r : EAI_NONAME;
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, dotted, INET_ADDRSTRLEN);
  freeaddrinfo(found);
  return 0;
}

}  // namespace

int Quick_connect(const char* host) {
  NameGuard scope("Quick_connect");
  const char* proc = dbproc_name();
  if (State.Session_state == CS_CHANNEL_OPEN) return 0;
  log_printf(2, "%s: Opening connection.\n", proc);
  State.Channels_to_open = OPEN_BOTH;
  State.Action = 0;
  State.Direction = DIR_SERVER;
  // With the state cleared, Make_client finds no open channel to close.
  State.Session_state = 0;
  net_errno = 0;
  State.Message[0] = '\0';
  const char* name = host != nullptr ? host : "";
  if (ChooseClientSsl(name, proc) != 0) return -1;

  bool failed = false;
  if (IsNumericHost(name) && name[0] != '\0') {
    StrNCopy(State.Remote_ip, name, 17);
  } else {
    char dotted[INET_ADDRSTRLEN] = "";
    int code = ResolveName(name, dotted);
    if (code != 0) {
      log_printf(3, "Host Not Found (%d) retry after reloading Resolver files\n", code);
      // A long-running process may hold outdated resolver settings, so they are reloaded and the
      // lookup is tried once more.
      res_init();
      code = ResolveName(name, dotted);
      if (code != 0) log_printf(1, "Host Not Found (%d) after reloading Resolver files\n", code);
    }
    if (code != 0) {
      snprintf(State.Message, sizeof State.Message, "%s: Unable to find client name", proc);
      failed = true;
    } else {
      StrNCopy(State.Remote_ip, dotted, 17);
    }
  }
  if (!failed) {
    FreeFields();
    Make_client();
    log_printf(2, "%s: Cur_state=%ld\n", proc, static_cast<long>(State.Session_state));
    if (State.Session_state != CS_CHANNEL_OPEN) {
      State.Channel_handle = Vwn_init_open("DORIR", 0, State.Channels_to_open, name);
      if (State.Channel_handle < 0) {
        const std::string reason = std::string(proc) + ": " + State.Error_text;
        // Replaces the waiting text that Make_client put into State.Message.
        StrNCopy(State.Message, reason.c_str(), static_cast<int>(sizeof State.Message) - 1);
        failed = true;
      }
    }
  }
  if (!failed) return 0;
  iFlds.F76_Message = State.Message;
  // This acts only in client direction. After a failed lookup Make_client has not run, the
  // direction is still DIR_SERVER, and the call returns at once.
  Close_client();
  return -1;
}
