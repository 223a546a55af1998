// Catalog value names and the classification of tasks (see catnames.h).
#include "console/services/catnames.h"

#include <cstdio>
#include <string>

#include "console/services/catsvc_internal.h"
#include "runtime/backuptype.h"
#include "runtime/strings.h"

// Turns catalog codes and status bits into words and sorts tasks into backup, restore and verify.
// The naming functions share one path: a constant table or a chain of tests picks a word, and
// PutWord copies it into the caller's buffer. Where several bits can be set at once, the order of
// the tests decides. Task classification instead derives a type from the task's command text and
// tests it against a family mask. The one mutable state is region_size, which SetRegionSize swaps.
int region_size = 3000;

namespace {

struct BitWord {
  uint32_t bit;
  const char* word;
};

struct CodeWord {
  uint32_t code;
  const char* word;
};

// Order is priority, not bit value: status 0x88 gives "FULL" because 0x80 stands before 0x8. 0x800
// has no entry, so alone it ends as "Undecided?".
const BitWord kTapeWords[] = {
    {0x10, "TAPE RETIRED"},
    {0x40, "INVALID TAPE"},
    {0x80, "FULL"},
    {0x1, "NEW TAPE"},
    {0x2, "RECYCLEABLE"},
    {0x4, "APPENDABLE"},
    {0x8, "LABELED"},
    {0x20, "OVERWRITE PROTECTION ENFORCED"},
    {0x100, "IN JUKEBOX"},
    {0x200, "IN JUKE SLOT"},
    {0x400, "HAS HAD READ ERRORS"},
    {0x1000, "HAS HAD WRITE ERRORS"},
    {0x2000, "A FILE TYPE"},
};

// Matched as whole codes, not bits: 3 is "Incremental", not a mix of 1 and 2.
const CodeWord kTypeWords[] = {
    {1, "Master"},           {2, "Differential"},    {3, "Incremental"},
    {4, "Selective"},        {5, "ExchFull"},        {6, "ExchDiff"},
    {7, "ExchIncr"},         {9, "SQLFull"},         {10, "SQLDiff"},
    {11, "SQLTrans"},        {12, "VMwareFull"},     {13, "VMwareDiff"},
    {14, "VMwareIncr"},      {16, "Restore"},        {80, "IntegratedBMrestore"},
    {96, "VirtualRestore"},  {128, "Verify"},        {512, "Verify"},
    {256, "Listing"},        {1024, "ZoraDevav"},    {1025, "Archive"},
    {1026, "NUJ"},           {1027, "LocalDir"},     {1031, "HypervFull"},
    {1032, "HypervDiff"},    {1033, "HypervIncr"},   {1034, "OracleFull"},
    {1035, "OracleIncr"},    {1036, "SharePointFull"}, {1037, "SharePointDiff"},
    {1039, "QevFull"},       {2064, "ArchRestore"},  {4096, "QevDiff"},
    {4097, "QevIncr"},       {4098, "NdmpFull"},     {4099, "NdmpDiff"},
    {4100, "NdmpIncr"},      {4101, "XenFull"},
};

// Indexed by type - 1, so a name inserted in the middle would rename every later type. The
// numbering differs from kTypeWords: 3 is "Selective" here, "Incremental" there.
const char* const kLongNames[] = {
    "Master",
    "Differential",
    "Selective",
    "Bare Metal",
    "Exchange Full",
    "Exchange Differential",
    "Exchange Incremental",
    "E-Directory Master",
    "E-Directory Differential",
    "SQL Server Full",
    "SQL Server Differential",
    "SQL Server Transaction Logs",
    "Archive",
    "VMware Full",
    "VMware Differential",
    "VMware Incremental",
    "Incremental",
    "Hyper-V Full",
    "Hyper-V Differential",
    "Hyper-V Incremental",
    "Oracle Full",
    "Oracle Incremental",
    "SharePoint Full",
    "SharePoint Differential",
    "QEV Full",
    "QEV Differential",
    "QEV Incremental",
    "NDMP Full",
    "NDMP Differential",
    "NDMP Incremental",
    "Xen Full",
};

// "Busy" comes last so that a more specific bit wins: 0x6000 gives "Writing data".
const BitWord kActivityWords[] = {
    {0x800, "Positioning"},          {0x2000, "Writing data"},     {0x1000, "Reading data"},
    {0x80000, "Get Backup Label"},   {0x100000, "Put Backup Label"}, {0x200000, "Get Tape Label"},
    {0x400000, "Put Tape Label"},    {0x80, "Compressing data"},   {0x2000000, "Not responding"},
    {0x4000, "Busy"},
};

// The operating-system codes of Nt_types that name Windows systems.
const int32_t kWindowsNtTypes[] = {2, 3, 4, 15, 29, 30, 31, 32, 35, 36, 37, 38, 39, 41, 42, 43};

// Copies the word into the caller's buffer: size - 1 characters at most, so
// the terminator stays inside it.
int PutWord(const char* word, char* buffer, int size) {
  if (buffer != nullptr && size >= 1) StrNCopy(buffer, word, size - 1);
  return 0;
}

// The test order ranks the states: 0x8200 is "ACTIVE", since 0x200 is seen before 0x8000. Under
// 0x400, bit 0x800 outranks 0x1000, so 0x1C00 is "SUCCESSFUL" and 0x1400 " FAILED". The leading
// blanks are part of the words and reach the caller.
const char* JobStatusWord(uint32_t s) {
  if (s & 0x10000) return "*ON HOLD*";
  if (s == 0) return "QUEUED";
  if (s & 0x100) return "CONNECTING";
  if (s & 0x200) {
    if (s & 0x2) return " *ACTIVE*";
    if (s & 0x1) return "POSITIONING";
    if (s & 0x4) return "DB. UPDATING";
    if (s & 0x80) return "CHANGE VOL.";
    return "ACTIVE";
  }
  if (s & 0x8000) return "CANCELLED";
  if (s & 0x400) {
    if (s & 0x800) return (s & 0x4000) ? "SUCCESS*" : "SUCCESSFUL";
    return (s & 0x1000) ? " FAILED" : "COMPLETE";
  }
  if (s & 0x10) return "PROCESS TERMINATED";
  if (s & 0x2000) return "INCOMPLETE";
  return "UNKNOWN/Cancelled";
}

int TaskFamily(const jobs_rec* task, uint32_t mask) {
  if (task == nullptr) return 0;
  // FieldText bounds the read, as the field may lack a terminator, while backuptype gets a
  // terminated copy.
  std::string command = catsvc::FieldText(task->X_COMMAND);
  return (static_cast<uint32_t>(backuptype(command.c_str())) & mask) != 0 ? 1 : 0;
}

}  // namespace

int GetTapeStatusName(uint32_t status, char* buffer, int size) {
  for (const BitWord& w : kTapeWords)
    if (status & w.bit) return PutWord(w.word, buffer, size);
  return PutWord("Undecided?", buffer, size);
}

int GetBackupTypeName(uint32_t type, char* buffer, int size) {
  uint32_t code = type & 0xFFFF;
  for (const CodeWord& w : kTypeWords)
    if (code == w.code) return PutWord(w.word, buffer, size);
  // Reached only by codes without a table entry: 8 gives "Backup", 0x30 "Restore". A code with
  // bits of both masks, such as 0x11, counts as "Backup".
  if (code & BACKUP_TYPE_MASK) return PutWord("Backup", buffer, size);
  if (code & RESTORE_TYPE_MASK) return PutWord("Restore", buffer, size);
  return PutWord("Undecided?", buffer, size);
}

int GetJobStatusName(uint32_t status, char* buffer, int size) {
  return PutWord(JobStatusWord(status), buffer, size);
}

int GetTaskStatusName(uint32_t status, char* buffer, int size) {
  return GetJobStatusName(status, buffer, size);
}

int GetBackupTypeLongName(int type, char* buffer, int size) {
  constexpr int kCount = static_cast<int>(sizeof kLongNames / sizeof kLongNames[0]);
  if (type >= 1 && type <= kCount) return PutWord(kLongNames[type - 1], buffer, size);
  char text[32];
  snprintf(text, sizeof text, "Type-%d", type);
  return PutWord(text, buffer, size);
}

int GetDeviceActivityName(uint32_t bits, char* buffer, int size) {
  // 256 is idle only on its own: 0x900 gives "Positioning", and 0x101, which matches no entry,
  // "Status 0101".
  if (bits == 0 || bits == 256) return PutWord("Idle", buffer, size);
  for (const BitWord& w : kActivityWords)
    if (bits & w.bit) return PutWord(w.word, buffer, size);
  char text[32];
  snprintf(text, sizeof text, "Status 0%X", bits);
  return PutWord(text, buffer, size);
}

// The three masks share no bit, yet a type may lie outside them all: 256 ("Listing") gives 0 in
// each test.
int IsBackupJob(const jobs_rec* task) { return TaskFamily(task, BACKUP_TYPE_MASK); }
int IsRestoreJob(const jobs_rec* task) { return TaskFamily(task, RESTORE_TYPE_MASK); }
int IsVerifyJob(const jobs_rec* task) { return TaskFamily(task, VERIFY_TYPE_MASK); }

// Here 0 means a match, the reverse of the Is... functions, so the result must not be used as a
// truth value.
int TestStatusBits(int kind, uint32_t status) {
  if (kind == 15 && (status & 0x800) && (status & 0x4000)) return 0;
  if (kind == 0 && !(status & 0x1000)) return 0;
  return -1;
}

int SetRegionSize(int value) {
  int previous = region_size;
  region_size = value;
  return previous;
}

// Compares single codes because the list has gaps: 33, 34 and 40 give 0.
int IsWindowsNtType(int32_t code) {
  for (int32_t w : kWindowsNtTypes)
    if (code == w) return 1;
  return 0;
}
