// The ini value editor.
#include "console/ui/inieditor.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/ui/lineedit.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/regex.h"

namespace {

// The section header lines, not those commented out, without comments and
// leading blanks, cut to 65 characters.
constexpr const char* kSectionFilter =
    "exclude_match(;[ \t]*\\[),replace([ \t]*[;#].*,),allow([ \t]*\\[.*\\].*),replace([ \t]*\\[,[),trim(65)";
// The key lines of the section that the start stage (made from the chosen
// header) begins: up to the next header, without leading blanks, cut to 65
// characters, without comments, empty lines and header lines.
constexpr const char* kKeyFilter =
    "stop([ \t]*\\[.*\\].*),replace(^[ \t]*,), trim(65),replace(/;.*//),replace(/#.*//),exclude_match(^[\t "
    "]*$),exclude(\\[.*\\].*),";

constexpr int kValueBuffer = 512;

// Empties the filter pipeline when the scope ends.
class PipelineScope {
 public:
  PipelineScope() { filter_clear(); }
  ~PipelineScope() { filter_clear(); }
  PipelineScope(const PipelineScope&) = delete;
  PipelineScope& operator=(const PipelineScope&) = delete;
};

// A line picked from the file as the filter (and the start stage, when
// given) shapes it; "" when nothing was chosen.
std::string PickLine(FILE* in, const std::string& start_pattern, const char* filter, bool one_column) {
  PipelineScope scope;
  if (!start_pattern.empty()) {
    FilterStage* start = filter_new_pattern(FILTER_START, start_pattern.c_str());
    if (start == nullptr) return "";
    filter_add(start);
  }
  if (filter_parse(filter) != 0) return "";
  if (one_column) PickSetColumns(1);
  rewind(in);
  return PickOneFromStream(in);
}

// Digits only, without a leading zero, and within an int: the number prompt.
bool IsPlainNumber(const std::string& value) {
  if (value.empty() || value.size() > 10) return false;
  for (char c : value)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  if (value.size() > 1 && value[0] == '0') return false;
  return strtoll(value.c_str(), nullptr, 10) <= INT_MAX;
}

}  // namespace

std::string BlankString(int n) {
  return n > 1 ? std::string(static_cast<size_t>(n - 1), ' ') : std::string();
}

int IniValueClean(char* text) {
  if (text == nullptr) return 0;
  char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  std::string value;
  if (*p == '"') {
    const char* end = strchr(p + 1, '"');
    value.assign(p + 1, end != nullptr ? static_cast<size_t>(end - p - 1) : strlen(p + 1));
  } else {
    value.assign(p, strcspn(p, ";#"));
    value.erase(value.find_last_not_of(" \t") + 1);
  }
  memmove(text, value.c_str(), value.size() + 1);
  return static_cast<int>(value.size());
}

int EditIniValue(const char* path) {
  if (path == nullptr) return -1;
  FilePtr in = FileOpenChecked(path, "r");
  if (in == nullptr) return -1;

  std::string header = PickLine(in.get(), "", kSectionFilter, true);
  if (header.empty()) return -1;
  size_t open = header.find('['), close = header.find(']', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return -1;
  const std::string section = header.substr(open + 1, close - open - 1);

  // The chosen header line itself, matched as it is written (any character
  // of its name taken literally), begins the key lines.
  PickSetTitle((" " + header + " ").c_str());
  std::string line = PickLine(in.get(), "^[ \t]*" + RegexLiteral(header.c_str()), kKeyFilter, false);
  in.reset();
  if (line.empty() || line[0] == '[') return -1;

  size_t eq = line.find('=');
  std::string key_text = line.substr(0, eq);
  std::vector<char> key(key_text.begin(), key_text.end());
  key.push_back('\0');
  IniValueClean(key.data());
  const std::string name = key.data();
  char value[kValueBuffer] = "";
  if (eq == std::string::npos) {
    int answer = 1;
    QuestionBox(&answer, "This field %s has no associated value - Continue?", name.c_str());
    if (!answer) return -1;
  } else {
    snprintf(value, sizeof value, "%s", line.substr(eq + 1).c_str());
    IniValueClean(value);
  }

  if (IsPlainNumber(value)) {
    int number = atoi(value);
    PromptNumber(&number, "New number for %s:", name.c_str());
    if (g_win_cancel) return -1;
    int written = ini_put_int(section.c_str(), name.c_str(), number, path);
    int back = ini_get_int(section.c_str(), name.c_str(), -1, path);
    MessageBox("Configuration file \"%s\" update %s!!\nNew value is %d", path,
               written == 0 ? "success" : "failed", back);
    return 0;
  }
  // Any other value, also an empty one (and a key line without '='), is
  // edited as text.
  std::string prompt = "New value for " + name + ":";
  PromptString(value, kValueBuffer, prompt.c_str());
  if (g_win_cancel) return -1;
  char back[kValueBuffer] = "";
  int found = ini_put_string(section.c_str(), name.c_str(), value, path) == 0
                  ? ini_get_string(section.c_str(), name.c_str(), value, back, sizeof back, path)
                  : -1;
  if (found != 0) snprintf(back, sizeof back, "%s", value);
  MessageBox("Configuration file \"%s\" update %s!!\nNew value is %s", path,
             found == 0 ? "success" : "failed", back);
  return 0;
}
