// The backup-type table: conversions among the three numberings, the family
// predicates over a whole range of codes, names by identity, the family
// ordering and the parent of each backup type.
#include "protocol/backtype.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// One row of the table in its three numberings. The members stand in the column order of
// BackupTypeConvert: column 0 is the backup type, 1 the type number, 2 the action. The rows are
// written out here instead of being read from BackupTypeTable, so a change to that table fails
// these tests until kRows is changed to match.
struct Row {
  int32_t backup_type, type_number, action;
};

// The 29 rows as the product documents them, in table order.
const std::vector<Row> kRows = {
    {1, 1, 0},       {2, 2, 1},       {3, 17, 24},     {4, 3, 2},       {1024, 4, 11},
    {1025, 13, 20},  {5, 5, 12},      {6, 6, 13},      {7, 7, 14},      {9, 10, 17},
    {10, 11, 18},    {11, 12, 19},    {1034, 21, 29},  {1035, 22, 30},  {1039, 25, 33},
    {4096, 26, 34},  {4097, 27, 35},  {1036, 23, 31},  {1037, 24, 32},  {12, 14, 21},
    {13, 15, 22},    {14, 16, 23},    {1031, 18, 25},  {1032, 19, 26},  {1033, 20, 27},
    {4098, 28, 37},  {4099, 29, 38},  {4100, 30, 39},  {4101, 31, 40},
};

TEST(BackupTypeTable, RowsInOrder) {
  // An ASSERT, because the loop below indexes kRows up to kBackupTypeRows and would read past its
  // end if the sizes differed.
  ASSERT_EQ(kRows.size(), static_cast<size_t>(kBackupTypeRows));
  // Rows are compared by position. The order can't be rebuilt by sorting: backup type 3 stands
  // before 4, but their type numbers are 17 and 3.
  for (int i = 0; i < kBackupTypeRows; ++i) {
    EXPECT_EQ(BackupTypeTable[i].backup_type, kRows[i].backup_type) << "row " << i + 1;
    EXPECT_EQ(BackupTypeTable[i].type_number, kRows[i].type_number) << "row " << i + 1;
    EXPECT_EQ(BackupTypeTable[i].profile_action, kRows[i].action) << "row " << i + 1;
  }
}

TEST(BackupTypeTable, EveryConversionBothWays) {
  for (const Row& r : kRows) {
    SCOPED_TRACE("backup type " + std::to_string(r.backup_type));
    EXPECT_EQ(actionToTypeNumber(r.action), r.type_number);
    EXPECT_EQ(actionToBackupType(r.action), r.backup_type);
    EXPECT_EQ(typeNumberToAction(r.type_number), r.action);
    EXPECT_EQ(typeNumberToBackupType(r.type_number), r.backup_type);
    EXPECT_EQ(backupTypeToAction(r.backup_type), r.action);
    EXPECT_EQ(backupTypeToTypeNumber(r.backup_type), r.type_number);
    // Round trips through the third numbering.
    EXPECT_EQ(typeNumberToAction(backupTypeToTypeNumber(actionToBackupType(r.action))), r.action);
    EXPECT_EQ(backupTypeToAction(typeNumberToBackupType(actionToTypeNumber(r.action))), r.action);
    // k is the column the key is taken from. For row {3, 17, 24}, key 3 in column 0, 17 in column
    // 1 and 24 in column 2 must each find that row and give back its three values.
    for (int k = 0; k < 3; ++k) {
      int32_t key = k == 0 ? r.backup_type : k == 1 ? r.type_number : r.action;
      EXPECT_EQ(BackupTypeConvert(key, k, 0), r.backup_type);
      EXPECT_EQ(BackupTypeConvert(key, k, 1), r.type_number);
      EXPECT_EQ(BackupTypeConvert(key, k, 2), r.action);
    }
  }
}

TEST(BackupTypeTable, CodesWithoutRowGiveMinusOne) {
  // These are the 12 gaps in 0..40, plus 41 and -1 just outside. 41 codes less 12 gaps leaves the
  // 29 rows.
  for (int32_t action : {3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 28, 36, 41, -1}) {
    EXPECT_EQ(actionToBackupType(action), -1) << action;
    EXPECT_EQ(actionToTypeNumber(action), -1) << action;
  }
  // 8 and 9 are the gaps within 1..31; the other three lie outside that range.
  for (int32_t number : {0, 8, 9, 32, -1}) {
    EXPECT_EQ(typeNumberToAction(number), -1) << number;
    EXPECT_EQ(typeNumberToBackupType(number), -1) << number;
  }
  // Having no row does not decide how getParentBackupType treats a code: 1027 is accepted there,
  // while 0, 8, 1026 and 1038 are refused.
  for (int32_t type : {0, 8, 1026, 1027, 1038, 4102}) {
    EXPECT_EQ(backupTypeToAction(type), -1) << type;
    EXPECT_EQ(backupTypeToTypeNumber(type), -1) << type;
  }
  // Columns outside 0..2 match nothing.
  EXPECT_EQ(BackupTypeConvert(1, 3, 0), -1);
  EXPECT_EQ(BackupTypeConvert(1, 0, -1), -1);
  // Exactly the 29 actions of the table convert, over 0..40.
  int converted = 0;
  // The sweep is wider than 0..40, so an extra action outside that range would also raise the
  // count above the number of rows.
  for (int32_t a = -5; a <= 100; ++a) converted += actionToBackupType(a) != -1;
  EXPECT_EQ(converted, kBackupTypeRows);
}

// Both ends are included: Range(5, 7) is {5, 6, 7}. The set is empty when low is above high.
std::set<int32_t> Range(int32_t low, int32_t high) {
  std::set<int32_t> s;
  for (int32_t v = low; v <= high; ++v) s.insert(v);
  return s;
}

// The union of the parts; a code named in several parts is kept once.
std::set<int32_t> Join(std::initializer_list<std::set<int32_t>> parts) {
  std::set<int32_t> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// A predicate with its expected answer, given as a set of backup types. The expectation for the
// action twin is derived from the same set, so a new backup type is entered in one place.
struct Predicate {
  const char* name;
  std::function<int(int32_t)> type_test;
  std::function<int(int32_t)> action_test;  // empty when there is no twin
  std::set<int32_t> types;
};

TEST(BackupTypeTable, PredicatesOverTheWholeRange) {
  const std::vector<Predicate> predicates = {
      {"full", isFullBackupType, nullptr, {1, 5, 9, 12, 1031, 1034, 1036, 1039, 4098, 4101}},
      {"application", isApplicationBackupType, isApplicationBackupAction,
       Join({Range(5, 7), Range(9, 14), {1025}, Range(1031, 1037), {1039}, Range(4096, 4101)})},
      {"ndmp", isNdmpType, isNdmpAction, Range(4098, 4100)},
      {"exchange", isExchangeType, isExchangeAction, Range(5, 7)},
      {"sqlserver", isSqlServerType, isSqlServerAction, Range(9, 11)},
      {"oracle", isOracleType, isOracleAction, {1034, 1035}},
      {"sharepoint", isSharePointType, isSharePointAction, {1036, 1037}},
      {"qev", isQevType, nullptr, {1039, 4096, 4097}},
      {"vmware", isVMwareType, isVMwareAction, Range(12, 14)},
      {"hyperv", isHyperVType, isHyperVAction, Range(1031, 1033)},
      {"xen", isXenType, isXenAction, {4101}},
      {"archive", isArchiveType, isArchiveAction, {1025}},
  };
  for (const Predicate& p : predicates) {
    SCOPED_TRACE(p.name);
    // The range runs past 4101, the highest backup type in kRows, and takes in the gaps between
    // the blocks of codes. The result must be exactly 1 or 0, not just nonzero.
    for (int32_t t = -2; t <= 5000; ++t) {
      ASSERT_EQ(p.type_test(t), p.types.count(t) ? 1 : 0) << "backup type " << t;
    }
    if (!p.action_test) continue;
    for (int32_t a = -2; a <= 100; ++a) {
      // An action is expected to answer as its backup type does. Action 21 gives type 12, which is
      // in the vmware set, so 1 is expected; action 28 has no row, gives -1, and 0 is expected.
      int32_t t = actionToBackupType(a);
      ASSERT_EQ(p.action_test(a), t != -1 && p.types.count(t) ? 1 : 0) << "action " << a;
    }
  }
  EXPECT_EQ(isApplicationBackupAction(28), 0);  // virtual client restore: no row
  for (int32_t c = -1; c <= 40; ++c) EXPECT_EQ(isCode21To27(c), c >= 21 && c <= 27 ? 1 : 0) << c;
}

TEST(BackupTypeTable, ApplicationNamesByIdentity) {
  struct Case {
    std::set<int32_t> types;
    const char* name;
  };
  // Types left out of these sets are expected to be "file-level", including the NDMP types 4098 to
  // 4100 and codes with no row.
  const std::vector<Case> cases = {
      {Range(5, 7), "Exchange"},          {Range(9, 11), "SQL Server"},  {Range(12, 14), "VMware"},
      {{1025}, "Archive"},                {Range(1031, 1033), "Hyper-V"}, {{1034, 1035}, "Oracle"},
      {{1036, 1037}, "SharePoint"},       {{1039, 4096, 4097}, "QEV"},    {{4101}, "Xen"},
  };
  // The pointer is kept, not only the text, for the identity checks further down.
  const char* file_level = ApplicationTypeName(-1);
  EXPECT_STREQ(file_level, "file-level");
  for (int32_t t = -2; t <= 5000; ++t) {
    const char* expect = "file-level";
    for (const Case& c : cases) {
      if (c.types.count(t)) expect = c.name;
    }
    ASSERT_STREQ(ApplicationTypeName(t), expect) << t;
  }
  // The same constant for equal names.
  EXPECT_EQ(ApplicationTypeName(5), ApplicationTypeName(7));
  // EXPECT_EQ on two const char* compares addresses. An equal string stored elsewhere would fail
  // here, though ASSERT_STREQ above would accept it.
  EXPECT_EQ(ApplicationTypeName(4098), file_level);  // NDMP counts as file level here
  EXPECT_EQ(isApplicationBackupType(4098), 1);
  EXPECT_EQ(ApplicationTypeName(0), file_level);
  EXPECT_EQ(ApplicationActionName(28), file_level);
  // Action 21 belongs to backup type 12 and action 40 to 4101, so both name functions must return
  // the same constant.
  EXPECT_EQ(ApplicationActionName(21), ApplicationTypeName(12));
  EXPECT_EQ(ApplicationActionName(40), ApplicationTypeName(4101));

  // The arguments are type numbers, not backup types: 14 and 16 stand for backup types 12 and 14,
  // both VMware. Read as backup types, 16 would have no row.
  EXPECT_EQ(isSameApplication(5, 7), 1);     // Exchange full and incremental
  EXPECT_EQ(isSameApplication(14, 16), 1);   // VMware
  EXPECT_EQ(isSameApplication(5, 10), 0);    // Exchange and SQL Server
  EXPECT_EQ(isSameApplication(1, 28), 1);    // master and NDMP are both file level
  EXPECT_EQ(isSameApplication(8, 9), 1);     // no rows: file level both
  EXPECT_EQ(isSameApplication(25, 26), 1);   // QEV
}

TEST(BackupTypeTable, FullerTypeNumber) {
  struct Case {
    int32_t a, b, expect;
  };
  // The first argument is the fallback. The second replaces it only as a fuller member of the same
  // family: (7, 5) gives 5, while (2, 5) stays 2. Sharing the file-level name is not enough, as
  // (28, 1) stays 28 and (3, 1) stays 3. Codes without a row, -1 and 0, come back unchanged.
  const Case cases[] = {
      {7, 5, 5},   {7, 6, 6},   {6, 7, 6},   {17, 3, 3},  {2, 5, 2},   {2, 1, 1},   {5, 7, 5},
      {6, 5, 5},   {12, 10, 10}, {12, 11, 11}, {11, 12, 11}, {16, 14, 14}, {16, 15, 15}, {20, 18, 18},
      {22, 21, 21}, {21, 22, 21}, {24, 23, 23}, {27, 25, 25}, {27, 26, 26}, {26, 27, 26}, {3, 1, 3},
      {13, 1, 13}, {28, 1, 28}, {30, 28, 30}, {9, 9, 9},   {7, 10, 7},  {-1, 5, -1}, {0, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fullerTypeNumber(c.a, c.b), c.expect) << c.a << "," << c.b;
}

TEST(BackupTypeTable, ParentBackupType) {
  struct Case {
    int32_t type, parent;
  };
  // A family's parent maps to itself. Some accepted codes, such as 1027, 1028 and 1030, have no
  // row in the table, and the parent of 4096 and 4097 is 1039, outside their own block of numbers.
  const Case cases[] = {
      {1, 1},       {4, 4},       {1024, 1024}, {1025, 1025}, {1027, 1027}, {4101, 4101},
      {2, 1},       {3, 1},       {5, 5},       {7, 5},       {9, 9},       {11, 9},
      {12, 12},     {14, 12},     {1028, 1028}, {1030, 1028}, {1031, 1031}, {1033, 1031},
      {1034, 1034}, {1035, 1034}, {1036, 1036}, {1037, 1036}, {1039, 1039}, {4096, 1039},
      {4097, 1039}, {4098, 4098}, {4100, 4098},
  };
  // Capturing starts before the first call, and the check for "Unsupported" has to come before the
  // loop over refused types, which puts that very word in the log.
  zqtest::LogCapture log;
  for (const Case& c : cases) EXPECT_EQ(getParentBackupType(c.type), c.parent) << c.type;
  EXPECT_EQ(log.Text().find("Unsupported"), std::string::npos);
  // An incremental-forever job belongs to the master family.
  EXPECT_EQ(getParentBackupType(actionToBackupType(24)), 1);
  // A refused type returns 0 and logs its number. The number is part of the searched text, so the
  // message for one type can't satisfy the check for another.
  for (int32_t t : {0, 8, 1026, 1038}) {
    EXPECT_EQ(getParentBackupType(t), 0) << t;
    std::string needle = "Unsupported backup type " + std::to_string(t) + " passed to getParentBackupType()";
    EXPECT_NE(log.Text().find(needle), std::string::npos) << log.Text();
  }
  EXPECT_NE(log.Text().find("[LOG0] backtype:"), std::string::npos) << log.Text();
}

}  // namespace
