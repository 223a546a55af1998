// Application parameters of the profile: the application section of a
// backup (by the family of Profile.Action) and the data-format part of a
// restore (by Profile.DataFormat). Each section is a table of keys; the
// tables below give the keys of each family in file order.
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/backtype.h"
#include "protocol/profile.h"
#include "protocol/profile_internal.h"
#include "runtime/aplist.h"
#include "runtime/logger.h"
#include "runtime/records.h"

using namespace profile_detail;

namespace {

// Moves application parameters between the global Profile record and the sections of the profile
// file, driven by tables instead of one routine per application. A put picks a family by action or
// a format by name, then PutTable hands its rows to PutRow, which turns the member into text for
// Put; a get takes the same route through GetTable and GetRow back into Profile. Field ties a row
// to its key (KeyOf) and to its member (TextOf, FlagValue, SetFlag, IntOf), so a new field needs
// an entry in KeyOf and in the accessor of its kind. Profile is the shared state, so Action or
// DataFormat must be set before an entry point runs. Actions and formats without a table entry are
// left alone and give 0.
enum class Field {
  BackupTarget,
  RestoreTarget,
  RestoreType,
  FirstRestore,
  FinalRestore,
  RestoreGroup,
  PointInTime,
  Directory,
  VMServer,
  VMDatastore,
  ResourcePoolKey,
  NetAddress,
  Username,
  Password,
  ChangeID,
  HardwareHash,
  AppAware,
  GOSusername,
  GOSpassword,
  IsClustered,
  AlternateServer,
  RestoreExcludedDisks,
  RestoreAsTemplate,
  HypervisorType,
  BackupMethod,
  Port,
  BaseDate,
  Vendor,
  DependantJobno,
};

// Write the key only when the member is set, or always.
enum When { kSet, kAlways };

// One key of a section. PutRow follows the row's when; GetRow does not look at it, so kSet or
// kAlways makes no difference in a table used only for reading. A label changes the log text
// alone, never the key: the VMServer row of VMware logs "Added VMware server: ..." while the file
// gets the key from KeyOf.
struct Row {
  Field field;
  When when;
  const char* label;  // name in the log lines; NULL: the key
};

// How a family's AppAware value is read.
enum class AppAwareRead { kDecimal, kDigitOrYes };

// A section together with its rows and the conventions that differ between families. The rows are
// borrowed from the static arrays below, and count must match the array, which is why the
// initializers use Count. With yes_when_nonzero a flag of 2 is written "YES"; without it the same
// 2 is written "NO".
struct Table {
  const char* app;      // name in the log lines
  const char* section;  // application section
  const Row* rows;
  int count;
  bool yes_when_nonzero;  // flags written "YES" when not 0 (else when 1)
  AppAwareRead app_aware;
  const char* oom;  // message when a copy cannot be made
};

// Takes the array by reference so that its length is deduced at compile time. Adding a row then
// updates the count by itself, and passing a plain pointer does not compile.
template <int N>
constexpr int Count(const Row (&)[N]) {
  return N;
}

// Maps a field to its key in the file. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a field added without a key.
const char* KeyOf(Field f) {
  switch (f) {
    case Field::BackupTarget: return BACKUP_TARGET;
    case Field::RestoreTarget: return RESTORE_TARGET;
    case Field::RestoreType: return RESTORE_TYPE;
    case Field::FirstRestore: return FIRSTRESTORE;
    case Field::FinalRestore: return FINALRESTORE;
    case Field::RestoreGroup: return RESTOREGROUP;
    case Field::PointInTime: return POINT_IN_TIME;
    case Field::Directory: return DIRECTORY;
    case Field::VMServer: return VMSERVER;
    case Field::VMDatastore: return VMDATASTORE;
    case Field::ResourcePoolKey: return RESOURCE_POOL_KEY;
    case Field::NetAddress: return NET_ADDRESS;
    case Field::Username: return USERNAME;
    case Field::Password: return PASSWORD;
    case Field::ChangeID: return CHANGE_ID;
    case Field::HardwareHash: return HARDWARE_HASH;
    case Field::AppAware: return APPAWARE;
    case Field::GOSusername: return GOSUSER;
    case Field::GOSpassword: return GOSPASS;
    case Field::IsClustered: return IS_CLUSTERED;
    case Field::AlternateServer: return ALT_SERVER;
    case Field::RestoreExcludedDisks: return RESTORE_EXCLUDED_DISKS;
    case Field::RestoreAsTemplate: return RESTORE_AS_TEMPLATE;
    case Field::HypervisorType: return HYPERVISOR_TYPE;
    case Field::BackupMethod: return BACKUP_METHOD;
    case Field::Port: return NDMP_PORT;
    case Field::BaseDate: return NDMP_BASEDATE;
    case Field::Vendor: return NDMP_VENDOR;
    case Field::DependantJobno: return DEPENDANTJOBNO;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

// The heap text member of a field, or NULL.
char** TextOf(Field f) {
  // Returns the address of the member, not its text, so that PutRow can test it for NULL and
  // GetRow can replace it. The NULL from the default case is what sends the callers on to their
  // next kind of field. BackupTarget is absent because it is a list, and RestoreType because it is
  // a fixed array inside Profile.
  switch (f) {
    case Field::RestoreTarget: return &Profile.RestoreTarget;
    case Field::Directory: return &Profile.Directory;
    case Field::VMServer: return &Profile.VMServer;
    case Field::VMDatastore: return &Profile.VMDatastore;
    case Field::ResourcePoolKey: return &Profile.ResourcePoolKey;
    case Field::NetAddress: return &Profile.NetAddress;
    case Field::Username: return &Profile.Username;
    case Field::Password: return &Profile.Password;
    case Field::ChangeID: return &Profile.ChangeID;
    case Field::HardwareHash: return &Profile.HardwareHash;
    case Field::GOSusername: return &Profile.GOSusername;
    case Field::GOSpassword: return &Profile.GOSpassword;
    case Field::HypervisorType: return &Profile.HypervisorType;
    case Field::Vendor: return &Profile.Vendor;
    default: return nullptr;
  }
}

// Has to list the same fields as FlagValue and SetFlag. A flag missing here would pass through
// PutRow and GetRow without being written or read, because IntOf does not know it either.
bool IsFlag(Field f) {
  return f == Field::FirstRestore || f == Field::FinalRestore || f == Field::IsClustered ||
         f == Field::AlternateServer || f == Field::RestoreExcludedDisks || f == Field::RestoreAsTemplate;
}

// Widens the flag to an integer so that PutRow can tell 1 from other nonzero values, a difference
// that matters when yes_when_nonzero is off.
int32_t FlagValue(Field f) {
  switch (f) {
    case Field::FirstRestore: return Profile.FirstRestore;
    case Field::FinalRestore: return Profile.FinalRestore;
    case Field::IsClustered: return Profile.IsClustered;
    case Field::AlternateServer: return Profile.AlternateServer;
    case Field::RestoreExcludedDisks: return Profile.RestoreExcludedDisks;
    case Field::RestoreAsTemplate: return Profile.RestoreAsTemplate;
    default: return 0;
  }
}

// The write side of FlagValue. GetRow passes just 0 or 1, so a flag read from a file is normalized
// whatever value it held before.
void SetFlag(Field f, uint8_t value) {
  switch (f) {
    case Field::FirstRestore: Profile.FirstRestore = value; break;
    case Field::FinalRestore: Profile.FinalRestore = value; break;
    case Field::IsClustered: Profile.IsClustered = value; break;
    case Field::AlternateServer: Profile.AlternateServer = value; break;
    case Field::RestoreExcludedDisks: Profile.RestoreExcludedDisks = value; break;
    case Field::RestoreAsTemplate: Profile.RestoreAsTemplate = value; break;
    default: break;
  }
}

// The integer member of a numeric field.
int32_t* IntOf(Field f) {
  // Gives PutRow and GetRow one path for the plain integers. BaseDate is not here because it is
  // handled as a 64-bit member with its own branch, and flags are kept apart because they are
  // stored as words, not numbers.
  switch (f) {
    case Field::AppAware: return &Profile.AppAware;
    case Field::RestoreGroup: return &Profile.RestoreGroup;
    case Field::Port: return &Profile.Port;
    case Field::PointInTime: return &Profile.PointInTime;
    case Field::DependantJobno: return &Profile.DependantJobno;
    default: return nullptr;
  }
}

// The job number belongs to the head section even when its row stands in an application table.
// Only writing goes through here: GetRow reads from the table's own section, and no table used for
// reading has a DependantJobno row.
const char* SectionOf(const Table& t, Field f) { return f == Field::DependantJobno ? HEAD_SECTION : t.section; }

// Logs a value written or read at level 3, leaving credentials out.
void LogValue(const char* verb, const Table& t, const Row& r, const char* value) {
  // The secrecy test uses the file key, not the label, so giving a row a friendlier label cannot
  // bring a credential into the log.
  const char* key = KeyOf(r.field);
  const char* label = r.label != nullptr ? r.label : key;
  if (IsSecretKey(key))
    log_printf(3, "%s:%d: %s %s %s\n", kSource, __LINE__, verb, t.app, label);
  else
    log_printf(3, "%s:%d: %s %s %s: %s\n", kSource, __LINE__, verb, t.app, label, value);
}

// Common end of the rows written by PutRow. The value is logged only after Add_to_Profile has
// returned 0, so an "Added" line stands for an accepted write.
void Put(const Table& t, const Row& r, const char* value) {
  if (Add_to_Profile(SectionOf(t, r.field), KeyOf(r.field), value) == 0) LogValue("Added", t, r, value);
}

void PutRow(const Table& t, const Row& r) {
  // Room enough for a 32-bit number in either form: "-2147483648" needs 12 bytes with its
  // terminator and "4294967295" needs 11.
  char number[16];
  Field f = r.field;
  // The field kinds are tried in turn and the first that fits handles the row. A field of no known
  // kind writes nothing.
  if (f == Field::BackupTarget) {
    // Only the first target goes into the section, however many the list holds, and an empty list
    // writes no key.
    if (CountAP(Profile.BackupTargets) > 0) Put(t, r, static_cast<const char*>(Profile.BackupTargets[0]));
  } else if (char** text = TextOf(f)) {
    // NULL means not set; an empty string is not NULL and is still written. This test applies
    // whatever the row's when says, so kAlways would not force out a text that is missing.
    if (*text != nullptr) Put(t, r, *text);
  } else if (f == Field::RestoreType) {
    // RestoreType is an array and cannot be NULL, so an empty first character stands for not set.
    // A kAlways row, as in the KRIX table, writes the key even then, with an empty value.
    if (r.when == kAlways || Profile.RestoreType[0] != '\0') Put(t, r, Profile.RestoreType);
  } else if (IsFlag(f)) {
    int32_t v = FlagValue(f);
    // Two separate decisions: whether to write the key, then which word to use. A kAlways flag of
    // 0 gives "NO", a kSet flag of 0 gives no key, and a flag of 2 gives "YES" only in a table
    // with yes_when_nonzero.
    if (r.when == kAlways || v != 0) Put(t, r, (t.yes_when_nonzero ? v != 0 : v == 1) ? "YES" : "NO");
  } else if (f == Field::BackupMethod) {
    // VSS is the one method written. Otherwise the key is left out, and GetRow takes anything but
    // "VSS" as 0, so the absence survives a round trip.
    if (Profile.BackupMethodVSS) Put(t, r, "VSS");
  } else if (f == Field::BaseDate) {
    // The low 32 bits, as the unsigned decimal of the file format.
    snprintf(number, sizeof number, "%u", static_cast<uint32_t>(Profile.BaseDate));
    // Written for 0 as well, since this branch does not test the row's when. A BaseDate of
    // 4294967301, which is 2^32 + 5, comes out as "5".
    Put(t, r, number);
  } else if (int32_t* n = IntOf(f)) {
    // For a kSet row 0 means not set, so a Port of 0 leaves no key, while RestoreGroup, a kAlways
    // row, is written as "0".
    if (r.when == kAlways || *n != 0) {
      // These two are printed as unsigned although the members are signed: a stored -1 becomes
      // "4294967295". The other integers keep their sign.
      if (f == Field::PointInTime || f == Field::DependantJobno)
        snprintf(number, sizeof number, "%u", static_cast<uint32_t>(*n));
      else
        snprintf(number, sizeof number, "%d", *n);
      // Runs while number still holds the text just formatted; the buffer is local, so the value
      // has to be handed on before PutRow returns.
      Put(t, r, number);
    }
  }
}

// Reads one row into the record; false when a copy cannot be made.
bool GetRow(const Table& t, const Row& r) {
  // The starting text matters for the branches that do not test set. If the read leaves the buffer
  // alone, "N/A" begins with neither a digit nor Y and is not "VSS", so flags, AppAware and the
  // backup method come out as 0.
  char value[kTextRoom] = "N/A";
  Field f = r.field;
  // Whether a key was found decides what happens to old values. Texts, RestoreType and the target
  // list keep what they had when the key is missing, while numbers are set to 0, so reading into a
  // used record does not clear it completely.
  bool set = ReadRaw(t.section, KeyOf(f), value) == 0;
  if (set && t.section == REST_SECTION && f == Field::NetAddress)
    log_printf(3, "%s:%d: Found Restore Profile.NetAddress: %s\n", kSource, __LINE__, value);
  else if (set)
    LogValue("Read", t, r, value);
  // Reading adds to the target list and does not replace it. Two reads into the same record
  // without emptying the list leave two entries.
  if (f == Field::BackupTarget) {
    if (!set) return true;
    // A list that CheckAP does not accept is created here on first use. It is given free as its
    // release function, so whatever is put into it must come from malloc or strdup.
    if (CheckAP(Profile.BackupTargets) != 0 && (Profile.BackupTargets = CreateAP(20, free)) == nullptr)
      return false;
    // The buffer is local, so the list needs a heap copy of its own. The list owns the copy once
    // the append succeeds; until then it is released here, and free accepts the NULL of a failed
    // strdup.
    char* copy = strdup(value);
    if (copy == nullptr || AppendAP(&Profile.BackupTargets, copy) != 0) {
      free(copy);
      return false;
    }
  } else if (char** text = TextOf(f)) {
    // A missing key is not an error: the member stays as it is and the row counts as read. Only a
    // copy that fails makes the row fail.
    if (set && !SetHeapText(text, value)) return false;
  } else if (f == Field::RestoreType) {
    // Needs no allocation, since the text goes into the array inside Profile, so this kind of row
    // cannot fail.
    if (set) CopyText(Profile.RestoreType, sizeof Profile.RestoreType, value);
  } else if (IsFlag(f)) {
    // Only the first letter counts, in either case: "YES", "yes" and "Y" give 1, while "NO", "1"
    // and "N/A" give 0.
    SetFlag(f, value[0] == 'Y' || value[0] == 'y' ? 1 : 0);
  } else if (f == Field::BackupMethod) {
    // The whole word has to match, with its case, so "vss" gives 0.
    Profile.BackupMethodVSS = strcmp(value, "VSS") == 0 ? 1 : 0;
  } else if (f == Field::BaseDate) {
    // Comes before the IntOf branch because IntOf has no entry for BaseDate and would leave the
    // member unchanged.
    Profile.BaseDate = set ? static_cast<int64_t>(Decimal(value)) : 0;
  } else if (f == Field::AppAware && t.app_aware == AppAwareRead::kDigitOrYes) {
    // This form takes a number or a word: "2" gives 2, "YES" gives 1, "NO" gives 0. It must stay
    // ahead of the IntOf branch, which also knows AppAware and would read the word as a decimal.
    if (value[0] >= '0' && value[0] <= '9')
      Profile.AppAware = Decimal(value);
    else
      Profile.AppAware = value[0] == 'Y' || value[0] == 'y' ? 1 : 0;
  } else if (int32_t* n = IntOf(f)) {
    *n = set ? Decimal(value) : 0;
  }
  // Also the result for a key that was not found, so true means that nothing failed, not that the
  // member changed.
  return true;
}

// ---- Backup-time sections -------------------------------------------------------

const Row kExchBackup[] = {{Field::BackupTarget, kSet, nullptr}};
// These single-row tables serve both directions. What else the SQL Server section carries, the
// method and the previous full id, depends on the action and is added by Put_ApplicationParams
// after the table.
const Row kSqlBackup[] = {{Field::BackupTarget, kSet, nullptr}};
const Row kHyperVBackup[] = {{Field::BackupTarget, kSet, nullptr}};
// AppAware and the two restore flags are kAlways, so a 0 or "NO" is spelled out in the file and
// can be told from a key that was never written.
const Row kVMwarePut[] = {
    {Field::BackupTarget, kSet, nullptr},       {Field::VMServer, kSet, "server"},
    {Field::VMDatastore, kSet, "datastore"},    {Field::ResourcePoolKey, kSet, "resource pool"},
    {Field::NetAddress, kSet, nullptr},         {Field::Username, kSet, nullptr},
    {Field::Password, kSet, nullptr},           {Field::AppAware, kAlways, nullptr},
    {Field::RestoreExcludedDisks, kAlways, nullptr}, {Field::RestoreAsTemplate, kAlways, nullptr},
    {Field::GOSusername, kSet, nullptr},        {Field::GOSpassword, kSet, nullptr},
    {Field::ChangeID, kSet, nullptr},           {Field::HardwareHash, kSet, nullptr},
};
// Has the same fields as kVMwarePut in another order. Keys are looked up by name, so the order
// here sets the order of the log lines and how much has been read if a copy fails, not what is
// found.
const Row kVMwareGet[] = {
    {Field::BackupTarget, kSet, nullptr},     {Field::VMServer, kSet, "server"},
    {Field::ResourcePoolKey, kSet, "resource pool"}, {Field::VMDatastore, kSet, "datastore"},
    {Field::NetAddress, kSet, nullptr},       {Field::Username, kSet, nullptr},
    {Field::Password, kSet, nullptr},         {Field::ChangeID, kSet, nullptr},
    {Field::HardwareHash, kSet, nullptr},     {Field::AppAware, kSet, nullptr},
    {Field::RestoreExcludedDisks, kSet, nullptr}, {Field::RestoreAsTemplate, kSet, nullptr},
    {Field::GOSusername, kSet, nullptr},      {Field::GOSpassword, kSet, nullptr},
};
// Port is left out when it is 0, but the base date is written even when it is 0. The labels of the
// last three rows appear only in the log.
const Row kNdmpBackup[] = {
    {Field::BackupTarget, kSet, nullptr}, {Field::NetAddress, kSet, nullptr}, {Field::Username, kSet, nullptr},
    {Field::Password, kSet, nullptr},     {Field::Port, kSet, "NDMP_PORT"},   {Field::BaseDate, kAlways, "NDMP_BASEDATE"},
    {Field::Vendor, kSet, "NDMP_VENDOR"},
};
// No resource pool, template or guest credential rows, so those members are neither written nor
// changed for a Xen backup.
const Row kXenBackup[] = {
    {Field::BackupTarget, kSet, nullptr},  {Field::VMServer, kSet, "server"},
    {Field::NetAddress, kSet, nullptr},    {Field::Username, kSet, nullptr},
    {Field::Password, kSet, nullptr},      {Field::VMDatastore, kSet, "datastore (SR)"},
    {Field::AppAware, kAlways, nullptr},   {Field::RestoreExcludedDisks, kAlways, nullptr},
};

// Pairs an action test with one table for each direction. They are separate because the row order
// or the out-of-memory message can differ; where neither differs, both name the same rows.
struct BackupFamily {
  int (*is_action)(int32_t);
  Table put;
  Table get;
};

// Searched from the top, and the first test that accepts the action wins, so the order would
// matter if two tests accepted the same action. VMware and Xen write a flag as "YES" for any
// nonzero value, and only VMware accepts a word for AppAware.
const BackupFamily kBackupFamilies[] = {
    {isExchangeAction,
     {"Exchange", EXCH_SECTION, kExchBackup, Count(kExchBackup), false, AppAwareRead::kDecimal, nullptr},
     {"Exchange", EXCH_SECTION, kExchBackup, Count(kExchBackup), false, AppAwareRead::kDecimal, nullptr}},
    {isSqlServerAction,
     {"MSSQL", MSSQL_SECTION, kSqlBackup, Count(kSqlBackup), false, AppAwareRead::kDecimal, nullptr},
     {"MSSQL", MSSQL_SECTION, kSqlBackup, Count(kSqlBackup), false, AppAwareRead::kDecimal, nullptr}},
    {isHyperVAction,
     {"Hyper-V", HYPERV_SECTION, kHyperVBackup, Count(kHyperVBackup), false, AppAwareRead::kDecimal, nullptr},
     {"Hyper-V", HYPERV_SECTION, kHyperVBackup, Count(kHyperVBackup), false, AppAwareRead::kDecimal, nullptr}},
    {isVMwareAction,
     {"VMware", VMESX_SECTION, kVMwarePut, Count(kVMwarePut), true, AppAwareRead::kDigitOrYes, nullptr},
     {"VMware", VMESX_SECTION, kVMwareGet, Count(kVMwareGet), true, AppAwareRead::kDigitOrYes,
      "Out of memory generating VMESX profile"}},
    {isNdmpAction,
     {"NDMP", NDMP_SECTION, kNdmpBackup, Count(kNdmpBackup), false, AppAwareRead::kDecimal, nullptr},
     {"NDMP", NDMP_SECTION, kNdmpBackup, Count(kNdmpBackup), false, AppAwareRead::kDecimal,
      "Out of memory generating NDMP profile"}},
    {isXenAction,
     {"Xen", XEN_SECTION, kXenBackup, Count(kXenBackup), true, AppAwareRead::kDecimal, nullptr},
     {"Xen", XEN_SECTION, kXenBackup, Count(kXenBackup), true, AppAwareRead::kDecimal,
      "Out of memory generating Xen profile"}},
};

// Returns a pointer into the static array, so callers may keep it and must not release it. NULL
// means that the action has no application section, which the callers treat as success.
const BackupFamily* FamilyOf(int32_t action) {
  for (const BackupFamily& family : kBackupFamilies) {
    if (family.is_action(action)) return &family;
  }
  return nullptr;
}

// ---- Data-format parts of a restore ------------------------------------------------

const Row kKrixRestore[] = {{Field::RestoreType, kAlways, nullptr}, {Field::NetAddress, kSet, nullptr}};
// Also written and read for a virtual-client restore (Action 28).
const Row kKrixVirtual[] = {{Field::RestoreTarget, kSet, nullptr},
                            {Field::BackupMethod, kSet, nullptr},
                            {Field::HypervisorType, kSet, nullptr}};
// DependantJobno is found only in the put table. PutRow sends it to the head section, so the
// application section has nothing to read back.
const Row kExchPut[] = {{Field::BackupTarget, kSet, nullptr},   {Field::RestoreTarget, kSet, nullptr},
                        {Field::RestoreType, kSet, nullptr},    {Field::FinalRestore, kAlways, nullptr},
                        {Field::DependantJobno, kSet, nullptr}};
const Row kExchGet[] = {{Field::BackupTarget, kSet, nullptr},
                        {Field::RestoreTarget, kSet, nullptr},
                        {Field::RestoreType, kSet, nullptr},
                        {Field::FinalRestore, kSet, nullptr}};
// DependantJobno is not listed because Put_App_RestoreParams writes it separately, after the
// different-location flag.
const Row kSqlPut[] = {{Field::BackupTarget, kSet, nullptr}, {Field::RestoreTarget, kSet, nullptr},
                       {Field::RestoreType, kSet, nullptr},  {Field::BackupMethod, kSet, nullptr},
                       {Field::FinalRestore, kAlways, nullptr}, {Field::PointInTime, kSet, nullptr},
                       {Field::Directory, kSet, nullptr}};
// Reads the fields of kSqlPut, with FinalRestore last. A missing Directory key leaves
// Profile.Directory as it was, and the put side uses that member to decide on the
// different-location flag.
const Row kSqlGet[] = {{Field::BackupTarget, kSet, nullptr}, {Field::RestoreTarget, kSet, nullptr},
                       {Field::RestoreType, kSet, nullptr},  {Field::BackupMethod, kSet, nullptr},
                       {Field::PointInTime, kSet, nullptr},  {Field::Directory, kSet, nullptr},
                       {Field::FinalRestore, kSet, nullptr}};
// The flags and the group number are kAlways, so a first restore of 0 is stored as "NO" and a
// group of 0 as "0". RestoreTarget is logged as "VM name" but keeps its usual key.
const Row kVMwrPut[] = {
    {Field::BackupTarget, kSet, nullptr},      {Field::RestoreTarget, kSet, "VM name"},
    {Field::VMServer, kSet, "server"},         {Field::ResourcePoolKey, kSet, "resource pool"},
    {Field::VMDatastore, kSet, "datastore"},   {Field::NetAddress, kSet, nullptr},
    {Field::Username, kSet, nullptr},          {Field::Password, kSet, nullptr},
    {Field::Directory, kSet, nullptr},         {Field::RestoreType, kSet, nullptr},
    {Field::FirstRestore, kAlways, nullptr},   {Field::FinalRestore, kAlways, nullptr},
    {Field::RestoreGroup, kAlways, nullptr},   {Field::DependantJobno, kSet, nullptr},
    {Field::RestoreExcludedDisks, kAlways, nullptr}, {Field::RestoreAsTemplate, kAlways, nullptr},
};
const Row kVMwrGet[] = {
    {Field::BackupTarget, kSet, nullptr},      {Field::VMServer, kSet, "server"},
    {Field::ResourcePoolKey, kSet, "resource pool"}, {Field::VMDatastore, kSet, "datastore"},
    {Field::RestoreTarget, kSet, "VM name"},   {Field::NetAddress, kSet, nullptr},
    {Field::Username, kSet, nullptr},          {Field::Password, kSet, nullptr},
    {Field::Directory, kSet, nullptr},         {Field::RestoreType, kSet, nullptr},
    {Field::FirstRestore, kSet, nullptr},      {Field::FinalRestore, kSet, nullptr},
    {Field::RestoreGroup, kSet, nullptr},      {Field::RestoreExcludedDisks, kSet, nullptr},
    {Field::RestoreAsTemplate, kSet, nullptr},
};
// The two location flags are written even when off, while the target, type and directory appear
// only when set.
const Row kHprvPut[] = {{Field::IsClustered, kAlways, nullptr}, {Field::AlternateServer, kAlways, nullptr},
                        {Field::RestoreTarget, kSet, nullptr},  {Field::RestoreType, kSet, nullptr},
                        {Field::Directory, kSet, nullptr}};
const Row kHprvGet[] = {{Field::IsClustered, kSet, nullptr}, {Field::AlternateServer, kSet, nullptr},
                        {Field::RestoreTarget, kSet, nullptr}, {Field::RestoreType, kSet, nullptr},
                        {Field::Directory, kSet, nullptr}};
const Row kNdmpPut[] = {{Field::RestoreType, kSet, nullptr}, {Field::RestoreTarget, kSet, nullptr},
                        {Field::NetAddress, kSet, nullptr},  {Field::Port, kSet, "NDMP_PORT"},
                        {Field::Username, kSet, nullptr},    {Field::Vendor, kSet, "NDMP_VENDOR"},
                        {Field::Password, kSet, nullptr},    {Field::Directory, kSet, nullptr},
                        {Field::DependantJobno, kSet, nullptr}};
const Row kNdmpGet[] = {{Field::RestoreType, kSet, nullptr}, {Field::BackupTarget, kSet, nullptr},
                        {Field::NetAddress, kSet, nullptr},  {Field::Port, kSet, "NDMP_PORT"},
                        {Field::Username, kSet, nullptr},    {Field::Password, kSet, nullptr},
                        {Field::Vendor, kSet, "NDMP_VENDOR"}};
// Differs from the VMware rows in having no resource pool and no template flag, and in the log
// label of the datastore.
const Row kXenPut[] = {
    {Field::BackupTarget, kSet, nullptr},    {Field::RestoreTarget, kSet, "VM name"},
    {Field::VMServer, kSet, "server"},       {Field::VMDatastore, kSet, "datastore (SR)"},
    {Field::NetAddress, kSet, nullptr},      {Field::Username, kSet, nullptr},
    {Field::Password, kSet, nullptr},        {Field::Directory, kSet, nullptr},
    {Field::RestoreType, kSet, nullptr},     {Field::FirstRestore, kAlways, nullptr},
    {Field::FinalRestore, kAlways, nullptr}, {Field::RestoreGroup, kAlways, nullptr},
    {Field::DependantJobno, kSet, nullptr},  {Field::RestoreExcludedDisks, kAlways, nullptr},
};
const Row kXenGet[] = {
    {Field::BackupTarget, kSet, nullptr},   {Field::VMServer, kSet, "server"},
    {Field::VMDatastore, kSet, "datastore (SR)"}, {Field::RestoreTarget, kSet, "VM name"},
    {Field::NetAddress, kSet, nullptr},     {Field::Username, kSet, nullptr},
    {Field::Password, kSet, nullptr},       {Field::Directory, kSet, nullptr},
    {Field::RestoreType, kSet, nullptr},    {Field::FirstRestore, kSet, nullptr},
    {Field::FinalRestore, kSet, nullptr},   {Field::RestoreGroup, kSet, nullptr},
    {Field::RestoreExcludedDisks, kSet, nullptr},
};

// The restore counterpart of BackupFamily, chosen by a format word instead of an action test. A
// NULL creating only drops the level 5 message; the tables are used all the same.
struct RestoreFormat {
  const char* format;    // DataFormat word, compared whole
  const char* creating;  // "Creating <this> restore profile" at level 5, or NULL
  Table put;
  Table get;
};

// In these tables yes_when_nonzero is off, so a flag is "YES" only when it is exactly 1, unlike
// the VMware and Xen backups. None has its own out-of-memory text, so GetTable falls back on its
// general message.
const RestoreFormat kRestoreFormats[] = {
    {"KRIX", nullptr,
     {"Restore", REST_SECTION, kKrixRestore, Count(kKrixRestore), false, AppAwareRead::kDecimal, nullptr},
     {"Restore", REST_SECTION, kKrixRestore, Count(kKrixRestore), false, AppAwareRead::kDecimal, nullptr}},
    {"EXCH", nullptr,
     {"Exchange", EXCH_SECTION, kExchPut, Count(kExchPut), false, AppAwareRead::kDecimal, nullptr},
     {"Exchange", EXCH_SECTION, kExchGet, Count(kExchGet), false, AppAwareRead::kDecimal, nullptr}},
    {"VSQL", "an MSSQL",
     {"MSSQL", MSSQL_SECTION, kSqlPut, Count(kSqlPut), false, AppAwareRead::kDecimal, nullptr},
     {"MSSQL", MSSQL_SECTION, kSqlGet, Count(kSqlGet), false, AppAwareRead::kDecimal, nullptr}},
    {"VMWR", "a VMware",
     {"VMware", VMESX_SECTION, kVMwrPut, Count(kVMwrPut), false, AppAwareRead::kDecimal, nullptr},
     {"VMware", VMESX_SECTION, kVMwrGet, Count(kVMwrGet), false, AppAwareRead::kDecimal, nullptr}},
    {"HPRV", "a Hyper-V",
     {"Hyper-V", HYPERV_SECTION, kHprvPut, Count(kHprvPut), false, AppAwareRead::kDecimal, nullptr},
     {"Hyper-V", HYPERV_SECTION, kHprvGet, Count(kHprvGet), false, AppAwareRead::kDecimal, nullptr}},
    {"NDMP", nullptr,
     {"NDMP", NDMP_SECTION, kNdmpPut, Count(kNdmpPut), false, AppAwareRead::kDecimal, nullptr},
     {"NDMP", NDMP_SECTION, kNdmpGet, Count(kNdmpGet), false, AppAwareRead::kDecimal, nullptr}},
    {"XEN", "a Xen",
     {"Xen", XEN_SECTION, kXenPut, Count(kXenPut), false, AppAwareRead::kDecimal, nullptr},
     {"Xen", XEN_SECTION, kXenGet, Count(kXenGet), false, AppAwareRead::kDecimal, nullptr}},
};

// The match is exact and depends on case: "VMWR" is found, "vmwr" or "VMWR2" is not. NULL makes
// both restore entry points return 0 without touching the profile.
const RestoreFormat* FormatOf(const char* data_format) {
  for (const RestoreFormat& f : kRestoreFormats) {
    if (strcmp(f.format, data_format) == 0) return &f;
  }
  return nullptr;
}

// Writes the rows in table order, which is therefore the order of the calls to Add_to_Profile.
void PutTable(const Table& t) {
  for (int i = 0; i < t.count; ++i) PutRow(t, t.rows[i]);
}

// false when a copy could not be made (logged with the table's message).
bool GetTable(const Table& t) {
  // Stops at the first failed copy. Rows read before it stay in Profile, so after a false the
  // record is partly updated.
  for (int i = 0; i < t.count; ++i) {
    if (!GetRow(t, t.rows[i])) {
      log_printf(0, "%s:%d: %s", kSource, __LINE__,
                 t.oom != nullptr ? t.oom : "Out of memory generating application profile");
      return false;
    }
  }
  return true;
}

// A second pass over the restore section, kept apart from the KRIX rows because only Action 28
// uses it.
const Table kKrixVirtualTable = {"Restore", REST_SECTION, kKrixVirtual, Count(kKrixVirtual), false,
                                 AppAwareRead::kDecimal, nullptr};

}  // namespace

// Writes the section of the family that Profile.Action belongs to, then the keys that no row can
// express because they depend on the exact action. An action without a family writes nothing and
// still returns 0.
int Put_ApplicationParams(void) {
  log_printf(2, "Put_ApplicationParams: %s\n", ApplicationActionName(Profile.Action));
  const BackupFamily* family = FamilyOf(Profile.Action);
  if (family == nullptr) return 0;
  const Table& t = family->put;
  PutTable(t);
  if (t.section == MSSQL_SECTION) {
    // The method is derived from the action here, not from Profile.BackupMethodVSS, which is why
    // kSqlBackup has no BackupMethod row.
    if (Profile.Action == 17 || Profile.Action == 18) Add_to_Profile(t.section, BACKUP_METHOD, "VSS");
    // The previous full id counts only for action 18 and only above 0. Action 18 with id 42 writes
    // "42"; action 18 with id 0, or action 17 with id 42, writes "N/A", so the key is written in
    // either case.
    if (Profile.Action == 18 && Profile.PreviousFullId > 0) {
      char number[16];
      snprintf(number, sizeof number, "%d", Profile.PreviousFullId);
      Add_to_Profile(t.section, PREVIOUS_FULL_ID, number);
      log_printf(3, "%s:%d: Put_ApplicationParams: Profile.PreviousFullId=%d, added %s.\n", kSource, __LINE__,
                 Profile.PreviousFullId, number);
    } else {
      Add_to_Profile(t.section, PREVIOUS_FULL_ID, "N/A");
      log_printf(3, "%s:%d: Put_ApplicationParams: Profile.PreviousFullId=%d (N/A)\n", kSource, __LINE__,
                 Profile.PreviousFullId);
    }
  }
  if (t.section == XEN_SECTION) log_printf(0, "%s:%d: Exiting Put_ApplicationParams from Xen", kSource, __LINE__);
  return 0;
}

// Fills Profile from the section of the family that Profile.Action belongs to, so the action has
// to be known first. Returns -1 when a copy cannot be made, and 0 also when the action has no
// family.
int Get_ApplicationParams(void) {
  log_printf(2, "Get_ApplicationParams: %s\n", ApplicationActionName(Profile.Action));
  const BackupFamily* family = FamilyOf(Profile.Action);
  if (family == nullptr) return 0;
  const Table& t = family->get;
  // Leaves before the SQL Server step, so PreviousFullId keeps its old value after a failure.
  if (!GetTable(t)) return -1;
  if (t.section == MSSQL_SECTION) {
    if (Profile.Action == 18) {
      log_printf(3, "%s:%d: Get_ApplicationParams: Processing MSSQL_DIFF.\n", kSource, __LINE__);
      char value[kTextRoom] = "N/A";
      Profile.PreviousFullId = ReadRaw(t.section, PREVIOUS_FULL_ID, value) == 0 ? Decimal(value) : 0;
    } else {
      // Cleared for the other SQL Server actions, so that an id from an earlier read is not
      // carried into a job that does not use one.
      Profile.PreviousFullId = 0;
    }
  }
  log_printf(2, "%s:%d: Get ok", kSource, __LINE__);
  return 0;
}

// Selects by Profile.DataFormat, unlike Put_ApplicationParams. Action matters here only for the
// extra KRIX rows.
int Put_App_RestoreParams(void) {
  const RestoreFormat* format = FormatOf(Profile.DataFormat);
  if (format == nullptr) return 0;
  if (format->creating != nullptr)
    log_printf(5, "%s:%d: %s: Creating %s restore profile", kSource, __LINE__, "Put_App_RestoreParams",
               format->creating);
  const Table& t = format->put;
  PutTable(t);
  // Adds the virtual-client rows after the ordinary ones, in the same section. Other actions with
  // this format get only RestoreType and NetAddress.
  if (t.section == REST_SECTION && Profile.Action == 28) PutTable(kKrixVirtualTable);
  if (t.section == MSSQL_SECTION) {
    // The SQL Server restore goes to another location exactly when it names
    // a directory.
    WriteYesFlag(REST_SECTION, DIFFERENTLOC, Profile.Directory != nullptr);
    // Built on the spot so that the job number follows the flag. As a kSet row it is skipped when
    // the number is 0, and SectionOf directs it to the head section.
    Row dependant = {Field::DependantJobno, kSet, nullptr};
    PutRow(t, dependant);
  }
  return 0;
}

namespace profile_detail {

// Mirrors Put_App_RestoreParams, including the second table for Action 28, but does not read back
// the different-location flag or the dependant job number.
int Get_App_RestoreParams(void) {
  const RestoreFormat* format = FormatOf(Profile.DataFormat);
  if (format == nullptr) return 0;
  const Table& t = format->get;
  GetTable(t);
  if (t.section == REST_SECTION && Profile.Action == 28) GetTable(kKrixVirtualTable);
  return 0;
}

}  // namespace profile_detail
