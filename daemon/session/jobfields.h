// The outgoing fields of a job announcement or submission: received texts
// read as copies, the status text, the split of a built command line and the
// release of everything oFlds pointed at. Single-threaded; they use the
// process-wide records (State, iFlds, oFlds).
#pragma once

#include <string>

// A text of the received request as a copy. An unset field points at the
// shared default text State.Message, which status texts overwrite: it counts
// as empty, as does a null pointer.
std::string ReceivedText(const char* text);

// Writes a status text into State.Message (cut to the member) and shows it.
void SetStatusMessage(const char* text);

// Splits a command line that MakeCommand built at State.Command_prefix_len:
// the key-letter part without its closing blank goes into State.Options (at
// most 255 characters) and *options (as kept there), the rest of the line into
// *arguments.
void SplitCommandLine(const std::string& line, std::string* options, std::string* arguments);

// Clears every member of oFlds that a job announcement or submission pointed
// at (texts, the attached profile, the credential).
void ReleaseJobFields(void);
