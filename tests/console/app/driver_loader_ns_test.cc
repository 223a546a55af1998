// zq-test-nsrun
// The kernel driver loader: the install table from ini fixtures, driver
// chains loaded and unloaded by stand-in insmod and rmmod that record their
// argument vectors (never the machine's modules), the PCI probe on fixtures
// of the kernel's old /proc/pci text, device nodes made in a temporary
// directory, and conf.modules written, read and marked. The network is
// private (testing/nsrun): no eth0, tr0 or plip interface exists.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/app/console_paths.h"
#include "console/app/driver_loader.h"
#include "console/app/netsetup.h"
#include "runtime/gerror.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/support/tmpdir.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

class DriverLoader : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    g_module_dir = modules_.path().c_str();
    tool_dir_ = tools_.file("");
    // Takes off the closing slash, so that the tool path the loader builds equals
    // tools_.file("insmod"), which a later test compares.
    tool_dir_.pop_back();
    // The loader keeps a bare pointer, so the string is a member of the fixture and not a local of
    // SetUp.
    g_module_tool_dir = tool_dir_.c_str();
    g_console_proc_dir = proc_.path().c_str();
    // These names are globals that a successful load sets; a value from an earlier test would
    // upset the checks for an empty name.
    g_net_driver[0] = g_scsi_driver[0] = '\0';
    // insmod fails for the modules named in the file "fail"; both record
    // their argument vectors.
    tools_.Record("insmod",
                  "name=$(basename \"$1\" .o)\nif grep -qx \"$name\" " + tools_.file("fail") +
                      " 2>/dev/null; then echo \"cannot load $name\"; exit 1; fi\necho \"loaded $name\"");
    tools_.Record("rmmod", "");
    // Starts with empty error lists, so that what cat_gerror returns belongs to this test.
    init_gerror(nullptr);
  }
  // The globals point into strings that go away with the fixture, so they get their usual values
  // back before that.
  void TearDown() override {
    g_module_dir = "/modules";
    g_module_tool_dir = "/sbin";
    g_console_proc_dir = "/proc";
    free_install_table();
  }
  void Modules(std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(WriteFile(modules_.file(std::string(n) + ".o"), "module"));
  }
  void Fail(const std::string& name) { WriteFile(tools_.file("fail"), name + "\n"); }
  // The recorded calls, with the module directory and ".o" left out
  // ("insmod|mod1|io=0x300", "rmmod|mod2").
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls = tools_.Calls();
    for (std::string& call : calls) {
      for (size_t at; (at = call.find(modules_.path() + "/")) != std::string::npos;)
        call.erase(at, modules_.path().size() + 1);
      // Removes each ".o" wherever it stands, so options used in these tests must not contain one.
      for (size_t at; (at = call.find(".o")) != std::string::npos;) call.erase(at, 2);
    }
    return calls;
  }
  void ClearCalls() const { tools_.ClearCalls(); }
  void Table(const std::string& text) {
    ASSERT_TRUE(WriteFile(dir_.file("install.ini"), text));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(read_install_table(dir_.file("install.ini").c_str()), 0);
  }

  zqtest::ConsoleFiles files_;
  zqtest::TempDir dir_{"drivers"};
  zqtest::TempDir modules_{"modules"};
  zqtest::FakeTools tools_;
  std::string tool_dir_;
  zqtest::TempDir proc_{"proc"};
};

TEST_F(DriverLoader, InstallTableKeysApplyInOrder) {
  Table(
      "[Driver-early]\nminor=DRIVER_MINOR_TR\ntype=DRIVER_NET\nmodules=\"8390:ne\"\nmodset=\"bset\"\n"
      "[Driver-late]\ntype=DRIVER_NET\nminor=DRIVER_MINOR_TR\nmodules=tr\n"
      "[Driver-disk]\ntype=DRIVER_SCSI\nmodules=aic7xxx\n"
      "[Driver-card]\ntype=DRIVER_PCMCIA\nminor=DRIVER_MINOR_ETHERNET\nmodules=pcnet\n"
      "[Driver-odd]\ntype=SOMETHING\nmodules=x\n"
      "[Module-ne]\nshouldAutoprobe=1\nflags=MODULE_FAKEAUTOPROBE\ndefaultOptions=\"io=0x300 irq=5\"\n"
      "moduleOptions=neOptions\n"
      "[neOptions]\nArg1=io\nType1=MARG_IO\nDesc1=\"I/O port\"\nArg2=irq\nType2=MARG_IRQ\nDesc2=IRQ\n");
  const DriverEntry* early = find_driver("early");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->type, DRIVER_NET);
  EXPECT_EQ(early->minor, DRIVER_MINOR_ETHERNET) << "the type that came later overrides the minor";
  EXPECT_EQ(early->check, eth0_exists);
  EXPECT_EQ(early->modules, "8390:ne");
  // Of the value "bset" the first character is kept.
  EXPECT_EQ(early->modset, 'b');
  const DriverEntry* late = find_driver("late");
  ASSERT_NE(late, nullptr);
  // Here the minor follows the type and therefore stands, the reverse of the order in "early".
  EXPECT_EQ(late->minor, DRIVER_MINOR_TR);
  const DriverEntry* disk = find_driver("disk");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->type, DRIVER_SCSI);
  // A SCSI driver gets a device check too; it is what makes a load by name fail where no SCSI
  // device exists.
  EXPECT_NE(disk->check, nullptr);
  EXPECT_EQ(find_driver("card")->type, DRIVER_PCMCIA);
  // An unknown type does not drop the entry; it is among the five counted below.
  EXPECT_EQ(find_driver("odd")->type, DRIVER_OTHER);
  EXPECT_EQ(find_driver("missing"), nullptr);
  // Looks up by the whole chain and must give the very entry that the name gave.
  EXPECT_EQ(find_driver_by_modules("tr"), late);
  ASSERT_EQ(install_drivers().size(), 5u);
  EXPECT_EQ(install_drivers()[0].name, "early");

  const ModuleEntry* ne = find_module("ne");
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->should_autoprobe, 1);
  EXPECT_EQ(ne->flags, MODULE_FAKEAUTOPROBE);
  EXPECT_EQ(ne->default_options, "io=0x300 irq=5");
  ASSERT_NE(ne->options, nullptr);
  // Two options make three entries because the number in the key is the index: Arg1 goes to entry
  // 1, and entry 0 stays unused.
  ASSERT_EQ(ne->options->entries.size(), 3u);
  EXPECT_EQ(ne->options->entries[1].arg, "io");
  EXPECT_EQ(ne->options->entries[1].kind, MARG_IO);
  EXPECT_EQ(ne->options->entries[1].desc, "I/O port");
  EXPECT_EQ(ne->options->entries[2].kind, MARG_IRQ);
  // Null means that nothing was reported while the table was read.
  EXPECT_EQ(cat_gerror(GERROR_ALL), nullptr);
}

TEST_F(DriverLoader, OptionNumbersOutOfRangeGoToTheErrorLists) {
  // Six keys at three for each option give the limit 2. Arg0 and Arg7 lie outside 1 to 2, and
  // Defs, having no number, counts as 0.
  Table("[xOptions]\nArg1=io\nType1=MARG_IOIRQ\nDesc1=port\nArg0=zero\nArg7=seven\nDefs=none\n");
  ASSERT_EQ(install_module_options().size(), 1u);
  // The refused keys do not spoil the valid option beside them.
  EXPECT_EQ(install_module_options()[0].entries[1].kind, MARG_IOIRQ);
  char* errors = cat_gerror(GERROR_ALL);
  ASSERT_NE(errors, nullptr);
  std::string text = errors;
  // cat_gerror hands over allocated memory, so the text is copied first and the caller frees it.
  free(errors);
  EXPECT_NE(text.find("Arg0: invalid module option field. 0 > 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Arg7: invalid module option field. 7 > 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Defs: invalid module option field. 0 > 2"), std::string::npos) << text;

  // Two keys: the limit is 1 but the table holds entry 0 only.
  init_gerror(nullptr);
  Table("[yOptions]\nArg1=io\nType1=MARG_IO\n");
  errors = cat_gerror(GERROR_ALL);
  ASSERT_NE(errors, nullptr);
  free(errors);
}

TEST_F(DriverLoader, NoSectionsNoTable) {
  EXPECT_EQ(read_install_table(dir_.file("none.ini").c_str()), -7);
  // A null path is an error like a missing file, and the message names it "NULL".
  EXPECT_EQ(read_install_table(nullptr), -7);
  char* errors = cat_gerror(GERROR_ALL);
  ASSERT_NE(errors, nullptr);
  std::string text = errors;
  free(errors);
  EXPECT_NE(text.find(dir_.file("none.ini") + ": unable to get sections"), std::string::npos) << text;
  EXPECT_NE(text.find("NULL: unable to get sections"), std::string::npos) << text;
}

// A chain whose third module fails leaves nothing loaded: the second and the
// first are unloaded, in that order.
TEST_F(DriverLoader, FailedChainIsUnloadedLastFirst) {
  Modules({"mod1", "mod2", "mod3"});
  Fail("mod3");
  Table(
      "[Driver-three]\ntype=DRIVER_SCSI\nmodules=mod1:mod2:mod3\n[Module-mod1]\ndefaultOptions=\"a=1 "
      "b=2\"\n");
  LoadedModuleList loaded;
  // The 1 leaves out the device check, so the failure comes from mod3 itself. The options "x=1"
  // belong to the last module of the chain; mod1 gets its defaults from the table and mod2 gets
  // none.
  EXPECT_EQ(load_driver(find_driver("three"), &loaded, 1, "x=1"), -1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"insmod|mod1|a=1|b=2", "insmod|mod2", "insmod|mod3|x=1",
                                               "rmmod|mod2", "rmmod|mod1"}));
  // A chain that failed must leave no record behind, or a later unload would run rmmod for modules
  // already removed.
  EXPECT_TRUE(loaded.empty());
  EXPECT_STREQ(g_scsi_driver, "");
  // The tools' output went to the console log.
  EXPECT_NE(files_.Log().find("cannot load mod3"), std::string::npos) << files_.Log();
  EXPECT_NE(files_.Log().find("insmod " + modules_.file("mod3.o") + " failed!"), std::string::npos);
}

TEST_F(DriverLoader, ChainsAndTheirRecords) {
  Modules({"8390", "ne", "aic7xxx", "lone"});
  Table(
      "[Driver-dash]\ntype=DRIVER_NET\nmodules=-\n"
      "[Driver-cut]\ntype=DRIVER_FS\nmodules=lone:-:never\n"
      "[Driver-ne]\ntype=DRIVER_NET\nmodules=8390:ne\n"
      "[Driver-aic]\ntype=DRIVER_SCSI\nmodules=aic7xxx\n"
      "[Driver-gone]\ntype=DRIVER_SCSI\nmodules=nofile\n");
  LoadedModuleList loaded;
  // A chain of just "-" needs no module: it succeeds, runs no tool and adds no record.
  EXPECT_EQ(load_driver(find_driver("dash"), &loaded, 1, nullptr), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(loaded.empty());
  // The "-" ends the chain, so "never", which has no module file, is not reached and the load
  // succeeds.
  EXPECT_EQ(load_driver_by_name("cut", &loaded, nullptr), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"insmod|lone"});
  ClearCalls();
  loaded.clear();

  // Options are split at runs of blanks, and blanks at either end make no empty argument. They go
  // to ne, not to 8390, on which ne depends.
  EXPECT_EQ(load_driver(find_driver("ne"), &loaded, 1, " io=0x280   irq=10 "), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"insmod|8390", "insmod|ne|io=0x280|irq=10"}));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].name, "8390");
  // A module loaded for the sake of the next is recorded as DRIVER_FS; the last one carries the
  // driver's own type. Unloading by type and writing conf.modules both go by this.
  EXPECT_EQ(loaded[0].type, DRIVER_FS);
  EXPECT_EQ(loaded[0].minor, DRIVER_MINOR_ETHERNET);
  EXPECT_EQ(loaded[1].type, DRIVER_NET);
  EXPECT_EQ(loaded[1].args,
            (std::vector<std::string>{tools_.file("insmod"), modules_.file("ne.o"), "io=0x280", "irq=10"}));
  EXPECT_STREQ(g_net_driver, "ne");
  EXPECT_EQ(load_driver_by_name("aic", &loaded, nullptr), -1) << "no SCSI devices: the device check fails";
  EXPECT_NE(files_.Log().find("device check function failed to find device"), std::string::npos);
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_STREQ(g_scsi_driver, "");
  // From here the record must hold aic7xxx alone: "nothere" is not in the table and the module
  // file of "gone" is missing, so neither gets as far as insmod.
  ClearCalls();
  EXPECT_EQ(load_driver(find_driver("aic"), &loaded, 1, nullptr), 0);
  EXPECT_NE(files_.Log().find("Scanning SCSI bus..."), std::string::npos);
  EXPECT_STREQ(g_scsi_driver, "aic");
  EXPECT_EQ(load_driver_by_name("nothere", &loaded, nullptr), -1);
  EXPECT_EQ(load_driver_by_name("gone", &loaded, nullptr), -1);
  EXPECT_NE(files_.Log().find(modules_.file("nofile.o") + ": no such file or directory"), std::string::npos);
  EXPECT_EQ(Calls(), std::vector<std::string>{"insmod|aic7xxx"});

  // Unloading the network type: the chain of the driver whose chain is the
  // record's name.
  ClearCalls();
  // The record's name is "ne", which the chain "8390:ne" does not equal, so a driver with the
  // chain "ne" is needed for the lookup.
  Table("[Driver-ne1]\ntype=DRIVER_NET\nmodules=ne\n");
  EXPECT_EQ(unload_driver_type(DRIVER_NET, &loaded), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"rmmod|ne"});
  // Of 8390, ne and aic7xxx just ne has the network type; 8390 stays loaded, and aic7xxx moves up
  // to index 1.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].name, "aic7xxx");
  // Nothing of this type is loaded, which counts as success.
  EXPECT_EQ(unload_driver_type(DRIVER_PCMCIA, &loaded), 0);
}

TEST_F(DriverLoader, ProbingTriesDriversOfTheTypeInOrder) {
  Modules({"first", "second", "third"});
  Fail("first");
  Table(
      "[Driver-a]\ntype=DRIVER_NET\nmodules=first\n[Driver-s]\ntype=DRIVER_SCSI\nmodules=third\n"
      "[Driver-b]\ntype=DRIVER_NET\nmodules=second\n[Driver-c]\ntype=DRIVER_NET\nmodules=third\n");
  LoadedModuleList loaded;
  // Driver a fails, s is passed over for its type, and b loads and ends the search, so c is not
  // tried.
  EXPECT_EQ(probe_drivers_of_type(DRIVER_NET, &loaded), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"insmod|first", "insmod|second"}));
  EXPECT_STREQ(g_net_driver, "b");
  EXPECT_NE(files_.Log().find("* WARNING!!! Probing system for Network Device"), std::string::npos);
  EXPECT_NE(files_.Log().find("Trying driver a"), std::string::npos);
  // "third" is now the one failing module, and the single SCSI driver depends on it, so probing
  // runs out of drivers.
  Fail("third");
  EXPECT_EQ(probe_drivers_of_type(DRIVER_SCSI, &loaded), -1);
}

// A listing with one case per device: a plain match, a match by id numbers, two names in one line,
// a repeated card, Non-VGA devices with and without a known name, and a card that no pattern fits.
constexpr char kPci[] =
    "PCI devices found:\n"
    "  Bus  0, device   0, function  0:\n"
    "    Host bridge: Intel Corporation 440BX/ZX - 82443BX/ZX Host bridge (rev 3).\n"
    "      Master Capable.  Latency=64.\n"
    "  Bus  0, device  17, function  0:\n"
    "    Ethernet controller: Intel Corporation 82557 [Ethernet Pro 100] (rev 8).\n"
    "      IRQ 10.\n"
    "  Bus  0, device  18, function  0:\n"
    "    Ethernet controller: Unknown vendor Unknown device (rev 1).\n"
    "      Vendor id=10b7. Device id=9055.\n"
    "  Bus  0, device  19, function  0:\n"
    "    Ethernet controller: 3Com 3C900 10b Combo with 3C590 10bT parts (rev 2).\n"
    "  Bus  0, device  20, function  0:\n"
    "    Ethernet controller: Digital DC21041 or DC21040 (rev 2).\n"
    "  Bus  0, device  21, function  0:\n"
    "    Ethernet controller: Intel Corporation 82557 second port (rev 8).\n"
    "  Bus  0, device  22, function  0:\n"
    "    Non-VGA device: 3Com 3C595 100bTX prototype (rev 1).\n"
    "  Bus  0, device  23, function  0:\n"
    "    Non-VGA device: Nobody knows (rev 1).\n"
    "  Bus  0, device  24, function  0:\n"
    "    Ethernet controller: Acme FastNet (rev 1).\n"
    "  Bus  1, device   0, function  0:\n"
    "    VGA compatible controller: S3 Inc. Trio32/Trio64 (rev 0).\n"
    "  Bus  1, device   1, function  0:\n"
    "    SCSI storage controller: Adaptec AIC-7880U (rev 1).\n";

// Writes each candidate as "module=pattern", so that a failed comparison shows both and the order
// counts.
std::vector<std::string> Candidates(const PciDevice& device) {
  std::vector<std::string> modules;
  for (const PciCandidate& c : device.candidates) modules.push_back(c.module + "=" + c.pattern);
  return modules;
}

TEST_F(DriverLoader, PciProbeOfTheOldTextListing) {
  ASSERT_TRUE(WriteFile(proc_.file("pci"), kPci));
  std::vector<PciDevice> devices;
  // The seven are devices 17 to 22 and 24. Device 23, a Non-VGA device of unknown name, is left
  // out.
  ASSERT_EQ(pci_probe(PCI_ETHERNET, &devices), 7);
  ASSERT_EQ(devices.size(), 7u);
  EXPECT_EQ(Candidates(devices[0]), std::vector<std::string>{"eepro100=82557"});
  EXPECT_EQ(Candidates(devices[1]), std::vector<std::string>{"3c59x=3C905B 100bTX"})
      << "by vendor and device id";
  EXPECT_EQ(Candidates(devices[2]), std::vector<std::string>{"3c59x=3C900 10b Combo"})
      << "the longest pattern";
  // Both patterns are in the text and have seven characters, so neither wins as the longest and
  // both are kept, here not in the order of the text.
  EXPECT_EQ(Candidates(devices[3]), (std::vector<std::string>{"tulip=DC21040", "tulip=DC21041"}));
  EXPECT_EQ(Candidates(devices[4]), std::vector<std::string>{"eepro100=82557"});
  EXPECT_EQ(Candidates(devices[5]), std::vector<std::string>{"3c59x=3C595 100bTX"}) << "a Non-VGA device";
  // A device listed as an Ethernet controller is counted even when no pattern fits; the
  // placeholder keeps its candidate list from being empty.
  EXPECT_EQ(Candidates(devices[6]), std::vector<std::string>{"UNKNOWN=UNKNOWN"});

  devices.clear();
  ASSERT_EQ(pci_probe(PCI_SCSI, &devices), 1) << "a Non-VGA device of no row is not counted";
  EXPECT_EQ(Candidates(devices[0]), std::vector<std::string>{"aic7xxx=AIC-7880U"});
  devices.clear();
  ASSERT_EQ(pci_probe(PCI_DISPLAY, &devices), 1);
  // For a display the candidate is a card name after "Card:", not a kernel module.
  EXPECT_EQ(Candidates(devices[0]), std::vector<std::string>{"Card:S3 Trio64 (generic)=Trio32/Trio64"});

  ASSERT_TRUE(WriteFile(proc_.file("pci"), "nothing here\n"));
  devices.clear();
  // A listing without a matching device gives 0, while a listing that cannot be opened gives -1.
  EXPECT_EQ(pci_probe(PCI_ETHERNET, &devices), 0);
  unlink(proc_.file("pci").c_str());
  EXPECT_EQ(pci_probe(PCI_ETHERNET, &devices), -1);
}

// Two adapters with the same first candidate load the driver once; an
// adapter with two candidates loads nothing; probing skips the device check.
TEST_F(DriverLoader, LoadDeviceDriverOncePerModule) {
  ASSERT_TRUE(WriteFile(proc_.file("pci"), kPci));
  Modules({"eepro100", "3c59x", "tulip"});
  Table(
      "[Driver-eepro]\ntype=DRIVER_NET\nmodules=eepro100\n[Driver-3com]\ntype=DRIVER_NET\nmodules=3c59x\n"
      "[Driver-tulip]\ntype=DRIVER_NET\nmodules=tulip\n");
  LoadedModuleList loaded;
  // Of seven adapters two lead to a load: eepro100 and 3c59x each come up again and are not
  // repeated, tulip has two candidates, and UNKNOWN is in no table entry. The result is still 0.
  EXPECT_EQ(loadDeviceDriver(DRIVER_NET, &loaded), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"insmod|eepro100", "insmod|3c59x"}));
  const std::string log = files_.Log();
  EXPECT_NE(log.find("in loadDeviceDriver, typName = ethernet"), std::string::npos);
  EXPECT_NE(log.find("pci probe found 7 ethernet devices"), std::string::npos) << log;
  EXPECT_NE(log.find("multiple ethernet devices found"), std::string::npos);
  EXPECT_NE(log.find("found driver for tulip"), std::string::npos);
  EXPECT_NE(log.find("module not in install table"), std::string::npos);
  EXPECT_NE(log.find("A eepro card has been found on your system."), std::string::npos);
  EXPECT_EQ(loaded.size(), 2u);

  ClearCalls();
  // The listing does hold a SCSI card, but this table has no driver with its module aic7xxx, so
  // nothing can be loaded.
  EXPECT_EQ(loadDeviceDriver(DRIVER_SCSI, &loaded), -1);
  EXPECT_EQ(loadDeviceDriver(DRIVER_CDROM, &loaded), -1);
  EXPECT_NE(files_.Log().find("in loadDeviceDriver, typName = cdrom"), std::string::npos);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DriverLoader, DeviceNodesByName) {
  struct Case {
    const char* name;
    int result;
    mode_t type;
    // The expected numbers follow from the name: a SCSI disk has 16 minors, so sdb3 is 16 + 3 = 19
    // and sdc15 is 32 + 15 = 47. An IDE disk has 64, two to a major, so hdh63 is 64 + 63 = 127
    // under 34. Partitions above 15 and 63 are refused, as they would run into the next disk's
    // range.
    unsigned major, minor;
  } cases[] = {
      {"sdb3", 0, S_IFBLK, 8, 19},  {"sda", 0, S_IFBLK, 8, 0},    {"sdc15", 0, S_IFBLK, 8, 47},
      {"sda12", 0, S_IFBLK, 8, 12}, {"sda16", -1, 0, 0, 0},       {"sda20", -1, 0, 0, 0},
      {"hdc1", 0, S_IFBLK, 22, 1},  {"hdb", 0, S_IFBLK, 3, 64},   {"hdh63", 0, S_IFBLK, 34, 127},
      {"hde2", 0, S_IFBLK, 33, 2},  {"hdi1", -1, 0, 0, 0},        {"hda64", -1, 0, 0, 0},
      {"ram", 0, S_IFBLK, 1, 1},    {"ram3", 0, S_IFBLK, 1, 3},   {"ram12", -1, 0, 0, 0},
      {"lp1", 0, S_IFCHR, 6, 1},    {"nst0", 0, S_IFCHR, 9, 128}, {"fd1", 0, S_IFBLK, 2, 1},
      {"scd1", 0, S_IFBLK, 11, 1},  {"sjcd", 0, S_IFBLK, 18, 0},  {"tty9", -1, 0, 0, 0},
      {"sdx1y", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(c.name);
    // A file already at the path shows both outcomes: a known name replaces it with the node, an
    // unknown one must not touch it.
    ASSERT_TRUE(WriteFile(path, "was here"));
    EXPECT_EQ(make_device_inode(c.name, path.c_str()), c.result);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (c.result != 0) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "an unknown name leaves the path alone";
      continue;
    }
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(major(st.st_rdev), c.major);
    EXPECT_EQ(minor(st.st_rdev), c.minor);
  }
  remove_device_file(dir_.file("sdb3").c_str());
  EXPECT_NE(access(dir_.file("sdb3").c_str(), F_OK), 0);
  EXPECT_NE(files_.Log().find("removing device file " + dir_.file("sdb3")), std::string::npos);
}

TEST_F(DriverLoader, InterfaceTests) {
  EXPECT_EQ(eth0_exists(), 0);
  EXPECT_EQ(tr0_exists(), 0);
  EXPECT_EQ(find_plip_device(), 0);
  EXPECT_STREQ(plip_device(), "");
  // Each veth pair creates two interfaces; the other ends have names that none of the three tests
  // looks for.
  ASSERT_EQ(zqtest::RunShell(
                "ip link add plip1 type veth peer name zqplip && ip link add eth0 type veth peer name zqeth"),
            0);
  EXPECT_EQ(eth0_exists(), 1);
  EXPECT_EQ(find_plip_device(), 1);
  // The name is the one remembered from the last find_plip_device call; before a device was found
  // it was empty.
  EXPECT_STREQ(plip_device(), "plip1");
  EXPECT_NE(files_.Log().find("plip1 will be used for PLIP"), std::string::npos);
  // The network lasts longer than this test, and others count on there being no eth0.
  zqtest::RunShell("ip link del plip1; ip link del eth0");
}

// Builds a record laid out as the loader makes it: tool, module file, then options. The options
// lines of conf.modules come from what follows the first two arguments.
LoadedModule Loaded(const char* name, int type, int minor, std::vector<std::string> options = {}) {
  LoadedModule m{name, type, minor, {"/sbin/insmod", std::string("/modules/") + name + ".o"}, 0};
  m.args.insert(m.args.end(), options.begin(), options.end());
  return m;
}

TEST_F(DriverLoader, ConfModulesWrittenReadAndMarked) {
  const std::string conf = dir_.file("conf.modules");
  ASSERT_TRUE(WriteFile(conf, "old\n"));
  LoadedModuleList loaded = {
      Loaded("8390", DRIVER_FS, DRIVER_MINOR_ETHERNET),
      Loaded("eepro100", DRIVER_NET, DRIVER_MINOR_ETHERNET, {"debug=1", "options=0x30"}),
      Loaded("tr", DRIVER_NET, DRIVER_MINOR_TR),
      Loaded("aic7xxx", DRIVER_SCSI, DRIVER_MINOR_NONE),
      Loaded("3c59x", DRIVER_NET, DRIVER_MINOR_ETHERNET),
      Loaded("BusLogic", DRIVER_SCSI, DRIVER_MINOR_NONE, {"irq=11"}),
      Loaded("gdth", DRIVER_SCSI, DRIVER_MINOR_NONE),
  };
  // The last argument chooses the way of writing: 0 makes the file anew and keeps the old one as
  // ".orig", 1 appends.
  ASSERT_EQ(write_conf_modules(dir_.path().c_str(), loaded, 0), 0);
  // Numbers run separately for each kind: eth0 and eth1, tr0, and scsi_hostadapter without a
  // number for the first, then 1 and 2. 8390, recorded as DRIVER_FS, gets no line.
  const std::string golden =
      "alias eth0 eepro100\n"
      "options eepro100 debug=1 options=0x30\n"
      "alias tr0 tr\n"
      "alias scsi_hostadapter aic7xxx\n"
      "alias eth1 3c59x\n"
      "alias scsi_hostadapter1 BusLogic\n"
      "options BusLogic irq=11\n"
      "alias scsi_hostadapter2 gdth\n";
  EXPECT_EQ(ReadFile(conf), golden);
  EXPECT_EQ(ReadFile(conf + ".orig"), "old\n");
  EXPECT_NE(files_.Log().find("backing up old conf.modules"), std::string::npos);

  LoadedModuleList back;
  ASSERT_EQ(read_conf_modules(dir_.path().c_str(), &back), 0);
  // Seven records went out and five come back: 8390 was not written, and the tr0 alias is not
  // read.
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[0].name, "eepro100");
  EXPECT_EQ(back[0].type, DRIVER_NET);
  EXPECT_EQ(back[0].minor, DRIVER_MINOR_ETHERNET);
  // The file holds names and options only, so the tool and module paths are put together again
  // from the loader's current directories.
  EXPECT_EQ(back[0].args, (std::vector<std::string>{tools_.file("insmod"), modules_.file("eepro100.o"),
                                                    "debug=1", "options=0x30"}));
  EXPECT_EQ(back[1].name, "aic7xxx");
  EXPECT_EQ(back[1].type, DRIVER_SCSI);
  EXPECT_EQ(back[2].name, "3c59x");
  EXPECT_EQ(back[3].name, "BusLogic");
  EXPECT_EQ(back[4].name, "gdth");
  // Written again from what was read: the same file but the token ring line
  // (only network and SCSI aliases are read back).
  ASSERT_EQ(write_conf_modules(dir_.path().c_str(), back, 0), 0);
  std::string without_tr = golden;
  // The line has 12 characters and its newline, hence 13.
  without_tr.erase(without_tr.find("alias tr0 tr\n"), 13);
  EXPECT_EQ(ReadFile(conf), without_tr);

  // Marked against the file, an appended write adds only what is new.
  loaded.push_back(Loaded("ncr53c8xx", DRIVER_SCSI, DRIVER_MINOR_NONE, {"sync=10"}));
  // Marking compares the list with the file and sets flags in the records; the append below relies
  // on them to leave out lines already there.
  ASSERT_EQ(mark_conf_modules(dir_.path().c_str(), &loaded), 0);
  EXPECT_EQ(loaded[1].flags, LOADED_ALIAS_PRESENT | LOADED_OPTIONS_PRESENT);
  EXPECT_EQ(loaded[2].flags, 0) << "tr0 is not in this file";
  EXPECT_EQ(loaded[5].flags, LOADED_ALIAS_PRESENT | LOADED_OPTIONS_PRESENT);
  EXPECT_EQ(loaded[7].flags, 0);
  // Records whose lines are skipped still count for the numbering: three SCSI adapters come before
  // ncr53c8xx, so it becomes scsi_hostadapter3.
  ASSERT_EQ(write_conf_modules(dir_.path().c_str(), loaded, 1), 0);
  EXPECT_EQ(ReadFile(conf),
            without_tr + "alias tr0 tr\nalias scsi_hostadapter3 ncr53c8xx\noptions ncr53c8xx sync=10\n");

  EXPECT_EQ(read_conf_modules(dir_.file("nodir").c_str(), &back), -1);
  EXPECT_EQ(mark_conf_modules(dir_.file("nodir").c_str(), &loaded), -1);
  EXPECT_NE(files_.Log().find("failed to open " + dir_.file("nodir") + " for module information"),
            std::string::npos);
  // A missing directory is an error for writing too; it is not created.
  EXPECT_EQ(write_conf_modules(dir_.file("nodir").c_str(), loaded, 0), -1);
  // A name of 300 characters is longer than Linux allows for one file name, and must end in an
  // error as well.
  EXPECT_EQ(write_conf_modules(std::string(300, 'd').c_str(), loaded, 0), -1);
}

}  // namespace
