// The image stream's running CRC-32 on top of the runtime's Crc32Update.
#include "tools/drumix/crc32.h"

namespace {

uint32_t g_running = 0;  // finished CRC of everything since the last reset

}  // namespace

uint32_t crc32_buf(const void* data, size_t len) {
  if (data == nullptr) {
    g_running = 0;
    return 0;
  }
  g_running = Crc32Update(g_running, data, len);
  return g_running;
}

uint32_t crc32_iov(const struct iovec* iov, int count) {
  if (iov == nullptr) {
    g_running = 0;
    return 0;
  }
  for (int i = 0; i < count; i++) g_running = Crc32Update(g_running, iov[i].iov_base, iov[i].iov_len);
  return g_running;
}
