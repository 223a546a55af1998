// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// The console's catalog work against the test peer's catalog: the media
// test date of the hardware confirmation, and the device lookups of the
// console helpers (the default tape device written back to master.ini).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "console/app/console_helpers.h"
#include "console/app/utilities.h"
#include "console/ui/winlib3.h"
#include "runtime/ini.h"
#include "runtime/master.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/services/catsvc_fixture.h"
#include "tests/console/ui/pty_screen.h"

namespace {

// Checks console helpers against records stored in the test peer's catalog. Tests put nodes or
// devices, open the table for input, call a helper, then read back the record, the open mode or
// master.ini. The catalog's record buffers and open tables are shared global state, so what a
// helper leaves open or closed is part of what is checked.
class ConsoleCatalog : public zqtest::CatalogPeerTest {
 protected:
  // Clears the shared buffer so nothing from an earlier lookup remains, reads the record by name,
  // and returns a copy that later reads cannot change.
  static nodes_rec Node(const char* name) {
    iclear_rec(TBL_NODES);
    snprintf(nodes.NODE_NAME, sizeof nodes.NODE_NAME, "%s", name);
    EXPECT_EQ(iread_rec(TBL_NODES, 1, 0), 0) << name;
    return nodes;
  }
  zqtest::ConsoleFiles files_;
};

TEST_F(ConsoleCatalog, MediaTestDateOfTheNamedNode) {
  PutNode(3, "node1");
  PutNode(4, "node2");
  // Opened for input only, so the helper has to gain write access for its update and then restore
  // this mode.
  ASSERT_EQ(Open_db(TBL_NODES, IC_MODE_INPUT), 0);
  const time_t before = time(nullptr);
  testing::internal::CaptureStderr();
  RecordMediaTestDate("node2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no message";
  EXPECT_EQ(Node("node1").BM_MEDIA_TEST_DATE, 0u);
  const uint32_t stamp = Node("node2").BM_MEDIA_TEST_DATE;
  // The stamp is the current time, so it must lie between the time taken before the call and the
  // time now.
  EXPECT_GE(stamp, static_cast<uint32_t>(before));
  EXPECT_LE(stamp, static_cast<uint32_t>(time(nullptr)));
  uint16_t mode = 0;
  EXPECT_EQ(IsOpen_db(TBL_NODES, &mode), 1);
  EXPECT_EQ(mode, IC_MODE_INPUT) << "given back in its former mode";
}

TEST_F(ConsoleCatalog, NoNodeNoChange) {
  PutNode(3, "node1");
  uitest::PtyScreen pty;
  WinInitBase();
  bool box = false;
  // The callback runs at a key read, so box stays false if the helper returns without waiting at a
  // message.
  uitest::ScriptKeys({'\r'}, [&](int i) {
    if (i == 0) box = true;
  });
  RecordMediaTestDate(std::string(32, 'n').c_str());
  EXPECT_FALSE(box) << "a name of 32 characters names no node";
  uitest::ScriptKeys({'\r'}, [&](int i) {
    if (i == 0)
      box = uitest::PtyScreen::RowOf("Could not read the client record from the server's database.") >= 0;
  });
  RecordMediaTestDate("other");
  EXPECT_TRUE(box);
  EXPECT_NE(files_.Log().find("Cannot read the client record in the nodes database"), std::string::npos);
  EXPECT_EQ(Node("node1").BM_MEDIA_TEST_DATE, 0u);
}

TEST_F(ConsoleCatalog, DeviceLookups) {
  PutDevice(2, "tape2");
  // An existing device with an empty name, so the lookup of "" below fails by rule and not for
  // want of a record.
  PutDevice(5, "");
  PutDevice(7, "Tape7");
  ASSERT_EQ(Open_db(TBL_DEVICES, IC_MODE_INPUT), 0);
  EXPECT_STREQ(DeviceNameOf(7), "Tape7");
  // A missing record gives an empty string, not a null pointer.
  EXPECT_STREQ(DeviceNameOf(9), "");
  EXPECT_EQ(DeviceNumberOf("Tape7"), 7);
  EXPECT_EQ(DeviceNumberOf("tape7"), -1) << "exact case";
  EXPECT_EQ(DeviceNumberOf(""), -1) << "empty names never match";
  EXPECT_EQ(DeviceNumberOf("tape2"), 2);
}

// "DefaultTapeDevice" names a missing device: the table's first device is
// taken and its number written back.
TEST_F(ConsoleCatalog, DefaultTapeDeviceFallsBackToTheFirst) {
  PutDevice(4, "first");
  PutDevice(6, "second");
  // No device 9 exists, which forces the fallback to device 4, the lowest one stored.
  ASSERT_EQ(ini_put_int(ENV_SECTION, "DefaultTapeDevice", 9, g_master_ini), 0);
  ASSERT_EQ(Open_db(TBL_DEVICES, IC_MODE_INPUT), 0);
  char name[8] = "";
  uint16_t number = 0;
  EXPECT_EQ(PickDefaultTapeDevice(name, sizeof name, &number), 0);
  EXPECT_STREQ(name, "first");
  EXPECT_EQ(number, 4);
  EXPECT_EQ(ini_get_int(ENV_SECTION, "DefaultTapeDevice", 0, g_master_ini), 4);

  ASSERT_EQ(Open_db(TBL_DEVICES, IC_MODE_INPUT), 0);
  ASSERT_EQ(ini_put_int(ENV_SECTION, "DefaultTapeDevice", 6, g_master_ini), 0);
  // Room for three characters and the terminator, so "second" becomes "sec"; the number and the
  // ini value are unaffected by the cut.
  char small[4] = "";
  EXPECT_EQ(PickDefaultTapeDevice(small, sizeof small, &number), 0);
  EXPECT_STREQ(small, "sec") << "cut to the buffer";
  EXPECT_EQ(number, 6);
  EXPECT_EQ(ini_get_int(ENV_SECTION, "DefaultTapeDevice", 0, g_master_ini), 6);
}

TEST_F(ConsoleCatalog, DefaultTapeDeviceOfAnEmptyTable) {
  ASSERT_EQ(Open_db(TBL_DEVICES, IC_MODE_INPUT), 0);
  // Preset values show that a failed pick leaves both outputs untouched.
  char name[32] = "unchanged";
  uint16_t number = 77;
  EXPECT_EQ(PickDefaultTapeDevice(name, sizeof name, &number), -1);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(number, 77);
  uint16_t mode = 0;
  EXPECT_EQ(IsOpen_db(TBL_DEVICES, &mode), 0) << "closed";
}

}  // namespace
