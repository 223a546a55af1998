// The backup-type table: one row per backup kind tying together its three
// numberings (the backup type recorded by the catalog and the archiver agent,
// the type number used in reports, and the job kind `ProfileAction` of a job
// profile), with conversions and family predicates over it.
//
// Every function takes and returns 32-bit integers, has no state and may be
// called at any time.
#pragma once

#include <cstdint>

// One row: {backup type, type number, ProfileAction}.
struct BackupTypeRow {
  int32_t backup_type;
  int32_t type_number;
  int32_t profile_action;
};

constexpr int kBackupTypeRows = 29;
// The constant table, searched in row order; each code is unique in its
// column.
extern const BackupTypeRow BackupTypeTable[kBackupTypeRows];

// Column numbers of BackupTypeConvert.
enum BackupTypeColumn : int32_t {
  BT_COL_BACKUP_TYPE = 0,
  BT_COL_TYPE_NUMBER = 1,
  BT_COL_PROFILE_ACTION = 2,
};

// The result column of the first row whose key column equals key; -1 when no
// row matches or a column number is not 0, 1 or 2.
int32_t BackupTypeConvert(int32_t key, int32_t key_column, int32_t result_column);

int32_t actionToTypeNumber(int32_t action);
int32_t actionToBackupType(int32_t action);
int32_t typeNumberToAction(int32_t type_number);
int32_t typeNumberToBackupType(int32_t type_number);
int32_t backupTypeToAction(int32_t backup_type);
int32_t backupTypeToTypeNumber(int32_t backup_type);

// Predicates over a backup type: 1 or 0.
int isFullBackupType(int32_t backup_type);
int isApplicationBackupType(int32_t backup_type);
int isNdmpType(int32_t backup_type);
int isExchangeType(int32_t backup_type);
int isSqlServerType(int32_t backup_type);
int isOracleType(int32_t backup_type);
int isSharePointType(int32_t backup_type);
int isQevType(int32_t backup_type);
int isVMwareType(int32_t backup_type);
int isHyperVType(int32_t backup_type);
int isXenType(int32_t backup_type);
int isArchiveType(int32_t backup_type);

// The same over a ProfileAction, converted with actionToBackupType first (an
// action without a row gives 0).
int isApplicationBackupAction(int32_t action);
int isNdmpAction(int32_t action);
int isExchangeAction(int32_t action);
int isSqlServerAction(int32_t action);
int isOracleAction(int32_t action);
int isSharePointAction(int32_t action);
int isVMwareAction(int32_t action);
int isHyperVAction(int32_t action);
int isXenAction(int32_t action);
int isArchiveAction(int32_t action);

// 1 when 21 <= code <= 27.
int isCode21To27(int32_t code);

// The application name of a backup type: a constant text of static storage
// ("file-level" for every non-application type, NDMP and -1 included). Equal
// names are the same pointer, so callers may compare them by address.
const char* ApplicationTypeName(int32_t backup_type);
// ApplicationTypeName(actionToBackupType(action)).
const char* ApplicationActionName(int32_t action);
// 1 when both type numbers, as backup types, have the same application name.
int isSameApplication(int32_t type_number_a, int32_t type_number_b);
// The more complete of two type numbers of one family (full before
// differential before incremental); a when b is of another family.
int32_t fullerTypeNumber(int32_t a, int32_t b);
// The backup type of the full backup of the family; 0 (logged at level 0)
// for an unsupported backup type.
int32_t getParentBackupType(int32_t backup_type);
