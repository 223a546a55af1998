// One step of a networked program's session loop (MainListen): the queued
// request, opening the channels, waiting for a request and mapping its type
// to an action, and running the action's handler. The step is shared; each
// program gives it the table of the actions it serves (the client daemon all
// of them, the job request tool and the console only the archiver request and
// the job submission) and supplies its own MainListen and TAR_function.
//
// Process-wide state (State, iFlds, oFlds, Profile), single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

// Idle limits of server direction, in seconds before the test divisor: the
// channels not opening, and open channels without a request.
constexpr int kIdleOpenLimit = 118;
constexpr int kIdleRequestLimit = 3600;

// A handler of the listen step: called with the packet buffer; returns 0, or
// a negative result that only the protocol test looks at.
using ListenHandler = int (*)(uint8_t* packet);

// One row of a program's action table.
struct ListenAction {
  int32_t action;         // ActionCode
  ListenHandler handler;  // never NULL
};

// One pass of the step with the program's action table (an action without a
// row is dropped without a reply). Returns -1 when the pass ends the session
// on an error (undeterminable queued action, SSL test failure, the channel
// failing to initialise), else 0; callers look at State.Session_state.
int ListenStep(uint8_t* packet, const ListenAction* actions, size_t count);

// The program's step and archiver request handler (each program defines its
// own), and the shared job submission (action 91).
int MainListen(uint8_t* packet);
int TAR_function(uint8_t* packet);
int SUBMIT_function(uint8_t* packet);

// Action 80: clears the profile's ShowProfile while `tar_function` runs the
// queued or incoming job, then keeps, retries (after 1 second) or drops the
// queued request; Incoming_command becomes 0. tar_function's result.
int RunArchiverAction(uint8_t* packet, ListenHandler tar_function);

// The action a request of group 'R' selects. Types 1 and 2 give 80 in client
// direction and 0 (queued instead) in server direction; a type that selects
// nothing gives 0; an unsupported type gives -1.
int RequestAction(int request_type, int direction);

// The NAT rule of a queued request's destination: true when it begins with
// "192.168.", "10.", "172.16." or "169.254.".
bool IsPrivateDestination(const char* destination);

// Stores the request just read (length bytes of the packet buffer) as the
// queued request and receives its include list.
void QueueReq(uint8_t* packet, int length);
