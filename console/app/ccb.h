// The client configuration block (CCB) as the console keeps it: the ini file
// "ccb.ini" of the boot medium, made available once at start-up (from the
// boot CD or the last 2048 bytes of the diskette), the section of the client
// being worked on, the table of every CCB key with its section, type and
// default, and the list of the clients the CCB describes.
//
// The CCB holds the section "iVelmor" (the client list and the global keys)
// and one section per client, named as the client; with one client
// "iVelmor" is the client's section too. Keys are read with the runtime's
// ini functions (runtime/ini.h) from g_ccb_path. Process-wide state,
// single-threaded.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/aplist.h"

// The CCB file ("/mount/usr/zq/zqinit/ccb.ini").
extern const char* g_ccb_path;
// The CCB section of the client being worked on: "iVelmor" for a CCB with
// one client, the client's name otherwise; empty until set.
extern char client_section[256];
// The section of the client list and the global keys.
inline constexpr char kCcbMainSection[] = "iVelmor";
// The diskette whose last 2048 bytes hold the CCB when the boot CD does not.
inline constexpr char kCcbDiskette[] = "/dev/fd0";
// "Kernel" of a boot CD that carries ccb.ini itself.
inline constexpr char kCcbBootCdKernel[] = "ivmKernelBootCD.img";

// ---- The key table ------------------------------------------------------------

enum CcbSection : uint8_t {
  CCB_MAIN,    // "iVelmor"
  CCB_CLIENT,  // client_section
  CCB_BOTH,    // both; read from client_section unless a caller names "iVelmor"
};
enum CcbType : uint8_t { CCB_TEXT, CCB_INT, CCB_BOOL };

// One key of the CCB: where it lives, its type, its default (as text: "0",
// "60", "true", "") and the bytes of the buffer its text is read into (so a
// longer value is cut to size - 1 characters).
struct CcbKey {
  const char* key;
  CcbSection section;
  CcbType type;
  const char* def;
  int size;
};
inline constexpr int kCcbKeyCount = 27;
// Every key the system reads or writes. "ZqServerIp" and "ZqServerIP" are
// two rows of one key (ini keys compare without regard to case).
extern const CcbKey kCcbKeys[kCcbKeyCount];

// The first row of the key (exact spelling), or NULL.
const CcbKey* ccb_key(const char* key);
// The section a key of the table is read from: "iVelmor" for CCB_MAIN keys,
// else client_section. Unknown keys: client_section.
const char* ccb_section_of(const char* key);

// The text of the key, read from its section into `size` bytes (0: the
// table's size, 256 for keys not in the table) with `def` as default (NULL:
// the table's default, "" for keys not in it).
std::string ccb_text(const char* key, int size = 0, const char* def = nullptr);
// The same from a named section.
std::string ccb_text_in(const char* section, const char* key, int size = 0, const char* def = nullptr);
// The integer of the key in its section (default: the table's, else 0).
int ccb_int(const char* key);
// The boolean of the key in its section into *value (the table's default
// when missing or unreadable). 0 when the key was read, -1 when it was
// missing (the default stored).
int ccb_bool(const char* key, bool* value);
// Writes the value so that it reads back unchanged (ini_put_exact). 0 or -1.
int ccb_put_text(const char* section, const char* key, const char* value);
int ccb_put_int(const char* section, const char* key, int value);

// ---- The clients -----------------------------------------------------------------

// The client section names, owned (heap texts); NULL until read_client_names
// made it. ExitConsole destroys it (DestroyClientList).
extern APLIST g_client_list;
// The number of clients last read (zeroed by the start-up).
extern int g_client_count;
// 1 while the server's catalog is open; 1 at start.
extern int g_connected;
// Successful client configurations in this run.
extern int g_config_runs;
// 1 once the automated-backup countdown was offered or a configuration
// failed: the countdown is offered at most once per run.
extern int g_auto_backup_considered;

// Makes the CCB available as g_ccb_path: client_section becomes "iVelmor";
// when "Kernel" of that section is "ivmKernelBootCD.img" the file is the
// boot CD's: 0. Otherwise the CCB is copied from the last 2048 bytes of
// /dev/fd0 (read_ccb): -1 when that gives -1 (medium missing or too small;
// logged "Can't read CCB!"), else its result plus 1.
int load_ccb(void);

// Reads "ClientNames" of "iVelmor" (at most 1023 characters; one trailing ","
// dropped; split at "," honouring double quotes) into a new g_client_list,
// replacing an old one, without duplicates (exact comparison). Empty names
// and names longer than 255 characters (too long for a section name) are
// left out and logged. Returns the number of clients (also g_client_count);
// 0 when the key is missing or empty.
int read_client_names(void);
// Destroys g_client_list (when it exists) and sets it to NULL.
void DestroyClientList(void);
