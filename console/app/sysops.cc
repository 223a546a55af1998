// The console's machine-wide calls.
#include "console/app/sysops.h"

#include <signal.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <unistd.h>

namespace {

// klogctl's action that sets the console log level.
constexpr int kSyslogActionConsoleLevel = 8;

// The action takes no buffer and reads the level from the length argument.
int SetConsoleLogLevel(int level) { return klogctl(kSyslogActionConsoleLevel, nullptr, level) < 0 ? -1 : 0; }

int Unmount(const char* target) { return umount(target); }

int RestartMachine(void) { return reboot(RB_AUTOBOOT); }

}  // namespace

// Filled by position, so the order must follow the members of ConsoleSysOps. The two name calls
// have the same type: swapping them would still compile.
const ConsoleSysOps kSystemSysOps = {sethostname, setdomainname, SetConsoleLogLevel,
                                     kill,        Unmount,       RestartMachine};
const ConsoleSysOps* g_sysops = &kSystemSysOps;
