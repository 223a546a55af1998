// zq-test-nsrun
// The CCB made available from the boot CD or the diskette, and the client
// section applied to master.ini, /etc/hosts, /etc/services and the system's
// names, with /etc, /dev and the UTS namespace private to the test.
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "runtime/ini.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

// A diskette image of the given size holding the CCB in its last 2048 bytes.
std::string DisketteImage(size_t size, const std::string& ccb) {
  std::string image(size, 'B');
  image.replace(size - 2048, 2048, std::string(2048, '\0'));
  image.replace(size - 2048, ccb.size(), ccb);
  return image;
}

class CcbSystem : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateSystemDirs({}));
    hosts_before_ = ReadFile("/etc/hosts");
    services_before_ = ReadFile("/etc/services");
  }
  // What was appended to a file of /etc in the test.
  static std::string Appended(const std::string& path, const std::string& before) {
    std::string now = ReadFile(path);
    if (now.compare(0, before.size(), before) != 0) return "(changed before the end: " + now + ")";
    return now.substr(before.size());
  }
  std::string Master(const char* section, const char* key) const {
    char value[256];
    ini_get_string(section, key, "(missing)", value, sizeof value, install_.zq().master_ini().c_str());
    return value;
  }

  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  std::string hosts_before_, services_before_;
};

TEST_F(CcbSystem, BootCdKeepsItsCcbAndLeavesTheDisketteAlone) {
  const std::string ccb = "[iVelmor]\nKernel=ivmKernelBootCD.img\nZqServer=cd\n";
  files_.SetCcb(ccb);
  ASSERT_TRUE(WriteFile("/dev/fd0", DisketteImage(1474560, "[iVelmor]\nZqServer=floppy\n")));
  client_section[0] = '\0';
  EXPECT_EQ(load_ccb(), 0);
  EXPECT_STREQ(client_section, "iVelmor");
  EXPECT_EQ(ReadFile(files_.dir().file("ccb.ini")), ccb);
}

TEST_F(CcbSystem, CcbFromTheLastBlocksOfTheDiskette) {
  const std::string ccb = "[iVelmor]\nNumberOfClients=1\nZqServer=backup.example\n";
  files_.SetCcb("[iVelmor]\nZqServer=old\n");
  // A medium larger than a diskette: its size is found by probing.
  ASSERT_TRUE(WriteFile("/dev/fd0", DisketteImage(1474560 + 4096, ccb)));
  EXPECT_EQ(load_ccb(), 1);
  EXPECT_EQ(ReadFile(files_.dir().file("ccb.ini")), ccb);
  EXPECT_EQ(ccb_text("ZqServer"), "backup.example");

  // Too small a medium: logged, -1.
  ASSERT_TRUE(WriteFile("/dev/fd0", std::string(1000, 'x')));
  EXPECT_EQ(load_ccb(), -1);
  EXPECT_NE(files_.Log().find("Can't read CCB!\n"), std::string::npos) << files_.Log();
  // No diskette device at all: the copy's -7 plus 1.
  ASSERT_EQ(unlink("/dev/fd0"), 0);
  EXPECT_EQ(load_ccb(), -6);
}

TEST_F(CcbSystem, ClientSectionAppliedToTheSystem) {
  zqtest::RecordedSysOps sysops(/*real_names=*/true);
  files_.SetCcb(
      "[iVelmor]\nZqServer=srv.example\nZqServerIp=10.0.0.5\nZqControlPort=1800\nFirewall=true\n"
      "Hostname=node1.example\nHostIp=10.0.0.7\n");
  EXPECT_EQ(do_ccb(), 0);
  EXPECT_EQ(Master("Server Information", "Server1"), "srv.example");
  EXPECT_EQ(Master("Database_section", "location"), "srv.example");
  EXPECT_EQ(Master("Configuration Options", "control"), "1800");
  EXPECT_EQ(Master("Configuration Options", "data"), "1745");
  EXPECT_EQ(Appended("/etc/hosts", hosts_before_),
            "10.0.0.5\tsrv.example srv\n10.0.0.7\tnode1.example node1\n");
  EXPECT_EQ(Appended("/etc/services", services_before_), "zqd\t1800/tcp\n");
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_STREQ(names.nodename, "node1");
  EXPECT_STREQ(names.domainname, "example");
  EXPECT_EQ(sysops.Calls(), std::vector<std::string>{"console-level 3"});
  std::string log = files_.Log();
  for (const char* line :
       {"do_ccb: Reading CCB...\n", "do_ccb: Setting domainname to example\n",
        "do_ccb: Setting hostname to node1\n", "do_ccb: NOTICE: done with CCB, status=0\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(CcbSystem, MissingKeysChangeNothing) {
  zqtest::RecordedSysOps sysops;
  const std::string master_before = install_.MasterIni();
  // No server, port 0, no firewall, a host name without an address.
  files_.SetCcb("[iVelmor]\nZqControlPort=0\nFirewall=no\nHostname=plainhost\n");
  EXPECT_EQ(do_ccb(), 0);
  EXPECT_EQ(install_.MasterIni(), master_before);
  EXPECT_EQ(Appended("/etc/hosts", hosts_before_), "");
  EXPECT_EQ(Appended("/etc/services", services_before_), "");
  EXPECT_EQ(sysops.Calls(), std::vector<std::string>{"console-level 3"});
  EXPECT_NE(files_.Log().find("ERROR: can't find ZqServer in CCB\n"), std::string::npos) << files_.Log();

  // A host name without a dot names the host alone; its hosts line has no
  // short name.
  files_.SetCcb("[iVelmor]\nHostname=plainhost\nHostIp=192.0.2.9\n");
  sysops.Calls().clear();
  EXPECT_EQ(do_ccb(), 0);
  EXPECT_EQ(Appended("/etc/hosts", hosts_before_), "192.0.2.9\tplainhost\n");
  EXPECT_EQ(sysops.Calls(), (std::vector<std::string>{"host plainhost", "console-level 3"}));

  files_.SetCcb("[iVelmor]\n");
  EXPECT_EQ(do_ccb(), 0);
  EXPECT_NE(files_.Log().find("ERROR: can't find Hostname in CCB\n"), std::string::npos) << files_.Log();
}

TEST_F(CcbSystem, HostsLinesOnlyFromAddressesAndNames) {
  zqtest::RecordedSysOps sysops;
  // The ini reader turns "\n" into a line break: such a value would add a
  // line of its own choosing to /etc/hosts.
  files_.SetCcb(
      "[iVelmor]\nZqServer=srv\nZqServerIp=10.0.0.5\\n6.6.6.6 victim\nHostname=\"a b\"\nHostIp=10.0.0.7\n");
  EXPECT_EQ(do_ccb(), 0);
  EXPECT_EQ(Appended("/etc/hosts", hosts_before_), "");
  // The server name itself is the configuration's to use.
  EXPECT_EQ(Master("Server Information", "Server1"), "srv");

  files_.SetCcb("[iVelmor]\nZqServer=v6.example\nZqServerIp=2001:db8::5\n");
  EXPECT_EQ(do_ccb(), 0);
  EXPECT_EQ(Appended("/etc/hosts", hosts_before_), "2001:db8::5\tv6.example v6\n");
}

}  // namespace
