// The catalog's data dictionary (CatalogDictionary): the fields of the
// catalog records, numbered 1 to 269, each with a name, a one-letter type and
// a size in bytes; the member lists of the groups (fields of type G); and per
// table its record layout (field list) and up to 16 key field lists.
//
// A field list is an array of {field, repetition count} entries ending in
// field 0; a field repeated n times takes n times its size. A key field list
// is an array of field numbers ending in 0; a key is the contiguous stretch of
// the record that its fields make up.
//
// Field numbers never travel, only the layouts do. The group members
// NOTIFICATION_TYPE and FILLER20 have no number of their own elsewhere; they
// take 156 and 196, the two numbers left free.
#pragma once

#include <cstdint>

constexpr int IC_FIELD_COUNT = 269;  // fields 1 .. 269
constexpr int IC_TABLE_COUNT = 21;   // tables 1 .. 21
constexpr int IC_TABLE_SLOTS = 32;   // entries of the per-table arrays
constexpr int IC_MAX_KEYS = 16;      // key field lists per table

// Field types.
constexpr char IC_TYPE_K = 'K';  // 32-bit unsigned number
constexpr char IC_TYPE_L = 'L';  // 32-bit signed number
constexpr char IC_TYPE_T = 'T';  // time in seconds (86400 or less: a time of day)
constexpr char IC_TYPE_S = 'S';  // 16-bit signed number
constexpr char IC_TYPE_U = 'U';  // 16-bit unsigned number
constexpr char IC_TYPE_C = 'C';  // 8-bit number
constexpr char IC_TYPE_B = 'B';  // flag: 0 no, anything else yes
constexpr char IC_TYPE_X = 'X';  // fixed-size text, terminated within the field
constexpr char IC_TYPE_9 = '9';  // raw bytes
constexpr char IC_TYPE_G = 'G';  // group: the fields of its own list
constexpr char IC_TYPE_D = 'D';  // 8-byte value (LG_SIZE only, in no table)

// Descriptor flags of a key.
constexpr uint8_t IC_KEY_UNIQUE = 0;
constexpr uint8_t IC_KEY_DUPLICATES = 128;

struct ic_field_def {
  const char* Name;
  char Type;
  uint16_t Size;  // bytes of one repetition
};

struct ic_list_entry {
  uint16_t Field;  // 0 ends the list
  uint16_t Count;  // repetitions
};

struct ic_layout {
  const ic_list_entry* Fields;  // the record layout
  int Key_count;
  const uint16_t* Keys[IC_MAX_KEYS];  // key field lists
  uint8_t Key_flags[IC_MAX_KEYS];     // IC_KEY_UNIQUE or IC_KEY_DUPLICATES
};

// Indexed by field number; entry 0 is empty (name "", type 0).
extern const ic_field_def ic_dictionary[IC_FIELD_COUNT + 1];
// Indexed by field number: the member list of a group, nullptr for the other
// fields. A field is a group by its type G (the groups are 259 to 269).
extern const ic_list_entry* const ic_group_members[IC_FIELD_COUNT + 1];
// Indexed by table number; entry 0 is empty.
extern const ic_layout ic_layouts[IC_TABLE_COUNT + 1];

// Table numbers.
enum IcTableNo : int {
  TBL_NETPATHS = 1,
  TBL_FILESETS = 2,
  TBL_DETAIL = 3,
  TBL_F_MASTER_OLD = 4,
  TBL_F_MASTER = 5,
  TBL_D_MASTER = 6,
  TBL_SLOTS = 7,
  TBL_TAPES = 8,
  TBL_DEVICES = 9,
  TBL_JOBS = 10,
  TBL_PIDS = 11,
  TBL_LIBRARY = 12,
  TBL_SQL_BACKUPS = 13,
  TBL_BACKUPS = 14,
  TBL_BACKUP_MSG = 15,
  TBL_LOOKUPS = 16,
  TBL_NODES = 17,
  TBL_LCS = 18,
  TBL_LCS_MSG = 19,
  TBL_LCS_CLIENT = 20,
  TBL_LCS_HIST = 21,
};

// Field numbers.
// clang-format off
enum IcFieldNo : uint16_t {
  ICF_NODE_NO = 1,
  ICF_FILE_NO = 2,
  ICF_LIB_INST_NO = 3,
  ICF_SIZE = 4,
  ICF_SIZE_HIGH = 5,
  ICF_EXT_ATTR_BLKS = 6,
  ICF_MOD_DATE = 7,
  ICF_OWNER_ID = 8,
  ICF_GROUP_ID = 9,
  ICF_PERMS_MODE = 10,
  ICF_UL_OTHER = 11,
  ICF_FILE_TYPE = 12,
  ICF_LOOKUP_TYPE = 13,
  ICF_LOOKUP_STR = 14,
  ICF_LOOKUP_NO = 15,
  ICF_FILESET_NO = 16,
  ICF_DETAIL_REF_CNT = 17,
  ICF_TMP = 18,
  ICF_MAGAZINE_NO = 19,
  ICF_TAPE_NO = 20,
  ICF_VOL_NO = 21,
  ICF_BATCH_NO = 22,
  ICF_JOB_NO = 23,
  ICF_ATTEMPT_CNT = 24,
  ICF_START_TIME = 25,
  ICF_ELAPSED_TIME = 26,
  ICF_EXPIRATION_DATE = 27,
  ICF_TIME_STAMP = 28,
  ICF_SERVER_NAME = 29,
  ICF_TAPE_DRIVE_NAME = 30,
  ICF_STATUS = 31,
  ICF_OFFSET = 32,
  ICF_SEQUENCE_NO = 33,
  ICF_MORE = 34,
  ICF_PART = 35,
  ICF_FNAME18 = 36,
  ICF_DNAME = 37,
  ICF_LOCATION = 38,
  ICF_LABEL = 39,
  ICF_MEDIA_POOL = 40,
  ICF_USAGES = 41,
  ICF_SOFT_ERRORS = 42,
  ICF_HARD_ERRORS = 43,
  ICF_TOTAL_UNCOMPRESSED_DATA = 44,
  ICF_TOTAL_COMPRESSED_DATA = 45,
  ICF_DEV_NAME = 46,
  ICF_DEV_RW_NAME = 47,
  ICF_DEV_NR_NAME = 48,
  ICF_DEV_CMD_NAME = 49,
  ICF_CAPACITY = 50,
  ICF_BLOCKSIZE = 51,
  ICF_IS_TAPE = 52,
  ICF_COMMENT = 53,
  ICF_LOG_NAME = 54,
  ICF_X_COMMAND = 55,
  ICF_X_COMMAND_SHORT = 56,
  ICF_QUEUED_DATE = 57,
  ICF_TIME_SCHEDULED_FOR = 58,
  ICF_PERCENT_DONE = 59,
  ICF_CMD_BEFORE = 60,
  ICF_CMD_AFTER = 61,
  ICF_REMOTE_CMD_BEFORE = 62,
  ICF_REMOTE_CMD_AFTER = 63,
  ICF_DEVICE_NO = 64,
  ICF_OPERATOR_NAME = 65,
  ICF_NODE_GROUP = 66,
  ICF_LIBRARY_NO = 67,
  ICF_BACKUP_NO = 68,
  ICF_TAPES_IN_LIB = 69,
  ICF_MAGS_IN_LIB = 70,
  ICF_DIR_NO = 71,
  ICF_START_DIR_NO = 72,
  ICF_FILE_NO_CNT = 73,
  ICF_DIR_NO_CNT = 74,
  ICF_FILESET_NO_CNT = 75,
  ICF_TOTAL_MEGS = 76,
  ICF_FILESET_MEGS = 77,
  ICF_TOTAL_NETPATHS = 78,
  ICF_TOTAL_NODES = 79,
  ICF_BACKUP_NO_CNT = 80,
  ICF_HIGHEST_LIB_INST = 81,
  ICF_TYPE = 82,
  ICF_SUB_TYPE = 83,
  ICF_MULTIVOLUME = 84,
  ICF_ALL_FILESETS_PRESENT = 85,
  ICF_ENGLISH_SUMMARY = 86,
  ICF_ATTRIBUTES = 87,
  ICF_FILLER = 88,
  ICF_MISC1 = 89,
  ICF_MISC2 = 90,
  ICF_MISC3 = 91,
  ICF_MISC4 = 92,
  ICF_CRC_32 = 93,
  ICF_ERR_MESSAGE = 94,
  ICF_CUR_K_POSITION = 95,
  ICF_CUR_FILESET = 96,
  ICF_WHEN_LABELLED = 97,
  ICF_IS_ONLINE = 98,
  ICF_TAPE_CLASS_NO = 99,
  ICF_IS_SCSI = 100,
  ICF_COMPLETED = 101,
  ICF_DISPATCHER = 102,
  ICF_DISPATCH_PID = 103,
  ICF_PHYSICAL_FSNO = 104,
  ICF_PID = 105,
  ICF_INCOMPLETE = 106,
  ICF_NOTBACKED = 107,
  ICF_NODE_NAME = 108,
  ICF_START_DIR_NAME = 109,
  ICF_VERIFY_AFTER = 110,
  ICF_SEQ_NO = 111,
  ICF_IS_VERIFIED = 112,
  ICF_EXIT_CODE = 113,
  ICF_TOTAL_KILO = 114,
  ICF_VENDOR = 115,
  ICF_OS = 116,
  ICF_FILENAME = 117,
  ICF_FULL_PATH = 118,
  ICF_PERMS_DESC = 119,
  ICF_SAME_AS_DEVICES = 120,
  ICF_AUTO_SWITCH = 121,
  ICF_NO_LABEL = 122,
  ICF_JUKE_SLOT = 123,
  ICF_JUKE_SLOT_INFO = 124,
  ICF_RESERVATION_PID = 125,
  ICF_TAPE_CLASS = 126,
  ICF_DRIVE_LEVEL = 127,
  ICF_SCSI_BLKSIZE = 128,
  ICF_SCSI_CAPS = 129,
  ICF_SCSI_ID = 130,
  ICF_SCSI_LUN = 131,
  ICF_SCSI_HA = 132,
  ICF_OWNER_NAME = 133,
  ICF_GROUP_NAME = 134,
  ICF_PASSWORD = 135,
  ICF_HIGH_VAL = 136,
  ICF_LOW_VAL = 137,
  ICF_FS_HAS_HEADER = 138,
  ICF_TESTED = 139,
  ICF_STR_SIZE = 140,
  ICF_LCS_NO = 141,
  ICF_NOW_FLAG = 142,
  ICF_SNOOZE_TIME = 143,
  ICF_LAST_START_TIME = 144,
  ICF_LAST_END_TIME = 145,
  ICF_LAST_QUEUED_TIME = 146,
  ICF_EXCLUDE_TIMES = 147,
  ICF_FREQ = 148,
  ICF_ELEMENT_FREQ = 149,
  ICF_LAST_JOB = 150,
  ICF_LAST_JOB_STATUS = 151,
  ICF_LAST_BACKUP = 152,
  ICF_LAST_VERIFY_BACKUP = 153,
  ICF_LAST_VERIFY_JOB = 154,
  ICF_LAST_VERIFY_STATUS = 155,
  ICF_NOTIFICATION_TYPE = 156,
  ICF_LAST_MESSAGE = 157,
  ICF_JDT = 158,
  ICF_DEPENDANT_JOBNO = 159,
  ICF_PROFILE_PATH = 160,
  ICF_NUM_RETRIES = 161,
  ICF_RETRIES_CNT = 162,
  ICF_SETS_OF_DATA = 163,
  ICF_SSN = 164,
  ICF_IS_MULTIPLEXED = 165,
  ICF_IS_COMPRESSED = 166,
  ICF_V_KOFFSET_HIGH = 167,
  ICF_V_KOFFSET = 168,
  ICF_IS_ENCRYPTED = 169,
  ICF_BTOTAL_HIGH = 170,
  ICF_BTOTAL = 171,
  ICF_DATA_FORMAT = 172,
  ICF_DATASET = 173,
  ICF_FD = 174,
  ICF_JUKE_DRIVE_NO = 175,
  ICF_PROPERTIES = 176,
  ICF_MUX_MAXCNT = 177,
  ICF_MUX_SCHED = 178,
  ICF_MUX_RUNNING = 179,
  ICF_TAPE_DATASET = 180,
  ICF_UNIT_AVAIL = 181,
  ICF_MAG_TYPE = 182,
  ICF_JUKE_LIBNO = 183,
  ICF_DEV_TYPE = 184,
  ICF_OPTIONS = 185,
  ICF_FILLER1 = 186,
  ICF_FILLER2 = 187,
  ICF_FILLER2_2 = 188,
  ICF_FILLER3 = 189,
  ICF_FILLER4 = 190,
  ICF_FILLER6 = 191,
  ICF_FILLER7 = 192,
  ICF_FILLER12 = 193,
  ICF_FILLER15 = 194,
  ICF_FILLER19 = 195,
  ICF_FILLER20 = 196,
  ICF_FILLER24 = 197,
  ICF_FILLER25 = 198,
  ICF_FILLER26 = 199,
  ICF_FILLER28 = 200,
  ICF_FILLER36 = 201,
  ICF_FILLER54 = 202,
  ICF_FILLER80 = 203,
  ICF_FILLER112 = 204,
  ICF_FILLER116 = 205,
  ICF_FILLER136 = 206,
  ICF_FILLER154 = 207,
  ICF_FILLER270 = 208,
  ICF_FILLER334 = 209,
  ICF_FILLER404 = 210,
  ICF_SLOT_NO = 211,
  ICF_SYMLINK_PATH = 212,
  ICF_DEV_CHANGER_NAME = 213,
  ICF_USE_JUKE = 214,
  ICF_UNREF_NETPATHS = 215,
  ICF_SCRATCH_CNT = 216,
  ICF_LG_SIZE = 217,
  ICF_COMMENT_SHORT = 218,
  ICF_TIME_HIGH = 219,
  ICF_FEATURES = 220,
  ICF_FSTATUS = 221,
  ICF_RESERVATION_NODE_NO = 222,
  ICF_TOTAL_READ_USAGES = 223,
  ICF_TOTAL_WRITE_USAGES = 224,
  ICF_TOTAL_MEGS_READ = 225,
  ICF_TOTAL_MEGS_WRITTEN = 226,
  ICF_TOTAL_WRITE_TIME = 227,
  ICF_TOTAL_READ_TIME = 228,
  ICF_LAST_SCSI_BLK_POS = 229,
  ICF_SSN_BLOCKSIZE = 230,
  ICF_MUX_FILESET_NO = 231,
  ICF_WORKING_ELEMENT = 232,
  ICF_PURGE_STATUS = 233,
  ICF_PRIORITY = 234,
  ICF_JLAST_MESSAGE = 235,
  ICF_DEPENDANT_BACKUPNO = 236,
  ICF_DATA_BKNO = 237,
  ICF_SYNC_STATUS = 238,
  ICF_SYNC_RESV = 239,
  ICF_SQL_REF = 240,
  ICF_DATABASE_NAME = 241,
  ICF_SERVER_INSTANCE_NAME = 242,
  ICF_GROUP_FILE_ORDER = 243,
  ICF_FILE_ORDER_NO = 244,
  ICF_SQL_TYPE = 245,
  ICF_LCS_PROPERTIES = 246,
  ICF_PROP1 = 247,
  ICF_PROP2 = 248,
  ICF_JUKE_NODE_NO = 249,
  ICF_IMPORT_NO = 250,
  ICF_GUID = 251,
  ICF_FNAME = 252,
  ICF_F_MASTER_VERSION = 253,
  ICF_LCS_CLIENT_VERSION = 254,
  ICF_CAPACITY_HIGH = 255,
  ICF_CURRENT_SPEED = 256,
  ICF_DEVICE_PROPERTIES = 257,
  ICF_BM_MEDIA_TEST_DATE = 258,
  ICF_DETAIL_ITEMS = 259,
  ICF_LINK_NETPATH = 260,
  ICF_BACKUP_HISTORY_TYPE = 261,
  ICF_LAST_BACKUPS = 262,
  ICF_PRIMARY_DEVICE = 263,
  ICF_SECONDARY_DEVICE = 264,
  ICF_LAST_RESTORE = 265,
  ICF_FIRST_BACKUP = 266,
  ICF_FAILURE_REPORT = 267,
  ICF_BACKUP_SUMMARY = 268,
  ICF_WEEKLY_SUMMARY = 269,
};
// clang-format on
