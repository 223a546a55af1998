// zq-test-libs: zqpghelper
// The PostgreSQL helper's connection layer against a real server: opening by
// service, reuse and the pool's replacement rule, checks and reconnects,
// connections inherited over fork, notices, the signal masker and the
// server version.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>

#include "tests/console/services/pghelper_fixture.h"

namespace {

using zqtest::g_pg;
using zqtest::PgHelperTest;

using PgPoolTest = PgHelperTest;

int SlotOfService(const std::string& name) {
  for (int i = 0; i < PG_POOL_SLOTS; ++i)
    if (pgResourceArray[i] && pgResourceArray[i]->hostname == name) return i;
  return -1;
}

std::string Svc(int i) {
  char name[8];
  snprintf(name, sizeof name, "svc%02d", i);
  return name;
}

TEST_F(PgPoolTest, OpensByServiceAndReusesByName) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  EXPECT_EQ(lastHost, "localhost");
  ASSERT_NE(pgResourcePtr, nullptr);
  EXPECT_EQ(pgResourcePtr->hostname, "localhost");
  EXPECT_EQ(pgResourcePtr->ownerPid, getpid());
  int first = BackendPid();
  ASSERT_GT(first, 0);
  // The connection string's database, schema path and encoding.
  EXPECT_EQ(HelperValue("SELECT current_database() AS v"), "zqdb");
  EXPECT_EQ(HelperValue("SELECT current_setting('search_path') AS v"), "zq,public");
  EXPECT_EQ(HelperValue("SELECT current_setting('client_encoding') AS v"), "UTF8");
  // The socket does not leak into programs the caller runs.
  int flags = fcntl(PQsocket(pgResourcePtr->conn.get()), F_GETFD);
  EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0);

  // A NULL name reopens the last name: the same session.
  pgResource* local = pgResourcePtr;
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  EXPECT_EQ(pgResourcePtr, local);
  EXPECT_EQ(BackendPid(), first);
  EXPECT_EQ(log_.Count("Found a connection to localhost, checking status..."), 1);

  // Another service becomes the last name and gets a session of its own.
  ASSERT_EQ(pgOpen("svc01", 0), 0);
  EXPECT_EQ(lastHost, "svc01");
  EXPECT_EQ(pgResourcePtr->prepared, 0);
  int second = BackendPid();
  EXPECT_NE(second, first);
  EXPECT_EQ(pgOpen(nullptr, 1), 0);
  EXPECT_EQ(BackendPid(), second);
  EXPECT_EQ(pgResourcePtr->prepared, 1);
  ASSERT_EQ(pgOpenLocal(1), 0);
  EXPECT_EQ(BackendPid(), first);
  ASSERT_EQ(pgOpenService("svc01", 1), 0);
  EXPECT_EQ(BackendPid(), second);
  EXPECT_EQ(pgGetConnection(), pgResourcePtr->conn.get());

  // pgClose frees the current resource and its slot.
  int slot = SlotOfService("svc01");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(pgClose(), 0);
  EXPECT_EQ(pgResourcePtr, nullptr);
  EXPECT_FALSE(pgResourceArray[slot]);
  zqtest::PgHelperTest::WaitBackendGone(second);
  EXPECT_TRUE(BackendAlive(first));
  EXPECT_EQ(pgCloseAll(), 0);
  zqtest::PgHelperTest::WaitBackendGone(first);
}

TEST_F(PgPoolTest, FailedConnectsAreTriedTwiceAndLeaveNoConnection) {
  ASSERT_EQ(pgOpen("nowhere", 1), -1);
  EXPECT_EQ(pgResourcePtr, nullptr);
  EXPECT_EQ(log_.Count("Retrying connection (try 2 of 2)"), 1);
  EXPECT_EQ(log_.Count("Tried connecting 2 times"), 1);
  char error[256] = "x";
  EXPECT_EQ(pgLastError(error, sizeof error), 0);
  EXPECT_STREQ(error, "");  // nothing current

  // A service name cannot carry further connection options: the whole text
  // is the name, and no such service exists.
  log_.Clear();
  EXPECT_EQ(pgOpen("localhost dbname=postgres", 1), -1);
  EXPECT_EQ(pgResourcePtr, nullptr);
  EXPECT_EQ(log_.Count("definition of service \"localhost dbname=postgres\" not found"), 2);
  EXPECT_EQ(pgOpen("svc02' dbname='postgres", 1), -1);
  EXPECT_EQ(log_.Count("not found"), 4);
  // The last name is remembered even so; a good name opens as usual.
  EXPECT_EQ(lastHost, "svc02' dbname='postgres");
  ASSERT_EQ(pgOpen("svc02", 1), 0);
  EXPECT_EQ(HelperValue("SELECT current_database() AS v"), "zqdb");
}

TEST_F(PgPoolTest, FullPoolReplacesLeastRecentlyUsedWithoutTransaction) {
  for (int i = 1; i <= PG_POOL_SLOTS; ++i) ASSERT_EQ(pgOpen(Svc(i).c_str(), 1), 0) << i;
  std::set<int> pids;
  time_t now = time(nullptr);
  for (int i = 1; i <= PG_POOL_SLOTS; ++i) {
    ASSERT_EQ(pgOpen(Svc(i).c_str(), 1), 0);
    pids.insert(BackendPid());
    pgResourcePtr->lastUse = now - 10;
  }
  EXPECT_EQ(pids.size(), static_cast<size_t>(PG_POOL_SLOTS));
  // svc03 is the oldest but inside a transaction; svc05 the oldest without.
  ASSERT_EQ(pgOpen("svc03", 1), 0);
  ASSERT_EQ(pgBegin(), 0);
  pgResourcePtr->lastUse = now - 2000;
  ASSERT_EQ(pgOpen("svc05", 1), 0);
  int evicted = BackendPid();
  pgResourcePtr->lastUse = now - 1000;
  int slot5 = SlotOfService("svc05");

  log_.Clear();
  ASSERT_EQ(pgOpen("svc31", 1), 0);
  EXPECT_EQ(SlotOfService("svc31"), slot5);
  EXPECT_EQ(SlotOfService("svc05"), -1);
  EXPECT_GE(SlotOfService("svc03"), 0);
  EXPECT_EQ(log_.Count("Closing old connection resource to svc05"), 1);
  WaitBackendGone(evicted);

  // With every resource inside a transaction no new service gets in.
  for (int i = 1; i <= 31; ++i) {
    if (i == 5 || i == 3) continue;
    ASSERT_EQ(pgOpen(Svc(i).c_str(), 1), 0);
    ASSERT_EQ(pgBegin(), 0) << i;
  }
  log_.Clear();
  EXPECT_EQ(pgOpen("localhost", 1), -1);
  EXPECT_EQ(pgResourcePtr, nullptr);
  EXPECT_EQ(log_.Count("No connection resource slots available"), 1);
  // The pool is unchanged.
  for (int i = 1; i <= 31; ++i) EXPECT_EQ(SlotOfService(Svc(i)) >= 0, i != 5) << i;
}

TEST_F(PgPoolTest, TestQueryRunsOnlyWhenTheLastProofIsOld) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int pid = BackendPid();
  size_t before = g_pg.Statements(pid).size();
  struct Case {
    int mode;
    long age;
    bool tested;
  } cases[] = {
      {2, 100, false}, {2, 130, true}, {2, -1000, true},  // a proof "in the future" is not trusted
      {0, 500, false}, {1, 0, true},
  };
  for (const Case& c : cases) {
    AgeLastCheck(c.age);
    time_t start = time(nullptr);
    EXPECT_EQ(pgVerifyConnection(c.mode), 1);
    std::vector<std::string> ran = StatementsSince(pid, before);
    EXPECT_EQ(ran.size(), c.tested ? 1u : 0u) << "mode " << c.mode << " age " << c.age;
    if (c.tested) {
      EXPECT_EQ(ran[0], "SELECT TRUE");
      EXPECT_GE(pgResourcePtr->lastChecked, start);
    }
    before = g_pg.Statements(pid).size();
  }
  EXPECT_GE(log_.Count("Verified connection state: good"), 3);
  pgCloseAll();
  EXPECT_EQ(pgVerifyConnection(0), 0);  // nothing current
}

TEST_F(PgPoolTest, ReconnectsAfterTheServerEndedTheSession) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int first = BackendPid();
  Terminate(first);
  // A recent proof: the first query fails, the next one reconnects.
  EXPECT_EQ(HelperValue("SELECT 1 AS v"), "<fail>");
  EXPECT_EQ(HelperValue("SELECT 2 AS v"), "2");
  int second = BackendPid();
  EXPECT_NE(second, first);
  // An old proof: the test query finds the dead session and the query runs
  // on a new one.
  Terminate(second);
  AgeLastCheck(130);
  EXPECT_EQ(HelperValue("SELECT 3 AS v"), "3");
  int third = BackendPid();
  EXPECT_NE(third, second);
  EXPECT_EQ(log_.Count("Verified connection state: bad"), 1);
  EXPECT_GE(log_.Count("Not connected to Postgres or connection bad, reconnecting..."), 2);

  // Inside a transaction the connection is not replaced behind the caller.
  ASSERT_EQ(pgBegin(), 0);
  Terminate(third);
  AgeLastCheck(130);
  EXPECT_EQ(HelperValue("SELECT 4 AS v"), "<fail>");
  EXPECT_EQ(pgEnsureConnection(), -1);
  EXPECT_EQ(pgGetConnection(), nullptr);
  EXPECT_EQ(log_.Count("Connection bad; reset not attempted from within a transaction block"), 3);
  EXPECT_EQ(pgCommit(), -1);
  EXPECT_EQ(pgInTransaction(), 0);
  EXPECT_EQ(HelperValue("SELECT 5 AS v"), "5");
}

TEST_F(PgPoolTest, ForkedChildOpensItsOwnSessionAndLeavesTheParentsOpen) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int parent = BackendPid();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The first query drops the inherited connection and opens another.
    int own = BackendPid();
    int alive = HelperValue(("SELECT count(*) AS v FROM pg_stat_activity WHERE pid = " +
                             std::to_string(parent)).c_str()) == "1";
    int report[2] = {own, alive};
    if (write(fds[1], report, sizeof report) != sizeof report) _exit(3);
    // exit() runs the helper's exit handler over the whole pool.
    exit(0);
  }
  close(fds[1]);
  int report[2] = {0, 0};
  ASSERT_EQ(read(fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(report[0], 0);
  EXPECT_NE(report[0], parent);
  EXPECT_EQ(report[1], 1);
  WaitBackendGone(report[0]);  // the child's own session ended with it
  // The parent's session is still open and answers at once.
  EXPECT_TRUE(BackendAlive(parent));
  AgeLastCheck(130);
  EXPECT_EQ(BackendPid(), parent);
}

TEST_F(PgPoolTest, ServerNoticesReachTheLogByTheirLevel) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  pgResultOwner r(pgTextQuery("DO $$BEGIN RAISE WARNING 'careful'; RAISE NOTICE 'fyi'; END$$"));
  ASSERT_TRUE(r);
  bool warning = false, notice = false;
  for (const std::string& line : log_.Lines()) {
    if (line.rfind("2|pghelper_pool.cc:", 0) == 0 && line.find("From libpq: WARNING:  careful") != std::string::npos)
      warning = true;
    if (line.rfind("3|pghelper_pool.cc:", 0) == 0 && line.find("From libpq: NOTICE:  fyi") != std::string::npos)
      notice = true;
  }
  EXPECT_TRUE(warning) << log_.Text();
  EXPECT_TRUE(notice) << log_.Text();
}

volatile sig_atomic_t g_usr1 = 0;

TEST_F(PgPoolTest, NestedMasksRestoreTheCallersMaskOnce) {
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_usr1 = 1; };
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  sigset_t caller;
  sigemptyset(&caller);
  sigaddset(&caller, SIGPIPE);  // the caller's own choice stays
  sigset_t saved;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &caller, &saved), 0);

  pgMaskSignals();
  pgMaskSignals();
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE})
    EXPECT_TRUE(sigismember(&now, sig)) << sig;
  raise(SIGUSR1);
  // A library call inside keeps the mask.
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGUSR1));
  pgUnmaskSignals();
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGUSR1));
  EXPECT_EQ(g_usr1, 0);
  pgUnmaskSignals();  // the outermost leave: the caller's mask, the signal delivered
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGUSR1));
  EXPECT_TRUE(sigismember(&now, SIGPIPE));
  EXPECT_EQ(g_usr1, 1);
  pgUnmaskSignals();  // unmatched: changes nothing
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGPIPE));

  sigprocmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(PgPoolTest, ServerVersionNeedsThreeNumbers) {
  struct Case {
    const char* text;
    int version;
  } cases[] = {
      {"9.6.24", 0x090618},
      {"8.4.0", 0x080400},
      {"10.3", 0},
      {"15.18 (Debian 15.18-0+deb12u1)", 0},
      {"", 0},
      {"abc", 0},
      {"9.6.300", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pgParseServerVersion(c.text), c.version) << c.text;
  EXPECT_EQ(pgParseServerVersion(nullptr), 0);

  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int pid = BackendPid();
  std::string text = HelperValue("SELECT current_setting('server_version') AS v");
  EXPECT_EQ(pgServerVersion(), pgParseServerVersion(text.c_str()));
  std::vector<std::string> ran = g_pg.Statements(pid);
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back(), "SHOW server_version;");
  EXPECT_EQ(log_.Count("PostgreSQL version"), 1);
}

}  // namespace
