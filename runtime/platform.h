// Operating-system and processor codes.
//
// Clients and the backup server name platforms by small numeric codes: the
// operating-system table Nt_types and the processor table CPU_types, with
// lookups between codes and names, the vendor of an operating-system code and
// GetNodeDefines, which works out the codes of the machine it runs on. The
// codes are 32-bit values; the protocol carries them in packets.
//
// Every lookup scans its table from the first row up to the terminating row
// (code 0, empty name); the first matching row wins.
#pragma once

#include <sys/utsname.h>

#include <cstdint>

struct CPU_type {
  int32_t code;
  const char* name;
};

struct Nt_type {
  int32_t code;
  const char* name;
  int32_t nclass;  // 1 to 4
};

// 12 processor rows and the terminator.
extern const CPU_type CPU_types[13];
// 42 operating-system rows (no code 40; 35 stands before 33 and 42 before 41)
// and the terminator.
extern const Nt_type Nt_types[43];

// Room for any name of either table with its terminator.
constexpr int PLATFORM_NAME_SIZE = 16;

// The class of the operating-system code's row; 2 for a code not in the table.
int NtTypeClass(int32_t code);
// 0 and *code set to the code of the row whose name equals name without
// regard to case; -1 with *code unchanged when none matches; a NULL name sets
// *code to 0 and gives -1.
int NtTypeByName(int32_t* code, const char* name);
// As NtTypeByName over CPU_types.
int CpuTypeByName(int32_t* code, const char* name);
// Only the low 16 bits of the code count. 0 and the row's name copied into out
// (size bytes, cut to size - 1 characters, always terminated when size >= 1);
// -1 when no row has the code; a code of 0 empties out and gives -1.
int NtTypeName(int32_t code, char* out, int size);
// As NtTypeName over CPU_types.
int CpuTypeName(int32_t code, char* out, int size);
// The vendor of an operating-system code ("SCO", "SUN", ... or "Unknown").
// Static text.
const char* NodeVendorName(int32_t code);

// Fills *nt_type and *cpu_type for this machine from uname: the system name,
// machine and release fields decide; a code that cannot be found is replaced
// by LINUX (20) or X86 (1) with the level-0 line "Using defines instead..".
// 0, or -1 when both came out 0 (which the defaults never leave).
int GetNodeDefines(int32_t* nt_type, int32_t* cpu_type);

// Seams for GetNodeDefines. g_uname_proc is the procedure that fills the
// utsname record: ::uname in every program; tests point it at a procedure that
// returns rows of their own. g_ncputil_lib is the file whose existence turns a
// Linux system into code 34: "/usr/lib/libncputil.so.0" in every program.
typedef int (*UnameProc)(struct utsname* name);
extern UnameProc g_uname_proc;
extern const char* g_ncputil_lib;
