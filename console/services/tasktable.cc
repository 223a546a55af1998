// Readers of the job runner's task table "current_task.tbl": one line per
// running job, fields separated by tabs (process id, client name, job number,
// catalog path of the job, a number, the start time as text, a state
// character).
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/services/catnames.h"
#include "console/services/catsvc_internal.h"
#include "console/services/other.h"
#include "runtime/dirglobals.h"
#include "runtime/line_records.h"
#include "runtime/strings.h"

namespace {

// Opens the task table of the lists directory (never creating it) and hands
// the fields of the first line of at least 6 fields whose third field is the
// job number to `found`, while the table is still open. True when a line
// was found.
bool VisitTaskLine(uint32_t job_no, const std::function<void(const std::vector<std::string>&)>& found) {
  if (g_listdir == nullptr) return false;
  const std::string path = std::string(g_listdir) + "/current_task.tbl";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (dba_open(path.c_str()) != 0) return false;
  char job[16];
  snprintf(job, sizeof job, "%u", job_no);
  bool hit = false;
  for (DbaRecord* r = dba_first(); r != nullptr; r = dba_next()) {
    std::vector<std::string> fields = catsvc::TabFields(r->text, static_cast<size_t>(r->length > 0 ? r->length : 0));
    if (fields.size() < 6 || fields[2] != job) continue;
    found(fields);
    hit = true;
    break;
  }
  dba_close();
  return hit;
}

}  // namespace

int DeleteTaskTableEntry(uint32_t job_no) {
  bool removed = false;
  VisitTaskLine(job_no, [&](const std::vector<std::string>& fields) {
    // The key ends with the field's tab, so that pid 12 never matches 123.
    removed = dba_delete((fields[0] + "\t").c_str()) == 0;
  });
  return removed ? 1 : 0;
}

int GetTaskCatalogPath(uint32_t task, char* out, int size) {
  return VisitTaskLine(task,
                       [&](const std::vector<std::string>& fields) {
                         if (out != nullptr && size >= 1) StrNCopy(out, fields[3].c_str(), size - 1);
                       })
             ? 1
             : 0;
}
