// The reboot of the recovery environment: the console ends every process
// and restarts the machine. Nothing in the console calls it today.
#pragma once

// 1 while the console has the diskette "/dev/fd0" mounted (reboot_machine
// unmounts it first); 0 at start.
extern int g_diskette_mounted;

// Logs "\nRebooting...\n" (tag "reboot_machine"); unmounts the diskette when
// it is mounted (the flag is cleared); when the CCB key "AutoReboot" of
// client_section is true (the default) and flag is 1, copies the first 512
// bytes of the root disk (root_drive_path) onto "/dev/fd0". Then stops init
// (SIGTSTP to process 1), ignores SIGTERM and forks: the child becomes a
// process-group leader, sends SIGKILL to every process, syncs, waits one
// second and restarts the machine (a failure is reported by perror("reboot")
// and the child exits 1); the console itself sleeps a while and ends (exit
// status 0). When the fork fails the console does the child's part itself.
// The machine-wide calls go through g_sysops. Never returns.
[[noreturn]] void reboot_machine(int flag);

// The first 512 bytes of the disk onto the device (opened for writing, never
// created). 0, or -1 (logged) when a read, open or write fails.
int CopyBootSector(const char* disk, const char* device);
