// The children's environment.
#include "console/app/child_env.h"

#include <cstdlib>
#include <string>

#include "console/app/ccb.h"
#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"

namespace {

// Moves the variable to the end of the environment with the value (setenv
// would keep an existing variable at its place). A value read from secret
// text (secret) is logged as ini_secrets::kShown.
void ExportLast(const char* name, const std::string& value, bool secret = false) {
  unsetenv(name);
  if (setenv(name, value.c_str(), 1) != 0)
    log_printf(0, "export_child_env: cannot set %s\n", name);
  else
    log_printf(5, "Env-> %s=%s\n", name, secret ? ini_secrets::kShown : value.c_str());
}

// The CCB text of the client section (at most 127 characters); *secret:
// whether it was read from secret text.
std::string CcbText(const char* key, bool* secret) {
  char value[128];
  ini_get_string_secret(client_section, key, "", value, sizeof value, g_ccb_path, secret);
  return value;
}

}  // namespace

void export_child_env(void) {
  log_level = ini_get_int(client_section, "LogLevel", 0, g_ccb_path);

  const char* path = getenv("PATH");
  ExportLast("PATH", std::string(path != nullptr ? path : "") +
                         ":/mount:/mount/bin:/mount/sbin:/mount/usr/bin:/mount/usr/zq/bin");
  const char* libs = getenv("LD_LIBRARY_PATH");
  ExportLast("LD_LIBRARY_PATH", std::string(libs != nullptr ? libs : "/lib") + ":/mount/lib");
  ExportLast("BKUPSTDERR", "/dev/tty4");
  ExportLast("ZQDIR", "/mount/usr/zq");
  ExportLast("BKUPBIN", "/mount/usr/zq/bin");
  bool secret = false;
  std::string options = CcbText("DrumixOpts", &secret);
  if (!options.empty()) ExportLast("IMAGE_BOPTS", options, secret);
  options = CcbText("UndrumixOpts", &secret);
  if (!options.empty()) ExportLast("IMAGE_ROPTS", options, secret);
  ExportLast("ZQ_BINDIR", "/mount/usr/zq/bin");
  ExportLast("NOTASKTABLE", "YES");
  ExportLast("MBR_SCRIPT", "/mount/usr/zq/bin/glp_script %s");
  ExportLast("PS1", "ZoraDevav> ");
}
