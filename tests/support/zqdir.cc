/*
 * Lays out the directories and master.ini first and only then points ZQDIR at the tree, so the
 * variable names a finished layout; the destructor puts the environment back before the members
 * go.
 */
#include "tests/support/zqdir.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zqtest {

const char* const ZqDir::kDefaultMasterIni =
    "[Configuration Options]\n"
    "IsClient=1\n"
    "\n"
    "[Debugging]\n"
    "default=3\n";

ZqDir::ZqDir(const std::string& master_ini_text) : dir_("zqdir") {
  // mkdir makes one level at a time, so zqinit has to come before zqinit/xresources.
  static const char* const kDirs[] = {"bin",         "lib",          "util",     "zqinit",
                                      "zqinit/xresources", "lists.dir", "profiles.dir",
                                      "info.dir",    "reports.dir",  "logs.dir"};
  for (const char* d : kDirs) mkdir(sub(d).c_str(), 0755);
  SetMasterIni(master_ini_text);
  // The old value is copied because setenv may invalidate getenv's pointer; the flag tells an
  // unset variable from an empty one.
  if (const char* old = std::getenv("ZQDIR")) {
    had_zqdir_ = true;
    old_zqdir_ = old;
  }
  setenv("ZQDIR", path().c_str(), 1);
}

ZqDir::~ZqDir() {
  if (had_zqdir_)
    setenv("ZQDIR", old_zqdir_.c_str(), 1);
  else
    unsetenv("ZQDIR");
}

bool ZqDir::SetMasterIni(const std::string& text) const { return WriteFile(master_ini(), text); }

std::string ZqDir::AddBinScript(const std::string& name, const std::string& body) const {
  std::string p = sub("bin/" + name);
  WriteFile(p, "#!/bin/sh\n" + body);
  chmod(p.c_str(), 0755);
  return p;
}

}  // namespace zqtest
