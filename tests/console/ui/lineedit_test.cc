// The line editor without a screen: which characters each class admits and
// what it says when it refuses one, the set-up table, the validators (file
// types on fixtures, ranges, patterns) and the prompt box geometry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/ui/lineedit.h"
#include "runtime/filter.h"
#include "runtime/logger.h"
#include "tests/support/tmpdir.h"

namespace {

// The array size is deduced from the reference argument, so a call with a plain pointer does not
// compile. Text longer than N - 1 characters is cut and the result is terminated either way.
// Because the text goes through "%s", a percent sign in a filter or pattern is copied as it
// stands.
template <size_t N>
void StrCopyForTest(char (&dst)[N], const char* text) {
  snprintf(dst, N, "%s", text);
}

// Builds a record with only its class, flags, case mode and two character sets filled in. The
// returned pointer owns it, and in calls such as GetcharsAdmit(*Record(...), 'a', 0) the temporary
// lives until the end of the full expression, long enough for the verdict to be read.
GetcharsPtr Record(int16_t cls, int16_t flags = 0, const char* allow = "", const char* exclude = "",
                   int16_t case_mode = 0) {
  auto g = std::make_unique<GETCHARS>();
  g->char_class = cls;
  g->flags = flags;
  g->case_mode = case_mode;
  // The sets are copied without their terminator, so the length fields say where they end. Nothing
  // here compares the length with the size of the array: a test has to pass sets that fit.
  g->allow_len = static_cast<int16_t>(strlen(allow));
  memcpy(g->allow, allow, strlen(allow));
  g->exclude_len = static_cast<int16_t>(strlen(exclude));
  memcpy(g->exclude, exclude, strlen(exclude));
  return g;
}

TEST(Getchars, ClassesAdmitTheirCharactersAndNameTheRest) {
  struct Case {
    int16_t cls;
    int16_t flags;
    const char* allow;
    const char* exclude;
    int ch;
    int admitted;  // the stored character, or -1
    const char* message;
  };
  // Both sides of each class boundary are listed where they matter: octal takes '7' and refuses
  // '8', and 0xE9 (233) is refused as ascii because it lies above 127, while a tab passes there
  // but not as a printable character.
  const Case cases[] = {
      {GC_ALPHA, 0, "", "", 'q', 'q', ""},
      {GC_ALPHA, 0, "", "", '4', -1, "You must enter an alphabetic character"},
      {GC_ALNUM, 0, "", "", ' ', ' ', ""},
      {GC_ALNUM, 0, "", "", '7', '7', ""},
      {GC_ALNUM, 0, "", "", '-', -1, "You must enter an alphabetic or numeric character"},
      {GC_HEX, 0, "", "", 'F', 'F', ""},
      {GC_HEX, 0, "", "", 'x', 'x', ""},
      {GC_HEX, 0, "", "", 'g', -1, "You must enter a hex digit 0-9,A-F"},
      {GC_OCTAL, 0, "", "", '7', '7', ""},
      {GC_OCTAL, 0, "", "", '8', -1, "You must enter an octal digit 0-7"},
      {GC_NUMBER, 0, "", "", '+', '+', ""},
      {GC_NUMBER, 0, "", "", '-', '-', ""},
      {GC_NUMBER, 0, "", "", '.', -1, "You must enter a number"},
      {GC_NUMBER, 0, "", "", ' ', -1, "You must enter a number"},
      {GC_PRINT, 0, "", "", '~', '~', ""},
      {GC_PRINT, 0, "", "", '\t', -1, "You must enter an printable character"},
      {GC_ASCII, 0, "", "", '\t', '\t', ""},
      {GC_ASCII, 0, "", "", 0xE9, -1, "You must enter an ascii character"},
      {GC_ALLOWED, 0, "ynYN", "", 'Y', 'Y', ""},
      {GC_ALLOWED, 0, "ynYN", "", 'x', -1, "Character must be in the set \"ynYN\""},
      {GC_EXCLUDED, 0, "", "/:", 'a', 'a', ""},
      {GC_EXCLUDED, 0, "", "/:", ':', -1, "Character must not be in the set \"/:\""},
      {GC_DECIMAL, 0, "", "", '.', '.', ""},
      {GC_DECIMAL, 0, "", "", 'e', -1, "You must enter a decimal number"},
      // The allowed set adds characters to a class under flag 0x80 ...
      {GC_NUMBER, GCF_ALLOW, "*", "", '*', '*', ""},
      {GC_NUMBER, GCF_ALLOW, "*", "", '#', -1, "You must enter a number"},
      // ... and under flag 0x40 a refused character is admitted unless it is
      // in the excluded set.
      {GC_NUMBER, GCF_EXCLUDE, "", "#", '#', -1, "Character cannot be one of \"#\""},
      {GC_NUMBER, GCF_EXCLUDE, "", "#", 'a', 'a', ""},
  };
  for (const Case& c : cases) {
    GetcharsPtr g = Record(c.cls, c.flags, c.allow, c.exclude);
    GetcharsVerdict v = GetcharsAdmit(*g, c.ch, 0);
    EXPECT_EQ(v.ch, c.admitted) << "class " << c.cls << " char " << c.ch;
    // This runs for admitted characters too: their expected message is empty, so a verdict that
    // admits a character and still carries a complaint fails.
    EXPECT_EQ(v.message, c.message) << "class " << c.cls << " char " << c.ch;
  }
}

// The third argument is the position in the text. GC_CASE_FIRST depends on it: 'a' becomes 'A' at
// position 0 and stays 'a' at position 1, whereas GC_CASE_UPPER changes it at position 3 as well.
// The optional fourth argument admits a blank to the number classes, which otherwise refuse it
// with -1.
TEST(Getchars, CaseModesAndTheBlankOfTheFormEditor) {
  EXPECT_EQ(GetcharsAdmit(*Record(GC_PRINT, 0, "", "", GC_CASE_UPPER), 'a', 3).ch, 'A');
  EXPECT_EQ(GetcharsAdmit(*Record(GC_PRINT, 0, "", "", GC_CASE_LOWER), 'Q', 0).ch, 'q');
  EXPECT_EQ(GetcharsAdmit(*Record(GC_PRINT, 0, "", "", GC_CASE_FIRST), 'a', 0).ch, 'A');
  EXPECT_EQ(GetcharsAdmit(*Record(GC_PRINT, 0, "", "", GC_CASE_FIRST), 'a', 1).ch, 'a');
  EXPECT_EQ(GetcharsAdmit(*Record(GC_NUMBER), ' ', 0, true).ch, ' ');
  EXPECT_EQ(GetcharsAdmit(*Record(GC_DECIMAL), ' ', 0, true).ch, ' ');
  EXPECT_EQ(GetcharsAdmit(*Record(GC_NUMBER), ' ', 0, false).ch, -1);
}

TEST(Getchars, TextBufferByMaximumLength) {
  GETCHARS g;
  // A maximum of 80 stays in the array inside the record, and 511 has to move the text elsewhere.
  // Both calls use the same record, so the second one also shows that a buffer can be replaced.
  GetcharsSetBuffer(&g, 80);
  EXPECT_EQ(g.text, g.inline_text);
  GetcharsSetBuffer(&g, 511);
  EXPECT_NE(g.text, g.inline_text);
  // The whole maximum length and its terminator fit.
  memset(g.text, 'a', 511);
  // Index 511 is the 512th byte, so the buffer must hold one byte more than the maximum length it
  // was asked for.
  g.text[511] = '\0';
  EXPECT_EQ(strlen(g.text), 511u);
}

TEST(Getchars, SetUpTableByType) {
  struct Case {
    int type;
    int16_t cls, case_mode;
    const char* format;
    int width;
    FieldCheckProc validator;
  };
  // The width has to hold the longest value of the type: 65535 takes 5 characters and -2147483648
  // takes 11 with its sign. A null validator means the type has no check of its own beyond the
  // character class.
  const Case cases[] = {
      {FT_TEXT, GC_PRINT, 0, nullptr, 0, nullptr},
      {FT_ALNUM, GC_ALNUM, 0, nullptr, 0, nullptr},
      {FT_UINT16, GC_NUMBER, 0, "%d", 5, FieldCheckUInt16},
      {FT_INT, GC_NUMBER, 0, "%d", 11, FieldCheckInt},
      {FT_LONG, GC_NUMBER, 0, "%ld", 11, FieldCheckLong},
      {FT_FLOAT, GC_DECIMAL, 0, "%.2f", 15, FieldCheckFloat},
      {FT_MONEY, GC_DECIMAL, 0, "%.2f", 15, FieldCheckFloat},
      {FT_HEX, GC_HEX, 0, "%X", 10, nullptr},
      {FT_OCTAL, GC_OCTAL, 0, "%o", 12, nullptr},
      {FT_UPPER, GC_PRINT, 1, nullptr, 0, nullptr},
      {FT_LOWER, GC_PRINT, 2, nullptr, 0, nullptr},
      {FT_CAPITAL, GC_PRINT, 4, nullptr, 0, nullptr},
      {FT_UINT8, GC_NUMBER, 0, "%u", 5, FieldCheckUInt8},
  };
  for (const Case& c : cases) {
    const GetcharsTypeSetup* s = GetcharsSetupFor(c.type);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer. The type number
    // is printed to identify the row that failed.
    ASSERT_NE(s, nullptr) << c.type;
    EXPECT_EQ(s->char_class, c.cls) << c.type;
    EXPECT_EQ(s->case_mode, c.case_mode) << c.type;
    // EXPECT_STREQ accepts two null pointers as equal and a null against a string as different, so
    // the rows without a format need no special case.
    EXPECT_STREQ(s->format, c.format) << c.type;
    EXPECT_EQ(s->width, c.width) << c.type;
    EXPECT_EQ(s->validator, c.validator) << c.type;
  }
  // These type numbers have no entry in the table. The lookup answers null for them, so a caller
  // has to test the pointer before using it.
  for (int type : {0, 7, 10, 14, 15, 17, 18, 19, 20, 21, 22, 27, 30, 31, 32, 34})
    EXPECT_EQ(GetcharsSetupFor(type), nullptr) << type;
}

// ---- Validators ---------------------------------------------------------------------

class Validators : public testing::Test {
 protected:
  void SetUp() override { log_level = 200; }
  // The filter pipeline is global state. Clearing it here keeps a test that stopped halfway from
  // handing its filters to the next one.
  void TearDown() override { filter_clear(); }

  // A text field of the type bound to the path, with the type's filter.
  int CheckPath(int type, const std::string& path, std::string* message) {
    // Indexed by type - FT_FILE, so the five type constants must stay consecutive and in the order
    // file, directory, path, character device, block device. The loop from FT_FILE to FT_BLOCKDEV
    // in the test below depends on the same order.
    static const char* const kTypes[] = {"f", "d", "dfbcips", "c", "b"};
    // The text is a member, so the buffer outlives this call. Resizing to 256 pads a short path
    // with zero bytes, which gives the field a terminator and as many bytes as max_len promises;
    // it would cut a longer path.
    text_ = path;
    text_.resize(256);
    FIELD f;
    f.type = type;
    f.data = text_.data();
    f.max_len = 256;
    snprintf(f.filter, sizeof f.filter, "type(%s)", kTypes[type - FT_FILE]);
    // Paths, character devices and block devices share one check, so FieldCheckPath has to tell
    // them apart by f.type to choose the wording of its message.
    int r = type == FT_FILE ? FieldCheckFile(&f) : type == FT_DIR ? FieldCheckDir(&f) : FieldCheckPath(&f);
    *message = f.message;
    // Checked after refusals as well as successes: a filter left behind would take part in the
    // next check.
    EXPECT_EQ(filter_i, 0) << "the pipeline is left empty";
    return r;
  }

  std::string text_;
};

TEST_F(Validators, FileTypesOnFixtures) {
  zqtest::TempDir dir;
  std::string file = dir.file("plain"), sub = dir.file("sub"), fifo = dir.file("fifo");
  ASSERT_TRUE(zqtest::WriteFile(file, "x"));
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string missing = dir.file("missing");

  // Builds the exact refusal for a path and type. The layouts differ slightly: the directory text
  // has no blank before its first line break, the others do. The last three types differ only in
  // the name of the kind.
  auto refused = [](const std::string& path, int type) -> std::string {
    switch (type) {
      case FT_FILE:
        return "Sorry, \"" + path +
               "\" \nis not a regular file or is not accessible!!\nPlease check your spelling and try again.";
      case FT_DIR:
        return "Sorry, \"" + path +
               "\"\nis not a directory on the system!!\nCheck your spelling and try again.";
      default: {
        const char* kind = type == FT_PATH      ? "full pathname device"
                           : type == FT_CHARDEV ? "character device"
                                                : "block device";
        return "Sorry, \"" + path + "\" \nis not a " + kind +
               " or is not accessible!!\nPlease check your spelling and try again.";
      }
    }
  };
  struct Case {
    std::string path;
    std::vector<int> valid;  // the types that accept it
  };
  // Each path lists every type that accepts it, and the loop expects a refusal from the rest. A
  // fifo is valid only as a general path, and the missing file is valid for none.
  std::vector<Case> cases = {
      {file, {FT_FILE, FT_PATH}},
      {sub, {FT_DIR, FT_PATH}},
      {fifo, {FT_PATH}},
      {"/dev/null", {FT_PATH, FT_CHARDEV}},
      {missing, {}},
  };
  std::string block = dir.file("block");
  // Making a block device node normally needs privileges, so a failure here drops the case instead
  // of failing the test. The reason is logged from errno before any other call can change it.
  if (mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0)
    cases.push_back({block, {FT_PATH, FT_BLOCKDEV}});
  else
    GTEST_LOG_(INFO) << "no block node (mknod: " << strerror(errno) << "); that case is left out";

  for (const Case& c : cases) {
    for (int type = FT_FILE; type <= FT_BLOCKDEV; ++type) {
      bool valid = std::find(c.valid.begin(), c.valid.end(), type) != c.valid.end();
      std::string message;
      EXPECT_EQ(CheckPath(type, c.path, &message), valid ? 0 : -1) << c.path << " type " << type;
      EXPECT_EQ(message, valid ? "" : refused(c.path, type)) << c.path << " type " << type;
    }
  }
}

// The pattern behaves as a basic regular expression, where plain parentheses are literal. For
// "f(x),42" the prefix matches itself and 42 matches one digit followed by any number of digits;
// in "f(x),y" the y is no digit.
TEST_F(Validators, RegularExpressionTakenAsItIs) {
  char text[64];
  FIELD f;
  f.type = FT_REGEX;
  f.data = text;
  f.max_len = sizeof text;
  // Commas and parentheses belong to the expression, not to filter syntax.
  StrCopyForTest(f.pattern, "f(x),[0-9][0-9]*");
  StrCopyForTest(text, "f(x),42");
  EXPECT_EQ(FieldCheckRegex(&f), 0) << f.message;
  StrCopyForTest(text, "f(x),y");
  EXPECT_EQ(FieldCheckRegex(&f), -1);
  EXPECT_STREQ(f.message,
               "Sorry, the field contents \"f(x),y\" must match the \nregular expression "
               "\"f(x),[0-9][0-9]*\"\nPlease try "
               "again.  Thanks");
  // A match must cover the whole text.
  StrCopyForTest(text, "af(x),1");
  EXPECT_EQ(FieldCheckRegex(&f), -1);
  EXPECT_EQ(filter_i, 0);
}

TEST_F(Validators, IntegerRangesByWidthTag) {
  struct Case {
    FieldCheckProc check;
    int64_t stored;  // written in the check's width
    int low, high;
    int result;
  };
  // Both limits belong to the range: 10 passes in 1..10, while 0 and 11 fail. Limits of 0 and 0
  // switch the check off, which is why -5000 passes. The value 65535 passes as unsigned; read as a
  // signed 16 bit number it would be -1 and fail.
  const Case cases[] = {
      {FieldCheckInt, 0, 1, 10, -1},          {FieldCheckInt, 11, 1, 10, -1},
      {FieldCheckInt, 10, 1, 10, 0},          {FieldCheckInt, -5000, 0, 0, 0},
      {FieldCheckLong, -3, -5, -1, 0},        {FieldCheckInt32, 70000, 0, 65535, -1},
      {FieldCheckUInt16, 65535, 1, 65535, 0}, {FieldCheckUInt16, 0, 1, 65535, -1},
      {FieldCheckUInt8, 255, 0, 254, -1},     {FieldCheckInt16, -2, -1, 1, -1},
      {FieldCheckInt16, -1, -1, 1, 0},
  };
  for (const Case& c : cases) {
    // One address serves every width, and the branches below write the member that matches the
    // check. FieldCheckLong falls into the last branch, so its value is stored in 32 bits.
    union {
      int32_t i32;
      int16_t i16;
      uint16_t u16;
      uint8_t u8;
    } value{};
    if (c.check == FieldCheckUInt16)
      value.u16 = static_cast<uint16_t>(c.stored);
    else if (c.check == FieldCheckUInt8)
      value.u8 = static_cast<uint8_t>(c.stored);
    else if (c.check == FieldCheckInt16)
      value.i16 = static_cast<int16_t>(c.stored);
    else
      value.i32 = static_cast<int32_t>(c.stored);
    // A new field for each case, so that a message from an earlier refusal cannot be taken for
    // this one's.
    FIELD f;
    f.data = &value;
    f.int_min = c.low;
    f.int_max = c.high;
    EXPECT_EQ(c.check(&f), c.result) << c.stored << " in " << c.low << ".." << c.high;
    std::string expect = c.result == 0 ? ""
                                       : "Field value must be between " + std::to_string(c.low) + " and " +
                                             std::to_string(c.high) + " (inclusive)";
    EXPECT_EQ(f.message, expect);
  }
}

// 10.5 lies outside 1..10 and 10 itself is inside. The limits appear in the message with six
// decimals. With both limits at 0 there is no range, and -99 is accepted.
TEST_F(Validators, FloatRange) {
  float value = 10.5f;
  FIELD f;
  f.data = &value;
  f.float_min = 1;
  f.float_max = 10;
  EXPECT_EQ(FieldCheckFloat(&f), -1);
  EXPECT_STREQ(f.message, "Field value must be between 1.000000 and 10.000000 (inclusive)");
  value = 10;
  f.message[0] = '\0';
  EXPECT_EQ(FieldCheckFloat(&f), 0);
  f.float_min = f.float_max = 0;
  value = -99;
  EXPECT_EQ(FieldCheckFloat(&f), 0);
}

TEST_F(Validators, ApplyFilterOfTheField) {
  char text[32] = "report.txt";
  FIELD f;
  f.data = text;
  f.max_len = sizeof text;
  StrCopyForTest(f.filter, "shellmatch(*.txt)");
  EXPECT_EQ(FieldApplyFilter(&f), 0);
  StrCopyForTest(f.filter, "shellmatch(*.log)");
  EXPECT_EQ(FieldApplyFilter(&f), -1);
  // An unknown keyword gives the same -1 as a text that does not match, so a mistyped filter
  // refuses the value instead of letting it through. The pipeline must be empty even after that.
  StrCopyForTest(f.filter, "nosuchkeyword(x)");
  EXPECT_EQ(FieldApplyFilter(&f), -1);
  EXPECT_EQ(filter_i, 0);
}

using ValidatorsDeath = Validators;

TEST_F(ValidatorsDeath, SixtyFourBitsAndBadClassesAreFatal) {
  // In this style the child process runs the test again from the start, SetUp included. The log
  // level is therefore set inside each dying block, where it changes the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_level = -1;
        int64_t v = 0;
        FIELD f;
        f.data = &v;
        FieldManager(&f, 64);
      },
      testing::ExitedWithCode(255), "FieldManager: 64 bit integers not supported.");
  // A class number without a rule ends the program with exit status 255; it does not come back as
  // a refused character.
  EXPECT_EXIT(
      {
        log_level = -1;
        GetcharsAdmit(*Record(3), 'a', 0);
      },
      testing::ExitedWithCode(255), "Bad GETCHARS type passed");
}

// ---- Prompt geometry -----------------------------------------------------------------

TEST(PromptGeometry, StringBoxFiveOrSixLines) {
  // Prompt 23, text 3, maximum 32: 23 + 6 + 32 = 61 columns fit in 80.
  PromptBox narrow = PromptStringBox(23, 3, 32, 80);
  EXPECT_EQ(narrow.lines, 5);
  EXPECT_EQ(narrow.cols, 61);
  EXPECT_EQ(narrow.input_row, 2);
  // The input starts after the 2 columns before the prompt, its 23 characters and one blank:
  // column 26.
  EXPECT_EQ(narrow.input_col, 2 + 23 + 1);
  // Maximum 511: too wide, so the input goes on its own row.
  PromptBox wide = PromptStringBox(23, 40, 511, 80);
  EXPECT_EQ(wide.lines, 6);
  // With the input on its own row the maximum length no longer counts: the longer of prompt (23)
  // and text (40) plus 6 gives 46.
  EXPECT_EQ(wide.cols, 46);
  EXPECT_EQ(wide.input_row, 3);
  EXPECT_EQ(wide.input_col, 2);
  // Exactly the screen width minus 2 counts as too wide.
  EXPECT_EQ(PromptStringBox(10, 0, 62, 80).lines, 6);
  // 10 + 6 + 62 is 78, which equals 80 - 2 and already takes the sixth line; a maximum of 61 gives
  // 77 and stays at five.
  EXPECT_EQ(PromptStringBox(10, 0, 61, 80).lines, 5);
  // Never wider than the screen.
  EXPECT_EQ(PromptStringBox(200, 0, 10, 80).cols, 80);
}

}  // namespace
