// File copies, appends and moves.
//
// Failures are logged with the function, the file name and the system's text
// (level 1) and give -1; a partly written target stays as it is.
#pragma once

// Copies source over target (created or truncated, mode 0664 before the
// file-creation mask). 0 or -1.
int CopyFile(const char* source, const char* target);
// Appends source to the end of target, which must exist. 0 or -1.
int AppendFile(const char* source, const char* target);
// The common body of CopyFile (append 0) and AppendFile (append non-zero).
// A source name holding '$', '`' or '~' is copied by "/bin/cp" or appended by
// "/bin/cat" through the shell, each name passed as one literal word; other
// names are copied directly in blocks of 2048 bytes. -1 for a NULL or empty
// name, a file that cannot be opened, read or written, and when source and
// target are the same file (which would destroy or endlessly grow it). A
// source or target that a TempFile of this process holds (runtime/tempfile.h)
// is read or written through the descriptor it was made with, never opened by
// its name (and never through the shell).
int CopyAppendFile(const char* source, const char* target, int append);
// -1 when the source cannot be examined (stat); 0 when rename() succeeds;
// otherwise (another file system) CopyFile, after which the target gets the
// source's access and modification times, the source is kept and the result
// is CopyFile's.
int MoveFile(const char* source, const char* target);
