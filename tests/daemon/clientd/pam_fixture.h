// The PAM fixture of the remote-execution tests: service files for
// pam_wrapper (service "vantrel" through pam_matrix with a password file,
// "su" letting root switch, "other" refusing), and a user that exists only in
// the test's private mount namespace (copies of /etc/passwd, /etc/group and
// /etc/shadow with one more line, bound over the originals). Nothing here
// touches the machine's own PAM configuration or account files.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"

namespace zqtest::pam {

inline constexpr char kUser[] = "zqexec";
inline constexpr char kUid[] = "4321";
inline constexpr char kPassword[] = "Right-Pw1";
inline constexpr char kServiceDir[] = "/tmp/zq-pam";
inline constexpr char kWrapper[] = "libpam_wrapper.so";
inline constexpr char kMatrix[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
inline constexpr char kModules[] = "/lib/x86_64-linux-gnu/security/";

inline std::string Readlink(const char* path) {
  char buf[256];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

inline bool InPrivateMountNamespace() {
  return Readlink("/proc/self/ns/mnt") != Readlink("/proc/1/ns/mnt");
}

inline constexpr char kDenyDir[] = "/tmp/zq-pam-deny";  // the account check refuses

// The service files in dir: "vantrel" (pam_matrix for the password, then the
// account line: pam_matrix's when empty), "su" and "other".
inline void WriteServices(const std::string& dir, const std::string& account) {
  mkdir(dir.c_str(), 0700);
  std::string matrix = std::string(kMatrix) + " passdb=" + kServiceDir + "/passdb\n";
  zqtest::WriteFile(dir + "/vantrel", "auth required " + matrix + "account required " +
                                          (account.empty() ? matrix : account + "\n"));
  // su runs as root: pam_rootok lets it switch without a password.
  std::string m = kModules;
  zqtest::WriteFile(dir + "/su", "auth sufficient " + m + "pam_rootok.so\nauth required " + m +
                                     "pam_deny.so\naccount required " + m +
                                     "pam_permit.so\nsession required " + m + "pam_permit.so\n");
  zqtest::WriteFile(dir + "/other",
                    "auth required " + m + "pam_deny.so\naccount required " + m + "pam_deny.so\n");
}

// The fixture, made once per process: the PAM service files, the user in
// copies of the account files bound over /etc, and, when install_dir is not
// empty, the location file naming it. Only inside a private mount namespace.
inline bool MakeFixture(std::string* why, const std::string& install_dir) {
  WriteServices(kServiceDir, "");
  WriteServices(kDenyDir, std::string(kModules) + "pam_deny.so");
  zqtest::WriteFile(std::string(kServiceDir) + "/passdb",
                    std::string(kUser) + ":" + kPassword + ":vantrel\n");
  struct Entry {
    const char* file;
    std::string line;
  };
  const Entry entries[] = {
      {"passwd", std::string(kUser) + ":x:" + kUid + ":" + kUid + "::/tmp:/bin/sh\n"},
      {"group", std::string(kUser) + ":x:" + kUid + ":\n"},
      {"shadow", std::string(kUser) + ":!:19000:0:99999:7:::\n"},
  };
  mkdir("/tmp/zq-etc", 0700);
  for (const Entry& e : entries) {
    std::string real = std::string("/etc/") + e.file;
    std::string copy = std::string("/tmp/zq-etc/") + e.file;
    std::string text = zqtest::ReadFile(real);
    if (text.find(std::string(kUser) + ":") == std::string::npos) text += e.line;
    if (!zqtest::WriteFile(copy, text) || chmod(copy.c_str(), 0644) != 0 ||
        mount(copy.c_str(), real.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *why = "cannot bind " + copy + " over " + real + ": " + strerror(errno);
      return false;
    }
  }
  if (install_dir.empty()) return true;
  // /etc/default is a private tmpfs here: the installation directory.
  mkdir("/etc/default", 0755);
  zqtest::WriteFile("/etc/default/zq.ini",
                    std::string("[Location Information]\nZQDIR=") + install_dir + "\n");
  return true;
}

// The environment words that put a program under pam_wrapper with the
// service files of dir.
inline std::vector<std::string> WrapperEnvironment(const std::string& dir = kServiceDir) {
  return {std::string("LD_PRELOAD=") + kWrapper, "PAM_WRAPPER=1", "PAM_WRAPPER_SERVICE_DIR=" + dir,
          // The sanitizers refuse the wrapper's RTLD_DEEPBIND load of libpam;
          // this wrapper version reads its switch under this name.
          "UID_WRAPPER_DISABLE_DEEPBIND=1"};
}

}  // namespace zqtest::pam
