// The driver install table of the driver loader: option descriptions,
// modules and drivers read from an ini file (see driver_loader.h).
//
//   [Driver-eepro100]              [Module-3c59x]            [3c59xOptions]
//   modules="eepro100"             shouldAutoprobe=1         Arg1=io
//   type=DRIVER_NET                flags=MODULE_AUTOPROBE    Type1=MARG_IO
//   modset=a                       defaultOptions="debug=1"  Desc1=I/O port
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/app/disk_detect.h"
#include "console/app/driver_loader.h"
#include "runtime/aplist.h"
#include "runtime/gerror.h"
#include "runtime/ini_helpers.h"

namespace {

// Filled before g_modules_table, whose entries point at elements of this vector. Growing it once
// modules are linked could move the elements and leave those pointers dangling.
std::vector<ModuleOptions> g_options;
std::vector<ModuleEntry> g_modules_table;
std::vector<DriverEntry> g_drivers;

// With position 0, rfind can match only at the very start, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  // The size test comes first: for a text shorter than the suffix the subtraction would wrap
  // around.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The value without the double quotes around it.
std::string Unquoted(const char* value) {
  // A null value, as from a key without one, becomes an empty string.
  std::string text = value != nullptr ? value : "";
  // At least two characters are needed, so that a lone quote is not taken as both the opening and
  // the closing one.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The key lines of a section, in file order: (name, value) pairs.
std::vector<std::pair<std::string, std::string>> SectionKeys(const std::string& section, const char* path) {
  std::vector<std::pair<std::string, std::string>> keys;
  // The list ends with a null pointer, and a null list gives no keys. Names and values are copied
  // into strings before DestroyAP, so the result does not depend on the list.
  APLIST items = ini_section_to_ap(section.c_str(), path);
  for (int i = 0; items != nullptr && items[i] != nullptr; ++i) {
    const auto* item = static_cast<const IniItem*>(items[i]);
    keys.emplace_back(item->name, Unquoted(item->value));
  }
  if (items != nullptr) DestroyAP(items);
  return keys;
}

// The match is exact and case-sensitive; an unknown word gives MARG_NONE without an error.
int ArgKind(const std::string& value) {
  if (value == "MARG_IO") return MARG_IO;
  if (value == "MARG_IRQ") return MARG_IRQ;
  if (value == "MARG_IOIRQ") return MARG_IOIRQ;
  return MARG_NONE;
}

// Gathers the numbered keys of one section into entries indexed by that number, so Arg2, Type2 and
// Desc2 all fill entry 2, whatever their order in the file.
ModuleOptions ReadOptions(const std::string& section, const char* path) {
  const auto keys = SectionKeys(section, path);
  const int n = static_cast<int>(keys.size());
  // Three keys are reckoned per option, and the rounding tolerates one missing: 6 keys give a
  // limit of 2, and so do 5.
  const int limit = (n + 1) / 3;
  ModuleOptions options;
  options.section = section;
  // Numbers start at 1, so slot 0 stays at its defaults: 6 keys make 3 slots, of which 1 and 2 are
  // used. Readers of the entries must skip slot 0.
  options.entries.resize(static_cast<size_t>(n / 3 + 1));
  for (const auto& [key, value] : keys) {
    // The number starts at the first digit, so "Arg12" gives 12. A key without a digit gets 0 and
    // is rejected below.
    size_t digit = key.find_first_of("0123456789");
    long number = digit == std::string::npos ? 0 : strtol(key.c_str() + digit, nullptr, 10);
    // The size test keeps the index inside the vector where the limit alone would not: 5 keys give
    // a limit of 2 but only slots 0 and 1. A rejected key is reported and skipped; the others are
    // still read.
    if (number < 1 || number > limit || number >= static_cast<long>(options.entries.size())) {
      add_gerror(G_TEXT, 0, "%s: invalid module option field. %ld > %d\n", key.c_str(), number, limit);
      continue;
    }
    ModuleOption& entry = options.entries[static_cast<size_t>(number)];
    // These prefixes are case-sensitive, unlike the key names of modules and drivers. A key with a
    // valid number but another prefix is ignored silently.
    if (StartsWith(key, "Arg"))
      entry.arg = value;
    else if (StartsWith(key, "Type"))
      entry.kind = ArgKind(value);
    else if (StartsWith(key, "Desc"))
      entry.desc = value;
    else if (StartsWith(key, "Defs"))
      entry.defaults = value;
  }
  return options;
}

ModuleEntry ReadModule(const std::string& section, const char* path) {
  ModuleEntry module;
  // The caller has checked the prefix; substr would throw on a section name shorter than it.
  module.name = section.substr(strlen("Module-"));
  for (const auto& [key, value] : SectionKeys(section, path)) {
    if (strcasecmp(key.c_str(), "shouldAutoprobe") == 0) {
      module.should_autoprobe = atoi(value.c_str());
    } else if (strcasecmp(key.c_str(), "moduleOptions") == 0) {
      // Taken below from the section "<name>Options".
    } else if (strcasecmp(key.c_str(), "flags") == 0) {
      // The whole value must equal one of the two names; other text, a combination of both
      // included, gives 0.
      module.flags = value == "MODULE_FAKEAUTOPROBE" ? MODULE_FAKEAUTOPROBE
                     : value == "MODULE_AUTOPROBE"   ? MODULE_AUTOPROBE
                                                     : 0;
    } else if (strcasecmp(key.c_str(), "defaultOptions") == 0) {
      module.default_options = value;
    }
  }
  return module;
}

DriverEntry ReadDriver(const std::string& section, const char* path) {
  DriverEntry driver;
  driver.name = section.substr(strlen("Driver-"));
  // Keys apply in file order and later ones win. type=DRIVER_NET also sets the minor to Ethernet,
  // so a minor key takes lasting effect only when it follows the type line.
  for (const auto& [key, value] : SectionKeys(section, path)) {
    if (strcasecmp(key.c_str(), "modules") == 0) {
      driver.modules = value;
    } else if (strcasecmp(key.c_str(), "modset") == 0) {
      // Only the first character is kept: modset=a stores 'a', and an empty value stores the null
      // character.
      driver.modset = value.empty() ? '\0' : value[0];
    } else if (strcasecmp(key.c_str(), "minor") == 0) {
      if (value == "DRIVER_MINOR_ETHERNET") {
        driver.minor = DRIVER_MINOR_ETHERNET;
        driver.check = eth0_exists;
      } else if (value == "DRIVER_MINOR_PLIP") {
        driver.minor = DRIVER_MINOR_PLIP;
      } else if (value == "DRIVER_MINOR_TR") {
        driver.minor = DRIVER_MINOR_TR;
      }
    } else if (strcasecmp(key.c_str(), "type") == 0) {
      if (value == "DRIVER_NET") {
        driver.type = DRIVER_NET;
        driver.minor = DRIVER_MINOR_ETHERNET;
        driver.check = eth0_exists;
      } else if (value == "DRIVER_SCSI") {
        driver.type = DRIVER_SCSI;
        driver.check = scsi_devices_available;
      } else if (value == "DRIVER_PCMCIA") {
        driver.type = DRIVER_PCMCIA;
      } else if (value == "DRIVER_FS") {
        driver.type = DRIVER_FS;
      } else if (value == "DRIVER_CDROM") {
        driver.type = DRIVER_CDROM;
      } else {
        // An unrecognized type is not an error; it becomes DRIVER_OTHER and leaves the check
        // function as it was.
        driver.type = DRIVER_OTHER;
      }
    }
  }
  return driver;
}

}  // namespace

int read_install_table(const char* path) {
  // The old table goes first, so a failed read leaves an empty table rather than the previous one.
  free_install_table();
  APLIST names = path != nullptr ? ini_section_names(path) : nullptr;
  std::vector<std::string> sections;
  for (int i = 0; names != nullptr && names[i] != nullptr; ++i)
    sections.emplace_back(static_cast<char*>(names[i]));
  if (names != nullptr) DestroyAP(names);
  // A null path, a null list and a file without sections all end here with -7.
  if (sections.empty()) {
    add_gerror(G_TEXT, 0, "%s: unable to get sections\n", path != nullptr ? path : "NULL");
    return -7;
  }
  // Options need a pass of their own ahead of the modules: a module section may stand before its
  // options section in the file, and the vector must be complete before addresses into it are
  // taken.
  for (const std::string& s : sections)
    if (EndsWith(s, "Options")) g_options.push_back(ReadOptions(s, path));
  for (const std::string& s : sections) {
    if (!StartsWith(s, "Module-")) continue;
    ModuleEntry module = ReadModule(s, path);
    const std::string wanted = module.name + "Options";
    // Module "3c59x" is linked to section "3c59xOptions". The loop has no break, so among equal
    // names the last wins; without a match the pointer keeps its default.
    for (const ModuleOptions& o : g_options)
      if (o.section == wanted) module.options = &o;
    g_modules_table.push_back(std::move(module));
  }
  for (const std::string& s : sections)
    if (StartsWith(s, "Driver-")) g_drivers.push_back(ReadDriver(s, path));
  return 0;
}

// Returns the first driver of that name, or null, also for a null name. The pointer goes stale at
// the next read_install_table or free_install_table.
const DriverEntry* find_driver(const char* name) {
  for (const DriverEntry& d : g_drivers)
    if (name != nullptr && d.name == name) return &d;
  return nullptr;
}

// Compares the entire modules string, so a driver listing several modules is not found by just one
// of them.
const DriverEntry* find_driver_by_modules(const char* modules) {
  for (const DriverEntry& d : g_drivers)
    if (modules != nullptr && d.modules == modules) return &d;
  return nullptr;
}

const ModuleEntry* find_module(const char* name) {
  for (const ModuleEntry& m : g_modules_table)
    if (name != nullptr && m.name == name) return &m;
  return nullptr;
}

const std::vector<DriverEntry>& install_drivers(void) { return g_drivers; }
const std::vector<ModuleEntry>& install_modules(void) { return g_modules_table; }
const std::vector<ModuleOptions>& install_module_options(void) { return g_options; }

// Invalidates the pointers handed out by the find functions. Modules are cleared ahead of the
// options they point into.
void free_install_table(void) {
  g_drivers.clear();
  g_modules_table.clear();
  g_options.clear();
}
