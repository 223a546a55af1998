// The schedule message dump, a device's environment and the small helpers
// of the catalog services (see other.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/services/catsvc_internal.h"
#include "console/services/other.h"
#include "console/term/texthelp.h"
#include "runtime/dirglobals.h"
#include "runtime/exitstatus.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/process.h"
#include "runtime/strings.h"

using catsvc::FieldText;
using catsvc::TableVisit;

// Turns catalog records and master.ini values into text for the console: the schedule message
// dump, a device's environment variables, durations, exit texts and options, with two helpers for
// lists of strings. The dump scans the message table, joins neighbouring records of one run and
// hands each finished run to WriteRun. The option readers share one section and file.
// GetSaveHeaders and GetDoUpdate also share WB, which holds whichever was read last, so a caller
// that needs both values should keep the results.
unsigned char WB = 0;

namespace {

constexpr char kOptions[] = "Configuration Options";
constexpr char kRunSeparator[] = "=========================================\n";

// Writes one run's text of the dump.
bool WriteRun(FILE* out, std::string text, int strip, bool separator) {
  // The tags are removed within the string's own storage; cutting it to the new length drops what
  // is left behind the shortened text.
  if (strip) text.resize(strlen(StripHtmlTags(text.data(), static_cast<int>(text.size()))));
  if (fprintf(out, "%s\n", text.c_str()) < 0) return false;
  return !separator || fputs(kRunSeparator, out) >= 0;
}

}  // namespace

// A run ends when LCS_NO or START_TIME differs from the record before. Records {5,100}, {5,100},
// {5,200} give two runs: the first two texts joined, a separator, then the third.
int DumpOldHistMessages(const char* path, int strip) {
  NameGuard guard("DumpOldHistMessages");
  if (path == nullptr) return -1;
  TableVisit visit(TBL_LCS_MSG, IC_MODE_INPUT);
  // Tested before the output file is opened, so a table that cannot be read does not empty an
  // existing file.
  if (!visit.ok() || istart_file(TBL_LCS_MSG, 0, 6) > 0) return -1;
  FilePtr file;
  // Only a file opened here belongs to the FilePtr and is closed at return; standard output stays
  // open.
  FILE* out = stdout;
  if (strcmp(path, "-") != 0) {
    file = OpenFileStream(path, "w");
    if (!file) {
      log_printf(0, "%s: cannot create %s\n", dbproc_name(), path);
      return -1;
    }
    out = file.get();
  }
  bool wrote = false;
  bool have_run = false;
  uint16_t run_lcs = 0;
  uint32_t run_start = 0;
  std::string text;
  while (iread_next(TBL_LCS_MSG, 0) <= 0) {
    if (have_run && (lcs_msg.LCS_NO != run_lcs || lcs_msg.START_TIME != run_start)) {
      // WriteRun stands first in the condition: with the operands exchanged, no run after the
      // first successful one would be written.
      wrote = WriteRun(out, text, strip, true) || wrote;
      text.clear();
    }
    have_run = true;
    run_lcs = lcs_msg.LCS_NO;
    run_start = lcs_msg.START_TIME;
    // The length stored in the record is limited to the size of the field, and strnlen stops
    // earlier at a zero byte, so the append stays within LOOKUP_STR.
    const size_t size = lcs_msg.STR_SIZE > sizeof lcs_msg.LOOKUP_STR ? sizeof lcs_msg.LOOKUP_STR : lcs_msg.STR_SIZE;
    text.append(lcs_msg.LOOKUP_STR, strnlen(lcs_msg.LOOKUP_STR, size));
  }
  // The last run has no following record to end it, so it is written here. An empty table has no
  // run, and the result is -1.
  if (have_run) wrote = WriteRun(out, text, strip, false) || wrote;
  fflush(out);
  return wrote ? 0 : -1;
}

void SetDeviceEnvironment(const devices_rec* device) {
  if (device == nullptr) return;
  const std::string name = FieldText(device->DEV_NAME);
  const std::string nr_name = FieldText(device->DEV_NR_NAME);
  const std::string rw_name = FieldText(device->DEV_RW_NAME);
  const std::string cmd_name = FieldText(device->DEV_CMD_NAME);
  const std::string changer = FieldText(device->DEV_CHANGER_NAME);
  SetEnvPrintf("%s=%s", "ZQ_DEV_NAME", name.c_str());
  SetEnvPrintf("%s=%s", "ZQ_DEV_NRNAME", nr_name.c_str());
  SetEnvPrintf("%s=%s", "ZQ_DEV_RWNAME", rw_name.c_str());
  SetEnvPrintf("%s=%s", "ZQ_DEV_CMDNAME", cmd_name.c_str());
  SetEnvPrintf("%s=%s", "TAPEDEVICE", cmd_name.c_str());
  SetEnvPrintf("%s=%s", "ZQ_DEV_CHANGER", changer.c_str());
  // Without a jukebox TAPELIB is not touched, so a value set earlier in the process remains.
  if (device->USE_JUKE) SetEnvPrintf("%s=%s", "TAPELIB", changer.c_str());
  SetEnvPrintf("%s=%d", "ZQ_JUKE_DRVNO", device->JUKE_DRIVE_NO);
  SetEnvPrintf("%s=%s", "ZQ_DEV_ISTAPE", device->IS_TAPE == 1 ? "YES" : "NO");
  SetEnvPrintf("%s=%s", "ZQ_USE_JUKE", device->USE_JUKE == 1 ? "YES" : "NO");
}

void StripNodeDomain(char* name) {
  if (name == nullptr) return;
  // The order matters: "alpha.example.com" becomes "alpha.example" and then "alpha". A name
  // without ".com" still loses its last part: "a.b.c" becomes "a.b".
  StrDelete(name, ".com");
  char* dot = strrchr(name, '.');
  if (dot != nullptr) *dot = '\0';
}

// 90061 seconds give "1 day 1 hour ", with the closing blank, as two parts leave no room for
// minutes or seconds. 86405 gives "1 day 5 seconds". Negative values count as 0 and give "0
// seconds".
void FormatDuration(const char* prefix, long seconds, char* out, int size) {
  if (out == nullptr || size < 1) return;
  std::string text;
  if (prefix != nullptr && strlen(prefix) < static_cast<size_t>(size)) text = prefix;
  if (seconds < 0) seconds = 0;
  const long parts[3] = {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60};
  const char* const units[3] = {"day", "hour", "minute"};
  int written = 0;
  char piece[64];
  for (int i = 0; i < 3 && written < 2; ++i) {
    if (parts[i] == 0) continue;
    snprintf(piece, sizeof piece, "%ld %s%s ", parts[i], units[i], PluralSuffix(static_cast<int>(parts[i])));
    text += piece;
    ++written;
  }
  if (written < 2) {
    const long rest = seconds % 60;
    snprintf(piece, sizeof piece, "%ld second%s", rest, PluralSuffix(static_cast<int>(rest)));
    text += piece;
  }
  StrNCopy(out, text.c_str(), size - 1);
}

int GetJobExitText(int code, uint32_t status, char* out, int size) {
  if (out == nullptr || size < 1) return 0;
  BkupExitText(code, out, size);
  // Bit 0x800 is needed in either case: code 15 with status 0x4800 gets the warning text, with
  // 0x800 alone it keeps its own.
  if ((status & 0x800) && (code == 50 || (code == 15 && (status & 0x4000))))
    StrNCopy(out, "SUCCESS* (see WARNINGS)", size - 1);
  StrUpper(out);
  return 0;
}

int GetConfigOption(const char* key, int def, unsigned char* out) {
  // Starts as the default, so there is a defined result even if the ini read stores nothing.
  unsigned char value = static_cast<unsigned char>(def);
  ini_get_bool(kOptions, key, static_cast<unsigned char>(def), &value, g_master_ini);
  if (out != nullptr) *out = value;
  return value;
}

int GetConfigInt(const char* key, int def) { return ini_get_int(kOptions, key, def, g_master_ini); }

int GetConfigString(const char* key, const char* def, char* out, int size) {
  return ini_get_string(kOptions, key, def, out, size, g_master_ini);
}

int GetSaveHeaders(void) { return GetConfigOption("SaveHeaders", 0, &WB); }
int GetDoUpdate(void) { return GetConfigOption("DoUpdate", 1, &WB); }

int RemoveStringFromList(APLIST list, const char* text) {
  const int index = FindAPString(list, text);
  if (index < 0) return -1;
  return RemoveAPItemFree(list, list[index]) == 0 ? 0 : -1;
}

// The result is 0 even when memory runs out, so it does not tell the caller whether the text was
// added.
int AddUniqueString(APLIST* list, const char* text) {
  if (list == nullptr || text == nullptr) return 0;
  if (*list == nullptr) *list = CreateAP(5, free);
  if (FindAPString(*list, text) >= 0) return 0;
  char* copy = strdup(text);
  // A copy that could not be appended is not owned by the list and has to be freed here.
  if (copy != nullptr && AppendAP(list, copy) != 0) free(copy);
  return 0;
}
