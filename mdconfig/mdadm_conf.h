// mdadm.conf: the md RAID configuration written from a machine description,
// so that its arrays assemble under their saved identities.
#pragma once

#include <string>

#include "mdconfig/bmconfig.h"

inline constexpr const char* kMdadmConfPath = "/etc/mdadm/mdadm.conf";

// The text of mdadm.conf: "DEVICE partitions", the CREATE and MAILADDR
// lines, then one ARRAY line for each md device of the description (in list
// order) that has md data and not DEV_ERROR: device path, level (left out
// when it has none), num-devices, devices= with the member paths (left out
// for an array without members), the UUID in the form its superblock
// version uses, and name= when the array has a name. A member path that
// comes twice is listed once, with a note on stderr.
std::string MdadmConfText(const bmconfig* config);
