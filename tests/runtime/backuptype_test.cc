// backuptype: the base code of the key letters, every option text in its
// search order, the leading-blank rule and the "-zIMAGE" decision.
#include "runtime/backuptype.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

TEST(BackupType, BaseCodeFromKeyLetters) {
  LogCapture log(6);
  struct Case {
    const char* line;
    int32_t code;
  };
  const Case cases[] = {
      {"cvMf /dev/st0 /home", 1},  // M before everything
      {"MIc x", 1},
      {"cvIf dev", 2},
      {"TTvf dev", 128},
      {"Tvf dev", 512},
      {"tvf dev", 256},
      {"xvf dev", 16},
      {"cvf dev", 4},
      {"Cvf dev", 4},
      {"vf dev", 0},
      {"", 0},
      {"vf dev M I T x c", 0},  // only the first word counts
      {"x", 16},                // no blank: the whole line is the first word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backuptype(c.line), c.code) << c.line;
  }
  EXPECT_EQ(backuptype(nullptr), 0);
  log.Clear();
  backuptype("cvMf dev");
  EXPECT_TRUE(log.Has("2|backuptype: cvMf -> 0x1"));
}

TEST(BackupType, OptionTextsInSearchOrder) {
  LogCapture log(6);
  struct Case {
    const char* option;
    int32_t code;
    const char* logged;  // at level 4; NULL: nothing
  };
  // Each option after a blank, so that leading-blank texts are found too.
  const Case cases[] = {
      {"-zEXCHANGEFULL", 5, "Exchange Full backup type detected."},
      {"-zEXCHANGEDIFF", 6, "Exchange Differential backup type detected."},
      {"-zEXCHANGEINCR", 7, "Exchange Incremental backup type detected."},
      {"-zMSSQLFULL", 9, "MS SQL Full backup type detected."},
      {"-zMSSQLDIFF", 10, "MS SQL Differential backup type detected."},
      {"-zMSSQLTRANS", 11, "MS SQL Transaction Log backup type detected."},
      {"-zARCHIVEBACKUP", 1025, "Archive backup type detected."},
      {"-zEXPORTTOARCHIVE", 1025, "Archive backup type detected."},
      {"-zARCHIVERESTORE", 2064, "Archive restore type detected."},
      {"-zHYPERVFULL", 1031, "Hyperv Full type detected."},
      {"-zHYPERVDIFF", 1032, "Hyperv Differential type detected."},
      {"-zHYPERVINCR", 1033, "Hyperv Incremental type detected."},
      {"-zVMESXFULL", 12, "VMware Full type detected."},
      {"-zVMESXDIFF", 13, "VMware Differential type detected."},
      {"-zVMESXINCR", 14, "VMware Incremental type detected."},
      {"-zINC4EVER", 3, "True Incremental type detected."},
      {"-zRVIRT", 96, "Virtual restore type detected."},
      {"-xORACLEFULLRESTORE", 16, "Oracle Full restore type detected."},
      {"-xORACLEINCRRESTORE", 16, "Oracle Incremental restore type detected."},
      {"-xSHAREPTFULLRESTORE", 16, "SharePoint Full restore type detected."},
      {"-xSHAREPTDIFFRESTORE", 16, "SharePoint Differential restore type detected."},
      {"-xSHAREPOINTFULLRESTORE", 16, "SharePoint Full restore type detected."},
      {"-xSHAREPOINTDIFFRESTORE", 16, "SharePoint Differential restore type detected."},
      {"-zORACLEFULL", 1034, "Oracle Full type detected."},
      {"-zORACLEINCR", 1035, "Oracle Incremental type detected."},
      {"-zSHAREPTFULL", 1036, "SharePoint Full type detected."},
      {"-zSHAREPTDIFF", 1037, "SharePoint Differential type detected."},
      {"-zSHAREPOINTFULL", 1036, "SharePoint Full type detected."},
      {"-zSHAREPOINTDIFF", 1037, "SharePoint Differential type detected."},
      {"-zKOVRAFULL", 1039, "QEV Full type detected."},
      // The item restores contain the plain restore texts only in part, so
      // they reach their own rows.
      {"-xORACLEFULLITEMRESTORE", 16, "Oracle Full Item restore type detected."},
      {"-xORACLEINCRITEMRESTORE", 16, "Oracle Incremental restore Item type detected."},
      {"-xSHAREPTFULLITEMRESTORE", 16, "Sharepoint Full Item restore type detected."},
      {"-xSHAREPTDIFFITEMRESTORE", 16, "Sharepoint Differential Item restore type detected."},
      {"-xSHAREPOINTFULLITEMRESTORE", 16, "Sharepoint Full Item restore type detected."},
      {"-xSHAREPOINTDIFFITEMRESTORE", 16, "Sharepoint Differential Item restore type detected."},
      {"-xKOVRAFULLRESTORE", 16, "QEV Full Item restore type detected."},
      {"-zINTEGRATED_BMR", 80, "Integrated BM restore type detected."},
      {"-zNDMPFULL", 4098, " NDMP Full type detected."},
      {"-zNDMPDIFF", 4099, " NDMP Diff type detected."},
      {"-zNDMPINCR", 4100, " NDMP Incr type detected."},
      {"-zXENFULL", 4101, " Xen Full type detected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    log.Clear();
    std::string line = std::string("cvMf /dev/nst0 ") + c.option + " /data";
    EXPECT_EQ(backuptype(line.c_str()), c.code);
    std::string logged = std::string("4|") + c.logged;
    bool prefixed = std::string(c.option).find("MSSQL") != std::string::npos;
    if (prefixed) {
      EXPECT_EQ(log.Count("backuptype.cc:"), 1);
      EXPECT_EQ(log.Count(std::string(": ") + c.logged), 1);
    } else {
      EXPECT_TRUE(log.Has(logged));
    }
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c.code));
    EXPECT_TRUE(log.Has(std::string("2|backuptype: cvMf -> 0x") + hex));
  }
}

TEST(BackupType, FirstFoundDecidesAndLeadingBlankRule) {
  LogCapture log(6);
  // Two options: the earlier row of the table wins, whatever the line order.
  EXPECT_EQ(backuptype("cvf dev -zXENFULL -zEXCHANGEFULL"), 5);
  EXPECT_EQ(backuptype("cvf dev -zORACLEFULL -xORACLEFULLRESTORE"), 16);
  // A leading-blank text is not found at the very start of the line (the
  // base code of the first word, which holds an I, stays)...
  EXPECT_EQ(backuptype("-zINC4EVER dev"), 2);
  EXPECT_EQ(backuptype("cvf dev -zINC4EVER"), 3);
  // ...nor after a tab; one without a leading blank is found anywhere.
  EXPECT_EQ(backuptype("cvf dev\t-zINC4EVER"), 4);
  EXPECT_EQ(backuptype("cvf dev\t-zARCHIVEBACKUP"), 1025);
  EXPECT_EQ(backuptype("cvf dev/-zARCHIVEBACKUP"), 1025);
  // Case counts.
  EXPECT_EQ(backuptype("cvf dev -zinc4ever"), 4);
}

TEST(BackupType, ImageDecidedFromBaseCode) {
  LogCapture log(6);
  struct Case {
    const char* line;
    int32_t code;
  };
  const Case cases[] = {
      {"cvf dev -zIMAGE", 1024},   // 4 has a bit of 7
      {"cvMf dev -zIMAGE", 1024},  // 1
      {"cvIf dev -zIMAGE", 1024},  // 2
      {"xvf dev -zIMAGE", 2048},   // 16 has a bit of 0x870
      {"tvf dev -zIMAGE", 256},    // neither: the base code stays
      {"TTvf dev -zIMAGE", 128},
      {"vf dev -zIMAGE", 0},
      // -zIMAGE is the first row: it hides every later option.
      {"cvf dev -zIMAGE -zEXCHANGEFULL", 1024},
  };
  for (const Case& c : cases) EXPECT_EQ(backuptype(c.line), c.code) << c.line;
  EXPECT_EQ(log.Count("detected"), 0);
}

}  // namespace
}  // namespace zqtest
