// Internals shared by the process helpers (process.cc, filecopy.cc,
// pingclient.cc) and their tests. Not for use elsewhere.
#pragma once

namespace process_internal {

// Length in milliseconds of one KillPid/KillPidSafe pass (the sleep after the
// first signal and after each pass): 1000 in every program. Tests shorten it
// so that an escalation over many passes runs in a fraction of the time; the
// pass numbers, and so the order of the signals, stay the same.
extern int g_pass_ms;
// Grace period in milliseconds that SystemTMax gives a timed-out command's
// process group after the SIGTERMs before it sends SIGKILL (1000).
extern int g_grace_ms;
// Length in milliseconds of one SystemTMax wait between two looks at the
// command (1000: the idle hook and the wait callbacks run once a second).
// Tests lengthen it to show that a command's end ends the wait at once.
extern int g_wait_ms;

}  // namespace process_internal
