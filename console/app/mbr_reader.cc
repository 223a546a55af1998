// The MBR and EBR chain reader.
#include "console/app/mbr_reader.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/app/console_log.h"
#include "console/app/tmp_files.h"
#include "console/disk/partition_records.h"
#include "runtime/fd.h"

namespace {

// Reads the partition table of a disk, follows its chain of extended boot records and returns a
// list with one record for each slot, its length checked against the partition's device.
// read_partition_table also leaves the raw entries and the geometry in g_reader, from which
// get_disk_geometry and write_disk_description answer, so it has to run before them.
// drive_info_report stands apart: it asks a fixed set of disks directly and writes a text file.
constexpr uint8_t kTypeExtended = 0x05;
// Marks record 0 of the returned list, which stands for the boot record itself and has no entry in
// the table.
constexpr uint8_t kTypeMasterBoot = 0xFE;

struct TypeName {
  uint8_t id;
  const char* name;
};

// Sorted by id for the binary search.
constexpr TypeName kTypeNames[] = {
    {0x00, "Empty"},        {0x01, "FAT12"},         {0x02, "XENIX_root"},
    {0x03, "XENIX_usr"},    {0x04, "FAT16"},         {0x05, "Extended"},
    {0x06, "FAT16+"},       {0x07, "NTFS"},          {0x08, "AIX"},
    {0x09, "AIX_bootable"}, {0x0A, "OS2_Boot_Manager"}, {0x0B, "FAT32"},
    {0x0C, "FAT32X"},       {0x0F, "Extended"},      {0x40, "Venix_286"},
    {0x51, "Novell?"},      {0x52, "Microport"},     {0x63, "SYSV386"},
    {0x64, "Novell_286"},   {0x65, "Novell_386"},    {0x75, "PCIX"},
    {0x80, "Old_MINIX"},    {0x81, "Linux_MINIX"},   {0x82, "Linux_swap"},
    {0x83, "Linux_native"}, {0x85, "Extended"},      {0x93, "Amoeba"},
    {0x94, "Amoeba_BBT"},   {0xA5, "BSD386"},        {0xB7, "BSDI_fs"},
    {0xB8, "BSDI_swap"},    {0xC7, "Syrinx"},        {0xDB, "CPM"},
    {0xE1, "DOS_access"},   {0xE3, "DOS_RO"},        {0xF2, "DOS_secondary"},
    {0xFE, "MasterBoot"},   {0xFF, "BTT"},
};
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == 38, "MBR type table");

// The comparison is strict, so a duplicate id stops the build as well as a misplaced one.
constexpr bool TypeNamesSorted() {
  for (size_t i = 1; i < sizeof(kTypeNames) / sizeof(kTypeNames[0]); i++)
    if (kTypeNames[i - 1].id >= kTypeNames[i].id) return false;
  return true;
}
static_assert(TypeNamesSorted(), "MBR type table must be sorted by id");

// What the last read_partition_table left behind.
struct ReaderState {
  unsigned heads = 0;
  unsigned sectors = 0;
  unsigned cylinders = 0;
  // slots[i] is the raw entry of partition i (slots[0] unused).
  std::vector<MbrEntry> slots;
};

ReaderState g_reader;
// Holds the text for an id without a name; the next such id overwrites it.
char g_type_text[16];

// On failure *failed names the step that went wrong, for the caller's log message; on success it
// is left alone.
bool ReadSector(int fd, uint64_t sector, uint8_t* buf, const char** failed) {
  if (lseek(fd, static_cast<off_t>(sector * kSectorSize), SEEK_SET) < 0) {
    *failed = "seek";
    return false;
  }
  if (ReadFull(fd, buf, kSectorSize) != kSectorSize) {
    *failed = "read";
    return false;
  }
  return true;
}

// Follows the EBR chain of the extended partition in primary slot `slot`
// (1-4) that starts at sector `ext`, appending the logical partitions to
// g_reader.slots.
void ReadExtendedChain(int fd, int slot, uint32_t ext) {
  uint64_t sector = ext;
  for (;;) {
    // Slots 0 to 4 are filled before the chain starts, so the first logical partition gets 5.
    int k = static_cast<int>(g_reader.slots.size());  // the slot being read
    console_log(4, "Reading extended slot %d, offset=%" PRIu64 "\n", k - 1, sector);
    uint8_t ebr[kSectorSize];
    const char* failed = nullptr;
    if (!ReadSector(fd, sector, ebr, &failed)) {
      console_log_errno(failed);
      console_log(0, "Error read_extended of slot %d\n", slot - 1);
      return;
    }
    int link = -1;
    int part = -1;
    for (int i = 0; i < kMbrEntries; i++) {
      uint8_t type = MbrEntryAt(ebr, i).type;
      if (type == kTypeExtended) {
        if (link < 0)
          link = i;
        else
          console_log(1, "Warning: extra link pointer in partition table %d\n", k);
      } else if (type != 0) {
        if (part < 0)
          part = i;
        else
          console_log(1, "Warning: ignoring extra data in partition table %d\n", k);
      }
    }
    // A usual EBR has its partition in entry 0 and the link in entry 1. Where one of them is
    // missing, an index other than the one found is taken; with no link that entry is not of the
    // extended type, and the chain ends below.
    if (part < 0) part = link == 0 ? 1 : 0;
    if (link < 0) link = part == 0 ? 1 : 0;
    // The entry is kept raw: its start still counts from this EBR and not from the beginning of
    // the disk.
    g_reader.slots.push_back(MbrEntryAt(ebr, part));
    MbrEntry next = MbrEntryAt(ebr, link);
    if (next.type != kTypeExtended) return;
    // Each pass adds a slot, so this limit also ends a chain that leads back to itself.
    if (static_cast<int>(g_reader.slots.size()) - 1 >= kMaxPartitionSlots) {
      console_log(1, "Warning: ignoring partitions after %d\n", kMaxPartitionSlots);
      console_log(0, "Error read_extended of slot %d\n", slot - 1);
      return;
    }
    // Links count from the start of the whole extended partition, not from the EBR that holds
    // them: with ext 2048 a link of 4096 leads to sector 6144. The sum is made in 64 bits because
    // it can exceed 32.
    sector = uint64_t{next.Start()} + ext;
  }
}

// Bytes readable from the device to its end, in 32768-byte reads; 0 when it
// cannot be opened.
uint64_t MeasureDevice(const char* path) {
  UniqueFd fd(open(path, O_RDONLY));
  if (!fd) return 0;
  std::vector<char> buf(32768);
  uint64_t total = 0;
  for (;;) {
    ssize_t r = read(fd.get(), buf.data(), buf.size());
    // An interrupted read is repeated; the end of the device or any other error ends the count
    // with what was read so far.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    total += static_cast<uint64_t>(r);
  }
  return total;
}

// The byte offset of the end of a partition of `count` sectors on its device:
// the table's end when the 512 bytes before it can be read, else the highest
// 512-byte boundary below it before which a read succeeds (0 when none).
// Returns -1 when the device cannot be opened.
int64_t ProbeEnd(const char* path, uint32_t count) {
  UniqueFd fd(open(path, O_RDONLY));
  if (!fd) return -1;
  uint8_t buf[kSectorSize];
  int64_t offset = int64_t{count} * kSectorSize;
  bool jumped = false;
  while (offset > 0) {
    // Reads the sector that ends at offset; a full sector proves that the device reaches this far.
    if (pread(fd.get(), buf, kSectorSize, offset - kSectorSize) == kSectorSize) break;
    offset -= kSectorSize;
    if (!jumped) {
      // A device much shorter than its entry: go straight to its end
      // instead of stepping back one sector at a time.
      jumped = true;
      off_t size = lseek(fd.get(), 0, SEEK_END);
      // For 1000 sectors on a device of 100000 bytes, the read before 512000 fails, the size is
      // rounded down to 99840, the read before that succeeds and 99840 is returned, which is 195
      // sectors. The comparison lets the offset move only downwards.
      if (size >= 0 && size / kSectorSize * kSectorSize < offset) offset = size / kSectorSize * kSectorSize;
    }
  }
  return offset;
}

// Changes only the length in the record. The device name is the disk's path with the number added,
// such as "/dev/sda" and 5 for "/dev/sda5".
void MeasurePartition(const char* disk, int number, MbrEntry* record) {
  char device[4096];
  snprintf(device, sizeof device, "%s%d", disk, number);
  if (record->type == kTypeExtended) {
    // An extended partition is measured by reading its device through, and the result replaces the
    // table's length, with 0 when the device cannot be opened.
    record->count_le = htole32(static_cast<uint32_t>(MeasureDevice(device) / kSectorSize));
    return;
  }
  int64_t first = int64_t{record->Count()} * kSectorSize;
  int64_t found = ProbeEnd(device, record->Count());
  // A device that cannot be opened, or one that reaches as far as the table says, leaves the
  // length as it is.
  if (found < 0 || found == first) return;
  console_log(1, "Check %s size: Orig=%lld New=%lld\n", device, static_cast<long long>(first),
              static_cast<long long>(found));
  record->count_le = htole32(static_cast<uint32_t>(found / kSectorSize));
}

}  // namespace

APLIST read_partition_table(const char* path) {
  UniqueFd fd(open(path, O_RDONLY));
  if (!fd) {
    console_log(2, "%s: cannot open\n", path);
    return nullptr;
  }
  uint8_t mbr[kSectorSize];
  if (ReadFull(fd.get(), mbr, sizeof mbr) != kSectorSize) {
    console_log_errno(path);
    return nullptr;
  }
  struct hd_geometry geo;
  if (ioctl(fd.get(), HDIO_GETGEO, &geo) == 0) {
    g_reader.heads = geo.heads;
    g_reader.sectors = geo.sectors;
    g_reader.cylinders = geo.cylinders;
  }
  if (!HasMbrSignature(mbr)) {
    console_log(2, "%s: not a valid partition table\n", path);
    return nullptr;
  }
  // The empty entry at index 0 makes the index equal to the partition number: 1 to 4 are the
  // primary entries and logical partitions follow from 5.
  g_reader.slots.assign(1, MbrEntry{});
  for (int i = 0; i < kMbrEntries; i++) g_reader.slots.push_back(MbrEntryAt(mbr, i));
  bool chain_read = false;
  for (int slot = 1; slot <= kMbrEntries; slot++) {
    // This is a copy on purpose: ReadExtendedChain appends to slots, which may move the vector and
    // would leave a reference dangling.
    MbrEntry primary = g_reader.slots[slot];
    if (primary.type != kTypeExtended) continue;
    if (chain_read) {
      console_log(2, "Ignoring extra extended partition %d\n", slot);
      continue;
    }
    // A start of 0 would lead back to the master boot record. Such an entry does not count as the
    // chain read, so a later extended entry can still be followed.
    if (primary.Start() == 0) {
      console_log(0, "Bad offset in primary extended partition\n");
      continue;
    }
    chain_read = true;
    ReadExtendedChain(fd.get(), slot, primary.Start());
  }
  fd.reset();

  int count = static_cast<int>(g_reader.slots.size()) - 1;
  // The records come from calloc and the list is given free to release them.
  APLIST list = CreateAP(count + 2, free);
  if (list == nullptr) return nullptr;
  for (int i = 0; i <= count; i++) {
    auto* record = static_cast<MbrEntry*>(calloc(1, sizeof(MbrEntry)));
    if (record == nullptr || AppendAP(&list, record) != 0) {
      // A record that was not appended does not belong to the list yet and is freed on its own;
      // DestroyAP takes care of the earlier ones.
      free(record);
      DestroyAP(list);
      return nullptr;
    }
    // Record 0 gets the sectors per track as its length. An empty slot keeps its zeroed record, so
    // that the position in the list stays the partition number.
    if (i == 0) {
      record->type = kTypeMasterBoot;
      record->count_le = htole32(g_reader.sectors);
    } else if (g_reader.slots[i].type != 0) {
      *record = g_reader.slots[i];
      MeasurePartition(path, i, record);
    }
  }
  return list;
}

// Only the low byte of id counts. The search keeps the range from lo up to but not including hi:
// for 0x0F it looks at places 19, 9, 14, 12 and 13, where it finds "Extended". An id not in the
// table, such as 0x84, gives its decimal number "132".
const char* partition_type_name(unsigned id) {
  uint8_t key = static_cast<uint8_t>(id & 0xFF);
  size_t lo = 0;
  size_t hi = sizeof(kTypeNames) / sizeof(kTypeNames[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kTypeNames[mid].id == key) return kTypeNames[mid].name;
    if (kTypeNames[mid].id < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  snprintf(g_type_text, sizeof g_type_text, "%u", static_cast<unsigned>(key));
  return g_type_text;
}

// A null pointer leaves out that value.
void get_disk_geometry(unsigned* heads, unsigned* sectors, unsigned* cylinders) {
  if (heads != nullptr) *heads = g_reader.heads;
  if (sectors != nullptr) *sectors = g_reader.sectors;
  if (cylinders != nullptr) *cylinders = g_reader.cylinders;
}

void write_disk_description(FILE* stream, const char* name) {
  // The product is made in 64 bits. 1024 cylinders, 255 heads and 63 sectors give 16450560
  // sectors, and division by 2048 sectors of 512 bytes gives 8032 megabytes.
  uint64_t total = uint64_t{g_reader.cylinders} * g_reader.heads * g_reader.sectors;
  fprintf(stream, "#DEVICE:dev:ncyl:nheads:nsect/tk:nsectors:megs\n");
  fprintf(stream, "DEVICE:%s:%u:%u:%u:%" PRIu64 ":%" PRIu64 "\n", name, g_reader.cylinders, g_reader.heads,
          g_reader.sectors, total, total / 2048);
  fprintf(stream, "# PARTITION:Part:Sys :Bootable:Start:No   :Beginning      :Ending\n");
  fprintf(stream, "#          :No  :Type:Flag    :Sect :Sect :Head:Sector:Cyl:Head:Sector:Cyl\n");
  // These are the raw entries from the disk, so the lengths shown are the table's own and not the
  // measured ones. Empty slots are left out, but the others keep their numbers.
  for (size_t i = 1; i < g_reader.slots.size(); i++) {
    const MbrEntry& e = g_reader.slots[i];
    if (e.type == 0) continue;
    fprintf(stream, "PARTITION:%d:%u:%u:%u:%u:%u:%u:%u:%u:%u:%u\n", static_cast<int>(i), e.type, e.boot_flag,
            e.Start(), e.Count(), e.start_head, e.start_sector, e.start_cylinder, e.end_head, e.end_sector,
            e.end_cylinder);
  }
}

int drive_info_report(UniqueFd* kept) {
  static constexpr const char* kDisks[] = {"hda", "hdb", "hdc", "hdd", "sda", "sdb", "sdc", "ida/c0d0",
                                           "cciss/c0d0"};
  UniqueFd file = MakeTmpFile(kDriveInfoPath);
  FilePtr out(file ? fdopen(file.get(), "w") : nullptr);
  if (!out) {
    console_log(0, "Could not open temporary file for writing !");
    return -1;
  }
  // The stream owns the descriptor; the caller may keep a second one.
  if (kept != nullptr) kept->reset(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  file.release();
  for (const char* disk : kDisks) {
    char path[64];
    snprintf(path, sizeof path, "/dev/%s", disk);
    UniqueFd fd(open(path, O_RDONLY));
    // A disk that is absent or cannot be opened is passed over without a message.
    if (!fd) continue;
    fprintf(out.get(), "Device   : %s\n", path);
    struct hd_geometry geo;
    if (ioctl(fd.get(), HDIO_GETGEO, &geo) == 0)
      fprintf(out.get(), "Geometry : %u(Heads) %u(Sectors) %u(Cylinders)\n", geo.heads, geo.sectors, geo.cylinders);
    else
      console_log(0, "Failed to get disk geometry for %s!\n", path);
    struct hd_driveid id;
    if (ioctl(fd.get(), HDIO_GET_IDENTITY, &id) == 0) {
      double bytes = static_cast<double>(id.lba_capacity) * 512.0;
      fprintf(out.get(), "Size     : %.2lf G (%.2lf M)\n", bytes / (1 << 30), bytes / (1 << 20));
      // The model is a fixed-size field that need not end in a NUL, so its length is bounded by
      // the field.
      fprintf(out.get(), "Model    : %.*s\n\n", static_cast<int>(strnlen(reinterpret_cast<const char*>(id.model),
                                                                      sizeof id.model)),
              reinterpret_cast<const char*>(id.model));
    } else {
      console_log(0, "Failed to get drive identity for %s!\n", path);
    }
  }
  // Closing writes out what is still buffered, so a failed write can show up here and becomes the
  // result. release keeps the stream from being closed twice.
  return fclose(out.release());
}
