// The steps of a queued backup or restore (TAR_function) that stand on their
// own: the request type that announces the job, the before- and
// after-commands, the automatic exclude list and the catalog file name.
// Single-threaded; they use the process-wide records where said.
#pragma once

#include <cstddef>
#include <string>

#include "daemon/session/announce.h"
#include "daemon/session/jobfields.h"

// The part of a kept before- or after-command this client runs: after a
// "CNT:" (any case) only the text that follows it; nothing (false) when that
// begins with "SRV:" (any case; the server runs it) or is empty.
bool ClientCommandPart(const char* kept, std::string* command);

// Runs a job command through the shell as the operator "user@host"
// (State.Operator_name) with its output collected in the command log (a
// CommandLog: the program's own, or Cmds_log_name when the program set it),
// which the shell opens by name, and copied into the program's log; the log
// is removed afterwards, or by a stop signal meanwhile. `label` names
// the command in the log ("Cmd Before" or "After Command:"); the server is
// first told to wait the seconds of the key `wait_key` of "Configuration
// Options" (default 600). Returns the command's exit code (0 success; -1 when
// it could not be run or ended by a signal).
int RunJobCommand(const std::string& command, const char* label, const char* wait_key);

// The exclude list that follows a "-X" word of the agent's argument vector
// (argc words) and is not named as "-X <list> " in extra (the profile's extra
// command text with a blank appended): the list made for this job, removed
// after it. Empty when there is none (a manual list is kept).
std::string AutoExcludeList(int argc, char* const* argv, const std::string& extra);

// The host part of the job's catalog file name from the server name: a name
// beginning with a digit is looked up (the address itself stays when nothing
// is found), any other is used as it is; an empty or "N/A" name gives the
// local host name. A result that is empty or holds "N/A", "/" or ".." is
// empty (a server name never steers the catalog file out of its directory).
std::string CatalogHost(const char* server_name);

// "<host>_<job>.lst" into out (size bytes, cut to size - 1 characters).
void CatalogFileName(const std::string& host, unsigned long job_no, char* out, size_t size);
