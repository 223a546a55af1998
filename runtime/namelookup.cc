// Name look-ups in a copy of the program, with a time limit.
#include "runtime/namelookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>

#include "runtime/childrun.h"
#include "runtime/fd.h"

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

// A look-up waits for its answer (Ask).
bool g_asking = false;

// In the copy: the resolver's configuration as read now, with at most a
// second per name server and attempt.
void ShortenResolverTries() {
  if (res_init() == 0 && _res.retrans > 1) _res.retrans = 1;
}

void WriteReply(int fd, int32_t code, const void* bytes, size_t size) {
  const LookupReply head{code, static_cast<uint32_t>(size)};
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  if (size > 0) out.append(static_cast<const char*>(bytes), size);
  WriteAll(fd, out);
}

// Runs the look-up in a copy and checks its reply: kFound with *payload, or
// kNotFound with *error, or kNoAnswer; kBusy, without a copy, while another
// look-up waits for its answer.
LookupResult Ask(const std::function<void(int)>& work, std::string* payload, int* error) {
  *error = 0;
  payload->clear();
  if (g_asking) return LookupResult::kBusy;
  std::string reply;
  g_asking = true;
  const int ended = childrun::CallInChild(work, &reply, kReplyMost, kLookupLimitMs);
  g_asking = false;
  if (ended < 0) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  if (ended == 0) return LookupResult::kNoAnswer;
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

}  // namespace

bool LookupInProgress(void) { return g_asking; }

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
  const std::string name = host;
  auto work = [&name](int fd) {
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
  std::string payload;
  const LookupResult result = Ask(work, &payload, error);
  if (result != LookupResult::kFound) return result;
  if (payload.empty() || payload.size() % sizeof(in_addr) != 0 ||
      payload.size() > kLookupAddressesMost * sizeof(in_addr)) {
    *error = EAI_SYSTEM;
    return LookupResult::kNotFound;
  }
  for (size_t at = 0; at < payload.size(); at += sizeof(in_addr)) {
    in_addr in{};
    memcpy(&in.s_addr, payload.data() + at, sizeof in.s_addr);
    addresses->push_back(in);
  }
  return result;
}
