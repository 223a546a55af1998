// The job runner: runs the archiver agent for one job, moves the job's data
// between the agent and the data channel, and writes the job's report.
#pragma once

// Runs the agent with the argument vector `argv` (argc words, argv[argc] null;
// the vector is not kept). Returns 0 or -1 (see the job message file for the
// job's exit status). Uses and updates the process-wide records.
int run_bkup(int argc, char** argv);
