// Points the installation's directory globals and State's paths at a test
// installation (ZqDir), as the master configuration would, and clears them
// again when it goes out of scope.
#pragma once

#include <cstring>
#include <string>

#include "runtime/dirglobals.h"
#include "runtime/records.h"
#include "tests/support/zqdir.h"

namespace zqtest {

class InstallGlobals {
 public:
  explicit InstallGlobals(const ZqDir& zq)
      : appdir_(zq.path()),
        master_(zq.master_ini()),
        bindir_(zq.sub("bin")),
        listdir_(zq.sub("lists.dir")),
        profiledir_(zq.sub("profiles.dir")) {
    snprintf(State.Install_dir, sizeof State.Install_dir, "%s", appdir_.c_str());
    snprintf(State.Master_ini_path, sizeof State.Master_ini_path, "%s", master_.c_str());
    g_appdir = State.Install_dir;
    g_master_ini = State.Master_ini_path;
    g_bindir = bindir_.data();
    g_listdir = listdir_.data();
    g_profiledir = profiledir_.data();
  }
  ~InstallGlobals() {
    g_appdir = g_master_ini = g_bindir = g_listdir = g_profiledir = nullptr;
    State.Install_dir[0] = State.Master_ini_path[0] = '\0';
  }
  InstallGlobals(const InstallGlobals&) = delete;
  InstallGlobals& operator=(const InstallGlobals&) = delete;

 private:
  std::string appdir_, master_, bindir_, listdir_, profiledir_;
};

}  // namespace zqtest
