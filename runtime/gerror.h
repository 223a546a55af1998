// Gerror: the user-facing error messages of a program, collected in six
// lists by message class and shown to the user or sent to the server later.
//
// Each message is finished with a class prefix and an explanatory text that
// comes from the system (strerror), from a registered class's callback or from
// the message file "gerror.ini" (sections "General" and "Network", keys named
// by the decimal error number). A list holds at most 10 messages: the
// eleventh clears the list first. Every operation below except net_error_text
// and free_gerror_rec initialises the lists (init_gerror(NULL)) when that has
// not happened yet. Process-wide state without locks (single-threaded).
#pragma once

#include "runtime/aplist.h"

// Message classes.
enum {
  G_SYSERR = 0,   // "(SYS) message strerror(number)"
  G_DBERR = 1,    // the registered class 1 (the catalog client's "(DB) ")
  G_ZQERR = 2,    // product: "(ZQ) ..."; number 1 is the plain message
  G_NETERR = 3,   // "(NET) ..."
  G_TEXT = 4,     // the message alone
  G_NETWORK = 5,  // "(NETWORK) message resolver-text"
};
constexpr int GERROR_CLASSES = 6;
constexpr int GERROR_ALL = 0x4444;        // cat_gerror: every class, in class order
constexpr int GERROR_MAX_MESSAGES = 10;   // per list; the next one clears the list
constexpr int GERROR_MAX_REGISTERED = 10; // rows of the registered-class table

// One collected message (heap; freed with free_gerror_rec).
struct GerrorRec {
  int gclass;   // 0 to 5
  int number;   // the error number given with the message
  int context;  // the context word when added; dump_gerror's log level
  char* text;   // the finished message (heap)
};

// Text of an error number of a registered class; NULL counts as "".
typedef const char* (*GerrorTextProc)(int number);

// One registered class.
struct GerrorClass {
  int gclass;              // the class number the row answers for
  int highest;             // numbers below this have texts
  char prefix[8];          // up to 7 characters, such as "(DB) "
  GerrorTextProc text_proc;
};

// Keeps a copy of the message file path ("/dev/null" for NULL), creates the
// six lists (replacing those of an earlier call with their messages), sets the
// context word to 0 and registers free_gerror as an exit handler (once).
// 0, or -1 when memory runs out (the lists are then not initialised).
int init_gerror(const char* path);
// Formats the message (255 characters at most), finishes it by its class
// (511 characters at most), logs "add_gerror: %s" at level 4 and files it;
// a list already holding 10 messages is cleared first (two level-1 lines).
// Always 0; classes outside 0..5 are ignored, and without memory the message
// is dropped.
int add_gerror(int gclass, int number, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Removes and frees every message of the class (0..5; others are ignored).
void clear_gerror(int gclass);
void clear_all_gerror(void);
// A new string (caller frees with free) of the class's messages, or of all six
// classes in class order for GERROR_ALL, each followed by a newline, oldest
// first. NULL when there is no message or the class is unknown.
char* cat_gerror(int gclass);
// The newest message of the class last added to, owned by the list (valid
// until that class is cleared). NULL when that list is empty or nothing was
// added since the lists were made.
const char* last_gerror(void);
// The class's list of GerrorRec, owned by this module (valid until the next
// init_gerror or free_gerror). NULL for a class outside 0..5.
APLIST get_gerror_list(int gclass);
// Logs "===== Gerror: %d =====" (the level) at level 0, every message of the
// class whose context word is at most the level at the level of its context
// word, then "===== Gerror end =====" at level 0.
void dump_gerror(int gclass, int level);
// Sets the context word stored with later messages; returns the previous one.
int set_gerror_context(int word);
// Fills the next row of the class table (prefix cut to 7 characters; NULL is
// empty). 0, or -1 when all 10 rows are used.
int register_gerror_class(int gclass, int highest, const char* prefix, GerrorTextProc text_proc);
// The text of a resolver error number (h_errno): 0 to 4 fixed texts, -1 the
// system's text of the current errno, others "Unknown error". Static text.
const char* net_error_text(int number);
// Exit handler: destroys the lists and their messages, frees the path, marks
// the lists uninitialised and empties the class table.
void free_gerror(void);
// Frees a GerrorRec and its text (the lists' item callback). NULL is ignored.
void free_gerror_rec(void* rec);
