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
// The file named by "-zFILE=" (at most 1023 characters), or empty; emptied
// once the first submission has settled it (see SubmitRequest).
extern std::string g_jobno_file;
// Set by the failures whose log is copied to the screen at the end.
extern int g_show_log;

// Submits the current Profile over a fresh client connection: one connection
// attempt, then the submission (action 91) through the listen step. The
// server's reply text is printed on standard error with its control
// characters made visible (VisibleText), with a line end added when it has
// none. When g_jobno_file is set, it is settled and then emptied: a job
// number the server gave (State.Job_no, in decimal) goes into it whatever
// the reply's text (also none); without a number (no connection, a refusal,
// an answer without one) the file is removed, so that it never holds an
// earlier run's number.
// Returns 0 when the server accepted the job with a job number, else -1.
int SubmitRequest(void);

// Replaces the file at path by one that holds the job number in decimal and
// a line end. The file is made under a fresh name in the same directory and
// renamed into place, so that neither a link nor another user's file at the
// path is written through. false (logged) when it could not be made.
bool WriteJobNumberFile(const std::string& path, uint32_t job_no);
