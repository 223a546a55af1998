// The job runner's parts: the job mode and the agent's argument vector and
// environment (run_bkup_args.cc), the taskcmds hook and the task table
// (taskcmds.cc), the watch over the network and the agent, and the exit
// status texts (run_bkup_report.cc). run_bkup (run_bkup.cc) puts them
// together. Process-wide state, single-threaded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

class EnvBlock;

// ---- Job mode and arguments (run_bkup_args.cc) -------------------------------------

// The job mode: 'b' at program start; 'c' backup, 'i' differential, 'm'
// master, 'r' restore, 'v' verify, 'l' listing. Set by ScanKeyLetters; a run
// whose letters name no mode keeps the previous run's.
extern char Bkup_mode;

// True for the modes that send data to the server (c, i and m).
bool IsSendingMode(char mode);

// The key of section "Environment" of master.ini for the mode: "Differential",
// "Listing", "Master", "Restore", "Verify", else "Backups". Constant text.
const char* BkupEnvKey(char mode);

// The job's environment (env) starts as a copy of the daemon's and takes the
// job's own variables; it goes to the agent and to the job's hooks (taskcmds,
// mk_job_summary) only, never into the daemon's environment, so that nothing
// of one job reaches a later one.

// Reads the key of section "Environment" of master.ini and puts every
// "|"-separated assignment of its value into the job's environment env. 0
// when the key exists, -1 otherwise.
int SetBkupEnv(const char* key, EnvBlock* env);

// Reads the key letters of args[1] and of every following word that begins
// with "-" (args[0] is the program), sets Bkup_mode from the mode letters
// (the compression letter P means a backup only on a line without another),
// replaces the word after F by State.Incl_temp_name and the word after f by
// "-". Unknown letters are logged and written into ulf (NULL: not written).
// Returns the mode now in effect.
char ScanKeyLetters(std::vector<std::string>& args, FILE* ulf);

// Puts one NAME=value piece of a "-zENV=" word into the job's environment
// env. The names the server may not set (IsRefusedPeerEnvName) are refused.
// 0, or -1 (logged) when refused or malformed.
int ApplyServerEnvPiece(const std::string& piece, EnvBlock* env);

// The agent's argument vector: args without the server-only "-z" words, with
// "-zENV=" applied to the job's environment env and dropped, "|" made a blank
// in "-zDEV"/"-zIMAGE" words, the host part cut off a "-zWHERE=host:/path"
// value, then EXTRA_OPTS and EXTRA_ARGS of env (when set) as one argument
// each. Also sets KRIXDIR (State.Catalog_dir) and KRIXFILE (the profile's
// CatalogFile) in env when env has them not.
std::vector<std::string> FilterBkupArgs(const std::vector<std::string>& args, EnvBlock* env);

// True when the catalog file name (the host part of CatalogFile included)
// holds no "/" and no "..", so the catalog path stays inside Catalog_dir.
bool CatalogNameIsSafe(const char* name);

// ---- taskcmds hook and task table (taskcmds.cc) -----------------------------------

// The hook's switch: 1 at program start, 0 once the hook was found missing or
// unsafe.
extern int Taskcmds_enabled;

// Runs the bin directory's "taskcmds" with what ("start" or "stop"), the mode
// letter in upper case ('S' for c), State.Operator_name and the profile's
// CatalogFile as its four arguments, no shell, with the environment envp (the
// job's; NULL: the daemon's own); its output goes to the command log of this
// process (a CommandLog, made anew) and is logged when it fails. 0; -1 when
// the hook is missing or writable by group or others (the switch is then
// turned off); 0 without running while switched off.
int executeTaskCmds(const char* what, char mode, char* const* envp = nullptr);

// The task table's line for an agent run (tab-separated, newline-ended): pid,
// remote name, job number, catalog path, start time, its ctime text, mode.
std::string FormatTaskRecord(pid_t pid, const char* remote_name, uint32_t job_no, const char* catalog,
                             time_t start, char mode);

// Opens the task table at path, removes the records of processes that no
// longer run and appends record. 0, or -1 (logged) when the table cannot be
// opened or the record cannot be added.
int TaskTableAdd(const char* path, const std::string& record);

// Removes the record of the agent pid from the task table at path. 0 or -1.
int TaskTableRemove(const char* path, pid_t pid);

// ---- Watch and report (run_bkup_report.cc) ----------------------------------------

// The clock of the runner's keep-alive and check cadence (time() in every
// program; a test seam).
using RunBkupClockProc = time_t (*)(void);
extern RunBkupClockProc g_run_bkup_clock;

// The road of the stream between the agent's pipe and the data channel
// where nothing needs to read its bytes (no SSL on the data channel, no
// inline checksum) and splice has not been refused: each direction's own
// (kChosen, in every program), or, a test seam, splice or reads and writes
// in both directions.
enum class StreamRoad { kChosen, kSplice, kReadWrite };
extern StreamRoad g_run_bkup_road;

// The agent whose process group checkNetworkAndChild last cancelled because
// the server reported an error (0: none).
extern pid_t Agent_cancelled_by_server;

// At most once every 3 seconds: reads the server's pending infos; on an ERROR
// info sends SIGTERM to the agent's process group (and notes the agent in
// Agent_cancelled_by_server), otherwise sends a keep-alive of 300 seconds
// when more than 45 seconds passed since *last_keepalive. Updates
// *last_check (and *last_keepalive when sending). Returns 0.
int checkNetworkAndChild(pid_t pid, time_t* last_keepalive, time_t* last_check);
// The same check now, whenever the last one was (the server's control
// channel has something to read).
int CheckNetworkAndChildNow(pid_t pid, time_t* last_keepalive, time_t* last_check);

// The job's exit status of a wait status: the exit code, or 128 plus the
// signal number.
int AgentExitStatus(int wait_status);

// The report's exit text of a status: the ExitStatus text up to 128, "Terminated
// by server" for 143, "Terminated by signal N" above 128 otherwise.
std::string RunExitText(int status);

// Waits for the agent up to limit seconds; then cancels its process group
// (SIGTERM, and SIGKILL when it still runs after a grace period) and reaps it.
// Returns the raw wait status, or -1 when the wait failed.
int ReapAgent(pid_t pid, int limit);
