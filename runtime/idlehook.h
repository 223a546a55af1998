// The idle hook that every wait loop calls: turns a lost connection into the
// session state RESET CONNECTION and gives the program's own callback a turn.
// Process-wide state without locks (single-threaded).
#pragma once

// A program's idle work; its result is GiveUpProcessor's.
typedef int (*GiveUpCallback)(void);

// When net_errno is -256 (the connection was lost): State.Session_state
// becomes RESET CONNECTION (22) and errno EFAULT. Then returns the give-up
// callback's result, or 0 when none is set.
int GiveUpProcessor(void);
// Sets the give-up callback (NULL: none); returns the previous one.
GiveUpCallback SetGiveUpCallback(GiveUpCallback callback);
// Until the given number of seconds has passed since the call:
// GiveUpProcessor, then a sleep of one second. Returns 0.
int SleepGiveUp(int seconds);
