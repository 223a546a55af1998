// The image tool's run: options, start-up, the read loop over clusters, the
// end of the stream, the summary and the teardown.
//
// The device is read by a DeviceReader, which holds each block's input from
// the block's start; a cluster is judged only once all of its bytes are in
// (short reads and clusters that cross a quarter are completed first), and a
// block's place is refilled only after the block was written. So a stored
// cluster is always whole (except the image's last) and never overwritten
// before use.
#include "tools/drumix/drumix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "runtime/strings.h"
#include "tools/drumix/device_reader.h"
#include "tools/drumix/image_stream.h"
#include "tools/drumix/image_tag.h"
#include "tools/drumix/size_text.h"
#include "tools/drumix/stats_shm.h"

extern volatile sig_atomic_t g_drumix_interrupt;

namespace {

constexpr const char* kLabelPath = "/tmp/TAPE_LABEL";
constexpr const char* kDefaultComment = "Use the -U option to include a user comment";
constexpr size_t kMaxBlockData = size_t{1} << 30;  // larger blocks count as out of memory
constexpr uint32_t kMaxShortReads = 100000000;
constexpr size_t kSector = 512;

void Usage() {
  fprintf(stderr, "Vers : %s\n", kDrumixVersionText + 4);
  fprintf(stderr,
          "\ndrumix: [-vqOic%s] [-b blocks] [-C Cluster_sz] [-s size] [-f tape] device", "P");
  fprintf(stderr, "\n       [-I infopack] [-U comment/file] \n");
  fputs("  -v: verbose mode (default)\n"
        "  -q: quiet mode, no output except errors\n"
        "  -O: show data offset progress even in \"quiet\" mode\n"
        "  -i: ignore interrupts (^C or DEL)\n"
        "  -c: crc (generate checksums and store it with data)\n"
        "  -P: Pack data using block level compression\n"
        "\n"
        "  -U: User comment, enclosed in quotes or specify file name\n"
        "  -I: Incremental image using specified infopack file \n"
        "  -b: output blocking size in 512 byte blocks\n"
        "  -C: input cluster size in bytes (used to map holes in data)\n"
        "  -s: size of image, limits image backup to this size (not required)\n"
        "      Follow size with optional K, M or T for Kilobytes, Megabytes or Terabytes\n"
        "  -f: file descriptor or name of tape drive (default is stdout)\n",
        stderr);
}

struct Options {
  bool verbose = true;
  bool show_offset = false;  // -O
  bool ignore_int = false;
  bool crc = false;
  bool pack = false;
  int debug = 0;
  double blocking = 240;
  uint32_t cluster = 1024;
  double size = 0;
  bool size_given = false;
  const char* target = nullptr;  // -f word
  int out_fd = STDOUT_FILENO;
  bool numbered = false;  // -f gave a descriptor number
  std::string comment = kDefaultComment;
  const char* incremental = nullptr;
  const char* device = nullptr;
};

// True for a word of digits only that starts with 1 to 9.
bool IsDescriptorWord(const char* w) {
  if (*w < '1' || *w > '9') return false;
  for (const char* p = w; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return strlen(w) <= 9;
}

// The comment of -U: the first bytes (at most 510) of an existing file less
// the last byte read, or the word itself.
std::string CommentFrom(const char* word) {
  struct stat st;
  if (stat(word, &st) != 0) return word;
  if (!S_ISREG(st.st_mode)) return "";
  UniqueFd fd(open(word, O_RDONLY | O_CLOEXEC));
  if (!fd) return "";
  char buf[510];
  ssize_t got = ReadFull(fd.get(), buf, sizeof buf);
  return got > 0 ? std::string(buf, static_cast<size_t>(got) - 1) : "";
}

std::string IncrementalText(const char* infopack) {
  // The info pack's own format is not read; its time of change is the date.
  char date[128] = "";
  struct stat st;
  struct tm tmv;
  if (stat(infopack, &st) == 0) {
    time_t t = st.st_mtime;
    if (strftime(date, sizeof date, "%c", localtime_r(&t, &tmv)) == 0) date[0] = '\0';
  }
  return std::string("Incremental (Data since ") + date + ")";
}

// Parses the command line into *o. Returns 0, or the status of an immediate
// exit (1) after its message.
int ParseOptions(int argc, char** argv, Options* o) {
  int next = 1;  // next word that may hold a value or the device
  std::vector<int> used(static_cast<size_t>(argc), 0);
  auto value = [&](char letter) -> const char* {
    while (next < argc && used[static_cast<size_t>(next)]) next++;
    // Values are the words after the option group, in the order of the letters.
    if (next >= argc) {
      fprintf(stderr, "\a\nOption '%c' needs a value\n", letter);
      return nullptr;
    }
    used[static_cast<size_t>(next)] = 1;
    return argv[next++];
  };
  for (int i = 1; i < argc; i++) {
    if (used[static_cast<size_t>(i)]) continue;
    const char* w = argv[i];
    if (w[0] != '-') {
      if (o->device == nullptr) o->device = w;
      break;  // later words are ignored
    }
    used[static_cast<size_t>(i)] = 1;
    next = i + 1;
    for (const char* p = w + 1; *p; p++) {
      const char* v = nullptr;
      switch (*p) {
        case 'v': o->verbose = true; break;
        case 'q': o->verbose = false; break;
        case 'O': o->show_offset = true; break;
        case 'i': o->ignore_int = true; break;
        case 'c': o->crc = true; break;
        case 'P': o->pack = true; break;
        case 'd': o->debug++; break;
        case '?': Usage(); return 1;
        case 'b':
          if ((v = value('b')) == nullptr) return Usage(), 1;
          o->blocking = std::floor(parse_size(v, 512));
          break;
        case 'C': {
          if ((v = value('C')) == nullptr) return Usage(), 1;
          double c = std::floor(parse_size(v, 1) / 512) * 512;
          if (!(c >= 512 && c <= 65536)) {
            fprintf(stderr, "\a    -C cluster_size must be between 512 and 65536\n");
            return 1;
          }
          o->cluster = static_cast<uint32_t>(c);
          if ((o->cluster & (o->cluster - 1)) != 0) {
            fprintf(stderr, "Cluster size must be power of 2 (e.g. 512,1024,2048,4096...)\n");
            return 1;
          }
          if (o->verbose) fprintf(stderr, "Using cluster size of %u\n", o->cluster);
          break;
        }
        case 's':
          if ((v = value('s')) == nullptr) return Usage(), 1;
          o->size = std::floor(parse_size(v, 1));
          o->size_given = true;
          if (o->verbose) fprintf(stderr, "Using file size of %s\n", format_size(o->size, 2));
          break;
        case 'f':
          if ((v = value('f')) == nullptr) return Usage(), 1;
          o->target = v;
          break;
        case 'U':
          if ((v = value('U')) == nullptr) return Usage(), 1;
          o->comment = CommentFrom(v);
          break;
        case 'I':
          if ((v = value('I')) == nullptr) return Usage(), 1;
          o->incremental = v;
          break;
        case 'M':
          if ((v = value('M')) == nullptr) return Usage(), 1;
          break;
        default:
          fprintf(stderr, "\a\nUnknown option letter '%c'\n", *p);
          Usage();
          return 1;
      }
    }
    i = next - 1;  // skip the values just taken
  }
  if (o->target != nullptr) {
    if (IsDescriptorWord(o->target)) {
      o->out_fd = atoi(o->target);
      o->numbered = true;
    } else {
      o->out_fd = open(o->target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (o->out_fd < 0) {
        fprintf(stderr, "drumix: cannot open %s because...%s\n", o->target, strerror(errno));
        Usage();
        return 1;
      }
    }
  }
  return 0;
}

class Run {
 public:
  Run(int argc, char** argv) : argc_(argc), argv_(argv) {}
  int Main();

 private:
  // The steps of Main, in order. Those returning std::optional give the exit
  // status when the run ends there (through Teardown once the run started),
  // or nothing to go on.
  void SetSignals();                     // SIGPIPE ignored; SIGINT by -i
  std::optional<int> SizeBlocks();       // clusters per block and the buffers
  std::optional<int> OpenDevice();       // the output check, device and size
  std::optional<int> StartStream();      // the stream's first block, the label
  std::optional<int> AttachProgress();   // the progress record
  bool ReadClusters();                   // the read loop; false: end now
  int EndStream();                       // the last blocks and the summary

  void TakeCluster(unsigned char* p, size_t take);  // one cluster into the block
  bool WriteFullBlock();  // a full block out, the next begun; false: end now
  int Teardown();
  void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Elapsed(int32_t* h, int32_t* m, int32_t* s, int64_t* total) const;
  void UpdateStats();
  void ProgressLine(bool last_block);
  void ReadMore();
  bool WriteBlock();      // false after a failed write (status 4)
  bool WriteMessage(int kind, bool prefix, const char* text);
  void EndBlockOfData();  // counts and reports the block in hand before its write
  void Summary();

  int argc_;
  char** argv_;
  Options o_;
  int status_ = 0;
  int dev_ = -1;
  ImageBlock block_;
  ImageBuffers buf_;
  StatsShm* shm_ = nullptr;
  time_t start_ = 0;
  bool known_size_ = true;
  double limit_ = 0;
  uint32_t block_clusters_ = 0;  // clusters of a full block
  std::string last_message_;

  // Read state of the block in hand.
  std::unique_ptr<DeviceReader> reader_;
  size_t pos_ = 0;  // bytes of the block's input taken as clusters

  // Counters.
  uint32_t index_ = 0;       // clusters of the block in hand
  uint32_t stored_ = 0;      // stored clusters of the block in hand
  double processed_ = 0;     // clusters taken
  double total_stored_ = 0;  // stored clusters of written blocks
  double bytes_read_ = 0;
  double bytes_written_ = 0;
  uint32_t short_reads_ = 0;
  char msg_[512] = "";
};

void Run::Note(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fputs(text, stderr);
  last_message_ = text;
}

void Run::Elapsed(int32_t* h, int32_t* m, int32_t* s, int64_t* total) const {
  int64_t e = static_cast<int64_t>(time(nullptr) - start_);
  if (e < 1) e = 1;
  *total = e;
  *h = static_cast<int32_t>(e / 3600);
  *m = static_cast<int32_t>(e / 60 % 60);
  *s = static_cast<int32_t>(e % 60);
}

void Run::UpdateStats() {
  if (shm_ == nullptr) return;
  double amount = static_cast<double>(o_.cluster) * processed_;
  StrNCopy(shm_->amount, format_size(amount, 2), sizeof shm_->amount - 1);
  int32_t h, m, s;
  int64_t e;
  Elapsed(&h, &m, &s, &e);
  shm_->hours = h;
  shm_->minutes = m;
  shm_->seconds = s;
  shm_->speed = amount / 1048576.0 / static_cast<double>(e) * 60.0;
}

void Run::ProgressLine(bool last_block) {
  if (!((o_.verbose && o_.debug == 0) || o_.show_offset)) return;
  const char* amount = format_size(static_cast<double>(o_.cluster) * processed_, 2);
  // The blanking and the offset in one write to the unbuffered stream.
  if (last_block)
    fprintf(stderr, "                                \rData Offset %s\r", amount);
  else
    fprintf(stderr, "                                \rData Offset.............: %s\r", amount);
}

// Reads more input behind what is in hand; a bad sector repaired on the way
// makes the run's status 6.
void Run::ReadMore() {
  if (reader_->ReadMore() == DeviceReader::Event::kRepaired) {
    status_ = 6;
    Note("\nBad disk sector encountered and filled with zeroes...\n");
  }
}

void Run::EndBlockOfData() {
  total_stored_ += stored_;
  if (o_.debug >= 2)
    fprintf(stderr, "drumix: Sequence: %5.0f Data blks: %4u  Empty blks: %4u\n", block_.sequence,
            stored_, block_.empty_clusters);
}

bool Run::WriteBlock() {
  if (write_image_block(o_.out_fd, &block_, &buf_, o_.crc, o_.pack, o_.debug, &bytes_written_, msg_,
                        sizeof msg_) != 0) {
    fprintf(stderr, "\n%s\n", msg_);
    status_ = 4;
    return false;
  }
  return true;
}

bool Run::WriteMessage(int kind, bool prefix, const char* text) {
  if (write_message_block(o_.out_fd, &block_, &buf_, kind, prefix, text, &bytes_written_, msg_,
                          sizeof msg_) != 0) {
    fprintf(stderr, "\n%s\n", msg_);
    status_ = 4;
    return false;
  }
  return true;
}

void Run::Summary() {
  if (!((o_.verbose || o_.debug >= 1) && bytes_written_ > 1048576)) return;
  double total = processed_;
  fprintf(stderr, "\n\nImage Backup Summary ...        [Cluster size: %d]\n",
          static_cast<int32_t>(o_.cluster));
  if (o_.debug >= 1) {
    fprintf(stderr, "    Data  clusters............: %.0f\n", total_stored_);
    fprintf(stderr, "    Empty clusters............: %.0f\n", total - total_stored_);
    fprintf(stderr, "    Total clusters............: %.0f\n", total);
  }
  fprintf(stderr, "    Total Data Backed up......: %s\n", format_size(bytes_read_, 2));
  fprintf(stderr, "    Total Data Written out....: %s\n", format_size(bytes_written_, 2));
  if (total > 0) {
    double eff = o_.pack ? (bytes_read_ - bytes_written_) / bytes_read_ * 100.0
                         : (total - total_stored_) / total * 100.0;
    fprintf(stderr, "    Effective compression.....: %4.2f%%\n", eff);
  }
  int32_t h, m, s;
  int64_t e;
  Elapsed(&h, &m, &s, &e);
  fputs("    Elapsed Time..............: ", stderr);
  if (h) fprintf(stderr, "%d hour%s ", h, plural_s(h));
  if (m) fprintf(stderr, "%d minute%s ", m, plural_s(m));
  fprintf(stderr, "%d second%s\n", s, plural_s(s));
  fprintf(stderr, "    Backup Speed..............: %.1f Mb/min\n",
          static_cast<double>(o_.cluster) * processed_ / 1048576.0 / static_cast<double>(e) * 60.0);
  fprintf(stderr, "    Exit Status...............: %d - %s\n", status_, exit_status_text(status_));
}

int Run::Teardown() {
  if (o_.numbered) {
    uint64_t written = static_cast<uint64_t>(bytes_written_);
    size_t pad = static_cast<size_t>((kSector - written % kSector) % kSector);
    if (pad > 0) {
      static const unsigned char zeros[kSector] = {};
      iovec v{const_cast<unsigned char*>(zeros), pad};
      if (WriteGather(o_.out_fd, &v, 1) == pad) bytes_written_ += static_cast<double>(pad);
    }
  }
  if (dev_ >= 0) close(dev_);
  if (status_ != 0) fputs("\a\n", stderr);
  if (!o_.show_offset) sleep(2);
  sleep(1);
  if (shm_ != nullptr) {
    __atomic_store_n(&shm_->running, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&shm_->finished, 1, __ATOMIC_RELEASE);
  }
  sleep(1);
  if (shm_ != nullptr) shmdt(shm_);
  if (!o_.numbered && o_.target != nullptr) close(o_.out_fd);
  return status_ & 0xFF;
}

void Run::SetSignals() {
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  // A closed pipe or connection on the output is a failed write (status 4),
  // not a silent death that would leave the progress record running.
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  if (!o_.ignore_int) {
    sa.sa_handler = on_interrupt;  // no SA_RESTART: a blocked read ends at once
    sigaction(SIGINT, &sa, nullptr);
  } else {
    struct sigaction old = {};
    sa.sa_handler = SIG_IGN;
    sigaction(SIGINT, &sa, &old);
    if (old.sa_handler == SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
  }
}

std::optional<int> Run::SizeBlocks() {
  uint64_t n64 = o_.blocking >= 1 && o_.blocking < 4294967296.0
                     ? static_cast<uint64_t>(o_.blocking) / (o_.cluster / 512)
                     : 0;
  if (n64 == 0) {
    fprintf(stderr, "\a    -b blocking must hold at least one cluster of %u bytes\n", o_.cluster);
    Usage();
    return 1;
  }
  uint32_t n = n64 * o_.cluster <= kMaxBlockData ? static_cast<uint32_t>(n64) : 0;
  if (o_.debug >= 1) {
    fprintf(stderr, "Mapsize is %u bytes\n", (static_cast<uint32_t>(n64) + 7) / 8);
    fprintf(stderr, "Mapbits is %.0f bits\n", static_cast<double>(n64));
  }
  if (n == 0 || !buf_.Allocate(o_.cluster, n, o_.pack)) {
    int32_t blk = static_cast<int32_t>(std::fmin(o_.blocking, 2147483647.0));
    fprintf(stderr, "Can't get enough memory. Try lowering cluster size[-C] or block size[-b].\n");
    fprintf(stderr, "    Cluster size is currently....: %5d bytes     [-C %5d].\n",
            static_cast<int32_t>(o_.cluster), static_cast<int32_t>(o_.cluster));
    fprintf(stderr, "    Block size is currently......: %5d kilobytes [-b %5dk].\n", blk / 2, blk / 2);
    if (o_.pack) fprintf(stderr, "Also, consider turning off compression [-P option]\n");
    status_ = 8;
    return Teardown();
  }
  block_clusters_ = n;
  return std::nullopt;
}

std::optional<int> Run::OpenDevice() {
  if (isatty(o_.out_fd)) {
    fprintf(stderr, "Please specify the output device by using the -f option!!\n");
    status_ = 1;
    return Teardown();
  }
  if (o_.device == nullptr) {
    fprintf(stderr, "What device did you want to image?\n(No names were given!)\n");
    status_ = 5;
    return Teardown();
  }
  dev_ = open(o_.device, O_RDONLY | O_CLOEXEC);
  if (dev_ < 0) {
    fprintf(stderr, "Can't open image device %s\nTry checking spelling or permissions\n", o_.device);
    status_ = 5;
    return Teardown();
  }
  limit_ = o_.size_given ? o_.size : 0;
  if (!o_.size_given) {
    struct stat st;
    if (fstat(dev_, &st) != 0) {
      status_ = 5;
      return Teardown();
    }
    if (st.st_size > 0) limit_ = static_cast<double>(st.st_size);
  }
  return std::nullopt;
}

std::optional<int> Run::StartStream() {
  if (o_.debug >= 2) fprintf(stderr, "Tag size is %d bytes\n", tag_size());
  if (tag_size() != 32) {
    fprintf(stderr, "FATAL ERROR - IMAGE TAG descriptor is other than 32 bytes!! (%d)\n", tag_size());
    return 1;
  }
  block_.type = kImageStreamType;
  block_.cluster_size = o_.cluster;
  block_.bitmap_bytes = (block_clusters_ + 7) / 8;
  next_image_block(&block_, &buf_, IMAGE_LABEL);
  if (!(limit_ > 0)) {
    fprintf(stderr, "NOTE - No size specified, will read until the end is reached.\n");
    limit_ = DBL_MAX;
    known_size_ = false;
  }

  // The label, as a file and as the first block.
  start_ = time(nullptr);
  LabelInfo info;
  info.start = start_;
  info.device = o_.device;
  info.backup_type = o_.incremental ? IncrementalText(o_.incremental) : "Image Backup";
  info.blocking = static_cast<int>(o_.blocking);
  info.size_limit = limit_;
  info.tape = o_.target;
  info.comment = o_.comment;
  info.packing = o_.pack;
  std::string label;
  if (write_label_file(kLabelPath, info, argc_, argv_) == 0 &&
      ReadLabelFile(kLabelPath, buf_.data_size, &label)) {
    if (!WriteMessage(IMAGE_LABEL, false, label.c_str())) return Teardown();
  }
  block_.compressed = o_.pack ? 1 : 0;
  next_image_block(&block_, &buf_, IMAGE_DATA);
  return std::nullopt;
}

std::optional<int> Run::AttachProgress() {
  int shmid = shmget(kStatsShmKey, kStatsShmSize, IPC_CREAT | 0644);
  if (shmid < 0) {
    fprintf(stderr, " Could not get the SHM\n");
    status_ = -1;
    return Teardown();
  }
  void* seg = shmat(shmid, nullptr, 0);
  if (seg == reinterpret_cast<void*>(-1)) {
    fprintf(stderr, " Could not attach to the SHM\n");
    status_ = -1;
    return Teardown();
  }
  shm_ = static_cast<StatsShm*>(seg);
  StrNCopy(shm_->action, "Backup", sizeof shm_->action - 1);
  shm_->device[0] = '\0';
  shm_->amount[0] = '\0';
  shm_->hours = shm_->minutes = shm_->seconds = 0;
  __atomic_store_n(&shm_->valid, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&shm_->running, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&shm_->finished, 0, __ATOMIC_RELEASE);
  StrNCopy(shm_->action, "Backup", sizeof shm_->action - 1);
  StrNCopy(shm_->device, o_.device, sizeof shm_->device - 1);
  __atomic_store_n(&shm_->valid, 1, __ATOMIC_RELEASE);
  return std::nullopt;
}

// Marks the cluster of `take` bytes at p empty in the block's bitmap, or
// adds it to the block's stored data, and counts it.
void Run::TakeCluster(unsigned char* p, size_t take) {
  bool empty = take == o_.cluster &&
               (is_fill_cluster(p, take, 0) || is_fill_cluster(p, take, kFillPattern));
  if (empty) {
    buf_.bitmap[index_ / 8] &= static_cast<unsigned char>(~(1u << (index_ % 8)));
    block_.empty_clusters++;
    if (o_.debug >= 3) fprintf(stderr, "\nNULL blk found at: %.0f\n", static_cast<double>(index_));
  } else {
    block_.data_length += static_cast<uint32_t>(take);
    bool extend = index_ > 0 && buf_.runs > 0 && stored_ > 0 &&
                  (buf_.bitmap[(index_ - 1) / 8] & (1u << ((index_ - 1) % 8))) != 0;
    if (extend) {
      buf_.gather[static_cast<size_t>(buf_.runs) - 1].iov_len += take;
    } else {
      buf_.gather[static_cast<size_t>(buf_.runs)] = iovec{p, take};
      buf_.runs++;
    }
    stored_++;
  }
  pos_ += take;
  processed_ += 1;
  bytes_read_ += static_cast<double>(take);
  index_++;
}

bool Run::WriteFullBlock() {
  EndBlockOfData();
  UpdateStats();
  ProgressLine(false);
  if (!WriteBlock()) return false;
  index_ = 0;
  stored_ = 0;
  reader_->NextBlock(pos_);
  pos_ = 0;
  buf_.SetAllStored();
  if (status_ != 0 && !WriteMessage(IMAGE_MESSAGE, true, last_message_.c_str())) return false;
  next_image_block(&block_, &buf_, IMAGE_DATA);
  return true;
}

// One cluster at a time, until the size limit, the end of the device, too
// many short reads or an interrupt.
bool Run::ReadClusters() {
  reader_ = std::make_unique<DeviceReader>(dev_, buf_.data_size, buf_.data.data(),
                                           DeviceReader::kDefaultAhead, limit_);
  double remaining = limit_;
  while (remaining > 0 && !g_drumix_interrupt) {
    size_t want = o_.cluster;
    if (remaining < static_cast<double>(want)) want = static_cast<size_t>(remaining);
    while (reader_->filled() - pos_ < want && !reader_->ended() && !g_drumix_interrupt) ReadMore();
    if (g_drumix_interrupt) break;
    size_t take = std::min(want, reader_->filled() - pos_);
    if (take == 0) {
      if (!known_size_) {
        fprintf(stderr, "\nNOTE - Reached EOF (End of File) after %s of data\n",
                format_size(static_cast<double>(o_.cluster) * processed_, 2));
      } else {
        status_ = 6;
        Note("\nPremature EOF (End of File) on %s\n", o_.device);
      }
      break;
    }
    if (take < want && ++short_reads_ > kMaxShortReads) {
      status_ = 6;
      Note("\nExcessive read errors [%d], must abort\n", static_cast<int32_t>(short_reads_));
      break;
    }
    TakeCluster(reader_->block() + pos_, take);
    remaining -= static_cast<double>(take);
    if (index_ == block_clusters_ && !WriteFullBlock()) return false;
  }
  return true;
}

// The block in hand, the interrupt mark, the end block, the summary and the
// teardown. Returns the exit status.
int Run::EndStream() {
  if (index_ > 0) {
    EndBlockOfData();
    UpdateStats();
    ProgressLine(true);
    block_.bitmap_bits = index_;
    block_.bitmap_bytes = (index_ + 7) / 8;
    if (!WriteBlock()) return Teardown();
    if (status_ != 0 && !WriteMessage(IMAGE_MESSAGE, true, last_message_.c_str()))
      return Teardown();
    next_image_block(&block_, &buf_, IMAGE_END);
  }
  if (g_drumix_interrupt) {
    status_ = 11;
    char text[128];
    snprintf(text, sizeof text, "Interrupted by user at offset %s\n",
             format_size(static_cast<double>(o_.cluster) * processed_, 2));
    if (!WriteMessage(IMAGE_INTERRUPTED, true, text)) return Teardown();
    next_image_block(&block_, &buf_, IMAGE_END);
  }
  block_.kind = IMAGE_END;
  block_.data_length = 0;
  block_.bitmap_bits = 0;
  block_.empty_clusters = 0;
  block_.crc = 0;
  buf_.runs = 0;
  if (write_image_block(o_.out_fd, &block_, &buf_, false, false, 0, &bytes_written_, msg_,
                        sizeof msg_) != 0) {
    fprintf(stderr, "\n%s\n", msg_);
    status_ = 4;
    return Teardown();
  }
  if (o_.show_offset && !o_.numbered) sleep(2);
  if (o_.verbose || o_.show_offset) fputs("                                \r", stderr);
  Summary();
  return Teardown();
}

int Run::Main() {
  int rc = ParseOptions(argc_, argv_, &o_);
  if (rc != 0) return rc;
  SetSignals();
  if (std::optional<int> end = SizeBlocks()) return *end;
  if (std::optional<int> end = OpenDevice()) return *end;
  if (std::optional<int> end = StartStream()) return *end;
  if (std::optional<int> end = AttachProgress()) return *end;
  if (!ReadClusters()) return Teardown();
  return EndStream();
}

}  // namespace

int DrumixMain(int argc, char** argv) {
  Run run(argc, argv);
  return run.Main();
}
