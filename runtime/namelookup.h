// Name look-ups that cannot hold a program up: the resolver is asked in a
// copy of the program (childrun::ChildCall), and its answer is waited for
// kLookupLimitMs of silence at most (see below). A name server that does
// not answer then costs that long, not the resolver's own tries (by default
// 5 seconds per server and attempt). The wait goes through
// childrun::WaitPoll, so that a daemon tends its listener meanwhile. In the
// copy each name server is given at most a second per attempt, so that one
// silent server of several does not use the whole limit before the next is
// asked.
//
// The limit measures the name server's silence, not the machine's load: it
// counts the real time since the look-up began less the time its copy ran
// or waited for a processor (runtime/processor_time.h), and less the time
// the thread that began it waited for a processor before the copy was
// started (the forks of several look-ups begun together, say), and a copy
// that runs or waits for a processor at the moment is not given up, so that
// a copy that a busy machine does not let run in time still takes its
// answer. A copy is given up all the same once it has used kLookupLimitMs
// of processor time, or kLookupRealMostMs after it began. Where the kernel
// does not tell the processor time, the limit is real time.
//
// Look-ups of a name's addresses can also be begun without waiting
// (AddressLookUp), each in a copy of its own, so that several are on their
// way at once; their answers are taken as they come, or waited for together
// (AwaitAddressLookUps).
//
// No look-up begins inside another's wait: a look-up asked for while a
// caller waits for one (from a step of the wait, a connection taken off a
// listener that the wait watches, say) is not started; it comes to kBusy at
// once, so that waits never pile up one inside the other.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/childrun.h"

// The longest wait for the resolver's answer to one look-up (ms): the time
// its copy waits for the answer, asleep.
constexpr int64_t kLookupLimitMs = 2000;
// The longest a look-up lasts, however busy the machine (real time, ms).
constexpr int64_t kLookupRealMostMs = 30 * 1000;
// The most addresses a look-up of a name gives.
constexpr size_t kLookupAddressesMost = 16;

// What a look-up came to.
enum class LookupResult {
  kFound,     // the resolver's answer
  kNotFound,  // the resolver answered that there is none, or failed
  kNoAnswer,  // no answer within the limit
  kBusy,      // not asked: another look-up of this process waits for its answer
};

// True while a look-up of this process is on its way: from the start of one
// that a caller waits for until its end, and from the start of one begun
// without waiting (AddressLookUp) until it has ended.
bool LookupInProgress(void);
// True while a caller waits for a look-up's answer (LookupHostName,
// LookupHostAddresses, AwaitAddressLookUps): a look-up asked for meanwhile
// comes to kBusy, and none should be begun.
bool LookupWaitedFor(void);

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

// The moment a look-up began, or several begun together: CLOCK_MONOTONIC
// (ms), and how long the calling thread had waited for a processor by then
// (ns; -1 when the kernel does not tell).
struct LookupStart {
  int64_t ms = 0;
  int64_t waited_ns = -1;
};
// Now, for the calling thread.
LookupStart LookupStartNow(void);

// The limit of a look-up whose copy is the process pid (see above). Not
// copyable.
class LookupLimit {
 public:
  LookupLimit() = default;
  LookupLimit(const LookupLimit&) = delete;
  LookupLimit& operator=(const LookupLimit&) = delete;
  // The copy pid has just been started by the calling thread, for a look-up
  // that began at `began` (taken by that thread, no later than the copy's
  // start): the limit counts from then, less the time the thread waited for
  // a processor since.
  void Start(pid_t pid, const LookupStart& began);
  // Looks at the copy: true once the limit has run out; otherwise sets when
  // to look again.
  bool RunOut();
  // When the limit may run out at the earliest, as the last look saw it
  // (CLOCK_MONOTONIC, ms).
  int64_t look_again_ms() const { return look_again_ms_; }

 private:
  pid_t pid_ = -1;
  int64_t started_ms_ = 0;
  int64_t held_back_ms_ = 0;  // the starter's wait for a processor before the copy's start
  int64_t look_again_ms_ = 0;
};

// A look-up of the IPv4 addresses of a name (as LookupHostAddresses asks
// it), begun without waiting in a copy of the program of its own. It ends
// with the resolver's answer, with the copy's end, or when its limit has run
// out (see above), whichever comes first (the copy is killed then); the
// caller polls fd() for POLLIN and takes what has come with Collect, at the
// latest at look_again_ms(). It counts as in progress (LookupInProgress)
// until it has ended or goes. The copy goes with the object. Not copyable.
class AddressLookUp {
 public:
  // Begins the look-up of host: a dotted IPv4 address, an empty name and a
  // look-up whose copy cannot be started end at once (kFound with the
  // address; kNotFound with EAI_NONAME, or EAI_SYSTEM and start_error()).
  // It counts as begun at `began` (taken by the calling thread; earlier than
  // now: one of several begun together, whose limits run out together, as
  // the time their copies were started counts but for the thread's waits for
  // a processor), by default now.
  explicit AddressLookUp(const std::string& host, const LookupStart& began = LookupStartNow());
  ~AddressLookUp();
  AddressLookUp(const AddressLookUp&) = delete;
  AddressLookUp& operator=(const AddressLookUp&) = delete;

  // When it began, and when it ended (CLOCK_MONOTONIC, ms; 0 while it is on
  // its way).
  int64_t began_ms() const { return began_ms_; }
  int64_t ended_ms() const { return ended_ms_; }
  // While it is on its way: when its limit may run out at the earliest, as
  // the last look (Collect) saw it, when a wait for it looks again
  // (CLOCK_MONOTONIC, ms); INT64_MAX once it has ended.
  int64_t look_again_ms() const { return ended_ ? INT64_MAX : limit_.look_again_ms(); }
  // The error number (errno) with which its copy could not be started: the
  // name was not asked (a fork refused for want of processes or memory); 0
  // otherwise.
  int start_error() const { return start_error_; }
  // The descriptor to poll for POLLIN while it is on its way (owned by the
  // object); -1 once it has ended.
  int fd() const { return ended_ ? -1 : call_.fd(); }
  // Takes what has come, without waiting: true once it has ended (now or
  // before), false while it is on its way (then look_again_ms() is set
  // anew).
  bool Collect();
  // What an ended look-up came to: kFound with *addresses (at most
  // kLookupAddressesMost, in the resolver's order), kNotFound with *error
  // (as for LookupHostName), kNoAnswer; kBusy while it is on its way.
  LookupResult Result(std::vector<in_addr>* addresses, int* error) const;

 private:
  void End(LookupResult result);

  childrun::ChildCall call_;
  LookupLimit limit_;
  int64_t began_ms_ = 0;
  int64_t ended_ms_ = 0;
  int start_error_ = 0;
  bool counted_ = false;  // in the look-ups on their way (LookupInProgress)
  bool ended_ = false;
  LookupResult result_ = LookupResult::kBusy;
  int error_ = 0;
  std::vector<in_addr> addresses_;
};

// Waits, through childrun::WaitPoll, until each of the look-ups has ended
// (when the last limit has run out, at most). A look-up asked for meanwhile
// comes to kBusy (LookupWaitedFor).
void AwaitAddressLookUps(const std::vector<AddressLookUp*>& lookups);

// The IPv4 address in dotted form ("192.0.2.3"), as logs and records show it.
std::string DottedAddress(const in_addr& address);
