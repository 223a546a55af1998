// Catalog tables: the dictionary and the record layouts held against the
// layout tables of tests/protocol/catalog_layouts.h (offsets and key places
// as written there, not computed), the descriptors and their field-109 text,
// start-up of the tables, and the database directories.
#include "protocol/catalog_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "protocol/catalog_convert.h"
#include "protocol/catalog_dict.h"
#include "tests/protocol/catalog_layouts.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::kLayoutGroups;
using zqtest::kLayoutKeys;
using zqtest::kLayoutRows;
using zqtest::kLayoutTables;
using zqtest::kUnusedFields;

int SizeOfType(char type) {
  switch (type) {
    case 'K':
    case 'L':
    case 'T':
      return 4;
    case 'S':
    case 'U':
      return 2;
    case 'C':
    case 'B':
      return 1;
    case 'D':
      return 8;
    default:
      return -1;  // X, 9 and G have their own sizes
  }
}

// The alignment a field needs to sit without padding: its type's size for
// numbers, the largest of its members for a group, 1 for bytes.
int AlignOf(int field) {
  const ic_field_def& d = ic_dictionary[field];
  if (d.Type != 'G') return SizeOfType(d.Type) > 0 ? SizeOfType(d.Type) : 1;
  int align = 1;
  for (const ic_list_entry* e = ic_group_members[field]; e->Field != 0; ++e) {
    align = std::max(align, AlignOf(e->Field));
  }
  return align;
}

// Bytes of one list (record or group) as the dictionary gives it.
int ListSize(const ic_list_entry* list) {
  int size = 0;
  for (const ic_list_entry* e = list; e->Field != 0; ++e)
    size += ic_dictionary[e->Field].Size * e->Count;
  return size;
}

bool InList(const ic_list_entry* list, int field) {
  for (const ic_list_entry* e = list; e->Field != 0; ++e) {
    if (e->Field == field) return true;
  }
  return false;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    out.push_back(text.substr(start, plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return out;
}

// The text form of a descriptor as field 109 carries it: first byte, second
// byte, second 16-bit value, part count, then flag, length and offset of each
// part.
std::string DescriptorText(const keydesc& d) {
  char part[64];
  snprintf(part, sizeof part, "%u,%u,%u,%u", d.First, d.Second, d.Value2, d.Part_count);
  std::string s = part;
  if (d.Part_count >= 1 && d.Part_count <= kKeyMaxParts) {
    for (int k = 0; k < d.Part_count; ++k) {
      snprintf(part, sizeof part, ",%u,%u,%u", d.Parts[k].First, d.Parts[k].Second,
               d.Parts[k].Value);
      s += part;
    }
  }
  return s;
}

TEST(CatalogDictionary, FieldsHaveNamesTypesAndSizes) {
  std::set<std::string> names;
  for (int f = 1; f <= IC_FIELD_COUNT; ++f) {
    const ic_field_def& d = ic_dictionary[f];
    SCOPED_TRACE(f);
    ASSERT_NE(d.Name, nullptr);
    EXPECT_GT(strlen(d.Name), 0u);
    EXPECT_TRUE(names.insert(d.Name).second) << "name twice: " << d.Name;
    EXPECT_NE(strchr("KLTSUCBX9GD", d.Type), nullptr) << d.Type;
    EXPECT_GT(d.Size, 0);
    if (SizeOfType(d.Type) > 0) {
      EXPECT_EQ(d.Size, SizeOfType(d.Type)) << d.Name;
    }
    // A field is a group by its type, and only then has members.
    EXPECT_EQ(d.Type == 'G', ic_group_members[f] != nullptr) << d.Name;
    if (d.Type == 'G') {
      EXPECT_GE(f, 259);
      EXPECT_EQ(ListSize(ic_group_members[f]), d.Size) << d.Name;
    }
  }
  EXPECT_EQ(names.size(), 269u);
  // The trap of the "first group number 258": 258 is a time field.
  EXPECT_STREQ(ic_dictionary[258].Name, "BM_MEDIA_TEST_DATE");
  EXPECT_EQ(ic_dictionary[258].Type, 'T');
  for (int f = 259; f <= 269; ++f) EXPECT_EQ(ic_dictionary[f].Type, 'G') << f;
  // The two fields that take the free numbers.
  EXPECT_STREQ(ic_dictionary[156].Name, "NOTIFICATION_TYPE");
  EXPECT_STREQ(ic_dictionary[196].Name, "FILLER20");
  EXPECT_EQ(ic_dictionary[217].Type, 'D');
  EXPECT_STREQ(ic_dictionary[ICF_LG_SIZE].Name, "LG_SIZE");
}

TEST(CatalogDictionary, GroupsHaveTheirMembers) {
  size_t checked = 0;
  for (int f = 259; f <= IC_FIELD_COUNT; ++f) {
    std::vector<const zqtest::LayoutGroupMember*> expect;
    for (const auto& m : kLayoutGroups) {
      if (m.number == f) expect.push_back(&m);
    }
    SCOPED_TRACE(ic_dictionary[f].Name);
    ASSERT_FALSE(expect.empty());
    EXPECT_STREQ(ic_dictionary[f].Name, expect[0]->group);
    EXPECT_EQ(ic_dictionary[f].Size, expect[0]->size);
    size_t i = 0;
    for (const ic_list_entry* e = ic_group_members[f]; e->Field != 0; ++e, ++i) {
      ASSERT_LT(i, expect.size());
      EXPECT_STREQ(ic_dictionary[e->Field].Name, expect[i]->name);
      EXPECT_EQ(ic_dictionary[e->Field].Type, expect[i]->type);
      EXPECT_EQ(ic_dictionary[e->Field].Size, expect[i]->member_size);
      EXPECT_EQ(e->Count, 1);
      ++checked;
    }
    EXPECT_EQ(i, expect.size());
  }
  EXPECT_EQ(checked, std::size(kLayoutGroups));
}

TEST(CatalogDictionary, EveryFieldIsUsedOrListedAsUnused) {
  std::set<int> used;
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    for (const ic_list_entry* e = ic_layouts[t].Fields; e->Field != 0; ++e) used.insert(e->Field);
  }
  for (int f = 1; f <= IC_FIELD_COUNT; ++f) {
    if (ic_group_members[f] == nullptr || !used.count(f)) continue;
    for (const ic_list_entry* e = ic_group_members[f]; e->Field != 0; ++e) used.insert(e->Field);
  }
  std::set<int> unused(std::begin(kUnusedFields), std::end(kUnusedFields));
  // The group that no table uses, and its members that appear nowhere else.
  unused.insert({ICF_BACKUP_HISTORY_TYPE, ICF_FILLER20});
  for (int f = 1; f <= IC_FIELD_COUNT; ++f) {
    EXPECT_NE(used.count(f), unused.count(f)) << f << " " << ic_dictionary[f].Name;
  }
}

TEST(CatalogTables, NamesBuffersAndRecordLengths) {
  ASSERT_EQ(std::size(kLayoutTables), static_cast<size_t>(IC_TABLE_COUNT));
  for (const auto& t : kLayoutTables) {
    SCOPED_TRACE(t.name);
    const ic_table& table = ic_tables[t.table];
    EXPECT_STREQ(table.Name, t.name);
    EXPECT_STREQ(ic_table_name(t.table), t.name);
    EXPECT_EQ(table.Record_length, t.record_length);
    EXPECT_EQ(table.Buffer_size, t.buffer_size);
    EXPECT_NE(table.Buffer, nullptr);
    // The field list covers exactly the record.
    EXPECT_EQ(ListSize(ic_layouts[t.table].Fields), t.record_length);
  }
  EXPECT_STREQ(ic_table_name(0), "");
  EXPECT_STREQ(ic_table_name(22), "");
  EXPECT_STREQ(ic_table_name(-1), "");
  // The exported buffers by name.
  EXPECT_EQ(ic_tables[TBL_NETPATHS].Buffer, &netpaths);
  EXPECT_EQ(sizeof netpaths, 72u);
  EXPECT_EQ(sizeof detail, 3020u);
  EXPECT_EQ(ic_tables[TBL_LCS_HIST].Buffer, &lcs_hist);
  EXPECT_EQ(sizeof lcs_hist, 116u);
  EXPECT_EQ(ic_tables[TBL_LOOKUPS].Buffer, &lookups);
}

// Every field of every table at the offset written in the layout tables, with
// its number, type and size; the list holds nothing else.
TEST(CatalogTables, FieldListsMatchTheLayouts) {
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    size_t rows = 0;
    for (const auto& r : kLayoutRows) {
      if (r.table != t) continue;
      ++rows;
      SCOPED_TRACE(std::string(ic_table_name(t)) + "." + r.name);
      EXPECT_STREQ(ic_dictionary[r.field].Name, r.name);
      EXPECT_EQ(ic_dictionary[r.field].Type, r.type);
      EXPECT_EQ(ic_dictionary[r.field].Size, r.size);
      EXPECT_EQ(ic_table_field_offset(t, r.field, 1), r.offset);
      EXPECT_EQ(ic_table_field_offset(t, r.field, r.count), r.offset + (r.count - 1) * r.size);
      EXPECT_EQ(ic_table_field_offset(t, r.field, r.count + 1), -1);
      // Natural alignment: the records need no packing.
      EXPECT_EQ(r.offset % AlignOf(r.field), 0);
    }
    size_t entries = 0;
    for (const ic_list_entry* e = ic_layouts[t].Fields; e->Field != 0; ++e) ++entries;
    EXPECT_EQ(entries, rows) << ic_table_name(t);
  }
}

// Every key is a contiguous stretch of fields of its table, at the offset and
// with the length and flag of the layout tables.
TEST(CatalogTables, KeysMatchTheLayouts) {
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    const ic_layout& layout = ic_layouts[t];
    ASSERT_LE(layout.Key_count, IC_MAX_KEYS);
    int keys = 0;
    for (const auto& k : kLayoutKeys) {
      if (k.table != t) continue;
      ++keys;
      SCOPED_TRACE(std::string(ic_table_name(t)) + " key " + std::to_string(k.key));
      ASSERT_LT(k.key, layout.Key_count);
      std::vector<std::string> names = Split(k.fields);
      const uint16_t* list = layout.Keys[k.key];
      size_t i = 0;
      int start = -1;
      int next = -1;
      for (; list[i] != 0; ++i) {
        ASSERT_LT(i, names.size());
        EXPECT_STREQ(ic_dictionary[list[i]].Name, names[i].c_str());
        EXPECT_TRUE(InList(layout.Fields, list[i]));
        int offset = ic_table_field_offset(t, list[i], 1);
        if (i == 0) start = offset;
        if (i > 0) {
          EXPECT_EQ(offset, next) << "key not contiguous";
        }
        next = offset + ic_dictionary[list[i]].Size;
      }
      EXPECT_EQ(i, names.size());
      if (k.offset >= 0) {
        EXPECT_EQ(start, k.offset);
        EXPECT_EQ(next - start, k.length);
        EXPECT_EQ(layout.Key_flags[k.key], k.flag);
      }
    }
    EXPECT_EQ(keys, layout.Key_count) << ic_table_name(t);
  }
}

// The descriptor of netpaths, and the field-109 text of every table.
TEST(CatalogTables, Descriptors) {
  ic_init_tables();
  const keydesc& n = ic_init[TBL_NETPATHS];
  EXPECT_EQ(n.Magic, 0x6930);
  EXPECT_EQ(n.Reserved, 0);
  EXPECT_EQ(n.First, 7);
  EXPECT_EQ(n.Second, 0xC0);
  EXPECT_EQ(n.Value1, 64);
  EXPECT_EQ(n.Value2, 64);
  EXPECT_EQ(n.Part_count, 2);
  EXPECT_EQ(n.Parts[0].First, 0);
  EXPECT_EQ(n.Parts[0].Second, 12);
  EXPECT_EQ(n.Parts[0].Value, 42);
  EXPECT_EQ(n.Parts[1].First, 128);
  EXPECT_EQ(n.Parts[1].Second, 4);
  EXPECT_EQ(n.Parts[1].Value, 48);
  // The 352 bytes as they lie in memory (host order): header, two keys, and
  // zeros everywhere else.
  uint8_t expect[352] = {};
  const uint16_t head[] = {0x6930, 0};
  memcpy(expect, head, 4);
  expect[4] = 7;
  expect[5] = 0xC0;
  const uint16_t lengths[] = {64, 64, 2};
  memcpy(expect + 6, lengths, 6);
  expect[12] = 0;
  expect[13] = 12;
  const uint16_t off0 = 42, off1 = 48;
  memcpy(expect + 16, &off0, 2);
  expect[32] = 128;
  expect[33] = 4;
  memcpy(expect + 36, &off1, 2);
  EXPECT_EQ(memcmp(&n, expect, sizeof expect), 0);

  const char* texts[] = {
      nullptr,
      "7,192,64,2,0,12,42,128,4,48",
      "7,192,184,4,0,4,0,128,4,12,128,4,132,128,4,4",
      "7,192,3016,1,0,6,0",
      "7,192,24,2,0,5,0,128,18,6",
      "7,192,60,2,0,5,0,128,4,8",
      "7,192,56,2,0,5,0,128,4,8",
      "7,192,156,1,0,4,0",
      "7,192,252,2,0,4,0,128,4,4",
      "7,192,496,3,0,2,0,0,32,2,128,8,304",
      "7,192,1404,1,0,4,0",
      "7,192,508,1,0,4,0",
      "7,192,612,1,0,2,106",
      "7,192,512,1,0,4,0",
      "7,192,500,4,0,4,0,128,6,6,128,4,12,0,4,16",
      "7,192,88,1,0,5,0",
      "0,0,0,0",
      "7,192,248,2,0,2,104,0,32,0",
      "7,192,656,2,0,2,0,128,10,2",
      "7,192,96,1,0,5,0",
      "7,192,684,3,0,11,0,128,4,352,128,4,364",
      "7,192,116,3,0,16,0,128,6,4,128,4,20",
  };
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    EXPECT_EQ(DescriptorText(ic_init[t]), texts[t]) << ic_table_name(t);
  }
  // Entries past the tables stay empty.
  for (int t = IC_TABLE_COUNT + 1; t < IC_TABLE_SLOTS; ++t) EXPECT_EQ(ic_init[t].Part_count, 0);
  keydesc untouched{};
  untouched.First = 99;
  EXPECT_EQ(ic_build_descriptor(0, &untouched), -1);
  EXPECT_EQ(ic_build_descriptor(22, &untouched), -1);
  EXPECT_EQ(untouched.First, 99);
  // lookups has a descriptor to build, start-up just does not build it.
  keydesc lookups_desc{};
  EXPECT_EQ(ic_build_descriptor(TBL_LOOKUPS, &lookups_desc), 0);
  EXPECT_EQ(DescriptorText(lookups_desc), "7,192,96,2,0,8,0,0,80,8");
}

TEST(CatalogTables, StartUpClearsEverythingAndSkipsLookups) {
  for (int t = 1; t <= IC_TABLE_COUNT; ++t)
    memset(ic_tables[t].Buffer, 0xA5, ic_tables[t].Buffer_size);
  for (int t = 0; t < IC_TABLE_SLOTS; ++t) {
    fo_status[t] = 0xE000;
    ic_void[t].First = 1;
    ic_init[t].Part_count = 5;
    record_ptr[t] = reinterpret_cast<char*>(&ic_void[t]);
  }
  ic_init_tables();
  for (int t = 0; t < IC_TABLE_SLOTS; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(fo_status[t], 0);
    EXPECT_EQ(ic_void[t].First, 0);
    if (t >= 1 && t <= IC_TABLE_COUNT && t != TBL_LOOKUPS) {
      EXPECT_EQ(record_ptr[t], ic_tables[t].Buffer);
      EXPECT_EQ(ic_init[t].Value2, ic_tables[t].Record_length);
    } else {
      EXPECT_EQ(record_ptr[t], nullptr);
      EXPECT_EQ(ic_init[t].Value2, 0);
      EXPECT_EQ(ic_init[t].Part_count, 0);
    }
  }
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    const uint8_t* p = static_cast<const uint8_t*>(ic_tables[t].Buffer);
    for (size_t i = 0; i < ic_tables[t].Buffer_size; ++i) {
      ASSERT_EQ(p[i], 0) << ic_table_name(t) << " byte " << i;
    }
  }
  // lookups: its dictionary entries exist, its record length reads 0, and
  // the record operations have no current record to act on.
  EXPECT_EQ(ic_layouts[TBL_LOOKUPS].Key_count, 2);
  EXPECT_EQ(ic_table_field_offset(TBL_LOOKUPS, ICF_MISC2, 1), 92);
  EXPECT_EQ(ic_init[TBL_LOOKUPS].Value1, 0);
  EXPECT_EQ(ic_rec_to_net(TBL_LOOKUPS), -1);
  EXPECT_EQ(iclear_rec(TBL_LOOKUPS), -1);
}

TEST(CatalogTables, SizeCheck) {
  char text[128];
  EXPECT_EQ(ic_size_check(text, sizeof text), -1);
  EXPECT_STREQ(text, "Size mismatch for database table netpaths (sizeof 72 != 64)");
  char small[10];
  EXPECT_EQ(ic_size_check(small, sizeof small), -1);
  EXPECT_STREQ(small, "Size mism");
  EXPECT_EQ(ic_size_check(nullptr, 0), -1);
}

class DatabaseDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZQ_DBDIR");
    unsetenv("ZQ_DBBIN");
  }
  void TearDown() override {
    unsetenv("ZQ_DBDIR");
    unsetenv("ZQ_DBBIN");
    dir_prefix[0] = bin_prefix[0] = '\0';
  }
  zqtest::TempDir dir_;
};

TEST_F(DatabaseDirectories, ReadFromTheMasterFile) {
  std::string ini = dir_.file("master.ini");
  ASSERT_TRUE(zqtest::WriteFile(ini,
                                "[Location Information]\n"
                                "  Database=/srv/catalog\n"
                                "  Database_utilities=/srv/dbbin/\n"));
  zqtest::LogCapture log(4);
  EXPECT_EQ(ZQ_ic_open_init(ini.c_str()), 0);
  EXPECT_STREQ(dir_prefix, "/srv/catalog/");
  EXPECT_STREQ(bin_prefix, "/srv/dbbin/");
  EXPECT_EQ(g_dbdir, dir_prefix);
  EXPECT_EQ(g_dbbin, bin_prefix);
  ASSERT_NE(getenv("ZQ_DBDIR"), nullptr);
  EXPECT_STREQ(getenv("ZQ_DBDIR"), "/srv/catalog/");
  EXPECT_STREQ(getenv("ZQ_DBBIN"), "/srv/dbbin/");
  std::string text = log.Messages();
  EXPECT_NE(text.find("Master Configuration file is " + ini + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Now MenuSystem\n"), std::string::npos);
  EXPECT_NE(text.find("dir_prefix: /srv/catalog/\n"), std::string::npos);
  EXPECT_NE(text.find("bin_prefix: /srv/dbbin/\n"), std::string::npos);

  testing::internal::CaptureStdout();
  ic_env_print(1);
  ic_env_print(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ": ${ZQ_DBDIR:=/srv/catalog/}\n"
            ": ${ZQ_DBBIN:=/srv/dbbin/}\n"
            "ZQ_DBDIR=/srv/catalog/\n"
            "ZQ_DBBIN=/srv/dbbin/\n");
}

TEST_F(DatabaseDirectories, MissingKeysGiveTheDefaultsAndFailure) {
  std::string ini = dir_.file("master.ini");
  ASSERT_TRUE(zqtest::WriteFile(ini, "[Location Information]\n  Database_utilities=/opt/bin\n"));
  EXPECT_EQ(ZQ_ic_open_init(ini.c_str()), -1);
  EXPECT_STREQ(dir_prefix, "/usr/zq/db/");
  EXPECT_STREQ(bin_prefix, "/opt/bin/");
  EXPECT_STREQ(getenv("ZQ_DBDIR"), "/usr/zq/db/");

  EXPECT_EQ(ZQ_ic_open_init(dir_.file("absent.ini").c_str()), -1);
  EXPECT_STREQ(dir_prefix, "/usr/zq/db/");
  EXPECT_STREQ(bin_prefix, "/usr/zq/dbbin/");
  EXPECT_STREQ(getenv("ZQ_DBBIN"), "/usr/zq/dbbin/");

  // A value that fills the buffer leaves no room for the '/'.
  std::string long_dir(1023, 'd');
  ASSERT_TRUE(zqtest::WriteFile(
      ini, "[Location Information]\nDatabase=" + long_dir + "\nDatabase_utilities=/b\n"));
  EXPECT_EQ(ZQ_ic_open_init(ini.c_str()), -1);
  EXPECT_EQ(strlen(dir_prefix), 1023u);
  EXPECT_STREQ(bin_prefix, "/b/");
}

}  // namespace
