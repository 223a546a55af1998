// A scripted stand-in for the disk configuration tool's Linux side
// (mdconfig/oslayer.h), for tests of the machine description.
//
// Each enumeration yields one entry per filler in its list, in order: the
// filler fills the record it is handed. Device nodes "exist" when listed in
// `nodes`. Every open, close and apply call is recorded in `calls`, every
// OSLogMessage line in `log`. Reset() empties the script.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mdconfig/bmconfig.h"

namespace mdfake {

template <typename T>
using Fillers = std::vector<std::function<void(T*)>>;

struct Script {
  Fillers<device> devices;                                  // OSGetDevEnt
  std::function<void(bmconfig*, device*)> device_details;   // GetDeviceMajorMinor
  Fillers<partition> parts;                                 // OSGetPartEnt
  Fillers<partition> mapper;                                // OSGetMapperPartEnt
  std::vector<std::function<int(filesystem*)>> mounts;      // OSGetMnttabEnt: answer 1, or 2 to skip
  Fillers<filesystem> fstab;                                // OSGetFstabEnt
  Fillers<filesystem> swaps;                                // OSGetSwaptabEnt
  Fillers<volgroup> volgroups;
  Fillers<phyvol> phyvols;
  Fillers<logvol> logvols;
  Fillers<network> networks;
  Fillers<bmroute> routes;
  std::function<void(bmconfig*)> bootloader;                // OSDiscoverBootLoader

  std::map<std::string, std::pair<int, int>> nodes;         // path -> major, minor
  std::map<std::string, std::string> by_id;                 // id -> device path now
  std::map<std::pair<int, int>, std::string> ids;           // major, minor -> id name

  std::vector<std::string> calls;  // "open mnttab", "close mnttab", "probe /boot", "apply partition /dev/sda1", ...
  std::vector<std::string> log;    // OSLogMessage lines
};

// The script the stand-in follows.
Script& script();
// Empties the script and the records.
void Reset();

}  // namespace mdfake
