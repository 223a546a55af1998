// Resource tables: a record with one field of each built-in type and one
// converted type, filled from an ini fixture, from defaults, and written back
// (byte for byte against a golden file with cmp(1), then read again); times
// checked against date(1), integers of every size, the converter registry.
#include "runtime/restable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WriteFile;

// Ends in a slash, so a fixture name can be appended as it stands.
const std::string kData = std::string(ZQ_SOURCE_DIR) + "/tests/runtime/data/ini_helpers/";

// The table rows reach these fields by offsetof and size, so a change of a field's width needs the
// same change in its row of kTable.
struct Rec {
  int32_t i4;
  int16_t i2;
  int8_t i1;
  int64_t i8;
  char* str;
  char arr[16];
  unsigned char flag;
  APLIST list;
  uint32_t t4;
  int64_t t8;
  int hex;
};

// Counts the RT_FREE calls that reach HexConverter. SetUp sets it back to 0, so a test can expect
// one call for each record it frees.
int g_hex_frees = 0;

// "RtHex": an int kept as a hexadecimal text.
int HexConverter(const char* type, int direction, char** text, void* field, size_t size) {
  // The type is compared as well as the size because the same function is also registered under
  // other names. A call as "T6" therefore ends here with -1, before text or field is touched.
  if (strcmp(type, "RtHex") != 0 || size != sizeof(int)) return -1;
  int* value = static_cast<int*>(field);
  switch (direction) {
    case RT_GET: {
      char* end = nullptr;
      // Base 16 takes the digits with or without the prefix: "0x10" gives 16 and "1f" gives 31.
      // When no digit is found, end stays at the start of the text and the field keeps its value.
      long v = strtol(*text, &end, 16);
      if (end == *text) return -1;
      *value = static_cast<int>(v);
      return 0;
    }
    case RT_PUT: {
      char buf[16];
      // The cast prints a negative value as its bit pattern. The text is then duplicated on the
      // heap because buf ends with this block.
      snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(*value));
      *text = strdup(buf);
      return 0;
    }
    // An int owns no memory, so there is nothing to release and the call is only counted.
    case RT_FREE:
      ++g_hex_frees;
      return 0;
  }
  return -1;
}

// Each row gives section, key, type, size, offset and default. The member set in the default has
// to suit the type: number for RtInt and RtBool, list for RtAplist, text for the others here.
// FindIsCaseSensitive expects "Str" at index 4 and "RecList" at index 7, so a row inserted before
// them changes its numbers.
const IniResEntry kTable[] = {
    {"Rec", "Int4", "RtInt", 4, offsetof(Rec, i4), {.number = -7}},
    {"Rec", "Int2", "RtInt", 2, offsetof(Rec, i2), {.number = 2}},
    {"Rec", "Int1", "RtInt", 1, offsetof(Rec, i1), {.number = 1}},
    {"Rec", "Int8", "RtInt", 8, offsetof(Rec, i8), {.number = -8}},
    {"Rec", "Str", "RtString", sizeof(char*), offsetof(Rec, str), {.text = "dflt"}},
    {"Rec", "Arr", "RtStrArr", sizeof(Rec::arr), offsetof(Rec, arr), {.text = "arr-default-too-long"}},
    {"Rec", "Flag", "RtBool", 1, offsetof(Rec, flag), {.number = 0x101}},
    {"RecList", "unused", "RtAplist", sizeof(APLIST), offsetof(Rec, list), {.list = nullptr}},
    {"Rec", "Time4", "RtTimeT", 4, offsetof(Rec, t4), {.text = "01/02/2000-03:04"}},
    {"Rec", "Time8", "RtTimeT", 8, offsetof(Rec, t8), {.text = nullptr}},
    {"Rec", "Hex", "RtHex", sizeof(int), offsetof(Rec, hex), {.text = "0x10"}},
};
constexpr int kRows = static_cast<int>(std::size(kTable));

using zqtest::LogCapture;

// The items are copied into strings, so the result stays valid after the list is destroyed.
std::vector<std::string> Texts(APLIST list) {
  std::vector<std::string> out;
  for (int i = 0; i < CountAP(list); ++i) out.emplace_back(static_cast<const char*>(list[i]));
  return out;
}

// Seconds of a UTC date by date(1).
int64_t DateSeconds(const std::string& date) {
  std::string out;
  // The date is pasted between single quotes and so must not contain one. A failed run gives -1.
  if (zqtest::RunShell("TZ=UTC LC_ALL=C /bin/date -d '" + date + "' +%s", &out) != 0) return -1;
  return strtoll(out.c_str(), nullptr, 10);
}

int Cmp(const std::string& a, const std::string& b) {
  // cmp exits with 0 only for identical files; a difference or an unreadable file gives another
  // status.
  return zqtest::RunShell("cmp '" + a + "' '" + b + "' >/dev/null 2>&1");
}

class ResTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // DateSeconds runs date(1) in UTC, so this process needs the same zone for the seconds to
    // agree. tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(RtRegister("RtHex", HexConverter), 0);
    g_hex_frees = 0;
  }
  // Empties the registry so that the next SetUp registers "RtHex" afresh.
  void TearDown() override { RtUnregisterAll(); }
};

TEST_F(ResTable, ReadFixture) {
  Rec rec;
  // The fill pattern makes a field that IniRes did not set stand out, where zeroed memory could
  // pass for a result.
  memset(&rec, 0x5A, sizeof rec);
  ASSERT_EQ(IniRes(&rec, kTable, kRows, (kData + "record.ini").c_str()), 0);
  EXPECT_EQ(rec.i4, -123456);
  // 70000 - 65536 = 4464; likewise 300 - 256 = 44 for the single byte below.
  EXPECT_EQ(rec.i2, 4464);        // 70000 keeps its low two bytes
  EXPECT_EQ(rec.i1, 44);          // 300
  EXPECT_EQ(rec.i8, INT32_MAX);   // clamped to 32 bits, then widened
  EXPECT_STREQ(rec.str, "semi;colon");
  EXPECT_STREQ(rec.arr, "a value longer");  // cut to 15, then the trailing blank trimmed
  EXPECT_EQ(rec.flag, 0);
  EXPECT_EQ(Texts(rec.list), (std::vector<std::string>{"first", "'second; with quotes'"}));
  // 2040 lies above INT32_MAX seconds but still fits the unsigned 32-bit field, which reaches into
  // 2106.
  EXPECT_EQ(static_cast<int64_t>(rec.t4), DateSeconds("2040-01-01 00:00"));  // beyond 2038
  EXPECT_GT(static_cast<int64_t>(rec.t4), INT32_MAX);
  EXPECT_EQ(rec.t8, DateSeconds("2200-01-01 00:00"));
  EXPECT_EQ(rec.hex, 255);
  IniResFree(&rec, kTable, kRows);
  // Freeing also clears the pointers in the record, so they do not dangle.
  EXPECT_EQ(rec.str, nullptr);
  EXPECT_EQ(rec.list, nullptr);
  EXPECT_EQ(g_hex_frees, 1);
}

TEST_F(ResTable, Defaults) {
  TempDir dir;
  std::string path = dir.file("empty.ini");
  // Only Time8 is present, and its text is no date. Every other row has to fall back to its
  // default.
  ASSERT_TRUE(WriteFile(path, "[Rec]\n  Time8 = not a date\n"));
  Rec rec;
  memset(&rec, 0x5A, sizeof rec);
  ASSERT_EQ(IniRes(&rec, kTable, kRows, path.c_str()), 0);
  EXPECT_EQ(rec.i4, -7);
  EXPECT_EQ(rec.i2, 2);
  EXPECT_EQ(rec.i1, 1);
  EXPECT_EQ(rec.i8, -8);
  EXPECT_STREQ(rec.str, "dflt");
  EXPECT_STREQ(rec.arr, "arr-default-too");
  EXPECT_EQ(rec.flag, 1);  // the low byte of 0x101
  // A null default list still yields a real, empty list.
  ASSERT_NE(rec.list, nullptr);
  EXPECT_EQ(CountAP(rec.list), 0);
  EXPECT_EQ(static_cast<int64_t>(rec.t4), DateSeconds("2000-01-02 03:04"));
  EXPECT_EQ(rec.t8, 0);  // neither the text nor a default
  EXPECT_EQ(rec.hex, 16);
  IniResFree(&rec, kTable, kRows);

  // A default list is copied into each record, never handed over.
  APLIST def = CreateAP(5, free);
  AppendAP(&def, strdup("d1"));
  AppendAP(&def, strdup("d2"));
  // The section is not in the file, so the default is used. With offset 0 the APLIST variable
  // itself serves as the record.
  const IniResEntry rows[] = {{"Nowhere", nullptr, "RtAplist", sizeof(APLIST), 0, {.list = def}}};
  APLIST a = nullptr;
  APLIST b = nullptr;
  ASSERT_EQ(IniRes(&a, rows, 1, path.c_str()), 0);
  ASSERT_EQ(IniRes(&b, rows, 1, path.c_str()), 0);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_NE(a, def);
  EXPECT_NE(a, b);
  IniResFree(&a, rows, 1);
  IniResFree(&b, rows, 1);
  // The items must be copies too: had a and b shared the strings of def, freeing them would have
  // released its texts. def still belongs to the test, which destroys it.
  EXPECT_EQ(Texts(def), (std::vector<std::string>{"d1", "d2"}));
  DestroyAP(def);
}

TEST_F(ResTable, PutGoldenAndReadBack) {
  TempDir dir;
  std::string path = dir.file("put.ini");
  Rec rec{};
  rec.i4 = -123456;
  rec.i2 = -2;
  rec.i1 = -3;
  rec.i8 = INT32_MAX;
  // Holds the characters that an ini reader could take for comments, escapes or quoting, so the
  // writer has to protect them.
  std::string text = "semi;colon # and \\ \"quote\" 'single'";
  // Allocated on the heap because IniResFree releases this record's string at the end.
  rec.str = strdup(text.c_str());
  snprintf(rec.arr, sizeof rec.arr, "%s", "plain");
  rec.flag = 1;
  rec.list = CreateAP(5, free);
  AppendAP(&rec.list, strdup("first"));
  AppendAP(&rec.list, strdup("'second; quoted'"));
  rec.t4 = static_cast<uint32_t>(DateSeconds("2040-01-01 00:00"));
  rec.t8 = DateSeconds("2200-01-01 00:00");
  rec.hex = 255;
  ASSERT_EQ(IniResPut(&rec, kTable, kRows, path.c_str()), 0);
  EXPECT_EQ(Cmp(path, kData + "record_put.golden"), 0) << ReadFile(path);

  Rec back;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(IniRes(&back, kTable, kRows, path.c_str()), 0);
  EXPECT_EQ(back.i4, rec.i4);
  EXPECT_EQ(back.i2, rec.i2);
  EXPECT_EQ(back.i1, rec.i1);
  EXPECT_EQ(back.i8, rec.i8);
  EXPECT_STREQ(back.str, text.c_str());
  EXPECT_STREQ(back.arr, "plain");
  EXPECT_EQ(back.flag, 1);
  EXPECT_EQ(Texts(back.list), Texts(rec.list));
  EXPECT_EQ(back.t4, rec.t4);
  EXPECT_EQ(back.t8, rec.t8);
  EXPECT_EQ(back.hex, 255);
  IniResFree(&back, kTable, kRows);
  IniResFree(&rec, kTable, kRows);
  // Two records with one Hex row each were freed, which makes two calls.
  EXPECT_EQ(g_hex_frees, 2);
}

// Round trips of single fields: the limits of each integer size, texts that
// need quoting, times of 0 and beyond the 32-bit range.
TEST_F(ResTable, FieldRoundTrips) {
  TempDir dir;
  std::string path = dir.file("f.ini");
  // The 8-byte cases stay within 32 bits because IniResPut refuses larger values. All cases
  // rewrite the same key in the same file.
  struct IntCase {
    size_t size;
    int64_t value;
  } ints[] = {{1, -128}, {1, 127}, {2, -32768}, {2, 32767}, {4, INT32_MIN}, {4, INT32_MAX}, {8, INT32_MIN}, {8, 0}};
  for (const IntCase& c : ints) {
    // The default 99 is none of the tested values, so a key that was lost on writing shows up as a
    // mismatch.
    const IniResEntry row[] = {{"F", "n", "RtInt", c.size, 0, {.number = 99}}};
    int64_t field = 0;
    memcpy(&field, &c.value, c.size);  // little-endian: the low bytes
    ASSERT_EQ(IniResPut(&field, row, 1, path.c_str()), 0);
    int64_t back = 0;
    ASSERT_EQ(IniRes(&back, row, 1, path.c_str()), 0);
    // Only the first c.size bytes belong to the field. For {2, -32768} these are 00 80.
    EXPECT_EQ(memcmp(&back, &field, c.size), 0) << c.size << " " << c.value;
  }
  for (const char* text : {"plain", "", " lead and trail ", "#hash", "'single", "\"double\"", "back\\slash\\",
                           "a\\\\b", "x = y ; z"}) {
    // The default "D" differs from every text. The empty text must therefore be read back as a
    // present, empty value and not as a missing key.
    const IniResEntry row[] = {{"F", "s", "RtString", sizeof(char*), 0, {.text = "D"}},
                               {"F", "a", "RtStrArr", 32, sizeof(char*), {.text = "D"}}};
    // The array follows the pointer directly, which is why the second row can use sizeof(char*) as
    // its offset.
    struct {
      char* s;
      char a[32];
    } field, back;
    // Points at a literal, so field must not go through IniResFree. Only back.s is heap memory and
    // is freed below.
    field.s = const_cast<char*>(text);
    snprintf(field.a, sizeof field.a, "%s", text);
    ASSERT_EQ(IniResPut(&field, row, 2, path.c_str()), 0);
    ASSERT_EQ(IniRes(&back, row, 2, path.c_str()), 0);
    EXPECT_STREQ(back.s, text);
    EXPECT_STREQ(back.a, text);
    free(back.s);
  }
  struct TimeCase {
    size_t size;
    int64_t value;
    // What the read must give, since the stored text has no seconds. 4294967280 is 60 * 71582788,
    // so its remainder is 0 and it comes back unchanged.
    int64_t back;
  } times[] = {
      {4, 0, 0},
      {4, 4294967280, 4294967280 - 4294967280 % 60},  // 2106, whole minutes
      {8, -5, 0},                                     // no text before 1970: "0"
      {8, 253402300740, 253402300740},                // 12/31/9999-23:59
  };
  for (const TimeCase& c : times) {
    // A default in 1999 keeps a time of 0 read from the file apart from a fallback.
    const IniResEntry row[] = {{"F", "t", "RtTimeT", c.size, 0, {.text = "01/01/1999-00:00"}}};
    int64_t field = 0;
    memcpy(&field, &c.value, c.size);
    ASSERT_EQ(IniResPut(&field, row, 1, path.c_str()), 0);
    int64_t back = 0;
    ASSERT_EQ(IniRes(&back, row, 1, path.c_str()), 0);
    EXPECT_EQ(back, c.back) << c.size << " " << c.value;
  }
}

TEST_F(ResTable, TimesOutOfRange) {
  TempDir dir;
  std::string path = dir.file("t.ini");
  ASSERT_TRUE(WriteFile(path, "[T]\n  late=01/01/2107-00:00\n  zero=0\n"));
  // The offsets 0, 8 and 16 follow the struct below, where pad fills the gap before the 8-byte
  // field. Two rows read the same key, once into 32 and once into 64 bits.
  const IniResEntry rows[] = {
      {"T", "late", "RtTimeT", 4, 0, {.text = "06/01/2001-12:30"}},
      {"T", "late", "RtTimeT", 8, 8, {.text = nullptr}},
      {"T", "zero", "RtTimeT", 4, 16, {.text = "06/01/2001-12:30"}},
  };
  struct {
    uint32_t t4;
    uint32_t pad;
    int64_t t8;
    uint32_t zero;
  } rec{};
  LogCapture log;
  ASSERT_EQ(IniRes(&rec, rows, 3, path.c_str()), 0);
  EXPECT_EQ(static_cast<int64_t>(rec.t4), DateSeconds("2001-06-01 12:30"));  // 2107 does not fit: the default
  EXPECT_EQ(rec.t8, DateSeconds("2107-01-01 00:00"));
  // A stored 0 is a valid time and does not bring in the default of 2001.
  EXPECT_EQ(rec.zero, 0u);
  EXPECT_NE(log.Text().find("does not fit in a 32-bit time"), std::string::npos);

  // The date of a password key is not shown.
  ASSERT_TRUE(WriteFile(path, "[T]\n  PassChanged=02/03/2108-00:00\n"));
  const IniResEntry pass_row[] = {{"T", "PassChanged", "RtTimeT", 4, 0, {.text = nullptr}}};
  // Starts at 1 so that the 0 expected below proves the field was written: the date does not fit
  // and the row has no default.
  uint32_t changed = 1;
  LogCapture pass_log;
  ASSERT_EQ(IniRes(&changed, pass_row, 1, path.c_str()), 0);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(pass_log.Text().find("2108"), std::string::npos) << pass_log.Text();
  EXPECT_NE(pass_log.Text().find("the date ******** does not fit in a 32-bit time"), std::string::npos);
}

TEST_F(ResTable, BadRowsAndIntegersThatDoNotFit) {
  TempDir dir;
  std::string path = dir.file("b.ini");
  ASSERT_TRUE(WriteFile(path, "[B]\n  n=5\n  odd=7\n  u=xyz\n"));
  // 2^40 is 1099511627776, far beyond 32 bits. The put still returns 0; the refusal appears only
  // in the log.
  int64_t big = int64_t{1} << 40;
  const IniResEntry put[] = {{"B", "n", "RtInt", 8, 0, {.number = 0}}};
  LogCapture log;
  ASSERT_EQ(IniResPut(&big, put, 1, path.c_str()), 0);
  EXPECT_NE(log.Text().find("does not fit in 32 bits"), std::string::npos);
  EXPECT_EQ(ini_get_int("B", "n", 0, path.c_str()), 5);  // left as it was

  char field[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const IniResEntry odd[] = {{"B", "odd", "RtInt", 3, 0, {.number = 0}},
                             {"B", "u", "RtUnknown", 4, 0, {.text = nullptr}}};
  ASSERT_EQ(IniRes(field, odd, 2, path.c_str()), 0);
  EXPECT_EQ(field[0], 1);  // untouched
  EXPECT_NE(log.Text().find("the size is not 1, 2, 4 or 8"), std::string::npos);
  EXPECT_NE(log.Text().find("IniRes: cannot convert \"xyz\" from RtUnknown"), std::string::npos);
  // odd + 1 passes the RtUnknown row alone.
  ASSERT_EQ(IniResPut(field, odd + 1, 1, path.c_str()), 0);
  EXPECT_NE(log.Text().find("IniRes: RtUnknown put converter failed on field u"), std::string::npos);

  // A NULL text is not written.
  const IniResEntry str[] = {{"B", "s", "RtString", sizeof(char*), 0, {.text = nullptr}}};
  char* none = nullptr;
  ASSERT_EQ(IniResPut(&none, str, 1, path.c_str()), 0);
  // Comparing the whole file shows that none of the three puts above changed a byte of it.
  EXPECT_EQ(ReadFile(path), "[B]\n  n=5\n  odd=7\n  u=xyz\n");
}

TEST_F(ResTable, SectionForms) {
  TempDir dir;
  std::string path = dir.file("s.ini");
  ASSERT_TRUE(WriteFile(path, "[Rec]\n  Int4=1\n[Other]\n  Int4=2\n  Str=other\n"));
  const IniResEntry rows[] = {{"Rec", "Int4", "RtInt", 4, 0, {.number = 0}},
                              {"Rec", "Str", "RtString", sizeof(char*), 8, {.text = "none"}}};
  struct {
    int32_t n;
    int32_t pad;
    char* s;
  } rec{};
  // The section given here replaces "Rec" of the rows for this call: n becomes 2, not the 1 stored
  // under [Rec].
  ASSERT_EQ(IniResSection("Other", &rec, rows, 2, path.c_str()), 0);
  EXPECT_EQ(rec.n, 2);
  EXPECT_STREQ(rec.s, "other");
  EXPECT_STREQ(rows[0].section, "Rec");
  EXPECT_STREQ(rows[1].section, "Rec");
  rec.n = 42;
  ASSERT_EQ(IniResPutSection("Third", &rec, rows, 2, path.c_str()), 0);
  // The put went to a new section, while the value under [Rec] is still 1.
  EXPECT_EQ(ini_get_int("Third", "Int4", 0, path.c_str()), 42);
  EXPECT_EQ(ini_get_int("Rec", "Int4", 0, path.c_str()), 1);
  IniResFree(&rec, rows, 2);
}

TEST_F(ResTable, FindIsCaseSensitive) {
  EXPECT_EQ(IniResFind("Rec", "Str", kTable, kRows), 4);
  EXPECT_EQ(IniResFind("rec", "Str", kTable, kRows), -1);
  EXPECT_EQ(IniResFind("Rec", "str", kTable, kRows), -1);
  EXPECT_EQ(IniResFind("RecList", "unused", kTable, kRows), 7);
  EXPECT_EQ(IniResFind(nullptr, "Str", kTable, kRows), -1);
}

TEST_F(ResTable, ConverterRegistry) {
  int field = 0;
  char text[] = "1f";
  char* p = text;
  EXPECT_EQ(RtConvert("RtHex", RT_GET, &p, &field, sizeof field), 0);
  EXPECT_EQ(field, 31);
  // -2 means that no converter has this name; -1 below comes from the converter itself.
  EXPECT_EQ(RtConvert("rthex", RT_GET, &p, &field, sizeof field), -2);  // exact names only
  EXPECT_EQ(RtConvert("RtNothing", RT_GET, &p, &field, sizeof field), -2);
  EXPECT_EQ(RtConvert("RtHex", RT_GET, &p, &field, 2), -1);  // the converter's own result
  RtUnregisterAll();
  EXPECT_EQ(RtConvert("RtHex", RT_GET, &p, &field, sizeof field), -2);
  // A second call on the empty registry must do no harm.
  RtUnregisterAll();
  EXPECT_EQ(RtRegister(nullptr, HexConverter), -1);
  // Several names can share one function. Each name sits in a buffer that lives for one turn of
  // the loop, yet "T6" has to be found afterwards.
  for (int i = 0; i < 7; ++i) {
    char name[8];
    snprintf(name, sizeof name, "T%d", i);
    ASSERT_EQ(RtRegister(name, HexConverter), 0);
  }
  // -1 and not -2: the entry was found, and HexConverter refused the name "T6" before looking at
  // the null text.
  EXPECT_EQ(RtConvert("T6", RT_FREE, nullptr, &field, sizeof field), -1);  // type name passed on
}

}  // namespace
