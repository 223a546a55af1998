// The request handlers of zqclientd. The request dispatch (MainListen) calls
// them with the session's receive buffer (122880 bytes) after the request has
// been decoded into iFlds; they answer through oFlds and the channel device.
// Each returns 0, or a negative result that only the protocol test looks at.
// Single-threaded; every handler works on the process-wide records.
#pragma once

#include <cstdint>

// Bits of the bare-metal reboot asked for during the conversation: 1 reboot
// after the conversation, 2 fill the free space of the root disk first.
extern int save_for_reboot;

// One step of the session loop (request dispatch). Returns 0, or -1 when a
// step fails hard; the loop looks only at State.Session_state.
int MainListen(uint8_t* packet);

// Queued and incoming backups and restores, and submissions.
int TAR_function(uint8_t* packet);
int SUBMIT_function(uint8_t* packet);
// Action 93 (request 15 "Process Task"): refused, this client is no server.
int NotAServerAnswer(uint8_t* packet);
// Requests 1 and 2 in server direction: stores the request just read (length
// bytes of the packet buffer) as the queued request and receives its include
// list.
void QueueReq(uint8_t* packet, int length);
// Action 80: TAR_function for the queued or incoming job, then the queue's
// bookkeeping (the stored request dropped when the job finished or its
// retries ran out). Returns TAR_function's result.
int RunQueuedJob(uint8_t* packet);

// Listings and file transfer.
int GETDIR_function(uint8_t* packet);
int ExtractFiles(uint8_t* packet);
int FGET_function(uint8_t* packet);
int FSEND_function(uint8_t* packet);

// Ini, summary, capability, media and shell requests.
// Action 81 (request 5 "Get Status"): a bare acknowledgement.
int GetStatusAnswer(uint8_t* packet);
int CAPABILITIES_function(uint8_t* packet);
int GET_VERSION_function(uint8_t* packet);
int GET_APPLICATION_INFO_function(uint8_t* packet);
int GET_EXCHANGE_RECOVERY_TARGETS_function(uint8_t* packet);
int GET_SQL_SERVER_RECOVERY_TARGETS_function(uint8_t* packet);
// Stubs: log their name and answer nothing.
int GET_CLIENT_CONFIG_function(uint8_t* packet);
int GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function(uint8_t* packet);
int GET_HYPERV_RECOVERY_TARGETS_function(uint8_t* packet);
int MEDIA_function(uint8_t* packet);
int SUMMARY_function(uint8_t* packet);
int RSH_function(uint8_t* packet);
int GET_INI_VALUE_function(uint8_t* packet);
int SET_INI_VALUE_function(uint8_t* packet);

// Action 101, in server direction only: reads or writes a string or number
// of master.ini ("master_ini") or of an ini file inside the installation, and
// answers with the INI acknowledgement (a read string in field 108).
int Ini_function(uint8_t* packet);

// Remote execution.
int REMOTE_EXEC_function(uint8_t* packet);

// General actions (boot media, bare-metal reboot) and the protocol test.
int ACTION_function(uint8_t* packet);
int TEST_function(uint8_t* packet);
// Action 87: TEST_function once in server direction (a failure ends the
// session), in client direction up to State.Test_count times until one fails.
int RunProtocolTest(uint8_t* packet);

// Replace every blank by BEL (7), or every BEL by a blank, in place; a null
// text is ignored. Ini values with blanks travel this way.
void BlanksToBel(char* text);
void BelToBlanks(char* text);
