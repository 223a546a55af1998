// backuptype: the backup type code of an archiver command line.
#include "runtime/backuptype.h"

#include <cstring>
#include <string>

#include "runtime/logger.h"

namespace {

// Turns an archiver command line into a number in two stages. BaseCode first derives a code from
// the letters of the first word; backuptype then goes through kOptions and lets the first text
// found in the whole line replace that code. The image entry is the exception: it maps the base
// code to another one instead of bringing its own. The result is logged and returned, and nothing
// is kept between calls.
constexpr const char* kSrc = "backuptype.cc";

// Not a result: backuptype tests for it and leaves the base code in place when neither of its two
// cases applies.
constexpr int32_t kImage = -1;  // "-zIMAGE": decided from the base code

// One row of the search table. The text is matched as a plain substring, so it is also found at
// the start of a longer word.
struct Option {
  const char* text;  // searched as it stands, leading blank included
  int32_t code;
  const char* detected;  // logged at level 4; NULL: nothing
  bool source_prefix;    // the message begins with "file:line: "
};

// In search order: the first text found decides.
const Option kOptions[] = {
    {"-zIMAGE", kImage, nullptr, false},
    {" -zEXCHANGEFULL", 5, "Exchange Full backup type detected.\n", false},
    {" -zEXCHANGEDIFF", 6, "Exchange Differential backup type detected.\n", false},
    {" -zEXCHANGEINCR", 7, "Exchange Incremental backup type detected.\n", false},
    {" -zMSSQLFULL", 9, "MS SQL Full backup type detected.\n", true},
    {" -zMSSQLDIFF", 10, "MS SQL Differential backup type detected.\n", true},
    {" -zMSSQLTRANS", 11, "MS SQL Transaction Log backup type detected.\n", true},
    {"-zARCHIVEBACKUP", 1025, "Archive backup type detected.\n", false},
    {"-zEXPORTTOARCHIVE", 1025, "Archive backup type detected.\n", false},
    {"-zARCHIVERESTORE", 2064, "Archive restore type detected.\n", false},
    {" -zHYPERVFULL", 1031, "Hyperv Full type detected.\n", false},
    {" -zHYPERVDIFF", 1032, "Hyperv Differential type detected.\n", false},
    {" -zHYPERVINCR", 1033, "Hyperv Incremental type detected.\n", false},
    {" -zVMESXFULL", 12, "VMware Full type detected.\n", false},
    {" -zVMESXDIFF", 13, "VMware Differential type detected.\n", false},
    {" -zVMESXINCR", 14, "VMware Incremental type detected.\n", false},
    {" -zINC4EVER", 3, "True Incremental type detected.\n", false},
    {" -zRVIRT", 96, "Virtual restore type detected.\n", false},
    {"-xORACLEFULLRESTORE", 16, "Oracle Full restore type detected.\n", false},
    {"-xORACLEINCRRESTORE", 16, "Oracle Incremental restore type detected.\n", false},
    {"-xSHAREPTFULLRESTORE", 16, "SharePoint Full restore type detected.\n", false},
    {"-xSHAREPTDIFFRESTORE", 16, "SharePoint Differential restore type detected.\n", false},
    {"-xSHAREPOINTFULLRESTORE", 16, "SharePoint Full restore type detected.\n", false},
    {"-xSHAREPOINTDIFFRESTORE", 16, "SharePoint Differential restore type detected.\n", false},
    {"-zORACLEFULL", 1034, "Oracle Full type detected.\n", false},
    {"-zORACLEINCR", 1035, "Oracle Incremental type detected.\n", false},
    {"-zSHAREPTFULL", 1036, "SharePoint Full type detected.\n", false},
    {"-zSHAREPTDIFF", 1037, "SharePoint Differential type detected.\n", false},
    {"-zSHAREPOINTFULL", 1036, "SharePoint Full type detected.\n", false},
    {"-zSHAREPOINTDIFF", 1037, "SharePoint Differential type detected.\n", false},
    {"-zKOVRAFULL", 1039, "QEV Full type detected.\n", false},
    {"-xORACLEFULLITEMRESTORE", 16, "Oracle Full Item restore type detected.\n", false},
    {"-xORACLEINCRITEMRESTORE", 16, "Oracle Incremental restore Item type detected.\n", false},
    {"-xSHAREPTFULLITEMRESTORE", 16, "Sharepoint Full Item restore type detected.\n", false},
    {"-xSHAREPTDIFFITEMRESTORE", 16, "Sharepoint Differential Item restore type detected.\n", false},
    {"-xSHAREPOINTFULLITEMRESTORE", 16, "Sharepoint Full Item restore type detected.\n", false},
    {"-xSHAREPOINTDIFFITEMRESTORE", 16, "Sharepoint Differential Item restore type detected.\n", false},
    {"-xKOVRAFULLRESTORE", 16, "QEV Full Item restore type detected.\n", false},
    {" -zINTEGRATED_BMR", 80, "Integrated BM restore type detected.\n", false},
    {" -zNDMPFULL", 4098, " NDMP Full type detected.\n", false},
    {" -zNDMPDIFF", 4099, " NDMP Diff type detected.\n", false},
    {" -zNDMPINCR", 4100, " NDMP Incr type detected.\n", false},
    {" -zXENFULL", 4101, " Xen Full type detected.\n", false},
};
// Stops the build when a row is added or lost without this number being changed too.
static_assert(sizeof kOptions / sizeof kOptions[0] == 43, "43 option texts");

// The tests run by priority, not by position in the word, and case matters. "cT" gives 512 because
// T is tested before c, and "TT" must come before "T", which would match it as well.
int32_t BaseCode(const std::string& keys) {
  if (keys.find('M') != std::string::npos) return 1;
  if (keys.find('I') != std::string::npos) return 2;
  if (keys.find("TT") != std::string::npos) return 128;
  if (keys.find('T') != std::string::npos) return 512;
  if (keys.find('t') != std::string::npos) return 256;
  if (keys.find('x') != std::string::npos) return 16;
  if (keys.find_first_of("cC") != std::string::npos) return 4;
  return 0;
}

}  // namespace

int32_t backuptype(const char* command_line) {
  const char* line = command_line != nullptr ? command_line : "";
  // Only a space ends the first word, not a tab. A line that begins with a space has an empty
  // first word and so the base code 0.
  const char* blank = strchr(line, ' ');
  std::string keys = blank != nullptr ? std::string(line, blank) : std::string(line);
  int32_t code = BaseCode(keys);
  // Table order decides, not the order in the line: "x -zRVIRT -zINC4EVER" gives 3, because the
  // -zINC4EVER row comes first.
  for (const Option& option : kOptions) {
    if (strstr(line, option.text) == nullptr) continue;
    if (option.code == kImage) {
      // Base codes 1, 2 and 4 become 1024. Of the other base codes only 16 shares a bit with 0x870
      // and becomes 2048; 0, 128, 256 and 512 stay. So "c -zIMAGE" gives 1024 and "t -zIMAGE"
      // gives 256.
      if (code & 7)
        code = 1024;
      else if (code & 0x870)
        code = 2048;
    } else {
      code = option.code;
    }
    if (option.detected != nullptr) {
      // The prefix holds the line number of this very call, so moving the code changes the logged
      // text.
      if (option.source_prefix)
        log_printf(4, "%s:%d: %s", kSrc, __LINE__, option.detected);
      else
        log_printf(4, "%s", option.detected);
    }
    break;
  }
  // Going through uint32_t keeps the printed value to 32 bits where unsigned long is wider.
  log_printf(2, "backuptype: %s -> 0x%lx\n", keys.c_str(),
             static_cast<unsigned long>(static_cast<uint32_t>(code)));
  return code;
}
