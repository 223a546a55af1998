// sparlo: writes a file as a sparse-file stream on standard output: a header
// block, a block map and the blocks that are not all zeros.
//
//   sparlo [-b blocksize] [-s filesize] [-t] [-d] [-v] file
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "tools/sparlo/sparse_stream.h"

using namespace zqsparse;

namespace {

constexpr uint64_t kRunBytes = 1024 * 1024;

struct Options {
  uint32_t bsize = kDefaultBlockSize;
  uint64_t size = 0;  // -s: used when the file's own size is 0
  bool tape = false;
  int debug = 0;
  bool verbose = false;
  const char* file = "No filename specified!!";
};

// Standard output through a buffer; any failed write ends the program with
// status 4.
class StreamOut {
 public:
  StreamOut() : buf_(256 * 1024) {}
  void put(const void* data, size_t n) {
    if (n == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (n >= buf_.size()) {
      flush();
      emit(p, n);
      return;
    }
    if (used_ + n > buf_.size()) flush();
    memcpy(buf_.data() + used_, p, n);
    used_ += n;
  }
  void flush() {
    emit(buf_.data(), used_);
    used_ = 0;
  }
  // Copies len bytes of fd from offset straight to the output (sendfile,
  // without passing them through this program), after what is buffered.
  // Answers the bytes copied; fewer when the kernel cannot or will not copy
  // them, and the caller then reads and puts the rest itself, which tells a
  // read error from a write error.
  uint64_t send(int fd, uint64_t offset, uint64_t len) {
    flush();
    uint64_t done = 0;
    while (done < len && can_send_) {
      off_t at = static_cast<off_t>(offset + done);
      ssize_t n = sendfile(1, fd, &at, static_cast<size_t>(std::min<uint64_t>(len - done, kSendMax)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        can_send_ = false;
        break;
      }
      done += static_cast<uint64_t>(n);
    }
    return done;
  }

 private:
  static void emit(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (WriteFull(1, p, n) != static_cast<ssize_t>(n)) {
      fputs("Error writing output...\n", stderr);
      exit(4);
    }
  }
  static constexpr uint64_t kSendMax = 1u << 30;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  bool can_send_ = true;
};

bool parse_u64(const char* word, uint64_t* out) {
  std::string_view s(word);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

[[noreturn]] void no_memory() {
  fputs("Can't get enough memory\n", stderr);
  exit(2);
}

void parse_options(int argc, char** argv, Options* opt) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    for (const char* l = argv[i] + 1; *l != '\0'; ++l) {
      switch (*l) {
        case 'b':
        case 's': {
          if (i + 1 >= argc) {
            fprintf(stderr, "sparlo: -%c needs a value\n", *l);
            exit(1);
          }
          const char* word = argv[++i];
          uint64_t v = 0;
          if (!parse_u64(word, &v)) {
            fprintf(stderr, "sparlo: -%c needs a decimal number, not \"%s\"\n", *l, word);
            exit(1);
          }
          if (*l == 'b') {
            if (v == 0 || v > kMaxBlockSize) {
              fprintf(stderr, "sparlo: block size %s is out of range (1 to %" PRIu32 ")\n", word, kMaxBlockSize);
              exit(1);
            }
            opt->bsize = static_cast<uint32_t>(v);
            fprintf(stderr, "\nSparlo: using blocksize of %" PRIu32 "\n", opt->bsize);
          } else {
            if (v > static_cast<uint64_t>(INT64_MAX)) {
              fprintf(stderr, "sparlo: file size %s is out of range\n", word);
              exit(1);
            }
            opt->size = v;
            fprintf(stderr, "\nSparlo: using file size of %" PRIu64 "k\n", v);
          }
          break;
        }
        case 't':
          opt->tape = true;
          break;
        case 'd':
          ++opt->debug;
          break;
        case 'v':
          opt->verbose = true;
          break;
        default:
          break;
      }
    }
  }
  if (i < argc) opt->file = argv[i];
}

// pread until n bytes or the end of the file; the bytes read, or -1 when the
// first read fails.
ssize_t pread_full(int fd, uint8_t* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return got == 0 ? -1 : static_cast<ssize_t>(got);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Where the data after an offset lie: data at `data`, then a hole from
// `hole` on (both capped at the file size).
struct HoleSpan {
  uint64_t data;
  uint64_t hole;
};

// Asks the file system for the next data after `at` (SEEK_DATA, SEEK_HOLE).
// false when it cannot say (the caller then reads everything).
bool next_data(int fd, uint64_t at, uint64_t size, HoleSpan* span) {
  off_t d = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
  if (d < 0) {
    if (errno != ENXIO) return false;
    span->data = span->hole = size;  // nothing but a hole up to the end
    return true;
  }
  off_t h = lseek(fd, d, SEEK_HOLE);
  if (h < 0 || h < d || static_cast<uint64_t>(d) < at) return false;
  span->data = std::min<uint64_t>(static_cast<uint64_t>(d), size);
  span->hole = std::min<uint64_t>(static_cast<uint64_t>(h), size);
  return true;
}

[[noreturn]] void read_error(uint64_t block) {
  fprintf(stderr, " Error reading virtual file at block: %" PRIu64 "\n", block);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (signal(SIGINT, SIG_IGN) == SIG_IGN) signal(SIGHUP, SIG_IGN);

  Options opt;
  parse_options(argc, argv, &opt);
  const uint64_t bsize = opt.bsize;

  // Blocks are read in runs of up to 1 MiB (at least one block).
  const uint64_t run_blocks = bsize >= kRunBytes ? 1 : kRunBytes / bsize;
  std::vector<uint8_t> buf;
  try {
    buf.resize(run_blocks * bsize);
  } catch (const std::bad_alloc&) {
    no_memory();
  }

  struct stat st;
  if (stat(opt.file, &st) != 0) {
    fprintf(stderr, "Can't stat \"%s\"\n", opt.file);
    return 1;
  }
  const uint64_t size = st.st_size != 0 ? static_cast<uint64_t>(st.st_size) : opt.size;
  const uint64_t mapbits = size / bsize + (size % bsize != 0);
  const uint64_t map_bytes = map_bytes_for(mapbits);
  if (opt.debug >= 1) {
    fprintf(stderr, "Mapsize is %" PRIu32 " bytes\n", static_cast<uint32_t>(map_bytes));
    fprintf(stderr, "Mapbits is %" PRIu64 " bits\n", mapbits);
  }
  if (map_bytes > kMaxMapBytes) no_memory();
  BlockMap map;
  try {
    map = BlockMap(mapbits);
  } catch (const std::bad_alloc&) {
    no_memory();
  }

  int fd = open(opt.file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "Can't open virtual file: %s\nTry checking spelling or permissions\n", opt.file);
    return 1;
  }

  // Phase 1: the map. Only whole blocks are tested; a short last block is
  // always stored. Blocks that lie wholly in a hole the file system reports
  // read as zeros and are marked empty unread; the rest are read in runs.
  const uint64_t whole = size / bsize;
  uint64_t total = 0;
  uint64_t stored = 0;
  // Holes are asked for only where the size is the file's own (a device
  // sized by -s is read to the end, where a short device is an error).
  bool holes_known = S_ISREG(st.st_mode) && st.st_size != 0;
  for (uint64_t block = 0; block < whole;) {
    uint64_t data_end = whole;  // blocks [block, data_end) are read
    if (holes_known) {
      HoleSpan span;
      holes_known = next_data(fd, block * bsize, size, &span);
      if (holes_known) {
        const uint64_t first = std::min(whole, span.data / bsize);
        map.clear_map_bits(block, first - block);
        if (opt.debug >= 3)
          for (uint64_t b = block; b < first; ++b) fprintf(stderr, "NULL blk found at: %" PRIu64 "\n", b);
        total += first - block;
        block = first;
        // At least the block where the data start, so that every turn moves on.
        data_end = std::min(whole, std::max(block + 1, (span.hole + bsize - 1) / bsize));
      }
    }
    while (block < data_end) {
      const uint64_t n = std::min(run_blocks, data_end - block);
      ssize_t got = pread_full(fd, buf.data(), n * bsize, block * bsize);
      if (got != static_cast<ssize_t>(n * bsize)) read_error(block + (got > 0 ? static_cast<uint64_t>(got) / bsize : 0));
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t b = block + i;
        ++total;
        if (is_zero_block(buf.data() + i * bsize, bsize)) {
          map.clear_map_bit(b);
          if (opt.debug >= 3) fprintf(stderr, "NULL blk found at: %" PRIu64 "\n", b);
        } else {
          ++stored;
        }
      }
      block += n;
    }
  }
  if (opt.debug >= 2) {
    fputs("Sparlo: Phase 1 ...\n", stderr);
    fprintf(stderr, "\tTotal blocks: %" PRIu64 "\n", total);
    fprintf(stderr, "\tTotal blocks of actual data: %" PRIu64 "\n", stored);
    fprintf(stderr, "\tTotal empty blocks: %" PRIu64 "\n", total - stored);
  }

  VirtualFileHeader h;
  h.bsize = bsize;
  h.mapbits = mapbits;
  h.datasize = size - (total - stored) * bsize;
  StreamOut out;
  widen_pipe(STDOUT_FILENO);
  if (opt.tape) {
    TapeBlock tape = format_tape_block(h);
    out.put(tape.text, sizeof tape.text);
  }
  VirtualFileHeaderBlock header = format_virtual_header(h);
  out.put(header.text, sizeof header.text);
  out.put(map.bytes().data(), map.bytes().size());

  // Phase 2: the stored blocks, read by position (runs of neighbouring
  // stored blocks at a time); empty blocks are passed over.
  total = stored = 0;
  for (uint64_t block = 0; block < mapbits;) {
    if (map.isbitzero(block)) {
      const uint64_t next = map.next_stored(block);
      total += next - block;
      block = next;
      continue;
    }
    uint64_t n = 1;
    while (n < run_blocks && block + n < mapbits && !map.isbitzero(block + n)) ++n;
    const uint64_t offset = block * bsize;
    const uint64_t len = std::min(n * bsize, size - offset);
    const uint64_t sent = out.send(fd, offset, len);
    if (sent < len) {
      ssize_t got = pread_full(fd, buf.data(), len - sent, offset + sent);
      if (got != static_cast<ssize_t>(len - sent))
        read_error(block + (sent + (got > 0 ? static_cast<uint64_t>(got) : 0)) / bsize);
      out.put(buf.data(), len - sent);
    }
    total += n;
    stored += n;
    block += n;
  }
  out.flush();
  close(fd);

  if (opt.debug > 0 || opt.verbose) {
    if (opt.debug >= 2) fputs("Sparlo: Phase 2 ...\n", stderr);
    double saved = total == 0 ? 0.0 : static_cast<double>(total - stored) / static_cast<double>(total) * 100.0;
    fprintf(stderr, "\tTotal blocks: %" PRIu64 "\n", total);
    fprintf(stderr, "\tTotal blocks of actual data: %" PRIu64 "\n", stored);
    fprintf(stderr, "\tSpace saved: %5.2f%%\n", saved);
  }
  return 0;
}
