// Path helpers and temporary file names.
//
// The path helpers write into the caller's buffer and never past the size
// given. Temporary names are remembered process-wide and their files removed
// on every end of the process but SIGKILL; not thread-safe (the programs are
// single-threaded).
#pragma once

#include <cstddef>
#include <string>

class UniqueFd;

// 1 when, within the first n characters of path, a ':' comes before any '/',
// any backslash and the end of the text (a host name or drive letter in front
// of a path); else 0 (also for NULL or n <= 0).
int IsHostPath(const char* path, int n);
// The template of a temporary name: directory (NULL or empty: "/tmp"), a
// "/" unless it ends in one, prefix ("a" when NULL or empty), "XXXXXX".
std::string TempNameTemplate(const char* directory, const char* prefix);
// Creates a new empty file (mode 0600) named directory/prefixXXXXXX (see
// TempNameTemplate), for a file that another program reaches by name. A copy
// of the name is entered (EnterTempName, runtime/temp_names.h) so that the
// file is removed by a stop signal and at exit by Destroy_UnlinkAP,
// installed as an exit handler by the first call; RemoveTempName removes it
// sooner. Returns the name; the caller owns it and frees it. NULL (nothing
// entered, *held untouched, errno set) when the file cannot be made. With
// held, the descriptor the file was made with (reading and writing,
// close-on-exec) is handed to *held instead of being closed: the one sure
// way back to the file made, whatever is put at its name later.
char* MakeTempName(const char* directory, const char* prefix, UniqueFd* held = nullptr);
// Exit handler: removes the file of every name entered by this process
// (RemoveTempNames) and forgets them. May also be called directly; later
// MakeTempName calls enter anew.
void Destroy_UnlinkAP(void);
// Formats into buf (size bytes), then collapses every run of '/' into one.
// Returns 0; -1 when the collapsed text needs more than size-1 characters
// (buf then holds an empty string when size > 0) or buf/format is NULL.
int PathPrintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Joins part onto the directory in dir (a buffer of size bytes): trailing
// blanks, tabs, CR and LF are trimmed from dir and part in place; the
// separator is added when dir is not empty and does not already end in the
// separator's first character; a leading separator character of part is
// skipped. Returns 0; -1 when dir, part or sep is NULL or the result would
// need more than size-1 characters (dir then stays as trimmed).
int AppendPath(char* dir, size_t size, char* part, const char* sep);
// In place: folds every run of '/' into one '/' and every run of backslashes
// into one backslash (the text only shrinks). NULL is ignored.
void CleanPath(char* path);
