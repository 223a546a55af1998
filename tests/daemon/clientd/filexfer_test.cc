// zq-test-nsrun
// The single-file requests against the test peer: files sent both ways and
// compared with cmp(1) (empty, around the 8192-byte piece, several MB), the
// names refused (outside the roots, "..", a symbolic link or a "/" boundary
// leading out, not a regular file, a message without its size), the removal
// by an empty send, a planted symbolic link, a failed receive and a truncated
// one each followed by a good transfer; and the argument parser.
#include "daemon/clientd/filexfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/listings.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/handler_session.h"
#include "tests/support/accept_queue.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using zqtest::LogCapture;
using zqtest::PathExists;
using zqtest::RandomBytes;
using zqtest::ReadFile;
using zqtest::RunShell;
using zqtest::TempDir;
using zqtest::TestInstallation;
using zqtest::WriteFile;

// The installation and the "outside" directory live under /var/tmp (a
// private file system here), so that /tmp, one of the roots, does not
// contain them.
struct TmpdirSetter {
  TmpdirSetter() { setenv("TMPDIR", "/var/tmp", 1); }
};
TmpdirSetter g_tmpdir_setter;

const std::map<int, zqtest::RequestHandler> kFileHandlers = {
    {RQ_GET_SINGLE_FILE, FGET_function}, {RQ_SEND_SINGLE_FILE, FSEND_function}};

bool SameFile(const std::string& a, const std::string& b) {
  return RunShell("/usr/bin/cmp -s '" + a + "' '" + b + "'") == 0;
}

class FileTransferTest : public zqtest::HandlerSessionTest {
 protected:
  int Run(const std::vector<std::string>& steps, std::string* out,
          const std::vector<std::string>& peer_options = {}) {
    return Converse(steps, kFileHandlers, out, peer_options);
  }
  TestInstallation inst_;
  TempDir outside_{"zqoutside"};
  TempDir work_{"zqwork"};
};

TEST(FsendArguments, NeedsANameAndAPlainSize) {
  struct Case {
    const char* message;
    int result;
    const char* name;
    uint64_t size;
  };
  const Case cases[] = {
      {"/tmp/x 10", 0, "/tmp/x", 10},
      {"  /tmp/x   0  ", 0, "/tmp/x", 0},
      {"/tmp/x 18446744073709551615", 0, "/tmp/x", UINT64_MAX},
      {"/tmp/x", -1, "", 0},                   // no size: must not read as 0 (removal)
      {"/tmp/my file 10", -1, "", 0},          // a blank inside the name
      {"/tmp/x 10 extra", -1, "", 0},
      {"/tmp/x -1", -1, "", 0},
      {"/tmp/x 18446744073709551616", -1, "", 0},
      {"/tmp/x 12ab", -1, "", 0},
      {"", -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    char name[512] = "unchanged";
    uint64_t size = 7;
    EXPECT_EQ(ParseFsendArguments(c.message, name, sizeof name, &size), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(name, c.name);
      EXPECT_EQ(size, c.size);
    }
  }
  std::string long_name = "/tmp/" + std::string(520, 'n') + " 5";
  char name[512];
  uint64_t size = 0;
  EXPECT_EQ(ParseFsendArguments(long_name.c_str(), name, sizeof name, &size), -1);
}

TEST(ExpandInstallDir, ReplacesTheLeadingZqdirOnly) {
  TestInstallation inst;
  char out[1024];
  ExpandInstallDir("$ZQDIR/zqinit/x", out, sizeof out);
  EXPECT_EQ(std::string(out), inst.path() + "/zqinit/x");
  ExpandInstallDir("/tmp/$ZQDIR", out, sizeof out);
  EXPECT_STREQ(out, "/tmp/$ZQDIR");
  char small[8];
  ExpandInstallDir("$ZQDIR/zqinit/x", small, sizeof small);
  EXPECT_EQ(std::string(small), inst.path().substr(0, 7));
}

TEST_F(FileTransferTest, GetSendsTheWholeFile) {
  const std::vector<size_t> sizes = {0, 1, 8191, 8192, 8193, 3 * 1024 * 1024 + 17};
  std::vector<std::string> steps;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = inst_.file("lists.dir/f" + std::to_string(i));
    ASSERT_TRUE(WriteFile(name, RandomBytes(sizes[i], static_cast<uint32_t>(i + 1))));
    steps.push_back("request 27 76=" + name);
    steps.push_back("read-data " + work_.file("got" + std::to_string(i)));
  }
  // The master configuration through "$ZQDIR", a profile, and a file in /tmp.
  ASSERT_TRUE(WriteFile(inst_.file("profiles.dir/p.spr"), "[Profile]\n"));
  ASSERT_TRUE(WriteFile("/tmp/fget.txt", "in tmp\n"));
  steps.insert(steps.end(), {"request 27 '76=$ZQDIR/zqinit/master.ini'", "read-data " + work_.file("master"),
                             "request 27 76=" + inst_.file("profiles.dir/p.spr"), "read-data " + work_.file("spr"),
                             "request 27 76=/tmp/fget.txt", "read-data " + work_.file("tmp")});
  std::string out;
  ASSERT_EQ(Run(steps, &out), 0) << out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_TRUE(SameFile(inst_.file("lists.dir/f" + std::to_string(i)), work_.file("got" + std::to_string(i))));
    EXPECT_NE(out.find("76='" + std::to_string(sizes[i]) + "'"), std::string::npos) << out;
  }
  EXPECT_TRUE(SameFile(inst_.file("zqinit/master.ini"), work_.file("master")));
  EXPECT_TRUE(SameFile(inst_.file("profiles.dir/p.spr"), work_.file("spr")));
  EXPECT_TRUE(SameFile("/tmp/fget.txt", work_.file("tmp")));
}

// The announced size is what goes out, whatever the file does meanwhile: a
// file that grows (a local user's log in /tmp) is cut at its announced size;
// one that shrinks is made up to it with zero bytes and followed by the
// refusal. Either way the next transfer gets its own bytes only. The file is
// far larger than the socket buffers, so the handler is still sending when
// the peer changes it; the handler waits for the peer's reads meanwhile
// within its (scaled) send limit of 3 seconds, so the peer changes the files
// with one short program each (truncate), not through a shell. The peer
// waits for each packet as long as it would unscaled, and the next request
// is waited for as the daemon does (Converse), however long moving 24 MB
// twice through the sanitizers takes on a loaded machine.
TEST_F(FileTransferTest, GetSendsExactlyTheAnnouncedSize) {
  constexpr size_t kBig = 24 * 1024 * 1024;
  constexpr size_t kShrunk = 8000000;
  const std::string big = RandomBytes(kBig, 31);
  ASSERT_TRUE(WriteFile("/tmp/grows", big));
  ASSERT_TRUE(WriteFile("/tmp/shrinks", big));
  ASSERT_TRUE(WriteFile("/tmp/next", RandomBytes(20000, 32)));
  std::string out;
  ASSERT_EQ(
      Run({"request 27 76=/tmp/grows", "run /usr/bin/truncate -s +65536 /tmp/grows",
           "read-data " + work_.file("grown"), "request 27 76=/tmp/next", "read-data " + work_.file("next1"),
           "request 27 76=/tmp/shrinks",
           "run /usr/bin/truncate -s " + std::to_string(kShrunk) + " /tmp/shrinks",
           "read-data " + work_.file("shrunk"), "expect A 2 '76=FGET_function: Unable to transfer the file'",
           "request 27 76=/tmp/next", "read-data " + work_.file("next2")},
          &out, {"--timeout", "60"}),
      0)
      << out;
  EXPECT_EQ(ReadFile(work_.file("grown")), big);
  const std::string shrunk = ReadFile(work_.file("shrunk"));
  ASSERT_EQ(shrunk.size(), kBig);
  EXPECT_TRUE(shrunk.compare(0, kShrunk, big, 0, kShrunk) == 0);
  EXPECT_EQ(shrunk.find_first_not_of('\0', kShrunk), std::string::npos);
  EXPECT_TRUE(SameFile("/tmp/next", work_.file("next1")));
  EXPECT_TRUE(SameFile("/tmp/next", work_.file("next2")));
}

TEST_F(FileTransferTest, GetRefusesNamesOutsideTheRoots) {
  ASSERT_EQ(symlink("/etc/hosts", "/tmp/hosts-link"), 0);
  ASSERT_EQ(mkdir(inst_.file("lists.dirX").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(inst_.file("lists.dirX/f"), "secret\n"));
  ASSERT_TRUE(WriteFile(inst_.file("zqinit/other.ini"), "[x]\n"));
  ASSERT_EQ(mkfifo("/tmp/fifo", 0600), 0);
  ASSERT_EQ(mkdir("/tmp/adir", 0755), 0);
  struct Case {
    std::string name;
    std::string nak;
  };
  const std::vector<Case> cases = {
      {"/etc/passwd", "Access denied"},
      {"/etc/hosts", "Access denied"},
      {"/tmp/../etc/passwd", "Access denied"},
      {"/tmp/hosts-link", "Access denied"},              // a link out of /tmp
      {inst_.file("lists.dirX/f"), "Access denied"},    // no "/" boundary
      {inst_.file("zqinit/other.ini"), "Access denied"},
      {"$ZQDIR/zqinit/other.ini", "Access denied"},
      {"/tmp/fifo", "Access denied"},                    // not a regular file
      {"/tmp/adir", "Access denied"},
      {"/tmp/none", "Unable to access the file"},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) steps.push_back("request 27 '76=" + c.name + "' --denied");
  std::string out;
  ASSERT_EQ(Run(steps, &out), 0) << out;
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t found = out.find("A 2", at);
    ASSERT_NE(found, std::string::npos) << out;
    size_t eol = out.find('\n', found);
    EXPECT_NE(out.substr(found, eol - found).find("'" + c.nak + "'"), std::string::npos) << out;
    at = eol;
  }
}

TEST_F(FileTransferTest, SendStoresTheWholeFile) {
  const std::vector<size_t> sizes = {1, 8191, 8192, 8193, 3 * 1024 * 1024 + 5};
  std::vector<std::string> steps;
  std::vector<std::string> targets;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string source = work_.file("src" + std::to_string(i));
    ASSERT_TRUE(WriteFile(source, RandomBytes(sizes[i], static_cast<uint32_t>(i + 40))));
    std::string target = inst_.file("lists.dir/s" + std::to_string(i));
    targets.push_back(target);
    steps.push_back("request 30 '76=" + target + " " + std::to_string(sizes[i]) + "'");
    steps.push_back("write-data " + source);
    steps.push_back("expect I 10");
  }
  // The installation's bin directory through "/KWE_ZQDIR", "$ZQDIR", and
  // /tmp, overwriting an existing file.
  ASSERT_TRUE(WriteFile(work_.file("small"), "new contents\n"));
  ASSERT_TRUE(WriteFile("/tmp/old", "old contents that are longer\n"));
  for (const std::string& name :
       {std::string("/KWE_ZQDIR/bin/tool"), std::string("$ZQDIR/profiles.dir/p.spr"), std::string("/tmp/old")}) {
    steps.push_back("request 30 '76=" + name + " 13'");
    steps.push_back("write-data " + work_.file("small"));
    steps.push_back("expect I 10");
  }
  std::string out;
  LogCapture log(3);
  ASSERT_EQ(Run(steps, &out), 0) << out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_TRUE(SameFile(work_.file("src" + std::to_string(i)), targets[i]));
    struct stat st {};
    ASSERT_EQ(stat(targets[i].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  for (const std::string& stored :
       {inst_.file("bin/tool"), inst_.file("profiles.dir/p.spr"), std::string("/tmp/old")}) {
    EXPECT_TRUE(SameFile(work_.file("small"), stored)) << stored;
  }
  EXPECT_EQ(log.Count("FSEND_function: Success!"), 8) << log.Messages();
}

TEST_F(FileTransferTest, SendRefusesNamesOutsideTheRoots) {
  ASSERT_EQ(symlink(outside_.path().c_str(), "/tmp/out-link"), 0);
  ASSERT_TRUE(WriteFile("/tmp/keep", "keep me\n"));
  ASSERT_TRUE(WriteFile(inst_.file("bin/zqclientd"), "program\n"));
  ASSERT_EQ(mkdir(inst_.file("lists.dirX").c_str(), 0755), 0);
  const std::vector<std::string> messages = {
      "/etc/zq-test-absent/x 10",
      outside_.file("x") + " 10",
      "/tmp/../" + outside_.path().substr(1) + "/x 5",  // climbs out with ".."
      "/tmp/out-link/x 5",                              // a linked directory leading out
      inst_.file("lists.dirX/x") + " 5",                // no "/" boundary
      "$ZQDIR/zqinit/x 5",                              // the installation, not a root
      "/KWE_ZQDIR 5",                                   // no second "/"
      "/tmp/keep",                                      // no size: nothing removed
      "/tmp/my file 5",                                 // a blank in the name
  };
  std::vector<std::string> steps;
  for (const std::string& m : messages) steps.push_back("request 30 '76=" + m + "' --denied");
  std::string out;
  ASSERT_EQ(Run(steps, &out), 0) << out;
  size_t naks = 0;
  for (size_t at = out.find("'Access denied'"); at != std::string::npos; at = out.find("'Access denied'", at + 1))
    ++naks;
  EXPECT_EQ(naks, messages.size()) << out;
  EXPECT_FALSE(PathExists(outside_.file("x")));
  EXPECT_FALSE(PathExists(inst_.file("lists.dirX/x")));
  EXPECT_FALSE(PathExists(inst_.file("zqinit/x")));
  EXPECT_EQ(ReadFile("/tmp/keep"), "keep me\n");
}

TEST_F(FileTransferTest, EmptySendRemovesAndPlantedLinkIsReplaced) {
  ASSERT_TRUE(WriteFile("/tmp/x", "to be removed\n"));
  ASSERT_TRUE(WriteFile(outside_.file("victim"), "victim\n"));
  ASSERT_EQ(symlink(outside_.file("victim").c_str(), "/tmp/planted"), 0);
  ASSERT_TRUE(WriteFile(work_.file("data"), "data\n"));
  std::string out;
  ASSERT_EQ(Run({"request 30 '76=/tmp/x 0'", "expect I 10", "request 30 '76=/tmp/planted 5'",
                 "write-data " + work_.file("data"), "expect I 10"},
                &out),
            0)
      << out;
  EXPECT_FALSE(PathExists("/tmp/x"));
  EXPECT_EQ(ReadFile(outside_.file("victim")), "victim\n");
  struct stat st {};
  ASSERT_EQ(lstat("/tmp/planted", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile("/tmp/planted"), "data\n");
}

// A file that cannot be created still has its bytes read from the data
// channel, so the next transfer gets only its own bytes; the server learns of
// the failure from an error info before the Step Complete.
TEST_F(FileTransferTest, FailedReceiveIsFollowedByAGoodOne) {
  ASSERT_EQ(mkdir("/tmp/notafile", 0755), 0);  // cannot be replaced by a file
  ASSERT_TRUE(WriteFile(work_.file("first"), RandomBytes(20000, 7)));
  ASSERT_TRUE(WriteFile(work_.file("second"), RandomBytes(30000, 8)));
  std::string out;
  LogCapture log(3);
  ASSERT_EQ(Run({"request 30 '76=/tmp/notafile 20000'", "write-data " + work_.file("first"),
                 "expect I 3 '76=FSEND_function: Unable to store file'", "expect I 10",
                 "request 30 '76=/tmp/good 30000'", "write-data " + work_.file("second"), "expect I 10",
                 "request 27 76=/tmp/good", "read-data " + work_.file("back")},
                &out),
            0)
      << out;
  EXPECT_TRUE(SameFile(work_.file("second"), "/tmp/good"));
  EXPECT_TRUE(SameFile(work_.file("second"), work_.file("back")));
  EXPECT_EQ(log.Count("FSEND_function: Unable to get file"), 1) << log.Messages();
}

// A stream that ends (flush) before the announced size leaves no file, and
// the server gets an error info before the Step Complete.
TEST_F(FileTransferTest, TruncatedReceiveLeavesNoFile) {
  ASSERT_TRUE(WriteFile(work_.file("part"), RandomBytes(40000, 9)));
  ASSERT_TRUE(WriteFile(work_.file("whole"), RandomBytes(1000, 10)));
  std::string out;
  LogCapture log(3);
  ASSERT_EQ(Run({"request 30 '76=/tmp/trunc 100000'", "write-data " + work_.file("part"), "flush",
                 "expect I 3 '76=FSEND_function: Unable to get file'", "expect I 10",
                 "request 30 '76=/tmp/whole 1000'", "write-data " + work_.file("whole"), "expect I 10"},
                &out),
            0)
      << out;
  EXPECT_FALSE(PathExists("/tmp/trunc"));
  EXPECT_TRUE(SameFile(work_.file("whole"), "/tmp/whole"));
  EXPECT_EQ(log.Count("40000 of 100000 bytes arrived"), 1) << log.Messages();
  EXPECT_EQ(log.Count("FSEND_function: Success!"), 1) << log.Messages();
}

// A file system that fills up: the rest of the data is still read, no
// partial file stays, and the server gets an error info.
TEST_F(FileTransferTest, FullFileSystemLeavesNoFile) {
  ASSERT_EQ(mkdir("/tmp/full", 0755), 0);
  ASSERT_EQ(RunShell("mount -t tmpfs -o size=16k tmpfs /tmp/full"), 0);
  ASSERT_TRUE(WriteFile(work_.file("big"), RandomBytes(200000, 11)));
  ASSERT_TRUE(WriteFile(work_.file("small"), RandomBytes(3000, 12)));
  std::string out;
  LogCapture log(3);
  ASSERT_EQ(Run({"request 30 '76=/tmp/full/big 200000'", "write-data " + work_.file("big"),
                 "expect I 3 '76=FSEND_function: Unable to store file'", "expect I 10",
                 "request 30 '76=/tmp/small 3000'", "write-data " + work_.file("small"), "expect I 10"},
                &out),
            0)
      << out;
  EXPECT_FALSE(PathExists("/tmp/full/big"));
  EXPECT_TRUE(SameFile(work_.file("small"), "/tmp/small"));
  EXPECT_EQ(log.Count("FSEND_function: Unable to store file /tmp/full/big"), 1) << log.Messages();
  RunShell("umount /tmp/full");
}

// Replacing a stored file: new contents that do not fit (a 1 MB file
// system) or whose stream stops short leave the old file byte for byte and
// nothing beside it; contents that fit replace it.
TEST_F(FileTransferTest, FailedReplaceKeepsTheOldFile) {
  const std::string dir = "/tmp/small1m";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(RunShell("mount -t tmpfs -o size=1m tmpfs " + dir), 0);
  const std::string kept = dir + "/kept";
  ASSERT_TRUE(WriteFile(work_.file("old"), RandomBytes(300000, 31)));
  ASSERT_TRUE(WriteFile(kept, RandomBytes(300000, 31)));
  ASSERT_TRUE(WriteFile(work_.file("big"), RandomBytes(1500000, 32)));
  ASSERT_TRUE(WriteFile(work_.file("part"), RandomBytes(40000, 33)));
  ASSERT_TRUE(WriteFile(work_.file("newer"), RandomBytes(500000, 34)));
  // Checked by the peer between the transfers: the old file, alone.
  const std::string unchanged = "run /bin/sh -c 'cmp -s " + work_.file("old") + " " + kept +
                                " && test \"$(ls -A " + dir + ")\" = kept'";
  std::string out;
  LogCapture log(3);
  const int status =
      Run({"request 30 '76=" + kept + " 1500000'", "write-data " + work_.file("big"),
           "expect I 3 '76=FSEND_function: Unable to store file'", "expect I 10", unchanged,
           "request 30 '76=" + kept + " 100000'", "write-data " + work_.file("part"), "flush",
           "expect I 3 '76=FSEND_function: Unable to get file'", "expect I 10", unchanged,
           "request 30 '76=" + kept + " 500000'", "write-data " + work_.file("newer"), "expect I 10"},
          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(SameFile(work_.file("newer"), kept));
  std::string names;
  EXPECT_EQ(RunShell("ls -A " + dir, &names), 0);
  EXPECT_EQ(names, "kept\n");
  EXPECT_EQ(log.Count("FSEND_function: Unable to store file " + kept), 1) << log.Messages();
  EXPECT_EQ(log.Count("FSEND_function: Success!"), 1) << log.Messages();
  RunShell("umount " + dir);
}

// ---- Through the daemon's request dispatch -----------------------------------------

TEST(FilesThroughTheDaemon, SendGetRefuseAndRecover) {
  zqtest::Clientd d;
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  TempDir work("zqwork");
  ASSERT_TRUE(WriteFile(work.file("data"), RandomBytes(2 * 1024 * 1024 + 3, 21)));
  ASSERT_TRUE(WriteFile(work.file("lost"), RandomBytes(9000, 22)));
  ASSERT_EQ(mkdir("/tmp/daemon-notafile", 0755), 0);
  zqtest::PeerRun r =
      d.Peer({"request 30 '76=$ZQDIR/lists.dir/big " + std::to_string(2 * 1024 * 1024 + 3) + "'",
              "write-data " + work.file("data"), "expect I 10", "request 27 '76=$ZQDIR/lists.dir/big'",
              "read-data " + work.file("back"), "request 30 '76=/etc/passwd 10' --denied",
              "request 27 76=/etc/shadow --denied", "request 30 '76=/tmp/daemon-notafile 9000'",
              "write-data " + work.file("lost"), "expect I 3 '76=FSEND_function: Unable to store file'",
              "expect I 10", "request 27 '76=$ZQDIR/zqinit/master.ini'", "read-data " + work.file("master"),
              "disconnect"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  EXPECT_TRUE(SameFile(work.file("data"), d.dir().sub("lists.dir/big")));
  EXPECT_TRUE(SameFile(work.file("data"), work.file("back")));
  EXPECT_TRUE(SameFile(d.dir().master_ini(), work.file("master")));
  EXPECT_NE(r.out.find("'Access denied'"), std::string::npos) << r.out;
  EXPECT_TRUE(d.WaitLog("FSEND_function: Unable to get file")) << d.Log();
}

// Two servers of one host: while a conversation holds the daemon, one server
// connects to fetch a file, then another. Both connections are closed at
// once, no byte of a file reaching either (the daemon serves one
// conversation at a time; its closed port refused such connections before
// it kept its listener), and nothing is left queued for the successor: each
// server tries again after the conversation and gets its own file.
TEST(FilesThroughTheDaemon, DataGoesOnlyToItsServer) {
  ZQ_CLIENTD_TEST_TIMING();
  zqtest::ClientdOptions options;
  options.time_divisor = 5;
  zqtest::Clientd d(options);
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  TempDir work("zqwork");
  ASSERT_TRUE(WriteFile("/tmp/first.dat", RandomBytes(20000, 41)));
  ASSERT_TRUE(WriteFile("/tmp/second.dat", RandomBytes(30000, 42)));
  const std::string ready = work.file("ready");
  const std::string go = work.file("go");
  auto holder = d.StartPeer(
      {"run /bin/sh -c 'touch " + ready + "; while [ ! -e " + go + " ]; do sleep 0.05; done'", "disconnect"});
  ASSERT_TRUE(zqtest::WaitUntil([&] { return PathExists(ready); })) << holder->Out() << holder->Err();
  auto fetch = [&](const std::string& name) {
    return std::vector<std::string>{"request 27 76=/tmp/" + name + ".dat",
                                    "read-data " + work.file(name + ".got"), "disconnect"};
  };
  auto first = d.StartPeer(fetch("first"));
  auto second = d.StartPeer(fetch("second"));
  // Both end while the holder's conversation is still on.
  EXPECT_NE(first->Wait(20), 0) << first->Out() << first->Err();
  EXPECT_NE(second->Wait(20), 0) << second->Out() << second->Err();
  EXPECT_EQ(first->Out().find("Connect"), std::string::npos) << first->Out();
  EXPECT_EQ(ReadFile(work.file("first.got")), "");
  EXPECT_EQ(ReadFile(work.file("second.got")), "");
  EXPECT_EQ(zqtest::AcceptQueueLength(d.port()), 0);
  ASSERT_TRUE(WriteFile(go, ""));
  EXPECT_EQ(holder->Wait(), 0) << holder->Out() << holder->Err();

  for (const std::string name : {"first", "second"}) {
    zqtest::PeerRun again = d.Peer(fetch(name));
    EXPECT_EQ(again.status, 0) << again.out << again.err << d.Log();
    EXPECT_TRUE(SameFile("/tmp/" + name + ".dat", work.file(name + ".got"))) << name;
  }
  EXPECT_TRUE(d.WaitLog("Refused a connection from 127.0.0.1: a conversation is in progress")) << d.Log();
}

}  // namespace
