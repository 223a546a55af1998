// Remote execution (request 45 "Advanced remote exec"): the request text's
// parts and the masking of passwords in logged command lines. The handler
// itself, REMOTE_EXEC_function, is declared in handlers.h.
#pragma once

#include <string>

// The parts of a remote-execution text:
//   [--runas USER%PASSWORD ][--command ]COMMAND LINE
struct RemoteExecRequest {
  bool ok = false;             // false: nothing may run; error holds the reason
  std::string error;           // the error text sent back (may be empty)
  bool has_credentials = false;
  std::string user;
  std::string password;        // wiped by the destructor
  std::string command;         // the command line for the shell

  RemoteExecRequest() = default;
  RemoteExecRequest(const RemoteExecRequest&) = delete;
  RemoteExecRequest& operator=(const RemoteExecRequest&) = delete;
  ~RemoteExecRequest();
};

// Splits a request text (NULL: missing) into `request`. With "--runas " the
// user name is the text after it up to the first "%", the password the text
// after that "%" up to the next blank or the end; the command line is the
// text after "--command " or, without it, the whole text -- less the
// credentials, so that the password is never part of the command line.
// Failures set ok = false with the error text of the answer: a missing text
// "System error: invalid parameter", credentials without "%" an empty text.
void ParseRemoteExecRequest(const char* text, RemoteExecRequest* request);

// A copy of a command line for the log in which the password of a "tyw_nas"
// command (the 8th word after the first "connect", else "create") is
// replaced by as many '*' as it has characters. Returns a new heap copy that
// the caller frees, or NULL when there is nothing to mask (log the line
// itself).
char* MaskCommandPassword(const char* command_line);
