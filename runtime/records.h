// Process-wide records shared by the runtime, the protocol layer and the
// programs: the session state `State`, the last network error `net_errno`, the
// decoded packet field sets `iFlds`/`oFlds` with their index `Pkt_points`, the
// job profile `Profile`, and the code values that these records hold.
//
// Each program has exactly one instance of each record (defined in
// records.cc). They live in static storage and are zero at start; the master
// configuration and the session code fill them. None of them is locked: the
// programs are single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <type_traits>

#include "runtime/aplist.h"

// ---------------------------------------------------------------------------
// Code values.

// The state of a session and of each channel (State.Session_state,
// Service_state and Queue_state hold these).
enum ChannelState : int32_t {
  CS_UNITIALIZED = 0,
  CS_INITIALIZED = 1,
  CS_NEED_SOCKET = 2,
  CS_DIRECTION = 3,
  CS_LISTEN = 4,
  CS_CONNECTING = 5,
  CS_CHANNEL_OPEN = 6,
  CS_PROCESSING_ACTION = 7,
  CS_FLUSHING_DATA = 8,
  CS_FLUSH_RECEIVED = 9,
  CS_STEP_RECEIVED = 10,
  CS_SERVICE_COMPLETE = 11,
  CS_QUEUED_REQUEST = 12,
  CS_ERROR = 13,
  CS_KEEP_ALIVE = 14,
  CS_ACTION_COMPLETE = 15,
  CS_CLOSED = 16,
  CS_SHUTTING_DOWN = 17,
  CS_VSL_NOTLOADED = 18,
  CS_CHANGING_MODE = 19,
  CS_COMPLETE = 20,
  CS_QUEUED_REQUEST_READY = 21,
  CS_RESET_CONNECTION = 22,
  CS_MUST_BIND_SOCKET = 23,
};

// Request types: the type word of a packet of group 'R'.
enum RequestType : int32_t {
  RQ_UNKNOWN = 0,
  RQ_GET_LIVE_FILES = 1,
  RQ_PUT_LIVE_FILES = 2,
  RQ_PUT_DATA_ON_ARCHIVE_DEVICE = 3,
  RQ_GET_DATA_FROM_ARCHIVE_DEVICE = 4,
  RQ_GET_STATUS = 5,
  RQ_GET_CAPABILITIES = 6,
  RQ_GET_DIR_LISTING = 7,
  RQ_TO_SEND_FLUSH_BLOCK = 8,
  RQ_RECEIVE_PACKET = 9,
  RQ_GENERAL_ACTION = 10,
  RQ_DISCONNECT = 11,
  RQ_TO_TEST = 12,
  RQ_TAPE_DEVICES = 13,
  RQ_SEND_SUMMARY = 14,
  RQ_PROCESS_TASK = 15,
  RQ_DATABASE = 17,
  RQ_GET_BACKUPS = 18,
  RQ_GET_FILES_FOR_BACKUP = 19,
  RQ_GET_SYSTEM_INFO = 20,
  RQ_GET_RUNNING_TASKS = 21,
  RQ_CANCEL_TASK = 22,
  RQ_REGISTER_CLIENT = 23,
  RQ_INI_FUNCTION = 25,
  RQ_PERFORM = 26,
  RQ_GET_SINGLE_FILE = 27,
  RQ_GET_STATISTICS = 28,
  RQ_SEND_SINGLE_FILE = 30,
  RQ_REQGETDIRNAME = 31,
  RQ_KWV_REQUEST_TO_APPLY_STATE = 33,
  RQ_KWV_REQUEST_TO_RESTORE_CLIENT = 34,
  RQ_KWV_REQUEST_TO_GET_NEW_BACKUP_NO = 35,
  RQ_KWV_REQUEST_TO_RESTORE_EXCHANGE = 36,
  RQ_KWV_REQUEST_TO_UPDATE_DB = 37,
  RQ_KWV_REQUEST_TO_UPDATE_STATUS = 38,
  RQ_KWV_REQUEST_TO_CREATE_AND_SEND_TAR_FILE = 39,
  RQ_KWV_REQUEST_TO_REPLAY_EXCHANGE = 40,
  RQ_KWV_REQUEST_TO_UPDATE_BACKUP_MESSAGE = 41,
  RQ_REQUEST_TO_REMOTE_EXTRACT_SINGLE_FILE = 42,
  RQ_KWV_REQUEST_TO_CREATE_DIFFERENTIAL_ARCHIVE = 43,
  RQ_KWV_REQUEST_TO_REGISTER_CLIENT = 44,
  RQ_ADVANCED_REMOTE_EXEC = 45,
  RQ_REMOVE_DEVICE = 46,
  RQ_CONFIGURE_DEVICE = 47,
  RQ_GET_INI_VALUE = 48,
  RQ_SET_INI_VALUE = 49,
  RQ_SET_INI_SECTION = 50,
  RQ_GET_CRYPT_INFO = 51,
  RQ_SAVE_CRYPT_INFO = 52,
  RQ_REMOVE_CLIENT = 53,
  RQ_TERMINATE_PROCESS = 54,
  RQ_GET_PROCESS_LIST = 55,
  RQ_SUBMIT_JOB_FROM_KWV = 56,
  RQ_GET_BACKUP_FILES_INSTEAD_OF_REMOTE_DB_REQUEST = 57,
  RQ_GET_FILE_LISTING_FROM_CLIENT = 58,
  RQ_GET_NEXT_TIME_SCHEDULE = 59,
  RQ_REMOTE_UPDATE_JOB_COMMENT = 60,
  RQ_REMOTE_GET_RETENTION = 61,
  RQ_REMOTE_GET_VERSION = 62,
  RQ_KWV_REQUEST_TO_APPLY_SQL = 63,
  RQ_REQUEST_TO_GET_APPLICATION_INFORMATION = 64,
  RQ_REMOTE_REQUEST_TO_GET_APPLICATION_INFORMATION = 65,
  RQ_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS = 66,
  RQ_REMOTE_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS = 67,
  RQ_GET_BACKUP_VERIFICATION_INFORMATION = 68,
  RQ_GET_SET_CUSTOMER_CONFIGURABLE_VALUE = 69,
  RQ_GET_SET_CUSTOMER_CONFIGURABLE_VALUE_70 = 70,
  RQ_PROCESS_XML_REQUEST = 73,
  RQ_KWV_REQUEST_TO_LAUNCH_RESTORE_CLIENT_PROCESS = 74,
  RQ_KWV_REQUEST_TO_FIND_KWE_NAME = 75,
  RQ_KWV_REQUEST_TO_VALIDATE_DEVICE = 76,
  RQ_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG = 77,
  RQ_REMOTE_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG = 78,
  RQ_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG = 79,
  RQ_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS = 80,
  RQ_REMOTE_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS = 81,
  RQ_REQUEST_TO_CALL_A_FUNCTION_ON_A_REMOTE_SYSTEM = 82,
};

// What a program is doing for a request (State.Action).
enum ActionCode : int32_t {
  ACT_NO_ACTION = 0,
  ACT_BACKING_UP_RESTORING_DATA = 80,
  ACT_GETTING_STATUS = 81,
  ACT_GETTING_CAPABILITIES = 82,
  ACT_FLUSHING_DATA = 83,
  ACT_DIRECTORY_LISTING = 84,
  ACT_ZQ_ACTION = 85,
  ACT_DISCONNECTING = 86,
  ACT_TESTING_PROTOCOL = 87,
  ACT_GETTING_DRIVE_LISTING = 88,
  ACT_MEDIA_GET_PUT_DATA = 89,
  ACT_GETTING_BACKUP_SUMMARY = 90,
  ACT_SUBMITTING_TASK_TO_SERVER = 91,
  ACT_DATABASE_FUNCTION = 92,
  ACT_CREATING_TASK = 93,
  ACT_GETTING_BACKUPS_FOR_HOST = 94,
  ACT_GETTING_FILES_IN_BACKUP = 95,
  ACT_GETTING_GROUP_USER_ID_NAME = 96,
  ACT_CANCELLING_TASK = 97,
  ACT_GETTING_RUNNING_TASKS = 98,
  ACT_REQUEST_TO_REGISTER = 99,
  ACT_INI_FUNCTION = 101,
  ACT_FUNCTION = 102,
  ACT_GETTING_FILE = 103,
  ACT_GETTING_STATISTICS = 104,
  ACT_SENDING_FILE = 106,
  ACT_GETTING_DIRECTORY_FOR_LISTS_DIR = 107,
  ACT_GETTING_SQL_PROFILES_LIST = 108,
  ACT_KWV_REQUEST_TO_APPLY_STATE = 109,
  ACT_KWV_REQUEST_TO_RESTORE_CLIENT = 110,
  ACT_KWV_REQUEST_TO_GET_NEW_BACKUP_NO = 111,
  ACT_KWV_REQUEST_TO_RESTORE_EXCHANGE = 112,
  ACT_KWV_REQUEST_TO_UPDATE_DB = 113,
  ACT_KWV_REQUEST_TO_UPDATE_STATUS = 114,
  ACT_KWV_REQUEST_TO_CREATE_AND_SEND_TAR_FILE = 115,
  ACT_KWV_REQUEST_TO_REPLAY_EXCHANGE = 116,
  ACT_KWV_REQUEST_TO_UPDATE_BACKUP_MESSAGE = 117,
  ACT_REQUEST_TO_REMOTE_EXTRACT_SINGLE_FILE = 118,
  ACT_KWV_REQUEST_TO_CREATE_DIFFERENTIAL_ARCHIVE = 119,
  ACT_KWV_REQUEST_TO_REMOTE_REGISTRATION = 120,
  ACT_ADVANCED_REMOTE_EXEC = 121,
  ACT_REMOVE_DEVICE = 122,
  ACT_CONFIGURE_DEVICE = 123,
  ACT_GET_INI_VALUE = 124,
  ACT_SET_INI_VALUE = 125,
  ACT_SET_INI_SECTION = 126,
  ACT_GET_CRYPT_INFO = 127,
  ACT_SAVE_CRYPT_INFO = 128,
  ACT_REMOVE_CLIENT = 129,
  ACT_TERMINATE_PROCESS = 130,
  ACT_GET_PROCESS_LIST = 131,
  ACT_SUBMIT_JOB_FROM_KWV = 132,
  ACT_GET_BACKUP_FILES_INSTEAD_OF_REMOTE_DB_REQUEST = 133,
  ACT_GET_CLIENT_FILE_LISTING = 134,
  ACT_GET_NEXT_TIME_SCHEDULE = 135,
  ACT_REMOTE_UPDATE_JOB_COMMENT = 136,
  ACT_REMOTE_GET_RETENTION = 137,
  ACT_REMOTE_GET_VERSION = 138,
  ACT_KWV_REQUEST_TO_APPLY_SQL = 139,
  ACT_REQUEST_TO_GET_APPLICATION_INFORMATION = 140,
  ACT_REMOTE_REQUEST_TO_GET_APPLICATION_INFORMATION = 141,
  ACT_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS = 142,
  ACT_REMOTE_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS = 143,
  ACT_GET_BACKUP_VERIFICATION_INFORMATION = 144,
  ACT_GET_CUSTOMER_CONFIGURABLE_VALUE = 145,
  ACT_SET_CUSTOMER_CONFIGURABLE_VALUE = 146,
  ACT_REQUEST_TO_GET_SQL_SERVER_RECOVERY_TARGETS = 147,
  ACT_REMOTE_REQUEST_TO_GET_SQL_SERVER_RECOVERY_TARGETS = 148,
  ACT_PROCESS_XML_REQUEST = 149,
  ACT_KWV_REQUEST_TO_LAUNCH_RESTORE_CLIENT_PROCESS = 150,
  ACT_KWV_REQUEST_TO_FIND_KWE_NAME = 151,
  ACT_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG = 153,
  ACT_REMOTE_REQUEST_TO_GET_CPU_MEM_DISK_VOLS_CONFIG = 154,
  ACT_REQUEST_TO_GET_HYPER_V_VM_INCREMENTAL_SUPPORT_FLAG = 155,
  ACT_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS = 156,
  ACT_REMOTE_REQUEST_TO_GET_HYPER_V_RECOVERY_TARGETS = 157,
  ACT_REQUEST_TO_CALL_A_FUNCTION_ON_A_REMOTE_SYSTEM = 158,
};

// Subtypes of a General Action request (field 91).
enum GeneralActionSubtype : int32_t {
  A_NOREWIND = 200,
  A_REWIND = 201,
  A_ERASE = 202,
  A_RETEN = 203,
  A_READ_RM = 204,
  A_WRITE_FM = 205,
  A_RESET = 206,
  A_UNLOAD = 207,
  A_LOAD = 208,
  A_RETENSION = 209,
  A_REBOOT = 300,
};

// The type word of a packet of group 'A'.
enum AckType : int32_t {
  ACK_UNDEFINED = 0,
  ACK_REQ_APPROVED = 1,
  ACK_REQ_DENIED = 2,
  ACK_DELAYED = 3,
};

// The type word of a packet of group 'I'. Type 4 has no name but can be
// built; type 5 does not exist.
enum InfoType : int32_t {
  INFO_UNDEFINED = 0,
  INFO_VERSION = 1,
  INFO_STRING_RECORD = 2,
  INFO_ERROR_DURING_SERVICE = 3,
  INFO_TYPE_4 = 4,
  INFO_STATUS = 6,
  INFO_CAPABILITIES = 7,
  INFO_SERVICE_COMPLETE = 8,
  INFO_KEEP_ALIVE = 9,
  INFO_STEP_COMPLETE = 10,
  INFO_RESTORE_CHECKPOINT = 11,
  INFO_SIZE_ESTIMATE = 12,
};

// Direction of a session (State.Direction).
enum SessionDirection : int32_t {
  DIR_SERVER = 1,
  DIR_CLIENT = 2,
};

// Channels to open (State.Channels_to_open).
enum ChannelsToOpen : int32_t {
  OPEN_CONTROL_ONLY = 515,
  OPEN_DATA_ONLY = 516,
  OPEN_BOTH = 517,
};

// ---------------------------------------------------------------------------
// Session state.

// The per-process state record. Text members hold at most size-1 characters
// and are always terminated; write them with bounded copies only.
struct StateRecord {
  char Install_dir[256];
  char Master_ini_path[256];
  char Catalog_dir[256];
  char Remote_name[32];
  char Remote_ip[18];
  char Peer_ip[30];
  int32_t Control_port;
  int32_t Data_port;
  int32_t Listen_queue;
  int32_t Channel_handle;
  int32_t Direction;
  int32_t Connect_countdown;
  int32_t Action;            // ActionCode
  int32_t Session_state;     // ChannelState
  int32_t Service_state;     // ChannelState
  int32_t Queue_state;       // ChannelState: 0, 12 or 21
  int32_t Queue_result;
  int32_t Queue_retries;
  int32_t Dir_skip;
  int32_t Nonblocking_reads;
  int32_t File_count;
  char Work_path[256];
  char Options[256];
  char Device[64];
  char Out_message[512];
  char Local_ip[32];
  char Version[32];
  char Style[2];
  int32_t Test_count;
  int32_t Saved_show_profile;
  int32_t Catalog_lines;
  char Message[256];
  char Error_text[256];
  uint8_t Incoming_command;
  uint32_t Job_no;
  time_t Last_activity;
  time_t Check_time;
  int32_t Command_prefix_len;
  int32_t Netpacket;
  int32_t Rewind_delay;
  int32_t Channels_to_open;  // ChannelsToOpen
  FILE* Ulf;
  int32_t Reparse_queued;
  int32_t Info_watch;
  int32_t Nest_level;
  uint8_t IsClient;
  char Incl_temp_name[258];
  FILE* Incl_fp;
  char Log_path[256];
  int32_t Idle_timeouts;
  char Operator_name[128];
  // -1 while a job submission is under way, 0 once the server accepted it.
  int Submit_result;
};

extern StateRecord State;

// The process's last network error: 0 none, -256 peer gone (kept until a new
// connection), -255 timed out, -254 bad or unknown host, else an errno value.
extern int16_t net_errno;

enum NetErrno : int16_t {
  NET_ERR_DISCONNECT = -256,
  NET_ERR_TIMEOUT = -255,
  NET_ERR_BAD_HOST = -254,
};

// Shared scratch text of 512 bytes for building short-lived messages.
extern char TempString[512];

// The configured debugging level ("Debugging", before the simple-mode
// reduction); 5 or more turns on the byte dump of control packets.
extern int Trov_debug;

// ---------------------------------------------------------------------------
// Packet field sets.

// The catalog's key description record carried as text in field 109; its
// layout belongs to the catalog client.
struct keydesc;

// The decoded field set of one packet. In iFlds the text members own heap
// copies, or point at State.Message ("N/A") while unset; in oFlds they point
// at texts owned by the sender.
struct Flds {
  char Group;
  int16_t Type;
  uint32_t F50_Backup_no;
  uint32_t F51_Job_no;
  int32_t F70_Blocking;
  char* F72_Filename;
  char* F73_Options;
  char* F74_Device;
  char* F75_Style;
  char* F76_Message;
  int16_t F77_Value;
  char* F78_Inet;
  char* F79_Logical;
  int32_t F80_Value;
  int32_t F81_Value;
  int16_t F87_Value;
  int32_t F88_Status;
  int16_t F89_Value;
  int16_t Ack_type;
  int16_t F91_Action;
  char* F92_Vers;
  char* F93_Env;
  int16_t F94_Value;
  uint32_t F95_Job_no;
  char* F96_Startdir;
  int32_t F98_Timeout;
  char* F99_Command;
  char* F52_BeforeCmds;
  char* F53_AfterCmds;
  int32_t F100_Ic_code;
  int32_t F101_Ic_status;
  uint16_t F102_Ic_mode;
  uint16_t F103_Ic_fd;
  uint16_t F104_Ic_key_length;
  char* F105_Ic_key;
  uint16_t F106_Ic_value;
  uint16_t F107_Ic_rec_length;
  char* F108_Ic_rec;
  keydesc* F109_Ic_spec;
  int32_t F120_Dataport;
  uint32_t F121_Password;
  int32_t F122_Verify_level;
  int32_t F124_Dependant_jobno;
  uint16_t F125_Lcs;
  uint8_t F123_Jdt;
  char* F130_IniSection;
  char* F131_IniField;
  char* F132_IniString;
  int32_t F133_Ini_int;
  int32_t F134_Ini_code;
  int32_t F135_Put_ccb;
  int32_t F136_Get_ccb;
  int32_t F138_Put_kernel;
  int32_t F139_Get_kernel;
  char* F137_Ccb;
  char* F140_Kernel_name;
  char* F150_Profile;
  int32_t F151_Profile_length;
  char F152_Profile_stem[32];
};

extern Flds iFlds;  // fields of the last packet received
extern Flds oFlds;  // fields of the next packet to send

// Most fields a control packet may carry.
constexpr int kMaxPacketFields = 32;

// Index of the last packet passed to the decoder; its pointers point into
// that packet's buffer.
struct PktPoints {
  uint8_t* Group;
  uint8_t* Type;
  uint8_t* Length;
  uint8_t* Field_count;
  uint8_t* Field_number[kMaxPacketFields];
  uint8_t* Field_length[kMaxPacketFields];
  uint8_t* Field_data[kMaxPacketFields];
  int32_t Fields_indexed;
};

extern PktPoints Pkt_points;

// ---------------------------------------------------------------------------
// Job profile.

// The job profile of the process, loaded from and saved to a ".spr" profile
// file by the profile code of the protocol layer; the start-up code writes
// ProfilePath, TempProfilePath, Title and Message.
//
// Fixed-width texts hold at most size-1 characters and are always terminated.
// Heap texts own a NUL-terminated copy or are NULL. The lists are APLISTs of
// heap texts freed with free(), or NULL (taken as empty) until the profile
// code creates them. Flags are single bytes, 1 set and 0 clear. The text
// "N/A" in a text member means "not set". Password, GOSpassword and
// JobCredential are credentials: never log them.
struct ProfileRecord {
  char ProfilePath[128];      // profile file in use; empty: none
  char TempProfilePath[128];  // temporary profile holding the drive sections
  char Device1[64];
  char Device2[64];
  int32_t VolumeSizeMB;
  int32_t Blocking;
  char HostId[18];
  char ServerName[32];
  char ClientAddress[18];
  char ClientName[32];
  char Title[128];
  int32_t Action;  // ProfileAction, 0..40
  uint8_t ShowProfile;
  int32_t ProfileStyle;  // 1 English, 0 list
  char DataFormat[8];
  APLIST Volumes;
  char CurDrive[64];
  uint8_t ExclusionList;
  APLIST ExclNames;
  APLIST ExclVolumes;
  uint8_t ExclRegistry;
  uint8_t ExclTempFiles;
  uint8_t InclusionList;
  uint8_t UserSpecifiedIncl;
  APLIST InclNames;
  char StartDir[128];
  uint8_t ExecBefore;
  char BeforeCmd[80];
  uint8_t ExecAfter;
  char AfterCmd[80];
  uint8_t MakeCatalog;
  char CatalogFile[128];
  int32_t Depth;
  int32_t VerifyLevel;
  int32_t LockLevel;
  int32_t Buffers;
  uint8_t UseCompression;
  uint8_t OptionE;
  uint8_t Speed;
  uint8_t Binaries;
  uint8_t Dirperms;
  uint8_t FollowSyms;
  uint8_t OptionR;
  uint8_t OptionL;
  int32_t BackupFrom;  // seconds since 1970 (32-bit); 0 none
  uint8_t Dateafter;
  uint8_t Datebefore;
  uint8_t RawDevices;
  APLIST RawList;
  uint8_t DoRest;
  char RestName[128];
  uint8_t ZoraDevavCD;
  uint8_t Destructive;
  uint8_t NewerFiles;
  uint8_t Strip;
  uint8_t ToDaysDate;
  uint8_t NoTxtConv;
  uint8_t Flat;
  uint8_t AllTape;
  uint8_t OptionH;
  uint8_t Trim;
  uint8_t DifferentLoc;
  int32_t TrimLength;
  uint8_t ResumeRestore;
  uint8_t AlternateServer;
  char* HypervisorType;
  char* BMRestoreConfig;
  int32_t BackupNo;
  int32_t TapeNo;
  int32_t DependantJobno;
  uint32_t JobCredential;  // credential: never logged
  uint8_t GroupFlag;
  int32_t Group;
  uint8_t OptionC;
  uint8_t EnvFlag;
  uint8_t SameTime;
  uint8_t Swap;
  APLIST EnvList;
  char ExtraCmdStr[64];
  uint16_t Lcs;
  char* Message;  // heap text or NULL
  uint8_t ImageFlag;
  int32_t InstanceID;
  int32_t ScheduleID;
  char RestoreType[6];
  char* RestoreTarget;
  uint8_t FirstRestore;
  uint8_t FinalRestore;
  int32_t RestoreGroup;
  APLIST BackupTargets;
  int32_t PointInTime;
  char* Directory;
  char* VMServer;
  char* VMDatastore;
  char* NetAddress;
  char* Username;
  char* Password;  // credential: never logged
  char* ChangeID;
  char* HardwareHash;
  int32_t AppAware;
  char* GOSusername;
  char* GOSpassword;  // credential: never logged
  int32_t IsClustered;
  int32_t RestoreExcludedDisks;
  char* ResourcePoolKey;
  int32_t RestoreAsTemplate;
  int32_t PreviousFullId;
  int32_t BackupMethodVSS;
  int32_t Port;
  int64_t BaseDate;
  char* Vendor;
};

extern ProfileRecord Profile;

// The records stay plain data: the programs reset them with "= Flds{}" or
// memset and copy them whole, which a constructor, a virtual procedure or a
// member owning a resource would make unsound.
template <typename Record>
inline constexpr bool kPlainRecord =
    std::conjunction_v<std::is_trivially_copyable<Record>, std::is_standard_layout<Record>>;
static_assert(kPlainRecord<StateRecord> && kPlainRecord<Flds> && kPlainRecord<PktPoints> &&
                  kPlainRecord<ProfileRecord>,
              "the shared records must stay plain data");
