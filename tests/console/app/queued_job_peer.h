// The test peer as the backup server of a queued bare-metal job: on the
// server's host (testing/servernet), listening on the daemon's port.
#pragma once

#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/tmpdir.h"

namespace zqtest {

// The peer's command line: it takes one Process Task request (15), keeps the
// job profile in work/job.spr, acknowledges the job as number `job_no`,
// reads the infos up to the Service Complete and answers the disconnect. Its
// port is written to work/port once it listens.
inline std::vector<std::string> QueuedJobPeerArgv(const TempDir& work, int job_no) {
  const std::string job = std::to_string(job_no);
  return {"/usr/bin/nsenter",
          "--net=" + std::string(ServerNetns()),
          "/usr/bin/python3",
          PeerPath(),
          "listen",
          "--host",
          kServerAddress,
          "--port",
          "1743",
          "--port-file",
          work.file("port"),
          "--accept-timeout",
          "60",
          "--time-divisor",
          std::to_string(kTimeDivisor),
          "-e",
          "expect R 15",
          "-e",
          "save-profile " + work.file("job.spr"),
          "-e",
          "ack-job " + job + " - 'Job " + job + " queued'",
          "-e",
          "infos-until 8",
          "-e",
          "answer-disconnect"};
}

}  // namespace zqtest
