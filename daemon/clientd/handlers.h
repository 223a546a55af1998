// The request handlers of zqclientd, in the order of the requests they serve
// (the number and name of each request as the server sends it), each under
// the file that defines it. The request dispatch (MainListen, listen.cc)
// finds them through its two routing tables and calls them with the
// session's receive buffer (122880 bytes) after the request has been decoded
// into iFlds; they answer through oFlds and the channel device. Each returns
// 0, or a negative result that only the protocol test looks at.
//
// Some are shared with the other networked programs and declared with them:
// 8 "To Send Flush Block" (FLUSH_function) and 11 "Disconnect"
// (DISCONNECT_function) in daemon/session/session.h; the job submission
// (SUBMIT_function, daemon/session/submit.cc), the storing of a queued
// request (QueueReq) and the declaration of TAR_function in
// daemon/session/listen_step.h.
//
// Single-threaded; every handler works on the process-wide records.
#pragma once

#include <cstdint>

#include "daemon/session/listen_step.h"

// queued_job.cc -- 1 "Get Live Files", 2 "Put Live Files". In server
// direction the shared listen step stores the request (QueueReq).
// Action 80, in client direction: TAR_function for the queued or incoming
// job, then the queue's bookkeeping (the stored request dropped when the job
// finished or its retries ran out). Returns TAR_function's result.
int RunQueuedJob(uint8_t* packet);

// tar.cc -- the backup or restore job itself, announced to the server and
// run through the job runner: TAR_function (declared with the listen step).

// media.cc -- 3 "Put Data on Archive Device", 4 "Get Data from Archive
// Device": the stream written to or read from a device file.
int MEDIA_function(uint8_t* packet);

// status.cc -- 5 "Get Status": a bare acknowledgement.
int GetStatusAnswer(uint8_t* packet);

// capabilities.cc -- what the client is and has.
// 6 "Get Capabilities".
int CAPABILITIES_function(uint8_t* packet);
// 62 "Remote Get Version".
int GET_VERSION_function(uint8_t* packet);
// 64 "Request to get application information": an empty result.
int GET_APPLICATION_INFO_function(uint8_t* packet);
// 66 "Request to get Exchange recovery targets": an empty list.
int GET_EXCHANGE_RECOVERY_TARGETS_function(uint8_t* packet);
// 71 (no name of its own), SQL Server recovery targets: an empty list.
int GET_SQL_SERVER_RECOVERY_TARGETS_function(uint8_t* packet);
// 77 "Request to get cpu/mem/disk/vols config", 79 "Request to get Hyper-v
// VM incremental support flag", 80 "Request to get Hyper-v recovery
// targets": stubs that log their name and answer nothing.
int GET_CLIENT_CONFIG_function(uint8_t* packet);
int GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function(uint8_t* packet);
int GET_HYPERV_RECOVERY_TARGETS_function(uint8_t* packet);

// listings.cc -- 7 "Get Dir Listing" (the listing of directories, files or
// volumes) and 31 "ReqGetDirname" (where the client keeps its lists).
int ExtractFiles(uint8_t* packet);
int GETDIR_function(uint8_t* packet);

// actions.cc -- 10 "General Action": boot media and the bare-metal reboot.
int ACTION_function(uint8_t* packet);

// proto_test.cc -- 12 "To Test".
// One protocol test in the session's direction.
int TEST_function(uint8_t* packet);
// Action 87: TEST_function once in server direction (a failure ends the
// session), in client direction up to State.Test_count times until one fails.
int RunProtocolTest(uint8_t* packet);

// summary.cc -- 14 "Send Summary".
int SUMMARY_function(uint8_t* packet);

// process_task.cc -- 15 "Process Task".
// Action 93: the request is refused, this client is no server.
int NotAServerAnswer(uint8_t* packet);
// Action 91 (selected by no request in the daemon): SUBMIT_function, shared
// with the job request tool (daemon/session/submit.cc).

// ini_function.cc -- 25 "INI function". Server direction only: reads or
// writes a string or number of master.ini ("master_ini") or of an ini file
// inside the installation, and answers with the INI acknowledgement (a read
// string in field 108).
int Ini_function(uint8_t* packet);

// rsh.cc -- 26 "Perform": a program of the installation's bin directory.
int RSH_function(uint8_t* packet);

// filexfer.cc -- 27 "Get Single File" (a file of the client to the server:
// exactly the announced size; a file that ended early is made up with zero
// bytes and followed by a negative acknowledgement) and 30 "Send Single File"
// (a file from the server stored on the client; a failure goes to the server
// as an error info before the Step Complete).
int FGET_function(uint8_t* packet);
int FSEND_function(uint8_t* packet);

// remote_exec.cc -- 45 "Advanced remote exec".
int REMOTE_EXEC_function(uint8_t* packet);

// ini_requests.cc -- 48 "Get ini value", 49 "Set ini value".
int GET_INI_VALUE_function(uint8_t* packet);
int SET_INI_VALUE_function(uint8_t* packet);
