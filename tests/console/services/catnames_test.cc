// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// The pure parts of the catalog services: value names (also into buffers
// shorter than the word), task classification, the status change word and
// status texts, durations, node names, exit texts, the list helpers, the
// growing report text and the views of history rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/services/catnames.h"
#include "console/services/lcshist.h"
#include "console/services/other.h"
#include "console/services/ustatus.h"
#include "runtime/platform.h"

namespace {

using NameFn = int (*)(uint32_t, char*, int);

// A status or type value and the full word expected for it. CheckTable also tests the word cut by
// one character, so it must not be empty.
struct NameCase {
  uint32_t value;
  const char* word;
};

// Calls the name function with a heap buffer of exactly `size` bytes, so that
// AddressSanitizer sees a write past it.
std::string NameInto(NameFn fn, uint32_t value, int size) {
  auto buffer = std::make_unique<char[]>(static_cast<size_t>(size));
  // The filler makes a missing terminator visible: the X bytes would then show up in the returned
  // string.
  memset(buffer.get(), 'X', static_cast<size_t>(size));
  EXPECT_EQ(fn(value, buffer.get(), size), 0);
  // strnlen keeps the read inside the buffer even if the name function left it unterminated.
  return std::string(buffer.get(), strnlen(buffer.get(), static_cast<size_t>(size)));
}

void CheckTable(NameFn fn, const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    EXPECT_EQ(NameInto(fn, c.value, 64), c.word) << std::hex << c.value;
    // One byte short of the word and its terminator: cut, still terminated.
    const int size = static_cast<int>(strlen(c.word));
    // A buffer of strlen(word) bytes holds all but the last character plus the terminator: "FULL"
    // with size 4 must come back as "FUL".
    EXPECT_EQ(NameInto(fn, c.value, size), std::string(c.word, static_cast<size_t>(size - 1))) << c.word;
  }
}

// Adapts a function that takes its type as an int to the NameFn signature, so that CheckTable can
// call it through the same pointer type.
int LongName(uint32_t type, char* buffer, int size) {
  return GetBackupTypeLongName(static_cast<int>(type), buffer, size);
}

TEST(CatalogNames, TapeStatus) {
  // Values with two bits set pin which word wins: 0x80 | 0x4 is FULL and not APPENDABLE, and 0x10
  // | 0x80 is TAPE RETIRED and not FULL. A value without a word of its own, such as 0x800, gives
  // "Undecided?".
  CheckTable(GetTapeStatusName, {{0x10 | 0x80, "TAPE RETIRED"},
                                 {0x40 | 0x1, "INVALID TAPE"},
                                 {0x80 | 0x4, "FULL"},
                                 {0x1, "NEW TAPE"},
                                 {0x2, "RECYCLEABLE"},
                                 {0x4 | 0x8, "APPENDABLE"},
                                 {0x8, "LABELED"},
                                 {0x20 | 0x100, "OVERWRITE PROTECTION ENFORCED"},
                                 {0x100, "IN JUKEBOX"},
                                 {0x200, "IN JUKE SLOT"},
                                 {0x400, "HAS HAD READ ERRORS"},
                                 {0x1000, "HAS HAD WRITE ERRORS"},
                                 {0x2000, "A FILE TYPE"},
                                 {0, "Undecided?"},
                                 {0x800, "Undecided?"}});
}

TEST(CatalogNames, BackupTypes) {
  // These are codes and not flags: 1 is Master while 3 is Incremental. Two codes may share a word,
  // as 128 and 512 do.
  CheckTable(GetBackupTypeName, {{1, "Master"},
                                 {3, "Incremental"},
                                 {0x10001, "Master"},  // only the low 16 bits count
                                 {80, "IntegratedBMrestore"},
                                 {128, "Verify"},
                                 {512, "Verify"},
                                 {256, "Listing"},
                                 {1024, "ZoraDevav"},
                                 {2064, "ArchRestore"},
                                 {4101, "XenFull"},
                                 {8, "Backup"},
                                 {32, "Restore"},
                                 {0x2000, "Undecided?"}});
}

TEST(CatalogNames, TaskStatus) {
  // Leading blanks and asterisks belong to the expected words. Combined bits again pin precedence:
  // 0x400 alone is COMPLETE, but 0x600 is still ACTIVE.
  const std::vector<NameCase> cases = {
      {0x10600, "*ON HOLD*"},   {0, "QUEUED"},           {0x300, "CONNECTING"},
      {0x202, " *ACTIVE*"},     {0x201, "POSITIONING"},  {0x204, "DB. UPDATING"},
      {0x280, "CHANGE VOL."},   {0x600, "ACTIVE"},       {0x8400, "CANCELLED"},
      {0x400, "COMPLETE"},      {0x1400, " FAILED"},     {0x4C00, "SUCCESS*"},
      {0xC00, "SUCCESSFUL"},    {0x10, "PROCESS TERMINATED"}, {0x2000, "INCOMPLETE"},
      {0x40, "UNKNOWN/Cancelled"}};
  // One table runs through both functions, so a word changed in only one of them fails here.
  CheckTable(GetJobStatusName, cases);
  CheckTable(GetTaskStatusName, cases);
}

TEST(CatalogNames, LongTypeNamesAndActivity) {
  // 0 and 32 lie outside the named types and fall back to "Type-" with the decimal number.
  CheckTable(LongName, {{1, "Master"},
                        {4, "Bare Metal"},
                        {12, "SQL Server Transaction Logs"},
                        {17, "Incremental"},
                        {31, "Xen Full"},
                        {0, "Type-0"},
                        {32, "Type-32"}});
  // Activity bits without a name are shown as a zero followed by the hex digits. 0x4000 alone
  // reads Busy, but together with 0x1000 it reads as Reading data.
  CheckTable(GetDeviceActivityName, {{0, "Idle"},
                                     {256, "Idle"},
                                     {0x800 | 0x2000, "Positioning"},
                                     {0x2000, "Writing data"},
                                     {0x1000 | 0x4000, "Reading data"},
                                     {0x400000, "Put Tape Label"},
                                     {0x2000000, "Not responding"},
                                     {0x4000, "Busy"},
                                     {0x20, "Status 020"},
                                     {0x10000, "Status 010000"}});
  // No buffer, or no room at all: nothing is written.
  EXPECT_EQ(GetJobStatusName(0, nullptr, 10), 0);
  char one = 'X';
  EXPECT_EQ(GetJobStatusName(0, &one, 0), 0);
  EXPECT_EQ(one, 'X');
  // A size of 1 leaves room for the terminator only, whereas the size of 0 above must leave the
  // byte untouched.
  EXPECT_EQ(GetJobStatusName(0, &one, 1), 0);
  EXPECT_EQ(one, '\0');
}

TEST(CatalogNames, TaskFamiliesAndStatusTests) {
  jobs_rec task{};
  struct {
    const char* command;
    int backup, restore, verify;
  } cases[] = {{"cbf - 20", 1, 0, 0},  {"Mcbf - 20", 1, 0, 0}, {"xbf - 20", 0, 1, 0},
               {"TTbf - 20", 0, 0, 1}, {"tbf - 20", 0, 0, 0},  {"", 0, 0, 0}};
  // Letter case matters in the command's first word: "TTbf" is a verify task, but "tbf" belongs to
  // none of the three families.
  for (const auto& c : cases) {
    snprintf(task.X_COMMAND, sizeof task.X_COMMAND, "%s", c.command);
    EXPECT_EQ(IsBackupJob(&task), c.backup) << c.command;
    EXPECT_EQ(IsRestoreJob(&task), c.restore) << c.command;
    EXPECT_EQ(IsVerifyJob(&task), c.verify) << c.command;
  }
  // A command line that fills its field without a terminator is read within it.
  memset(task.X_COMMAND, 'c', sizeof task.X_COMMAND);
  EXPECT_EQ(IsBackupJob(&task), 1);
  EXPECT_EQ(IsBackupJob(nullptr), 0);

  // 0 means the test passed and -1 that it did not. With 15 as the first argument, 0x800 alone is
  // not enough but 0x4800 is; with 0, 0x800 suffices.
  EXPECT_EQ(TestStatusBits(15, 0x4800), 0);
  EXPECT_EQ(TestStatusBits(15, 0x800), -1);
  EXPECT_EQ(TestStatusBits(0, 0x800), 0);
  EXPECT_EQ(TestStatusBits(0, 0x1000), -1);
  EXPECT_EQ(TestStatusBits(3, 0), -1);
  EXPECT_EQ(region_size, 3000);
  // SetRegionSize returns the previous value, so the second call both checks that 10 was stored
  // and puts 3000 back for tests that run later.
  EXPECT_EQ(SetRegionSize(10), 3000);
  EXPECT_EQ(SetRegionSize(3000), 10);
}

TEST(CatalogNames, WindowsCodesAreWindowsRowsOfTheTable) {
  int windows = 0;
  // The table ends at the row whose code is 0, so that code cannot be used for a real entry.
  for (const Nt_type* row = Nt_types; row->code != 0; ++row) {
    const std::string name = row->name;
    // The expected answer is derived from the row's name, so a row added to the table is checked
    // without editing this loop.
    const bool looks = name.rfind("W", 0) == 0 || name.rfind("NT", 0) == 0 || name == "VISTA";
    EXPECT_EQ(IsWindowsNtType(row->code), looks ? 1 : 0) << name;
    windows += IsWindowsNtType(row->code);
  }
  // The fixed total catches rows added or removed in step with the function, which the per-row
  // check would accept. Adding a Windows row means raising this number.
  EXPECT_EQ(windows, 16);
  EXPECT_EQ(IsWindowsNtType(0), 0);
}

TEST(StatusWords, ChangeWord) {
  // The top two bits of the change word choose the operation on the rest. 0x80000004 sets bits:
  // 0x200 becomes 0x204. 0x40000200 clears them: 0x204 becomes 0x4. With neither bit, the word
  // replaces the stored status. With both, as in 0xC0000001, the bit ends up set whether or not it
  // was before.
  struct {
    uint32_t stored, change, result;
  } cases[] = {{0x200, 0x80000004, 0x204}, {0x204, 0x40000200, 0x4},      {0x204, 0x00000800, 0x800},
               {0x0, 0xC0000001, 0x1},     {0x1, 0xC0000001, 0x1},        {0x10204, 0x40010000, 0x204},
               {0x204, 0x3FFFFFFF, 0x3FFFFFFF}, {0xFFFFFFFF, 0x40000000, 0xFFFFFFFF}};
  for (const auto& c : cases)
    EXPECT_EQ(ApplyStatusChange(c.stored, c.change), c.result) << std::hex << c.stored << " " << c.change;
}

TEST(StatusWords, BitNames) {
  // Only a status of exactly 0 reads QUEUED; bits above 0x3FFFF have no name, so a word made of
  // those alone gives an empty string.
  EXPECT_STREQ(JobStatusBitNames(0), "QUEUED");
  EXPECT_STREQ(JobStatusBitNames(0x300), "REQ_SENT IN_PROGRESS");
  // The separating blank comes before a name, so a text that does not begin with REQ_SENT starts
  // with a space.
  EXPECT_STREQ(JobStatusBitNames(0x800), " SUCCESS");
  EXPECT_STREQ(JobStatusBitNames(0xFFFC0000), "");
  EXPECT_STREQ(JobStatusBitNames(0x40000 | 0x20000 | 0x1), " TAPE_POSITIONING TASKER_FINAL");
  // 0x3FFFF sets 18 bits and expects 18 names. Their order is not the numeric one: REQ_SENT and
  // IN_PROGRESS, together 0x300, come before the names of the low bits.
  EXPECT_STREQ(JobStatusBitNames(0x3FFFF),
               "REQ_SENT IN_PROGRESS TAPE_POSITIONING DATA_TRANSFER DB_UPDATING VOL_CHANGE COMPLETE "
               "INCOMPLETE SUCCESS FAILED WARNINGS CANCELLED CANCELLED_SENT PROCESS_TERMINATED "
               "SUMMARY_RECVD JOB_FINAL HOLD_JOB TASKER_FINAL");
}

TEST(OtherHelpers, FormatDuration) {
  // At most two units are shown: 90061 seconds is 1 day, 1 hour, 1 minute and 1 second, but the
  // text stops after the hour. The trailing blank after a larger unit is part of the result. Zero
  // hours or minutes are skipped, so 86460 gives a day and a minute.
  struct {
    const char* prefix;
    long seconds;
    const char* text;
  } cases[] = {{nullptr, 0, "0 seconds"},           {nullptr, 1, "1 second"},
               {nullptr, 61, "1 minute 1 second"},  {nullptr, 3600, "1 hour 0 seconds"},
               {nullptr, 3661, "1 hour 1 minute "}, {nullptr, 90061, "1 day 1 hour "},
               {nullptr, 172800, "2 days 0 seconds"}, {nullptr, 86460, "1 day 1 minute "},
               {"Elapsed: ", 59, "Elapsed: 59 seconds"}};
  for (const auto& c : cases) {
    char out[64];
    FormatDuration(c.prefix, c.seconds, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.seconds;
  }
  // Cut to the buffer; a prefix that does not fit is left out.
  auto small = std::make_unique<char[]>(6);
  // Six bytes hold five characters and the terminator, so "1 hour 1 minute " is cut to "1 hou".
  FormatDuration(nullptr, 3661, small.get(), 6);
  EXPECT_STREQ(small.get(), "1 hou");
  FormatDuration("0123456789", 5, small.get(), 6);
  EXPECT_STREQ(small.get(), "5 sec");
  // Passes simply by returning: a null output buffer must not be written to.
  FormatDuration(nullptr, 5, nullptr, 6);
}

TEST(OtherHelpers, StripNodeDomainAndExitTexts) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"host.example.com", "host"}, {"a.b.c", "a.b"},     {"host.company.net", "hostpany"},
               {"plain", "plain"},           {"x.com", "x"},       {"", ""}};
  for (const auto& c : cases) {
    // The name is shortened in place, so each case is copied into a writable array first.
    char name[64];
    snprintf(name, sizeof name, "%s", c.in);
    StripNodeDomain(name);
    EXPECT_STREQ(name, c.out) << c.in;
  }
  char text[64];
  EXPECT_EQ(GetJobExitText(50, 0x800, text, sizeof text), 0);
  EXPECT_STREQ(text, "SUCCESS* (SEE WARNINGS)");
  // 15 needs the same status as in the TestStatusBits test: 0x4800 gives the success text and
  // 0x800 alone does not.
  GetJobExitText(15, 0x4800, text, sizeof text);
  EXPECT_STREQ(text, "SUCCESS* (SEE WARNINGS)");
  GetJobExitText(15, 0x800, text, sizeof text);
  // Only the absence of the success text is checked, so the wording of the other texts can change
  // freely.
  EXPECT_STRNE(text, "SUCCESS* (SEE WARNINGS)");
  GetJobExitText(50, 0x1000, text, sizeof text);
  EXPECT_STRNE(text, "SUCCESS* (SEE WARNINGS)");
  // A code without a text of its own is reported with its number, so the caller still sees it.
  GetJobExitText(9999, 0, text, sizeof text);
  EXPECT_STREQ(text, "UNDECIDED? (9999)");
}

TEST(OtherHelpers, StringLists) {
  // The list starts as a null pointer and is passed by address, because adding the first string
  // has to create it.
  APLIST list = nullptr;
  EXPECT_EQ(AddUniqueString(&list, "a"), 0);
  EXPECT_EQ(AddUniqueString(&list, "b"), 0);
  // Adding a string already in the list returns 0 as well; only the count shows that nothing was
  // added.
  EXPECT_EQ(AddUniqueString(&list, "a"), 0);
  ASSERT_EQ(CountAP(list), 2);
  EXPECT_EQ(RemoveStringFromList(list, "c"), -1);
  EXPECT_EQ(RemoveStringFromList(list, "a"), 0);
  ASSERT_EQ(CountAP(list), 1);
  // The strings after a removed one move up, so "b" is now found at index 0.
  EXPECT_STREQ(static_cast<char*>(list[0]), "b");
  DestroyAP(list);
}

TEST(LcsHistText, AppendGrowsToTheExactSize) {
  int capacity = 8;
  // The text must come from malloc: appending may replace the block, and the caller frees whatever
  // the pointer holds at the end.
  char* text = static_cast<char*>(malloc(8));
  text[0] = '\0';
  EXPECT_EQ(TextAppendf(&capacity, &text, "%s", "abc"), 0);
  EXPECT_EQ(capacity, 8);
  // 3 characters present, 9 new ones and the terminator make 13, more than the 8 available, so the
  // capacity becomes exactly 13.
  EXPECT_EQ(TextAppendf(&capacity, &text, "%d-%s", 12345, "xyz"), 0);
  EXPECT_STREQ(text, "abc12345-xyz");
  EXPECT_EQ(capacity, 13);
  // A piece far beyond any fixed work area arrives whole.
  const std::string big(200000, 'q');
  EXPECT_EQ(TextAppendf(&capacity, &text, "<%s>", big.c_str()), 0);
  EXPECT_EQ(strlen(text), 12 + big.size() + 2);
  // 12 existing characters, 200000 letters, two brackets and the terminator.
  EXPECT_EQ(capacity, static_cast<int>(12 + big.size() + 3));
  EXPECT_EQ(text[strlen(text) - 1], '>');
  free(text);
  // Starting from no text at all.
  char* none = nullptr;
  capacity = 0;
  EXPECT_EQ(TextAppendf(&capacity, &none, "x%dy", 1), 0);
  EXPECT_STREQ(none, "x1y");
  free(none);
}

TEST(LcsHistRows, PieceAndHeaderViews) {
  lcs_hist_rec row{};
  // A piece holds at most 99 characters, so 120 are cut and the stored size says 99, not the
  // length passed in.
  LcsHistSetPiece(row, 0x1234, std::string(120, 'm'), 1);
  LcsHistPiece piece = LcsHistGetPiece(row);
  EXPECT_EQ(piece.part, 0x1234);
  EXPECT_EQ(piece.str_size, 99);
  EXPECT_EQ(piece.more, 1);
  EXPECT_EQ(piece.text, std::string(99, 'm'));
  // The bytes where the client layout keeps its JOB_NO: PART, STR_SIZE, MORE.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&row);
  // PART is stored low byte first at offset 12, followed by the size at 14 and the MORE flag at
  // 15.
  EXPECT_EQ(bytes[12] | bytes[13] << 8, 0x1234);
  EXPECT_EQ(bytes[14], 99);
  EXPECT_EQ(bytes[15], 1);
  // The text starts at offset 16, so 16 + 99 = 115 is the terminator behind a full piece.
  EXPECT_EQ(bytes[115], 0);
  // A size beyond the text stops at its NUL.
  LcsHistSetPiece(row, 1, "short", 0);
  bytes = reinterpret_cast<const unsigned char*>(&row);
  // The size byte is overwritten directly, since LcsHistSetPiece stores a size that matches its
  // text.
  const_cast<unsigned char*>(bytes)[14] = 200;
  EXPECT_EQ(LcsHistGetPiece(row).text, "short");

  LcsHistHeaderData data;
  data.total_files = 7;
  data.total_megs = 8;
  data.status = 0x5;
  data.end_time = 1234567890;
  data.last_message = std::string(100, 'h');
  LcsHistSetHeaderData(row, data);
  // The header values share their bytes with client fields of other names, so writing one view
  // changes the other; a row must be read through the view it was written with.
  EXPECT_EQ(row.LAST_VERIFY_JOB, 7u);  // the same bytes in the client layout
  EXPECT_EQ(row.BACKUP_NO, 8u);
  EXPECT_EQ(row.LAST_VERIFY_BACKUP, 5u);
  EXPECT_EQ(row.STATUS, 1234567890u);
  LcsHistHeaderData back = LcsHistGetHeaderData(row);
  // The header's message has room for 83 characters, fewer than a piece, so 100 are cut to 83.
  EXPECT_EQ(back.last_message, std::string(83, 'h'));
  EXPECT_EQ(back.end_time, 1234567890u);
}

}  // namespace
