// The network side of the operating-system layer, beyond what the machine
// description calls (oslayer.h): the reader of the kernel's IPv4 route list
// and the address texts.
#pragma once

#include <sys/socket.h>

#include <string>

#include "mdconfig/bmconfig.h"

inline constexpr const char* kProcRoutePath = "/proc/net/route";
// The interface list is fetched once into a buffer of this size.
inline constexpr size_t kIfConfBufferSize = 2048;

// One line of the route list after its heading: destination, gateway, flags
// and mask (hexadecimal; the addresses in network byte order) become the
// record's dotted texts and route flags. False when the line does not give
// the four fields.
bool ParseRouteLine(const std::string& line, bmroute* r);

// The dotted text of the IPv4 address field of a socket address of family
// 0, AF_INET or AF_INET6, in a static 64-byte buffer (valid until the next
// call). Any other family: "Unknown address family %d %s\n" on stderr and
// the buffer's previous text.
const char* OSAddrToText(const struct sockaddr* addr);

// A diagnostic listing of the interfaces on stderr: their number, then per
// interface its index, "NAME: %s ADDR: %s" and whether it is up. 0, or -1
// without a socket, -2 to -5 when a step of the listing fails.
int OSListInterfaces();

// Forgets which interfaces were applied: the next OSApplyNetworkConfig is
// the first of a run again (it configures the kernel interface "eth0").
void ResetNetworkApply();
