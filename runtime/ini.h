// Ini file access: one value at a time, by section, key, default and file.
//
// Every call opens the file, scans it from the start and closes it; nothing is
// cached. Readers hold a shared flock on the file while they read, writers an
// exclusive one for the whole rewrite, so two processes never interleave their
// rewrites and no reader sees a half-written file. A writer puts the file's
// whole new text in place of the old or leaves the file as it was, whatever
// stops it (a full file system, a file size limit, an I/O error, SIGKILL):
// the text goes into a new file beside it with its owner and mode, which is
// renamed over it (runtime/locked_rewrite.h; a symbolic link at the name
// stays a link to the file written); a write that fails returns -1 with a
// log line, and one that changes nothing writes nothing. Section and key names
// compare without regard to case; the first matching section and, inside it,
// the first matching key win. The line rules are in runtime/ini_syntax.h.
// A file that a TempFile of this process holds (runtime/tempfile.h) is read
// and written through the descriptor it was made with, never opened by its
// name, and is not locked: whatever stands at the name is left alone.
//
// Lines: every operation takes a line by its first 16382 characters
// (ini_syntax::kLineMax); the rest of a longer line is part of it, never a
// key, comment or section of its own.
//
// Reading syntax (ini_get_string, ini_get_int): leading white space skipped; a
// value beginning with a double quote runs to the next unescaped double quote;
// ';' or '#' outside the quotes starts a comment; a backslash makes the next
// character ordinary (\n newline, \t tab) and at the end of a line continues
// the value on the next one (at most 511 characters); a single quote switches
// a literal mode (backslashes kept, no translation, no continuation) and is
// kept; trailing white space is removed, never inside the quotes.
//
// Writing: key lines are "  key=value" with the value exactly as given (no
// quoting; a value that ends in a backslash is followed by one blank, so
// that the line never runs on into the next, see ini_syntax::StoredValue);
// ini_put_string keeps the layout and the size of the file (blank
// padding to column 77, comments kept in their column), ini_put_data cuts the
// file after the last byte written. No writer writes a line longer than
// 16382 characters with its line end: an old line longer than that (a
// hand-written one, or one of an older build) that ini_put_string rewrites
// is replaced as one the new value does not fit in, never padded to its old
// length. Writers refuse (-1 and a log line, the file untouched) what the
// readers would not read back as written: a value or key holding CR or LF,
// a key beginning with '[', a section name holding CR, LF, ']' or a tab, a
// key line or header longer than 16382 characters with its line end
// (ini_syntax::KeyLineRefusal, SectionRefusal), a comment that would go on
// a line of its own that long, and a line end after a last line of 16382
// characters that has none (ini_syntax::LineEndRefusal).
//
// The operations share one static line buffer: not reentrant, not
// thread-safe (the programs are single-threaded).
#pragma once

// Reads a value with the full value syntax into out (size bytes, always
// NUL-terminated when size >= 1; the buffer is cleared first when the key is
// found, and a value longer than size - 1 is cut).
// Returns 0 when found; -1 when the file cannot be opened or the section or
// key is missing, def (cut to size - 1) then being copied to out when both def
// and out are given (def may be out itself).
// List modes (out required): a NULL section packs the names of all sections,
// a NULL key the names of all keys of the section, in file order, each
// followed by a NUL; a name that does not fit in the room left is skipped. The
// result is 0 (a missing section in key-list mode gives def and -1); the
// caller clears out first when it needs a second NUL after the last name.
int ini_get_string(const char* section, const char* key, const char* def, char* out, int size,
                   const char* path);
// The value read by ini_get_string into 31 bytes and converted by base-10
// strtol (leading blanks and a sign allowed, stops at the first non-digit,
// no digits give 0, clamped to 32 bits); def when the value is missing.
int ini_get_int(const char* section, const char* key, int def, const char* path);
// As ini_get_string, but the value is the raw text after the key's delimiter
// with trailing LFs and then trailing blanks, tabs, CR and LF removed (leading
// blanks kept; quotes, escapes and comments not interpreted). A value of size
// characters or more is refused: logged at level 2, def copied, -1.
int ini_get_data(const char* section, const char* key, const char* def, char* out, int size,
                 const char* path);

// As ini_get_string, ini_get_data and ini_get_int, for a caller that logs
// the value: *secret (when secret is not NULL) tells whether the value was
// taken from bytes of the file that hold secret text as the ini layer reads
// them (runtime/ini_secrets.h): a secret key's value, a line that such a
// value goes on into, or another key's value that goes on into a secret
// line. Such a value is shown masked. false when the key is missing (the
// default is the caller's own) and in the list modes.
int ini_get_string_secret(const char* section, const char* key, const char* def, char* out, int size,
                          const char* path, bool* secret);
int ini_get_data_secret(const char* section, const char* key, const char* def, char* out, int size,
                        const char* path, bool* secret);
int ini_get_int_secret(const char* section, const char* key, int def, const char* path, bool* secret);

// Writes "  key=value" into the section, creating the file, the section or the
// key line as needed, keeping the file's layout; the file never shrinks, but
// for an old key line longer than the readers read whole, which is replaced
// by the new one. 0, or -1 (logged) when an argument is NULL or refused, or
// the file cannot be opened, read or written.
int ini_put_string(const char* section, const char* key, const char* value, const char* path);
// ini_put_string of the number printed with "%d".
int ini_put_int(const char* section, const char* key, int value, const char* path);
// As ini_put_string, but the key's line is replaced as a whole by "  key=value"
// and a newline (no padding, the old comment dropped) and the file is cut
// after the last byte written. 0 or -1 as ini_put_string.
int ini_put_data(const char* section, const char* key, const char* value, const char* path);
