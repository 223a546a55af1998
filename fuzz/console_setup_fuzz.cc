// zq-fuzz-libs: zqconsole zqui zqsession zqprotocol zqgpt zqtermtext zqruntime
// What the recovery console reads from outside while it sets the client up
// and launches jobs: the CCB (every key of the table and the client list),
// CCB addresses and names on their way into commands and /etc/hosts,
// /proc/scsi/scsi and an IDE media file, an archiver report for the job
// summary, and a hosts file rewritten without the console's lines. The first
// byte picks the reader; the rest is its input. Files live in a scratch
// directory removed at exit.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/disk_detect.h"
#include "console/app/hosts_file.h"
#include "console/app/job_launch.h"
#include "console/app/netsetup.h"
#include "runtime/logger.h"

namespace {

std::string g_dir;

void RemoveScratch() {
  if (!g_dir.empty()) {
    std::string command = "rm -rf '" + g_dir + "'";
    if (system(command.c_str()) != 0) return;
  }
}

void Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

void SetUp() {
  char scratch[] = "/tmp/console_setup_fuzz.XXXXXX";
  if (mkdtemp(scratch) == nullptr) abort();
  g_dir = scratch;
  atexit(RemoveScratch);
  static std::string ccb = g_dir + "/ccb.ini", log = g_dir + "/ivelmor.log", proc = g_dir + "/proc";
  g_ccb_path = ccb.c_str();
  g_console_log_path = log.c_str();
  g_console_proc_dir = proc.c_str();
  mkdir(proc.c_str(), 0755);
  mkdir((proc + "/scsi").c_str(), 0755);
  mkdir((proc + "/ide").c_str(), 0755);
  mkdir((proc + "/ide/hdc").c_str(), 0755);
}

void Ccb(const std::string& text) {
  Write(g_ccb_path, text);
  snprintf(client_section, sizeof client_section, "%s", "iVelmor");
  int n = read_client_names();
  if (n != CountAP(g_client_list) || n < 0) abort();
  for (int i = 0; i < n; ++i) {
    const char* name = static_cast<const char*>(g_client_list[i]);
    if (name[0] == '\0' || strlen(name) > 255) abort();
    for (int j = 0; j < i; ++j)
      if (strcmp(name, static_cast<const char*>(g_client_list[j])) == 0) abort();
  }
  for (const CcbKey& row : kCcbKeys) {
    std::string value = ccb_text(row.key);
    if (row.size > 0 && value.size() >= static_cast<size_t>(row.size)) abort();
    ccb_int(row.key);
    bool flag = false;
    ccb_bool(row.key, &flag);
  }
  DestroyClientList();
}

void Addresses(const std::string& text) {
  size_t cut = text.find('\n');
  std::string address = text.substr(0, cut);
  std::string netmask = cut == std::string::npos ? "" : text.substr(cut + 1);
  std::string broadcast = broadcast_address(address.c_str(), netmask.c_str());
  std::string network = class_a_network(address.c_str());
  // Whatever comes back is a dotted address or nothing.
  for (const std::string& t : {broadcast, network})
    if (!t.empty() && !IsHostsAddress(t.c_str())) abort();
  if (IsHostsAddress(address.c_str()) && IsHostsName(netmask.c_str())) {
    std::string line = HostsLine(address.c_str(), netmask.c_str());
    if (line.find('\n') != line.size() - 1) abort();
  }
}

void ProcFiles(const std::string& text) {
  Write(std::string(g_console_proc_dir) + "/scsi/scsi", text);
  int r = scsi_devices_available();
  if (r != 0 && r != 1) abort();
  Write(std::string(g_console_proc_dir) + "/ide/hdc/media", text);
  r = IsIdeCdrom("/dev/hdc");
  if (r != 0 && r != 1) abort();
}

void Report(const std::string& text) {
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  FILE* out = fopen("/dev/null", "w");
  if (in != nullptr && out != nullptr && !text.empty()) JobSummaryLines(in, out);
  if (in != nullptr) fclose(in);
  if (out != nullptr) fclose(out);
}

std::string Read(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) abort();
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  fclose(f);
  return text;
}

void Hosts(const std::string& text) {
  std::string path = g_dir + "/hosts";
  Write(path, text);
  if (RemoveHostsLines(path.c_str(), {"srv.example", "srv", "node1"}) != 0) abort();
  // What is left holds none of the console's lines: a second pass keeps it.
  std::string once = Read(path);
  if (once.size() > text.size()) abort();
  if (RemoveHostsLines(path.c_str(), {"srv.example", "srv", "node1"}) != 0 || Read(path) != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUp(), true);
  (void)ready;
  log_level = -1;  // nothing reaches the console log
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      Ccb(text);
      break;
    case 1:
      Addresses(text);
      break;
    case 2:
      ProcFiles(text);
      break;
    case 3:
      Report(text);
      break;
    default:
      Hosts(text);
      break;
  }
  return 0;
}
