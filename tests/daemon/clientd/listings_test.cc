// zq-test-nsrun
// The listings: the exact bytes of the long and name lines against a fixture
// tree dated with touch(1), the typed reader skipping an entry that vanished,
// the listing filter (a pattern with filter syntax in it stays one pattern
// and runs nothing), and the 'D' walk compared with Python's os.scandir as an
// independent oracle of the directory order (run in a chroot of the fixture,
// so that the walk "from /" covers only the fixture).
#include "daemon/clientd/listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/records.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/handler_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

// The test's directories live under /var/tmp (a private file system here), so
// that a test may fill /tmp, where the listing file is made.
struct TmpdirSetter {
  TmpdirSetter() { setenv("TMPDIR", "/var/tmp", 1); }
};
TmpdirSetter g_tmpdir_setter;

using zqtest::LogCapture;
using zqtest::PathExists;
using zqtest::ReadFile;
using zqtest::RunShell;
using zqtest::TempDir;
using zqtest::WriteFile;

// What a function writes into a FILE*, as text.
template <typename Fn>
std::string Written(Fn fn) {
  FilePtr f(tmpfile());
  if (!f) return "tmpfile failed";
  fn(f.get());
  fflush(f.get());
  rewind(f.get());
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  return text;
}

// Keeps the working directory and the time zone of the test process.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { EXPECT_EQ(chdir(cwd_), 0); }
  char cwd_[4096];
  TempDir dir_{"zqlist"};
};

std::string Today() {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm tm_now {};
  gmtime_r(&now, &tm_now);
  char text[32];
  snprintf(text, sizeof text, "%s %2d %4d", months[tm_now.tm_mon], tm_now.tm_mday, tm_now.tm_year + 1900);
  return text;
}

TEST_F(ListingTest, LineLayouts) {
  ASSERT_EQ(RunShell("cd '" + dir_.path() +
                     "' && head -c 1234 /dev/zero > a && TZ=UTC touch -d 2024-03-05 a"
                     " && mkdir d && TZ=UTC touch -d '2023-12-25 10:00' d"
                     " && : > empty && TZ=UTC touch -d 2001-01-09 empty"
                     " && ln -s nowhere dead"),
            0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  struct Case {
    const char* options;
    const char* name;
    mode_t type;
    std::string line;
  };
  const std::string today = Today();
  const std::vector<Case> cases = {
      {"L", "a", S_IFREG, "          1234 Mar  5 2024  a  \n"},
      {"Lx", "empty", S_IFREG, "             0 Jan  9 2001  empty  \n"},
      {"L", "d", S_IFDIR, "     Directory Dec 25 2023  d  \n"},
      {"L", "", S_IFDIR, "     Directory " + today + "   >>_All..._<<  \n"},
      {"L", "dead", S_IFREG, "     unknown?? " + today + "  dead  \n"},
      {"N", "a", S_IFREG, "a\n"},
      {"N", "d", S_IFDIR, "d/.\n"},
      {"W", "d", S_IFDIR, "d/.\n"},
      {"N", "", S_IFDIR, " >>_All..._<<\n"},
      {"X", "a", S_IFREG, ""},
      {"", "a", S_IFREG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.name);
    EXPECT_EQ(Written([&](FILE* f) { FormatListLine(f, c.options, c.name, c.type); }), c.line);
  }
  // A name too long for the line is cut at its width (1022 characters).
  std::string long_name(1100, 'n');
  std::string line = Written([&](FILE* f) { FormatListLine(f, "L", long_name.c_str(), S_IFREG); });
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(0, 28), "     unknown?? " + today + "  ");
}

TEST_F(ListingTest, TypedReaderSkipsWhatVanished) {
  for (const char* d : {"s1", "s2", "s3", "s4", "s5"}) ASSERT_EQ(mkdir(dir_.file(d).c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir_.file("file"), "x"));
  ASSERT_EQ(symlink("s1", dir_.file("link").c_str()), 0);
  DirPtr dir(opendir(dir_.path().c_str()));
  ASSERT_TRUE(dir);
  struct dirent* first = Read_template_ext(dir.get(), S_IFDIR);
  ASSERT_NE(first, nullptr);
  std::set<std::string> seen = {first->d_name};
  // The stream already holds the other entries; two of them go away now.
  std::set<std::string> removed;
  for (const char* d : {"s1", "s2", "s3", "s4", "s5"}) {
    if (removed.size() < 2 && seen.count(d) == 0) {
      ASSERT_EQ(rmdir(dir_.file(d).c_str()), 0);
      removed.insert(d);
    }
  }
  while (struct dirent* e = Read_template_ext(dir.get(), S_IFDIR)) seen.insert(e->d_name);
  EXPECT_EQ(seen.size(), 3u);
  for (const std::string& r : removed) EXPECT_EQ(seen.count(r), 0u);
  EXPECT_EQ(seen.count("link"), 0u);
  EXPECT_EQ(seen.count("file"), 0u);
  // Regular files only.
  DirPtr again(opendir(dir_.path().c_str()));
  struct dirent* file = Read_template_ext(again.get(), S_IFREG);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->d_name, "file");
  EXPECT_EQ(Read_template_ext(again.get(), S_IFREG), nullptr);
}

// The names of the directory that pass the listing filter set to the pattern.
std::set<std::string> Matching(const std::string& directory, const char* pattern) {
  SetShellMatch(pattern);
  std::set<std::string> names;
  DirPtr dir(opendir(directory.c_str()));
  while (struct dirent* e = ReadMatchingEntry(dir.get())) names.insert(e->d_name);
  return names;
}

TEST_F(ListingTest, PatternIsOneStageAndRunsNothing) {
  for (const char* f : {"a.conf", "b.conf", "c.txt", "x) shell(touch marker", "y,z"})
    ASSERT_TRUE(WriteFile(dir_.file(f), "x"));
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(Matching(dir_.path(), "*.conf"), (std::set<std::string>{"a.conf", "b.conf"}));
  EXPECT_EQ(Matching(dir_.path(), "*").size(), 5u);
  // Filter syntax inside the pattern is part of the name to match.
  EXPECT_EQ(Matching(dir_.path(), "*) shell(touch marker"), (std::set<std::string>{"x) shell(touch marker"}));
  EXPECT_EQ(Matching(dir_.path(), "y,z"), (std::set<std::string>{"y,z"}));
  EXPECT_EQ(Matching(dir_.path(), "*.conf), exclude(a"), (std::set<std::string>{}));
  EXPECT_FALSE(PathExists(dir_.file("marker")));
  EXPECT_FALSE(PathExists(cwd_ + std::string("/marker")));
  EXPECT_EQ(ReadMatchingEntry(nullptr), nullptr);
}

// ---- The 'D' walk ---------------------------------------------------------------

// The fixture tree: directories (some nested), files and a link to a
// directory, none of which the walk may follow.
void MakeTree(const std::string& root) {
  for (const char* d : {"bin", "etc", "etc/ssh", "etc/x", "etc/x/y", "home", "home/u", "home/u/docs", "usr",
                        "usr/lib", "usr/local", "usr/local/bin", "usr/local/share", "usr/share", "usr/share/doc",
                        "var", "var/log", "var/lib", "var/lib/a"})
    mkdir((root + "/" + d).c_str(), 0755);
  WriteFile(root + "/etc/hosts", "x");
  WriteFile(root + "/usr/file", "x");
  symlink("usr", (root + "/usrlink").c_str());
  symlink("/usr/share", (root + "/var/sharelink").c_str());
}

// The pre-order list of the directories below root, from Python's os.scandir
// (no symbolic link followed), as paths from "/".
std::vector<std::string> OraclePreorder(const TempDir& work, const std::string& root) {
  const std::string script = work.file("oracle.py");
  WriteFile(script,
            "import os, sys\n"
            "root = sys.argv[1]\n"
            "def walk(rel):\n"
            "    with os.scandir(root + rel) as it:\n"
            "        for e in it:\n"
            "            if e.is_dir(follow_symlinks=False):\n"
            "                path = rel + '/' + e.name\n"
            "                print(path)\n"
            "                walk(path)\n"
            "walk('')\n");
  std::string out;
  EXPECT_EQ(RunShell("/usr/bin/python3 '" + script + "' '" + root + "'", &out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the walk should list: for "/", the root and then the pre-order; for
// another start, the pre-order after the start's subtree; at most `limit`.
std::string Expected(const std::vector<std::string>& preorder, const std::string& start, int limit) {
  std::vector<std::string> lines;
  if (start == "/") {
    lines.push_back("/");
    lines.insert(lines.end(), preorder.begin(), preorder.end());
  } else {
    size_t i = 0;
    while (i < preorder.size() && preorder[i] != start) ++i;
    for (++i; i < preorder.size() && preorder[i].compare(0, start.size() + 1, start + "/") == 0;) ++i;
    lines.assign(preorder.begin() + static_cast<long>(std::min(i, preorder.size())), preorder.end());
  }
  if (lines.size() > static_cast<size_t>(limit)) lines.resize(static_cast<size_t>(limit));
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Runs ExtractDirs in a child chrooted into root, after `prepare` (run in the
// child once it is in the chroot; false ends the child) when one is given;
// its output.
std::string WalkInChroot(const std::string& root, const std::string& start, int limit, const TempDir& work,
                         const std::function<bool()>& prepare = nullptr) {
  const std::string out_path = work.file("walk.out");
  FilePtr out(fopen(out_path.c_str(), "w"));
  if (!out) return "cannot open output";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(2);
    if (prepare && !prepare()) _exit(3);
    ExtractDirs(out.get(), start.c_str(), limit);
    fflush(nullptr);  // the output, and the log when the test captures it
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  out.reset();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "walk failed";
  return ReadFile(out_path);
}

TEST_F(ListingTest, DirectoryWalkFollowsTheOracle) {
  const std::string root = dir_.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  MakeTree(root);
  std::vector<std::string> preorder = OraclePreorder(dir_, root);
  ASSERT_EQ(preorder.size(), 19u);
  struct Case {
    std::string start;
    int limit;
  };
  const std::vector<Case> cases = {
      {"/", 3},           {"/", 5},          {"/", 1024},       {"/usr", 5},   {"/usr/local", 3},
      {"/etc/x/y", 5},    {"/usr/local/", 3}, {preorder.back(), 5}, {"/var/lib/a", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " limit " + std::to_string(c.limit));
    std::string start = c.start;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    std::string got = WalkInChroot(root, c.start, c.limit, dir_);
    EXPECT_EQ(got, Expected(preorder, start, c.limit));
    // Never the start itself, never through a link.
    if (c.start != "/") {
      EXPECT_EQ(got.find(start + "\n"), std::string::npos);
    }
    EXPECT_EQ(got.find("link"), std::string::npos);
  }
  // An empty start lists nothing.
  EXPECT_EQ(WalkInChroot(root, "", 5, dir_), "");
}

// The lowest descriptor number not in use.
int FirstFreeFd() {
  UniqueFd probe(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return probe.get();
}

// Lets the process open at most `spare` further descriptors.
bool LimitDescriptors(int spare) {
  const rlim_t limit = static_cast<rlim_t>(FirstFreeFd() + spare);
  struct rlimit r = {limit, limit};
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// A tree 100 levels deep, walked under a low descriptor limit: the walk
// holds one directory open at a time, so the listing is whole; a directory
// that cannot be opened (no descriptor left, no permission) is a line of the
// listing, and the walk goes on past it.
TEST_F(ListingTest, DeepTreeUnderALowDescriptorLimit) {
  const std::string root = dir_.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  std::string path = root + "/deep";
  for (int level = 0; level < 100; ++level) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    if (level == 3) {
      ASSERT_EQ(mkdir((path + "/side").c_str(), 0755), 0);
    }
    path += "/d";
  }
  for (const char* d : {"other", "other/x", "more"}) ASSERT_EQ(mkdir((root + "/" + d).c_str(), 0755), 0);
  const std::vector<std::string> preorder = OraclePreorder(dir_, root);
  ASSERT_EQ(preorder.size(), 104u);
  LogCapture log(0);  // the walking child logs here: the chroot has no /tmp

  EXPECT_EQ(WalkInChroot(root, "/", 1024, dir_, [] { return LimitDescriptors(8); }),
            Expected(preorder, "/", 1024));
  EXPECT_EQ(WalkInChroot(root, "/other", 1024, dir_, [] { return LimitDescriptors(8); }),
            Expected(preorder, "/other", 1024));

  // No descriptor at all: the listing says so instead of ending silently.
  EXPECT_EQ(WalkInChroot(root, "/", 1024, dir_, [] { return LimitDescriptors(0); }),
            "/\nopendir failed for: / because " + std::string(strerror(EMFILE)) + "\n");

  // A directory the walking user may not read: its line, the reason, then the
  // rest of the walk without its subtree.
  const std::string locked = "/deep/d/d/d";
  ASSERT_EQ(chmod((root + locked).c_str(), 0700), 0);
  std::string expected;
  for (const std::string& line : preorder) {
    if (line.compare(0, locked.size() + 1, locked + "/") == 0) continue;
    expected += line + "\n";
    if (line == locked) expected += "opendir failed for: " + locked + " because " + strerror(EACCES) + "\n";
  }
  EXPECT_EQ(WalkInChroot(root, "/", 1024, dir_, [] { return setgid(65534) == 0 && setuid(65534) == 0; }),
            "/\n" + expected);
  EXPECT_EQ(log.Count("SendDirs: cannot open"), 2) << log.Messages();
}

// ---- The requests, against the test peer ------------------------------------------

const std::map<int, zqtest::RequestHandler> kListingHandlers = {{RQ_GET_DIR_LISTING, ExtractFiles},
                                                                 {RQ_REQGETDIRNAME, GETDIR_function}};

class ListingRequestTest : public zqtest::HandlerSessionTest {
 protected:
  void SetUp() override {
    HandlerSessionTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(chdir(inst_.path().c_str()), 0);
  }
  // A listing request: options, start directory, pattern, limit; its String
  // Records go into the file `lines`.
  static std::vector<std::string> Listing(const std::string& options, const std::string& start,
                                          const std::string& pattern, int limit, const std::string& lines) {
    // "@@" makes the peer send a text that begins with "@".
    std::string field = start.compare(0, 1, "@") == 0 ? "@" + start : start;
    return {"request 7 '73=" + options + "' '96=" + field + "' '72=" + pattern + "' 70=" + std::to_string(limit) +
                " --nowait",
            "expect A 1", "infos-to-file 8 " + lines};
  }
  std::string Cwd() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }
  zqtest::TestInstallation inst_;
  TempDir tree_{"zqtree"};
  TempDir work_{"zqwork"};
};

TEST_F(ListingRequestTest, LongAndNameListings) {
  ASSERT_EQ(RunShell("cd '" + tree_.path() +
                     "' && head -c 1234 /dev/zero > a && TZ=UTC touch -d 2024-03-05 a"
                     " && mkdir sub && TZ=UTC touch -d 2020-02-29 sub && ln -s sub linked"),
            0);
  std::vector<std::string> steps = Listing("L", "@@@:" + tree_.path(), "a", 0, work_.file("long"));
  auto name_steps = Listing("N", tree_.path(), "*", 0, work_.file("names"));
  steps.insert(steps.end(), name_steps.begin(), name_steps.end());
  auto volume_steps = Listing("V", "", "*", 0, work_.file("volumes"));
  steps.insert(steps.end(), volume_steps.begin(), volume_steps.end());
  auto other_steps = Listing("Q", tree_.path(), "*", 0, work_.file("other"));
  steps.insert(steps.end(), other_steps.begin(), other_steps.end());
  std::string out;
  ASSERT_EQ(Converse(steps, kListingHandlers, &out), 0) << out;
  EXPECT_EQ(ReadFile(work_.file("long")), "     Directory " + Today() + "   >>_All..._<<  \n"
                                          "          1234 Mar  5 2024  a  \n");
  // The names in directory order, from os.scandir; "name/." for a directory
  // (a link to one counts as one).
  std::string oracle;
  ASSERT_EQ(RunShell("/usr/bin/python3 -c 'import os,sys\n"
                     "for e in os.scandir(sys.argv[1]): print(e.name + (\"/.\" if e.is_dir() else \"\"))' '" +
                         tree_.path() + "'",
                     &oracle),
            0);
  EXPECT_EQ(ReadFile(work_.file("names")), " >>_All..._<<\n" + oracle);
  EXPECT_EQ(ReadFile(work_.file("volumes")), "[@@@:] - Unix root filesystem \n");
  EXPECT_EQ(ReadFile(work_.file("other")), "");
  // The counts in the "Ok" acknowledgements: 2, 4, 1 and 0 lines.
  for (const char* count : {"95='2'", "95='4'", "95='1'", "95='0'"}) EXPECT_NE(out.find(count), std::string::npos) << out;
  EXPECT_EQ(Cwd(), inst_.path());
}

TEST_F(ListingRequestTest, PatternAndLimit) {
  for (char i = '0'; i < '8'; ++i) ASSERT_TRUE(WriteFile(tree_.file(std::string("f.conf").insert(1, 1, i)), "x"));
  for (const char* f : {"other.txt", "conf", "x) shell(touch marker"}) ASSERT_TRUE(WriteFile(tree_.file(f), "x"));
  std::string start = std::string("@@@:").append(tree_.path());
  std::vector<std::string> steps = Listing("N", start, "*.conf", 5, work_.file("five"));
  auto injected = Listing("W", tree_.path(), "*) shell(touch marker", 0, work_.file("injected"));
  steps.insert(steps.end(), injected.begin(), injected.end());
  auto missing = "request 7 73=L 96=" + tree_.path() + "/absent 72=* 70=0 --denied";
  steps.push_back(missing);
  std::string out;
  ASSERT_EQ(Converse(steps, kListingHandlers, &out), 0) << out;
  std::istringstream five(ReadFile(work_.file("five")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(five, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], " >>_All..._<<");
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 7u) << lines[i];
    EXPECT_EQ(lines[i].substr(2), ".conf") << lines[i];
  }
  // The pattern with filter syntax in it is one pattern: it lists the one
  // name it matches and runs nothing.
  EXPECT_EQ(ReadFile(work_.file("injected")), " >>_All..._<<\nx) shell(touch marker\n");
  EXPECT_FALSE(PathExists(tree_.file("marker")));
  EXPECT_FALSE(PathExists(inst_.file("marker")));
  EXPECT_NE(out.find("'Unable to locate directory " + tree_.path() + "/absent'"), std::string::npos) << out;
  EXPECT_EQ(Cwd(), inst_.path());
}

TEST_F(ListingRequestTest, DirectoryWalkFromTheRoot) {
  std::string out;
  ASSERT_EQ(Converse(Listing("D", "/", "*", 3, work_.file("walk")), kListingHandlers, &out), 0) << out;
  std::istringstream walk(ReadFile(work_.file("walk")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(walk, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "/");
  // The first directory of "/" in directory order, then its first one.
  struct stat st {};
  EXPECT_EQ(lstat(lines[1].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << lines[1];
  EXPECT_EQ(lines[1].rfind('/'), 0u) << lines[1];
  EXPECT_NE(out.find("95='3'"), std::string::npos) << out;
}

TEST_F(ListingRequestTest, ListsDirectoryBlockAndOldProfilesGo) {
  ASSERT_EQ(RunShell("cd '" + inst_.file("lists.dir") +
                     "' && : > profile_old && touch -d '8 days ago' profile_old && : > profile_new"
                     " && : > other_old && touch -d '8 days ago' other_old"),
            0);
  std::string out;
  ASSERT_EQ(Converse({"request 31", "read-data " + work_.file("block") + " 512", "expect I 10"}, kListingHandlers,
                     &out),
            0)
      << out;
  std::string expected = inst_.file("lists.dir");
  expected.resize(512, '\0');
  EXPECT_EQ(ReadFile(work_.file("block")), expected);
  EXPECT_NE(out.find("'Success'"), std::string::npos) << out;
  EXPECT_FALSE(PathExists(inst_.file("lists.dir/profile_old")));
  EXPECT_TRUE(PathExists(inst_.file("lists.dir/profile_new")));
  EXPECT_TRUE(PathExists(inst_.file("lists.dir/other_old")));
}

// The listing file cannot be written whole (its file system, /tmp, is full):
// the answer is a refusal, not "Ok" with what fitted.
TEST_F(ListingRequestTest, ListingThatCannotBeWrittenIsRefused) {
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(WriteFile(tree_.file("entry-with-a-long-name-" + std::to_string(i)), ""));
  // Filled up: the listing file can be made, and written no further. The
  // namespace's own /tmp is shrunk to what it holds plus a page and filled
  // (a fresh tmpfs over it would hide a repository or build tree kept below
  // /tmp).
  ASSERT_EQ(RunShell("used=$(df --output=used -B 4096 /tmp | tail -n 1) && "
                     "mount -o remount,size=$(( (used + 1) * 4096 )) /tmp && "
                     "{ head -c 8192 /dev/zero > /tmp/filler; test -s /tmp/filler; }"),
            0);
  const std::vector<std::string> steps = {"request 7 73=N '96=" + tree_.path() + "' '72=*' 70=0 --nowait",
                                          "expect A 2 '76=No Client Resources'"};
  std::string out;
  const int status = Converse(steps, kListingHandlers, &out);
  RunShell("rm -f /tmp/filler && mount -o remount,size=50% /tmp");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Cwd(), inst_.path());
}

// ---- Through the daemon's request dispatch -----------------------------------------

TEST(ListingsThroughTheDaemon, DirectoryBlockNamesAndVolumes) {
  zqtest::Clientd d;
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  TempDir tree("zqtree");
  TempDir work("zqwork");
  ASSERT_TRUE(WriteFile(tree.file("f.conf"), "x"));
  ASSERT_EQ(mkdir(tree.file("sub").c_str(), 0755), 0);
  zqtest::PeerRun r = d.Peer({"request 31", "read-data " + work.file("block") + " 512", "expect I 10",
                              "request 7 73=N '96=@@@@:" + tree.path() + "' '72=*' 70=0 --nowait",
                              "expect A 1 76=Ok 95=3", "infos-to-file 8 " + work.file("names"),
                              "request 7 73=V 96=x 72=x 70=0 --nowait", "expect A 1 76=Ok 95=1",
                              "infos-to-file 8 " + work.file("volumes"), "disconnect"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  std::string block = d.dir().sub("lists.dir");
  block.resize(512, '\0');
  EXPECT_EQ(ReadFile(work.file("block")), block);
  std::string names = ReadFile(work.file("names"));
  EXPECT_EQ(names.substr(0, 14), " >>_All..._<<\n") << names;
  EXPECT_NE(names.find("\nf.conf\n"), std::string::npos) << names;
  EXPECT_NE(names.find("\nsub/.\n"), std::string::npos) << names;
  EXPECT_EQ(ReadFile(work.file("volumes")), "[@@@:] - Unix root filesystem \n");
  EXPECT_NE(r.out.find("I 8 Service Complete 76='Directory listing'"), std::string::npos) << r.out;
}

}  // namespace
