// The command line of the job request tool read into the job profile: key
// letters with their argument words, "-z" options and file names.
#include "jobtool/xcommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/backtype.h"
#include "protocol/profile.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/dates.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/strings.h"

namespace {

constexpr char kAllVolumes[] = "@@@";

// The words of one parse and how far they are taken.
struct Words {
  char** list;       // NULL-terminated
  int next = 1;      // the first word not yet taken
  int verifies = 0;  // 'T' letters seen
  bool where = false;  // "-zWHERE=" gave a restore target directory

  // The next word not yet taken, or NULL when none is left.
  const char* Take() {
    if (list[0] == nullptr || list[next] == nullptr) return nullptr;
    return list[next++];
  }
};

// A number written in decimal, kept to 32 bits as the agent reads it.
int32_t Number(const char* text) { return static_cast<int32_t>(strtol(text, nullptr, 10)); }

// Copies text into a fixed member of `size` bytes, cut to size - 1
// characters.
void Put(char* member, size_t size, const char* text) { StrNCopy(member, text, static_cast<int>(size) - 1); }

void AddCopy(APLIST* list, const char* text) {
  if (*list == nullptr) *list = CreateAP(4, free);
  char* copy = strdup(text);
  if (copy == nullptr || AppendAP(list, copy) != 0) free(copy);
}

// Adds the pieces of a value split at blanks, '|', tabs and commas.
void AddPieces(APLIST* list, const char* value) {
  std::string text = value;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" |\t,", at);
    if (end == std::string::npos) end = text.size();
    if (end > at) AddCopy(list, text.substr(at, end - at).c_str());
    at = end + 1;
  }
}

// A command without one opening and one closing quote (either kind).
std::string Unquoted(const char* value) {
  std::string text = value;
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.erase(0, 1);
  if (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.pop_back();
  return text;
}

// Reads every line of a file into a list; false when it does not open.
bool ReadFileLines(const std::string& path, APLIST* list, bool through_names) {
  FilePtr f(fopen(path.c_str(), "re"));
  if (!f) return false;
  char* line = nullptr;
  size_t room = 0;
  while (getline(&line, &room, f.get()) >= 0) {
    if (line[strspn(line, " \t\r\n")] == '\0') continue;  // blank lines name nothing
    if (through_names)
      XReadNames(list, line);
    else
      AddCopy(list, line);
  }
  free(line);
  return true;
}

// ---- -z options ----------------------------------------------------------------

// The date step of "DATE=" and "DATEBEFORE=": a file's modification time when
// the value names one, else the date the value writes.
int DateStep(const char* value, bool before) {
  time_t when = -1;
  struct stat st {};
  if (stat(XResolvePath(value).c_str(), &st) == 0)
    when = st.st_mtime;
  else
    when = XParseDate(value);
  // The profile keeps the date in 32 bits.
  if (when == -1 || when > INT32_MAX || when < INT32_MIN) {
    log_printf(0, "\nYou have specified the date incorectly (%s)\n", value);
    log_printf(0, "-zDATE=10/4/92-10:30\n-zDATE=10/4/92\n-zDATE=MMddhhmm[yy]\n-zDATE=1004103092\n-zDATE=10041030\n");
    return -1;
  }
  log_printf(0, "\nAll files modified %s %s\n", before ? "before" : "after", TimeText(when));
  Profile.Action = 3;
  Profile.BackupFrom = static_cast<int32_t>(when);
  return 0;
}

int OptBackupNo(Words&, const char* value) {
  struct Keyword {
    const char* word;
    int32_t number;
  };
  static const Keyword kKeywords[] = {
      {"Last_Zoradevav", -3}, {"Last_Glidepath", -3}, {"Last_Incremental", -2}, {"Last_Master", -1}};
  Profile.BackupNo = Number(value);
  for (const Keyword& k : kKeywords)
    if (StrCaseCmp(value, k.word) == 0) Profile.BackupNo = k.number;
  log_printf(3, " Backupno = %lu", static_cast<unsigned long>(static_cast<uint32_t>(Profile.BackupNo)));
  return 0;
}

int OptVerify(Words&, const char* value) {
  Profile.VerifyLevel = Number(value);
  log_printf(3, " Verify_after = %ld", static_cast<long>(Profile.VerifyLevel));
  return 0;
}

int OptTapeNo(Words&, const char* value) {
  Profile.TapeNo = Number(value);
  log_printf(3, " Tapeno = %lu", static_cast<unsigned long>(static_cast<uint32_t>(Profile.TapeNo)));
  return 0;
}

int OptBuffers(Words&, const char* value) {
  Profile.Buffers = Number(value);
  log_printf(3, " Speed Buffers = %lu", static_cast<unsigned long>(static_cast<uint32_t>(Profile.Buffers)));
  return 0;
}

int OptNoConvert(Words&, const char*) {
  Profile.NoTxtConv = 1;
  log_printf(3, " - No conversion of DOS files\n");
  return 0;
}

int OptNoDirs(Words&, const char*) {
  Profile.Dirperms = 0;
  log_printf(3, " - No directory permissions\n");
  return 0;
}

int OptDateAfter(Words&, const char* value) {
  Profile.Dateafter = 1;
  return DateStep(value, false);
}

int OptDateBefore(Words&, const char* value) {
  Profile.Datebefore = 1;
  return DateStep(value, true);
}

int OptDevices(Words&, const char* value) {
  Profile.RawDevices = 1;
  AddPieces(&Profile.RawList, value);
  return 0;
}

int OptEnvironment(Words&, const char* value) {
  Profile.EnvFlag = 1;
  AddPieces(&Profile.EnvList, value);
  return 0;
}

int OptSchedule(Words&, const char* value) {
  Profile.Lcs = static_cast<uint16_t>(Number(value));
  return 0;
}

int OptRestart(Words&, const char* value) {
  Profile.DoRest = 1;
  Put(Profile.RestName, sizeof Profile.RestName, value);
  return 0;
}

int OptWhere(Words& w, const char* value) {
  Put(Profile.StartDir, sizeof Profile.StartDir, value);
  w.where = true;
  return 0;
}

int OptTrim(Words&, const char* value) {
  Profile.Trim = 1;
  Profile.TrimLength = Number(value);
  return 0;
}

int OptBareMetal(Words&, const char*) {
  Profile.Action = 10;
  return 0;
}

int OptImage(Words&, const char* value) {
  Profile.RawDevices = 1;
  if (strncmp(value, "=", 1) == 0) AddPieces(&Profile.RawList, value + 1);
  Profile.ImageFlag = 1;
  return 0;
}

int OptFlat(Words&, const char*) {
  Profile.Flat = 1;
  return 0;
}

int OptStation(Words&, const char* value) {
  Put(Profile.ClientName, sizeof Profile.ClientName, value);
  return 0;
}

int OptServer(Words&, const char* value) {
  Put(Profile.ServerName, sizeof Profile.ServerName, value);
  return 0;
}

int OptComment(Words&, const char* value) {
  char* copy = strdup(value);
  if (copy == nullptr) return 0;
  free(Profile.Message);
  Profile.Message = copy;
  return 0;
}

int OptProfile(Words&, const char* value) {
  const std::string path = XResolvePath(value);
  if (access(path.c_str(), R_OK) != 0) {
    log_printf(0, "Profile %s does not exist or is not readable!!\n", value);
    return -1;
  }
  if (Load_Profile(path.c_str()) != 0) {
    log_printf(0, "Profile %s could not be loaded\n", path.c_str());
    return -1;
  }
  return 0;
}

int OptAfter(Words&, const char* value) {
  Profile.ExecAfter = 1;
  Put(Profile.AfterCmd, sizeof Profile.AfterCmd, Unquoted(value).c_str());
  return 0;
}

int OptBefore(Words&, const char* value) {
  Profile.ExecBefore = 1;
  Put(Profile.BeforeCmd, sizeof Profile.BeforeCmd, Unquoted(value).c_str());
  return 0;
}

struct ZOption {
  const char* prefix;
  bool whole;  // the option is the whole word, not a prefix
  int (*apply)(Words& words, const char* value);  // value: the text after the prefix
};

// Every row is compared with the option on its own, in this order.
constexpr ZOption kZOptions[] = {
    {"BACKUPNO=", false, OptBackupNo},  {"BACKUP=", false, OptBackupNo},
    {"VERIFY=", false, OptVerify},      {"TAPENO=", false, OptTapeNo},
    {"BUFFERS=", false, OptBuffers},    {"NOCNVT", true, OptNoConvert},
    {"NODIR", true, OptNoDirs},         {"DATE=", false, OptDateAfter},
    {"DATEBEFORE=", false, OptDateBefore}, {"DEV=", false, OptDevices},
    {"ENV=", false, OptEnvironment},    {"LCS=", false, OptSchedule},
    {"RESTART=", false, OptRestart},    {"WHERE=", false, OptWhere},
    {"TRIM", false, OptTrim},           {"IVELMOR", false, OptBareMetal},
    {"IMAGE", false, OptImage},         {"FLAT", false, OptFlat},
    {"STATION=", false, OptStation},    {"SERVER=", false, OptServer},
    {"COMMENT=", false, OptComment},    {"PROFILE=", false, OptProfile},
    {"AFTER=", false, OptAfter},        {"BEFORE=", false, OptBefore},
};

int ZWord(Words& w, const char* text) {
  log_printf(3, "Special '-z' option: \"%s\"", text);
  bool known = false;
  for (const ZOption& o : kZOptions) {
    const size_t n = strlen(o.prefix);
    if (o.whole ? strcmp(text, o.prefix) != 0 : strncmp(text, o.prefix, n) != 0) continue;
    known = true;
    if (o.apply(w, text + n) != 0) return -1;
  }
  if (!known) log_printf(3, " - Not recognized or implemented!\n");
  return 0;
}

// ---- Key letters -------------------------------------------------------------------

// The word a letter takes; logs and gives NULL when none is left.
const char* LetterWord(Words& w, char letter) {
  const char* word = w.Take();
  if (word == nullptr) log_printf(0, "Key letter '%c' needs a word and none is left\n", letter);
  return word;
}

// Letters that set one flag of the profile.
struct FlagLetter {
  char letter;
  uint8_t ProfileRecord::*member;
  uint8_t value;
};
constexpr FlagLetter kFlagLetters[] = {
    {'A', &ProfileRecord::Strip, 1},       {'D', &ProfileRecord::Dirperms, 0},
    {'N', &ProfileRecord::Destructive, 1}, {'P', &ProfileRecord::UseCompression, 1},
    {'S', &ProfileRecord::Speed, 1},       {'U', &ProfileRecord::NewerFiles, 1},
    {'V', &ProfileRecord::MakeCatalog, 1}, {'Z', &ProfileRecord::Binaries, 1},
    {'a', &ProfileRecord::SameTime, 1},    {'e', &ProfileRecord::OptionE, 1},
    {'l', &ProfileRecord::OptionL, 1},     {'m', &ProfileRecord::ToDaysDate, 1},
    {'r', &ProfileRecord::OptionR, 1},
};

// Letters that choose the job kind.
struct KindLetter {
  char letter;
  int32_t kind;
};
constexpr KindLetter kKindLetters[] = {{'I', 1}, {'M', 0}, {'c', 2}, {'q', 6}, {'t', 6}};

// One key letter at *at (advanced past it and what it consumed). 0, or -1
// when the line is refused.
int Letter(Words& w, const char*& at) {
  const char letter = *at++;
  for (const FlagLetter& f : kFlagLetters) {
    if (f.letter != letter) continue;
    Profile.*f.member = f.value;
    return 0;
  }
  for (const KindLetter& k : kKindLetters) {
    if (k.letter != letter) continue;
    Profile.Action = k.kind;
    return 0;
  }
  if (isdigit(static_cast<unsigned char>(letter))) {
    const char* start = at - 1;
    while (isdigit(static_cast<unsigned char>(*at))) ++at;
    Put(Profile.Device1, sizeof Profile.Device1, std::string(start, static_cast<size_t>(at - start)).c_str());
    return 0;
  }
  const char* word = nullptr;
  switch (letter) {
    case '-':
    case 'v':
      return 0;
    case '?':
      XUsage();
      return -1;
    case 'C':
      Profile.Action = 2;
      Profile.OptionC = 1;
      Profile.UseCompression = 0;
      return 0;
    case 'E':
      if ((word = w.Take()) != nullptr) {
        Profile.ExclusionList = 1;
        XReadNames(&Profile.ExclNames, word);
      }
      return 0;
    case 'F': {
      if ((word = LetterWord(w, letter)) == nullptr) return -1;
      Profile.InclusionList = 1;
      const std::string path = XResolvePath(word);
      if (!ReadFileLines(path, &Profile.InclNames, true)) {
        int err = errno;
        log_printf(0, "Could not open %s. (%ld) %s\n", path.c_str(), static_cast<long>(err), strerror(err));
        return -1;
      }
      if (Profile.Action == 4) Profile.Action = 8;
      return 0;
    }
    case 'G':
    case 'g': {
      if ((word = LetterWord(w, letter)) == nullptr) return -1;
      const int32_t group = Number(word);
      if (group < 1) {
        log_printf(0, "Invalid 'g' group number==> %s\n", word);
      } else {
        Profile.Group = group;
        Profile.GroupFlag = 1;
      }
      return 0;
    }
    case 'R':
      Profile.LockLevel = (Profile.LockLevel + 1) % 3;
      return 0;
    case 'T':
      Profile.Action = ++w.verifies == 1 ? 9 : 5;
      return 0;
    case 'X':
      if ((word = LetterWord(w, letter)) == nullptr) return -1;
      Profile.ExclusionList = 1;
      ReadFileLines(XResolvePath(word), &Profile.ExclNames, false);
      return 0;
    case 'b': {
      if ((word = LetterWord(w, letter)) == nullptr) return -1;
      // Even and within 16 bits; 0 is taken as 2.
      const int32_t blocking = Number(word) & 0xFFFE;
      Profile.Blocking = blocking == 0 ? 2 : blocking;
      return 0;
    }
    case 'd':
      if ((word = LetterWord(w, letter)) == nullptr) return -1;
      Profile.Depth = Number(word);
      if (Profile.Depth < 0) {
        log_printf(0, "Invalid 'd' Directory depth limit==> %s\n", word);
        return -1;
      }
      return 0;
    case 'f':
      if ((word = w.Take()) == nullptr) {
        log_printf(0, "Archive device has not been specified\n");
        return -1;
      }
      Put(Profile.Device1, sizeof Profile.Device1, word);
      return 0;
    case 'h':
      Profile.FollowSyms = 1;
      Profile.OptionH = 1;
      return 0;
    case 'k':
      if ((word = LetterWord(w, letter)) == nullptr) return -1;
      Profile.VolumeSizeMB = static_cast<int32_t>((static_cast<int64_t>(Number(word)) + 1023) / 1024);
      return 0;
    case 'u':
    case 'w':
      log_printf(0, "Option %.1s is not supported in this version\n", at - 1);
      XUsage();
      log_printf(0, "%c: unknown option\n", letter);
      return 0;
    case 'x':
      Profile.Action = Profile.InclusionList ? 8 : 4;
      return 0;
    case 'y':
      XUsage();
      return -1;
    case 'z': {
      const char* option = at;
      at += strlen(at);
      return ZWord(w, option);
    }
    default:
      log_printf(0, "%c: unknown option\n", letter);
      return 0;
  }
}

// ---- End of the words -------------------------------------------------------------

bool HasVolume(const char* volume) { return FindAPString(Profile.Volumes, volume) >= 0; }

void AddVolume(const char* volume) {
  if (!HasVolume(volume)) AddCopy(&Profile.Volumes, volume);
}

// Names with a drive or host part ("C:/data") go, without it, into the
// section of their drive; when no name has one, every name goes into the
// section of all volumes ("@@@").
void SplitDrives() {
  if (CheckAP(Profile.Volumes) != 0 || CountAP(Profile.Volumes) != 0) return;
  std::string last_drive;
  std::vector<std::string> plain;
  const int count = CountAP(Profile.InclNames);
  for (int i = 0; i < count; ++i) {
    char* name = static_cast<char*>(Profile.InclNames[i]);
    if (IsHostPath(name, static_cast<int>(strlen(name))) == 0) {
      plain.push_back(name);
      continue;
    }
    char* colon = strchr(name, ':');
    const std::string drive(name, static_cast<size_t>(colon - name) + 1);
    AddVolume(drive.c_str());
    memmove(name, colon + 1, strlen(colon + 1) + 1);
    AddTo_TempDriveParams_Incl(drive.c_str(), name);
    last_drive = drive;
  }
  if (last_drive.empty()) {
    AddVolume(kAllVolumes);
    Put_TempDriveParams_Plain(kAllVolumes);
    return;
  }
  // Names without a drive beside names with one belong to all volumes.
  for (const std::string& name : plain) {
    AddVolume(kAllVolumes);
    AddTo_TempDriveParams_Incl(kAllVolumes, name.c_str());
  }
  if (Profile.ExclusionList) {
    const int excluded = CountAP(Profile.ExclNames);
    for (int i = 0; i < excluded; ++i)
      AddTo_TempDriveParams(last_drive.c_str(), static_cast<const char*>(Profile.ExclNames[i]));
  }
}

bool IsRestoreKind(int kind) { return kind == 4 || kind == 7 || kind == 8 || kind == 28 || kind == 36; }

int EndOfWords(const Words& w) {
  const int kind = Profile.Action;
  if (kind == 4 && Profile.InclusionList) Profile.Action = 8;
  if ((Profile.Action == 0 || Profile.Action == 1) && !Profile.InclusionList) {
    XReadNames(&Profile.InclNames, ".");
    Profile.InclusionList = 1;
  }
  const int action = Profile.Action;
  const bool needs_names = action != 4 && action != 5 && action != 6 && action != 9 && action != 10 &&
                           isApplicationBackupAction(action) == 0 &&
                           StrCaseStr(Profile.DataFormat, "sql") == nullptr;
  // A job on at most one volume needs names of its own.
  if (needs_names && CountAP(Profile.Volumes) <= 1 && !Profile.InclusionList) {
    log_printf(0, "No files specified\n");
    return -1;
  }
  if (Profile.InclusionList) SplitDrives();
  if (w.where && IsRestoreKind(Profile.Action)) Profile.DifferentLoc = 1;
  return 0;
}

}  // namespace

int XBreakDownProfile(int /*argc*/, char** argv) {
  Reinit_Profile();
  Profile.Dirperms = 1;
  Profile.LockLevel = 0;
  static char* const kNone[] = {nullptr};
  Words w{argv != nullptr ? argv : const_cast<char**>(kNone)};
  const char* word = w.list[0];
  while (word != nullptr) {
    for (const char* at = word; *at != '\0';)
      if (Letter(w, at) != 0) return -1;
    const char* following = w.list[0] != nullptr ? w.list[w.next] : nullptr;
    if (following == nullptr) break;
    ++w.next;
    if (following[0] == '-') {
      word = following;
      continue;
    }
    // The file names: this word and every one after it.
    for (const char* name = following; name != nullptr; name = w.Take()) {
      XReadNames(&Profile.InclNames, name);
      Profile.InclusionList = 1;
    }
    break;
  }
  return EndOfWords(w);
}
