// Pieces shared by the ini helpers: reading one section through the line
// rules of ini_syntax, rewriting a whole file under the exclusive lock, and
// the texts that make a value read back unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ini_helpers {

enum class SectionRead { kFound, kMissing, kUnreadable };

// The body of a section: its whole lines (LF included; a line is known by
// its first piece, ini_syntax::LinePiece), from the line after the header to
// the next header or the end of the file. begin is the byte offset of the
// body, end the offset of the next header, or 0 when the file ended first.
// before is the text of the file before the body (its header included), for
// the masking of a secret value that goes on into the body from there.
struct SectionBody {
  std::vector<std::string> lines;
  long begin = 0;
  long end = 0;
  std::string before;
};

// Reads the body of the first section of that name under a shared lock.
// kUnreadable (errno set) when the file cannot be opened or read.
SectionRead ReadFirstSection(const char* section, const char* path, SectionBody* body);
// The body of the first section of that name in a file's text (a rewrite's
// old lines joined); false when the text has no such section.
bool FirstSection(std::string_view text, const char* section, SectionBody* body);

// A key line of a section body split as the readers split it: its name and,
// when the line has text after its delimiter, the raw value as ini_get_data
// returns it; shown is the name as a log line may show it (a name read from
// secret text, such as a line a password value goes on into, is masked:
// ini_secrets::ShownPart).
struct RawKey {
  std::string name;
  bool has_value;
  std::string raw;
  std::string shown;
};
// The key lines of the body, the first line of every name only (the one the
// readers find), in order.
std::vector<RawKey> FirstRawKeys(const SectionBody& body);

// Whether ini_put_string refuses these arguments whatever the file holds
// (a NULL argument, a section name, key or value whose line the readers
// would not read back as written): true after logging it as
// ini_put_string does.
bool PutRefused(const char* section, const char* key, const char* value, const char* path);
// ini_put_string done on a text in memory that holds the file's bytes, for
// the helpers that write many keys into a file and write it once, or not
// at all when one of them is refused. path only names the file in the log
// lines; they show the key as shown_key (RawKey::shown), or, when it is
// NULL, as ini_put_string shows it. 0 with *text changed as ini_put_string
// would change the file; -1 (logged) when the write is refused as
// ini_put_string refuses it (*text as it was) or memory runs out.
int PutStringInText(const char* section, const char* key, const char* value, const char* path,
                    const char* shown_key, std::string* text);

// The text to hand to ini_put_string so that ini_get_string reads back
// exactly `text`: the text itself when that already holds, else
// QuoteIniValue of it. false when no such text exists (see QuoteIniValue).
bool IniValueText(const char* text, std::string* out);

// The offset of the first ';' of a list-section value that stands outside
// single and double quotes (a quote after a backslash counts for neither),
// or npos.
size_t ListValueComment(std::string_view value);

// Turns the old contents of a file, as whole lines (each known by its first
// piece, ini_syntax::LinePiece), into the new ones; false (after logging) to
// leave the file alone and fail.
using Transform = std::function<bool(const std::vector<std::string>& lines, std::string* out)>;
// Opens path under an exclusive flock (creating it when create is set),
// reads it, and puts what transform makes of it in place of the old text
// when that differs, all of it or none of it (ini_syntax::WriteWhole): the
// file keeps its owner and permissions. 0, or -1 (logged at level 1 with fn
// and the path, unless the file is missing and log_missing is false) when
// the file cannot be opened, read or written, memory runs out, or transform
// fails; the file is then as it was.
int RewriteFile(const char* fn, const char* path, bool create, bool log_missing, const Transform& transform);

// The transform step that leaves out every section of that name.
void DropSection(const std::vector<std::string>& lines, const char* section, std::string* out);
// ini_delete_section, with the open failure of a missing file not logged
// when log_missing is false.
int DeleteSection(const char* fn, const char* section, const char* path, bool log_missing);

}  // namespace ini_helpers
