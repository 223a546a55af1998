// Which ini values are secrets (passwords), read exactly as the ini layer
// reads them, and the masked form a log line shows: the one place that
// decides it, for the ini layer's own log lines, the section dumps, the job
// profile and the control packets that carry ini keys and values.
//
// A key line holds a secret value when the key name a reader takes from it
// (runtime/ini_syntax.h SplitKeyLine: leading blanks and tabs skipped, cut at
// the first '=', tab, CR or LF) is "SysWord" or holds "pass" (any case), or
// when its text before its first '=' holds "pass". A line is read in
// pieces of 16382 characters (every reader of this build) and of 16383
// (ini_get_string of older builds, as a reader that is not ours may take
// them too). The ini layer takes a long line by its first piece alone,
// but the masking errs on the safe side and also takes each later piece for
// a line of its own, as a reader that cuts lines into pieces would (a job
// profile also goes to the server, whose reader is not ours), so a long
// line may hold a key line in its middle. A text may also be stored with its
// carriage returns dropped (a received job profile is), which moves the
// pieces; that reading counts too. Where the readings differ, the secret
// begins at the least offset any of them gives.
//
// ini_get_string goes on with a value in the next piece of the file when a
// backslash stands before the line end (runtime/ini_syntax.h ValueScanner:
// the same reading of quotes, escapes, literal mode and comments, pieces of
// at most 511 characters). Every piece a secret value goes on into is
// secret from its start to its line's end, whatever that line holds, and so
// is every value a reader takes from such a line. Where a value goes on in
// the middle of a line (after a backslash and a lone CR, or a cut piece),
// the next line counts as going on too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ini_secrets {

// The text shown in place of a secret.
inline constexpr char kShown[] = "********";

// Whether a key name, as a reader takes it from a key line (or as a caller
// asks a reader for it), names a secret: "SysWord", or any name holding
// "pass", without regard to case.
bool IsSecretKeyName(std::string_view name);

// The offset in a line of an ini file (its LF, when present, last) from
// which on the ini layer may read the line's text as the value of a secret
// key, the least over every reading above; npos when no reading finds one.
// An offset at the end of the line: the key line ends at its delimiter.
size_t SecretValueStart(std::string_view line);

// A stretch of a text: the bytes from begin up to (not including) end.
struct Range {
  size_t begin;
  size_t end;
};

// The secret values of an ini text, in text order: on each line that holds
// one, the bytes from the least offset at which a reading takes secret text
// (SecretValueStart, or the start of a piece a secret value goes on into)
// up to the line's end (its LF, and a CR just before it, left out). A value
// that is empty is none. before: the text that precedes text in its file
// (a section read alone), whose values may go on into text; the ranges are
// offsets into text.
std::vector<Range> SecretValues(std::string_view text, std::string_view before = {});

// The first of the secret values of a text (values: SecretValues of it,
// in text order) that holds any byte from begin up to (not including) end;
// NULL when none does. Points into values.
const Range* FirstTouching(const std::vector<Range>& values, size_t begin, size_t end);

// The bytes of an ini text from begin up to (not including) end as a log
// line may show them (values: SecretValues of the text): the bytes before
// the first secret value that reaches into them, then kShown; all of them
// when none does.
std::string ShownPart(std::string_view text, size_t begin, size_t end, const std::vector<Range>& values);

// A copy of an ini text with every secret value (SecretValues, with the
// same before) replaced by kShown; everything else is copied as it is.
std::string MaskSecretValues(std::string_view text, std::string_view before = {});

// Whether any byte from begin up to (not including) end of an ini text lies
// in one of its secret values: a value a reader took from those bytes holds
// secret text. text must run at least to the end of the line that holds
// byte end - 1 (the readings of that line depend on all of it).
bool TouchesSecret(std::string_view text, size_t begin, size_t end);

// A key handed to a writer (ini_put_string and the others) is written as
// the line "  key=value". The offset into the key from which on a reader may
// take that line as a secret key's value: less than key.size() when the key
// itself holds part of the stored value (text after a '=', tab, CR or LF),
// key.size() when only the value that follows is secret, npos when the key
// is no secret key. A key holding "pass" anywhere counts as a secret key.
size_t KeySecretStart(std::string_view key);

// The offset into value from which on the line "  key=value" may be read as
// a secret key's value: 0 when the key is a secret key (KeySecretStart), or
// where a long line's later piece begins a secret key line; npos when no
// reading finds one.
size_t ValueSecretStart(std::string_view key, std::string_view value);

// The key for a log line: the part of it that would be stored as a secret
// value (KeySecretStart) replaced by kShown; any other key as it stands.
std::string LoggableKey(std::string_view key);

}  // namespace ini_secrets
