// zq-test-nsrun
// The zqr program end to end against the test peer standing in for the
// backup server on the fixed control port 1743 (inside private namespaces):
// the request it sends, the job profile the server receives, the reply and
// the job number file, the dependent verify job, and every exit status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobtool/xcommand.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/mounts_fixture.h"
#include "tests/protocol/channel_support.h"
#include "tests/protocol/profile_fixture.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

constexpr int kControlPort = 1743;

std::string ZqrBinary() { return std::string(ZQ_BINARY_DIR) + "/jobtool/zqr"; }

struct ZqrRun {
  int status = -1;
  std::string err;  // standard output and error
};

class Zqr : public ::testing::Test {
 protected:
  explicit Zqr(const std::string& master_ini =
                   "[Configuration Options]\nIsClient=0\n\n[Debugging]\nzqr=4\n")
      : dir_(master_ini) {}

  void SetUp() override {
    ASSERT_TRUE(InPrivateNamespaces()) << "run inside testing/nsrun";
    // The installation's default profile: the job's profile goes out as a
    // copy of it.
    ASSERT_TRUE(WriteFile(dir_.sub("profiles.dir/Default.spr"), "[Header]\nProfile-Name=Default\n"));
  }

  // Starts the peer on the control port with the steps.
  void Listen(const std::vector<std::string>& steps) {
    int port = 0;
    peer_ = StartPeerListener(work_, steps, &port,
                              {"--port", std::to_string(kControlPort), "--accept-timeout", "30"});
    ASSERT_EQ(port, kControlPort) << peer_->Err();
  }
  // Waits for the peer's end; its exit status (0: every step passed).
  int PeerDone() { return peer_->Wait(); }
  std::string PeerOut() const { return peer_->Out() + peer_->Err(); }

  // Runs zqr with the arguments in the directory (the test's work directory
  // when empty; with remove_cwd the directory is removed once zqr is in it).
  // With before_start, zqr's process is made and handed to it (its pid is
  // zqr's) before zqr starts; the wait for zqr's end gives up after
  // `seconds`, a failure.
  ZqrRun Run(const std::vector<std::string>& args, std::string cwd = "", bool remove_cwd = false,
             const std::function<void(pid_t)>& before_start = nullptr,
             double seconds = zqtest::kChildSeconds) {
    if (cwd.empty()) cwd = work_.path();
    std::string script = remove_cwd ? "cd \"$1\" && rmdir \"$1\" || exit 99; shift; exec \"$@\""
                                    : "cd \"$1\" || exit 99; shift; exec \"$@\"";
    if (before_start) script = "read go || exit 98; " + script;
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", cwd, "/usr/bin/env",
                                     "ZQDIR=" + dir_.path(),
                                     "ZQ_TEST_TIME_DIVISOR=" + std::to_string(kTimeDivisor)};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(name)) argv.push_back(std::string(name) + "=" + v);
    argv.push_back(ZqrBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    Child zqr(argv, work_.file("zqr" + std::to_string(++runs_) + ".out"), static_cast<bool>(before_start));
    if (before_start) {
      before_start(zqr.pid());
      zqr.Feed("go\n", 3);
      zqr.CloseStdin();
    }
    ZqrRun r;
    r.status = zqr.Wait(seconds);
    r.err = zqr.Out() + zqr.Err();
    return r;
  }

  // The program's logs.
  std::string Log() const {
    std::string text;
    for (int i = 0; i < 4; ++i) text += ReadFile(dir_.sub("logs.dir/zqr-" + std::to_string(i) + ".log"));
    return text;
  }

  // The steps of a server that takes a job as job number `job`, saves its
  // profile and include list and checks the request's fields.
  static std::vector<std::string> Accepts(int job, const std::string& checks, const std::string& spr,
                                          const std::string& includes) {
    std::string jobno = std::to_string(job);
    return {"expect R 15 " + checks, "save-profile " + spr,
            "ack-job " + jobno + " - 'Job " + jobno + " queued'", "infos-to-file 8 " + includes,
            "answer-disconnect"};
  }

  ZqDir dir_;
  TempDir work_{"zqr"};
  std::unique_ptr<Child> peer_;
  int runs_ = 0;
};

TEST_F(Zqr, BackupIsSubmittedWithItsProfile) {
  ASSERT_TRUE(WriteFile(work_.file("names.lst"), "/etc\n/home\n"));
  Listen(Accepts(4711,
                 "73=-fcbFV 70=64 75=S 78=client1 74=/dev/st0 96=/ 52= 53= 122=0 123=0 124=0 125=0 "
                 "'76=nightly run' 152=submit",
                 work_.file("job.spr"), work_.file("includes")));
  // Relative files on the command line are the user's, not the installation's.
  ZqrRun r = Run({"cVbfF", "64", "/dev/st0", "names.lst", "-zSTATION=client1", "-zSERVER=127.0.0.1",
                  "-zCOMMENT=nightly run", "-zFILE=jobno"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("Zqr Revision "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nRequest will Backup Station client1 onto Server 127.0.0.1\n"), std::string::npos) << r.err;
  // The reply without a line end gets one.
  EXPECT_NE(r.err.find("Job 4711 queued\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Did not make request."), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(work_.file("jobno")), "4711\n");
  EXPECT_EQ(ReadFile(work_.file("includes")), "/etc\n/home\n");
  // The 99 field is the whole archiver line, 73 and 72 its two parts.
  EXPECT_NE(PeerOut().find("99='-fcbFV /dev/st0 64 \""), std::string::npos) << PeerOut();
  EXPECT_NE(PeerOut().find("\" -zSTATION=client1 -zWHERE=/ '"), std::string::npos) << PeerOut();

  // The profile the server received, read by Python's configparser.
  IniMap spr = ConfigParserReadAll({work_.file("job.spr")})[0];
  EXPECT_EQ(spr["Header"]["action"], "2");
  EXPECT_EQ(spr["Header"]["client-name"], "client1");
  EXPECT_EQ(spr["Header"]["server-name"], "127.0.0.1");
  EXPECT_EQ(spr["Header"]["device1"], "/dev/st0");
  EXPECT_EQ(spr["Header"]["drives"], "@@@");
  EXPECT_EQ(spr["Header"]["zqdir"], "/");
  EXPECT_EQ(spr["Header"]["message"], "nightly run");
  EXPECT_EQ(spr["Header"]["profile-name"], "In Transit");
  EXPECT_EQ(spr["Drive-@@@"]["inclitems"], "YES");
  EXPECT_EQ(spr["Drive-@@@"]["inclname"], "/etc|/home");
  EXPECT_EQ(spr["Backup"]["blocking"], "64");
  EXPECT_EQ(spr["Backup"]["makecatalog"], "YES");
  EXPECT_EQ(spr["Backup"]["dirperms"], "YES");
}

TEST_F(Zqr, RestoreOfTheLastBareMetalBackup) {
  Listen(Accepts(12, "73=-fxbVV 70=64 74=/dev/st0 78=client1 96=/", work_.file("job.spr"),
                 work_.file("includes")));
  ZqrRun r = Run({"bfxV", "64", "/dev/st0", "-zSERVER=127.0.0.1", "-zSTATION=client1",
                  "-zBACKUPNO=Last_Glidepath"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("\nRequest will Restore Station client1 from Server 127.0.0.1\n"), std::string::npos);
  EXPECT_NE(PeerOut().find("99='-fxbVV /dev/st0 64 -zSTATION=client1 -zBACKUPNO=Last_Zoradevav '"),
            std::string::npos)
      << PeerOut();
  IniMap spr = ConfigParserReadAll({work_.file("job.spr")})[0];
  EXPECT_EQ(spr["Header"]["action"], "4");
}

TEST_F(Zqr, StationStartDirAndServerDefaults) {
  // A host name of 32 characters or more is cut to the 31 the station holds.
  const std::string host = "a-very-long-host-name-for-the-station-field";
  ASSERT_EQ(sethostname(host.c_str(), host.size()), 0);
  Listen(Accepts(5, "78=" + host.substr(0, 31) + " 96=" + work_.path(), work_.file("job.spr"),
                 work_.file("includes")));
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  IniMap spr = ConfigParserReadAll({work_.file("job.spr")})[0];
  EXPECT_EQ(spr["Header"]["client-name"], host.substr(0, 31));
  EXPECT_EQ(spr["Header"]["zqdir"], work_.path());
}

TEST_F(Zqr, RefusedWithTheServersText) {
  Listen({"expect R 15", "nak 'Client not registered'", "answer-disconnect"});
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zFILE=jobno", "/etc"});
  EXPECT_EQ(r.status, 36) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("Client not registered\nDid not make request.\n"), std::string::npos) << r.err;
  // A refusal has no job number: the file is not made.
  EXPECT_FALSE(PathExists(work_.file("jobno")));
  EXPECT_EQ(PeerOut().find("String Record"), std::string::npos) << PeerOut();
}

TEST_F(Zqr, RefusedWithoutText) {
  Listen({"expect R 15", "nak", "answer-disconnect"});
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "/etc"});
  EXPECT_EQ(r.status, 36) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("Did not make request.\n"), std::string::npos) << r.err;
  EXPECT_NE(Log().find("Submission request failed. Has this client been registered?"), std::string::npos)
      << Log();
}

// A script follows the job number file: after each run it names that run's
// job, or is gone when no job came of it, never an earlier run's number,
// whatever ended the run.
TEST_F(Zqr, JobNumberFileNamesThisRunsJob) {
  const std::string earlier = "4711\n";  // an earlier run's job
  const std::vector<std::string> args = {"cbf",          "20",  "/dev/st0", "-zSERVER=127.0.0.1",
                                         "-zFILE=jobno", "/etc"};
  ASSERT_TRUE(WriteFile(work_.file("jobno"), earlier));

  // Accepted without a text: field 76 missing reads as the shared "N/A",
  // which counts as empty; an empty field 76 is the same.
  struct Accepted {
    const char* ack;
    const char* jobno;
  };
  for (const Accepted& c : {Accepted{"ack-job 77", "77\n"}, Accepted{"ack-job 78 - ''", "78\n"}}) {
    SCOPED_TRACE(c.ack);
    Listen({"expect R 15", c.ack, "infos-until 8", "answer-disconnect"});
    ZqrRun r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err << Log();
    EXPECT_EQ(PeerDone(), 0) << PeerOut();
    EXPECT_EQ(r.err.find("N/A"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(work_.file("jobno")), c.jobno);
  }

  // Named more than once: the last name gets the number, and no other name
  // keeps an earlier one.
  ASSERT_TRUE(WriteFile(work_.file("other"), earlier));
  Listen({"expect R 15", "ack-job 79", "infos-until 8", "answer-disconnect"});
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zFILE=other", "-zFILE=jobno",
                  "-zFILE=./jobno", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_EQ(ReadFile(work_.file("jobno")), "79\n");
  EXPECT_FALSE(PathExists(work_.file("other")));

  // Every ending without a job number, with its status: the earlier number
  // does not stay behind in any file that "-zFILE=" named.
  ASSERT_TRUE(WriteFile(work_.file("empty.spr"),
                        "[Header]\nAction=2\nDevice1=/dev/st0\nDrives=@@@\nCur-Drive=@@@\n"
                        "[Drive-@@@]\nInclItems=NO\n"));
  ASSERT_TRUE(WriteFile(work_.file("kind20.spr"), "[Header]\nAction=20\nDevice1=/dev/st0\n"));
  ASSERT_TRUE(WriteFile(work_.file("nodevice.spr"), "[Header]\nAction=2\n"));
  TempDir parent("zqrcwd");
  const std::string gone = parent.file("gone");
  struct Ending {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> steps;  // the server's; none: no server listens
    bool no_cwd;                     // zqr's working directory is removed
  };
  const std::string absolute = "-zFILE=" + work_.file("jobno");
  const Ending endings[] = {
      {"refused with a text", args, 36, {"expect R 15", "nak 'Client not registered'", "answer-disconnect"}, false},
      {"refused without a text", args, 36, {"expect R 15", "nak", "answer-disconnect"}, false},
      {"accepted as job 0",
       args,
       36,
       {"expect R 15", "ack-job 0 - 'Job 0 queued'", "infos-until 8", "answer-disconnect"},
       false},
      {"no connection", args, 36, {}, false},
      {"refused, two files named",
       {"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zFILE=other", "-zFILE=jobno", "/etc"},
       36,
       {"expect R 15", "nak", "answer-disconnect"},
       false},
      {"usage", {"-?", "-zFILE=jobno"}, 1, {}, false},
      {"a line that does not parse", {"cdf", "-1", "/dev/st0", "-zFILE=jobno", "/etc"}, 1, {}, false},
      {"no file names", {"cf", "/dev/st0", "-zFILE=jobno"}, 1, {}, false},
      {"a profile without file names", {"-zPROFILE=empty.spr", "-zFILE=jobno"}, 31, {}, false},
      {"no device", {"c", "-zFILE=other", "-zFILE=jobno", "/etc"}, 34, {}, false},
      {"a device of N/A", {"-zPROFILE=nodevice.spr", "-zSERVER=127.0.0.1", "-zFILE=jobno", "/etc"}, 34, {}, false},
      {"no server", {"cbf", "20", "/dev/st0", "-zSERVER=\nnone", "-zFILE=jobno", "/etc"}, 35, {}, false},
      {"a kind it does not submit",
       {"-zPROFILE=kind20.spr", "-zSERVER=127.0.0.1", "-zFILE=jobno", "/etc"},
       37,
       {},
       false},
      {"no working directory", {"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", absolute, "/etc"}, 30, {}, true},
  };
  for (const Ending& c : endings) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(work_.file("jobno"), earlier));
    ASSERT_TRUE(WriteFile(work_.file("other"), earlier));
    if (!c.steps.empty()) Listen(c.steps);
    if (c.no_cwd) {
      ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    }
    r = c.no_cwd ? Run(c.args, gone, true) : Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err << Log();
    if (!c.steps.empty()) {
      EXPECT_EQ(PeerDone(), 0) << PeerOut();
    }
    EXPECT_FALSE(PathExists(work_.file("jobno"))) << r.err;
    const bool other_named = std::find(c.args.begin(), c.args.end(), "-zFILE=other") != c.args.end();
    EXPECT_EQ(PathExists(work_.file("other")), !other_named) << r.err;
    EXPECT_EQ(r.err.find("Could not remove"), std::string::npos) << r.err;
  }

  // Ended by a signal while the server holds the answer back.
  ASSERT_TRUE(WriteFile(work_.file("jobno"), earlier));
  r = Run(args, "", false, [&](pid_t pid) {
    Listen({"expect R 15", "run /bin/kill -TERM " + std::to_string(pid)});
  });
  EXPECT_EQ(r.status, -1) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_FALSE(PathExists(work_.file("jobno")));

  // Accepted: status 38 only when the number cannot be written to the last
  // file named (a full file system, a read-only folder, a directory at the
  // name, a path through a plain file), said once on standard error, with no
  // claim that the request was not made. A full file system: the earlier
  // number is gone all the same (its second name keeps its room taken). A
  // file named before the last that cannot be removed is said, with the
  // warning that it may hold an earlier number only where it may (not for a
  // directory; a path through a plain file names nothing to remove), and
  // leaves the status 0 when the last file got the number.
  TmpfsMount full(work_.file("full"), "zqrfull", 16);
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(WriteFile(full.dir() + "/jobno", earlier));
  ASSERT_EQ(link((full.dir() + "/jobno").c_str(), (full.dir() + "/kept").c_str()), 0);
  RunShell("/usr/bin/head -c 1048576 /dev/zero > '" + full.dir() + "/filler' 2>/dev/null");
  TmpfsMount read_only(work_.file("ro"), "zqrro", 16);
  ASSERT_TRUE(read_only.ok());
  ASSERT_TRUE(WriteFile(read_only.dir() + "/jobno", earlier));
  ASSERT_EQ(mount(nullptr, read_only.dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string stuck = read_only.dir() + "/jobno";
  const std::string folder = work_.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string plain = work_.file("plain");
  ASSERT_TRUE(WriteFile(plain, earlier));
  const std::string through = plain + "/jobno";
  const std::string last = work_.file("jobno");
  const std::string may_hold = ": it may hold an earlier job's number\n";
  struct Named {
    std::vector<std::string> files;  // the last gets the number
    int status;
    std::string said;  // after the reply, with N for the job number
  };
  const Named named_files[] = {
      {{full.dir() + "/jobno"},
       38,
       "Job N was accepted, but its number could not be written to " + full.dir() +
           "/jobno: No space left on device\n"},
      {{read_only.dir() + "/none"},
       38,
       "Job N was accepted, but its number could not be written to " + read_only.dir() +
           "/none: Read-only file system\n"},
      {{stuck},
       38,
       "Job N was accepted, but its number could not be written to " + stuck + ": Read-only file system\n" +
           "Could not remove " + stuck + " (Read-only file system)" + may_hold},
      {{stuck, last}, 0, "Could not remove " + stuck + " (Read-only file system)" + may_hold},
      {{folder},
       38,
       "Job N was accepted, but its number could not be written to " + folder + ": Is a directory\n" +
           "Could not remove " + folder + " (Is a directory)\n"},
      {{folder, last}, 0, "Could not remove " + folder + " (Is a directory)\n"},
      {{through},
       38,
       "Job N was accepted, but its number could not be written to " + through + ": Not a directory\n"},
      {{through, last}, 0, ""},
  };
  int job = 90;
  for (const Named& c : named_files) {
    const std::string target = c.files.back();
    SCOPED_TRACE(c.files.front() + (c.files.size() > 1 ? " then " + target : ""));
    const std::string number = std::to_string(++job);
    const bool stays = target == stuck;
    const bool written = c.status == 0;
    if (written) {
      ASSERT_TRUE(WriteFile(target, earlier));
    }
    Listen({"expect R 15", "ack-job " + number + " - 'Job " + number + " queued'", "infos-until 8",
            "answer-disconnect"});
    std::vector<std::string> args = {"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1"};
    for (const std::string& f : c.files) args.push_back("-zFILE=" + f);
    args.push_back("/etc");
    r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err << Log();
    EXPECT_EQ(PeerDone(), 0) << PeerOut();
    std::string said = c.said;
    for (size_t at; (at = said.find("Job N ")) != std::string::npos;) said.replace(at + 4, 1, number);
    EXPECT_EQ(r.err.substr(r.err.find("Job " + number + " queued")), "Job " + number + " queued\n" + said)
        << r.err;
    if (written) {
      EXPECT_EQ(ReadFile(target), number + "\n");
    } else if (target == folder) {
      struct stat st {};
      EXPECT_TRUE(lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(ReadFile(target), stays ? earlier : "");
      EXPECT_EQ(PathExists(target), stays);
    }
    EXPECT_EQ(ReadFile(stuck), earlier);
    EXPECT_EQ(ReadFile(plain), earlier);
  }
}

// zqr ended by a signal while the server holds its answer back, the job
// read from a profile (so that its temporary profile holds the job's drive
// sections): whatever the signal, no temporary name of it stays in the
// installation's logs folder, and nothing in its lists folder.
TEST_F(Zqr, KilledMidRunLeavesNoTemporaryFile) {
  ASSERT_TRUE(WriteFile(work_.file("drives.spr"),
                        "[Header]\nAction=2\nDevice1=/dev/st0\nDrives=C:\nCur-Drive=C:\n"
                        "[Drive-C]\nInclItems=YES\nInclName=/srv|/home\n"));
  for (const char* signal : {"TERM", "INT", "HUP", "QUIT", "KILL"}) {
    SCOPED_TRACE(signal);
    ZqrRun r = Run({"-zPROFILE=drives.spr", "-zSERVER=127.0.0.1"}, "", false, [&](pid_t pid) {
      Listen({"expect R 15", "run /bin/kill -" + std::string(signal) + " " + std::to_string(pid)});
    });
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(PeerDone(), 0) << PeerOut();
    EXPECT_EQ(DirectoryNames(dir_.sub("logs.dir"), true), std::vector<std::string>{});
    EXPECT_EQ(DirectoryNames(dir_.sub("lists.dir")), std::vector<std::string>{});
  }
}

TEST_F(Zqr, NoServerListening) {
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zSTATION=client1", "/etc"});
  EXPECT_EQ(r.status, 36) << r.err;
  // The banner, the log's name, the announcement, then the failure and the
  // closing line, each on a line of its own.
  EXPECT_EQ(r.err.rfind("Zqr Revision ", 0), 0u) << r.err;
  const std::string tail =
      ".log\n\nRequest will Backup Station client1 onto Server 127.0.0.1\n"
      "Unable to make connection (net_errno=";
  const size_t at = r.err.find(tail);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string rest = r.err.substr(at + tail.size());
  size_t digits = 0;
  while (digits < rest.size() && isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  EXPECT_GT(digits, 0u) << rest;
  EXPECT_EQ(rest.substr(digits), ")\nDid not make request.\n") << r.err;
  EXPECT_EQ(r.err.find("\nOutput is logged to " + dir_.sub("logs.dir/zqr-")), r.err.find(" \n") + 2)
      << "the banner is one line, then the log's name";
  // One attempt: the listen step counts it down, and the loop gives up.
  const std::string log = Log();
  size_t attempts = 0;
  for (size_t at = log.find("Countdown: "); at != std::string::npos; at = log.find("Countdown: ", at + 1)) ++attempts;
  EXPECT_EQ(attempts, 1u) << log;
}

TEST_F(Zqr, JobNumberFileIsNeverWrittenThroughALink) {
  ASSERT_TRUE(WriteFile(work_.file("victim"), "keep me\n"));
  ASSERT_EQ(symlink(work_.file("victim").c_str(), work_.file("jobno").c_str()), 0);
  Listen(Accepts(99, "74=/dev/st0", work_.file("job.spr"), work_.file("includes")));
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zFILE=" + work_.file("jobno"), "/etc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_EQ(ReadFile(work_.file("victim")), "keep me\n");
  struct stat st {};
  ASSERT_EQ(lstat(work_.file("jobno").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(work_.file("jobno")), "99\n");
}

// ---- The include list's name raced by another user ----------------------------------

constexpr uid_t kNobody = 65534;

// Keeps CAP_FOWNER alone, the capability that lets a user hard-link a file
// that is not theirs (as any user may where fs.protected_hardlinks is 0).
bool KeepOnlyFowner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  data[CAP_TO_INDEX(CAP_FOWNER)].effective = CAP_TO_MASK(CAP_FOWNER);
  data[CAP_TO_INDEX(CAP_FOWNER)].permitted = CAP_TO_MASK(CAP_FOWNER);
  return syscall(SYS_capset, &header, data) == 0;
}

// In a child of the test: becomes user 65534, keeping what planting `kind`
// needs; _exit when it cannot.
void BecomeNobody(Planted kind) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (kind == Planted::kHardLink) prctl(PR_SET_KEEPCAPS, 1);
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
  if (kind == Planted::kHardLink && !KeepOnlyFowner()) _exit(3);
}

// One round of planting `kind` (a link or a hard link to the victim, a FIFO
// or a directory) at the name: planted when nothing stands there; a file
// that someone else made there is taken away (true), to be replaced in the
// next round.
bool PlantRound(Planted kind, const std::string& name, const std::string& victim) {
  int made = kind == Planted::kLink        ? symlink(victim.c_str(), name.c_str())
             : kind == Planted::kFifo      ? mkfifo(name.c_str(), 0666)
             : kind == Planted::kDirectory ? mkdir(name.c_str(), 0777)
                                           : link(victim.c_str(), name.c_str());
  struct stat st;
  return made != 0 && errno == EEXIST && lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_nlink == 1 && unlink(name.c_str()) == 0;
}

// A process of user 65534 that keeps planting `kind` at the names, at once
// again whenever it is removed, and takes away every file that someone else
// made there. Killed when the object goes.
class Planter {
 public:
  Planter(Planted kind, const std::vector<std::string>& names, const std::string& victim) {
    pid_ = fork();
    if (pid_ != 0) return;
    BecomeNobody(kind);
    for (;;) {
      for (const std::string& name : names) PlantRound(kind, name, victim);
    }
  }
  ~Planter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Planter(const Planter&) = delete;
  Planter& operator=(const Planter&) = delete;
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Another user who may write the lists directory (a folder an earlier
// version left writable by all) races zqr's include-list name
// lists.dir/j<pid>.inc, which zqr's process id makes predictable, over 40
// jobs: links to a root-only file, FIFOs and hard links, planted again as
// soon as they are replaced, and zqr's own list taken away. The victim is
// never written, zqr never waits on a FIFO, nothing of the victim reaches the
// server, and every job is still submitted.
TEST_F(Zqr, IncludeListNameRacedByAnotherUser) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string lists = dir_.sub("lists.dir");
  ASSERT_EQ(chmod(lists.c_str(), 0777), 0);
  const std::string victim = dir_.sub("victim");
  const std::string secret = "root:secret:19000:0:99999:7:::\n";
  ASSERT_TRUE(WriteFile(victim, secret));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  constexpr int kJobs = 40;
  std::vector<std::string> steps;
  for (int job = 1; job <= kJobs; ++job) {
    if (job > 1) steps.push_back("accept");
    for (const std::string& step :
         Accepts(job, "74=/dev/st0", work_.file("job.spr"), work_.file("includes" + std::to_string(job))))
      steps.push_back(step);
  }
  Listen(steps);
  for (int job = 1; job <= kJobs; ++job) {
    const Planted kind = kThroughPlants[job % 3];
    SCOPED_TRACE(std::string(PlantedName(kind)) + ", job " + std::to_string(job));
    std::unique_ptr<Planter> planter;
    ZqrRun r = Run(
        {"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "/etc"}, "", false,
        [&](pid_t pid) {
          const std::vector<std::string> names = {lists + "/j" + std::to_string(pid) + ".inc",
                                                  lists + "/j" + std::to_string(pid + 1) + ".inc"};
          planter = std::make_unique<Planter>(kind, names, victim);
          EXPECT_TRUE(WaitUntil([&] { return PathExists(names[0]) && PathExists(names[1]); }));
          EXPECT_TRUE(planter->running());
        },
        20);
    planter.reset();
    // A kill at the time-out gives -1.
    ASSERT_EQ(r.status, 0) << r.err << Log();
    ASSERT_EQ(ReadFile(victim), secret);
    struct stat st;
    ASSERT_EQ(lstat(victim.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0600u);
    // The list, or none when the other user took it away before it was sent.
    const std::string includes = ReadFile(work_.file("includes" + std::to_string(job)));
    ASSERT_TRUE(includes == "/etc\n" || includes.empty()) << includes;
  }
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
}

// ---- The temporary profiles' names raced by another user ------------------------------

// A process of user 65534 that watches directories for new names that begin
// with a prefix (each directory its own) and keeps `kind` planted at every
// such name, as Planter does: what someone else made there is taken away as
// soon as it appears, each time reported by a byte on a pipe. Ready once it
// watches; killed when the object goes.
class WatchingPlanter {
 public:
  struct Watched {
    std::string dir;
    std::string prefix;
  };

  WatchingPlanter(Planted kind, const std::vector<Watched>& watched, const std::string& victim) {
    int ready[2];
    int taken[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(taken, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      close(ready[1]);
      close(taken[1]);
      taken_.reset(taken[0]);
      char c = 0;
      ready_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
      close(ready[0]);
      return;
    }
    BecomeNobody(kind);
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::vector<int> watches;
    for (const Watched& w : watched)
      watches.push_back(inotify_add_watch(in, w.dir.c_str(), IN_CREATE | IN_MOVED_TO));
    if (in < 0 || std::find(watches.begin(), watches.end(), -1) != watches.end()) _exit(4);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    std::vector<std::string> names;
    alignas(inotify_event) char events[8192];
    for (;;) {
      const ssize_t n = read(in, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        for (size_t i = 0; i < watched.size(); ++i) {
          if (e->wd != watches[i] || e->len == 0 ||
              strncmp(e->name, watched[i].prefix.c_str(), watched[i].prefix.size()) != 0)
            continue;
          const std::string name = watched[i].dir + "/" + e->name;
          if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
      }
      for (const std::string& name : names)
        if (PlantRound(kind, name, victim) && write(taken[1], "t", 1) != 1) _exit(6);
    }
  }
  ~WatchingPlanter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  WatchingPlanter(const WatchingPlanter&) = delete;
  WatchingPlanter& operator=(const WatchingPlanter&) = delete;

  bool ready() const { return ready_; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // How many files it has taken away since the last call.
  int Taken() {
    int count = 0;
    char buf[256];
    for (ssize_t n; (n = read(taken_.get(), buf, sizeof buf)) > 0;) count += static_cast<int>(n);
    return count;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  UniqueFd taken_;
};

// Removes what was planted in dir at names that begin with prefix.
void ClearPlants(const std::string& dir, const std::string& prefix) {
  DirPtr d(opendir(dir.c_str()));
  std::vector<std::string> names;
  while (const dirent* e = d ? readdir(d.get()) : nullptr)
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(dir + "/" + e->d_name);
  for (const std::string& name : names)
    if (unlink(name.c_str()) != 0) rmdir(name.c_str());
}

// Another user who may write the logs and lists directories (folders an
// earlier version left writable by all) watches them for zqr's temporary
// profile (logs.dir/.AAAxxxxxx, which holds the job's drive sections) and its
// copy of the job profile for the server (lists.dir/sprXXXXXX), ready to take
// each away as soon as it appears and put a link to a root-only file, a
// FIFO, a directory or a hard link to that file at the name, over 16 jobs,
// half of them from a profile (-zPROFILE=). Neither ever appears there (they
// are files without a name), the victim is never written, zqr never waits on
// a FIFO, and the server still receives each job's drive sections, with
// nothing of the victim.
TEST_F(Zqr, TemporaryProfileNamesRacedByAnotherUser) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string logs = dir_.sub("logs.dir");
  const std::string lists = dir_.sub("lists.dir");
  for (const std::string& d : {logs, lists}) ASSERT_EQ(chmod(d.c_str(), 0777), 0);
  const std::string victim = dir_.sub("victim");
  const std::string secret = "root:secret:19000:0:99999:7:::\n";
  ASSERT_TRUE(WriteFile(victim, secret));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(work_.file("drives.spr"),
                        "[Header]\nAction=2\nDevice1=/dev/st0\nDrives=C:|D:\nCur-Drive=C:\n"
                        "[Drive-C]\nInclItems=YES\nInclName=/srv|/home\nExclItems=YES\nExclName=/srv/tmp\n"
                        "[Drive-D]\nInclItems=YES\nInclName=/data\nExclItems=NO\n"));
  constexpr int kJobs = 16;
  std::vector<std::string> steps;
  for (int job = 1; job <= kJobs; ++job) {
    if (job > 1) steps.push_back("accept");
    for (const std::string& step : Accepts(
             job, "74=/dev/st0", work_.file("job" + std::to_string(job) + ".spr"), work_.file("includes")))
      steps.push_back(step);
  }
  Listen(steps);
  const Planted kinds[] = {Planted::kLink, Planted::kFifo, Planted::kDirectory, Planted::kHardLink};
  for (int job = 1; job <= kJobs; ++job) {
    const Planted kind = kinds[(job - 1) % 4];
    const bool from_profile = (job - 1) / 4 % 2 == 1;
    SCOPED_TRACE(std::string(PlantedName(kind)) + (from_profile ? ", from the profile" : "") + ", job " +
                 std::to_string(job));
    int taken = 0;
    ZqrRun r;
    {
      WatchingPlanter planter(kind, {{logs, ".AAA"}, {lists, "spr"}}, victim);
      ASSERT_TRUE(planter.ready());
      r = Run(from_profile ? std::vector<std::string>{"-zPROFILE=drives.spr", "-zSERVER=127.0.0.1"}
                           : std::vector<std::string>{"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "/etc"},
              "", false, nullptr, 20);
      EXPECT_TRUE(planter.running());
      taken = planter.Taken();
    }
    ClearPlants(logs, ".AAA");
    ClearPlants(lists, "spr");
    // A kill at the time-out gives -1.
    ASSERT_EQ(r.status, 0) << r.err << Log();
    ASSERT_EQ(ReadFile(victim), secret);
    struct stat st;
    ASSERT_EQ(lstat(victim.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(st.st_nlink, 1u);
    // The temporary profile and the copy have no name in these folders:
    // there was nothing to take away.
    EXPECT_EQ(taken, 0);

    const std::string received = ReadFile(work_.file("job" + std::to_string(job) + ".spr"));
    EXPECT_EQ(received.find("secret"), std::string::npos) << received;
    IniMap spr = ConfigParserReadAll({work_.file("job" + std::to_string(job) + ".spr")})[0];
    EXPECT_EQ(spr["Header"]["profile-name"], "In Transit");
    if (from_profile) {
      EXPECT_EQ(spr["Header"]["drives"], "C:|D:");
      EXPECT_EQ(spr["Drive-C"]["inclitems"], "YES");
      EXPECT_EQ(spr["Drive-C"]["inclname"], "/srv|/home");
      EXPECT_EQ(spr["Drive-C"]["exclitems"], "YES");
      EXPECT_EQ(spr["Drive-C"]["exclname"], "/srv/tmp");
      EXPECT_EQ(spr["Drive-D"]["inclitems"], "YES");
      EXPECT_EQ(spr["Drive-D"]["inclname"], "/data");
      EXPECT_EQ(spr["Drive-D"]["exclitems"], "NO");
    } else {
      EXPECT_EQ(spr["Header"]["drives"], "@@@");
      EXPECT_EQ(spr["Drive-@@@"]["inclitems"], "YES");
      EXPECT_EQ(spr["Drive-@@@"]["inclname"], "/etc");
    }
  }
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
}

// A backup with verification: the verify job depends on the first job and
// carries the after-command; the job number file holds the first job only.
TEST_F(Zqr, VerifyFollowUpCarriesTheAfterCommand) {
  struct Case {
    const char* verify;
    const char* letters;  // field 73 of the verify job
  };
  for (const Case& c : {Case{"1", "-fTbVV"}, Case{"2", "-fTTbVV"}}) {
    SCOPED_TRACE(c.verify);
    std::vector<std::string> steps =
        Accepts(4711, "52='echo before' 53= 122=" + std::string(c.verify) + " 123=0 124=0",
                work_.file("first.spr"), work_.file("includes1"));
    std::vector<std::string> second =
        Accepts(4712, "73=" + std::string(c.letters) + " 52= '53=echo after' 123=1 124=4711",
                work_.file("second.spr"), work_.file("includes2"));
    steps.push_back("accept");
    steps.insert(steps.end(), second.begin(), second.end());
    Listen(steps);
    ZqrRun r = Run({"cVbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", std::string("-zVERIFY=") + c.verify,
                    "-zBEFORE=\"echo before\"", "-zAFTER='echo after'", "-zFILE=jobno", "/etc"});
    EXPECT_EQ(r.status, 0) << r.err << Log();
    EXPECT_EQ(PeerDone(), 0) << PeerOut();
    EXPECT_NE(r.err.find("Job 4711 queued\nNow Sending Verify Request\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Job 4712 queued\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(work_.file("jobno")), "4711\n");
    std::vector<IniMap> spr = ConfigParserReadAll({work_.file("first.spr"), work_.file("second.spr")});
    EXPECT_EQ(spr[0]["Backup"]["beforecmd"], "echo before");
    EXPECT_EQ(spr[0]["Backup"]["execafter"], "NO");
    EXPECT_EQ(spr[1]["Header"]["action"], std::string(c.verify) == "1" ? "9" : "5");
  }
}

TEST_F(Zqr, VerifyLevelThreeFollowsOnlyAVerifyJob) {
  // On a backup: one job.
  Listen(Accepts(1, "122=3", work_.file("job.spr"), work_.file("includes")));
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zVERIFY=3", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_EQ(r.err.find("Now Sending Verify Request"), std::string::npos) << r.err;

  // On a verify job: a second one of the same kind; its refusal changes
  // nothing of the status.
  std::vector<std::string> steps = Accepts(2, "73=-fTbV 124=0", work_.file("job.spr"), work_.file("includes"));
  steps.insert(steps.end(), {"accept", "expect R 15 73=-fTbV 123=1 124=2", "nak 'no second'", "answer-disconnect"});
  Listen(steps);
  r = Run({"Tbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zVERIFY=3"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("\nRequest will Verify Station "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Now Sending Verify Request\nno second\n"), std::string::npos) << r.err;
}

// The server's reply reaches the screen with its control characters made
// visible, and the job number file gets the number the answer carries, not
// a word of its text.
TEST_F(Zqr, TheRepliesTextIsShownVisiblyAndTheFileGetsTheJobNumber) {
  const std::string text =
      "Job $(reboot) 4711 \x1b[2J\x1b]0;owned\x07\r\x7f\x9b"
      "6n \xc3\xa9t\xc3\xa9";
  Listen({"expect R 15", "ack-job 4711 - '" + text + "'", "infos-until 8", "answer-disconnect"});
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zFILE=jobno", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(
      r.err.find("Job $(reboot) 4711 \\033[2J\\033]0;owned\\007\\015\\177\\2336n \\303\\251t\\303\\251\n"),
      std::string::npos)
      << r.err;
  for (char c : r.err) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE((u >= 0x20 && u < 0x7f) || c == '\n')
        << "byte " << static_cast<int>(u) << " reached the screen";
  }
  EXPECT_EQ(ReadFile(work_.file("jobno")), "4711\n");

  // A reply whose second word is not the number: the file still holds it.
  Listen({"expect R 15", "ack-job 12 - 'Queued as job twelve'", "infos-until 8", "answer-disconnect"});
  r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zFILE=jobno", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("Queued as job twelve\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(work_.file("jobno")), "12\n");
}

TEST_F(Zqr, UsageIsShownOnce) {
  const std::string usage = XUsageText();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-?"}}) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
    ZqrRun r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The log's name (the logs rotate from run to run).
    const std::string lead = "\nOutput is logged to ";
    const size_t name_at = r.err.find(lead + dir_.sub("logs.dir/zqr-"));
    ASSERT_NE(name_at, std::string::npos) << r.err;
    const size_t from = name_at + lead.size();
    const std::string log_name = r.err.substr(from, r.err.find('\n', from) - from);
    const std::string shown = "\nOutput is logged to " + log_name + "\n" + usage +
                              "Did not make request.\n\nNow displaying log file to the screen\n";
    const size_t at = r.err.find(shown);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Zqr Revision ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n') + 1, at) << "the banner, then the name of the log";
    // The log follows: its lines, without the usage a second time.
    const std::string log = r.err.substr(at + shown.size());
    EXPECT_NE(log.find("started on"), std::string::npos) << log;
    EXPECT_EQ(log.find("zqr -{MIcCrxNUtTP}"), std::string::npos) << log;
    // The log file itself keeps the usage.
    EXPECT_NE(Log().find(usage), std::string::npos);
  }
  // A parse error after the usage: it too is on the screen once.
  ZqrRun r = Run({"cyf", "/dev/st0", "/etc"});
  EXPECT_EQ(r.status, 1) << r.err;
  const size_t first = r.err.find(usage);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(usage, first + 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Command Line: "), std::string::npos) << r.err;
}

TEST_F(Zqr, UsageAndBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // on the screen
  };
  const Case cases[] = {
      {{}, 1, "zqr -{MIcCrxNUtTP} [vVfbehnkslLpmGEFZSdaRA]"},
      {{"-?"}, 1, "-zAFTER=\"command_to_run_after_backup\""},
      {{"cbf"}, 1, "Could not parse command-line. Details are in logfile\n"},
      {{"cdf", "-1", "/dev/st0", "/etc"}, 1, "Invalid 'd' Directory depth limit==> -1"},
      {{"cf", "/dev/st0", "-zDATE=31/12/2020", "/etc"}, 1, "You have specified the date incorectly (31/12/2020)"},
      {{"cyf", "/dev/st0", "/etc"}, 1, "Did not make request.\n"},
      {{"cf", "/dev/st0"}, 1, "No files specified"},
      {{"c", "/etc"}, 34, "What device did you want to use?\nDid not make request.\n"},
      // An unknown letter is logged and skipped: here the device is missing.
      {{"-Q"}, 34, "What device did you want to use?\nDid not make request.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    ZqrRun r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Did not make request.\n"), std::string::npos) << r.err;
    // Only the usage and the parse errors copy the log to the screen.
    EXPECT_EQ(r.err.find("Now displaying log file to the screen") != std::string::npos, c.status == 1) << r.err;
  }
}

TEST_F(Zqr, ExitStatusesOfTheProfile) {
  // A profile of one volume without names: no files (31).
  ASSERT_TRUE(WriteFile(work_.file("empty.spr"),
                        "[Header]\nAction=2\nDevice1=/dev/st0\nDrives=@@@\nCur-Drive=@@@\n"
                        "[Drive-@@@]\nInclItems=NO\n"));
  ZqrRun r = Run({"-zPROFILE=empty.spr"});
  EXPECT_EQ(r.status, 31) << r.err << Log();
  EXPECT_NE(r.err.find("What files did you want to backup or restore???\nDid not make request.\n"),
            std::string::npos)
      << r.err;

  // A kind the tool does not submit (37).
  ASSERT_TRUE(WriteFile(work_.file("kind20.spr"), "[Header]\nAction=20\nDevice1=/dev/st0\n"));
  r = Run({"-zPROFILE=kind20.spr", "-zSERVER=127.0.0.1", "/etc"});
  EXPECT_EQ(r.status, 37) << r.err << Log();
  EXPECT_NE(r.err.find("\nDid not understand request\nDid not make request.\n"), std::string::npos) << r.err;

  // A profile without a device leaves "N/A" (34).
  ASSERT_TRUE(WriteFile(work_.file("nodevice.spr"), "[Header]\nAction=2\n"));
  r = Run({"-zPROFILE=nodevice.spr", "-zSERVER=127.0.0.1", "/etc"});
  EXPECT_EQ(r.status, 34) << r.err << Log();
  EXPECT_NE(r.err.find("Could not determine Device Name or Number\nDid not make request.\n"), std::string::npos)
      << r.err;
}

TEST_F(Zqr, NoWorkingDirectory) {
  TempDir parent("zqrcwd");
  const std::string gone = parent.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "/etc"}, gone, true);
  EXPECT_EQ(r.status, 30) << r.err;
  EXPECT_NE(r.err.find("Unable to determine Starting Dir\nDid not make request.\n"), std::string::npos) << r.err;
}

// An installation without a default profile sends the job with an empty one:
// the test peer's own example (saving the profile, then refusing the verify
// job) runs through, with nothing saved.
TEST_F(Zqr, PlainCommandLineWithoutAProfile) {
  ASSERT_EQ(unlink(dir_.sub("profiles.dir/Default.spr").c_str()), 0);
  Listen({"expect R 15 124=0", "save-profile " + work_.file("job.spr"), "ack-job 4711 - 'Job 4711 queued'",
          "infos-until 8", "answer-disconnect", "accept", "expect R 15 123=1 124=4711", "nak",
          "answer-disconnect"});
  ZqrRun r = Run({"cVbf", "20", "/dev/st0", "-zSERVER=127.0.0.1", "-zVERIFY=1", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find("Job 4711 queued\nNow Sending Verify Request\n"), std::string::npos) << r.err;
  EXPECT_NE(PeerOut().find("151='0'"), std::string::npos) << PeerOut();
  EXPECT_FALSE(PathExists(work_.file("job.spr")));
}

class ZqrOnClient : public Zqr {
 protected:
  ZqrOnClient() : Zqr("[Configuration Options]\nIsClient=1\n\n[Server Information]\nServer1=127.0.0.1\n") {}
};

TEST_F(ZqrOnClient, ServerComesFromTheConfiguration) {
  Listen(Accepts(8, "74=/dev/st0", work_.file("job.spr"), work_.file("includes")));
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "/etc"});
  EXPECT_EQ(r.status, 0) << r.err << Log();
  EXPECT_EQ(PeerDone(), 0) << PeerOut();
  EXPECT_NE(r.err.find(" onto Server 127.0.0.1\n"), std::string::npos) << r.err;
  // A client installation names the server on the archiver line.
  EXPECT_NE(PeerOut().find(" -zSERVER=127.0.0.1 "), std::string::npos) << PeerOut();
}

TEST_F(ZqrOnClient, NoConfiguredServer) {
  ASSERT_TRUE(dir_.SetMasterIni("[Configuration Options]\nIsClient=1\n"));
  ZqrRun r = Run({"cbf", "20", "/dev/st0", "/etc"});
  EXPECT_EQ(r.status, 35) << r.err;
  EXPECT_NE(r.err.find("Could not determine default Server/nEdit your master.ini file and try again\n"
                       "Did not make request.\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace zqtest
