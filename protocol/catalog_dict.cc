// The catalog's data dictionary: the 269 fields, the members of the groups,
// and per table its record layout and key field lists.
#include "protocol/catalog_dict.h"

// clang-format off
const ic_field_def ic_dictionary[IC_FIELD_COUNT + 1] = {
    {"", 0, 0},
    {"NODE_NO", 'U', 2},  // 1
    {"FILE_NO", 'K', 4},  // 2
    {"LIB_INST_NO", 'U', 2},  // 3
    {"SIZE", 'K', 4},  // 4
    {"SIZE_HIGH", 'K', 4},  // 5
    {"EXT_ATTR_BLKS", 'C', 1},  // 6
    {"MOD_DATE", 'T', 4},  // 7
    {"OWNER_ID", 'U', 2},  // 8
    {"GROUP_ID", 'U', 2},  // 9
    {"PERMS_MODE", 'K', 4},  // 10
    {"UL_OTHER", 'K', 4},  // 11
    {"FILE_TYPE", 'C', 1},  // 12
    {"LOOKUP_TYPE", 'K', 4},  // 13
    {"LOOKUP_STR", 'X', 80},  // 14
    {"LOOKUP_NO", 'K', 4},  // 15
    {"FILESET_NO", 'K', 4},  // 16
    {"DETAIL_REF_CNT", 'S', 2},  // 17
    {"TMP", 'U', 2},  // 18
    {"MAGAZINE_NO", 'U', 2},  // 19
    {"TAPE_NO", 'K', 4},  // 20
    {"VOL_NO", 'K', 4},  // 21
    {"BATCH_NO", 'K', 4},  // 22
    {"JOB_NO", 'K', 4},  // 23
    {"ATTEMPT_CNT", 'S', 2},  // 24
    {"START_TIME", 'T', 4},  // 25
    {"ELAPSED_TIME", 'K', 4},  // 26
    {"EXPIRATION_DATE", 'T', 4},  // 27
    {"TIME_STAMP", 'T', 4},  // 28
    {"SERVER_NAME", 'X', 32},  // 29
    {"TAPE_DRIVE_NAME", 'X', 32},  // 30
    {"STATUS", 'K', 4},  // 31
    {"OFFSET", 'K', 4},  // 32
    {"SEQUENCE_NO", 'U', 2},  // 33
    {"MORE", 'B', 1},  // 34
    {"PART", 'C', 1},  // 35
    {"FNAME18", 'X', 18},  // 36
    {"DNAME", 'X', 44},  // 37
    {"LOCATION", 'X', 80},  // 38
    {"LABEL", 'X', 80},  // 39
    {"MEDIA_POOL", 'S', 2},  // 40
    {"USAGES", 'S', 2},  // 41
    {"SOFT_ERRORS", 'S', 2},  // 42
    {"HARD_ERRORS", 'S', 2},  // 43
    {"TOTAL_UNCOMPRESSED_DATA", 'S', 2},  // 44
    {"TOTAL_COMPRESSED_DATA", 'S', 2},  // 45
    {"DEV_NAME", 'X', 32},  // 46
    {"DEV_RW_NAME", 'X', 32},  // 47
    {"DEV_NR_NAME", 'X', 32},  // 48
    {"DEV_CMD_NAME", 'X', 32},  // 49
    {"CAPACITY", 'K', 4},  // 50
    {"BLOCKSIZE", 'S', 2},  // 51
    {"IS_TAPE", 'B', 1},  // 52
    {"COMMENT", 'X', 80},  // 53
    {"LOG_NAME", 'X', 32},  // 54
    {"X_COMMAND", 'X', 512},  // 55
    {"X_COMMAND_SHORT", 'X', 256},  // 56
    {"QUEUED_DATE", 'T', 4},  // 57
    {"TIME_SCHEDULED_FOR", 'T', 4},  // 58
    {"PERCENT_DONE", 'S', 2},  // 59
    {"CMD_BEFORE", 'X', 80},  // 60
    {"CMD_AFTER", 'X', 80},  // 61
    {"REMOTE_CMD_BEFORE", 'X', 80},  // 62
    {"REMOTE_CMD_AFTER", 'X', 80},  // 63
    {"DEVICE_NO", 'U', 2},  // 64
    {"OPERATOR_NAME", 'X', 100},  // 65
    {"NODE_GROUP", 'U', 2},  // 66
    {"LIBRARY_NO", 'U', 2},  // 67
    {"BACKUP_NO", 'K', 4},  // 68
    {"TAPES_IN_LIB", 'K', 4},  // 69
    {"MAGS_IN_LIB", 'K', 4},  // 70
    {"DIR_NO", 'K', 4},  // 71
    {"START_DIR_NO", 'K', 4},  // 72
    {"FILE_NO_CNT", 'U', 2},  // 73
    {"DIR_NO_CNT", 'U', 2},  // 74
    {"FILESET_NO_CNT", 'U', 2},  // 75
    {"TOTAL_MEGS", 'K', 4},  // 76
    {"FILESET_MEGS", 'K', 4},  // 77
    {"TOTAL_NETPATHS", 'K', 4},  // 78
    {"TOTAL_NODES", 'K', 4},  // 79
    {"BACKUP_NO_CNT", 'U', 2},  // 80
    {"HIGHEST_LIB_INST", 'U', 2},  // 81
    {"TYPE", 'U', 2},  // 82
    {"SUB_TYPE", 'U', 2},  // 83
    {"MULTIVOLUME", 'U', 2},  // 84
    {"ALL_FILESETS_PRESENT", 'B', 1},  // 85
    {"ENGLISH_SUMMARY", 'X', 512},  // 86
    {"ATTRIBUTES", '9', 4},  // 87
    {"FILLER", 'X', 1},  // 88
    {"MISC1", 'K', 4},  // 89
    {"MISC2", 'K', 4},  // 90
    {"MISC3", 'K', 4},  // 91
    {"MISC4", 'K', 4},  // 92
    {"CRC_32", 'K', 4},  // 93
    {"ERR_MESSAGE", 'X', 256},  // 94
    {"CUR_K_POSITION", 'K', 4},  // 95
    {"CUR_FILESET", 'S', 2},  // 96
    {"WHEN_LABELLED", 'T', 4},  // 97
    {"IS_ONLINE", 'B', 1},  // 98
    {"TAPE_CLASS_NO", 'U', 2},  // 99
    {"IS_SCSI", 'B', 1},  // 100
    {"COMPLETED", 'B', 1},  // 101
    {"DISPATCHER", 'S', 2},  // 102
    {"DISPATCH_PID", 'K', 4},  // 103
    {"PHYSICAL_FSNO", 'K', 4},  // 104
    {"PID", 'K', 4},  // 105
    {"INCOMPLETE", 'L', 4},  // 106
    {"NOTBACKED", 'L', 4},  // 107
    {"NODE_NAME", 'X', 32},  // 108
    {"START_DIR_NAME", 'X', 256},  // 109
    {"VERIFY_AFTER", 'C', 1},  // 110
    {"SEQ_NO", 'C', 1},  // 111
    {"IS_VERIFIED", 'B', 1},  // 112
    {"EXIT_CODE", 'K', 4},  // 113
    {"TOTAL_KILO", 'K', 4},  // 114
    {"VENDOR", 'K', 4},  // 115
    {"OS", 'U', 2},  // 116
    {"FILENAME", 'X', 128},  // 117
    {"FULL_PATH", 'X', 256},  // 118
    {"PERMS_DESC", 'X', 32},  // 119
    {"SAME_AS_DEVICES", 'X', 32},  // 120
    {"AUTO_SWITCH", 'X', 32},  // 121
    {"NO_LABEL", 'B', 1},  // 122
    {"JUKE_SLOT", 'L', 4},  // 123
    {"JUKE_SLOT_INFO", 'U', 2},  // 124
    {"RESERVATION_PID", 'K', 4},  // 125
    {"TAPE_CLASS", 'X', 8},  // 126
    {"DRIVE_LEVEL", 'C', 1},  // 127
    {"SCSI_BLKSIZE", 'U', 2},  // 128
    {"SCSI_CAPS", 'K', 4},  // 129
    {"SCSI_ID", 'S', 2},  // 130
    {"SCSI_LUN", 'S', 2},  // 131
    {"SCSI_HA", 'S', 2},  // 132
    {"OWNER_NAME", 'X', 64},  // 133
    {"GROUP_NAME", 'X', 64},  // 134
    {"PASSWORD", 'K', 4},  // 135
    {"HIGH_VAL", 'K', 4},  // 136
    {"LOW_VAL", 'K', 4},  // 137
    {"FS_HAS_HEADER", 'B', 1},  // 138
    {"TESTED", 'B', 1},  // 139
    {"STR_SIZE", 'C', 1},  // 140
    {"LCS_NO", 'U', 2},  // 141
    {"NOW_FLAG", 'B', 1},  // 142
    {"SNOOZE_TIME", 'T', 4},  // 143
    {"LAST_START_TIME", 'T', 4},  // 144
    {"LAST_END_TIME", 'T', 4},  // 145
    {"LAST_QUEUED_TIME", 'T', 4},  // 146
    {"EXCLUDE_TIMES", 'T', 4},  // 147
    {"FREQ", 'U', 2},  // 148
    {"ELEMENT_FREQ", 'U', 2},  // 149
    {"LAST_JOB", 'K', 4},  // 150
    {"LAST_JOB_STATUS", 'K', 4},  // 151
    {"LAST_BACKUP", 'K', 4},  // 152
    {"LAST_VERIFY_BACKUP", 'K', 4},  // 153
    {"LAST_VERIFY_JOB", 'K', 4},  // 154
    {"LAST_VERIFY_STATUS", 'K', 4},  // 155
    {"NOTIFICATION_TYPE", 'C', 1},  // 156
    {"LAST_MESSAGE", 'X', 256},  // 157
    {"JDT", 'C', 1},  // 158
    {"DEPENDANT_JOBNO", 'K', 4},  // 159
    {"PROFILE_PATH", 'X', 256},  // 160
    {"NUM_RETRIES", 'U', 2},  // 161
    {"RETRIES_CNT", 'U', 2},  // 162
    {"SETS_OF_DATA", 'K', 4},  // 163
    {"SSN", 'K', 4},  // 164
    {"IS_MULTIPLEXED", 'C', 1},  // 165
    {"IS_COMPRESSED", 'C', 1},  // 166
    {"V_KOFFSET_HIGH", 'K', 4},  // 167
    {"V_KOFFSET", 'K', 4},  // 168
    {"IS_ENCRYPTED", 'C', 1},  // 169
    {"BTOTAL_HIGH", 'K', 4},  // 170
    {"BTOTAL", 'K', 4},  // 171
    {"DATA_FORMAT", 'X', 5},  // 172
    {"DATASET", 'U', 2},  // 173
    {"FD", 'L', 4},  // 174
    {"JUKE_DRIVE_NO", 'U', 2},  // 175
    {"PROPERTIES", 'K', 4},  // 176
    {"MUX_MAXCNT", 'C', 1},  // 177
    {"MUX_SCHED", 'C', 1},  // 178
    {"MUX_RUNNING", 'C', 1},  // 179
    {"TAPE_DATASET", 'K', 4},  // 180
    {"UNIT_AVAIL", 'L', 4},  // 181
    {"MAG_TYPE", 'K', 4},  // 182
    {"JUKE_LIBNO", 'C', 1},  // 183
    {"DEV_TYPE", 'C', 1},  // 184
    {"OPTIONS", 'K', 4},  // 185
    {"FILLER1", 'C', 1},  // 186
    {"FILLER2", 'X', 2},  // 187
    {"FILLER2_2", 'X', 2},  // 188
    {"FILLER3", 'X', 3},  // 189
    {"FILLER4", 'X', 4},  // 190
    {"FILLER6", 'X', 6},  // 191
    {"FILLER7", 'X', 7},  // 192
    {"FILLER12", 'X', 12},  // 193
    {"FILLER15", 'X', 15},  // 194
    {"FILLER19", 'X', 19},  // 195
    {"FILLER20", 'X', 20},  // 196
    {"FILLER24", 'X', 24},  // 197
    {"FILLER25", 'X', 25},  // 198
    {"FILLER26", 'X', 26},  // 199
    {"FILLER28", 'X', 28},  // 200
    {"FILLER36", 'X', 36},  // 201
    {"FILLER54", 'X', 54},  // 202
    {"FILLER80", 'X', 80},  // 203
    {"FILLER112", 'X', 112},  // 204
    {"FILLER116", 'X', 116},  // 205
    {"FILLER136", 'X', 136},  // 206
    {"FILLER154", 'X', 154},  // 207
    {"FILLER270", 'X', 270},  // 208
    {"FILLER334", 'X', 334},  // 209
    {"FILLER404", 'X', 404},  // 210
    {"SLOT_NO", 'U', 2},  // 211
    {"SYMLINK_PATH", 'X', 256},  // 212
    {"DEV_CHANGER_NAME", 'X', 30},  // 213
    {"USE_JUKE", 'B', 1},  // 214
    {"UNREF_NETPATHS", 'K', 4},  // 215
    {"SCRATCH_CNT", 'U', 2},  // 216
    {"LG_SIZE", 'D', 8},  // 217
    {"COMMENT_SHORT", 'X', 44},  // 218
    {"TIME_HIGH", 'U', 2},  // 219
    {"FEATURES", 'K', 4},  // 220
    {"FSTATUS", 'K', 4},  // 221
    {"RESERVATION_NODE_NO", 'U', 2},  // 222
    {"TOTAL_READ_USAGES", 'K', 4},  // 223
    {"TOTAL_WRITE_USAGES", 'K', 4},  // 224
    {"TOTAL_MEGS_READ", 'K', 4},  // 225
    {"TOTAL_MEGS_WRITTEN", 'K', 4},  // 226
    {"TOTAL_WRITE_TIME", 'K', 4},  // 227
    {"TOTAL_READ_TIME", 'K', 4},  // 228
    {"LAST_SCSI_BLK_POS", 'K', 4},  // 229
    {"SSN_BLOCKSIZE", 'S', 2},  // 230
    {"MUX_FILESET_NO", 'K', 4},  // 231
    {"WORKING_ELEMENT", 'U', 2},  // 232
    {"PURGE_STATUS", 'K', 4},  // 233
    {"PRIORITY", 'U', 2},  // 234
    {"JLAST_MESSAGE", 'X', 248},  // 235
    {"DEPENDANT_BACKUPNO", 'K', 4},  // 236
    {"DATA_BKNO", 'K', 4},  // 237
    {"SYNC_STATUS", 'C', 1},  // 238
    {"SYNC_RESV", 'C', 1},  // 239
    {"SQL_REF", 'K', 4},  // 240
    {"DATABASE_NAME", 'X', 128},  // 241
    {"SERVER_INSTANCE_NAME", 'X', 32},  // 242
    {"GROUP_FILE_ORDER", 'K', 4},  // 243
    {"FILE_ORDER_NO", 'K', 4},  // 244
    {"SQL_TYPE", 'U', 2},  // 245
    {"LCS_PROPERTIES", 'C', 1},  // 246
    {"PROP1", 'C', 1},  // 247
    {"PROP2", 'C', 1},  // 248
    {"JUKE_NODE_NO", 'U', 2},  // 249
    {"IMPORT_NO", 'K', 4},  // 250
    {"GUID", 'K', 4},  // 251
    {"FNAME", 'X', 48},  // 252
    {"F_MASTER_VERSION", 'K', 4},  // 253
    {"LCS_CLIENT_VERSION", 'K', 4},  // 254
    {"CAPACITY_HIGH", 'K', 4},  // 255
    {"CURRENT_SPEED", 'K', 4},  // 256
    {"DEVICE_PROPERTIES", 'K', 4},  // 257
    {"BM_MEDIA_TEST_DATE", 'T', 4},  // 258
    {"DETAIL_ITEMS", 'G', 12},  // 259
    {"LINK_NETPATH", 'G', 8},  // 260
    {"BACKUP_HISTORY_TYPE", 'G', 232},  // 261
    {"LAST_BACKUPS", 'G', 8},  // 262
    {"PRIMARY_DEVICE", 'G', 4},  // 263
    {"SECONDARY_DEVICE", 'G', 4},  // 264
    {"LAST_RESTORE", 'G', 8},  // 265
    {"FIRST_BACKUP", 'G', 8},  // 266
    {"FAILURE_REPORT", 'G', 2},  // 267
    {"BACKUP_SUMMARY", 'G', 2},  // 268
    {"WEEKLY_SUMMARY", 'G', 2},  // 269
};

namespace {

// Members lie back to back: DIR_NO at 0, FILE_NO at 4, LIB_INST_NO at 8, PROP1 at 10 and PROP2 at
// 11, which makes 12 bytes. The sum must equal the group's size in ic_dictionary, because the walk
// inside a group steps by member sizes while the walk around it steps by the group's size. The {0,
// 0} entry ends the list; without it the walks would read past the array.
const ic_list_entry kGroup_DETAIL_ITEMS[] = {{ICF_DIR_NO, 1}, {ICF_FILE_NO, 1}, {ICF_LIB_INST_NO, 1}, {ICF_PROP1, 1}, {ICF_PROP2, 1}, {0, 0}};
// Two 4-byte numbers, reversed one by one, fill the 8 bytes. The same two fields also stand at the
// top level of netpaths, where they have offsets of their own.
const ic_list_entry kGroup_LINK_NETPATH[] = {{ICF_DIR_NO, 1}, {ICF_FILE_NO, 1}, {0, 0}};
// The 232 bytes match the first 232 bytes of the backups layout field for field, except at 160 to
// 183: here FILLER20 and IMPORT_NO stand where backups has FILLER24. IMPORT_NO is therefore
// reversed at offset 180 when the group is converted, while in a backups record those four bytes
// belong to a text field. A change to the head of either list breaks the match.
const ic_list_entry kGroup_BACKUP_HISTORY_TYPE[] = {{ICF_BACKUP_NO, 1}, {ICF_ATTEMPT_CNT, 1}, {ICF_NODE_NO, 1}, {ICF_START_TIME, 1}, {ICF_TAPE_NO, 1}, {ICF_JOB_NO, 1}, {ICF_FILESET_NO, 1}, {ICF_ELAPSED_TIME, 1}, {ICF_SERVER_NAME, 1}, {ICF_OPERATOR_NAME, 1}, {ICF_FILLER20, 1}, {ICF_IMPORT_NO, 1}, {ICF_PROPERTIES, 1}, {ICF_TOTAL_NETPATHS, 1}, {ICF_TOTAL_MEGS, 1}, {ICF_MULTIVOLUME, 1}, {ICF_SYNC_STATUS, 1}, {ICF_SYNC_RESV, 1}, {ICF_STATUS, 1}, {ICF_START_DIR_NO, 1}, {ICF_INCOMPLETE, 1}, {ICF_NOTBACKED, 1}, {ICF_TYPE, 1}, {ICF_VERIFY_AFTER, 1}, {ICF_IS_VERIFIED, 1}, {ICF_EXIT_CODE, 1}, {ICF_TOTAL_KILO, 1}, {ICF_BLOCKSIZE, 1}, {ICF_LCS_NO, 1}, {0, 0}};
// The nodes layout repeats this group four times, so the 4 + 4 bytes here are also the stride from
// one repetition to the next.
const ic_list_entry kGroup_LAST_BACKUPS[] = {{ICF_START_TIME, 1}, {ICF_BACKUP_NO, 1}, {0, 0}};
// Two 2-byte numbers, DEVICE_NO at 0 and MEDIA_POOL at 2. They are reversed separately; treating
// the group as one 4-byte number would exchange the two.
const ic_list_entry kGroup_PRIMARY_DEVICE[] = {{ICF_DEVICE_NO, 1}, {ICF_MEDIA_POOL, 1}, {0, 0}};
// The members equal those of PRIMARY_DEVICE, but the group has a field number of its own. That is
// what lets ic_table_field_offset tell the two apart in lcs, at offsets 96 and 92.
const ic_list_entry kGroup_SECONDARY_DEVICE[] = {{ICF_DEVICE_NO, 1}, {ICF_MEDIA_POOL, 1}, {0, 0}};
// Laid out like LAST_BACKUPS, with START_TIME at 0 and BACKUP_NO at 4. In nodes the group starts
// at 112, so its BACKUP_NO is at 116.
const ic_list_entry kGroup_LAST_RESTORE[] = {{ICF_START_TIME, 1}, {ICF_BACKUP_NO, 1}, {0, 0}};
// This group starts at 76 in nodes, directly after the four repetitions of LAST_BACKUPS that fill
// bytes 44 to 75.
const ic_list_entry kGroup_FIRST_BACKUP[] = {{ICF_START_TIME, 1}, {ICF_BACKUP_NO, 1}, {0, 0}};
// Both members are single bytes of types B and C, which conversion leaves alone, so the group has
// the same bytes in host and network order.
const ic_list_entry kGroup_FAILURE_REPORT[] = {{ICF_IS_ONLINE, 1}, {ICF_NOTIFICATION_TYPE, 1}, {0, 0}};
// Follows FAILURE_REPORT directly in lcs, at offset 130. Its IS_ONLINE byte is separate from the
// top-level IS_ONLINE of that table at offset 2.
const ic_list_entry kGroup_BACKUP_SUMMARY[] = {{ICF_IS_ONLINE, 1}, {ICF_NOTIFICATION_TYPE, 1}, {0, 0}};
// The third group with this two-byte shape; in lcs it stands far from the other two, at offset
// 628.
const ic_list_entry kGroup_WEEKLY_SUMMARY[] = {{ICF_IS_ONLINE, 1}, {ICF_NOTIFICATION_TYPE, 1}, {0, 0}};

// The entries add up to 64 bytes. Offsets are not stored anywhere: they follow from the order and
// sizes of the entries, so inserting, removing or moving one shifts all fields behind it. DIR_NO
// and FILE_NO occur twice, inside LINK_NETPATH at 8 and 12 and at the top level at 44 and 48. A
// lookup by field number finds the top-level pair; the linked pair is reached through the offset
// of LINK_NETPATH.
const ic_list_entry kFields_netpaths[] = {
    {ICF_SIZE, 1},
    {ICF_SIZE_HIGH, 1},
    {ICF_LINK_NETPATH, 1},
    {ICF_MOD_DATE, 1},
    {ICF_OWNER_ID, 1},
    {ICF_GROUP_ID, 1},
    {ICF_PERMS_MODE, 1},
    {ICF_ATTRIBUTES, 1},
    {ICF_FILESET_NO, 1},
    {ICF_SSN, 1},
    {ICF_DETAIL_REF_CNT, 1},
    {ICF_NODE_NO, 1},
    {ICF_DIR_NO, 1},
    {ICF_FILE_NO, 1},
    {ICF_LIB_INST_NO, 1},
    {ICF_TMP, 1},
    {ICF_CRC_32, 1},
    {ICF_FILE_TYPE, 1},
    {ICF_EXT_ATTR_BLKS, 1},
    {ICF_PROP1, 1},
    {ICF_PROP2, 1},
    {0, 0}};
// The four parts lie side by side in the record, from 42 to 53. DIR_NO and FILE_NO mean the
// top-level fields, because the offset lookup does not look inside LINK_NETPATH. The closing 0
// ends the walk in ic_key_to_net.
const uint16_t kKey_netpaths_0[] = {ICF_NODE_NO, ICF_DIR_NO, ICF_FILE_NO, ICF_LIB_INST_NO, 0};
// FILE_NO is also the third part of key 0, so converting either key reverses the same four bytes
// at offset 48. Turn one key back before converting the other.
const uint16_t kKey_netpaths_1[] = {ICF_FILE_NO, 0};

// The record takes 184 bytes. DATA_FORMAT is a 5-byte text at 140, and the five single bytes after
// it, IS_MULTIPLEXED to FILLER1, bring SCSI_BLKSIZE to the even offset 150. FILLER12 ends the
// record from 172 on; being text, it has the bytes after its first zero cleared on the way to the
// server.
const ic_list_entry kFields_filesets[] = {
    {ICF_FILESET_NO, 1},
    {ICF_SSN, 1},
    {ICF_VOL_NO, 1},
    {ICF_TAPE_NO, 1},
    {ICF_START_TIME, 1},
    {ICF_ELAPSED_TIME, 1},
    {ICF_TOTAL_MEGS, 1},
    {ICF_FILESET_MEGS, 1},
    {ICF_TOTAL_NETPATHS, 1},
    {ICF_SERVER_NAME, 1},
    {ICF_TAPE_DRIVE_NAME, 1},
    {ICF_STATUS, 1},
    {ICF_PROPERTIES, 1},
    {ICF_PHYSICAL_FSNO, 1},
    {ICF_V_KOFFSET_HIGH, 1},
    {ICF_V_KOFFSET, 1},
    {ICF_BTOTAL_HIGH, 1},
    {ICF_BTOTAL, 1},
    {ICF_TAPE_DATASET, 1},
    {ICF_BACKUP_NO, 1},
    {ICF_JOB_NO, 1},
    {ICF_DATA_FORMAT, 1},
    {ICF_IS_MULTIPLEXED, 1},
    {ICF_IS_ENCRYPTED, 1},
    {ICF_IS_COMPRESSED, 1},
    {ICF_NO_LABEL, 1},
    {ICF_FILLER1, 1},
    {ICF_SCSI_BLKSIZE, 1},
    {ICF_OS, 1},
    {ICF_SSN_BLOCKSIZE, 1},
    {ICF_MUX_FILESET_NO, 1},
    {ICF_IMPORT_NO, 1},
    {ICF_GUID, 1},
    {ICF_DEVICE_PROPERTIES, 1},
    {ICF_FILLER12, 1},
    {0, 0}};
// The key is the first field of the record, at offset 0.
const uint16_t kKey_filesets_0[] = {ICF_FILESET_NO, 0};
// Points at TAPE_NO at offset 12. VOL_NO beside it at offset 8 is not part of the key.
const uint16_t kKey_filesets_1[] = {ICF_TAPE_NO, 0};
// BACKUP_NO stands at offset 132. A key may use any top-level field of its table, wherever it lies
// in the record.
const uint16_t kKey_filesets_2[] = {ICF_BACKUP_NO, 0};
// SSN stands at offset 4. This is key number 3: the number a caller passes is the position in the
// table's key array, counted from 0.
const uint16_t kKey_filesets_3[] = {ICF_SSN, 0};

// A 16-byte head is followed by 250 items of 12 bytes, 3016 bytes in all. Item 1 starts at 16 and
// item 250 at 16 + 249 * 12 = 3004; asking for item 251 gives -1. Record conversion visits all 250
// items whether or not they are filled, so the whole buffer must be present.
const ic_list_entry kFields_detail[] = {
    {ICF_FILESET_NO, 1},
    {ICF_SEQUENCE_NO, 1},
    {ICF_NODE_NO, 1},
    {ICF_OFFSET, 1},
    {ICF_USAGES, 1},
    {ICF_FILLER2, 1},
    {ICF_DETAIL_ITEMS, 250},
    {0, 0}};
// The two parts fill bytes 0 to 5. SEQUENCE_NO lets several records share one FILESET_NO, which a
// fileset with more than 250 items would need.
const uint16_t kKey_detail_0[] = {ICF_FILESET_NO, ICF_SEQUENCE_NO, 0};

// The record takes 24 bytes, with an 18-byte name at offset 6 directly after MORE. Unlike f_master
// it has no CRC_32 field, so code written for one layout does not fit the other.
const ic_list_entry kFields_f_master_old[] = {
    {ICF_FILE_NO, 1},
    {ICF_PART, 1},
    {ICF_MORE, 1},
    {ICF_FNAME18, 1},
    {0, 0}};
// PART is a single byte and needs no reversal; only FILE_NO changes when this key is converted.
const uint16_t kKey_f_master_old_0[] = {ICF_FILE_NO, ICF_PART, 0};
// A text key is not reversed. Conversion zeroes the bytes after the text, so leftovers from an
// earlier, longer name in the buffer do not reach the key.
const uint16_t kKey_f_master_old_1[] = {ICF_FNAME18, 0};

// The record takes 60 bytes. FILLER2 fills offsets 6 and 7, so CRC_32 starts at 8 and the 48-byte
// FNAME at 12.
const ic_list_entry kFields_f_master[] = {
    {ICF_FILE_NO, 1},
    {ICF_PART, 1},
    {ICF_MORE, 1},
    {ICF_FILLER2, 1},
    {ICF_CRC_32, 1},
    {ICF_FNAME, 1},
    {0, 0}};
// The same key shape as in f_master_old: FILE_NO at 0 followed by the single byte PART at 4.
const uint16_t kKey_f_master_0[] = {ICF_FILE_NO, ICF_PART, 0};
// The key holds the checksum and not the name. Different names can share one 32-bit value, so a
// record found by this key still needs its name compared.
const uint16_t kKey_f_master_1[] = {ICF_CRC_32, 0};

// Built like f_master with DIR_NO in place of FILE_NO, but the text is 44 bytes here and not 48,
// which makes the record 56 bytes. Code that handles both tables must take the text size from the
// dictionary.
const ic_list_entry kFields_d_master[] = {
    {ICF_DIR_NO, 1},
    {ICF_PART, 1},
    {ICF_MORE, 1},
    {ICF_FILLER2, 1},
    {ICF_CRC_32, 1},
    {ICF_DNAME, 1},
    {0, 0}};
// DIR_NO at 0 and PART at 4 together identify one record among several with the same DIR_NO.
const uint16_t kKey_d_master_0[] = {ICF_DIR_NO, ICF_PART, 0};
// CRC_32 is at offset 8, as in f_master. Equal values do not prove equal names here either.
const uint16_t kKey_d_master_1[] = {ICF_CRC_32, 0};

// Only 20 of the 156 bytes hold named values; FILLER136 takes the rest. A new field can be carved
// out of the filler without moving the others, provided that the remaining filler gets a
// dictionary field of the right size.
const ic_list_entry kFields_slots[] = {
    {ICF_DEVICE_NO, 1},
    {ICF_SLOT_NO, 1},
    {ICF_TAPE_NO, 1},
    {ICF_STATUS, 1},
    {ICF_LAST_BACKUP, 1},
    {ICF_TIME_STAMP, 1},
    {ICF_FILLER136, 1},
    {0, 0}};
// Both parts are 2-byte numbers, at offsets 0 and 2, and are reversed one at a time.
const uint16_t kKey_slots_0[] = {ICF_DEVICE_NO, ICF_SLOT_NO, 0};

// The record takes 252 bytes. CAPACITY at 192 and CAPACITY_HIGH at 240 are separate 4-byte fields,
// each reversed on its own; conversion does not join them into one 8-byte number. NO_LABEL is the
// last byte, at 251, so FILLER7 before it cannot change size without moving it.
const ic_list_entry kFields_tapes[] = {
    {ICF_TAPE_NO, 1},
    {ICF_BACKUP_NO, 1},
    {ICF_LABEL, 1},
    {ICF_STATUS, 1},
    {ICF_MEDIA_POOL, 1},
    {ICF_MAGAZINE_NO, 1},
    {ICF_EXPIRATION_DATE, 1},
    {ICF_SOFT_ERRORS, 1},
    {ICF_HARD_ERRORS, 1},
    {ICF_TOTAL_UNCOMPRESSED_DATA, 1},
    {ICF_TOTAL_COMPRESSED_DATA, 1},
    {ICF_TOTAL_MEGS, 1},
    {ICF_LOCATION, 1},
    {ICF_CAPACITY, 1},
    {ICF_WHEN_LABELLED, 1},
    {ICF_USAGES, 1},
    {ICF_SCSI_BLKSIZE, 1},
    {ICF_PHYSICAL_FSNO, 1},
    {ICF_JUKE_SLOT, 1},
    {ICF_JUKE_SLOT_INFO, 1},
    {ICF_JUKE_DRIVE_NO, 1},
    {ICF_JUKE_LIBNO, 1},
    {ICF_FILLER3, 1},
    {ICF_TAPE_CLASS, 1},
    {ICF_SETS_OF_DATA, 1},
    {ICF_BLOCKSIZE, 1},
    {ICF_SCRATCH_CNT, 1},
    {ICF_IMPORT_NO, 1},
    {ICF_CAPACITY_HIGH, 1},
    {ICF_FILLER7, 1},
    {ICF_NO_LABEL, 1},
    {0, 0}};
// The key is the 4-byte number at offset 0. LABEL, at offset 8, belongs to neither key of this
// table.
const uint16_t kKey_tapes_0[] = {ICF_TAPE_NO, 0};
// Reads BACKUP_NO at offset 4, the number directly behind TAPE_NO.
const uint16_t kKey_tapes_1[] = {ICF_BACKUP_NO, 0};

// The record takes 496 bytes. DEV_NAME starts at 2, directly after the 2-byte DEVICE_NO.
// DEV_CHANGER_NAME is 30 bytes and not 32 like the other device names; with SLOT_NO before it at
// 348 it runs from 350 to 379. A buffer sized for DEV_NAME therefore fits it, but a full 32-byte
// copy into the field would overwrite USE_JUKE and JUKE_LIBNO.
const ic_list_entry kFields_devices[] = {
    {ICF_DEVICE_NO, 1},
    {ICF_DEV_NAME, 1},
    {ICF_NODE_NO, 1},
    {ICF_CAPACITY, 1},
    {ICF_BLOCKSIZE, 1},
    {ICF_CUR_FILESET, 1},
    {ICF_COMMENT, 1},
    {ICF_STATUS, 1},
    {ICF_CUR_K_POSITION, 1},
    {ICF_TIME_STAMP, 1},
    {ICF_SCSI_BLKSIZE, 1},
    {ICF_IS_SCSI, 1},
    {ICF_IS_TAPE, 1},
    {ICF_DEV_RW_NAME, 1},
    {ICF_DEV_NR_NAME, 1},
    {ICF_DEV_CMD_NAME, 1},
    {ICF_PID, 1},
    {ICF_SAME_AS_DEVICES, 1},
    {ICF_AUTO_SWITCH, 1},
    {ICF_TAPE_CLASS, 1},
    {ICF_RESERVATION_PID, 1},
    {ICF_SCSI_CAPS, 1},
    {ICF_SCSI_ID, 1},
    {ICF_SCSI_LUN, 1},
    {ICF_SCSI_HA, 1},
    {ICF_TESTED, 1},
    {ICF_DRIVE_LEVEL, 1},
    {ICF_FD, 1},
    {ICF_TAPE_NO, 1},
    {ICF_PROPERTIES, 1},
    {ICF_JUKE_DRIVE_NO, 1},
    {ICF_NO_LABEL, 1},
    {ICF_MUX_MAXCNT, 1},
    {ICF_MUX_SCHED, 1},
    {ICF_MUX_RUNNING, 1},
    {ICF_DEV_TYPE, 1},
    {ICF_IS_ONLINE, 1},
    {ICF_SLOT_NO, 1},
    {ICF_DEV_CHANGER_NAME, 1},
    {ICF_USE_JUKE, 1},
    {ICF_JUKE_LIBNO, 1},
    {ICF_RESERVATION_NODE_NO, 1},
    {ICF_COMMENT_SHORT, 1},
    {ICF_TOTAL_READ_USAGES, 1},
    {ICF_TOTAL_WRITE_USAGES, 1},
    {ICF_TOTAL_MEGS_READ, 1},
    {ICF_TOTAL_MEGS_WRITTEN, 1},
    {ICF_TOTAL_WRITE_TIME, 1},
    {ICF_TOTAL_READ_TIME, 1},
    {ICF_LAST_SCSI_BLK_POS, 1},
    {ICF_BACKUP_NO, 1},
    {ICF_JUKE_SLOT_INFO, 1},
    {ICF_JUKE_NODE_NO, 1},
    {ICF_CAPACITY_HIGH, 1},
    {ICF_CURRENT_SPEED, 1},
    {ICF_FILLER24, 1},
    {0, 0}};
// DEVICE_NO is a 2-byte number, so just two bytes are reversed for this key.
const uint16_t kKey_devices_0[] = {ICF_DEVICE_NO, 0};
// All 32 bytes of DEV_NAME belong to the key, and the tail after the name is zeroed before
// sending. A shorter name written over a longer one thus leaves no old characters behind its end.
const uint16_t kKey_devices_1[] = {ICF_DEV_NAME, 0};
// TAPE_CLASS is an 8-byte text. A class name of exactly 8 characters has no terminator, so copies
// of it must be bounded by the field size.
const uint16_t kKey_devices_2[] = {ICF_TAPE_CLASS, 0};

// The record takes 1404 bytes, 512 of them for X_COMMAND at offset 48. The backups table keeps a
// 256-byte X_COMMAND_SHORT instead, so a long command does not fit there whole. JLAST_MESSAGE is
// 248 bytes, 8 fewer than the LAST_MESSAGE field of lcs and lcs_client.
const ic_list_entry kFields_jobs[] = {
    {ICF_JOB_NO, 1},
    {ICF_BATCH_NO, 1},
    {ICF_LOG_NAME, 1},
    {ICF_NODE_NO, 1},
    {ICF_NODE_GROUP, 1},
    {ICF_START_DIR_NO, 1},
    {ICF_X_COMMAND, 1},
    {ICF_QUEUED_DATE, 1},
    {ICF_TIME_SCHEDULED_FOR, 1},
    {ICF_START_TIME, 1},
    {ICF_ELAPSED_TIME, 1},
    {ICF_STATUS, 1},
    {ICF_CMD_BEFORE, 1},
    {ICF_CMD_AFTER, 1},
    {ICF_REMOTE_CMD_BEFORE, 1},
    {ICF_REMOTE_CMD_AFTER, 1},
    {ICF_TAPE_NO, 1},
    {ICF_FILESET_NO, 1},
    {ICF_DEVICE_NO, 1},
    {ICF_ATTEMPT_CNT, 1},
    {ICF_TIME_STAMP, 1},
    {ICF_PID, 1},
    {ICF_BACKUP_NO, 1},
    {ICF_PASSWORD, 1},
    {ICF_BLOCKSIZE, 1},
    {ICF_VERIFY_AFTER, 1},
    {ICF_JDT, 1},
    {ICF_DEPENDANT_JOBNO, 1},
    {ICF_COMMENT, 1},
    {ICF_LCS_NO, 1},
    {ICF_PERCENT_DONE, 1},
    {ICF_OPERATOR_NAME, 1},
    {ICF_FILLER28, 1},
    {ICF_DEPENDANT_BACKUPNO, 1},
    {ICF_FILLER4, 1},
    {ICF_JLAST_MESSAGE, 1},
    {0, 0}};
// JOB_NO is the one key of this table, so jobs cannot be positioned by BACKUP_NO or STATUS;
// finding them that way means reading through the records.
const uint16_t kKey_jobs_0[] = {ICF_JOB_NO, 0};

// The record takes 508 bytes. Two fillers stand side by side at the end, 154 bytes at 352 and 2
// bytes at 506, and each is padded by itself when the record is converted.
const ic_list_entry kFields_pids[] = {
    {ICF_PID, 1},
    {ICF_FILENAME, 1},
    {ICF_OPERATOR_NAME, 1},
    {ICF_FILLER28, 1},
    {ICF_COMMENT, 1},
    {ICF_MISC1, 1},
    {ICF_MISC2, 1},
    {ICF_TIME_STAMP, 1},
    {ICF_FILLER154, 1},
    {ICF_FILLER2, 1},
    {0, 0}};
// PID is a 4-byte number at offset 0. TIME_STAMP is not part of the key.
const uint16_t kKey_pids_0[] = {ICF_PID, 0};

// The record takes 612 bytes, of which FILLER404 fills the last 404. LIBRARY_NO, the key, is not
// at the start here but at offset 106.
const ic_list_entry kFields_library[] = {
    {ICF_TAPES_IN_LIB, 1},
    {ICF_MAGS_IN_LIB, 1},
    {ICF_LAST_BACKUP, 1},
    {ICF_TOTAL_NETPATHS, 1},
    {ICF_IS_ONLINE, 1},
    {ICF_FILLER3, 1},
    {ICF_TOTAL_MEGS, 1},
    {ICF_LOCATION, 1},
    {ICF_DISPATCHER, 1},
    {ICF_LIBRARY_NO, 1},
    {ICF_DISPATCH_PID, 1},
    {ICF_COMMENT, 1},
    {ICF_UNREF_NETPATHS, 1},
    {ICF_PURGE_STATUS, 1},
    {ICF_F_MASTER_VERSION, 1},
    {ICF_LCS_CLIENT_VERSION, 1},
    {ICF_FILLER404, 1},
    {0, 0}};
// A case where the key is not the head of the record: ic_key_to_net finds offset 106 through the
// layout. Code that assumes the key at offset 0 would reverse part of TAPES_IN_LIB.
const uint16_t kKey_library_0[] = {ICF_LIBRARY_NO, 0};

// The fields end at 178 and FILLER334 brings the record to 512 bytes. FILLER2 at offset 4 puts
// NODE_NO at 6 and DATABASE_NAME at 8.
const ic_list_entry kFields_sql_backups[] = {
    {ICF_SQL_REF, 1},
    {ICF_FILLER2, 1},
    {ICF_NODE_NO, 1},
    {ICF_DATABASE_NAME, 1},
    {ICF_SERVER_INSTANCE_NAME, 1},
    {ICF_GROUP_FILE_ORDER, 1},
    {ICF_FILE_ORDER_NO, 1},
    {ICF_SQL_TYPE, 1},
    {ICF_FILLER334, 1},
    {0, 0}};
// The key covers the 4-byte SQL_REF alone; the order fields at 168 and 172 do not take part.
const uint16_t kKey_sql_backups_0[] = {ICF_SQL_REF, 0};

// Bytes 0 to 231 follow BACKUP_HISTORY_TYPE; the fields from X_COMMAND_SHORT on, at 232, belong to
// the table alone and bring the record to 500 bytes. Add new fields behind that head, or change
// the group with it, or the two no longer line up.
const ic_list_entry kFields_backups[] = {
    {ICF_BACKUP_NO, 1},
    {ICF_ATTEMPT_CNT, 1},
    {ICF_NODE_NO, 1},
    {ICF_START_TIME, 1},
    {ICF_TAPE_NO, 1},
    {ICF_JOB_NO, 1},
    {ICF_FILESET_NO, 1},
    {ICF_ELAPSED_TIME, 1},
    {ICF_SERVER_NAME, 1},
    {ICF_OPERATOR_NAME, 1},
    {ICF_FILLER24, 1},
    {ICF_PROPERTIES, 1},
    {ICF_TOTAL_NETPATHS, 1},
    {ICF_TOTAL_MEGS, 1},
    {ICF_MULTIVOLUME, 1},
    {ICF_SYNC_STATUS, 1},
    {ICF_SYNC_RESV, 1},
    {ICF_STATUS, 1},
    {ICF_START_DIR_NO, 1},
    {ICF_INCOMPLETE, 1},
    {ICF_NOTBACKED, 1},
    {ICF_TYPE, 1},
    {ICF_VERIFY_AFTER, 1},
    {ICF_IS_VERIFIED, 1},
    {ICF_EXIT_CODE, 1},
    {ICF_TOTAL_KILO, 1},
    {ICF_BLOCKSIZE, 1},
    {ICF_LCS_NO, 1},
    {ICF_X_COMMAND_SHORT, 1},
    {ICF_ALL_FILESETS_PRESENT, 1},
    {ICF_FILLER3, 1},
    {ICF_PID, 1},
    {ICF_DATA_BKNO, 1},
    {0, 0}};
// BACKUP_NO at offset 0. ATTEMPT_CNT behind it is not included.
const uint16_t kKey_backups_0[] = {ICF_BACKUP_NO, 0};
// NODE_NO at 6 and START_TIME at 8 lie next to each other. NODE_NO comes first, so the key groups
// records by node and START_TIME tells apart those of one node.
const uint16_t kKey_backups_1[] = {ICF_NODE_NO, ICF_START_TIME, 0};
// TAPE_NO is at offset 12 here, the same place as in filesets, though the two layouts differ
// elsewhere.
const uint16_t kKey_backups_2[] = {ICF_TAPE_NO, 0};
// JOB_NO is at offset 16. The number beside this key in ic_layouts is 0, unlike those of keys 1
// and 2.
const uint16_t kKey_backups_3[] = {ICF_JOB_NO, 0};

// One text piece of 80 bytes per record, 88 bytes in all. STR_SIZE is a single byte at 6, which is
// wide enough for lengths up to 80.
const ic_list_entry kFields_backup_msg[] = {
    {ICF_BACKUP_NO, 1},
    {ICF_PART, 1},
    {ICF_MORE, 1},
    {ICF_STR_SIZE, 1},
    {ICF_FILLER1, 1},
    {ICF_LOOKUP_STR, 1},
    {0, 0}};
// PART is one byte, so a BACKUP_NO can have at most 256 distinct parts under this key.
const uint16_t kKey_backup_msg_0[] = {ICF_BACKUP_NO, ICF_PART, 0};

// The record takes 96 bytes, with the text at 8 and the two numbers MISC1 and MISC2 behind it at
// 88 and 92.
const ic_list_entry kFields_lookups[] = {
    {ICF_LOOKUP_TYPE, 1},
    {ICF_LOOKUP_NO, 1},
    {ICF_LOOKUP_STR, 1},
    {ICF_MISC1, 1},
    {ICF_MISC2, 1},
    {0, 0}};
// Both parts are 4-byte numbers, and both are needed: LOOKUP_NO is paired with a LOOKUP_TYPE.
const uint16_t kKey_lookups_0[] = {ICF_LOOKUP_TYPE, ICF_LOOKUP_NO, 0};
// The text alone is the key, without LOOKUP_TYPE, so the type of a record found this way has to be
// checked in the record itself.
const uint16_t kKey_lookups_1[] = {ICF_LOOKUP_STR, 0};

// The record takes 248 bytes and has two repeated entries: LAST_BACKUPS four times from 44 and
// DEVICE_NO ten times from 84. DEVICE_NO number 10 is at 84 + 9 * 2 = 102. START_TIME and
// BACKUP_NO exist just inside groups here, so they are reached by adding the member's offset to
// the group's: the BACKUP_NO of the third LAST_BACKUPS is at 60 + 4 = 64.
const ic_list_entry kFields_nodes[] = {
    {ICF_NODE_NAME, 1},
    {ICF_TYPE, 1},
    {ICF_OS, 1},
    {ICF_VENDOR, 1},
    {ICF_STATUS, 1},
    {ICF_LAST_BACKUPS, 4},
    {ICF_FIRST_BACKUP, 1},
    {ICF_DEVICE_NO, 10},
    {ICF_NODE_NO, 1},
    {ICF_PRIORITY, 1},
    {ICF_OPTIONS, 1},
    {ICF_LAST_RESTORE, 1},
    {ICF_FEATURES, 1},
    {ICF_FSTATUS, 1},
    {ICF_PROPERTIES, 1},
    {ICF_BM_MEDIA_TEST_DATE, 1},
    {ICF_FILLER112, 1},
    {0, 0}};
// NODE_NO stands at offset 104, behind the name and the repeated entries, not at the head of the
// record.
const uint16_t kKey_nodes_0[] = {ICF_NODE_NO, 0};
// NODE_NAME is the head of the record, 32 bytes at offset 0, and is zero-filled after the text
// when the key is converted.
const uint16_t kKey_nodes_1[] = {ICF_NODE_NAME, 0};

// The record takes 656 bytes. EXCLUDE_TIMES holds ten 4-byte times from 292 to 331, and conversion
// reverses each of them separately. FILLER25 starts at the odd offset 631, directly after the
// single byte LCS_PROPERTIES, and ends the record.
const ic_list_entry kFields_lcs[] = {
    {ICF_LCS_NO, 1},
    {ICF_IS_ONLINE, 1},
    {ICF_NOW_FLAG, 1},
    {ICF_START_TIME, 1},
    {ICF_SNOOZE_TIME, 1},
    {ICF_COMMENT, 1},
    {ICF_PRIMARY_DEVICE, 1},
    {ICF_SECONDARY_DEVICE, 1},
    {ICF_STATUS, 1},
    {ICF_LAST_JOB, 1},
    {ICF_LAST_START_TIME, 1},
    {ICF_LAST_END_TIME, 1},
    {ICF_TOTAL_NETPATHS, 1},
    {ICF_TOTAL_MEGS, 1},
    {ICF_JOB_NO, 1},
    {ICF_FAILURE_REPORT, 1},
    {ICF_BACKUP_SUMMARY, 1},
    {ICF_CMD_BEFORE, 1},
    {ICF_CMD_AFTER, 1},
    {ICF_EXCLUDE_TIMES, 10},
    {ICF_SERVER_NAME, 1},
    {ICF_LAST_MESSAGE, 1},
    {ICF_NUM_RETRIES, 1},
    {ICF_RETRIES_CNT, 1},
    {ICF_TYPE, 1},
    {ICF_WORKING_ELEMENT, 1},
    {ICF_WEEKLY_SUMMARY, 1},
    {ICF_LCS_PROPERTIES, 1},
    {ICF_FILLER25, 1},
    {0, 0}};
// LCS_NO is a 2-byte number at offset 0.
const uint16_t kKey_lcs_0[] = {ICF_LCS_NO, 0};
// The four parts fill bytes 2 to 11 without a gap. The first two are single bytes and stay as they
// are; the two times are reversed. IS_ONLINE is the top-level byte at 2, not the one inside
// FAILURE_REPORT, BACKUP_SUMMARY or WEEKLY_SUMMARY.
const uint16_t kKey_lcs_1[] = {ICF_IS_ONLINE, ICF_NOW_FLAG, ICF_START_TIME, ICF_SNOOZE_TIME, 0};

// The record takes 96 bytes. MORE and STR_SIZE stand behind the text here, at 92 and 93, while
// backup_msg has them before it at 5 and 6, so the two message tables cannot share fixed offsets.
const ic_list_entry kFields_lcs_msg[] = {
    {ICF_LCS_NO, 1},
    {ICF_ELEMENT_FREQ, 1},
    {ICF_PART, 1},
    {ICF_FILLER3, 1},
    {ICF_START_TIME, 1},
    {ICF_LOOKUP_STR, 1},
    {ICF_MORE, 1},
    {ICF_STR_SIZE, 1},
    {ICF_FILLER2, 1},
    {0, 0}};
// The parts fill bytes 0 to 4: two 2-byte numbers and the single byte PART. START_TIME at offset 8
// is not included.
const uint16_t kKey_lcs_msg_0[] = {ICF_LCS_NO, ICF_ELEMENT_FREQ, ICF_PART, 0};

// The record takes 684 bytes. PROFILE_PATH starts at the odd offset 11, because the single byte
// SEQ_NO comes just before it, and its 256 bytes end at 266; IS_ONLINE at 267 brings COMMENT to
// 268. A compiler-padded struct with other types would not necessarily match these packed offsets.
const ic_list_entry kFields_lcs_client[] = {
    {ICF_LCS_NO, 1},
    {ICF_NODE_NO, 1},
    {ICF_TYPE, 1},
    {ICF_FREQ, 1},
    {ICF_ELEMENT_FREQ, 1},
    {ICF_SEQ_NO, 1},
    {ICF_PROFILE_PATH, 1},
    {ICF_IS_ONLINE, 1},
    {ICF_COMMENT, 1},
    {ICF_STATUS, 1},
    {ICF_LAST_JOB, 1},
    {ICF_LAST_JOB_STATUS, 1},
    {ICF_LAST_BACKUP, 1},
    {ICF_LAST_VERIFY_JOB, 1},
    {ICF_LAST_VERIFY_STATUS, 1},
    {ICF_LAST_VERIFY_BACKUP, 1},
    {ICF_LAST_MESSAGE, 1},
    {ICF_NUM_RETRIES, 1},
    {ICF_RETRIES_CNT, 1},
    {ICF_LAST_QUEUED_TIME, 1},
    {ICF_USE_JUKE, 1},
    {ICF_VERIFY_AFTER, 1},
    {ICF_FILLER2, 1},
    {ICF_PRIORITY, 1},
    {ICF_SUB_TYPE, 1},
    {ICF_FILLER36, 1},
    {0, 0}};
// The longest key with its six parts, covering the first 11 bytes of the record. The first five
// are 2-byte numbers and SEQ_NO is one byte. All six must be set in the record before the key is
// converted, or values left from the previous record become part of it.
const uint16_t kKey_lcs_client_0[] = {ICF_LCS_NO, ICF_NODE_NO, ICF_TYPE, ICF_FREQ, ICF_ELEMENT_FREQ, ICF_SEQ_NO, 0};
// LAST_JOB is at offset 352. It leads from a job number back to the client entry that holds it.
const uint16_t kKey_lcs_client_1[] = {ICF_LAST_JOB, 0};
// The same kind of lookup for LAST_VERIFY_JOB at offset 364. A job number has to be tried under
// both keys to cover both fields.
const uint16_t kKey_lcs_client_2[] = {ICF_LAST_VERIFY_JOB, 0};

// The record takes 116 bytes. TIME_HIGH is a separate 2-byte field before the 4-byte START_TIME,
// and each is reversed on its own.
const ic_list_entry kFields_lcs_hist[] = {
    {ICF_LCS_NO, 1},
    {ICF_TIME_HIGH, 1},
    {ICF_START_TIME, 1},
    {ICF_NODE_NO, 1},
    {ICF_FILLER2, 1},
    {ICF_JOB_NO, 1},
    {ICF_LAST_VERIFY_JOB, 1},
    {ICF_BACKUP_NO, 1},
    {ICF_LAST_VERIFY_BACKUP, 1},
    {ICF_STATUS, 1},
    {ICF_VERIFY_AFTER, 1},
    {ICF_FILLER1, 1},
    {ICF_TYPE, 1},
    {ICF_COMMENT, 1},
    {0, 0}};
// The key is the first 16 bytes of the record, FILLER2 at 10 included. A caller that builds the
// key must therefore clear the filler, for instance with iclear_rec, because a nonzero first byte
// there survives the padding and changes the key.
const uint16_t kKey_lcs_hist_0[] = {ICF_LCS_NO, ICF_TIME_HIGH, ICF_START_TIME, ICF_NODE_NO, ICF_FILLER2, ICF_JOB_NO, 0};
// START_TIME at 4 and NODE_NO at 8 also belong to key 0. TIME_HIGH is left out, so records that
// differ in that field alone look equal here.
const uint16_t kKey_lcs_hist_1[] = {ICF_START_TIME, ICF_NODE_NO, 0};
// BACKUP_NO is at offset 20. LAST_VERIFY_BACKUP at 24 has no key.
const uint16_t kKey_lcs_hist_2[] = {ICF_BACKUP_NO, 0};

}  // namespace

// Indexed by field number, with nullptr for fields that are not groups. A list must stand at
// exactly its field's number, so the order and count of the nullptr lines matter. A type G field
// with nullptr here would be passed over in silence: ic_convert_field returns without converting
// it, and ic_clear_group returns 0 without clearing it.
const ic_list_entry* const ic_group_members[IC_FIELD_COUNT + 1] = {
    nullptr,  // 0
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 10
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 20
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 30
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 40
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 50
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 60
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 70
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 80
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 90
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 100
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 110
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 120
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 130
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 140
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 150
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 160
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 170
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 180
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 190
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 200
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 210
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 220
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 230
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 240
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 250
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kGroup_DETAIL_ITEMS,  // 259
    kGroup_LINK_NETPATH,  // 260
    kGroup_BACKUP_HISTORY_TYPE,  // 261
    kGroup_LAST_BACKUPS,  // 262
    kGroup_PRIMARY_DEVICE,  // 263
    kGroup_SECONDARY_DEVICE,  // 264
    kGroup_LAST_RESTORE,  // 265
    kGroup_FIRST_BACKUP,  // 266
    kGroup_FAILURE_REPORT,  // 267
    kGroup_BACKUP_SUMMARY,  // 268
    kGroup_WEEKLY_SUMMARY,  // 269
};

// Indexed by table number; entry 0 is a placeholder that the table check keeps out of use. Each
// entry gives the field list, the number of keys, the key lists and one number per key in the same
// order. The key count must equal the lists given: a smaller count makes the last keys unreachable
// with -1, and a larger one lets ic_key_to_net follow a null list. The position of a list is the
// key number callers pass, so reordering lists changes what existing calls read.
const ic_layout ic_layouts[IC_TABLE_COUNT + 1] = {
    {nullptr, 0, {}, {}},
    {kFields_netpaths, 2, {kKey_netpaths_0, kKey_netpaths_1}, {0, 128}},  // 1
    {kFields_filesets, 4, {kKey_filesets_0, kKey_filesets_1, kKey_filesets_2, kKey_filesets_3}, {0, 128, 128, 128}},  // 2
    {kFields_detail, 1, {kKey_detail_0}, {0}},  // 3
    {kFields_f_master_old, 2, {kKey_f_master_old_0, kKey_f_master_old_1}, {0, 128}},  // 4
    {kFields_f_master, 2, {kKey_f_master_0, kKey_f_master_1}, {0, 128}},  // 5
    {kFields_d_master, 2, {kKey_d_master_0, kKey_d_master_1}, {0, 128}},  // 6
    {kFields_slots, 1, {kKey_slots_0}, {0}},  // 7
    {kFields_tapes, 2, {kKey_tapes_0, kKey_tapes_1}, {0, 128}},  // 8
    {kFields_devices, 3, {kKey_devices_0, kKey_devices_1, kKey_devices_2}, {0, 0, 128}},  // 9
    {kFields_jobs, 1, {kKey_jobs_0}, {0}},  // 10
    {kFields_pids, 1, {kKey_pids_0}, {0}},  // 11
    {kFields_library, 1, {kKey_library_0}, {0}},  // 12
    {kFields_sql_backups, 1, {kKey_sql_backups_0}, {0}},  // 13
    {kFields_backups, 4, {kKey_backups_0, kKey_backups_1, kKey_backups_2, kKey_backups_3}, {0, 128, 128, 0}},  // 14
    {kFields_backup_msg, 1, {kKey_backup_msg_0}, {0}},  // 15
    {kFields_lookups, 2, {kKey_lookups_0, kKey_lookups_1}, {0, 0}},  // 16
    {kFields_nodes, 2, {kKey_nodes_0, kKey_nodes_1}, {0, 0}},  // 17
    {kFields_lcs, 2, {kKey_lcs_0, kKey_lcs_1}, {0, 128}},  // 18
    {kFields_lcs_msg, 1, {kKey_lcs_msg_0}, {0}},  // 19
    {kFields_lcs_client, 3, {kKey_lcs_client_0, kKey_lcs_client_1, kKey_lcs_client_2}, {0, 128, 128}},  // 20
    {kFields_lcs_hist, 3, {kKey_lcs_hist_0, kKey_lcs_hist_1, kKey_lcs_hist_2}, {0, 128, 128}},  // 21
};
// clang-format on
