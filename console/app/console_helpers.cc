// The console's small helpers: texts, commands, editors, the viewer, display
// pages and the device lookups (see console_helpers.h). The list search is
// in univ_search.cc.
#include "console/app/console_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/app/console_commands.h"
#include "console/app/console_shell.h"
#include "console/ui/dbpage.h"
#include "console/ui/fshow.h"
#include "console/ui/inieditor.h"
#include "console/ui/keyboard.h"
#include "console/ui/lineedit.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/univ.h"
#include "console/ui/winlib3.h"
#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_tables.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/master.h"
#include "runtime/paths.h"
#include "runtime/process.h"
#include "runtime/strings.h"
#include "runtime/tempfile.h"

namespace {

// Gives the console's screens small, separate operations: text tests and formatting, shell
// commands run around the toolkit's screen, editor round trips, display-page lists and device
// lookups. Settings come from master.ini, and a missing path counts as an empty one. Command lines
// are built as shell text, with file and device names quoted by ShellQuote. The device lookups
// share the global record buffer `devices`, so a later lookup overwrites what an earlier one left
// there.
const char* MasterIni() { return g_master_ini != nullptr ? g_master_ini : ""; }

// "DefaultEditor" (at most 79 characters).
std::string Editor() {
  // The value goes onto command lines unquoted, so a setting such as "vi -R" runs with its option.
  char editor[80];
  ini_get_string(ENV_SECTION, "DefaultEditor", "vi", editor, sizeof editor, MasterIni());
  return editor;
}

// The lines of the open file as a new list of heap texts.
APLIST LinesToList(FILE* in) {
  std::vector<std::string> lines = PickLoadItems(in);
  // Each entry is a strdup copy because the vector's strings end with this function; free is the
  // matching release routine for the list.
  APLIST list = CreateAP(static_cast<int>(lines.size()) + 1, free);
  for (const std::string& line : lines) AppendAP(&list, strdup(line.c_str()));
  return list;
}

struct StateWord {
  uint32_t bits;
  const char* word;
};
// The first row whose bits are all set wins, so the combined rows must stand before the plain one
// they extend. Status 0x81000 gives "Reading Fileset Label"; with the 0x1000 row first it would
// read "Reading data".
const StateWord kStateWords[] = {
    {0x800, "Positioning"},
    {0x1000 | 0x80000, "Reading Fileset Label"},
    {0x1000 | 0x200000, "Reading Tape Label"},
    {0x1000 | 0x800000, "Read Error Encountered"},
    {0x1000, "Reading data"},
    {0x2000 | 0x100000, "Writing Fileset Label"},
    {0x2000 | 0x400000, "Writing Tape Label"},
    {0x2000 | 0x1000000, "Write Error Encountered"},
    {0x2000, "Writing data"},
    {0x40000, "Juke Changing Media"},
    {0x10000, "Waiting on media insertion"},
    {0x20000, "Waiting on media removal"},
    {0x1, "Reserved"},
    {0x4000, "Busy"},
    {0x8000, "Opened for use"},
    {0x2000000, "Not responding"},
};

// Does nothing but claim the key. DisplayFile needs a procedure for F2, while the real effect
// comes from the key translation to KEY_CANCEL.
int HandledKey(OBION* /*ob*/, void* /*data*/, int /*key*/) { return EVENT_HANDLED; }

}  // namespace

int IsFullPath(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  if (text[0] == '/' || text[0] == '\\') return 1;
  // Testing the character before i keeps the loop from reading past the terminator of a short
  // text. "C:" matches at i = 1 and "abc:" at i = 3, while "abcd:" is not reached.
  for (int i = 1; i <= 3 && text[i - 1] != '\0'; ++i)
    if (text[i] == ':') return 1;
  return 0;
}

int HasHostPart(const char* text) { return text != nullptr && IsHostPath(text, 16) ? 1 : 0; }

const char* HoursMinutesText(long seconds) {
  static char text[35];
  // Left-over seconds are dropped, not rounded: 3725 gives "01:02".
  snprintf(text, sizeof text, "%02ld:%02ld", seconds / 3600, (seconds % 3600) / 60);
  return text;
}

int DeviceStateText(uint32_t status, char* buffer, int size) {
  // Stays when no row matches, for example for status 0.
  const char* word = "Available for use";
  for (const StateWord& row : kStateWords) {
    if ((status & row.bits) == row.bits) {
      word = row.word;
      break;
    }
  }
  if (buffer != nullptr && size > 0) StrNCopy(buffer, word, size - 1);  // size counts the terminator
  return 0;
}

char* CutWithEllipsis(char* text, int width) {
  if (text == nullptr) return text;
  // A smaller width would put the dots before the start of the text.
  if (width < 3) width = 3;
  // With width 8, "abcdefghij" is ended after "abcdefgh" and its last three characters are
  // overwritten, leaving "abcde...". The text must be writable; one that fits is untouched.
  if (static_cast<int>(strlen(text)) > width) {
    text[width] = '\0';
    memcpy(text + width - 3, "...", 3);
  }
  return text;
}

int TestTapeDrive(const devices_rec* device) {
  // DEV_NAME is a fixed-size field that may fill up without a terminator, so strnlen bounds the
  // copy.
  std::string name(device->DEV_NAME, strnlen(device->DEV_NAME, sizeof device->DEV_NAME));
  WarningBox(
      "Please insert a scratch tape in drive %s and \nPress any key when ready.\nNote - this tape will be "
      "overwritten with test data!!",
      name.c_str());
  if (g_win_cancel) return -1;
  std::string command = ShellQuote((std::string(g_bindir != nullptr ? g_bindir : "") + "/inittape").c_str()) +
                        " -yv -d " + ShellQuote(name.c_str());
  return RunShellCommand(command.c_str()) == 0 ? 0 : -1;
}

APLIST LoadFileLines(const char* path) {
  FilePtr in(path != nullptr ? fopen(path, "r") : nullptr);
  if (in == nullptr) return nullptr;
  return LinesToList(in.get());
}

// The newline before the closing brace ends the last command, since the shell takes "}" as a
// closing word only where a command may start. The temporary file is declared first so that it
// lasts through both the command and the pager.
int RunCommandShowFailure(const char* box_text, const char* command) {
  TempFile output(nullptr, "cmd");
  if (!output) return -1;
  WorkingBox("%s", box_text);
  // In braces, so that the output of every part of a command list is kept.
  const std::string line = "{ " + std::string(command) + "\n} >" + ShellQuote(output.name()) + " 2>&1";
  int status = WaitStatusCode(SystemWait(line.c_str()));
  // The working box is finished before the pager takes over the screen.
  WorkingDone(status);
  if (status != 0) {
    // The pager stays unquoted on the line because it may carry options, as the default "pg -e"
    // does.
    char pager[80];
    GetPager(pager, sizeof pager);
    // The command is shown as text: one quoted word for echo.
    const std::string show =
        "echo " +
        ShellQuote((std::string("Here is the output of the command that failed:\nCommand: ") + command + "\n")
                       .c_str()) +
        ";" + pager + " " + ShellQuote(output.name()) + "\n";
    // The pager's own status is ignored; the caller gets the status of the failed command.
    RunShellCommand(show.c_str());
  }
  return status;
}

int RunEditor(const char* path) {
  if (!PositionalWordOk("file", path)) return -1;
  const std::string command = Editor() + " " + ShellQuote(path);
  WinCursorOn();
  int status = RunShellCommand(command.c_str());
  WinCursorOff();
  return status;
}

int EditProfile(const char* name) {
  if (name == nullptr) return -1;
  std::string path;
  // A name that does not exist as given is looked up by its last component only: "jobs/nightly"
  // becomes "<g_appdir>/profiles.dir/schedules/nightly".
  if (access(name, F_OK) != 0) {
    const char* base = strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    path = std::string(g_appdir != nullptr ? g_appdir : "") + "/profiles.dir/schedules/" + base;
    // Erasing one slash per round and searching again also reduces "///" to "/".
    for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  } else {
    path = name;
  }
  if (path.size() > 511) path.resize(511);
  if (access(path.c_str(), W_OK) != 0) {
    WarningBox("The profile you wish to edit does not exist on the system.\n\"%s\"", path.c_str());
    return -1;
  }
  // 1 leads to the built-in editor at the end, another value to the configured one.
  int answer = 1;
  QuestionBox(
      &answer,
      "You are about to edit the profile\n\"%s\".\nCurrently there are two ways you can edit a "
      "profile.\nOne is with the default system editor (specified during installation).\nThe second is "
      "using the built-in Profile Editor\nIn this Beta release the built-in Profile Editor\nis somewhat "
      "crude but functional.\nUse built-in Profile Editor?",
      path.c_str());
  if (g_win_cancel) return -1;
  MessageBox(
      "Here is some helpful information ...\nProfiles are organized into sections.\nA section called "
      "\"[Header]\" is common to all.\nA Backup profile has a section called \"[Backup]\" which contains\n "
      "various backup options.  Likewise for restore.\nCurrently the files to backup and restore are "
      "organized\nby Volume Groups [Drive C:], [Drive D:].\nFor Unix systems the drive has a very funny "
      "name: "
      "[Drive-@@@]");
  if (g_win_cancel) return -1;
  return answer == 1 ? EditIniValue(path.c_str()) : RunEditor(path.c_str());
}

// The texts travel through a temporary file, one per line, so a text with a newline inside comes
// back as two entries.
APLIST EditList(APLIST list) {
  TempFile file(nullptr, "list");
  if (!file) return nullptr;
  {
    FilePtr out(fopen(file.name(), "w"));
    if (out == nullptr) return nullptr;
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i)
      fprintf(out.get(), "%s\n", static_cast<const char*>(list[i]));
    // Closed by hand instead of by FilePtr, because buffered text may fail to reach the disk only
    // at fclose; the editor must not start on a cut list.
    if (fclose(out.release()) != 0) return nullptr;
  }
  // The editor's status is not looked at: what the file holds afterwards is the result, so leaving
  // without saving returns the lines as written.
  RunShellCommand((Editor() + " " + ShellQuote(file.name())).c_str());
  // Opened again by name, since an editor may replace the file rather than rewrite it.
  FilePtr in(fopen(file.name(), "r"));
  if (in == nullptr) return nullptr;
  return LinesToList(in.get());
}

int DisplayFile(const char* file_name, const char* title, FILE* stream) {
  FDISP request;
  request.file_name = file_name != nullptr ? file_name : "";
  // The request takes the stream before anything can fail, so it is closed on the early return
  // too.
  request.stream.reset(stream);
  if (title != nullptr)
    StrNCopy(request.title, title, FDISP_TITLE_MAX);
  else
    snprintf(request.title, sizeof request.title, "Display of %s", request.file_name.c_str());
  // The geometry is set before PrepObion builds the view, and the keys below after it.
  ObionPresetGeometry(4, 3, 20, 76);
  if (PrepObion("show_fdisp", &request) == nullptr) return 0;
  set_fkey(KEY_F(2), "F2", "F2-Prev", 2, HandledKey);
  set_key_trans(KEY_F(2), KEY_CANCEL);
  set_key_trans('2', KEY_CANCEL);
  return RunObion("show_fdisp");
}

UNIV* DbResetList(DISPLAY_PAGE* page) {
  DISPLAY_PAGE* p = DB_CHECK(page);
  if (p->list != nullptr && p->list->count > 0) {
    // The shape is read first because UnivDestroy takes the list away.
    const int regions = p->list->region_count, per_region = p->list->per_region;
    UnivDestroy(std::move(p->list));
    p->list = UnivCreate(regions, per_region, nullptr);
    p->cur_row = 0;
    p->obj_count = 0;
    // The page's slots point at objects that were just destroyed with the list, so they must be
    // cleared together with the counters.
    std::fill(p->objs.begin(), p->objs.end(), nullptr);
  }
  return p->list.get();
}

int DbAddObject(DISPLAY_PAGE* page, const char* text, const void* data, int size) {
  DISPLAY_PAGE* p = DB_CHECK(page);
  if (p->list == nullptr) return -1;
  // NULL data or a size of 0 or less both make an object without data.
  DispObjPtr obj = DispObjNew(text, data != nullptr && size > 0 ? data : nullptr,
                              data != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
  if (obj == nullptr) return -1;
  DISPOBJ* raw = obj.get();
  // On failure obj still owns the object and frees it on return.
  if (UnivAddObj(p->list.get(), raw) != 0) return -1;
  obj.release();  // the list owns it now
  // The page holds plain pointers to its first page_size objects; with a page size of 20, the 21st
  // goes into the list only.
  if (p->obj_count < p->page_size) {
    if (static_cast<int>(p->objs.size()) < p->page_size) p->objs.resize(static_cast<size_t>(p->page_size));
    p->objs[static_cast<size_t>(p->obj_count++)] = raw;
  }
  return 0;
}

int DbAddText(DISPLAY_PAGE* page, const char* text) { return DbAddObject(page, text, nullptr, 0); }

int DbPrintKey(OBION* /*ob*/, void* data, int /*key*/) {
  DISPLAY_PAGE* page = DB_CHECK(static_cast<DISPLAY_PAGE*>(data));
  static char printer[80];
  // The static buffer keeps what the user typed last, so the setting is read only while the buffer
  // is empty.
  if (printer[0] == '\0')
    ini_get_string(ENV_SECTION, "PrinterCmdCompressed", "lp -oc", printer, sizeof printer, MasterIni());
  PromptString(printer, sizeof printer, "Enter printer command: ");
  if (g_win_cancel) return EVENT_HANDLED;
  int width = 79;
  PromptNumber(&width, "Enter maximum number of characters per line: ");
  if (g_win_cancel) return EVENT_HANDLED;
  WorkingBox("Printing window using \"%s\"", printer);
  int status = DbPipeLines(page, printer, width);
  // Leaves the working box up for a second, as a short print job would otherwise flash by.
  sleep(1);
  WorkingDone(status);
  return status == 0 ? EVENT_HANDLED : EVENT_NOT_HANDLED;
}

const char* DeviceNameOf(uint16_t device_no) {
  static char name[sizeof devices.DEV_NAME + 1];
  // Clearing must come before the key is set, or it would wipe the number to look up.
  iclear_rec(TBL_DEVICES);
  devices.DEVICE_NO = device_no;
  if (iread_rec(TBL_DEVICES, 0, 0) != 0) return "";
  const size_t n = strnlen(devices.DEV_NAME, sizeof devices.DEV_NAME);
  // The copy has one byte more than the field, so a full-length name is still terminated. It stays
  // unchanged until the next successful call.
  memcpy(name, devices.DEV_NAME, n);
  name[n] = '\0';
  return name;
}

int PickDefaultTapeDevice(char* name, int size, uint16_t* number) {
  const int configured = ini_get_int(ENV_SECTION, "DefaultTapeDevice", 1, MasterIni());
  const char* found = DeviceNameOf(static_cast<uint16_t>(configured));
  if (found[0] != '\0') {
    if (size > 0) StrNCopy(name, found, size - 1);
    *number = static_cast<uint16_t>(configured);
    return 0;
  }
  // Reached when the configured device has no name or no record; the first record read then
  // becomes the default.
  if (istart_file(TBL_DEVICES, 0, 6) != 0 || iread_next(TBL_DEVICES, 0) != 0) {
    Close_db(TBL_DEVICES);
    return -1;
  }
  std::string first(devices.DEV_NAME, strnlen(devices.DEV_NAME, sizeof devices.DEV_NAME));
  if (size > 0) StrNCopy(name, first.c_str(), size - 1);
  *number = devices.DEVICE_NO;
  // Stored so that the next call finds this device by its number.
  ini_put_int(ENV_SECTION, "DefaultTapeDevice", devices.DEVICE_NO, MasterIni());
  Close_db(TBL_DEVICES);
  return 0;
}

int DeviceNumberOf(const char* name) {
  if (name == nullptr || istart_file(TBL_DEVICES, 0, 6) != 0) return -1;
  while (iread_next(TBL_DEVICES, 0) == 0) {
    const std::string dev(devices.DEV_NAME, strnlen(devices.DEV_NAME, sizeof devices.DEV_NAME));
    // Records with an empty name are skipped, so looking up "" gives -1. After a match, `devices`
    // still holds the found record.
    if (!dev.empty() && dev == name) return devices.DEVICE_NO;
  }
  return -1;
}

void FreeCleared(void* buffer, size_t length) {
  if (buffer == nullptr) return;
  // A plain memset just before free may be optimised away; explicit_bzero is not. The length must
  // not exceed the allocation.
  explicit_bzero(buffer, length);
  free(buffer);
}
