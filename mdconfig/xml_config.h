// config.xml: the machine description as XML, root element "zoradevav" with
// the sections devicelist, volgrouplist, partitionlist, filesystemlist,
// bootloader, network and application, in that order.
//
// Reading goes through one bounded reader: the file is read whole (at most
// kConfigXmlMax bytes) and parsed without network access, DTD loading or
// entity substitution. Values that would later reach a file line or a
// command are checked: a text with a control character, or a blank in a
// device or partition path or an md array text, refuses the whole file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "mdconfig/bmconfig.h"

inline constexpr size_t kConfigXmlMax = 16 * 1024 * 1024;

// Writes the description to a new file at path (mode 0644): whatever stands
// there (a link, a FIFO, a file) is removed first and the file is created
// exclusively (CreateFresh), so nothing planted there is written through.
// Failures are reported on stdout and the write goes on with the next record
// where it can. A device whose partition-table type is empty gets the type
// that GetPartitionTableType probes now. True when the whole document was
// written; false when libxml2 failed on part of it (what was made is still
// written), when no document was made, or when the file could not be
// written. Running out of memory (also inside libxml2) throws
// std::bad_alloc.
bool testXmlwriterDoc(const bmconfig* config, const char* path);
// The document testXmlwriterDoc writes, into *out. False (after the
// message on stdout) when a libxml2 call failed: *out then holds what was
// made, or nothing when no document could be made at all. A value refused
// by its rule is reported and left out, which is no failure. Running out of
// memory throws std::bad_alloc.
bool SaveConfigText(const bmconfig* config, std::string* out);

// Reads the file into a new description; none after "Unable to read the
// config file: %s\n" (and the reason) on stderr when it cannot be read, is
// larger than kConfigXmlMax, does not parse, has no root element or holds a
// refused value. Running out of memory, in the read, in libxml2's parser or
// in the records, is none of these: it throws std::bad_alloc.
std::unique_ptr<bmconfig> LoadConfig(const char* path);
// The same from size bytes in memory; name stands for the file in messages.
// The load keeps indexes of the records read (mdconfig/load_index.h), so
// its time grows linearly with them.
std::unique_ptr<bmconfig> LoadConfigText(const char* data, size_t size, const char* name);

namespace mdxml {
// LoadConfigText with the load indexes on or off. Off, every insert and
// lookup walks its list as outside a load (time growing with the square of
// the records): the reference that tests compare the indexed load with.
std::unique_ptr<bmconfig> LoadConfigTextIndexed(const char* data, size_t size, const char* name,
                                                bool indexed);
}  // namespace mdxml

// "gpt" when "fdisk -l" on the device's path prints a line ending in " GPT"
// (any case), else "mbr"; empty when the device has no path, when nothing
// of that path is here as a block device or an image file (no fdisk is run
// then), or when fdisk cannot be run (logged to the tool's log).
std::string GetPartitionTableType(const device* d);
