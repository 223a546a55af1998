// The file and help viewer: a text file, or a stretch of one, shown page by
// page in a bordered window, printed through a printer command, and the
// console's help system.
//
// Help files are plain text. A line that begins with '@' and a letter is a
// topic line; the rest of the line is the topic's name, and the topic's text
// runs from the next line up to the next '@'. A help reference names a help
// file and a topic: "file:@Topic", "file:Topic", ":Topic" or "Topic" (the
// last two in the default help file), or an absolute file name alone.
//
//   FshowRegister();                          // at start-up
//   RunObionWith("menu_help", const_cast<char*>("@Backup"));
//
//   FDISP request;                            // a file shown by the caller
//   request.file_name = "/tmp/report";
//   RunObionWith("show_fdisp", &request);
//
// The class is class_fshow (subclasses type_fshow and type_help); its class
// data is an FDISP made as a copy of the caller's request, owned by the
// object and freed on M_DESTROY. Process-wide state (the printer command,
// HELP_PATH, the default help file), single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"
#include "runtime/fd.h"

// FDISP state.
enum : int32_t {
  FDISP_LOADED = 1,   // made by the class initialiser
  FDISP_WINDOWS = 3,  // its windows made
};

constexpr int FDISP_TITLE_MAX = 80;
constexpr int FDISP_MEASURE_LINES = 501;   // lines measured for the width
constexpr int FDISP_MEASURE_CHARS = 1022;  // characters of a measured line
constexpr int FDISP_PRINT_CHARS = 510;     // characters of a printed line
constexpr int FDISP_MIN_WIDTH = 30;        // the narrowest text measured
constexpr int64_t FDISP_UNKNOWN = -1;      // an offset or page not known yet

// One display (the class data), and the request a caller fills to show a
// file: zero or more of file name, stream, start and end offsets and titles.
// A stream handed in goes with the display (it is closed with it); the
// caller must not close it.
struct FDISP {
  int32_t state = 0;  // FDISP_*
  uint32_t magic = 0;
  std::string topic;       // the topic line searched for ("@" and the name); empty: none
  std::string end_marker;  // where the stretch ends ("@" for help); empty: the end offset
  std::string file_name;
  FilePtr stream;
  int64_t start_offset = 0;
  int64_t end_offset = 0;      // 0 or less: the end of the file
  std::vector<int64_t> pages;  // the start of each page seen so far; grows with the file
  int32_t last_page = -1;      // -1 until the end is known
  int32_t cur_page = 0;
  WINFO* window = nullptr;       // the bordered window (freed with the display)
  WINFO* text_window = nullptr;  // its sub-window holding the text
  char title[FDISP_TITLE_MAX + 1] = {};
  char title2[FDISP_TITLE_MAX + 1] = {};          // kept, never shown
  int16_t row = 0, col = 0, lines = 0, cols = 0;  // the window; lines 0: not given
  int64_t last_line_start = 0;                    // where the last row drawn begins
  uint8_t end_reached = 0;                        // the view shows the end of the stretch
  uint8_t line_counter = 0;                       // rows scrolled since the last page mark
  uint16_t char_counter = 0;                      // cells of the row being scrolled in
  int32_t chars_shown = 0;                        // bytes on the view
  // Beyond the record: where each row of the view begins, the byte after
  // its last row, and whether the end offset was found at the end of the
  // file (a growing file moves it).
  std::vector<int64_t> view_rows;
  int64_t bottom_offset = 0;
  bool end_from_eof = false;
};

struct FdispDeleter {
  void operator()(FDISP* display) const;
};
using FdispPtr = std::unique_ptr<FDISP, FdispDeleter>;

// The default help file of references without a file (the console sets it
// at start-up); empty: "hlp".
extern std::string g_help_file;

// ---- Class -------------------------------------------------------------------------

// Registers class_fshow (type_fshow, type_help) and defines the objects
// show_fdisp, show_fp, show_file and menu_help; makes MenuHelpInit the help
// procedure of menus (g_menu_help_init).
void FshowRegister(void);
// Class initialiser: the display as a copy of the request (an FDISP; its
// stream is taken over). 0, or -1 without a request; a file that does not
// open leaves the object's fatal text ("Cannot open help file "...""), and
// an object that has a display already only gets a message box (0).
int FshowClassLoad(OBION* ob, void* request);
// Measures the stretch and makes the windows. 0, or -1 when they cannot be
// made; a display without stream is the fatal error
// "FshowCreate: FILE * fp is not open".
int FshowCreate(FDISP* display);
// Draws the current page (making the windows first). 0 or -1.
int FshowPage(FDISP* display);
int FshowDriver(OBION* ob, void* display, int key);
int FshowMsgHandler(OBION* ob, void* display, int msg, intptr_t arg, void* ptr);
// Init procedures. MenuHelpInit and ShowFileInit take a help reference
// (char*); without one: "Sorry, No help is available on this item" and -1.
// FshowFileInit takes an open FILE* (the display takes it over), shown from
// its current position; -1 without one.
int MenuHelpInit(OBION* ob, void* reference);
int ShowFileInit(OBION* ob, void* reference);
int FshowFileInit(OBION* ob, void* file);
// Frees texts, page table, stream, windows and the record. NULL is ignored.
void FshowFree(FDISP* display);
// The record check: "Invalid FDISP pointer %lX File: %s  Line: %d".
FDISP* FshowCheck(FDISP* display, const char* file, int line);
#define FDISP_CHECK(d) FshowCheck((d), __FILE_NAME__, __LINE__)

// ---- Keys and printing --------------------------------------------------------------

// Prints the displayed stretch through "command < file 2>/dev/null 1>&2"
// (command NULL: "lp "), each line cut to `width` characters. 0 when the
// command's exit code is 0, else -1 (also without a stream).
int FshowPrint(FDISP* display, const char* command, int width);
// F8, 'p', 'P': asks for the printer command (kept for the process) and
// prints with a working box. EVENT_HANDLED.
int FshowPrintKey(OBION* ob, void* display, int key);
// F5 in help: the file's topics in a pick list; the chosen one is shown.
int HelpTopicsKey(OBION* ob, void* display, int key);
// F6 (after a question) and 'e': the help file in vi at the topic line; the
// help closes afterwards. EVENT_HANDLED.
int HelpEditKey(OBION* ob, void* display, int key);

// ---- Help references and files (pure) ---------------------------------------------

struct HelpRef {
  std::string file;   // as written; the default help file when the reference names none
  std::string topic;  // "@" and the name; empty: the whole file
};
// Splits a reference ("file:@Topic", "file:Topic", ":Topic", "Topic", or an
// absolute name starting with '/' or '\'). `default_file` (NULL or "":
// "hlp") stands in for a missing file name. A file name and a topic are
// split at the first ":@", else at the first ':'.
HelpRef HelpRefParse(const char* reference, const char* default_file);
// Where a help file is looked for: an absolute name as it is; else under
// HELP_PATH (read once per process) when set, else under
// "<appdir>/info.dir" when the application directory is set, else the bare
// name.
std::string HelpFilePath(const std::string& file);

// The stretch of a stream to show: from `start` (after the topic line when a
// topic is given and found) to the end marker's offset, or FDISP_UNKNOWN
// for the end of the file.
struct FshowStretch {
  int64_t start = 0;
  int64_t end = FDISP_UNKNOWN;
  bool topic_found = false;
};
// Searches from the stream's current position for the topic line (a line
// that is exactly the topic, trailing blanks allowed); the stretch begins
// after it, or at the position where the search began when there is none.
// Then the end marker is searched from the start (not after a topic that
// was not found: the whole file is shown then). The stream is left at the
// start.
FshowStretch FshowFindStretch(FILE* in, const std::string& topic, const std::string& end_marker);

// The one bounded reader of shown files: the next line from the stream's
// position up to a newline, the end offset (FDISP_UNKNOWN: none) or the end
// of the file, keeping at most `max` characters (the rest of a longer line
// is passed over). *pos is the stream's offset and moves with it. false at
// the end.
bool FshowReadLine(FILE* in, int64_t* pos, int64_t end, size_t max, std::string* line);
// The widest line (in cells) of the first FDISP_MEASURE_LINES lines of the
// stretch, at least FDISP_MIN_WIDTH.
int FshowMeasure(FILE* in, int64_t start, int64_t end);

// One page laid out for a text area of rows x cols: the cells of each row
// (tabs expanded, control characters as ^X, other bytes that are not
// printable ASCII as '?'), where each row begins, and where the page stops.
struct FshowLayout {
  std::vector<std::string> rows;
  std::vector<int64_t> row_starts;
  int64_t stop = 0;          // the byte after the last one laid out
  bool reached_end = false;  // the stretch (or the file) ended on this page
  bool at_eof = false;       // ... at the end of the file
};
// Lays out rows from `start` (at most `rows` of them; a line wider than
// `cols` goes on in the next row). The stream is left anywhere.
FshowLayout FshowLayoutRows(FILE* in, int64_t start, int64_t end, int rows, int cols);
// The start of the page after one that begins at `start`: the start of its
// last row, or where it stopped when that is not beyond `start`.
int64_t FshowNextPageStart(const FshowLayout& page, int64_t start);
