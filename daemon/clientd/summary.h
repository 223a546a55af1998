// The job summary: received from the server (request 14 in server
// direction) or sent to it after a job (client direction), and the drive
// exclusions of a job profile written out as a list.
#pragma once

#include <string>

// The name (key) of the file that holds the summary last received from the
// server, a temporary file of the runtime without a name in the folder
// (runtime/tempfile.h: reached by this key through OpenHeldTempFile, gone
// when the process ends); empty until one came.
extern std::string ReceivedSummaryName;

// Writes the exclusions of every drive listed in [Header] Drives of the
// profile file into the output file, one per line: with plain set the
// exclusion alone; otherwise the drive name (with its ":") followed by the
// exclusion, every "/" of the line turned into "\". The output file is made
// (truncated, never through a symbolic link) at the first line; a profile
// without exclusions makes no file, and an output that cannot be made ends
// the writing.
void WriteDriveExclusions(const char* output, const char* profile, int plain);
