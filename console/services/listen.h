// The reduced listen step of the job request tool and the recovery console:
// the shared listen step (daemon/session/listen_step.h) serving only the
// client-side archiver request (action 80, TAR_function below) and the job
// submission (action 91, SUBMIT_function). Every other action is dropped
// without a reply. The programs that link this library get this MainListen
// and TAR_function, never the client daemon's.
//
// Calling order of the job request tool: Make_client, MainListen until
// State.Session_state is 6 (CHANNEL OPEN), then State.Action 91 with
// State.Incoming_command 0 and one more MainListen, then Close_client. The
// server's answer is left in State.Job_no, State.Submit_result and TempString.
//
// Process-wide state, single-threaded.
#pragma once

#include "daemon/session/listen_step.h"
