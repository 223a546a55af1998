// zq-fuzz-libs: zqprotocol zqruntime
// The control-packet decoder over arbitrary bytes: LOAD_PKT on an exactly
// sized copy, EX_PKT, the copies a consumer makes of the key, record and
// profile areas by their length members, then the re-read of the converted buffer as a queued
// request, which must give the same index and the same fields. Everything is
// logged at level 6 (into /dev/null) so that the log lines and the masking of
// credentials run too. Environment changes made by field 93 are undone after
// each input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/decoder.h"
#include "runtime/logger.h"
#include "runtime/records.h"

extern char** environ;

namespace {

std::vector<std::string> g_saved_env;

void SaveEnvironment() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) g_saved_env.emplace_back(*e);
}

bool EnvironmentChanged() {
  size_t n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e, ++n) {
    if (n >= g_saved_env.size() || g_saved_env[n] != *e) return true;
  }
  return n != g_saved_env.size();
}

void RestoreEnvironment() {
  if (!EnvironmentChanged()) return;
  clearenv();
  for (const std::string& entry : g_saved_env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
}

// The profile hook reads what it is given, as the real one will.
int TouchProfile(Flds* fields) {
  uint8_t sum = 0;
  for (int32_t i = 0; i < fields->F151_Profile_length; ++i) {
    sum = static_cast<uint8_t>(sum + fields->F150_Profile[i]);
  }
  if (memchr(fields->F152_Profile_stem, 0, sizeof fields->F152_Profile_stem) == nullptr) abort();
  return sum == 0 ? 0 : -1;
}

// Copies each area as far as its length member says, as the catalog client
// and the profile store do. A length whose area did not arrive must be 0,
// except a key or record length in a request (a size offered, not sent).
void ConsumeAreas() {
  static char sink[65536];
  const bool request = iFlds.Group == 'R';
  auto take = [request](const char* area, int64_t length, bool offered) {
    if (area == State.Message) {
      if (length > 0 && !(request && offered)) abort();
      return;
    }
    if (length > 0) memcpy(sink, area, static_cast<size_t>(length));
  };
  take(iFlds.F105_Ic_key, iFlds.F104_Ic_key_length, true);
  take(iFlds.F108_Ic_rec, iFlds.F107_Ic_rec_length, true);
  take(iFlds.F150_Profile, iFlds.F151_Profile_length, false);
}

bool Init() {
  FILE* null = fopen("/dev/null", "w");
  if (null != nullptr) SetLogStream(null);
  log_level = 6;
  g_profile_received_hook = TouchProfile;
  SaveEnvironment();
  SetDefaultFields();
  return true;
}

// What EX_PKT left in iFlds, as plain values.
struct Snapshot {
  std::vector<std::string> texts;
  std::vector<int64_t> numbers;
  std::string spec;
  std::string stem;
  int indexed;
};

Snapshot Take() {
  const Flds& f = iFlds;
  Snapshot s;
  for (const char* t : {f.F52_BeforeCmds, f.F53_AfterCmds, f.F72_Filename, f.F73_Options,
                        f.F74_Device, f.F75_Style, f.F76_Message, f.F78_Inet, f.F79_Logical,
                        f.F92_Vers, f.F93_Env, f.F96_Startdir, f.F99_Command, f.F130_IniSection,
                        f.F131_IniField, f.F132_IniString, f.F137_Ccb, f.F140_Kernel_name,
                        // Areas are zero-terminated copies: read up to the first NUL.
                        f.F105_Ic_key, f.F108_Ic_rec, f.F150_Profile}) {
    s.texts.emplace_back(t);
  }
  s.numbers = {f.Group,
               f.Type,
               f.F50_Backup_no,
               f.F51_Job_no,
               f.F70_Blocking,
               f.F77_Value,
               f.F80_Value,
               f.F81_Value,
               f.F87_Value,
               f.F88_Status,
               f.F89_Value,
               f.F91_Action,
               f.F94_Value,
               f.F95_Job_no,
               f.F98_Timeout,
               f.F100_Ic_code,
               f.F101_Ic_status,
               f.F102_Ic_mode,
               f.F103_Ic_fd,
               f.F104_Ic_key_length,
               f.F106_Ic_value,
               f.F107_Ic_rec_length,
               f.F120_Dataport,
               f.F121_Password,
               f.F122_Verify_level,
               f.F123_Jdt,
               f.F124_Dependant_jobno,
               f.F125_Lcs,
               f.F133_Ini_int,
               f.F134_Ini_code,
               f.F135_Put_ccb,
               f.F136_Get_ccb,
               f.F138_Put_kernel,
               f.F139_Get_kernel,
               f.F151_Profile_length};
  if (f.F109_Ic_spec != nullptr) {
    s.spec.assign(reinterpret_cast<const char*>(f.F109_Ic_spec), sizeof(keydesc));
  }
  s.stem = f.F152_Profile_stem;
  s.indexed = Pkt_points.Fields_indexed;
  return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return a.texts == b.texts && a.numbers == b.numbers && a.spec == b.spec && a.stem == b.stem &&
         a.indexed == b.indexed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  std::vector<uint8_t> packet(data, data + size);
  State.Reparse_queued = 0;
  if (LOAD_PKT(packet.data(), static_cast<int64_t>(size)) == 0) {
    EX_PKT();
    ConsumeAreas();
    const Snapshot first = Take();
    RestoreEnvironment();  // a time zone set by field 93 must not change the second read
    State.Reparse_queued = 1;
    if (LOAD_PKT(packet.data(), static_cast<int64_t>(size)) != 0) abort();
    EX_PKT();
    State.Reparse_queued = 0;
    if (!Same(first, Take())) abort();
  }
  FreeFields();
  RestoreEnvironment();
  return 0;
}
