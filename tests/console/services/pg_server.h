// A real PostgreSQL server for the tests of the PostgreSQL helper: one
// temporary cluster per test program (initdb into a directory under /tmp,
// run as the postgres user when the tests run as root), listening on a Unix
// socket in that directory only, with every statement logged. A libpq
// service file there (PGSERVICEFILE) defines the services "localhost" and
// "svc01" to "svc31" on it, and "nowhere" on a socket that does not exist.
// The database "zqdb" with the schema "zq" is made at start.
//
// Including this header registers the server as a GoogleTest environment:
// it starts before the first test and stops after the last. The server gets
// SIGINT (a fast shutdown) if the test program dies first.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zqtest {

class PgServer {
 public:
  // Starts the cluster. false with *error set when it cannot.
  bool Start(std::string* error) {
    bindir_ = FindBinDir();
    if (bindir_.empty()) return Fail(error, "no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps)");
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("postgres");
      if (pw == nullptr) return Fail(error, "no postgres user (scripts/install-deps installs postgresql)");
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      as_postgres_ = true;
    }
    char tmpl[] = "/tmp/zqpg-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return Fail(error, std::string("mkdtemp: ") + strerror(errno));
    dir_ = tmpl;
    if (as_postgres_ && chown(dir_.c_str(), uid_, gid_) != 0)
      return Fail(error, std::string("chown: ") + strerror(errno));
    if (Run({bindir_ + "/initdb", "-D", Data(), "-A", "trust", "-U", "postgres", "-E", "UTF8",
             "--locale=C", "-N", "--no-instructions"},
            dir_ + "/initdb.log", true) != 0)
      return Fail(error, "initdb failed: " + Slurp(dir_ + "/initdb.log"));
    std::ofstream conf(Data() + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = ''\n"
         << "unix_socket_directories = '" << dir_ << "'\n"
         << "port = 5432\n"
         << "max_connections = 50\n"
         << "shared_buffers = 16MB\n"
         << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
         << "logging_collector = off\n"
         << "log_statement = 'all'\n"
         << "log_line_prefix = '[%p] '\n";
    conf.close();
    if (!conf) return Fail(error, "cannot write postgresql.conf");
    WriteServiceFile();

    pid_ = Spawn({bindir_ + "/postgres", "-D", Data()}, Log(), true, true);
    if (pid_ <= 0) return Fail(error, "cannot start postgres");
    std::string ping = Conninfo("postgres");
    for (int i = 0; i < 6000; ++i) {  // up to 60 s
      if (PQping(ping.c_str()) == PQPING_OK) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Fail(error, "postgres ended at start: " + Slurp(Log()));
      }
      usleep(10000);
    }
    if (PQping(ping.c_str()) != PQPING_OK) return Fail(error, "postgres did not get ready: " + Slurp(Log()));
    if (!AdminExec("postgres", "CREATE DATABASE zqdb", error)) return false;
    admin_ = PQconnectdb(Conninfo("zqdb").c_str());
    PQsetNoticeProcessor(admin_, [](void*, const char*) {}, nullptr);
    if (PQstatus(admin_) != CONNECTION_OK) return Fail(error, PQerrorMessage(admin_));
    if (!Exec("CREATE SCHEMA zq", error)) return false;
    setenv("PGSERVICEFILE", ServiceFile().c_str(), 1);
    setenv("PGSYSCONFDIR", dir_.c_str(), 1);
    for (const char* v : {"PGSERVICE", "PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE", "PGOPTIONS",
                          "PGPASSWORD", "PGSSLMODE"})
      unsetenv(v);
    return true;
  }

  // Stops the server and removes the cluster.
  void Stop() {
    if (admin_ != nullptr) PQfinish(admin_);
    admin_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 6000 && !ended; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_)
          ended = true;
        else
          usleep(10000);
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  const std::string& dir() const { return dir_; }
  const std::string& bindir() const { return bindir_; }
  std::string Data() const { return dir_ + "/data"; }
  std::string Log() const { return dir_ + "/server.log"; }
  std::string ServiceFile() const { return dir_ + "/pg_service.conf"; }
  std::string Conninfo(const std::string& db) const {
    return "host=" + dir_ + " port=5432 user=postgres dbname=" + db;
  }

  // Runs sql on the tests' own session to zqdb (not the helper's).
  bool Exec(const std::string& sql, std::string* error = nullptr) {
    PGresult* r = PQexec(admin_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok) {
      std::string msg = PQresultErrorMessage(r);
      if (error != nullptr) *error = msg;
      ADD_FAILURE() << sql << ": " << msg;
    }
    PQclear(r);
    return ok;
  }
  // The first value of the first row of sql on the tests' session ("<null>"
  // for NULL, "<none>" without rows, "<error>" on failure).
  std::string Value(const std::string& sql) {
    PGresult* r = PQexec(admin_, sql.c_str());
    std::string v = "<error>";
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      v = PQntuples(r) == 0 ? "<none>" : PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
    else
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
    return v;
  }

  // The messages the server logged for one backend, in order: "statement:
  // ...", "execute 0: ...", "parameters: ...", "ERROR:  ..." and the like, with
  // continuation lines joined by "\n".
  std::vector<std::string> Logged(int backend_pid) const {
    std::vector<std::string> out;
    std::istringstream in(Slurp(Log()));
    std::string prefix = "[" + std::to_string(backend_pid) + "] ";
    bool ours = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '\t') {
        if (ours && !out.empty()) out.back() += "\n" + line.substr(1);
        continue;
      }
      ours = line.compare(0, prefix.size(), prefix) == 0;
      if (!ours) continue;
      std::string msg = line.substr(prefix.size());
      for (const char* level : {"LOG:  ", "DETAIL:  "})
        if (msg.compare(0, strlen(level), level) == 0) msg = msg.substr(strlen(level));
      out.push_back(msg);
    }
    return out;
  }
  // The statements (text after "statement: " or "execute <name>: ") that
  // the backend ran, in order.
  std::vector<std::string> Statements(int backend_pid) const {
    std::vector<std::string> out;
    for (const std::string& m : Logged(backend_pid)) {
      if (m.compare(0, 11, "statement: ") == 0) {
        out.push_back(m.substr(11));
      } else if (m.compare(0, 8, "execute ") == 0) {
        size_t colon = m.find(": ");
        if (colon != std::string::npos) out.push_back(m.substr(colon + 2));
      }
    }
    return out;
  }

  // Runs psql (as the tests' user) on zqdb through the service "localhost"
  // with the arguments; its standard output into *out. The exit status.
  int Psql(const std::vector<std::string>& args, std::string* out, const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> argv = {bindir_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                                     "service=localhost dbname=zqdb"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string path = dir_ + "/psql.out";
    int rc = Run(argv, path, false, stdin_path);
    if (out != nullptr) *out = Slurp(path);
    return rc;
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }

  // The bin directory of the newest PostgreSQL installed.
  static std::string FindBinDir() {
    std::string best;
    int best_version = -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      std::string bin = entry.path().string() + "/bin";
      int version = atoi(entry.path().filename().c_str());
      if (version > best_version && access((bin + "/postgres").c_str(), X_OK) == 0 &&
          access((bin + "/initdb").c_str(), X_OK) == 0) {
        best = bin;
        best_version = version;
      }
    }
    return best;
  }

  void WriteServiceFile() const {
    std::ofstream f(ServiceFile());
    auto entry = [&](const std::string& name, const std::string& host) {
      f << "[" << name << "]\nhost=" << host << "\nport=5432\nuser=postgres\n\n";
    };
    entry("localhost", dir_);
    for (int i = 1; i <= 31; ++i) {
      char name[8];
      snprintf(name, sizeof name, "svc%02d", i);
      entry(name, dir_);
    }
    entry("nowhere", dir_ + "/nowhere");
  }

  // Starts argv (as postgres when `as_postgres` and the tests run as root)
  // with its output appended to out_path. The pid.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& out_path, bool as_postgres, bool server,
              const std::string& stdin_path = "/dev/null") const {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int in = open(stdin_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close_range(3, ~0U, 0);
    if (as_postgres && as_postgres_) {
      if (fchown(1, uid_, gid_) != 0 || setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
        _exit(126);
    }
    // The server goes when the test program goes, whatever way it ends.
    if (server) prctl(PR_SET_PDEATHSIG, SIGINT);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string sf = "PGSERVICEFILE=" + ServiceFile();
    std::string sc = "PGSYSCONFDIR=" + dir_;
    char path_env[] = "PATH=/usr/bin:/bin";
    char lang_env[] = "LC_ALL=C";
    char* env[] = {path_env, lang_env, sf.data(), sc.data(), nullptr};
    execve(args[0], args.data(), env);
    _exit(127);
  }

  // Runs argv to its end; the exit status (-1 when it did not exit).
  int Run(const std::vector<std::string>& argv, const std::string& out_path, bool as_postgres,
          const std::string& stdin_path = "/dev/null") const {
    pid_t pid = Spawn(argv, out_path, as_postgres, false, stdin_path);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool AdminExec(const std::string& db, const std::string& sql, std::string* error) {
    PGconn* c = PQconnectdb(Conninfo(db).c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(c, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!ok) *error = PQresultErrorMessage(r);
      PQclear(r);
    } else {
      *error = PQerrorMessage(c);
    }
    PQfinish(c);
    return ok;
  }

  std::string bindir_;
  std::string dir_;
  bool as_postgres_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  PGconn* admin_ = nullptr;
};

// The test program's server.
inline PgServer g_pg;

class PgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    if (!g_pg.Start(&error)) {
      g_pg.Stop();
      FAIL() << "cannot start the test PostgreSQL server: " << error;
    }
  }
  void TearDown() override { g_pg.Stop(); }
};

// GoogleTest owns the environment.
inline ::testing::Environment* const g_pg_environment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace zqtest
