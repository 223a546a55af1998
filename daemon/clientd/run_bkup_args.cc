// The job runner's reading of the archiver command line: the job mode from the
// key letters, the include-list word, the agent's argument vector and the
// environment the agent gets (a prepared block: the daemon's own environment
// is never changed for a job).
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/clientd/run_bkup_internal.h"
#include "runtime/aplist.h"
#include "runtime/dirglobals.h"
#include "runtime/envblock.h"
#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/records.h"
#include "runtime/strings.h"

char Bkup_mode = 'b';

namespace {

const char* MasterIni() {
  return g_master_ini != nullptr ? g_master_ini : State.Master_ini_path;
}

bool StartsWith(const std::string& word, const char* prefix) {
  return word.compare(0, strlen(prefix), prefix) == 0;
}

// The mode a key letter sets, or 0 for a letter that sets none. The
// compression letter P is apart (kCompressLetter).
char ModeOfLetter(char letter) {
  switch (letter) {
    case 'C':
    case 'c':
    case 'r':
      return 'c';
    case 'I':
      return 'i';
    case 'M':
      return 'm';
    case 'N':
    case 'x':
      return 'r';
    case 'T':
      return 'v';
    case 't':
      return 'l';
    default:
      return 0;
  }
}

// Compression ("-Pk 0" of the command builder, for backups and restores
// alike): the backup mode, but only for a line whose letters name no other
// mode.
constexpr char kCompressLetter = 'P';

// Letters that take the next word unchanged.
bool TakesWord(char letter) { return letter != 0 && strchr("EGLXZbdgk", letter) != nullptr; }

// Letters that take nothing and set nothing.
bool TakesNothing(char letter) { return letter != 0 && strchr("-?ADRSUVaehlmnopquvw", letter) != nullptr; }

// Puts a "NAME=value" piece into the job's environment (logged at level 5 as
// "Env-> %s"; a piece of a secret value as ini_secrets::kShown). 0, or -1
// (logged) when it is no assignment.
int PutJobEnv(EnvBlock* env, std::string_view piece, bool secret = false) {
  const std::string text = secret ? std::string(ini_secrets::kShown) : std::string(piece);
  log_printf(5, "Env-> %s\n", text.c_str());
  if (!env->Put(piece)) {
    log_printf(0, "%s: not of the form NAME=value: %s\n", "PutJobEnv", text.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

bool IsSendingMode(char mode) { return mode == 'c' || mode == 'i' || mode == 'm'; }

const char* BkupEnvKey(char mode) {
  switch (mode) {
    case 'i':
      return "Differential";
    case 'l':
      return "Listing";
    case 'm':
      return "Master";
    case 'r':
      return "Restore";
    case 'v':
      return "Verify";
    default:
      return "Backups";
  }
}

int SetBkupEnv(const char* key, EnvBlock* env) {
  log_printf(1, "SetBkupEnv: (%s) ", key);
  char value[2048];
  bool secret = false;
  if (ini_get_string_secret("Environment", key, nullptr, value, sizeof value, MasterIni(), &secret) != 0) {
    log_printf(1, "No Env found\n");
    return -1;
  }
  log_printf(1, "Setting Env to: %s\n", secret ? ini_secrets::kShown : value);
  APLIST pieces = SplitQuotedToAP(value, "|");
  if (pieces == nullptr) return -1;
  for (int i = 0; i < GetAPCount(pieces); ++i) {
    const char* piece = static_cast<const char*>(pieces[i]);
    if (piece != nullptr && piece[0] != '\0') PutJobEnv(env, piece, secret);
  }
  DestroyAP(pieces);
  return 0;
}

char ScanKeyLetters(std::vector<std::string>& args, FILE* ulf) {
  const size_t count = args.size();
  size_t word = 1;
  bool mode_named = false;  // a letter other than P named the mode
  while (word < count) {
    // The second word is always read; after it only words that begin with "-".
    if (word > 1 && (args[word].empty() || args[word][0] != '-')) break;
    log_printf(3, "Getopt:\n");
    size_t next = word + 1;  // the next word a letter may take
    const std::string letters = args[word];
    for (size_t k = 0; k < letters.size(); ++k) {
      const char c = letters[k];
      log_printf(3, "Checking on option %c\n", c);
      if (char mode = ModeOfLetter(c); mode != 0) {
        Bkup_mode = mode;
        mode_named = true;
      } else if (c == kCompressLetter) {
        if (!mode_named) Bkup_mode = 'c';
      } else if (c == 'F') {
        if (next < count) {
          log_printf(3, "FileList: %s\n", args[next].c_str());
          log_printf(3, "State.Incl_temp_name: %s\n", State.Incl_temp_name);
          if (access(State.Incl_temp_name, F_OK) == 0)
            log_printf(3, "Found: %s\n", State.Incl_temp_name);
          else
            log_printf(0, "-F %s - Not found on system!\n", State.Incl_temp_name);
          args[next++] = std::string(State.Incl_temp_name);
        }
      } else if (c == 'f') {
        if (next < count) args[next++] = std::string("-");
      } else if (TakesWord(c)) {
        if (next < count) ++next;
      } else if (isdigit(static_cast<unsigned char>(c))) {
        if (k + 1 < letters.size() && isdigit(static_cast<unsigned char>(letters[k + 1]))) ++k;
      } else if (c == 'z') {
        break;
      } else if (!TakesNothing(c)) {
        log_printf(3, "run_client: unrecognized option letter %c\n", c);
        if (ulf != nullptr) fprintf(ulf, "run_client: unrecognized option letter %c\n", c);
      }
    }
    word = next;
  }
  return Bkup_mode;
}

int ApplyServerEnvPiece(const std::string& piece, EnvBlock* env) {
  log_printf(0, "Env: %s\n", piece.c_str());
  const size_t eq = piece.find('=');
  if (eq == std::string::npos || eq == 0) {
    log_printf(0, "%s: not an assignment, ignored: %s\n", "ApplyServerEnvPiece", piece.c_str());
    return -1;
  }
  const std::string name = piece.substr(0, eq);
  if (IsRefusedPeerEnvName(name)) {
    log_printf(0, "%s: the server may not set %s; ignored\n", "ApplyServerEnvPiece", name.c_str());
    return -1;
  }
  return PutJobEnv(env, piece);
}

std::vector<std::string> FilterBkupArgs(const std::vector<std::string>& args, EnvBlock* env) {
  static const char* const kDropped[] = {"-zSERV", "-zSTA", "-zBACK", "-zTAPE", "-zLCS", "-zCOM", "-zVERIFY"};
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    bool drop = false;
    for (const char* prefix : kDropped) drop = drop || StartsWith(arg, prefix);
    if (drop) {
      log_printf(5, "run_client: removing %s from argument list\n", arg.c_str());
      continue;
    }
    if (StartsWith(arg, "-zENV")) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        size_t start = eq + 1;
        while (start <= arg.size()) {
          size_t end = arg.find_first_of("|\t", start);
          if (end == std::string::npos) end = arg.size();
          if (end > start) ApplyServerEnvPiece(arg.substr(start, end - start), env);
          start = end + 1;
        }
      }
      log_printf(5, "run_client: removing %s from argument list\n", arg.c_str());
      continue;
    }
    std::string word = arg;
    if (StartsWith(word, "-zDEV") || StartsWith(word, "-zIMAGE")) {
      for (char& c : word)
        if (c == '|') c = ' ';
    } else if (StartsWith(word, "-zWHERE=")) {
      const size_t value = strlen("-zWHERE=");
      const size_t colon = word.find(':', value);
      if (colon != std::string::npos) {
        const size_t slash = word.find_first_of("/\\", colon);
        if (slash != std::string::npos) word.erase(value, slash + 1 - value);
      }
    }
    out.push_back(word);
  }
  if (const char* extra = env->Get("EXTRA_OPTS"); extra != nullptr) {
    log_printf(1, "EXTRA_OPTS set to: %s\n", extra);
    out.emplace_back(extra);
  }
  if (const char* extra = env->Get("EXTRA_ARGS"); extra != nullptr) {
    log_printf(1, "EXTRA_ARGS set to: %s\n", extra);
    out.emplace_back(extra);
  }
  if (env->Get("KRIXDIR") == nullptr) PutJobEnv(env, std::string("KRIXDIR=") + State.Catalog_dir);
  if (env->Get("KRIXFILE") == nullptr) PutJobEnv(env, std::string("KRIXFILE=") + Profile.CatalogFile);
  return out;
}

bool CatalogNameIsSafe(const char* name) {
  return name != nullptr && strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}
