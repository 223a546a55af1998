// The job profile: whole-record operations, the header and the action
// sections of the profile file.
#include "protocol/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/backtype.h"
#include "protocol/profile_internal.h"
#include "runtime/aplist.h"
#include "runtime/fd.h"
#include "runtime/hostnames.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/tempfile.h"

using namespace profile_detail;

namespace {

// Which action section a ProfileAction has.
enum class ActionSection { kNone, kBackup, kVerify, kRestore };

// Load_Profile and Save_Profile both choose their action section through this mapping, so a new
// code placed here changes reading and writing together. The listed cases are tested before the
// range in the default branch: 36 is a restore, 2 and 11 fall through to backup, and 30 has no
// section.
ActionSection SectionOf(int32_t action) {
  switch (action) {
    case 4:
    case 7:
    case 8:
    case 28:
    case 36:
      return ActionSection::kRestore;
    case 5:
    case 6:
      return ActionSection::kVerify;
    case 9:
    case 20:
      return ActionSection::kNone;
    default:
      // What remains as backup is 0 to 40 without the codes listed above and without 29 to 35.
      // Codes 37 to 40 are backups again, while -1 and 41 have no section.
      if (action < 0 || action > 40 || (action >= 29 && action <= 35)) return ActionSection::kNone;
      return ActionSection::kBackup;
  }
}

// Creates the profile file with mode 0600 when it is missing and keeps an
// existing one at 0600: profiles hold application passwords. Failures are
// logged; the write that follows reports its own. A temporary copy of this
// process is reached through the file made (runtime/tempfile.h).
void KeepPrivate(const char* path) {
  UniqueFd fd;
  // There is no O_TRUNC, so an existing profile keeps its contents. The 0600 given to open()
  // counts only when the file is created, which is why the mode of an existing file is checked
  // separately below.
  if (!OpenHeldTempFile(path, &fd)) fd.reset(open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    log_printf(1, "%s:%d: %s: cannot open %s: %s\n", kSource, __LINE__, "Add_to_Profile", path,
               strerror(errno));
    return;
  }
  struct stat st;
  // The mask 07777 takes in the setuid, setgid and sticky bits, so 0644 and 04600 both lead to a
  // reset to 0600. Only regular files are changed; a device node given as the path keeps its mode.
  // Working on the descriptor makes sure the file checked is the one that was opened.
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600 &&
      fchmod(fd.get(), 0600) != 0)
    log_printf(1, "%s:%d: %s: cannot set mode 0600 on %s: %s\n", kSource, __LINE__, "Add_to_Profile", path,
               strerror(errno));
}

// Logs a list at level 3 as "<label>: a|b|c".
void LogList(const char* label, APLIST list) {
  std::string text = JoinList(list, kListMax);
  log_printf(3, "%s: %s\n", label, text.c_str());
}

// Reads ExtraCmdStr (raw, at most 62 characters, empty when missing) from a
// section; false when the key is missing there.
bool ReadExtraCmd(const char* section) {
  char buf[kTextRoom];
  // Without a profile path ExtraCmdStr stays as it is. Returning true also keeps
  // Load_Restore_Profile from trying the Backup section.
  if (Profile.ProfilePath[0] == '\0') return true;
  if (ini_get_data(section, EXTRA_CMD_STR, nullptr, buf, sizeof buf, Profile.ProfilePath) != 0) {
    Profile.ExtraCmdStr[0] = '\0';
    return false;
  }
  CopyText(Profile.ExtraCmdStr, 63, buf);
  return true;
}

// The two commands, Blocking and the two command flags of an action section.
void ReadCommands(const char* section) {
  // ExecBefore and ExecAfter are not read here; each of the three loaders reads them itself after
  // this call.
  ReadTextMember(section, B_COMMAND, Profile.BeforeCmd, sizeof Profile.BeforeCmd);
  ReadTextMember(section, A_COMMAND, Profile.AfterCmd, sizeof Profile.AfterCmd);
  Profile.Blocking = ReadInt(section, BLOCKING, 60);
}

// Shared by the backup and verify sections. Put_Restore_Profile writes these three keys itself,
// because master.ini can replace its Blocking value.
void WriteCommands(const char* section) {
  WriteText(section, B_COMMAND, Profile.BeforeCmd);
  WriteText(section, A_COMMAND, Profile.AfterCmd);
  WriteInt(section, BLOCKING, Profile.Blocking);
}

// An empty ExtraCmdStr writes no key at all, rather than an empty value. ReadExtraCmd then finds
// the key missing in a new file and sets the member to the empty string.
void WriteExtraCmd(const char* section) {
  if (Profile.ExtraCmdStr[0] != '\0') WriteText(section, EXTRA_CMD_STR, Profile.ExtraCmdStr);
}

// The RawList value: the list between double quotes, unless the joined text
// already carries its quotes (a list read back from a file keeps them in its
// first and last item), so that repeated saves do not pile quotes up.
std::string RawListValue() {
  // The limit is two below kListMax so that the added quotes still fit. Items a and b join to a|b
  // and are saved as "a|b"; read back as the items "a and b", they join to a text that already has
  // both quotes and is returned unchanged. The size test keeps a lone quote character from
  // counting as both its opening and closing quote.
  std::string joined = JoinList(Profile.RawList, kListMax - 2);
  if (joined.size() >= 2 && joined.front() == '"' && joined.back() == '"') return joined;
  return "\"" + joined + "\"";
}

// Writes the keys that Load_Backup_Profile reads back, so a key added to one belongs in the other.
// Flags are compared with 1, so a member holding some other non-zero value is saved as not set.
void PutBackupSection() {
  const char* s = BACK_SECTION;
  WriteCommands(s);
  WriteInt(s, DEPTH, Profile.Depth);
  WriteYesFlag(s, EXEC_BEFORE, Profile.ExecBefore == 1);
  WriteYesFlag(s, EXEC_AFTER, Profile.ExecAfter == 1);
  WriteInt(s, VERIFYAFTER, Profile.VerifyLevel);
  WriteYesFlag(s, DATEBEFORE, Profile.Datebefore == 1);
  WriteYesFlag(s, DATEAFTER, Profile.Dateafter == 1);
  WriteYesFlag(s, MAKE_CAT, Profile.MakeCatalog == 1);
  // Zero stands for "no selection" and is stored as N/A, which counts as not set and which the
  // loader turns back into 0. A value such as 1234 is stored as 1234 and read back through
  // Decimal.
  if (Profile.BackupFrom == 0)
    WriteText(s, DATE_SELECT, "N/A");
  else
    WriteInt(s, DATE_SELECT, Profile.BackupFrom);
  WriteInt(s, LOCKLVL, Profile.LockLevel);
  WriteYesFlag(s, SPEED, Profile.Speed == 1);
  WriteYesFlag(s, BINARIES, Profile.Binaries == 1);
  WriteYesFlag(s, DIRPERMS, Profile.Dirperms == 1);
  WriteYesFlag(s, FOLLOWSYMS, Profile.FollowSyms == 1);
  WriteYesFlag(s, RESTART_FLAG, Profile.DoRest == 1);
  WriteText(s, RESTART_NAME, Profile.RestName);
  WriteYesFlag(s, RAWFLAG, Profile.RawDevices == 1);
  WriteText(s, RAWLIST, RawListValue().c_str());
  WriteYesFlag(s, SAME_TIME, Profile.SameTime == 1);
  WriteYesFlag(s, USE_COMPRESSION, Profile.UseCompression == 1);
  WriteYesFlag(s, ZORADEVAVCD, Profile.ZoraDevavCD == 1);
  WriteExtraCmd(s);
  WriteYesFlag(s, EX_TEMPFILES, Profile.ExclTempFiles == 1);
  WriteYesFlag(s, EX_REGISTRY, Profile.ExclRegistry == 1);
  // This key goes out for action 11 only, the same action for which Load_Profile_Header sets
  // ImageFlag. Load_Backup_Profile does not read it; the action number itself carries the
  // information.
  if (Profile.Action == 11) WriteText(s, "HotZoraDevav", "YES");
}

// The counterpart of Load_Verify_Profile: both handle the commands, Blocking, the two command
// flags, MakeCatalog and ExtraCmdStr, and no other backup options.
void PutVerifySection() {
  const char* s = VERI_SECTION;
  WriteCommands(s);
  WriteYesFlag(s, EXEC_BEFORE, Profile.ExecBefore == 1);
  WriteYesFlag(s, EXEC_AFTER, Profile.ExecAfter == 1);
  WriteYesFlag(s, MAKE_CAT, Profile.MakeCatalog == 1);
  WriteExtraCmd(s);
}

// Writes the record's drive parameters into the profile's section
// Drive_Section, which Get_TempDriveParams has just built for the volume.
void PutDriveParams() {
  log_printf(2, "Put_DriveParams: %s\n", Drive_Section);
  WriteYesFlag(Drive_Section, EX_ITEMS, Profile.ExclusionList == 1);
  WriteYesFlag(Drive_Section, IN_ITEMS, Profile.InclusionList == 1);
  // With its flag clear a list is written as an empty text instead of being left out, so names
  // from an earlier save of the same section are overwritten.
  std::string excl = Profile.ExclusionList ? JoinList(Profile.ExclNames, kListMax) : std::string();
  std::string incl = Profile.InclusionList ? JoinList(Profile.InclNames, kListMax) : std::string();
  WriteText(Drive_Section, EX_NAME, excl.c_str());
  WriteText(Drive_Section, IN_NAME, incl.c_str());
}

// Step 6 of the header load: the drive sections of the volumes that are not
// excluded go from the profile into a fresh temporary profile.
void TransferVolumes() {
  // Emptying first keeps drive sections of a previously loaded profile from mixing with those of
  // this one.
  EmptyTempProfile();
  log_printf(5, "Transfer: ");
  int count = CountAP(Profile.Volumes);
  for (int i = 0; i < count; ++i) {
    const char* volume = static_cast<const char*>(Profile.Volumes[i]);
    log_printf(5, "Look: >%s<\n", volume);
    // With volumes C: and D: and D: excluded, only the section of C: is copied. A later
    // Get_TempDriveParams for D: finds no section and gives clear flags and empty lists.
    if (FindAPString(Profile.ExclVolumes, volume) >= 0) continue;
    // The record serves as the transfer buffer: each pass overwrites its exclusion and inclusion
    // members. After the loop they belong to the last volume copied, so the caller has to load the
    // current volume again.
    Get_DriveParams(volume);
    Put_TempDriveParams_Plain(volume);
  }
}

}  // namespace

const char* ProfileMasterIni(void) { return State.Master_ini_path; }

int Add_to_Profile(const char* section, const char* key, const char* value) {
  push_name("Add_to_Profile");
  // Each return path has to undo push_name with its own pop_name.
  if (Profile.ProfilePath[0] == '\0') {
    pop_name();
    return -1;
  }
  // Decided once and used for both log lines, so that a failed write of a password key leaves its
  // value out of the log just as the normal trace does.
  bool secret = IsSecretKey(key);
  if (secret)
    log_printf(3, "%s:%d: %s: Section: %s, Field: %s\n", kSource, __LINE__, "Add_to_Profile", section, key);
  else
    log_printf(3, "%s:%d: %s: Section: %s, Field: %s, Val: %s\n", kSource, __LINE__, "Add_to_Profile", section,
               key, value);
  // Has to come before the write, so that a new file is already at mode 0600 when a password is
  // stored in it.
  KeepPrivate(Profile.ProfilePath);
  int result = ini_put_data(section, key, value, Profile.ProfilePath);
  if (result != 0) {
    if (secret)
      log_printf(0, "%s:%d: %s: ini_put_data failed, section=%s, field=%s\n", kSource, __LINE__, "Add_to_Profile",
                 section, key);
    else
      log_printf(0, "%s:%d: %s: ini_put_data failed, section=%s, field=%s, value=%s\n", kSource, __LINE__,
                 "Add_to_Profile", section, key, value);
  }
  pop_name();
  return result;
}

// A stored -1 cannot be told from a missing key or an empty ProfilePath. Load_Profile_Header
// relies on -1 meaning "missing" when it picks the default action.
int Get_Profile_Int(const char* section, const char* key) {
  if (Profile.ProfilePath[0] == '\0') return -1;
  return ini_get_int(section, key, -1, Profile.ProfilePath);
}

int Reset_Profile_Lists(void) {
  struct ListSlot {
    APLIST* list;
    int capacity;
  };
  // These are the same seven lists that Free_Profile releases; a list added to the record has to
  // be entered in both places. The table holds addresses so that the loop can replace the pointers
  // in the record itself.
  const ListSlot slots[] = {
      {&Profile.Volumes, 20},   {&Profile.ExclVolumes, 20}, {&Profile.ExclNames, 20},
      {&Profile.InclNames, 20}, {&Profile.BackupTargets, 20}, {&Profile.RawList, 2},
      {&Profile.EnvList, 2},
  };
  for (const ListSlot& slot : slots) {
    if (CheckAP(*slot.list) == 0) DestroyAP(*slot.list);
    *slot.list = CreateAP(slot.capacity, free);
  }
  return 0;
}

// Afterwards the record has no lists at all, so Reset_Profile_Lists has to run before items are
// added again; Reinit_Profile and Load_Profile both see to that.
int Free_Profile(void) {
  APLIST* lists[] = {&Profile.Volumes,   &Profile.ExclVolumes,   &Profile.ExclNames, &Profile.InclNames,
                     &Profile.RawList,   &Profile.BackupTargets, &Profile.EnvList};
  for (APLIST* list : lists) {
    if (CheckAP(*list) == 0) DestroyAP(*list);
    *list = nullptr;
  }
  // Only members that point to heap text belong in this table; the fixed character arrays of the
  // record do not. A new heap text has to be added here to be released with the record.
  char** texts[] = {&Profile.Message,     &Profile.RestoreTarget, &Profile.Directory,     &Profile.BMRestoreConfig,
                    &Profile.HypervisorType, &Profile.ChangeID,   &Profile.HardwareHash,  &Profile.GOSusername,
                    &Profile.GOSpassword, &Profile.NetAddress,    &Profile.Username,      &Profile.Password,
                    &Profile.ResourcePoolKey, &Profile.VMServer,  &Profile.VMDatastore,   &Profile.Vendor};
  for (char** text : texts) FreeHeapText(text);
  Profile.ExclusionList = 0;
  Profile.InclusionList = 0;
  memset(Profile.RestoreType, 0, sizeof Profile.RestoreType);
  EmptyTempProfile();
  return 0;
}

int Reinit_Profile(void) {
  char temp[sizeof Profile.TempProfilePath];
  // The path is held in a local copy across the release and put back afterwards, so the next job
  // uses the same temporary profile file, now emptied.
  CopyText(temp, sizeof temp, Profile.TempProfilePath);
  Free_Profile();
  CopyText(Profile.TempProfilePath, sizeof Profile.TempProfilePath, temp);
  Reset_Profile_Lists();
  return 0;
}

// The order of the steps matters. Volumes and ExclVolumes must be read before the drive sections
// are transferred, Action before the application parameters, and the drive parameters of CurDrive
// come last. Load_Profile recreates the lists before calling this.
int Load_Profile_Header(void) {
  const char* h = HEAD_SECTION;
  char buf[kTextRoom];

  // Lcs, the devices.
  int32_t lcs = ReadInt(h, SCHEDULED_ITEM, 0);
  // Only the low 16 bits are kept, so 65537 in the file becomes 1.
  Profile.Lcs = static_cast<uint16_t>(lcs);
  ReadTextMember(h, DEV_NAME1, Profile.Device1, sizeof Profile.Device1);
  ReadTextMember(h, DEV_NAME2, Profile.Device2, sizeof Profile.Device2);
  CopyText(State.Device, sizeof State.Device, Profile.Device1);

  // Message (raw, so that ';', '#', quotes and backslashes in a comment
  // survive), Host-Id, Server-Name, DependantJobno, Client-Name and the ids.
  if (Profile.ProfilePath[0] != '\0') {
    std::string message(16384, '\0');
    // The message is read into a larger buffer and then cut to kTextRoom - 1 characters. When the
    // read fails, Profile.Message keeps what it held before.
    if (ini_get_data(h, MESSAGE, nullptr, message.data(), static_cast<int>(message.size()),
                     Profile.ProfilePath) == 0) {
      message.resize(strnlen(message.data(), kTextRoom - 1));
      SetHeapText(&Profile.Message, message.c_str());
    }
  }
  ReadTextMember(h, HOST_ID, Profile.HostId, sizeof Profile.HostId);
  ReadTextMember(h, SERVER_NAME, Profile.ServerName, sizeof Profile.ServerName);
  // The buffer is shared by the reads that follow, so it is set to N/A before each of them and no
  // value from an earlier key can be taken for the next one.
  strcpy(buf, "N/A");
  if (ReadRaw(h, DEPENDANTJOBNO, buf) == 0) {
    log_printf(5, "Dependant Job #%s \n", buf);
    Profile.DependantJobno = Decimal(buf);
  }
  ReadTextMember(h, CLIENT_NAME, Profile.ClientName, sizeof Profile.ClientName);
  Profile.ScheduleID = ReadInt(h, SCHEDULE_ID, 0);
  Profile.InstanceID = ReadInt(h, INSTANCE_ID, 0);

  // Action.
  int32_t action = Get_Profile_Int(h, THE_ACTION);
  // A missing action becomes 2, which SectionOf treats as a backup. ImageFlag is not read from the
  // file but derived here, and is 1 only for action 11.
  if (action == -1) {
    Profile.Action = 2;
    Profile.ImageFlag = 0;
  } else {
    Profile.Action = action;
    Profile.ImageFlag = action == 11 ? 1 : 0;
  }

  // Flags and style.
  Profile.ShowProfile = ReadYesFlag(h, LOCAL_STATUS);
  strcpy(buf, "N/A");
  // The result is not tested because the preset N/A does not begin with E and so gives style 0.
  // Only the first letter counts: English gives 1, List gives 0.
  ReadRaw(h, LOCAL_STYLE, buf);
  Profile.ProfileStyle = buf[0] == 'E' || buf[0] == 'e' ? 1 : 0;
  Profile.UserSpecifiedIncl = ReadYesFlag(h, "UserSpecifiedIncl");

  // Volumes, current volume, start directory, data format, excluded volumes.
  ReadList(Profile.ProfilePath, h, THE_DRIVES, &Profile.Volumes);
  strcpy(buf, "N/A");
  if (ReadRaw(h, ACTIVE_VOLUME, buf) == 0)
    CopyText(Profile.CurDrive, sizeof Profile.CurDrive, buf);
  else
    Profile.CurDrive[0] = '\0';
  log_printf(5, "Cur_Vol: %s\n", Profile.CurDrive);
  strcpy(buf, "N/A");
  if (ReadRaw(h, START_DIR, buf) == 0)
    CopyText(Profile.StartDir, sizeof Profile.StartDir, buf);
  else
    memset(Profile.StartDir, 0, sizeof Profile.StartDir);
  strcpy(buf, "N/A");
  if (ReadRaw(h, DATA_FORMAT_TYPE, buf) == 0)
    CopyText(Profile.DataFormat, sizeof Profile.DataFormat, buf);
  else
    CopyText(Profile.DataFormat, sizeof Profile.DataFormat, "KRIX");
  ReadList(Profile.ProfilePath, h, THE_EXDRIVES, &Profile.ExclVolumes);
  for (int i = CountAP(Profile.Volumes) - 1; i >= 0; --i)
    log_printf(5, "Drives: %s %s %s\n", h, THE_DRIVES, static_cast<const char*>(Profile.Volumes[i]));

  // Needs both volume lists, and overwrites the drive parameters in the record while it runs.
  TransferVolumes();

  // Depends on Profile.Action read above. A result of -1 is ignored and the load goes on.
  if (isApplicationBackupAction(Profile.Action)) Get_ApplicationParams();

  // TransferVolumes left the record with the parameters of the last volume it copied. With volumes
  // C: and D: and C: current, this call puts those of C: back; without it the record would
  // describe D:.
  Get_DriveParams(Profile.CurDrive);

  if (log_level > 2) {
    log_printf(3, "Exit LoadProfile Val:\n");
    log_printf(3, "CurVol: %s\n", Profile.CurDrive);
    LogList("VolNames", Profile.Volumes);
    LogList("ExclVol", Profile.ExclVolumes);
    LogList("InclNames", Profile.InclNames);
    LogList("ExclNames", Profile.ExclNames);
  }

  // The return value is still 0 in this case, so a caller learns of the missing volumes only from
  // State.Session_state.
  if (CountAP(Profile.Volumes) == 0) {
    log_printf(0, "There are no hard drives available");
    State.Session_state = CS_SHUTTING_DOWN;
  }
  return 0;
}

int Load_Backup_Profile(void) {
  const char* s = BACK_SECTION;
  ReadCommands(s);
  Profile.Depth = ReadInt(s, DEPTH, 0);
  Profile.ExecBefore = ReadYesFlag(s, EXEC_BEFORE);
  Profile.ExecAfter = ReadYesFlag(s, EXEC_AFTER);
  Profile.VerifyLevel = ReadDecimal(s, VERIFYAFTER);
  // PutBackupSection writes YES or NO for this key too, but here it is read by the ini boolean
  // words, so other spellings of true and false count as well.
  Profile.Datebefore = ReadBool(s, DATEBEFORE);
  Profile.Dateafter = ReadBool(s, DATEAFTER);
  Profile.MakeCatalog = ReadYesFlag(s, MAKE_CAT);
  char buf[kTextRoom] = "N/A";
  Profile.BackupFrom = ReadRaw(s, DATE_SELECT, buf) == 0 ? Decimal(buf) : 0;
  Profile.LockLevel = ReadDecimal(s, LOCKLVL);
  Profile.Speed = ReadYesFlag(s, SPEED);
  Profile.Binaries = ReadYesFlag(s, BINARIES);
  Profile.Dirperms = ReadYesFlag(s, DIRPERMS);
  Profile.FollowSyms = ReadYesFlag(s, FOLLOWSYMS);
  Profile.DoRest = ReadYesFlag(s, RESTART_FLAG);
  ReadTextMember(s, RESTART_NAME, Profile.RestName, sizeof Profile.RestName);
  Profile.RawDevices = ReadYesFlag(s, RAWFLAG);
  ReadList(Profile.ProfilePath, s, RAWLIST, &Profile.RawList);
  Profile.SameTime = ReadYesFlag(s, SAME_TIME);
  Profile.UseCompression = ReadBool(s, USE_COMPRESSION);
  Profile.ZoraDevavCD = ReadBool(s, ZORADEVAVCD);
  ReadExtraCmd(s);
  Profile.ExclTempFiles = ReadBool(s, EX_TEMPFILES);
  Profile.ExclRegistry = ReadBool(s, EX_REGISTRY);
  return 0;
}

int Load_Verify_Profile(void) {
  const char* s = VERI_SECTION;
  ReadCommands(s);
  Profile.ExecBefore = ReadYesFlag(s, EXEC_BEFORE);
  Profile.ExecAfter = ReadYesFlag(s, EXEC_AFTER);
  Profile.MakeCatalog = ReadYesFlag(s, MAKE_CAT);
  ReadExtraCmd(s);
  return 0;
}

int Load_Restore_Profile(void) {
  const char* s = REST_SECTION;
  ReadCommands(s);
  Profile.ExecBefore = ReadYesFlag(s, EXEC_BEFORE);
  Profile.ExecAfter = ReadYesFlag(s, EXEC_AFTER);
  Profile.Strip = ReadYesFlag(s, STRIP);
  Profile.DifferentLoc = ReadYesFlag(s, DIFFERENTLOC);
  // The start directory lives in the Header section even for a restore. Load_Profile_Header has
  // already read it by its own rules for a missing key; this second read is the one whose result
  // stands.
  ReadTextMember(HEAD_SECTION, START_DIR, Profile.StartDir, sizeof Profile.StartDir);
  Profile.ToDaysDate = ReadYesFlag(s, TODAYSDATE);
  Profile.NoTxtConv = ReadYesFlag(s, NOTXTCONV);
  Profile.Swap = ReadYesFlag(s, SWAP);
  Profile.MakeCatalog = ReadYesFlag(s, MAKE_CAT);
  Profile.Destructive = ReadYesFlag(s, DESTRUCTIVE);
  Profile.NewerFiles = ReadYesFlag(s, NEWER_FILES_ONLY);
  Profile.Flat = ReadYesFlag(s, FLAT);
  Profile.SameTime = ReadYesFlag(s, SAME_TIME);
  Profile.Trim = ReadYesFlag(s, TRIM);
  Profile.AllTape = ReadYesFlag(s, ALL_TAPE);
  // A restore profile carries ExtraCmdStr in its own section; older files
  // have it only in Backup.
  if (!ReadExtraCmd(s)) ReadExtraCmd(BACK_SECTION);
  Profile.ResumeRestore = ReadYesFlag(s, "ResumeRestore");
  // BMRestoreConfig belongs to action 36 alone, both here and in Put_Restore_Profile. A failed
  // read leaves the pointer unchanged.
  if (Profile.Action == 36) {
    char buf[kTextRoom] = "N/A";
    if (ReadRaw(s, BMRESTORE_CONFIG, buf) == 0) SetHeapText(&Profile.BMRestoreConfig, buf);
  }
  log_printf(0, "%s:%d: Load_Restore_Profile: Profile.Blocking = %d\n", kSource, __LINE__, Profile.Blocking);
  Get_App_RestoreParams();
  return 0;
}

int Put_Restore_Profile(void) {
  const char* s = REST_SECTION;
  WriteText(s, B_COMMAND, Profile.BeforeCmd);
  WriteText(s, A_COMMAND, Profile.AfterCmd);
  // The record's own value is the default of this lookup, so without a ClientBlocking key nothing
  // is overridden. With Blocking 60 and ClientBlocking=5 the file gets 5, while Profile.Blocking
  // stays 60.
  int blocking = ini_get_int("Restore", "ClientBlocking", Profile.Blocking, ProfileMasterIni());
  if (blocking != Profile.Blocking)
    log_printf(0,
               "%s:%d: Put_Restore_Profile: override Profile.Blocking (%d) with master.ini setting, "
               "ClientBlocking=%d\n",
               kSource, __LINE__, Profile.Blocking, blocking);
  WriteInt(s, BLOCKING, blocking);
  WriteYesFlag(s, EXEC_BEFORE, Profile.ExecBefore == 1);
  WriteYesFlag(s, EXEC_AFTER, Profile.ExecAfter == 1);
  WriteYesFlag(s, STRIP, Profile.Strip == 1);
  WriteYesFlag(s, DIFFERENTLOC, Profile.DifferentLoc == 1);
  // Goes to the Header, not to the Restore section, matching where Load_Restore_Profile looks for
  // it.
  WriteText(HEAD_SECTION, START_DIR, Profile.StartDir);
  WriteYesFlag(s, TODAYSDATE, Profile.ToDaysDate == 1);
  WriteYesFlag(s, NOTXTCONV, Profile.NoTxtConv == 1);
  WriteYesFlag(s, SWAP, Profile.Swap == 1);
  WriteYesFlag(s, MAKE_CAT, Profile.MakeCatalog == 1);
  WriteYesFlag(s, DESTRUCTIVE, Profile.Destructive == 1);
  WriteYesFlag(s, NEWER_FILES_ONLY, Profile.NewerFiles == 1);
  WriteYesFlag(s, FLAT, Profile.Flat == 1);
  WriteYesFlag(s, SAME_TIME, Profile.SameTime == 1);
  WriteYesFlag(s, TRIM, Profile.Trim == 1);
  WriteYesFlag(s, ALL_TAPE, Profile.AllTape == 1);
  WriteExtraCmd(s);
  WriteYesFlag(s, "ResumeRestore", Profile.ResumeRestore == 1);
  if (Profile.Action == 36 && Profile.BMRestoreConfig != nullptr)
    WriteText(s, BMRESTORE_CONFIG, Profile.BMRestoreConfig);
  Put_App_RestoreParams();
  return 0;
}

int Put_Profile_Header(void) {
  const char* h = HEAD_SECTION;
  push_name("Put_Profile_Header");
  log_printf(2, "Put_Profile_Header\n");

  char version[256];
  ini_get_string("Server Information", "Version", "N/A", version, sizeof version, ProfileMasterIni());
  // Keeps the text up to the first blank, so "7.1 build 5" becomes "7.1". Without a blank strcspn
  // gives the full length, and the terminator is merely written again.
  version[strcspn(version, " ")] = '\0';
  WriteText(h, "ServerVersion", version);
  WriteUnsigned(h, SCHEDULED_ITEM, Profile.Lcs);
  WriteText(h, DEV_NAME1, Profile.Device1);
  WriteText(h, DEV_NAME2, Profile.Device2);
  WriteText(h, DATA_FORMAT_TYPE, Profile.DataFormat);
  // Only the beginning of DataFormat is compared, and case matters. For these two formats the file
  // gets the single name @@@: instead of the real list, so a later load has that as its one
  // volume. Profile.Volumes itself is unchanged and still drives the section loop below.
  if (strncmp(Profile.DataFormat, "NDMP", 4) == 0) {
    log_printf(2, "%s:%d: Put_Profile_Header: NDMP Drives is allVols.\n", kSource, __LINE__);
    WriteText(h, THE_DRIVES, "@@@:");
  } else if (strncmp(Profile.DataFormat, "XEN", 3) == 0) {
    log_printf(2, "%s:%d: Put_Profile_Header: Xen is allVols.\n", kSource, __LINE__);
    WriteText(h, THE_DRIVES, "@@@:");
  } else {
    WriteText(h, THE_DRIVES, JoinList(Profile.Volumes, kListMax).c_str());
  }
  WriteText(h, ACTIVE_VOLUME, Profile.CurDrive);
  WriteText(h, THE_EXDRIVES, JoinList(Profile.ExclVolumes, kListMax).c_str());
  WriteText(h, START_DIR, Profile.StartDir);
  WriteText(h, HOST_ID, Profile.HostId);
  WriteText(h, SERVER_NAME, Profile.ServerName);
  WriteText(h, CLIENT_NAME, Profile.ClientName);
  WriteText(h, TITLE, Profile.Title);
  // No comment is written as four blanks; an empty one too, since that is
  // how four blanks read back (so repeated saves give the same file).
  WriteText(h, MESSAGE, Profile.Message != nullptr && Profile.Message[0] != '\0' ? Profile.Message : "    ");
  WriteInt(h, THE_ACTION, Profile.Action);
  // A zero id is left out; the loader uses 0 as its default for a missing key, so a new file reads
  // back the same.
  if (Profile.InstanceID != 0) WriteUnsigned(h, INSTANCE_ID, static_cast<uint32_t>(Profile.InstanceID));
  if (Profile.ScheduleID != 0) WriteUnsigned(h, SCHEDULE_ID, static_cast<uint32_t>(Profile.ScheduleID));
  WriteText(h, LOCAL_STYLE, Profile.ProfileStyle == 1 ? "English" : "List");
  WriteYesFlag(h, "UserSpecifiedIncl", Profile.UserSpecifiedIncl == 1);

  // The drive sections, from the temporary profile.
  log_printf(5, "About to transfer Drive Params\n");
  int count = CountAP(Profile.Volumes);
  for (int i = 0; i < count; ++i) {
    const char* volume = static_cast<const char*>(Profile.Volumes[i]);
    log_printf(3, "%s\n", volume);
    // Replaces the record's drive parameters with those of the temporary profile. Changes made
    // only in the record have to be stored with Put_TempDriveParams before saving, or they are
    // lost here. It also sets Drive_Section, which PutDriveParams uses as its target.
    Get_TempDriveParams(volume);
    PutDriveParams();
  }
  // The loop leaves the last volume's parameters in the record. Those of the current volume are
  // read back from the profile just written.
  Get_DriveParams(Profile.CurDrive);

  if (isApplicationBackupAction(Profile.Action)) {
    log_printf(5, "About to write Application Instance Params\n");
    Put_ApplicationParams();
    log_printf(5, "Done with Application Instance Params\n");
  }
  pop_name();
  return 0;
}

int Save_Profile(void) {
  push_name("Save_Profile");
  // The first write also serves as a test: an empty ProfilePath or a failed write stops the save
  // before any other key is attempted. The results of the later steps are not checked.
  if (Add_to_Profile(HEAD_SECTION, PROFILE_NAME, Profile.ProfilePath) != 0) {
    pop_name();
    return 0;
  }
  Put_Profile_Header();
  switch (SectionOf(Profile.Action)) {
    case ActionSection::kRestore:
      Put_Restore_Profile();
      break;
    case ActionSection::kVerify:
      PutVerifySection();
      break;
    case ActionSection::kBackup:
      PutBackupSection();
      break;
    case ActionSection::kNone:
      break;
  }
  pop_name();
  return 0;
}

int Load_Profile(const char* path) {
  // A path that does not fit in ProfilePath would be cut into the name of
  // another file, which the loader would then create and write: refuse it
  // as if no file had been named.
  bool too_long = path != nullptr && strlen(path) >= sizeof Profile.ProfilePath;
  if (too_long) {
    log_printf(0, "%s:%d: Load_Profile: profile path too long (%zu characters): %.60s...\n", kSource, __LINE__,
               strlen(path), path);
    // The empty string, not NULL, is used here: it skips the load, but still empties ProfilePath
    // and gives -1 at the end, whereas NULL would return 0 and leave ProfilePath alone.
    path = "";
  }
  if (path != nullptr && *path != '\0') {
    // Has to be set first, since the reads and writes below take their file from ProfilePath.
    CopyText(Profile.ProfilePath, sizeof Profile.ProfilePath, path);
    // Creates a file that does not exist yet, so loading a new name gives a profile with default
    // values and the stat at the end can succeed.
    Add_to_Profile(HEAD_SECTION, PROFILE_NAME, path);
    Reset_Profile_Lists();
    // Sets Profile.Action, which the switch below needs to pick the section to load.
    Load_Profile_Header();
    switch (SectionOf(Profile.Action)) {
      case ActionSection::kRestore:
        Load_Restore_Profile();
        break;
      case ActionSection::kVerify:
        Load_Verify_Profile();
        break;
      case ActionSection::kBackup:
        Load_Backup_Profile();
        break;
      case ActionSection::kNone:
        break;
    }
  }

  // ClientAddress is filled in only together with a missing name. When the file names a client,
  // the address already in the record is kept and copied to State.Remote_ip.
  if (!IsSet(Profile.ClientName)) {
    char name[128] = "";
    Get_localname(name, sizeof name);
    CopyText(Profile.ClientName, sizeof Profile.ClientName, name);
    char address[128] = "";
    Get_localaddr(address, sizeof address);
    CopyText(Profile.ClientAddress, sizeof Profile.ClientAddress, address);
  }
  CopyText(State.Remote_ip, sizeof State.Remote_ip, Profile.ClientAddress);
  CopyText(State.Remote_name, sizeof State.Remote_name, Profile.ClientName);

  // NULL returns before ProfilePath is touched, so a path set earlier stays in force.
  if (path == nullptr) return 0;
  CopyText(Profile.ProfilePath, sizeof Profile.ProfilePath, path);
  struct stat st;
  // The result says only whether the file exists now, not whether its keys could be read.
  return path[0] != '\0' && stat(path, &st) == 0 ? 0 : -1;
}
