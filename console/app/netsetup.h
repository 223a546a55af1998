// Network set-up of the recovery console: the loopback, the search for an
// interface over which the backup server answers, the default route and the
// connection test, all from the client's CCB section.
//
// The configuration runs the system's network tools through the shell
// ("ifconfig", "route", "ping", "ethtool", "mii-tool", found in PATH) with
// their output discarded; a tool fails when its exit status is not 0. Every
// value from the CCB goes onto a command line as one quoted shell word, and
// addresses are checked as dotted IPv4 addresses (inet_pton) first. Log
// lines go to the console log at level 0 unless said otherwise.
// Process-wide state, single-threaded.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Interface names, searched in this order.
inline constexpr int kInterfaceNameCount = 25;
extern const char* const g_interface_names[kInterfaceNameCount];
// The interfaces the last search found, in the order above: at most 20
// names of at most 19 characters.
inline constexpr int kMaxFoundInterfaces = 20;
extern char g_found_interfaces[kMaxFoundInterfaces][20];
extern int g_found_interface_count;

// Which fields of a NetInterface are set.
enum : uint32_t {
  NET_ADDRESS = 0x1,
  NET_NETMASK = 0x2,
  NET_BROADCAST = 0x4,
  NET_NETWORK = 0x8,
};
// One interface's configuration.
struct NetInterface {
  char name[20] = {};
  uint32_t flags = 0;
  in_addr address{}, netmask{}, broadcast{}, network{};
};

// What the network needs beyond an interface.
enum : uint32_t {
  NET_DEFAULT_ROUTE = 0x1,
  NET_HOST_NAME = 0x2,
  NET_DOMAIN = 0x4,
};
struct NetSettings {
  uint32_t flags = 0;
  std::string gateway;
  std::string host_name;
  std::string domain;
};

// 1 after a default route was added for the interface being tried; 0 before
// each interface.
extern int g_route_added;
// The network driver that the driver loader recorded last (empty: none);
// configure_network writes it to "_NetCfg".
extern char g_net_driver[64];

// 1 when the kernel knows the interface (SIOCGIFFLAGS on a datagram socket
// succeeds), 0 when not; 1 also when no socket can be made (logged).
int interface_exists(const char* name);
// Fills g_found_interfaces with every listed interface that exists (at most
// 20) and returns their number; with take_down 1 each is also taken down
// and its default route deleted.
int find_interfaces(int take_down);
// The broadcast address of the address and netmask ("%d.%d.%d.%d": each
// octet of the address OR the inverted octet of the netmask), and the
// class-A network of the address ("%d.0.0.0"). The texts live until the
// next call of the same function; "" when a text is no dotted IPv4 address.
const char* broadcast_address(const char* address, const char* netmask);
const char* class_a_network(const char* address);

// "ifconfig NAME ADDRESS netmask MASK broadcast BCAST": 0 (followed by the
// settling wait for every interface but the loopback), 1 on failure.
int configure_interface(const NetInterface& interface);
// The loopback "lo" with 127.0.0.1/255.0.0.0: 0, or -1.
int configure_loopback(void);
// The default route through the CCB's "GatewayIp" and the interface, when
// the settings want one: 0 (g_route_added 1), or 1 when the route could not
// be added.
int add_default_route(const NetSettings& settings, const char* interface);
// "ping -c 50" of the CCB's "ZqServerIP": 0 when it answers, else -1.
int ping_server_by_ip(void);
// Takes the interface down (and, with with_route, deletes its default route).
void take_interface_down(const char* name, int with_route);
// "ifconfig NAME up": 0, or -1.
int bring_interface_up(const char* name);
// Asks the interface to autonegotiate (ethtool, else mii-tool -r); logs a
// failure.
void force_autonegotiation(const char* name);

// Brings the network up: the loopback, then the interface search with the
// given host name and address (both may be NULL: the system's host name and
// the CCB's "HostIp"), the default route when the CCB names a gateway, and
// "_NetCfg" when a network driver was loaded. 0, or -1 when the host name or
// its address cannot be found.
int configure_network(const char* host, const char* address);
// The interface search: every listed interface is taken down; then each
// found interface in turn is configured with the common address and tested
// against the server (ping of "ZqServerIP", else a client connection to
// "ZqServer") until one reaches it, which is recorded as "NetAdapter" and
// left up; the others are left down. With no "ZqServer" no interface is
// tested and each stays configured. 0, also when no interface reached the
// server; -1 when the host name or its address cannot be found.
int try_interfaces(NetInterface* interface, NetSettings* settings);
