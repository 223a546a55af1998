// zq-test-nsrun
// The whole road of a queued backup or restore through zqclientd: the test
// peer queues the job and disconnects, the daemon calls back, announces the
// job (request 3 or 4), runs the before-command, the stand-in agent (GNU tar)
// and the after-command, and sends the stream, the checksum answer's
// verification and the summary. Stand-alone and under the inet launcher,
// plain and TLS; the restored tree is compared with diff -r. Restores from
// servers whose packet size differs from the daemon's. A stop signal in the
// middle of the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// The daemon's own command log: "cmds.log" in a folder made for the command.
constexpr char kOwnLog[] = "/tmp/zqcmds[A-Za-z0-9]{6}/cmds\\.log";

// The sample tree: an empty file, a file of several MB, a symbolic link and
// names with blanks.
void MakeTree(const std::string& root) {
  ASSERT_EQ(RunShell("mkdir -p '" + root + "/name with blanks' '" + root + "/sub/deeper' && : > '" + root +
                     "/empty file' && head -c 3000000 /dev/urandom > '" + root +
                     "/sub/several-MB.bin' && ln -s sub/several-MB.bin '" + root +
                     "/link to it' && echo hello > '" + root +
                     "/name with blanks/a file.txt' && seq 1 5000 > '" + root + "/sub/deeper/numbers'"),
            0);
}

// One run of "zqpeer road".
struct RoadRun {
  int status = -1;
  std::string out;
  std::string err;
  bool Reported(const std::string& text) const { return out.find("= " + text) != std::string::npos; }
  // The trace line of the first received packet of the group and type.
  std::string Line(const std::string& packet) const {
    size_t at = out.find("< " + packet + " ");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
  }
};

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(work_.file("src"));
    ASSERT_TRUE(WriteFile(work_.file("include.lst"), "src\n"));
    summary_ = work_.file("summary.txt");
  }

  // Starts the daemon stand-alone with the extra master.ini options; the peer
  // plays the server on a host of its own (the daemon keeps its port, where
  // the server listens for the call-back).
  void Start(const std::string& options = "", const std::string& extra_sections = "") {
    ClientdOptions o;
    o.options = options;
    o.extra_sections = extra_sections;
    o.server_host = true;
    d_ = std::make_unique<Clientd>(o);
    ASSERT_TRUE(d_->StartStandalone());
  }

  // zqpeer road KIND <daemon> <port> with the options, started without
  // waiting for its end.
  std::unique_ptr<Child> StartRoad(const std::string& kind, std::vector<std::string> words) {
    std::vector<std::string> road = {"road",
                                     kind,
                                     d_->DaemonAddress(),
                                     std::to_string(d_->port()),
                                     "--include",
                                     work_.file("include.lst"),
                                     "--summary",
                                     summary_,
                                     "--time-divisor",
                                     std::to_string(kTimeDivisor)};
    if (d_->server_host())
      road.insert(road.end(), {"--dest", kServerAddress, "--callback-host", kServerAddress});
    road.insert(road.end(), words.begin(), words.end());
    return std::make_unique<Child>(d_->PeerArgv(road), work_.file("road" + std::to_string(++runs_) + ".out"));
  }
  // zqpeer road KIND <daemon> <port> with the options, to its end.
  RoadRun Run(const std::string& kind, std::vector<std::string> words, double seconds = kChildSeconds) {
    std::unique_ptr<Child> peer = StartRoad(kind, std::move(words));
    RoadRun r;
    r.status = peer->Wait(seconds);
    r.out = peer->Out();
    r.err = peer->Err();
    return r;
  }
  // The options of a backup of the sample tree, then the words.
  std::vector<std::string> BackupWords(std::vector<std::string> words = {}) {
    std::vector<std::string> all = {"--command", "-fcbF - 20 F -zWHERE=" + work_.path(), "--store",
                                    work_.file("store.tar")};
    all.insert(all.end(), words.begin(), words.end());
    return all;
  }
  RoadRun Backup(std::vector<std::string> words = {}) { return Run("backup", BackupWords(std::move(words))); }
  RoadRun Restore(const std::string& target, std::vector<std::string> words = {}) {
    std::vector<std::string> all = {"--command", "-fxbV - 20 -zWHERE=" + target, "--store",
                                    work_.file("store.tar")};
    all.insert(all.end(), words.begin(), words.end());
    return Run("restore", all);
  }
  // Waits until the next daemon listens (a stand-alone daemon hands over to a
  // successor after each conversation).
  void WaitNext() { ASSERT_TRUE(d_->WaitListening()) << d_->Log(); }
  // The signal to the daemon while a queued job runs (below).
  void EndDuringTheJob(int signo, bool in_agent);

  TempDir work_{"road"};
  std::string summary_;
  std::unique_ptr<Clientd> d_;
  int runs_ = 0;
};

TEST_F(Road, BackupAndRestoreRoundTrip) {
  Start();
  RoadRun b = Backup({"--job", "42", "--verify", "3", "--credential", "77"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  // The announcement: request 3 with the queued command line and the job's
  // profile under the stem "media".
  std::string announce = b.Line("R 3");
  for (const std::string& field :
       std::vector<std::string>{"73='fcbF '", "72='- 20 F -zWHERE=" + work_.path() + "'", "96='/'", "75='S'",
                                "95='42'", "74='-'", "52=''", "53=''", "121=<hidden>", "122='3'",
                                "99='-fcbF - 20 F -zWHERE=" + work_.path() + "'", "152='media'"})
    EXPECT_NE(announce.find(" " + field), std::string::npos) << field << "\n" << announce;
  EXPECT_NE(announce.find(" 150=<"), std::string::npos) << announce;
  EXPECT_TRUE(b.Reported("include list of 1 lines")) << b.out;
  EXPECT_TRUE(b.Reported("checksum answered")) << b.out;
  EXPECT_TRUE(b.Reported("disconnect: Functions Complete")) << b.out;
  std::string listing;
  ASSERT_EQ(RunShell("tar -tf " + work_.file("store.tar") + " | sort", &listing), 0);
  EXPECT_NE(listing.find("src/name with blanks/a file.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("src/link to it"), std::string::npos) << listing;
  std::string log = d_->Log();
  EXPECT_NE(log.find("Client/Server Inline Verification Checksums MATCH"), std::string::npos) << log;
  // The server's address has no name: the catalog file takes the address.
  EXPECT_NE(log.find("/192.0.2.2_42.lst"), std::string::npos) << log;
  EXPECT_NE(log.find("ExitStatus is set to 0\n"), std::string::npos) << log;
  EXPECT_NE(ReadFile(summary_).find("ExitStatus=0"), std::string::npos) << ReadFile(summary_);
  // The peer's acknowledgements carry no job number: the summary names the
  // queued job's own, as does the task table while the agent runs.
  EXPECT_NE(ReadFile(summary_).find("Jobno=42\n"), std::string::npos) << ReadFile(summary_);
  // The stand-in agent keeps no catalog and writes nothing on its standard
  // error: it ran all the same.
  EXPECT_EQ(ReadFile(summary_).find("could not be located"), std::string::npos) << ReadFile(summary_);
  EXPECT_NE(log.find("\t42\t" + std::string(d_->dir().sub("catalog.dir"))), std::string::npos) << log;

  WaitNext();
  std::string target = work_.file("restored");
  RoadRun r = Restore(target, {"--job", "43"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
  EXPECT_NE(ReadFile(summary_).find("Jobno=43\n"), std::string::npos) << ReadFile(summary_);
  std::string announce4 = r.Line("R 4");
  EXPECT_NE(announce4.find(" 50='0'"), std::string::npos) << announce4;
  EXPECT_NE(announce4.find(" 51='0'"), std::string::npos) << announce4;
  std::string diff;
  EXPECT_EQ(RunShell("diff -r --no-dereference " + work_.file("src") + " " + target + "/src 2>&1", &diff), 0)
      << diff;
  EXPECT_EQ(Count(d_->Log(), "ExitStatus is set to 0\n"), 2) << d_->Log();
}

// The environment of a process as it was started (/proc/PID/environ), one
// "NAME=value" word each, sorted; the hand-over variables (listener and
// link) left out.
std::vector<std::string> StartedEnvironment(pid_t pid) {
  std::vector<std::string> words;
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (word.rfind("ZQCLIENTD_LISTEN_FD=", 0) != 0 && word.rfind("ZQCLIENTD_HANDOVER_FD=", 0) != 0)
      words.push_back(word);
    at = end + 1;
  }
  std::sort(words.begin(), words.end());
  return words;
}

// The environments an agent script recorded, one block of "NAME=value"
// lines per run.
std::vector<std::string> AgentRuns(const std::string& path) {
  std::vector<std::string> runs;
  const std::string text = ReadFile(path);
  const std::string mark = "== agent\n";
  for (size_t at = text.find(mark); at != std::string::npos;) {
    size_t next = text.find(mark, at + mark.size());
    runs.push_back(text.substr(at + mark.size(),
                               next == std::string::npos ? std::string::npos : next - at - mark.size()));
    at = next;
  }
  return runs;
}

// Two queued jobs in a row on one stand-alone daemon: each agent gets its own
// catalog file name (KRIXFILE), its own "-zENV=" assignments and those of its
// mode's [Environment] key, and none of the other job's; the summary program
// runs for both. The successors start with the environment the first daemon
// was started with: the configured PATH addition is made once, not once more
// per conversation.
TEST_F(Road, EachJobKeepsItsOwnEnvironment) {
  Start("", "[Environment]\nPATH=/zq/added\nBackups=ZQ_MODE_BACKUP=yes\nRestore=ZQ_MODE_RESTORE=yes\n");
  const std::string runs = work_.file("agent-env"), summaries = work_.file("summaries");
  // An agent that makes its catalog file, as the real one does, and records
  // its environment; a summary program that records its arguments.
  const std::string agent = d_->dir().sub("bin/bkup");
  ASSERT_EQ(unlink(agent.c_str()), 0);
  ASSERT_TRUE(WriteFile(agent, "#!/bin/sh\n: > \"$KRIXDIR/$KRIXFILE\"\n{ echo '== agent'; env | sort; } >> " +
                                   runs + "\nexec " + BkupStandIn() + " \"$@\"\n"));
  ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
  d_->dir().AddBinScript("mk_job_summary", "echo \"$1 $2 $3\" >> " + summaries + "\necho SUMMARY\n");
  const pid_t first = d_->PidFromFile();
  ASSERT_GT(first, 0);
  const std::vector<std::string> started = StartedEnvironment(first);

  RoadRun b = Run("backup", {"--command", "-fcbF - 20 F -zWHERE=" + work_.path() + " -zENV=ZQ_JOB_A=a",
                             "--store", work_.file("store.tar"), "--job", "51"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  WaitNext();
  const std::string target = work_.file("restored");
  RoadRun r = Run("restore", {"--command", "-fxbV - 20 -zWHERE=" + target + " -zENV=ZQ_JOB_B=b", "--store",
                              work_.file("store.tar"), "--job", "52"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
  WaitNext();

  const std::vector<std::string> agents = AgentRuns(runs);
  ASSERT_EQ(agents.size(), 2u) << ReadFile(runs);
  const std::string catalog = d_->dir().sub("catalog.dir");
  EXPECT_NE(agents[0].find("\nKRIXFILE=192.0.2.2_51.lst\n"), std::string::npos) << agents[0];
  EXPECT_NE(agents[1].find("\nKRIXFILE=192.0.2.2_52.lst\n"), std::string::npos) << agents[1];
  for (const std::string& env : agents) {
    EXPECT_NE(env.find("\nKRIXDIR=" + catalog + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nPATH=/zq/added:/usr/bin:/bin\n"), std::string::npos) << env;
  }
  EXPECT_NE(agents[0].find("\nZQ_JOB_A=a\n"), std::string::npos) << agents[0];
  EXPECT_NE(agents[0].find("\nZQ_MODE_BACKUP=yes\n"), std::string::npos) << agents[0];
  EXPECT_EQ(agents[1].find("ZQ_JOB_A"), std::string::npos) << agents[1];
  EXPECT_EQ(agents[1].find("ZQ_MODE_BACKUP"), std::string::npos) << agents[1];
  EXPECT_NE(agents[1].find("\nZQ_JOB_B=b\n"), std::string::npos) << agents[1];
  EXPECT_NE(agents[1].find("\nZQ_MODE_RESTORE=yes\n"), std::string::npos) << agents[1];

  EXPECT_EQ(ReadFile(summaries),
            "b " + catalog + "/192.0.2.2_51.lst 0\nr " + catalog + "/192.0.2.2_52.lst 0\n");
  EXPECT_EQ(d_->Log().find("Cannot access catalog file"), std::string::npos) << d_->Log();
  EXPECT_EQ(RunShell("diff -r --no-dereference " + work_.file("src") + " " + target + "/src"), 0);

  // The daemon serving now (the second successor, once it runs) was started
  // with the first daemon's environment, and each daemon added the
  // configured PATH once.
  ASSERT_TRUE(WaitUntil([&] { return Count(d_->Log(), ": Started ok, connect from") >= 3; })) << d_->Log();
  const std::vector<pid_t> successors = d_->Successors();
  ASSERT_GE(successors.size(), 2u) << d_->Output();
  EXPECT_EQ(StartedEnvironment(successors[1]), started);
  EXPECT_EQ(Count(d_->Log(), "Setting New Path to: PATH=/zq/added:/usr/bin:/bin\n"), 3u) << d_->Log();
}

// A compressed backup and its restore: the command builder's "-Pk 0" rides
// on both lines; the agent compresses and uncompresses, and the restore runs
// in the receiving direction.
TEST_F(Road, CompressedBackupAndRestore) {
  Start();
  RoadRun b = Run("backup", {"--command", "-fcbF - 20 F -zWHERE=" + work_.path() + " -Pk 0", "--store",
                             work_.file("store.tar.gz"), "--job", "44"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  EXPECT_EQ(ReadFile(work_.file("store.tar.gz")).substr(0, 2), "\x1f\x8b");
  WaitNext();
  std::string target = work_.file("restored");
  RoadRun r = Run("restore", {"--command", "-fxbV - 20 -zWHERE=" + target + " -Pk 0", "--store",
                              work_.file("store.tar.gz"), "--job", "45"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
  std::string diff;
  EXPECT_EQ(RunShell("diff -r --no-dereference " + work_.file("src") + " " + target + "/src 2>&1", &diff), 0)
      << diff;
  EXPECT_EQ(Count(d_->Log(), "ExitStatus is set to 0\n"), 2) << d_->Log();
}

// A restore from a server whose packet size differs from the daemon's, on
// the whole road: the daemon at 768 and at 65536 (master.ini's Netpacket)
// against servers with smaller and larger flush blocks, with the stand-in
// agent (GNU tar underneath, then the rest of its input) and with GNU tar
// itself as the agent (it ends at the archive's end marker, before the
// server's flush). The server sends one flush block, which the daemon
// confirms before it reports the step; the job is ok and the tree whole.
class RoadSizes : public Road {
 protected:
  void RunSizes(bool bare_tar) {
    ASSERT_EQ(RunShell("tar -C " + work_.path() + " -b 20 -cf " + work_.file("store.tar") + " src"), 0);
    struct Sizes {
      int ours;
      std::vector<int> theirs;
    };
    for (const Sizes& sizes : {Sizes{768, {128, 500, 784, 122880}}, Sizes{65536, {768, 784, 5068, 122880}}}) {
      Start("Netpacket=" + std::to_string(sizes.ours));
      if (bare_tar) {
        const std::string agent = d_->dir().sub("bin/bkup");
        ASSERT_EQ(unlink(agent.c_str()), 0);
        ASSERT_TRUE(
            WriteFile(agent,
                      "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -zWHERE=*) where=\"${a#-zWHERE=}\";; "
                      "esac; done\nmkdir -p \"$where\" && exec tar -xf - -C \"$where\"\n"));
        ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
      }
      for (int theirs : sizes.theirs) {
        SCOPED_TRACE("ours " + std::to_string(sizes.ours) + ", theirs " + std::to_string(theirs));
        const std::string target = work_.file("restored-" + std::to_string(runs_));
        RoadRun r = Restore(target, {"--netpacket", std::to_string(theirs)});
        ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
        EXPECT_TRUE(r.Reported("flush of " + std::to_string(theirs) + " bytes: 1 blocks, ")) << r.out;
        const size_t confirmed = r.out.find("76='RR: Flush Received'");
        EXPECT_NE(confirmed, std::string::npos) << r.out;
        EXPECT_LT(confirmed, r.out.find("76='Restore/Verify complete'")) << r.out;
        std::string diff;
        EXPECT_EQ(
            RunShell("diff -r --no-dereference " + work_.file("src") + " " + target + "/src 2>&1", &diff), 0)
            << diff;
        WaitNext();
      }
      EXPECT_EQ(Count(d_->Log(), "ExitStatus is set to 0\n"), sizes.theirs.size()) << d_->Log();
    }
  }
};

TEST_F(RoadSizes, TheStandInAgentAgainstOtherPacketSizes) { RunSizes(false); }
TEST_F(RoadSizes, GnuTarAgainstOtherPacketSizes) { RunSizes(true); }

// The server cancels a restore in the middle of its stream: the agent's
// process group is terminated and the job reports the failure.
TEST_F(Road, ServerCancelsARestore) {
  Start();
  RoadRun b = Backup();
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  WaitNext();
  // The cancel check runs at most every 3 s: the peer waits longer than usual.
  RoadRun r = Restore(work_.file("restored"), {"--cancel-after", "1000000", "--timeout", "60"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
  EXPECT_TRUE(r.Reported("stream cancelled after 1000000 bytes")) << r.out;
  EXPECT_NE(d_->Log().find("ExitStatus is set to 143\n"), std::string::npos) << d_->Log();
  EXPECT_NE(ReadFile(summary_).find("ExitStatus=143"), std::string::npos) << ReadFile(summary_);
  EXPECT_NE(d_->Log().find("About to cancel agent process group"), std::string::npos);
  // The summary says why the job ended, and blames no missing program.
  EXPECT_NE(ReadFile(summary_).find("Job cancelled by the server"), std::string::npos) << ReadFile(summary_);
  EXPECT_EQ(ReadFile(summary_).find("could not be located"), std::string::npos) << ReadFile(summary_);
}

// An agent that cannot be started (here a file without execute permission)
// is reported as such in the summary.
TEST_F(Road, AgentThatCannotStartIsReported) {
  Start();
  const std::string agent = d_->dir().sub("bin/bkup");
  ASSERT_EQ(unlink(agent.c_str()), 0);
  ASSERT_TRUE(WriteFile(agent, "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(chmod(agent.c_str(), 0644), 0);
  RoadRun b = Backup({"--job", "46"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  EXPECT_NE(ReadFile(summary_).find("Program " + agent + " could not be located to run"), std::string::npos)
      << ReadFile(summary_);
}

TEST_F(Road, WrongChecksumGivesStatus79) {
  Start();
  RoadRun b = Backup({"--verify", "3", "--checksum", "wrong"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  std::string log = d_->Log();
  EXPECT_NE(log.find("Client/Server Inline Verification Checksums FAIL"), std::string::npos) << log;
  EXPECT_NE(log.find("ExitStatus is set to 79\n"), std::string::npos) << log;
  EXPECT_NE(ReadFile(summary_).find("ExitStatus=79"), std::string::npos) << ReadFile(summary_);
}

TEST_F(Road, TlsRoundTrip) {
  ASSERT_TRUE(MakeCertificate(work_, "server"));
  ASSERT_TRUE(MakeCertificate(work_, "client"));
  Start("UseSSL=yes\ncertfile=" + work_.file("client.crt") + "\nkeyfile=" + work_.file("client.key"));
  std::vector<std::string> tls = {"--tls", "--cert", work_.file("server.crt"), "--key",
                                  work_.file("server.key")};
  RoadRun b = Backup(tls);
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  WaitNext();
  std::string target = work_.file("restored");
  RoadRun r = Restore(target, tls);
  ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
  EXPECT_EQ(RunShell("diff -r --no-dereference " + work_.file("src") + " " + target + "/src"), 0);
}

TEST_F(Road, InetLauncherCallsBackOnItsControlPort) {
  d_ = std::make_unique<Clientd>();
  int callback = FreePort();
  ASSERT_GT(callback, 0);
  ASSERT_TRUE(d_->StartInet({"-c", std::to_string(callback)}));
  RoadRun b = Backup({"--callback-port", std::to_string(callback)});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  std::string target = work_.file("restored");
  RoadRun r = Restore(target, {"--callback-port", std::to_string(callback)});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d_->Log();
  EXPECT_EQ(RunShell("diff -r --no-dereference " + work_.file("src") + " " + target + "/src"), 0);
}

// The before- and after-commands: the client runs its own, never the
// server's; "exit 100" stops the job before the agent; a failing
// after-command is only logged.
TEST_F(Road, JobCommands) {
  Start();
  struct Case {
    std::string before;
    bool runs;
  } cases[] = {
      {"touch " + work_.file("m1"), true},
      {"SRV:touch " + work_.file("m2"), false},
      {"CNT:SRV:touch " + work_.file("m3"), false},
      {"CNT:touch " + work_.file("m4"), true},
  };
  for (const Case& c : cases) {
    RoadRun b = Backup({"--before", c.before, "--after", "exit 3"});
    ASSERT_EQ(b.status, 0) << c.before << b.out << b.err << d_->Log();
    EXPECT_TRUE(b.Reported("summary of")) << b.out;
    WaitNext();
  }
  EXPECT_TRUE(PathExists(work_.file("m1")));
  EXPECT_FALSE(PathExists(work_.file("m2")));
  EXPECT_FALSE(PathExists(work_.file("m3")));
  EXPECT_TRUE(PathExists(work_.file("m4")));
  std::string log = d_->Log();
  // The output goes to the daemon's own command log, in a folder of its own.
  EXPECT_TRUE(
      std::regex_search(log, std::regex(std::string("After Command: \"exit 3 >") + kOwnLog + " 2>&1\"\n")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(std::string("\"exit 3 >") + kOwnLog + " 2>&1\"\n\\*\\*\\* FAILED \\*\\*\\* Code: 3")))
      << log;

  size_t before = d_->Log().size();
  RoadRun stop = Backup({"--before", "exit 100"});
  EXPECT_EQ(stop.status, 0) << stop.out << stop.err << d_->Log();
  EXPECT_TRUE(stop.Reported("stream of 0 bytes stored")) << stop.out;
  EXPECT_TRUE(stop.Reported("job stopped before the agent")) << stop.out;
  EXPECT_FALSE(stop.Reported("summary of")) << stop.out;
  std::string after = d_->Log().substr(before);
  EXPECT_NE(after.find("Exit code 100 returned. Will not proceed further!"), std::string::npos) << after;
  EXPECT_EQ(after.find("run_client(P): child pid"), std::string::npos) << after;
}

// Whatever a local user put at /tmp/cmds.log, the name the command log once
// had, stops no job command: a directory of the user's there (which nobody
// else can remove) leaves the before- and after-commands running, with
// their output in the log, and stays as it was.
TEST_F(Road, JobCommandsRunWhateverIsPutInTmp) {
  ASSERT_EQ(mkdir("/tmp/cmds.log", 0755), 0);
  ASSERT_TRUE(WriteFile("/tmp/cmds.log/mine", "a user's file\n"));
  ASSERT_EQ(chown("/tmp/cmds.log", 4242, 4242), 0);
  Start();
  RoadRun b = Backup({"--before", "touch " + work_.file("before") + "; echo said-before", "--after",
                      "touch " + work_.file("after") + "; echo said-after"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  EXPECT_TRUE(b.Reported("disconnect: Functions Complete")) << b.out;
  EXPECT_TRUE(PathExists(work_.file("before")));
  EXPECT_TRUE(PathExists(work_.file("after")));
  const std::string log = d_->Log();
  EXPECT_NE(log.find("said-before"), std::string::npos) << log;
  EXPECT_NE(log.find("said-after"), std::string::npos) << log;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  EXPECT_EQ(ReadFile("/tmp/cmds.log/mine"), "a user's file\n");
  std::vector<std::string> folders;
  for (const std::string& name : DirectoryNames("/tmp"))
    if (name.rfind("zqcmds", 0) == 0) folders.push_back(name);
  EXPECT_EQ(folders, std::vector<std::string>{});
}

// A queued request without the command fields: the decoder's shared default
// text of an unset field (which status texts overwrite) is never taken for a
// command.
TEST_F(Road, UnsetCommandFieldsRunNothing) {
  Start();
  RoadRun b = Backup({"--omit", "52,53"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  EXPECT_NE(b.Line("R 3").find(" 52='' 53=''"), std::string::npos) << b.out;
  std::string log = d_->Log();
  EXPECT_EQ(log.find("Cmd Before"), std::string::npos) << log;
  EXPECT_EQ(log.find("After Command:"), std::string::npos) << log;
  EXPECT_NE(log.find("ExitStatus is set to 0\n"), std::string::npos) << log;
}

TEST_F(Road, RefusedAnnouncementRunsNoAgent) {
  Start();
  RoadRun b = Backup({"--refuse", "No room on the server"});
  EXPECT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  EXPECT_TRUE(b.Reported("announcement refused")) << b.out;
  std::string log = d_->Log();
  EXPECT_NE(log.find("No room on the server"), std::string::npos) << log;
  EXPECT_NE(log.find("TAR_function: request failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("run_client(P): child pid"), std::string::npos) << log;
}

// An exclude list named "-X <list>" in the profile's ExtraCmdStr was made by
// the operator and stays; any other "-X" list was made for the job and goes.
// The job names a private server address without a name: the call-back goes
// to the socket peer (NAT rule) and the address stays in the catalog name.
TEST_F(Road, AutomaticExcludeListIsRemoved) {
  Start();
  std::string automatic = work_.file("auto.x"), manual = work_.file("manual.x");
  ASSERT_TRUE(WriteFile(automatic, "*.none\n"));
  ASSERT_TRUE(WriteFile(manual, "*.nothing\n"));
  RoadRun b =
      Run("backup", {"--command",
                     "-fcbF - 20 F -X " + automatic + " -X " + manual + " -zWHERE=" + work_.path(), "--store",
                     work_.file("store.tar"), "--extra", "-X " + manual, "--dest", "10.9.8.7", "--job", "5"});
  ASSERT_EQ(b.status, 0) << b.out << b.err << d_->Log();
  EXPECT_FALSE(PathExists(automatic));
  EXPECT_TRUE(PathExists(manual));
  std::string log = d_->Log();
  EXPECT_NE(log.find("Auto Generated Exclude List " + automatic + " found"), std::string::npos) << log;
  EXPECT_NE(log.find("Manually created exclude list " + manual + " found"), std::string::npos) << log;
  EXPECT_NE(log.find("/10.9.8.7_5.lst"), std::string::npos) << log;
}

// The include lists in the lists directory (the job profiles stay there
// after every job).
std::vector<std::string> IncludeLists(const Clientd& d) {
  std::vector<std::string> lists;
  for (const std::string& name : DirectoryNames(d.dir().sub("lists.dir")))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".inc") == 0) lists.push_back(name);
  return lists;
}

// The command log that a process has open as its standard output (the job
// command's shell has made its redirection, or the hook was started on it):
// its path, or empty when no process has one.
std::string CommandLogInUse() {
  for (const std::string& name : DirectoryNames("/proc")) {
    char* end = nullptr;
    const long pid = strtol(name.c_str(), &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string target = FdTarget(static_cast<pid_t>(pid), 1);
    if (std::regex_match(target, std::regex(kOwnLog))) return target;
  }
  return "";
}

// Lets the process that opens the FIFO for reading go on (it reads the end
// at once): true once one did.
bool ReleaseFifo(const std::string& fifo) {
  return WaitUntil([&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
  });
}

// A signal to the daemon while a queued job runs, with the job held either
// in the before-command or, once the agent's process was started, at the
// taskcmds hook that process runs before the agent. Whatever the signal, the
// daemon ends by it and leaves neither the command log of the before-command
// nor the job's include list behind: the agent cannot go on without the
// daemon, which holds the other end of its stream. The agent's process has a
// command log of its own for its hook, and removes it itself when the hook
// ends.
void Road::EndDuringTheJob(int signo, bool in_agent) {
  SCOPED_TRACE(std::string(strsignal(signo)) + (in_agent ? ", agent's process started" : ", before-command"));
  const std::string fifo = work_.file("hold");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The stack dump of SIGSEGV and SIGBUS runs a stand-in for the debugger.
  Start("", "[debugging]\nStackDumpCmd=/bin/true\n");
  if (in_agent) d_->dir().AddBinScript("taskcmds", "[ \"$1\" = start ] && cat " + fifo + "\nexit 0\n");
  std::unique_ptr<Child> peer =
      StartRoad("backup", BackupWords(in_agent ? std::vector<std::string>{}
                                               : std::vector<std::string>{"--before", "cat " + fifo}));
  ASSERT_TRUE(d_->WaitLog(in_agent ? "executeTaskCmds: Running" : "Cmd Before")) << d_->Log();
  std::string log_path;
  ASSERT_TRUE(WaitUntil([&] { return !(log_path = CommandLogInUse()).empty(); }));
  const std::string folder = log_path.substr(0, log_path.rfind('/'));
  const std::vector<std::string> lists = IncludeLists(*d_);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(ReadFile(d_->dir().sub("lists.dir/" + lists[0])), "src\n");

  const pid_t daemon = d_->PidFromFile();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, signo), 0);
  ASSERT_TRUE(WaitEnded(daemon)) << d_->Log();
  if (signo != SIGTERM) {
    EXPECT_TRUE(d_->WaitLog("Stopping program on signal " + std::to_string(signo))) << d_->Log();
  }
  EXPECT_EQ(IncludeLists(*d_), std::vector<std::string>{});
  if (!in_agent) {
    EXPECT_FALSE(PathExists(folder));
  }
  EXPECT_TRUE(ReleaseFifo(fifo));
  EXPECT_TRUE(WaitUntil([&] { return !PathExists(folder); }));
}

TEST_F(Road, StopDuringTheJobLeavesNoJobFile) {
  for (bool in_agent : {false, true}) EndDuringTheJob(SIGTERM, in_agent);
}

// The stack dump's end of a crash (SIGSEGV, SIGBUS) removes the same.
TEST_F(Road, CrashDuringTheJobLeavesNoJobFile) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  for (int signo : {SIGSEGV, SIGBUS})
    for (bool in_agent : {false, true}) EndDuringTheJob(signo, in_agent);
}

}  // namespace
}  // namespace zqtest
