// The record layouts of the catalog tables as C++ records, one per table,
// and the groups (sub-records) they contain. Member names are the field
// names of the dictionary (protocol/catalog_dict.h).
//
// The records travel to and from the server byte for byte (in network byte
// order, see protocol/catalog_convert.h), so each has the layout it had on
// 32-bit x86: fixed-width members only, every member naturally aligned with
// no hidden padding (the gaps are explicit FILLER fields), and no 8-byte
// member. The asserts below pin every size and every member offset.
//
// Types: K and T uint32_t (T is seconds since the epoch, unsigned), L
// int32_t, S int16_t, U uint16_t, C and B uint8_t, X char[size] (text
// terminated within the field, which a record received from the server need
// not be), 9 uint8_t[size].
#pragma once

#include <cstddef>
#include <cstdint>

// clang-format off

// Group DETAIL_ITEMS (field 259).
struct detail_items_grp {
  // One entry of the array in detail_rec. The members add up to 4 + 4 + 2 + 1 + 1 = 12 bytes, a
  // multiple of 4, so consecutive entries follow each other without a gap and the DIR_NO of each
  // stays aligned.
  uint32_t DIR_NO;
  uint32_t FILE_NO;
  uint16_t LIB_INST_NO;
  uint8_t PROP1;
  uint8_t PROP2;
};
// The size and offset asserts catch different mistakes. A member moved or widened in the middle
// shifts the offsets after it, while a longer last member leaves every offset as it was and shows
// up only in the size.
static_assert(sizeof(detail_items_grp) == 12);
static_assert(offsetof(detail_items_grp, DIR_NO) == 0);
static_assert(offsetof(detail_items_grp, FILE_NO) == 4);
static_assert(offsetof(detail_items_grp, LIB_INST_NO) == 8);
static_assert(offsetof(detail_items_grp, PROP1) == 10);
static_assert(offsetof(detail_items_grp, PROP2) == 11);

// Group LINK_NETPATH (field 260).
struct link_netpath_grp {
  // netpaths_rec embeds this pair at offset 8 and also has a DIR_NO and a FILE_NO of its own at 44
  // and 48. The two pairs are separate values, told apart only by the LINK_NETPATH qualifier.
  uint32_t DIR_NO;
  uint32_t FILE_NO;
};
static_assert(sizeof(link_netpath_grp) == 8);
static_assert(offsetof(link_netpath_grp, DIR_NO) == 0);
static_assert(offsetof(link_netpath_grp, FILE_NO) == 4);

// Group BACKUP_HISTORY_TYPE (field 261).
struct backup_history_type_grp {
  // Member for member this matches the first 232 bytes of backups_rec, with one difference: bytes
  // 180 to 183 are IMPORT_NO here and belong to FILLER24 there. The types are unrelated to the
  // compiler, so a change to one layout is not carried over to the other.
  uint32_t BACKUP_NO;
  int16_t ATTEMPT_CNT;
  uint16_t NODE_NO;
  uint32_t START_TIME;
  uint32_t TAPE_NO;
  uint32_t JOB_NO;
  uint32_t FILESET_NO;
  uint32_t ELAPSED_TIME;
  char SERVER_NAME[32];
  char OPERATOR_NAME[100];
  // Covers bytes 160 to 179. Together with IMPORT_NO it takes the 24 bytes that backups_rec gives
  // to FILLER24, which keeps PROPERTIES at 184 in both layouts.
  char FILLER20[20];
  uint32_t IMPORT_NO;
  uint32_t PROPERTIES;
  uint32_t TOTAL_NETPATHS;
  uint32_t TOTAL_MEGS;
  // This member and the two single bytes after it fill 196 to 199, so STATUS lands on 200, a
  // multiple of 4. Removing one of the bytes would leave a hidden gap in its place.
  uint16_t MULTIVOLUME;
  uint8_t SYNC_STATUS;
  uint8_t SYNC_RESV;
  uint32_t STATUS;
  uint32_t START_DIR_NO;
  int32_t INCOMPLETE;
  int32_t NOTBACKED;
  // The same packing again: 2 + 1 + 1 bytes from 216 bring EXIT_CODE to 220.
  uint16_t TYPE;
  uint8_t VERIFY_AFTER;
  uint8_t IS_VERIFIED;
  uint32_t EXIT_CODE;
  uint32_t TOTAL_KILO;
  // The closing pair of 16-bit members ends the group at 232, a multiple of 4, so the compiler
  // adds no padding at the end.
  int16_t BLOCKSIZE;
  uint16_t LCS_NO;
};
static_assert(sizeof(backup_history_type_grp) == 232);
static_assert(offsetof(backup_history_type_grp, BACKUP_NO) == 0);
static_assert(offsetof(backup_history_type_grp, ATTEMPT_CNT) == 4);
static_assert(offsetof(backup_history_type_grp, NODE_NO) == 6);
static_assert(offsetof(backup_history_type_grp, START_TIME) == 8);
static_assert(offsetof(backup_history_type_grp, TAPE_NO) == 12);
static_assert(offsetof(backup_history_type_grp, JOB_NO) == 16);
static_assert(offsetof(backup_history_type_grp, FILESET_NO) == 20);
static_assert(offsetof(backup_history_type_grp, ELAPSED_TIME) == 24);
static_assert(offsetof(backup_history_type_grp, SERVER_NAME) == 28);
static_assert(offsetof(backup_history_type_grp, OPERATOR_NAME) == 60);
static_assert(offsetof(backup_history_type_grp, FILLER20) == 160);
static_assert(offsetof(backup_history_type_grp, IMPORT_NO) == 180);
static_assert(offsetof(backup_history_type_grp, PROPERTIES) == 184);
static_assert(offsetof(backup_history_type_grp, TOTAL_NETPATHS) == 188);
static_assert(offsetof(backup_history_type_grp, TOTAL_MEGS) == 192);
static_assert(offsetof(backup_history_type_grp, MULTIVOLUME) == 196);
static_assert(offsetof(backup_history_type_grp, SYNC_STATUS) == 198);
static_assert(offsetof(backup_history_type_grp, SYNC_RESV) == 199);
static_assert(offsetof(backup_history_type_grp, STATUS) == 200);
static_assert(offsetof(backup_history_type_grp, START_DIR_NO) == 204);
static_assert(offsetof(backup_history_type_grp, INCOMPLETE) == 208);
static_assert(offsetof(backup_history_type_grp, NOTBACKED) == 212);
static_assert(offsetof(backup_history_type_grp, TYPE) == 216);
static_assert(offsetof(backup_history_type_grp, VERIFY_AFTER) == 218);
static_assert(offsetof(backup_history_type_grp, IS_VERIFIED) == 219);
static_assert(offsetof(backup_history_type_grp, EXIT_CODE) == 220);
static_assert(offsetof(backup_history_type_grp, TOTAL_KILO) == 224);
static_assert(offsetof(backup_history_type_grp, BLOCKSIZE) == 228);
static_assert(offsetof(backup_history_type_grp, LCS_NO) == 230);

// Group LAST_BACKUPS (field 262).
struct last_backups_grp {
  // nodes_rec holds four of these in a row, 32 bytes from offset 44. The groups for the last
  // restore and the first backup have the same two members in the same order, but they are
  // distinct types: copying from one to another goes member by member.
  uint32_t START_TIME;
  uint32_t BACKUP_NO;
};
static_assert(sizeof(last_backups_grp) == 8);
static_assert(offsetof(last_backups_grp, START_TIME) == 0);
static_assert(offsetof(last_backups_grp, BACKUP_NO) == 4);

// Group PRIMARY_DEVICE (field 263).
struct primary_device_grp {
  // Two 16-bit members, so the group needs only 2-byte alignment. In lcs_rec it fills 92 to 95 and
  // the secondary group 96 to 99, which leaves STATUS at 100.
  uint16_t DEVICE_NO;
  int16_t MEDIA_POOL;
};
static_assert(sizeof(primary_device_grp) == 4);
static_assert(offsetof(primary_device_grp, DEVICE_NO) == 0);
static_assert(offsetof(primary_device_grp, MEDIA_POOL) == 2);

// Group SECONDARY_DEVICE (field 264).
struct secondary_device_grp {
  // Same shape as primary_device_grp but a type of its own, so a function that takes one does not
  // accept the other.
  uint16_t DEVICE_NO;
  int16_t MEDIA_POOL;
};
static_assert(sizeof(secondary_device_grp) == 4);
static_assert(offsetof(secondary_device_grp, DEVICE_NO) == 0);
static_assert(offsetof(secondary_device_grp, MEDIA_POOL) == 2);

// Group LAST_RESTORE (field 265).
struct last_restore_grp {
  // In nodes_rec this group lies at 112, after OPTIONS, and not next to the groups of the same
  // shape at 44 and 76.
  uint32_t START_TIME;
  uint32_t BACKUP_NO;
};
static_assert(sizeof(last_restore_grp) == 8);
static_assert(offsetof(last_restore_grp, START_TIME) == 0);
static_assert(offsetof(last_restore_grp, BACKUP_NO) == 4);

// Group FIRST_BACKUP (field 266).
struct first_backup_grp {
  // Follows directly on the four LAST_BACKUPS entries in nodes_rec: 44 + 4 * 8 = 76.
  uint32_t START_TIME;
  uint32_t BACKUP_NO;
};
static_assert(sizeof(first_backup_grp) == 8);
static_assert(offsetof(first_backup_grp, START_TIME) == 0);
static_assert(offsetof(first_backup_grp, BACKUP_NO) == 4);

// Group FAILURE_REPORT (field 267).
struct failure_report_grp {
  // Made of single bytes, so it could start at any offset. In lcs_rec this group and the backup
  // summary share bytes 128 to 131, and CMD_BEFORE begins at 132. Adding a byte to either would
  // move everything behind them.
  uint8_t IS_ONLINE;
  uint8_t NOTIFICATION_TYPE;
};
static_assert(sizeof(failure_report_grp) == 2);
static_assert(offsetof(failure_report_grp, IS_ONLINE) == 0);
static_assert(offsetof(failure_report_grp, NOTIFICATION_TYPE) == 1);

// Group BACKUP_SUMMARY (field 268).
struct backup_summary_grp {
  // Lies at 130 in lcs_rec, right behind the failure report, with no filler between the two.
  uint8_t IS_ONLINE;
  uint8_t NOTIFICATION_TYPE;
};
static_assert(sizeof(backup_summary_grp) == 2);
static_assert(offsetof(backup_summary_grp, IS_ONLINE) == 0);
static_assert(offsetof(backup_summary_grp, NOTIFICATION_TYPE) == 1);

// Group WEEKLY_SUMMARY (field 269).
struct weekly_summary_grp {
  // Unlike the two groups of the same shape, this one sits near the end of lcs_rec, at 628.
  uint8_t IS_ONLINE;
  uint8_t NOTIFICATION_TYPE;
};
static_assert(sizeof(weekly_summary_grp) == 2);
static_assert(offsetof(weekly_summary_grp, IS_ONLINE) == 0);
static_assert(offsetof(weekly_summary_grp, NOTIFICATION_TYPE) == 1);

// Table 1 netpaths: record of 64 bytes in a buffer of 72 bytes.
struct netpaths_rec {
  // The member named SIZE_HIGH comes after SIZE here, but in filesets_rec the _HIGH members come
  // before their partners, and in tapes_rec and devices_rec CAPACITY_HIGH is far away from
  // CAPACITY. Code that handles such pairs has to name both members and can't rely on their order
  // or on their being neighbours.
  uint32_t SIZE;
  uint32_t SIZE_HIGH;
  link_netpath_grp LINK_NETPATH;
  uint32_t MOD_DATE;
  uint16_t OWNER_ID;
  uint16_t GROUP_ID;
  uint32_t PERMS_MODE;
  // Four separate bytes and not a 32-bit number: the dump shows them one by one in hexadecimal,
  // from the lowest address up.
  uint8_t ATTRIBUTES[4];
  uint32_t FILESET_NO;
  uint32_t SSN;
  int16_t DETAIL_REF_CNT;
  uint16_t NODE_NO;
  uint32_t DIR_NO;
  uint32_t FILE_NO;
  // Two 16-bit members fill 52 to 55, so that CRC_32 starts on 56.
  uint16_t LIB_INST_NO;
  uint16_t TMP;
  uint32_t CRC_32;
  // Four single bytes, 60 to 63, close the 64-byte record.
  uint8_t FILE_TYPE;
  uint8_t EXT_ATTR_BLKS;
  uint8_t PROP1;
  uint8_t PROP2;
  // Because of this member sizeof(netpaths_rec) is 72 and not the record length. Code that reads,
  // writes or steps over records has to take the 64 from the table list.
  uint8_t Spare[8];  // buffer room after the record; never sent
};
static_assert(sizeof(netpaths_rec) == 72);
static_assert(offsetof(netpaths_rec, SIZE) == 0);
static_assert(offsetof(netpaths_rec, SIZE_HIGH) == 4);
static_assert(offsetof(netpaths_rec, LINK_NETPATH) == 8);
static_assert(offsetof(netpaths_rec, MOD_DATE) == 16);
static_assert(offsetof(netpaths_rec, OWNER_ID) == 20);
static_assert(offsetof(netpaths_rec, GROUP_ID) == 22);
static_assert(offsetof(netpaths_rec, PERMS_MODE) == 24);
static_assert(offsetof(netpaths_rec, ATTRIBUTES) == 28);
static_assert(offsetof(netpaths_rec, FILESET_NO) == 32);
static_assert(offsetof(netpaths_rec, SSN) == 36);
static_assert(offsetof(netpaths_rec, DETAIL_REF_CNT) == 40);
static_assert(offsetof(netpaths_rec, NODE_NO) == 42);
static_assert(offsetof(netpaths_rec, DIR_NO) == 44);
static_assert(offsetof(netpaths_rec, FILE_NO) == 48);
static_assert(offsetof(netpaths_rec, LIB_INST_NO) == 52);
static_assert(offsetof(netpaths_rec, TMP) == 54);
static_assert(offsetof(netpaths_rec, CRC_32) == 56);
static_assert(offsetof(netpaths_rec, FILE_TYPE) == 60);
static_assert(offsetof(netpaths_rec, EXT_ATTR_BLKS) == 61);
static_assert(offsetof(netpaths_rec, PROP1) == 62);
static_assert(offsetof(netpaths_rec, PROP2) == 63);
// Ties the start of the spare room to the record length. If a field were added without shortening
// something else, this offset would no longer be 64.
static_assert(offsetof(netpaths_rec, Spare) == 64);

// Table 2 filesets: record of 184 bytes.
struct filesets_rec {
  uint32_t FILESET_NO;
  uint32_t SSN;
  uint32_t VOL_NO;
  uint32_t TAPE_NO;
  uint32_t START_TIME;
  uint32_t ELAPSED_TIME;
  uint32_t TOTAL_MEGS;
  uint32_t FILESET_MEGS;
  uint32_t TOTAL_NETPATHS;
  // A 32-byte field holds at most 31 characters and the terminator. A reader of a received record
  // has to stop after 32 bytes even if it meets no terminator; otherwise it runs on into
  // TAPE_DRIVE_NAME.
  char SERVER_NAME[32];
  char TAPE_DRIVE_NAME[32];
  uint32_t STATUS;
  uint32_t PROPERTIES;
  uint32_t PHYSICAL_FSNO;
  // Here the member named _HIGH stands first, at 112, and V_KOFFSET follows at 116; BTOTAL_HIGH
  // and BTOTAL repeat that order at 120 and 124.
  uint32_t V_KOFFSET_HIGH;
  uint32_t V_KOFFSET;
  uint32_t BTOTAL_HIGH;
  uint32_t BTOTAL;
  uint32_t TAPE_DATASET;
  uint32_t BACKUP_NO;
  uint32_t JOB_NO;
  // Room for four characters and the terminator. The odd length works because single bytes follow:
  // 140 + 5 = 145, then IS_MULTIPLEXED, IS_ENCRYPTED, IS_COMPRESSED, NO_LABEL and FILLER1 reach
  // 150, where the 16-bit SCSI_BLKSIZE can start.
  char DATA_FORMAT[5];
  uint8_t IS_MULTIPLEXED;
  uint8_t IS_ENCRYPTED;
  uint8_t IS_COMPRESSED;
  uint8_t NO_LABEL;
  uint8_t FILLER1;
  uint16_t SCSI_BLKSIZE;
  uint16_t OS;
  // Signed, while SCSI_BLKSIZE just above is unsigned. The same 16 bits compare differently in the
  // two: 0xFFFF is 65535 there and -1 here.
  int16_t SSN_BLOCKSIZE;
  uint32_t MUX_FILESET_NO;
  uint32_t IMPORT_NO;
  uint32_t GUID;
  uint32_t DEVICE_PROPERTIES;
  // Reserved bytes that bring the record from 172 to its fixed length of 184.
  char FILLER12[12];
};
static_assert(sizeof(filesets_rec) == 184);
static_assert(offsetof(filesets_rec, FILESET_NO) == 0);
static_assert(offsetof(filesets_rec, SSN) == 4);
static_assert(offsetof(filesets_rec, VOL_NO) == 8);
static_assert(offsetof(filesets_rec, TAPE_NO) == 12);
static_assert(offsetof(filesets_rec, START_TIME) == 16);
static_assert(offsetof(filesets_rec, ELAPSED_TIME) == 20);
static_assert(offsetof(filesets_rec, TOTAL_MEGS) == 24);
static_assert(offsetof(filesets_rec, FILESET_MEGS) == 28);
static_assert(offsetof(filesets_rec, TOTAL_NETPATHS) == 32);
static_assert(offsetof(filesets_rec, SERVER_NAME) == 36);
static_assert(offsetof(filesets_rec, TAPE_DRIVE_NAME) == 68);
static_assert(offsetof(filesets_rec, STATUS) == 100);
static_assert(offsetof(filesets_rec, PROPERTIES) == 104);
static_assert(offsetof(filesets_rec, PHYSICAL_FSNO) == 108);
static_assert(offsetof(filesets_rec, V_KOFFSET_HIGH) == 112);
static_assert(offsetof(filesets_rec, V_KOFFSET) == 116);
static_assert(offsetof(filesets_rec, BTOTAL_HIGH) == 120);
static_assert(offsetof(filesets_rec, BTOTAL) == 124);
static_assert(offsetof(filesets_rec, TAPE_DATASET) == 128);
static_assert(offsetof(filesets_rec, BACKUP_NO) == 132);
static_assert(offsetof(filesets_rec, JOB_NO) == 136);
static_assert(offsetof(filesets_rec, DATA_FORMAT) == 140);
static_assert(offsetof(filesets_rec, IS_MULTIPLEXED) == 145);
static_assert(offsetof(filesets_rec, IS_ENCRYPTED) == 146);
static_assert(offsetof(filesets_rec, IS_COMPRESSED) == 147);
static_assert(offsetof(filesets_rec, NO_LABEL) == 148);
static_assert(offsetof(filesets_rec, FILLER1) == 149);
static_assert(offsetof(filesets_rec, SCSI_BLKSIZE) == 150);
static_assert(offsetof(filesets_rec, OS) == 152);
static_assert(offsetof(filesets_rec, SSN_BLOCKSIZE) == 154);
static_assert(offsetof(filesets_rec, MUX_FILESET_NO) == 156);
static_assert(offsetof(filesets_rec, IMPORT_NO) == 160);
static_assert(offsetof(filesets_rec, GUID) == 164);
static_assert(offsetof(filesets_rec, DEVICE_PROPERTIES) == 168);
static_assert(offsetof(filesets_rec, FILLER12) == 172);

// Table 3 detail: record of 3016 bytes in a buffer of 3020 bytes.
struct detail_rec {
  uint32_t FILESET_NO;
  uint16_t SEQUENCE_NO;
  uint16_t NODE_NO;
  uint32_t OFFSET;
  // Takes 12 and 13. The two filler bytes after it move the array to 16, the 4-byte boundary its
  // entries need.
  int16_t USAGES;
  char FILLER2[2];
  // Entry i starts at 16 + 12 * i. The last one, index 249, starts at 3004 and ends at 3016,
  // exactly the record length. An index of 250 would already fall on Spare and beyond the record
  // that is sent.
  detail_items_grp DETAIL_ITEMS[250];
  // Lifts sizeof to 3020, while the record length in the table list stays 3016.
  uint8_t Spare[4];  // buffer room after the record; never sent
};
static_assert(sizeof(detail_rec) == 3020);
static_assert(offsetof(detail_rec, FILESET_NO) == 0);
static_assert(offsetof(detail_rec, SEQUENCE_NO) == 4);
static_assert(offsetof(detail_rec, NODE_NO) == 6);
static_assert(offsetof(detail_rec, OFFSET) == 8);
static_assert(offsetof(detail_rec, USAGES) == 12);
static_assert(offsetof(detail_rec, FILLER2) == 14);
static_assert(offsetof(detail_rec, DETAIL_ITEMS) == 16);
static_assert(offsetof(detail_rec, Spare) == 3016);

// Table 4 f_master_old: record of 24 bytes.
struct f_master_old_rec {
  uint32_t FILE_NO;
  uint8_t PART;
  uint8_t MORE;
  // Starts at 6, directly behind the two single bytes; text needs no alignment. 6 + 18 = 24 is a
  // multiple of 4, so nothing is added at the end.
  char FNAME18[18];
};
static_assert(sizeof(f_master_old_rec) == 24);
static_assert(offsetof(f_master_old_rec, FILE_NO) == 0);
static_assert(offsetof(f_master_old_rec, PART) == 4);
static_assert(offsetof(f_master_old_rec, MORE) == 5);
static_assert(offsetof(f_master_old_rec, FNAME18) == 6);

// Table 5 f_master: record of 60 bytes.
struct f_master_rec {
  uint32_t FILE_NO;
  uint8_t PART;
  uint8_t MORE;
  // Needed here, unlike in f_master_old_rec, because a 4-byte member follows: it moves CRC_32 from
  // 6 to 8. The two records share only their first 6 bytes, so one can't be copied over the other.
  char FILLER2[2];
  uint32_t CRC_32;
  // The name runs from 12 to 59 and ends the record. It has 48 bytes against the 18 of FNAME18.
  char FNAME[48];
};
static_assert(sizeof(f_master_rec) == 60);
static_assert(offsetof(f_master_rec, FILE_NO) == 0);
static_assert(offsetof(f_master_rec, PART) == 4);
static_assert(offsetof(f_master_rec, MORE) == 5);
static_assert(offsetof(f_master_rec, FILLER2) == 6);
static_assert(offsetof(f_master_rec, CRC_32) == 8);
static_assert(offsetof(f_master_rec, FNAME) == 12);

// Table 6 d_master: record of 56 bytes.
struct d_master_rec {
  // The first 12 bytes are laid out like those of f_master_rec, with DIR_NO in place of FILE_NO.
  // The text differs in length, though: DNAME has 44 bytes and FNAME 48, so code that handles both
  // has to take the size from the member at hand.
  uint32_t DIR_NO;
  uint8_t PART;
  uint8_t MORE;
  char FILLER2[2];
  uint32_t CRC_32;
  char DNAME[44];
};
static_assert(sizeof(d_master_rec) == 56);
static_assert(offsetof(d_master_rec, DIR_NO) == 0);
static_assert(offsetof(d_master_rec, PART) == 4);
static_assert(offsetof(d_master_rec, MORE) == 5);
static_assert(offsetof(d_master_rec, FILLER2) == 6);
static_assert(offsetof(d_master_rec, CRC_32) == 8);
static_assert(offsetof(d_master_rec, DNAME) == 12);

// Table 7 slots: record of 156 bytes.
struct slots_rec {
  uint16_t DEVICE_NO;
  uint16_t SLOT_NO;
  uint32_t TAPE_NO;
  uint32_t STATUS;
  uint32_t LAST_BACKUP;
  uint32_t TIME_STAMP;
  // Most of the record: 136 of its 156 bytes. A new field could be taken from it without changing
  // the record length if the filler shrinks by the same amount; a 4-byte field at 20 would leave
  // 132 bytes from 24 on. The asserts and the dictionary entry would have to follow.
  char FILLER136[136];
};
static_assert(sizeof(slots_rec) == 156);
static_assert(offsetof(slots_rec, DEVICE_NO) == 0);
static_assert(offsetof(slots_rec, SLOT_NO) == 2);
static_assert(offsetof(slots_rec, TAPE_NO) == 4);
static_assert(offsetof(slots_rec, STATUS) == 8);
static_assert(offsetof(slots_rec, LAST_BACKUP) == 12);
static_assert(offsetof(slots_rec, TIME_STAMP) == 16);
static_assert(offsetof(slots_rec, FILLER136) == 20);

// Table 8 tapes: record of 252 bytes.
struct tapes_rec {
  uint32_t TAPE_NO;
  uint32_t BACKUP_NO;
  // Holds up to 79 characters and the terminator, as does LOCATION further down. Being text, it is
  // the kind of member that may arrive unterminated.
  char LABEL[80];
  uint32_t STATUS;
  int16_t MEDIA_POOL;
  uint16_t MAGAZINE_NO;
  uint32_t EXPIRATION_DATE;
  // Four signed 16-bit members in a row fill 100 to 107. Each can hold at most 32767, although the
  // 32-bit TOTAL_MEGS comes right after them.
  int16_t SOFT_ERRORS;
  int16_t HARD_ERRORS;
  int16_t TOTAL_UNCOMPRESSED_DATA;
  int16_t TOTAL_COMPRESSED_DATA;
  uint32_t TOTAL_MEGS;
  char LOCATION[80];
  uint32_t CAPACITY;
  uint32_t WHEN_LABELLED;
  int16_t USAGES;
  uint16_t SCSI_BLKSIZE;
  uint32_t PHYSICAL_FSNO;
  // Signed 32-bit, whereas the juke members after it are unsigned and get narrower: two 16-bit
  // ones, then a single byte.
  int32_t JUKE_SLOT;
  uint16_t JUKE_SLOT_INFO;
  uint16_t JUKE_DRIVE_NO;
  uint8_t JUKE_LIBNO;
  // JUKE_LIBNO takes only byte 216. These three bytes bring TAPE_CLASS to 220, and its 8 bytes in
  // turn bring SETS_OF_DATA to 228, a multiple of 4.
  char FILLER3[3];
  char TAPE_CLASS[8];
  uint32_t SETS_OF_DATA;
  int16_t BLOCKSIZE;
  uint16_t SCRATCH_CNT;
  uint32_t IMPORT_NO;
  uint32_t CAPACITY_HIGH;
  // Seven bytes, so that NO_LABEL falls on 251, the last byte of the record. With any other length
  // the size of 252 would not come out.
  char FILLER7[7];
  uint8_t NO_LABEL;
};
static_assert(sizeof(tapes_rec) == 252);
static_assert(offsetof(tapes_rec, TAPE_NO) == 0);
static_assert(offsetof(tapes_rec, BACKUP_NO) == 4);
static_assert(offsetof(tapes_rec, LABEL) == 8);
static_assert(offsetof(tapes_rec, STATUS) == 88);
static_assert(offsetof(tapes_rec, MEDIA_POOL) == 92);
static_assert(offsetof(tapes_rec, MAGAZINE_NO) == 94);
static_assert(offsetof(tapes_rec, EXPIRATION_DATE) == 96);
static_assert(offsetof(tapes_rec, SOFT_ERRORS) == 100);
static_assert(offsetof(tapes_rec, HARD_ERRORS) == 102);
static_assert(offsetof(tapes_rec, TOTAL_UNCOMPRESSED_DATA) == 104);
static_assert(offsetof(tapes_rec, TOTAL_COMPRESSED_DATA) == 106);
static_assert(offsetof(tapes_rec, TOTAL_MEGS) == 108);
static_assert(offsetof(tapes_rec, LOCATION) == 112);
static_assert(offsetof(tapes_rec, CAPACITY) == 192);
static_assert(offsetof(tapes_rec, WHEN_LABELLED) == 196);
static_assert(offsetof(tapes_rec, USAGES) == 200);
static_assert(offsetof(tapes_rec, SCSI_BLKSIZE) == 202);
static_assert(offsetof(tapes_rec, PHYSICAL_FSNO) == 204);
static_assert(offsetof(tapes_rec, JUKE_SLOT) == 208);
static_assert(offsetof(tapes_rec, JUKE_SLOT_INFO) == 212);
static_assert(offsetof(tapes_rec, JUKE_DRIVE_NO) == 214);
static_assert(offsetof(tapes_rec, JUKE_LIBNO) == 216);
static_assert(offsetof(tapes_rec, FILLER3) == 217);
static_assert(offsetof(tapes_rec, TAPE_CLASS) == 220);
static_assert(offsetof(tapes_rec, SETS_OF_DATA) == 228);
static_assert(offsetof(tapes_rec, BLOCKSIZE) == 232);
static_assert(offsetof(tapes_rec, SCRATCH_CNT) == 234);
static_assert(offsetof(tapes_rec, IMPORT_NO) == 236);
static_assert(offsetof(tapes_rec, CAPACITY_HIGH) == 240);
static_assert(offsetof(tapes_rec, FILLER7) == 244);
static_assert(offsetof(tapes_rec, NO_LABEL) == 251);

// Table 9 devices: record of 496 bytes.
struct devices_rec {
  uint16_t DEVICE_NO;
  // Starts at 2, which text allows. DEVICE_NO before it and NODE_NO after it add up with it to 2 +
  // 32 + 2 = 36, where CAPACITY needs its 4-byte boundary.
  char DEV_NAME[32];
  uint16_t NODE_NO;
  uint32_t CAPACITY;
  int16_t BLOCKSIZE;
  int16_t CUR_FILESET;
  char COMMENT[80];
  uint32_t STATUS;
  uint32_t CUR_K_POSITION;
  uint32_t TIME_STAMP;
  uint16_t SCSI_BLKSIZE;
  uint8_t IS_SCSI;
  uint8_t IS_TAPE;
  char DEV_RW_NAME[32];
  char DEV_NR_NAME[32];
  char DEV_CMD_NAME[32];
  uint32_t PID;
  char SAME_AS_DEVICES[32];
  char AUTO_SWITCH[32];
  char TAPE_CLASS[8];
  uint32_t RESERVATION_PID;
  uint32_t SCSI_CAPS;
  // Three signed 16-bit members and two single bytes fill 320 to 327, so that FD is aligned at
  // 328.
  int16_t SCSI_ID;
  int16_t SCSI_LUN;
  int16_t SCSI_HA;
  uint8_t TESTED;
  uint8_t DRIVE_LEVEL;
  // Signed, so it can also hold -1; the neighbouring 32-bit members are unsigned.
  int32_t FD;
  uint32_t TAPE_NO;
  uint32_t PROPERTIES;
  uint16_t JUKE_DRIVE_NO;
  uint8_t NO_LABEL;
  uint8_t MUX_MAXCNT;
  uint8_t MUX_SCHED;
  uint8_t MUX_RUNNING;
  uint8_t DEV_TYPE;
  uint8_t IS_ONLINE;
  uint16_t SLOT_NO;
  // Two bytes shorter than the other device names here, so 29 characters fit and not 31. The
  // shorter length makes room for USE_JUKE and JUKE_LIBNO at 380 and 381 before the 16-bit member
  // at 382. Text taken from one of the 32-byte names has to be cut to this size.
  char DEV_CHANGER_NAME[30];
  uint8_t USE_JUKE;
  uint8_t JUKE_LIBNO;
  uint16_t RESERVATION_NODE_NO;
  // Little more than half of COMMENT, 44 bytes against 80, so a text that fits there may have to
  // be cut here.
  char COMMENT_SHORT[44];
  uint32_t TOTAL_READ_USAGES;
  uint32_t TOTAL_WRITE_USAGES;
  uint32_t TOTAL_MEGS_READ;
  uint32_t TOTAL_MEGS_WRITTEN;
  uint32_t TOTAL_WRITE_TIME;
  uint32_t TOTAL_READ_TIME;
  uint32_t LAST_SCSI_BLK_POS;
  uint32_t BACKUP_NO;
  uint16_t JUKE_SLOT_INFO;
  uint16_t JUKE_NODE_NO;
  uint32_t CAPACITY_HIGH;
  uint32_t CURRENT_SPEED;
  // Ends the record: 472 + 24 = 496.
  char FILLER24[24];
};
static_assert(sizeof(devices_rec) == 496);
static_assert(offsetof(devices_rec, DEVICE_NO) == 0);
static_assert(offsetof(devices_rec, DEV_NAME) == 2);
static_assert(offsetof(devices_rec, NODE_NO) == 34);
static_assert(offsetof(devices_rec, CAPACITY) == 36);
static_assert(offsetof(devices_rec, BLOCKSIZE) == 40);
static_assert(offsetof(devices_rec, CUR_FILESET) == 42);
static_assert(offsetof(devices_rec, COMMENT) == 44);
static_assert(offsetof(devices_rec, STATUS) == 124);
static_assert(offsetof(devices_rec, CUR_K_POSITION) == 128);
static_assert(offsetof(devices_rec, TIME_STAMP) == 132);
static_assert(offsetof(devices_rec, SCSI_BLKSIZE) == 136);
static_assert(offsetof(devices_rec, IS_SCSI) == 138);
static_assert(offsetof(devices_rec, IS_TAPE) == 139);
static_assert(offsetof(devices_rec, DEV_RW_NAME) == 140);
static_assert(offsetof(devices_rec, DEV_NR_NAME) == 172);
static_assert(offsetof(devices_rec, DEV_CMD_NAME) == 204);
static_assert(offsetof(devices_rec, PID) == 236);
static_assert(offsetof(devices_rec, SAME_AS_DEVICES) == 240);
static_assert(offsetof(devices_rec, AUTO_SWITCH) == 272);
static_assert(offsetof(devices_rec, TAPE_CLASS) == 304);
static_assert(offsetof(devices_rec, RESERVATION_PID) == 312);
static_assert(offsetof(devices_rec, SCSI_CAPS) == 316);
static_assert(offsetof(devices_rec, SCSI_ID) == 320);
static_assert(offsetof(devices_rec, SCSI_LUN) == 322);
static_assert(offsetof(devices_rec, SCSI_HA) == 324);
static_assert(offsetof(devices_rec, TESTED) == 326);
static_assert(offsetof(devices_rec, DRIVE_LEVEL) == 327);
static_assert(offsetof(devices_rec, FD) == 328);
static_assert(offsetof(devices_rec, TAPE_NO) == 332);
static_assert(offsetof(devices_rec, PROPERTIES) == 336);
static_assert(offsetof(devices_rec, JUKE_DRIVE_NO) == 340);
static_assert(offsetof(devices_rec, NO_LABEL) == 342);
static_assert(offsetof(devices_rec, MUX_MAXCNT) == 343);
static_assert(offsetof(devices_rec, MUX_SCHED) == 344);
static_assert(offsetof(devices_rec, MUX_RUNNING) == 345);
static_assert(offsetof(devices_rec, DEV_TYPE) == 346);
static_assert(offsetof(devices_rec, IS_ONLINE) == 347);
static_assert(offsetof(devices_rec, SLOT_NO) == 348);
static_assert(offsetof(devices_rec, DEV_CHANGER_NAME) == 350);
static_assert(offsetof(devices_rec, USE_JUKE) == 380);
static_assert(offsetof(devices_rec, JUKE_LIBNO) == 381);
static_assert(offsetof(devices_rec, RESERVATION_NODE_NO) == 382);
static_assert(offsetof(devices_rec, COMMENT_SHORT) == 384);
static_assert(offsetof(devices_rec, TOTAL_READ_USAGES) == 428);
static_assert(offsetof(devices_rec, TOTAL_WRITE_USAGES) == 432);
static_assert(offsetof(devices_rec, TOTAL_MEGS_READ) == 436);
static_assert(offsetof(devices_rec, TOTAL_MEGS_WRITTEN) == 440);
static_assert(offsetof(devices_rec, TOTAL_WRITE_TIME) == 444);
static_assert(offsetof(devices_rec, TOTAL_READ_TIME) == 448);
static_assert(offsetof(devices_rec, LAST_SCSI_BLK_POS) == 452);
static_assert(offsetof(devices_rec, BACKUP_NO) == 456);
static_assert(offsetof(devices_rec, JUKE_SLOT_INFO) == 460);
static_assert(offsetof(devices_rec, JUKE_NODE_NO) == 462);
static_assert(offsetof(devices_rec, CAPACITY_HIGH) == 464);
static_assert(offsetof(devices_rec, CURRENT_SPEED) == 468);
static_assert(offsetof(devices_rec, FILLER24) == 472);

// Table 10 jobs: record of 1404 bytes.
struct jobs_rec {
  uint32_t JOB_NO;
  uint32_t BATCH_NO;
  char LOG_NAME[32];
  uint16_t NODE_NO;
  uint16_t NODE_GROUP;
  uint32_t START_DIR_NO;
  // The largest member of the record, from 48 to 559. In backups_rec X_COMMAND_SHORT has 256
  // bytes, so a command of more than 255 characters does not fit there whole.
  char X_COMMAND[512];
  uint32_t QUEUED_DATE;
  uint32_t TIME_SCHEDULED_FOR;
  uint32_t START_TIME;
  uint32_t ELAPSED_TIME;
  uint32_t STATUS;
  // The four command texts lie back to back, 80 bytes each, from 580 to 899. A write past the end
  // of one lands in the next without disturbing any padding that might reveal it.
  char CMD_BEFORE[80];
  char CMD_AFTER[80];
  char REMOTE_CMD_BEFORE[80];
  char REMOTE_CMD_AFTER[80];
  uint32_t TAPE_NO;
  uint32_t FILESET_NO;
  uint16_t DEVICE_NO;
  int16_t ATTEMPT_CNT;
  uint32_t TIME_STAMP;
  uint32_t PID;
  uint32_t BACKUP_NO;
  uint32_t PASSWORD;
  // 2 + 1 + 1 bytes from 928 bring DEPENDANT_JOBNO to 932.
  int16_t BLOCKSIZE;
  uint8_t VERIFY_AFTER;
  uint8_t JDT;
  uint32_t DEPENDANT_JOBNO;
  char COMMENT[80];
  uint16_t LCS_NO;
  int16_t PERCENT_DONE;
  char OPERATOR_NAME[100];
  // Follows OPERATOR_NAME as in pids_rec: 100 and 28 bytes, 128 together. Here that leads to
  // DEPENDANT_BACKUPNO at 1148.
  char FILLER28[28];
  uint32_t DEPENDANT_BACKUPNO;
  char FILLER4[4];
  // Eight bytes shorter than LAST_MESSAGE in lcs_rec and lcs_client_rec. At most 247 characters
  // fit, so a message copied from one of those has to be limited to this size.
  char JLAST_MESSAGE[248];
};
static_assert(sizeof(jobs_rec) == 1404);
static_assert(offsetof(jobs_rec, JOB_NO) == 0);
static_assert(offsetof(jobs_rec, BATCH_NO) == 4);
static_assert(offsetof(jobs_rec, LOG_NAME) == 8);
static_assert(offsetof(jobs_rec, NODE_NO) == 40);
static_assert(offsetof(jobs_rec, NODE_GROUP) == 42);
static_assert(offsetof(jobs_rec, START_DIR_NO) == 44);
static_assert(offsetof(jobs_rec, X_COMMAND) == 48);
static_assert(offsetof(jobs_rec, QUEUED_DATE) == 560);
static_assert(offsetof(jobs_rec, TIME_SCHEDULED_FOR) == 564);
static_assert(offsetof(jobs_rec, START_TIME) == 568);
static_assert(offsetof(jobs_rec, ELAPSED_TIME) == 572);
static_assert(offsetof(jobs_rec, STATUS) == 576);
static_assert(offsetof(jobs_rec, CMD_BEFORE) == 580);
static_assert(offsetof(jobs_rec, CMD_AFTER) == 660);
static_assert(offsetof(jobs_rec, REMOTE_CMD_BEFORE) == 740);
static_assert(offsetof(jobs_rec, REMOTE_CMD_AFTER) == 820);
static_assert(offsetof(jobs_rec, TAPE_NO) == 900);
static_assert(offsetof(jobs_rec, FILESET_NO) == 904);
static_assert(offsetof(jobs_rec, DEVICE_NO) == 908);
static_assert(offsetof(jobs_rec, ATTEMPT_CNT) == 910);
static_assert(offsetof(jobs_rec, TIME_STAMP) == 912);
static_assert(offsetof(jobs_rec, PID) == 916);
static_assert(offsetof(jobs_rec, BACKUP_NO) == 920);
static_assert(offsetof(jobs_rec, PASSWORD) == 924);
static_assert(offsetof(jobs_rec, BLOCKSIZE) == 928);
static_assert(offsetof(jobs_rec, VERIFY_AFTER) == 930);
static_assert(offsetof(jobs_rec, JDT) == 931);
static_assert(offsetof(jobs_rec, DEPENDANT_JOBNO) == 932);
static_assert(offsetof(jobs_rec, COMMENT) == 936);
static_assert(offsetof(jobs_rec, LCS_NO) == 1016);
static_assert(offsetof(jobs_rec, PERCENT_DONE) == 1018);
static_assert(offsetof(jobs_rec, OPERATOR_NAME) == 1020);
static_assert(offsetof(jobs_rec, FILLER28) == 1120);
static_assert(offsetof(jobs_rec, DEPENDANT_BACKUPNO) == 1148);
static_assert(offsetof(jobs_rec, FILLER4) == 1152);
static_assert(offsetof(jobs_rec, JLAST_MESSAGE) == 1156);

// Table 11 pids: record of 508 bytes.
struct pids_rec {
  uint32_t PID;
  // Starts right behind PID and covers 4 to 131. All texts and fillers up to MISC1 have lengths
  // that are multiples of 4, which is why MISC1 is aligned at 340 without further filler.
  char FILENAME[128];
  char OPERATOR_NAME[100];
  char FILLER28[28];
  char COMMENT[80];
  uint32_t MISC1;
  uint32_t MISC2;
  uint32_t TIME_STAMP;
  // Two fillers follow each other, 154 and 2 bytes, and bring the record from 352 to 508. They are
  // separate members because member names follow the dictionary; merging them would leave the
  // names out of step with it.
  char FILLER154[154];
  char FILLER2[2];
};
static_assert(sizeof(pids_rec) == 508);
static_assert(offsetof(pids_rec, PID) == 0);
static_assert(offsetof(pids_rec, FILENAME) == 4);
static_assert(offsetof(pids_rec, OPERATOR_NAME) == 132);
static_assert(offsetof(pids_rec, FILLER28) == 232);
static_assert(offsetof(pids_rec, COMMENT) == 260);
static_assert(offsetof(pids_rec, MISC1) == 340);
static_assert(offsetof(pids_rec, MISC2) == 344);
static_assert(offsetof(pids_rec, TIME_STAMP) == 348);
static_assert(offsetof(pids_rec, FILLER154) == 352);
static_assert(offsetof(pids_rec, FILLER2) == 506);

// Table 12 library: record of 612 bytes.
struct library_rec {
  uint32_t TAPES_IN_LIB;
  uint32_t MAGS_IN_LIB;
  uint32_t LAST_BACKUP;
  uint32_t TOTAL_NETPATHS;
  uint8_t IS_ONLINE;
  // Three bytes after the single byte at 16, so that TOTAL_MEGS starts on 20.
  char FILLER3[3];
  uint32_t TOTAL_MEGS;
  char LOCATION[80];
  // A signed and an unsigned 16-bit member share 104 to 107, ahead of the 32-bit DISPATCH_PID at
  // 108.
  int16_t DISPATCHER;
  uint16_t LIBRARY_NO;
  uint32_t DISPATCH_PID;
  char COMMENT[80];
  uint32_t UNREF_NETPATHS;
  uint32_t PURGE_STATUS;
  uint32_t F_MASTER_VERSION;
  uint32_t LCS_CLIENT_VERSION;
  // About two thirds of the record is filler: 404 of 612 bytes. The name carries the length, so
  // taking a field out of it means renaming it as well, here and in the dictionary.
  char FILLER404[404];
};
static_assert(sizeof(library_rec) == 612);
static_assert(offsetof(library_rec, TAPES_IN_LIB) == 0);
static_assert(offsetof(library_rec, MAGS_IN_LIB) == 4);
static_assert(offsetof(library_rec, LAST_BACKUP) == 8);
static_assert(offsetof(library_rec, TOTAL_NETPATHS) == 12);
static_assert(offsetof(library_rec, IS_ONLINE) == 16);
static_assert(offsetof(library_rec, FILLER3) == 17);
static_assert(offsetof(library_rec, TOTAL_MEGS) == 20);
static_assert(offsetof(library_rec, LOCATION) == 24);
static_assert(offsetof(library_rec, DISPATCHER) == 104);
static_assert(offsetof(library_rec, LIBRARY_NO) == 106);
static_assert(offsetof(library_rec, DISPATCH_PID) == 108);
static_assert(offsetof(library_rec, COMMENT) == 112);
static_assert(offsetof(library_rec, UNREF_NETPATHS) == 192);
static_assert(offsetof(library_rec, PURGE_STATUS) == 196);
static_assert(offsetof(library_rec, F_MASTER_VERSION) == 200);
static_assert(offsetof(library_rec, LCS_CLIENT_VERSION) == 204);
static_assert(offsetof(library_rec, FILLER404) == 208);

// Table 13 sql_backups: record of 512 bytes.
struct sql_backups_rec {
  uint32_t SQL_REF;
  // Not forced by alignment, since the 16-bit NODE_NO could also start at 4. The two bytes belong
  // to the fixed layout, though: dropping them would put NODE_NO on 4 and leave a hidden gap
  // further on.
  char FILLER2[2];
  uint16_t NODE_NO;
  // 128 + 32 bytes of text from 8 on lead to 168, so GROUP_FILE_ORDER is aligned without a filler.
  char DATABASE_NAME[128];
  char SERVER_INSTANCE_NAME[32];
  uint32_t GROUP_FILE_ORDER;
  uint32_t FILE_ORDER_NO;
  uint16_t SQL_TYPE;
  // Starts at 178, an offset that suits only text or members of up to 2 bytes. A 4-byte field cut
  // from this filler would have to begin at 180.
  char FILLER334[334];
};
static_assert(sizeof(sql_backups_rec) == 512);
static_assert(offsetof(sql_backups_rec, SQL_REF) == 0);
static_assert(offsetof(sql_backups_rec, FILLER2) == 4);
static_assert(offsetof(sql_backups_rec, NODE_NO) == 6);
static_assert(offsetof(sql_backups_rec, DATABASE_NAME) == 8);
static_assert(offsetof(sql_backups_rec, SERVER_INSTANCE_NAME) == 136);
static_assert(offsetof(sql_backups_rec, GROUP_FILE_ORDER) == 168);
static_assert(offsetof(sql_backups_rec, FILE_ORDER_NO) == 172);
static_assert(offsetof(sql_backups_rec, SQL_TYPE) == 176);
static_assert(offsetof(sql_backups_rec, FILLER334) == 178);

// Table 14 backups: record of 500 bytes.
struct backups_rec {
  uint32_t BACKUP_NO;
  int16_t ATTEMPT_CNT;
  uint16_t NODE_NO;
  uint32_t START_TIME;
  uint32_t TAPE_NO;
  uint32_t JOB_NO;
  uint32_t FILESET_NO;
  uint32_t ELAPSED_TIME;
  char SERVER_NAME[32];
  char OPERATOR_NAME[100];
  // backup_history_type_grp has 20 filler bytes and IMPORT_NO in this place. Code that moves data
  // between the two layouts has no member here for that number.
  char FILLER24[24];
  uint32_t PROPERTIES;
  uint32_t TOTAL_NETPATHS;
  uint32_t TOTAL_MEGS;
  uint16_t MULTIVOLUME;
  uint8_t SYNC_STATUS;
  uint8_t SYNC_RESV;
  uint32_t STATUS;
  uint32_t START_DIR_NO;
  int32_t INCOMPLETE;
  int32_t NOTBACKED;
  uint16_t TYPE;
  uint8_t VERIFY_AFTER;
  uint8_t IS_VERIFIED;
  uint32_t EXIT_CODE;
  uint32_t TOTAL_KILO;
  int16_t BLOCKSIZE;
  uint16_t LCS_NO;
  // Begins at 232, where backup_history_type_grp ends; from here on the members have no
  // counterpart in that group. Up to 255 characters and the terminator fit.
  char X_COMMAND_SHORT[256];
  // A single byte at 488. The three filler bytes after it bring PID to 492, and DATA_BKNO then
  // ends the record at 500.
  uint8_t ALL_FILESETS_PRESENT;
  char FILLER3[3];
  uint32_t PID;
  uint32_t DATA_BKNO;
};
static_assert(sizeof(backups_rec) == 500);
static_assert(offsetof(backups_rec, BACKUP_NO) == 0);
static_assert(offsetof(backups_rec, ATTEMPT_CNT) == 4);
static_assert(offsetof(backups_rec, NODE_NO) == 6);
static_assert(offsetof(backups_rec, START_TIME) == 8);
static_assert(offsetof(backups_rec, TAPE_NO) == 12);
static_assert(offsetof(backups_rec, JOB_NO) == 16);
static_assert(offsetof(backups_rec, FILESET_NO) == 20);
static_assert(offsetof(backups_rec, ELAPSED_TIME) == 24);
static_assert(offsetof(backups_rec, SERVER_NAME) == 28);
static_assert(offsetof(backups_rec, OPERATOR_NAME) == 60);
static_assert(offsetof(backups_rec, FILLER24) == 160);
static_assert(offsetof(backups_rec, PROPERTIES) == 184);
static_assert(offsetof(backups_rec, TOTAL_NETPATHS) == 188);
static_assert(offsetof(backups_rec, TOTAL_MEGS) == 192);
static_assert(offsetof(backups_rec, MULTIVOLUME) == 196);
static_assert(offsetof(backups_rec, SYNC_STATUS) == 198);
static_assert(offsetof(backups_rec, SYNC_RESV) == 199);
static_assert(offsetof(backups_rec, STATUS) == 200);
static_assert(offsetof(backups_rec, START_DIR_NO) == 204);
static_assert(offsetof(backups_rec, INCOMPLETE) == 208);
static_assert(offsetof(backups_rec, NOTBACKED) == 212);
static_assert(offsetof(backups_rec, TYPE) == 216);
static_assert(offsetof(backups_rec, VERIFY_AFTER) == 218);
static_assert(offsetof(backups_rec, IS_VERIFIED) == 219);
static_assert(offsetof(backups_rec, EXIT_CODE) == 220);
static_assert(offsetof(backups_rec, TOTAL_KILO) == 224);
static_assert(offsetof(backups_rec, BLOCKSIZE) == 228);
static_assert(offsetof(backups_rec, LCS_NO) == 230);
static_assert(offsetof(backups_rec, X_COMMAND_SHORT) == 232);
static_assert(offsetof(backups_rec, ALL_FILESETS_PRESENT) == 488);
static_assert(offsetof(backups_rec, FILLER3) == 489);
static_assert(offsetof(backups_rec, PID) == 492);
static_assert(offsetof(backups_rec, DATA_BKNO) == 496);

// Table 15 backup_msg: record of 88 bytes.
struct backup_msg_rec {
  uint32_t BACKUP_NO;
  // Four single bytes, 4 to 7, put the text on 8. lcs_msg_rec has members of the same names in
  // another arrangement, with MORE and STR_SIZE behind the text, so the two can't share code that
  // works by offset.
  uint8_t PART;
  uint8_t MORE;
  uint8_t STR_SIZE;
  uint8_t FILLER1;
  // The text has 80 bytes, so a length in the single byte STR_SIZE (at most 255) can be larger
  // than the field. A reader should limit it to the size of the member.
  char LOOKUP_STR[80];
};
static_assert(sizeof(backup_msg_rec) == 88);
static_assert(offsetof(backup_msg_rec, BACKUP_NO) == 0);
static_assert(offsetof(backup_msg_rec, PART) == 4);
static_assert(offsetof(backup_msg_rec, MORE) == 5);
static_assert(offsetof(backup_msg_rec, STR_SIZE) == 6);
static_assert(offsetof(backup_msg_rec, FILLER1) == 7);
static_assert(offsetof(backup_msg_rec, LOOKUP_STR) == 8);

// Table 16 lookups: record of 96 bytes.
struct lookups_rec {
  // As start-up gives this table no current record, the dump functions write nothing for it until
  // record_ptr has been set.
  uint32_t LOOKUP_TYPE;
  uint32_t LOOKUP_NO;
  // Same name and size as the text in backup_msg_rec and also at offset 8, but two 32-bit numbers
  // follow it here, so the record is 96 bytes long and not 88.
  char LOOKUP_STR[80];
  uint32_t MISC1;
  uint32_t MISC2;
};
static_assert(sizeof(lookups_rec) == 96);
static_assert(offsetof(lookups_rec, LOOKUP_TYPE) == 0);
static_assert(offsetof(lookups_rec, LOOKUP_NO) == 4);
static_assert(offsetof(lookups_rec, LOOKUP_STR) == 8);
static_assert(offsetof(lookups_rec, MISC1) == 88);
static_assert(offsetof(lookups_rec, MISC2) == 92);

// Table 17 nodes: record of 248 bytes.
struct nodes_rec {
  // The only record here that begins with text. The name's 32 bytes are followed by TYPE at 32,
  // and the key-like NODE_NO comes as late as 104.
  char NODE_NAME[32];
  uint16_t TYPE;
  uint16_t OS;
  uint32_t VENDOR;
  uint32_t STATUS;
  // Four entries of 8 bytes, 44 to 75; index 3 is the last. Writing to index 4 would overwrite
  // FIRST_BACKUP.
  last_backups_grp LAST_BACKUPS[4];
  first_backup_grp FIRST_BACKUP;
  // Ten 16-bit numbers, 84 to 103. In the other records DEVICE_NO is a single number, so code for
  // this one needs an index.
  uint16_t DEVICE_NO[10];
  uint16_t NODE_NO;
  uint16_t PRIORITY;
  uint32_t OPTIONS;
  last_restore_grp LAST_RESTORE;
  uint32_t FEATURES;
  uint32_t FSTATUS;
  uint32_t PROPERTIES;
  uint32_t BM_MEDIA_TEST_DATE;
  // Fills 136 to 247 and completes the record.
  char FILLER112[112];
};
static_assert(sizeof(nodes_rec) == 248);
static_assert(offsetof(nodes_rec, NODE_NAME) == 0);
static_assert(offsetof(nodes_rec, TYPE) == 32);
static_assert(offsetof(nodes_rec, OS) == 34);
static_assert(offsetof(nodes_rec, VENDOR) == 36);
static_assert(offsetof(nodes_rec, STATUS) == 40);
static_assert(offsetof(nodes_rec, LAST_BACKUPS) == 44);
static_assert(offsetof(nodes_rec, FIRST_BACKUP) == 76);
static_assert(offsetof(nodes_rec, DEVICE_NO) == 84);
static_assert(offsetof(nodes_rec, NODE_NO) == 104);
static_assert(offsetof(nodes_rec, PRIORITY) == 106);
static_assert(offsetof(nodes_rec, OPTIONS) == 108);
static_assert(offsetof(nodes_rec, LAST_RESTORE) == 112);
static_assert(offsetof(nodes_rec, FEATURES) == 120);
static_assert(offsetof(nodes_rec, FSTATUS) == 124);
static_assert(offsetof(nodes_rec, PROPERTIES) == 128);
static_assert(offsetof(nodes_rec, BM_MEDIA_TEST_DATE) == 132);
static_assert(offsetof(nodes_rec, FILLER112) == 136);

// Table 18 lcs: record of 656 bytes.
struct lcs_rec {
  uint16_t LCS_NO;
  // Two single bytes after the 16-bit LCS_NO complete the first four bytes, so START_TIME is
  // aligned at 4.
  uint8_t IS_ONLINE;
  uint8_t NOW_FLAG;
  uint32_t START_TIME;
  uint32_t SNOOZE_TIME;
  char COMMENT[80];
  primary_device_grp PRIMARY_DEVICE;
  secondary_device_grp SECONDARY_DEVICE;
  uint32_t STATUS;
  uint32_t LAST_JOB;
  uint32_t LAST_START_TIME;
  uint32_t LAST_END_TIME;
  uint32_t TOTAL_NETPATHS;
  uint32_t TOTAL_MEGS;
  uint32_t JOB_NO;
  // The two 2-byte groups together are as long as one 32-bit member, which keeps CMD_BEFORE at 132
  // and, after two texts of 80 bytes, EXCLUDE_TIMES at 292.
  failure_report_grp FAILURE_REPORT;
  backup_summary_grp BACKUP_SUMMARY;
  char CMD_BEFORE[80];
  char CMD_AFTER[80];
  // Ten 32-bit entries, 40 bytes from 292 to 331, with SERVER_NAME directly behind them.
  uint32_t EXCLUDE_TIMES[10];
  char SERVER_NAME[32];
  char LAST_MESSAGE[256];
  uint16_t NUM_RETRIES;
  uint16_t RETRIES_CNT;
  uint16_t TYPE;
  uint16_t WORKING_ELEMENT;
  weekly_summary_grp WEEKLY_SUMMARY;
  uint8_t LCS_PROPERTIES;
  // The odd length makes up for the single byte LCS_PROPERTIES at 630: 631 + 25 = 656.
  char FILLER25[25];
};
static_assert(sizeof(lcs_rec) == 656);
static_assert(offsetof(lcs_rec, LCS_NO) == 0);
static_assert(offsetof(lcs_rec, IS_ONLINE) == 2);
static_assert(offsetof(lcs_rec, NOW_FLAG) == 3);
static_assert(offsetof(lcs_rec, START_TIME) == 4);
static_assert(offsetof(lcs_rec, SNOOZE_TIME) == 8);
static_assert(offsetof(lcs_rec, COMMENT) == 12);
static_assert(offsetof(lcs_rec, PRIMARY_DEVICE) == 92);
static_assert(offsetof(lcs_rec, SECONDARY_DEVICE) == 96);
static_assert(offsetof(lcs_rec, STATUS) == 100);
static_assert(offsetof(lcs_rec, LAST_JOB) == 104);
static_assert(offsetof(lcs_rec, LAST_START_TIME) == 108);
static_assert(offsetof(lcs_rec, LAST_END_TIME) == 112);
static_assert(offsetof(lcs_rec, TOTAL_NETPATHS) == 116);
static_assert(offsetof(lcs_rec, TOTAL_MEGS) == 120);
static_assert(offsetof(lcs_rec, JOB_NO) == 124);
static_assert(offsetof(lcs_rec, FAILURE_REPORT) == 128);
static_assert(offsetof(lcs_rec, BACKUP_SUMMARY) == 130);
static_assert(offsetof(lcs_rec, CMD_BEFORE) == 132);
static_assert(offsetof(lcs_rec, CMD_AFTER) == 212);
static_assert(offsetof(lcs_rec, EXCLUDE_TIMES) == 292);
static_assert(offsetof(lcs_rec, SERVER_NAME) == 332);
static_assert(offsetof(lcs_rec, LAST_MESSAGE) == 364);
static_assert(offsetof(lcs_rec, NUM_RETRIES) == 620);
static_assert(offsetof(lcs_rec, RETRIES_CNT) == 622);
static_assert(offsetof(lcs_rec, TYPE) == 624);
static_assert(offsetof(lcs_rec, WORKING_ELEMENT) == 626);
static_assert(offsetof(lcs_rec, WEEKLY_SUMMARY) == 628);
static_assert(offsetof(lcs_rec, LCS_PROPERTIES) == 630);
static_assert(offsetof(lcs_rec, FILLER25) == 631);

// Table 19 lcs_msg: record of 96 bytes.
struct lcs_msg_rec {
  uint16_t LCS_NO;
  uint16_t ELEMENT_FREQ;
  uint8_t PART;
  // Fills 5 to 7, so that START_TIME is aligned at 8 and the text begins at 12.
  char FILLER3[3];
  uint32_t START_TIME;
  char LOOKUP_STR[80];
  uint8_t MORE;
  uint8_t STR_SIZE;
  // Ends the record at 96. The members before it add up to only 94 bytes, which the compiler would
  // otherwise round up with hidden padding.
  char FILLER2[2];
};
static_assert(sizeof(lcs_msg_rec) == 96);
static_assert(offsetof(lcs_msg_rec, LCS_NO) == 0);
static_assert(offsetof(lcs_msg_rec, ELEMENT_FREQ) == 2);
static_assert(offsetof(lcs_msg_rec, PART) == 4);
static_assert(offsetof(lcs_msg_rec, FILLER3) == 5);
static_assert(offsetof(lcs_msg_rec, START_TIME) == 8);
static_assert(offsetof(lcs_msg_rec, LOOKUP_STR) == 12);
static_assert(offsetof(lcs_msg_rec, MORE) == 92);
static_assert(offsetof(lcs_msg_rec, STR_SIZE) == 93);
static_assert(offsetof(lcs_msg_rec, FILLER2) == 94);

// Table 20 lcs_client: record of 684 bytes.
struct lcs_client_rec {
  uint16_t LCS_NO;
  uint16_t NODE_NO;
  uint16_t TYPE;
  uint16_t FREQ;
  uint16_t ELEMENT_FREQ;
  uint8_t SEQ_NO;
  // Begins at the odd offset 11, behind five 16-bit members and SEQ_NO. 11 + 256 = 267 is taken by
  // the single byte IS_ONLINE, and COMMENT starts at 268. Changing SEQ_NO or IS_ONLINE to a wider
  // type would shift the rest of the record.
  char PROFILE_PATH[256];
  uint8_t IS_ONLINE;
  char COMMENT[80];
  uint32_t STATUS;
  uint32_t LAST_JOB;
  uint32_t LAST_JOB_STATUS;
  uint32_t LAST_BACKUP;
  uint32_t LAST_VERIFY_JOB;
  uint32_t LAST_VERIFY_STATUS;
  uint32_t LAST_VERIFY_BACKUP;
  char LAST_MESSAGE[256];
  uint16_t NUM_RETRIES;
  uint16_t RETRIES_CNT;
  uint32_t LAST_QUEUED_TIME;
  uint8_t USE_JUKE;
  uint8_t VERIFY_AFTER;
  // PRIORITY could start at 642 by its alignment alone; these two bytes hold it at the fixed
  // offset 644.
  char FILLER2[2];
  uint16_t PRIORITY;
  uint16_t SUB_TYPE;
  // Brings the record from 648 to 684.
  char FILLER36[36];
};
static_assert(sizeof(lcs_client_rec) == 684);
static_assert(offsetof(lcs_client_rec, LCS_NO) == 0);
static_assert(offsetof(lcs_client_rec, NODE_NO) == 2);
static_assert(offsetof(lcs_client_rec, TYPE) == 4);
static_assert(offsetof(lcs_client_rec, FREQ) == 6);
static_assert(offsetof(lcs_client_rec, ELEMENT_FREQ) == 8);
static_assert(offsetof(lcs_client_rec, SEQ_NO) == 10);
static_assert(offsetof(lcs_client_rec, PROFILE_PATH) == 11);
static_assert(offsetof(lcs_client_rec, IS_ONLINE) == 267);
static_assert(offsetof(lcs_client_rec, COMMENT) == 268);
static_assert(offsetof(lcs_client_rec, STATUS) == 348);
static_assert(offsetof(lcs_client_rec, LAST_JOB) == 352);
static_assert(offsetof(lcs_client_rec, LAST_JOB_STATUS) == 356);
static_assert(offsetof(lcs_client_rec, LAST_BACKUP) == 360);
static_assert(offsetof(lcs_client_rec, LAST_VERIFY_JOB) == 364);
static_assert(offsetof(lcs_client_rec, LAST_VERIFY_STATUS) == 368);
static_assert(offsetof(lcs_client_rec, LAST_VERIFY_BACKUP) == 372);
static_assert(offsetof(lcs_client_rec, LAST_MESSAGE) == 376);
static_assert(offsetof(lcs_client_rec, NUM_RETRIES) == 632);
static_assert(offsetof(lcs_client_rec, RETRIES_CNT) == 634);
static_assert(offsetof(lcs_client_rec, LAST_QUEUED_TIME) == 636);
static_assert(offsetof(lcs_client_rec, USE_JUKE) == 640);
static_assert(offsetof(lcs_client_rec, VERIFY_AFTER) == 641);
static_assert(offsetof(lcs_client_rec, FILLER2) == 642);
static_assert(offsetof(lcs_client_rec, PRIORITY) == 644);
static_assert(offsetof(lcs_client_rec, SUB_TYPE) == 646);
static_assert(offsetof(lcs_client_rec, FILLER36) == 648);

// Table 21 lcs_hist: record of 116 bytes.
struct lcs_hist_rec {
  uint16_t LCS_NO;
  uint16_t TIME_HIGH;
  uint32_t START_TIME;
  uint16_t NODE_NO;
  // NODE_NO ends at 10, and JOB_NO needs a multiple of 4; these two bytes move it to 12.
  char FILLER2[2];
  uint32_t JOB_NO;
  uint32_t LAST_VERIFY_JOB;
  uint32_t BACKUP_NO;
  uint32_t LAST_VERIFY_BACKUP;
  uint32_t STATUS;
  // VERIFY_AFTER, the filler byte and the 16-bit TYPE fill 32 to 35, and the comment then runs
  // from 36 to the end of the record at 116.
  uint8_t VERIFY_AFTER;
  uint8_t FILLER1;
  uint16_t TYPE;
  char COMMENT[80];
};
static_assert(sizeof(lcs_hist_rec) == 116);
static_assert(offsetof(lcs_hist_rec, LCS_NO) == 0);
static_assert(offsetof(lcs_hist_rec, TIME_HIGH) == 2);
static_assert(offsetof(lcs_hist_rec, START_TIME) == 4);
static_assert(offsetof(lcs_hist_rec, NODE_NO) == 8);
static_assert(offsetof(lcs_hist_rec, FILLER2) == 10);
static_assert(offsetof(lcs_hist_rec, JOB_NO) == 12);
static_assert(offsetof(lcs_hist_rec, LAST_VERIFY_JOB) == 16);
static_assert(offsetof(lcs_hist_rec, BACKUP_NO) == 20);
static_assert(offsetof(lcs_hist_rec, LAST_VERIFY_BACKUP) == 24);
static_assert(offsetof(lcs_hist_rec, STATUS) == 28);
static_assert(offsetof(lcs_hist_rec, VERIFY_AFTER) == 32);
static_assert(offsetof(lcs_hist_rec, FILLER1) == 33);
static_assert(offsetof(lcs_hist_rec, TYPE) == 34);
static_assert(offsetof(lcs_hist_rec, COMMENT) == 36);
// clang-format on

// The record buffers, exported under the tables' names. Start-up makes each
// its table's current record (record_ptr), except lookups'.
extern netpaths_rec netpaths;
// These are plain global names such as detail, slots and jobs: a local variable or parameter of
// the same name hides the buffer without an error. There is one buffer per table for the whole
// program, so filling it replaces the record that was there, and a caller that still needs the old
// one has to copy it first.
extern filesets_rec filesets;
extern detail_rec detail;
extern f_master_old_rec f_master_old;
extern f_master_rec f_master;
extern d_master_rec d_master;
extern slots_rec slots;
extern tapes_rec tapes;
extern devices_rec devices;
extern jobs_rec jobs;
extern pids_rec pids;
extern library_rec library;
extern sql_backups_rec sql_backups;
extern backups_rec backups;
extern backup_msg_rec backup_msg;
extern lookups_rec lookups;
extern nodes_rec nodes;
extern lcs_rec lcs;
extern lcs_msg_rec lcs_msg;
extern lcs_client_rec lcs_client;
extern lcs_hist_rec lcs_hist;
