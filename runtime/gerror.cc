// Gerror: classed lists of user-facing error messages.
#include "runtime/gerror.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/ini.h"
#include "runtime/logger.h"

namespace {

// Collects formatted error messages in one list per class, so that callers can later fetch, join,
// log or clear them. add_gerror formats the message, has FinishText add a prefix and an
// explanation chosen by class, and appends a heap record to the class's list. One global state
// holds the lists, the message file path, the current context and the registered classes. Calling
// init_gerror first is needed just to name a message file: the other entry points that use the
// lists set them up on demand through Ready, with /dev/null as the path.
constexpr int kMessageSize = 256;  // formatted message with its terminator
constexpr int kTextSize = 512;     // finished text with its terminator

// initialised turns true once the lists for all classes exist. exit_handler outlives free_gerror,
// so a later init does not register the handler twice.
struct GerrorState {
  char* path = nullptr;  // the message file (heap)
  APLIST lists[GERROR_CLASSES] = {};
  int context = 0;
  int last_class = -1;  // class last added to; -1: none
  bool initialised = false;
  bool exit_handler = false;
  GerrorClass classes[GERROR_MAX_REGISTERED] = {};
  int class_count = 0;
};

GerrorState g_gerror;

bool ValidClass(int gclass) { return gclass >= 0 && gclass < GERROR_CLASSES; }

// Initialises the lists on first use; false when they cannot be made.
bool Ready() { return g_gerror.initialised || init_gerror(nullptr) == 0; }

void DestroyLists() {
  for (APLIST& list : g_gerror.lists) {
    DestroyAP(list);
    // Cleared because init_gerror and free_gerror may both come here again, and a stale pointer
    // would be destroyed twice.
    list = nullptr;
  }
}

// The explanatory text of `number` from the message file: the key named by
// the decimal number in `section`, "Unknown" when the file, section or key
// is missing.
std::string LookupText(const char* section, int number) {
  // Room for the longest int, "-2147483648", which takes 12 bytes with its terminator.
  char key[16];
  snprintf(key, sizeof key, "%d", number);
  char value[kTextSize] = "";
  // /dev/null reads as an empty file, so without a message file the lookup yields "Unknown".
  const char* path = g_gerror.path != nullptr ? g_gerror.path : "/dev/null";
  ini_get_string(section, key, "Unknown", value, sizeof value, path);
  return value;
}

const GerrorClass* FindClass(int gclass) {
  // The first matching row wins, so registering a class again does not override its earlier row.
  for (int i = 0; i < g_gerror.class_count; ++i)
    if (g_gerror.classes[i].gclass == gclass) return &g_gerror.classes[i];
  return nullptr;
}

// Builds the finished text of a message by its class.
void FinishText(int gclass, int number, const char* msg, char* text) {
  // Each branch writes at most kTextSize bytes, so a long message loses its tail, which is where
  // some classes put the explanation.
  switch (gclass) {
    case G_SYSERR:
      snprintf(text, kTextSize, "(SYS) %s %s", msg,
               number >= 0 && number <= 254 ? strerror(number) : "Error number is out of bounds");
      break;
    case G_DBERR: {
      const GerrorClass* row = FindClass(gclass);
      if (row == nullptr) {
        snprintf(text, kTextSize, "Unknown error class: %d %s", gclass, msg);
      } else if (number < row->highest) {
        const char* why = row->text_proc != nullptr ? row->text_proc(number) : nullptr;
        snprintf(text, kTextSize, "%s%s %s", row->prefix, msg, why != nullptr ? why : "");
      } else {
        snprintf(text, kTextSize, "%s%s : Error %d is out of range (Max is %d)", row->prefix, msg,
                 number, row->highest);
      }
      break;
    }
    // Number 1 shows the message alone. Others up to 13 put the "General" text before it, so 13 is
    // looked up while 14 is printed as "ZQ Error 14".
    case G_ZQERR:
      if (number == 1)
        snprintf(text, kTextSize, "%s", msg);
      else if (number <= 13)
        snprintf(text, kTextSize, "(ZQ) %s %s", LookupText("General", number).c_str(), msg);
      else
        snprintf(text, kTextSize, "(ZQ) %s ZQ Error %d", msg, number);
      break;
    case G_NETERR:
      snprintf(text, kTextSize, "(NET) %s %s", msg,
               number <= 1 ? LookupText("Network", number).c_str() : strerror(number));
      break;
    case G_TEXT:
      snprintf(text, kTextSize, "%s", msg);
      break;
    default:  // G_NETWORK
      snprintf(text, kTextSize, "(NETWORK) %s %s", msg, net_error_text(number));
      break;
  }
}

}  // namespace

int init_gerror(const char* path) {
  // Copied before anything is released, so a failed strdup leaves the old state whole and path may
  // even be the stored path itself.
  char* copy = strdup(path != nullptr ? path : "/dev/null");
  if (copy == nullptr) return -1;
  DestroyLists();
  free(g_gerror.path);
  g_gerror.path = copy;
  // Stays false while the lists are rebuilt. If one cannot be made, the next call through Ready
  // tries again, then with /dev/null as the path. Registered classes are kept.
  g_gerror.initialised = false;
  g_gerror.last_class = -1;
  for (APLIST& list : g_gerror.lists) {
    // The lists are created with free_gerror_rec as their release function, so an appended record
    // belongs to its list.
    list = CreateAP(GERROR_MAX_MESSAGES + 1, free_gerror_rec);
    if (list == nullptr) {
      DestroyLists();
      return -1;
    }
  }
  g_gerror.context = 0;
  g_gerror.initialised = true;
  if (!g_gerror.exit_handler) g_gerror.exit_handler = atexit(free_gerror) == 0;
  return 0;
}

// Returns 0 on every path, so the result does not tell whether the message was stored.
int add_gerror(int gclass, int number, const char* format, ...) {
  if (!ValidClass(gclass) || !Ready()) return 0;
  GerrorRec* rec = static_cast<GerrorRec*>(calloc(1, sizeof(GerrorRec)));
  if (rec == nullptr) return 0;
  rec->gclass = gclass;
  rec->number = number;
  rec->context = g_gerror.context;
  g_gerror.last_class = gclass;

  char msg[kMessageSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // Keeps at most 255 characters of the formatted message; a formatting error leaves it empty.
    if (vsnprintf(msg, sizeof msg, format, args) < 0) msg[0] = '\0';
    va_end(args);
  }
  char text[kTextSize] = "";
  FinishText(gclass, number, msg, text);
  log_printf(4, "add_gerror: %s\n", text);
  rec->text = strdup(text);
  if (rec->text == nullptr) {
    free(rec);
    return 0;
  }
  // A reference, because AppendAP gets the address of the list pointer and must work on the one in
  // g_gerror, not on a local copy.
  APLIST& list = g_gerror.lists[gclass];
  int count = CountAP(list);
  if (count >= GERROR_MAX_MESSAGES) {
    log_printf(1, "add_gerror: WARNING - number of messages %d exceeds %d\n", count,
               GERROR_MAX_MESSAGES);
    log_printf(1, "Last message was \"%s\"\n", text);
    // A full list is emptied rather than shifted: the older messages of this class go and the new
    // one becomes its first. Other classes are untouched.
    clear_gerror(gclass);
  }
  // A record that could not be appended still belongs to this function.
  if (AppendAP(&list, rec) != 0) free_gerror_rec(rec);
  return 0;
}

void clear_gerror(int gclass) {
  if (!ValidClass(gclass) || !Ready()) return;
  TruncateAP(g_gerror.lists[gclass], 0);
}

void clear_all_gerror(void) {
  for (int c = 0; c < GERROR_CLASSES; ++c) clear_gerror(c);
}

char* cat_gerror(int gclass) {
  if (!Ready()) return nullptr;
  int first = gclass, last = gclass;
  if (gclass == GERROR_ALL) {
    first = 0;
    last = GERROR_CLASSES - 1;
  } else if (!ValidClass(gclass)) {
    return nullptr;
  }
  std::string all;
  // Goes by class number, then by order of arrival, not by time across classes. Messages "a" and
  // "b" give "a\nb\n", with a newline after the last one too.
  for (int c = first; c <= last; ++c) {
    APLIST list = g_gerror.lists[c];
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
      all += static_cast<GerrorRec*>(list[i])->text;
      all += '\n';
    }
  }
  if (all.empty()) return nullptr;
  // The caller frees the result; null stands for no messages as well as for a bad class.
  return strdup(all.c_str());
}

const char* last_gerror(void) {
  if (!Ready() || !ValidClass(g_gerror.last_class)) return nullptr;
  APLIST list = g_gerror.lists[g_gerror.last_class];
  // The class last added to may have been cleared since, hence the count check. The text returned
  // belongs to its record and is gone once that class is cleared, also when a full list is
  // emptied.
  int count = CountAP(list);
  return count > 0 ? static_cast<GerrorRec*>(list[count - 1])->text : nullptr;
}

APLIST get_gerror_list(int gclass) {
  if (!ValidClass(gclass) || !Ready()) return nullptr;
  // This is the live list, not a copy: the caller must not free it, and later adds or clears
  // change it.
  return g_gerror.lists[gclass];
}

void dump_gerror(int gclass, int level) {
  if (!Ready()) return;
  log_printf(0, "===== Gerror: %d =====\n", level);
  if (ValidClass(gclass)) {
    APLIST list = g_gerror.lists[gclass];
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
      const GerrorRec* rec = static_cast<GerrorRec*>(list[i]);
      // context is both filter and log level: at level 3 a record with context 2 is logged at
      // level 2, while one with context 4 is skipped.
      if (rec->context <= level) log_printf(rec->context, "%s\n", rec->text);
    }
  }
  log_printf(0, "===== Gerror end =====\n");
}

int set_gerror_context(int word) {
  // Must come first: init_gerror sets the context to 0, so a first use after this call would
  // otherwise undo the new value.
  Ready();
  int previous = g_gerror.context;
  g_gerror.context = word;
  return previous;
}

int register_gerror_class(int gclass, int highest, const char* prefix, GerrorTextProc text_proc) {
  Ready();
  if (g_gerror.class_count >= GERROR_MAX_REGISTERED) return -1;
  GerrorClass& row = g_gerror.classes[g_gerror.class_count++];
  row.gclass = gclass;
  row.highest = highest;
  snprintf(row.prefix, sizeof row.prefix, "%s", prefix != nullptr ? prefix : "");
  row.text_proc = text_proc;
  return 0;
}

const char* net_error_text(int number) {
  switch (number) {
    case 0: return "No network error reported";
    case 1: return "Host was not found";
    case 2: return "Please try again";
    case 3: return "Non recoverable error";
    case 4: return "Name valid, no data record found";
    // Reads errno at the time of the call, so nothing that may change it should run in between.
    case -1: return strerror(errno);
    default: return "Unknown error";
  }
}

void free_gerror(void) {
  DestroyLists();
  free(g_gerror.path);
  g_gerror.path = nullptr;
  // Later calls can start over through Ready, but the message file path and the registered classes
  // are lost and must be given again.
  g_gerror.initialised = false;
  g_gerror.last_class = -1;
  g_gerror.class_count = 0;
  memset(g_gerror.classes, 0, sizeof g_gerror.classes);
}

void free_gerror_rec(void* rec) {
  if (rec == nullptr) return;
  // The text is a separate heap block, so it goes before the record that points to it.
  free(static_cast<GerrorRec*>(rec)->text);
  free(rec);
}
