// zq-test-nsrun
// The job runner over a real session with the test peer (it listens, we
// connect, as after the daemon's call-back): backup and restore streams byte
// for byte, a GNU tar round trip through the stand-in agent, verify level 3
// against the peer's MD4 (computed by openssl), the exit status table, the
// server's cancel of a restore, the operator switch and the master-backup
// stamp, the task table, the taskcmds hook and the summary program. Runs in
// private namespaces (testing/nsrun) with a private copy of /etc holding a
// test operator, so /etc/Master_zqdate, /etc/passwd and /tmp/cmds.log are
// never the machine's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/clientd/run_bkup.h"
#include "daemon/clientd/run_bkup_internal.h"
#include "daemon/clientd/tar_steps.h"
#include "protocol/acks.h"
#include "protocol/rawio.h"
#include "runtime/dirglobals.h"
#include "runtime/filecopy.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "tests/protocol/channel_support.h"
#include "tests/protocol/flush_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"
#include "tests/support/syscall_control.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

constexpr uid_t kOperatorUid = 4321;

bool InsidePrivateNamespace() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  struct stat self, parent;
  std::string parent_ns = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
  if (stat("/proc/self/ns/mnt", &self) != 0 || stat(parent_ns.c_str(), &parent) != 0) return false;
  return self.st_ino != parent.st_ino;
}

// The text without the NUL bytes of the job message file's reservation.
std::string WithoutNuls(std::string text) {
  std::erase(text, '\0');
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class RunBkupRun : public ChannelTest {
 protected:
  static void SetUpTestSuite() {
    inside_ = InsidePrivateNamespace();
    if (!inside_) return;
    // A writable copy of /etc of our own, with a test operator in a
    // supplementary group.
    etc_ready_ = RunShell("mkdir -p /tmp/zq-etc && cp -a /etc/. /tmp/zq-etc/") == 0 &&
                 mount("/tmp/zq-etc", "/etc", nullptr, MS_BIND, nullptr) == 0 &&
                 RunShell(
                     "echo 'zqop:x:4321:4321::/nonexistent:/bin/sh' >> /etc/passwd && "
                     "echo 'zqop:x:4321:' >> /etc/group && echo 'zqsup:x:4322:zqop' >> /etc/group") == 0;
  }

  void SetUp() override {
    ASSERT_TRUE(inside_) << "run this test through testing/nsrun";
    ASSERT_TRUE(etc_ready_) << "no private /etc";
    ChannelTest::SetUp();
    if (IsSkipped()) return;
    InstallInfoLayer();
    chmod(dir_.path().c_str(), 0755);
    for (const char* sub : {"bin", "lists", "logs", "catalog", "work", "tree"}) {
      mkdir(dir_.file(sub).c_str(), 0777);
      chmod(dir_.file(sub).c_str(), 0777);
    }
    bindir_ = dir_.file("bin");
    listdir_ = dir_.file("lists");
    logdir_ = dir_.file("logs");
    g_bindir = bindir_.data();
    g_listdir = listdir_.data();
    g_logdir = logdir_.data();
    g_master_ini = ini_.data();
    WriteIni("", "[Environment]\nBackups=ZQ_MODE_ENV=backups\nRestore=ZQ_MODE_ENV=restore\n");
    snprintf(State.Catalog_dir, sizeof State.Catalog_dir, "%s", dir_.file("catalog").c_str());
    snprintf(State.Remote_name, sizeof State.Remote_name, "srv");
    snprintf(State.Operator_name, sizeof State.Operator_name, "root@h");
    snprintf(State.Incl_temp_name, sizeof State.Incl_temp_name, "%s", dir_.file("j7.inc").c_str());
    State.Job_no = 7;
    Profile = ProfileRecord{};
    snprintf(Profile.CatalogFile, sizeof Profile.CatalogFile, "localhost_7.lst");
    snprintf(Profile.ProfilePath, sizeof Profile.ProfilePath, "%s", dir_.file("job.spr").c_str());
    SetProfile("VerifyLevel=0\n");
    ASSERT_TRUE(WriteFile(State.Incl_temp_name, "tree\n"));
    Bkup_mode = 'b';
    Taskcmds_enabled = 1;
    for (const char* name : {"BKUPSTDERR", "NOTASKTABLE", "BKUP_TRACE", "EXTRA_OPTS", "EXTRA_ARGS", "KRIXDIR",
                             "KRIXFILE", "ZQ_MODE_ENV"})
      unsetenv(name);
    AddScript("mk_job_summary", "echo \"SUMMARY $1 $2 $3 argc=$#\"\n");
    AddScript("taskcmds", "echo \"$# $1 $2 $3 $4\" >> " + dir_.file("work/taskcmds.out") + "\n");
    unlink("/etc/Master_zqdate");
  }

  void TearDown() override {
    if (State.Ulf != nullptr) {
      fclose(State.Ulf);
      State.Ulf = nullptr;
    }
    ChannelTest::TearDown();
  }

  void SetProfile(const std::string& backup_keys) {
    ASSERT_TRUE(WriteFile(Profile.ProfilePath, "[Backup]\n" + backup_keys));
  }

  std::string AddScript(const std::string& name, const std::string& body) {
    std::string path = dir_.file("bin/" + name);
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // An agent script that first makes the catalog file (as the real agent
  // does) and copies the task table as it sees it.
  void AddAgent(const std::string& body) {
    AddScript("bkup", ": > \"$KRIXDIR/$KRIXFILE\"\ncat " + listdir_ + "/current_task.tbl > " +
                          dir_.file("work/table.during") + " 2>/dev/null\n" + body);
  }
  // The stand-in agent behind the same preamble. The agent runs a copy in
  // the test's bin directory: the operator may not pass the directories
  // above the checkout (a checkout under /root, say).
  void AddStandIn() {
    const std::string copy = dir_.file("bin/bkup-standin");
    ASSERT_EQ(CopyFile((std::string(ZQ_SOURCE_DIR) + "/testing/bkup/bkup").c_str(), copy.c_str()), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    AddAgent("exec " + copy + " \"$@\"\n");
  }

  std::unique_ptr<Child> Open(const std::vector<std::string>& steps,
                              const std::vector<std::string>& extra = {}) {
    unlink(dir_.file("port").c_str());
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    words.insert(words.end(), extra.begin(), extra.end());
    auto peer = std::make_unique<Child>(PeerArgs(words), dir_.file("peer.out"));
    int port = WaitPortFile(dir_.file("port"));
    EXPECT_GT(port, 0) << peer->Err();
    State.Direction = DIR_CLIENT;
    State.Control_port = port;
    EXPECT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
    State.Service_state = CS_PROCESSING_ACTION;
    return peer;
  }

  int Run(std::vector<std::string> words) {
    iFlds.F95_Job_no = 7;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return run_bkup(static_cast<int>(words.size()), argv.data());
  }

  std::string Ulf() {
    if (State.Ulf != nullptr) fflush(State.Ulf);
    return WithoutNuls(ReadFile(JobMessageFilePath(7)));
  }
  std::string Bkup() const { return bindir_ + "/bkup"; }

  // A tree with an empty file, a file of several MB, a symbolic link and
  // names with blanks.
  void MakeTree(const std::string& root) {
    ASSERT_EQ(RunShell("mkdir -p '" + root + "/sub dir' && : > '" + root +
                       "/empty' && "
                       "head -c 3000000 /dev/urandom > '" +
                       root +
                       "/sub dir/big file' && "
                       "echo hello > '" +
                       root + "/a b.txt' && ln -s 'a b.txt' '" + root +
                       "/link' && "
                       "chmod -R a+rX '" +
                       root + "'"),
              0);
  }

  static bool inside_;
  static bool etc_ready_;
  std::string bindir_, listdir_, logdir_;
};

bool RunBkupRun::inside_ = false;
bool RunBkupRun::etc_ready_ = false;

// A backup stream equals the agent's output; with verify level 3 the digest
// texts match (the server's in upper case) and the exit status stays 0; a
// wrong text from the server gives 79 while the run's result is still 0. The
// include list "/" makes the backup eligible for bare-metal restores.
TEST_F(RunBkupRun, BackupStreamAndInlineVerification) {
  const std::string data = RandomBytes(300000 + 17, 5);
  ASSERT_TRUE(WriteFile(dir_.file("work/data"), data));
  AddAgent("exec cat " + dir_.file("work/data") + "\n");
  ASSERT_TRUE(WriteFile(State.Incl_temp_name, "/\n"));
  SetProfile("VerifyLevel=3\n");
  const std::string stream = dir_.file("work/stream");
  struct Case {
    std::string answer;
    int status;
  };
  for (const Case& c : {Case{"ack-md4 " + stream, 0}, Case{"ack 0123abcd+0+0+0", 79}}) {
    SCOPED_TRACE(c.answer);
    unlink(stream.c_str());
    auto peer = Open({"read-stream " + stream, "info 8", "expect R 68 76='3 md4'", c.answer});
    LogCapture log(3);
    EXPECT_EQ(Run({Bkup(), "-fcbFV", "-", "20", "/server/list", "-zSERVER=s"}), 0);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_EQ(Sha256(ReadFile(stream)), Sha256(data));
    const std::string ulf = Ulf();
    EXPECT_TRUE(Contains(ulf, "ExitStatus=" + std::to_string(c.status) + "\n")) << ulf;
    EXPECT_TRUE(Contains(ulf, "Client Verification Checksum...: ")) << ulf;
    EXPECT_FALSE(Contains(ulf, "ineligible")) << ulf;
    EXPECT_TRUE(
        log.Has("3|Root directory is included.  This backup is eligible for Hot Zoradevav restores."));
    EXPECT_TRUE(Contains(log.Messages(), c.status == 0 ? "Checksums MATCH" : "Checksums FAIL"))
        << log.Messages();
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
}

// A restore stream arrives unchanged on the agent's standard input, which
// the runner closes once the flush arrived; the agent's status decides the
// result.
TEST_F(RunBkupRun, RestoreStreamReachesTheAgent) {
  const std::string data = RandomBytes(500000 + 3, 9);
  ASSERT_TRUE(WriteFile(dir_.file("work/data"), data));
  AddAgent("cat > " + dir_.file("work/got") + "\necho \"$ZQ_MODE_ENV\" > " + dir_.file("work/env") + "\n");
  auto peer = Open({"write-stream " + dir_.file("work/data"), "infos-until 10", "info 8"});
  LogCapture log(3);
  EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20", "-zWHERE=host:/restore/here"}), 0);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  EXPECT_EQ(Sha256(ReadFile(dir_.file("work/got"))), Sha256(data));
  EXPECT_EQ(ReadFile(dir_.file("work/env")), "restore\n");
  EXPECT_TRUE(Contains(peer->Out(), "Restore/Verify complete")) << peer->Out();
  const std::string ulf = Ulf();
  EXPECT_TRUE(Contains(ulf, "ExitStatus=0\n")) << ulf;
  EXPECT_TRUE(Contains(ulf, "This backup is ineligible for Hot Zoradevav restores.\n")) << ulf;
  // The summary program got three arguments (job type, catalog, status).
  EXPECT_TRUE(Contains(ulf, "SUMMARY r " + std::string(State.Catalog_dir) + "/localhost_7.lst 0 argc=3\n"))
      << ulf;
  // The hook ran at the start and the end with four arguments each.
  EXPECT_EQ(ReadFile(dir_.file("work/taskcmds.out")),
            "4 start R root@h localhost_7.lst\n4 stop R root@h localhost_7.lst\n");
  // The agent saw its own record in the task table; it is gone afterwards.
  const std::string during = ReadFile(dir_.file("work/table.during"));
  EXPECT_TRUE(Contains(during, "\t7\t" + std::string(State.Catalog_dir) + "/localhost_7.lst\t")) << during;
  EXPECT_TRUE(Contains(during, "\tr\n")) << during;
  EXPECT_EQ(ReadFile(listdir_ + "/current_task.tbl"), "");
  // The 4800 NUL bytes reserved after the head are left where the report
  // lines did not fill them; the summary follows them.
  const std::string raw = ReadFile(JobMessageFilePath(7));
  const size_t nul = raw.find('\0');
  const size_t summary = raw.find("SUMMARY");
  ASSERT_NE(nul, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  EXPECT_LT(nul, summary);
  EXPECT_EQ(raw.find_first_not_of('\0', nul), summary);
  EXPECT_LE(summary - nul, 4800u);
  // The runner's own error file is moved to client.stderr.
  EXPECT_TRUE(PathExists(logdir_ + "/client.stderr"));
  EXPECT_FALSE(PathExists(logdir_ + "/bk7.stderr"));
}

// The end of a restore's data phase. A stream that ended with the flush
// pattern, after which the channel was quiet, is followed by no wait for a
// first piece: only what is there is dropped. A stream that ended without
// the pattern (the agent took what it wanted and ended, and the server never
// flushed: its rest is awaited for as long as a data read waits, made short
// here) still gets the whole drain, which drops the bytes the server sends
// late. A server that sends its
// Service Complete before the drain (before the runner's Step Complete, even:
// the runner reads it while the agent finishes, every network check counting
// as due) is not waited for again. With the clock standing still, the
// network checks never fall due: the runner acts on the flush request as
// soon as the control channel has it.
time_t g_fast_clock = 0;
time_t FastClock() { return g_fast_clock += 10; }
time_t FrozenClock() { return 1000; }

TEST_F(RunBkupRun, RestoreDrainAfterTheStream) {
  const std::string data = RandomBytes(200000, 11);
  const std::string stream = dir_.file("work/data"), late = dir_.file("work/late");
  ASSERT_TRUE(WriteFile(stream, data));
  ASSERT_TRUE(WriteFile(late, RandomBytes(700, 12)));
  const std::string got = dir_.file("work/got");
  const std::vector<std::string> flushed = {"write-stream " + stream, "infos-until 10", "info 8"};
  struct Case {
    const char* name;
    std::string agent;
    std::vector<std::string> peer;
    bool whole_drain;
    RunBkupClockProc clock;  // nullptr: the real one
    int data_rounds = 0;     // DataTimeLimit for the case (0: as it is)
  };
  const Case cases[] = {
      {"flush pattern", "cat > " + got + "\n", flushed, false, nullptr},
      {"no flush pattern",
       "head -c 200000 > " + got + "\n",
       {"write-data " + stream, "infos-until 10", "write-data " + late, "info 8"},
       true,
       nullptr,
       5},
      {"service complete first",
       "cat > " + got + "\nsleep 0.3\n",
       {"write-stream " + stream, "info 8", "infos-until 10"},
       false,
       FastClock},
      {"clock standing still", "cat > " + got + "\n", flushed, false, FrozenClock},
  };
  const RunBkupClockProc saved_clock = g_run_bkup_clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(got.c_str());
    AddAgent(c.agent);
    // The peer stays until the test is done (a close would end the drain).
    std::vector<std::string> steps = c.peer;
    steps.push_back("expect I 10 76=done");
    auto peer = Open(steps);
    if (c.clock != nullptr) g_run_bkup_clock = c.clock;
    const int saved_rounds = DataTimeLimit;
    if (c.data_rounds > 0) DataTimeLimit = c.data_rounds;
    LogCapture log(4);
    EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), 0);
    g_run_bkup_clock = saved_clock;
    DataTimeLimit = saved_rounds;
    EXPECT_EQ(log.Count("0|run_bkup: no flush from the server within "), c.data_rounds > 0 ? 1 : 0)
        << log.Messages();
    SendInfoStepComplete("done");
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_EQ(Sha256(ReadFile(got)), Sha256(data));
    EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
    EXPECT_EQ(log.Count("3|DrainDataChannel called"), c.whole_drain ? 1 : 0) << log.Messages();
    EXPECT_EQ(log.Count("3|DrainDataChannelPending called"), c.whole_drain ? 0 : 1) << log.Messages();
    if (c.whole_drain) {
      EXPECT_TRUE(log.Has("3|DrainDataChannel: recv: 700")) << log.Messages();
    }
    // The Service Complete was read once and not waited for again.
    EXPECT_EQ(log.Count("3|===== SERVICE IS COMPLETE ====="), 1) << log.Messages();
    EXPECT_FALSE(Contains(log.Messages(), "WaitForInfoServiceComplete: [timeout=")) << log.Messages();
    if (c.clock == FrozenClock) {
      // The check that took the flush request is the one the control channel woke.
      const std::string m = log.Messages();
      const size_t check = m.find("Checking network and child process status");
      ASSERT_NE(check, std::string::npos) << m;
      EXPECT_LT(check, m.find("===== FLUSH BLOCK REQUEST RECEIVED =====")) << m;
    }
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
}

// Backup and restore of a tree through the stand-in agent and GNU tar, as
// the operator of the job: the stream is a tar archive of the tree, the
// restore makes the same tree (diff -r). The agent runs with the operator's
// user, group and supplementary groups, inherits no socket, gets the filtered
// vector and environment; the include list was given to the operator; the
// master-backup stamp of BackupFrom was written before the switch.
TEST_F(RunBkupRun, TarRoundTripAsOperator) {
  MakeTree(dir_.file("tree"));
  ASSERT_NO_FATAL_FAILURE(AddStandIn());
  snprintf(State.Operator_name, sizeof State.Operator_name, "zqop@h");
  SetProfile("VerifyLevel=0\nBackupFrom=1000000\n");
  const std::string trace = dir_.file("work/trace");
  setenv("BKUP_TRACE", trace.c_str(), 1);
  const std::string stream = dir_.file("work/backup.tar");
  {
    auto peer = Open({"read-stream " + stream, "info 8"});
    EXPECT_EQ(Run({Bkup(), "-fcbFV", "-", "20", "/server/list", "-zWHERE=" + dir_.path(), "-zSERVER=x",
                   "-zENV=ZQ_FROM_SERVER=yes|LD_PRELOAD=/x.so"}),
              0);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
  unsetenv("BKUP_TRACE");
  const std::string ulf = Ulf();
  EXPECT_TRUE(Contains(ulf, "ExitStatus=0\n")) << ulf << ReadFile(logdir_ + "/client.stderr");
  EXPECT_TRUE(Contains(ulf, "SnapshotTime=1000000\n")) << ulf;
  struct stat st;
  ASSERT_EQ(stat("/etc/Master_zqdate", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000);
  ASSERT_EQ(stat(State.Incl_temp_name, &st), 0);
  EXPECT_EQ(st.st_uid, kOperatorUid);

  const std::string t = ReadFile(trace);
  EXPECT_TRUE(Contains(t, "uid\t4321\n") && Contains(t, "euid\t4321\n") && Contains(t, "gid\t4321\n")) << t;
  EXPECT_TRUE(Contains(t, "groups\t4321,4322\n")) << t;
  EXPECT_TRUE(Contains(t, "argv.4\t" + std::string(State.Incl_temp_name) + "\n")) << t;
  EXPECT_FALSE(Contains(t, "-zSERVER")) << t;
  EXPECT_FALSE(Contains(t, "-zENV")) << t;
  EXPECT_TRUE(Contains(t, "env.ZQ_FROM_SERVER\tyes\n")) << t;
  EXPECT_FALSE(Contains(t, "env.LD_PRELOAD")) << t;
  EXPECT_TRUE(Contains(t, "env.KRIXFILE\tlocalhost_7.lst\n")) << t;
  EXPECT_TRUE(Contains(t, "env.KRIXDIR\t" + std::string(State.Catalog_dir) + "\n")) << t;
  EXPECT_TRUE(Contains(t, "env.ZQ_MODE_ENV\tbackups\n")) << t;
  EXPECT_FALSE(Contains(t, "socket:")) << t;
  EXPECT_TRUE(Contains(t, "fd.0\tr /dev/null\n")) << t;
  EXPECT_TRUE(Contains(t, "fd.2\tw " + logdir_ + "/bk7.stderr\n")) << t;

  // The stream is the tree as GNU tar reads it.
  ASSERT_EQ(
      RunShell("mkdir " + dir_.file("work/x") + " && /bin/tar -C " + dir_.file("work/x") + " -xf " + stream),
      0);
  EXPECT_EQ(RunShell("diff -r --no-dereference " + dir_.file("tree") + " " + dir_.file("work/x/tree")), 0);

  // And back through a restore into a new directory.
  const std::string target = dir_.file("work/restored");
  auto peer = Open({"write-stream " + stream, "infos-until 10", "info 8"});
  // "h:/a/b" becomes "a/b", relative to the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20", "-zWHERE=h:/" + target.substr(1)}), 0);
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  EXPECT_EQ(RunShell("diff -r --no-dereference " + dir_.file("tree") + " " + target + "/tree"), 0);
}

// The agent that records what it found at its start (before it opened
// anything) into the file OUT: its descriptors with their access and target
// (pipe and socket without their inode), its signal mask, ignored and caught
// signals, its parent, process group and session, and its environment (a
// backslash and a line end in a value written as \\ and \n). Then it writes a
// line to its standard output when that is a pipe (a backup), else reads its
// standard input to the end (a restore). Perl: it holds no descriptor of its
// own while it looks and changes no signal disposition but SIGFPE's.
constexpr char kProbeAgent[] = R"(#!/usr/bin/perl
use strict;
use warnings;
opendir(my $dir, "/proc/self/fd") or die "bkup: /proc/self/fd: $!\n";
my @fds = sort { $a <=> $b } grep { /^\d+$/ } readdir($dir);
closedir($dir);
my @rows;
for my $fd (@fds) {
  my $target = readlink("/proc/self/fd/$fd");
  next unless defined $target;  # the listing's own descriptor
  $target =~ s/^(pipe|socket):\[\d+\]$/$1/;
  my $mode = "?";
  if (open(my $info, "<", "/proc/self/fdinfo/$fd")) {
    while (<$info>) { $mode = (qw(r w rw ?))[oct($1) & 3] if /^flags:\s+(\d+)/; }
    close($info);
  }
  push @rows, "fd.$fd\t$mode $target";
}
open(my $status, "<", "/proc/self/status") or die "bkup: status: $!\n";
while (<$status>) { push @rows, "$1\t$2" if /^(SigBlk|SigIgn|SigCgt):\s+(\S+)/; }
close($status);
open(my $stat, "<", "/proc/self/stat") or die "bkup: stat: $!\n";
my @fields = split(/ /, (split(/\) /, scalar <$stat>))[1]);
close($stat);
open($status, "<", "/proc/$fields[1]/status") or die "bkup: parent status: $!\n";
while (<$status>) { push @rows, "ParentSigIgn\t$1" if /^SigIgn:\s+(\S+)/; }
close($status);
push @rows, "pid\t$$", "ppid\t$fields[1]", "pgrp\t$fields[2]", "session\t$fields[3]";
for my $name (sort keys %ENV) {
  (my $value = $ENV{$name}) =~ s/\\/\\\\/g;
  $value =~ s/\n/\\n/g;
  push @rows, "env.$name\t$value";
}
open(my $out, ">", "OUT") or die "bkup: OUT: $!\n";
print $out "$_\n" for @rows;
close($out) or die "bkup: OUT: $!\n";
if (-p STDOUT) { print "probe stream\n"; } else { 1 while <STDIN>; }
exit 0;
)";

// The bit of a signal in a /proc status line's mask.
uint64_t SignalBit(int signo) { return uint64_t{1} << (signo - 1); }

// A value as the probe agent writes it.
std::string ProbeEscaped(std::string value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void OnProbeSignal(int) {}

// What the agent finds at its start, in both directions, whatever the daemon
// holds and has set up for itself: exactly its three standard descriptors
// (none of the daemon's, not even those it was given without close-on-exec,
// low or high), an empty signal mask and no handler, the daemon's ignored
// signals still ignored but for SIGHUP, SIGQUIT, SIGTERM and SIGCHLD, which
// have their default action, SIGINT and SIGPIPE ignored, a session and
// process group of its own under the daemon, and the job's environment: the
// daemon's with the job's variables added.
TEST_F(RunBkupRun, WhatTheAgentFindsAtItsStart) {
  const std::string report = dir_.file("work/probe");
  std::string probe = kProbeAgent;
  probe.replace(probe.find("\"OUT\""), 5, "\"" + report + "\"");
  ASSERT_TRUE(WriteFile(Bkup(), probe));
  ASSERT_EQ(chmod(Bkup().c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir_.file("work/data"), RandomBytes(100000, 4)));

  // Descriptors the daemon was given or made without close-on-exec.
  UniqueFd zero(open("/dev/zero", O_RDONLY));
  UniqueFd sock(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(zero && sock);
  ASSERT_EQ(dup2(zero.get(), 77), 77);
  ASSERT_EQ(dup2(sock.get(), 78), 78);
  ASSERT_EQ(dup2(zero.get(), 1000), 1000);
  // The daemon's own signal set-up: a handler, ignored signals (some of
  // which the agent gets back at their default) and blocked signals.
  const int kChanged[] = {SIGUSR1, SIGUSR2, SIGHUP, SIGQUIT, SIGTTOU};
  struct sigaction saved[std::size(kChanged)];
  sigset_t saved_mask, block;
  for (size_t i = 0; i < std::size(kChanged); ++i) {
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = kChanged[i] == SIGUSR1 ? OnProbeSignal : SIG_IGN;
    sigaction(kChanged[i], &sa, &saved[i]);
  }
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGWINCH);
  sigprocmask(SIG_BLOCK, &block, &saved_mask);
  setenv("ZQ_PROBE_VALUE", "two\nlines \\ and a tab\t", 1);
  std::vector<std::string> daemon_env;
  for (char** e = environ; *e != nullptr; ++e) daemon_env.push_back(*e);

  struct Case {
    const char* name;
    const char* mode_env;  // ZQ_MODE_ENV of the job, from master.ini
    std::vector<std::string> words;
    std::vector<std::string> steps;
    std::string fds;
  };
  const std::string err = "w " + logdir_ + "/bk7.stderr";
  const Case cases[] = {
      {"backup",
       "backups",
       {Bkup(), "-fcbFV", "-", "20", "/l"},
       {"read-stream -", "info 8"},
       "fd.0\tr /dev/null\nfd.1\tw pipe\nfd.2\t" + err + "\n"},
      {"restore",
       "restore",
       {Bkup(), "-fxbV", "-", "20"},
       {"write-stream " + dir_.file("work/data"), "infos-until 10", "info 8"},
       "fd.0\tr pipe\nfd.1\t" + err + "\nfd.2\t" + err + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(report.c_str());
    auto peer = Open(c.steps);
    EXPECT_EQ(Run(c.words), 0);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;

    std::string fds, env;
    std::map<std::string, std::string> other;
    std::istringstream lines(ReadFile(report));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("fd.", 0) == 0) {
        fds += line + "\n";
      } else if (line.rfind("env.", 0) == 0) {
        env += line + "\n";
      } else {
        const size_t tab = line.find('\t');
        other[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
      }
    }
    EXPECT_EQ(fds, c.fds) << ReadFile(logdir_ + "/client.stderr");
    // The daemon's ignored signals as they were while the agent ran.
    const uint64_t daemon_ignored = std::stoull(other["ParentSigIgn"], nullptr, 16);
    EXPECT_NE(daemon_ignored & SignalBit(SIGUSR2), 0u);
    EXPECT_NE(daemon_ignored & SignalBit(SIGHUP), 0u);
    const uint64_t ignored =
        (daemon_ignored | SignalBit(SIGINT) | SignalBit(SIGPIPE)) &
        ~(SignalBit(SIGHUP) | SignalBit(SIGQUIT) | SignalBit(SIGTERM) | SignalBit(SIGCHLD));
    // Perl ignores SIGFPE itself before the script runs.
    const uint64_t mine = SignalBit(SIGFPE);
    EXPECT_EQ(std::stoull(other["SigIgn"], nullptr, 16) & ~mine, ignored & ~mine) << other["SigIgn"];
    EXPECT_EQ(other["SigBlk"], "0000000000000000");
    EXPECT_EQ(other["SigCgt"], "0000000000000000");
    EXPECT_EQ(other["ppid"], std::to_string(getpid()));
    EXPECT_EQ(other["pgrp"], other["pid"]);
    EXPECT_EQ(other["session"], other["pid"]);

    std::vector<std::string> expected_env = {"env.KRIXDIR\t" + std::string(State.Catalog_dir),
                                             "env.KRIXFILE\tlocalhost_7.lst",
                                             "env.ZQ_MODE_ENV\t" + std::string(c.mode_env)};
    for (const std::string& e : daemon_env) {
      const size_t eq = e.find('=');
      expected_env.push_back("env." + e.substr(0, eq) + "\t" + ProbeEscaped(e.substr(eq + 1)));
    }
    std::sort(expected_env.begin(), expected_env.end());
    std::string expected;
    for (const std::string& e : expected_env) expected += e + "\n";
    EXPECT_EQ(env, expected);
  }

  unsetenv("ZQ_PROBE_VALUE");
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  for (size_t i = 0; i < std::size(kChanged); ++i) sigaction(kChanged[i], &saved[i], nullptr);
  close(77);
  close(78);
  close(1000);
}

// A wrong operator ends the child before the agent runs: no "@", or a user
// the user database does not know.
TEST_F(RunBkupRun, UnknownOperatorStopsTheAgent) {
  AddAgent("touch " + dir_.file("work/ran") + "\n");
  for (const char* op : {"zqop", "nosuchuser@h"}) {
    SCOPED_TRACE(op);
    snprintf(State.Operator_name, sizeof State.Operator_name, "%s", op);
    auto peer = Open({"read-stream -", "info 8"});
    Run({Bkup(), "-fcbFV", "-", "20", "/l"});
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_TRUE(Contains(Ulf(), "ExitStatus=1\n")) << Ulf();
    EXPECT_FALSE(PathExists(dir_.file("work/ran")));
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
}

// The job's files at predictable names, in folders others may have been let
// write: the include list handed to the operator, and the message file that
// the summary program and the report append to, are never reached through
// a link or a hard link put at their names, before the job or while the
// agent runs.
TEST_F(RunBkupRun, JobFilesAreNeverReachedThroughWhatWasPlanted) {
  for (Planted kind : {Planted::kLink, Planted::kHardLink}) {
    SCOPED_TRACE(PlantedName(kind));
    // At the include list's name before the job; the agent runs as zqop.
    {
      snprintf(State.Operator_name, sizeof State.Operator_name, "zqop@h");
      Trap trap(kind, State.Incl_temp_name, dir_.file("work/list-victim"));
      AddAgent("exit 0\n");
      auto peer = Open({"read-stream -", "info 8"});
      LogCapture log(0);
      EXPECT_EQ(Run({Bkup(), "-fcbFV", "-", "20", "/l"}), 0);
      EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
      EXPECT_EQ(trap.WrittenThrough(), "");
      EXPECT_TRUE(log.Has("0|run_bkup: cannot give " + std::string(State.Incl_temp_name) +
                          " to zqop: " + strerror(kind == Planted::kLink ? ELOOP : EPERM)))
          << log.Messages();
      Vwn_close();
      net_errno = 0;
      State.Session_state = 0;
    }
    // At the message file's name while the agent (as root) runs.
    {
      snprintf(State.Operator_name, sizeof State.Operator_name, "root@h");
      ASSERT_TRUE(WriteFile(State.Incl_temp_name, "tree\n"));
      Trap trap(kind, dir_.file("work/unused"), dir_.file("work/ulf-victim"));
      const std::string ulf = JobMessageFilePath(7);
      AddAgent("rm -f " + ulf + " && ln " + (kind == Planted::kLink ? "-s " : "") +
               dir_.file("work/ulf-victim") + " " + ulf + "\n");
      auto peer = Open({"read-stream -", "info 8"});
      LogCapture log(0);
      EXPECT_EQ(Run({Bkup(), "-fcbFV", "-", "20", "/l"}), 0);
      EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
      if (State.Ulf != nullptr) {
        fputs("after the job\n", State.Ulf);
        fclose(State.Ulf);
        State.Ulf = nullptr;
      }
      EXPECT_EQ(trap.WrittenThrough(), "");
      EXPECT_TRUE(log.Has("0|run_bkup: " + ulf +
                          " is no longer the job's message file: its exit status is not written"))
          << log.Messages();
      Vwn_close();
      net_errno = 0;
      State.Session_state = 0;
    }
  }
}

// The job's exit status and its text for an agent that ends by itself or by
// a signal. Without a task table (NOTASKTABLE) none is written. An agent
// that leaves no catalog gets its error file copied into the report instead
// of the summary.
TEST_F(RunBkupRun, ExitStatusTable) {
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  const Case cases[] = {{"exit 0\n", 0, "Successful"},
                        {"exit 3\n", 3, "Device read error"},
                        {"kill -TERM $$\n", 143, "Terminated by server"},
                        {"kill -KILL $$\n", 137, "Terminated by signal 9"}};
  setenv("NOTASKTABLE", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    AddAgent(c.body);
    auto peer = Open({"read-stream -", "info 8"});
    EXPECT_EQ(Run({Bkup(), "-fcbFV", "-", "20", "/l"}), 0);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    const std::string ulf = Ulf();
    EXPECT_TRUE(Contains(ulf, "Exit Code......: " + std::to_string(c.status) + "\n")) << ulf;
    EXPECT_TRUE(Contains(ulf, "Exit Status....: " + c.text + "\n")) << ulf;
    EXPECT_TRUE(Contains(ulf, "SUMMARY b ")) << ulf;
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
  EXPECT_FALSE(PathExists(listdir_ + "/current_task.tbl"));

  AddScript("bkup", "echo 'tar: cannot stat x' >&2\nexit 6\n");
  auto peer = Open({"read-stream -", "info 8"});
  Run({Bkup(), "-fcbFV", "-", "20", "/l"});
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  const std::string ulf = Ulf();
  EXPECT_TRUE(
      Contains(ulf, "Cannot access catalog file " + std::string(State.Catalog_dir) + "/localhost_7.lst \n"))
      << ulf;
  EXPECT_TRUE(Contains(ulf, "tar: cannot stat x\n")) << ulf;
  EXPECT_FALSE(Contains(ulf, "SUMMARY")) << ulf;
  EXPECT_EQ(ReadFile(logdir_ + "/client.stderr"), "tar: cannot stat x\n");
}

// The server's error info during a restore cancels the agent's process
// group, a child the agent started included: status 143, result -1.
TEST_F(RunBkupRun, ServerErrorCancelsTheRestore) {
  ASSERT_TRUE(WriteFile(dir_.file("work/data"), RandomBytes(100000, 2)));
  AddAgent("sleep 60 &\necho $! > " + dir_.file("work/child.pid") + "\nexec cat > /dev/null\n");
  // The cancellation and the report may take a loaded machine longer than
  // the peer's scaled wait for a packet (3 s): it waits up to a minute. The
  // server's error comes once the agent runs (it has noted its child).
  const std::string agent_runs = "for i in $(seq 1 1200); do [ -s " + dir_.file("work/child.pid") +
                                 " ] && exit 0; sleep 0.05; done; exit 1";
  auto peer = Open({"write-data " + dir_.file("work/data"), "run /bin/sh -c '" + agent_runs + "'",
                    "error 'cancelled by the server'", "infos-until 10", "info 8"},
                   {"--timeout", "60"});
  LogCapture log(0);
  EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), -1);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  const std::string ulf = Ulf();
  EXPECT_TRUE(Contains(ulf, "Exit Code......: 143\n")) << ulf;
  EXPECT_TRUE(Contains(ulf, "Exit Status....: Terminated by server\n")) << ulf;
  EXPECT_TRUE(Contains(log.Messages(), "About to cancel agent process group -")) << log.Messages();
  const std::string child = ReadFile(dir_.file("work/child.pid"));
  ASSERT_FALSE(child.empty());
  auto running = [&] {
    std::string stat = ReadFile("/proc/" + std::to_string(atoi(child.c_str())) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  };
  EXPECT_TRUE(WaitUntil([&] { return !running(); }));
}

// ---- The two roads of the stream ------------------------------------------------
//
// Where nothing needs to read the stream's bytes (no TLS on the data channel,
// no inline checksum) each direction takes its own road, splice or reads and
// writes, which the test seam g_run_bkup_road can force; otherwise they go by
// reads and writes. Both roads deliver the same bytes and end the same way.

class StreamRoads : public RunBkupRun {
 protected:
  void TearDown() override {
    g_run_bkup_road = StreamRoad::kChosen;
    RunBkupRun::TearDown();
  }
  // TLS on both channels for the next Open (a certificate made once), or off.
  void UseTls(bool on) {
    if (on && !PathExists(dir_.file("server.crt"))) {
      ASSERT_TRUE(MakeCertificate(dir_, "server"));
    }
    WriteIni(
        on ? "UseSSL=yes\ncertfile=" + dir_.file("server.crt") + "\nkeyfile=" + dir_.file("server.key") : "",
        "[Environment]\nBackups=ZQ_MODE_ENV=backups\nRestore=ZQ_MODE_ENV=restore\n");
    channel.Use_ssl = on ? 1 : 0;
    tls_ = on;
  }
  // The peer's options for the packet size and TLS.
  std::vector<std::string> PeerOptions(int netpacket) const {
    std::vector<std::string> words = {"--netpacket", std::to_string(netpacket)};
    if (tls_)
      words.insert(words.end(),
                   {"--tls", "--cert", dir_.file("server.crt"), "--key", dir_.file("server.key")});
    return words;
  }
  // Ends the conversation of one case.
  void EndCase() {
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
    State.Service_state = CS_PROCESSING_ACTION;
  }
  // The number in the log line "run_bkup: N bytes went into ... by splice"
  // (the line's end given), or -1 without one.
  static long long Spliced(const LogCapture& log, const std::string& end) {
    for (const std::string& line : log.Lines()) {
      const std::string head = "3|run_bkup: ";
      if (line.rfind(head, 0) == 0 && line.size() > end.size() &&
          line.compare(line.size() - end.size(), end.size(), end) == 0)
        return atoll(line.c_str() + head.size());
    }
    return -1;
  }

  bool tls_ = false;
};

// Both directions, both packet sizes, plain and TLS, with and without the
// inline checksum, on the road each case takes and on the read/write road:
// the server stores the agent's bytes unchanged, the agent gets the server's
// bytes unchanged, the checksums match, and the status is 0. Splice moves
// the whole backup stream where no byte must be read, and the restore
// stream up to the flush phase.
TEST_F(StreamRoads, BothRoadsMoveTheSameBytes) {
  const std::string data = RandomBytes((3 << 20) + 4099, 31);
  const std::string source = dir_.file("work/data"), store = dir_.file("work/store"),
                    got = dir_.file("work/got");
  ASSERT_TRUE(WriteFile(source, data));
  struct Case {
    bool backup;
    int verify;
  };
  for (bool splice : {true, false}) {
    for (int netpacket : {768, 65536}) {
      for (bool tls : {false, true}) {
        for (Case c : {Case{true, 0}, Case{true, 3}, Case{false, 0}}) {
          SCOPED_TRACE(std::string(c.backup ? "backup" : "restore") + " verify " + std::to_string(c.verify) +
                       " Netpacket " + std::to_string(netpacket) + (tls ? " TLS" : " plain") +
                       (splice ? "" : " read/write road"));
          ASSERT_NO_FATAL_FAILURE(UseTls(tls));
          g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
          SetProfile("VerifyLevel=" + std::to_string(c.verify) + "\n");
          unlink(store.c_str());
          unlink(got.c_str());
          State.Netpacket = netpacket;
          std::vector<std::string> steps;
          if (c.backup) {
            AddAgent("exec cat " + source + "\n");
            steps = {"read-stream " + store, "info 8"};
            if (c.verify == 3) steps.insert(steps.end(), {"expect R 68 76='3 md4'", "ack-md4 " + store});
          } else {
            AddAgent("exec cat > " + got + "\n");
            steps = {"write-stream " + source, "infos-until 10", "info 8"};
          }
          auto peer = Open(steps, PeerOptions(netpacket));
          LogCapture log(3);
          const int result =
              c.backup ? Run({Bkup(), "-fcbFV", "-", "20", "/l"}) : Run({Bkup(), "-fxbV", "-", "20"});
          EXPECT_EQ(result, 0);
          EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
          EXPECT_EQ(Sha256(ReadFile(c.backup ? store : got)), Sha256(data));
          EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
          if (c.verify == 3) {
            EXPECT_TRUE(Contains(log.Messages(), "Checksums MATCH")) << log.Messages();
          }
          const bool spliced = splice && !tls && c.verify == 0;
          if (c.backup) {
            EXPECT_EQ(Spliced(log, " bytes went into the data channel by splice"),
                      spliced ? static_cast<long long>(data.size()) : -1);
          } else {
            const long long n = Spliced(log, " bytes went into the pipe by splice");
            if (spliced) {
              EXPECT_GT(n, 0);
              EXPECT_LE(n, static_cast<long long>(data.size()));
            } else {
              EXPECT_EQ(n, -1);
            }
          }
          EndCase();
        }
      }
    }
  }
  UseTls(false);
}

// The end of a restore stream, on both roads: the flush pattern at the
// start of a piece, cut in two pieces at several places, and after a stream
// whose last bytes begin the pattern (held in the channel's buffer when the
// rest of the pattern comes), and a Keep Alive read between the flush
// request and the pattern. The agent gets the stream exactly.
TEST_F(StreamRoads, TheRestoreStreamEndsAtThePatternHoweverItArrives) {
  const std::string pattern(FLUSH_STRING, 28);
  const std::string source = dir_.file("work/data"), got = dir_.file("work/got");
  struct Case {
    const char* name;
    std::string tail;  // the stream's last bytes
    std::string how;   // how the peer sends the flush
  };
  const Case cases[] = {
      {"the pattern at the start of a piece", "", "--split 0 --pause 0.3"},
      {"the pattern cut after 1 byte", "", "--split 1 --pause 0.3"},
      {"the pattern cut after 14 bytes", "", "--split 14 --pause 0.3"},
      {"the pattern cut after 27 bytes", "", "--split 27 --pause 0.3"},
      {"a stream ending with the pattern's first 9 bytes, the pattern cut after 5", pattern.substr(0, 9),
       "--split 5 --pause 0.3"},
      {"a keep-alive after the flush request, the pattern a second later", "", "--keepalive 300 --pause 1"},
  };
  AddAgent("exec cat > " + got + "\n");
  for (bool splice : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (splice ? "" : ", read/write road"));
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      const std::string data = RandomBytes((1 << 20) + 7, 32) + c.tail;
      ASSERT_TRUE(WriteFile(source, data));
      unlink(got.c_str());
      auto peer = Open({"write-stream " + source + " " + c.how, "infos-until 10", "info 8"});
      LogCapture log(3);
      EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), 0);
      EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
      const std::string received = ReadFile(got);
      EXPECT_EQ(received.size(), data.size());
      EXPECT_TRUE(received == data);
      EXPECT_TRUE(log.Has("3|run_bkup: end of the stream; closing the agent's input")) << log.Messages();
      EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
      EndCase();
    }
  }
}

// Copies of the flush pattern inside a restored stream of 3 MiB are data, at
// both packet sizes and on both roads: a copy at the start, one across the
// boundary of the 256-KiB and of the 2-MiB piece, one at 1 MiB, one 40 bytes
// before the end, a run of 27 copies and one of 200 (longer than the
// daemon's flush block at 768), each in a stream of its own, then all of
// them in one stream. The server sends one flush block: the daemon's
// confirmation, sent where a run ends what has arrived, answers it. The server sends the whole stream after
// its flush request's acknowledgement (--in-flight), so that the daemon looks at every byte for the flush, as
// it does for the tail of a stream still in flight when the request comes; then the stream with all of them
// as a server that sends the flush at once after the data, and with the first flush block cut in two (a
// pattern copy cut after 14 bytes, the block cut in its middle), the pieces 0.3 s apart. Every restore is
// whole.
TEST_F(StreamRoads, CopiesOfThePatternInTheRestoredStreamAreData) {
  const std::string pattern(FLUSH_STRING, 28);
  std::string copies27, copies200;
  for (int i = 0; i < 27; ++i) copies27 += pattern;
  for (int i = 0; i < 200; ++i) copies200 += pattern;
  constexpr size_t kSize = (3 << 20) + 4099;
  const std::string base = RandomBytes(kSize, 34);
  struct Place {
    const char* name;
    size_t at;
    std::string what;
  };
  const Place places[] = {
      {"a copy at 0", 0, pattern},
      {"a copy across the 256-KiB piece boundary", (256 << 10) - 14, pattern},
      {"a copy at 1 MiB", 1 << 20, pattern},
      {"a copy across the 2-MiB piece boundary", (2 << 20) - 14, pattern},
      {"a copy 40 bytes before the end", kSize - 40, pattern},
      {"a run of 27 copies", (5 << 19) + 3, copies27},
      {"a run of 200 copies", (3 << 19) + 5, copies200},
  };
  auto with = [&](std::vector<Place> chosen) {
    std::string data = base;
    for (const Place& place : chosen) data.replace(place.at, place.what.size(), place.what);
    return data;
  };
  struct Case {
    std::string name;
    std::string data;
    std::string how;  // the peer's options of write-stream
  };
  const std::string source = dir_.file("work/data"), got = dir_.file("work/got");
  const std::string in_flight = "--in-flight " + std::to_string(kSize);
  AddAgent("exec cat > " + got + "\n");
  for (bool splice : {true, false}) {
    for (int netpacket : {768, 65536}) {
      const std::string everything = with({std::begin(places), std::end(places)});
      std::vector<Case> cases;
      for (const Place& place : places) cases.push_back({place.name, with({place}), in_flight});
      cases.push_back({"all of them", everything, in_flight});
      cases.push_back({"all of them, the flush at once after the data", everything, ""});
      cases.push_back({"all of them, a pattern copy cut", everything, in_flight + " --split 14 --pause 0.3"});
      cases.push_back({"all of them, the block cut in its middle", everything,
                       in_flight + " --split " + std::to_string(netpacket / 2 + 3) + " --pause 0.3"});
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ", Netpacket " + std::to_string(netpacket) +
                     (splice ? "" : ", read/write road"));
        g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
        State.Netpacket = netpacket;
        ASSERT_TRUE(WriteFile(source, c.data));
        unlink(got.c_str());
        auto peer = Open({"write-stream " + source + " " + c.how, "infos-until 10", "info 8"},
                         PeerOptions(netpacket));
        LogCapture log(3);
        EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), 0);
        EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
        EXPECT_TRUE(Contains(peer->Out(), "= flush of " + std::to_string(netpacket) + " bytes: 1 blocks, "))
            << peer->Out();
        const std::string received = ReadFile(got);
        EXPECT_EQ(received.size(), c.data.size());
        EXPECT_TRUE(received == c.data);
        EXPECT_TRUE(log.Has("3|run_bkup: end of the stream; closing the agent's input")) << log.Messages();
        EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
        EndCase();
      }
    }
  }
}

// A server whose packet size differs from the daemon's ends the restore
// with its first flush block, whatever the two sizes, on both roads: the
// server sends exactly one block (a second would follow only after 4
// seconds without the daemon's confirmation), confirmed with "RR: Flush
// Received" before the daemon reports the step ("Restore/Verify complete").
// The stream is a tar archive of a tree followed by 200 KiB of zeros (a
// server's padding) whose last 300000 bytes go after the flush request's
// acknowledgement (the request overtakes the stream's tail), restored by
// GNU tar itself, which ends at the archive's end marker and leaves the
// daemon the stream's rest and the flush, and by the stand-in agent (GNU tar
// underneath, then the rest of its input), behind a tee that keeps every
// byte it was given. Every restore whole, every job ok.
struct PacketSizes {
  int ours;
  int theirs;
};

void PrintTo(const PacketSizes& sizes, std::ostream* os) {
  *os << "ours " << sizes.ours << ", theirs " << sizes.theirs;
}

class FlushSizes : public StreamRoads, public ::testing::WithParamInterface<PacketSizes> {};

TEST_P(FlushSizes, TheFirstBlockEndsTheRestore) {
  const PacketSizes sizes = GetParam();
  const std::string tree = dir_.file("tree"), source = dir_.file("work/archive"), got = dir_.file("work/got");
  ASSERT_EQ(RunShell("mkdir -p " + tree + "/sub && head -c 700000 /dev/urandom > " + tree +
                     "/sub/big && echo hello > " + tree + "/small && : > " + tree + "/empty && tar -C " +
                     tree + " -b 20 -cf " + source + " . && head -c 204800 /dev/zero >> " + source),
            0);
  const std::string stream = ReadFile(source);
  const std::string standin = dir_.file("bin/bkup-standin");
  ASSERT_EQ(CopyFile((std::string(ZQ_SOURCE_DIR) + "/testing/bkup/bkup").c_str(), standin.c_str()), 0);
  ASSERT_EQ(chmod(standin.c_str(), 0755), 0);
  const std::string target = dir_.file("work/target");
  struct Agent {
    const char* name;
    std::string script;
    bool reads_to_the_end;
  };
  const Agent agents[] = {
      {"GNU tar", "mkdir -p " + target + " && exec tar -xf - -C " + target + "\n", false},
      {"the stand-in agent", "tee " + got + " | " + standin + " \"$@\"\n", true},
  };
  for (bool splice : {true, false}) {
    for (const Agent& agent : agents) {
      SCOPED_TRACE("ours " + std::to_string(sizes.ours) + ", theirs " + std::to_string(sizes.theirs) + ", " +
                   agent.name + (splice ? "" : ", read/write road"));
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      State.Netpacket = sizes.ours;
      ASSERT_EQ(RunShell("rm -rf " + target + " " + got), 0);
      AddAgent(agent.script);
      auto peer = Open({"write-stream " + source + " --in-flight 300000", "infos-until 10", "info 8"},
                       PeerOptions(sizes.theirs));
      LogCapture log(3);
      EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20", "-zWHERE=" + target}), 0);
      EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
      const std::string out = peer->Out();
      EXPECT_TRUE(Contains(out, "= flush of " + std::to_string(sizes.theirs) + " bytes: 1 blocks, ")) << out;
      const size_t confirmed = out.find("76='RR: Flush Received'");
      EXPECT_NE(confirmed, std::string::npos) << out;
      EXPECT_LT(confirmed, out.find("76='Restore/Verify complete'")) << out;
      std::string diff;
      EXPECT_EQ(RunShell("diff -r " + tree + " " + target + " 2>&1", &diff), 0) << diff;
      if (agent.reads_to_the_end) {
        const std::string received = ReadFile(got);
        EXPECT_EQ(received.size(), stream.size());
        EXPECT_TRUE(received == stream);
      }
      EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
      EXPECT_TRUE(log.Has("3|run_bkup: end of the stream; closing the agent's input") ||
                  log.Count("3|run_bkup: the agent ended after ") == 1)
          << log.Messages();
      EndCase();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WriterAgainstReader, FlushSizes,
                         ::testing::ValuesIn(std::vector<PacketSizes>{{768, 128},
                                                                      {768, 500},
                                                                      {768, 768},
                                                                      {768, 784},
                                                                      {768, 1024},
                                                                      {768, 4096},
                                                                      {768, 5068},
                                                                      {768, 65536},
                                                                      {768, 122880},
                                                                      {65536, 128},
                                                                      {65536, 500},
                                                                      {65536, 768},
                                                                      {65536, 784},
                                                                      {65536, 1024},
                                                                      {65536, 4096},
                                                                      {65536, 5068},
                                                                      {65536, 65536},
                                                                      {65536, 122880}}),
                         [](const ::testing::TestParamInfo<PacketSizes>& info) {
                           return "ours" + std::to_string(info.param.ours) + "_theirs" +
                                  std::to_string(info.param.theirs);
                         });

// Under TLS, where the quiet after a smaller writer's first block is judged
// from the records as they come, the same: one block, the stream whole.
TEST_F(StreamRoads, ASmallerWritersFirstBlockEndsTheRestoreUnderTls) {
  const std::string source = dir_.file("work/data"), got = dir_.file("work/got");
  const std::string data = RandomBytes((1 << 20) + 13, 37);
  ASSERT_TRUE(WriteFile(source, data));
  ASSERT_NO_FATAL_FAILURE(UseTls(true));
  AddAgent("exec cat > " + got + "\n");
  for (PacketSizes sizes : {PacketSizes{65536, 768}, PacketSizes{768, 500}}) {
    SCOPED_TRACE("ours " + std::to_string(sizes.ours) + ", theirs " + std::to_string(sizes.theirs));
    State.Netpacket = sizes.ours;
    unlink(got.c_str());
    auto peer = Open({"write-stream " + source + " --in-flight 200000", "infos-until 10", "info 8"},
                     PeerOptions(sizes.theirs));
    EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), 0);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_TRUE(Contains(peer->Out(), "= flush of " + std::to_string(sizes.theirs) + " bytes: 1 blocks, "))
        << peer->Out();
    EXPECT_TRUE(ReadFile(got) == data);
    EndCase();
  }
  UseTls(false);
}

// Our own timers in every phase of the end hold no flush open: with the
// runner's clock racing (46 seconds a call), every look at the server sends
// a Keep Alive and reads the server's infos, before the flush request,
// between the request and the first block (one goes right after the
// request's acknowledgement, so the server reads it while it waits for the
// confirmation of its first block, where a Keep Alive gives it 300 seconds
// more), and, with GNU tar as the agent, while the stream's rest is read
// after the agent ended. The server sends one block, every restore whole.
time_t g_racing_clock = 0;
time_t RacingClock() { return g_racing_clock += 46; }

TEST_F(StreamRoads, OurKeepAlivesHoldNoFlushOpen) {
  const std::string tree = dir_.file("tree"), source = dir_.file("work/archive"), got = dir_.file("work/got"),
                    target = dir_.file("work/target");
  ASSERT_EQ(RunShell("mkdir -p " + tree + " && head -c 300000 /dev/urandom > " + tree + "/file && tar -C " +
                     tree + " -b 20 -cf " + source + " . && head -c 100000 /dev/zero >> " + source),
            0);
  const std::string stream = ReadFile(source);
  const RunBkupClockProc saved_clock = g_run_bkup_clock;
  for (bool tar : {false, true}) {
    for (PacketSizes sizes :
         {PacketSizes{768, 500}, PacketSizes{65536, 768}, PacketSizes{768, 768}, PacketSizes{768, 65536}}) {
      SCOPED_TRACE("ours " + std::to_string(sizes.ours) + ", theirs " + std::to_string(sizes.theirs) +
                   (tar ? ", GNU tar" : ", cat"));
      State.Netpacket = sizes.ours;
      ASSERT_EQ(RunShell("rm -rf " + target + " " + got), 0);
      AddAgent(tar ? "mkdir -p " + target + " && exec tar -xf - -C " + target + "\n"
                   : "exec cat > " + got + "\n");
      auto peer = Open({"write-stream " + source + " --in-flight 150000", "infos-until 10", "info 8"},
                       PeerOptions(sizes.theirs));
      g_run_bkup_clock = RacingClock;
      LogCapture log(3);
      EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), 0);
      g_run_bkup_clock = saved_clock;
      EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
      const std::string out = peer->Out();
      EXPECT_TRUE(Contains(out, "= flush of " + std::to_string(sizes.theirs) + " bytes: 1 blocks, ")) << out;
      EXPECT_FALSE(Contains(out, " 0 keep-alives")) << out;
      if (tar) {
        std::string diff;
        EXPECT_EQ(RunShell("diff -r " + tree + " " + target + " 2>&1", &diff), 0) << diff;
      } else {
        EXPECT_TRUE(ReadFile(got) == stream);
      }
      EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
      EndCase();
    }
  }
}

// A stream that breaks off ends the job the same way on both roads: the
// agent that ends early or is killed (a restore's server then still ends
// its conversation whole: the daemon takes the stream's rest and confirms
// its flush before it reports the step), the server that closes in the middle
// (the sends after the close find the peer gone), a server that reads slowly
// (the socket fills; the sends wait and go on) and one that stops reading
// (the send gives up after its limit). The statuses, the job's result, the
// bytes that got through and the messages are those of the read/write road.
// Where the order of the two sides matters, each waits for the other's
// condition, not for a time: the closing server before the agent goes on,
// the slow reader until the daemon's socket has no room, the server that
// stops reading until the daemon has given up and reaped its agent.
TEST_F(StreamRoads, BrokenStreamsEndAlikeOnBothRoads) {
  const std::string source = dir_.file("work/data"), store = dir_.file("work/store"),
                    got = dir_.file("work/got"), gate = dir_.file("work/gate"),
                    agent_pid = dir_.file("work/agent.pid");
  // More than the socket buffers hold while the reader stalls.
  const std::string data = RandomBytes(16 << 20, 33);
  ASSERT_TRUE(WriteFile(source, data));
  constexpr size_t kAll = std::string::npos;
  // What the test itself waits for before it makes the gate file (kNone: the
  // case has no gate, or one of the peer's own).
  enum class Gate { kNone, kSocketFull, kAgentReaped };
  const std::string wait_gate = "until [ -e " + gate + " ]; do sleep 0.01; done";
  const std::string peer_waits = "run /bin/sh -c '" + wait_gate + "'";
  struct Case {
    const char* name;
    bool backup;
    std::string agent;
    std::vector<std::string> peer;
    int result;
    int status;
    size_t delivered;  // the source's first bytes the other end got (0: not looked at; kAll: all)
    std::vector<std::string> messages;  // parts of log lines ("level|text")
    Gate gate = Gate::kNone;
    bool server_whole = false;  // the server's conversation ends with status 0
  };
  const std::string restore_raw = "write-data " + source, restore_stream = "write-stream " + source;
  const Case cases[] = {
      {"the agent ends early",
       true,
       "head -c 1000000 " + source + "\nexit 3\n",
       {"read-stream " + store, "info 8"},
       0,
       3,
       1000000,
       {}},
      {"the agent ends early",
       false,
       "head -c 100000 > " + got + "\n",
       {restore_stream, "infos-until 10", "info 8"},
       0,
       0,
       100000,
       {"3|run_bkup: the agent ended after "},
       Gate::kNone,
       true},
      {"the agent is killed",
       true,
       "head -c 1000000 " + source + "\nkill -KILL $$\n",
       {"read-stream " + store, "info 8"},
       0,
       137,
       1000000,
       {}},
      {"the agent is killed",
       false,
       "head -c 100000 > " + got + "\nkill -KILL $$\n",
       {restore_stream, "infos-until 10", "info 8"},
       -1,
       137,
       100000,
       {"3|run_bkup: the agent ended after "},
       Gate::kNone,
       true},
      {"the server closes",
       true,
       "head -c 1000000 /dev/zero\n" + wait_gate + "\nexec cat /dev/zero\n",
       {"read-data - 1000000", "close", "run /usr/bin/touch " + gate},
       -1,
       4,
       0,
       {"0|run_bkup: failed to send ", " bytes to the server (net_errno -256)"}},
      {"the server closes",
       false,
       "exec cat > " + got + "\n",
       {restore_raw, "sleep 0.5", "close"},
       -1,
       3,
       0,
       {"3|Failed to read data from network"}},
      {"the server reads slowly",
       true,
       "exec cat " + source + "\n",
       {peer_waits, "read-stream " + store, "info 8"},
       0,
       0,
       kAll,
       {"4|SR: [status="},
       Gate::kSocketFull},
      {"the server stops reading",
       true,
       "echo $$ > " + agent_pid + "\nexec cat /dev/zero\n",
       {peer_waits, "close"},
       -1,
       4,
       0,
       {"0|run_bkup: failed to send ", " bytes to the server (net_errno -255)"},
       Gate::kAgentReaped},
  };
  // Whether the case's gate may open: the daemon's data socket has no room
  // (so the send under way, or the next, must wait for it), or the agent
  // the daemon started is gone and reaped.
  auto gate_opens = [&](Gate kind, int data_fd) {
    if (kind == Gate::kSocketFull) {
      pollfd room{data_fd, POLLOUT, 0};
      return poll(&room, 1, 0) == 0;
    }
    const pid_t pid = static_cast<pid_t>(atol(ReadFile(agent_pid).c_str()));
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
  };
  for (bool splice : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.backup ? "backup: " : "restore: ") + c.name +
                   (splice ? "" : ", read/write road"));
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      for (const std::string& path : {store, got, gate, agent_pid}) unlink(path.c_str());
      AddAgent(c.agent);
      auto peer = Open(c.peer);
      LogCapture log(4);
      // The gate opens when its condition holds (or, so that nothing is left
      // waiting, after the generous wait, which the checks below then show).
      bool gate_held = true;
      std::thread opener;
      if (c.gate != Gate::kNone) {
        opener = std::thread([&, kind = c.gate, data_fd = channel.Data_fd] {
          gate_held = WaitUntil([&] { return gate_opens(kind, data_fd); }, kGenerousSeconds, 1);
          WriteFile(gate, "");
        });
      }
      EXPECT_EQ(c.backup ? Run({Bkup(), "-fcbFV", "-", "20", "/l"}) : Run({Bkup(), "-fxbV", "-", "20"}),
                c.result);
      if (opener.joinable()) opener.join();
      EXPECT_TRUE(gate_held);
      const int peer_status = peer->Wait();
      if (c.server_whole) {
        EXPECT_EQ(peer_status, 0) << peer->Out() << peer->Err();
        EXPECT_TRUE(Contains(peer->Out(), " bytes: 1 blocks, ")) << peer->Out();
      }
      const std::string ulf = Ulf();
      EXPECT_TRUE(Contains(ulf, "ExitStatus=" + std::to_string(c.status) + "\n")) << ulf << log.Messages();
      if (c.delivered != 0) {
        const std::string there = ReadFile(c.backup ? store : got);
        const size_t size = c.delivered == kAll ? data.size() : c.delivered;
        EXPECT_EQ(there.size(), size);
        EXPECT_TRUE(there == data.substr(0, size));
      }
      for (const std::string& part : c.messages)
        EXPECT_GT(log.Count(part), 0) << part << "\n" << log.Messages();
      EXPECT_EQ(log.Count(" by splice"), splice ? 2 : 0) << log.Messages();  // the road, then its count
      // No agent is left behind.
      EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
      EndCase();
    }
  }
}

// A stop signal to the daemon in the middle of the stream ends it by that
// signal on both roads: the server's step fails on the closed channels, with
// the bytes up to that moment stored (backup); the agent has the bytes it
// took (restore). The restore stream is larger than what the socket buffers
// and the pipe (which holds the socket's pages by splice) together take in.
TEST_F(StreamRoads, AStopSignalInTheMiddleOfTheStream) {
  const std::string source = dir_.file("work/data"), store = dir_.file("work/store"),
                    got = dir_.file("work/got");
  const std::string fifo = dir_.file("work/hold"), marker = dir_.file("work/marker");
  ASSERT_EQ(RunShell("head -c 64M /dev/urandom > " + source), 0);
  const std::string data = ReadFile(source);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (bool backup : {true, false}) {
    for (bool splice : {true, false}) {
      SCOPED_TRACE(std::string(backup ? "backup" : "restore") + (splice ? "" : ", read/write road"));
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      unlink(store.c_str());
      unlink(got.c_str());
      unlink(marker.c_str());
      // The agent moves its first bytes, says so, and waits for the test.
      if (backup) {
        AddAgent("head -c 1000000 " + source + "\n: > " + marker + "\ncat " + fifo +
                 " > /dev/null\nexec cat " + source + "\n");
      } else {
        AddAgent("head -c 100000 > " + got + "\n: > " + marker + "\ncat " + fifo +
                 " > /dev/null\nexec cat > /dev/null\n");
      }
      auto peer =
          Open(backup ? std::vector<std::string>{"read-stream " + store, "info 8"}
                      : std::vector<std::string>{"write-stream " + source, "infos-until 10", "info 8"});
      fflush(nullptr);
      const pid_t daemon = fork();
      ASSERT_GE(daemon, 0);
      if (daemon == 0) {
        Run(backup ? std::vector<std::string>{Bkup(), "-fcbFV", "-", "20", "/l"}
                   : std::vector<std::string>{Bkup(), "-fxbV", "-", "20"});
        _exit(0);
      }
      // The session is the child's now: our copies of its sockets go, so
      // that its end is the session's end.
      close(channel.Data_fd);
      close(channel.Control_fd);
      channel.Data_fd = channel.Control_fd = -1;
      ASSERT_TRUE(
          WaitUntil([&] { return PathExists(marker) && (!backup || ReadFile(store).size() >= 900000); }));
      ASSERT_EQ(kill(daemon, SIGTERM), 0);
      int status = 0;
      ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      // The agent goes on and ends: its pipe has no other end.
      const int hold = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(hold, 0);
      close(hold);
      // The server learns it from whichever channel it finds closed first.
      EXPECT_EQ(peer->Wait(), 1) << peer->Out() << peer->Err();
      const std::string step = backup ? "step 1 (read-stream " : "step 1 (write-stream ";
      EXPECT_TRUE(Contains(peer->Err(), step)) << peer->Err() << peer->Out();
      EXPECT_TRUE(Contains(peer->Err(), " closed") || Contains(peer->Err(), "send failed")) << peer->Err();
      if (backup) {
        const std::string there = ReadFile(store);
        EXPECT_GE(there.size(), 900000u);
        EXPECT_TRUE(there == data.substr(0, there.size()));
      } else {
        EXPECT_TRUE(ReadFile(got) == data.substr(0, 100000));
      }
      Vwn_close();
      net_errno = 0;
      State.Session_state = 0;
    }
  }
}

// The server sends its flush request as soon as its writes are done, while
// the stream's tail may still wait on the client's side. Neither road acts
// on the request before it has moved what the data channel holds: a full
// pipe (the agent busy) is no reason to look at the control channel, and
// the splice road looks there no sooner than the read/write road does. The
// runner's clock stands still (no look at the server's infos falls due);
// the pipe keeps its first size (its growth refused) and the data socket
// takes a large buffer (NetTune), so that the agent, which takes nothing
// until the server has sent its request and every byte the server sent has
// reached the client's sockets, finds the pipe full and the stream's tail in
// the data channel. On both roads the request is taken after the whole
// stream, and the agent gets the stream whole. Each road in a child of its
// own, whose filter of system calls cannot be taken back.
TEST_F(StreamRoads, TheFlushRequestIsTakenAfterWhatTheChannelHolds) {
  const std::string data = RandomBytes((1 << 20) + 7, 36);  // far more than the pipe and a read take
  const std::string source = dir_.file("work/data"), got = dir_.file("work/got"), ss = dir_.file("work/ss"),
                    log_file = dir_.file("work/child.log");
  ASSERT_TRUE(WriteFile(source, data));
  AddAgent("until grep -q '^> R 8 ' " + dir_.file("peer.out") +
           " && [ -z \"$(ss -tnH state established | awk '$2 != 0')\" ]; do sleep 0.05; done\n"
           "ss -tnH state established > " +
           ss + "\nexec cat > " + got + "\n");
  WriteIni("NetTune=yes\nRcvBuf=4194304\nSndBuf=4194304\n",
           "[Environment]\nBackups=ZQ_MODE_ENV=backups\nRestore=ZQ_MODE_ENV=restore\n");
  for (bool splice : {true, false}) {
    SCOPED_TRACE(splice ? "splice road" : "read/write road");
    unlink(got.c_str());
    unlink(ss.c_str());
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      g_run_bkup_clock = FrozenClock;
      auto peer = Open({"write-stream " + source, "infos-until 10", "info 8"});
      if (!RefuseSystemCalls({{SYS_fcntl, EPERM, 1, F_SETPIPE_SZ, true}})) _exit(10);
      LogCapture log(3);
      const int result = Run({Bkup(), "-fxbV", "-", "20"});
      WriteFile(log_file, log.Messages() + peer->Out() + peer->Err());
      if (result != 0) _exit(1);
      if (peer->Wait() != 0) _exit(2);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string log = ReadFile(log_file);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
    EXPECT_TRUE(ReadFile(got) == data);
    EXPECT_TRUE(Contains(log, "run_bkup: the server's flush request after " + std::to_string(data.size()) +
                                  " bytes of the stream\n"))
        << log;
    // The stream's tail was in the data channel when the agent began to
    // take from the full pipe.
    long most_queued = 0;
    std::istringstream lines(ReadFile(ss));
    for (long queued; lines >> queued;) {
      most_queued = std::max(most_queued, queued);
      lines.ignore(1 << 10, '\n');
    }
    EXPECT_GT(most_queued, 100000) << ReadFile(ss);
  }
}

// A server that sends bytes after its first flush block, against the
// protocol (here 100,000 pseudo-random bytes). Bytes that follow the block
// at once cannot be told from a run of the pattern in the stream's data
// followed by more data: the block and the bytes reach the agent as stream
// data, the daemon does not confirm that block, and the server's next block,
// 4 seconds later, ends the restore (the README says so). Bytes that come
// only once the daemon has confirmed the block leave a stream that the
// server has answered for but that does not end with a flush block: after
// as long a quiet as a reader waits for a writer's Step Complete, the
// restore fails with the reason in the log, instead of waiting for the
// server to give up. On both roads.
TEST_F(StreamRoads, BytesAfterTheFirstFlushBlock) {
  const std::string source = dir_.file("work/data"), got = dir_.file("work/got");
  const std::string data = RandomBytes((1 << 20) + 13, 38);
  ASSERT_TRUE(WriteFile(source, data));
  AddAgent("exec cat > " + got + "\n");
  const std::string block = Repeated(768);
  for (bool confirmed : {false, true}) {
    for (bool splice : {true, false}) {
      SCOPED_TRACE(std::string(confirmed ? "once the block was confirmed" : "at once after the block") +
                   (splice ? "" : ", read/write road"));
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      unlink(got.c_str());
      const std::string how = confirmed ? "--trailing-confirmed 100000" : "--trailing 100000";
      auto peer = Open({"write-stream " + source + " " + how, "infos-until 10", "info 8"});
      LogCapture log(3);
      const int result = Run({Bkup(), "-fxbV", "-", "20"});
      // A failed restore leaves the server waiting: the channels close.
      if (confirmed) Vwn_close();
      const int status = peer->Wait();
      const std::string received = ReadFile(got);
      // What the server sent before its second block, or before its
      // answer: all of it stream data by its bytes.
      EXPECT_EQ(received.size(), data.size() + block.size() + 100000);
      EXPECT_TRUE(received.compare(0, data.size() + block.size(), data + block) == 0);
      if (confirmed) {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(Contains(log.Messages(), "but its stream does not end with a flush block"))
            << log.Messages();
        EXPECT_FALSE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(status, 0) << peer->Out() << peer->Err();
        EXPECT_TRUE(Contains(peer->Out(), "= flush of 768 bytes: 2 blocks, ")) << peer->Out();
        EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
      }
      EndCase();
    }
  }
}

// Urgent data (MSG_OOB) from the server is no byte of the stream: a receive
// leaves it out, and so does splice, which stops at its mark, where the
// daemon takes the byte after the mark by a receive and splices on. A byte
// of urgent data in the middle of a stream on the splice road, the stream
// stopping for a second 100,000 bytes after it (the socket holds bytes after
// the mark, which poll reports readable while splice moves nothing: before,
// 16 such splices in a row were taken for the system's refusal), at the
// stream's end with the flush request a second later (the mark alone, which
// poll reports as urgent data, POLLPRI, not as readable), and in the tail
// that the flush request overtakes (read by receives): the agent gets the
// stream exactly, the splice road does not stop at the mark, and splice is
// never taken for refused.
TEST_F(StreamRoads, UrgentDataIsNoByteOfTheStream) {
  const std::string source = dir_.file("work/data"), got = dir_.file("work/got");
  const std::string data = RandomBytes((1 << 20) + 13, 39);
  ASSERT_TRUE(WriteFile(source, data));
  AddAgent("exec cat > " + got + "\n");
  struct Case {
    const char* name;
    size_t at;           // where the urgent byte goes
    size_t in_flight;    // the stream's last bytes sent after the flush request's acknowledgement
    size_t pause_after;  // where the stream stops for a second (0: nowhere)
  };
  const Case cases[] = {
      {"in the middle of the stream", 500000, 0, 600000},
      {"at the stream's end", data.size(), 0, data.size()},
      {"in the tail after the flush request", data.size() - 100000, 300000, 0},
  };
  for (const Case& c : cases) {
    for (bool splice : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (splice ? "" : ", read/write road"));
      g_run_bkup_road = splice ? StreamRoad::kSplice : StreamRoad::kReadWrite;
      unlink(got.c_str());
      std::string how = "--urgent-at " + std::to_string(c.at);
      if (c.in_flight > 0) how += " --in-flight " + std::to_string(c.in_flight);
      if (c.pause_after > 0) how += " --pause-after " + std::to_string(c.pause_after) + " --pause 1";
      auto peer = Open({"write-stream " + source + " " + how, "infos-until 10", "info 8"});
      LogCapture log(3);
      EXPECT_EQ(Run({Bkup(), "-fxbV", "-", "20"}), 0);
      EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
      EXPECT_TRUE(ReadFile(got) == data);
      EXPECT_TRUE(Contains(Ulf(), "ExitStatus=0\n")) << Ulf();
      EXPECT_FALSE(Contains(log.Messages(), "was refused")) << log.Messages();
      // The splice road never stopped at the mark (it stops wherever the
      // flush request is taken, which comes after the stop).
      if (splice && c.at < data.size()) {
        EXPECT_NE(Spliced(log, " bytes went into the pipe by splice"), static_cast<long long>(c.at));
      }
      EndCase();
    }
  }
}

// A system that refuses splice(2) (a filter of system calls, as a
// container's profile or a service manager sets them) fails no job, nor does
// one that refuses another call the job's road may find missing: the pipe's
// size asked or set (F_GETPIPE_SZ, F_SETPIPE_SZ), close_range in the agent's
// start, pidfd_open in the waits for the agent. A splice answered EAGAIN
// for ever, although the socket holds bytes and the pipe has room (or the
// other way round), is such a refusal too. Each refusal in a child of its
// own that asks for the splice road: a backup and then a restore (the
// restore alone for the EAGAIN answer, whose splice a backup would have
// given up before), at both packet sizes. Each store is the read/write
// road's, byte for byte, and what the agent finds at its start is what it
// finds there; a refused splice is logged once in the process, the other
// refusals not at all.
TEST_F(StreamRoads, RefusedCallsFallBackToTheReadWriteRoad) {
  const std::string data = RandomBytes((3 << 20) + 4099, 35);
  const std::string source = dir_.file("work/data"), store = dir_.file("work/store"),
                    got = dir_.file("work/got"), fds = dir_.file("work/fds");
  ASSERT_TRUE(WriteFile(source, data));
  // The agent notes the descriptors it has at its start.
  const std::string note_fds = "ls /proc/$$/fd > " + fds + "\n";
  // A backup and a restore on the road asked for; 0 when both gave the
  // stream whole and with status 0, else a bit for each that did not.
  auto backup_and_restore = [&](int netpacket, const std::function<bool()>& refuse,
                                bool backup = true) -> int {
    State.Netpacket = netpacket;
    unlink(store.c_str());
    unlink(got.c_str());
    int failed = 0;
    std::unique_ptr<Child> peer;
    if (backup) {
      AddAgent(note_fds + "exec cat " + source + "\n");
      peer = Open({"read-stream " + store, "info 8"}, {"--netpacket", std::to_string(netpacket)});
      if (!refuse()) return 16;
      if (Run({Bkup(), "-fcbFV", "-", "20", "/l"}) != 0 || peer->Wait() != 0 || ReadFile(store) != data ||
          !Contains(Ulf(), "ExitStatus=0\n"))
        failed |= 1;
      EndCase();
    }
    AddAgent(note_fds + "exec cat > " + got + "\n");
    peer = Open({"write-stream " + source, "infos-until 10", "info 8"},
                {"--netpacket", std::to_string(netpacket)});
    if (!backup && !refuse()) return 16;
    if (Run({Bkup(), "-fxbV", "-", "20"}) != 0 || peer->Wait() != 0 || ReadFile(got) != data ||
        !Contains(Ulf(), "ExitStatus=0\n"))
      failed |= 2;
    EndCase();
    return failed;
  };
  std::map<int, std::string> agent_fds;  // by packet size, on the read/write road
  for (int netpacket : {768, 65536}) {
    g_run_bkup_road = StreamRoad::kReadWrite;
    ASSERT_EQ(backup_and_restore(netpacket, [] { return true; }), 0);
    agent_fds[netpacket] = ReadFile(fds);
    ASSERT_FALSE(agent_fds[netpacket].empty());
  }

  struct Refusal {
    const char* name;
    std::vector<RefusedCall> calls;
    const char* logged;  // the log line of the refusal (NULL: none)
    bool backup = true;  // a backup first (else the restore alone)
  };
  const Refusal refusals[] = {
      {"splice: EINVAL", {{SYS_splice, EINVAL}}, "1|run_bkup: splice was refused (Invalid argument)"},
      {"splice: ENOSYS", {{SYS_splice, ENOSYS}}, "1|run_bkup: splice was refused (Function not implemented)"},
      {"splice: EPERM", {{SYS_splice, EPERM}}, "1|run_bkup: splice was refused (Operation not permitted)"},
      {"splice: EAGAIN",
       {{SYS_splice, EAGAIN}},
       "1|run_bkup: splice was refused (Resource temporarily unavailable)"},
      {"the restore's splice: EAGAIN",
       {{SYS_splice, EAGAIN}},
       "1|run_bkup: splice was refused (Resource temporarily unavailable)",
       false},
      {"the pipe's size: EINVAL",
       {{SYS_fcntl, EINVAL, 1, F_GETPIPE_SZ, true}, {SYS_fcntl, EINVAL, 1, F_SETPIPE_SZ, true}},
       nullptr},
      {"the pipe's size set: EPERM", {{SYS_fcntl, EPERM, 1, F_SETPIPE_SZ, true}}, nullptr},
      {"close_range: ENOSYS", {{SYS_close_range, ENOSYS}}, nullptr},
      {"close_range: EPERM", {{SYS_close_range, EPERM}}, nullptr},
      {"pidfd_open: ENOSYS", {{SYS_pidfd_open, ENOSYS}}, nullptr},
      {"pidfd_open: EPERM", {{SYS_pidfd_open, EPERM}}, nullptr},
  };
  for (const Refusal& r : refusals) {
    for (int netpacket : {768, 65536}) {
      SCOPED_TRACE(std::string(r.name) + ", Netpacket " + std::to_string(netpacket));
      unlink(fds.c_str());
      const std::string log_file = dir_.file("work/child.log");
      fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_run_bkup_road = StreamRoad::kSplice;
        LogCapture log(3);
        int failed = backup_and_restore(
            netpacket, [&] { return RefuseSystemCalls(r.calls); }, r.backup);
        std::string lines;
        for (const std::string& line : log.Lines()) lines += line + "\n";
        WriteFile(log_file, lines);
        _exit(failed);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const std::string log = ReadFile(log_file);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the backup failed, 2: the restore, 16: no filter\n" << log;
      EXPECT_EQ(ReadFile(fds), agent_fds[netpacket]);
      const size_t refusals_logged = CountOf(log, " was refused (");
      if (r.logged != nullptr && r.backup) {
        EXPECT_EQ(refusals_logged, 1u) << log;
        EXPECT_TRUE(Contains(log, r.logged)) << log;
        // The backup's first splice was refused; the restore went by reads
        // and writes from its start.
        EXPECT_TRUE(Contains(log, "3|run_bkup: 0 bytes went into the data channel by splice\n")) << log;
        EXPECT_FALSE(Contains(log, "into the pipe by splice")) << log;
      } else if (r.logged != nullptr) {
        // The restore's splices moved nothing and were given up.
        EXPECT_EQ(refusals_logged, 1u) << log;
        EXPECT_TRUE(Contains(log, r.logged)) << log;
        EXPECT_TRUE(Contains(log, "3|run_bkup: 0 bytes went into the pipe by splice\n")) << log;
      } else {
        EXPECT_EQ(refusals_logged, 0u) << log;
      }
    }
  }
}

// The folders of command logs in /tmp (this /tmp is the test's alone).
std::vector<std::string> LogFolders() {
  std::vector<std::string> folders;
  for (const std::string& name : DirectoryNames("/tmp"))
    if (name.rfind("zqcmds", 0) == 0) folders.push_back("/tmp/" + name);
  return folders;
}

// The taskcmds hook: missing switches it off; writable by the group is
// refused with the log lines and switches it off; otherwise four arguments,
// no shell, and the output of a failing hook in the log; a link planted at
// /tmp/cmds.log is neither followed nor removed (the hook's output goes to
// the daemon's own command log, which is gone afterwards).
TEST_F(RunBkupRun, TaskcmdsRules) {
  unlink((bindir_ + "/taskcmds").c_str());
  LogCapture log(1);
  EXPECT_EQ(executeTaskCmds("start", 'c'), -1);
  EXPECT_TRUE(log.Has("1|taskcmds not present."));
  EXPECT_EQ(Taskcmds_enabled, 0);
  EXPECT_EQ(executeTaskCmds("start", 'c'), 0);

  Taskcmds_enabled = 1;
  std::string hook = AddScript("taskcmds", "echo \"$# [$1] [$2] [$3] [$4]\" > " + dir_.file("work/args") +
                                               "\necho 'hook says no'\nexit 5\n");
  chmod(hook.c_str(), 0775);
  EXPECT_EQ(executeTaskCmds("start", 'c'), -1);
  EXPECT_TRUE(log.Has("0|taskcmds found but is writtable by group or other users"));
  EXPECT_TRUE(log.Has("0|change the permissions to not be writable (0755)."));
  EXPECT_TRUE(log.Has("0|taskcmds is located in the " + bindir_ + " directory."));
  EXPECT_FALSE(PathExists(dir_.file("work/args")));

  Taskcmds_enabled = 1;
  chmod(hook.c_str(), 0755);
  snprintf(State.Operator_name, sizeof State.Operator_name, "op; touch /tmp/x@h");
  ASSERT_EQ(symlink(dir_.file("work/victim").c_str(), "/tmp/cmds.log"), 0);
  EXPECT_EQ(executeTaskCmds("stop", 'i'), 0);
  EXPECT_EQ(ReadFile(dir_.file("work/args")), "4 [stop] [I] [op; touch /tmp/x@h] [localhost_7.lst]\n");
  EXPECT_FALSE(PathExists("/tmp/x"));
  EXPECT_FALSE(PathExists(dir_.file("work/victim")));
  struct stat st {};
  EXPECT_TRUE(lstat("/tmp/cmds.log", &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(LogFolders(), std::vector<std::string>{});
  EXPECT_TRUE(Contains(log.Messages(), "Exit code......: 5")) << log.Messages();
  EXPECT_TRUE(Contains(log.Messages(), "hook says no")) << log.Messages();
}

// ---- The job commands' log -------------------------------------------------------

class JobCommandLog : public RunBkupRun {};

// A command run as an operator other than root reaches the log it was given
// (the shell opens it by name) and nothing else in its folder: it can add
// nothing there, nor remove the log.
TEST_F(JobCommandLog, TheOperatorReachesItsLogAndNothingBeside) {
  LogCapture log(6);
  snprintf(State.Operator_name, sizeof State.Operator_name, "zqop@h");
  const std::string command =
      "{ id -u; d=$(dirname \"$(readlink /proc/$$/fd/1)\"); "
      "touch \"$d/added\" 2>/dev/null || echo cannot-add; "
      "rm -f \"$d/cmds.log\" 2>/dev/null || echo cannot-remove; "
      "mv \"$d\" /tmp/moved 2>/dev/null || echo cannot-move; }";
  EXPECT_EQ(RunJobCommand(command, "Cmd Before", "BeforeCmdWaitTime"), 0);
  const std::string text = log.Messages();
  EXPECT_TRUE(log.Has("0|4321")) << text;
  EXPECT_TRUE(log.Has("0|cannot-add")) << text;
  EXPECT_TRUE(log.Has("0|cannot-remove")) << text;
  EXPECT_TRUE(log.Has("0|cannot-move")) << text;
  EXPECT_FALSE(Contains(text, "FAILED")) << text;
  EXPECT_EQ(LogFolders(), std::vector<std::string>{});
  EXPECT_FALSE(PathExists("/tmp/moved"));
}

// SIGTERM to the daemon while a before-command's shell has not yet opened
// the log (its first part waits for a FIFO; the redirection belongs to the
// last part) leaves nothing behind: the log and its folder go at once, and
// the shell that then opens the log by name cannot make it.
TEST_F(JobCommandLog, AStopBeforeTheShellOpenedTheLogLeavesNothing) {
  LogCapture log(6);
  const std::string fifo = dir_.file("work/hold"), shell_pid = dir_.file("work/shell.pid");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> before = DirectoryNames("/tmp");
  const pid_t daemon = fork();
  if (daemon == 0) {
    RunJobCommand("echo $$ > " + shell_pid + "; cat " + fifo + "; echo late", "Cmd Before",
                  "BeforeCmdWaitTime");
    _exit(0);
  }
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(shell_pid), "\n"); }));
  EXPECT_NE(DirectoryNames("/tmp"), before) << "no command log";
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(DirectoryNames("/tmp"), before);

  // The shell goes on: its redirection finds no folder.
  const pid_t shell = atoi(ReadFile(shell_pid).c_str());
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(WaitUntil([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string stat = ReadFile("/proc/" + std::to_string(shell) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
  }));
  EXPECT_EQ(DirectoryNames("/tmp"), before) << "the shell made the log after the stop";
}

// A catalog file name that would leave the catalog directory is refused
// before anything runs.
TEST_F(RunBkupRun, CatalogOutsideTheCatalogDirectoryIsRefused) {
  AddAgent("touch " + dir_.file("work/ran") + "\n");
  snprintf(Profile.CatalogFile, sizeof Profile.CatalogFile, "../../x_7.lst");
  EXPECT_EQ(Run({Bkup(), "-fcbFV", "-", "20", "/l"}), -1);
  EXPECT_FALSE(PathExists(dir_.file("work/ran")));
  EXPECT_EQ(State.Ulf, nullptr);
}

}  // namespace
}  // namespace zqtest

namespace zqtest {
namespace {

// A transfer that fails on the network side is never reported as a success:
// the agent is cancelled or waited for, the status is not 0, the result -1.
TEST_F(RunBkupRun, LostServerFailsTheJob) {
  struct Case {
    std::string agent;
    std::vector<std::string> words;
    std::vector<std::string> peer;
    int status;
  };
  ASSERT_TRUE(WriteFile(dir_.file("work/data"), RandomBytes(200000, 4)));
  const Case cases[] = {
      // Backup: the server goes away while the agent still writes.
      {"exec cat /dev/zero\n", {"-fcbFV", "-", "20", "/l"}, {"sleep 1", "close"}, 4},
      // Restore: the stream breaks off before its flush; the agent ends well.
      {"exec cat > /dev/null\n",
       {"-fxbV", "-", "20"},
       {"write-data " + dir_.file("work/data"), "sleep 0.5", "close"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    AddAgent(c.agent);
    auto peer = Open(c.peer);
    std::vector<std::string> words = {Bkup()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    LogCapture log(0);
    EXPECT_EQ(Run(words), -1);
    peer->Wait();
    const std::string ulf = Ulf();
    EXPECT_TRUE(Contains(ulf, "ExitStatus=" + std::to_string(c.status) + "\n")) << ulf << log.Messages();
    EXPECT_FALSE(Contains(ulf, "ExitStatus=0\n")) << ulf;
    // No agent is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
}

}  // namespace
}  // namespace zqtest
