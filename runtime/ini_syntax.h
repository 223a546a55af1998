// The line rules shared by every operation on ini files: how a file is opened
// and read in pieces, what makes a line a section header, a comment or a key
// line, and how names compare. Readers, writers and the removal of sections
// and keys all find sections and keys through these rules, so that what one
// of them finds the others find too.
//
// Lines are read into one static 16384-byte buffer shared by all ini
// operations: not reentrant, not thread-safe (the programs are
// single-threaded).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/fd.h"

namespace ini_syntax {

// The longest line, its LF included, that the ini operations read whole,
// and the longest piece of a line that any of them takes in one read: the
// one limit of every reader and every writer. A longer line is taken by its
// first piece of kLineMax characters alone; the rest is read past
// (SkipRest), never taken for a line of its own. No writer makes a line
// longer than this. A continuation line of a value is read with at most
// kContinuationPiece characters.
inline constexpr size_t kLineMax = 16382;
inline constexpr size_t kContinuationPiece = 511;

// An open ini file; closing it releases its lock. The openers below take a
// file held by a TempFile of this process (runtime/tempfile.h) through its
// descriptor, unlocked, never by name. Every other file is opened by its
// name and locked; a writer replaces it whole by a new file at the name
// (runtime/locked_rewrite.h), so once an opener has the lock it looks
// whether the name still leads to the file it locked, and opens the name
// again when it does not: a writer never works on a file that has been
// replaced, and a reader reads the newest whole text.
using IniFile = FilePtr;

// Opens path for reading (close-on-exec) and waits for a shared flock on it,
// so that no writer replaces the file while it is read. NULL with errno set
// when it cannot be opened or locked; nothing is logged.
IniFile OpenForRead(const char* path);

// An ini file open for a writer: the stream (for reading; the file is
// written through WriteWhole) and whether it is a file of this process
// reached through its descriptor.
struct UpdateFile {
  IniFile file;
  bool held = false;
};
// Opens path for reading and writing, creating it (mode 0664 less the umask)
// when missing, close-on-exec, and waits for an exclusive flock on it. A
// NULL file with errno set on failure; nothing is logged.
UpdateFile OpenForUpdate(const char* path);
// As OpenForUpdate, but a missing file is not created (NULL, errno ENOENT):
// for the rewrites that remove sections, keys or blanks from a file.
UpdateFile OpenExistingForUpdate(const char* path);
// Puts `text` as the whole text of a file open for a writer, whose text is
// old_text as read under the lock: all of it or none of it
// (ReplaceLockedText, runtime/locked_rewrite.h); nothing is written when
// the texts are the same. 0, or -1 (logged with fn and path); or, with
// again, 1 when a program that takes no lock has put another file at path
// meanwhile: the caller opens it again and starts over (see there).
int WriteWhole(const char* fn, const char* path, const UpdateFile& file, std::string_view old_text,
               std::string_view text, bool again = false);

// Reads the next piece of a line into the shared line buffer: at most
// max_chars characters (max_chars <= 16383), through the first LF. The piece
// (LF included) stays valid until the next ReadLine; an empty piece means the
// end of the file (or a read error).
std::string_view ReadLine(FILE* f, size_t max_chars);
// As ReadLine, into the caller's buffer of at least max_chars + 1 bytes.
std::string_view ReadPiece(FILE* f, char* buf, size_t max_chars);
// The first piece of a text, as ReadPiece reads it from a file that holds
// the text: at most max_chars characters, through the first LF. Points into
// text; empty only for an empty text (or max_chars 0).
std::string_view FirstPiece(std::string_view text, size_t max_chars);
// True when a piece is the first piece of a longer line: it does not end in
// an LF (or the file ends right after it, which SkipRest then finds).
inline bool IsCut(std::string_view piece) { return !piece.empty() && piece.back() != '\n'; }
// Reads past the rest of a line whose first piece was cut: everything up to
// and including the next LF, or to the end of the file. The operations take a
// line only by its first piece: the rest of a long line is never a line of
// its own, so no value's tail can make a key, a comment or a section. The
// rest is appended to *rest when rest is not NULL (the shared line buffer is
// not touched). The number of bytes read.
size_t SkipRest(FILE* f, std::string* rest = nullptr);
// Reads the next line whole, through its LF or to the end of the file, into
// *line (replacing what it held). false at the end of the file or on a read
// error (see ferror). The line's kind and key are those of its first piece
// (LinePiece).
bool ReadWholeLine(FILE* f, std::string* line);
// The line of a text that begins at *at, whole (through its LF or to the
// end of the text), as ReadWholeLine reads it from a file that holds the
// text; *at moves past it. Empty at the end of the text. Points into text.
std::string_view WholeLineAt(std::string_view text, size_t* at);
// The part of a whole line every operation reads it by: its first piece of
// at most kLineMax characters. Points into line.
inline std::string_view LinePiece(std::string_view line) { return FirstPiece(line, kLineMax); }

// True for a blank or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

enum class LineKind {
  kEmpty,    // nothing but blanks and tabs before the line end
  kComment,  // first non-blank character ';' or '#'
  kHeader,   // first non-blank character '[' (ends the section before it)
  kKey,      // any other line
};
LineKind Classify(std::string_view line);

// For a header line: the name between its '[' and the last ']' of the line's
// first tab-delimited token, as it stands (it may be empty). false when the
// line is not a header or that token has no ']'. The name points into line.
bool HeaderName(std::string_view line, std::string_view* name);

// A key line split at its key name: leading blanks and tabs skipped, the name
// running to the first '=', tab, CR or LF with trailing blanks, tabs, CR and
// LF removed (so a name may hold blanks). value_at is the offset just after
// the delimiter that ended the name, or npos when the line has none. The name
// points into line.
struct KeyLine {
  std::string_view name;
  size_t value_at;
};
KeyLine SplitKeyLine(std::string_view line);

// The name a key given to a writer is stored under: the name of the line
// "  key=value" that the writer makes, as SplitKeyLine reads it back (leading
// blanks and tabs skipped, cut at the first '=', tab, CR or LF, trailing
// blanks, tabs, CR and LF removed). A key that holds such a delimiter after
// its name puts the rest of itself into the value. Points into key.
std::string_view StoredKeyName(std::string_view key);

// The value syntax of ini_get_string (runtime/ini.h), read one piece of text
// at a time: quotes, escapes, literal mode, comments and continuation lines.
// The one reading of it, for the reader and for the masking of secret values
// (runtime/ini_secrets.h), so that what the one reads the other masks.
//
// A value's text on its key line goes to First; while a scan ends with
// kContinue, the next piece of the file (at most kContinuationPiece
// characters, read right after the piece just scanned) goes to Next.
class ValueScanner {
 public:
  enum class End {
    kValue,     // the value ends: the piece's end, a comment, or out is full
    kContinue,  // a backslash before an LF or CR: the next piece goes on
  };

  // A scanner that writes the value into out, which has room for cap
  // characters (out may be NULL with any cap: the value is only counted).
  // out is borrowed and must outlive the scanner. quote_open: the scan picks
  // a value up at a continuation piece, inside its open double quote.
  explicit ValueScanner(char* out, size_t cap, bool quote_open = false)
      : out_(out), cap_(cap), quote_open_(quote_open) {}

  // The value's text on its key line, after the key's delimiter: leading
  // white space skipped, an opening double quote taken.
  End First(std::string_view text);
  // A continuation piece (empty at the end of the file).
  End Next(std::string_view piece);

  // True while a double quote opened the value and none has closed it: the
  // only state a continuation piece's reading depends on.
  bool quote_open() const { return quote_open_; }
  // The length of the value written so far with its trailing white space
  // removed, never inside the quotes (needs out).
  size_t TrimmedLength() const;

 private:
  End Scan(std::string_view text, size_t i);
  void Put(char c) {
    if (out_ != nullptr) out_[n_] = c;
    ++n_;
  }

  char* out_;
  size_t cap_;
  size_t n_ = 0;  // characters of the value so far
  bool quote_open_;
  bool quote_closed_ = false;
  size_t closed_at_ = 0;  // the value's length where the closing quote stood
  bool literal_ = false;
};

// Why a writer cannot store a line of length characters (its LF included)
// so that every reader reads it whole (a static text): it is longer than
// kLineMax. NULL when it can.
const char* LineLengthRefusal(size_t length);
// Why a writer cannot store a section under this name so that the readers
// find it again (a static text), or NULL: a CR or LF (the header would end
// there and the rest become lines of their own), a ']' or a tab (the
// readers' name would end there), or a header line "[name]" longer than
// kLineMax with its line end.
const char* SectionRefusal(std::string_view section);
// Why a writer cannot store the key line "  key=value" (the value as
// StoredValue gives it) so that every reader reads it whole as that key's
// line (a static text), or NULL: a CR or LF in the key or the value, a key that
// begins with '[' (a header), or a line longer than kLineMax with its line
// end (a reader would take the value cut, and the rest of the line is no
// line of its own).
const char* KeyLineRefusal(std::string_view key, std::string_view value);
// Why a writer cannot put a line end after the last line of text (the old
// lines of a file, as the writer keeps them) before it adds lines behind
// it (a static text), or NULL: that line has no line end and is kLineMax
// characters long, so that the line end would make it longer than every
// reader reads whole. A line that is longer already is read by its first
// piece either way and is not refused.
const char* LineEndRefusal(std::string_view text);

// The text a writer stores after "key=" for a value: the value as given, with
// one blank added after a value that ends in a backslash. ini_get_string
// would take such a backslash right before the line end as a continuation
// onto the next line (and before a kept comment as an escape of it); with
// the blank it reads the value as a padded line reads it, and ini_get_data's
// trimming returns the value as given.
std::string StoredValue(std::string_view value);
// The length of StoredValue(value).
size_t StoredLength(std::string_view value);

// Names compare without regard to (ASCII) case.
bool SameName(std::string_view a, std::string_view b);

// A copy of a name for a log line, with control characters shown as '?'.
std::string Printable(std::string_view text);

}  // namespace ini_syntax
