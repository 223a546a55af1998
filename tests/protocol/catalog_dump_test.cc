// Catalog field texts and the record and key dumps, compared as whole texts.
#include "protocol/catalog_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "protocol/catalog_tables.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::LogCapture;

// Fills the catalog's global record buffers with chosen values, runs the text and dump functions
// over them, and compares the result with text written out in the tests. Single values come back
// through the fixture's Text() helper; the record, key and field dumps go to the log, where
// LogCapture collects them. Because the buffers outlive a test, SetUp and TearDown both clear them
// with ic_init_tables(), so a field that a test does not set reads as zero. SetUp also fixes the
// time zone to UTC, as the expected calendar times hold only there.
class CatalogDump : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // An unset TZ and an empty one mean different things to the C library, so the flag records
    // which it was and TearDown can restore either.
    had_tz_ = tz != nullptr;
    // Copied before setenv() below, which may invalidate the pointer that getenv() returned.
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    ic_init_tables();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps its own copy of the zone; without this call it could go on using UTC
    // after the variable is restored.
    tzset();
    ic_init_tables();
  }

  // The preset "keep" comes back when the call succeeds without writing, which tells that case
  // from an empty text. A nonzero result becomes "error". The size is only what the callee is
  // told, so it must not exceed the 512 bytes of the buffer.
  static std::string Text(int table, int field, int repetition = 1, size_t size = 256) {
    char out[512];
    strcpy(out, "keep");
    int r = ic_field_text(table, field, repetition, out, size);
    return r == 0 ? std::string(out) : "error";
  }

  // A nodes record with a value of every kind it holds.
  static void FillNodes() {
    strcpy(nodes.NODE_NAME, "alpha");
    nodes.TYPE = 3;
    nodes.OS = 0xffff;
    nodes.VENDOR = 0xffffffff;
    nodes.STATUS = 1;
    // The start times cover the forms a time can take: 0 is "not initialized", 3660 is 61 minutes
    // and prints as 01:01, 86400 is the largest value here shown as hour:min (24:00), and
    // 1000000000 prints as a calendar date.
    nodes.LAST_BACKUPS[0] = {0, 11};
    nodes.LAST_BACKUPS[1] = {3660, 12};
    nodes.LAST_BACKUPS[2] = {86400, 13};
    nodes.LAST_BACKUPS[3] = {1000000000, 14};
    nodes.FIRST_BACKUP = {0xffffffff, 15};  // after 2038: must not turn negative
    // Each element holds its own repetition number, counted from 1, so the dump shows the order in
    // which it walks the array.
    for (int i = 0; i < 10; ++i) nodes.DEVICE_NO[i] = static_cast<uint16_t>(i + 1);
    nodes.NODE_NO = 42;
    nodes.PRIORITY = 0;
    nodes.OPTIONS = 0;
    // Less than a minute: the seconds are dropped and 00:00 is printed, not the text for an unset
    // time.
    nodes.LAST_RESTORE = {59, 0};
    // One second past 86400, so this prints as a date, 00:00:01 on 2 January 1970.
    nodes.BM_MEDIA_TEST_DATE = 86401;
    // Nonzero filler bytes, so that the dumps have something to leave out.
    memset(nodes.FILLER112, 'f', sizeof nodes.FILLER112);
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(CatalogDump, FieldTextPerType) {
  memcpy(netpaths.ATTRIBUTES, "\x01\xab\x00\x10", 4);
  // Bytes print in hexadecimal without leading zeros, each followed by a space, and the zero byte
  // does not end the list.
  EXPECT_EQ(Text(TBL_NETPATHS, ICF_ATTRIBUTES), "1 ab 0 10 ");
  f_master_old.MORE = 2;
  EXPECT_EQ(Text(TBL_F_MASTER_OLD, ICF_MORE), "yes");
  f_master_old.MORE = 0;
  EXPECT_EQ(Text(TBL_F_MASTER_OLD, ICF_MORE), "no");
  f_master_old.PART = 200;
  EXPECT_EQ(Text(TBL_F_MASTER_OLD, ICF_PART), "200");
  f_master_old.FILE_NO = 4294967295u;
  EXPECT_EQ(Text(TBL_F_MASTER_OLD, ICF_FILE_NO), "4294967295");
  tapes.JUKE_SLOT = -1;  // L: shown unsigned, as on the 32-bit original
  EXPECT_EQ(Text(TBL_TAPES, ICF_JUKE_SLOT), "4294967295");
  tapes.EXPIRATION_DATE = 0x80000000u;
  EXPECT_EQ(Text(TBL_TAPES, ICF_EXPIRATION_DATE), "2147483648");
  tapes.MEDIA_POOL = -2;  // S: sign-extended, 32 bits wide
  EXPECT_EQ(Text(TBL_TAPES, ICF_MEDIA_POOL), "4294967294");
  tapes.SOFT_ERRORS = 300;
  EXPECT_EQ(Text(TBL_TAPES, ICF_SOFT_ERRORS), "300");
  tapes.MAGAZINE_NO = 65535;
  EXPECT_EQ(Text(TBL_TAPES, ICF_MAGAZINE_NO), "65535");
  strcpy(tapes.LABEL, "L01");
  EXPECT_EQ(Text(TBL_TAPES, ICF_LABEL), "`L01'");
  // A size of 4 leaves room for three characters and the terminator, so the opening quote counts
  // and the closing one is cut off.
  EXPECT_EQ(Text(TBL_TAPES, ICF_LABEL, 1, 4), "`L0");
  // A text without a terminator ends with its field.
  memset(tapes.LABEL, 'A', sizeof tapes.LABEL);
  EXPECT_EQ(Text(TBL_TAPES, ICF_LABEL), "`" + std::string(80, 'A') + "'");
  // FILLER: the destination is left as it is.
  EXPECT_EQ(Text(TBL_TAPES, ICF_FILLER3), "keep");
  // Repetitions.
  nodes.DEVICE_NO[9] = 77;
  // Repetitions count from 1, so number 10 is DEVICE_NO[9].
  EXPECT_EQ(Text(TBL_NODES, ICF_DEVICE_NO, 10), "77");
  // Refused: a group, a field of another table, a repetition too far, no
  // current record, no destination.
  EXPECT_EQ(Text(TBL_NODES, ICF_LAST_BACKUPS), "error");
  EXPECT_EQ(Text(TBL_NODES, ICF_JOB_NO), "error");
  EXPECT_EQ(Text(TBL_NODES, ICF_DEVICE_NO, 11), "error");
  EXPECT_EQ(Text(TBL_LOOKUPS, ICF_MISC1), "error");
  EXPECT_EQ(ic_field_text(TBL_NODES, ICF_NODE_NO, 1, nullptr, 10), -1);
}

TEST_F(CatalogDump, RecordDumpOfFMasterOld) {
  f_master_old.FILE_NO = 7;
  f_master_old.PART = 2;
  f_master_old.MORE = 1;
  // Fills all 18 bytes; the dump must stop at the zero after "abc" and show none of the z's.
  memcpy(f_master_old.FNAME18, "abc\0zzzzzzzzzzzzzz", 18);
  LogCapture log(0);
  idump_rec(TBL_F_MASTER_OLD);
  // Names are padded with dots to 18 characters before the colon.
  EXPECT_EQ(log.Messages(),
            "----------------------------------\n"
            "Record dump of f_master_old\n"
            "----------------------------------\n"
            "FILE_NO...........: 7\n"
            "PART..............: 2\n"
            "MORE..............: yes\n"
            "FNAME18...........: abc\n"
            "----------------------------------\n");
}

TEST_F(CatalogDump, RecordDumpOfNodes) {
  FillNodes();
  LogCapture log(0);
  idump_rec(TBL_NODES);
  // Repetitions are listed from last to first, hence backup 14 down to 11 and device 10 down to 1.
  // The indent of a group member counts towards the 18 characters of the name column.
  EXPECT_EQ(log.Messages(),
            "----------------------------------\n"
            "Record dump of nodes\n"
            "----------------------------------\n"
            "NODE_NAME.........: alpha\n"
            "TYPE..............: 3\n"
            "OS................: 65535\n"
            "VENDOR............: 4294967295\n"
            "STATUS............: 1\n"
            "LAST_BACKUPS......: \n"
            "  START_TIME......: Sun Sep  9 01:46:40 2001\n"
            "  BACKUP_NO.......: 14\n"
            "LAST_BACKUPS......: \n"
            "  START_TIME......: 24:00 (hour:min)\n"
            "  BACKUP_NO.......: 13\n"
            "LAST_BACKUPS......: \n"
            "  START_TIME......: 01:01 (hour:min)\n"
            "  BACKUP_NO.......: 12\n"
            "LAST_BACKUPS......: \n"
            "  START_TIME......: Time not initialized\n"
            "  BACKUP_NO.......: 11\n"
            "FIRST_BACKUP......: \n"
            "  START_TIME......: Sun Feb  7 06:28:15 2106\n"
            "  BACKUP_NO.......: 15\n"
            "DEVICE_NO.........: 10\n"
            "DEVICE_NO.........: 9\n"
            "DEVICE_NO.........: 8\n"
            "DEVICE_NO.........: 7\n"
            "DEVICE_NO.........: 6\n"
            "DEVICE_NO.........: 5\n"
            "DEVICE_NO.........: 4\n"
            "DEVICE_NO.........: 3\n"
            "DEVICE_NO.........: 2\n"
            "DEVICE_NO.........: 1\n"
            "NODE_NO...........: 42\n"
            "PRIORITY..........: 0\n"
            "OPTIONS...........: 0\n"
            "LAST_RESTORE......: \n"
            "  START_TIME......: 00:00 (hour:min)\n"
            "  BACKUP_NO.......: 0\n"
            "FEATURES..........: 0\n"
            "FSTATUS...........: 0\n"
            "PROPERTIES........: 0\n"
            "BM_MEDIA_TEST_DATE: Fri Jan  2 00:00:01 1970\n"
            "----------------------------------\n");
}

TEST_F(CatalogDump, OtherTypesInTheDump) {
  memcpy(netpaths.ATTRIBUTES, "\x01\xab\x00\x10", 4);
  tapes.MEDIA_POOL = -1;
  tapes.JUKE_SLOT = -5;
  memset(tapes.LABEL, 'L', sizeof tapes.LABEL);  // no terminator
  LogCapture log(0);
  idump_rec(TBL_NETPATHS);
  std::string text = log.Messages();
  // The record dump puts 0x before each byte, unlike ic_field_text().
  EXPECT_NE(text.find("ATTRIBUTES........: 0x1 0xab 0x0 0x10 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("LINK_NETPATH......: \n  DIR_NO..........: 0\n  FILE_NO.........: 0\n"),
            std::string::npos);
  idump_rec(TBL_TAPES);
  // Reading the messages does not empty the capture, so the text now holds both dumps and the
  // FILLER check at the end covers both.
  text = log.Messages();
  EXPECT_NE(text.find("MEDIA_POOL........: 4294967295\n"), std::string::npos) << text;
  EXPECT_NE(text.find("JUKE_SLOT.........: 4294967291\n"), std::string::npos);
  EXPECT_NE(text.find("LABEL.............: " + std::string(80, 'L') + "\n"), std::string::npos);
  // Longer names than the dots' width are shown whole.
  EXPECT_NE(text.find("TOTAL_UNCOMPRESSED_DATA: 0\n"), std::string::npos);
  EXPECT_EQ(text.find("FILLER"), std::string::npos);
}

TEST_F(CatalogDump, PrintRec) {
  f_master_old.FILE_NO = 7;
  f_master_old.PART = 2;
  f_master_old.MORE = 1;
  strcpy(f_master_old.FNAME18, "abc");
  LogCapture log(0);
  ic_print_rec(TBL_F_MASTER_OLD);
  EXPECT_EQ(log.Messages(),
            "----------------------------------\n"
            "Record dump of f_master_old\n"
            "----------------------------------\n"
            "FILE_NO=7\n"
            "PART=2\n"
            "MORE=yes\n"
            "FNAME18=abc\n"
            "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\n");
}

TEST_F(CatalogDump, PrintRecLine) {
  f_master_old.FILE_NO = 7;
  f_master_old.PART = 2;
  f_master_old.MORE = 1;
  strcpy(f_master_old.FNAME18, "abc");
  FillNodes();
  LogCapture log(0);
  ic_print_rec_line(TBL_F_MASTER_OLD, ',');
  // The separator follows the last field too, and MORE appears as its number here, not as "yes".
  EXPECT_EQ(log.Messages(), "FILE_NO=7,PART=2,MORE=1,FNAME18=abc,\n");
  ic_print_rec_line(TBL_NODES, '|');
  std::string text = log.Messages();
  // Times in hexadecimal, groups member by member on the same line.
  EXPECT_NE(text.find("STATUS=1|LAST_BACKUPS=START_TIME=3b9aca00|BACKUP_NO=14|"
                      "LAST_BACKUPS=START_TIME=15180|BACKUP_NO=13|"),
            std::string::npos)
      << text;
  // 86401 is 15181 in hexadecimal.
  EXPECT_NE(text.find("PROPERTIES=0|BM_MEDIA_TEST_DATE=15181|\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("FILLER"), std::string::npos);
}

TEST_F(CatalogDump, PrintRecWithGroups) {
  FillNodes();
  LogCapture log(0);
  ic_print_rec(TBL_NODES);
  std::string text = log.Messages();
  EXPECT_NE(text.find("FIRST_BACKUP=\n  START_TIME: Sun Feb  7 06:28:15 2106\n  BACKUP_NO: 15\n"),
            std::string::npos)
      << text;
}

TEST_F(CatalogDump, DumpKeys) {
  f_master_old.FILE_NO = 7;
  f_master_old.PART = 2;
  strcpy(f_master_old.FNAME18, "abc");
  LogCapture log(0);
  ic_dump_keys(TBL_F_MASTER_OLD);
  // MORE belongs to no key and so does not appear.
  EXPECT_EQ(log.Messages(),
            "----------------------------------\n"
            "File: f_master_old\n"
            "----------------------------------\n"
            "  Key: 0\n"
            "FILE_NO=7\n"
            "PART=2\n"
            "----------------------------------\n"
            "  Key: 1\n"
            "FNAME18=abc\n"
            "----------------------------------\n"
            "\n");
}

TEST_F(CatalogDump, DumpKeysSkipsFillers) {
  lcs_hist.LCS_NO = 3;
  lcs_hist.START_TIME = 0;
  LogCapture log(0);
  ic_dump_keys(TBL_LCS_HIST);
  std::string text = log.Messages();
  // The expected text runs unbroken from the key number to the first dash of the next rule, so a
  // filler line anywhere in key 0 would break the match.
  EXPECT_NE(
      text.find("  Key: 0\nLCS_NO=3\nTIME_HIGH=0\nSTART_TIME=Time not initialized\nNODE_NO=0\n"
                "JOB_NO=0\n-"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  Key: 2\nBACKUP_NO=0\n"), std::string::npos);
}

TEST_F(CatalogDump, SingleFieldsAndNothingWithoutRecord) {
  jobs.JOB_NO = 5;
  LogCapture log(0);
  ic_print_field(TBL_JOBS, ICF_JOB_NO, 1, ';', " -> ");
  ic_print_field_eq(TBL_JOBS, ICF_FILLER4, 1);
  ic_print_field_eq(TBL_JOBS, ICF_LCS_NO, 2);  // no such repetition
  EXPECT_EQ(log.Messages(), "JOB_NO -> 5;");
  // lookups has no current record after ic_init_tables(), and 0 and 22 lie just outside the table
  // numbers 1 to 21.
  idump_rec(TBL_LOOKUPS);
  ic_print_rec(0);
  ic_dump_keys(22);
  EXPECT_EQ(log.Messages(), "JOB_NO -> 5;");
}

}  // namespace
