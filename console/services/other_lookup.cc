// Clients and devices by name or number, the default tape device, the backup
// of a task and the bare-metal media time of clients (see other.h).
#include <string>

#include "console/services/catsvc_internal.h"
#include "console/services/other.h"
#include "runtime/dirglobals.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/strings.h"

using catsvc::FieldText;
using catsvc::TableVisit;

namespace {

// Read mode word of the lookups (passed on to the server).
constexpr int kLookupRead = 0x4000;
constexpr char kOptions[] = "Configuration Options";
// GetDefaultTapeDevice both reads this key and writes it back.
constexpr char kDefaultTapeKey[] = "DefaultTapeDevice";
constexpr uint32_t kTapeDevice = 0x80;  // devices PROPERTIES bit

// Copies a 32-byte name field into out (32 bytes), always terminated.
void CopyName(const char (&field)[32], char* out) {
  // 31 characters leave the last of the 32 bytes for the terminator. A NULL out is allowed, for a
  // caller that only wants to know whether the record exists.
  if (out != nullptr) StrNCopy(out, FieldText(field).c_str(), 31);
}

bool SameText(const char (&field)[32], const char* name) {
  return StrCaseCmp(FieldText(field).c_str(), name) == 0;
}

}  // namespace

namespace {

// The name of the record of `table` whose number the caller put into the
// cleared buffer: copied from `name` (a field of the buffer) into out. 0, or
// -1 with out emptied.
int NameByNumber(int table, unsigned long number, const char (&name)[32], char* out, const char* what) {
  // The name argument refers to the record buffer itself, so it holds the wanted name only after
  // the read below; the caller passes it before that.
  log_printf(3, "%s for %lu\n", dbproc_name(), number);
  TableVisit visit(table, IC_MODE_INPUT, true);
  if (iread_rec(table, 0, kLookupRead) <= 0) {
    CopyName(name, out);
    log_printf(3, "%s - found\n", dbproc_name());
    return 0;
  }
  if (out != nullptr) out[0] = '\0';
  log_printf(1, "%s - %s %lu not on file.\n", dbproc_name(), what, number);
  return -1;
}

// Scans `table` from the first record for one that `matches`; `found` takes
// its number. 0, or -1 when none matches.
template <typename Match, typename Found>
int NumberByName(int table, const char* name, const char* what, Match matches, Found found) {
  // Tested before the table is touched, since the match functions hand the name straight to the
  // comparison.
  if (name == nullptr) return -1;
  log_printf(3, "%s for \"%s\"\n", dbproc_name(), name);
  TableVisit visit(table, IC_MODE_INPUT, true);
  if (istart_file(table, 0, 6) <= 0) {
    // The first match in key 0 order ends the scan, so of two records with the same name the
    // earlier one wins. Both callbacks look at the record buffer and must run before the next
    // read.
    while (iread_next(table, kLookupRead) <= 0) {
      if (!matches()) continue;
      found();
      log_printf(3, "%s found.\n", dbproc_name());
      return 0;
    }
  }
  log_printf(1, "%s: %s \"%s\" not in lookup table\n", dbproc_name(), what, name);
  return -1;
}

}  // namespace

int GetNodenameByNumber(uint16_t node, char* out) {
  NameGuard guard("GetNodenameByNumber");
  // The buffer is cleared before the number goes in; the other way round the key would be wiped.
  iclear_rec(TBL_NODES);
  nodes.NODE_NO = node;
  return NameByNumber(TBL_NODES, node, nodes.NODE_NAME, out, "Nodeno");
}

// A caller that needs two names at once must copy the first, as both calls return the same buffer.
const char* NodenameOf(uint16_t node) {
  static char name[32];
  return GetNodenameByNumber(node, name) == 0 ? name : nullptr;
}

int GetNodenoByName(const char* name, uint16_t* node) {
  NameGuard guard("GetNodenoByName");
  return NumberByName(
      TBL_NODES, name, "client", [&] { return SameText(nodes.NODE_NAME, name); },
      [&] {
        if (node != nullptr) *node = nodes.NODE_NO;
      });
}

int GetDevicenoByName(const char* name, uint16_t* device) {
  NameGuard guard("GetDevicenoByName");
  // Four names are compared for each device before the scan moves on, so an earlier device
  // matching by DEV_CMD_NAME wins over a later one matching by DEV_NAME.
  return NumberByName(
      TBL_DEVICES, name, "Device",
      [&] {
        return SameText(devices.DEV_NAME, name) || SameText(devices.DEV_RW_NAME, name) ||
               SameText(devices.DEV_NR_NAME, name) || SameText(devices.DEV_CMD_NAME, name);
      },
      [&] {
        if (device != nullptr) *device = devices.DEVICE_NO;
      });
}

int GetDevicenameByNumber(uint16_t device, char* out) {
  NameGuard guard("GetDevicenameByNumber");
  iclear_rec(TBL_DEVICES);
  devices.DEVICE_NO = device;
  return NameByNumber(TBL_DEVICES, device, devices.DEV_NAME, out, "Device_no");
}

// Tries the configured number first and scans the table only when that is not on file. The
// configured device is taken without a look at its PROPERTIES; the tape bit matters only in the
// scan.
int GetDefaultTapeDevice(char* name, int size, uint16_t* number) {
  NameGuard guard("GetDefaultTapeDevice");
  const int wanted = ini_get_int(kOptions, kDefaultTapeKey, 1, g_master_ini);
  char found[32];
  if (GetDevicenameByNumber(static_cast<uint16_t>(wanted), found) == 0) {
    if (name != nullptr && size >= 1) StrNCopy(name, found, size - 1);
    if (number != nullptr) *number = static_cast<uint16_t>(wanted);
    return 0;
  }
  int r = -1;
  if (istart_file(TBL_DEVICES, 0, 6) <= 0) {
    while (iread_next(TBL_DEVICES, 0) <= 0) {
      if (!(devices.PROPERTIES & kTapeDevice)) continue;
      // The size test keeps size - 1 from going below 0. A caller may pass NULL for the name or
      // the number and still get the other.
      if (name != nullptr && size >= 1) StrNCopy(name, FieldText(devices.DEV_NAME).c_str(), size - 1);
      if (number != nullptr) *number = devices.DEVICE_NO;
      // Written back so that the next call finds the device by number and needs no scan.
      ini_put_int(kOptions, kDefaultTapeKey, devices.DEVICE_NO, g_master_ini);
      r = 0;
      break;
    }
  }
  Close_db(TBL_DEVICES);
  return r;
}

int FindBackupFromJob(uint32_t task, uint32_t* backup) {
  // Set to 0 before the read, so a failed lookup cannot leave an old number with the caller.
  if (backup != nullptr) *backup = 0;
  TableVisit visit(TBL_BACKUPS, IC_MODE_INPUT, true);
  iclear_rec(TBL_BACKUPS);
  backups.JOB_NO = task;
  if (iread_rec(TBL_BACKUPS, 3, IC_REPORT) > 0) return -1;
  if (backup != nullptr) *backup = backups.BACKUP_NO;
  return 0;
}

// Resolves the client's name first, then opens nodes for writing and walks the whole table. A NULL
// client skips the lookup and takes in every client of the three types.
int UpdateZoraDevavMediaTime(const char* client) {
  NameGuard guard("UpdateZoraDevavMediaTime");
  uint16_t only = 0;
  if (client != nullptr && GetNodenoByName(client, &only) != 0) {
    log_printf(1, "%s : Failed to get the node number for %s. \n", "UpdateZoraDevavMediaTime", client);
    return -1;
  }
  uint16_t old_mode = 0;
  // The lookup above has ended its own visit to nodes by now, so old_mode records the mode the
  // caller had. Restore_db is called on the failure path too.
  if (Reopen_db(TBL_NODES, IC_MODE_IO, &old_mode) > 0) {
    log_printf(0, "Could not update the client records.\n");
    Restore_db(TBL_NODES, old_mode);
    return -1;
  }
  int r = 0;
  if (istart_file(TBL_NODES, 0, 6) > 0) {
    r = -1;
  } else {
    while (iread_next(TBL_NODES, 0) <= 0) {
      if (client != nullptr && nodes.NODE_NO != only) continue;
      if (nodes.TYPE != 1 && nodes.TYPE != 32 && nodes.TYPE != 264) continue;
      const uint32_t last_bare_metal = nodes.LAST_BACKUPS[3].START_TIME;
      // The date only moves forward. With a backup at 2000 and a date of 1500 it becomes 2000; a
      // second run finds them equal and writes nothing. A start time of 0 is skipped as well.
      if (last_bare_metal <= nodes.BM_MEDIA_TEST_DATE) continue;
      nodes.BM_MEDIA_TEST_DATE = last_bare_metal;
      // Copied before the rewrite, so that the log lines do not depend on what the buffer holds
      // afterwards.
      const std::string node_name = FieldText(nodes.NODE_NAME);
      if (irewrite_rec(TBL_NODES, 0) <= 0) {
        log_printf(3, "%s : Successfully updated node %s.\n", "UpdateZoraDevavMediaTime", node_name.c_str());
      } else {
        log_printf(1, "%s : Failed to update node %s. \n", "UpdateZoraDevavMediaTime", node_name.c_str());
        // One failed rewrite does not stop the scan, and later successes do not reset the result.
        r = -1;
      }
    }
  }
  Restore_db(TBL_NODES, old_mode);
  return r;
}
