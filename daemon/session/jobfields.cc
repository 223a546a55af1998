// The outgoing fields of a job announcement or submission.
#include "daemon/session/jobfields.h"

#include <algorithm>

#include "daemon/session/session.h"
#include "protocol/profile_transfer.h"
#include "runtime/records.h"
#include "runtime/strings.h"

// Compares addresses, not contents: only a pointer to State.Message itself counts as unset, so a
// received text that happens to equal the current status is kept.
std::string ReceivedText(const char* text) {
  return text != nullptr && text != State.Message ? text : "";
}

void SetStatusMessage(const char* text) {
  StrNCopy(State.Message, text, sizeof State.Message - 1);
  ShowStatusMessage();
}

void SplitCommandLine(const std::string& line, std::string* options, std::string* arguments) {
  // Clamping to 0..line.size() keeps both substr calls in range; a prefix longer than the line
  // leaves the arguments empty. With prefix 3, "cv /etc" splits into "cv" and "/etc".
  size_t prefix = std::min(line.size(), static_cast<size_t>(std::max(State.Command_prefix_len, 0)));
  std::string letters = line.substr(0, prefix);
  if (!letters.empty() && letters.back() == ' ') letters.pop_back();
  StrNCopy(State.Options, letters.c_str(), sizeof State.Options - 1);
  *options = State.Options;
  *arguments = line.substr(prefix);
}

void ReleaseJobFields(void) {
  // Runs while the pointers in oFlds are still set; the assignments below then clear them.
  ProfileMemoryRelease(&oFlds);
  oFlds.F73_Options = nullptr;
  oFlds.F72_Filename = nullptr;
  oFlds.F96_Startdir = nullptr;
  oFlds.F75_Style = nullptr;
  oFlds.F74_Device = nullptr;
  oFlds.F52_BeforeCmds = nullptr;
  oFlds.F53_AfterCmds = nullptr;
  oFlds.F78_Inet = nullptr;
  oFlds.F99_Command = nullptr;
  oFlds.F76_Message = nullptr;
  oFlds.F150_Profile = nullptr;
  oFlds.F151_Profile_length = 0;
  oFlds.F121_Password = 0;
}
