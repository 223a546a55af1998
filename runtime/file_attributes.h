// What a file holds besides its bytes, its owner and its mode, and what a
// new file that takes its place must be given so that nobody gains or loses
// a right by the change: its extended attributes (its access control list
// and its security labels among them), its inode flags (those chattr sets)
// and its project (for project quotas). And whether a folder keeps every
// name made in it.
//
// Not thread-safe (the programs are single-threaded).
#pragma once

// Gives the file open on `to` (a new file that takes the place of the one
// open on `from`, on the same file system) the extended attributes, inode
// flags and project of the file on `from`, and takes away those it has
// that the file on `from` lacks (an access control list it inherited from
// its folder's default list, say). An access control list changes the
// mode's group bits (to its mask): the caller gives `to` the mode it wants
// afterwards (fchmod keeps the list and sets its mask to the same bits).
// true: `to` holds the same of each as `from`, or neither file system keeps
// any. false with errno set when any cannot be read from `from` or given to
// `to` (a label this process may not give, a flag the file system does not
// keep): then `to` must not take the place of `from`. Also false (EPERM)
// when the file on `from` is append-only or immutable: no new file may
// take its place. Extended attributes this process may not read (trusted.*
// without CAP_SYS_ADMIN) are not seen, and so not given. A file capability
// (security.capability) is given like any other attribute, but the kernel
// takes it off `to` at the next write into it: a caller that writes the
// text afterwards leaves none.
bool CopyFileAttributes(int from, int to);

// Whether the folder at path keeps every name made in it: an append-only or
// immutable folder (chattr +a, +i), in which a name made cannot be removed
// or renamed. false when it does not, or when that cannot be told (its file
// system reports no such flags, or path cannot be reached).
bool FolderKeepsNames(const char* path);
