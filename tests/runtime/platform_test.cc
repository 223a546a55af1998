// Platform codes: the two tables looked up both ways, the vendor names, and
// GetNodeDefines over uname rows given through the seam.
#include "runtime/platform.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

// The tables as the system defines them, in order.
const std::pair<int32_t, const char*> kCpuRows[] = {
    {4, "Alpha"}, {1, "X86"},    {8, "Sparc"},     {16, "Mips"},  {32, "Pentium"}, {64, "RS"},
    {128, "HP"},  {256, "88000"}, {257, "PowerPC"}, {258, "NSC"}, {260, "IBM"},    {264, "X64"},
};

struct NtRow {
  int32_t code;
  const char* name;
  int nclass;
};
const NtRow kNtRows[] = {
    {1, "DOS", 1},       {2, "WIN16", 1},     {3, "NT", 2},         {4, "W95", 1},
    {5, "OS2", 1},       {6, "NOV3", 3},      {7, "UNIX3", 3},      {8, "ODT", 4},
    {9, "OS5", 4},       {10, "UNIX4", 4},    {11, "SOLARIS", 4},   {12, "SUNOS", 4},
    {13, "NOV4", 3},     {14, "OSF1", 4},     {15, "NT_SERVER", 3}, {16, "AIX", 4},
    {17, "SGI", 4},      {18, "DGUX", 4},     {19, "HP/UX", 4},     {20, "LINUX", 2},
    {21, "BSDI", 2},     {22, "USL", 2},      {23, "UNIXWARE", 4},  {24, "FreeBSD", 2},
    {25, "MacOS", 3},    {26, "NOV5", 3},     {27, "NOV6", 3},      {28, "NOV65", 3},
    {29, "WIN2K", 2},    {30, "WINXP", 2},    {31, "WIN2K3", 2},    {32, "VISTA", 2},
    {35, "WIN2K8", 2},   {33, "i5OS", 3},     {34, "OES", 2},       {36, "WIN2K8R2", 2},
    {37, "WIN7", 2},     {38, "WIN8", 2},     {39, "WIN2K12", 2},   {42, "WIN2K12R2", 2},
    {41, "WIN81", 2},    {43, "WIN10", 2},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(PlatformTables, RowsInOrderWithTerminators) {
  ASSERT_EQ(std::size(kCpuRows), 12u);
  for (size_t i = 0; i < std::size(kCpuRows); ++i) {
    EXPECT_EQ(CPU_types[i].code, kCpuRows[i].first) << i;
    EXPECT_STREQ(CPU_types[i].name, kCpuRows[i].second) << i;
  }
  EXPECT_EQ(CPU_types[12].code, 0);
  EXPECT_STREQ(CPU_types[12].name, "");
  ASSERT_EQ(std::size(kNtRows), 42u);
  for (size_t i = 0; i < std::size(kNtRows); ++i) {
    EXPECT_EQ(Nt_types[i].code, kNtRows[i].code) << i;
    EXPECT_STREQ(Nt_types[i].name, kNtRows[i].name) << i;
    EXPECT_EQ(Nt_types[i].nclass, kNtRows[i].nclass) << i;
  }
  EXPECT_EQ(Nt_types[42].code, 0);
  EXPECT_STREQ(Nt_types[42].name, "");
  EXPECT_EQ(Nt_types[42].nclass, 0);
}

TEST(PlatformTables, OperatingSystemLookupsBothWays) {
  for (const NtRow& row : kNtRows) {
    SCOPED_TRACE(row.name);
    char name[PLATFORM_NAME_SIZE] = "junk";
    EXPECT_EQ(NtTypeName(row.code, name, sizeof name), 0);
    EXPECT_STREQ(name, row.name);
    // Only the low 16 bits count.
    EXPECT_EQ(NtTypeName(row.code | 0x30000, name, sizeof name), 0);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(NtTypeClass(row.code), row.nclass);
    for (const std::string& spelling : {std::string(row.name), Lower(row.name)}) {
      int32_t code = -5;
      EXPECT_EQ(NtTypeByName(&code, spelling.c_str()), 0) << spelling;
      EXPECT_EQ(code, row.code) << spelling;
    }
  }
}

TEST(PlatformTables, ProcessorLookupsBothWays) {
  for (const auto& [code, text] : kCpuRows) {
    SCOPED_TRACE(text);
    char name[PLATFORM_NAME_SIZE] = "junk";
    EXPECT_EQ(CpuTypeName(code, name, sizeof name), 0);
    EXPECT_STREQ(name, text);
    int32_t found = -5;
    EXPECT_EQ(CpuTypeByName(&found, Lower(text).c_str()), 0);
    EXPECT_EQ(found, code);
  }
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

TEST(PlatformTables, VendorNames) {
  const std::map<int32_t, std::string> vendors = {
      {8, "SCO"},  {9, "SCO"},       {11, "SUN"}, {12, "SUN"}, {14, "DEC"},   {15, "Microsoft"},
      {16, "IBM"}, {17, "SG"},       {18, "DG"},  {19, "HP"},  {20, "LINUX"}, {22, "UNIVEL"},
      {34, "Novell"},
  };
  for (int32_t code = -1; code <= 50; ++code) {
    auto it = vendors.find(code);
    EXPECT_STREQ(NodeVendorName(code), it == vendors.end() ? "Unknown" : it->second.c_str())
        << code;
  }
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

TEST_F(NodeDefines, DecidedFromUnameRows) {
  struct Case {
    UnameRow row;
    bool ncputil;
    int32_t nt, cpu;
    bool defaults_message;
  };
  const Case cases[] = {
      {{"Linux", "2.6.32", "i686"}, false, 20, 1, false},
      {{"Linux", "5.10.0", "x86_64"}, false, 20, 1, false},  // "86": X86, not X64
      {{"Linux", "2.6.32", "i686"}, true, 34, 1, false},
      {{"linux", "2.6.32", "i386"}, true, 34, 1, false},
      {{"Linux", "6.1.0", "aarch64"}, false, 20, 1, true},   // system known, processor not
      {{"Linux", "6.1.0", "aarch64"}, true, 34, 1, true},
      {{"Linux", "2.4", "Pentium"}, false, 20, 32, false},
      {{"SunOS", "5.10", "sparc"}, false, 11, 8, false},
      {{"SunOS", "4.1.4", "sun4m"}, false, 12, 8, false},
      {{"Solaris", "5.8", "sun4u"}, false, 12, 8, false},
      {{"SunOS", "5.10", "i86pc"}, false, 11, 1, false},
      {{"AIX", "3", "00C5CD5E4C00"}, false, 16, 64, false},
      {{"HP-UX", "B.11.31", "9000/800"}, false, 19, 128, false},
      {{"OSF1", "V5.1", "alpha"}, false, 14, 4, false},
      {{"dgux", "R4.20", "AViiON"}, false, 18, 256, false},
      {{"dgux", "R4.20", "i586"}, false, 18, 1, false},
      {{"UNIX_SV", "4.2MP", "i386"}, false, 22, 1, false},
      {{"UNIXWARE", "7.1.4", "i386"}, false, 23, 1, false},
      {{"SCO_SV", "3.2", "i386"}, false, 20, 1, true},        // system unknown
      {{"Darwin", "8.0", "Power Macintosh"}, false, 25, 257, false},
      {{"Darwin", "8.0", "powerpc"}, false, 20, 257, true},
      {{"Darwin", "10.0", "i386 Macintosh"}, false, 25, 1, false},
      {{"Plan9", "4", "mips"}, false, 20, 1, true},           // nothing known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row.sysname) + " " + c.row.release + " " + c.row.machine +
                 (c.ncputil ? " +ncputil" : ""));
    g_row = c.row;
    unlink(ncputil_.c_str());
    if (c.ncputil) {
      ASSERT_TRUE(WriteFile(ncputil_, ""));
    }
    log_.Clear();
    int32_t nt = -9, cpu = -9;
    EXPECT_EQ(GetNodeDefines(&nt, &cpu), 0);
    EXPECT_EQ(nt, c.nt);
    EXPECT_EQ(cpu, c.cpu);
    EXPECT_EQ(log_.Has("0|Using defines instead.."), c.defaults_message);
    EXPECT_EQ(log_.Count("Entering function: GetNodeDefines"), 1);
    EXPECT_EQ(log_.Count("Leaving function: GetNodeDefines"), 1);
  }
}

TEST_F(NodeDefines, FailedUnameGivesDefaults) {
  g_uname_fails = true;
  int32_t nt = -9, cpu = -9;
  EXPECT_EQ(GetNodeDefines(&nt, &cpu), 0);
  EXPECT_EQ(nt, 20);
  EXPECT_EQ(cpu, 1);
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
