// Pick lists: the user chooses one item, or several, from a list of texts
// shown as a curses menu: the items of an array, the lines of a file, the
// words of a delimited text, or the names in a directory.
//
//   const char* shells[] = {"sh", "bash", "dash", nullptr};
//   const char* shell = PickOneItem(shells);      // nullptr: cancelled
//
//   PickSetTitle("Logs");
//   std::string log = PickOneFile("/var/log", "*.log", "f");  // "": none
//
//   int count = 0;
//   std::vector<std::string> disks = PickManyFromText("sda|sdb|sdc", &count);
//
// The list is the toolkit class class_selection (subclasses item_pick_one
// and item_pick_many), run as the objects "pick_one" and "pick_many". The
// call-and-return functions prepare a request, run the list and hand back
// copies of what was chosen (PickOneItem hands back the caller's own
// element). The Pick* settings apply to the next list only. Lines of files
// are read with one bounded reader (PickReadLine). Process-wide state (the
// settings, the last chosen index), single-threaded.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

// Request flags.
enum : int32_t {
  PICK_ONE = 0x1,
  PICK_MANY = 0x2,
  PICK_DIR = 0x4,  // directory mode
  PICK_SORTED = 0x10,
};

// Result kinds.
enum : int32_t {
  PICK_RESULT_MARKS = 1,  // one byte per item, 1 for chosen
  PICK_RESULT_LIST = 2,   // copies of the chosen texts
  PICK_RESULT_TEXT = 3,   // a copy of the one chosen text
};

constexpr int PICK_MAX_ITEMS = 3000;
constexpr int PICK_LINE_MAX = 255;    // characters of an item read from a file
constexpr int PICK_PATTERN_MAX = 79;  // characters of a directory name pattern

// What a finished list hands back, by result kind.
struct PickResult {
  std::vector<unsigned char> marks;  // kind 1: by the caller's item order
  std::vector<std::string> list;     // kind 2 (and 3 before it is reduced)
  std::string text;                  // kind 3
  bool chosen = false;               // kind 3: a text was chosen
};

// What a caller asks of a pick list (the user data of "pick_one" and
// "pick_many"); everything zero unless set. Pointers are borrowed for the
// run of the list.
struct PICK_REQUEST {
  const char* source = nullptr;             // file to read, or the directory to list
  FILE* file = nullptr;                     // stream to read the items from
  int32_t flags = 0;                        // PICK_*
  const char* const* items = nullptr;       // NULL-terminated item texts
  int* count_out = nullptr;                 // receives the number chosen
  int32_t result_kind = 0;                  // PICK_RESULT_*
  int32_t sort = 0;                         // sort the items
  int32_t current = 0;                      // item current when the list opens
  const char* result_filter = nullptr;      // filter applied to chosen texts
  PickResult* result_out = nullptr;         // receives the result
  int* index_out = nullptr;                 // receives the current item's index
  DIR* dir = nullptr;                       // directory stream (directory mode)
  const char* read_filter = nullptr;        // filter parsed before reading
  char pattern[PICK_PATTERN_MAX + 1] = {};  // shell pattern of names
  const char* types = nullptr;              // type letters (default "f")
};

// An item reader: the next item from the source (a FILE* for PickReadLine,
// a DIR* for PickReadDirEntry) into *item; 1, or 0 when there is none.
// `context` is the directory that relative names are taken from.
typedef int (*PickReader)(void* source, const char* context, std::string* item);

// One item of a list: its text, its index in the caller's order and its
// menu item.
struct PickItem {
  const char* text;
  int origin;
  ITEM* item = nullptr;  // its menu item
};

// A pick list's own record (the class data of its object).
struct PICK {
  int32_t loaded = 0;
  uint32_t magic = 0;  // PICK_MAGIC
  int32_t flags = 0;
  int32_t items_owned = 0;           // the list read its items itself
  std::vector<PickItem> items;       // in the order shown
  std::vector<unsigned char> marks;  // by origin; grows with the items
  int32_t chosen = 0;
  int* count_out = nullptr;  // &own_count when the caller gave none
  int own_count = 0;
  int32_t item_count = 0;  // items, counted by origin
  int32_t result_kind = 0;
  PickResult result;
  int* index_out = nullptr;
  MENU* menu = nullptr;
  WINFO* window = nullptr;
  int sorted = 0;
  std::string result_filter;
  PickResult* result_out = nullptr;
  std::deque<std::string> texts;  // the texts the list owns
};

// ---- Class -------------------------------------------------------------------------

// Registers class_selection (item_pick_one, item_pick_many) and defines the
// objects "pick_one" and "pick_many"; every call-and-return function does.
void PickRegister(void);
// Class initialiser: builds the list from a PICK_REQUEST. 0, or -1 when
// there is nothing to choose from (after "No items to choose from").
int PickClassLoad(OBION* ob, void* request);
int PickDriver(OBION* ob, void* pick, int key);
int PickMsgHandler(OBION* ob, void* pick, int msg, intptr_t arg, void* ptr);
// Return in a one-item list: the current item is chosen; the list ends.
int PickReturnOne(OBION* ob, void* pick, int key);
// Return in a many-item list: the toggled items are chosen; the list ends.
int PickReturnMany(OBION* ob, void* pick, int key);
// Collects the choice into the marks and the count. 0, or -1 (after a box)
// when the current item lies beyond the items.
int ObionPickManager(PICK* pick);
// Builds the result by its kind and hands it to the result output.
void PickFinish(PICK* pick);
// The list's record check: the fatal error "Fatal: PICK * structure passed
// was invalid" with the file and line.
PICK* PickCheck(void* pick, const char* file, int line);
#define PICK_CHECK(p) PickCheck((p), __FILE_NAME__, __LINE__)

// ---- Settings of the next list (PickReset clears them all) ------------------------

void PickReset(void);
void PickSetTitle(const char* title);
void PickSetHeading(const char* heading);
// Row and column of the list (-1: the default 5).
void PickSetPosition(int row, int col);
void PickCenter(int on);
// First and second prompt line; NULL keeps a line as it is.
void PickSetPrompts(const char* first, const char* second);
// Menu options to switch on and off, the foreground attribute and the mark
// (0 or NULL: the default).
void PickSetLook(int on, int off, chtype fore, const char* mark);
void PickSetColumns(int columns);
void PickSetSort(int on);
void PickSetCurrent(int index);
void PickSetResultFilter(const char* filter);
// The item reader of the next load (NULL leaves the setting alone).
void PickSetReader(PickReader reader);
// The separator set of the next PickSplitText (t_delimiter).
void PickSetDelimiter(const char* delimiters);

// ---- Call and return ------------------------------------------------------------------
// Modes: PICK_ONE or PICK_MANY. Count outputs may be NULL.

// Runs "pick_one" (or "pick_many" for PICK_MANY) with the request to its
// end; the ended list is destroyed at once, so that its outputs are final
// and nothing of it outlives the request.
void PickRunRequest(PICK_REQUEST* req);

// The marks (one byte per item, 1 chosen; all 0 when cancelled).
std::vector<unsigned char> PickMarks(const char* const* items, int mode, int* count);
std::vector<unsigned char> PickMarksFrom(const char* const* items, int mode, int* count);
// Copies of the chosen items (filtered by the result-filter setting).
std::vector<std::string> PickList(const char* const* items, int mode, int* count);
// The chosen element itself, or NULL; its index becomes the last chosen index.
const char* PickOneItem(const char* const* items);
// The index of the item PickOneItem chose last (-1: none yet).
int PickLastIndex(void);
// PickOneItem over the arguments up to the first NULL; without a NULL among
// the first 20 the warning "Warning: choosefrom() list not NULL terminated
// (20 items)" comes and the first 20 are offered.
const char* choosefrom(std::initializer_list<const char*> items);
template <typename... Texts>
const char* choosefrom(Texts... items) {
  return choosefrom({static_cast<const char*>(items)...});
}
// Copies: "" when nothing was chosen.
std::string PickOneFromText(const char* text);
std::vector<std::string> PickManyFromText(const char* text, int* count);
std::vector<std::string> PickFromStream(FILE* in, int mode, int* count);
std::string PickOneFromStream(FILE* in);
std::string PickOneFromFile(const char* path);
std::vector<std::string> PickManyFromFile(const char* path, int* count);
// The chosen line printed with a newline on the stream: 1, or 0.
int PickOneLineToStream(const char* path, FILE* out);
// The chosen lines printed one a line on the output: 0, or -1 when nothing
// was chosen or the output failed.
int PickStreamToStream(FILE* in, FILE* out, int* count);
int PickFileToStream(const char* path, FILE* out, int* count);
int PickFileToFile(const char* path, const char* out_path, int* count);
// Names in a directory kept by the name pattern (NULL or "": all) and the
// type letters (NULL: "f").
std::vector<std::string> PickFromDir(int mode, const char* dir, const char* pattern, const char* types,
                                     int* count);
std::string PickOneFile(const char* dir, const char* pattern, const char* types);
std::string PickOneFileOrDir(const char* dir, const char* pattern);
// Several names printed one a line, after the directory and "/" when
// with_dir is set: 0, or -1.
int PickFilesToStream(const char* dir, const char* pattern, const char* types, int with_dir, FILE* out,
                      int* count);

// ---- Items --------------------------------------------------------------------------

// Items with the current reader (PickSetReader, else PickReadLine) until
// it has no more or 3000 are held (then "WARNING: reached selection limit of
// 3000 items" through the status-line wait). The reader setting is reset.
std::vector<std::string> PickLoadItems(void* source, const char* context = nullptr);
// The next line of the stream: at most 255 characters kept (the rest of a
// longer line is passed over), the newline removed, empty lines and lines
// the filter pipeline drops skipped.
int PickReadLine(void* file, const char* context, std::string* item);
// The next name of the directory without "." and "..", passed through the
// filter pipeline with the directory as context.
int PickReadDirEntry(void* dir, const char* context, std::string* item);
// Copies of the items the filter expression keeps (as it transforms them).
std::vector<std::string> PickFilterList(const std::vector<std::string>& items, const char* filter);
// The texts split at the separator set (the PickSetDelimiter setting, else
// "|,"), quotes honoured; the setting is cleared.
std::vector<std::string> PickSplitText(const char* text);
// Copies of the items whose mark is set.
std::vector<std::string> PickSelectedList(const char* const* items, const std::vector<unsigned char>& marks);
// The texts as a NULL-terminated array of pointers into them.
std::vector<const char*> PickPointers(const std::vector<std::string>& texts);
// The larger of 0 and start + (available - size) / 2.
int PickCenterOffset(int start, int available, int size);
// Frees the list's menu and what it owns.
void PickFree(PICK* pick);

// ---- Geometry (pure) ------------------------------------------------------------------

struct PickLayout {
  int row, col;       // place of the list
  int rows, columns;  // menu format
};
// Where a list of `count` items of `item_width` (at least 18 applied by the
// caller) goes on a screen of lines x cols: requested row and column (-1:
// 5), columns setting (0: computed), mark length, centring.
PickLayout PickGeometry(int lines, int cols, int row, int col, int count, int item_width, int mark_len,
                        int columns_setting, bool centre);

// ---- Test seam ---------------------------------------------------------------------------

// Milliseconds of one "second" of the lists' pauses (1000; tests shorten it).
void PickSetPauseUnit(int ms);
