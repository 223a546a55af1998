// Configured commands with their output copied into the log, and the reboot.
#pragma once

#include <string>

#include "runtime/fd.h"
#include "runtime/temp_names.h"

// Where RunSystemCmd, and the daemon's job commands and task hook, collect a
// command's output. Empty, as at start: in the program's own command log,
// "cmds.log" in a folder made for it under /tmp ("/tmp/zqcmdsXXXXXX") while
// a CommandLog lives; meanwhile the text names that file. A program may
// point it at a path of its choosing instead.
extern char Cmds_log_name[128];

// The file that collects one command's output, for as long as the object
// lives.
// - The program's own (Cmds_log_name empty, or naming the own log of a
//   CommandLog that lives in this process or the one it was forked from): a
//   new folder that no other program has (mkdtemp, never a name that exists;
//   the process's user owns it, mode 0711: the operator a command runs as
//   can reach the file given to it, nobody else can add, rename or remove
//   anything there) holding a new file "cmds.log" of mode 0600. Cmds_log_name
//   names it until the object goes. Nothing anyone puts in /tmp is opened,
//   removed or stops the command.
// - A path the program chose (Cmds_log_name set): whatever is under the name
//   (a link, a FIFO, another user's file) is removed and a new file is
//   created exclusively (mode 0600, never through a link).
// The shell may write the file by name, so the names (file and folder) are
// held (runtime/temp_names.h) from their making: a stop signal or the end of
// this process removes them, as does the object when it goes; a process
// forked from this one removes nothing of them. Once the folder is gone, a
// shell that had not yet opened the file cannot make it. Not copyable.
class CommandLog {
 public:
  // Makes the file; when it cannot be made, fd() is -1 and the failure is
  // logged at level 0 under the caller's name.
  explicit CommandLog(const char* caller);
  // Closes the file and removes it with its own folder (the names held,
  // whatever Cmds_log_name says by then); Cmds_log_name says again what it
  // said before, unless it was changed meanwhile.
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // The file's descriptor (close-on-exec, read and write), owned here; -1
  // when none was made.
  int fd() const { return fd_.get(); }
  // The file's path (or, when none was made, the one tried), valid while the
  // object lives.
  const char* name() const { return name_.c_str(); }

 private:
  // Makes the program's own log in a folder of its own; false with *failed
  // (what could not be done, for the log) and errno set, nothing left made.
  // Every signal blocked by the caller.
  bool MakeOwn(std::string* failed);
  // Makes the log at Cmds_log_name, removing what stands there; as MakeOwn.
  bool MakeAtName(std::string* failed);

  UniqueFd fd_;
  std::string name_;
  bool own_ = false;     // the program's own log, in folder_
  HeldTempName folder_;  // the own log's folder
  HeldTempName file_;
  // What Cmds_log_name and the innermost own log's name were before this
  // own log was made.
  std::string name_before_;
  std::string own_before_;
};

// Runs the command through "/bin/sh -c" with the program's environment, its
// standard input on /dev/null, its standard output and standard error on the
// command log (a CommandLog: Cmds_log_name), then copies that file into the
// log at level 0 and removes it. Nothing is run for a NULL or empty command,
// one that contains "N/A" or one that begins with "SRV:" in any case (such
// commands belong to the server). When the command log cannot be made the
// command is not run. Failures are logged only: "Command \"...\"\n***
// FAILED *** Code: <n>" with the exit code, or -1 when the command could not
// be run or was ended by a signal.
void RunSystemCmd(const char* command);
// Runs [Configuration Options] RebootCmd of master.ini through RunSystemCmd
// (an empty value does nothing); without the key, the bin directory's
// "reboot" when it is executable. Failures are logged only.
void RebootSystem(void);
