// The catalog client core (see catalog_client.h).
#include "protocol/catalog_client.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "protocol/catalog_convert.h"
#include "protocol/catalog_dump.h"
#include "protocol/catalog_remote.h"
#include "protocol/catalog_tables.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/proto_times.h"
#include "protocol/ssl_layer.h"
#include "runtime/gerror.h"
#include "runtime/ini.h"
#include "runtime/process.h"
#include "runtime/records.h"

// Gives a program record-level access to numbered catalog tables, each with one buffer in
// record_ptr that serves for both the key sent and the record received. Opening reads the ini
// file, connects to the server when it is configured, and settles whether records need byte-order
// conversion. Later calls go through Ops(), which picks a row of functions by ic_remote. They
// share fo_status (open mode, 0 when closed), g_handle and ic_errno. A status of 0 is success, a
// negative one success with information, a positive one failure. Tables are closed before the
// session ends, and the session before the connection.
int ic_remote = 0;
int ic_errno = 0;
// Milliseconds between two tries at a locked record. It is read at each pause, so a change takes
// effect at the next one.
int ic_lock_wait_ms = 1000;

namespace {

constexpr char kDbSection[] = "Database_section";

int g_open = 0;                 // set by ic_open_database, cleared by iclose_database
int g_convert = 0;              // records converted around each server call
int g_report_level = 0;         // log level when the catalog opened
char g_errtext[128];
char g_icterm[128];
char g_icroot[128];
std::vector<char> g_saved;      // ic_save_rec's copy
// The table g_saved belongs to, 0 when nothing is saved. There is one copy for the whole program,
// so saving a second record discards the first.
int g_saved_table = 0;
// Server handles by table number, cut to 16 bits when stored. A successful Close_db sets the entry
// back to 0.
uint16_t g_handle[IC_TABLE_SLOTS];

// ---------------------------------------------------------------------------
// Dispatch table: one row per implementation, chosen by ic_remote.

int _noop() {
  log_printf(0, "ERROR: _noop() called. Check database functions\n");
  // 30 is positive and so counts as a failure: with ic_remote 0 the init call already ends
  // ic_open_database with -1.
  return 30;
}

// Both rows below are filled by position, so a new or moved member must change in both at the same
// place. Neighbours such as write and rewrite or read_next and read_prev have the same signature,
// and the compiler would accept them swapped.
struct IcOps {
  int (*open_indexed)(const char*, int, keydesc*, int*);
  int (*open_void)(const char*, int, keydesc*, int*);
  int (*close)(int);
  int (*read_key)(int, int, const char*, int, char*, int*, int);
  int (*write)(int, const char*, int, int);
  int (*rewrite)(int, const char*, int, int);
  int (*read_next)(int, char*, int*, int);
  int (*read_prev)(int, char*, int*, int);
  int (*start)(int, int, int, const char*, int);
  int (*del)(int, const char*, int);
  int (*unlock)(int);
  int (*update)(int);
  int (*init)(const char*);
  int (*term)(void);
  int (*init_index)(void);
  int (*term_index)(void);
  int (*errmsg)(int, char*);
  int (*endian)(void);
};

const IcOps kLocal = {
    [](const char*, int, keydesc*, int*) { return _noop(); },
    [](const char*, int, keydesc*, int*) { return _noop(); },
    [](int) { return _noop(); },
    [](int, int, const char*, int, char*, int*, int) { return _noop(); },
    [](int, const char*, int, int) { return _noop(); },
    [](int, const char*, int, int) { return _noop(); },
    [](int, char*, int*, int) { return _noop(); },
    [](int, char*, int*, int) { return _noop(); },
    [](int, int, int, const char*, int) { return _noop(); },
    [](int, const char*, int) { return _noop(); },
    [](int) { return _noop(); },
    [](int) { return _noop(); },
    [](const char*) { return _noop(); },
    []() { return _noop(); },
    []() { return _noop(); },
    []() { return _noop(); },
    [](int, char*) { return _noop(); },
    []() { return _noop(); },
};

const IcOps kRemote = {
    rem_open_indexed, rem_open_void, rem_close,  rem_read_key, rem_write,
    rem_rewrite,      rem_read_next, rem_read_prev, rem_start, rem_delete,
    rem_unlock,       rem_update,    rem_init,   rem_term,     rem_init_index,
    rem_term_index,   rem_errmsg,    rem_endian,
};

// Looked up anew at each call, so a change of ic_remote redirects the very next operation.
const IcOps& Ops() { return ic_remote == 1 ? kRemote : kLocal; }

// Table numbers start at 1. The record_ptr test also refuses a number in range that has no buffer,
// which lets callers use the buffer unchecked afterwards.
bool ValidTable(int table) { return table >= 1 && table <= IC_TABLE_COUNT && record_ptr[table]; }

// Record length in bytes. ic_save_rec copies this many from record_ptr, so the buffer must be at
// least as long.
int RecLen(int table) { return ic_init[table].Value2; }

// The key lies inside the record buffer at its own offset. The key value must be there before a
// read or start, and the answer to a read is written over the same buffer.
char* KeyArea(int table, int key) { return record_ptr[table] + ic_init[table].Parts[key].Value; }
int KeyLen(int table, int key) { return ic_init[table].Parts[key].Second; }
bool ValidKey(int table, int key) {
  return key >= 0 && key < ic_init[table].Part_count && key < kKeyMaxParts;
}

// IC_REPORT only steers the logging here; the implementation gets the mode without it.
uint16_t Bare(int mode) { return static_cast<uint16_t>(mode & ~IC_REPORT & 0xFFFF); }

const char* ModeName(uint16_t mode) {
  switch (mode) {
    case IC_MODE_INPUT: return "INPUT";
    case IC_MODE_OUTPUT: return "OUTPUT";
    case IC_MODE_IO: return "I-O";
    case IC_MODE_EXCLUSIVE: return "EXCLUSIVE";
    default: return "UNknown mode";
  }
}

void CloseAtExit() { iclose_database(); }
void CloseAllAtExit() { iclose_all(); }
void CloseLogAtExit() { close_log(); }

void OnSignal(int signal) { ic_interrupt_exit(signal); }

// Makes the signal end the program, unless someone already handles it.
void InstallExit(int signal) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  // Only the default action is replaced. An ignored signal stays ignored, and a second open finds
  // the handler of the first one here and keeps it.
  if (old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
}

// Opens the client connection to the catalog server.
int Connect(const char* host) {
  // A new session: one that a finished client conversation left shutting
  // down (Close_client) would refuse every packet of this one.
  State.Session_state = CS_UNITIALIZED;
  State.Direction = DIR_CLIENT;
  // Both channels, whatever an earlier conversation of the program chose:
  // opening decides by this which of them it makes and connects.
  State.Channels_to_open = OPEN_BOTH;
  // SSL or not as configured for this server, whatever an earlier
  // conversation of the program left in the channel record.
  if (ChooseClientSsl(host, dbproc_name()) != 0) return -1;
  // Anything but VWN_HANDLE is a failure. The handle is recorded only after success, and
  // Disconnect sends its packets through it.
  if (Vwn_init_open("ic_open_database", 0, State.Channels_to_open, host) != VWN_HANDLE) return -1;
  State.Channel_handle = VWN_HANDLE;
  return 0;
}

// Ends the client connection: Disconnect, its acknowledgement, Service
// Complete "DISCONNECT", then the channels close.
void Disconnect() {
  // Static because oFlds holds a pointer to the text, not a copy, and still points at it after the
  // return.
  static char functions_complete[] = "Functions Complete";
  static char disconnect[] = "DISCONNECT";
  // Starting from an empty set keeps members left by an earlier packet out of this one, since
  // optional members are sent whenever they are set.
  oFlds = Flds{};
  oFlds.Type = RQ_DISCONNECT;
  oFlds.F76_Message = functions_complete;
  // If the request cannot be sent, the closing info packet is skipped, but the channels are closed
  // all the same.
  if (Vwn_ioctl(State.Channel_handle, N_PUT_REQUEST, nullptr) >= 0) {
    oFlds = Flds{};
    oFlds.Type = INFO_SERVICE_COMPLETE;
    oFlds.F76_Message = disconnect;
    Vwn_ioctl(State.Channel_handle, N_PUT_INFO, nullptr);
  }
  Vwn_close();
}

// Copies text into a fixed buffer, cut to fit.
void Keep(char* buffer, size_t size, const std::string& text) {
  // One byte is kept for the NUL, so a 128-byte buffer takes at most 127 characters. size must not
  // be 0, as size - 1 would wrap around.
  size_t n = std::min(text.size(), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// A table path cut at 1023 characters.
std::string TablePathCut(std::string path) {
  if (path.size() > 1023) path.resize(1023);
  return path;
}

// Used in return statements so that ic_errno and the returned status stay equal.
int Set(int status) {
  ic_errno = status;
  return status;
}

}  // namespace

void ic_lock_pause(void) { ProtoSleepMs(ic_lock_wait_ms); }

// ---------------------------------------------------------------------------
// Set-up and shut-down.

int iopen_database(const char* path) {
  static bool registered = false;
  // Registered once per process, however often the database is opened. At exit iclose_database
  // runs first, then iclose_all, then close_log, so the closing steps can still log.
  if (!registered) {
    // Run in reverse order: the log closes last.
    atexit(CloseLogAtExit);
    atexit(CloseAllAtExit);
    atexit(CloseAtExit);
    registered = true;
  }
  ic_init_tables();
  if (ic_open_database(ZQ_ic_open_init, path) != 0) {
    // When set-up fails after the connection was made, ic_remote is 1 while g_open is still 0. The
    // close then disconnects without calling ic_term.
    if (ic_remote == 1) iclose_database();
    return -1;
  }
  return 0;
}

// Ends a session that is still open, picks the local or remote row from the ini file, then runs
// init and init_index in that order. g_open is set only after both succeed, so a failed open does
// not lead iclose_database to make the term calls. Returns 0 or -1.
int ic_open_database(int (*setup)(const char* path), const char* path) {
  static bool class_registered = false;
  ic_errno = 0;
  if (g_open) iclose_database();
  dir_prefix[0] = '\0';
  bin_prefix[0] = '\0';
  char remote[80];
  ini_get_string(kDbSection, "remote", "N/A", remote, sizeof remote, path);
  // Only the first letter counts: "y" and "Yes" both select the server, while a missing entry
  // yields "N/A" and so the local row.
  if (remote[0] != 'y' && remote[0] != 'Y') {
    if (State.IsClient == 1) {
      log_printf(0, "Database Server is not known.\n");
      log_printf(0, "Must have an [%s]\n", kDbSection);
      log_printf(0, "                location=ZQ_server_name\n");
      log_printf(0, "                remote=y\n");
    }
    ic_remote = 0;
    if (setup != nullptr) setup(path);
    ic_set_icroot(dir_prefix);
    ic_set_icterm("vt100");
  } else {
    char location[256];
    ini_get_string(kDbSection, "location", "N/A", location, sizeof location, path);
    if (Connect(location) != 0) {
      add_gerror(G_TEXT, 0, "Cannot connect to database server on %s", location);
      return -1;
    }
    // Set only once the connection stands, and before the first use of Ops() below, which would
    // otherwise pick the local row.
    ic_remote = 1;
  }
  if (!class_registered) {
    // A failed registration is logged and tried again at the next open. 511 is also the highest
    // status that ic_errno_text and ic_print_error describe.
    if (register_gerror_class(G_DBERR, 511, "(DB) ", ic_errmsg) != 0) {
      log_printf(0, "Unable to register error class G_DBERR\n");
    } else {
      class_registered = true;
    }
  }
  // With this signal ignored, a background process that writes to its terminal is not stopped by
  // job control.
  signal(SIGTTOU, SIG_IGN);
  int r = Ops().init(path);
  // Only a positive result stops the open; a negative one is information.
  if (r > 0) {
    log_printf(0, "Unable to init db. Error rtn %ld\n", static_cast<long>(r));
    return -1;
  }
  r = Ops().init_index();
  if (r > 0) {
    log_printf(0, "Unable to init indexed. Error rtn %ld\n", static_cast<long>(r));
    return -1;
  }
  // Settled once per open and tested by the record functions around their calls. A big-endian host
  // already holds its words in network order.
  g_convert = ic_host_order() == IC_ORDER_LITTLE;
  log_printf(1, "Host Endian: Byte_order=%s  ic_ignore_endian=%d\n",
             g_convert ? "_LITTLE_ENDIAN_" : "_BIG_ENDIAN_", 0);
  g_open = 1;
  g_report_level = log_level;
  InstallExit(SIGTERM);
  InstallExit(SIGINT);
  return 0;
}

// The order matters: closing tables needs the session, the term calls need the connection, and
// Ops() needs ic_remote, which is therefore cleared last. A remote close returns 0 whatever
// ic_term gave. Calling it with nothing open is allowed.
int iclose_database(void) {
  iclose_all();
  int r = 0;
  // Term only while open: at exit after a failed open there is nobody to tell.
  if (g_open) r = ic_term();
  g_open = 0;
  if (ic_remote == 1) {
    // A negative descriptor means there is no channel to send the Disconnect on.
    if (channel.Control_fd >= 0) Disconnect();
    ic_remote = 0;
    return 0;
  }
  ic_remote = 0;
  return r;
}

void iclose_all(void) {
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    if (fo_status[t] != 0) Close_db(t);
  }
}

// Undoes the set-up in reverse order, the index part first.
int ic_term(void) {
  Ops().term_index();
  return Ops().term();
}

// NULL counts as an empty text here, whereas ic_set_icroot changes nothing on NULL. setenv keeps
// its own copy, so value need not outlive the call; g_icterm holds the "ICTERM=value" form cut to
// 127 characters.
int ic_set_icterm(const char* value) {
  if (value == nullptr) value = "";
  int r = setenv("ICTERM", value, 1);
  Keep(g_icterm, sizeof g_icterm, std::string("ICTERM=") + value);
  if (r != 0) {
    log_printf(0, "Error putting ICTERM Env rtn=%ld\n", static_cast<long>(r));
  } else {
    log_printf(3, "ICTERM: %s\n", getenv("ICTERM"));
  }
  return r;
}

int ic_set_icroot(const char* value) {
  if (value == nullptr) return 0;
  int r = setenv("ICROOT", value, 1);
  Keep(g_icroot, sizeof g_icroot, std::string("ICROOT=") + value);
  if (r != 0) {
    log_printf(0, "Error putting ICROOT Env. rtn=%ld\n", static_cast<long>(r));
  } else {
    log_printf(3, "ICROOT: %s\n", getenv("ICROOT"));
  }
  return r;
}

void ic_interrupt_exit(int signal) {
  log_printf(0, "\nInterrupted by user (Signal %ld)\n", static_cast<long>(signal));
  // The usual shell convention: SIGINT (2) ends with 130, SIGTERM (15) with 143.
  exit(128 + signal);
}

// ---------------------------------------------------------------------------
// Tables.

int ic_dispatch_write(int handle, const char* record, int length, int mode) {
  return Ops().write(handle, record, length, mode);
}

int ic_table_handle(int table) {
  return table >= 0 && table < IC_TABLE_SLOTS ? g_handle[table] : 0;
}

// For a number out of range *mode is not written, so the caller should give it a value beforehand.
int IsOpen_db(int table, uint16_t* mode) {
  if (table < 0 || table >= IC_TABLE_SLOTS) return 0;
  if (mode != nullptr) *mode = fo_status[table];
  return fo_status[table] != 0 ? 1 : 0;
}

int Open_db(int table, uint16_t mode) {
  if (!ValidTable(table)) return Set(5);
  if (fo_status[table] == mode) return Set(0);
  if (fo_status[table] != 0) Close_db(table);
  // This serves mode 0: an open table fails the first test, Close_db brings fo_status to 0, and
  // the call ends here as a plain close.
  if (fo_status[table] == mode) return Set(0);
  int r = ic_open_table(table, mode);
  if (r <= 0) {
    log_printf(5, "Database open of %s%s succeeded\n", dir_prefix, ic_table_name(table));
    // The mask recovers the status number from a negative result: -32668 has the low 16 bits
    // 0x8064, which leaves 0x64, status 100.
    if (r < 0) log_printf(4, "Success with info. %s\n", ic_errmsg(r & 0x7FFF));
  } else {
    // Level 0 is logged in any case, but a failed exclusive open only when the log level was at
    // least 2 as the catalog opened.
    ic_perror(mode == IC_MODE_EXCLUSIVE ? 2 : 0, "%s: Open_db(%s) failed\n", dbproc_name(),
              ic_table_name(table));
  }
  return Set(r);
}

int Close_db(int table) {
  if (table < 1 || table > IC_TABLE_COUNT) return Set(0);
  int r = 0;
  if (fo_status[table] != 0) {
    // Flushed while the handle is still valid. The status of the close below replaces that of the
    // flush.
    ic_flush(table);
    r = Ops().close(g_handle[table]);
    // A failed close keeps mode and handle, so the table still counts as open and Close_db can be
    // called again.
    if (r <= 0) {
      fo_status[table] = 0;
      g_handle[table] = 0;
    }
  }
  // Drops the pending G_DBERR entries, even if the table was already closed. An error that is to
  // survive must be added after this call, as ic_open_core does.
  clear_gerror(G_DBERR);
  return Set(r);
}

// Pairs with Restore_db: the mode is saved before it changes, and a saved 0 means the table was
// closed, so Restore_db closes it again.
int Reopen_db(int table, uint16_t mode, uint16_t* old_mode) {
  if (old_mode != nullptr && table >= 0 && table < IC_TABLE_SLOTS) *old_mode = fo_status[table];
  return ic_open_table(table, mode);
}

int Restore_db(int table, uint16_t old_mode) {
  if (old_mode != 0) return ic_open_table(table, old_mode);
  return Close_db(table);
}

int ic_open_table(int table, uint16_t mode) {
  std::string path = TablePathCut(std::string(dir_prefix) + ic_table_name(table));
  return ic_open_core(table, path.c_str(), mode);
}

// With dir_prefix "/d/", prefix "ab" and a table named "job" the path is "/d/ab_job". The
// underscore is added for a NULL or empty prefix too, giving "/d/_job".
int ic_open_prefixed(int table, const char* prefix, uint16_t mode) {
  std::string path = TablePathCut(std::string(dir_prefix) + (prefix != nullptr ? prefix : "") +
                                  "_" + ic_table_name(table));
  log_printf(4, "Opening path %s\n", path.c_str());
  return ic_open_core(table, path.c_str(), mode);
}

int ic_open_core(int table, const char* path, uint16_t mode) {
  if (!ValidTable(table)) return Set(5);
  switch (mode) {
    case IC_MODE_INPUT: log_printf(4, "Opening path %s for input only\n", path); break;
    case IC_MODE_OUTPUT: log_printf(4, "Opening path %s for output only\n", path); break;
    case IC_MODE_IO: log_printf(4, "Opening path %s for input output\n", path); break;
    case IC_MODE_EXCLUSIVE: log_printf(4, "Opening path %s for exclusive\n", path); break;
    default: log_printf(4, "Opening path %s: Mode not known\n", path); break;
  }
  // A table has one mode at a time. Asking for the current one costs no server call; another one
  // closes the old handle first.
  if (fo_status[table] != 0) {
    if (fo_status[table] == mode) {
      log_printf(4, "Already in mode\n");
      return Set(0);
    }
    log_printf(1, "File %s open mode reset. old=0x%lx, new=0x%lx\n", path,
               static_cast<unsigned long>(fo_status[table]), static_cast<unsigned long>(mode));
    Close_db(table);
  }
  // The open works on an int copy, and g_handle takes the new value only on success.
  int handle = g_handle[table];
  int r = Ops().open_indexed(path, mode, &ic_init[table], &handle);
  if (r < 0) log_printf(3, "Open info. %s\n", ic_errmsg(r & 0x7FFF));
  if (r <= 0) {
    fo_status[table] = mode;
    g_handle[table] = static_cast<uint16_t>(handle);
  } else {
    fo_status[table] = 0;
    add_gerror(G_DBERR, r, "Unable to open \"%s\" for %s because ", path, ModeName(mode));
  }
  return Set(r);
}

// Unlike ic_open_core it asks for the open even if the table is already open in that mode, and it
// adds no error entry of its own on failure.
int ic_open_raw(int table, uint16_t mode) {
  if (!ValidTable(table)) return Set(5);
  std::string path = TablePathCut(std::string(dir_prefix) + ic_table_name(table));
  log_printf(4, "Opening raw path %s\n", path.c_str());
  int handle = g_handle[table];
  int r = Ops().open_indexed(path.c_str(), mode, &ic_init[table], &handle);
  if (r <= 0) {
    g_handle[table] = static_cast<uint16_t>(handle);
    // The mode is not recorded; mark the table open so that Close_db ends it.
    fo_status[table] = fo_status[table] != 0 ? fo_status[table] : mode;
  }
  // Close_db stores its own status, so Set(r) has to follow it to leave the failure of the open in
  // ic_errno.
  if (r > 0) Close_db(table);
  return Set(r);
}

// ---------------------------------------------------------------------------
// Records.

namespace {

// Opens a closed table input-output; its status.
int LazyOpen(int table) {
  // A table open in any mode is left as it is, so callers still have to test whether that mode
  // suits them.
  if (fo_status[table] != 0) return 0;
  return ic_open_table(table, IC_MODE_IO);
}

// The failure report of a record operation: ic_perror, then the keys.
#define IC_REPORT_FAILURE(level, table, format)                     \
  do {                                                              \
    ic_perror(level, format, dbproc_name(), ic_table_name(table)); \
    ic_dump_keys(table);                                            \
  } while (0)

}  // namespace

int iread_rec(int table, int key, int mode) {
  if (!ValidTable(table) || !ValidKey(table, key)) return Set(5);
  int r = LazyOpen(table);
  if (r > 0) return Set(r);
  // A table already open without read access is refused with 5 and not reopened, whereas
  // iwrite_rec does reopen for writing.
  if ((fo_status[table] & IC_READABLE) == 0) return Set(5);
  if (g_convert) ic_key_to_net(table, key);
  // Only IC_LOCKED is tried again. A limit of 3, for example, would mean three reads with two
  // pauses between them, about two seconds at the default wait.
  for (int attempt = 1;; ++attempt) {
    // The length handed in and out is a copy: a short answer must not shrink
    // the table's record length.
    int length = RecLen(table);
    r = Ops().read_key(g_handle[table], key, KeyArea(table, key), KeyLen(table, key),
                       record_ptr[table], &length, Bare(mode));
    if (r != IC_LOCKED || attempt >= IC_LOCK_TRIES) break;
    ic_lock_pause();
    log_printf(1, "Record was locked\n");
  }
  // Must be set before the report below, because WithCause takes the cause from ic_errno.
  ic_errno = r;
  if (g_convert) {
    // After success the buffer holds a whole record in network order. After a failure only the key
    // was converted, so only the key goes through its conversion again.
    if (r <= 0) {
      ic_rec_to_host(table);
    } else {
      ic_key_to_net(table, key);
    }
  }
  if (r > 0 && (mode & IC_REPORT)) IC_REPORT_FAILURE(0, table, "%s: iread_rec(%s) failed reading record\n");
  return Set(r);
}

int istart_file(int table, int key, int mode) {
  if (!ValidTable(table) || !ValidKey(table, key)) return Set(5);
  int r = LazyOpen(table);
  if (r > 0) return Set(r);
  static const char* const kStartText[] = {"equal:\n", "greater or equal:\n", "greater:\n",
                                           "less or equal:\n", "less:\n", "at the beginning:\n",
                                           "at the end:\n"};
  int start_mode = Bare(mode);
  const bool verbose = (mode & IC_REPORT) && log_level > 2;
  if (verbose) {
    log_printf(2, "\n%s: %s - starting on key #%d ", dbproc_name(), ic_table_name(table), key);
    // Modes 1 to 7 index the texts from 0, so 1 prints "equal" and 7 "at the end". Another mode
    // prints no text but is still passed on.
    if (start_mode >= 1 && start_mode <= 7) log_printf(2, "%s", kStartText[start_mode - 1]);
    ic_dump_keys(table);
  }
  if (g_convert) ic_key_to_net(table, key);
  r = Ops().start(g_handle[table], start_mode, key, KeyArea(table, key), KeyLen(table, key));
  // A start brings back no record, so the key is passed through the conversion again whatever the
  // outcome.
  if (g_convert) ic_key_to_net(table, key);
  ic_errno = r;
  if (verbose) {
    log_printf(2, "%s: istart_file(%s) [ic_errno=%ld]\n", dbproc_name(), ic_table_name(table),
               static_cast<long>(r));
  }
  if (r > 0 && (mode & IC_REPORT)) IC_REPORT_FAILURE(0, table, "%s: istart_file(%s) failed starting record\n");
  return Set(r);
}

namespace {

// Steps from the current position of the handle, so a closed table is refused with 5 instead of
// being opened: its fo_status of 0 has no readable bit.
int ReadStep(int table, int mode, bool next) {
  if (!ValidTable(table)) return Set(5);
  if ((fo_status[table] & IC_READABLE) == 0) return Set(5);
  const char* name = next ? "iread_next" : "iread_prev";
  int r = 0;
  for (int attempt = 1;; ++attempt) {
    // Set afresh for each try, since the call may change it.
    int length = RecLen(table);
    r = next ? Ops().read_next(g_handle[table], record_ptr[table], &length, Bare(mode))
             : Ops().read_prev(g_handle[table], record_ptr[table], &length, Bare(mode));
    ic_errno = r;
    log_printf(5, "%s: %s(%s) [ic_errno=%ld]\n", dbproc_name(), name, ic_table_name(table),
               static_cast<long>(r));
    if (r > 0 && (mode & IC_REPORT)) {
      ic_perror(0, next ? "%s: iread_next(%s) failed\n" : "%s: iread_prev(%s) failed\n",
                dbproc_name(), ic_table_name(table));
    }
    if (r != IC_LOCKED || attempt >= IC_LOCK_TRIES) break;
    ic_lock_pause();
    log_printf(1, "Record was locked\n");
  }
  if (r <= 0 && g_convert) ic_rec_to_host(table);
  return Set(r);
}

}  // namespace

int iread_next(int table, int mode) { return ReadStep(table, mode, true); }
int iread_prev(int table, int mode) { return ReadStep(table, mode, false); }

int iwrite_rec(int table, int mode) {
  if (!ValidTable(table)) return Set(5);
  int r = LazyOpen(table);
  if (r > 0) return Set(r);
  // A table open without write access is closed and opened again input-output, and it stays in
  // that mode after the write.
  if ((fo_status[table] & IC_WRITABLE) == 0) {
    Close_db(table);
    r = ic_open_table(table, IC_MODE_IO);
    if (r > 0) return Set(r);
  }
  // Conversion to network order also pads text fields, whatever the host.
  ic_rec_to_net(table);
  r = Ops().write(g_handle[table], record_ptr[table], RecLen(table), Bare(mode));
  if (g_convert) ic_rec_to_host(table);
  ic_errno = r;
  if (r > 0 && (mode & IC_REPORT)) IC_REPORT_FAILURE(0, table, "%s: iwrite_rec(%s) failed writing record \n");
  return Set(r);
}

int irewrite_rec(int table, int mode) {
  if (!ValidTable(table)) return Set(5);
  ic_rec_to_net(table);
  int r = Ops().rewrite(g_handle[table], record_ptr[table], RecLen(table), Bare(mode));
  if (g_convert) ic_rec_to_host(table);
  ic_errno = r;
  // Reported whatever mode says; here IC_REPORT is merely removed before the call.
  if (r > 0) IC_REPORT_FAILURE(0, table, "%s: irewrite_rec(%s) failed updating record\n");
  return Set(r);
}

int idelete_rec(int table, int mode) {
  if (!ValidTable(table)) return Set(5);
  int r = LazyOpen(table);
  if (r > 0) return Set(r);
  if (g_convert) ic_rec_to_net(table);
  // The record is identified by key 0 alone, so only that part of the buffer has to be filled in.
  r = Ops().del(g_handle[table], KeyArea(table, 0), KeyLen(table, 0));
  if (g_convert) ic_rec_to_host(table);
  ic_errno = r;
  if (r > 0 && (mode & IC_REPORT)) IC_REPORT_FAILURE(1, table, "%s: idelete_rec(%s) failed deleting record\n");
  return Set(r);
}

int iunlock_rec(int table) {
  if (table < 1 || table > IC_TABLE_COUNT || fo_status[table] == 0) return Set(5);
  return Set(Ops().unlock(g_handle[table]));
}

int ic_flush(int table) {
  if (table < 1 || table > IC_TABLE_COUNT) return Set(0);
  // A closed table and one open for input only have nothing to write out, and both count as
  // success.
  if (fo_status[table] == 0 || fo_status[table] == IC_MODE_INPUT) return Set(0);
  return Set(Ops().update(g_handle[table]));
}

int ic_flush_all(void) {
  int r = 0;
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    if (fo_status[t] != 0) r = ic_flush(t);
  }
  return r;
}

// Keeps the buffer as it stands, in host order, until ic_restore_rec takes it back or another save
// replaces it.
int ic_save_rec(int table) {
  if (!ValidTable(table)) return Set(5);
  g_saved.assign(record_ptr[table], record_ptr[table] + RecLen(table));
  g_saved_table = table;
  return 0;
}

// Works once per save and only for the table saved last; otherwise it gives 5. The copy mainly
// brings back the key: the final read by key 0 then fetches the record as it is stored now, and
// its status is the result.
int ic_restore_rec(int table) {
  if (!ValidTable(table) || g_saved_table != table || g_saved.empty()) return Set(5);
  memcpy(record_ptr[table], g_saved.data(), g_saved.size());
  g_saved.clear();
  g_saved.shrink_to_fit();
  g_saved_table = 0;
  return iread_rec(table, 0, 0);
}

// ---------------------------------------------------------------------------
// Status texts.

int ic_get_errno(void) { return ic_errno; }

// The text lies in one shared buffer that the next call overwrites, so it must be used or copied
// before then. It is empty when the implementation supplies none.
const char* ic_errmsg(int status) {
  g_errtext[0] = '\0';
  Ops().errmsg(status, g_errtext);
  return g_errtext;
}

const char* ic_errno_text(void) {
  static char text[256];
  text[0] = '\0';
  // The unsigned cast sends negative statuses above 511 as well, so one test accepts exactly 0 to
  // 511.
  if (static_cast<uint32_t>(ic_errno) > 511) return text;
  int status = ic_errno;
  snprintf(text, sizeof text, "(%ld) %s", static_cast<long>(status), ic_errmsg(status));
  return text;
}

int ic_print_error(FILE* stream) {
  if (stream == nullptr || static_cast<uint32_t>(ic_errno) > 511) return -1;
  int status = ic_errno;
  fprintf(stream, "(%ld) %s\n", static_cast<long>(status), ic_errmsg(status));
  return 0;
}

namespace {

// The message with " because (%ld) %s " appended, a final newline moved after it.
ZQ_PRINTF(1, 0) std::string WithCause(const char* format, va_list args) {
  char message[1024];
  vsnprintf(message, sizeof message, format, args);
  size_t n = strlen(message);
  bool newline = n > 0 && message[n - 1] == '\n';
  // The newline is removed so that the cause lands on the same line: "x failed\n" with status 100
  // becomes "x failed because (100) ", the status text, a space and the newline. A message over
  // 1023 characters is cut and loses its newline.
  if (newline) message[n - 1] = '\0';
  int status = ic_errno;
  char tail[256];
  snprintf(tail, sizeof tail, " because (%ld) %s ", static_cast<long>(status & 0x7FFF),
           ic_errmsg(status & 0x7FFF));
  std::string out = std::string(message) + tail;
  if (newline) out += '\n';
  return out;
}

}  // namespace

void ic_perror(int level, const char* format, ...) {
  // Compares with the log level taken when the catalog opened, so a later change of log_level does
  // not affect this test.
  if (level != 0 && level > g_report_level) return;
  va_list args;
  va_start(args, format);
  std::string text = WithCause(format, args);
  va_end(args);
  log_printf(level, "%s", text.c_str());
}

// Writes to stderr instead of the log and has no level to hold it back. It also sets ICROOT from
// dir_prefix before the text is built.
void ic_warn(const char* format, ...) {
  ic_set_icroot(dir_prefix);
  va_list args;
  va_start(args, format);
  std::string text = WithCause(format, args);
  va_end(args);
  fputs(text.c_str(), stderr);
}
