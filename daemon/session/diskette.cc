// Boot media: the diskette device list, write_diskette, media_size and the
// CCB at the end of a medium.
#include "daemon/session/diskette.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "runtime/gerror.h"

// Picks a diskette device, copies an image onto it in zero-padded whole blocks, and stores or
// fetches a small text in the last kCcbSize bytes of a medium. write_ccb and read_ccb both get the
// size from media_size, which finds it by reading, and subtract kCcbSize; they meet at the same
// place only if the medium reads to the same length both times. Failures that return -7 leave
// their reason with add_gerror, whereas -1 comes without one.
const char* const kDisketteDevices[kDisketteDeviceCount] = {
    "/dev/rfd0135ds18", "/dev/fd0", "/dev/rdsk/f03h", "/dev/fd0a", "/dev/rdiskette", "/dev/rfd0",
};

namespace {

const char* const* g_devices = nullptr;  // the seam's list, NULL-terminated

// Numbers in the texts keep their 32-bit values.
int32_t N32(int64_t value) { return static_cast<int32_t>(value); }

// With a block of 512 bytes, 1 gives 512, 512 stays 512 and 513 gives 1024; 0 stays 0.
int64_t RoundUpBlock(int64_t n) { return (n + kMediaBlock - 1) / kMediaBlock * kMediaBlock; }

// The bytes of a whole write that went out, for the texts that report it (0
// when the first write failed).
int64_t Written(int fd, const char* data, int64_t n) {
  ssize_t done = WriteFull(fd, data, static_cast<size_t>(n));
  return done > 0 ? done : 0;
}

#ifdef ZQ_TEST_SEAMS
// Test builds: the environment variable ZQ_TEST_DISKETTES, a colon-separated
// list of paths, replaces the built-in list of a program started by a test.
// Release builds ignore it.
const char* const* EnvironmentDevices() {
  // The returned list points into these two vectors, so it holds good until the next call, which
  // refills them.
  static std::vector<std::string> paths;
  static std::vector<const char*> list;
  paths.clear();
  list.clear();
  const char* text = getenv("ZQ_TEST_DISKETTES");
  std::string all = text != nullptr ? text : "";
  size_t start = 0;
  while (start < all.size()) {
    size_t colon = all.find(':', start);
    if (colon == std::string::npos) colon = all.size();
    // Empty parts are skipped: "a::b" gives a and b.
    if (colon > start) paths.push_back(all.substr(start, colon - start));
    start = colon + 1;
  }
  // Pointers are taken only after the last path is in, because a growing vector moves its strings.
  for (const std::string& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  // A list with nothing but its terminator counts as no list, and the built-in devices are used.
  return list.size() > 1 ? list.data() : nullptr;
}
#endif

}  // namespace

const char* ChooseDisketteDevice(void) {
  const char* const* list = g_devices;
#ifdef ZQ_TEST_SEAMS
  if (list == nullptr) list = EnvironmentDevices();
#endif
  if (list == nullptr || list[0] == nullptr) {
    for (const char* device : kDisketteDevices) {
      // The first writable entry wins, so the order of the list is the order of preference. If
      // none is writable the first name is returned anyway, and the caller's open reports the
      // trouble.
      if (access(device, W_OK) == 0) return device;
    }
    return kDisketteDevices[0];
  }
  for (int i = 0; list[i] != nullptr; ++i) {
    if (access(list[i], W_OK) == 0) return list[i];
  }
  return list[0];
}

// Keeps the pointer without copying, so the array must outlive its use and end with NULL. NULL, or
// a list without entries, brings back the built-in devices.
void SetDisketteDevices(const char* const* devices) { g_devices = devices; }

int write_diskette(const char* source, const char* device, int chunk, DisketteProgress progress,
                   void* data) {
  if (chunk <= 0) return -1;
  struct stat st {};
  // The size serves the progress callback only; if stat fails it is 0, and the open below decides
  // whether the copy goes on.
  int64_t source_size = stat(source, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    add_gerror(G_SYSERR, errno, "Could not open %s", source);
    return -7;
  }
  UniqueFd out(open(device, O_WRONLY | O_CLOEXEC));
  if (!out.valid()) return -1;
  // Room for the piece rounded up to whole blocks.
  std::vector<char> buffer(static_cast<size_t>(RoundUpBlock(chunk)));
  int32_t chunks = 0;
  int64_t written = 0;
  for (;;) {
    // Clearing the buffer each time pads a short last piece with zeros instead of bytes from the
    // piece before.
    memset(buffer.data(), 0, buffer.size());
    int64_t got = ReadFull(in.get(), buffer.data(), chunk);
    if (got < 0) {
      add_gerror(G_SYSERR, errno, "Could not read %s", source);
      return -7;
    }
    // An empty source ends here at once, with nothing written and 0 returned.
    if (got == 0) break;
    // With 512-byte blocks, a piece of 1000 bytes goes out as 1024. To keep the image contiguous,
    // chunk should therefore be a multiple of kMediaBlock.
    int64_t want = RoundUpBlock(got);
    if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(want))) {
      int err = errno;
      // chunks counts the finished pieces: with a chunk of 18432, a failure in the third piece
      // reports 18432 * 2 / 1024 = 36 K.
      add_gerror(G_SYSERR, err, "Could not write diskette at offset %d K",
                 N32(static_cast<int64_t>(chunk) * chunks / 1024));
      return -7;
    }
    // Padding is counted too, so the final value can exceed source_size.
    written += want;
    ++chunks;
    if (progress != nullptr) progress(source_size, written, chunks, data);
  }
  return 0;
}

int media_size(const char* device, off_t* size) {
  *size = 0;
  UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    add_gerror(G_SYSERR, errno, "Could not open %s", device);
    return -7;
  }
  char block[kMediaBlock];
  // Nothing below this offset is read. A medium without a whole block here gives -1, with the size
  // set to the starting offset.
  off_t offset = kMediaProbeStart;
  bool read_one = false;
  // A short read (the end of a regular file reads 0) ends the probe as well
  // as a failed one.
  for (;;) {
    ssize_t r = pread(fd.get(), block, sizeof block, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(sizeof block)) break;
    read_one = true;
    // Only whole blocks move the offset, so a partial block at the end isn't part of the size.
    offset += kMediaBlock;
  }
  *size = offset;
  return read_one ? 0 : -1;
}

int write_ccb(const char* device, const char* ccb_file) {
  struct stat st {};
  if (stat(ccb_file, &st) != 0) {
    add_gerror(G_SYSERR, errno, "Could not stat %s\n", ccb_file);
    return -7;
  }
  // Everything up to the seek is checked before the medium is written, so a file that is too big
  // leaves it unchanged.
  if (st.st_size > kCcbSize) {
    add_gerror(G_TEXT, 0, "%s: %d bytes is too big for a CCB\n", ccb_file, N32(st.st_size));
    return -7;
  }
  off_t size = 0;
  if (media_size(device, &size) != 0) {
    add_gerror(G_TEXT, 0, "Could not get media size of %s\n", device);
    return -7;
  }
  if (size < kCcbSize) {
    add_gerror(G_TEXT, 0, "%s: media of %d bytes is too small for CCB of %d\n", device, N32(size),
               kCcbSize);
    return -7;
  }
  UniqueFd out(open(device, O_WRONLY | O_CLOEXEC));
  if (!out.valid()) {
    add_gerror(G_SYSERR, errno, "Could not open %s", device);
    return -7;
  }
  UniqueFd in(open(ccb_file, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    add_gerror(G_SYSERR, errno, "Could not open %s", ccb_file);
    return -7;
  }
  const off_t at = size - kCcbSize;
  off_t landed = lseek(out.get(), at, SEEK_SET);
  if (landed != at) {
    add_gerror(G_SYSERR, errno, "Seek to %d failed on %s (return was %d)", N32(at), device,
               N32(landed));
    return -7;
  }
  // The zeros after the text pad its last block and mark the end that read_ccb looks for.
  char text[kCcbSize] = {};
  int64_t got = ReadFull(in.get(), text, kCcbSize);
  if (got <= 0) {
    if (got < 0)
      add_gerror(G_SYSERR, errno, "Could not read %s", ccb_file);
    else
      add_gerror(G_TEXT, 0, "Could not read %s", ccb_file);
    return -7;
  }
  // Relies on kCcbSize being a whole number of blocks, so that rounding up never reaches past the
  // array.
  int64_t want = RoundUpBlock(got);
  int64_t written = Written(out.get(), text, want);
  if (written != want) {
    add_gerror(G_TEXT, 0, "%s: diskette write error (%d != %d)\n", device, N32(written), N32(want));
    return -7;
  }
  return 0;
}

int read_ccb(const char* device, const char* ccb_file) {
  off_t size = 0;
  int r = media_size(device, &size);
  // Passes on -7 for a device that can't be opened and -1 for one where no block could be read.
  if (r != 0) return r;
  if (size < kCcbSize) {
    fprintf(stderr, "%s: media of %d bytes is too small for CCB of %d\n", device, N32(size),
            kCcbSize);
    return -1;
  }
  UniqueFd in(open(device, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    add_gerror(G_SYSERR, errno, "Could not open %s", device);
    return -7;
  }
  // The old file goes before the medium is read, so a later failure leaves an empty file and not
  // the former text. A file that didn't exist is no error.
  if (unlink(ccb_file) != 0 && errno != ENOENT) {
    add_gerror(G_SYSERR, errno, "Could not open %s", ccb_file);
    return -7;
  }
  // O_EXCL makes the open fail if something has taken the name since the unlink, instead of
  // writing into it.
  UniqueFd out(open(ccb_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) {
    add_gerror(G_SYSERR, errno, "Could not open %s", ccb_file);
    return -7;
  }
  const off_t at = size - kCcbSize;
  off_t landed = lseek(in.get(), at, SEEK_SET);
  if (landed != at) {
    add_gerror(G_SYSERR, errno, "Seek to %d failed on %s (return was %d)", N32(at), device,
               N32(landed));
    return -7;
  }
  char text[kCcbSize];
  int64_t got = ReadFull(in.get(), text, kCcbSize);
  if (got <= 0) {
    if (got < 0)
      add_gerror(G_SYSERR, errno, "Could not read %s", device);
    else
      add_gerror(G_TEXT, 0, "Could not read %s", device);
    return -7;
  }
  // The text ends at the first zero byte, so a 300-byte text padded by write_ccb comes back as 300
  // bytes. The bound covers a text that fills the area and has no zero.
  int64_t length = static_cast<int64_t>(strnlen(text, static_cast<size_t>(got)));
  int64_t written = Written(out.get(), text, length);
  if (written != length) {
    add_gerror(G_TEXT, 0, "%s: wrote only %d bytes\n", device, N32(written));
    return -7;
  }
  return 0;
}
