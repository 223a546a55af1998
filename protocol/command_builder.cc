// The archiver command builder and the include-list writers.
#include "protocol/command_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "protocol/list_lines.h"
#include "protocol/normalize.h"
#include "protocol/profile.h"
#include "protocol/program_hooks.h"
#include "runtime/aplist.h"
#include "runtime/dates.h"
#include "runtime/fd.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/runtexts.h"
#include "runtime/strings.h"
#include "runtime/tempfile.h"

namespace {

constexpr char kRootVolume[] = "@@@";
// The include list names the job's files: private to its owner, whatever the
// umask.
constexpr mode_t kInclListMode = 0600;
// Work buffer of one exclusion item (337 characters).
constexpr size_t kExcludeRoom = 338;
// Longest volume name used by Write_incl_temp.
constexpr size_t kVolumeMax = 63;
// Room of the start-directory word: " -zWHERE=", the longest CurDrive, ":",
// "/", the longest StartDir and an inserted '/', so that nothing is cut.
constexpr size_t kWhereRoom = 9 + sizeof Profile.CurDrive + 2 + sizeof Profile.StartDir + 1;

// ---- The line -------------------------------------------------------------------

// Appends text to line (size bytes), cut at size-1 characters.
void Append(char* line, size_t size, const char* text) {
  if (line == nullptr || size == 0 || text == nullptr) return;
  size_t have = strnlen(line, size - 1);
  size_t room = size - 1 - have;
  size_t n = strnlen(text, room);
  memcpy(line + have, text, n);
  line[have + n] = '\0';
}

__attribute__((format(printf, 3, 4))) void AppendF(char* line, size_t size, const char* format, ...) {
  char word[512];
  va_list args;
  va_start(args, format);
  vsnprintf(word, sizeof word, format, args);
  va_end(args);
  Append(line, size, word);
}

void AppendText(char* line, size_t size, const std::string& text) { Append(line, size, text.c_str()); }

// ---- Kinds ------------------------------------------------------------------------

bool Between(int32_t kind, int32_t low, int32_t high) { return kind >= low && kind <= high; }

bool Refused(int32_t kind) { return kind < 0 || kind > 40 || kind == 20 || Between(kind, 29, 35); }

// Restores: the start directory goes on the line only for another location.
bool IsRestoreKind(int32_t kind) { return kind == 4 || kind == 7 || kind == 8 || kind == 28 || kind == 36; }

// Kinds whose line carries the include-list path.
bool CarriesInclPath(int32_t kind) {
  return Between(kind, 0, 3) || kind == 7 || kind == 8 || kind == 24 || kind == 28 || kind == 36;
}

// Kinds whose line carries the depth word.
bool CarriesDepth(int32_t kind) {
  return Between(kind, 0, 3) || Between(kind, 11, 19) || Between(kind, 21, 27) || Between(kind, 37, 40);
}

// Kinds whose include list names items (rather than whole volumes or none).
bool ListsNamedItems(int32_t kind) {
  return kind == 2 || kind == 3 || kind == 8 || Between(kind, 12, 19) || Between(kind, 21, 23) ||
         Between(kind, 25, 28) || Between(kind, 36, 40);
}

// The application word of an application backup kind, or NULL.
const char* ApplicationWord(int32_t kind) {
  switch (kind) {
    case 11: return " -zIMAGE=AllPartitions";
    case 12: return " -zEXCHANGEFULL";
    case 13: return " -zEXCHANGEDIFF";
    case 14: return " -zEXCHANGEINCR";
    case 15: return " -zEDIRECTORYMASTER";
    case 16: return " -zEDIRECTORYDIFF";
    case 17: return " -zMSSQLFULL";
    case 18: return " -zMSSQLDIFF";
    case 19: return " -zMSSQLTRANS";
    case 21: return " -zVMESXFULL";
    case 22: return " -zVMESXDIFF";
    case 23: return " -zVMESXINCR";
    case 25: return " -zHYPERVFULL";
    case 26: return " -zHYPERVDIFF";
    case 27: return " -zHYPERVINCR";
    case 37: return " -zNDMPFULL";
    case 38: return " -zNDMPDIFF";
    case 39: return " -zNDMPINCR";
    case 40: return " -zXENFULL";
    default: return nullptr;
  }
}

// ---- Profile helpers ----------------------------------------------------------------

bool Excluded(const char* volume) { return FindAPString(Profile.ExclVolumes, volume) >= 0; }

// The list's items joined by sep.
std::string Join(APLIST list, const char* sep) {
  std::string text;
  int count = CountAP(list);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += sep;
    text += static_cast<const char*>(list[i]);
  }
  return text;
}

// The line as the log may show it: the account word after every "--runas "
// (user%password) is masked.
std::string Loggable(const char* line) {
  std::string text = line;
  static const char kRunas[] = "--runas ";
  size_t at = 0;
  while ((at = text.find(kRunas, at)) != std::string::npos) {
    size_t start = at + strlen(kRunas);
    while (start < text.size() && text[start] == ' ') ++start;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) text.replace(start, end - start, "********");
    at = start;
  }
  return text;
}

// The include list of a job this process only submits (request 15): the
// server receives it through the protocol (SendIncludes), and no program
// reads it by name, so it is held here without a name in the lists folder
// (runtime/tempfile.h), keyed by its name in State.Incl_temp_name, until the
// next list or the end of the process.
TempFile g_submitted_list;

// The include-list stream of one MakeCommand call: closed (and forgotten in
// State) when the call ends, whatever path it takes.
class InclStream {
 public:
  InclStream() = default;
  InclStream(const InclStream&) = delete;
  InclStream& operator=(const InclStream&) = delete;
  ~InclStream() { Close(); }

  // Takes a fresh name and starts the file. A list that the archiver agent
  // is to read is put at that name by Close: the name is predictable
  // (process id and counter), so the list gets there only by the rename that
  // replaces whatever stands at it, never by writing through it. The list of
  // a submission has no name at all. false (logged) on failure.
  bool Open() {
    if (MakeInclTempname() != 0) return false;
    submitted_ = State.Action == ACT_SUBMITTING_TASK_TO_SERVER;
    int fd = -1;
    if (submitted_) {
      g_submitted_list = TempFile::WithoutName(State.Incl_temp_name);
      fd = g_submitted_list.fd();
    } else if (file_.Open(State.Incl_temp_name, kInclListMode)) {
      fd = file_.fd();
    }
    if (fd >= 0) State.Incl_fp = StreamOf(UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)), "w").release();
    if (State.Incl_fp == nullptr) {
      int err = errno;
      log_printf(0, "MakeCommand: cannot create the include list %s: %s\n", State.Incl_temp_name, strerror(err));
      return false;
    }
    return true;
  }
  // Closes the stream and puts the list at its name (also after a failure
  // of the call: the list stays on disk; a submitted list stays held); false
  // when a write, the close or putting it in place failed.
  bool Close() {
    if (State.Incl_fp == nullptr) return true;
    bool ok = ferror(State.Incl_fp) == 0;
    int err = errno;
    if (fclose(State.Incl_fp) != 0) {
      ok = false;
      err = errno;
    }
    State.Incl_fp = nullptr;
    if (!submitted_ && !file_.PutInPlace()) {
      ok = false;
      err = errno;
    }
    if (!ok)
      log_printf(0, "MakeCommand: writing the include list %s failed: %s\n", State.Incl_temp_name, strerror(err));
    return ok;
  }

 private:
  bool submitted_ = false;
  ReplacementFile file_;  // the list until Close
};

// ---- Steps of MakeCommand --------------------------------------------------------------

void KindLetters(char* line, size_t size, int32_t kind) {
  switch (kind) {
    case 0:
      Append(line, size, "M");
      if (Profile.OptionC) Append(line, size, "C");
      break;
    case 1:
      Append(line, size, "I");
      if (Profile.OptionC) Append(line, size, "C");
      break;
    case 2:
    case 3:
      Append(line, size, Profile.OptionC ? "C" : "c");
      break;
    case 4:
    case 7:
    case 8:
      Append(line, size, "x");
      break;
    case 5:
      Append(line, size, "TT");
      break;
    case 6:
      Append(line, size, "t");
      break;
    case 9:
      Append(line, size, "T");
      break;
    case 10:  // the bare-metal form has no kind letter
    case 28:
    case 36:
      break;
    default:  // 11-19, 21-27, 37-40
      Append(line, size, "c");
      break;
  }
}

// The bare-metal reboot form of kind 10.
void RebootForm(char* line, size_t size) {
  Append(line, size, " ");
  State.Command_prefix_len = static_cast<int32_t>(strlen(line));
  Append(line, size, Profile.Device1);
  if (State.IsClient) {
    Append(line, size, " -zSERVER=");
    Append(line, size, Profile.ServerName);
  } else {
    Append(line, size, " -zSTATION=");
    Append(line, size, Profile.ClientName);
  }
  if (Profile.Lcs != 0) AppendF(line, size, " -zLCS=%u", static_cast<uint32_t>(Profile.Lcs));
  if (Profile.VerifyLevel != 0) AppendF(line, size, " -zVERIFY=%d", Profile.VerifyLevel);
  Append(line, size, " -zIVELMOR");
}

void ModeLetters(char* line, size_t size, int32_t kind) {
  if (Between(kind, 0, 3) || kind == 24)
    Append(line, size, "bF");
  else if (kind == 4 || kind == 5 || kind == 6 || kind == 9)
    Append(line, size, "bV");
  else
    Append(line, size, "bFV");
  if (Profile.MakeCatalog) Append(line, size, "V");
}

void OptionLetters(char* line, size_t size, int32_t kind) {
  if (kind == 0 || kind == 1 || kind == 24 || kind == 2 || kind == 3) {
    const bool full = kind == 0 || kind == 1 || kind == 24;
    if (Profile.Depth != 0) Append(line, size, "d");
    if (Profile.Speed) Append(line, size, "S");
    if (Profile.LockLevel == 0 && full) Append(line, size, "RRR");
    if (Profile.LockLevel == 1 && !full) Append(line, size, "R");
    if (Profile.LockLevel == 2) Append(line, size, "RR");
    if (Profile.Binaries) Append(line, size, "Z");
    if (Profile.OptionE) Append(line, size, "e");
    if (Profile.OptionR) Append(line, size, "r");
  } else if (IsRestoreKind(kind)) {
    if (Profile.Destructive) Append(line, size, "N");
    if (Profile.NewerFiles) Append(line, size, "U");
    if (Profile.Strip) Append(line, size, "A");
    if (Profile.ToDaysDate) Append(line, size, "m");
  }
  if (Profile.SameTime) Append(line, size, "a");
  if (Profile.OptionL) Append(line, size, "l");
  if (Profile.GroupFlag) Append(line, size, "g");
  if (Profile.FollowSyms) Append(line, size, "h");
  if (Profile.OptionH) Append(line, size, "h");
}

void ArgumentWords(char* line, size_t size, int32_t kind) {
  Append(line, size, Profile.Device1);
  if (Profile.Blocking >= 1)
    AppendF(line, size, " %d", Profile.Blocking);
  else
    Append(line, size, " 60");
  if (CarriesInclPath(kind)) {
    Append(line, size, " \"");
    Append(line, size, State.Incl_temp_name);
    Append(line, size, "\"");
  }
  if (Profile.Depth != 0 && CarriesDepth(kind)) AppendF(line, size, " %d", Profile.Depth);
  if (Profile.GroupFlag) AppendF(line, size, " %d", Profile.Group);
  if (Profile.UseCompression) Append(line, size, " -Pk 0");
}

void ExclusionWords(char* line, size_t size) {
  if (State.Incoming_command == 0) {
    int count = CountAP(Profile.Volumes);
    for (int i = 0; i < count; ++i) {
      const char* volume = static_cast<const char*>(Profile.Volumes[i]);
      log_printf(5, "Add Excludes for Volume: %s\n", volume);
      if (Excluded(volume)) continue;
      Get_TempDriveParams(volume);
      if (!Profile.ExclusionList) continue;
      int names = CountAP(Profile.ExclNames);
      for (int j = 0; j < names; ++j)
        AppendExclude(line, size, " -E ", volume, static_cast<const char*>(Profile.ExclNames[j]));
    }
  } else if (State.Incoming_command == 1 && Profile.ExclusionList) {
    int names = CountAP(Profile.ExclNames);
    for (int j = 0; j < names; ++j)
      AppendExclude(line, size, " -E ", nullptr, static_cast<const char*>(Profile.ExclNames[j]));
  }
  if (Profile.ExclRegistry == 1 && strstr(line, ".Registry") == nullptr) Append(line, size, " -E C:/.Registry");
  if (Profile.ExclTempFiles && strstr(line, "TEMPFILES") == nullptr) Append(line, size, " -E <TEMPFILES>");
}

void StationWords(char* line, size_t size) {
  if (State.IsClient) {
    Append(line, size, " -zSERVER=");
    Append(line, size, Profile.ServerName);
  } else {
    Append(line, size, " -zSTATION=");
    Append(line, size, Profile.ClientName);
  }
  if (Profile.Lcs != 0) AppendF(line, size, " -zLCS=%u", static_cast<uint32_t>(Profile.Lcs));
}

// The -zWHERE= word into where (kWhereRoom bytes).
void BuildWhere(char* where) {
  if (Profile.CurDrive[0] == '\0' || strncmp(Profile.CurDrive, "N/A", 3) == 0)
    snprintf(Profile.CurDrive, sizeof Profile.CurDrive, "%s", kRootVolume);
  snprintf(where, kWhereRoom, " -zWHERE=");
  if (strncmp(Profile.CurDrive, kRootVolume, 3) == 0) {
    Append(where, kWhereRoom, Profile.StartDir);
  } else if (strchr(Profile.StartDir, ':') != nullptr) {
    Append(where, kWhereRoom, Profile.StartDir);
  } else if (isalpha(static_cast<unsigned char>(Profile.CurDrive[0]))) {
    char dir[kWhereRoom];
    snprintf(dir, sizeof dir, "%s", Profile.CurDrive);
    if (strchr(dir, ':') == nullptr) Append(dir, sizeof dir, ":");
    char start[sizeof Profile.StartDir];
    snprintf(start, sizeof start, "%s", Profile.StartDir);
    AppendPath(dir, sizeof dir, start, "/");
    Append(where, kWhereRoom, dir);
  }
  char* colon = strchr(where, ':');
  if (colon != nullptr && colon[1] != '/' && colon[1] != '\\') {
    log_printf(5, "Where Starting Dir needs correction: %s\n", where);
    std::string fixed(where, static_cast<size_t>(colon - where) + 1);
    fixed += '/';
    fixed += colon + 1;
    snprintf(where, kWhereRoom, "%s", fixed.c_str());
    log_printf(5, "Corrected Starting Dir: %s\n", where);
  }
  CleanPath(where);
  MapClientStartDir(Profile.ClientName, where, kWhereRoom);
  where[kWhereRoom - 1] = '\0';
}

void WhereWord(char* line, size_t size, int32_t kind) {
  char where[kWhereRoom];
  BuildWhere(where);
  if (!IsRestoreKind(kind)) {
    Append(line, size, where);
  } else if (Profile.DifferentLoc == 1) {
    if (AllowRestoreTargetDir(Profile.ClientName) != 0)
      Append(line, size, where);
    else
      log_printf(0,
                 "MakeCommand: not putting target directory for restore to alternate location on the command "
                 "line for client %s\n",
                 Profile.ClientName);
  }
}

void BackupOptions(char* line, size_t size) {
  if (Profile.EnvFlag && CountAP(Profile.EnvList) > 0) AppendText(line, size, " -zENV=" + Join(Profile.EnvList, "|"));
  if (Profile.VerifyLevel != 0) AppendF(line, size, " -zVERIFY=%d", Profile.VerifyLevel);
  struct DateWord {
    bool set;
    const char* word;
  };
  const DateWord dates[] = {{Profile.Dateafter != 0, " -zDATE="}, {Profile.Datebefore != 0, " -zDATEBEFORE="}};
  for (const DateWord& d : dates) {
    if (!d.set) continue;
    char text[64];
    if (FormatTmDate(static_cast<time_t>(Profile.BackupFrom), text, sizeof text) != 0) {
      // No date to give: the word is left out rather than sent empty.
      log_printf(1, "MakeCommand: no date for%s (BackupFrom %d); word left out\n", d.word, Profile.BackupFrom);
      continue;
    }
    Append(line, size, d.word);
    Append(line, size, text);
  }
  if (Profile.RawDevices && CountAP(Profile.RawList) > 0)
    AppendText(line, size, (Profile.ImageFlag ? " -zIMAGE=" : " -zDEV=") + Join(Profile.RawList, ","));
  if (Profile.DoRest) {
    Append(line, size, " -zRESTART=");
    Append(line, size, Profile.RestName);
  }
  if (Profile.Buffers > 0) AppendF(line, size, " -zBUFFERS=%d", Profile.Buffers);
}

void RestoreOptions(char* line, size_t size) {
  if (Profile.Flat) Append(line, size, " -zFLAT");
  if (Profile.NoTxtConv) Append(line, size, " -zNOCNVT");
  if (Profile.Swap) Append(line, size, " -zSWAB");
  switch (Profile.BackupNo) {
    case 0:
      break;
    case -1:
      Append(line, size, " -zBACKUPNO=Last_Master");
      break;
    case -2:
      Append(line, size, " -zBACKUPNO=Last_Incremental");
      break;
    case -3:
      Append(line, size, " -zBACKUPNO=Last_Zoradevav");
      break;
    default:
      AppendF(line, size, " -zBACKUPNO=%u", static_cast<uint32_t>(Profile.BackupNo));
      break;
  }
  if (Profile.TapeNo != 0) AppendF(line, size, " -zTAPENO=%u", static_cast<uint32_t>(Profile.TapeNo));
  if (Profile.Trim) {
    if (Profile.TrimLength == 0) Profile.TrimLength = 14;
    AppendF(line, size, " -zTRIM%d", Profile.TrimLength);
  }
  if (Profile.AllTape) Append(line, size, " -zALL_TAPE");
}

void KindWords(char* line, size_t size, int32_t kind) {
  if (Between(kind, 0, 3)) {
    BackupOptions(line, size);
  } else if (kind == 24) {
    Append(line, size, " -zINC4EVER");
    BackupOptions(line, size);
  } else if (Between(kind, 4, 9)) {
    RestoreOptions(line, size);
  } else if (kind == 28) {
    Append(line, size, " -zRVIRT");
    RestoreOptions(line, size);
  } else if (kind == 36) {
    Append(line, size, " -zINTEGRATED_BMR");
    RestoreOptions(line, size);
  } else if (const char* word = ApplicationWord(kind)) {
    Append(line, size, word);
  }
}

// Raw entries of the include list: each RawList entry that is not an item of
// the volume's include list, cut at its last '#'. Each entry is written once
// per list, however many items trigger it.
void RawEntries(std::set<std::string>* written) {
  if (!Profile.RawDevices || Profile.ImageFlag || CountAP(Profile.RawList) == 0) return;
  int count = CountAP(Profile.RawList);
  for (int i = 0; i < count; ++i) {
    const char* entry = static_cast<const char*>(Profile.RawList[i]);
    if (FindAPString(Profile.InclNames, entry) >= 0) continue;
    std::string text = entry;
    size_t hash = text.rfind('#');
    if (hash != std::string::npos) text.erase(hash);
    if (!written->insert(text).second) continue;
    AddInclude(text.c_str());
  }
}

void NamedItems() {
  log_printf(0, "Making %s\n", State.Incl_temp_name);
  std::set<std::string> raw_written;
  int count = CountAP(Profile.Volumes);
  for (int i = 0; i < count; ++i) {
    const char* volume = static_cast<const char*>(Profile.Volumes[i]);
    if (Excluded(volume)) continue;
    log_printf(5, "Volume: %s\n", volume);
    Get_TempDriveParams(volume);
    int items = CountAP(Profile.InclNames);
    for (int j = 0; j < items; ++j) {
      const char* item = static_cast<const char*>(Profile.InclNames[j]);
      log_printf(3, "Include file #%d -> %s\n", j, item);
      RawEntries(&raw_written);
      log_printf(3, "FindWord: %s %s\n", item, volume);
      if (FindSubString(item, volume, 0) != nullptr) {
        log_printf(3, "Found: %s in %s\n", volume, item);
        Write_incl_temp("", item);
      } else {
        Write_incl_temp(volume, item);
      }
    }
  }
}

void IncludeList(int32_t kind) {
  if (kind == 0 || kind == 1 || kind == 24) {
    if (strstr(Profile.ClientName, "-NAS-JOX") != nullptr) {
      log_printf(0, "Skip the normal vol includes for MASTER/DIFF because this is a NAS client.\n");
      NamedItems();
    } else if (Profile.UserSpecifiedIncl) {
      log_printf(0, "Skipping vol includes for file-level since user specified an include list.\n");
      NamedItems();
    } else {
      int count = CountAP(Profile.Volumes);
      for (int i = 0; i < count; ++i) {
        const char* volume = static_cast<const char*>(Profile.Volumes[i]);
        if (!Excluded(volume)) Write_incl_temp(volume, "/.");
      }
    }
  } else if (ListsNamedItems(kind)) {
    NamedItems();
  }
}

// Closes the include list: 0, or -1 (and no prefix length) when writing it
// failed.
int Finish(InclStream* incl) {
  if (incl->Close()) return 0;
  State.Command_prefix_len = 0;
  return -1;
}

}  // namespace

// ---- Include-list writers ------------------------------------------------------------

void AddInclude(const char* text) {
  log_printf(5, "Adding: %s\n", text);
  if (State.Incl_fp != nullptr) fprintf(State.Incl_fp, "%s\n", text);
}

void AddInclPath(const char* volume, const char* path) {
  if (volume == nullptr) volume = "";
  if (path == nullptr) path = "";
  log_printf(5, "%s: Drive: %s Path: %s\n", dbproc_name(), volume, path);
  const bool host = IsHostPath(path, 16) != 0;
  std::string item = path;
  if (host) {
    size_t open = item.find('[');
    if (open != std::string::npos) item.erase(open, 1);
    size_t close = item.find(']');
    if (close != std::string::npos) item.erase(close, 1);
  }
  if (*volume == '\0') {
    AddInclude(item.c_str());
    return;
  }
  // Work buffers with room for the joins (AppendPath never overflows them).
  std::string part(item.size() + 128, '\0');
  memcpy(part.data(), item.c_str(), item.size() + 1);
  std::string start(sizeof Profile.StartDir, '\0');
  memcpy(start.data(), Profile.StartDir, strnlen(Profile.StartDir, sizeof Profile.StartDir - 1));
  std::string full(item.size() + start.size() + strlen(volume) + 128, '\0');
  if (host)
    full[0] = '\0';
  else if (strcmp(volume, kRootVolume) == 0)
    full[0] = '/';
  else
    memcpy(full.data(), volume, strlen(volume) + 1);
  if (!host && item[0] != '/') AppendPath(full.data(), full.size(), start.data(), "/");
  AppendPath(full.data(), full.size(), part.data(), "/");
  std::string result = full.c_str();
  if (result.size() <= static_cast<size_t>(kNormalizeMax)) {
    normalize_struct* ns = Normalize(result.c_str(), FT_FILE);
    if (ns != nullptr) result = ns->fullname;
  } else {
    // Normalize would cut it into another path: write it as it is.
    log_printf(1, "%s: path of %zu characters written as given: %s\n", dbproc_name(), result.size(),
               result.c_str());
  }
  if (result == "/.") {
    result = "/";
  } else if (result.size() > 2 && result.compare(result.size() - 2, 2, "/.") == 0 &&
             result.find(':') == std::string::npos) {
    result.erase(result.size() - 2);
  }
  log_printf(5, "%s: fullpath: %s\n", dbproc_name(), result.c_str());
  AddInclude(result.c_str());
}

void Write_incl_temp(const char* volume, const char* item) {
  push_name("Write_incl_temp");
  char vol[kVolumeMax + 1];
  if (volume == nullptr || *volume == '\0' || strcmp(volume, "N/A") == 0) volume = kRootVolume;
  snprintf(vol, sizeof vol, "%s", volume);
  if (item == nullptr) item = "";
  if (item[0] == '@') {
    ReadListFile(item + 1, [&vol](const char* line) {
      // A blank line names no file; passed on it would stand for the whole
      // volume or start directory.
      if (line[strspn(line, " \t")] == '\0') return;
      AddInclPath(vol, line);
    });
  } else {
    AddInclPath(vol, item);
  }
  pop_name();
}

void AppendExclude(char* line, size_t size, const char* word, const char* volume, const char* item) {
  char text[kExcludeRoom];
  snprintf(text, sizeof text, "%s", item != nullptr ? item : "");
  StrDelete(text, "[");
  StrDelete(text, "]");
  StrDelete(text, kRootVolume);
  std::string value = text;
  if (Profile.Strip) {
    size_t slash = value.find('/');
    if (slash != std::string::npos) value.erase(0, slash + 1);
  } else if (volume != nullptr && strcmp(volume, kRootVolume) != 0 &&
             FindSubString(value.c_str(), volume, 0) == nullptr) {
    value = volume + value;
    if (value.size() > kExcludeRoom - 1) value.resize(kExcludeRoom - 1);
  }
  Append(line, size, word);
  if (value.find_first_of(" \t") != std::string::npos)
    AppendText(line, size, "\"" + value + "\"");
  else
    AppendText(line, size, value);
}

// ---- MakeCommand -------------------------------------------------------------------

int MakeCommand(char* buffer, size_t size) {
  log_printf(1, "MakeCommand Starting...\n");
  // No call leaves the length of an earlier line behind, whatever its path.
  State.Command_prefix_len = 0;
  if (buffer == nullptr || size == 0) {
    log_printf(0, "MakeCommand: no buffer for the command line\n");
    return -1;
  }
  InclStream incl;
  if (State.Incoming_command != 1) {
    if (!incl.Open()) return -1;
  }
  buffer[0] = '\0';
  Append(buffer, size, "-f");
  const int32_t kind = Profile.Action;
  if (Refused(kind)) {
    log_printf(0, "MakeCommand: job kind %d cannot be run\n", kind);
    return -1;
  }
  KindLetters(buffer, size, kind);
  if (kind == 10) {
    RebootForm(buffer, size);
    return Finish(&incl);
  }
  ModeLetters(buffer, size, kind);
  OptionLetters(buffer, size, kind);
  Append(buffer, size, " ");
  State.Command_prefix_len = static_cast<int32_t>(strlen(buffer));

  ArgumentWords(buffer, size, kind);
  ExclusionWords(buffer, size);
  StationWords(buffer, size);
  WhereWord(buffer, size, kind);
  KindWords(buffer, size, kind);

  if (Profile.ExtraCmdStr[0] != '\0' && strcmp(Profile.ExtraCmdStr, "N/A") != 0 && kind != 5 && kind != 6 &&
      kind != 9) {
    Append(buffer, size, " ");
    Append(buffer, size, Profile.ExtraCmdStr);
  }
  Append(buffer, size, " ");

  if (State.Incoming_command == 0) IncludeList(kind);
  log_printf(3, "MakeCommand : Command line = %s\n", Loggable(buffer).c_str());
  return Finish(&incl);
}
