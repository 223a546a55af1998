// Platform codes: every row of the two tables found both ways, the vendor
// names, and GetNodeDefines over uname rows given through the seam, its codes
// named through the tables. The codes a Linux client sends (LINUX 20 or OES
// 34, X86 1) are checked against uname(1) on this machine.
#include "runtime/platform.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The rows of a table up to its terminating row (code 0), which must be the
// last element of the array; a row of code 0 before it fails the test.
template <typename Row, size_t N>
std::vector<const Row*> Rows(const Row (&table)[N]) {
  std::vector<const Row*> rows;
  for (size_t i = 0; i + 1 < N; ++i) {
    EXPECT_NE(table[i].code, 0) << "row " << i << " ends the table early";
    rows.push_back(&table[i]);
  }
  EXPECT_EQ(table[N - 1].code, 0);
  EXPECT_STREQ(table[N - 1].name, "");
  return rows;
}

// Every row is found both ways: by its code (also with high bits set, which
// do not count) and by its name in any case. That holds only while no two
// rows share a code or a name, and every name fits PLATFORM_NAME_SIZE.
TEST(PlatformTables, EveryRowIsFoundBothWays) {
  std::set<int32_t> codes;
  std::set<std::string> names;
  for (const Nt_type* row : Rows(Nt_types)) {
    SCOPED_TRACE(row->name);
    EXPECT_TRUE(codes.insert(row->code).second) << "code " << row->code << " twice";
    EXPECT_TRUE(names.insert(Lower(row->name)).second) << "name twice";
    EXPECT_LT(strlen(row->name), static_cast<size_t>(PLATFORM_NAME_SIZE));
    EXPECT_EQ(row->code & ~0xFFFF, 0);
    char name[PLATFORM_NAME_SIZE] = "junk";
    EXPECT_EQ(NtTypeName(row->code, name, sizeof name), 0);
    EXPECT_STREQ(name, row->name);
    EXPECT_EQ(NtTypeName(row->code | 0x30000, name, sizeof name), 0);
    EXPECT_STREQ(name, row->name);
    EXPECT_EQ(NtTypeClass(row->code), row->nclass);
    EXPECT_GE(row->nclass, 1);
    EXPECT_LE(row->nclass, 4);
    for (const std::string& spelling : {std::string(row->name), Lower(row->name)}) {
      int32_t code = -5;
      EXPECT_EQ(NtTypeByName(&code, spelling.c_str()), 0) << spelling;
      EXPECT_EQ(code, row->code) << spelling;
    }
  }
  codes.clear();
  names.clear();
  for (const CPU_type* row : Rows(CPU_types)) {
    SCOPED_TRACE(row->name);
    EXPECT_TRUE(codes.insert(row->code).second) << "code " << row->code << " twice";
    EXPECT_TRUE(names.insert(Lower(row->name)).second) << "name twice";
    EXPECT_LT(strlen(row->name), static_cast<size_t>(PLATFORM_NAME_SIZE));
    char name[PLATFORM_NAME_SIZE] = "junk";
    EXPECT_EQ(CpuTypeName(row->code, name, sizeof name), 0);
    EXPECT_STREQ(name, row->name);
    int32_t found = -5;
    EXPECT_EQ(CpuTypeByName(&found, Lower(row->name).c_str()), 0);
    EXPECT_EQ(found, row->code);
  }
}

// The code of a table name (0 when the table has none).
int32_t NtCode(const std::string& name) {
  int32_t code = 0;
  NtTypeByName(&code, name.c_str());
  return code;
}
int32_t CpuCode(const std::string& name) {
  int32_t code = 0;
  CpuTypeByName(&code, name.c_str());
  return code;
}

TEST(PlatformTables, MissesAndEdges) {
  char name[PLATFORM_NAME_SIZE];
  // No code 40: name fails, class is the default 2.
  strcpy(name, "keep");
  EXPECT_EQ(NtTypeName(40, name, sizeof name), -1);
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(NtTypeClass(40), 2);
  EXPECT_EQ(NtTypeClass(0), 2);
  EXPECT_EQ(NtTypeClass(99), 2);
  // 65793 = 0x10101: the low 16 bits are 257.
  EXPECT_EQ(CpuTypeName(65793, name, sizeof name), 0);
  EXPECT_STREQ(name, "PowerPC");
  // Code 0 (also after masking) empties the buffer.
  strcpy(name, "keep");
  EXPECT_EQ(CpuTypeName(0, name, sizeof name), -1);
  EXPECT_STREQ(name, "");
  strcpy(name, "keep");
  EXPECT_EQ(NtTypeName(0x10000, name, sizeof name), -1);
  EXPECT_STREQ(name, "");
  strcpy(name, "keep");
  EXPECT_EQ(CpuTypeName(2, name, sizeof name), -1);
  EXPECT_STREQ(name, "keep");
  // A small buffer is cut, never overrun.
  char small[5] = {'x', 'x', 'x', 'x', 'Z'};
  EXPECT_EQ(NtTypeName(42, small, 4), 0);
  EXPECT_STREQ(small, "WIN");
  EXPECT_EQ(small[4], 'Z');

  int32_t code = 77;
  EXPECT_EQ(NtTypeByName(&code, "linux"), 0);
  EXPECT_EQ(code, 20);
  code = 77;
  EXPECT_EQ(NtTypeByName(&code, "Plan9"), -1);
  EXPECT_EQ(code, 77);
  EXPECT_EQ(NtTypeByName(&code, ""), -1);
  EXPECT_EQ(code, 77);
  EXPECT_EQ(NtTypeByName(&code, nullptr), -1);
  EXPECT_EQ(code, 0);
  code = 77;
  EXPECT_EQ(CpuTypeByName(&code, "x64"), 0);
  EXPECT_EQ(code, 264);
  code = 77;
  EXPECT_EQ(CpuTypeByName(&code, nullptr), -1);
  EXPECT_EQ(code, 0);
}

// The vendor of each operating system, by the table's names: the vendor
// switch and the table must agree on the codes.
TEST(PlatformTables, VendorNames) {
  const std::map<std::string, std::string> vendors = {
      {"ODT", "SCO"},    {"OS5", "SCO"},     {"SOLARIS", "SUN"},
      {"SUNOS", "SUN"},  {"OSF1", "DEC"},    {"NT_SERVER", "Microsoft"},
      {"AIX", "IBM"},    {"SGI", "SG"},      {"DGUX", "DG"},
      {"HP/UX", "HP"},   {"LINUX", "LINUX"}, {"USL", "UNIVEL"},
      {"OES", "Novell"},
  };
  for (const auto& [name, vendor] : vendors) ASSERT_NE(NtCode(name), 0) << name;
  for (const Nt_type* row : Rows(Nt_types)) {
    auto it = vendors.find(row->name);
    EXPECT_STREQ(NodeVendorName(row->code), it == vendors.end() ? "Unknown" : it->second.c_str())
        << row->name;
  }
  for (int32_t code : {-1, 0, 40, 44, 50, 0x10014}) EXPECT_STREQ(NodeVendorName(code), "Unknown") << code;
}

// ---- GetNodeDefines over injected uname rows ----------------------------------

struct UnameRow {
  const char* sysname;
  const char* release;
  const char* machine;
};
UnameRow g_row;
bool g_uname_fails = false;

int FakeUname(struct utsname* u) {
  if (g_uname_fails) return -1;
  memset(u, 0, sizeof *u);
  strcpy(u->sysname, g_row.sysname);
  strcpy(u->release, g_row.release);
  strcpy(u->machine, g_row.machine);
  strcpy(u->nodename, "node");
  return 0;
}

class NodeDefines : public ::testing::Test {
 protected:
  void SetUp() override {
    g_uname_proc = FakeUname;
    g_ncputil_lib = ncputil_.c_str();
    g_uname_fails = false;
  }
  void TearDown() override {
    g_uname_proc = ::uname;
    g_ncputil_lib = "/usr/lib/libncputil.so.0";
  }
  TempDir dir_;
  std::string ncputil_ = dir_.file("libncputil.so.0");
  LogCapture log_{6};
};

// The codes decided from uname rows, named as the tables name them: the
// decisions and the tables must agree.
TEST_F(NodeDefines, DecidedFromUnameRows) {
  struct Case {
    UnameRow row;
    bool ncputil;
    const char* nt;
    const char* cpu;
    bool defaults_message;
  };
  const Case cases[] = {
      {{"Linux", "2.6.32", "i686"}, false, "LINUX", "X86", false},
      {{"Linux", "5.10.0", "x86_64"}, false, "LINUX", "X86", false},  // "86": X86, not X64
      {{"Linux", "2.6.32", "i686"}, true, "OES", "X86", false},
      {{"linux", "2.6.32", "i386"}, true, "OES", "X86", false},
      {{"Linux", "6.1.0", "aarch64"}, false, "LINUX", "X86", true},  // system known, processor not
      {{"Linux", "6.1.0", "aarch64"}, true, "OES", "X86", true},
      {{"Linux", "2.4", "Pentium"}, false, "LINUX", "Pentium", false},
      {{"SunOS", "5.10", "sparc"}, false, "SOLARIS", "Sparc", false},
      {{"SunOS", "4.1.4", "sun4m"}, false, "SUNOS", "Sparc", false},
      {{"Solaris", "5.8", "sun4u"}, false, "SUNOS", "Sparc", false},
      {{"SunOS", "5.10", "i86pc"}, false, "SOLARIS", "X86", false},
      {{"AIX", "3", "00C5CD5E4C00"}, false, "AIX", "RS", false},
      {{"HP-UX", "B.11.31", "9000/800"}, false, "HP/UX", "HP", false},
      {{"OSF1", "V5.1", "alpha"}, false, "OSF1", "Alpha", false},
      {{"dgux", "R4.20", "AViiON"}, false, "DGUX", "88000", false},
      {{"dgux", "R4.20", "i586"}, false, "DGUX", "X86", false},
      {{"UNIX_SV", "4.2MP", "i386"}, false, "USL", "X86", false},
      {{"UNIXWARE", "7.1.4", "i386"}, false, "UNIXWARE", "X86", false},
      {{"SCO_SV", "3.2", "i386"}, false, "LINUX", "X86", true},  // system unknown
      {{"Darwin", "8.0", "Power Macintosh"}, false, "MacOS", "PowerPC", false},
      {{"Darwin", "8.0", "powerpc"}, false, "LINUX", "PowerPC", true},
      {{"Darwin", "10.0", "i386 Macintosh"}, false, "MacOS", "X86", false},
      {{"Plan9", "4", "mips"}, false, "LINUX", "X86", true},  // nothing known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row.sysname) + " " + c.row.release + " " + c.row.machine +
                 (c.ncputil ? " +ncputil" : ""));
    ASSERT_NE(NtCode(c.nt), 0) << c.nt;
    ASSERT_NE(CpuCode(c.cpu), 0) << c.cpu;
    g_row = c.row;
    unlink(ncputil_.c_str());
    if (c.ncputil) {
      ASSERT_TRUE(WriteFile(ncputil_, ""));
    }
    log_.Clear();
    int32_t nt = -9, cpu = -9;
    EXPECT_EQ(GetNodeDefines(&nt, &cpu), 0);
    EXPECT_EQ(nt, NtCode(c.nt));
    EXPECT_EQ(cpu, CpuCode(c.cpu));
    EXPECT_EQ(log_.Has("0|Using defines instead.."), c.defaults_message);
    EXPECT_EQ(log_.Count("Entering function: GetNodeDefines"), 1);
    EXPECT_EQ(log_.Count("Leaving function: GetNodeDefines"), 1);
  }
}

TEST_F(NodeDefines, FailedUnameGivesDefaults) {
  g_uname_fails = true;
  int32_t nt = -9, cpu = -9;
  EXPECT_EQ(GetNodeDefines(&nt, &cpu), 0);
  EXPECT_EQ(nt, NtCode("LINUX"));
  EXPECT_EQ(cpu, CpuCode("X86"));
  EXPECT_TRUE(log_.Has("0|Using defines instead.."));
}

// The real uname of this machine, checked against uname(1).
TEST(NodeDefinesLive, MatchesUnameCommand) {
  std::string out;
  ASSERT_EQ(RunShell("uname -m -s -r", &out), 0);
  int32_t nt = 0, cpu = 0;
  EXPECT_EQ(GetNodeDefines(&nt, &cpu), 0);
  if (out.rfind("Linux ", 0) == 0) {
    EXPECT_TRUE(nt == 20 || nt == 34) << out;
    EXPECT_EQ(cpu, 1) << out;  // x86 markers, or the default for other machines
  }
}

}  // namespace
}  // namespace zqtest
