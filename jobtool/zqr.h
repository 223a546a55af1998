// The job request tool zqr: its globals, the submission of the job profile to
// the backup server and the file that receives the job number.
//
// One process, single-threaded, on the process-wide records.
#pragma once

#include <cstdint>
#include <string>

// The packet buffer of every listen step (kPacketBufferSize bytes), zeroed;
// allocated at start and freed at the end.
extern uint8_t* g_packet_buffer;
// Set by the failures whose log is copied to the screen at the end.
extern int g_show_log;

// Submits the current Profile over a fresh client connection: one connection
// attempt, then the submission (action 91) through the listen step. The
// server's reply text is printed on standard error with its control
// characters made visible (VisibleText), with a line end added when it has
// none. The first submission settles the job number files
// (SettleJobNumberFiles) with the number the server gave (State.Job_no),
// whatever the reply's text (also none), or with none (no connection, a
// refusal, an answer without a number).
// Returns 0 when the server accepted the job with a job number, 1 when it did
// but the number could not be put into the job number file, else -1.
int SubmitRequest(void);

// Takes the files named by "-zFILE=" among the arguments (argv[1] on; a
// relative name is taken from XSetWorkingDir's directory, or from the
// process's working directory when none was set) and removes them at once,
// so that whatever ends the run none of them holds an earlier run's number.
// The last "-zFILE=" names the file that receives the number (an empty value
// names none). Call once, before anything that may end the run and before
// the working directory changes. Registers an exit handler that settles the
// files without a number on an end that does not settle them.
void TakeJobNumberFiles(int argc, char** argv);

// Settles the job number files once (later calls do nothing and return true):
// with job_no not 0 the receiving file gets it (WriteJobNumberFile); every
// other named file, and the receiving one when the number is 0 or could not
// be written, stays removed, and one whose removal failed is removed now.
// Each failure is logged and said on standard error once (a file that still
// cannot be removed: "Could not remove PATH (REASON)", followed by ": it may
// hold an earlier job's number" unless a directory stands there; a path
// through something that is no directory names nothing to remove). false
// when job_no is not 0 and the receiving file does not hold it; true
// otherwise, also when another named file could not be removed.
bool SettleJobNumberFiles(uint32_t job_no);

// Replaces the file at path by one that holds the job number in decimal and
// a line end. The file is made under a fresh name in the same directory and
// renamed into place, so that neither a link nor another user's file at the
// path is written through. false (logged, errno kept) when it could not be
// made.
bool WriteJobNumberFile(const std::string& path, uint32_t job_no);
