// zq-fuzz-libs: zqclientd_core
// The archiver command line from the server as the job runner reads it: the
// key-letter scan (which replaces option words in place) and the filter that
// makes the agent's vector and environment. Words are the input split at
// newlines. Checked: the vector keeps its length through the scan, the mode
// is a known letter, no server-only word survives the filter, no refused
// variable reaches the job's environment, and the process's own environment
// is left alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/run_bkup_internal.h"
#include "runtime/envblock.h"
#include "runtime/logger.h"
#include "runtime/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  std::vector<std::string> words = {"bkup"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      words.push_back(word);
      word.clear();
    } else if (data[i] != '\0') {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  const size_t count = words.size();
  char mode = ScanKeyLetters(words, nullptr);
  if (words.size() != count || strchr("bcimrvl", mode) == nullptr) abort();
  EnvBlock env;
  std::vector<std::string> out = FilterBkupArgs(words, &env);
  for (const std::string& w : out) {
    for (const char* gone : {"-zSERV", "-zSTA", "-zBACK", "-zTAPE", "-zLCS", "-zCOM", "-zVERIFY", "-zENV"})
      if (w.compare(0, strlen(gone), gone) == 0) abort();
    if (w.compare(0, 5, "-zDEV") == 0 && w.find('|') != std::string::npos) abort();
  }
  if (env.Get("LD_PRELOAD") != nullptr || env.Get("BKUPSTDERR") != nullptr || env.Get("PATH") != nullptr)
    abort();
  if (getenv("KRIXFILE") != nullptr || getenv("LD_PRELOAD") != nullptr) abort();
  return 0;
}
