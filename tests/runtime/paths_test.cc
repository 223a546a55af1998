// Path helpers and temporary names removed at exit.
#include "runtime/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"

namespace {

// A path counts as a host path when a ':' stands within its first n characters and no slash or
// backslash comes before it. "host:/path" gives 1 with n = 5, which just includes the colon, while
// "/a:b" gives 0 because its slash comes first. With n = 99 "plain" shows that the search must end
// at the terminator.
TEST(IsHostPath, Table) {
  struct Case {
    const char* path;
    int n;
    int want;
  } cases[] = {
      {"host:/path", 10, 1}, {"host:/path", 5, 1},  {"host:/path", 4, 0},  // n ends before the ':'
      {"/a:b", 4, 0},        {"dir/x:y", 7, 0},     {"dir\\a:b", 7, 0},    {"C:\\dir", 6, 1},
      {"plain", 5, 0},       {"plain", 99, 0},      {"a:", 2, 1},          {":x", 2, 1},
      {"host:/p", 0, 0},     {"host:/p", -1, 0},    {"", 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostPath(c.path, c.n), c.want) << c.path << " " << c.n;
  EXPECT_EQ(IsHostPath(nullptr, 5), 0);
}

// Only neighbours of the same kind fold: "a//\\b" (two of each) becomes "a/\b", but alternating
// "a/\/b" stays as it is.
TEST(CleanPath, FoldsRunsOfSlashesAndBackslashes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"//a///b////c", "/a/b/c"},
      {"\\\\\\\\srv\\\\\\share", "\\srv\\share"},
      {"a/\\/b", "a/\\/b"},
      {"a//\\\\b", "a/\\b"},
      {"///", "/"},
      {"", ""},
      {"plain/path", "plain/path"},
  };
  for (const Case& c : cases) {
    // CleanPath shortens the text in place, so each row needs a writable copy. The string's own
    // size does not follow, hence the comparison through c_str(), which stops at the new
    // terminator.
    std::string buf(c.in);
    CleanPath(buf.data());
    EXPECT_STREQ(buf.c_str(), c.want) << c.in;
  }
  CleanPath(nullptr);
}

// Trailing blanks of the directory go before its separator is looked at: "/usr/ " counts as ending
// in a slash and "/lib" adds no second one. With "::" a directory that already ends in ':' gets
// nothing more, so "a:" and "b" give "a:b".
TEST(AppendPath, Table) {
  struct Case {
    const char* dir;
    const char* part;
    const char* sep;
    const char* want;
  } cases[] = {
      {"/usr/ ", "/lib", "/", "/usr/lib"},  // exactly one slash
      {"", "/x", "/", "x"},                  // empty directory: no leading slash
      {"/usr", "lib\r\n", "/", "/usr/lib"},
      {"/usr\t", "lib", "/", "/usr/lib"},
      {"/usr/", "lib", "/", "/usr/lib"},
      {"/usr", "", "/", "/usr/"},
      {"a", "b", "::", "a::b"},
      {"a:", "b", "::", "a:b"},
      {"a", ":b", "::", "a::b"},
      {"C:\\dir", "file", "\\", "C:\\dir\\file"},
      {"a", "b", "", "ab"},
  };
  for (const Case& c : cases) {
    // Both arguments are edited in place, so the literals are copied into buffers first.
    char dir[64];
    char part[64];
    strcpy(dir, c.dir);
    strcpy(part, c.part);
    EXPECT_EQ(AppendPath(dir, sizeof dir, part, c.sep), 0) << c.dir << "+" << c.part;
    EXPECT_STREQ(dir, c.want) << c.dir << "+" << c.part;
  }
}

TEST(AppendPath, TrimsThePartAndRespectsTheSize) {
  // Trimmed "/usr" (4), the slash (1) and "lib" (3) make 8 characters, and the terminator takes
  // the ninth byte.
  char dir[9] = "/usr ";
  char part[] = "lib  \n";
  EXPECT_EQ(AppendPath(dir, sizeof dir, part, "/"), 0);
  EXPECT_STREQ(dir, "/usr/lib");  // 8 characters: an exact fit
  EXPECT_STREQ(part, "lib");      // trimmed in place

  // The same result needs 9 bytes and there are 8: the call fails and leaves the directory
  // unchanged.
  char small[8] = "/usr";
  char more[] = "/lib";
  EXPECT_EQ(AppendPath(small, sizeof small, more, "/"), -1);
  EXPECT_STREQ(small, "/usr");

  char d[8] = "a";
  char p[] = "b";
  EXPECT_EQ(AppendPath(nullptr, 8, p, "/"), -1);
  EXPECT_EQ(AppendPath(d, sizeof d, nullptr, "/"), -1);
  EXPECT_EQ(AppendPath(d, sizeof d, p, nullptr), -1);
  EXPECT_STREQ(d, "a");
}

TEST(PathPrintf, CollapsesSlashesWithinTheSize) {
  char buf[32];
  EXPECT_EQ(PathPrintf(buf, sizeof buf, "%s/%s", "/var/log/", "/zq//x.log"), 0);
  EXPECT_STREQ(buf, "/var/log/zq/x.log");
  EXPECT_EQ(PathPrintf(buf, sizeof buf, "//j%d//%s", 42, "inc"), 0);
  EXPECT_STREQ(buf, "/j42/inc");
  EXPECT_EQ(PathPrintf(buf, sizeof buf, "a\\\\b"), 0);  // backslashes are left alone
  EXPECT_STREQ(buf, "a\\\\b");

  // The size counts the collapsed text.
  char tiny[3];
  // Seven characters before folding, two after it: with the terminator they just fill the 3 bytes.
  // "/ab" would need 4, and a failure leaves an empty string, not a cut path.
  EXPECT_EQ(PathPrintf(tiny, sizeof tiny, "%s", "//////a"), 0);
  EXPECT_STREQ(tiny, "/a");
  EXPECT_EQ(PathPrintf(tiny, sizeof tiny, "%s", "/ab"), -1);
  EXPECT_STREQ(tiny, "");

  std::string peer(5000, 'x');
  EXPECT_EQ(PathPrintf(buf, sizeof buf, "/tmp/%s", peer.c_str()), -1);
  EXPECT_STREQ(buf, "");
  // Size 0 has no room even for a terminator, so nothing in the buffer is checked afterwards.
  EXPECT_EQ(PathPrintf(buf, 0, "x"), -1);
}

// The permission bits are printed in decimal, so mode 0600 reads "384 file"; callers build the
// expected text with std::to_string(0600) to match.
std::string Mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & 07777) + (S_ISREG(st.st_mode) ? " file" : " other");
}

TEST(MakeTempName, CreatesUniqueFilesInTheDirectory) {
  zqtest::TempDir dir("zqtmp");
  char* a = MakeTempName(dir.path().c_str(), "averylongprefix");
  char* b = MakeTempName(dir.path().c_str(), "averylongprefix");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(a, b);
  std::string stem = dir.path() + "/averylongprefix";
  EXPECT_EQ(std::string(a).substr(0, stem.size()), stem);
  // Six characters that make the name unique follow the whole prefix, which is not shortened.
  EXPECT_EQ(strlen(a), stem.size() + 6);
  EXPECT_EQ(Mode(a), std::to_string(0600) + " file");
  EXPECT_EQ(Mode(b), std::to_string(0600) + " file");

  char* c = MakeTempName(dir.path().c_str(), nullptr);
  // An empty prefix acts like a null one and becomes "a"; the directory's trailing slash is not
  // doubled.
  char* d = MakeTempName((dir.path() + "/").c_str(), "");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(c).substr(0, dir.path().size() + 2), dir.path() + "/a");
  EXPECT_EQ(std::string(d).substr(0, dir.path().size() + 2), dir.path() + "/a");

  char* e = MakeTempName(nullptr, "zqdefault");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e).substr(0, 14), "/tmp/zqdefault");
  EXPECT_EQ(Mode(e), std::to_string(0600) + " file");

  EXPECT_EQ(MakeTempName(dir.file("no/such/dir").c_str(), "x"), nullptr);

  // Removing them by hand works too and forgets them.
  Destroy_UnlinkAP();
  for (char* name : {a, b, c, d, e}) {
    EXPECT_FALSE(zqtest::PathExists(name)) << name;
    // Removal deletes the files but not the returned strings, which still belong to the caller.
    free(name);
  }
  Destroy_UnlinkAP();  // nothing left: harmless
}

// Forks a child that makes two temporary names in dir, writes into both
// files and ends through exit(0) (or _exit(0) when `quick`). Returns the two
// names; the child's exit status must be 0.
std::vector<std::string> MakeTwoInChild(const std::string& dir, bool quick) {
  std::vector<std::string> made;
  Destroy_UnlinkAP();  // the child must not inherit names of this process
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return made;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string names;
    for (int i = 0; i < 2; ++i) {
      char* name = MakeTempName(dir.c_str(), "child");
      // A failing child leaves through _exit, so it runs no exit handlers; status 2 means a file
      // could not be made or written, 3 that the names were not sent.
      if (name == nullptr || !zqtest::WriteFile(name, "data\n")) _exit(2);
      names += name;
      names += '\n';
      // Removal at exit has to work although the caller has already freed its string.
      free(name);
    }
    if (write(fds[1], names.data(), names.size()) != static_cast<ssize_t>(names.size())) _exit(3);
    close(fds[1]);
    if (quick) _exit(0);
    exit(0);  // a normal exit runs the handler
  }
  // While the parent held this write end open, the read loop below would not see the end of the
  // pipe.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    ADD_FAILURE() << "fork";
    return made;
  }
  std::string names;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) names.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading to the end, so the child cannot be stuck on a full pipe.
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  for (size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos; start = end + 1)
    made.push_back(names.substr(start, end - start));
  // A fatal ASSERT would not compile in a function that returns a value, so callers check the size
  // again before relying on it.
  EXPECT_EQ(made.size(), 2u);
  if (made.size() == 2) {
    EXPECT_NE(made[0], made[1]);
  }
  for (const std::string& name : made) EXPECT_EQ(name.rfind(dir + "/child", 0), 0u) << name;
  return made;
}

TEST(MakeTempName, FilesAreRemovedAtExit) {
  zqtest::TempDir dir("zqexit");
  std::vector<std::string> made = MakeTwoInChild(dir.path(), false);
  ASSERT_EQ(made.size(), 2u);
  for (const std::string& name : made) EXPECT_FALSE(zqtest::PathExists(name)) << name;

  // Control: without the exit handlers (_exit) the files stay.
  made = MakeTwoInChild(dir.path(), true);
  ASSERT_EQ(made.size(), 2u);
  // The intact contents show that the child did write its files, so their absence in the first run
  // is the exit handler's work.
  for (const std::string& name : made) EXPECT_EQ(zqtest::ReadFile(name), "data\n") << name;
}

}  // namespace
