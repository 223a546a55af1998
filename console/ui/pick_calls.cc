// Pick lists: the call-and-return functions. Each prepares a request, runs
// the list and hands back what was chosen.
#include <cstring>
#include <string>

#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/pick_internal.h"
#include "console/ui/screen.h"
#include "runtime/fd.h"
#include "runtime/filter.h"
#include "runtime/strings.h"

namespace {

int g_last_index = -1;
constexpr int kChooseMax = 20;

// Counts up to the terminating NULL, but not past PICK_MAX_ITEMS; a NULL array counts as 0.
int CountItems(const char* const* items) {
  int n = 0;
  while (items != nullptr && items[n] != nullptr && n < PICK_MAX_ITEMS) ++n;
  return n;
}

void SetCount(int* count, int value) {
  if (count != nullptr) *count = value;
}

// A list of kind 2 or 3 from the request as prepared.
PickResult Run(PICK_REQUEST* req, int kind, int* count) {
  PickResult result;
  int chosen = 0;
  req->result_kind = kind;
  // The request points at locals of this function, which works because PickRunRequest returns only
  // after the list has ended and been destroyed.
  req->result_out = &result;
  req->count_out = &chosen;
  PickRunRequest(req);
  SetCount(count, chosen);
  return result;
}

std::string First(const std::vector<std::string>& list) {
  return list.empty() ? std::string() : list.front();
}

// The lines one a line on the output, the screen in shell mode meanwhile.
// 0, or -1 for nothing to print or a failed output.
int PrintLines(const std::vector<std::string>& lines, const std::string& prefix, FILE* out) {
  // With nothing to print the terminal mode is left untouched.
  if (lines.empty() || out == nullptr) return -1;
  bool screen = ScreenStarted() != 0;
  if (screen) ScreenShellMode();
  for (const std::string& line : lines) fprintf(out, "%s%s\n", prefix.c_str(), line.c_str());
  // Flushed before the return to program mode, so that the buffered lines come out while the
  // terminal is still in shell mode.
  fflush(out);
  if (screen) ScreenProgMode();
  // The error flag of a stream stays set, so a failure from before this call also gives -1.
  return ferror(out) ? -1 : 0;
}

// The directory stream, path and type letters are borrowed and must outlive the run; only the
// pattern is copied, limited to PICK_PATTERN_MAX characters. A NULL pattern leaves the field
// empty, which keeps all names.
PICK_REQUEST DirRequest(int mode, DIR* dir, const char* path, const char* pattern, const char* types) {
  PICK_REQUEST req;
  req.flags = mode | PICK_DIR;
  req.dir = dir;
  req.source = path;
  if (pattern != nullptr) StrNCopy(req.pattern, pattern, PICK_PATTERN_MAX);
  req.types = types;
  return req;
}

}  // namespace

void PickRunRequest(PICK_REQUEST* req) {
  PickRegister();
  // PICK_MANY decides the object, even if PICK_ONE is set as well.
  const char* name = (req->flags & PICK_MANY) != 0 ? "pick_many" : "pick_one";
  RunObionOpts(name, req, OB_FREE_ON_END);
  // The ended list goes at once, so that nothing of it outlives the request.
  if (OBION* ob = ObionFind(name); ob != nullptr && (ob->state & OBS_ENDED) != 0)
    ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);
}

std::vector<unsigned char> PickMarks(const char* const* items, int mode, int* count) {
  PICK_REQUEST req;
  PickResult result;
  int chosen = 0;
  req.items = items;
  // A mode other than PICK_MANY counts as PICK_ONE.
  req.flags = mode == PICK_MANY ? PICK_MANY : PICK_ONE;
  req.result_kind = PICK_RESULT_MARKS;
  req.result_out = &result;
  req.count_out = &chosen;
  req.index_out = &g_last_index;
  PickRunRequest(&req);
  int n = CountItems(items);
  // The result has one byte for each counted item, so callers can use a mark's index on their own
  // array: three items and a cancel give 0, 0, 0.
  result.marks.resize(static_cast<size_t>(n), 0);  // cancelled: all 0
  SetCount(count, chosen);
  return result.marks;
}

std::vector<unsigned char> PickMarksFrom(const char* const* items, int mode, int* count) {
  return PickMarks(items, mode, count);
}

std::vector<std::string> PickList(const char* const* items, int mode, int* count) {
  pick_internal::Settings& next = pick_internal::Next();
  // Copied before the run, since the settings hold for one list only and would be gone when the
  // chosen texts are filtered below.
  std::string filter = next.has_result_filter ? next.result_filter : std::string();
  int chosen = 0;
  std::vector<std::string> list = PickSelectedList(items, PickMarks(items, mode, &chosen));
  if (!filter.empty()) list = PickFilterList(list, filter.c_str());
  // The count is taken after filtering: with four items chosen and one dropped by the filter, the
  // caller gets 3.
  SetCount(count, static_cast<int>(list.size()));
  return list;
}

const char* PickOneItem(const char* const* items) {
  int chosen = 0;
  std::vector<unsigned char> marks = PickMarks(items, PICK_ONE, &chosen);
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i]) {
      // Marks follow the caller's order, so this index fits the caller's array even when the list
      // was shown sorted.
      g_last_index = static_cast<int>(i);
      return items[i];
    }
  }
  return nullptr;
}

int PickLastIndex(void) { return g_last_index; }

const char* choosefrom(std::initializer_list<const char*> items) {
  std::vector<const char*> list;
  bool ended = false;
  for (const char* item : items) {
    if (item == nullptr) {
      ended = true;
      break;
    }
    // The NULL test comes first, so 20 texts followed by a NULL end normally, while 20 texts
    // without one, or a 21st text, lead to the warning. Fewer than 20 without a NULL are offered
    // without it.
    if (static_cast<int>(list.size()) == kChooseMax) break;
    list.push_back(item);
  }
  if (!ended && static_cast<int>(list.size()) >= kChooseMax)
    StatusMsgWait("Warning: choosefrom() list not NULL terminated (%d items)", kChooseMax);
  list.push_back(nullptr);
  // The local array goes away on return, but the pointer handed back is the caller's own text.
  return PickOneItem(list.data());
}

std::string PickOneFromText(const char* text) {
  std::vector<std::string> items = PickSplitText(text);
  // The pointers lead into the strings of items, which must stay alive and unchanged until
  // PickList has returned its copies.
  std::vector<const char*> pointers = PickPointers(items);
  return First(PickList(pointers.data(), PICK_ONE, nullptr));
}

std::vector<std::string> PickManyFromText(const char* text, int* count) {
  std::vector<std::string> items = PickSplitText(text);
  std::vector<const char*> pointers = PickPointers(items);
  return PickList(pointers.data(), PICK_MANY, count);
}

std::vector<std::string> PickFromStream(FILE* in, int mode, int* count) {
  // The stream is read before the list opens and is left open for the caller.
  std::vector<std::string> items = PickLoadItems(in);
  std::vector<const char*> pointers = PickPointers(items);
  return PickList(pointers.data(), mode, count);
}

std::string PickOneFromStream(FILE* in) { return First(PickFromStream(in, PICK_ONE, nullptr)); }

std::string PickOneFromFile(const char* path) {
  PICK_REQUEST req;
  req.source = path;
  req.flags = PICK_ONE;
  return Run(&req, PICK_RESULT_TEXT, nullptr).text;
}

std::vector<std::string> PickManyFromFile(const char* path, int* count) {
  PICK_REQUEST req;
  req.source = path;
  req.flags = PICK_MANY;
  return Run(&req, PICK_RESULT_LIST, count).list;
}

int PickOneLineToStream(const char* path, FILE* out) {
  std::string line = PickOneFromFile(path);
  if (line.empty()) return 0;
  // PrintLines answers 0 for success, which is turned here into the 1 of this function; a
  // cancelled list has already returned 0.
  return PrintLines({line}, "", out) == 0 ? 1 : 0;
}

int PickStreamToStream(FILE* in, FILE* out, int* count) {
  return PrintLines(PickFromStream(in, PICK_MANY, count), "", out);
}

int PickFileToStream(const char* path, FILE* out, int* count) {
  return PrintLines(PickManyFromFile(path, count), "", out);
}

int PickFileToFile(const char* path, const char* out_path, int* count) {
  std::vector<std::string> lines = PickManyFromFile(path, count);
  // Tested before the output is opened, because mode "w" empties an existing file: a cancelled
  // choice leaves it as it was.
  if (lines.empty() || out_path == nullptr) return -1;
  FilePtr out = OpenFileStream(out_path, "w");
  if (out == nullptr) return -1;
  int result = PrintLines(lines, "", out.get());
  // Buffered data may fail to reach the file only at the close, so that result counts too. The
  // release keeps FilePtr from closing the stream a second time.
  if (fclose(out.release()) != 0) result = -1;
  return result;
}

std::vector<std::string> PickFromDir(int mode, const char* dir, const char* pattern, const char* types,
                                     int* count) {
  // Set first so that the caller also gets 0 when the directory can't be opened.
  SetCount(count, 0);
  DirPtr stream(dir != nullptr ? opendir(dir) : nullptr);
  if (stream == nullptr) {
    StatusPrintf("Can't open directory %s\n", dir != nullptr ? dir : "");
    // No list runs on this path to use up the settings and the filter, so they are cleared here
    // and can't leak into the next list.
    PickReset();
    filter_clear();
    return {};
  }
  PICK_REQUEST req = DirRequest(mode == PICK_MANY ? PICK_MANY : PICK_ONE, stream.get(), dir, pattern, types);
  // The request borrows the directory stream, which DirPtr closes after the run has finished.
  return Run(&req, PICK_RESULT_LIST, count).list;
}

std::string PickOneFile(const char* dir, const char* pattern, const char* types) {
  return First(PickFromDir(PICK_ONE, dir, pattern, types, nullptr));
}

std::string PickOneFileOrDir(const char* dir, const char* pattern) { return PickOneFile(dir, pattern, "fd"); }

int PickFilesToStream(const char* dir, const char* pattern, const char* types, int with_dir, FILE* out,
                      int* count) {
  // With the directory "/tmp" and the chosen name "a.log" the printed line is "/tmp/a.log";
  // otherwise the bare name is printed.
  std::string prefix = with_dir && dir != nullptr ? std::string(dir) + "/" : std::string();
  return PrintLines(PickFromDir(PICK_MANY, dir, pattern, types, count), prefix, out);
}
