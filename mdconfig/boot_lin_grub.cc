// The boot-loader side of the operating-system layer: which boot loader the
// machine uses (from the first known configuration file that exists), the
// GRUB drive and partition it boots from, and putting it back: GRUB 2
// through grub-install in the target root, GRUB legacy through the grub
// shell in batch mode. LILO is recognised but not supported.
#include "mdconfig/boot_lin_grub.h"

#include <fcntl.h>
#include <glob.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/compare.h"
#include "mdconfig/filesys_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/out_of_memory.h"
#include "mdconfig/programs.h"
#include "runtime/fd.h"

namespace {

constexpr const char* kModule = "boot_lin_grub";
// The most bytes of a device map that are read.
constexpr size_t kDeviceMapBytes = 64 * 1024;

// The first path that matches a fixed pattern (in glob's sorted order);
// empty when none does.
std::string FirstMatch(const char* pattern) {
  glob_t g;
  std::string first;
  int found = glob(pattern, 0, nullptr, &g);
  if (found == 0 && g.gl_pathc > 0) first = g.gl_pathv[0];
  globfree(&g);
  if (found == GLOB_NOSPACE) throw std::bad_alloc();
  return first;
}

// The text of a file opened for reading (from its offset, 0), at most
// kDeviceMapBytes.
bool ReadSmallFile(int fd, std::string* text) {
  std::string buf(kDeviceMapBytes, '\0');
  ssize_t n = ReadFull(fd, buf.data(), buf.size());
  if (n < 0) return false;
  buf.resize(static_cast<size_t>(n));
  *text = std::move(buf);
  return true;
}

// The text of a file, at most kDeviceMapBytes; a link is not followed.
bool ReadSmallFile(const char* path, std::string* text) {
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  return ReadSmallFile(fd.get(), text);
}

// The map that the maker writes to the fixed name kDeviceMapPath. The file
// is made by this process before the maker runs (whatever was planted at the
// name is removed first), and only that file is read back: through the
// descriptor kept, as long as the name still names it; a maker that put a
// new file in its place is believed only when that is a regular file of
// this user (in the sticky /tmp nobody else can replace a file of ours).
// The file is removed at the end. False when no map could be read; the
// maker is not run when the file cannot be made.
bool MakeDeviceMapFile(const std::string& maker, std::string* text) {
  UniqueFd made = CreateFresh(kDeviceMapPath, 0644, true);
  if (!made) {
    fprintf(stderr, "Grub2MakeDeviceMap: Unable to create %s: %s\n", kDeviceMapPath, strerror(errno));
    return false;
  }
  std::vector<std::string> words = {maker, std::string("--device-map=") + kDeviceMapPath};
  fprintf(stderr, "%s\n", mdmodel::JoinWords(words).c_str());
  fflush(stderr);
  mdmodel::RunProgram(words, -1, STDERR_FILENO, -1);

  const bool same = NamesFile(kDeviceMapPath, made.get());
  UniqueFd replaced;
  if (!same) {
    replaced.reset(open(kDeviceMapPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!replaced || fstat(replaced.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      fprintf(stderr, "Grub2MakeDeviceMap: %s is no longer the file made for the map; not read\n",
              kDeviceMapPath);
      return false;
    }
  }
  bool read = ReadSmallFile(same ? made.get() : replaced.get(), text);
  unlink(kDeviceMapPath);  // a file of ours (what is not was refused above)
  return read;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A new record of that name becomes the description's boot loader.
bootloader* NewBootLoader(bmconfig* config, const char* name) {
  std::unique_ptr<bootloader> bl = AllocBootLoader();
  if (bl == nullptr) return nullptr;
  bl->name = name;
  config->boot = std::move(bl);
  return config->boot.get();
}

bool DryRun(const bmconfig* config) { return config->dry_run != 0; }

// The target root of an install: set and absolute, else a message naming
// `op` and false.
bool TargetRoot(const char* op, const bmconfig* config) {
  if (TextEmpty(config->root) || (*config->root)[0] != '/') {
    fprintf(stderr, "%s: no target root directory is set\n", op);
    return false;
  }
  return true;
}

// The path of the boot loader's device, which must be a device path; empty
// after a message naming `op`.
std::string BootDevicePath(const char* op, const bmconfig* config) {
  const bootloader* bl = config->boot.get();
  const char* path = bl != nullptr && bl->dev != nullptr ? TextOrNull(bl->dev->path) : nullptr;
  if (path == nullptr || path[0] != '/') {
    fprintf(stderr, "%s: no boot device to install on\n", op);
    return std::string();
  }
  return path;
}

// Shows a GRUB 2 command and, unless in dry-run, logs and runs it with its
// error output joined to its standard output. The exit status.
int RunGrub2(const bmconfig* config, const std::vector<std::string>& words, int line) {
  std::string shown = mdmodel::JoinWords(words) + " 2>&1";
  fprintf(stderr, "%s\n", shown.c_str());
  if (DryRun(config)) return 0;
  OSLogMessage("%s %d: %s", kModule, line, shown.c_str());
  fflush(stdout);
  fflush(stderr);
  return mdmodel::RunProgram(words, -1, -1, STDOUT_FILENO);
}

}  // namespace

// ---- The table ------------------------------------------------------------------------------------

const std::vector<BootLoaderType>& BootLoaderTypes() {
  static const std::vector<BootLoaderType> kTypes = {
      {"lilo", "/etc/lilo.conf", LiloGetBootLoader, LiloInstallBootLoader},
      {"lilo", "/etc/elilo.conf", LiloGetBootLoader, LiloInstallBootLoader},
      {"grub-efi", "/boot/efi/EFI/redhat/grub.conf", GrubGetBootLoader, GrubInstallBootLoader},
      {"grub", "/boot/grub/grub.conf", GrubGetBootLoader, GrubInstallBootLoader},
      {"grub", "/boot/grub/menu.lst", GrubGetBootLoader, GrubInstallBootLoader},
      {"grub2-efi", "/boot/efi/EFI/", Grub2GetBootLoader, Grub2EfiInstallBootLoader},
      {"grub2", "/boot/grub/grub.cfg", Grub2GetBootLoader, Grub2InstallBootLoader},
      {"grub2", "/boot/grub2/grub.cfg", Grub2GetBootLoader, Grub2InstallBootLoader},
  };
  return kTypes;
}

void OSDiscoverBootLoader(bmconfig* config) {
  for (const BootLoaderType& t : BootLoaderTypes()) {
    if (PathExists(t.config_file)) {
      t.discover(config, t.config_file);
      return;
    }
  }
  fputs("OSDiscoverBootLoader: Unable to find a supported bootloader configuration.\n", stderr);
}

int OSApplyBootLoaderConfig(bmconfig* config) {
  if (config->boot == nullptr) {
    fputs("OSApplyBootLoaderConfig: No bootloader configuration found!\n", stderr);
    return 0;
  }
  const char* name = TextOrNull(config->boot->name);
  if (name == nullptr) return 0;
  for (const BootLoaderType& t : BootLoaderTypes()) {
    if (strcmp(t.name, name) == 0) return t.install(config);
  }
  return 0;
}

// ---- The device map -------------------------------------------------------------------------------

DeviceMap ParseDeviceMap(const std::string& text) {
  DeviceMap map;
  size_t pos = 0;
  while (pos < text.size() && map.size() < kDeviceMapMax) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line[0] == '#') continue;
    std::vector<std::string> words = TableWords(line);
    if (words.size() < 2) continue;
    Text real = CanonicalPath(words[1].c_str());
    map.push_back({words[0], real ? *real : words[1]});
  }
  return map;
}

std::string DeviceMapDevice(const DeviceMap& map, const std::string& drive) {
  for (const DeviceMapEntry& e : map) {
    if (e.drive == drive) return e.device;
  }
  return std::string();
}

std::string DeviceMapDrive(const DeviceMap& map, const std::string& device) {
  for (const DeviceMapEntry& e : map) {
    if (e.device == device) return e.drive;
  }
  return std::string();
}

DeviceMap Grub2MakeDeviceMap() {
  std::string text;
  bool read = false;
  std::string saved = FirstMatch("/boot/grub*/device.map");
  if (!saved.empty()) {
    read = ReadSmallFile(saved.c_str(), &text);
  } else {
    std::string maker = FirstMatch("/usr/sbin/grub*-mkdevicemap");
    if (!maker.empty()) read = MakeDeviceMapFile(maker, &text);
  }
  if (!read) {
    printf("Unable to determine device for GRUB2 installation.\n");
    return DeviceMap();
  }
  return ParseDeviceMap(text);
}

bool IsGrubDrive(const std::string& drive) {
  if (drive.size() < 5 || drive[0] != '(' || drive.back() != ')') return false;
  if (drive.compare(1, 2, "hd") != 0 && drive.compare(1, 2, "fd") != 0) return false;
  for (size_t i = 3; i + 1 < drive.size(); i++) {
    if (!isdigit(static_cast<unsigned char>(drive[i]))) return false;
  }
  return true;
}

// ---- Discovery --------------------------------------------------------------------------------------

GrubConfigLine ParseGrubConfigLine(const std::string& line) {
  GrubConfigLine out;
  std::vector<std::string> words = TableWords(line);
  if (words.size() < 2) return out;
  if (words[0] == "root") {
    out.kind = GrubConfigLine::kRoot;
    std::string drive = words[1];
    size_t comma = drive.find(',');
    if (comma != std::string::npos) {
      std::string number = drive.substr(comma + 1);
      size_t digits = 0;
      while (digits < number.size() && digits < 9 && isdigit(static_cast<unsigned char>(number[digits])))
        digits++;
      if (digits > 0 && digits < number.size() && number[digits] == ')') {
        out.partition = std::stoi(number.substr(0, digits));
      }
      drive = drive.substr(0, comma) + ")";
    }
    out.drive = drive;
  } else if (words[0] == "uuid") {
    out.kind = GrubConfigLine::kUuid;
    out.uuid = words[1];
  }
  return out;
}

void GetBootLoaderArch(bmconfig* config) {
  if (config->boot == nullptr) return;
  std::string text;
  fflush(stdout);
  int rc = mdmodel::RunProgram({"uname", "-a"}, -1, -1, -2, &text);
  bool x86_64 = false;
  for (size_t i = 0; rc == 0 && i + 6 <= text.size() && !x86_64; i++) {
    x86_64 = strncasecmp(text.c_str() + i, "x86_64", 6) == 0;
  }
  config->boot->arch = x86_64 ? 64 : 32;
}

void Grub2GetBootLoader(bmconfig* config, const char*) {
  DeviceMap map = Grub2MakeDeviceMap();
  bootloader* bl = NewBootLoader(config, "grub2");
  if (bl == nullptr) return;
  for (const DeviceMapEntry& e : map) {
    if (e.drive == "(fd0)") continue;
    bl->altname = e.drive;
    std::unique_ptr<device> d = AllocDevice();
    if (d != nullptr) {
      d->path = e.device;
      bl->own_dev = std::move(d);
      bl->dev = bl->own_dev.get();
    }
    break;
  }
  GetBootLoaderArch(config);
}

namespace {

// "root (hdN,M)": the drive's device from the map, and the description's
// partition M + 1 of it (the drive itself without M).
void TakeGrubRoot(bmconfig* config, bootloader* bl, const DeviceMap& map, const GrubConfigLine& root,
                  const char* file) {
  bl->altname = root.drive;
  if (root.partition >= 0) bl->bootpartnum = root.partition;
  std::string devpath = DeviceMapDevice(map, root.drive);
  partition* p = nullptr;
  if (!devpath.empty()) {
    std::string node = root.partition >= 0 ? PartitionDevicePath(devpath, root.partition + 1) : devpath;
    int32_t major = 0;
    int32_t minor = 0;
    if (OSDeviceGetMajMinByName(node.c_str(), &major, &minor) == 0)
      p = FindPartitionByMajMin(config, major, minor);
  }
  if (p == nullptr) {
    fprintf(stderr, "GrubGetBootLoader: ROOT specified in %s as %s, but no partition matches!\n", file,
            devpath.c_str());
    return;
  }
  bl->part = p;
  bl->dev = p->dev;
}

// "uuid ...": the partition and disk of the file system of that UUID.
void TakeGrubUuid(bmconfig* config, bootloader* bl, const DeviceMap& map, const GrubConfigLine& line,
                  const char* file) {
  filesystem* fs = FindFilesystemByUuid(config, line.uuid.c_str());
  if (fs == nullptr) {
    fprintf(stderr, "GrubGetBootLoader: UUID specified in %s, but no filesystem matches!\n", file);
    return;
  }
  if (fs->part == nullptr) {
    fprintf(stderr, "GrubGetBootLoader: filesystem %s is missing its partition info!\n",
            TextShown(fs->mount_path));
    return;
  }
  bl->part = fs->part;
  bl->bootpartnum = fs->part->number - 1;
  if (fs->part->dev == nullptr) {
    fprintf(stderr, "GrubGetBootLoader: filesystem %s is missing its device info!\n",
            TextShown(fs->mount_path));
    return;
  }
  bl->dev = fs->part->dev;
  std::string drive = DeviceMapDrive(map, TextShown(bl->dev->path));
  if (!drive.empty()) bl->altname = drive;
}

}  // namespace

void GrubGetBootLoader(bmconfig* config, const char* file) {
  DeviceMap map = Grub2MakeDeviceMap();
  FilePtr f(fopen(file, "re"));
  if (!f) {
    mdmodel::ThrowIfNoMemory();
    fprintf(stderr, "Can't open GRUB configuration file %s\n", file);
    return;
  }
  bootloader* bl = NewBootLoader(config, "grub");
  if (bl == nullptr) return;
  std::string line;
  while (ReadTableLine(f.get(), &line)) {
    if (line.size() > kGrubLineMax) line.resize(kGrubLineMax);
    GrubConfigLine parsed = ParseGrubConfigLine(line);
    if (parsed.kind == GrubConfigLine::kRoot) {
      TakeGrubRoot(config, bl, map, parsed, file);
      break;
    }
    if (parsed.kind == GrubConfigLine::kUuid) {
      TakeGrubUuid(config, bl, map, parsed, file);
      break;
    }
  }
  GetBootLoaderArch(config);
}

void LiloGetBootLoader(bmconfig*, const char*) { fputs("Lilo is not currently supported\n", stderr); }

// ---- Install ----------------------------------------------------------------------------------------

int LiloInstallBootLoader(bmconfig*) {
  fputs("Lilo is not currently supported\n", stderr);
  return 0;
}

int Grub2InstallBootLoader(bmconfig* config) {
  if (!TargetRoot("Grub2InstallBootLoader", config)) return -1;
  std::string dev = BootDevicePath("Grub2InstallBootLoader", config);
  if (dev.empty()) return -1;
  const std::string& root = *config->root;
  int rc = RunGrub2(config, {"chroot", root, "grub-install", "--boot-directory=/boot", dev}, 370);
  if (rc == 0) return 0;
  return RunGrub2(config, {"chroot", root, "grub2-install", "--boot-directory=/boot", dev}, 376);
}

int Grub2EfiInstallBootLoader(bmconfig* config) {
  return RunGrub2(config,
                  {"grub-install", "--target=x86_64-efi", "--efi-directory=/boot/efi", "--bootloader-id=grub",
                   "--recheck"},
                  389);
}

int GrubInstallBootLoader(bmconfig* config) {
  if (!TargetRoot("GrubInstallBootLoader", config) || config->boot == nullptr) return -1;
  const bootloader& bl = *config->boot;
  std::string drive = bl.altname ? *bl.altname : "";
  // The drive reaches the grub shell's input and the device map: one
  // drive name and nothing else.
  if (!IsGrubDrive(drive)) {
    fprintf(stderr, "GrubInstallBootLoader: %s is not a GRUB drive\n", drive.c_str());
    return -1;
  }
  const std::string& root = *config->root;
  bool dry = DryRun(config);

  // A link already there (the one made by an earlier install, which points
  // at menu.lst) counts as there.
  std::string conf = root + "/boot/grub/grub.conf";
  struct stat st;
  if (lstat(conf.c_str(), &st) != 0) {
    fprintf(stderr, "ln -s ./menu.lst %s\n", conf.c_str());
    if (!dry && symlink("./menu.lst", conf.c_str()) != 0)
      fprintf(stderr, "GrubInstallBootLoader: Failed to link %s: %s\n", conf.c_str(), strerror(errno));
  }

  const char* devpath = bl.dev != nullptr ? TextOrNull(bl.dev->path) : nullptr;
  if (devpath != nullptr) {
    // A fixed name in /tmp: made anew, never through what was planted.
    UniqueFd map = CreateFresh(kDeviceMapPath, 0644);
    if (!map || !WriteAll(map.get(), drive + " " + devpath + "\n") || map.Close() != 0) {
      fputs("Failed to open /tmp/device.map for writing\n", stderr);
      return -1;
    }
  }

  std::string grub_root = drive.substr(0, drive.size() - 1) + "," + std::to_string(bl.bootpartnum) + ")";
  std::string program = "grub";
  if (PathExists(root + "/etc/hosts")) {
    if (PathExists(root + "/sbin/grub")) {
      program = root + "/sbin/grub";
    } else if (PathExists(root + "/usr/sbin/grub")) {
      program = root + "/usr/sbin/grub";
    }
  }
  std::vector<std::string> words = {program, std::string("--device-map=") + kDeviceMapPath, "--batch"};
  std::string shown = mdmodel::JoinWords(words);
  std::string input = "root " + grub_root + "\nsetup " + drive + "\nquit\n";
  fprintf(stderr, "%s\n", shown.c_str());
  if (dry) {
    fputs(input.c_str(), stderr);
    return 0;
  }
  OSLogMessage("%s %d: %s", kModule, 452, shown.c_str());
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    fputs("Failed to start the grub command\n", stderr);
    return -1;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  // Three short lines: they fit the pipe before the shell reads them.
  bool written = WriteAll(write_end.get(), input);
  write_end.reset();
  if (!written) {
    fputs("Failed to start the grub command\n", stderr);
    return -1;
  }
  fflush(stdout);
  fflush(stderr);
  int rc = mdmodel::RunProgram(words, read_end.get(), -1, -1);
  if (rc == -1) fputs("Failed to start the grub command\n", stderr);
  return rc;
}
