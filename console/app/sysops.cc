// The console's machine-wide calls.
#include "console/app/sysops.h"

#include <sys/klog.h>
#include <unistd.h>

namespace {

// klogctl's action that sets the console log level.
constexpr int kSyslogActionConsoleLevel = 8;

int SetConsoleLogLevel(int level) { return klogctl(kSyslogActionConsoleLevel, nullptr, level) < 0 ? -1 : 0; }

}  // namespace

const ConsoleSysOps kSystemSysOps = {sethostname, setdomainname, SetConsoleLogLevel};
const ConsoleSysOps* g_sysops = &kSystemSysOps;
