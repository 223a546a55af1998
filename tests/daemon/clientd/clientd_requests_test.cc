// zq-test-nsrun
// zqclientd end to end against the test peer: the capabilities, application
// inquiry, ini, media, summary and Perform requests through the daemon's own
// dispatch.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ini.h"
#include "runtime/ini_syntax.h"
#include "runtime/records.h"
#include "tests/daemon/clientd/clientd_support.h"

namespace zqtest {
namespace {

class ClientdRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientdOptions o;
    o.options = "MediaDevices=" + files_.file("device");
    d_ = std::make_unique<Clientd>(o);
    d_->dir().AddBinScript("get_capabilities.sh", "printf APP1\n");
    d_->dir().AddBinScript("say", "printf '%s|' \"$@\"\n");
    ASSERT_TRUE(WriteFile("/etc/default/zq.ini", "[Location Information]\nZQDIR=" + d_->dir().path() + "\n"));
    ASSERT_TRUE(d_->StartStandalone()) << d_->Output() << d_->Log();
  }
  void TearDown() override { unlink("/etc/default/zq.ini"); }
  // One conversation; the peer's lines.
  std::string Converse(std::vector<std::string> steps) {
    EXPECT_TRUE(d_->WaitListening());
    steps.push_back("disconnect");
    PeerRun r = d_->Peer(steps);
    EXPECT_EQ(r.status, 0) << r.out << r.err << d_->Log();
    return r.out;
  }

  TempDir files_{"zqreq"};
  std::unique_ptr<Clientd> d_;
};

TEST_F(ClientdRequests, CapabilitiesInquiriesAndIni) {
  const std::string ini = d_->dir().master_ini();
  std::string out = Converse(
      {"request 6 73=x 76=y", "expect I 1 76='9.1.0-2.20161130_2144,APP1' 75=C 73='" + d_->dir().path() + "'",
       "request 64 76=x --nowait", "expect A 1 76=1", "read-data " + files_.file("nul") + " 1",
       "request 66 76=S --nowait", "expect A 2",
       "request 49 76='" + ini + " Test\aSection A\aKey two\awords' --nowait", "expect A 1 76='two words'",
       "request 48 76='" + ini + " Test\aSection A\aKey' --nowait", "expect A 1 76='two\awords'",
       "request 48 76='/etc/passwd root x' --nowait", "expect A 2 76='Failed to get ini value'"});
  EXPECT_EQ(ReadFile(files_.file("nul")), std::string(1, '\0'));
  EXPECT_NE(out.find("98='30'"), std::string::npos) << out;
}

// The values of secret keys (SysWord, and every key whose name holds
// "pass") never reach the log, at its most detailed level with the packet
// dump, neither from the requests that set them nor from the answers that
// read them; other values do. Log files are not readable by others.
TEST_F(ClientdRequests, SecretIniValuesStayOutOfTheLog) {
  const std::string ini = d_->dir().master_ini();
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"Environment", "SysWord", "Xq7SysSecret"},
      {"Environment", "sysword", "Xq7LowerSecret"},
      {"Some\aSection", "Admin\aPassword", "Xq7Pass\aSecret"},
      {"Other", "DbPASSWD", "Xq7PasswdSecret"},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    steps.push_back("request 49 76='" + ini + " " + c.section + " " + c.key + " " + c.value + "' --nowait");
    steps.push_back("expect A 1");
    steps.push_back("request 48 76='" + ini + " " + c.section + " " + c.key + "' --nowait");
    steps.push_back("expect A 1 76='" + c.value + "'");
  }
  steps.push_back("request 49 76='" + ini + " Environment Plain Xq7Visible' --nowait");
  steps.push_back("expect A 1 76=Xq7Visible");
  Converse(steps);
  ASSERT_TRUE(d_->WaitLog("Exit(0)"));
  const std::string log = d_->Log();
  for (const std::string secret : {"Xq7SysSecret", "Xq7LowerSecret", "Xq7Pass", "Xq7PasswdSecret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  EXPECT_NE(log.find("Xq7Visible"), std::string::npos);
  int logs = 0;
  DIR* dir = opendir(d_->log_dir().c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    struct stat st {};
    const std::string path = d_->log_dir() + "/" + e->d_name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The daemon's temporary profile, held until it ends: private, no log.
    if (std::string(e->d_name).rfind(".AAA", 0) == 0) {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
      continue;
    }
    ++logs;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << path;
  }
  closedir(dir);
  EXPECT_GT(logs, 0);
}

// SysWord is known under every spelling the ini layer stores as SysWord:
// blanks (BEL on the wire) or tabs around it, any case, a '=' or tab in the
// key word (whose rest is stored as part of the value). At the most detailed
// log level, with the packet dumps, the value never reaches a log, and the
// setting takes effect.
TEST(ClientdSecretSpellings, SysWordUnderEverySpelling) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.log_level = 9;
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  const std::string ini = d.dir().master_ini();
  struct Case {
    std::string key;     // as sent, BEL standing for a blank
    std::string value;   // the value sent
    std::string stored;  // SysWord's value in the file afterwards
    std::string secret;  // what no log may show
  } cases[] = {
      {"\aSysWord", "Xq7Lead1", "Xq7Lead1", "Xq7Lead1"},
      {"SysWord\a", "Xq7Trail2", "Xq7Trail2", "Xq7Trail2"},
      {"\a\asysWORD\a", "Xq7Case3", "Xq7Case3", "Xq7Case3"},
      {"\tSysWord", "Xq7Tab4", "Xq7Tab4", "Xq7Tab4"},
      {"SysWord\t", "Xq7Tab5", "=Xq7Tab5", "Xq7Tab5"},
      {"SysWord=Xq7Key6", "x", "Xq7Key6=x", "Xq7Key6"},
  };
  std::vector<std::string> steps;
  int n = 0;
  for (const Case& c : cases) {
    const std::string section = "S" + std::to_string(++n);
    steps.push_back("request 49 76='" + ini + " " + section + " " + c.key + " " + c.value + "' --nowait");
    steps.push_back("expect A 1");
    steps.push_back("request 48 76='" + ini + " " + section + " sysword' --nowait");
    steps.push_back("expect A 1");
  }
  steps.push_back("disconnect");
  PeerRun r = d.Peer(steps);
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(d.WaitLog("Exit(0)"));
  const std::string log = d.Log() + d.Output();
  EXPECT_NE(log.find("LOAD_PKT"), std::string::npos) << "no packet detail in the log";
  n = 0;
  for (const Case& c : cases) {
    const std::string section = "S" + std::to_string(++n);
    size_t shown = 0;
    for (size_t at = log.find(c.secret); at != std::string::npos; at = log.find(c.secret, at + 1)) ++shown;
    EXPECT_EQ(shown, 0u) << ini_syntax::Printable(c.key) << " shows " << c.secret;
    char value[128] = "";
    EXPECT_EQ(ini_get_string(section.c_str(), "SysWord", "", value, sizeof value, ini.c_str()), 0)
        << ini_syntax::Printable(c.key);
    EXPECT_EQ(std::string(value), c.stored) << ini_syntax::Printable(c.key);
  }
  EXPECT_EQ(log.find("Xq7"), std::string::npos) << log;
}

// The hexadecimal text of a request packet with the text fields (number,
// text), for the peer's raw step.
std::string RequestHex(int type, const std::vector<std::pair<uint32_t, std::string>>& fields) {
  std::string bytes = {'\xa5', 'R', static_cast<char>(type >> 8),    static_cast<char>(type), 0, 0, 0, 0, 0,
                       0,      0,   static_cast<char>(fields.size())};
  auto word = [&bytes](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  };
  for (const auto& [number, text] : fields) {
    word(number);
    const size_t length = (text.size() + 4) / 4 * 4;
    word(static_cast<uint32_t>(length));
    bytes += text;
    bytes.append(length - text.size(), '\0');
  }
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(bytes.size() >> (24 - 8 * i));
  std::string hex;
  char two[3];
  for (char c : bytes) {
    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    hex += two;
  }
  return hex;
}

// SysWord as the ini layer reads it where the masking once read otherwise:
// a key of any length (its leading blanks and tabs skipped), a line whose
// rest after 16383 (ini_get_string) or 16382 characters (ini_get_data)
// holds SysWord (the INI function refuses to write such a line, and the
// readers take no key from a received profile's long line, but the
// masking still takes the rest for a line), a received profile stored
// without its carriage returns, a number for a value, set requests the
// daemon refuses, and values that go on into the next line after a
// backslash: a value read for another key that runs on into SysWord's line
// (written by hand, or by the server's requests alone), and SysWord's value
// running on into the next line, read for the key that line holds or
// dumped with a profile. At the most detailed log level, with the packet
// dumps, the secret reaches no log and no trace; where the request or the
// hand-written file stores it, the ini layer then reads it as SysWord's
// value.
TEST(ClientdSecretSpellings, WholeKeysLinePiecesNumbersAndRefusals) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.log_level = 9;
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  TempDir files("zqsecret");
  const std::string ini = d.dir().master_ini();
  auto file = [&files](const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(WriteFile(files.file(name), bytes));
    return "@" + files.file(name);
  };
  auto ini_function = [](int code, const std::string& section, const std::string& fields) {
    return "request 25 134=" + std::to_string(code) + " 72=master_ini 130=" + section + " " + fields +
           " --nowait";
  };
  auto profile = [&](int job, const std::string& text) {
    // A restore's data request carries a profile; the device is refused.
    return "request 4 126=root@s 74=/etc/passwd 70=20 95=" + std::to_string(job) +
           " 73= 72= 75= 78= 96= 99= 50=0 51=0 152=client 150=" + file("p" + std::to_string(job), text) +
           " --nowait";
  };
  auto stored_profile = [&d](int job) {
    return d.dir().sub("lists.dir/profile_client_j" + std::to_string(job) + ".spr");
  };
  enum Reader { kString, kData };
  // Where the ini layer then reads the secret as SysWord's value.
  struct Stored {
    std::string path, section;
    Reader reader;
    bool stored;            // false: no SysWord value is read there
    std::string read = {};  // SysWord's value there, when not the secret alone
  };
  struct Case {
    std::string what;
    std::vector<std::string> steps;
    std::string secret;  // what no log may show
    Stored where;
    std::string written = {};  // a section written by hand at the end of master.ini first
  };
  auto get_ini = [&ini](const std::string& section, const std::string& key) {
    return "request 48 76='" + ini + " " + section + " " + key + "' --nowait";
  };
  const Case cases[] = {
      {"INI function, 1100 blanks before the key",
       {ini_function(300, "K1", "131=" + file("k1", std::string(1100, ' ') + "SysWord") + " 132=Xq8Blanks1"),
        "expect A 1 101=0"},
       "Xq8Blanks1",
       {ini, "K1", kString, true}},
      {"INI function, 1030 tabs before the key",
       {ini_function(300, "K2", "131=" + file("k2", std::string(1030, '\t') + "SysWord") + " 132=Xq8Tabs2"),
        "expect A 1 101=0"},
       "Xq8Tabs2",
       {ini, "K2", kString, true}},
      // A text field holds at most 10235 characters; a peer that sends more
      // is read all the same.
      {"INI function, a key whose line goes on as SysWord after 16383 characters",
       {"raw " + RequestHex(RQ_INI_FUNCTION, {{134, "300"},
                                              {72, "master_ini"},
                                              {130, "K3"},
                                              {131, std::string(16381, 'x') + "SysWord"},
                                              {132, "Xq8Piece3"}}),
        "expect A 1 101=-1"},
       "Xq8Piece3",
       {ini, "K3", kString, false}},
      {"INI function, a value whose line goes on as SysWord= after 16383 characters",
       {ini_function(300, "K4",
                     "131=" + file("k4", std::string(10235, 'q')) +
                         " 132=" + file("v4", std::string(16383 - 2 - 10235 - 1, 'y') + "SysWord=Xq8Value4")),
        "expect A 1 101=-1"},
       "Xq8Value4",
       {ini, "K4", kString, false}},
      {"INI function PUT_INT of SysWord, then GET_INT",
       {ini_function(301, "K5", "131=SysWord 133=918273645"), "expect A 1 101=0",
        ini_function(303, "K5", "131=sysword 133=0"), "expect A 1 101=918273645"},
       "918273645",
       {ini, "K5", kString, true}},
      {"profile line of 16383 characters, then SysWord=",
       {profile(71, "[Header]\n" + std::string(16383, 'x') + "SysWord=Xq8Prof7\nDrives=/\n"), "expect A 2"},
       "Xq8Prof7",
       {stored_profile(71), "Header", kString, false}},
      {"profile line of 16382 characters, then SysWord=",
       {profile(72, "[Header]\n" + std::string(16382, 'x') + "SysWord=Xq8Prof8\nDrives=/\n"), "expect A 2"},
       "Xq8Prof8",
       {stored_profile(72), "Header", kData, false}},
      {"profile line of 16383 characters once its carriage returns are dropped, then SysWord=",
       {profile(73, "[Header]\n" + std::string(16380, 'x') + "\r\r\rxxxSysWord=Xq8Prof9\r\n"), "expect A 2"},
       "Xq8Prof9",
       {stored_profile(73), "Header", kString, false}},
      {"Set ini value, words separated by tabs (refused)",
       {"request 49 76='" + ini + "\tR10\tSysWord\tXq8Refused10' --nowait",
        "expect A 2 76='Failed to set ini value'"},
       "Xq8Refused10",
       {ini, "R10", kString, false}},
      {"Set ini value, five words (refused)",
       {"request 49 76='" + ini + " R11 Queue SysWord Xq8Refused11' --nowait",
        "expect A 2 76='Failed to set ini value'"},
       "Xq8Refused11",
       {ini, "R11", kString, false}},
      {"Get ini value of a hand-written key whose value runs on into SysWord's line",
       {get_ini("C12", "Tail"), "expect A 1 76='abcSysWord=Xq8Tail12'"},
       "Xq8Tail12",
       {ini, "C12", kString, true},
       "[C12]\nTail=abc\\\nSysWord=Xq8Tail12\n"},
      {"INI function: a key, SysWord, then the key again with 80 characters ending in a backslash",
       {ini_function(300, "K13", "131=Tail 132=short"), "expect A 1 101=0",
        ini_function(300, "K13", "131=SysWord 132=Xq8Put13"), "expect A 1 101=0",
        ini_function(300, "K13", "131=Tail 132=" + file("v13", std::string(79, 'z') + "\\")),
        "expect A 1 101=0", get_ini("K13", "Tail"), "expect A 1", ini_function(302, "K13", "131=Tail 132=d"),
        "expect A 1 101=0", ini_function(303, "K13", "131=Tail 133=0"), "expect A 1 101=0"},
       "Xq8Put13",
       {ini, "K13", kString, true}},
      {"Get ini value of the key on the line SysWord's value runs on into",
       {get_ini("C14", "Next"), "expect A 1 76=Xq8Cont14"},
       "Xq8Cont14",
       {ini, "C14", kString, true, "Xq8Head14Next=Xq8Cont14"},
       "[C14]\nSysWord=Xq8Head14\\\nNext=Xq8Cont14\n"},
      {"INI function GET_INT of the key on the line SysWord's value runs on into",
       {ini_function(303, "C15", "131=Num 133=0"), "expect A 1 101=918273646"},
       "918273646",
       {ini, "C15", kString, true, "x;Num=918273646"},
       "[C15]\nSysWord=\"x;\\\nNum=918273646\"\n"},
      {"profile: SysWord's value runs on into the next line",
       {profile(76, "[Header]\nSysWord=Xq8Prof16\\\nXq8Cont16\nDrives=/\n"), "expect A 2"},
       "Xq8Cont16",
       {stored_profile(76), "Header", kString, true, "Xq8Prof16Xq8Cont16"}},
  };
  std::string written;
  for (const Case& c : cases) written += c.written;
  ASSERT_TRUE(WriteFile(ini, ReadFile(ini) + "\n" + written));
  std::vector<std::string> steps;
  for (const Case& c : cases) steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  steps.push_back("disconnect");
  PeerRun r = d.Peer(steps);
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(d.WaitLog("Exit(0)"));
  const std::string log = d.Log() + d.Output();
  EXPECT_NE(log.find("LOAD_PKT"), std::string::npos) << "no packet detail in the log";
  EXPECT_NE(log.find("***Start Profile"), std::string::npos) << "no profile dump in the log";
  for (const Case& c : cases) {
    EXPECT_EQ(Count(log, c.secret), 0u) << c.what;
    const Stored& w = c.where;
    char value[128] = "";
    const int found =
        w.reader == kString
            ? ini_get_string(w.section.c_str(), "SysWord", "", value, sizeof value, w.path.c_str())
            : ini_get_data(w.section.c_str(), "SysWord", "", value, sizeof value, w.path.c_str());
    if (w.stored) {
      EXPECT_EQ(found, 0) << c.what;
      EXPECT_EQ(std::string(value), w.read.empty() ? c.secret : w.read) << c.what;
    } else {
      EXPECT_NE(found, 0) << c.what << ": " << value;
    }
  }
}

// The server's INI function writing a value of 16,378 characters whose end
// is a neighbour's key line or a section header, over a key that comes
// before its neighbour: refused (-1), master.ini as it was, the neighbour
// and the next section's key intact. The longest value that fits is
// written and reads back.
TEST_F(ClientdRequests, IniFunctionRefusesALineTooLongToReadWhole) {
  const std::string ini = d_->dir().master_ini();
  ASSERT_TRUE(WriteFile(ini, ReadFile(ini) + "\n[L]\n  Key=old\n  B=good\n[T]\n  C=keep\n"));
  const std::string before = ReadFile(ini);
  auto put = [](const std::string& value) {
    return "raw " + RequestHex(RQ_INI_FUNCTION,
                               {{134, "300"}, {72, "master_ini"}, {130, "L"}, {131, "Key"}, {132, value}});
  };
  Converse({put(std::string(16370, 'x') + "  B=evil"), "expect A 1 101=-1",
            put(std::string(16375, 'x') + "[T]"), "expect A 1 101=-1"});
  EXPECT_EQ(ReadFile(ini), before);
  const std::string fits = std::string(16367, 'x') + "  B=evil";
  Converse({put(fits), "expect A 1 101=0"});
  std::vector<char> value(20000);
  ASSERT_EQ(ini_get_data("L", "Key", "", value.data(), static_cast<int>(value.size()), ini.c_str()), 0);
  EXPECT_EQ(std::string(value.data()), fits);
  for (auto get : {ini_get_string, ini_get_data}) {
    ASSERT_EQ(get("L", "B", "", value.data(), static_cast<int>(value.size()), ini.c_str()), 0);
    EXPECT_STREQ(value.data(), "good");
    ASSERT_EQ(get("T", "C", "", value.data(), static_cast<int>(value.size()), ini.c_str()), 0);
    EXPECT_STREQ(value.data(), "keep");
  }
  const std::string log = d_->Log();
  EXPECT_NE(log.find("ini_put_string: refused to write key Key of section L in " + ini), std::string::npos)
      << log;
}

// The server's INI function answers -1, and master.ini stays as it was, for
// every value the readers would not read back as written, whether the
// number or the string form writes it.
TEST_F(ClientdRequests, IniFunctionRefusesWhatTheReadersWouldNotReadBack) {
  const std::string ini = d_->dir().master_ini();
  ASSERT_TRUE(WriteFile(ini, ReadFile(ini) + "\n[L]\n  Key=old\n"));
  const std::string before = ReadFile(ini);
  struct Case {
    const char* what;
    std::string section, key, value;
  } cases[] = {
      {"a tab in the section name", "L\tM", "Key", "v"}, {"a ']' in the section name", "L]M", "Key", "v"},
      {"a CR in the section name", "L\rM", "Key", "v"},  {"an LF in the section name", "L\nM", "Key", "v"},
      {"a key beginning with '['", "L", "[Key", "v"},    {"a CR in the key", "L", "K\rey", "v"},
      {"an LF in the key", "L", "K\ney", "v"},           {"a CR in the value", "L", "Key", "a\rb"},
      {"an LF in the value", "L", "Key", "a\n[T]"},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) {
    steps.push_back(
        "raw " +
        RequestHex(RQ_INI_FUNCTION,
                   {{134, "300"}, {72, "master_ini"}, {130, c.section}, {131, c.key}, {132, c.value}}));
    steps.push_back("expect A 1 101=-1");
    if (c.value == "v") {
      steps.push_back(
          "raw " +
          RequestHex(RQ_INI_FUNCTION,
                     {{134, "301"}, {72, "master_ini"}, {130, c.section}, {131, c.key}, {133, "7"}}));
      steps.push_back("expect A 1 101=-1");
    }
  }
  Converse(steps);
  EXPECT_EQ(ReadFile(ini), before);
  const std::string log = d_->Log();
  size_t refusals = 0;
  for (size_t at = log.find("refused to write key"); at != std::string::npos;
       at = log.find("refused to write key", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 16u) << log;
}

TEST_F(ClientdRequests, MediaPutAndGet) {
  for (size_t size : {size_t{0}, size_t{10241}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(WriteFile(files_.file("source"), RandomBytes(size, 9)));
    unlink(files_.file("device").c_str());
    const std::string device = "74=" + files_.file("device");
    Converse({"request 3 126=root@s " + device + " 70=20 95=0 73= 72= 75= 78= 96= 99= 122=0 152=m 150=",
              "write-stream " + files_.file("source"), "expect I 8 76='Client ReqPutData'",
              "request 4 126=root@s " + device + " 70=20 95=0 73= 72= 75= 78= 96= 99= 50=0 51=0 152=m 150=",
              "read-stream " + files_.file("back"), "expect I 8 76='Client ReqGetData'",
              "request 4 126=root@s 74=/etc/passwd 70=20 95=0 73= 72= 75= 78= 96= 99= 50=0 51=0 152=m 150= "
              "--nowait",
              "expect A 2 76='Unable to open device (13)'"});
    EXPECT_EQ(RunShell("cmp " + files_.file("source") + " " + files_.file("device")), 0);
    EXPECT_EQ(RunShell("cmp " + files_.file("source") + " " + files_.file("back")), 0);
  }
}

TEST_F(ClientdRequests, SummaryAndPerform) {
  std::string out = Converse({"request 14 76=s 95=3 --nowait", "expect A 1 76='Ok send summary'",
                              "string one", "string two", "info 10",
                              "request 26 75=x 76='say a \"b c\"' --nowait", "expect A 1 76='a|\"b|c\"|'",
                              "request 26 75=x 76='say ; touch " + files_.file("marker") + "' --nowait",
                              "expect A 2"});
  EXPECT_NE(out.find("98='120'"), std::string::npos) << out;
  EXPECT_FALSE(PathExists(files_.file("marker")));
  EXPECT_TRUE(d_->WaitLog("SummaryName: /tmp/summary")) << d_->Log();
}

}  // namespace
}  // namespace zqtest
