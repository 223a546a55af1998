// zq-fuzz-libs: zqprotocol zqruntime
// The channel readers over arbitrary bytes arriving on a socket pair: the
// first byte chooses the reader, the second the read size, the rest is what
// the peer sends before it closes.
//   mode 0: RecvControlPkt (magic search, group check, length checks) and the
//           decoder on every packet it returns;
//   mode 1: Recv_raw in state FLUSHING DATA, with a packet size of 128,
//           200 or 768 bytes (the first byte's next bits; the flush does not
//           depend on it): what it hands out must be a prefix of the bytes
//           sent; the stream ends exactly where a plain reading of the flush
//           block's rules (Reference below) puts the flush, and not at all
//           where they put none. The peer closes after its bytes, which the
//           reader takes as the quiet after them. Besides, ScanForFlush over
//           every first part of the bytes (in steps of the read size): what
//           it decides stands for the whole, and never reaches into the
//           flush.
// In mode 1 the byte 0xFE stands for the whole pattern, 0xFD n for its first
// n % 28 bytes and 0xFC a b for the pattern repeated over (a * 256 + b) % 2048
// bytes, so that neither the corpus nor this file holds the pattern (a backup
// of them would end early).
// The time limits are divided by 1000, so that no read waits long.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/rawio.h"
#include "runtime/logger.h"
#include "runtime/records.h"

extern char** environ;

namespace {

// Field 93 sets environment variables: each input starts from the first
// environment again.
std::vector<std::string> g_saved_env;

void RestoreEnvironment() {
  size_t n = 0;
  bool same = true;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e, ++n)
    if (n >= g_saved_env.size() || g_saved_env[n] != *e) same = false;
  if (same && n == g_saved_env.size()) return;
  clearenv();
  for (const std::string& entry : g_saved_env) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
}

bool Init() {
  setenv("ZQ_TEST_TIME_DIVISOR", "1000", 1);
  log_level = 6;
  log_screen_level = -1;
  SetLogStream(fopen("/dev/null", "w"));
  State.Netpacket = 768;
  HoldPacketAlloc();
  SetDefaultFields();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) g_saved_env.emplace_back(*e);
  return true;
}

// The pattern repeated from the start over n bytes matches the bytes at the
// offset (all of it there).
bool Repeated(const std::string& bytes, size_t at, size_t n) {
  if (at + n > bytes.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (bytes[at + i] != FLUSH_STRING[i % 28]) return false;
  return true;
}

// Where the flush begins by the rules of the flush block (protocol/
// flush_block.h), read plainly, once nothing follows the bytes: the last run
// of the pattern, from the first offset where the bytes are the pattern
// repeated to their end, 128 bytes or more; where it is longer than 13 of
// the largest blocks, its last whole copies within that; where it is a block
// (not a whole number of copies, 122880 bytes at most), up to 12 more
// blocks of its length right before it. npos: none.
size_t Reference(const std::string& bytes) {
  const size_t n = bytes.size();
  size_t run = std::string::npos;
  for (size_t p = 0; p + 128 <= n && run == std::string::npos; ++p)
    if (Repeated(bytes, p, n - p)) run = p;
  if (run == std::string::npos) return run;
  const size_t most = 13 * 122880;
  if (n - run > most) return run + (n - run - most + 27) / 28 * 28;
  const size_t w = n - run;
  if (w % 28 == 0 || w > 122880) return run;
  size_t at = run;
  for (int blocks = 1; blocks < 13 && at >= w && Repeated(bytes, at - w, w); ++blocks) at -= w;
  return at;
}

// What ScanForFlush decides over the first parts of the bytes (every step
// bytes) stands for the whole: their data stays data, and never reaches
// into the flush of the whole (flush_at, npos: none).
void CheckScanStands(const std::string& bytes, size_t step, size_t flush_at) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const FlushScan whole = ScanForFlush(data, bytes.size());
  if (whole.candidate != (flush_at != std::string::npos)) abort();
  if (whole.candidate && whole.flush_at != flush_at) abort();
  if (whole.data > flush_at) abort();
  for (size_t k = 0; k < bytes.size(); k += step) {
    const FlushScan part = ScanForFlush(data, k);
    if (part.data > whole.data || part.data > flush_at) abort();
    if (part.candidate && (part.flush_at < part.data || part.flush_at + 128 > k)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 2 || size > 40000) return 0;
  const int mode = data[0] & 1;
  static const int kBlocks[] = {128, 200, 768};
  const int block = kBlocks[(data[0] >> 1) % 3];
  const int read_size = 1 + data[1];
  std::string sent;
  if (mode == 0) {
    sent.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  } else {
    for (size_t i = 2; i < size; ++i) {
      if (data[i] == 0xFE) {
        sent.append(FLUSH_STRING, 28);
      } else if (data[i] == 0xFD && i + 1 < size) {
        sent.append(FLUSH_STRING, data[++i] % 28);
      } else if (data[i] == 0xFC && i + 2 < size) {
        const size_t n = (data[i + 1] * 256u + data[i + 2]) % 2048;
        for (size_t k = 0; k < n; ++k) sent.push_back(FLUSH_STRING[k % 28]);
        i += 2;
      } else {
        sent.push_back(static_cast<char>(data[i]));
      }
    }
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sent.data());
  const size_t count = sent.size();

  int control[2];
  int stream[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return 0;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream) != 0) {
    close(control[0]);
    close(control[1]);
    return 0;
  }
  int peer = mode == 0 ? control[1] : stream[1];
  size_t done = 0;
  while (done < count) {
    ssize_t w = write(peer, bytes + done, count - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  shutdown(peer, SHUT_WR);

  channel = ChannelRecord{};
  channel.Control_fd = control[0];
  channel.Data_fd = stream[0];
  channel.Control_state = CS_CHANNEL_OPEN;
  channel.Data_state = CS_CHANNEL_OPEN;
  State.Session_state = CS_CHANNEL_OPEN;
  State.Direction = DIR_SERVER;
  State.Info_watch = 1;
  State.Action = 0;
  net_errno = 0;
  Trov_debug = 5;

  if (mode == 0) {
    std::vector<uint8_t> packet(kPacketBufferSize);
    for (int i = 0; i < 2000; ++i) {
      int r = RecvControlPkt(packet.data(), packet.size());
      if (r == -1) continue;  // a refused header: the search goes on
      if (r < 0) break;
      if (r < 12 || static_cast<size_t>(r) > packet.size()) abort();
      if (LOAD_PKT(packet.data(), r) == 0) EX_PKT();
      Pkt_points = PktPoints{};
    }
  } else {
    State.Service_state = CS_FLUSHING_DATA;
    State.Netpacket = block;
    const size_t flush_at = Reference(sent);
    CheckScanStands(sent, std::max<size_t>(read_size, sent.size() / 64 + 1), flush_at);
    std::string out;
    std::vector<uint8_t> buffer(static_cast<size_t>(read_size));
    int last = 0;
    for (int i = 0; i < 100000; ++i) {
      last = Recv_raw(channel.Data_fd, buffer.data(), read_size, DATA_CHANNEL);
      if (last <= 0) break;
      if (last > read_size) abort();
      out.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(last));
    }
    if (out.size() > sent.size() || sent.compare(0, out.size(), out) != 0) abort();
    const bool ended = last == 0 && State.Service_state == CS_FLUSH_RECEIVED;
    if (ended != (flush_at != std::string::npos)) abort();
    if (ended && out.size() != flush_at) abort();
    State.Netpacket = 768;
  }

  Vwn_close();
  FreeFields();
  RestoreEnvironment();
  State.Service_state = 0;
  close(control[1]);
  close(stream[1]);
  return 0;
}
