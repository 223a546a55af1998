// The job runner: runs the archiver agent for one job, moves the job's data
// between the agent and the data channel, and writes the job's report.
#pragma once

#include <cstdint>
#include <string>

// Runs the agent with the argument vector `argv` (argc words, argv[argc] null;
// the vector is not kept). Returns 0 or -1 (see the job message file for the
// job's exit status). Uses and updates the process-wide records; leaves the
// job message file open in State.Ulf (NULL when it could not be made) for the
// caller to close.
int run_bkup(int argc, char** argv);

// The job message file of a job: Catalog_dir + "/zq<job>.ulf".
std::string JobMessageFilePath(uint32_t job_no);
