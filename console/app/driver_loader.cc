// Loading and unloading of driver modules, the probes of a driver type and
// of the PCI bus (see driver_loader.h).
#include "console/app/driver_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "console/app/console_log.h"
#include "console/app/netsetup.h"
#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "runtime/process.h"
#include "runtime/strings.h"

// Loads driver modules by running insmod and rmmod as child processes and keeps records of them in
// the caller's list. A load splits the driver's module chain, inserts its parts in order and, on a
// failure, takes the inserted ones out in reverse. Both probes end in that same load: one tries
// the table's drivers of a type in turn, the other starts from the adapters found on the PCI bus.
// The install table must have been read before, because drivers and default options are looked up
// there.
extern char** environ;

const char* g_module_dir = "/modules";
const char* g_module_tool_dir = "/sbin";
char g_scsi_driver[64];

namespace {

std::string Tool(const char* name) { return std::string(g_module_tool_dir) + "/" + name; }

// Splits at white space only, so quotes have no special meaning; a null text gives no words.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text != nullptr ? text : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The chain's module names, up to a name "-" (each at most 99 characters).
std::vector<std::string> Chain(const std::string& modules) {
  // Empty parts are skipped and "-" drops everything after it: "a::b:-:c" gives a and b.
  std::vector<std::string> names;
  size_t start = 0;
  // Equality is allowed because a trailing colon puts start at size(), where substr still works
  // and yields an empty name.
  while (start <= modules.size()) {
    size_t colon = modules.find(':', start);
    std::string name = modules.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (name.size() > 99) name.resize(99);
    if (name == "-") break;
    if (!name.empty()) names.push_back(name);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return names;
}

// Unloads the modules, last first, and drops their newest records.
void UnloadChain(const std::vector<std::string>& names, LoadedModuleList* loaded) {
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    rmmod_module(name->c_str());
    if (loaded == nullptr) continue;
    // Searching from the end removes the newest record, so an earlier record of the same name
    // stays.
    for (auto rec = loaded->rbegin(); rec != loaded->rend(); ++rec) {
      if (rec->name == *name) {
        // A reverse iterator's base() is one past its element, so std::next(rec).base() is the
        // forward iterator to the record itself. The erase invalidates rec, hence the break.
        loaded->erase(std::next(rec).base());
        break;
      }
    }
  }
}

const char* TypeName(int type) {
  switch (type) {
    case DRIVER_NET:
      return "ethernet";
    case DRIVER_SCSI:
      return "SCSI";
    case DRIVER_CDROM:
      return "cdrom";
    default:
      return "";
  }
}

}  // namespace

int run_logged(const char* path, const std::vector<std::string>& args) {
  UniqueFd log = OpenConsoleLog();
  if (!log) console_log_errno(g_console_log_path);
  if (access(path, X_OK) != 0) {
    console_log_errno(path);
    // A program that is missing or not executable gives 1 here, not -1, so callers should test for
    // any non-zero value.
    return 1;
  }
  // The argument vector needs writable strings, so the words are copied; the copy must not change
  // once argv points into it.
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  childrun::Output out;
  out.fd = log ? log.get() : -1;
  int status = childrun::Run(path, argv.data(), environ, out, log ? log.get() : -2);
  if (status == -1) {
    console_log_errno("fork");
    return -1;
  }
  return WaitStatusCode(status);
}

int insmod_module(const char* name, int type, int minor, LoadedModuleList* loaded, const char* options) {
  const std::string file = std::string(g_module_dir) + "/" + name + ".o";
  if (access(file.c_str(), F_OK) != 0) {
    console_log(1, "%s: no such file or directory\n", file.c_str());
    return -1;
  }
  const std::string insmod = Tool("insmod");
  std::vector<std::string> args = {insmod, file};
  std::vector<std::string> words;
  // Null and empty options differ: null takes the module's defaults, while an empty string passes
  // no options at all.
  if (options != nullptr) {
    words = Words(options);
  } else if (const ModuleEntry* module = find_module(name); module != nullptr) {
    words = Words(module->default_options.c_str());
  }
  args.insert(args.end(), words.begin(), words.end());
  if (type == DRIVER_SCSI) console_log(2, "Scanning SCSI bus...\n");
  if (run_logged(insmod.c_str(), args) != 0) {
    console_log(0, "insmod %s failed!\n", file.c_str());
    return -1;
  }
  // Recorded only after insmod succeeded. The arguments include the tool and the file, so the
  // options start at index 2.
  if (loaded != nullptr) loaded->push_back(LoadedModule{name, type, minor, args, 0});
  return 0;
}

int rmmod_module(const char* name) {
  const std::string rmmod = Tool("rmmod");
  return run_logged(rmmod.c_str(), {rmmod, name});
}

int load_driver(const DriverEntry* driver, LoadedModuleList* loaded, int probing, const char* options) {
  if (driver == nullptr) return -1;
  const std::vector<std::string> names = Chain(driver->modules);
  std::vector<std::string> done;
  for (size_t i = 0; i < names.size(); ++i) {
    // For a chain "a:b" of a network driver, a is recorded as DRIVER_FS without caller options and
    // b as DRIVER_NET with them. A search of the list for DRIVER_NET therefore meets b and not its
    // helper.
    const bool last = i + 1 == names.size();
    int result = insmod_module(names[i].c_str(), last ? driver->type : DRIVER_FS, driver->minor, loaded,
                               last ? options : nullptr);
    if (result != 0) {
      // The module that failed is neither in done nor in the list, so only the earlier ones are
      // taken back.
      UnloadChain(done, loaded);
      return result;
    }
    done.push_back(names[i]);
  }
  // While probing, the device check is skipped, and a chain that inserts without error counts as a
  // find.
  if (!probing && driver->check != nullptr && !driver->check()) {
    UnloadChain(done, loaded);
    console_log(0, "device check function failed to find device\n");
    return -1;
  }
  // Reached only after the load and any check succeeded, so a failed attempt leaves the previously
  // recorded name in place.
  if (driver->type == DRIVER_NET || (driver->type == DRIVER_PCMCIA && driver->minor == DRIVER_MINOR_ETHERNET))
    StrNCopy(g_net_driver, driver->name.c_str(), sizeof g_net_driver - 1);
  else if (driver->type == DRIVER_SCSI)
    StrNCopy(g_scsi_driver, driver->name.c_str(), sizeof g_scsi_driver - 1);
  return 0;
}

int load_driver_by_name(const char* name, LoadedModuleList* loaded, const char* options) {
  const DriverEntry* driver = find_driver(name);
  if (driver == nullptr) return -1;
  return load_driver(driver, loaded, 0, options);
}

int probe_drivers_of_type(int type, LoadedModuleList* loaded) {
  console_log(
      0,
      "\n\n********************************************************\n* WARNING!!! Probing system for %s "
      "Device\n*\n* If the system hangs, you will have to specify the\n* adapter from the ZQ-Admin "
      "Velmor dialog and create\n* another diskette.\n"
      "********************************************************\n\n",
      type == DRIVER_NET ? "Network" : "SCSI");
  for (const DriverEntry& driver : install_drivers()) {
    if (driver.type != type) continue;
    console_log(3, "Trying driver %s\n", driver.name.c_str());
    // A driver that fails has already had its inserted modules unloaded by load_driver, so the
    // next one starts without them.
    if (load_driver(&driver, loaded, 1, nullptr) == 0) return 0;
  }
  return -1;
}

int loadDeviceDriver(int type, LoadedModuleList* loaded) {
  const char* type_name = TypeName(type);
  console_log(3, "in loadDeviceDriver, typName = %s\n", type_name);
  if (type != DRIVER_NET && type != DRIVER_SCSI) return -1;
  console_log(2, "pci probing for %s devices\n", type_name);
  std::vector<PciDevice> devices;
  int found = pci_probe(type == DRIVER_NET ? PCI_ETHERNET : PCI_SCSI, &devices);
  console_log(2, "pci probe found %d %s devices\n", found, type_name);
  if (found <= 0) return -1;
  bool any = false;
  for (size_t i = 0; i < devices.size(); ++i) {
    // front() needs at least one candidate in each device that pci_probe returns.
    const std::string& first = devices[i].candidates.front().module;
    bool seen = false;
    // Compares with all earlier devices, loaded or not. For first candidates A, B, A the third
    // device is skipped, so A is not inserted twice.
    for (size_t j = 0; j < i; ++j) seen = seen || devices[j].candidates.front().module == first;
    if (seen) {
      console_log(1, "multiple %s devices found\n", type_name);
      continue;
    }
    const DriverEntry* driver = find_driver_by_modules(first.c_str());
    if (driver == nullptr) {
      console_log(1, "module not in install table\n");
      continue;
    }
    console_log(1, "found driver for %s\n", driver->name.c_str());
    // With several candidates the right module is not certain, so none is loaded and the loop goes
    // on to the next device.
    if (devices[i].candidates.size() == 1 && load_driver(driver, loaded, 1, nullptr) == 0) {
      console_log(1, "A %s card has been found on your system.\n", driver->name.c_str());
      any = true;
    }
  }
  return any ? 0 : -1;
}

// The list is required here, unlike in the loading functions, which accept null.
int unload_driver_type(int type, LoadedModuleList* loaded) {
  for (auto rec = loaded->begin(); rec != loaded->end(); ++rec) {
    if (rec->type != type) continue;
    const DriverEntry* driver = find_driver_by_modules(rec->name.c_str());
    if (driver == nullptr) return 0;
    const std::vector<std::string> names = Chain(driver->modules);
    // The erase invalidates rec; its name was used before this, and the function returns without
    // touching the iterator again.
    loaded->erase(rec);
    for (auto name = names.rbegin(); name != names.rend(); ++name) rmmod_module(name->c_str());
    return 0;
  }
  return 0;
}
