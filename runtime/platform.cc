// Operating-system and processor code tables and GetNodeDefines.
#include "runtime/platform.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "runtime/logger.h"
#include "runtime/strings.h"

// Translates platform codes to names and back and works out the codes of the running machine. The
// two lookup templates serve both tables and stop at the row with code 0, so each table must end
// in one. GetNodeDefines takes the uname record, lets DecideFromUname pick both codes from it, and
// fills in a default for a code left at 0.
const CPU_type CPU_types[13] = {
    {4, "Alpha"},   {1, "X86"},  {8, "Sparc"},    {16, "Mips"}, {32, "Pentium"},
    {64, "RS"},     {128, "HP"}, {256, "88000"},  {257, "PowerPC"}, {258, "NSC"},
    {260, "IBM"},   {264, "X64"}, {0, ""},
};

// Row order matters only where two rows could match, as the scans are linear and take the first. A
// new row goes before the terminator, and the array size changes here and in the header.
const Nt_type Nt_types[43] = {
    {1, "DOS", 1},        {2, "WIN16", 1},      {3, "NT", 2},          {4, "W95", 1},
    {5, "OS2", 1},        {6, "NOV3", 3},       {7, "UNIX3", 3},       {8, "ODT", 4},
    {9, "OS5", 4},        {10, "UNIX4", 4},     {11, "SOLARIS", 4},    {12, "SUNOS", 4},
    {13, "NOV4", 3},      {14, "OSF1", 4},      {15, "NT_SERVER", 3},  {16, "AIX", 4},
    {17, "SGI", 4},       {18, "DGUX", 4},      {19, "HP/UX", 4},      {20, "LINUX", 2},
    {21, "BSDI", 2},      {22, "USL", 2},       {23, "UNIXWARE", 4},   {24, "FreeBSD", 2},
    {25, "MacOS", 3},     {26, "NOV5", 3},      {27, "NOV6", 3},       {28, "NOV65", 3},
    {29, "WIN2K", 2},     {30, "WINXP", 2},     {31, "WIN2K3", 2},     {32, "VISTA", 2},
    {35, "WIN2K8", 2},    {33, "i5OS", 3},      {34, "OES", 2},        {36, "WIN2K8R2", 2},
    {37, "WIN7", 2},      {38, "WIN8", 2},      {39, "WIN2K12", 2},    {42, "WIN2K12R2", 2},
    {41, "WIN81", 2},     {43, "WIN10", 2},     {0, "", 0},
};

UnameProc g_uname_proc = ::uname;
const char* g_ncputil_lib = "/usr/lib/libncputil.so.0";

namespace {

constexpr int32_t kNtLinux = 20;
constexpr int32_t kNtOes = 34;
constexpr int32_t kCpuX86 = 1;
constexpr int32_t kCpuPentium = 32;

void CopyName(const char* name, char* out, int size) {
  if (out == nullptr || size < 1) return;
  StrNCopy(out, name, size - 1);
}

template <typename Row>
int TypeByName(const Row* table, int32_t* code, const char* name) {
  if (name == nullptr) {
    if (code != nullptr) *code = 0;
    return -1;
  }
  // The terminator is never compared, so an empty name finds nothing and gives -1.
  for (const Row* row = table; row->code != 0; ++row) {
    if (strcasecmp(row->name, name) == 0) {
      if (code != nullptr) *code = row->code;
      return 0;
    }
  }
  return -1;
}

template <typename Row>
int TypeName(const Row* table, int32_t code, char* out, int size) {
  // The high half is dropped before the search: 0x10014 becomes 20 and finds "LINUX" in Nt_types,
  // and 0x10000 becomes 0 and empties out.
  int32_t low = code & 0xFFFF;
  if (low == 0) {
    CopyName("", out, size);
    return -1;
  }
  for (const Row* row = table; row->code != 0; ++row) {
    if (row->code == low) {
      CopyName(row->name, out, size);
      return 0;
    }
  }
  // An unknown code leaves out unwritten, unlike code 0, so the caller must check the result
  // before reading it.
  return -1;
}

// Linux is reported as OES when the NCP utility library is installed.
int32_t LinuxType() { return access(g_ncputil_lib, F_OK) == 0 ? kNtOes : kNtLinux; }

// The operating system of an x86 machine, by its system name.
int32_t X86SystemType(const struct utsname& u) {
  // Any system name beginning with "Sun" gives 11 here whatever its release; the release is looked
  // at for sparc and sun machines only.
  if (strncmp(u.sysname, "Sun", 3) == 0) return 11;
  if (strcmp(u.sysname, "dgux") == 0) return 18;
  if (strcmp(u.sysname, "UNIX_SV") == 0) return 22;
  if (strcasecmp(u.sysname, "UnixWare") == 0) return 23;
  if (strcasecmp(u.sysname, "linux") == 0) return LinuxType();
  return 0;
}

// Both codes from the uname fields (0 where none is found).
void DecideFromUname(const struct utsname& u, int32_t* nt, int32_t* cpu) {
  *cpu = strstr(u.machine, "Pent") != nullptr ? kCpuPentium : 0;
  *nt = 0;
  bool x86 = false;
  // strstr matches anywhere in the field, so "i686" and "x86_64" both count as x86 and get
  // processor code 1.
  for (const char* marker : {"386", "486", "586", "686", "86"})
    if (strstr(u.machine, marker) != nullptr) x86 = true;
  if (x86 || *cpu == kCpuPentium) {
    // An x86 marker overrides the "Pent" match; without one the code stays 32.
    if (x86) *cpu = kCpuX86;
    *nt = X86SystemType(u);
  } else if (strcmp(u.machine, "alpha") == 0) {
    *cpu = 4;
    *nt = 14;
  } else if (strcmp(u.sysname, "AIX") == 0) {
    *cpu = 64;
    *nt = 16;
  } else if (strcmp(u.machine, "sparc") == 0 || strncmp(u.machine, "sun", 3) == 0) {
    *cpu = 8;
    *nt = (strcmp(u.sysname, "SunOS") == 0 && strncmp(u.release, "5.", 2) == 0) ? 11 : 12;
  } else if (strcmp(u.sysname, "dgux") == 0) {
    *cpu = 256;
    *nt = 18;
  } else if (strcmp(u.sysname, "Linux") == 0) {
    *nt = LinuxType();
  } else if (strcmp(u.sysname, "HP-UX") == 0) {
    *cpu = 128;
    *nt = 19;
  } else if (strstr(u.machine, "Power") != nullptr || strstr(u.machine, "power") != nullptr) {
    *cpu = 257;
  }
  // Runs after the chain and replaces only the system code: "Power Macintosh" on a system named
  // "Darwin" keeps processor 257 and gets 25.
  if (strstr(u.machine, "Macintosh") != nullptr) *nt = 25;
}

}  // namespace

int NtTypeClass(int32_t code) {
  // The whole code is compared, not its low 16 bits as in TypeName: 0x1000B gives 2, while 11
  // gives 4.
  for (const Nt_type* row = Nt_types; row->code != 0; ++row)
    if (row->code == code) return row->nclass;
  return 2;
}

int NtTypeByName(int32_t* code, const char* name) { return TypeByName(Nt_types, code, name); }

int CpuTypeByName(int32_t* code, const char* name) { return TypeByName(CPU_types, code, name); }

int NtTypeName(int32_t code, char* out, int size) { return TypeName(Nt_types, code, out, size); }

int CpuTypeName(int32_t code, char* out, int size) { return TypeName(CPU_types, code, out, size); }

const char* NodeVendorName(int32_t code) {
  // The vendors are not in Nt_types, so a new code comes out as "Unknown" until it gets a case
  // here.
  switch (code) {
    case 8:
    case 9:
      return "SCO";
    case 11:
    case 12:
      return "SUN";
    case 14:
      return "DEC";
    case 15:
      return "Microsoft";
    case 16:
      return "IBM";
    case 17:
      return "SG";
    case 18:
      return "DG";
    case 19:
      return "HP";
    case 20:
      return "LINUX";
    case 22:
      return "UNIVEL";
    case 34:
      return "Novell";
    default:
      return "Unknown";
  }
}

int GetNodeDefines(int32_t* nt_type, int32_t* cpu_type) {
  push_name("GetNodeDefines");
  int32_t nt = 0;
  int32_t cpu = 0;
  struct utsname u;
  memset(&u, 0, sizeof u);
  if (g_uname_proc != nullptr && g_uname_proc(&u) == 0) {
    // uname terminates its fields; a replacement procedure might not.
    u.sysname[sizeof u.sysname - 1] = '\0';
    u.machine[sizeof u.machine - 1] = '\0';
    u.release[sizeof u.release - 1] = '\0';
    DecideFromUname(u, &nt, &cpu);
  }
  // Each code is defaulted by itself: Linux on "aarch64" keeps the system code found and only the
  // processor becomes 1.
  if (nt == 0 || cpu == 0) {
    log_printf(0, "Using defines instead..\n");
    if (nt == 0) nt = kNtLinux;
    if (cpu == 0) cpu = kCpuX86;
  }
  if (nt_type != nullptr) *nt_type = nt;
  if (cpu_type != nullptr) *cpu_type = cpu;
  pop_name();
  return (nt == 0 && cpu == 0) ? -1 : 0;
}
