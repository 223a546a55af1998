// Times ini_put_string on an ini file in the folder given, as the console
// and the daemon write one: sections of keys padded to 77 columns.
//   single: one ini_put_string of a key in the middle of the file, its value
//           changed each time (two values of the same length in turn, so the
//           line keeps its length): the median of 201 calls;
//   form:   a console form's save, 30 keys of one section written one by
//           one, each with a new value: the median of 11 saves.
// The file is about 28 KB; with BYTES it is padded to about that size by
// sections of keys around the form's section, and the medians are of 5 calls
// and 3 saves.
// Prints "<single seconds> <form seconds> <file bytes>". Only the public ini calls are
// used, so that the same driver builds against any version of the runtime.
//
// With "calls N CASE" it makes the 28-KB file as CASE says and writes one
// key of it N times, and prints nothing: run under strace -c with N and with
// 0, it gives the system calls of one write. CASE is "plain" (the writer's
// own file) or a list of these, joined by commas:
//   acl      the file has an access control list (a user 4242 may read it);
//   group    the file belongs to group 4242 (the writer must give it: root);
//   folder   its folder has a default list (a user 4242 may read and write),
//            which the file does not have;
//   hidden   the file system cannot make a file without a name (open with
//            O_TMPFILE fails with EOPNOTSUPP: a seccomp filter).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ini.h"

namespace {

// "  key=value" padded to 77 columns, with its line end.
std::string KeyLine(const std::string& key, const std::string& value) {
  std::string line = "  " + key + "=" + value;
  if (line.size() < 77) line.append(77 - line.size(), ' ');
  return line + "\n";
}

// The sections of 20 keys of a file of about `bytes` (16 at least).
int Sections(size_t bytes) { return std::max<int>(16, static_cast<int>(bytes / (20 * 78 + 12))); }

// The section in the middle of the file, after which the form's comes.
std::string MiddleSection(size_t bytes) { return "Section" + std::to_string(Sections(bytes) / 2 - 1); }

// About 28 KB: 16 sections of 20 keys, the form's section of 30 keys among
// them; with more sections of 20 keys before and after it, about `bytes`.
std::string FileText(size_t bytes) {
  const int sections = Sections(bytes);
  std::string text;
  for (int s = 0; s < sections; ++s) {
    text += "[Section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 20; ++k)
      text += KeyLine("key" + std::to_string(k), "value " + std::to_string(s * 100 + k));
    if (s == sections / 2 - 1) {
      text += "[Form]\n";
      for (int k = 0; k < 30; ++k) text += KeyLine("field" + std::to_string(k), "initial");
    }
  }
  return text;
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An access control list as the kernel keeps it in system.posix_acl_access
// and system.posix_acl_default: a version, then (tag, rights, id) entries in
// the order of their tags.
std::string AccessList(unsigned owner, unsigned user, unsigned group, unsigned other) {
  constexpr uint32_t kNoId = 0xffffffff;
  const struct {
    uint16_t tag;
    uint16_t rights;
    uint32_t id;
  } entries[] = {{0x01, static_cast<uint16_t>(owner), kNoId},
                 {0x02, static_cast<uint16_t>(user), 4242},
                 {0x04, static_cast<uint16_t>(group), kNoId},
                 {0x10, static_cast<uint16_t>(user | group), kNoId},
                 {0x20, static_cast<uint16_t>(other), kNoId}};
  const uint32_t version = 2;
  std::string list(reinterpret_cast<const char*>(&version), sizeof version);
  list.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return list;
}

// Makes every open with O_TMPFILE fail with EOPNOTSUPP from now on, as on a
// file system that cannot make a file without a name.
bool RefuseUnnamedFiles() {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#else
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * 8),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<uint32_t>(O_TMPFILE)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(O_TMPFILE), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// The "calls" mode: the file made as the case says, then n writes.
int WriteForCounting(const std::string& dir, int n, const std::string& kind) {
  const std::string path = dir + "/bench.ini";
  const std::string cases = "," + kind + ",";
  auto has = [&](const char* what) { return cases.find("," + std::string(what) + ",") != std::string::npos; };
  const std::string text = FileText(0);
  FILE* f = fopen(path.c_str(), "w");
  const std::string list = AccessList(6, 4, 4, 4);
  // The folder's default list comes after the file, which so has none.
  const std::string folder_list = AccessList(7, 6, 5, 5);
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0 ||
      chmod(path.c_str(), 0644) != 0 ||
      (has("acl") && setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) ||
      (has("group") && chown(path.c_str(), static_cast<uid_t>(-1), 4242) != 0) ||
      (has("folder") &&
       setxattr(dir.c_str(), "system.posix_acl_default", folder_list.data(), folder_list.size(), 0) != 0) ||
      (has("hidden") && !RefuseUnnamedFiles())) {
    perror(("zq_ini_put_bench: cannot make " + path + " as " + kind + " says").c_str());
    return 1;
  }
  const std::string middle = MiddleSection(0);
  for (int i = 0; i < n; ++i)
    if (ini_put_string(middle.c_str(), "key10", i % 2 == 0 ? "value A" : "value B", path.c_str()) != 0)
      return 1;
  remove(path.c_str());
  if (has("folder")) removexattr(dir.c_str(), "system.posix_acl_default");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[2], "calls") == 0) return WriteForCounting(argv[1], atoi(argv[3]), argv[4]);
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: zq_ini_put_bench DIR [BYTES]\n       zq_ini_put_bench DIR calls N CASE\n");
    return 1;
  }
  const size_t bytes = argc == 3 ? strtoul(argv[2], nullptr, 10) : 0;
  const int singles = bytes == 0 ? 201 : 5;
  const int saves = bytes == 0 ? 11 : 3;
  const std::string path = std::string(argv[1]) + "/bench.ini";
  const std::string text = FileText(bytes);
  const std::string middle = MiddleSection(bytes);
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "zq_ini_put_bench: cannot write %s\n", path.c_str());
    return 1;
  }
  std::vector<double> single;
  for (int i = 0; i < singles; ++i) {
    const char* value = i % 2 == 0 ? "value A" : "value B";
    const auto t0 = std::chrono::steady_clock::now();
    if (ini_put_string(middle.c_str(), "key10", value, path.c_str()) != 0) return 1;
    single.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  std::vector<double> form;
  for (int round = 0; round < saves; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 30; ++k) {
      const std::string value = "saved " + std::to_string(round);
      if (ini_put_string("Form", ("field" + std::to_string(k)).c_str(), value.c_str(), path.c_str()) != 0)
        return 1;
    }
    form.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  remove(path.c_str());
  printf("%.6f %.6f %zu\n", Median(single), Median(form), text.size());
  return 0;
}
