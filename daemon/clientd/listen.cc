// The daemon's step of the session loop: the shared listen step
// (daemon/session/listen_step.h, which holds the request-to-action table)
// with the daemon's action-to-handler table below. Each row names the
// request that selects it; every handler is declared in handlers.h and
// defined in a file named after what it serves.
#include "daemon/clientd/listen.h"

#include <iterator>

#include "daemon/clientd/handlers.h"
#include "daemon/session/session.h"
#include "protocol/vocab.h"
#include "runtime/records.h"

namespace {

// Actions with a handler, in the order of the requests that select them.
constexpr ListenAction kActionRoutes[] = {
    // 1 "Get Live Files", 2 "Put Live Files" in client direction (in server
    // direction QueueReq stores them instead)
    {ACT_BACKING_UP_RESTORING_DATA, RunQueuedJob},
    // 3 "Put Data on Archive Device", 4 "Get Data from Archive Device"
    {ACT_MEDIA_GET_PUT_DATA, MEDIA_function},
    // 5 "Get Status"
    {ACT_GETTING_STATUS, GetStatusAnswer},
    // 6 "Get Capabilities"
    {ACT_GETTING_CAPABILITIES, CAPABILITIES_function},
    // 7 "Get Dir Listing"
    {ACT_DIRECTORY_LISTING, ExtractFiles},
    // 8 "To Send Flush Block" (a session function: daemon/session/session.h)
    {ACT_FLUSHING_DATA, FLUSH_function},
    // 10 "General Action"
    {ACT_ZQ_ACTION, ACTION_function},
    // 11 "Disconnect" (a session function: daemon/session/session.h)
    {ACT_DISCONNECTING, DISCONNECT_function},
    // 12 "To Test"
    {ACT_TESTING_PROTOCOL, RunProtocolTest},
    // 14 "Send Summary"
    {ACT_GETTING_BACKUP_SUMMARY, SUMMARY_function},
    // 15 "Process Task"
    {ACT_CREATING_TASK, NotAServerAnswer},
    // 25 "INI function"
    {ACT_INI_FUNCTION, Ini_function},
    // 26 "Perform"
    {ACT_FUNCTION, RSH_function},
    // 27 "Get Single File"
    {ACT_GETTING_FILE, FGET_function},
    // 30 "Send Single File"
    {ACT_SENDING_FILE, FSEND_function},
    // 31 "ReqGetDirname"
    {ACT_GETTING_DIRECTORY_FOR_LISTS_DIR, GETDIR_function},
    // 45 "Advanced remote exec"
    {ACT_ADVANCED_REMOTE_EXEC, REMOTE_EXEC_function},
    // 48 "Get ini value"
    {ACT_GET_INI_VALUE, GET_INI_VALUE_function},
    // 49 "Set ini value"
    {ACT_SET_INI_VALUE, SET_INI_VALUE_function},
    // 62 "Remote Get Version"
    {ACT_REMOTE_GET_VERSION, GET_VERSION_function},
    // 64 "Request to get application information"
    {ACT_REQUEST_TO_GET_APPLICATION_INFORMATION, GET_APPLICATION_INFO_function},
    // 66 "Request to get Exchange recovery targets"
    {ACT_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS, GET_EXCHANGE_RECOVERY_TARGETS_function},
    // 71 (no name of its own): SQL Server recovery targets
    {ACT_REQUEST_TO_GET_SQL_SERVER_RECOVERY_TARGETS, GET_SQL_SERVER_RECOVERY_TARGETS_function},
    // 77 "Request to get cpu/mem/disk/vols config"
    {ACT_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG, GET_CLIENT_CONFIG_function},
    // 79 "Request to get Hyper-v VM incremental support flag"
    {ACT_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG, GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function},
    // 80 "Request to get Hyper-v recovery targets"
    {ACT_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS, GET_HYPERV_RECOVERY_TARGETS_function},
    // No request selects it here: the submission of a job to the server
    {ACT_SUBMITTING_TASK_TO_SERVER, SUBMIT_function},
};

}  // namespace

int MainListen(uint8_t* packet) { return ListenStep(packet, kActionRoutes, std::size(kActionRoutes)); }
