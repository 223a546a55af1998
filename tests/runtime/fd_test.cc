// The descriptor, stream and directory owners and the whole reads and
// writes: ownership moves and closes, writes and reads that the kernel cuts
// short or interrupts (a one-page pipe, a signal without SA_RESTART sent while
// the other thread sleeps inside the call), failures after part of the bytes,
// closed descriptors and the file-size limit.
#include "runtime/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/planted.h"
#include "tests/support/syscall_control.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// n bytes that differ from their neighbours, so a lost or repeated piece shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return s;
}

// Waits up to a minute (zqtest::kGenerousSeconds) for the condition; false
// when it never held.
bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The scheduler state of a thread of this process ('R', 'S', ...).
char ThreadState(pid_t tid) {
  std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// A pipe of one page whose ends are owned here.
struct SmallPipe {
  UniqueFd read, write;
  size_t capacity = 0;
  SmallPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read.reset(fds[0]);
    write.reset(fds[1]);
    fcntl(write.get(), F_SETPIPE_SZ, 4096);
    capacity = static_cast<size_t>(fcntl(write.get(), F_GETPIPE_SZ));
  }
  size_t Queued() const {
    int n = 0;
    return ioctl(read.get(), FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
  }
};

void SetNonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// SIGUSR1 counted and without SA_RESTART, so that a sleeping read or write it
// reaches returns (EINTR, or the bytes moved so far); SIGPIPE ignored, so a
// failed test ends with a failed write instead of the end of the program.
class Interrupts : public ::testing::Test {
 protected:
  static std::atomic<int> hits;
  static void OnSignal(int) { hits.fetch_add(1); }

  void SetUp() override {
    hits = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old_usr1_), 0);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ign, &old_pipe_), 0);
  }
  void TearDown() override {
    sigaction(SIGUSR1, &old_usr1_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }

  // Waits until the thread sleeps (inside its read or write), then interrupts
  // it and waits for the handler to have run.
  static bool InterruptWhenAsleep(std::thread& thread, const std::atomic<pid_t>& tid) {
    if (!WaitFor([&] { return tid.load() != 0 && ThreadState(tid.load()) == 'S'; })) return false;
    int before = hits.load();
    pthread_kill(thread.native_handle(), SIGUSR1);
    return WaitFor([&] { return hits.load() > before; });
  }

  struct sigaction old_usr1_ {};
  struct sigaction old_pipe_ {};
};
std::atomic<int> Interrupts::hits{0};

// Reads everything the pipe still gets until `total` bytes are in *got or
// nothing more comes for a while after `done` is set.
void Drain(int fd, size_t total, const std::atomic<bool>& done, std::string* got) {
  char buf[8192];
  while (got->size() < total) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    int ready = poll(&p, 1, 1000);
    if (ready == 0) {
      if (done.load()) return;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got->append(buf, static_cast<size_t>(n));
  }
}

TEST(UniqueFd, ClosesWhenTheOwnerGoes) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_TRUE(owner.valid());
    EXPECT_EQ(owner.get(), fd);
  }
  EXPECT_FALSE(IsOpen(fd));

  UniqueFd none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
  EXPECT_EQ(none.Close(), 0);
}

TEST(UniqueFd, MovesHandOwnershipOver) {
  int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  UniqueFd first(a);
  UniqueFd second(std::move(first));
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), a);
  EXPECT_TRUE(IsOpen(a));

  // Assignment closes what the target held and takes the other's.
  UniqueFd third(b);
  third = std::move(second);
  EXPECT_FALSE(IsOpen(b));
  EXPECT_EQ(third.get(), a);
  EXPECT_EQ(second.get(), -1);

  // release hands it out unclosed; reset closes the old one only.
  int out = third.release();
  EXPECT_EQ(out, a);
  EXPECT_EQ(third.get(), -1);
  EXPECT_TRUE(IsOpen(a));
  third.reset(a);
  third.reset(a);
  EXPECT_TRUE(IsOpen(a));
  third.reset();
  EXPECT_FALSE(IsOpen(a));
}

TEST(UniqueFd, CloseReportsTheResult) {
  TempDir dir;
  UniqueFd fd(open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  int raw = fd.get();
  EXPECT_EQ(fd.Close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(IsOpen(raw));

  // A descriptor closed behind the owner's back: the failure shows.
  UniqueFd stale(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(stale.valid());
  close(stale.get());
  errno = 0;
  EXPECT_EQ(stale.Close(), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(FilePtr, FlushesAndClosesTheStream) {
  TempDir dir;
  int fd = -1;
  {
    FilePtr f(fopen(dir.file("out").c_str(), "we"));
    ASSERT_NE(f, nullptr);
    fd = fileno(f.get());
    fputs("kept text", f.get());
  }
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(ReadFile(dir.file("out")), "kept text");
  FilePtr none(fopen(dir.file("no/such").c_str(), "re"));
  EXPECT_EQ(none, nullptr);
}

// The stream owns the descriptor; a failed open's errno is kept, and a
// descriptor fdopen refuses is closed.
TEST(StreamOf, TakesTheDescriptorOrKeepsTheOpensError) {
  TempDir dir;
  UniqueFd fd(open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  const int raw = fd.get();
  {
    FilePtr f = StreamOf(std::move(fd), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fileno(f.get()), raw);
    fputs("through the stream", f.get());
  }
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_EQ(ReadFile(dir.file("out")), "through the stream");
  errno = ENOENT;
  EXPECT_EQ(StreamOf(UniqueFd(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  UniqueFd reader(open(dir.file("out").c_str(), O_RDONLY | O_CLOEXEC));
  const int read_only = reader.get();
  EXPECT_EQ(StreamOf(std::move(reader), "w"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(IsOpen(read_only));
}

// Files a program makes at a path it was given are never writable by others,
// even under umask 0 (the console runs with it); otherwise the stream opens as
// fopen's would.
TEST(OpenFileStream, OpensAsFopenButMakesNoFileOthersCanWrite) {
  TempDir dir;
  const mode_t old_mask = umask(0);
  struct Case {
    const char* mode;
    mode_t perms;
    mode_t want;
  } cases[] = {
      {"w", 0644, 0644}, {"we", 0644, 0644}, {"a", 0644, 0644}, {"w+", 0600, 0600}, {"ax", 0640, 0640}};
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string("made-") + c.mode);
    {
      FilePtr f = OpenFileStream(path.c_str(), c.mode, c.perms);
      ASSERT_NE(f, nullptr) << c.mode;
      fputs("one", f.get());
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.mode;
  }
  umask(old_mask);

  const std::string path = dir.file("text");
  ASSERT_TRUE(WriteFile(path, "first\n"));
  OpenFileStream(path.c_str(), "a").reset();
  {
    FilePtr f = OpenFileStream(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("second\n", f.get());
  }
  EXPECT_EQ(ReadFile(path), "first\nsecond\n");
  {
    FilePtr f = OpenFileStream(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    fputs("FIRST", f.get());
  }
  EXPECT_EQ(ReadFile(path), "FIRST\nsecond\n");
  {
    FilePtr f = OpenFileStream(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputc('x', f.get()), EOF);  // read-only
  }
  OpenFileStream(path.c_str(), "w").reset();
  EXPECT_EQ(ReadFile(path), "");

  EXPECT_EQ(OpenFileStream(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenFileStream(path.c_str(), "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(OpenFileStream(path.c_str(), "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OpenFileStream(nullptr, "r"), nullptr);
}

TEST(DirPtr, ClosesTheDirectory) {
  TempDir dir;
  int fd = -1;
  {
    DirPtr d(opendir(dir.path().c_str()));
    ASSERT_NE(d, nullptr);
    fd = dirfd(d.get());
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

using WriteAllTest = Interrupts;

// Three interrupts while the pipe is full (write fails with EINTR), then three
// while it has taken part of the bytes (write returns short): every byte still
// arrives once and in order.
TEST_F(WriteAllTest, GoesOnAfterInterruptsAndShortWrites) {
  SmallPipe pipe;
  ASSERT_TRUE(pipe.write.valid());
  ASSERT_GT(pipe.capacity, 0u);
  SetNonblocking(pipe.write.get(), true);
  std::string filler;
  for (;;) {
    ssize_t n = write(pipe.write.get(), "f", 1);
    if (n != 1) break;
    filler += 'f';
  }
  SetNonblocking(pipe.write.get(), false);
  ASSERT_EQ(filler.size(), pipe.capacity);

  const std::string data = Pattern(16 * pipe.capacity + 123);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  bool result = false;
  std::thread writer([&] {
    tid = gettid();
    result = WriteAll(pipe.write.get(), data);
    done = true;
  });

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(InterruptWhenAsleep(writer, tid));
  std::string got;
  char buf[65536];
  for (int i = 0; i < 3 && !done.load(); ++i) {
    // Room for one pipe's worth: the writer puts part of its bytes in and
    // sleeps again inside the same write.
    ssize_t n = ReadFull(pipe.read.get(), buf, pipe.capacity);
    EXPECT_EQ(n, static_cast<ssize_t>(pipe.capacity));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    EXPECT_TRUE(WaitFor([&] { return pipe.Queued() == pipe.capacity || done.load(); }));
    EXPECT_TRUE(InterruptWhenAsleep(writer, tid));
  }
  Drain(pipe.read.get(), filler.size() + data.size(), done, &got);
  pipe.read.reset();  // a writer still waiting fails (EPIPE) instead of hanging
  writer.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(hits.load(), 6);
  EXPECT_TRUE(got == filler + data) << "the bytes that arrived differ (" << got.size() << " of "
                                    << filler.size() + data.size() << ")";
}

TEST(WriteAll, FailsOnAClosedDescriptor) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  errno = 0;
  EXPECT_FALSE(WriteAll(fd, "text"));
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(WriteFull(fd, "text", 4), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(fd, ""));  // nothing to write: nothing tried
}

// A pipe that takes part of the bytes and then refuses (non-blocking, full):
// WriteFull answers how far it got, WriteAll false, both with the reason.
TEST(WriteFull, AnswersTheBytesWrittenBeforeAFailure) {
  SmallPipe pipe;
  ASSERT_GT(pipe.capacity, 0u);
  SetNonblocking(pipe.write.get(), true);
  const std::string data = Pattern(2 * pipe.capacity);
  errno = 0;
  EXPECT_EQ(WriteFull(pipe.write.get(), data.data(), data.size()), static_cast<ssize_t>(pipe.capacity));
  EXPECT_EQ(errno, EAGAIN);
  std::string got(pipe.capacity, '\0');
  EXPECT_EQ(read(pipe.read.get(), got.data(), got.size()), static_cast<ssize_t>(pipe.capacity));
  EXPECT_EQ(got, data.substr(0, pipe.capacity));

  errno = 0;
  EXPECT_FALSE(WriteAll(pipe.write.get(), data));
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(WriteFull(pipe.write.get(), data.data(), data.size()), -1);  // full: not a byte
  EXPECT_EQ(errno, EAGAIN);
}

// The file-size limit cuts a write short and then refuses the rest.
class FileSizeLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0);
    struct rlimit low = old_;
    low.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    old_xfsz_ = signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_xfsz_);
  }
  struct rlimit old_ {};
  sighandler_t old_xfsz_ = SIG_DFL;
};

TEST_F(FileSizeLimit, WriteAtStopsWithTheReason) {
  TempDir dir;
  UniqueFd fd(open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  const std::string data = Pattern(1500);
  errno = 0;
  EXPECT_FALSE(WriteAt(fd.get(), data, 0));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(ReadFile(dir.file("f")), data.substr(0, 1000));

  errno = 0;
  EXPECT_EQ(WriteFull(fd.get(), data.data(), data.size()), 1000);  // from offset 0
  EXPECT_EQ(errno, EFBIG);
}

TEST(WriteAt, WritesAtTheOffsetAndKeepsTheFileOffset) {
  TempDir dir;
  UniqueFd fd(open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(WriteAll(fd.get(), "abc"));
  const std::string data = Pattern(100000);
  ASSERT_TRUE(WriteAt(fd.get(), data, 10));
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 3);
  EXPECT_EQ(ReadFile(dir.file("f")), "abc" + std::string(7, '\0') + data);
  ASSERT_TRUE(WriteAt(fd.get(), "XY", 1));
  EXPECT_EQ(ReadFile(dir.file("f")).substr(0, 4), "aXY" + std::string(1, '\0'));

  close(fd.get());
  errno = 0;
  EXPECT_FALSE(WriteAt(fd.get(), "x", 0));
  EXPECT_EQ(errno, EBADF);
  fd.release();
}

using ReadFullTest = Interrupts;

// The bytes come in small pieces and a read is interrupted on the way: the
// whole count still arrives; the end of the input gives a short count.
TEST_F(ReadFullTest, GoesOnAfterInterruptsAndShortReads) {
  SmallPipe pipe;
  ASSERT_TRUE(pipe.read.valid());
  const std::string data = Pattern(3000);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::string got(data.size() + 10, '\0');
  ssize_t first = 0;
  ssize_t rest = 0;
  std::thread reader([&] {
    tid = gettid();
    first = ReadFull(pipe.read.get(), got.data(), 2000);
    rest = ReadFull(pipe.read.get(), got.data() + 2000, got.size() - 2000);
    done = true;
  });
  EXPECT_TRUE(InterruptWhenAsleep(reader, tid));
  // Each piece goes in only after the one before was taken.
  for (size_t at = 0; at < data.size(); at += 7) {
    if (!WaitFor([&] { return pipe.Queued() == 0; })) {
      ADD_FAILURE() << "the reader stopped taking bytes at " << at;
      break;
    }
    EXPECT_TRUE(WriteAll(pipe.write.get(), data.substr(at, 7)));
    if (at == 700) {
      EXPECT_TRUE(InterruptWhenAsleep(reader, tid));
    }
  }
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(hits.load(), 2);
  EXPECT_EQ(first, 2000);
  EXPECT_EQ(rest, static_cast<ssize_t>(data.size()) - 2000);
  got.resize(data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(ReadFull(pipe.read.get(), got.data(), 10), 0);  // at the end
}

TEST(ReadFull, FailuresFirstAndAfterPartOfTheBytes) {
  char buf[64];
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  errno = 0;
  EXPECT_EQ(ReadFull(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);

  // Part of the bytes, then a read that fails: the count read, with the reason.
  SmallPipe pipe;
  SetNonblocking(pipe.read.get(), true);
  ASSERT_TRUE(WriteAll(pipe.write.get(), "12345"));
  errno = 0;
  EXPECT_EQ(ReadFull(pipe.read.get(), buf, sizeof buf), 5);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(std::string(buf, 5), "12345");
  EXPECT_EQ(ReadFull(pipe.read.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(ReadRest, FromTheOffsetToTheEnd) {
  TempDir dir;
  const std::string data = Pattern(70000);
  ASSERT_TRUE(WriteFile(dir.file("f"), data));
  UniqueFd fd(open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  std::string rest = "old";
  ASSERT_TRUE(ReadRest(fd.get(), 12345, &rest));
  EXPECT_TRUE(rest == data.substr(12345));
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 0);
  ASSERT_TRUE(ReadRest(fd.get(), 0, &rest));
  EXPECT_TRUE(rest == data);
  ASSERT_TRUE(ReadRest(fd.get(), 70000, &rest));
  EXPECT_EQ(rest, "");
  ASSERT_TRUE(ReadRest(fd.get(), 90000, &rest));
  EXPECT_EQ(rest, "");

  int raw = fd.release();
  close(raw);
  errno = 0;
  EXPECT_FALSE(ReadRest(raw, 0, &rest));
  EXPECT_EQ(errno, EBADF);
  // A descriptor that cannot be read: the failure shows.
  UniqueFd wronly(open(dir.file("f").c_str(), O_WRONLY | O_CLOEXEC));
  errno = 0;
  EXPECT_FALSE(ReadRest(wronly.get(), 0, &rest));
  EXPECT_EQ(errno, EBADF);
}

// Whatever was planted at the name (a link to a victim, a FIFO, a foreign
// file, a directory) is never written through: it is replaced, or the call
// fails and the thing stays as it was.
TEST(CreateFresh, NeverWritesThroughWhatWasPlanted) {
  TempDir dir;
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(WriteFile(victim, "keep"));
  const std::string name = dir.file("fixed");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"link", [&] { ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); }},
      {"dangling link", [&] { ASSERT_EQ(symlink(dir.file("none").c_str(), name.c_str()), 0); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
      {"file", [&] { ASSERT_TRUE(WriteFile(name, "someone else's")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(name.c_str());
    c.plant();
    UniqueFd fd = CreateFresh(name.c_str(), 0600);
    ASSERT_TRUE(fd.valid()) << strerror(errno);
    ASSERT_TRUE(WriteAll(fd.get(), "new"));
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(name), "new");
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(PathExists(dir.file("none")));
  }
  // A directory cannot be removed by unlink: the call fails and it stays.
  unlink(name.c_str());
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  errno = 0;
  EXPECT_FALSE(CreateFresh(name.c_str(), 0600).valid());
  EXPECT_EQ(errno, EEXIST);
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(name.c_str());
  // Read access when asked for.
  UniqueFd rw = CreateFresh(name.c_str(), 0644, true);
  ASSERT_TRUE(rw.valid());
  ASSERT_TRUE(WriteAll(rw.get(), "abc"));
  char buf[4] = {};
  EXPECT_EQ(pread(rw.get(), buf, 3, 0), 3);
  EXPECT_STREQ(buf, "abc");
}

// A file made at a fixed name is known again only while the name leads to
// it: not once it was replaced, removed, or the name made a link to it.
TEST(NamesFile, OnlyWhileTheNameLeadsToTheFileMade) {
  TempDir dir;
  const std::string name = dir.file("fixed");
  const std::string other = dir.file("other");
  UniqueFd made = CreateFresh(name.c_str(), 0600);
  ASSERT_TRUE(made.valid());
  EXPECT_TRUE(NamesFile(name.c_str(), made.get()));
  EXPECT_FALSE(NamesFile(name.c_str(), -1));
  // Moved away and the name made a link to it.
  ASSERT_EQ(rename(name.c_str(), other.c_str()), 0);
  EXPECT_FALSE(NamesFile(name.c_str(), made.get()));
  ASSERT_EQ(symlink(other.c_str(), name.c_str()), 0);
  EXPECT_FALSE(NamesFile(name.c_str(), made.get()));
  EXPECT_TRUE(NamesFile(other.c_str(), made.get()));
  // Another file at the name.
  UniqueFd replaced = CreateFresh(name.c_str(), 0600);
  ASSERT_TRUE(replaced.valid());
  EXPECT_FALSE(NamesFile(name.c_str(), made.get()));
  EXPECT_TRUE(NamesFile(name.c_str(), replaced.get()));
}

// A kept file at a fixed name is opened only when it is our own regular file
// with one link: nothing planted there is read or written through, a FIFO
// never makes the open wait, and a missing file is made with the mode asked
// for whatever the umask.
TEST(OpenOwnFile, OnlyOurOwnRegularFile) {
  TempDir dir;
  const std::string name = dir.file("kept.log");
  for (Planted kind : kThroughPlants) {
    SCOPED_TRACE(PlantedName(kind));
    Trap trap(kind, name, dir.file("victim"));
    for (int flags : {O_WRONLY | O_APPEND | O_CREAT, O_RDWR, O_RDONLY}) {
      errno = 0;
      UniqueFd fd = OpenOwnFile(name.c_str(), flags, 0644);
      EXPECT_FALSE(fd.valid());
      if (fd) WriteAll(fd.get(), "written through\n");
      EXPECT_NE(errno, 0);
    }
    EXPECT_EQ(trap.WrittenThrough(), "");
    // The plant stays as it was.
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_nlink == 1);
  }
  // A FIFO without a reader: the open fails at once.
  unlink(name.c_str());
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  EXPECT_FALSE(OpenOwnFile(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644).valid());
  // Another user's file, and a directory.
  unlink(name.c_str());
  ASSERT_TRUE(WriteFile(name, "theirs\n"));
  ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  errno = 0;
  EXPECT_FALSE(OpenOwnFile(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644).valid());
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ReadFile(name), "theirs\n");
  unlink(name.c_str());
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  EXPECT_FALSE(OpenOwnFile(name.c_str(), O_RDONLY).valid());
  rmdir(name.c_str());

  // Missing: ENOENT without O_CREAT; made with exactly the mode under umask 0.
  errno = 0;
  EXPECT_FALSE(OpenOwnFile(name.c_str(), O_WRONLY).valid());
  EXPECT_EQ(errno, ENOENT);
  const mode_t mask = umask(0);
  UniqueFd made = OpenOwnFile(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
  umask(mask);
  ASSERT_TRUE(made.valid()) << strerror(errno);
  ASSERT_TRUE(WriteAll(made.get(), "one\n"));
  made.reset();
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Our own file is appended to, and blocks neither reads nor writes.
  UniqueFd again = OpenOwnFile(name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
  ASSERT_TRUE(again.valid());
  EXPECT_EQ(fcntl(again.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(again.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(WriteAll(again.get(), "two\n"));
  EXPECT_EQ(ReadFile(name), "one\ntwo\n");
  UniqueFd reader = OpenOwnFile(name.c_str(), O_RDONLY);
  ASSERT_TRUE(reader.valid());
  std::string text;
  ASSERT_TRUE(ReadRest(reader.get(), 0, &text));
  EXPECT_EQ(text, "one\ntwo\n");
}

// A file that another process replaces (a new file renamed over it) or
// removes between the open and the look at it has no name left (st_nlink
// 0): it is not refused as a file with another link would be; the name is
// opened again, and the new file taken, or the missing file made anew (or
// ENOENT without O_CREAT). The step is taken at the writer's first look at
// the file it opened.
TEST(OpenOwnFile, AFileThatGoesWhileItIsOpenedIsLookedForAgain) {
  TempDir dir;
  const std::string name = dir.file("current_task.tbl");
  const std::string beside = dir.file("new");
  struct Case {
    const char* name;
    bool replaced;  // else removed
    int flags;
    const char* read;  // what the open file holds; NULL: the open fails
    int error;         // errno of a failed open
  } cases[] = {
      {"replaced, read and write", true, O_RDWR, "new\n", 0},
      {"replaced, made when missing", true, O_RDWR | O_CREAT, "new\n", 0},
      {"removed, made when missing", false, O_RDWR | O_CREAT, "", 0},
      {"removed, read", false, O_RDONLY, nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(name, "old\n"));
    bool opened = false;
    bool done = false;
    const int status = zqtest::TraceSystemCalls(
        [&] {
          UniqueFd fd = OpenOwnFile(name.c_str(), c.flags, 0600);
          if (!fd) {
            if (c.read == nullptr && errno == c.error) return 0;
            fprintf(stderr, "OpenOwnFile: %s\n", strerror(errno));
            return 1;
          }
          std::string text;
          if (c.read == nullptr || !ReadRest(fd.get(), 0, &text) || text != c.read) {
            fprintf(stderr, "read \"%s\"\n", text.c_str());
            return 2;
          }
          return 0;
        },
        [&](pid_t pid, const zqtest::SyscallInfo& info) {
          if (info.op != PTRACE_SYSCALL_INFO_ENTRY || done) return;
          const long nr = static_cast<long>(info.entry.nr);
          if (nr == SYS_openat && zqtest::ChildText(pid, info.entry.args[1]) == name) opened = true;
          if (opened && (nr == SYS_fstat || nr == SYS_newfstatat || nr == SYS_statx)) {
            if (c.replaced) {
              EXPECT_TRUE(WriteFile(beside, "new\n"));
              EXPECT_EQ(rename(beside.c_str(), name.c_str()), 0);
            } else {
              EXPECT_EQ(unlink(name.c_str()), 0);
            }
            done = true;
          }
        });
    EXPECT_TRUE(done);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    unlink(name.c_str());
  }
}

// A system setting is taken only when the file holds one number in range.
TEST(ReadSystemNumber, TakesOneNumberInRangeElseTheFallback) {
  TempDir dir;
  const struct {
    const char* text;  // nullptr: no file
    int want;
  } cases[] = {
      {"4096\n", 4096},
      {"1048576", 1048576},
      {"2147483647\n", 2147483647},
      {"2147483648\n", 7},
      {"0\n", 7},
      {"-5\n", 7},
      {"", 7},
      {"abc\n", 7},
      {"12abc\n", 7},
      {"12 13\n", 7},
      {nullptr, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(no file)");
    const std::string path = dir.file("value");
    unlink(path.c_str());
    if (c.text != nullptr) {
      ASSERT_TRUE(WriteFile(path, c.text));
    }
    EXPECT_EQ(ReadSystemNumber(path.c_str(), 7), c.want);
  }
}

}  // namespace
}  // namespace zqtest
