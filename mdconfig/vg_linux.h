// The partition and LVM side of the operating-system layer, beyond what the
// machine description calls (oslayer.h): the readers of the kernel's
// partition list and of the LVM display commands' output, and the checks of
// the names that LVM commands receive.
//
// The display commands' output is read whole (at most kDisplayOutputMax
// bytes) and parsed line by line; labels and values are cut to
// kDisplayFieldMax characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"

inline constexpr const char* kProcPartitionsPath = "/proc/partitions";
inline constexpr const char* kMapperDir = "/dev/mapper/";
inline constexpr size_t kDisplayFieldMax = 63;
inline constexpr size_t kDisplayOutputMax = 1024 * 1024;

// ---- The kernel's partition list ---------------------------------------------------------------

// One line of /proc/partitions ("major minor blocks name"): the record gets
// the path "/dev/<name>", PART_LISTED, its numbers, its size in 512-byte
// sectors (blocks x 2, 64-bit) and, as device, the description's device of
// that path. False when the line does not give the four fields.
bool ParsePartitionLine(bmconfig* config, const std::string& line, partition* p);

// ---- LVM display output -------------------------------------------------------------------------

// The three display commands and the column where each splits its lines.
enum class LvmDisplay { kPv, kVg, kLv };
inline constexpr int kPvDisplayColumn = 23;
inline constexpr int kVgDisplayColumn = 22;
inline constexpr int kLvDisplayColumn = 23;

// Splits a display line at `column`: the label is the text up to and
// including that column, the value the rest, each without its surrounding
// blanks and at most kDisplayFieldMax characters. An empty label ends a
// record.
void ParseDisplayLine(const std::string& line, int column, std::string* label, std::string* value);

// A size as the display prints it ("4.00 MiB", "<9.54 GiB"): the number
// times 2^10, 2^20, 2^30 or 2^40 for the unit letter K, M, G or T in either
// case, truncated. A leading '<' (a rounded size) is passed over. False with
// "Unexpected unit size %s\n" on stderr for another letter, or "Problem
// parsing the <what>: %s\n" when the value does not parse.
bool ParseDisplaySize(const std::string& value, const char* what, uint64_t* bytes);

// A display's output, record after record.
class DisplayReader {
 public:
  DisplayReader(std::string text, int column) : text_(std::move(text)), column_(column) {}
  // The label and value lines of the next record, after its heading line,
  // up to the blank line that ends it. False at the end of the output (a
  // last record without its blank line is not returned).
  bool NextRecord(std::vector<std::pair<std::string, std::string>>* fields);

 private:
  bool NextLine(std::string* line);
  std::string text_;
  size_t pos_ = 0;
  int column_;
};

// Fill a record from the fields of one display record (labels matched at
// their start; other labels are ignored). A value that does not convert is
// reported and leaves its field as it was.
void FillPhyVol(const std::vector<std::pair<std::string, std::string>>& fields, phyvol* pv);
void FillVolGroup(const std::vector<std::pair<std::string, std::string>>& fields, volgroup* vg);
void FillLogVol(const std::vector<std::pair<std::string, std::string>>& fields, logvol* lv);

// ---- Names given to LVM commands ---------------------------------------------------------------

// A volume-group or logical-volume name in LVM's alphabet (letters, digits,
// '+', '_', '.', '-'), not starting with '-', not "." or "..".
bool IsLvmName(const std::string& name);
// A logical volume as the display names it: an LVM name, or a device path
// "/dev/<vg>/<lv>" of LVM names.
bool IsLogVolName(const std::string& name);
