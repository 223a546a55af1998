// Job profiles carried inside packets: the names of the stored profile files,
// saving a received profile, loading a stored or the current profile into the
// outgoing fields, and two edits of a stored profile's Header.
//
// On the wire a profile is field 152 (stem), 151 (length) and 150 (the file's
// bytes). Stems: "submit" (sent with a job submission), "client" (received by
// the client daemon with a job), "media" (sent on with the data phase). A
// stored profile is "profile_<stem>_j<job>.spr" in the lists directory; it
// holds credentials and is kept with mode 0600.
//
// Single-threaded: the operations use the process's records (Profile) and a
// module-owned profile buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/records.h"

// The stored file of a stem and a job: 0 with the path in buf (size bytes).
// -1 for a stem other than "submit", "client" and "media" (compared
// exactly), a job number of 0, an unknown lists directory or a path that does
// not fit. Logs nothing.
int ProfileFileName(uint32_t job_no, const char* stem, char* buf, size_t size);

// Writes Profile-Name = name into the Header of the profile file at path; a
// missing file is only logged (level 4).
void ProfileMemorySetName(const char* path, const char* name);

// Writes DependantJobno into the Header of the stored profile of the stem and
// job. 0, or -1 (logged) when the name cannot be formed, the file is missing
// or the write fails.
int ProfileSetDependantJobno(const char* stem, uint32_t job_no, uint32_t dependant_job_no);

// Reads the whole file into a new buffer of exactly its size and makes it the
// field set's F150_Profile, with F151_Profile_length its size. The buffer
// belongs to this module: it stays valid until the next profileLoad or
// ProfileMemoryRelease; a field set still pointing at the buffer a later load
// replaces must not be used. 0; -1 (logged) when the file cannot be examined,
// opened or read whole, or is larger than a 32-bit length, the field set then
// left as it was.
int profileLoad(Flds* fields, const char* path);

// Frees the buffer of the last profileLoad; when the field set points at it,
// F150_Profile becomes NULL and F151_Profile_length 0. NULL fields only frees.
void ProfileMemoryRelease(Flds* fields);

// Stores a received profile (F150_Profile, F151_Profile_length bytes, of the
// stem F152_Profile_stem and job F95_Job_no) as its stored file, every
// carriage return removed when strip is non-zero, and makes that file
// Profile.ProfilePath. An existing file is replaced (with a warning): the
// file is made anew with mode 0600 (CreateFresh, runtime/fd.h), never written
// through what stood at its name. 0, or -1 (logged).
int ProfileMemorySaveFile(Flds* fields, int strip);

// The decoder's hook for a received profile: ProfileMemorySaveFile with
// strip set. The decoder's g_profile_received_hook points here.
int ProfileReceived(Flds* fields);

// Clears the 32 bytes of F152_Profile_stem and copies at most 31 characters
// of the stem.
void ProfileMemorySetStem(Flds* fields, const char* stem);

// Loads the current job profile for sending: a temporary copy of
// profile->ProfilePath in the lists directory gets the in-memory Profile
// written into it (Save_Profile) and Profile-Name "In Transit", and is then
// loaded (profileLoad) with the stem. The temporary copy (a TempFile of the
// lists directory without a name there, runtime/tempfile.h) is copied into,
// written and read through the file made, and is gone in every case.
// profile must be the process's Profile record, which Save_Profile writes.
// 0, or -1 (logged).
int ProfileMemoryLoadCurrent(Flds* fields, const char* stem, ProfileRecord* profile);

// Loads the stored profile of the stem and job for sending, after setting
// its Profile-Name to "In Transit" on disk. 0, or -1 (logged).
int ProfileMemoryLoadFile(Flds* fields, const char* stem, uint32_t job_no);
