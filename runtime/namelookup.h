// Name look-ups that cannot hold a program up: the resolver is asked in a
// copy of the program (childrun::CallInChild), and its answer is waited for
// at most kLookupLimitMs. A name server that does not answer then costs that
// long, not the resolver's own tries (by default 5 seconds per server and
// attempt). The wait goes through childrun::WaitPoll, so that a daemon tends
// its listener meanwhile. In the copy each name server is given at most a
// second per attempt, so that one silent server of several does not use the
// whole limit before the next is asked.
//
// One look-up at a time: a look-up asked for while another waits for its
// answer (from a step of the wait, a connection taken off a listener that
// the wait watches, say) is not started; it comes to kBusy at once, so that
// waits never pile up one inside the other.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest wait for the resolver's answer to one look-up (real time, ms).
constexpr int64_t kLookupLimitMs = 2000;
// The most addresses a look-up of a name gives.
constexpr size_t kLookupAddressesMost = 16;

// What a look-up came to.
enum class LookupResult {
  kFound,     // the resolver's answer
  kNotFound,  // the resolver answered that there is none, or failed
  kNoAnswer,  // no answer within kLookupLimitMs
  kBusy,      // not asked: another look-up of this process waits for its answer
};

// True from the start of a look-up that asks the resolver until its end.
bool LookupInProgress(void);

// The host name of the IPv4 address (a reverse look-up that must give a
// name, as getnameinfo with NI_NAMEREQD) into *name. With kNotFound, *error
// is the resolver's code (EAI_*; EAI_SYSTEM when the look-up could not be
// started); 0 otherwise. kBusy while another look-up is in progress.
LookupResult LookupHostName(const in_addr& address, std::string* name, int* error);

// The IPv4 addresses of host (getaddrinfo, AF_INET), at most
// kLookupAddressesMost, into *addresses in the resolver's order. A host that
// is a dotted IPv4 address is that address, without a look-up (also while
// another look-up is in progress). *error as for LookupHostName; EAI_NONAME
// for an empty or missing host.
LookupResult LookupHostAddresses(const char* host, std::vector<in_addr>* addresses, int* error);

// The IPv4 address in dotted form ("192.0.2.3"), as logs and records show it.
std::string DottedAddress(const in_addr& address);
