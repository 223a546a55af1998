// The console's kernel driver loader. The recovery environment boots a
// small kernel whose network and SCSI drivers are modules under "/modules";
// this library reads the driver install table (an ini file), loads and
// unloads a driver's chain of modules with insmod and rmmod, probes the PCI
// bus through the kernel's old text listing "/proc/pci" against built-in
// tables of known adapters, writes, reads and marks the "conf.modules" file
// that records the loaded drivers for the installed system, makes device
// nodes by device name, and answers a few device tests.
//
// insmod and rmmod run by fork and exec with an argument vector, their
// output appended to the console log. Log lines go through console_log.
// Process-wide state (the install table, the recorded driver names),
// single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Types ---------------------------------------------------------------------------

enum DriverType : int {
  DRIVER_SCSI = 0,
  DRIVER_NET = 1,
  DRIVER_CDROM = 2,
  DRIVER_PCMCIA = 3,
  DRIVER_FS = 4,
  DRIVER_OTHER = 1000,
};
enum DriverMinor : int {
  DRIVER_MINOR_NONE = 0,
  DRIVER_MINOR_ETHERNET = 1,
  DRIVER_MINOR_PLIP = 2,
  DRIVER_MINOR_TR = 3,
};
// Kinds of module option arguments.
enum ModuleArgKind : int {
  MARG_NONE = 0,
  MARG_IO = 1,
  MARG_IRQ = 2,
  MARG_IOIRQ = 3,
};
// Module flags.
enum : int {
  MODULE_AUTOPROBE = 1,
  MODULE_FAKEAUTOPROBE = 2,
};
// Flags of a loaded module: its lines are already in conf.modules.
enum : int {
  LOADED_ALIAS_PRESENT = 1,
  LOADED_OPTIONS_PRESENT = 2,
};

// A driver's test that its device is there: 1 when found, 0 when not.
typedef int (*DeviceCheck)(void);

// One driver of the install table (a section "Driver-<name>").
struct DriverEntry {
  std::string name;               // after "Driver-"
  std::string modules;            // colon-separated chain, the driver proper last
  DeviceCheck check = nullptr;    // eth0_exists, scsi_devices_available or none
  int type = DRIVER_OTHER;        // DriverType
  int minor = DRIVER_MINOR_NONE;  // DriverMinor
  char modset = '\0';             // module-set letter
};

// One option of a module (entry of a section "<module>Options").
struct ModuleOption {
  std::string arg;       // "Arg<n>"
  int kind = MARG_NONE;  // "Type<n>"
  std::string desc;      // "Desc<n>"
  std::string defaults;  // "Defs<n>"
};
// The option descriptions of one "...Options" section: entry n of the keys
// at index n (index 0 stays empty).
struct ModuleOptions {
  std::string section;
  std::vector<ModuleOption> entries;
};

// One module of the install table (a section "Module-<name>").
struct ModuleEntry {
  std::string name;
  int should_autoprobe = 0;
  const ModuleOptions* options = nullptr;  // "<name>Options", owned by the table
  int flags = 0;
  std::string default_options;
};

// A module loaded by insmod_module (or read back from conf.modules).
struct LoadedModule {
  std::string name;
  int type = DRIVER_OTHER;
  int minor = DRIVER_MINOR_NONE;
  std::vector<std::string> args;  // insmod's argument vector: insmod, the module path, options
  int flags = 0;                  // LOADED_*
};
// Loaded modules in the order loaded; new records go at the end.
using LoadedModuleList = std::vector<LoadedModule>;

// ---- Where things are ------------------------------------------------------------------

// The module directory ("/modules") and the directory of insmod and rmmod
// ("/sbin"). Tests point them at fixtures.
extern const char* g_module_dir;
extern const char* g_module_tool_dir;

// ---- Recorded names --------------------------------------------------------------------

// The last network driver loaded (also a PCMCIA driver of minor 1) is
// g_net_driver (netsetup.h); the last SCSI driver:
extern char g_scsi_driver[64];
// The PLIP interface that find_plip_device found ("" for none).
extern char g_plip_device[16];

// ---- The install table -----------------------------------------------------------------

// Reads the option descriptions, then the module table, then the driver
// table from the ini file at path, replacing what was read before. Values
// lose their surrounding double quotes; keys apply in file order. Option
// numbers out of range go to the error lists (add_gerror) and are skipped.
// 0, or -7 when the file has no sections ("%s: unable to get sections\n").
int read_install_table(const char* path);
// The driver of that name, or NULL. Valid until the table is read again or
// freed.
const DriverEntry* find_driver(const char* name);
// The first driver whose module chain is exactly `modules`, or NULL.
const DriverEntry* find_driver_by_modules(const char* modules);
// The module of that name, or NULL.
const ModuleEntry* find_module(const char* name);
// The tables read (empty before a read).
const std::vector<DriverEntry>& install_drivers(void);
const std::vector<ModuleEntry>& install_modules(void);
const std::vector<ModuleOptions>& install_module_options(void);
// Frees the three tables.
void free_install_table(void);

// ---- Loading ---------------------------------------------------------------------------

// Runs the program at path (absolute) with the argument vector, its output
// and errors appended to the console log. Its exit code; -1 when it was
// killed by a signal or could not be started.
int run_logged(const char* path, const std::vector<std::string>& args);
// insmod of "<module dir>/<name>.o" with the words of options (NULL: the
// module's default options from the install table). With a list, a record
// of the module is appended. 0, or -1 when the file is missing or insmod
// failed.
int insmod_module(const char* name, int type, int minor, LoadedModuleList* loaded, const char* options);
// rmmod of the module. rmmod's exit code.
int rmmod_module(const char* name);
// Loads the driver's chain of modules: every module but the last as a
// file-system-type helper without options, the last with the driver's type
// and the options; a module named "-" ends the chain. A failure unloads
// what this call loaded (last first) and is returned. Unless probing, a
// driver whose device check finds nothing is unloaded the same way (-1).
// On success the driver's name is recorded (g_net_driver, g_scsi_driver). 0.
int load_driver(const DriverEntry* driver, LoadedModuleList* loaded, int probing, const char* options);
// load_driver of the named driver (not probing); -1 when it is not in the
// table.
int load_driver_by_name(const char* name, LoadedModuleList* loaded, const char* options);
// Tries every driver of the type in table order, probing; 0 for the first
// that loads, -1 when none does.
int probe_drivers_of_type(int type, LoadedModuleList* loaded);
// Probes the PCI bus for network (type 1) or SCSI (type 0) adapters and
// loads the driver of each adapter with a single candidate module, once per
// module. 0 when a driver was loaded, -1 otherwise (and for other types).
int loadDeviceDriver(int type, LoadedModuleList* loaded);
// Unloads the first loaded module of the type (the chain of the driver whose
// module chain is its name) and removes its record. 0.
int unload_driver_type(int type, LoadedModuleList* loaded);

// ---- conf.modules ----------------------------------------------------------------------

// Writes "<dir>/conf.modules": alias lines for the network ("eth%d", "tr%d")
// and SCSI ("scsi_hostadapter", "scsi_hostadapter%d") modules and an
// options line for each module loaded with options. Without append the old
// file is kept as "conf.modules.orig" and a new one written; with append the
// lines of records already marked present are left out. 0 or -1.
int write_conf_modules(const char* dir, const LoadedModuleList& loaded, int append);
// Appends the modules that "<dir>/conf.modules" names (eth and
// scsi_hostadapter aliases) and their options to the list. 0 or -1.
int read_conf_modules(const char* dir, LoadedModuleList* loaded);
// Marks the records whose alias or options line is already in
// "<dir>/conf.modules". 0 or -1.
int mark_conf_modules(const char* dir, LoadedModuleList* loaded);

// ---- Devices ---------------------------------------------------------------------------

// Makes the device node at path (mode 0600) for the device name: "sd" + a
// drive letter + an optional partition number up to 15 (block 8:(drive*16 +
// n)); "hd" + a to h + an optional partition number up to 63 (block 3, 22,
// 33 or 34; the second drive of a pair adds 64); "ram" + an optional digit
// (block 1:d, 1 without a digit); or a name of the fixed table (floppies,
// CD-ROM drives, printers, the tape). Whatever was at path is removed first.
// 0, or -1 for an unknown name or a failed mknod.
int make_device_inode(const char* name, const char* path);
// Removes the file (logged at level 2).
void remove_device_file(const char* path);
// 1 when plip0, plip1 or plip2 exists (the first one found is remembered in
// g_plip_device), else 0.
int find_plip_device(void);
// The PLIP interface found ("" for none).
const char* plip_device(void);
int tr0_exists(void);
int eth0_exists(void);

// ---- The PCI probe ---------------------------------------------------------------------

// Probe kinds.
enum PciKind : int {
  PCI_ETHERNET = 0,
  PCI_SCSI = 1,
  PCI_DISPLAY = 2,
};
// One row of a table of known adapters.
struct PciDriverRow {
  uint16_t vendor;
  uint16_t device;
  const char* pattern;  // a text of the kernel's description of the device
  const char* module;   // the module (display table: the card or server)
};
// The table of a probe kind and its row count.
const PciDriverRow* pci_driver_table(int kind, int* count);

// A candidate module of a device.
struct PciCandidate {
  std::string pattern;
  std::string module;
};
// A device that matched the probe kind, with its candidates in table order.
struct PciDevice {
  std::vector<PciCandidate> candidates;
};

// Reads the kernel's PCI listing "<proc>/pci" (the old text format) and
// fills devices with every device of the kind. The number of devices, -1
// when the listing cannot be opened.
int pci_probe(int kind, std::vector<PciDevice>* devices);
// The same on an open listing.
int pci_probe_stream(FILE* in, int kind, std::vector<PciDevice>* devices);
