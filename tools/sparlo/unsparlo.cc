// unsparlo: restores a file from a sparse-file stream (standard input or -f),
// or with -T compares the stream with an existing file.
//
//   unsparlo [-d] [-v] [-t] [-T] [-o fd | -c fd] [-f stream] file
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "tools/sparlo/sparse_stream.h"
#include "tools/sparlo/unsparlo_core.h"

using namespace zqsparse;

namespace {

constexpr size_t kRunBytes = 1024 * 1024;

// Drains the stream so that its writer can finish, closes it and exits.
[[noreturn]] void fail_exit(StreamReader& in, int status) {
  in.drain_input();
  close(in.fd());
  exit(status);
}

// Parses a descriptor number for -o/-c; false when the word is not a number.
bool parse_fd(const char* word, int* out) {
  std::string_view s(word);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (signal(SIGINT, SIG_IGN) == SIG_IGN) signal(SIGHUP, SIG_IGN);

  UnsparloOptions opt;
  const char* stream_path = nullptr;
  int c;
  while ((c = getopt(argc, argv, "dTtvo:c:f:")) != -1) {
    switch (c) {
      case 'd':
        ++opt.debug;
        break;
      case 'T':
        opt.compare = true;
        break;
      case 't':
        opt.tape = true;
        break;
      case 'v':
        opt.verbose = true;
        break;
      case 'o':
      case 'c': {
        int fd = 0;
        if (!parse_fd(optarg, &fd)) {
          fprintf(stderr, "unsparlo: -%c needs a descriptor number, not \"%s\"\n", c, optarg);
          return 1;
        }
        opt.result_fd = fd > 0 ? fd : -1;
        break;
      }
      case 'f':
        stream_path = optarg;
        break;
      default:
        break;  // getopt has already said what it did not know
    }
  }
  if (optind >= argc) return 1;
  const char* target = argv[optind];

  int in_fd = 0;
  if (stream_path != nullptr) {
    in_fd = open(stream_path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
      fprintf(stderr, "Error opening %s\n", stream_path);
      return 1;
    }
  }
  widen_pipe(in_fd);
  StreamReader in(in_fd);

  VirtualFileHeader h;
  BlockMap map;
  uint64_t file_size = 0;
  if (read_virtual_header(in, opt, &h, &map, &file_size) != 0) fail_exit(in, 1);

  // Room for a run of blocks up to 1 MiB (at least one block): neighbouring
  // stored blocks are restored with one write.
  const size_t bsize = static_cast<size_t>(h.bsize);
  std::vector<uint8_t> buf;
  try {
    buf.resize(bsize * std::max<size_t>(1, kRunBytes / bsize));
  } catch (const std::bad_alloc&) {
    fputs("Can't get enough memory\n", stderr);
    fail_exit(in, 2);
  }

  int vfd = opt.compare ? open(target, O_RDONLY | O_CLOEXEC)
                        : open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (vfd < 0) {
    fprintf(stderr, "Can't open virtual file: %s\nTry checking spelling or permissions\n", target);
    fail_exit(in, 3);
  }

  int status;
  if (opt.compare) {
    int64_t result = compare_blocks(in, vfd, h, map, file_size, opt, buf);
    if (opt.verbose && result >= 1) fprintf(stderr, "Bytes differ at kilobyte %lld \n", static_cast<long long>(result));
    if (opt.result_fd > 0) send_compare_result(opt.result_fd, result);
    status = compare_exit_status(result);
  } else {
    status = restore_file(in, vfd, h, map, file_size, opt, buf);
  }
  if (close(vfd) != 0 && !opt.compare && status == 0) {
    int err = errno;
    fprintf(stderr, "\nunsparlo: Error writing virtual file %s\nThe reason was %s [error %d]\n", target,
            strerror(err), err);
    status = 255;
  }
  close(in_fd);
  return status;
}
