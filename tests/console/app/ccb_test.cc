// The CCB's key table, reading keys with their defaults, and the client list.
#include "console/app/ccb.h"

#include <strings.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/console/app/console_fixture.h"

namespace {

TEST(CcbKeys, TableOfTwentySevenRowsAndTwentySixKeys) {
  std::set<std::string> distinct;
  for (const CcbKey& row : kCcbKeys) {
    std::string lower = row.key;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    distinct.insert(lower);
    if (row.type == CCB_TEXT) {
      EXPECT_GT(row.size, 0) << row.key;
    }
  }
  EXPECT_EQ(kCcbKeyCount, 27);
  // "ZqServerIp" and "ZqServerIP" are one key to the ini reader.
  EXPECT_EQ(distinct.size(), 26u);
  EXPECT_STREQ(ccb_section_of("ClientNames"), "iVelmor");
  EXPECT_STREQ(ccb_section_of("Kernel"), "iVelmor");
  EXPECT_EQ(ccb_key("NoSuchKey"), nullptr);
}

TEST(CcbKeys, ReadsFromTheClientSectionWithTheTablesDefaults) {
  zqtest::ConsoleFiles files;
  files.SetCcb(
      "[iVelmor]\nClientNames=a,b\nZqServer=main\nKernel=k.img\n\n[a]\nZqServer=srv.a\n"
      "Blocksize=20\nHostIp=0123456789012345678901234567890\nFirewall=yes\n");
  snprintf(client_section, sizeof client_section, "%s", "a");
  EXPECT_EQ(ccb_text("ZqServer"), "srv.a");
  EXPECT_EQ(ccb_text_in("iVelmor", "ZqServer"), "main");
  // Keys of "iVelmor" are read there whatever the client.
  EXPECT_EQ(ccb_text("Kernel"), "k.img");
  EXPECT_EQ(ccb_int("Blocksize"), 20);
  EXPECT_EQ(ccb_text("Netmask"), "255.0.0.0");
  EXPECT_EQ(ccb_text("NetAdapter"), "eth0");
  EXPECT_EQ(ccb_text("NetAdapter", 0, ""), "");
  // A longer value is cut to its buffer.
  EXPECT_EQ(ccb_text("HostIp", 20), "0123456789012345678");
  bool flag = false;
  EXPECT_EQ(ccb_bool("Firewall", &flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(ccb_bool("StartAutoBackup", &flag), -1);
  EXPECT_FALSE(flag);
  EXPECT_EQ(ccb_bool("ProtocolReboot", &flag), -1);
  EXPECT_TRUE(flag);

  snprintf(client_section, sizeof client_section, "%s", "b");
  EXPECT_EQ(ccb_int("Blocksize"), 60);
  EXPECT_EQ(ccb_text("ZqServer"), "");
}

TEST(CcbKeys, ValuesWrittenReadBackExactly) {
  zqtest::ConsoleFiles files;
  files.SetCcb("[iVelmor]\n");
  for (const char* value : {"plain", "with # hash", "semi;colon", "\"quoted\"", " blanks ", ""}) {
    ASSERT_EQ(ccb_put_text("iVelmor", "ZqServer", value), 0) << value;
    EXPECT_EQ(ccb_text("ZqServer"), value);
  }
  // A plain value stays plain for the scripts that read the file.
  ASSERT_EQ(ccb_put_text("iVelmor", "NetAdapter", "eth1"), 0);
  EXPECT_NE(zqtest::ReadFile(files.dir().file("ccb.ini")).find("NetAdapter=eth1 "), std::string::npos);
}

std::vector<std::string> Clients() {
  std::vector<std::string> names;
  for (int i = 0; g_client_list != nullptr && g_client_list[i] != nullptr; ++i)
    names.push_back(static_cast<const char*>(g_client_list[i]));
  return names;
}

TEST(ClientNames, ListWithoutDuplicates) {
  zqtest::ConsoleFiles files;
  // A name too long for a section name is left out.
  const std::string too_long = std::string(256, 'n') + ",ok";
  struct Case {
    const char* value;  // nullptr: no key
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a,b,a,", {"a", "b"}},
      {"a,b,a,,", {"a", "b"}},
      {nullptr, {}},
      {"", {}},
      {",", {}},
      {"single", {"single"}},
      {"z,\"x,y\",\"x,y\"", {"z", "x,y"}},
      // Exact comparison: names differing in case are two clients.
      {"Node,node", {"Node", "node"}},
      {too_long.c_str(), {"ok"}},
  };
  for (const Case& c : cases) {
    std::string ccb = "[iVelmor]\n";
    if (c.value != nullptr) ccb += std::string("ClientNames=") + c.value + "\n";
    files.SetCcb(ccb);
    int n = read_client_names();
    EXPECT_EQ(n, static_cast<int>(c.names.size())) << (c.value ? c.value : "(none)");
    EXPECT_EQ(g_client_count, n);
    if (n > 0) {
      EXPECT_EQ(Clients(), c.names) << c.value;
    }
  }
  EXPECT_NE(files.Log().find("Buffer  == a,b,a,\n"), std::string::npos) << files.Log();
  DestroyClientList();
  EXPECT_EQ(g_client_list, nullptr);
}

}  // namespace
