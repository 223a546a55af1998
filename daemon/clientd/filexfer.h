// The single-file requests: "Get Single File" (FGET_function) sends a file
// of the client to the server, "Send Single File" (FSEND_function) stores
// one from the server (both declared in handlers.h). The server may only
// reach files below a few roots of the installation and /tmp; the checks
// below decide that on the real path (symbolic links resolved, "/" as the
// boundary) of what is actually opened. Process-wide state (the directory
// globals of runtime/dirglobals.h), single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/fd.h"

// Reads "NAME SIZE" (the name at most 511 characters, the size a decimal
// number) from the message of a "Send Single File" request into name (a
// buffer of name_size bytes) and *size. 0, or -1 when either item is missing,
// the size is not a plain decimal number or anything follows it (a name with
// a blank, for example).
int ParseFsendArguments(const char* message, char* name, size_t name_size, uint64_t* size);

// Where a "Send Single File" may store the (already "$ZQDIR"-expanded) name.
// On success (0) *parent is an O_PATH descriptor of the real, writable
// directory that will hold the file and *base the file's last component; the
// caller creates the file with openat relative to *parent. -1 (nothing
// opened) when the name is not allowed: it contains "..", it lies outside
// the installation ("/KWE_ZQDIR/..."), the lists and profiles directories,
// "/backups" and "/tmp" (each with a "/" boundary), its directory resolves
// outside that root, or the directory is not writable.
int OpenFsendParent(const char* name, UniqueFd* parent, std::string* base);

// Opens for reading the file a "Get Single File" names (already expanded).
// 0 and the descriptor in *file; -1 when the name is not allowed (it
// contains "..", it is neither below the lists or profiles directory, /tmp or
// /usr/borrin, nor the master configuration file, or its real path leaves
// that root), -2 when it cannot be found or opened, -3 when it is allowed but
// not a regular file.
int OpenFgetSource(const char* name, UniqueFd* file);
