// The disk configuration tool's own utilities: the base and node directory
// (node_paths.h), line-mode prompts and messages on the terminal, commands
// and processes, and small file helpers.
//
// Process-wide state: one work buffer (g_work_buffer) that RunCommand,
// AppendToFile, ShowMessage, the prompts, ReadTextTriples and
// TermPressReturn overwrite on every call (texts returned from it stay valid
// until the next such call), the node name, the status of the last command
// and the quiet flag. Static result buffers as noted. Not reentrant and not
// thread-safe (the tool is single-threaded).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "mdconfig/node_paths.h"
#include "runtime/aplist.h"

inline constexpr size_t kWorkBufferSize = 2048;

extern char g_work_buffer[kWorkBufferSize];
// Exit code of the last command RunCommand ran (-1: ended by a signal).
extern int g_last_command_status;
// While 1 (the start value), commands whose output RunCommand captures get
// " 2>/dev/null".
extern unsigned char g_quiet;

// ---- Terminal -------------------------------------------------------------------
// The tool's variants of the line-mode terminal helpers (console/term): the
// screen size comes from the terminal's description (curses COLS and LINES;
// 80 x 24 when it cannot be set up, as without TERM).

namespace mdtool {

// The width of the terminal in columns.
int TermColumns();
// The height of the terminal in rows.
int TermLines();
// Moves to the bottom row, column 1, and clears that line.
void TermClearBottomLine();
// Only when stdout is a terminal: drops pending input, clears the bottom
// line, shows "Press return to continue..." in reverse video and reads a
// line of at most 4 characters into the work buffer. Returns 0.
int TermPressReturn();

}  // namespace mdtool

// ---- Prompts and messages ---------------------------------------------------------
// All print to stdout and read stdin. An answer line longer than the buffer
// is read to its end; the rest is dropped.

// "WARNING:" (kind 1), "NOTICE:" (kind 2) or "ERROR:" (other kinds) in
// reverse video, then the message (formatted into the work buffer) and a
// newline; kind 3 adds "    <text of errno>" (errno as it was on entry).
void ShowMessage(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows the default (Yes for 1, No otherwise) and the prompt, reads a line:
// the default for an empty line or the end of input, 1 for an answer that
// begins with 'y' or 'Y', else 0.
int PromptYesNo(int def, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows the default text and the prompt, reads a line into the work buffer
// without its newline; an empty answer becomes a copy of the default (at
// most 2047 characters; "" for NULL). Returns the work buffer.
char* PromptText(const char* def, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One line of a menu; an empty or NULL text is a blank line.
struct MenuItem {
  int32_t number;
  const char* text;
};
// Prints the numbered items and "Enter Selection or '<letter>' to exit"
// ('x') or "to quit" (any other letter), reads up to 8 characters: 99 when
// the letter is 'q' and the answer begins with 'q' or 'Q', or the letter is
// 'x' and it begins with 'x' or 'X'; otherwise its decimal value (0 when it
// is not a number).
int MenuSelect(const MenuItem* items, int count, int letter);

// ---- Commands and processes ---------------------------------------------------------

// Formats a shell command into the work buffer and runs it through
// /bin/sh -c: the format must be a fixed text, every value in it quoted
// with ShellQuote (runtime/process.h). Without capture (capture other than
// 1) returns the exit code as decimal text in the work buffer. With capture
// 1 (" 2>/dev/null" appended while g_quiet is 1) returns at most 2047 bytes
// of its standard output, less one trailing newline, in the work buffer; ""
// after perror("command") when it cannot be started. Sets
// g_last_command_status.
char* RunCommand(int capture, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The rest of the line after "SCSI Tape drive" and the next ':' (blanks
// after the colon and at the end removed) in the output of "<directory>/
// sctape inquiry <device>"; "" when there is none. A static 8192-byte
// buffer.
const char* GetTapeInquiry(const char* device, const char* directory);
// The process id in the first column of the first "ps ax" line that holds
// the name (the line of ps itself left out); 0 when there is none.
pid_t GetPidByName(const char* name);
// Removes the directory tree at path, only when the path begins with "/tmp"
// and, resolved, with "/tmp/". Symbolic links inside the tree are removed,
// never followed. 0; -1 when refused or when something could not be removed.
int RemoveTmpTree(const char* path);

// ---- Files and names ---------------------------------------------------------------------

// Formats into the work buffer and appends the text to the file (created
// when missing). 0, or -1 when it cannot be opened or written.
int AppendToFile(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Creates every missing directory of an absolute path (at most 254
// characters) with the mode. 0 (also when the whole path is already
// searchable); -1 for a relative or too long path or a failed creation.
int MakeDirPath(const char* path, mode_t mode);
// The first IPv4 address of the host name as dotted text in a static
// 30-byte buffer, or NULL when the name does not resolve.
const char* HostToDottedAddress(const char* name);

// Three words of a line.
struct TextTriple {
  std::string first;
  std::string second;
  std::string third;
};
// A new triple of copies of the texts (NULL counts as ""), owned by the
// caller: free it with FreeTextTriple.
TextTriple* NewTextTriple(const char* a, const char* b, const char* c);
// Frees a triple made by NewTextTriple; NULL is allowed.
void FreeTextTriple(TextTriple* t);
// The first three words (each at most 255 characters; missing words "") of
// every line of the file that is neither empty, blank nor a comment ('#'
// after leading blanks), as TextTriple items of a new APLIST that owns them
// (free it with DestroyAP). Lines count up to 2047 characters. NULL after
// perror(path) when the file cannot be opened.
APLIST ReadTextTriples(const char* path);
// The test utility's file tests: 'e' exists, 'r'/'w'/'x' access, 'n' the
// path text is not empty, 'z' it is empty, 't' the text is a descriptor
// number of a terminal, 'b' block device, 'c' character device, 'd'
// directory, 'f' regular file, 'p' named pipe, 's' size above 0, 'L' and
// 'h' symbolic link (the link itself). 1 or 0; 0 for a path that cannot be
// examined and for any other letter.
int FileTest(int letter, const char* path);
// Major and minor of the device node at path (links followed); both 0
// first. 0; -1 when it is neither a block nor a character device.
int DeviceMajorMinor(const char* path, int* major, int* minor);

// The restored root file system's table.
inline constexpr const char* kRootFstab = "/tmp/root.mnt/etc/fstab";
// Rewrites kRootFstab so that only a file system with pass number 1 keeps a
// boot-time check: every entry of six fields is written again in columns
// with pass 1 kept and any other pass 0; comment lines and shorter lines
// stay as they are. The old table stays as "fstab.old". 0; -1 when a file
// cannot be opened, written or renamed.
int RewriteRootFstab();

// ---- Text of outside programs and files ------------------------------------------------
// The pure readers behind the procedures above; each takes any bytes.

// The drive text of sctape's inquiry output (see GetTapeInquiry); "" when
// it has none.
std::string TapeInquiryText(const std::string& output);
// The process id of the first line of a "ps ax" listing that holds the name
// (see GetPidByName); 0 when there is none.
pid_t PidInPsListing(const std::string& listing, const char* name);
// The first three words of a line (see ReadTextTriples); false for an
// empty, blank or comment line.
bool TextTripleOfLine(const std::string& line, TextTriple* t);
// The fstab text as RewriteRootFstab writes it (a final line without a
// newline gets one).
std::string RewrittenFstab(const std::string& text);
