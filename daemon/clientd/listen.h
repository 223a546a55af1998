// The request dispatch of zqclientd: the action table it gives the shared
// listen step (daemon/session/listen_step.h, which also holds the request
// table, the queued request road and MainListen's declaration) and the
// handlers it defines itself.
//
// Process-wide state (State, iFlds, oFlds, Profile), single-threaded.
#pragma once

#include <cstdint>

#include "daemon/session/listen_step.h"

// Handlers of this dispatch (each returns 0).
int Ini_function(uint8_t* packet);
int GET_VERSION_function(uint8_t* packet);
int GET_SQL_SERVER_RECOVERY_TARGETS_function(uint8_t* packet);
int GET_CLIENT_CONFIG_function(uint8_t* packet);
int GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function(uint8_t* packet);
int GET_HYPERV_RECOVERY_TARGETS_function(uint8_t* packet);
