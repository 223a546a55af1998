// The network side of the operating-system layer: the IPv4 interfaces and
// routes of the running kernel, and the apply steps that configure an
// interface and add a default route.
#include "mdconfig/net_linux.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/filesys_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/programs.h"
#include "runtime/fd.h"

namespace {

// Reads IPv4 interfaces with socket ioctls and routes from a text table, and brings such records
// back into the kernel. The walks keep their state in file-level variables, so one interface walk
// and one route walk can be open at a time, and each must be opened before its first record is
// fetched. Applying an interface uses a socket of its own and checks the texts before sending
// requests, while a route goes out through the external route command.
constexpr const char* kModule = "net_linux";

// The open interface walk: the socket and the fetched list.
UniqueFd g_net_socket;
std::vector<uint8_t> g_ifconf;  // empty: no list
// Bytes the kernel filled, not the buffer's size. With no interfaces it is 0 while g_ifconf stays
// non-empty, so an empty list ends quietly instead of being reported as a missing one.
size_t g_ifconf_len = 0;
size_t g_ifconf_pos = 0;

FilePtr g_routes;

// Whether an interface was applied in this run yet.
bool g_applied_first = false;

// A whole hexadecimal word as an unsigned 32-bit number.
bool ScanHex32(const std::string& word, uint32_t* value) {
  // Eight digits are the most that fit 32 bits, so the conversion below cannot overflow. Checking
  // the digits first refuses a sign, a blank or a 0x prefix, which strtoul would accept.
  if (word.empty() || word.size() > 8) return false;
  for (char c : word) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  *value = static_cast<uint32_t>(strtoul(word.c_str(), nullptr, 16));
  return true;
}

// Takes the address as it lies in memory, in network byte order. On a little-endian machine the
// number 0x0101A8C0 has the bytes C0 A8 01 01 and gives 192.168.1.1.
std::string Dotted(uint32_t s_addr) {
  struct in_addr a;
  a.s_addr = s_addr;
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// The interface name of a request, at most IFNAMSIZ - 1 characters.
std::string IfName(const struct ifreq& r) { return std::string(r.ifr_name, strnlen(r.ifr_name, IFNAMSIZ)); }

// One interface request, "<step> failed" (perror) and "OSGetNetEnt: <step>
// on %s failed!?\n" on failure.
bool IfRequest(int fd, unsigned long request, struct ifreq* r, const char* step, const char* perror_text) {
  if (ioctl(fd, request, r) == 0) return true;
  // perror runs first because the fprintf after it may change errno.
  if (perror_text != nullptr) perror(perror_text);
  fprintf(stderr, "OSGetNetEnt: %s on %s failed!?\n", step, IfName(*r).c_str());
  return false;
}

// Puts the dotted text as an IPv4 socket address into the request; false
// when it is not exactly a dotted quad (inet_aton would also take "1.2.3.4
// anything").
bool SetAddress(struct ifreq* r, const std::string& text) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  if (inet_pton(AF_INET, text.c_str(), &sin.sin_addr) != 1) return false;
  // The address, netmask and broadcast fields of ifreq share one union, so filling ifr_addr serves
  // the three address requests of OSApplyNetworkConfig alike.
  memcpy(&r->ifr_addr, &sin, sizeof sin);
  return true;
}

}  // namespace

// ---- Addresses ----------------------------------------------------------------------------------

const char* OSAddrToText(const struct sockaddr* addr) {
  static char text[64];
  int family = addr->sa_family;
  if (family != 0 && family != AF_INET && family != AF_INET6) {
    fprintf(stderr, "Unknown address family %d %s\n", family, text);
    return text;
  }
  struct sockaddr_in sin;
  memcpy(&sin, addr, sizeof sin);
  snprintf(text, sizeof text, "%s", Dotted(sin.sin_addr.s_addr).c_str());
  return text;
}

// ---- Interfaces ---------------------------------------------------------------------------------

void OSSetNetEnt() {
  g_ifconf.clear();
  g_ifconf_len = 0;
  g_ifconf_pos = 0;
  // The socket stays open after the list is fetched, since OSGetNetEnt sends its per-interface
  // queries through it. After a failed fetch g_ifconf stays empty.
  g_net_socket.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!g_net_socket) {
    fputs("Failed to open a socket for AF_INET\n", stderr);
    return;
  }
  std::vector<uint8_t> buffer(kIfConfBufferSize, 0);
  struct ifconf ifc;
  ifc.ifc_len = static_cast<int>(buffer.size());
  ifc.ifc_buf = reinterpret_cast<char*>(buffer.data());
  if (ioctl(g_net_socket.get(), SIOCGIFCONF, &ifc) != 0 || ifc.ifc_len < 0) {
    fputs("OSGetNetEnt: SIOCGIFCONF failed!?\n", stderr);
    return;
  }
  g_ifconf = std::move(buffer);
  g_ifconf_len = static_cast<size_t>(ifc.ifc_len);
}

int OSGetNetEnt(bmconfig*, network* n) {
  if (g_ifconf.empty()) {
    fputs("No buffer found for reading interface info\n", stderr);
    return 0;
  }
  // The kernel writes whole requests of the size of this platform's
  // struct ifreq.
  while (g_ifconf_pos + sizeof(struct ifreq) <= g_ifconf_len) {
    struct ifreq entry;
    memcpy(&entry, g_ifconf.data() + g_ifconf_pos, sizeof entry);
    g_ifconf_pos += sizeof entry;
    int family = entry.ifr_addr.sa_family;
    if (family == 0 || family == AF_INET6) continue;
    int fd = g_net_socket.get();
    n->name = IfName(entry);
    n->address = OSAddrToText(&entry.ifr_addr);
    // Each query overwrites the union that holds the address, so each starts from a fresh copy of
    // the entry. A failed query returns 0, the same answer as the end of the list, which stops a
    // loop such as Enumerate.
    struct ifreq r = entry;
    if (!IfRequest(fd, SIOCGIFNETMASK, &r, "SIOCGIFNETMASK", "SIOCGIFNETMASK failed")) return 0;
    n->mask = OSAddrToText(&r.ifr_netmask);
    r = entry;
    if (!IfRequest(fd, SIOCGIFFLAGS, &r, "SIOCGIFFLAGS", nullptr)) return 0;
    int16_t flags = r.ifr_flags;
    // The 16 flag bits are widened with their sign and kept in network byte order: 0x1043 is
    // stored as the bytes 00 00 10 43.
    n->if_flags = htonl(static_cast<uint32_t>(static_cast<int32_t>(flags)));
    // Stays empty for an interface without IFF_BROADCAST, and OSApplyNetworkConfig then sends no
    // broadcast request.
    n->broadcast = "";
    if (flags & IFF_BROADCAST) {
      r = entry;
      if (!IfRequest(fd, SIOCGIFBRDADDR, &r, "SIOCGIFBRDADDR", "SIOCGIFBRDADDR failed")) return 0;
      n->broadcast = OSAddrToText(&r.ifr_broadaddr);
    }
    return 1;
  }
  return 0;
}

void OSEndNetEnt() {
  g_ifconf.clear();
  g_ifconf_len = 0;
  g_ifconf_pos = 0;
  g_net_socket.reset();
}

// Works on its own socket and buffer, so it leaves an open OSSetNetEnt walk where it was.
int OSListInterfaces() {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    perror("socket()");
    return -1;
  }
  std::vector<uint8_t> buffer(128, 0);
  struct ifconf ifc;
  for (;;) {
    ifc.ifc_len = static_cast<int>(buffer.size());
    ifc.ifc_buf = reinterpret_cast<char*>(buffer.data());
    if (ioctl(fd.get(), SIOCGIFCONF, &ifc) != 0) {
      perror("ioctl(SIOCGIFCONF)");
      return -3;
    }
    if (ifc.ifc_len >= 0 && static_cast<size_t>(ifc.ifc_len) + 32 <= buffer.size()) break;
    if (buffer.size() >= (size_t{1} << 24)) {
      fputs("p_ifc.buf = realloc() failed\n", stderr);
      return -2;
    }
    buffer.assign(buffer.size() * 2, 0);
  }
  size_t count = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
  fprintf(stderr, "Interfaces: %zu\n", count);
  for (size_t i = 0; i < count; i++) {
    struct ifreq entry;
    memcpy(&entry, buffer.data() + i * sizeof entry, sizeof entry);
    if (entry.ifr_addr.sa_family != AF_INET) {
      fprintf(stderr, "%s is not AF_INET (%d) - SKIP\n", IfName(entry).c_str(), entry.ifr_addr.sa_family);
      continue;
    }
    fprintf(stderr, "%zu: NAME: %s ADDR: %s", i, IfName(entry).c_str(), OSAddrToText(&entry.ifr_addr));
    struct ifreq r = entry;
    if (ioctl(fd.get(), SIOCGIFFLAGS, &r) != 0) {
      fputc('\n', stderr);
      perror("ioctl(SIOCGIFFLAGS)");
      return -5;
    }
    fputs((r.ifr_flags & IFF_UP) ? " is UP\n" : " is DOWN\n", stderr);
  }
  return 0;
}

// ---- Routes ----------------------------------------------------------------------------------------

bool ParseRouteLine(const std::string& line, bmroute* r) {
  std::vector<std::string> words = TableWords(line, 8);
  uint32_t destination = 0;
  uint32_t gateway = 0;
  uint32_t flags = 0;
  uint32_t mask = 0;
  if (words.size() < 8 || !ScanHex32(words[1], &destination) || !ScanHex32(words[2], &gateway) ||
      !ScanHex32(words[3], &flags) || !ScanHex32(words[7], &mask)) {
    return false;
  }
  // The record is written only after the four numbers have been scanned, so a bad line leaves it
  // untouched.
  r->destination = Dotted(destination);
  r->gateway = Dotted(gateway);
  r->mask = Dotted(mask);
  r->rt_flags = flags;
  return true;
}

void OSSetRouteEnt() { g_routes = OpenTable(kProcRoutePath, "OSSetRouteEnt", 1); }

int OSGetRouteEnt(bmroute* r) {
  std::string line;
  if (!g_routes || !ReadTableLine(g_routes.get(), &line)) return 0;
  if (!ParseRouteLine(line, r)) {
    fprintf(stderr, "OSGetRouteEnt: Bad line format %s\n", line.c_str());
    return 0;
  }
  return 1;
}

void OSEndRouteEnt() { g_routes.reset(); }

// ---- Apply -----------------------------------------------------------------------------------------

void ResetNetworkApply() { g_applied_first = false; }

int OSApplyNetworkConfig(network* n) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    fputs("Failed to open a socket for AF_ROUTE\n", stderr);
    return 0;
  }
  std::string address = n->address ? *n->address : "";
  fprintf(stderr, "Configuring %s (%s)\n", TextShown(n->name), address.c_str());
  std::string kernel_name;
  if (!g_applied_first) {
    // Set before the dry-run check, so a dry run uses up the eth0 turn as well; ResetNetworkApply
    // gives it back. Later interfaces keep their own names, cut to leave room for the terminator.
    g_applied_first = true;
    kernel_name = "eth0";
    fprintf(stderr, "Reconfigured to %s (%s)\n", kernel_name.c_str(), address.c_str());
  } else {
    kernel_name = n->name ? n->name->substr(0, IFNAMSIZ - 1) : "";
  }
  if (n->owner != nullptr && n->owner->dry_run != 0) return 0;
  if (kernel_name.empty()) {
    fputs("OSApplyNetworkConfig: the interface has no name\n", stderr);
    return -1;
  }
  struct Step {
    unsigned long request;
    const char* name;
    const char* perror_text;
    const Text* text;
  };
  // The address goes first: Linux attaches the mask and broadcast to it and derives defaults for
  // both when it is set, which would replace values sent earlier.
  const Step steps[] = {
      {SIOCSIFADDR, "SIOCSIFADDR", "SIOCSIFADDR failed", &n->address},
      {SIOCSIFBRDADDR, "SIOCSIFBRDADDR ", "SIOCSIFBRDADDR  failed", &n->broadcast},
      {SIOCSIFNETMASK, "SIOCSIFNETMASK", "SIOCSIFNETMASK failed", &n->mask},
  };
  // Every text is checked before the first request, so that a bad one
  // leaves the interface as it was.
  struct ifreq requests[3];
  // Marks the slots of requests that were filled. A skipped one stays uninitialised, so the
  // sending loop must test this before using it.
  bool wanted[3] = {};
  for (size_t i = 0; i < 3; i++) {
    const Step& step = steps[i];
    // An interface without a broadcast address (the loopback) has none to set.
    if (step.request == SIOCSIFBRDADDR && TextEmpty(*step.text)) continue;
    memset(&requests[i], 0, sizeof requests[i]);
    snprintf(requests[i].ifr_name, IFNAMSIZ, "%s", kernel_name.c_str());
    // An absent address or mask becomes an empty text, which inet_pton refuses, so the call ends
    // with -1 before a request is sent.
    if (!SetAddress(&requests[i], step.text->value_or(""))) {
      fprintf(stderr, "OSApplyNetworkConfig: %s of %s is not an IPv4 address\n", TextShown(*step.text),
              kernel_name.c_str());
      return -1;
    }
    wanted[i] = true;
  }
  for (size_t i = 0; i < 3; i++) {
    if (wanted[i] &&
        !IfRequest(fd.get(), steps[i].request, &requests[i], steps[i].name, steps[i].perror_text))
      return -1;
  }
  struct ifreq r;
  memset(&r, 0, sizeof r);
  snprintf(r.ifr_name, IFNAMSIZ, "%s", kernel_name.c_str());
  // Undoes the widening done in OSGetNetEnt: the bytes 00 00 10 43 give 0x1043 again, and the mask
  // drops the copies of the sign bit. The flags go last, once the addresses are in place.
  r.ifr_flags = static_cast<int16_t>(ntohl(n->if_flags) & 0xffff);
  if (!IfRequest(fd.get(), SIOCSIFFLAGS, &r, "SIOCSIFFLAGS", "SIOCSIFFLAGS failed")) return -1;
  return 0;
}

// Only the gateway is used, so whatever record is handed over becomes a default route. Outside a
// dry run its text must be a dotted quad before it becomes a command argument, which keeps out an
// empty text or one starting with a dash.
int OSApplyRouteConfig(bmroute* r) {
  std::string gateway = r->gateway ? *r->gateway : "";
  std::string shown = "route add default gw " + gateway;
  bool dry = r->owner != nullptr && r->owner->dry_run != 0;
  struct in_addr a;
  if (!dry && inet_pton(AF_INET, gateway.c_str(), &a) != 1) {
    fprintf(stderr, "%s\nOSApplyRouteConfig: %s is not an IPv4 address\n", shown.c_str(), gateway.c_str());
    return -1;
  }
  return mdmodel::RunApplyCommand(dry, {"route", "add", "default", "gw", gateway}, shown,
                                  std::string(kModule) + " 277: " + shown);
}
