// The task monitor's tests over the test peer's catalog
// (testing/peer/zqcatalog): inside testing/nsrun, with the host name
// "node1" of the test's own UTS namespace, and tasks written with the
// fields the monitor shows.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/console/services/catsvc_fixture.h"
#include "tests/tools/ns_guard.h"

namespace zqtest {

class TaskCatalogTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    if (!UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_EQ(sethostname("node1", 5), 0);
    CatalogPeerTest::SetUp();
  }

  // A task of the client with its status and comment (the backup command
  // "cbf - 20").
  static void PutTaskOf(uint32_t no, uint16_t node, uint32_t status, const char* comment, uint32_t tape = 0,
                        uint16_t device = 0, uint32_t backup = 0) {
    iclear_rec(TBL_JOBS);
    jobs.JOB_NO = no;
    jobs.NODE_NO = node;
    jobs.STATUS = status;
    jobs.TAPE_NO = tape;
    jobs.DEVICE_NO = device;
    jobs.BACKUP_NO = backup;
    snprintf(jobs.X_COMMAND, sizeof jobs.X_COMMAND, "%s", "cbf - 20");
    snprintf(jobs.COMMENT, sizeof jobs.COMMENT, "%s", comment);
    ASSERT_EQ(iwrite_rec(TBL_JOBS, 0), 0);
  }
};

}  // namespace zqtest
