// A throw-away installation directory for tests of programs that read
// master.ini.
#pragma once

#include <string>

#include "tests/support/tmpdir.h"

namespace zqtest {

// Makes an installation directory with the standard layout (bin, lib, util,
// zqinit, zqinit/xresources, lists.dir, profiles.dir, info.dir, reports.dir,
// logs.dir) and writes zqinit/master.ini from the given text. While the object
// lives, ZQDIR names the directory; the previous value is restored and the tree
// removed when it goes out of scope.
class ZqDir {
 public:
  explicit ZqDir(const std::string& master_ini_text = kDefaultMasterIni);
  ~ZqDir();
  ZqDir(const ZqDir&) = delete;
  ZqDir& operator=(const ZqDir&) = delete;

  // The installation directory.
  const std::string& path() const { return dir_.path(); }
  // path() + "/" + relative.
  std::string sub(const std::string& relative) const { return dir_.file(relative); }
  // The path of zqinit/master.ini.
  std::string master_ini() const { return sub("zqinit/master.ini"); }
  // Replaces the text of master.ini.
  bool SetMasterIni(const std::string& text) const;
  // Writes an executable shell script into bin/ and returns its path.
  std::string AddBinScript(const std::string& name, const std::string& body) const;

  // A small master.ini: logs at level 3, no servers configured.
  static const char* const kDefaultMasterIni;

 private:
  TempDir dir_;
  std::string old_zqdir_;
  bool had_zqdir_ = false;
};

}  // namespace zqtest
