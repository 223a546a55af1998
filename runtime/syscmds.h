// Configured commands with their output copied into the log, and the reboot.
#pragma once

#include "runtime/fd.h"
#include "runtime/temp_names.h"

// Where RunSystemCmd collects a command's output: "/tmp/cmds.log" (a fixed
// name that other programs know; a program may point it elsewhere).
extern char Cmds_log_name[128];

// The file at Cmds_log_name that collects one command's output, for as long
// as the object lives. It is made afresh: whatever is under the name (a
// link, a FIFO, another user's file) is removed and a new file is created
// exclusively (mode 0600, never through a link), so that nothing planted
// there receives the output. The shell writes it by name, so its name is
// held (runtime/temp_names.h) from its making: a stop signal or the end of
// the program removes it, as does the object when it goes. Not copyable.
class CommandLog {
 public:
  // Makes the file; when it cannot be made, fd() is -1 and the failure is
  // logged at level 0 under the caller's name.
  explicit CommandLog(const char* caller);
  // Closes the file and removes it (the name held, whatever Cmds_log_name
  // says by then).
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // The file's descriptor (close-on-exec, read and write), owned here; -1
  // when none was made.
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  HeldTempName name_;
};

// Runs the command through "/bin/sh -c" with the program's environment, its
// standard input on /dev/null, its standard output and standard error on
// Cmds_log_name, then copies that file into the log at level 0 and removes it. Nothing is run for a NULL or
// empty command, one that contains "N/A" or one that begins with "SRV:" in any case (such commands belong to
// the server). The file is made by this process (CommandLog); when it cannot be made the command is not
// run. Failures are logged only: "Command \"...\"\n*** FAILED *** Code: <n>" with the exit code, or -1 when
// the command could not be run or was ended by a signal.
void RunSystemCmd(const char* command);
// Runs [Configuration Options] RebootCmd of master.ini through RunSystemCmd
// (an empty value does nothing); without the key, the bin directory's
// "reboot" when it is executable. Failures are logged only.
void RebootSystem(void);
