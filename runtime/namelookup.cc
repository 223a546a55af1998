// Name look-ups in a copy of the program, with a limit on the time the copy
// waits for the name server: waited for, or begun without waiting and taken
// as they come.
#include "runtime/namelookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "runtime/fd.h"
#include "runtime/process_progress.h"
#include "runtime/processor_time.h"

namespace {

// What the copy writes back: this header, then `size` bytes (the name, or
// the addresses as 4 bytes each in network order). Parent and copy are one
// program on one machine: the words are in host order.
struct LookupReply {
  int32_t code;   // 0 found, or the resolver's code (EAI_*)
  uint32_t size;  // the bytes that follow
};
static_assert(sizeof(LookupReply) == 8, "the reply header is two 32-bit words in host order");
// The longest reply.
constexpr size_t kReplyMost = sizeof(LookupReply) + NI_MAXHOST + kLookupAddressesMost * sizeof(in_addr);

// A caller waits for a look-up's answer (Ask, AwaitAddressLookUps).
bool g_asking = false;
// Look-ups begun without waiting that have not ended.
int g_unwaited = 0;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// In the copy: the resolver's configuration as read now, with at most a
// second per name server and attempt, and as many attempts as the resolver
// takes (RES_MAXRETRY), so that its own tries outlast the limit by seconds
// (the limit counts the same time asleep: with one server and the default
// two attempts both would end together) and the limit decides that a
// silent name server gave no answer.
void ShortenResolverTries() {
  if (res_init() != 0) return;
  if (_res.retrans > 1) _res.retrans = 1;
  if (_res.retry < RES_MAXRETRY) _res.retry = RES_MAXRETRY;
}

void WriteReply(int fd, int32_t code, const void* bytes, size_t size) {
  const LookupReply head{code, static_cast<uint32_t>(size)};
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  if (size > 0) out.append(static_cast<const char*>(bytes), size);
  WriteAll(fd, out);
}

// What a whole reply of the copy says: kFound with *payload, or kNotFound
// with *error (EAI_SYSTEM for a reply that is not whole).
LookupResult ReadReply(const std::string& reply, std::string* payload, int* error) {
  *error = 0;
  payload->clear();
  LookupReply head{};
  if (reply.size() < sizeof head) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  memcpy(&head, reply.data(), sizeof head);
  if (head.size != reply.size() - sizeof head) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  if (head.code != 0) {
    *error = head.code;
    return LookupResult::kNotFound;
  }
  payload->assign(reply, sizeof head);
  return LookupResult::kFound;
}

// Runs the look-up in a copy and checks its reply: kFound with *payload, or
// kNotFound with *error, or kNoAnswer; kBusy, without a copy, while a caller
// waits for another look-up.
LookupResult Ask(const std::function<void(int)>& work, std::string* payload, int* error) {
  *error = 0;
  payload->clear();
  if (g_asking) return LookupResult::kBusy;
  const LookupStart began = LookupStartNow();
  childrun::ChildCall call;
  if (!call.Start(work, kReplyMost)) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  LookupLimit limit;
  limit.Start(call.pid(), began);
  g_asking = true;
  // The reply is whole once the copy has closed its end of the pipe.
  bool ended = false;
  while (!(ended = call.Gather()) && !limit.RunOut()) {
    pollfd p{call.fd(), POLLIN, 0};
    if (childrun::WaitPoll(&p, 1, std::max<int64_t>(limit.look_again_ms() - NowMs(), 0)) < 0 &&
        errno != EINTR)
      break;
  }
  g_asking = false;
  if (!ended) return LookupResult::kNoAnswer;
  return ReadReply(call.text(), payload, error);
}

// The work of the copy that looks up the addresses of name.
std::function<void(int)> AddressesWork(const std::string& name) {
  return [name](int fd) {
    ShortenResolverTries();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (r != 0 || found == nullptr) {
      WriteReply(fd, r != 0 ? r : EAI_NONAME, nullptr, 0);
      return;
    }
    std::string bytes;
    for (addrinfo* a = found; a != nullptr && bytes.size() < kLookupAddressesMost * sizeof(in_addr);
         a = a->ai_next) {
      if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
      const in_addr in = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      bytes.append(reinterpret_cast<const char*>(&in.s_addr), sizeof in.s_addr);
    }
    freeaddrinfo(found);
    if (bytes.empty())
      WriteReply(fd, EAI_NODATA, nullptr, 0);
    else
      WriteReply(fd, 0, bytes.data(), bytes.size());
  };
}

// The addresses of a found reply's payload; false when it is not a whole
// list of them.
bool ReadAddresses(const std::string& payload, std::vector<in_addr>* addresses) {
  addresses->clear();
  if (payload.empty() || payload.size() % sizeof(in_addr) != 0 ||
      payload.size() > kLookupAddressesMost * sizeof(in_addr))
    return false;
  for (size_t at = 0; at < payload.size(); at += sizeof(in_addr)) {
    in_addr in{};
    memcpy(&in.s_addr, payload.data() + at, sizeof in.s_addr);
    addresses->push_back(in);
  }
  return true;
}

}  // namespace

LookupStart LookupStartNow(void) {
  LookupStart start;
  start.ms = NowMs();
  const ProcessorTime own = ReadOwnProcessorTime();
  if (own.known) start.waited_ns = own.waited_ns;
  return start;
}

void LookupLimit::Start(pid_t pid, const LookupStart& began) {
  pid_ = pid;
  started_ms_ = std::min(began.ms, NowMs());
  held_back_ms_ = 0;
  if (began.waited_ns >= 0) {
    const ProcessorTime own = ReadOwnProcessorTime();
    if (own.known) held_back_ms_ = std::max<int64_t>(own.waited_ns - began.waited_ns, 0) / 1000000;
  }
  look_again_ms_ = started_ms_ + held_back_ms_ + kLookupLimitMs;
}

bool LookupLimit::RunOut() {
  const int64_t now = NowMs();
  const int64_t real = now - started_ms_;
  if (real >= kLookupRealMostMs) return true;
  // The time the look-up has waited for the name server: the real time
  // since it began less what its starter waited for a processor before the
  // copy was started, and what the copy ran and waited for a processor.
  int64_t silent = real - held_back_ms_;
  bool runnable = false;
  const ProcessorTime t = ReadProcessorTime(pid_);
  if (t.known) {
    if (t.ran_ns >= kLookupLimitMs * 1000000) return true;  // it spins
    silent -= (t.ran_ns + t.waited_ns) / 1000000;
    // A wait for a processor that goes on now is not counted yet.
    runnable = ReadProcessActivity(pid_).state == 'R';
  }
  if (silent >= kLookupLimitMs && !runnable) return true;
  // Look again when the limit may have run out: at once after the copy has
  // run, or soon while it runs or waits for a processor.
  constexpr int64_t kRunnableLookMs = 50;
  const int64_t next = silent < kLookupLimitMs ? now + (kLookupLimitMs - silent) : now + kRunnableLookMs;
  look_again_ms_ = std::min(next, started_ms_ + kLookupRealMostMs);
  return false;
}

bool LookupInProgress(void) { return g_asking || g_unwaited > 0; }

bool LookupWaitedFor(void) { return g_asking; }

std::string DottedAddress(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

LookupResult LookupHostName(const in_addr& address, std::string* name, int* error) {
  name->clear();
  auto work = [&address](int fd) {
    ShortenResolverTries();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    char host[NI_MAXHOST] = "";
    const int r = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                              0, NI_NAMEREQD);
    if (r != 0)
      WriteReply(fd, r, nullptr, 0);
    else
      WriteReply(fd, 0, host, strnlen(host, sizeof host - 1));
  };
  std::string payload;
  const LookupResult result = Ask(work, &payload, error);
  if (result != LookupResult::kFound) return result;
  if (payload.empty() || payload.size() >= NI_MAXHOST || payload.find('\0') != std::string::npos) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  *name = payload;
  return result;
}

LookupResult LookupHostAddresses(const char* host, std::vector<in_addr>* addresses, int* error) {
  addresses->clear();
  *error = 0;
  if (host == nullptr || host[0] == '\0') {
    *error = EAI_NONAME;
    return LookupResult::kNotFound;
  }
  in_addr dotted{};
  if (inet_pton(AF_INET, host, &dotted) == 1) {
    addresses->push_back(dotted);
    return LookupResult::kFound;
  }
  std::string payload;
  const LookupResult result = Ask(AddressesWork(host), &payload, error);
  if (result != LookupResult::kFound) return result;
  if (!ReadAddresses(payload, addresses)) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  return result;
}

AddressLookUp::AddressLookUp(const std::string& host, const LookupStart& began)
    : began_ms_(std::min(began.ms, NowMs())) {
  in_addr dotted{};
  if (host.empty()) {
    error_ = EAI_NONAME;
    End(LookupResult::kNotFound);
  } else if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    addresses_.push_back(dotted);
    End(LookupResult::kFound);
  } else if (!call_.Start(AddressesWork(host), kReplyMost)) {
    start_error_ = errno != 0 ? errno : EAGAIN;
    error_ = EAI_SYSTEM;
    End(LookupResult::kNotFound);
  } else {
    limit_.Start(call_.pid(), began);
    ++g_unwaited;
    counted_ = true;
  }
}

AddressLookUp::~AddressLookUp() {
  if (counted_) --g_unwaited;
}

void AddressLookUp::End(LookupResult result) {
  if (counted_) --g_unwaited;
  counted_ = false;
  ended_ = true;
  ended_ms_ = NowMs();
  result_ = result;
  call_.Stop();
}

bool AddressLookUp::Collect() {
  if (ended_) return true;
  if (call_.Gather()) {
    std::string payload;
    LookupResult result = ReadReply(call_.text(), &payload, &error_);
    if (result == LookupResult::kFound && !ReadAddresses(payload, &addresses_)) {
      error_ = EAI_SYSTEM;
      result = LookupResult::kNotFound;
    }
    End(result);
    return true;
  }
  if (!limit_.RunOut()) return false;
  End(LookupResult::kNoAnswer);
  return true;
}

LookupResult AddressLookUp::Result(std::vector<in_addr>* addresses, int* error) const {
  addresses->clear();
  *error = 0;
  if (!ended_) return LookupResult::kBusy;
  if (result_ == LookupResult::kFound) *addresses = addresses_;
  if (result_ == LookupResult::kNotFound) *error = error_;
  return result_;
}

void AwaitAddressLookUps(const std::vector<AddressLookUp*>& lookups) {
  const bool outer = g_asking;
  g_asking = true;
  for (;;) {
    std::vector<pollfd> fds;
    int64_t deadline = INT64_MAX;
    for (AddressLookUp* l : lookups) {
      if (l == nullptr || l->Collect()) continue;
      fds.push_back(pollfd{l->fd(), POLLIN, 0});
      deadline = std::min(deadline, l->look_again_ms());
    }
    if (fds.empty()) break;
    // The poll wakes at the first answer, or where a limit may run out.
    const int64_t left = std::max<int64_t>(deadline - NowMs(), 0);
    childrun::WaitPoll(fds.data(), fds.size(), left);
  }
  g_asking = outer;
}
