// The request dispatch of zqclientd: the table that maps a request type to
// an action, the handlers it defines itself, and the helpers of its queued
// request road. MainListen itself is declared in handlers.h.
//
// Process-wide state (State, iFlds, oFlds, Profile), single-threaded.
#pragma once

#include <cstdint>

// Idle limits of server direction, in seconds before the test divisor: the
// channels not opening, and open channels without a request.
constexpr int kIdleOpenLimit = 118;
constexpr int kIdleRequestLimit = 3600;

// The action a request of group 'R' selects. Types 1 and 2 give 80 in client
// direction and 0 (queued instead) in server direction; a type that selects
// nothing gives 0; an unsupported type gives -1.
int RequestAction(int request_type, int direction);

// The NAT rule of a queued request's destination: true when it begins with
// "192.168.", "10.", "172.16." or "169.254.".
bool IsPrivateDestination(const char* destination);

// True when the last channel opening failed because the control port could
// not be bound (the session then ends; a stand-alone daemon must not restart).
bool ControlBindFailed(void);
