// Job and include-list file names, the master-backup stamp, and the getters
// over the current job profile, the job's client profile and master.ini.
//
// The name makers and the job-profile readers need the lists directory
// (g_listdir), the configuration readers master.ini (g_master_ini), both set by
// the master configuration at start-up. Process-wide state (the include-list
// counter) without locks: the programs are single-threaded.
#pragma once

#include <cstdint>
#include <ctime>

// ---- Job and include-list names --------------------------------------------------
// Each writes the path into State.Incl_temp_name, logs "<name>: <path>" at
// level 3 and returns 0; -1 (logged, Incl_temp_name emptied) when the lists
// directory is not known or the path does not fit.

// lists directory + "/sub<job>.inc"
int MakeSubmitJobName(uint32_t job_no);
// lists directory + "/j<job>.inc"
int MakeInclJobName(uint32_t job_no);
// lists directory + "/j<n>.inc" with n = process id + the include-list counter;
// the counter then grows by 1, so each call gives a new name.
int MakeInclTempname(void);

// ---- Master backup stamp ----------------------------------------------------------
// The file "Master_zqdate" in "/etc" (the current directory when /etc cannot
// take it) holds "Master Backup " and the ctime text of the date; its access
// and modification times are the date.

// Replaces the stamp with one for the time; a time of 0 only removes it.
// 0, or -1 when the stamp cannot be created or read back.
int SetMasterBackupDate(time_t when);
// The modification time of the stamp in /etc, else of the one in the current
// directory, into *when: 0. -1 (and *when untouched) when neither exists.
int GetMasterBackupDate(time_t* when);

// ---- Profile and configuration getters -------------------------------------------
// The first three read the current job profile (Profile.ProfilePath) and
// return -1 when that path is empty.

// Reads the value (default "", at most 2047 characters); -1 when the key is
// missing. Otherwise frees *text, stores a new heap copy of the value (the
// caller owns it) and returns 0.
int Get_Profile_String_Alloc(const char* section, const char* key, char** text);
// Reads the value into out (size bytes, at most 2047 characters), "N/A" when
// missing. 0 when out is not empty and holds no "N/A", else -1.
int Get_Profile_String(const char* section, const char* key, char* out, int size);
// As Get_Profile_String through the raw reader ini_get_data (no quote, escape
// or comment handling).
int Get_Profile_String_Raw(const char* section, const char* key, char* out, int size);
// The integer of the key in section "LStatusDimm" of master.ini, default -1.
int Get_LStatusDimm(const char* key);
// Reads [Header] DependantJobno from the job's client profile in the lists
// directory ("profile_client_j<State.Job_no>.spr"). Non-zero: stored in *job_no,
// 0. Zero or missing: -1.
int Get_DependantJobno(uint32_t* job_no);
// [Backup] VerifyLevel of the same file: true for 1 and 2, false otherwise.
bool Get_VerifyAfterBackup(void);
