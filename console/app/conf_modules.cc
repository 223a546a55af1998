// The "conf.modules" file of the driver loader: the loaded network and SCSI
// drivers and their options, for the installed system (see
// driver_loader.h).
//
//   alias eth0 eepro100
//   alias tr0 tr
//   alias scsi_hostadapter aic7xxx
//   alias scsi_hostadapter1 BusLogic
//   options eepro100 debug=1
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "console/app/console_log.h"
#include "console/app/driver_loader.h"
#include "console/app/text_lines.h"
#include "runtime/fd.h"

namespace {

// Converts between the list of loaded drivers and the text of conf.modules. Parse turns a line
// into a ConfLine, which read_conf_modules uses to add entries to a list and mark_conf_modules
// uses to flag entries whose lines the file already has. write_conf_modules goes the other way
// and, when appending, leaves out the flagged lines. Marking therefore has to come before an
// appending write, on the same list.
constexpr size_t kPathMax = 254;
constexpr size_t kLineMax = 253;

// "<dir>/conf.modules", or "" when the path is too long.
std::string ConfPath(const char* dir) {
  // The file name adds 13 characters, so a directory of up to 241 characters fits. A null
  // directory gives "/conf.modules".
  std::string path = std::string(dir != nullptr ? dir : "") + "/conf.modules";
  return path.size() > kPathMax ? std::string() : path;
}

// One line of the file: at most kLineMax characters kept.
bool ReadLine(FILE* in, std::string* line) { return ReadBoundedLine(in, kLineMax, line); }

// The first word of the text after `skip` characters.
std::string WordAfter(const std::string& line, size_t skip) {
  // The bounds check matters because substr throws when the start lies beyond the end of the line.
  // A line that ends early gives an empty word, which Parse turns into kNone.
  std::istringstream in(skip < line.size() ? line.substr(skip) : std::string());
  std::string word;
  in >> word;
  return word;
}

bool IsNetwork(const LoadedModule& m) { return m.type == DRIVER_NET && m.minor == DRIVER_MINOR_ETHERNET; }

// What one line of the file says.
struct ConfLine {
  enum Kind { kNone, kEth, kScsi, kOptions } kind = kNone;
  std::string module;
  std::string rest;  // options: the text after the module name
};

ConfLine Parse(const std::string& line) {
  ConfLine parsed;
  // rfind with position 0 matches only at the start of the line, so it serves as a prefix test.
  if (line.rfind("alias ", 0) == 0) {
    const std::string alias = WordAfter(line, 6);
    const size_t at = line.find(alias, 6);
    if (alias.rfind("eth", 0) == 0 && alias.size() >= 4) {
      // In "alias eth0 eepro100" the "eth" is at 6, so the search starts at 10 and finds
      // "eepro100".
      parsed.kind = ConfLine::kEth;
      // The module name follows the one-digit interface number.
      parsed.module = WordAfter(line, line.find("eth", 6) + 4);
    } else if (alias.rfind("scsi_hostadapter", 0) == 0) {
      parsed.kind = ConfLine::kScsi;
      // Skips the whole alias, numbered or not: in "alias scsi_hostadapter1 BusLogic" it is 17
      // characters from 6, so the search starts at 23.
      parsed.module = WordAfter(line, at + alias.size());
    }
  } else if (line.rfind("options ", 0) == 0) {
    parsed.kind = ConfLine::kOptions;
    parsed.module = WordAfter(line, 8);
    // For "options eepro100 debug=1" this is 8 + 8 = 16, and the rest starts at 17 with "debug=1".
    size_t at = line.find(parsed.module, 8) + parsed.module.size();
    size_t rest = line.find_first_not_of(" \t", at);
    if (rest != std::string::npos) parsed.rest = line.substr(rest);
  }
  // A line without a module name is dropped whatever its keyword, so callers can rely on a name
  // for the other kinds.
  if (parsed.module.empty()) parsed.kind = ConfLine::kNone;
  return parsed;
}

// Gives the first entry of that name, or null. The pointer leads into the list itself, so changes
// through it stay.
LoadedModule* Named(LoadedModuleList* loaded, const std::string& name) {
  for (LoadedModule& m : *loaded)
    if (m.name == name) return &m;
  return nullptr;
}

}  // namespace

int write_conf_modules(const char* dir, const LoadedModuleList& loaded, int append) {
  const std::string path = ConfPath(dir);
  if (path.empty()) {
    console_log(0, "%s: path too long for conf.modules\n", dir);
    return -1;
  }
  // Opening with "w" would empty the old file, so it is first moved to "conf.modules.orig".
  // Appending keeps it in place.
  if (!append && access(path.c_str(), F_OK) == 0) {
    console_log(2, "backing up old conf.modules\n");
    rename(path.c_str(), (path + ".orig").c_str());
  }
  FilePtr out = OpenFileStream(path.c_str(), append ? "a" : "w");
  if (out == nullptr) {
    console_log_errno("cannot open module config file");
    return -1;
  }
  int eth = 0, tr = 0, scsi = 0;
  for (const LoadedModule& m : loaded) {
    // The flags count only when appending; a rewritten file starts empty and needs every line
    // again.
    const bool alias_present = append && (m.flags & LOADED_ALIAS_PRESENT);
    const bool options_present = append && (m.flags & LOADED_OPTIONS_PRESENT);
    if (m.type == DRIVER_NET && m.minor == DRIVER_MINOR_ETHERNET) {
      if (!alias_present) fprintf(out.get(), "alias eth%d %s\n", eth, m.name.c_str());
      // The number advances even when the alias is left out, so it follows the position in the
      // list: with the first Ethernet driver already in the file, the second still becomes eth1.
      ++eth;
    } else if (m.type == DRIVER_NET && m.minor == DRIVER_MINOR_TR) {
      if (!alias_present) fprintf(out.get(), "alias tr%d %s\n", tr, m.name.c_str());
      ++tr;
    } else if (m.type == DRIVER_SCSI) {
      if (!alias_present) {
        if (scsi == 0)
          fprintf(out.get(), "alias scsi_hostadapter %s\n", m.name.c_str());
        else
          fprintf(out.get(), "alias scsi_hostadapter%d %s\n", scsi, m.name.c_str());
      }
      ++scsi;
    }
    // The first two arguments are the insmod program and the module's path, as read_conf_modules
    // builds them; options begin at index 2.
    if (m.args.size() > 2 && !options_present) {
      fprintf(out.get(), "options %s", m.name.c_str());
      for (size_t i = 2; i < m.args.size(); ++i) fprintf(out.get(), " %s", m.args[i].c_str());
      fputc('\n', out.get());
    }
  }
  // Buffered text may reach the file only at the close, so a full disk can show up here. The
  // release keeps the FilePtr from closing the stream a second time.
  if (fclose(out.release()) != 0) {
    console_log_errno(path.c_str());
    return -1;
  }
  return 0;
}

// Adds to the list without clearing it; alias lines add an entry even when the name is already
// there. Returns -1 with the list untouched when the path is too long or the file does not open.
int read_conf_modules(const char* dir, LoadedModuleList* loaded) {
  const std::string path = ConfPath(dir);
  FilePtr in(path.empty() ? nullptr : fopen(path.c_str(), "r"));
  if (in == nullptr) return -1;
  for (std::string line; ReadLine(in.get(), &line);) {
    ConfLine parsed = Parse(line);
    switch (parsed.kind) {
      case ConfLine::kEth:
        loaded->push_back(LoadedModule{parsed.module, DRIVER_NET, DRIVER_MINOR_ETHERNET, {}, 0});
        break;
      case ConfLine::kScsi:
        loaded->push_back(LoadedModule{parsed.module, DRIVER_SCSI, DRIVER_MINOR_NONE, {}, 0});
        break;
      case ConfLine::kOptions: {
        LoadedModule* m = Named(loaded, parsed.module);
        // Options without an earlier entry get one of type DRIVER_OTHER, for which
        // write_conf_modules writes an options line but no alias.
        if (m == nullptr) {
          loaded->push_back(LoadedModule{parsed.module, DRIVER_OTHER, DRIVER_MINOR_NONE, {}, 0});
          m = &loaded->back();
        }
        // Replaces the arguments, so of several options lines for one module the last one counts.
        m->args = {std::string(g_module_tool_dir) + "/insmod",
                   std::string(g_module_dir) + "/" + parsed.module + ".o"};
        std::istringstream words(parsed.rest);
        for (std::string w; words >> w;) m->args.push_back(w);
        break;
      }
      case ConfLine::kNone:
        break;
    }
  }
  return 0;
}

int mark_conf_modules(const char* dir, LoadedModuleList* loaded) {
  const std::string path = ConfPath(dir);
  FilePtr in(path.empty() ? nullptr : fopen(path.c_str(), "r"));
  if (in == nullptr) {
    console_log(1, "failed to open %s for module information\n", dir);
    return -1;
  }
  for (std::string line; ReadLine(in.get(), &line);) {
    ConfLine parsed = Parse(line);
    if (parsed.kind == ConfLine::kEth || parsed.kind == ConfLine::kScsi) {
      for (LoadedModule& m : *loaded) {
        bool kind = parsed.kind == ConfLine::kEth ? IsNetwork(m) : m.type == DRIVER_SCSI;
        // Each alias line accounts for one entry: with two cards on the same driver, the first
        // line flags the first entry and the second line, finding that flag, moves on to the next.
        if (kind && m.name == parsed.module && !(m.flags & LOADED_ALIAS_PRESENT)) {
          m.flags |= LOADED_ALIAS_PRESENT;
          break;
        }
      }
    } else if (parsed.kind == ConfLine::kOptions) {
      if (LoadedModule* m = Named(loaded, parsed.module); m != nullptr) m->flags |= LOADED_OPTIONS_PRESENT;
    }
  }
  return 0;
}
