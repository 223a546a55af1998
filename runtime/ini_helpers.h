// Ini helpers on top of the single-value operations of runtime/ini.h:
// booleans and quoted values, lists kept in a section, whole-section reads,
// removals, renames and copies of sections and keys.
//
// Every operation finds sections and keys by the line rules of
// runtime/ini_syntax.h, the same way the readers and writers do: names
// compare without regard to case, a section runs from its header to the next
// line whose first non-blank character is '['. Rewrites of a whole file hold
// the exclusive flock of the ini layer while they read and write, and rewrite
// the file in place (same inode, owner and permissions).
//
// Two ways of keeping a list in a section:
// - item list: the key "ItemCount" holds n, the keys "Item0" .. "Item<n-1>"
//   hold the items (ini_get_items, AplistToItemArray);
// - list section: "[name]\t# APLIST" followed by "\tITEM<i> = <item>" lines,
//   read back as the values of all key lines (WriteAPSection,
//   ini_section_values).
//
// Not reentrant, not thread-safe (the ini layer shares one line buffer).
#pragma once

#include <vector>

#include "runtime/aplist.h"

// One key line of a section as ini_section_to_ap reads it. The three texts
// are heap copies owned by the item; comment is NULL when the line has none.
struct IniItem {
  char* name;
  char* value;
  char* comment;
};

// Frees the three texts and the item itself (an APFreeProc; NULL is ignored).
void IniItemFree(void* item);

// ---- Values -------------------------------------------------------------------

// Writes "Yes" when flag is 1, otherwise "No" (ini_put_string). Its result.
int ini_put_yesno(const char* section, const char* key, unsigned char flag, const char* path);

// A new heap text (caller frees) that ini_get_string reads back as exactly
// `text`: the value between double quotes, with a backslash before every
// double quote, '#', ';', single quote and backslash run in it. A run of
// backslashes gets one more backslash (the reader drops only the first
// backslash of a run); a value ending in backslashes closes its quotes in
// front of them and ends with a blank that the reader trims.
// NULL for NULL, when memory runs out, and for a value the reader cannot give
// back: one holding CR or LF, or a backslash directly before 'n' or 't'
// (always read as a newline or a tab).
char* QuoteIniValue(const char* text);
// Writes QuoteIniValue(value) with ini_put_string. -1 (logged) when the value
// cannot be quoted, else the result of ini_put_string (which refuses a quoted
// value too long for the readers to read its line whole).
int ini_put_quoted(const char* section, const char* key, const char* value, const char* path);
// Writes the value so that ini_get_string reads it back unchanged: as it
// stands when it is empty or has nothing the reader interprets (quotes, '#',
// ';', backslashes, blanks at either end), else quoted as ini_put_quoted
// does. -1 (logged) when it cannot be written that way, else
// the result of ini_put_string (which refuses a line too long to read whole).
int ini_put_exact(const char* section, const char* key, const char* value, const char* path);

// Reads a boolean (at most 8 characters through ini_get_string). A value that
// begins, in any case, with "true", "yes", "on", "y" or "1" stores 1; then
// "false", "no", "off", "n" or "0" stores 0; any other value stores def; the
// result is 0 in these cases. A missing or empty key stores def and returns
// -1. out may not be NULL.
int ini_get_bool(const char* section, const char* key, unsigned char def, unsigned char* out,
                 const char* path);

// Sleeps the number of seconds configured in the key (ini_get_int with def),
// going on after every interrupting signal until the whole time has passed,
// then clears errno. Does nothing when an argument is NULL or the time is not
// positive.
void ini_sleep(const char* section, const char* key, int def, const char* path);

// ---- Item lists -------------------------------------------------------------

// The item list of a section: a new list (capacity 10, owning its heap texts)
// of the non-empty values (ini_get_string, at most 16383 characters) of the
// keys "Item%d" for 0 .. n-1, n being "ItemCount", in order. NULL when
// "ItemCount" is missing, 0 or negative, or memory runs out. Free it with
// DestroyAP.
APLIST ini_get_items(const char* section, const char* path);
// Replaces the section by the item list of `list` (texts): removes every
// section of that name, then writes "ItemCount" and one "Item%d" per item in
// order as ini_put_string does, all in one rewrite of the file under one
// exclusive lock. An item is written as it stands when it reads back
// unchanged, else through QuoteIniValue. 0; -1 for a NULL list, and -1 after
// logging each item that cannot be written (or, for a refusal that depends
// on the file, the first), the file being left as it was (not created when
// missing).
int AplistToItemArray(APLIST list, const char* section, const char* path);
// Replaces the section by a list section: removes every section of that
// name, then, unless list is NULL, appends "[section]\t# APLIST\n" and one
// "\tITEM%d = %s\n" per item (numbered from 0) to the end of the file (which
// is created when missing). All under one exclusive lock. 0; -1 (logged, the
// file untouched) for a NULL section or path, a section name the writers
// refuse (ini_syntax::SectionRefusal), an item that would not read back
// unchanged through ini_section_values (CR or LF, blanks at either end, a
// ';' outside quotes), a header or item line longer than every reader reads
// whole (16382 characters with its line end; the header "[name]\t# APLIST"
// leaves 16370 characters for the name), a line end that would make the
// file's last line that long (ini_syntax::LineEndRefusal), or when the file
// cannot be opened, read or written.
int WriteAPSection(const char* section, APLIST list, const char* path);

// ---- Whole sections ---------------------------------------------------------

// The values of every key line of the (first) section, in order, as
// ini_section_to_ap reads them: 0 and *out a new list (capacity = number of
// values, at least 1; owning its heap texts; free with DestroyAP). -1 (*out
// untouched) when the file cannot be read or the section is missing.
int ini_section_values(const char* section, APLIST* out, const char* path);
// The key lines of the (first) section: a new list (capacity 5) of IniItem,
// freed with DestroyAP (the list's callback is IniItemFree). Every line with
// an '=' that is neither blank nor a comment gives an item: the name is the
// text before the '=' less trailing white space; the value runs from the next
// non-blank character to the first ';' outside single or double quotes (a
// quote after a backslash counts for neither) less trailing white space, its
// quotes and backslashes kept ('#' is an ordinary character here); the
// comment is the text after that ';' less leading white space. An empty list
// for an empty section; NULL when the file cannot be opened, the section is
// missing or memory runs out. Logs its steps at level 1, with no byte of
// secret text (runtime/ini_secrets.h: the values of credential keys, and
// whatever such a value goes on into, names included) shown.
APLIST ini_section_to_ap(const char* section, const char* path);
// As ini_section_to_ap, for a caller that logs the items: *secret (when
// secret is not NULL) becomes one flag per item, in order, set when the
// item's name or value was taken from secret text as the ini layer reads
// the file, or names a credential key; empty when NULL is returned.
APLIST ini_section_to_ap_secret(const char* section, const char* path, std::vector<bool>* secret);

// The names of all section headers in file order, duplicates and empty names
// included: a new list (capacity 5, owning its heap texts). A header without
// a name the readers accept gives nothing. An unreadable file gives the empty
// list; NULL only when memory runs out.
APLIST ini_section_names(const char* path);
// 1 when the section is in the file, else 0.
int ini_section_exists(const char* section, const char* path);

// Removes every section of that name with all its lines. 0 (also when there
// was none); -1 (logged) for a NULL argument or when the file cannot be
// opened, read or rewritten.
int ini_delete_section(const char* section, const char* path);
// Removes the lines of the key from every section of that name; the headers
// and all other lines stay. 0 or -1 as ini_delete_section.
int ini_delete_key(const char* section, const char* key, const char* path);
// Moves the key lines of the old section under the new name: reads their raw
// values (as ini_get_data does), removes every section of the old name and
// writes each key as ini_put_string does into the new section (appended when
// it does not exist), all in one rewrite of the file under one exclusive
// lock. Comment lines are not carried over; a comment after a value is. 0,
// also when both names are the same text (nothing changes); -1 (logged) for
// a NULL argument, a refused new name, a missing old section, a value that
// cannot be written back (refused as ini_put_string refuses it), or a failed
// rewrite; the file is then left as it was.
int ini_rename_section(const char* old_name, const char* new_name, const char* path);
// Copies every key of the source section, in order, into the destination
// section as ini_put_string writes it, its raw value (as ini_get_data reads
// it) taken over unchanged, all in one rewrite of the file under one
// exclusive lock. 0; -1 when the file cannot be rewritten, the source section
// is missing, or a key cannot be written (each such key logged), the file
// then being left as it was.
int ini_copy_section(const char* source, const char* dest, const char* path);
// Rewrites the file with the trailing white space of every line removed and
// every line ended by a single newline. 0; -1 (logged) when the file cannot
// be opened, read or rewritten, or when its last line has no newline, no
// trailing white space and 16382 characters (ended, it would be longer than
// every reader reads whole); the file is then left as it was.
int ini_trim_file(const char* path);

// Replaces every byte c in the first length bytes of buffer by replacement.
// Returns the index of the last byte replaced, 0 when none was.
int ReplaceCharN(char* buffer, int c, int replacement, int length);
