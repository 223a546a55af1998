// Reachability test of a client by the installation's ping_check program.
#include "runtime/pingclient.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/gerror.h"
#include "runtime/logger.h"
#include "runtime/process.h"

namespace {

// Asks an outside program whether a client answers and turns its exit status into 0 or -7, with -1
// when the call is refused beforehand. The last host asked is kept between calls, so that repeated
// calls for one host report only once.
constexpr size_t kMaxCommand = 255;
char g_last_host[256] = "";  // host of the last ping_client call

}  // namespace

int ping_client(const char* host, int report) {
  if (host == nullptr || *host == '\0') {
    log_printf(1, "ping_client: called with emtpy name\n");
    return -1;
  }
  if (g_bindir == nullptr) {
    log_printf(1, "ping_client: no bin directory to find ping_check in\n");
    return -1;
  }
  std::string command = std::string(g_bindir) + "/ping_check " +
                        ShellQuote(host) + " > /dev/null 2>&1";
  if (command.size() > kMaxCommand) {
    // Cutting the command would cut the quoted host: refuse instead.
    log_printf(1, "ping_client: command for host %s is longer than %zu characters\n", host,
               kMaxCommand);
    return -1;
  }
  log_printf(1, "ping_client: Running %s\n", command.c_str());
  int status = SystemTMax(command.c_str(), 10);
  bool is_new = g_last_host[0] == '\0' || strcmp(g_last_host, host) != 0;
  // Stored only after the comparison above. The limit on the command, which holds the quoted host,
  // also ensures that the host fits here uncut.
  snprintf(g_last_host, sizeof g_last_host, "%s", host);
  // A timed-out command gives status -1, which WaitStatusCode turns into -1, so it counts as no
  // answer.
  if (WaitStatusCode(status) != 0) {
    if (is_new && report) add_gerror(G_ZQERR, 1, "Could not ping %s on network", host);
    return -7;
  }
  if (is_new && report) add_gerror(G_ZQERR, 1, "Client %s returns pings on network", host);
  return 0;
}
