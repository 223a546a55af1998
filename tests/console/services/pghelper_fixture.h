// The fixture of the PostgreSQL helper's tests: a clean pool before and after
// each test, the helper's log captured at level 6, and small helpers that
// look at the helper's session from the server's side.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "console/services/pghelper.h"
#include "tests/console/services/pg_server.h"
#include "tests/support/log_capture.h"

namespace zqtest {

class PgHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgCloseAll();
    lastHost.clear();
  }
  void TearDown() override {
    pgCloseAll();
    lastHost.clear();
  }

  // The backend pid of the helper's current connection (asked through the
  // helper), or -1.
  static int BackendPid() {
    pgResultOwner r(pgTextQuery("SELECT pg_backend_pid() AS pid"));
    return r ? static_cast<int>(getLongValue(r.get(), 0, "pid")) : -1;
  }
  // The first value of column "v" of a helper query ("<null>" for NULL,
  // "<fail>" when the query failed or has no row).
  static std::string HelperValue(const char* sql) {
    pgResultOwner r(pgTextQuery(sql));
    if (!r || pgTupleCount(r.get()) < 1) return "<fail>";
    if (isNullValue(r.get(), 0, "v") == 1) return "<null>";
    char* text = getTextPtr(r.get(), 0, "v");
    return text != nullptr ? text : "<fail>";
  }
  // Ends a backend from the tests' own session and waits until it is gone.
  static void Terminate(int pid) {
    ASSERT_EQ(g_pg.Value("SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), "t");
    WaitBackendGone(pid);
  }
  static void WaitBackendGone(int pid) {
    std::string q = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
    for (int i = 0; i < 3000 && g_pg.Value(q) != "0"; ++i) usleep(10000);
    ASSERT_EQ(g_pg.Value(q), "0") << "backend " << pid << " still there";
  }
  static bool BackendAlive(int pid) {
    return g_pg.Value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "1";
  }
  // Makes the current connection's last proof `age` seconds old, so that the
  // next check runs its test query (age above 120) or not.
  static void AgeLastCheck(long age) { pgResourcePtr->lastChecked = time(nullptr) - age; }
  // The statements the server logged for a backend since `from` (an index
  // into its statement list).
  static std::vector<std::string> StatementsSince(int pid, size_t from) {
    std::vector<std::string> all = g_pg.Statements(pid);
    return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<std::string>{};
  }

  LogCapture log_{6};
};

}  // namespace zqtest
