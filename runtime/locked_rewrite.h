// Rewriting the whole text of a file that several processes read and write
// at a fixed name under a flock (the ini files, the task table), so that
// whatever stops the write (a full file system, a file size limit, an I/O
// error, SIGKILL) the name holds the old text or the new one whole.
//
// The new text goes into a new file beside the file (beside the target of a
// symbolic link, which stays a link), made with the old file's owner, group
// and mode and given its access control list, extended attributes, inode
// flags and project and no others (runtime/file_attributes.h; mode 0600,
// which opens it to no one but its owner, until the owner, the group and
// the access control list are the old file's), put on disk and
// renamed over the old file while the caller still holds the lock on the
// old one (ReplacementFile, runtime/tempfile.h). A process that
// waited for that lock then finds another file at the name: every opener of
// such a file therefore looks, once it has its lock, whether the name still
// leads to the file it locked and opens the name again when it does not
// (OpenLocked), so that no writer works on a file that has been replaced and
// every reader reads the newest whole text.
//
// The new file is there to make the write safe; it never makes a write fail
// that the file itself could take. Where no new file can take the old one's
// place, the text is written into the file itself, and a write that fails
// puts the old bytes back, so that the file is left as it was; only SIGKILL
// or a crash during that write can leave it torn (a file size limit cannot:
// SIGXFSZ is ignored during the write, which fails with EFBIG). That is so
// for:
// - a file of this process reached through its descriptor (a TempFile of
//   runtime/tempfile.h): it has no name of its own to put a file at;
// - a file with more than one name (hard links), which must all go on naming
//   the one file;
// - a file that is not a regular file;
// - a file in a directory this process may not write, or one whose owner
//   this process may not give to a new file (a user's program writing a file
//   of root's that it may write): replacing it would fail, or change its
//   owner;
// - a file in a folder that keeps every name made in it (append-only or
//   immutable), where the new file's hidden name could not be removed;
// - every file where a step of the replacement is refused: no new file can
//   be made beside it (no free inode, a file system that makes none), or it
//   cannot be given the file's owner, mode (vfat refuses fchmod with EPERM)
//   or attributes (a label this process may not give), or put on disk by a
//   file system that does not sync (fsync: EINVAL), or put at its name (a
//   file bind-mounted onto its name, where rename answers EBUSY; a file
//   system that refuses the link or the rename: EXDEV, EPERM, EINVAL,
//   EOPNOTSUPP, ENOSYS and the like), or the file's name cannot be resolved
//   (a resolved path longer than PATH_MAX).
// A file that is itself append-only or immutable never comes here from the
// ini files or the task table: their open for writing fails with EPERM (one
// made so after it was opened is not replaced: CopyFileAttributes refuses
// it).
// Only a failure to put the new text itself on disk (ENOSPC, EDQUOT, EFBIG,
// EIO while writing or syncing the new file) fails the write, the file left
// as it was: the new file is what keeps the old text safe from a crash, so
// a write needs room for it, and the text of a file whose disk fails under
// it is not written over.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/fd.h"

// Whether path, its symbolic links followed, leads to the file open on fd
// (the same device and inode). false when it does not, or when path leads
// nowhere now.
bool LeadsToFile(const char* path, int fd);

// Opens a file that writers replace whole and waits for its flock (lock:
// LOCK_SH or LOCK_EX): open_name opens path (an invalid descriptor with
// errno set when it cannot). Once it has the lock it looks whether path
// still leads to the file locked (LeadsToFile) and opens path again when it
// does not: each round means that a writer has put a new file there. The
// same file opened twice in a row (the file of the round before held open
// for the comparison, so that its number cannot have passed to a newer
// file) is taken as it is, even where path seems to lead elsewhere (a file
// system whose stat and fstat disagree). The locked descriptor, owned by
// the caller; invalid with errno set when open_name or the flock fails.
UniqueFd OpenLocked(const char* path, int lock, const std::function<UniqueFd()>& open_name);

// How many times in a row a caller of ReplaceLockedText opens a file again
// and starts over (its answer 1) before it gives up.
inline constexpr int kOpenAgainRounds = 8;

// Puts `text` as the whole text of the file open on fd, which the caller
// holds under an exclusive flock (taken after it opened path, with
// LeadsToFile true): old_text is what the file holds, as the caller read it
// under that lock. path is the name the file was opened by (links followed);
// by_name is false for a file of this process reached through its descriptor
// (see above). Nothing is written when the two texts are the same. A
// write past a file size limit fails with EFBIG (SIGXFSZ ignored meanwhile,
// its action as it was afterwards).
//
// keep, when not NULL, receives the new file's descriptor when the file was
// replaced by a new one (reading and writing, close-on-exec, owned by the
// caller), under an exclusive flock taken before the file was put at the
// name: for a caller that goes on with the file under its lock, and closes
// fd. It stays invalid when the text went into the file on fd itself.
//
// A program that takes no lock (an editor) may have put another file at
// path, or removed it, since the caller locked the file on fd: then, when
// `again` is true, nothing is written, a line is logged at level 2, and the
// answer is 1: the caller lets the lock of fd go (closes it) and opens path
// again (OpenLocked) and makes its change anew on what it finds there, at
// most kOpenAgainRounds times in a row. The lock goes first, because a name
// may seem to lead elsewhere while it leads to the file on fd all the same
// (a path through /proc/PID/root of a process in another mount namespace,
// which realpath cannot follow): its lock would be waited for for ever.
// When `again` is false, that is a failure (ESTALE), logged as such.
//
// 0; 1 (see above); or -1 with errno set and a line logged at level 1 with
// fn (the caller's name) and path when the text cannot be put: the file at
// path is as it was and nothing is left beside it (the one exception:
// SIGKILL on a file system that cannot make a file without a name leaves
// the new file under a hidden name beside it).
int ReplaceLockedText(const char* fn, const char* path, int fd, bool by_name, std::string_view old_text,
                      std::string_view text, UniqueFd* keep = nullptr, bool again = false);
