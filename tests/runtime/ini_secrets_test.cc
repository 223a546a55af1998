// Secret ini values as the ini layer reads them: lines cut into the pieces
// the readers take, keys and values handed to the writers, and the log
// lines of the ini layer itself. Each table is checked against the real
// readers and writers, so that the masking and the ini layer cannot part.
#include "runtime/ini_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_syntax.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::LogCapture;
using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WriteFile;

constexpr size_t npos = std::string::npos;
// The longest line, its line end included, that every reader reads whole.
constexpr size_t kLineMax = 16382;

std::string X(size_t n) { return std::string(n, 'x'); }

// Whether any reader finds the key SysWord in section S of the file, and
// the value it gives.
bool ReadersFindSysWord(const std::string& path, std::string* value = nullptr) {
  char buf[20000] = "";
  bool found = ini_get_string("S", "SysWord", "", buf, sizeof buf, path.c_str()) == 0;
  if (!found) found = ini_get_data("S", "SysWord", "", buf, sizeof buf, path.c_str()) == 0;
  if (value != nullptr) *value = buf;
  return found;
}

std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The pieces of a text cut as a reader reads them from a file that holds it
// and as FirstPiece cuts the text itself are the same, for lines and for
// continuation lines.
TEST(IniPieces, TextsAreCutAsFilesAreRead) {
  TempDir dir("zqpiece");
  const std::string path = dir.file("p.ini");
  const std::string texts[] = {
      "",
      "a=1\n\nb=2",
      X(16381) + "\n" + X(16382) + "\n" + X(16383) + "\n" + X(16384) + "\n",
      X(40000) + "\r\nSysWord=1\r\n",
      std::string(16382, '\n'),
  };
  for (const std::string& text : texts) {
    ASSERT_TRUE(WriteFile(path, text));
    for (size_t size : {ini_syntax::kLineMax, ini_syntax::kContinuationPiece}) {
      ini_syntax::IniFile file = ini_syntax::OpenForRead(path.c_str());
      ASSERT_TRUE(file);
      size_t at = 0;
      for (int n = 0;; ++n) {
        const std::string read(ini_syntax::ReadLine(file.get(), size));
        const std::string cut(ini_syntax::FirstPiece(std::string_view(text).substr(at), size));
        ASSERT_EQ(read, cut) << "piece " << n << " of size " << size << " at " << at;
        if (read.empty()) break;
        at += cut.size();
      }
      EXPECT_EQ(at, text.size());
    }
  }
}

// Values of SysWord and of keys holding "pass" are masked wherever a reader
// takes them: the key name as read (blanks and tabs around it, any case, a
// tab ending it), a key line that begins in a later piece of a long line
// (16382 characters for every reader, 16383 for ini_get_string of older
// builds), and a line stored without its carriage returns (a received job
// profile is).
TEST(IniSecrets, ValuesAsTheReadersReadThem) {
  struct Case {
    std::string line;
    std::string masked;  // the line as the log shows it
  } cases[] = {
      {"SysWord=abc", "SysWord=********"},
      {"  SYSWORD  =  abc", "  SYSWORD  =********"},
      {"\tsysword\tabc", "\tsysword\t********"},
      {"SysWord\t=abc", "SysWord\t********"},
      {"Key\tPassword=abc", "Key\tPassword=********"},
      {"Admin Password = abc", "Admin Password =********"},
      {"SysWord=abc\r", "SysWord=********\r"},
      {"SysWords=abc", "SysWords=abc"},
      {"x SysWord=abc", "x SysWord=abc"},
      {"SysWord=", "SysWord="},
      {"SysWord=\r", "SysWord=\r"},
      {X(16383) + "SysWord=abc", X(16383) + "SysWord=********"},
      {X(16382) + "SysWord=abc", X(16382) + "SysWord=********"},
      {X(16381) + "SysWord=abc", X(16381) + "SysWord=abc"},
      {"Queue=" + X(16377) + "SysWord=abc", "Queue=" + X(16377) + "SysWord=********"},
      {X(16380) + "\r\r\rxxxSysWord=abc", X(16380) + "\r\r\rxxxSysWord=********"},
      {"SysWord=" + X(16400) + "Queue=1", "SysWord=********"},
  };
  TempDir dir("zqsecret");
  const std::string path = dir.file("s.ini");
  for (const Case& c : cases) {
    const std::string shown = c.line.substr(0, 40);
    EXPECT_EQ(ini_secrets::MaskSecretValues(c.line), c.masked) << shown;
    EXPECT_EQ(ini_secrets::MaskSecretValues("[S]\n" + c.line + "\nQueue=1\n"),
              "[S]\n" + c.masked + "\nQueue=1\n")
        << shown;
    // Wherever a reader takes SysWord from the line, as it stands or stored
    // without its carriage returns, its value is masked.
    for (const std::string& stored : {c.line, WithoutCr(c.line)}) {
      ASSERT_TRUE(WriteFile(path, "[S]\n" + stored + "\n"));
      std::string value;
      if (ReadersFindSysWord(path, &value) && !value.empty()) {
        EXPECT_NE(c.masked, c.line) << shown;
      }
    }
  }
}

// The values of a section as ini_get_string reads them: for every key the
// readers list, its value and whether the reader counts it as secret text.
struct ReadValue {
  std::string key, value;
  bool secret;
};
std::vector<ReadValue> ReadSection(const std::string& path, const char* section) {
  std::vector<char> names(4096, '\0');
  ini_get_string(section, nullptr, "", names.data(), static_cast<int>(names.size()), path.c_str());
  std::vector<ReadValue> values;
  for (size_t at = 0; at < names.size() && names[at] != '\0';) {
    const std::string key(&names[at]);
    at += key.size() + 1;
    char buf[4096] = "";
    bool secret = false;
    if (ini_get_string_secret(section, key.c_str(), "", buf, sizeof buf, path.c_str(), &secret) == 0)
      values.push_back({key, buf, secret});
  }
  return values;
}

// A value that ends in a backslash before its line end goes on in the next
// line (at most 511 characters of it), as ini_get_string reads it: the
// continuation of a secret value is masked to its line's end, and a value
// that goes on into a secret line is read as secret. Quotes, literal mode,
// comments, escaped backslashes, CR LF line ends and the continuation piece
// size decide it as they decide the reader's value. Each row's texts are
// checked against the reader: whatever it gives a secret key, or gives
// another key from secret text, shows in no masked text.
TEST(IniSecrets, ValuesThatGoOnAsTheReaderReadsThem) {
  struct Case {
    std::string what;
    std::string body;                 // the lines of section S
    std::vector<std::string> hidden;  // no masked text shows these
    std::vector<std::string> shown;   // the masked text still shows these
  } cases[] = {
      {"a secret value goes on", "SysWord=Xa1\\\nXa2\nPort=7\n", {"Xa1", "Xa2"}, {"Port=7"}},
      {"a value goes on into a secret line",
       "Tail=abc\\\nSysWord=Xb1\nPort=7\n",
       {"Xb1"},
       {"Tail=abc", "Port=7"}},
      {"twice", "Password=Xc1\\\nXc2\\\nXc3\nPort=7\n", {"Xc1", "Xc2", "Xc3"}, {"Port=7"}},
      {"into a key line", "SysWord=Xd1\\\nQueue=Xd2\nPort=7\n", {"Xd1", "Xd2"}, {"Port=7"}},
      {"a comment after the quote ends it",
       "SysWord=\"Xe1 ;\\\nXe2\" ;c\\\nPort=7\n",
       {"Xe1", "Xe2"},
       {"Port=7"}},
      {"the quote stays open across lines",
       "SysWord=\"Xf1\\\n;Xf2\\\nXf3\"\nPort=7\n",
       {"Xf1", "Xf2", "Xf3"},
       {"Port=7"}},
      {"a comment ends it", "SysWord=Xg1 ;note\\\nPort=7\n", {"Xg1"}, {"Port=7"}},
      {"an escaped comment does not", "SysWord=Xh1\\;x\\\nXh2\nPort=7\n", {"Xh1", "Xh2"}, {"Port=7"}},
      {"literal mode drops the line end", "SysWord='Xi1\\\nPort=7\n", {"Xi1"}, {"Port=7"}},
      {"literal mode switched off", "SysWord='Xj1'\\\nXj2\nPort=7\n", {"Xj1", "Xj2"}, {"Port=7"}},
      {"an escaped single quote", "SysWord=\\'Xk1\\\nXk2\nPort=7\n", {"Xk1", "Xk2"}, {"Port=7"}},
      {"two backslashes still escape the line end",
       "SysWord=Xl1\\\\\nXl2\nPort=7\n",
       {"Xl1", "Xl2"},
       {"Port=7"}},
      {"CR LF line ends", "SysWord=Xm1\\\r\nXm2\r\nPort=7\r\n", {"Xm1", "Xm2"}, {"Port=7"}},
      {"a backslash and a lone CR", "SysWord=Xn1\\\rXn2\nXn3\nPort=7\n", {"Xn1", "Xn3"}, {"Port=7"}},
      {"a continuation line of 511 characters goes on",
       "SysWord=Xo1\\\nXo2" + X(506) + "\\\nXo3\nPort=7\n",
       {"Xo1", "Xo2", "Xo3"},
       {"Port=7"}},
      {"a continuation line of 512 characters does not",
       "SysWord=Xp1\\\nXp2" + X(507) + "\\\nXp3=1\n",
       {"Xp1", "Xp2"},
       {"Xp3=1"}},
      {"a value goes on in the middle of a line",
       "SysWord=Xs1\\\nXs2\\\r" + X(600) + "\\\nXs3\nPort=7\n",
       {"Xs1", "Xs2", "Xs3"},
       {"Port=7"}},
      {"the value ends at the end of the file", "SysWord=Xq1\\", {"Xq1"}, {}},
      {"a plain value that goes on stays shown",
       "Tail=Xr1\\\nXr2\nSysWord=Xr3\n",
       {"Xr3"},
       {"Tail=Xr1", "Xr2"}},
  };
  TempDir dir("zqsecret");
  const std::string path = dir.file("c.ini");
  for (const Case& c : cases) {
    const std::string text = "[S]\n" + c.body;
    const std::string masked = ini_secrets::MaskSecretValues(text);
    for (const std::string& hidden : c.hidden)
      EXPECT_EQ(masked.find(hidden), npos) << c.what << ": " << masked;
    for (const std::string& shown : c.shown) EXPECT_NE(masked.find(shown), npos) << c.what << ": " << masked;
    ASSERT_TRUE(WriteFile(path, text));
    for (const ReadValue& v : ReadSection(path, "S")) {
      if (ini_secrets::IsSecretKeyName(v.key) && !v.value.empty()) {
        EXPECT_TRUE(v.secret) << c.what << ": " << v.key;
      }
      for (const std::string& hidden : c.hidden) {
        if (v.value.find(hidden) != npos) {
          EXPECT_TRUE(v.secret) << c.what << ": " << v.key << " gives " << v.value;
        }
      }
      if (!v.secret) continue;
      // Every piece of the value taken from the file shows in no masked text.
      for (const std::string& shown : c.shown) {
        EXPECT_EQ(v.value.find(shown), npos) << c.what << ": " << v.key << " gives " << v.value;
      }
    }
  }
}

// A key handed to a writer is written as "  key=value". The key is secret
// when a reader may take that line as a secret key's (whatever its length:
// the masking also takes a long line's later pieces for lines, as readers
// that cut lines into pieces do), and the part of it that would be stored
// as value is masked. The writers refuse a line longer than the readers
// read whole, and leave the file as it was.
TEST(IniSecrets, KeysAndValuesHandedToWriters) {
  struct KeyCase {
    std::string key;
    bool secret;
    std::string logged;  // LoggableKey
  } keys[] = {
      {"SysWord", true, "SysWord"},
      {" \t SysWord \t", true, " \t SysWord \t"},
      {"sysword=abc", true, "sysword=********"},
      {"SysWord\tabc", true, "SysWord\t********"},
      {"Admin Password=abc", true, "Admin Password=********"},
      {"a=bpass", true, "a=********"},
      {std::string(1100, ' ') + "SysWord", true, std::string(1100, ' ') + "SysWord"},
      {std::string(1030, '\t') + "SysWord=abc", true, std::string(1030, '\t') + "SysWord=********"},
      {X(16381) + "SysWord", true, X(16381) + "SysWord"},
      {X(16380) + "SysWord", true, X(16380) + "SysWord"},
      {X(16379) + "SysWord", false, X(16379) + "SysWord"},
      {"Queue=abc", false, "Queue=abc"},
      {"x=SysWord=abc", false, "x=SysWord=abc"},
      {"SysWords", false, "SysWords"},
  };
  TempDir dir("zqsecret");
  const std::string path = dir.file("w.ini");
  for (const KeyCase& c : keys) {
    const std::string shown = c.key.substr(0, 40);
    EXPECT_EQ(ini_secrets::KeySecretStart(c.key) != npos, c.secret) << shown;
    EXPECT_EQ(ini_secrets::LoggableKey(c.key), c.logged) << shown;
    EXPECT_EQ(ini_secrets::ValueSecretStart(c.key, "v"), c.secret ? 0 : npos) << shown;
    // Whatever a reader then takes as SysWord's value was a secret.
    ASSERT_TRUE(WriteFile(path, ""));
    const bool fits = 2 + c.key.size() + 1 + 2 + 1 <= kLineMax;
    ASSERT_EQ(ini_put_string("S", c.key.c_str(), "Xv", path.c_str()), fits ? 0 : -1) << shown;
    if (!fits) {
      EXPECT_EQ(ReadFile(path), "") << shown;
    }
    std::string value;
    if (ReadersFindSysWord(path, &value)) {
      EXPECT_TRUE(c.secret) << shown << " gives " << value;
    }
  }

  struct ValueCase {
    std::string key, value;
    size_t start;  // ValueSecretStart
  } values[] = {
      {"Queue", "abc", npos},
      {"SysWord", "abc", 0},
      {"Queue", X(16375) + "SysWord=abc", 16375 + 8},
      {"Queue", X(16374) + "SysWord=abc", 16374 + 8},
      {"Queue", X(16373) + "SysWord=abc", npos},
      {X(10235), X(16383 - 2 - 10235 - 1) + "SysWord=abc", 16383 - 2 - 10235 - 1 + 8},
  };
  for (const ValueCase& c : values) {
    const std::string shown = c.key.substr(0, 20) + " " + c.value.substr(0, 20);
    EXPECT_EQ(ini_secrets::ValueSecretStart(c.key, c.value), c.start) << shown;
    ASSERT_TRUE(WriteFile(path, ""));
    const bool fits = 2 + c.key.size() + 1 + c.value.size() + 1 <= kLineMax;
    ASSERT_EQ(ini_put_string("S", c.key.c_str(), c.value.c_str(), path.c_str()), fits ? 0 : -1) << shown;
    std::string value;
    EXPECT_EQ(ReadersFindSysWord(path, &value), fits && c.start != npos) << shown;
    if (fits && c.start != npos) {
      EXPECT_EQ(c.value.substr(c.start), value) << shown;
    }
  }
}

// The ini layer's own log lines: a refused key shows no stored value; a
// section dump masks the values the ini readers would take as secrets, also
// where the item list reads the line otherwise.
TEST(IniSecrets, IniLayerLogLines) {
  TempDir dir("zqsecret");
  const std::string path = dir.file("l.ini");
  {
    LogCapture log;
    EXPECT_EQ(ini_put_string("S", "SysWord=Xq9Refused\n", "v", path.c_str()), -1);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Xq9"), npos) << text;
    EXPECT_NE(text.find("refused to write key SysWord=******** of section S"), npos) << text;
  }
  ASSERT_TRUE(WriteFile(path, "[S]\n" + X(16382) + "SysWord=Xq9Piece\nQueue=a\rSysWord=Xq9Cr\nPort=7\n"));
  LogCapture log;
  APLIST items = ini_section_to_ap("S", path.c_str());
  ASSERT_NE(items, nullptr);
  DestroyAP(items);
  const std::string text = log.Text();
  EXPECT_EQ(text.find("Xq9"), npos) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  EXPECT_NE(text.find("SysWord=********\nQueue=a\rSysWord=********\nPort=7"), npos);
  EXPECT_NE(text.find("Item->value: 7"), npos);

  // A secret value of one section that goes on through the next header
  // into that section's lines: masked in that section's dump too.
  ASSERT_TRUE(WriteFile(path, "[S]\nSysWord=Xq9Head\\\n[T]\\\nKey=Xq9Into\nPort=8\n"));
  char value[64] = "";
  ASSERT_EQ(ini_get_string("S", "SysWord", "", value, sizeof value, path.c_str()), 0);
  EXPECT_STREQ(value, "Xq9Head[T]Key=Xq9Into");
  LogCapture into;
  items = ini_section_to_ap("T", path.c_str());
  ASSERT_NE(items, nullptr);
  DestroyAP(items);
  const std::string dump = into.Text();
  EXPECT_EQ(dump.find("Xq9"), npos) << dump;
  EXPECT_NE(dump.find("Item->value: 8"), npos) << dump;
}

// The names the item list reads reach the log too, where the readers may
// take them from secret text: a line a secret value goes on into, and a key
// that a tab ends before a value holding '='. Masked in the item list's
// own lines, in the failures of a rename and of a copy (which write the
// names they read), and in the values a caller logs from the item list
// (ini_section_to_ap_secret).
TEST(IniSecrets, NamesInTheLog) {
  struct Case {
    std::string what;
    std::string body;   // the lines of section S; no log shows "Xn" or "Pw2"
    std::string named;  // how the log names the secret line's item
  } cases[] = {
      {"a value that goes on into the next line", "Password=Xn1\\\nPw2rest=1\nPort=7\n", "********"},
      {"the same with CR LF", "Password=Xn1\\\r\nPw2rest=1\r\nPort=7\r\n", "********"},
      {"a tab ends the key, the value holds '='", "SysWord\tXnc2VjcmV0=\nPort=7\n", "SysWord\t********"},
      {"blanks and a tab around the key", "  sysword \tXn4=\nPort=7\n", "sysword \t********"},
      {"into a key line that a tab ends", "SysWord=Xn5\\\nKey\tXn6=\nPort=7\n", "********"},
  };
  TempDir dir("zqsecret");
  const std::string path = dir.file("n.ini");
  for (const Case& c : cases) {
    const std::string file = "[S]\n" + c.body;
    ASSERT_TRUE(WriteFile(path, file));
    {
      LogCapture log;
      std::vector<bool> secret;
      APLIST items = ini_section_to_ap_secret("S", path.c_str(), &secret);
      ASSERT_NE(items, nullptr) << c.what;
      ASSERT_EQ(secret.size(), static_cast<size_t>(CountAP(items))) << c.what;
      for (int i = 0; i < CountAP(items); ++i) {
        const IniItem* item = static_cast<const IniItem*>(items[i]);
        const std::string text = std::string(item->name) + item->value;
        const bool holds = text.find("Xn") != npos || text.find("Pw2") != npos;
        EXPECT_EQ(secret[static_cast<size_t>(i)], holds) << c.what << ": " << item->name;
      }
      DestroyAP(items);
      const std::string text = log.Text();
      EXPECT_EQ(text.find("Xn"), npos) << c.what << ": " << text;
      EXPECT_EQ(text.find("Pw2"), npos) << c.what << ": " << text;
      EXPECT_NE(text.find("Item->name: " + c.named + "\n"), npos) << c.what << ": " << text;
      EXPECT_NE(text.find("Item->value: 7"), npos) << c.what;
    }
    {
      // A copy into a section that cannot be written logs every key it
      // could not write.
      LogCapture log;
      EXPECT_EQ(ini_copy_section("S", "T\n", path.c_str()), -1) << c.what;
      const std::string text = log.Text();
      EXPECT_NE(text.find("refused to write key Port of section T?"), npos) << c.what << ": " << text;
      EXPECT_EQ(text.find("Xn"), npos) << c.what << ": " << text;
      EXPECT_EQ(text.find("Pw2"), npos) << c.what << ": " << text;
      EXPECT_EQ(ReadFile(path), file) << c.what;
    }
  }
  // A rename that cannot write a value back names its key.
  ASSERT_TRUE(WriteFile(path, "[S]\nPassword=Xn7\\\nXn8rest=a\rb\nPort=7\n"));
  LogCapture log;
  EXPECT_EQ(ini_rename_section("S", "R", path.c_str()), -1);
  const std::string text = log.Text();
  EXPECT_NE(text.find("ini_rename_section: the value of key ******** of section S"), npos) << text;
  EXPECT_EQ(text.find("Xn"), npos) << text;
}

}  // namespace
