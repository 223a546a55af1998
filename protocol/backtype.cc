// The backup-type table and its conversions and predicates.
#include "protocol/backtype.h"

#include "runtime/logger.h"

// Each kind carries three different numbers, so a bare code means nothing without its column: SQL
// Server full is backup type 9, type number 10 and action 17, while backup type 10 is SQL Server
// differential. Conversions search this table, but the family predicates, fullerTypeNumber and
// getParentBackupType hard-code their ranges, so a new row needs matching edits there. Keep
// kBackupTypeRows equal to the row count: a larger value would append all-zero rows, and backup
// type 0 would then convert to 0 instead of -1.
const BackupTypeRow BackupTypeTable[kBackupTypeRows] = {
    {1, 1, 0},        // master
    {2, 2, 1},        // differential
    {3, 17, 24},      // incremental forever
    {4, 3, 2},        // selective
    {1024, 4, 11},    // bare metal (all partitions)
    {1025, 13, 20},   // archive
    {5, 5, 12},       // Exchange full
    {6, 6, 13},       // Exchange differential
    {7, 7, 14},       // Exchange incremental
    {9, 10, 17},      // SQL Server full
    {10, 11, 18},     // SQL Server differential
    {11, 12, 19},     // SQL Server transaction logs
    {1034, 21, 29},   // Oracle full
    {1035, 22, 30},   // Oracle incremental
    {1039, 25, 33},   // QEV full
    {4096, 26, 34},   // QEV differential
    {4097, 27, 35},   // QEV incremental
    {1036, 23, 31},   // SharePoint full
    {1037, 24, 32},   // SharePoint differential
    {12, 14, 21},     // VMware full
    {13, 15, 22},     // VMware differential
    {14, 16, 23},     // VMware incremental
    {1031, 18, 25},   // Hyper-V full
    {1032, 19, 26},   // Hyper-V differential
    {1033, 20, 27},   // Hyper-V incremental
    {4098, 28, 37},   // NDMP full
    {4099, 29, 38},   // NDMP differential
    {4100, 30, 39},   // NDMP incremental
    {4101, 31, 40},   // Xen full
};

namespace {

// Treats any column other than the first two as the ProfileAction, so callers must check the
// number with ValidColumn first.
int32_t Column(const BackupTypeRow& row, int32_t column) {
  switch (column) {
    case BT_COL_BACKUP_TYPE:
      return row.backup_type;
    case BT_COL_TYPE_NUMBER:
      return row.type_number;
    default:
      return row.profile_action;
  }
}

bool ValidColumn(int32_t column) { return column >= 0 && column <= 2; }

int Between(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high ? 1 : 0; }

// Named arrays give each name one address, which isSameApplication relies on when it compares
// pointers.
const char kFileLevel[] = "file-level";
const char kExchange[] = "Exchange";
const char kSqlServer[] = "SQL Server";
const char kVMware[] = "VMware";
const char kArchive[] = "Archive";
const char kHyperV[] = "Hyper-V";
const char kOracle[] = "Oracle";
const char kSharePoint[] = "SharePoint";
const char kQev[] = "QEV";
const char kXen[] = "Xen";

}  // namespace

// No row holds -1, so a failed conversion fed into another one stays -1. Result 0 is a valid
// answer, not a failure: backup type 1 converts to action 0.
int32_t BackupTypeConvert(int32_t key, int32_t key_column, int32_t result_column) {
  if (!ValidColumn(key_column) || !ValidColumn(result_column)) return -1;
  for (const BackupTypeRow& row : BackupTypeTable) {
    if (Column(row, key_column) == key) return Column(row, result_column);
  }
  return -1;
}

int32_t actionToTypeNumber(int32_t action) {
  return BackupTypeConvert(action, BT_COL_PROFILE_ACTION, BT_COL_TYPE_NUMBER);
}
int32_t actionToBackupType(int32_t action) {
  return BackupTypeConvert(action, BT_COL_PROFILE_ACTION, BT_COL_BACKUP_TYPE);
}
int32_t typeNumberToAction(int32_t type_number) {
  return BackupTypeConvert(type_number, BT_COL_TYPE_NUMBER, BT_COL_PROFILE_ACTION);
}
int32_t typeNumberToBackupType(int32_t type_number) {
  return BackupTypeConvert(type_number, BT_COL_TYPE_NUMBER, BT_COL_BACKUP_TYPE);
}
int32_t backupTypeToAction(int32_t backup_type) {
  return BackupTypeConvert(backup_type, BT_COL_BACKUP_TYPE, BT_COL_PROFILE_ACTION);
}
int32_t backupTypeToTypeNumber(int32_t backup_type) {
  return BackupTypeConvert(backup_type, BT_COL_BACKUP_TYPE, BT_COL_TYPE_NUMBER);
}

// Lists the master and the full kind of each application family. Selective (4), bare metal (1024)
// and archive (1025) give 0.
int isFullBackupType(int32_t t) {
  switch (t) {
    case 1:
    case 5:
    case 9:
    case 12:
    case 1031:
    case 1034:
    case 1036:
    case 1039:
    case 4098:
    case 4101:
      return 1;
    default:
      return 0;
  }
}

// Wider than the set of names in ApplicationTypeName: NDMP (4098 to 4100) counts as an application
// here, yet is named "file-level" there. The gaps 8 and 1038 are left out.
int isApplicationBackupType(int32_t t) {
  return Between(t, 5, 7) || Between(t, 9, 14) || t == 1025 || Between(t, 1031, 1037) || t == 1039 ||
                 Between(t, 4096, 4101)
             ? 1
             : 0;
}

int isNdmpType(int32_t t) { return Between(t, 4098, 4100); }
int isExchangeType(int32_t t) { return Between(t, 5, 7); }
int isSqlServerType(int32_t t) { return Between(t, 9, 11); }
int isOracleType(int32_t t) { return Between(t, 1034, 1035); }
int isSharePointType(int32_t t) { return Between(t, 1036, 1037); }
// QEV codes are not contiguous: the full kind is 1039, the other two are 4096 and 4097.
int isQevType(int32_t t) { return t == 1039 || Between(t, 4096, 4097) ? 1 : 0; }
int isVMwareType(int32_t t) { return Between(t, 12, 14); }
int isHyperVType(int32_t t) { return Between(t, 1031, 1033); }
int isXenType(int32_t t) { return t == 4101 ? 1 : 0; }
int isArchiveType(int32_t t) { return t == 1025 ? 1 : 0; }

// These wrappers need no check for an unknown action, because the -1 it converts to lies outside
// every range tested.
int isApplicationBackupAction(int32_t a) { return isApplicationBackupType(actionToBackupType(a)); }
int isNdmpAction(int32_t a) { return isNdmpType(actionToBackupType(a)); }
int isExchangeAction(int32_t a) { return isExchangeType(actionToBackupType(a)); }
int isSqlServerAction(int32_t a) { return isSqlServerType(actionToBackupType(a)); }
int isOracleAction(int32_t a) { return isOracleType(actionToBackupType(a)); }
int isSharePointAction(int32_t a) { return isSharePointType(actionToBackupType(a)); }
int isVMwareAction(int32_t a) { return isVMwareType(actionToBackupType(a)); }
int isHyperVAction(int32_t a) { return isHyperVType(actionToBackupType(a)); }
int isXenAction(int32_t a) { return isXenType(actionToBackupType(a)); }
int isArchiveAction(int32_t a) { return isArchiveType(actionToBackupType(a)); }

int isCode21To27(int32_t code) { return Between(code, 21, 27); }

// The families do not overlap, so the order of the tests does not affect the result.
const char* ApplicationTypeName(int32_t t) {
  if (isExchangeType(t)) return kExchange;
  if (isSqlServerType(t)) return kSqlServer;
  if (isVMwareType(t)) return kVMware;
  if (isArchiveType(t)) return kArchive;
  if (isHyperVType(t)) return kHyperV;
  if (isOracleType(t)) return kOracle;
  if (isSharePointType(t)) return kSharePoint;
  if (isQevType(t)) return kQev;
  if (isXenType(t)) return kXen;
  return kFileLevel;
}

const char* ApplicationActionName(int32_t action) { return ApplicationTypeName(actionToBackupType(action)); }

// Type numbers without a row convert to -1 and so count as "file-level": 8 and 1 compare as the
// same application, as do 28 (NDMP full) and 1.
int isSameApplication(int32_t a, int32_t b) {
  return ApplicationTypeName(typeNumberToBackupType(a)) == ApplicationTypeName(typeNumberToBackupType(b))
             ? 1
             : 0;
}

namespace {

// Within the family first..last (full first): a when a is the full kind; else
// the kind of b when b is the full kind or lies between the full kind and a.
int32_t FullerInFamily(int32_t a, int32_t b, int32_t first, int32_t last) {
  if (a == first) return a;
  // The last kind is skipped because it can never be fuller than a. In family 10 to 12, a = 12
  // with b = 11 gives 11, while a = 11 with b = 12 finds no match and keeps 11.
  for (int32_t kind = first; kind < last; ++kind) {
    if (b == kind) return kind;
  }
  return a;
}

}  // namespace

// Takes type numbers, not backup types. The family is chosen by a alone, so the arguments are not
// interchangeable across families: (5, 10) gives 5 and (10, 5) gives 10.
int32_t fullerTypeNumber(int32_t a, int32_t b) {
  if (a == b || a > 27) return a;
  switch (a) {
    // Incremental forever gives way to any b, so 17 with 2 gives 2; the reverse call also gives 2,
    // through the next case.
    case 17:
      return b;
    case 2:
      return b == 1 ? 1 : 2;
    case 5:
    case 6:
    case 7:
      return FullerInFamily(a, b, 5, 7);
    case 10:
    case 11:
    case 12:
      return FullerInFamily(a, b, 10, 12);
    case 14:
    case 15:
    case 16:
      return FullerInFamily(a, b, 14, 16);
    case 18:
    case 19:
    case 20:
      return FullerInFamily(a, b, 18, 20);
    case 21:
    case 22:
      return FullerInFamily(a, b, 21, 22);
    case 23:
    case 24:
      return FullerInFamily(a, b, 23, 24);
    case 25:
    case 26:
    case 27:
      return FullerInFamily(a, b, 25, 27);
    default:  // 0, 1, 3, 4, 8, 9, 13 and anything below 0
      return a;
  }
}

// Takes backup types, unlike fullerTypeNumber. It also accepts 1027 and 1028 to 1030, which have
// no row in BackupTypeTable.
int32_t getParentBackupType(int32_t t) {
  switch (t) {
    case 1:
    case 4:
    case 1024:
    case 1025:
    case 1027:
    case 4101:
      return t;
    // Differential and incremental forever both depend on a master.
    case 2:
    case 3:
      return 1;
    default:
      break;
  }
  if (Between(t, 5, 7)) return 5;
  if (Between(t, 9, 11)) return 9;
  if (Between(t, 12, 14)) return 12;
  if (Between(t, 1028, 1030)) return 1028;
  if (Between(t, 1031, 1033)) return 1031;
  if (Between(t, 1034, 1035)) return 1034;
  if (Between(t, 1036, 1037)) return 1036;
  if (t == 1039 || Between(t, 4096, 4097)) return 1039;
  if (Between(t, 4098, 4100)) return 4098;
  // Reached by codes in no family, such as 8 or the -1 of a failed conversion. The 0 returned is
  // not a backup type of the table, so callers can tell it from a real parent.
  log_printf(0, "%s:%d: Unsupported backup type %d passed to getParentBackupType()\n", "backtype", __LINE__,
             t);
  return 0;
}
