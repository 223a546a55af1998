// The request dispatch of zqclientd: MainListen runs the shared listen step
// (daemon/session/listen_step.h: the request table, the queued request road,
// the idle limits and MainListen's declaration) with the daemon's action
// table (listen.cc).
//
// Process-wide state (State, iFlds, oFlds, Profile), single-threaded.
#pragma once

#include "daemon/session/listen_step.h"
