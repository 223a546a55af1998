// The job profile file (".spr"): the ini file behind the record `Profile`
// (runtime/records.h), its header, drive, application and action sections,
// the temporary profile that holds the drive sections while a job is built,
// and the item lists of master.ini that the profile code keeps.
//
// Layout of a profile file, in this order: [Header], one [Drive-<volume>]
// per volume (the volume's name less its first ':'), the application section
// of the job's family, then the action section [Backup], [Verify] or
// [Restore]. Every key of the profile is written through Add_to_Profile into
// Profile.ProfilePath; the file is created with mode 0600 and kept so,
// because application passwords are stored in it as the server reads them.
//
// Value encodings: flags "YES"/"NO" (read: set when the value begins with 'Y'
// or 'y'); booleans (read by the ini boolean words); integers "%d" (read with
// default -1, which stands for "missing"); texts as they are (read raw, at
// most 2047 characters, "N/A" when missing); lists joined by '|' (at most 8191
// characters; read split at '|' and tab). A value that is empty or contains
// "N/A" counts as not set.
//
// All operations work on the process's one Profile record and are not
// reentrant (the programs are single-threaded). None of them logs the values
// of Password, GOSpassword or JobCredential.
#pragma once

#include "runtime/aplist.h"
// START_DIR ("ZQDIR"), TITLE ("Title") and DEF_PROFILE ("DefProfile"), the
// names the profile shares with master.ini.
#include "runtime/master.h"

// ---- Section and key names ----------------------------------------------------

inline constexpr char HEAD_SECTION[] = "Header";
inline constexpr char BACK_SECTION[] = "Backup";
inline constexpr char REST_SECTION[] = "Restore";
inline constexpr char VERI_SECTION[] = "Verify";

// Header keys.
inline constexpr char PROFILE_NAME[] = "Profile-Name";
inline constexpr char SCHEDULED_ITEM[] = "Lcs";
inline constexpr char DEV_NAME1[] = "Device1";
inline constexpr char DEV_NAME2[] = "Device2";
inline constexpr char DATA_FORMAT_TYPE[] = "DataFormat";
inline constexpr char THE_DRIVES[] = "Drives";
inline constexpr char ACTIVE_VOLUME[] = "Cur-Drive";
inline constexpr char THE_EXDRIVES[] = "Excl-Drv";
inline constexpr char HOST_ID[] = "Host-Id";
inline constexpr char SERVER_NAME[] = "Server-Name";
inline constexpr char CLIENT_NAME[] = "Client-Name";
inline constexpr char MESSAGE[] = "Message";
inline constexpr char THE_ACTION[] = "Action";
inline constexpr char INSTANCE_ID[] = "InstanceID";
inline constexpr char SCHEDULE_ID[] = "ScheduleID";
inline constexpr char LOCAL_STYLE[] = "ProfileStyle";
inline constexpr char LOCAL_STATUS[] = "ShowProfile";
inline constexpr char DEPENDANTJOBNO[] = "DependantJobno";

// Action-section keys.
inline constexpr char B_COMMAND[] = "BeforeCmd";
inline constexpr char A_COMMAND[] = "AfterCmd";
inline constexpr char BLOCKING[] = "Blocking";
inline constexpr char EXEC_BEFORE[] = "ExecBefore";
inline constexpr char EXEC_AFTER[] = "ExecAfter";
inline constexpr char MAKE_CAT[] = "MakeCatalog";
inline constexpr char EXTRA_CMD_STR[] = "ExtraCmdStr";
inline constexpr char DEPTH[] = "Depth";
inline constexpr char VERIFYAFTER[] = "VerifyLevel";
inline constexpr char DATEBEFORE[] = "Datebefore";
inline constexpr char DATEAFTER[] = "Dateafter";
inline constexpr char DATE_SELECT[] = "BackupFrom";
inline constexpr char LOCKLVL[] = "LockLevel";
inline constexpr char SPEED[] = "Speed";
inline constexpr char BINARIES[] = "Binaries";
inline constexpr char DIRPERMS[] = "Dirperms";
inline constexpr char FOLLOWSYMS[] = "FollowSyms";
inline constexpr char RESTART_FLAG[] = "DoRest";
inline constexpr char RESTART_NAME[] = "RestName";
inline constexpr char RAWFLAG[] = "RawDevices";
inline constexpr char RAWLIST[] = "RawList";
inline constexpr char SAME_TIME[] = "SameTime";
inline constexpr char USE_COMPRESSION[] = "UseCompression";
inline constexpr char ZORADEVAVCD[] = "ZoraDevavCD";
inline constexpr char EX_TEMPFILES[] = "ExclTempFiles";
inline constexpr char EX_REGISTRY[] = "ExclRegistry";
inline constexpr char STRIP[] = "Strip";
inline constexpr char DIFFERENTLOC[] = "DifferentLoc";
inline constexpr char TODAYSDATE[] = "ToDaysDate";
inline constexpr char NOTXTCONV[] = "NoTxtConv";
inline constexpr char SWAP[] = "Swap";
inline constexpr char DESTRUCTIVE[] = "Destructive";
inline constexpr char NEWER_FILES_ONLY[] = "NewerFiles";
inline constexpr char FLAT[] = "Flat";
inline constexpr char TRIM[] = "Trim";
inline constexpr char ALL_TAPE[] = "AllTape";
inline constexpr char BMRESTORE_CONFIG[] = "BMRestoreConfig";

// Drive-section keys.
inline constexpr char EX_ITEMS[] = "ExclItems";
inline constexpr char IN_ITEMS[] = "InclItems";
inline constexpr char EX_NAME[] = "ExclName";
inline constexpr char IN_NAME[] = "InclName";

// Item-list sections of master.ini.
inline constexpr char SKIPONERROR[] = "SkipOnError";
inline constexpr char LASTSKIPONERROR[] = "LastSkipOnError";

// Application sections.
inline constexpr char EXCH_SECTION[] = "Exchange";
inline constexpr char MSSQL_SECTION[] = "SQL Server";
inline constexpr char HYPERV_SECTION[] = "Hyper-V";
inline constexpr char VMESX_SECTION[] = "VMware";
inline constexpr char NDMP_SECTION[] = "NDMP";
inline constexpr char XEN_SECTION[] = "Xen";

// Application keys.
inline constexpr char BACKUP_TARGET[] = "BackupTarget";
inline constexpr char RESTORE_TYPE[] = "RestoreType";
inline constexpr char RESTORE_TARGET[] = "RestoreTarget";
inline constexpr char FIRSTRESTORE[] = "FirstRestore";
inline constexpr char FINALRESTORE[] = "FinalRestore";
inline constexpr char RESTOREGROUP[] = "RestoreGroup";
inline constexpr char POINT_IN_TIME[] = "PointInTime";
inline constexpr char DIRECTORY[] = "Directory";
inline constexpr char VMSERVER[] = "VMServer";
inline constexpr char VMDATASTORE[] = "VMDatastore";
inline constexpr char RESOURCE_POOL_KEY[] = "ResourcePoolKey";
inline constexpr char NET_ADDRESS[] = "NetAddress";
inline constexpr char USERNAME[] = "Username";
inline constexpr char PASSWORD[] = "Password";
inline constexpr char CHANGE_ID[] = "ChangeID";
inline constexpr char HARDWARE_HASH[] = "HardwareHash";
inline constexpr char APPAWARE[] = "AppAware";
inline constexpr char GOSUSER[] = "GOSusername";
inline constexpr char GOSPASS[] = "GOSpassword";
inline constexpr char IS_CLUSTERED[] = "IsClustered";
inline constexpr char ALT_SERVER[] = "AlternateServer";
inline constexpr char RESTORE_EXCLUDED_DISKS[] = "RestoreExcludedDisks";
inline constexpr char RESTORE_AS_TEMPLATE[] = "RestoreAsTemplate";
inline constexpr char HYPERVISOR_TYPE[] = "HypervisorType";
inline constexpr char BACKUP_METHOD[] = "BackupMethod";
inline constexpr char PREVIOUS_FULL_ID[] = "PreviousFullId";
inline constexpr char NDMP_PORT[] = "Port";
inline constexpr char NDMP_BASEDATE[] = "BaseDate";
inline constexpr char NDMP_VENDOR[] = "Vendor";

// ---- Whole-record operations ----------------------------------------------------

// With a non-empty path: makes it ProfilePath, writes Profile-Name into its
// Header (creating the file when missing), recreates the lists and reads the
// header, drive, application and action sections into Profile. With or
// without a path: an unset ClientName (empty or "N/A") becomes the local host
// name and ClientAddress its address; both are copied into State.Remote_name
// and State.Remote_ip. Device1 is copied into State.Device; no volumes after
// the load sets State.Session_state to SHUTTING DOWN (17).
// Returns 0; -1 when a path was given and no file of that name exists
// afterwards, and for an empty path or one of 128 characters or more
// (nothing is loaded and ProfilePath is emptied). NULL: no path.
int Load_Profile(const char* path);
// Writes Profile into ProfilePath: header, drive sections (from the
// temporary profile), application section and action section. Nothing is
// written when ProfilePath is empty or its first write fails. Returns 0.
int Save_Profile(void);
// Releases every list and heap text of Profile (set to NULL), clears
// ExclusionList, InclusionList and RestoreType and removes the temporary
// profile file (TempProfilePath stays). Returns 0.
int Free_Profile(void);
// Free_Profile keeping TempProfilePath, then Reset_Profile_Lists. Returns 0.
int Reinit_Profile(void);
// Replaces each of the seven lists by a new empty one (capacity 20; 2 for
// RawList and EnvList); a valid old list is destroyed. Returns 0.
int Reset_Profile_Lists(void);
// Writes one key into ProfilePath (ini_put_data), the file being created with
// mode 0600 when missing. -1 without writing when ProfilePath is empty, else
// the result of the write. Logged at level 3 (the value left out for
// Password and GOSpassword).
int Add_to_Profile(const char* section, const char* key, const char* value);
// The integer value of a key of ProfilePath, default -1; -1 when ProfilePath
// is empty.
int Get_Profile_Int(const char* section, const char* key);

// Steps of Load_Profile and Save_Profile. Each returns 0.
int Load_Profile_Header(void);
int Put_Profile_Header(void);
int Load_Backup_Profile(void);
int Load_Verify_Profile(void);
int Load_Restore_Profile(void);
int Put_Restore_Profile(void);

// ---- Drive sections and the temporary profile ------------------------------------

// The name of the drive section last built: "Drive-" and the volume less its
// first ':' (at most 127 characters). Every operation below overwrites it.
extern char Drive_Section[128];

// Writes one key into TempProfilePath (ini_put_data). -1 without writing when
// TempProfilePath is empty, else the result of the write.
int Add_to_TempProfile(const char* section, const char* key, const char* value);
// ExclItems and InclItems = "NO" in the volume's section of the temporary
// profile. 0.
int Reset_TempDriveParams(const char* volume);
// Adds one exclusion (inclusion) name to the volume's section of the
// temporary profile and sets ExclusionList (InclusionList); the lists of the
// record are not changed. A name that would take the value past 8191
// characters is left out. 0.
int AddTo_TempDriveParams(const char* volume, const char* name);
int AddTo_TempDriveParams_Incl(const char* volume, const char* name);
// Writes the record's current drive parameters as the volume's section of the
// temporary profile; the name lists (at most 8189 characters) between double
// quotes when quote is non-zero. 0.
int Put_TempDriveParams(const char* volume, int quote);
int Put_TempDriveParams_Plain(const char* volume);
// Reads the volume's section of the temporary profile (Get_TempDriveParams)
// or of ProfilePath (Get_DriveParams) into ExclusionList, ExclNames,
// InclusionList and InclNames; a missing section reads as both flags clear and
// both lists empty. 0.
int Get_TempDriveParams(const char* volume);
int Get_DriveParams(const char* volume);
// Logs the drive parameters of the record at level 0. 0.
int DUMP_DRIVE_PARAMS(void);

// ---- Item lists of master.ini and list helpers -----------------------------------

// Replaces the section of master.ini by the list's items as "Item0".. keys.
// -1 for a NULL list, else 0.
int Put_ItemList(APLIST list, const char* section);
int Put_SkipOnError(APLIST list);
int Put_LastSkipOnError(APLIST list);
// The key lines of a section of master.ini as a new list of IniItem records
// (the caller destroys it with DestroyAP); NULL for a NULL or empty name or a
// missing section.
APLIST Get_MasterSection(const char* section);
// Writes the value as "Item<n+1>" (n keys in the section) into the section of
// master.ini. -1 when a key of the section already holds exactly this value.
int Add_ItemToList(const char* section, const char* value);
// New lists (caller destroys) of copies of the values of "SkipOnError" and
// "LastSkipOnError" of master.ini in file order; empty when the section is
// missing. NULL only when memory runs out.
APLIST Get_SkipOnError(void);
APLIST Get_LastSkipOnError(void);
// A new list (caller destroys) of the rest of every item that begins with the
// drive's prefix ("<drive>:" unless the drive holds a ':'), compared without
// case when case_flag is set; NULL when list is no list, drive is NULL or no
// item matched.
APLIST Get_DriveItems(APLIST list, const char* drive, int case_flag);
// A new list (caller destroys) of the distinct host prefixes ("C:") of the
// host-qualified items, in order of first appearance; NULL when list is no
// list.
APLIST Get_DrivePrefixes(APLIST list);
// Sets State.Operator_name to "<login name>@<host name>" of the running user
// (the numeric user id when it has no name), 127 characters at most. 0.
int Set_OperatorName(void);
int NoOpStub(void);

// ---- Application parameters --------------------------------------------------------

// Writes (reads) the application section of the family of Profile.Action.
// Put returns 0; Get returns 0, or -1 when a value cannot be copied.
int Put_ApplicationParams(void);
int Get_ApplicationParams(void);
// Writes the data-format part of a restore (by Profile.DataFormat), the step
// of Put_Restore_Profile. 0.
int Put_App_RestoreParams(void);

// The path of master.ini that the profile code reads and writes: the State
// member that g_master_ini points at once Master_ini has run (valid, possibly
// empty, before that too).
const char* ProfileMasterIni(void);
