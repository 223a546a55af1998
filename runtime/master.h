// Master configuration and program start-up.
//
// Every networked program sets ghAppName and then calls Master_ini once: it
// finds the installation directory, derives master.ini's path and the
// directory globals, opens the configured log, loads the general settings
// into State and the start-up members of Profile, reads the service ports,
// lowers the priority when configured, exports the directories to the
// environment (Vtable) and installs the idle hook of commands with a time
// limit. Beside it: single master.ini values, saving the general settings,
// the environment table for shell scripts, the administrator checks, running
// a shell command as the job's operator, user and group lookups.
//
// Process-wide state without locks (the programs are single-threaded).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "runtime/dirglobals.h"

// ---------------------------------------------------------------------------
// Constants.

inline constexpr char Start_location[] = "/etc/default/zq.ini";  // location entries
inline constexpr char TrovDirectory[] = "/usr/zq";              // default installation
inline constexpr char TrovConfig[] = "/zqinit/master.ini";      // under the installation
inline constexpr char TrovLogname[] = "/zq.log";                // under the logs directory
inline constexpr char START_DIR[] = "ZQDIR";                    // environment variable

inline constexpr char ENV_SECTION[] = "Configuration Options";
inline constexpr char Location_section[] = "Location Information";
inline constexpr char NICE_SECTION[] = "Nice";
inline constexpr char DEBUG_SECTION[] = "Debugging";

inline constexpr char TITLE[] = "Title";
inline constexpr char CATDIR[] = "CatalogDir";
inline constexpr char LOGNAME[] = "Logname";
inline constexpr char TEST_TRIES[] = "TestTries";
inline constexpr char CATALOG_LINES[] = "CatalogLines";
inline constexpr char REWIND_DELAY[] = "RewindDelay";
inline constexpr char DEF_PROFILE[] = "DefProfile";

// The control port when the services database has no "zqd" entry for tcp.
inline constexpr int kDefaultControlPort = 1743;

// ---------------------------------------------------------------------------
// Globals.

// Directory globals (declared in runtime/dirglobals.h, defined with
// Master_ini): NULL until Master_ini sets them; then each holds a path that
// lives for the rest of the process. g_appdir and g_master_ini point into
// State.Install_dir and State.Master_ini_path; the others are heap texts owned
// here (a second Master_ini frees and replaces them). The logs directory
// g_logdir is the logger's (runtime/logger.h); Master_ini sets it the same way.

// The product title ("OemName", default "Varnholt"; at most 63 characters).
extern char g_appname[64];
// The program's own name (at most 32 characters, such as "zqclient"), set by
// the program before Master_ini; the key of its settings in "Nice",
// "Debugging" and the log retention sections.
extern char ghAppName[33];
// The program's priority class from "Nice" (0 to 3); the channel layer reads it.
extern int g_nice;

// One row of the environment table: a variable and the global whose value it
// takes.
struct VtableRow {
  const char* name;  // NULL ends the table
  char** value;
};
// The 14 exported variables in their fixed order, then a NULL row.
extern const VtableRow Vtable[15];

// ---------------------------------------------------------------------------
// Start-up.

// Runs the start-up steps (program name in ghAppName first). 0, or -1 when the
// installation path or master.ini's path would exceed 255 characters (nothing
// after that check is done). A relative installation path is logged and sets
// State.Session_state to SHUTTING DOWN, but start-up completes. The
// temporary profile (Profile.TempProfilePath, the key .AAAxxxxxx in the logs
// directory of a new empty file of mode 0600 that has no name there) is held
// by the runtime from here until the process ends or Master_ini runs again,
// which lets it go: the ini access reaches it through the file made
// (runtime/tempfile.h).
int Master_ini(void);

// ---------------------------------------------------------------------------
// master.ini values.

// Reads section/key of master.ini (default "N/A", at most 1023 characters)
// and copies the text into out (size bytes, cut to size - 1 characters and
// terminated) whatever it is. 0 when the text is neither empty nor contains
// "N/A", else -1. -1 with out untouched when master.ini's path is not known
// yet or out is NULL or size < 1. secret (when not NULL): whether the text
// was read from bytes the ini layer counts as secret (ini_get_string_secret),
// for a caller that logs it.
int GetMasterString(const char* section, const char* key, char* out, int size, bool* secret = nullptr);
// ini_put_string into master.ini. -1 when its path is not known yet.
int PutMasterString(const char* section, const char* key, const char* value);
// Writes DefProfile, Title, TestTries, CatalogLines and RewindDelay into
// "Configuration Options" and CatalogDir into "Location Information" (where
// Master_ini reads it). The result of the last write.
int SaveMasterSettings(void);
// Sets State's Control_port (services entry "zqd"/"tcp", else 1743), Data_port,
// Listen_queue, Netpacket and Info_watch 1. Returns 0.
int GetServicePorts(void);

// Prints one line per Vtable row on standard output, the value in single
// quotes (a quote inside written '\''), so that `eval` in sh assigns the
// value exactly: ": ${NAME:='value'}" when flag is set, else "NAME='value'".
// A global not set yet prints as ''.
void PrintVtable(int flag);

// ---------------------------------------------------------------------------
// Administrator checks and the operator.

// 1 when the user text ("user@host") names the administrator "SysAdm" of
// "Configuration Options" (the whole text or its user part), or is root at
// this machine's own host name; else 0.
int IsValidSysAdm(const char* user);
// 1 when State.Operator_name passes IsValidSysAdm, or "SysWord" begins with a
// hexadecimal digit and equals the number printed with "%lx" (as an unsigned
// 32-bit value); else 0. Neither text is logged.
int IsValidSysWord(uint32_t number);
// Runs "/bin/sh -c command" in a child process as the operator ("user@host"):
// as it is for "root@...", else under the user's group, supplementary groups
// and user id. Returns 0 when the child's status is 0, else
// WaitStatusCode(status) (255 for an operator without "@", an unknown user or
// a failed identity change); -1 when the process cannot fork or the wait
// fails. The wait goes through the program's wait procedure
// (childrun::WaitChild).
int RunAsOperator(const char* command, const char* op);

// A user or group id with its name; the lookups below return a static record.
struct IdNameRecord {
  int32_t id;
  char name[65];  // at most 64 characters
};
// 0 and *rec pointing at a static record of the group (overwritten by the
// next call); -1 and *rec NULL when the group is unknown.
int LookupGroupById(gid_t gid, IdNameRecord** rec);
// The same for a user id and its login name, in a static record of its own.
int LookupUserById(uid_t uid, IdNameRecord** rec);

// ---------------------------------------------------------------------------
// Text helpers.

// How many times c occurs in text (0 for NULL).
int CountChar(const char* text, int c);
// Copies path into out (size bytes), or only its last size - 1 characters
// when it is longer, then cuts it to the part after its last '/'. Returns out
// (NULL when out or path is NULL or size < 1).
char* PathTail(char* out, int size, const char* path);
