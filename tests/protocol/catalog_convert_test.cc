// Catalog records: field offsets and access, conversion to network byte
// order and back for every table (checked against Python's struct module
// with the formats of tests/protocol/catalog_layouts.h), hand-written byte
// images, text padding, keys, and clearing.
#include "protocol/catalog_convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/catalog_tables.h"
#include "tests/protocol/catalog_layouts.h"
#include "tests/support/tmpdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CatalogConvert : public ::testing::Test {
 protected:
  void SetUp() override { ic_init_tables(); }
  void TearDown() override { ic_init_tables(); }

  static uint8_t* Record(int table) { return reinterpret_cast<uint8_t*>(record_ptr[table]); }
  static Bytes Image(int table) {
    const uint8_t* p = Record(table);
    return Bytes(p, p + ic_tables[table].Record_length);
  }
  // A pattern without zero bytes, different per table.
  static void Fill(int table) {
    uint8_t* p = Record(table);
    for (size_t i = 0; i < ic_tables[table].Record_length; ++i) {
      p[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(table)) % 255 + 1);
    }
  }
};

std::string Hex(const Bytes& b) {
  std::string s;
  char two[3];
  for (uint8_t c : b) {
    snprintf(two, sizeof two, "%02x", c);
    s += two;
  }
  return s;
}

Bytes FromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    unsigned v;
    sscanf(p, "%2x", &v);
    out.push_back(static_cast<uint8_t>(v));
    p += 2;
  }
  return out;
}

TEST_F(CatalogConvert, FieldOffsets) {
  EXPECT_EQ(ic_table_field_offset(TBL_DETAIL, ICF_DETAIL_ITEMS, 250), 16 + 249 * 12);
  EXPECT_EQ(ic_table_field_offset(TBL_DETAIL, ICF_DETAIL_ITEMS, 250), 3004);
  EXPECT_EQ(ic_table_field_offset(TBL_DETAIL, ICF_DETAIL_ITEMS, 1), 16);
  EXPECT_EQ(ic_table_field_offset(TBL_DETAIL, ICF_DETAIL_ITEMS, 251), -1);
  EXPECT_EQ(ic_table_field_offset(TBL_DETAIL, ICF_DETAIL_ITEMS, 0), -1);
  EXPECT_EQ(ic_table_field_offset(TBL_DETAIL, ICF_JOB_NO, 1), -1);  // not in the table
  EXPECT_EQ(ic_table_field_offset(TBL_NODES, ICF_DEVICE_NO, 10), 84 + 18);
  EXPECT_EQ(ic_table_field_offset(0, ICF_JOB_NO, 1), -1);
  EXPECT_EQ(ic_table_field_offset(22, ICF_JOB_NO, 1), -1);
  EXPECT_EQ(ic_table_field_offset(TBL_JOBS, 0, 1), -1);
  EXPECT_EQ(ic_table_field_offset(TBL_JOBS, 270, 1), -1);
  // Within a group's own list.
  EXPECT_EQ(ic_field_offset(ICF_LIB_INST_NO, ic_group_members[ICF_DETAIL_ITEMS], 1), 8);
  EXPECT_EQ(ic_field_offset(ICF_LCS_NO, ic_group_members[ICF_BACKUP_HISTORY_TYPE], 1), 230);
  EXPECT_EQ(ic_field_offset(ICF_LCS_NO, nullptr, 1), -1);
}

TEST_F(CatalogConvert, GetField) {
  nodes.DEVICE_NO[2] = 0x1234;
  nodes.LAST_BACKUPS[3].BACKUP_NO = 77;
  uint16_t device = 0;
  EXPECT_EQ(ic_get_field(TBL_NODES, ICF_DEVICE_NO, 3, &device), 0);
  EXPECT_EQ(device, 0x1234);
  uint8_t pair[8];
  EXPECT_EQ(ic_get_field(TBL_NODES, ICF_LAST_BACKUPS, 4, pair), 0);
  EXPECT_EQ(memcmp(pair, &nodes.LAST_BACKUPS[3], 8), 0);
  strcpy(jobs.X_COMMAND, "bkup -c");
  char command[512];
  EXPECT_EQ(ic_get_field(TBL_JOBS, ICF_X_COMMAND, 1, command), 0);
  EXPECT_STREQ(command, "bkup -c");
  EXPECT_EQ(ic_get_field(TBL_JOBS, ICF_X_COMMAND, 1, nullptr), -1);
  EXPECT_EQ(ic_get_field(TBL_JOBS, ICF_DEVICE_NO, 2, &device), -1);
  EXPECT_EQ(ic_get_field(TBL_LOOKUPS, ICF_MISC1, 1, command), -1);  // no current record
}

TEST_F(CatalogConvert, SwapBytes) {
  uint8_t b[5] = {1, 2, 3, 4, 5};
  ic_swap_bytes(b, 4);
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{4, 3, 2, 1, 5}));
  ic_swap_bytes(b, 5);
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{5, 1, 2, 3, 4}));
  ic_swap_bytes(b, 1);
  ic_swap_bytes(b, 0);
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{5, 1, 2, 3, 4}));
}

// Every table: host -> network -> host gives the record back, and the
// network image is what Python's struct packs big-endian from the host image.
TEST_F(CatalogConvert, EveryTableRoundTripsAndMatchesPythonStruct) {
  zqtest::TempDir dir;
  std::string lines;
  // lookups has no current record after start-up; give it its buffer.
  record_ptr[TBL_LOOKUPS] = reinterpret_cast<char*>(&lookups);
  for (const auto& t : zqtest::kLayoutTables) {
    SCOPED_TRACE(t.name);
    Fill(t.table);
    Bytes host = Image(t.table);
    ASSERT_EQ(ic_rec_to_net(t.table), 0);
    Bytes net = Image(t.table);
    EXPECT_NE(net, host);  // every table has a number to turn
    ASSERT_EQ(ic_rec_to_host(t.table), 0);
    EXPECT_EQ(Image(t.table), host);
    lines += std::string(t.name) + " " + t.py_format + " " + Hex(host) + " " + Hex(net) + "\n";
  }
  std::string data = dir.file("records.txt");
  std::string script = dir.file("check.py");
  ASSERT_TRUE(zqtest::WriteFile(data, lines));
  ASSERT_TRUE(
      zqtest::WriteFile(script,
                        "import struct, sys\n"
                        "bad = 0\n"
                        "for line in open(sys.argv[1]):\n"
                        "    name, fmt, host, net = line.split()\n"
                        "    host, net = bytes.fromhex(host), bytes.fromhex(net)\n"
                        "    assert struct.calcsize('<' + fmt) == len(host), name\n"
                        "    want = struct.pack('>' + fmt, *struct.unpack('<' + fmt, host))\n"
                        "    if want != net:\n"
                        "        bad += 1\n"
                        "        print(name, 'differs at', "
                        "[i for i in range(len(net)) if net[i] != want[i]][:8])\n"
                        "print('checked', bad)\n"));
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  std::string out;
  EXPECT_EQ(zqtest::RunShell("/usr/bin/python3 " + script + " " + data, &out), 0) << out;
  EXPECT_EQ(out, "checked 0\n");
}

// f_master_old and lcs_hist by hand: numbers turned, texts cut after their
// terminator, bytes left alone.
TEST_F(CatalogConvert, HandWrittenNetworkImages) {
  ASSERT_EQ(ic_host_order(), IC_ORDER_LITTLE) << "the images below are for a little-endian host";
  f_master_old.FILE_NO = 0x01020304;
  f_master_old.PART = 5;
  f_master_old.MORE = 2;
  memcpy(f_master_old.FNAME18, "abc\0garbage-after", 18);
  ASSERT_EQ(ic_rec_to_net(TBL_F_MASTER_OLD), 0);
  EXPECT_EQ(Hex(Image(TBL_F_MASTER_OLD)),
            Hex(FromHex("01020304 05 02 616263 000000000000000000000000000000")));

  lcs_hist.LCS_NO = 0x0102;
  lcs_hist.TIME_HIGH = 0xfffe;
  lcs_hist.START_TIME = 0x80000001;
  lcs_hist.NODE_NO = 0x090a;
  memcpy(lcs_hist.FILLER2, "xy", 2);  // no terminator: left as it is
  lcs_hist.JOB_NO = 0x0b0c0d0e;
  lcs_hist.LAST_VERIFY_JOB = 0x11121314;
  lcs_hist.BACKUP_NO = 0x21222324;
  lcs_hist.LAST_VERIFY_BACKUP = 0x31323334;
  lcs_hist.STATUS = 0xfffffffe;
  lcs_hist.VERIFY_AFTER = 7;
  lcs_hist.FILLER1 = 9;
  lcs_hist.TYPE = 0xabcd;
  memset(lcs_hist.COMMENT, 'z', sizeof lcs_hist.COMMENT);
  memcpy(lcs_hist.COMMENT, "hi", 3);
  ASSERT_EQ(ic_rec_to_net(TBL_LCS_HIST), 0);
  std::string expect =
      "0102 fffe 80000001 090a 7879 0b0c0d0e 11121314 21222324 31323334 fffffffe 07 09 abcd 6869";
  expect += std::string(78 * 2, '0');
  EXPECT_EQ(Hex(Image(TBL_LCS_HIST)), Hex(FromHex(expect.c_str())));
  // Back to host order: the numbers return, the cut text stays cut.
  ASSERT_EQ(ic_rec_to_host(TBL_LCS_HIST), 0);
  EXPECT_EQ(lcs_hist.START_TIME, 0x80000001u);
  EXPECT_EQ(lcs_hist.TIME_HIGH, 0xfffe);
  EXPECT_EQ(lcs_hist.TYPE, 0xabcd);
  EXPECT_EQ(lcs_hist.COMMENT[3], 0);

  // nodes: groups and repeated fields turn member by member.
  nodes.LAST_BACKUPS[2].START_TIME = 0x0a0b0c0d;
  nodes.LAST_BACKUPS[2].BACKUP_NO = 0x01000000;
  nodes.DEVICE_NO[9] = 0x0102;
  nodes.LAST_RESTORE.BACKUP_NO = 0x04030201;
  nodes.BM_MEDIA_TEST_DATE = 0xdeadbeef;
  ASSERT_EQ(ic_rec_to_net(TBL_NODES), 0);
  Bytes n = Image(TBL_NODES);
  EXPECT_EQ(Hex(Bytes(n.begin() + 60, n.begin() + 68)), "0a0b0c0d01000000");
  EXPECT_EQ(Hex(Bytes(n.begin() + 102, n.begin() + 104)), "0102");
  EXPECT_EQ(Hex(Bytes(n.begin() + 116, n.begin() + 120)), "04030201");
  EXPECT_EQ(Hex(Bytes(n.begin() + 132, n.begin() + 136)), "deadbeef");
}

// A text of 8 bytes holding "abc" and garbage travels as "abc" and five zero
// bytes; the way back leaves texts alone.
TEST_F(CatalogConvert, TextsArePaddedOnTheWayOut) {
  memcpy(tapes.TAPE_CLASS, "abc\0wxyz", 8);
  ASSERT_EQ(ic_rec_to_host(TBL_TAPES), 0);
  EXPECT_EQ(memcmp(tapes.TAPE_CLASS, "abc\0wxyz", 8), 0);
  ASSERT_EQ(ic_rec_to_net(TBL_TAPES), 0);
  EXPECT_EQ(memcmp(tapes.TAPE_CLASS, "abc\0\0\0\0\0", 8), 0);
  // A FILLER text is converted like any text.
  memcpy(tapes.FILLER7, "\0abcdef", 7);
  ASSERT_EQ(ic_rec_to_net(TBL_TAPES), 0);
  EXPECT_EQ(memcmp(tapes.FILLER7, "\0\0\0\0\0\0\0", 7), 0);
  // ic_convert_field alone, with and without padding.
  char text[8];
  memcpy(text, "ab\0cdefg", 8);
  ic_convert_field(ICF_TAPE_CLASS, text, 0);
  EXPECT_EQ(memcmp(text, "ab\0cdefg", 8), 0);
  ic_convert_field(ICF_TAPE_CLASS, text, 1);
  EXPECT_EQ(memcmp(text, "ab\0\0\0\0\0\0", 8), 0);
}

// Keys: only the key's own fields turn, twice is the identity, and the
// server sees the key area in network order.
TEST_F(CatalogConvert, KeysTurnAndTurnBack) {
  for (const auto& t : zqtest::kLayoutTables) {
    if (t.table == TBL_LOOKUPS) continue;
    SCOPED_TRACE(t.name);
    Fill(t.table);
    Bytes host = Image(t.table);
    for (int k = 0; k < ic_layouts[t.table].Key_count; ++k) {
      ASSERT_EQ(ic_key_to_net(t.table, k), 0);
      Bytes once = Image(t.table);
      // Outside the key nothing changed.
      const keypart& part = ic_init[t.table].Parts[k];
      for (size_t i = 0; i < host.size(); ++i) {
        if (i < part.Value || i >= static_cast<size_t>(part.Value + part.Second)) {
          ASSERT_EQ(once[i], host[i]) << "key " << k << " byte " << i;
        }
      }
      ASSERT_EQ(ic_key_to_net(t.table, k), 0);
      EXPECT_EQ(Image(t.table), host) << "key " << k;
    }
    EXPECT_EQ(ic_key_to_net(t.table, ic_layouts[t.table].Key_count), -1);
    EXPECT_EQ(ic_key_to_net(t.table, -1), -1);
  }
  // netpaths key 0: NODE_NO, DIR_NO, FILE_NO, LIB_INST_NO from offset 42.
  netpaths.NODE_NO = 0x0001;
  netpaths.DIR_NO = 0x00000203;
  netpaths.FILE_NO = 0x04050607;
  netpaths.LIB_INST_NO = 0x0809;
  netpaths.SIZE = 0x11223344;
  ASSERT_EQ(ic_key_to_net(TBL_NETPATHS, 0), 0);
  Bytes n = Image(TBL_NETPATHS);
  EXPECT_EQ(Hex(Bytes(n.begin() + 42, n.begin() + 54)), "000100000203040506070809");
  EXPECT_EQ(netpaths.SIZE, 0x11223344u);
  // A text in a key is padded.
  memcpy(lcs_hist.FILLER2, "\0q", 2);
  ASSERT_EQ(ic_key_to_net(TBL_LCS_HIST, 0), 0);
  EXPECT_EQ(lcs_hist.FILLER2[1], 0);
}

TEST_F(CatalogConvert, BadTablesAreRefused) {
  EXPECT_EQ(ic_rec_to_net(0), -1);
  EXPECT_EQ(ic_rec_to_host(22), -1);
  EXPECT_EQ(ic_key_to_net(-3, 0), -1);
  EXPECT_EQ(iclear_rec(99), -1);
  record_ptr[TBL_JOBS] = nullptr;
  EXPECT_EQ(ic_rec_to_net(TBL_JOBS), -1);
  EXPECT_EQ(ic_key_to_net(TBL_JOBS, 0), -1);
}

// Conversions and clears act on the current record, wherever it points (the
// bulk load points it at a work buffer of exactly the record length).
TEST_F(CatalogConvert, CurrentRecordElsewhere) {
  std::vector<uint8_t> work(ic_tables[TBL_SLOTS].Record_length, 0xff);
  record_ptr[TBL_SLOTS] = reinterpret_cast<char*>(work.data());
  slots.DEVICE_NO = 5;
  work[0] = 0x12;
  work[1] = 0x34;
  ASSERT_EQ(ic_rec_to_net(TBL_SLOTS), 0);
  EXPECT_EQ(work[0], 0x34);
  EXPECT_EQ(slots.DEVICE_NO, 5);
  ASSERT_EQ(iclear_rec(TBL_SLOTS), 0);
  EXPECT_EQ(work, std::vector<uint8_t>(work.size(), 0));
}

TEST_F(CatalogConvert, ClearRecords) {
  for (const auto& t : zqtest::kLayoutTables) {
    if (t.table == TBL_LOOKUPS) continue;
    SCOPED_TRACE(t.name);
    memset(ic_tables[t.table].Buffer, 0xee, ic_tables[t.table].Buffer_size);
    ASSERT_EQ(iclear_rec(t.table), 0);
    const uint8_t* p = static_cast<const uint8_t*>(ic_tables[t.table].Buffer);
    for (size_t i = 0; i < ic_tables[t.table].Buffer_size; ++i) {
      // The record is cleared; buffer room after it is not part of it.
      ASSERT_EQ(p[i], i < static_cast<size_t>(t.record_length) ? 0 : 0xee) << i;
    }
  }
  uint8_t group[232];
  memset(group, 1, sizeof group);
  EXPECT_EQ(ic_clear_group(ICF_BACKUP_HISTORY_TYPE, group), 232u);
  EXPECT_EQ(Bytes(group, group + 232), Bytes(232, 0));
  EXPECT_EQ(ic_clear_group(ICF_JOB_NO, group), 0u);  // not a group
  EXPECT_EQ(ic_clear_fields(nullptr, group), 0u);
}

}  // namespace
