// The file viewer's key procedures: printing, the list of help topics, and
// editing the help file.
#include <sys/types.h>

#include <string>
#include <vector>

#include "console/ui/cmdpipe.h"
#include "console/ui/fshow.h"
#include "console/ui/lineedit.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/regex.h"
#include "runtime/strings.h"

namespace {

// Runs the viewer's actions that reach outside its own window. Printing feeds the shown stretch of
// the file, line by line, to a command through a pipe; the topic list filters the same stream into
// a pick list and rebuilds the viewer on the chosen topic; editing hands the file to vi and then
// queues a cancel. Printing and the topic list share the viewer's open stream, so both put its
// position back when done.
constexpr int kCommandMax = 79;
constexpr int kPrintWidth = 79;
constexpr int kPrintPauseMs = 1000;

// The printer command, kept for the process.
char g_printer_command[kCommandMax + 1] = "lp ";

// Puts the stream back where it was when the scope began.
class KeepPosition {
 public:
  explicit KeepPosition(FILE* f) : f_(f), at_(ftello(f)) {}
  ~KeepPosition() {
    // When ftello failed, at_ is -1 and the stream is left where it is.
    if (at_ >= 0) fseeko(f_, at_, SEEK_SET);
  }
  // A copy would seek the stream a second time when it went out of scope.
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  FILE* f_;
  off_t at_;
};

}  // namespace

int FshowPrint(FDISP* display, const char* command, int width) {
  FDISP* d = FDISP_CHECK(display);
  if (d->stream == nullptr) return -1;
  std::string cmd(command != nullptr ? command : "lp ");
  if (cmd.size() > static_cast<size_t>(kCommandMax)) cmd.resize(kCommandMax);
  FILE* in = d->stream.get();
  KeepPosition keep(in);
  // Passing an end offset of 0 straight on would make AtEnd true at once, and nothing would be
  // printed.
  const int64_t end = d->end_offset > 0 ? d->end_offset : FDISP_UNKNOWN;
  int status = PipeToCommand(cmd.c_str(), "2>/dev/null 1>&2", "zqfshow", [&](FILE* out) {
    // FshowReadLine counts pos by itself and never seeks, so the stream and pos must start at the
    // same offset.
    if (fseeko(in, static_cast<off_t>(d->start_offset), SEEK_SET) != 0) return false;
    int64_t pos = d->start_offset;
    std::string line;
    // Text past FDISP_PRINT_CHARS on a line is read and dropped, so the next call still begins on
    // a new line.
    while (FshowReadLine(in, &pos, end, FDISP_PRINT_CHARS, &line))
      if (!PipePutLine(out, line, width)) return false;
    return true;
  });
  return status == 0 ? 0 : -1;
}

int FshowPrintKey(OBION* /*ob*/, void* data, int /*key*/) {
  FDISP* d = FDISP_CHECK(static_cast<FDISP*>(data));
  PromptString(g_printer_command, sizeof g_printer_command, "Enter printer command: ");
  if (g_win_cancel) return EVENT_HANDLED;
  WorkingBox("Printing window using \"%s\"", g_printer_command);
  int status = FshowPrint(d, g_printer_command, kPrintWidth);
  // Holds the working box for a second, so that a quick command doesn't make it flash by unread.
  napms(kPrintPauseMs);
  WorkingDone(status);
  return EVENT_HANDLED;
}

int HelpTopicsKey(OBION* ob, void* data, int /*key*/) {
  OBION_CHECK(ob);
  FDISP* d = FDISP_CHECK(static_cast<FDISP*>(data));
  if (d->stream == nullptr) return EVENT_HANDLED;
  std::vector<std::string> topics;
  {
    KeepPosition keep(d->stream.get());
    // The viewer may stand in the middle of the file, but topics are gathered from its beginning.
    rewind(d->stream.get());
    filter_clear();
    filter_parse("grep(^@[A-z]),replace(^@,)");
    topics = PickLoadItems(d->stream.get());
    filter_clear();
  }
  std::vector<const char*> items = PickPointers(topics);
  PickSetTitle(" Available Help Topics");
  PickSetPrompts(" Select the topic you are interested in ", " Press <RETURN> when ready ");
  const char* chosen = topics.empty() ? nullptr : PickOneItem(items.data());
  if (chosen == nullptr) {
    // Left without a choice: the topic shown stays.
    PickReset();
    WinRefreshAll();
    return EVENT_HANDLED;
  }
  // Built before FshowFree, because it needs d->file_name. Choosing Keys in the file hlp gives
  // hlp:@Keys, which HelpRefParse splits into hlp and @Keys.
  const std::string reference = d->file_name + ":@" + chosen;
  // Cleared first, so that a null here after MenuHelpInit means no new viewer was made and the
  // old, freed one can't be reached.
  ob->data = nullptr;
  FshowFree(d);
  MenuHelpInit(ob, const_cast<char*>(reference.c_str()));
  if (ob->data == nullptr) {
    if (!ob->fatal_text.empty()) MessageBox("%s", ob->fatal_text.c_str());
    ob->fatal_text.clear();
    return EVENT_OB_TERMINATE;
  }
  ObionShow(ob);
  return EVENT_HANDLED;
}

int HelpEditKey(OBION* /*ob*/, void* data, int key) {
  FDISP* d = FDISP_CHECK(static_cast<FDISP*>(data));
  // Only F6 asks first; a different key bound to this procedure goes straight to vi.
  if (key == KEY_F(6)) {
    int answer = 1;
    QuestionBox(
        &answer,
        "You must be familiar with the VI Editor\nin order to edit this help file.\nDo you wish to Proceed?");
    if (!answer) return EVENT_HANDLED;
  }
  // Topic and file go to vi as one word each; the topic is searched for as
  // it is written (as a line start), whatever characters it holds.
  std::string command = "vi ";
  if (!d->topic.empty()) command += ShellQuote(("+/^" + RegexLiteral(d->topic.c_str(), "/~")).c_str()) + " ";
  command += ShellQuote(d->file_name.c_str());
  log_printf(3, "HelpEditKey: %s\n", command.c_str());
  RunShellCommand(command.c_str());
  // FshowDriver answers this key with EVENT_CANCELED, so offsets taken before the edit aren't used
  // to page the changed file.
  QueueEvent(KEY_CANCEL);
  return EVENT_HANDLED;
}
