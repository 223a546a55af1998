// Temporary directories for tests.
#pragma once

#include <string>
#include <vector>

namespace zqtest {

// A directory made with mkdtemp under $TMPDIR (or /tmp) and removed with its
// whole contents when the object goes out of scope.
class TempDir {
 public:
  // Creates the directory; the test fails (ADD_FAILURE) when it cannot.
  explicit TempDir(const std::string& prefix = "zqtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, valid for the life of the object.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes text into a file (created or truncated); false on failure.
bool WriteFile(const std::string& path, const std::string& text);
// Reads a whole file; an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
// True when something exists at the path (lstat succeeds).
bool PathExists(const std::string& path);
// The names in a directory, sorted, without "." and ".." (none when it
// cannot be read); with hidden_only, only those that begin with "." (where
// programs keep their temporary files).
std::vector<std::string> DirectoryNames(const std::string& dir, bool hidden_only = false);
// Runs a command through /bin/sh -c and returns its exit status (-1 when it
// did not exit normally); its standard output is appended to *out when given.
int RunShell(const std::string& command, std::string* out = nullptr);

}  // namespace zqtest
