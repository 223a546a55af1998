// Boot media: writing a file onto a diskette device in padded chunks, the
// size of the medium, and the client configuration block (CCB) kept in the
// last 2048 bytes of a medium.
//
// Medium layout: the boot image from offset 0; the CCB (ini text, at most
// 2048 bytes, NUL-padded to whole 512-byte blocks) from offset size - 2048; a
// reader takes the CCB bytes up to the first NUL.
//
// Failures add their reasons to the Gerror lists (runtime/gerror.h) where the
// result says so (-7). Process-wide state only through Gerror and the device
// list seam; single-threaded.
#pragma once

#include <sys/types.h>

#include <cstdint>

inline constexpr int kMediaBlock = 512;           // bytes of a device block
inline constexpr int kCcbSize = 2048;             // CCB area at the end of a medium
inline constexpr off_t kMediaProbeStart = 1474048;  // last block of a 1474560-byte diskette
inline constexpr int kDisketteChunk = 18432;      // boot image piece
inline constexpr int kDisketteDeviceCount = 6;

static_assert(sizeof(off_t) == 8, "media offsets are 64-bit");

// The diskette devices, in the order they are tried.
extern const char* const kDisketteDevices[kDisketteDeviceCount];

// The device to write boot media to: the first one of the list in use that
// this process may write (access W_OK), else the list's first entry. The
// text is owned by the list (static storage, or the seam's list).
const char* ChooseDisketteDevice(void);

// Test seam: replaces the device list by a NULL-terminated list of paths
// (regular files of a diskette's size in tests); NULL restores the built-in
// list. The list is not copied: it must stay valid while in use.
// In test builds (every build type except Release) a program started by a
// test takes its list from the environment variable ZQ_TEST_DISKETTES
// (colon-separated paths, read at each choice) unless a list was set here.
void SetDisketteDevices(const char* const* devices);

// Progress of write_diskette, called after every chunk: the source's size,
// the bytes written so far (padding included), the chunks written so far and
// the caller's data.
typedef void (*DisketteProgress)(int64_t source_size, int64_t written, int32_t chunks, void* data);

// Copies the source file onto the device from offset 0, in pieces of `chunk`
// bytes, each rounded up to a multiple of 512 bytes with NUL bytes. progress
// may be NULL. Returns 0; -7 when the source cannot be opened or read or a
// write fails (reasons in Gerror); -1 when the device cannot be opened or
// chunk is not positive.
int write_diskette(const char* source, const char* device, int chunk, DisketteProgress progress,
                   void* data);

// The size of the medium in *size: probes 512-byte blocks upward from offset
// 1474048 and stops at the first block that cannot be read whole. Returns 0
// when at least one block was read, -1 when none was (*size is then the
// first probe's offset), -7 when the device cannot be opened (*size 0,
// reason in Gerror).
int media_size(const char* device, off_t* size);

// Writes the CCB file (at most 2048 bytes) into the last 2048 bytes of the
// medium. 0, or -7 with the reason in Gerror.
int write_ccb(const char* device, const char* ccb_file);

// Creates the CCB file anew (mode 0644) from the medium's CCB area: the bytes
// up to the first NUL. 0; -1 when the medium is smaller than 2048 bytes (a
// line on standard error); -7 on other failures (reasons in Gerror); or the
// result of media_size when that failed.
int read_ccb(const char* device, const char* ccb_file);
