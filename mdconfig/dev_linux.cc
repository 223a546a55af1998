// The disk and md-array side of the operating-system layer: the block
// devices of sysfs, the /dev/disk links, md arrays, and the tool's log file.
#include "mdconfig/dev_linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/compare.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/out_of_memory.h"
#include "mdconfig/programs.h"
#include "mdconfig/uuid_text.h"
#include "runtime/fd.h"

namespace {

// The open enumeration of /sys/block.
DirPtr g_sys_block;

std::string SysPath(const device* d, const char* leaf) {
  return std::string(kSysBlockDir) + "/" + TextShown(d->basename) + "/" + leaf;
}

enum class SysRead { kOk, kOpen };

// The text of a sysfs file, at most kSysValueMax bytes. kOpen when it cannot
// be opened or read.
SysRead ReadSysValue(const std::string& path, std::string* text) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SysRead::kOpen;
  char buf[kSysValueMax];
  ssize_t n = ReadFull(fd.get(), buf, sizeof buf);
  if (n < 0) return SysRead::kOpen;
  text->assign(buf, static_cast<size_t>(n));
  return SysRead::kOk;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a decimal number as "%lld" does from *p on (blanks, a sign, digits)
// and moves *p past it. False when there are no digits or it does not fit.
bool ScanNumber(const char** p, int64_t* value) {
  const char* s = *p;
  while (IsBlank(*s)) s++;
  const char* digits = s + ((*s == '-' || *s == '+') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s, &end, 10);
  if (errno == ERANGE) return false;
  *value = v;
  *p = end;
  return true;
}

bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The names of a directory's entries other than "." and "..", in directory
// order; false when it cannot be opened.
bool ListDir(const char* dir, std::vector<std::string>* names) {
  DirPtr d(opendir(dir));
  if (!d) {
    mdmodel::ThrowIfNoMemory();
    return false;
  }
  while (struct dirent* e = readdir(d.get())) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  return true;
}

// True when the entry (links followed) is a block device node of that
// number; "Can't stat %s\n" on stdout when it cannot be examined.
bool NodeHasNumber(const std::string& path, int32_t major, int32_t minor) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    printf("Can't stat %s\n", path.c_str());
    return false;
  }
  return S_ISBLK(st.st_mode) && static_cast<int32_t>(major(st.st_rdev)) == major &&
         static_cast<int32_t>(minor(st.st_rdev)) == minor;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Kernel names become paths: '!' stands for '/' (cciss!c0d0).
std::string DevPathOfName(const std::string& name) {
  std::string path = "/dev/" + name;
  std::replace(path.begin(), path.end(), '!', '/');
  return path;
}

// Partition names of a disk in the kernel's order (sda2 before sda10).
bool ByPartitionOrder(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// ---- GetDeviceMajorMinor steps ------------------------------------------------------------------------

void ReadRemovable(device* d) {
  std::string path = SysPath(d, "removable");
  std::string text;
  int64_t value = 0;
  if (ReadSysValue(path, &text) != SysRead::kOk) {
    fprintf(stderr, "GetDeviceMajorMinor: Failed to open %s\n", path.c_str());
    d->flags |= DEV_ERROR;
  } else if (!ParseSysNumber(text, &value)) {
    fprintf(stderr, "GetDeviceMajorMinor: Failed to scan %s\n", path.c_str());
    d->flags |= DEV_ERROR;
  } else if (value != 0) {
    d->flags |= DEV_REMOVABLE;
  }
}

void ReadDeviceNumber(device* d) {
  std::string path = SysPath(d, "dev");
  std::string text;
  if (ReadSysValue(path, &text) != SysRead::kOk) {
    if (!(d->flags & DEV_REMOVABLE))
      fprintf(stderr, "GetDeviceMajorMinor: Failed to open %s\n", path.c_str());
    d->flags |= DEV_ERROR;
  } else if (!ParseSysMajorMinor(text, &d->major, &d->minor)) {
    fprintf(stderr, "GetDeviceMajorMinor: Failed to scan %s\n", path.c_str());
    d->flags |= DEV_ERROR;
  }
}

void ReadDeviceSize(device* d) {
  std::string path = SysPath(d, "size");
  std::string text;
  if (ReadSysValue(path, &text) != SysRead::kOk) {
    if (!(d->flags & DEV_REMOVABLE)) fprintf(stderr, "GetDeviceSize: Failed to open %s\n", path.c_str());
    d->flags |= DEV_ERROR;
  } else if (!ParseSysNumber(text, &d->nblocks)) {
    fprintf(stderr, "GetDeviceSize: Failed to scan %s\n", path.c_str());
    d->flags |= DEV_ERROR;
  }
}

// The partitions the kernel lists for a disk, then its partition table.
void ReadDiskPartitions(device* d) {
  std::string dir = std::string(kSysBlockDir) + "/" + TextShown(d->basename);
  std::vector<std::string> names;
  if (!ListDir(dir.c_str(), &names)) {
    fprintf(stderr, "CheckForPartitions: Failed to open %s\n", dir.c_str());
  } else {
    std::string base = TextShown(d->basename);
    std::vector<std::string> parts;
    for (const std::string& n : names) {
      if (n.size() > base.size() && StartsWith(n, base.c_str())) parts.push_back(n);
    }
    std::sort(parts.begin(), parts.end(), ByPartitionOrder);
    for (const std::string& n : parts) AddDevicePartition(d, DevPathOfName(n).c_str() + 5);
  }
  if (d->flags & DEV_REMOVABLE) return;
  UniqueFd fd(open(TextShown(d->path), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    fprintf(stderr, "GetPartitionTableDetails: Unable to open device %s to get the partition table\n",
            TextShown(d->path));
    d->flags |= DEV_ERROR;
    return;
  }
  GetPartitionTableDetails(d, fd.get(), 0, 0, 1);
}

// ---- md arrays
// ------------------------------------------------------------------------------------------------------

// One sysfs value of an md array: its text, or false after "<op>: Failed to
// open %s\n" with DEV_ERROR.
bool ReadMdValue(device* d, const char* leaf, const char* op, std::string* text) {
  std::string path = SysPath(d, leaf);
  if (ReadSysValue(path, text) == SysRead::kOk) return true;
  fprintf(stderr, "%s: Failed to open %s\n", op, path.c_str());
  d->flags |= DEV_ERROR;
  return false;
}

void MdScanFailed(device* d, const char* op, const char* leaf) {
  fprintf(stderr, "%s: Failed to scan %s\n", op, SysPath(d, leaf).c_str());
  d->flags |= DEV_ERROR;
}

void ReadMdSysfs(device* d, mddevice* md) {
  std::string text;
  std::string word;
  if (ReadMdValue(d, "md/level", "OSGetMDLevel", &text)) {
    if (ParseSysWord(text, &word)) {
      md->level = word;
    } else {
      md->level = "";
      MdScanFailed(d, "OSGetMDLevel", "md/level");
    }
  }
  if (ReadMdValue(d, "md/layout", "OSGetMDLayout", &text)) {
    if (!ParseSysWord(text, &word)) {
      MdScanFailed(d, "OSGetMDLayout", "md/layout");
    } else {
      md->layout = md->level && *md->level == "raid5" ? Raid5LayoutName(word) : word;
    }
  }
  int64_t value = 0;
  if (ReadMdValue(d, "md/chunk_size", "OSGetMDChunk_Size", &text)) {
    if (ParseSysNumber(text, &value) && FitsInt32(value / 1024)) {
      md->chunk_size = static_cast<int32_t>(value / 1024);
    } else {
      MdScanFailed(d, "OSGetMDChunk_Size", "md/chunk_size");
    }
  }
  if (ReadMdValue(d, "md/raid_disks", "OSGetMDRaid_Disks", &text)) {
    if (ParseSysNumber(text, &value) && FitsInt32(value)) {
      md->raid_disks = static_cast<int32_t>(value);
    } else {
      md->raid_disks = 0;
      MdScanFailed(d, "OSGetMDRaid_Disks", "md/raid_disks");
    }
  }
}

// The size of an open block device in bytes (the block layer's count); a
// regular file (an image standing in for a member) gives its length. False
// when neither is known.
bool MemberSize(int fd, uint64_t* size) {
  if (ioctl(fd, BLKGETSIZE64, size) == 0) return true;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  return false;
}

uint32_t Le32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One kind of md superblock and where it lies on a member of s sectors.
struct MdKind {
  const char* tag;       // in messages: v0, v1.0, ...
  const char* metadata;  // the metadata version text
  uint64_t (*sector)(uint64_t s);
};

constexpr MdKind kMdKinds[] = {
    {"v0", "0.90", [](uint64_t s) -> uint64_t { return (s & ~uint64_t{127}) - 128; }},
    {"v1.0", "1.0", [](uint64_t s) -> uint64_t { return (s - 16) & ~uint64_t{7}; }},
    {"v1.1", "1.1", [](uint64_t) -> uint64_t { return 0; }},
    {"v1.2", "1.2", [](uint64_t) -> uint64_t { return 8; }},
};

}  // namespace

// ---- sysfs values
// ---------------------------------------------------------------------------------------------------

bool ParseSysNumber(const std::string& text, int64_t* value) {
  std::string t = text.substr(0, text.find('\0'));
  const char* p = t.c_str();
  return ScanNumber(&p, value);
}

bool ParseSysMajorMinor(const std::string& text, int32_t* major, int32_t* minor) {
  std::string t = text.substr(0, text.find('\0'));
  const char* p = t.c_str();
  int64_t a = 0;
  int64_t b = 0;
  if (!ScanNumber(&p, &a) || *p++ != ':' || !ScanNumber(&p, &b) || !FitsInt32(a) || !FitsInt32(b))
    return false;
  *major = static_cast<int32_t>(a);
  *minor = static_cast<int32_t>(b);
  return true;
}

bool ParseSysWord(const std::string& text, std::string* word) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) start++;
  size_t end = start;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != '\0') end++;
  if (end == start) return false;
  *word = text.substr(start, end - start);
  return true;
}

std::string Raid5LayoutName(const std::string& word) {
  static const char* const kNames[] = {"left-asymmetric", "right-asymmetric", "left-symmetric",
                                       "right-symmetric"};
  int64_t n = 0;
  if (!ParseSysNumber(word, &n)) return word;
  if (n >= 0 && n <= 3) return kNames[n];
  fprintf(stderr, "Unknown layout value for RAID5: %lld\n", static_cast<long long>(n));
  return word;
}

// ---- Block devices
// ---------------------------------------------------------------------------------------------------

void OSSetDevEnt() {
  g_sys_block.reset(opendir(kSysBlockDir));
  if (g_sys_block) return;
  mdmodel::ThrowIfNoMemory();
  fprintf(stderr, "OSSetDevEnt: Failed to open %s \n", kSysBlockDir);
}

int OSGetDevEnt(device* d) {
  if (!g_sys_block) return 0;
  while (struct dirent* e = readdir(g_sys_block.get())) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || StartsWith(name, "ram") || StartsWith(name, "loop")) continue;
    d->path = DevPathOfName(name);
    d->basename = name;
    d->idname = "";
    d->diskpath = "";
    d->parttype.clear();
    d->flags = DEV_LISTED;
    return 1;
  }
  return 0;
}

void OSEndDevEnt() { g_sys_block.reset(); }

void GetDeviceMajorMinor(bmconfig* config, device* d) {
  ReadRemovable(d);
  ReadDeviceNumber(d);
  ReadDeviceSize(d);
  Text id = GetDeviceId(d->major, d->minor);
  d->idname = id ? *id : "";
  if (Text link = GetDevicePathLink(d->major, d->minor)) d->diskpath = std::move(link);
  if (config != nullptr) {
    partition* whole = FindPartition(config, TextOrNull(d->path));
    if (whole != nullptr && whole->dev == nullptr) whole->dev = d;
  }
  struct stat st;
  if (stat(SysPath(d, "device").c_str(), &st) == 0) {
    d->flags |= DEV_DISK;
  } else if (stat(SysPath(d, "md").c_str(), &st) == 0) {
    d->flags |= DEV_MD;
  }
  if (d->flags & DEV_DISK) ReadDiskPartitions(d);
  if (d->flags & DEV_HOLDER) GetDeviceSlaves(d);
  if (d->flags & DEV_MD) {
    GetDeviceSlaves(d);
    OSGetMDConfig(d);
  }
}

Text GetDeviceId(int32_t major, int32_t minor) {
  std::vector<std::string> names;
  if (!ListDir(kByIdDir, &names)) {
    fprintf(stderr, "GetDeviceId: Failed to open %s \n", kByIdDir);
    return Text();
  }
  for (const std::string& n : names) {
    if (StartsWith(n, "edd-") || StartsWith(n, "dm-name-")) continue;
    if (!NodeHasNumber(std::string(kByIdDir) + "/" + n, major, minor)) continue;
    size_t underscore = n.rfind('_');
    if (underscore != std::string::npos) return n.substr(underscore + 1);
  }
  return Text();
}

Text GetDevicePathLink(int32_t major, int32_t minor) {
  std::vector<std::string> names;
  if (!ListDir(kByPathDir, &names)) return Text();
  Text last;
  for (const std::string& n : names) {
    if (NodeHasNumber(std::string(kByPathDir) + "/" + n, major, minor)) last = n;
  }
  return last;
}

void GetDeviceSlaves(device* d) {
  std::string dir = SysPath(d, "slaves");
  std::vector<std::string> names;
  if (!ListDir(dir.c_str(), &names)) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) AddDeviceSlave(d, dir.c_str(), n.c_str());
}

Text OSIdToDevName(bmconfig*, const char* id) {
  if (id == nullptr || *id == '\0') return Text();
  std::vector<std::string> names;
  if (!ListDir(kByIdDir, &names)) {
    fprintf(stderr, "OSIdToDevName: Unable to popen(%s)\n", kByIdDir);
    return Text();
  }
  size_t idlen = strlen(id);
  const std::string* first = nullptr;
  for (const std::string& n : names) {
    if (n.size() < idlen || n.compare(n.size() - idlen, idlen, id) != 0) continue;
    if (first == nullptr || n < *first) first = &n;
  }
  std::string link = std::string(kByIdDir) + "/" + (first != nullptr ? *first : "*" + std::string(id));
  char target[PATH_MAX];
  ssize_t n = first != nullptr ? readlink(link.c_str(), target, sizeof target - 1) : -1;
  if (n < 0) {
    fprintf(stderr, "OSIdToDevName: Unable to readlink(%s)\n", link.c_str());
    return Text();
  }
  std::string t(target, static_cast<size_t>(n));
  size_t slash = t.rfind('/');
  if (slash == std::string::npos) {
    fprintf(stderr, "Unexpected link format '%s'\n", t.c_str());
    return Text();
  }
  return "/dev/" + t.substr(slash + 1);
}

// ---- md arrays
// --------------------------------------------------------------------------------------------------------------

void OSGetMDConfig(device* d) {
  std::unique_ptr<mddevice> fresh = AllocMDDevice();
  if (fresh == nullptr) return;
  d->md = std::move(fresh);
  mddevice* md = d->md.get();
  ReadMdSysfs(d, md);
  if (d->md_members.empty()) {
    d->flags |= DEV_ERROR;
    return;
  }
  const char* member = TextShown(d->md_members.front()->path);
  UniqueFd fd(open(member, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    fprintf(stderr, "OSGetMDUUID: Failed to open slave %s\n", member);
    d->flags |= DEV_ERROR;
    return;
  }
  uint64_t size = 0;
  if (!MemberSize(fd.get(), &size)) {
    fprintf(stderr, "OSGetMDUUID: Failed to get the size of slave %s\n", member);
    d->flags |= DEV_ERROR;
    return;
  }
  ioctl(fd.get(), BLKFLSBUF, 0);  // read what is on the disk, not stale buffers
  if (size < kMdMinMemberBytes) {
    fprintf(stderr, "OSGetMDUUID: Size of %s is too small for an MD device\n", member);
    d->flags |= DEV_ERROR;
    return;
  }
  ReadMDSuperblock(md, fd.get(), size, member);
}

void ReadMDSuperblock(mddevice* md, int fd, uint64_t size, const char* member) {
  if (size < kMdMinMemberBytes) return;
  uint64_t sectors = size / 512;
  for (const MdKind& kind : kMdKinds) {
    uint64_t offset = kind.sector(sectors) * 512;
    if (offset > static_cast<uint64_t>(INT64_MAX) || lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      fprintf(stderr, "OSGetMDUUID: Failed to seek to %s superblock offset on %s\n", kind.tag, member);
      continue;
    }
    uint8_t sb[4096];
    if (ReadFull(fd, sb, sizeof sb) != static_cast<ssize_t>(sizeof sb)) {
      fprintf(stderr, "OSGetMDUUID: Failed to read %s superblock on %s\n", kind.tag, member);
      continue;
    }
    if (Le32At(sb) != kMdMagic) continue;
    md->metadata = kind.metadata;
    if (strcmp(kind.tag, "v0") == 0) {
      md->sb1 = 0;
      md->name = "";
      // The set UUID is split: word 0 at 20, words 1-3 at 52.
      memcpy(md->uuid.data(), sb + 20, 4);
      memcpy(md->uuid.data() + 4, sb + 52, 12);
    } else {
      md->sb1 = 1;
      md->name = std::string(reinterpret_cast<const char*>(sb + 32),
                             strnlen(reinterpret_cast<const char*>(sb + 32), 32));
      memcpy(md->uuid.data(), sb + 16, 16);
    }
    return;
  }
}

// ---- Apply
// ----------------------------------------------------------------------------------------------------------------------

bool DeviceDryRun(const device* d) { return d->owner != nullptr && d->owner->dry_run != 0; }

int OSApplyDeviceConfig(device* d) {
  if (d == nullptr) return 0;
  if (d->flags & DEV_IN_PLACE) {
    fprintf(stderr, "OSApplyDeviceConfig: device %s already configured\n", TextShown(d->path));
    OSLogMessage("%s %d: device %s is already configured", "dev_linux", 699, TextShown(d->path));
    return 0;
  }
  if (d->flags & DEV_DISK) return OSApplyPartitionTable(d);
  if (d->flags & DEV_MD) return OSApplyMDDeviceConfig(d);
  return 0;
}

namespace {

// Shows the command on stderr and, unless in dry-run, logs it and runs it
// with its standard output on stderr. The exit code (0 in dry-run).
int RunMdadm(const device* d, const std::vector<std::string>& words, const std::string& shown, int line) {
  return mdmodel::RunApplyCommand(DeviceDryRun(d), words, shown,
                                  "dev_linux " + std::to_string(line) + ": " + shown);
}

}  // namespace

int OSApplyMDDeviceConfig(device* d) {
  if (d->flags & DEV_IN_PLACE) {
    fprintf(stderr, "OSApplyMDDeviceConfig: device %s already configured\n", TextShown(d->path));
    return 0;
  }
  if (d->md == nullptr) {
    fputs("OSApplyMDDeviceConfig: No MD config data present!\n", stderr);
    return 0;
  }
  const mddevice& md = *d->md;
  std::string path = TextShown(d->path);
  // Names that mdadm would take for options: nothing is run for the array.
  if (mdmodel::RefuseOptionWord("OSApplyMDDeviceConfig", "device path", path.c_str())) return -1;
  for (const partition* p : d->md_members) {
    if (mdmodel::RefuseOptionWord("OSApplyMDDeviceConfig", "member path", TextOrNull(p->path))) return -1;
  }
  // The exit code of the stop is not looked at: the array may not run.
  RunMdadm(d, {"mdadm", "-S", path}, "mdadm -S " + path, 741);

  std::vector<std::string> chunk;
  if (md.chunk_size != 0) chunk = {"--chunk", std::to_string(md.chunk_size)};
  std::vector<std::string> layout;
  if (md.layout && !StartsWith(*md.layout, "0")) layout = {"--layout", *md.layout};
  std::vector<std::string> name;
  if (!TextEmpty(md.name)) name = {"--name", *md.name};
  for (partition* p : d->md_members) OSApplyPartitionConfig(p);

  std::string metadata = md.metadata ? *md.metadata : "";
  std::string uuid = md.sb1 != 0 ? UuidToMd1Text(md.uuid) : UuidToMd0Text(md.uuid);
  std::string level = md.level ? *md.level : "";
  std::vector<std::string> words = {"mdadm", "--create", path, "-R"};
  words.insert(words.end(), chunk.begin(), chunk.end());
  words.push_back("--metadata=" + metadata);
  words.push_back("--uuid=" + uuid);
  words.push_back("--level=" + level);
  words.push_back("--raid-devices=" + std::to_string(md.raid_disks));
  words.insert(words.end(), layout.begin(), layout.end());
  words.insert(words.end(), name.begin(), name.end());
  std::string shown = "mdadm --create " + path + " -R " + mdmodel::JoinWords(chunk) +
                      " --metadata=" + metadata + " --uuid=" + uuid + " --level=" + level +
                      " --raid-devices=" + std::to_string(md.raid_disks) + " " + mdmodel::JoinWords(layout) +
                      " " + mdmodel::JoinWords(name) + " ";
  for (partition* p : d->md_members) {
    words.push_back(TextShown(p->path));
    shown += std::string(TextShown(p->path)) + " ";
  }
  // As with the stop, mdadm's exit code is not looked at: the array counts
  // as in place either way.
  RunMdadm(d, words, shown, 784);
  d->flags |= DEV_IN_PLACE;
  return 0;
}

// ---- Utilities
// -------------------------------------------------------------------------------------------------------------------

namespace {

// The tool's log, kept open from its first line on.
UniqueFd g_tool_log;

// The descriptor of the tool's log: the file made by this process, as long
// as kBmLogPath still names it; otherwise (the first line of the run, or the
// file was removed since) a new file made at that fixed name in /tmp,
// whatever was planted there removed first. -1 when it cannot be made.
int ToolLogDescriptor() {
  if (g_tool_log && NamesFile(kBmLogPath, g_tool_log.get())) return g_tool_log.get();
  g_tool_log = CreateFresh(kBmLogPath, 0644);
  if (g_tool_log) fcntl(g_tool_log.get(), F_SETFL, O_APPEND);
  return g_tool_log.get();
}

}  // namespace

void SkipLine(FILE* file) {
  int c;
  while ((c = getc(file)) != EOF && c != '\n') {
  }
}

int OSLogMessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.back() = '\n';
  }
  va_end(again);
  if (n < 0) return 0;
  int fd = ToolLogDescriptor();
  if (fd < 0) return 0;
  WriteAll(fd, text);
  return 1;
}

int OSDeviceGetMajMinByName(const char* path, int32_t* major, int32_t* minor) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    fprintf(stderr, "OSDeviceGetMajMinByName: Can't stat() %s\n", path != nullptr ? path : "(null)");
    return -1;
  }
  *major = static_cast<int32_t>(major(st.st_rdev));
  *minor = static_cast<int32_t>(minor(st.st_rdev));
  return 0;
}
