// A made-up machine for the disk side of the tool: fixture trees mounted
// over /sys/block and /dev (and, for a whole root, over everything the
// program reaches), made only inside the private namespaces of a test
// (// zq-test-nsrun). Disks are image files; device numbers belong to block
// nodes made with mknod in the fixture /dev and use majors of the local and
// experimental range (60-62), so nothing here can reach a real disk.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "tests/support/tmpdir.h"

namespace mdtest {

inline constexpr int kDiskMajor = 60;
inline constexpr int kPartMajor = 61;
inline constexpr int kMdMajor = 62;

// What another user may plant at a fixed name in /tmp before the tool
// writes it: "link" (a symbolic link to victim), "fifo" (a named pipe),
// "hard link" (another name of victim, which must lie on the same file
// system) or "file" (a file of their own). Whatever stands at `at` is
// removed first. True when planted.
inline bool Plant(const std::string& kind, const std::string& at, const std::string& victim) {
  unlink(at.c_str());
  if (kind == "link") return symlink(victim.c_str(), at.c_str()) == 0;
  if (kind == "fifo") return mkfifo(at.c_str(), 0666) == 0;
  if (kind == "hard link") return link(victim.c_str(), at.c_str()) == 0;
  if (kind == "file") return zqtest::WriteFile(at, "a user's own file\n");
  return false;
}

class FixtureMachine {
 public:
  // In the test's own namespace: empty trees over /sys/block and /dev.
  FixtureMachine() : root_("") { ok_ = MountSysAndDev(); }
  // A whole root at dir (created; under the test's private /tmp): every
  // top-level directory of / bound in, with fresh /tmp, /dev, /sys/block
  // and /zqvl and a writable layer over /etc. A program runs in it through
  // chroot.
  explicit FixtureMachine(const std::string& dir) : root_(dir) { ok_ = MountRoot(); }
  ~FixtureMachine() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  FixtureMachine(const FixtureMachine&) = delete;
  FixtureMachine& operator=(const FixtureMachine&) = delete;

  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }
  // The path inside the fixture as the test sees it.
  std::string P(const std::string& path) const { return root_ + path; }

  void File(const std::string& path, const std::string& text) {
    MakeParents(P(path));
    ASSERT_TRUE(zqtest::WriteFile(P(path), text)) << path;
  }
  void Dir(const std::string& path) { MakeParents(P(path) + "/x"); }
  // A block node of that number (never opened by the tests).
  void Node(const std::string& path, int major, int minor) {
    MakeParents(P(path));
    unlink(P(path).c_str());
    ASSERT_EQ(mknod(P(path).c_str(), S_IFBLK | 0600, makedev(major, minor)), 0) << path;
  }
  void Link(const std::string& path, const std::string& target) {
    MakeParents(P(path));
    ASSERT_EQ(symlink(target.c_str(), P(path).c_str()), 0) << path;
  }
  // An image file of that many bytes (sparse).
  void Image(const std::string& path, uint64_t bytes) {
    MakeParents(P(path));
    UniqueFd fd(open(P(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
  }

  // A writable layer over a directory (its files stay visible; what the
  // test writes or removes there stays in the layer).
  void Overlay(const std::string& dir) {
    std::string layer = "/tmp/.fixture-layer" + std::to_string(NextNumber());
    ASSERT_EQ(mkdir(layer.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((layer + "/up").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((layer + "/work").c_str(), 0755), 0);
    std::string options = "lowerdir=" + P(dir) + ",upperdir=" + layer + "/up,workdir=" + layer + "/work";
    ASSERT_TRUE(Mount("overlay", P(dir), "overlay", 0, options.c_str()));
  }
  // An empty directory over a directory.
  void Tmpfs(const std::string& dir) {
    MakeParents(P(dir) + "/x");
    ASSERT_TRUE(Mount("tmpfs", P(dir), "tmpfs", 0, "mode=0755"));
  }
  // A file of that text bound over an existing file (a kernel table under
  // /proc, say).
  void BindText(const std::string& path, const std::string& text) {
    std::string file = "/tmp/.fixture-file" + std::to_string(NextNumber());
    ASSERT_TRUE(zqtest::WriteFile(file, text));
    ASSERT_TRUE(Mount(file.c_str(), P(path), nullptr, MS_BIND, nullptr));
  }
  // Replaces whatever is at path (a link, say) by a file of that text; the
  // directory must be a fixture or an Overlay.
  void Replace(const std::string& path, const std::string& text) {
    unlink(P(path).c_str());
    File(path, text);
  }
  // An executable script at path.
  void Script(const std::string& path, const std::string& text) {
    Replace(path, text);
    ASSERT_EQ(chmod(P(path).c_str(), 0755), 0);
  }
  // The kernel's and the system's tables of file systems, partitions and
  // routes, as given, with no boot loader and no LVM tools, so that
  // discovery sees only the fixture.
  void Tables(const std::string& mtab, const std::string& fstab, const std::string& swaps,
              const std::string& partitions) {
    Overlay("/etc");
    Replace("/etc/mtab", mtab);
    Replace("/etc/fstab", fstab);
    BindText("/proc/swaps", swaps);
    BindText("/proc/partitions", partitions);
    Tmpfs("/boot");
    Overlay("/usr/sbin");
    for (const char* tool : {"pvdisplay", "vgdisplay", "lvdisplay"}) {
      unlink(P(std::string("/usr/sbin/") + tool).c_str());
    }
  }

  // /sys/block/<name> of a disk (a device/ directory) or, without `disk`,
  // of a device without one; dev, size and removable files.
  void SysDevice(const std::string& name, int major, int minor, int64_t blocks, bool removable = false,
                 bool disk = true) {
    std::string dir = "/sys/block/" + name;
    File(dir + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    File(dir + "/size", std::to_string(blocks) + "\n");
    File(dir + "/removable", removable ? "1\n" : "0\n");
    if (disk) Dir(dir + "/device");
  }
  // A partition directory of a disk in sysfs.
  void SysPartition(const std::string& disk, const std::string& part, int major, int minor) {
    File("/sys/block/" + disk + "/" + part + "/dev",
         std::to_string(major) + ":" + std::to_string(minor) + "\n");
  }
  // The md/ attributes and slaves/ of an md array.
  void SysMd(const std::string& name, const std::string& level, const std::string& layout,
             int64_t chunk_bytes, int raid_disks,
             const std::vector<std::pair<std::string, std::pair<int, int>>>& slaves) {
    std::string dir = "/sys/block/" + name;
    File(dir + "/md/level", level + "\n");
    File(dir + "/md/layout", layout + "\n");
    File(dir + "/md/chunk_size", std::to_string(chunk_bytes) + "\n");
    File(dir + "/md/raid_disks", std::to_string(raid_disks) + "\n");
    Dir(dir + "/slaves");
    for (const auto& [slave, number] : slaves) {
      File(dir + "/slaves/" + slave + "/dev",
           std::to_string(number.first) + ":" + std::to_string(number.second) + "\n");
    }
  }

 private:
  void MakeParents(const std::string& path) {
    for (size_t i = root_.size() + 1; i < path.size(); i++) {
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
  }
  bool Mount(const char* src, const std::string& dst, const char* type, unsigned long flags,
             const char* data) {
    if (mount(src, dst.c_str(), type, flags, data) != 0) {
      ADD_FAILURE() << "mount " << dst << ": " << strerror(errno);
      return false;
    }
    mounts_.push_back(dst);
    return true;
  }
  // Keeps the few character devices programs need from the real /dev.
  bool FillDev(const std::string& dev, const std::string& real) {
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
      std::string to = dev + "/" + node;
      UniqueFd fd(open(to.c_str(), O_WRONLY | O_CREAT, 0666));
      if (!fd || !Mount((real + "/" + node).c_str(), to, nullptr, MS_BIND, nullptr)) return false;
    }
    for (const char* fd : {"stdin", "stdout", "stderr"}) {
      std::string target = std::string("/proc/self/fd/") + (fd[3] == 'i' ? "0" : fd[3] == 'o' ? "1" : "2");
      if (symlink(target.c_str(), (dev + "/" + fd).c_str()) != 0) return false;
    }
    return symlink("/proc/self/fd", (dev + "/fd").c_str()) == 0;
  }
  bool MountSysAndDev() {
    const std::string real = "/tmp/.fixture-realdev";
    mkdir(real.c_str(), 0755);
    return Mount("/dev", real, nullptr, MS_BIND | MS_REC, nullptr) &&
           Mount("tmpfs", "/sys/block", "tmpfs", 0, "mode=0755") &&
           Mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") && FillDev("/dev", real);
  }
  bool MountRoot() {
    mkdir(root_.c_str(), 0755);
    if (!Mount("tmpfs", root_, "tmpfs", 0, "mode=0755")) return false;
    DirPtr top(opendir("/"));
    if (!top) return false;
    while (struct dirent* e = readdir(top.get())) {
      std::string name = e->d_name;
      // The fixture's own: /tmp, /dev, /etc and /zqvl (whatever the machine
      // has there).
      if (name == "." || name == ".." || name == "tmp" || name == "dev" || name == "etc" || name == "zqvl")
        continue;
      std::string from = "/" + name;
      std::string to = root_ + from;
      struct stat st;
      if (lstat(from.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n > 0 && symlink(std::string(target, static_cast<size_t>(n)).c_str(), to.c_str()) != 0)
          return false;
      } else if (S_ISDIR(st.st_mode)) {
        if (mkdir(to.c_str(), 0755) != 0 || !Mount(from.c_str(), to, nullptr, MS_BIND | MS_REC, nullptr))
          return false;
      }
    }
    std::string etc = root_ + "/etc";
    std::string layer = root_ + "/.etc-layer";
    std::string options = "lowerdir=/etc,upperdir=" + layer + "/up,workdir=" + layer + "/work";
    if (mkdir(etc.c_str(), 0755) != 0 || mkdir(layer.c_str(), 0755) != 0 ||
        mkdir((layer + "/up").c_str(), 0755) != 0 || mkdir((layer + "/work").c_str(), 0755) != 0 ||
        !Mount("overlay", etc, "overlay", 0, options.c_str()))
      return false;
    std::string dev = root_ + "/dev";
    std::string tmp = root_ + "/tmp";
    return mkdir(dev.c_str(), 0755) == 0 && Mount("tmpfs", dev, "tmpfs", 0, "mode=0755") &&
           FillDev(dev, "/dev") && mkdir(tmp.c_str(), 01777) == 0 &&
           Mount("tmpfs", tmp, "tmpfs", 0, "mode=1777") &&
           Mount("tmpfs", root_ + "/sys/block", "tmpfs", 0, "mode=0755") &&
           mkdir((root_ + "/zqvl").c_str(), 0755) == 0;
  }

  // Names of layers and bound files, unique in the process.
  static int NextNumber() {
    static int n = 0;
    return n++;
  }

  std::string root_;
  bool ok_ = false;
  std::vector<std::string> mounts_;
};

}  // namespace mdtest
