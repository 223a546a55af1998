// File-system space and writability of the file system that holds a path.
//
// Sizes come from statvfs: block counts times the block size, a block size
// below 512 counting as 512. "Free" is what the superuser may still use,
// "available" what ordinary users may use.
#pragma once

// Free space in multiples of divisor: free blocks x block size / divisor. 0
// when the file system cannot be examined or divisor is not positive.
double fs_free_bytes(const char* path, long divisor);
// Used space in multiples of divisor: (all blocks - free blocks) x block size
// / divisor; 0 when the file system cannot be examined or divisor is not
// positive.
double fs_used_bytes(const char* path, long divisor);
// Used space in megabytes: the used 512-byte blocks divided by 2048.
double fs_used_mb(const char* path);
// 1 when both paths lie on file systems with the same file-system id, 0 when
// not, -1 when one of them cannot be examined.
int same_filesystem(const char* path1, const char* path2);

// Kinds of fs_space_ok.
inline constexpr int kFsSpacePercent = 1;
inline constexpr int kFsSpaceMegabytes = 2;

// Examines the path's file system and "/". *same_as_root (when not NULL) is
// set to 1 when both have the same file-system id, else 0; *free_mb (when not
// NULL) to the megabytes available to ordinary users. Kind 1: 1 when the
// available blocks are at least limit percent of all blocks (the percentage
// truncated to a whole number; a file system of 0 blocks passes only a limit
// of 0 or less). Kind 2: 1 when the available megabytes are at least limit.
// Otherwise 0; -1 (outputs untouched) when the path cannot be examined or for
// another kind.
int fs_space_ok(int kind, const char* path, long limit, int* same_as_root, long* free_mb);
// fs_space_ok of kind 1 and kind 2.
int fs_free_percent_ok(const char* path, long limit, int* same_as_root, long* free_mb);
int fs_free_mb_ok(const char* path, long limit, int* same_as_root, long* free_mb);

// 0 when the directory cannot be examined or none of its write-permission
// bits is set. Otherwise a probe file "<directory>/<time>._fst." is created
// (exclusively, links not followed) and removed again: 0 when the creation
// failed because the file system is read-only, else 1. When a file of the
// probe's name already exists (nothing of it is touched), the file system's
// read-only flag decides.
int dir_on_writable_fs(const char* directory);
