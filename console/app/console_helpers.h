// Small operations of the console program: path tests, a time text, a tape
// drive test, a command whose output is shown only when it fails, a device
// status word, editing a file, a job profile or a list with the configured
// editor, showing a file in the toolkit's viewer, a search through a paged
// object list, adding objects to a display page and emptying its list,
// printing a display page, and lookups of the default tape device and of
// devices in the catalog's devices table (the caller has it open).
//
// Settings of master.ini, section "Configuration Options": "DefaultEditor"
// ("vi"), "PrinterCmdCompressed" ("lp -oc", read once) and
// "DefaultTapeDevice" (1). Screen operations need the running screen.
// Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/ui/uidefs.h"
#include "protocol/catalog_records.h"
#include "runtime/aplist.h"

// ---- Texts ----------------------------------------------------------------------------

// 1 when the text begins with '/' or '\', or its 2nd, 3rd or 4th character
// is ':'; 0 otherwise (NULL included).
int IsFullPath(const char* text);
// 1 when the text is not NULL and a ':' comes within its first 16
// characters before any '/' or '\'; else 0.
int HasHostPart(const char* text);
// "%02d:%02d" of the hours and minutes of the seconds (hours above 99 in
// full), in a static buffer that the next call overwrites.
const char* HoursMinutesText(long seconds);
// The word of the device status bits ("Positioning", ..., "Available for
// use") copied into buffer (size bytes with the terminator; cut to fit). 0.
int DeviceStateText(uint32_t status, char* buffer, int size);
// Cuts the text in place to the width when it is longer, its last three
// characters becoming "..." (a width below 3 counts as 3). The text.
char* CutWithEllipsis(char* text, int width);

// ---- Commands and files ----------------------------------------------------------------

// After the warning box asking for a scratch tape in the drive named by the
// record's DEV_NAME: the tape initialiser "<bin>/inittape -yv -d <device>"
// with the screen suspended. 0 when it succeeded, -1 when the box was
// cancelled or the command failed.
int TestTapeDrive(const devices_rec* device);
// The non-empty lines of the file (filter pipeline applied, at most 3000),
// a new list of heap texts (DestroyAP frees it); NULL when the file does not
// open.
APLIST LoadFileLines(const char* path);
// Runs the command through the shell in a working box with the text, its
// output kept in a private temporary file; when it fails the output is shown
// through the pager. The exit status (-1 when it died of a signal).
int RunCommandShowFailure(const char* box_text, const char* command);
// The editor ("DefaultEditor") on the file, the screen suspended. The
// editor's exit status; -1 when the path begins with "-" (refused, nothing
// run: PositionalWordOk).
int RunEditor(const char* path);
// Edits a job profile (a path, or a name under the schedules directory)
// with the built-in ini editor or the system editor, as the user chooses.
// The editor's result; -1 when nothing was edited.
int EditProfile(const char* name);
// Lets the user edit the texts of the list with the editor. A new list of
// the edited file's non-empty lines (DestroyAP frees it), or NULL when the
// file cannot be written or read back. The given list is not changed.
APLIST EditList(APLIST list);
// Shows the file (or the open stream, which passes to the viewer and is
// closed by it; NULL: the file is opened by name) in the viewer, titled
// with the title or "Display of <file>". F2 and '2' close the view. The
// viewer's result, 0 when it cannot be shown.
int DisplayFile(const char* file_name, const char* title, FILE* stream);

// ---- Paged lists and display pages -----------------------------------------------------

// A search request of UnivSearch.
struct UNIV_SEARCH {
  char pattern[80] = {};         // what the search stage looks for
  uint8_t first_match_only = 0;  // stop after the first match
  uint8_t new_search = 0;        // start from the first object with a new stage; cleared
  uint8_t check_interval = 0;    // progress and keyboard every n objects (0: progress every object)
  uint8_t drop_texts = 0;        // free the display text of objects that do not match
  uint8_t stopped = 0;           // set when the search stopped early; the caller clears it
  int32_t match_limit = 0;       // matches per call (0 or less: no limit)
  int32_t filter_keyword = 0;    // stage code (runtime/filter.h) that matches the pattern
  int32_t matches = 0;           // matches so far, kept across calls
  int32_t examined = 0;          // objects examined so far; a continued search starts here
  void (*progress)(UNIV_SEARCH* request, const char* text, int matched) = nullptr;
  void (*text_proc)(DISPOBJ* obj) = nullptr;  // gives an object without text its text
};
// Adds the objects of the source that the request matches to the result
// (made when NULL: it shares the source's objects and frees none of them).
// Without a request every object of the source is added. The result list;
// the caller owns it when it was made here.
UNIV* UnivSearch(UNIV* result, UNIV* source, UNIV_SEARCH* request);
// Empties the page's list (destroyed with its objects and replaced by an
// empty one of the same shape) when it holds objects. The page's list.
UNIV* DbResetList(DISPLAY_PAGE* page);
// Adds an object with a copy of the text and of size bytes of data (none
// when data is NULL or size is 0) to the page's list, and to the page while
// it is not full. 0 or -1.
int DbAddObject(DISPLAY_PAGE* page, const char* text, const void* data, int size);
int DbAddText(DISPLAY_PAGE* page, const char* text);
// Key procedure of a display page: prints the page through a printer
// command the user confirms (first "PrinterCmdCompressed") at a width the
// user gives. EVENT_HANDLED when printed or cancelled, else
// EVENT_NOT_HANDLED.
int DbPrintKey(OBION* ob, void* page, int key);

// ---- Devices (the devices table open) --------------------------------------------------

// The name of the device (the record buffer's DEV_NAME, valid until the
// next read of the table), "" when there is none.
const char* DeviceNameOf(uint16_t device_no);
// The default tape device: "DefaultTapeDevice" when that device exists,
// else the table's first device, whose number is then written back. 0, or
// -1 when the table has no device (the table is closed then).
int PickDefaultTapeDevice(char* name, int size, uint16_t* number);
// The number of the first device of exactly that name, or -1.
int DeviceNumberOf(const char* name);
// Clears the bytes, then frees the buffer.
void FreeCleared(void* buffer, size_t length);
