// Request, info and acknowledgement builders.
#include "protocol/builders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/keydesc.h"
#include "protocol/packet.h"
#include "protocol/vocab.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

// Numbers travel as decimal text; they are formatted here first.
char g_number_text[10240];

// The text form of a key description (field 109): the header numbers "first,
// second, value, part count", then "first, second, value" for each part when
// the count is 1 to 17; a count of 0 or above 17 gives the header alone. A
// NULL description is sent as an empty (zeroed) one. The header is logged at
// level 4.
void KeyDescriptionText(const keydesc* key, char (&text)[1024]) {
  static const keydesc kEmpty{};
  if (key == nullptr) key = &kEmpty;
  snprintf(text, sizeof text, "%u,%u,%u,%u", uint32_t{key->First}, uint32_t{key->Second},
           uint32_t{key->Value2}, uint32_t{key->Part_count});
  log_printf(4, "Spec-HEAD: %s\n", text);
  if (key->Part_count < 1 || key->Part_count > kKeyMaxParts) return;
  for (int i = 0; i < key->Part_count; ++i) {
    const keypart& part = key->Parts[i];
    StrNCatPrintf(text, static_cast<int>(sizeof text) - 1, ",%u,%u,%u", uint32_t{part.First},
                  uint32_t{part.Second}, uint32_t{part.Value});
  }
}

// Writes one packet: counts the fields it adds so that the header's count can
// be corrected at the end.
class PacketBuild {
 public:
  PacketBuild(uint8_t* buffer, size_t size, char group, int32_t type, uint32_t announced)
      : w_(buffer, size), announced_(announced) {
    PREAMBLE(w_, group, static_cast<uint16_t>(type), announced);
  }

  void Text(uint32_t number, const char* text) {
    ADD_FIELD(w_, number, text);
    ++count_;
  }
  // "%ld" of a 32-bit long.
  void Ld(uint32_t number, int32_t value) {
    snprintf(g_number_text, sizeof g_number_text, "%d", value);
    Text(number, g_number_text);
  }
  // "%lu" of a 32-bit long.
  void Lu(uint32_t number, uint32_t value) {
    snprintf(g_number_text, sizeof g_number_text, "%u", value);
    Text(number, g_number_text);
  }
  // Field 109 from oFlds.F109_Ic_spec.
  void KeyDescription() {
    char text[1024];
    KeyDescriptionText(oFlds.F109_Ic_spec, text);
    Text(109, text);
  }
  void Area(uint32_t number, const void* data, uint32_t count) {
    ADD_AREA(w_, number, data, count);
    ++count_;
  }
  // The job profile: stem, length and text; always the last three fields.
  void Profile() {
    Text(152, oFlds.F152_Profile_stem);
    Ld(151, oFlds.F151_Profile_length);
    Area(150, oFlds.F150_Profile, static_cast<uint32_t>(oFlds.F151_Profile_length));
  }

  uint32_t count() const { return count_; }

  // Corrects the count when it differs from the announced one and fills in
  // the length. 0, or -1 when a field did not fit.
  int Finish() {
    if (count_ != announced_) SetFieldCount(w_, count_);
    return CALC(w_);
  }

 private:
  PktWriter w_;
  uint32_t announced_;
  uint32_t count_ = 0;
};

// Sets State.Operator_name to the login name of the process's user, "@" and
// the host name, 127 characters at most (the name is cut first; the host
// name gets the room that is left).
void RefreshOperatorName() {
  constexpr size_t kMax = sizeof State.Operator_name - 1;
  std::string user;
  struct passwd entry;
  struct passwd* found = nullptr;
  char lines[4096];
  if (getpwuid_r(getuid(), &entry, lines, sizeof lines, &found) == 0 && found != nullptr) {
    user = found->pw_name;
  } else {
    user = std::to_string(static_cast<uint32_t>(getuid()));
  }
  char host[256] = "";
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  if (user.size() > kMax) user.resize(kMax);
  std::string name = user + "@" + host;
  if (name.size() > kMax) name.resize(kMax);
  memcpy(State.Operator_name, name.c_str(), name.size() + 1);
}

bool Set(const char* text) { return text != nullptr; }

// Fields 126 to 53 shared by Get Live Files and Put Live Files.
void LiveFilesHead(PacketBuild& b) {
  b.Text(126, State.Operator_name);
  b.Text(73, oFlds.F73_Options);
  b.Ld(70, oFlds.F70_Blocking);
  b.Text(75, oFlds.F75_Style);
  b.Text(78, oFlds.F78_Inet);
  b.Text(72, oFlds.F72_Filename);
  b.Ld(95, static_cast<int32_t>(oFlds.F95_Job_no));
  b.Text(74, oFlds.F74_Device);
  b.Text(96, oFlds.F96_Startdir);
  b.Text(99, oFlds.F99_Command);
  b.Text(52, oFlds.F52_BeforeCmds);
  b.Text(53, oFlds.F53_AfterCmds);
}

// Fields 126 to 99 shared by the archive device requests.
void ArchiveHead(PacketBuild& b) {
  b.Text(126, State.Operator_name);
  b.Text(74, oFlds.F74_Device);
  b.Ld(70, oFlds.F70_Blocking);
  b.Ld(95, static_cast<int32_t>(oFlds.F95_Job_no));
  b.Text(73, oFlds.F73_Options);
  b.Text(72, oFlds.F72_Filename);
  b.Text(75, oFlds.F75_Style);
  b.Text(78, oFlds.F78_Inet);
  b.Text(96, oFlds.F96_Startdir);
  b.Text(99, oFlds.F99_Command);
}

void ArchiveTail(PacketBuild& b) {
  if (oFlds.F121_Password != 0) b.Lu(121, oFlds.F121_Password);
  if (Set(oFlds.F52_BeforeCmds)) b.Text(52, oFlds.F52_BeforeCmds);
  if (Set(oFlds.F53_AfterCmds)) b.Text(53, oFlds.F53_AfterCmds);
  b.Profile();
}

int ProcessTask(uint8_t* buffer, size_t size, int32_t type) {
  PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, 15);
  RefreshOperatorName();
  b.Text(126, State.Operator_name);
  b.Text(73, oFlds.F73_Options);
  b.Text(72, oFlds.F72_Filename);
  b.Ld(70, oFlds.F70_Blocking);
  b.Text(75, oFlds.F75_Style);
  b.Text(78, oFlds.F78_Inet);
  b.Text(74, oFlds.F74_Device);
  b.Text(96, oFlds.F96_Startdir);
  b.Text(99, oFlds.F99_Command);
  b.Text(52, oFlds.F52_BeforeCmds);
  b.Text(53, oFlds.F53_AfterCmds);
  b.Ld(122, oFlds.F122_Verify_level);
  b.Ld(123, oFlds.F123_Jdt);
  b.Ld(124, oFlds.F124_Dependant_jobno);
  b.Ld(125, oFlds.F125_Lcs);
  if (oFlds.F121_Password != 0) b.Lu(121, oFlds.F121_Password);
  if (Set(oFlds.F76_Message)) b.Text(76, oFlds.F76_Message);
  b.Profile();
  return b.Finish();
}

int GeneralAction(uint8_t* buffer, size_t size, int32_t type) {
  PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, 1);
  b.Ld(91, oFlds.F91_Action);
  if (oFlds.F91_Action == A_REBOOT) {
    if (oFlds.F135_Put_ccb != 0) {
      b.Ld(135, oFlds.F135_Put_ccb);
      b.Text(137, oFlds.F137_Ccb);
    }
    if (oFlds.F136_Get_ccb != 0) b.Ld(136, oFlds.F136_Get_ccb);
    if (oFlds.F138_Put_kernel != 0) {
      b.Ld(138, oFlds.F138_Put_kernel);
      b.Text(140, oFlds.F140_Kernel_name);
    }
    if (oFlds.F139_Get_kernel != 0) b.Ld(139, oFlds.F139_Get_kernel);
  }
  return b.Finish();
}

// Database request: 100, then the fields of the remote function. Numbers
// after 100 are unsigned.
int Database(uint8_t* buffer, size_t size, int32_t type) {
  int32_t code = oFlds.F100_Ic_code;
  if (code < IC_INIT || code > IC_ENDIAN) {
    log_printf(1, "Form_request_type: remote function %d cannot be sent\n", code);
    return -1;
  }
  PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, 1);
  b.Ld(100, code);
  switch (code) {
    case IC_INIT:
      b.Text(76, oFlds.F76_Message);
      break;
    case IC_CLOSE:
    case IC_UNLOCK:
    case IC_UPDATE:
      b.Lu(103, oFlds.F103_Ic_fd);
      break;
    case IC_OPEN_INDEXED:
    case IC_OPEN_VOID:
      b.Text(72, oFlds.F72_Filename);
      b.Lu(102, oFlds.F102_Ic_mode);
      b.KeyDescription();
      break;
    case IC_READ_KEY:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.Lu(106, oFlds.F106_Ic_value);
      b.Area(105, oFlds.F105_Ic_key, oFlds.F104_Ic_key_length);
      b.Lu(104, oFlds.F104_Ic_key_length);
      b.Lu(107, oFlds.F107_Ic_rec_length);
      b.Lu(102, oFlds.F102_Ic_mode);
      break;
    case IC_READ_NEXT:
    case IC_READ_PREV:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.Lu(107, oFlds.F107_Ic_rec_length);
      b.Lu(102, oFlds.F102_Ic_mode);
      break;
    case IC_READ_NEXT_KEYTO:
    case IC_READ_PREV_KEYTO:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.Lu(107, oFlds.F107_Ic_rec_length);
      b.Lu(102, oFlds.F102_Ic_mode);
      b.Lu(104, oFlds.F104_Ic_key_length);
      break;
    case IC_REWRITE:
    case IC_WRITE:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.Area(108, oFlds.F108_Ic_rec, oFlds.F107_Ic_rec_length);
      b.Lu(107, oFlds.F107_Ic_rec_length);
      b.Lu(102, oFlds.F102_Ic_mode);
      break;
    case IC_DELETE:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.Area(105, oFlds.F105_Ic_key, oFlds.F104_Ic_key_length);
      b.Lu(104, oFlds.F104_Ic_key_length);
      break;
    case IC_START:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.Lu(102, oFlds.F102_Ic_mode);
      b.Lu(106, oFlds.F106_Ic_value);
      b.Area(105, oFlds.F105_Ic_key, oFlds.F104_Ic_key_length);
      b.Lu(104, oFlds.F104_Ic_key_length);
      break;
    case IC_ERRMSG:
      b.Lu(101, static_cast<uint32_t>(oFlds.F101_Ic_status));
      break;
    default:  // IC_TERM, IC_INIT_INDEX, IC_TERM_INDEX, IC_ENDIAN: 100 alone
      break;
  }
  return b.Finish();
}

int IniFunction(uint8_t* buffer, size_t size, int32_t type) {
  int32_t code = oFlds.F134_Ini_code;
  if (code < INI_PUT_STRING || code > INI_GET_INT) {
    log_printf(1, "Form_request_type: INI function %d cannot be sent\n", code);
    return -1;
  }
  PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, 5);
  b.Ld(134, code);
  b.Text(130, oFlds.F130_IniSection);
  b.Text(131, oFlds.F131_IniField);
  b.Text(72, oFlds.F72_Filename);
  if (code == INI_PUT_STRING || code == INI_GET_STRING) {
    b.Text(132, oFlds.F132_IniString);
  } else {
    b.Ld(133, oFlds.F133_Ini_int);
  }
  return b.Finish();
}

// Requests that carry the message field alone.
bool MessageOnly(int32_t type) {
  return type == 11 || type == 12 || type == 13 || type == 27 || type == 28 || type == 30 ||
         (type >= 33 && type <= 54) || (type >= 56 && type <= 59) || (type >= 63 && type <= 68) ||
         (type >= 70 && type <= 82);
}

// Requests made of the header alone.
bool HeaderOnly(int32_t type) {
  return type == 31 || type == 32 || type == 55 || type == 61 || type == 62 || type == 69;
}

// The fields that tell a backup from a restore: a backup's verify level, or
// the backup and job numbers a restore reads from.
void BackupOrRestoreFields(PacketBuild& b, bool backup) {
  if (backup) {
    b.Ld(122, oFlds.F122_Verify_level);
  } else {
    b.Ld(50, static_cast<int32_t>(oFlds.F50_Backup_no));
    b.Lu(51, oFlds.F51_Job_no);
  }
}

// Get Live Files (backup) and Put Live Files (restore, naming the backup and
// job): the job's fields and its profile. 0, or -1 when a field did not fit.
int LiveFilesRequest(uint8_t* buffer, size_t size, int32_t type) {
  const bool backup = type == RQ_GET_LIVE_FILES;
  PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, backup ? 16 : 17);
  LiveFilesHead(b);
  BackupOrRestoreFields(b, backup);
  if (oFlds.F121_Password != 0) b.Lu(121, oFlds.F121_Password);
  b.Profile();
  if (backup) log_printf(3, "Field count: %u\n", b.count());
  return b.Finish();
}

// Put Data on Archive Device (backup) and Get Data from Archive Device
// (restore or verify, naming the backup and job): the job's fields and its
// profile. 0, or -1 when a field did not fit.
int ArchiveRequest(uint8_t* buffer, size_t size, int32_t type) {
  const bool backup = type == RQ_PUT_DATA_ON_ARCHIVE_DEVICE;
  PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, backup ? 14 : 15);
  ArchiveHead(b);
  BackupOrRestoreFields(b, backup);
  ArchiveTail(b);
  return b.Finish();
}

// The requests of the header alone or of the message alone. 0; -1 for a
// type that is neither, or when the message did not fit.
int HeaderOrMessageRequest(uint8_t* buffer, size_t size, int32_t type) {
  if (HeaderOnly(type)) {
    PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, 0);
    return b.Finish();
  }
  if (MessageOnly(type)) {
    PacketBuild b(buffer, size, PKT_GROUP_REQUEST, type, 1);
    b.Text(76, oFlds.F76_Message);
    return b.Finish();
  }
  log_printf(1, "Form_request_type: failed");
  return -1;
}

// The request of the type from oFlds: the job requests and those with more
// fields have builders of their own, the short ones are written here. 0, or
// -1 for a type that cannot be sent or when a field did not fit.
int BuildRequest(uint8_t* buffer, size_t size, int32_t type) {
  constexpr char R = PKT_GROUP_REQUEST;
  switch (type) {
    case RQ_GET_LIVE_FILES:
    case RQ_PUT_LIVE_FILES:
      return LiveFilesRequest(buffer, size, type);
    case RQ_PUT_DATA_ON_ARCHIVE_DEVICE:
    case RQ_GET_DATA_FROM_ARCHIVE_DEVICE:
      return ArchiveRequest(buffer, size, type);
    case RQ_GET_STATUS: {
      PacketBuild b(buffer, size, R, type, 1);
      b.Text(73, oFlds.F73_Options);
      return b.Finish();
    }
    case RQ_GET_CAPABILITIES: {
      PacketBuild b(buffer, size, R, type, 2);
      b.Text(73, oFlds.F73_Options);
      b.Text(76, oFlds.F76_Message);
      return b.Finish();
    }
    case RQ_GET_DIR_LISTING: {
      PacketBuild b(buffer, size, R, type, 4);
      b.Text(73, oFlds.F73_Options);
      b.Text(72, oFlds.F72_Filename);
      b.Ld(70, oFlds.F70_Blocking);
      b.Text(96, oFlds.F96_Startdir);
      return b.Finish();
    }
    case RQ_TO_SEND_FLUSH_BLOCK: {
      PacketBuild b(buffer, size, R, type, 1);
      b.Ld(70, oFlds.F70_Blocking);
      return b.Finish();
    }
    case RQ_GENERAL_ACTION:
      return GeneralAction(buffer, size, type);
    case RQ_SEND_SUMMARY: {
      PacketBuild b(buffer, size, R, type, 2);
      b.Text(76, oFlds.F76_Message);
      b.Ld(95, static_cast<int32_t>(oFlds.F95_Job_no));
      return b.Finish();
    }
    case RQ_PROCESS_TASK:
      return ProcessTask(buffer, size, type);
    case RQ_DATABASE:
      return Database(buffer, size, type);
    case RQ_GET_BACKUPS: {
      PacketBuild b(buffer, size, R, type, 1);
      b.Text(78, oFlds.F78_Inet);
      if (oFlds.F121_Password != 0) b.Lu(121, oFlds.F121_Password);
      return b.Finish();
    }
    case RQ_GET_FILES_FOR_BACKUP: {
      PacketBuild b(buffer, size, R, type, 1);
      b.Ld(50, static_cast<int32_t>(oFlds.F50_Backup_no));
      return b.Finish();
    }
    case RQ_GET_SYSTEM_INFO: {
      PacketBuild b(buffer, size, R, type, 1);
      b.Lu(91, static_cast<uint32_t>(int32_t{oFlds.F91_Action}));
      return b.Finish();
    }
    case RQ_GET_RUNNING_TASKS: {
      PacketBuild b(buffer, size, R, type, 2);
      b.Text(78, oFlds.F78_Inet);
      b.Ld(88, oFlds.F88_Status);
      return b.Finish();
    }
    case RQ_CANCEL_TASK: {
      PacketBuild b(buffer, size, R, type, 1);
      b.Ld(95, static_cast<int32_t>(oFlds.F95_Job_no));
      return b.Finish();
    }
    case RQ_REGISTER_CLIENT: {
      PacketBuild b(buffer, size, R, type, 3);
      b.Text(79, oFlds.F79_Logical);
      b.Ld(81, oFlds.F81_Value);
      b.Ld(80, oFlds.F80_Value);
      return b.Finish();
    }
    case RQ_INI_FUNCTION:
      return IniFunction(buffer, size, type);
    case RQ_PERFORM:
    case RQ_REMOTE_UPDATE_JOB_COMMENT: {
      PacketBuild b(buffer, size, R, type, 2);
      b.Text(75, oFlds.F75_Style);
      b.Text(76, oFlds.F76_Message);
      return b.Finish();
    }
    default:
      return HeaderOrMessageRequest(buffer, size, type);
  }
}

}  // namespace

int Form_request_type(uint8_t* buffer, size_t size) {
  oFlds.Group = PKT_GROUP_REQUEST;
  int32_t type = oFlds.Type;
  log_printf(4, "Form_request_type: %p %p\n", static_cast<void*>(buffer),
             static_cast<void*>(&oFlds));
  log_printf(1, "Form_request_type %d - %s\n", type, RequestName(type));
  return BuildRequest(buffer, size, type);
}

int Form_KeepAlive(uint8_t* buffer, size_t size) {
  PacketBuild b(buffer, size, PKT_GROUP_INFO, INFO_KEEP_ALIVE, 1);
  b.Lu(98, static_cast<uint32_t>(oFlds.F98_Timeout));
  return b.Finish();
}

int Form_info_type(uint8_t* buffer, size_t size) {
  oFlds.Group = PKT_GROUP_INFO;
  int32_t type = oFlds.Type;
  constexpr char I = PKT_GROUP_INFO;
  switch (type) {
    case INFO_VERSION: {
      PacketBuild b(buffer, size, I, type, 5);
      b.Text(76, oFlds.F76_Message);
      b.Text(79, oFlds.F79_Logical);
      b.Text(74, oFlds.F74_Device);
      b.Text(73, oFlds.F73_Options);
      b.Text(75, oFlds.F75_Style);
      return b.Finish();
    }
    case INFO_STRING_RECORD:
    case INFO_TYPE_4:
    case INFO_RESTORE_CHECKPOINT: {
      PacketBuild b(buffer, size, I, type, 1);
      b.Text(76, oFlds.F76_Message);
      return b.Finish();
    }
    case INFO_ERROR_DURING_SERVICE: {
      PacketBuild b(buffer, size, I, type, 3);
      b.Text(76, oFlds.F76_Message);
      b.Ld(77, oFlds.F77_Value);
      b.Ld(87, oFlds.F87_Value);
      return b.Finish();
    }
    case INFO_STATUS: {
      PacketBuild b(buffer, size, I, type, 5);
      b.Text(79, oFlds.F79_Logical);
      b.Ld(88, oFlds.F88_Status);
      b.Text(72, oFlds.F72_Filename);
      b.Ld(81, oFlds.F81_Value);
      b.Ld(80, oFlds.F80_Value);
      return b.Finish();
    }
    case INFO_CAPABILITIES: {
      PacketBuild b(buffer, size, I, type, 3);
      b.Text(78, oFlds.F78_Inet);
      b.Text(79, oFlds.F79_Logical);
      b.Ld(89, oFlds.F89_Value);
      return b.Finish();
    }
    case INFO_SERVICE_COMPLETE:
    case INFO_STEP_COMPLETE: {
      PacketBuild b(buffer, size, I, type, 1);
      if (Set(oFlds.F76_Message)) b.Text(76, oFlds.F76_Message);
      return b.Finish();
    }
    case INFO_KEEP_ALIVE:
      return Form_KeepAlive(buffer, size);
    case INFO_SIZE_ESTIMATE: {
      PacketBuild b(buffer, size, I, type, 2);
      b.Text(79, oFlds.F79_Logical);
      b.Ld(80, oFlds.F80_Value);
      return b.Finish();
    }
    default:
      return -1;
  }
}

int Form_Ack(uint8_t* buffer, size_t size) {
  PacketBuild b(buffer, size, PKT_GROUP_ACK, oFlds.Ack_type, 1);
  if (Set(oFlds.F76_Message)) b.Text(76, oFlds.F76_Message);
  return b.Finish();
}

int Form_AckW_Value(uint8_t* buffer, size_t size, uint32_t number, uint32_t value) {
  PacketBuild b(buffer, size, PKT_GROUP_ACK, oFlds.Ack_type, 2);
  if (Set(oFlds.F76_Message)) b.Text(76, oFlds.F76_Message);
  b.Lu(number, value);
  return b.Finish();
}

int Form_AckW_JN_LM(uint8_t* buffer, size_t size) {
  log_printf(3, "Form_AckW_JN_LM: with ");
  PacketBuild b(buffer, size, PKT_GROUP_ACK, oFlds.Ack_type, 1);
  if (Set(oFlds.F76_Message)) b.Text(76, oFlds.F76_Message);
  b.Ld(95, static_cast<int32_t>(oFlds.F95_Job_no));
  if (Set(oFlds.F79_Logical)) b.Text(79, oFlds.F79_Logical);
  log_printf(3, "%u fields.\n", b.count());
  return b.Finish();
}

int Form_AckW_INI(uint8_t* buffer, size_t size) {
  PacketBuild b(buffer, size, PKT_GROUP_ACK, oFlds.Ack_type, 1);
  b.Ld(101, oFlds.F101_Ic_status);
  if (oFlds.F134_Ini_code == INI_GET_STRING) {
    const char* text = oFlds.F108_Ic_rec != nullptr ? oFlds.F108_Ic_rec : "";
    size_t n = strlen(text) + 1;
    b.Area(108, text, n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n));
  }
  return b.Finish();
}

int Form_AckW_IC(uint8_t* buffer, size_t size) {
  int32_t code = oFlds.F100_Ic_code;
  PacketBuild b(buffer, size, PKT_GROUP_ACK, oFlds.Ack_type, 1);
  b.Lu(101, static_cast<uint32_t>(oFlds.F101_Ic_status));
  switch (code) {
    case IC_OPEN_INDEXED:
      b.Lu(103, oFlds.F103_Ic_fd);
      break;
    case IC_OPEN_VOID:
      b.Lu(103, oFlds.F103_Ic_fd);
      b.KeyDescription();
      break;
    case IC_READ_KEY:
    case IC_READ_NEXT:
    case IC_READ_PREV:
      b.Lu(107, oFlds.F107_Ic_rec_length);
      b.Area(108, oFlds.F108_Ic_rec, oFlds.F107_Ic_rec_length);
      break;
    case IC_READ_NEXT_KEYTO:
    case IC_READ_PREV_KEYTO:
      b.Lu(107, oFlds.F107_Ic_rec_length);
      b.Area(108, oFlds.F108_Ic_rec, oFlds.F107_Ic_rec_length);
      b.Area(105, oFlds.F105_Ic_key, oFlds.F104_Ic_key_length);
      b.Lu(104, oFlds.F104_Ic_key_length);
      break;
    case IC_ERRMSG:
      b.Area(108, oFlds.F108_Ic_rec, oFlds.F107_Ic_rec_length);
      break;
    default:
      break;
  }
  return b.Finish();
}
