// The partition and LVM side of the operating-system layer: the kernel's
// partition list, the device-mapper volumes, the LVM display commands, and
// the apply steps that re-create physical volumes, volume groups and logical
// volumes.
#include "mdconfig/vg_linux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mdconfig/dev_linux.h"
#include "mdconfig/filesys_linux.h"
#include "mdconfig/node_paths.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/out_of_memory.h"
#include "mdconfig/programs.h"
#include "runtime/fd.h"

namespace {

// Walks partitions, mapper entries and LVM volumes as open, next and close calls, and re-creates
// LVM volumes by running commands. Each walk keeps its position in file-level state, so its OSSet
// call must come before its OSGet calls. Display output passes from OpenDisplay through
// DisplayReader into label and value pairs, which the Fill functions convert. The apply side goes
// from a partition to its logical volume and on to the volume group, which makes its member
// physical volumes before its metadata is restored; Take carries the first failure back.
constexpr const char* kModule = "vg_linux";

using Fields = std::vector<std::pair<std::string, std::string>>;

// NUL is not blank, so the pointer loops in ScanInt and ParseDisplaySize stop at the end of a C
// string.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// For an empty or all-blank text both ends meet at s.size(), and the result is empty.
std::string Trim(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && IsBlank(s[a])) a++;
  size_t b = s.size();
  while (b > a && IsBlank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

// A search by rfind that starts at position 0 can match only there, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A decimal number at the start of text, as "%d" reads it (blanks, sign,
// digits; what follows is ignored). False without digits or beyond 32 bits.
bool ScanInt(const std::string& text, int32_t* value) {
  const char* s = text.c_str();
  while (IsBlank(*s)) s++;
  const char* digits = s + ((*s == '-' || *s == '+') ? 1 : 0);
  // strtoll returns 0 for a text without digits; this check tells "abc" from "0".
  if (*digits < '0' || *digits > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure here.
  errno = 0;
  long long v = strtoll(s, nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// An unsigned decimal word, whole.
bool ScanU64Word(const std::string& word, uint64_t* value) {
  // strtoull by itself would skip blanks and accept a sign, turning "-1" into the largest value;
  // asking for a digit first rules out both.
  if (word.empty() || word[0] < '0' || word[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(word.c_str(), &end, 10);
  // The word must end where the number ends: "1024x" is refused here, while ScanInt would read
  // 1024 from it.
  if (errno == ERANGE || *end != '\0') return false;
  *value = v;
  return true;
}

// Sets the text field from the first field whose label starts with `label`.
void TakeText(const std::string& label, const std::string& value, const char* want, Text* field) {
  // Each matching field assigns, so if two labels of a record share the prefix, the later value
  // stays.
  if (StartsWith(label, want)) *field = value;
}

// ---- The open walks ------------------------------------------------------------------------------

FilePtr g_partitions;
DirPtr g_mapper;
// One slot for each display command, indexed by its LvmDisplay value, so the three walks can be
// open side by side. A null slot means there is no output to read.
std::unique_ptr<DisplayReader> g_display[3];

// Runs a display command of /sbin, else of /usr/sbin, and keeps its output.
void OpenDisplay(LvmDisplay which, const char* name, int column) {
  // Silences LVM's warnings about file descriptors inherited from the calling process. It has to
  // be set before the command starts, since a child gets its environment at that moment.
  setenv("LVM_SUPPRESS_FD_WARNINGS", "y", 1);
  std::unique_ptr<DisplayReader>& slot = g_display[static_cast<int>(which)];
  // Drops the output of an earlier walk first: if a step below fails, the slot stays null and the
  // next read ends at once instead of returning old records.
  slot.reset();
  std::string program;
  // The program is chosen by absolute path, so PATH has no influence on it.
  for (const char* dir : {"/sbin/", "/usr/sbin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) {
      program = path;
      break;
    }
  }
  if (program.empty()) {
    fprintf(stderr, "Unable to find %s command\n", name);
    return;
  }
  std::string text;
  // Empties the stdio buffers before the program starts, so that earlier messages stay ahead of
  // anything it writes.
  fflush(stdout);
  fflush(stderr);
  // Output that arrived together with a -1 is still parsed; the walk is given up only when there
  // is no text at all.
  if (mdmodel::RunProgram({program}, -1, -1, -1, &text) == -1 && text.empty()) {
    fprintf(stderr, "Unable to run %s\n", program.c_str());
    return;
  }
  slot = std::make_unique<DisplayReader>(std::move(text), column);
}

bool NextDisplayRecord(LvmDisplay which, Fields* fields) {
  std::unique_ptr<DisplayReader>& slot = g_display[static_cast<int>(which)];
  // A walk that was not opened, or whose command could not be run, reads as an empty list.
  return slot != nullptr && slot->NextRecord(fields);
}

void CloseDisplay(LvmDisplay which) { g_display[static_cast<int>(which)].reset(); }

// ---- Apply ------------------------------------------------------------------------------------

bool PartitionDryRun(const partition* p) { return p->owner != nullptr && p->owner->dry_run != 0; }

// Shows an LVM command and, unless in dry-run, logs it and runs it; a
// failure is reported. The exit code: the apply steps go on either way.
int RunLvm(bool dry, const std::vector<std::string>& words, const std::string& shown, int line) {
  return mdmodel::RunCheckedApplyCommand(
      dry, words, shown, std::string(kModule) + " " + std::to_string(line) + ": " + shown, kModule, line);
}

// The result of a step: its first failure.
void Take(int* result, int status) {
  if (*result == 0) *result = status;
}

// A physical volume's device path, as pvremove and pvcreate take it.
bool IsPvName(const Text& name) {
  // The leading slash also keeps the name from being read as a command option.
  if (TextEmpty(name) || (*name)[0] != '/') return false;
  for (char c : *name) {
    // Plain char may be signed; without the cast, bytes from 0x80 up, as in UTF-8 names, would
    // compare as negative and be refused like control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// ---- The kernel's partition list -----------------------------------------------------------------

bool ParsePartitionLine(bmconfig* config, const std::string& line, partition* p) {
  std::vector<std::string> words = TableWords(line, 4);
  int32_t major = 0;
  int32_t minor = 0;
  uint64_t blocks = 0;
  // All checks come before the first write to *p, so a refused line leaves the record as it was.
  // The limit on blocks keeps the doubling below from wrapping around 64 bits.
  if (words.size() < 4 || !ScanInt(words[0], &major) || !ScanInt(words[1], &minor) ||
      !ScanU64Word(words[2], &blocks) || blocks > UINT64_MAX / 2) {
    return false;
  }
  p->path = "/dev/" + words[3];
  p->flags |= PART_LISTED;
  p->major = major;
  p->minor = minor;
  p->nsectors = blocks * 2;
  // Without a description the device stays null, a case that OSApplyPartitionConfig reports.
  p->dev = config != nullptr ? FindDeviceByPath(config, p->path->c_str()) : nullptr;
  return true;
}

void OSSetPartEnt() { g_partitions = OpenTable(kProcPartitionsPath, "OSSetPartEnt", 2); }

int OSGetPartEnt(bmconfig* config, partition* p) {
  std::string line;
  // A walk that is not open, the end of the table and a line that does not parse all answer 0.
  if (!g_partitions || !ReadTableLine(g_partitions.get(), &line)) return 0;
  return ParsePartitionLine(config, line, p) ? 1 : 0;
}

void OSEndPartEnt() { g_partitions.reset(); }

void OSSetMapperPartEnt() {
  g_mapper.reset(opendir(kMapperDir));
  if (g_mapper) return;
  mdmodel::ThrowIfNoMemory();
  fprintf(stderr, "OSSetMapperPartEnt: Failed to open %s \n", kMapperDir);
}

// The description is not consulted, so unlike OSGetPartEnt this leaves p->dev untouched.
int OSGetMapperPartEnt(bmconfig*, partition* p) {
  if (!g_mapper) return 0;
  while (struct dirent* e = readdir(g_mapper.get())) {
    // "control" is the device mapper's own control node, not a volume.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || strcmp(e->d_name, "control") == 0)
      continue;
    std::string path = std::string(kMapperDir) + e->d_name;
    struct stat st;
    // stat follows symbolic links, so st_rdev below belongs to the device itself and not to a
    // link. An entry that cannot be resolved is passed over without ending the walk.
    if (stat(path.c_str(), &st) != 0) continue;
    p->path = path;
    p->major = static_cast<int32_t>(major(st.st_rdev));
    p->minor = static_cast<int32_t>(minor(st.st_rdev));
    p->flags |= PART_LV;
    return 1;
  }
  return 0;
}

void OSEndMapperPartEnt() { g_mapper.reset(); }

void GetPartitionId(partition* p) {
  // Looks the id up by device numbers, so p->major and p->minor must be filled in first. When none
  // is found, idname becomes an empty string and not an unset text.
  Text id = GetDeviceId(p->major, p->minor);
  p->idname = id ? *id : "";
}

// ---- LVM display output ---------------------------------------------------------------------------

void ParseDisplayLine(const std::string& line, int column, std::string* label, std::string* value) {
  // With column 23 the label is characters 0 to 23 and the value starts at character 24. A
  // negative column gives an empty label. The first substr simply shortens on a short line, but
  // one that starts beyond the end would throw, hence the length test for the value.
  size_t split = column < 0 ? 0 : static_cast<size_t>(column) + 1;
  std::string head = line.substr(0, split);
  *label = Trim(head).substr(0, kDisplayFieldMax);
  *value = split < line.size() ? Trim(line.substr(split)).substr(0, kDisplayFieldMax) : std::string();
}

bool ParseDisplaySize(const std::string& value, const char* what, uint64_t* bytes) {
  const char* s = value.c_str();
  while (IsBlank(*s)) s++;
  if (*s == '<') s++;
  char* end = nullptr;
  double number = strtod(s, &end);
  const char* unit = end;
  while (end != s && IsBlank(*unit)) unit++;
  // No number, or a number without a unit, is refused. strtod also accepts "nan" and negative
  // numbers, which have no meaning as a size and could not be converted to an unsigned value.
  if (end == s || std::isnan(number) || number < 0 || *unit == '\0') {
    fprintf(stderr, "Problem parsing the %s: %s\n", what, value.c_str());
    return false;
  }
  int shift = 0;
  // Only the first letter of the unit counts, so "MiB", "MB" and "m" all mean 2^20.
  switch (*unit) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    case 'T':
    case 't':
      shift = 40;
      break;
    default:
      fprintf(stderr, "Unexpected unit size %s\n", value.c_str());
      return false;
  }
  // "1.50 GiB" becomes 1.5 x 1073741824 = 1610612736. The constant is 64 bits wide because a shift
  // by 40 would overflow an int.
  double scaled = number * static_cast<double>(uint64_t{1} << shift);
  // The bound is 2^64: converting a double of that size or more to uint64_t is undefined. An
  // infinite number fails the test too.
  if (!(scaled < 18446744073709551616.0)) {
    fprintf(stderr, "Problem parsing the %s: %s\n", what, value.c_str());
    return false;
  }
  *bytes = static_cast<uint64_t>(scaled);
  return true;
}

bool DisplayReader::NextLine(std::string* line) {
  if (pos_ >= text_.size()) return false;
  size_t nl = text_.find('\n', pos_);
  // Text after the last newline counts as a line. pos_ then ends one past the size, which the >=
  // test above treats as the end.
  if (nl == std::string::npos) nl = text_.size();
  *line = text_.substr(pos_, nl - pos_);
  pos_ = nl + 1;
  return true;
}

// The blank line that ends a record is consumed with it, so the next call starts at the next
// heading. The heading's text is not checked; whatever line comes first is dropped.
bool DisplayReader::NextRecord(Fields* fields) {
  fields->clear();
  std::string line;
  if (!NextLine(&line)) return false;  // the heading
  while (NextLine(&line)) {
    std::string label;
    std::string value;
    ParseDisplayLine(line, column_, &label, &value);
    // A heading followed directly by a blank line is a valid record with no fields.
    if (label.empty()) return true;
    fields->emplace_back(std::move(label), std::move(value));
  }
  // The output ended inside the record: it is complete all the same.
  return !fields->empty();
}

// Members whose labels do not occur keep their old contents, so a caller that wants no leftovers
// must pass a fresh record.
void FillPhyVol(const Fields& fields, phyvol* pv) {
  for (const auto& [label, value] : fields) {
    TakeText(label, value, "PV Name", &pv->pvname);
    TakeText(label, value, "VG Name", &pv->vgname);
    TakeText(label, value, "PV UUID", &pv->pvuuid);
    if ((StartsWith(label, "PE Size") && !ScanInt(value, &pv->pesize)) ||
        (StartsWith(label, "Total PE") && !ScanInt(value, &pv->totalpe))) {
      fprintf(stderr, "Problem parsing the PE Size: %s\n", value.c_str());
    }
  }
}

void FillVolGroup(const Fields& fields, volgroup* vg) {
  for (const auto& [label, value] : fields) {
    TakeText(label, value, "VG Name", &vg->name);
    uint64_t bytes = 0;
    // The label is tested first, so ParseDisplaySize does not complain about the values of other
    // fields. The result is in bytes: "4.00 MiB" is stored as 4194304.
    if (StartsWith(label, "PE Size") && ParseDisplaySize(value, "PE Size", &bytes)) {
      vg->pesize = static_cast<int32_t>(bytes);
    }
  }
}

void FillLogVol(const Fields& fields, logvol* lv) {
  for (const auto& [label, value] : fields) {
    TakeText(label, value, "LV Name", &lv->lvname);
    TakeText(label, value, "VG Name", &lv->vgname);
    TakeText(label, value, "LV UUID", &lv->lvuuid);
    TakeText(label, value, "LV Write Access", &lv->access);
    TakeText(label, value, "Allocation", &lv->allocation);
    TakeText(label, value, "Read ahead sectors", &lv->readahead);
    uint64_t bytes = 0;
    if (StartsWith(label, "LV Size") && ParseDisplaySize(value, "LV Size", &bytes)) lv->size = bytes;
    if (StartsWith(label, "Current LE") && !ScanInt(value, &lv->cur_le))
      fprintf(stderr, "Problem parsing the Current LE: %s\n", value.c_str());
    if (StartsWith(label, "Segments") && !ScanInt(value, &lv->segments))
      fprintf(stderr, "Problem parsing the Segments: %s\n", value.c_str());
    // Both numbers are read into locals and stored together, so a bad value cannot leave a new
    // major beside an old minor. "253:2" gives major 253 and minor 2.
    if (StartsWith(label, "Block device")) {
      int32_t major = 0;
      int32_t minor = 0;
      size_t colon = value.find(':');
      if (colon != std::string::npos && ScanInt(value.substr(0, colon), &major) &&
          ScanInt(value.substr(colon + 1), &minor)) {
        lv->major = major;
        lv->minor = minor;
      } else {
        fprintf(stderr, "Problem parsing the Block device: %s\n", value.c_str());
      }
    }
  }
}

// The command runs to its end here; the OSGetPhyVolEnt calls that follow only read the kept text,
// so later changes to the volumes do not show until the walk is opened again.
void OSSetPhyVolEnt() { OpenDisplay(LvmDisplay::kPv, "pvdisplay", kPvDisplayColumn); }

int OSGetPhyVolEnt(phyvol* pv) {
  Fields fields;
  // At the end of the list the caller's record is left untouched.
  if (!NextDisplayRecord(LvmDisplay::kPv, &fields)) return 0;
  FillPhyVol(fields, pv);
  return 1;
}

void OSEndPhyVolEnt() { CloseDisplay(LvmDisplay::kPv); }

void OSSetVolGroupEnt() { OpenDisplay(LvmDisplay::kVg, "vgdisplay", kVgDisplayColumn); }

int OSGetVolGroupEnt(volgroup* vg) {
  Fields fields;
  if (!NextDisplayRecord(LvmDisplay::kVg, &fields)) return 0;
  FillVolGroup(fields, vg);
  return 1;
}

void OSEndVolGroupEnt() { CloseDisplay(LvmDisplay::kVg); }

void OSSetLogVolEnt() { OpenDisplay(LvmDisplay::kLv, "lvdisplay", kLvDisplayColumn); }

int OSGetLogVolEnt(logvol* lv) {
  Fields fields;
  if (!NextDisplayRecord(LvmDisplay::kLv, &fields)) return 0;
  FillLogVol(fields, lv);
  return 1;
}

void OSEndLogVolEnt() { CloseDisplay(LvmDisplay::kLv); }

// ---- Names given to LVM commands -------------------------------------------------------------------

bool IsLvmName(const std::string& name) {
  // A leading '-' would be taken as an option by the LVM commands, and "." or ".." would name a
  // directory where OSApplyVolGroupConfig builds a file path from the name.
  if (name.empty() || name[0] == '-' || name == "." || name == "..") return false;
  for (char c : name) {
    // A slash is not in the set, so an accepted name is always a single path component; nor is a
    // blank.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsLogVolName(const std::string& name) {
  if (IsLvmName(name)) return true;
  if (!StartsWith(name, "/dev/")) return false;
  // The first slash separates group and volume; a further one falls into the second part, where
  // IsLvmName refuses it. So "/dev/vg0/root" passes, while "/dev/vg0" and "/dev/vg0/a/b" do not.
  std::string rest = name.substr(5);
  size_t slash = rest.find('/');
  return slash != std::string::npos && IsLvmName(rest.substr(0, slash)) && IsLvmName(rest.substr(slash + 1));
}

// ---- Apply ------------------------------------------------------------------------------------------

// Each apply step answers 0 when what it makes is in place (or in
// dry-run), the exit code of the first command that failed, or -1 when it
// could not be taken (a missing record, a name refused); the steps after a
// failure still run. The removals that clear the way (pvremove, lvremove)
// are reported when they fail but do not decide the result: on a new disk
// there is nothing for them to remove.
int OSApplyPartitionConfig(partition* p) {
  if (p == nullptr) {
    fputs("OSApplyPartitionConfig called with NULL part\n", stderr);
    return -1;
  }
  // Makes a repeated call for the same partition do nothing and count as success.
  if (p->flags & PART_IN_PLACE) {
    fprintf(stderr, "OSApplyPartitionConfig: partition %s already configured\n", TextShown(p->path));
    return 0;
  }
  // The disk is set up first because volumes need the partition beneath them to exist. When the
  // device is unknown, that is reported and the volume steps are still tried.
  if (p->dev != nullptr) {
    OSApplyDeviceConfig(p->dev);
  } else {
    fprintf(stderr, "OSApplyPartitionConfig: Can't find the device for partition %s\n", TextShown(p->path));
  }
  int result = 0;
  if (p->flags & PART_LV) Take(&result, OSApplyLogVolumeConfig(p));
  if (p->flags & PART_PV) Take(&result, OSApplyPhyVolumeConfig(p));
  // Set whatever the result, so a later call does not run the commands again.
  p->flags |= PART_IN_PLACE;
  return result;
}

int OSApplyPhyVolumeConfig(partition* p) {
  if (p->pv == nullptr) {
    fputs("OSApplyPhyVolumeConfig() called, but no physical volume info present!\n", stderr);
    OSLogMessage("%s %d: Calling OSApplyPhyVolumeConfig() with NULL pvconfig.", kModule, 402);
    return -1;
  }
  const phyvol& pv = *p->pv;
  // The name is checked before the first command, so a refused one reaches neither pvremove nor
  // pvcreate.
  if (!IsPvName(pv.pvname)) {
    fprintf(stderr, "OSApplyPhyVolumeConfig: %s is not a device path; physical volume not made\n",
            TextShown(pv.pvname));
    return -1;
  }
  bool dry = PartitionDryRun(p);
  const std::string& name = *pv.pvname;
  // -y answers the prompts, and the doubled -f lets pvremove take a volume that still belongs to a
  // group.
  RunLvm(dry, {"pvremove", "-ff", "-y", name}, "pvremove -ff -y " + name, 410);  // may find nothing
  std::vector<std::string> words = {"pvcreate"};
  std::string size_option;
  // With a size of 0 the option is left out, and pvcreate takes the size from the device.
  if (pv.pvsize != 0) {
    words.insert(words.end(), {"--setphysicalvolumesize", std::to_string(pv.pvsize)});
    size_option = "--setphysicalvolumesize " + std::to_string(pv.pvsize) + " ";
  }
  std::string uuid = pv.pvuuid ? *pv.pvuuid : "";
  // The recorded UUID is given to the new volume because vgcfgrestore matches physical volumes to
  // the saved metadata by UUID.
  words.insert(words.end(), {"--uuid", uuid, name});
  int result = RunLvm(dry, words, "pvcreate " + size_option + " --uuid " + uuid + " " + name, 421);
  p->flags |= PART_IN_PLACE;
  return result;
}

int OSApplyVolGroupConfig(volgroup* vg) {
  if (vg == nullptr) return -1;
  std::string name = TextShown(vg->name);
  // The name becomes a file name under the node directory and a word of
  // the LVM commands.
  if (!IsLvmName(name)) {
    fprintf(stderr, "OSApplyVolGroupConfig: %s is not a volume group name; not restored\n", name.c_str());
    return -1;
  }
  // Once in a run: every logical volume of the group asks for it, and
  // restoring it again would re-create its physical volumes under the
  // volumes already made.
  if (vg->flags & VG_RESTORED) return 0;
  int result = 0;
  // The members come before vgcfgrestore, which needs physical volumes with the recorded UUIDs to
  // write the metadata to. A failed member does not keep the others from being made.
  for (partition* p : vg->members) {
    p->flags &= ~PART_IN_PLACE;
    Take(&result, OSApplyPhyVolumeConfig(p));
  }
  bool dry = vg->owner != nullptr && vg->owner->dry_run != 0;
  // The saved metadata of the node whose description is being restored.
  std::string metadata = NodeFilePath(name.c_str());
  Take(&result, RunLvm(dry, {"vgcfgrestore", "--file", metadata, name},
                       "vgcfgrestore --file " + metadata + " " + name, 447));
  // Activates the logical volumes of the group, which is possible only once the metadata has been
  // restored.
  Take(&result, RunLvm(dry, {"vgchange", "-a", "y", name}, "vgchange -a y " + name, 450));
  // Also after a failure, which has been reported: the next volume does
  // not try it again.
  vg->flags |= VG_RESTORED;
  return result;
}

int OSApplyLogVolumeConfig(partition* p) {
  if (p->lv == nullptr) {
    fputs("OSApplyLogVolumeConfig() called, but no logical volume info present!\n", stderr);
    OSLogMessage("%s %d: OSApplyLogVolumeConfig() called, but no logical volume info present!", kModule, 461);
    return -1;
  }
  const logvol& lv = *p->lv;
  std::string name = lv.lvname ? *lv.lvname : "";
  // An unset name arrives here as an empty string and is refused as well, before any command has
  // run.
  if (!IsLogVolName(name)) {
    fprintf(stderr, "Can't get the logical volume from %s\n", name.c_str());
    OSLogMessage("%s %d: Can't get the logical volume from %s", kModule, 468, name.c_str());
    return -1;
  }
  bool dry = PartitionDryRun(p);
  RunLvm(dry, {"lvremove", "-f", name}, "lvremove -f " + name, 473);  // may find nothing
  if (lv.vg == nullptr) {
    fprintf(stderr, "OSApplyLogVolumeConfig: no volume group for %s\n", name.c_str());
    return -1;
  }
  std::string vgname = lv.vgname ? *lv.vgname : "";
  // This is the volume's own copy of the group name, which goes to lvcreate; OSApplyVolGroupConfig
  // checks only vg->name.
  if (!IsLvmName(vgname)) {
    fprintf(stderr, "OSApplyLogVolumeConfig: %s is not a volume group name\n", vgname.c_str());
    return -1;
  }
  // Seeds the result with the group's status, so a failure there is not replaced by that of
  // lvcreate, which runs anyway. For a further volume of the same group this returns 0 at once.
  int result = OSApplyVolGroupConfig(lv.vg);
  std::string allocation = lv.allocation ? *lv.allocation : "";
  std::string readahead = lv.readahead ? *lv.readahead : "";
  // The size is given as a number of extents, so it depends on the extent size of the restored
  // group. --major and --minor ask for the recorded device numbers.
  std::vector<std::string> words = {"lvcreate",
                                    "--alloc",
                                    allocation,
                                    "--extents",
                                    std::to_string(lv.cur_le),
                                    "--major",
                                    std::to_string(lv.major),
                                    "--minor",
                                    std::to_string(lv.minor),
                                    "--readahead",
                                    readahead,
                                    "--name",
                                    name,
                                    vgname};
  std::string shown = "lvcreate --alloc " + allocation + " --extents " + std::to_string(lv.cur_le) +
                      " --major " + std::to_string(lv.major) + " --minor " + std::to_string(lv.minor) +
                      " --readahead " + readahead + " --name " + name + " " + vgname;
  Take(&result, RunLvm(dry, words, shown, 491));
  return result;
}
