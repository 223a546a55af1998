// Reachability of a client through the installation's "ping_check" program
// (bin directory; exits 0 when the named host answers).
#pragma once

// The installation's bin directory (heap text, NULL until the master
// configuration sets it).
extern char* g_bindir;

// Runs "<g_bindir>/ping_check 'host' > /dev/null 2>&1" with a limit of 10
// seconds. 0 when the host answers, -7 when not, -1 for a NULL or empty name,
// no bin directory, or a command that would exceed 255 characters (nothing
// run). When report is set and the host differs from the one of the previous
// call, the outcome is added to the product error class as a plain message
// ("Could not ping %s on network" / "Client %s returns pings on network").
int ping_client(const char* host, int report);
