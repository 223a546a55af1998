// The file-system side of the operating-system layer: the type table, the
// walks over the mount table, fstab and the active swap areas, the dispatch
// to the probes and makers, and mounting under a target root.
#include "mdconfig/filesys_linux.h"

#include <fcntl.h>
#include <mntent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mdconfig/oslayer.h"
#include "mdconfig/out_of_memory.h"
#include "mdconfig/programs.h"
#include "mdconfig/uuid_text.h"
#include "runtime/fd.h"
#include "runtime/process.h"

namespace {

constexpr const char* kModule = "filesys_linux";

// Closes a table opened with setmntent.
struct MntentCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a setmntent that failed never
  // leads to endmntent(NULL).
  void operator()(FILE* f) const { endmntent(f); }
};
using MntentPtr = std::unique_ptr<FILE, MntentCloser>;

// The open walks.
MntentPtr g_mtab;
// This walk needs g_blkid as well: OSSetFstabEnt leaves either both set or both null, so a
// non-null g_fstab means that the cache can be used.
MntentPtr g_fstab;
// A raw handle with no owner object; OSEndFstabEnt has to run after the walk to give it back.
blkid_cache g_blkid = nullptr;
FilePtr g_swaps;

// Fills the fields every table gives.
void FillFromMntent(const mntent* e, filesystem* fs) {
  fs->device_path = e->mnt_fsname;
  fs->mount_path = e->mnt_dir;
  fs->options = e->mnt_opts;
  fs->type = e->mnt_type;
  fs->magic = GetFilesystemMagic(e->mnt_type);
}

// True when the path has a ".." component.
bool HasDotDot(const std::string& path) {
  // Takes the path one component at a time, with pos at the start of a component and slash at its
  // end. For "/a/../b" the pieces are "" (0 to 0), "a" (1 to 2) and ".." (3 to 5), which answers
  // true.
  size_t pos = 0;
  // The bound includes size() so that the component after a last slash is looked at too; compare
  // accepts a position equal to the size, but throws beyond it.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    // Only a whole component counts: "..b" and "..." are ordinary names and pass.
    if (path.compare(pos, slash - pos, "..") == 0 && slash - pos == 2) return true;
    pos = slash + 1;
  }
  return false;
}

// The target root and mount path of a mount or unmount, checked: a root
// directory must be set, and the mount path must be absolute without ".."
// so that it stays below the root. False after a message naming `op`.
bool MountTarget(const char* op, const bmconfig* config, const filesystem* fs) {
  // Without a root the target would be the bare mount path, which is a directory of the running
  // system.
  if (config == nullptr || TextEmpty(config->root)) {
    fprintf(stderr, "%s: no target root directory is set for %s\n", op, TextShown(fs->mount_path));
    return false;
  }
  // The emptiness test has to come first, because the next two dereference the text and read its
  // first character. The path "none" of a swap record fails here, having no leading slash.
  if (TextEmpty(fs->mount_path) || (*fs->mount_path)[0] != '/' || HasDotDot(*fs->mount_path)) {
    fprintf(stderr, "%s: mount path %s does not lie below the target root\n", op, TextShown(fs->mount_path));
    return false;
  }
  return true;
}

}  // namespace

// ---- The type table -----------------------------------------------------------------------

const std::vector<FsType>& FilesystemTypes() {
  // Static, so the row pointers that FindFsTypeByName hands out stay valid after the call. Row
  // order counts where a magic number is shared: the three ext rows have one number, and vfat and
  // none both have 0.
  static const std::vector<FsType> kTypes = {
      {"ext2", kExt2Magic, true, Ext2GetInfo, Ext2ApplyConfig},
      {"ext3", kExt2Magic, true, Ext2GetInfo, Ext2ApplyConfig},
      {"ext4", kExt2Magic, true, Ext2GetInfo, Ext2ApplyConfig},
      {"hpfs", 0xF995E849, false, nullptr, nullptr},
      {"reiserfs", 0x52654973, true, ReiserfsGetInfo, ReiserfsApplyConfig},
      {"xfs", kXfsMagic, true, XfsGetInfo, XfsApplyConfig},
      {"vfat", 0, true, VfatGetInfo, VfatApplyConfig},
      {"swap", kSwapMagic, false, SwapGetInfo, SwapApplyConfig},
      {"none", 0, false, nullptr, nullptr},
  };
  return kTypes;
}

// The comparison is exact and case-sensitive, and the pointer refers to the shared table, so
// callers must not free it.
const FsType* FindFsTypeByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const FsType& t : FilesystemTypes()) {
    if (strcmp(t.name, name) == 0) return &t;
  }
  return nullptr;
}

uint32_t GetFilesystemMagic(const char* name) {
  const FsType* t = FindFsTypeByName(name);
  return t != nullptr ? t->magic : kUnknownFsMagic;
}

// ---- Table readers -------------------------------------------------------------------------------

bool ReadTableLine(FILE* table, std::string* line) {
  line->clear();
  // An int, not a char, so that EOF stays distinct from a byte of value 0xFF.
  int c;
  // Tells an empty line (true with empty text) from the end of the table (false). A last line
  // without a newline still counts as a line.
  bool any = false;
  while ((c = getc(table)) != EOF) {
    any = true;
    if (c == '\n') break;
    // Bytes past the limit are still consumed, so the next call starts at a real line start and
    // not in the middle of an overlong line.
    if (line->size() < kTableLineMax) line->push_back(static_cast<char>(c));
  }
  return any;
}

std::vector<std::string> TableWords(const std::string& line, size_t max_words) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  std::vector<std::string> words;
  size_t i = 0;
  // Once max_words is reached the rest of the line is dropped, not joined to the last word.
  while (i < line.size() && words.size() < max_words) {
    while (i < line.size() && blank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) i++;
    // Both scans stop at the same place only when blanks end the line, so no empty word is stored:
    // " a  b " gives "a" and "b".
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

FilePtr OpenTable(const char* path, const char* op, int headings) {
  // The "e" opens the file close-on-exec, so that programs started during a walk do not inherit
  // it.
  FilePtr f(fopen(path, "re"));
  if (!f) {
    mdmodel::ThrowIfNoMemory();
    fprintf(stderr, "%s: Failed to open %s \n", op, path);
    return f;
  }
  std::string heading;
  // A table shorter than its headings is no error here; the first read of an entry then reports
  // the end.
  for (int i = 0; i < headings; i++) ReadTableLine(f.get(), &heading);
  return f;
}

int ReadMnttabEntry(FILE* table, filesystem* fs) {
  const mntent* e = getmntent(table);
  if (e == nullptr) return 0;
  // Tested before anything is filled, so a passed-over entry leaves the record untouched.
  if (strcmp(e->mnt_type, "rootfs") == 0) return 2;
  FillFromMntent(e, fs);
  if (strstr(e->mnt_fsname, "/dev/disk/") != nullptr) {
    // When the link cannot be resolved, the record keeps the name from the table.
    if (Text real = CanonicalPath(e->mnt_fsname)) fs->device_path = std::move(real);
  }
  fs->flags |= FS_MOUNTED;
  return 1;
}

int ReadFstabEntry(FILE* table, blkid_cache cache, filesystem* fs) {
  const mntent* e = getmntent(table);
  if (e == nullptr) return 0;
  // A pseudo file system (proc, tmpfs, ...: no device path) or a device
  // that is not there: passed over, the entries after it still count.
  std::unique_ptr<char, decltype(&free)> dev(blkid_get_devname(cache, e->mnt_fsname, nullptr), free);
  // For a plain name that is no LABEL= or UUID= form, blkid_get_devname returns a copy of the name
  // itself, so "proc" comes back non-null and only the test for a leading '/' sorts it out.
  if (dev == nullptr || dev.get()[0] != '/') return 2;
  Text real = CanonicalPath(dev.get());
  if (!real) return 2;
  FillFromMntent(e, fs);
  // Must follow FillFromMntent, which has just stored the unresolved fstab name in this field.
  fs->device_path = std::move(real);
  fs->flags |= FS_FSTAB;
  return 1;
}

int ReadSwapsEntry(FILE* table, filesystem* fs) {
  std::string line;
  if (!ReadTableLine(table, &line)) return 0;
  std::vector<std::string> words = TableWords(line);
  if (words.size() < 3) return 0;
  // A swap file has no partition to rebuild it on.
  if (words[1] != "partition") return 2;
  fs->mount_path = "none";
  fs->device_path = words[0];
  fs->options = "";
  fs->type = "swap";
  fs->magic = kSwapMagic;
  fs->flags |= FS_SWAP;
  return 1;
}

// ---- Walks ---------------------------------------------------------------------------------

void OSSetMnttabEnt() {
  g_mtab.reset(setmntent(kMtabPath, "re"));
  if (g_mtab) return;
  mdmodel::ThrowIfNoMemory();
  fprintf(stderr, "OSSetMnttabEnt: Failed to open %s \n", kMtabPath);
}

// With no open table the answer is 0, so a failed open shows up as a walk without entries.
int OSGetMnttabEnt(filesystem* fs) { return g_mtab ? ReadMnttabEntry(g_mtab.get(), fs) : 0; }

void OSEndMnttabEnt() { g_mtab.reset(); }

void OSSetFstabEnt() {
  g_fstab.reset(setmntent(kFstabPath, "re"));
  if (!g_fstab) {
    mdmodel::ThrowIfNoMemory();
    fprintf(stderr, "OSSetFstabEnt: Failed to open %s \n", kFstabPath);
    return;
  }
  if (blkid_get_cache(&g_blkid, nullptr) != 0) {
    fprintf(stderr, "OSSetFstabEnt: Failed to get the blkid cache\n");
    g_blkid = nullptr;
    // Closing the table too makes OSGetFstabEnt answer 0, so ReadFstabEntry never runs without a
    // cache.
    g_fstab.reset();
  }
}

int OSGetFstabEnt(filesystem* fs) { return g_fstab ? ReadFstabEntry(g_fstab.get(), g_blkid, fs) : 0; }

void OSEndFstabEnt() {
  g_fstab.reset();
  if (g_blkid != nullptr) blkid_put_cache(g_blkid);
  // Cleared so that a second call does not release the same cache twice.
  g_blkid = nullptr;
}

void OSSetSwaptabEnt() { g_swaps = OpenTable(kProcSwapsPath, "OSSetSwaptabEnt", 1); }

int OSGetSwaptabEnt(filesystem* fs) { return g_swaps ? ReadSwapsEntry(g_swaps.get(), fs) : 0; }

void OSEndSwaptabEnt() { g_swaps.reset(); }

// ---- Dispatch ----------------------------------------------------------------------------------

void OSGetFilesystemInfo(filesystem* fs) {
  const char* name = TextOrNull(fs->type);
  if (name == nullptr) return;
  for (const FsType& t : FilesystemTypes()) {
    // Matched by name because magic numbers are shared between rows. A type without a probe, such
    // as hpfs, leaves the record as it is.
    if (strcmp(t.name, name) == 0 && t.probe != nullptr) {
      t.probe(fs);
      return;
    }
  }
}

int OSApplyFilesystemConfig(filesystem* fs) {
  // The magic number picks the maker and the type name must then agree with it. For an ext4 record
  // the first match is the ext2 row, while the name finds the ext4 row; both have Ext2ApplyConfig,
  // so the record is made and its type stays "ext4".
  const FsType* by_magic = nullptr;
  for (const FsType& t : FilesystemTypes()) {
    if (t.magic == fs->magic && t.make != nullptr) {
      by_magic = &t;
      break;
    }
  }
  // A magic number whose rows all lack a maker, such as that of hpfs, means there is nothing to
  // make.
  if (by_magic == nullptr) return 0;
  // The type name becomes the program name (mkfs.<type>): it must be a type
  // of the table made by the same maker. A record of type "none" (magic 0,
  // as vfat) is left alone.
  const FsType* named = FindFsTypeByName(TextOrNull(fs->type));
  if (named == nullptr || named->make != by_magic->make) {
    // Stays silent for a known type without a maker; an unknown name, or one belonging to a
    // different maker, is reported.
    if (named == nullptr || named->make != nullptr) {
      fprintf(stderr, "OSApplyFilesystemConfig: type %s does not go with magic %x on %s; not made\n",
              TextShown(fs->type), fs->magic, TextShown(fs->mount_path));
    }
    return 0;
  }
  // Every maker and relabeller takes the partition as a name.
  if (mdmodel::RefuseOptionWord("OSApplyFilesystemConfig", "partition path", FsPartitionPath(fs))) return -1;
  return by_magic->make(fs);
}

// ---- Mount and unmount -------------------------------------------------------------------------

int OSMountFilesystem(bmconfig* config, filesystem* fs) {
  const FsType* t = FindFsTypeByName(TextOrNull(fs->type));
  if (t == nullptr || !t->mountable || fs->part == nullptr) return 0;
  // FS_TOOL_MOUNT marks mounts made by this function, unlike FS_MOUNTED, which comes from the
  // mount table.
  if (fs->flags & FS_TOOL_MOUNT) {
    OSLogMessage("%s %d: Filesystem %s is already mounted", kModule, 281, TextShown(fs->mount_path));
    fprintf(stderr, "Filesystem %s is already mounted\n", TextShown(fs->mount_path));
    return 0;
  }
  if (!MountTarget("OSMountFilesystem", config, fs)) return -1;
  if (mdmodel::RefuseOptionWord("OSMountFilesystem", "partition path", TextOrNull(fs->part->path))) return -1;
  std::vector<std::string> words = {"mount"};
  std::string shown = "mount";
  if (!TextEmpty(fs->options)) {
    // The options form one argument word after -o, so blanks inside them do not split into further
    // arguments.
    words.insert(words.end(), {"-o", *fs->options});
    shown += " -o " + *fs->options;
  }
  std::string part = TextShown(fs->part->path);
  // Plain joining works because MountTarget has required a leading '/': root "/mnt" and path
  // "/usr" give "/mnt/usr".
  std::string target = *config->root + *fs->mount_path;
  words.insert(words.end(), {"-t", t->name, part, target});
  shown += std::string(" -t ") + t->name + " " + part + " " + target;
  char logged[4096];
  // A long command is cut to fit the log buffer; the words that are run are not affected.
  snprintf(logged, sizeof logged, "%s %d: Mounting fs with command:\n%s", kModule, 296, shown.c_str());
  int rc = mdmodel::RunApplyCommand(config->dry_run != 0, words, shown, logged);
  if (rc == 0) fs->flags |= FS_TOOL_MOUNT;
  return rc;
}

int OSUnmountFilesystem(bmconfig* config, filesystem* fs) {
  // Only what OSMountFilesystem mounted is unmounted; a file system that was mounted otherwise is
  // left alone.
  if (!(fs->flags & FS_TOOL_MOUNT)) return 0;
  if (!MountTarget("OSUnmountFilesystem", config, fs)) return -1;
  // The extra slash gives "/mnt//usr", which names the same directory as the "/mnt/usr" used for
  // mounting.
  std::string target = *config->root + "/" + *fs->mount_path;
  std::string shown = "umount " + target;
  int rc = mdmodel::RunApplyCommand(config->dry_run != 0, {"umount", target}, shown,
                                    std::string(kModule) + " 318: " + shown);
  // After a failed umount the flag stays, so a later call tries again.
  if (rc == 0) fs->flags &= ~FS_TOOL_MOUNT;
  return rc;
}

// ---- Shared by the probes and makers -----------------------------------------------------------

bool FilesystemDryRun(const filesystem* fs) { return fs->owner != nullptr && fs->owner->dry_run != 0; }

const char* FsPartitionPath(const filesystem* fs) {
  return fs->part != nullptr ? TextOrNull(fs->part->path) : nullptr;
}

const char* AnnounceMaker(const filesystem* fs, const char* type, bool newline, const char* module,
                          int line) {
  const char* part = FsPartitionPath(fs);
  // The placeholder is for the messages only; the caller gets the real NULL and has to test for
  // it.
  const char* shown = part != nullptr ? part : "(null)";
  fprintf(stderr, "Applying %s to %s on %s%s", type, TextShown(fs->mount_path), shown, newline ? "\n" : "");
  if (module != nullptr) {
    OSLogMessage("%s %d: Applying %s to %s on %s", module, line, type, TextShown(fs->mount_path), shown);
  }
  return part;
}

const char* FsDevicePath(const filesystem* fs) {
  const char* part = FsPartitionPath(fs);
  return part != nullptr ? part : TextOrNull(fs->device_path);
}

// Low byte first: 0x53 at 56 and 0xEF at 57 give 0xEF53, which is kExt2Magic.
uint32_t Ext2BlockMagic(const uint8_t* block) { return uint32_t{block[56]} | uint32_t{block[57]} << 8; }

// High byte first, so the bytes 58 46 53 42 (hex) give kXfsMagic. Each byte is widened before its
// shift, which keeps the shift by 24 unsigned.
uint32_t XfsBlockMagic(const uint8_t* block) {
  return uint32_t{block[0]} << 24 | uint32_t{block[1]} << 16 | uint32_t{block[2]} << 8 | uint32_t{block[3]};
}

void TakeIdentity(const SuperblockLayout& layout, const uint8_t* block, filesystem* fs) {
  memcpy(fs->uuid.data(), block + layout.uuid_at, fs->uuid.size());
  const char* label = reinterpret_cast<const char*>(block + layout.label_at);
  // A name that fills its whole field has no NUL after it, so the length is limited to label_len;
  // for xfs that is 12 bytes.
  fs->volname.assign(label, strnlen(label, layout.label_len));
}

bool ReadSuperblock(const char* path, const SuperblockLayout& layout, std::vector<uint8_t>* block) {
  // A NULL path takes the same way out as a failed open.
  UniqueFd fd(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1);
  if (!fd) {
    fprintf(stderr, "Cannot open %s to get FS info\n", path != nullptr ? path : "(null)");
    return false;
  }
  block->assign(layout.length, 0);
  ssize_t n = pread(fd.get(), block->data(), block->size(), static_cast<off_t>(layout.offset));
  // A short read counts as a failure too, so on success the parsers can rely on all layout.length
  // bytes. A partition of 1024 bytes read with kExt2Layout gives 0 bytes and fails.
  if (n != static_cast<ssize_t>(block->size())) {
    fprintf(stderr, "Cannot read %s to get FS info\n", path);
    return false;
  }
  return true;
}

IdentityOptions MakeIdentityOptions(const filesystem* fs, const char* label_flag, const char* uuid_flag) {
  IdentityOptions o;
  if (!fs->volname.empty()) {
    // The words hold the raw value, as no shell parses them; only the shown text is quoted. A name
    // with a blank in it thus stays one argument.
    o.words.insert(o.words.end(), {label_flag, fs->volname});
    o.label_shown = std::string(label_flag) + " " + ShellQuote(fs->volname.c_str());
  }
  if (!UuidIsNull(fs->uuid)) {
    std::string uuid = UuidToGuidText(fs->uuid);
    o.words.insert(o.words.end(), {uuid_flag, uuid});
    o.uuid_shown = std::string(uuid_flag) + " " + ShellQuote(uuid.c_str());
  }
  return o;
}
