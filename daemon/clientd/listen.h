// The request dispatch of zqclientd: one step of the session loop, and the
// rules of its routing (request type to action, the NAT rule of a queued
// request, the idle limits). The handlers it routes to are in handlers.h.
//
// Process-wide state (State, iFlds, oFlds, Profile), single-threaded.
#pragma once

#include <cstdint>

// One step of the session loop (request dispatch) with the session's receive
// buffer (122880 bytes). Returns 0, or -1 when a step fails hard; the loop
// looks only at State.Session_state.
int MainListen(uint8_t* packet);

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
