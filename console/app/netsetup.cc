// Network set-up: interfaces, the default route, the connection test and
// the interface search.
#include "console/app/netsetup.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/console_shell.h"
#include "daemon/session/session.h"
#include "protocol/proto_times.h"
#include "runtime/fd.h"
#include "runtime/process.h"
#include "runtime/strings.h"

// Brings up the network by trying interfaces one after another with the same address until the
// server can be reached. configure_network collects the host name, address and gateway into a
// NetInterface and a NetSettings, and try_interfaces completes them, takes the found interfaces
// down and tests each in turn by ping and then by a client connection. The steps run as shell
// commands whose exit status decides what happens next. The found names and g_route_added are
// shared between these steps, so a search or a route change in the middle of the loop would
// disturb it.
const char* const g_interface_names[kInterfaceNameCount] = {
    "eth0", "eth1",  "eth2",  "eth3",  "eth4",  "eth5",  "eth6",  "eth7", "eth8",
    "eth9", "eth10", "eth11", "eth12", "eth13", "eth14", "eth15", "tr0",  "tr1",
    "tr2",  "plip0", "plip1", "plip2", "fddi0", "fddi1", "fddi2",
};
// A new search resets just the count, so rows at or beyond g_found_interface_count may still hold
// names from an earlier one.
char g_found_interfaces[kMaxFoundInterfaces][20];
int g_found_interface_count = 0;
int g_route_added = 0;
char g_net_driver[64];

namespace {

// Seconds an interface is given to settle after it was configured.
constexpr int kSettleSeconds = 5;
// Echo requests of the connection test.
constexpr int kPingCount = 50;
// Bytes read of the CCB's "HostIp" and "Netmask" here.
constexpr int kAddressKeySize = 128;

// Output of the network tools is discarded.
constexpr char kQuiet[] = " 1>/dev/null 2>&1";

std::string Q(const char* text) { return ShellQuote(text); }

// The dotted IPv4 address of the text, or false.
bool ParseIPv4(const char* text, in_addr* out) {
  // inet_pton gives 0 for malformed text and -1 for an unknown family, so the test must be for
  // exactly 1. It wants all four octets: "10.1" is refused.
  return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void SettlingWait() {
  console_log(0, "Sleeping %d seconds for settings to apply.\n", kSettleSeconds);
  ProtoSleepMs(ProtoScaleSeconds(kSettleSeconds));
}

// The interface tested successfully: it stays up and is recorded.
void UseInterface(const char* name) {
  console_log(0, "Using %s as the network interface to connect to the server.\n", name);
  // A failure to record the adapter is only logged. The interface works, so the search still
  // counts as successful.
  if (ccb_put_text(client_section, "NetAdapter", name) != 0) console_log_errno(g_ccb_path);
  force_autonegotiation(name);
}

// The system's host name, or false (logged).
bool SystemHostName(std::string* out) {
  char name[256] = {};
  // gethostname may leave a truncated name without a terminator. The zeroed buffer and the byte
  // held back guarantee one.
  if (gethostname(name, sizeof name - 1) != 0) {
    console_log_errno("gethostname");
    return false;
  }
  *out = name;
  return true;
}

}  // namespace

int interface_exists(const char* name) {
  // The socket is just a handle for the ioctl, and nothing is sent through it. UniqueFd closes it
  // on every return path.
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    console_log_errno("socket");
    // Without a socket the question cannot be answered, and the name counts as present.
    // find_interfaces would then fill its list with the first 20 names.
    return 1;
  }
  ifreq request{};
  StrNCopy(request.ifr_name, name, IFNAMSIZ - 1);
  // An interface that is down still answers this request, so those that find_interfaces has
  // disabled are found again by a later search.
  return ioctl(sock.get(), SIOCGIFFLAGS, &request) == 0 ? 1 : 0;
}

int find_interfaces(int take_down) {
  g_found_interface_count = 0;
  for (const char* name : g_interface_names) {
    // There are 25 names but 20 rows. Once the list is full the search stops, and interfaces
    // further down are neither listed nor taken down.
    if (g_found_interface_count >= kMaxFoundInterfaces) break;
    if (interface_exists(name) != 1) continue;
    StrNCopy(g_found_interfaces[g_found_interface_count], name, sizeof g_found_interfaces[0] - 1);
    ++g_found_interface_count;
    console_log(3, "Device =  %s\n", name);
    if (take_down != 1) continue;
    // A failure of either command is passed over without a message, and the interface stays in the
    // list.
    if (ConsoleRun("ifconfig " + Q(name) + " down" + kQuiet) == 0) console_log(3, "Disabled %s\n", name);
    if (ConsoleRun("route del default dev " + Q(name) + kQuiet) == 0)
      console_log(3, "Deleted default route for %s\n", name);
  }
  return g_found_interface_count;
}

const char* broadcast_address(const char* address, const char* netmask) {
  // Each of the two functions has its own static buffer, so a broadcast and a network text can be
  // held together. A second call to the same function overwrites the first result.
  static char text[INET_ADDRSTRLEN];
  text[0] = '\0';
  in_addr a{}, m{};
  if (!ParseIPv4(address, &a) || !ParseIPv4(netmask, &m)) return text;
  in_addr b{};
  b.s_addr = a.s_addr | ~m.s_addr;
  StrNCopy(text, Dotted(b).c_str(), sizeof text - 1);
  return text;
}

const char* class_a_network(const char* address) {
  static char text[INET_ADDRSTRLEN];
  text[0] = '\0';
  in_addr a{};
  if (!ParseIPv4(address, &a)) return text;
  snprintf(text, sizeof text, "%d.0.0.0", static_cast<int>(ntohl(a.s_addr) >> 24));
  return text;
}

// The flags are not examined, so the caller must have filled in the name, address, netmask and
// broadcast. The network field is not passed to ifconfig.
int configure_interface(const NetInterface& interface) {
  std::string command = "ifconfig " + Q(interface.name) + " " + Q(Dotted(interface.address).c_str()) +
                        " netmask " + Q(Dotted(interface.netmask).c_str()) + " broadcast " +
                        Q(Dotted(interface.broadcast).c_str()) + kQuiet;
  console_log(0, "%s\n", command.c_str());
  if (ConsoleRun(command) != 0) {
    console_log(0, "Could not configure %s\n", interface.name);
    return 1;
  }
  console_log(0, "Configured the network interface %s\n", interface.name);
  // Just the first two characters are compared, so any name that begins with "lo" skips the wait.
  if (strncmp(interface.name, "lo", 2) != 0) SettlingWait();
  return 0;
}

int configure_loopback(void) {
  NetInterface lo;
  StrNCopy(lo.name, "lo", sizeof lo.name - 1);
  inet_pton(AF_INET, "127.0.0.1", &lo.address);
  inet_pton(AF_INET, "255.0.0.0", &lo.netmask);
  inet_pton(AF_INET, "127.255.255.255", &lo.broadcast);
  inet_pton(AF_INET, "127.0.0.0", &lo.network);
  lo.flags = NET_ADDRESS | NET_NETMASK | NET_BROADCAST | NET_NETWORK;
  return configure_interface(lo) == 0 ? 0 : -1;
}

int add_default_route(const NetSettings& settings, const char* interface) {
  // With no route wanted this is a success, and g_route_added keeps the 0 that try_interfaces gave
  // it.
  if ((settings.flags & NET_DEFAULT_ROUTE) == 0) return 0;
  console_log(0, "Adding Default Route ...\n");
  // The gateway is read from the CCB again. Of the settings, only the flag matters here, not
  // settings.gateway.
  std::string gateway = ccb_text("GatewayIp");
  if (!gateway.empty() && interface != nullptr) {
    in_addr g{};
    if (!ParseIPv4(gateway.c_str(), &g)) {
      console_log(0, "GatewayIp \"%s\" is no IPv4 address\n", gateway.c_str());
      console_log(0, "Could not add default route for this interface\n");
      return 1;
    }
    std::string command = "route add default gw " + Q(gateway.c_str()) + " dev " + Q(interface) + kQuiet;
    if (ConsoleRun(command) != 0) {
      console_log(0, "%s\n", command.c_str());
      console_log(0, "Could not add default route for this interface\n");
      return 1;
    }
  }
  console_log(0, "Successfully added default route\n");
  g_route_added = 1;
  return 0;
}

int ping_server_by_ip(void) {
  std::string server_ip = ccb_text("ZqServerIP");
  if (server_ip.empty()) {
    console_log(0, "No Server IP information found. Cannot configure network.\n");
    return -1;
  }
  in_addr a{};
  if (!ParseIPv4(server_ip.c_str(), &a)) {
    console_log(0, "ZqServerIP \"%s\" is no IPv4 address\n", server_ip.c_str());
    return -1;
  }
  // ping sends one request a second by default, so an interface without an answer can hold up the
  // search for most of a minute. A single reply is enough for exit status 0.
  std::string command =
      "ping -c " + std::to_string(kPingCount) + " " + Q(server_ip.c_str()) + " > /dev/null 2>&1";
  if (ConsoleRun(command) != 0) return -1;
  console_log(0, "Can ping the server with IP\n");
  return 0;
}

void take_interface_down(const char* name, int with_route) {
  console_log(0, "Could not connect to the server with this interface. Trying another one if any. \n");
  if (ConsoleRun("ifconfig " + Q(name) + " down" + kQuiet) == 0)
    console_log(0, "Disabled %s\n", name);
  else
    console_log(0, "Could not disable %s\n", name);
  if (!with_route) return;
  if (ConsoleRun("route del default dev " + Q(name) + kQuiet) == 0)
    console_log(0, "Deleted default route for  %s\n", name);
  else
    console_log(0, "Could not delete default route for %s\n", name);
}

int bring_interface_up(const char* name) {
  if (ConsoleRun("ifconfig " + Q(name) + " up" + kQuiet) == 0) {
    console_log(0, "Interface %s has been brought up\n", name);
    return 0;
  }
  console_log(0, "Could not bring up %s\n", name);
  return -1;
}

void force_autonegotiation(const char* name) {
  if (ConsoleRun("ethtool -s " + Q(name) + " autoneg on" + kQuiet) == 0) return;
  // The fallback names no interface, so it is not limited to the one that was passed in.
  if (ConsoleRun(std::string("mii-tool -r") + kQuiet) == 0) return;
  console_log(0, "Could not force %s to autonegotiate\n", name);
}

int try_interfaces(NetInterface* interface, NetSettings* settings) {
  if (settings->host_name.empty()) {
    std::string name;
    if (!SystemHostName(&name)) return -1;
    size_t dot = name.find('.');
    // With "node1.example.org" the host name becomes "node1" and the domain "example.org". Without
    // a dot, find returns npos and substr takes the whole name.
    settings->host_name = name.substr(0, dot);
    settings->flags |= NET_HOST_NAME;
    if (dot != std::string::npos) {
      settings->domain = name.substr(dot + 1);
      settings->flags |= NET_DOMAIN;
    }
  }
  if ((interface->flags & NET_ADDRESS) == 0) {
    addrinfo hints{};
    // Asking for IPv4 results alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int r = getaddrinfo(settings->host_name.c_str(), nullptr, &hints, &found);
    if (r != 0 || found == nullptr) {
      if (r == EAI_SYSTEM) {
        console_log_errno("gethostbyname");
      } else {
        console_log(0, "gethostbyname: %s: %s\n", settings->host_name.c_str(), gai_strerror(r));
      }
      return -1;
    }
    // The address is copied out before freeaddrinfo releases the list it lies in.
    interface->address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    interface->flags |= NET_ADDRESS;
    freeaddrinfo(found);
  }

  std::string netmask = ccb_text("Netmask", kAddressKeySize);
  console_log(0, "Netmask = %s\n", netmask.c_str());
  std::string address = Dotted(interface->address);
  std::string broadcast = broadcast_address(address.c_str(), netmask.c_str());
  std::string network = class_a_network(address.c_str());
  // This check comes before find_interfaces(1), so a bad netmask ends the search while the
  // existing interfaces are still untouched.
  if (broadcast.empty() || network.empty() || !ParseIPv4(netmask.c_str(), &interface->netmask)) {
    console_log(0, "Netmask \"%s\" is no IPv4 netmask: no interface is configured\n", netmask.c_str());
    return 0;
  }
  inet_pton(AF_INET, broadcast.c_str(), &interface->broadcast);
  inet_pton(AF_INET, network.c_str(), &interface->network);
  interface->flags |= NET_NETMASK | NET_BROADCAST | NET_NETWORK;

  // All found interfaces go down first because they will share one address. With another still up,
  // a test could succeed over the wrong one.
  int found = find_interfaces(1);
  if (found == 0) {
    console_log(1, "Did not find any inteface to connect on. \n");
    console_log(1, "Number of available interfaces = %d\n", -1);
    return 0;
  }
  console_log(1, "Number of available interfaces = %d\n", found);

  for (int i = 0; i < found; ++i) {
    const char* name = g_found_interfaces[i];
    // The flag must describe this interface alone, since it later decides whether a route is
    // deleted along with it.
    g_route_added = 0;
    StrNCopy(interface->name, name, sizeof interface->name - 1);
    if (configure_interface(*interface) != 0) continue;
    if (add_default_route(*settings, name) != 0) {
      take_interface_down(name, 0);
      continue;
    }
    std::string server = ccb_text("ZqServer");
    if (server.empty()) {
      console_log(0, "Recreate the media, since server information is not found on media.\n");
      continue;
    }
    console_log(0, "Now trying to test the connection to the server.\n");
    if (ping_server_by_ip() == 0) {
      UseInterface(name);
      return 0;
    }
    console_log(0, "Could not connect to the server. \n");
    console_log(0, "Retrying \n");
    take_interface_down(name, 1);
    bring_interface_up(name);
    // A server that ignores ping may still accept a client, so a real connection is the second
    // test. It serves as a test only and is closed once the interface is recorded.
    if (Quick_connect(server.c_str()) == 0) {
      UseInterface(name);
      Close_client();
      return 0;
    }
    take_interface_down(name, g_route_added == 1);
  }
  // The result does not tell whether the server was reached. The sign of success is the
  // "NetAdapter" entry, written by UseInterface.
  return 0;
}

int configure_network(const char* host, const char* address) {
  // The result is ignored, so a loopback that cannot be configured does not stop the search.
  configure_loopback();
  NetInterface interface;
  NetSettings settings;
  // A host given without an address leaves NET_ADDRESS unset, and try_interfaces then resolves the
  // name.
  if (host != nullptr) {
    settings.host_name = host;
    settings.flags |= NET_HOST_NAME;
    if (address != nullptr) {
      if (!ParseIPv4(address, &interface.address)) {
        console_log(0, "IpAddress \"%s\" is no IPv4 address\n", address);
        return -1;
      }
      interface.flags |= NET_ADDRESS;
    }
  } else {
    std::string name;
    // If this fails the name stays empty, and try_interfaces asks once more before giving up with
    // -1. A name found here is stored whole, without the split into host and domain made there.
    if (SystemHostName(&name)) {
      settings.host_name = name;
      settings.flags |= NET_HOST_NAME;
    }
    std::string host_ip = ccb_text("HostIp", kAddressKeySize);
    console_log(0, "IpAddress = %s\n", host_ip.empty() ? name.c_str() : host_ip.c_str());
    if (!host_ip.empty()) {
      if (!ParseIPv4(host_ip.c_str(), &interface.address)) {
        console_log(0, "HostIp \"%s\" is no IPv4 address\n", host_ip.c_str());
        return -1;
      }
      interface.flags |= NET_ADDRESS;
    }
  }
  std::string gateway = ccb_text("GatewayIp", kAddressKeySize);
  if (!gateway.empty()) {
    settings.gateway = gateway;
    // This flag is what makes add_default_route act for each interface tried.
    settings.flags |= NET_DEFAULT_ROUTE;
    console_log(1, "User has given Gateway information\n");
  }
  console_log(0, "Gateway = %s\n", gateway.c_str());
  if (try_interfaces(&interface, &settings) == -1) return -1;
  // The driver is recorded even when no interface reached the server, because the search returns 0
  // in that case too.
  if (g_net_driver[0] != '\0') {
    if (ccb_put_text(client_section, "_NetCfg", g_net_driver) != 0) console_log_errno(g_ccb_path);
    console_log(0, "Loaded driver %s\n", g_net_driver);
  }
  return 0;
}
