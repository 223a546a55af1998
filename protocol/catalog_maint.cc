// The catalog client's bulk load, table-file helpers and the maintenance
// runners of a local catalog (see catalog_client.h).
//
// The runners execute the catalog utilities by absolute path with an
// argument vector (never through a shell) and send their output to a
// temporary file without a name, which is copied into the log and dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_dump.h"
#include "protocol/catalog_tables.h"
#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "runtime/gerror.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/tempfile.h"

namespace {

// The three parts are joined as they stand, so dir_prefix has to end with its own slash and ext
// has to bring its own dot.
std::string TablePath(int table, const char* ext) {
  return std::string(dir_prefix) + ic_table_name(table) + ext;
}

// Value2 is the record length that ibuild_rec also reads by. To it come 4 bytes per part and 2
// more: a 184-byte record with a Part_count of 3 counts as 184 + 12 + 2 = 198 bytes.
int BytesPerRecord(int table) {
  return ic_init[table].Value2 + 4 * ic_init[table].Part_count + 2;
}

// The directory of the catalog utilities: ZQ_DBBIN when set, else the
// configured one; "" when neither is an absolute path.
std::string UtilityDir() {
  const char* env = getenv("ZQ_DBBIN");
  // An empty ZQ_DBBIN counts as unset. A relative one does not fall back to bin_prefix: it is
  // taken here and then turned into "" by the next check.
  std::string dir = env != nullptr && env[0] != '\0' ? env : bin_prefix;
  if (dir.empty() || dir[0] != '/') return "";
  // Callers append the bare utility name, so "/opt/db" must become "/opt/db/" to give
  // "/opt/db/iccheck".
  if (dir.back() != '/') dir += '/';
  return dir;
}

// Runs the utility with the arguments, output appended to out_fd. The exit
// code (WaitStatusCode), or -1 when it could not be run.
int RunUtility(const std::vector<std::string>& argv, int out_fd) {
  std::vector<char*> args;
  // The pointers refer into argv's own strings, so argv must stay unchanged until the child has
  // been run.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  static char path_env[] = "PATH=/usr/bin:/bin";
  std::string icroot = std::string("ICROOT=") + dir_prefix;
  // The child is handed just these two variables, not the caller's environment. icroot has to
  // outlive the Run call because env points into it.
  char* env[] = {path_env, icroot.data(), nullptr};
  childrun::Output out;
  out.fd = out_fd;
  int status = childrun::Run(args[0], args.data(), env, out, out_fd);
  if (status == -1) {
    log_printf(0, "RunUtility: cannot run %s: %s\n", args[0], strerror(errno));
    return -1;
  }
  return WaitStatusCode(status);
}

// For log lines only: arguments are not quoted, so one containing a blank can't be told from two.
std::string Joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// Runs argv with its output in a temporary file (of this process alone,
// without a name in /tmp) that is logged and dropped.
int RunLogged(const std::vector<std::string>& argv, const char* stem) {
  TempFile out(nullptr, stem, TempFile::Reach::kDescriptor);
  if (!out) {
    log_printf(0, "RunLogged: no output file /tmp/%sXXXXXX: %s\n", stem, strerror(errno));
    return -1;
  }
  int code = RunUtility(argv, out.fd());
  // The output is logged whatever the exit code, so a failed run still leaves its messages in the
  // log.
  log_include_fd(0, out.fd());
  return code;
}

}  // namespace

// Loads fixed-length records from file into the table. Codes above 0 are failures, 0 and below
// success. A failed write does not stop the load: with three records of which the second fails,
// count is 2 and the second's code is returned. With several failures the last code wins.
int ibuild_rec(int table, const char* file, int mode, int convert, int* count) {
  if (count != nullptr) *count = 0;
  if (table < 1 || table > IC_TABLE_COUNT) return ic_errno = 5;
  const int reclen = ic_init[table].Value2;
  std::vector<char> work;
  try {
    // The extra zero byte is beyond what fread fills, so a text that occupies the end of the
    // record is still terminated.
    work.assign(static_cast<size_t>(reclen) + 1, 0);
  } catch (const std::bad_alloc&) {
    return ic_errno = 8;
  }
  char* saved = record_ptr[table];
  // ic_rec_to_net and ic_dump_keys take only the table number and work on its current record, so
  // the work buffer has to be that record during the load. Both later exits put the saved pointer
  // back, since work dies with this call.
  record_ptr[table] = work.data();
  FILE* in = fopen(file, "rbe");
  if (in == nullptr) {
    log_printf(0, "ibuild_rec: %s: %s\n", file, strerror(errno));
    record_ptr[table] = saved;
    return ic_errno = 18;
  }
  int result = ic_open_table(table, IC_MODE_EXCLUSIVE);
  int written = 0;
  if (result <= 0) {
    // A short read ends the loop, so a partial record at the end is ignored: with 60-byte records
    // a 150-byte file gives two.
    while (fread(work.data(), 1, static_cast<size_t>(reclen), in) == static_cast<size_t>(reclen)) {
      if (convert) ic_rec_to_net(table);
      // IC_REPORT only steers the logging below and is masked out of the mode passed on.
      int r = ic_dispatch_write(ic_table_handle(table), work.data(), reclen, mode & ~IC_REPORT);
      if (r <= 0) {
        ++written;
      } else {
        result = r;
        ic_errno = r;
        if (mode & IC_REPORT) {
          ic_perror(0, "ibuild_rec: %s: failed write, ", ic_table_name(table));
          ic_dump_keys(table);
        }
      }
    }
  }
  fclose(in);
  record_ptr[table] = saved;
  if (count != nullptr) *count = written;
  return ic_errno = result;
}

// The table must be closed (fo_status 0), else 5 is returned and nothing is removed. The data file
// goes first; if removing the second file fails, the first is already gone.
int idelete_file(int table) {
  if (table < 1 || table > IC_TABLE_COUNT || fo_status[table] != 0) return ic_errno = 5;
  for (const char* ext : {".xd", ".nx"}) {
    std::string path = TablePath(table, ext);
    log_printf(5, "Deleting path %s\n", path.c_str());
    if (unlink(path.c_str()) != 0) {
      log_printf(0, "%s: idelete_file(%s) failed. [errno=%ld]\n", dbproc_name(),
                 ic_table_name(table), static_cast<long>(errno));
      return ic_errno = 5;
    }
  }
  return ic_errno = 0;
}

// Works from the file size alone, without opening the table. 0 also stands for a bad table number
// or a file that can't be examined.
long ic_count_records(int table) {
  if (table < 1 || table > IC_TABLE_COUNT) return 0;
  std::string path = TablePath(table, ".xd");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    log_printf(0, "Unable to stat \"%s\"\n", path.c_str());
    return 0;
  }
  if (st.st_size < 512) return 0;
  // The first 512 bytes hold no counted records: at 198 bytes per record a file of 10412 bytes
  // gives 9900 / 198 = 50.
  return static_cast<long>((st.st_size - 512) / BytesPerRecord(table));
}

int ic_check(int table) {
  if (ic_remote == 1) return -1;
  std::string dir = UtilityDir();
  if (dir.empty()) return -1;
  std::vector<std::string> argv = {dir + "iccheck", std::string(dir_prefix) + ic_table_name(table)};
  log_printf(0, "%s\n", Joined(argv).c_str());
  int code = RunLogged(argv, "zqcheck");
  if (code != 0) {
    add_gerror(G_ZQERR, 1, "Cmd: %s\n*** FAILED *** Code: %ld\n", Joined(argv).c_str(),
               static_cast<long>(code));
    return -1;
  }
  return 0;
}

int ic_pack(int table) {
  if (ic_remote == 1) return -1;
  std::string dir = UtilityDir();
  if (dir.empty()) return -1;
  std::vector<std::string> argv = {dir + "icpack", "-C", "80",
                                   std::string(dir_prefix) + ic_table_name(table)};
  log_printf(0, "%s\n", Joined(argv).c_str());
  int code = RunLogged(argv, "zqpackum");
  log_printf(0, "[Exit code was %d]\n", code);
  return code != 0 ? -1 : 0;
}

int ic_pack_all(void) {
  if (ic_remote == 1) return -1;
  int r = 0;
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    // An open table is closed before the external utility works on its files, and it is not
    // reopened afterwards. One failed table does not keep the rest from being packed.
    if (fo_status[t] != 0) Close_db(t);
    if (ic_pack(t) != 0) r = -1;
  }
  return r;
}

int ic_fixup(const char* path) {
  if (ic_remote == 1) return -1;
  std::string dir = UtilityDir();
  if (dir.empty()) return -1;
  std::vector<std::string> argv = {dir + "icfixup", "-f", "-U", "di", "-T", "i", "-V", "7", path};
  int code = RunLogged(argv, "zqfixum");
  if (code != 0) {
    log_printf(0, "Cmd: %s\n*** FAILED *** Code: %d\n", Joined(argv).c_str(), code);
    return -1;
  }
  return 0;
}

// For a table with a Part_count above 1, a successful open together with a data file of exactly
// 2048 or 4096 bytes counts as good, and icfixup is not run. The table is closed again before
// either outcome.
int ic_fix_table(int table) {
  if (ic_remote == 1) return -1;
  if (ic_init[table].Part_count > 1) {
    int r = ic_open_table(table, IC_MODE_INPUT);
    Close_db(table);
    if (r <= 0) {
      struct stat st {};
      std::string xd = TablePath(table, ".xd");
      if (stat(xd.c_str(), &st) == 0 && (st.st_size == 2048 || st.st_size == 4096)) return 0;
    }
  }
  std::string path = std::string(dir_prefix) + ic_table_name(table);
  return ic_fixup(path.c_str());
}

// Unloads the table to output, deletes its files and loads them again from output. The unload gets
// two attempts, with ic_fix_table between them; if the repair fails there is no second attempt.
int ic_reorg(int table, const char* output, const char* logfile) {
  if (ic_remote == 1) return -1;
  std::string dir = UtilityDir();
  if (dir.empty()) return -1;
  std::vector<std::string> argv = {dir + "icreorg", "-a", "-O",
                                   "s:" + std::to_string(ic_init[table].Value2),
                                   std::string(dir_prefix) + ic_table_name(table), output};
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The log is opened afresh for each attempt and appended to, so the second keeps the first's
    // output. O_NOFOLLOW makes the open fail when logfile itself is a symbolic link.
    int fd = open(logfile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      log_printf(0, "ic_reorg: %s: %s\n", logfile, strerror(errno));
      return -1;
    }
    int code = RunUtility(argv, fd);
    close(fd);
    if (code == 0) break;
    log_printf(0, "Cmd: %s\n*** FAILED *** Code: %d\n", Joined(argv).c_str(), code);
    if (attempt == 1 || ic_fix_table(table) != 0) return -1;
  }
  struct stat st {};
  // Without unloaded data the function stops before the delete, so the existing table files stay.
  if (stat(output, &st) != 0 || st.st_size == 0) return 0;
  idelete_file(table);
  ic_open_table(table, IC_MODE_IO);
  Close_db(table);
  int count = 0;
  int r = ibuild_rec(table, output, IC_REPORT, 0, &count);
  // The unloaded copy is removed only after a load without errors; otherwise it stays on disk.
  if (r <= 0) unlink(output);
  return r > 0 ? -1 : 0;
}
