// Which ini keys hold passwords, and the logged form of the ini requests
// that name them.
#include "protocol/secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/records.h"

namespace {

TEST(Secrets, PasswordKeys) {
  struct Case {
    const char* key;
    bool secret;
  } cases[] = {
      {"SysWord", true},
      {"sysword", true},
      {"SYSWORD", true},
      {"Password", true},
      {"DbPASSWD", true},
      {"Admin\aPass", true},
      {"bypass", true},
      {"SysWords", false},
      {"Sys Word", false},
      {"Queue", false},
      {"pas", false},
      {"", false},
      // The name the ini layer stores: blanks (BEL on the wire) and tabs
      // around it dropped, cut at '=', tab, CR or LF.
      {" SysWord", true},
      {"SysWord ", true},
      {"\aSysWord", true},
      {"SysWord\a\a", true},
      {"\tsysword", true},
      {"SysWord\t", true},
      {" \t SysWord \t", true},
      {"SysWord=x", true},
      {"SysWord\tx", true},
      {"SysWord\r", true},
      {"x SysWord", false},
      {"SysWordx", false},
      {"\a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSecretIniKey(c.key), c.secret) << c.key;
}

TEST(Secrets, LoggedIniRequests) {
  struct Case {
    int type;
    const char* text;
    const char* logged;
  } cases[] = {
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment SysWord s3cret", "/zq/m.ini Environment SysWord ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini My\aSection Admin\aPassword two\awords",
       "/zq/m.ini My\aSection Admin\aPassword ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini  Environment   SysWord   s3cret  ",
       "/zq/m.ini  Environment   SysWord   ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment SysWord s3cret extra",
       "/zq/m.ini Environment SysWord ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment Queue night", "/zq/m.ini Environment Queue night"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment SysWord", "/zq/m.ini Environment SysWord"},
      {RQ_GET_INI_VALUE, "/zq/m.ini Environment SysWord", "/zq/m.ini Environment SysWord"},
      {RQ_GET_STATUS, "a b SysWord s3cret", "a b SysWord s3cret"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment \aSysWord s3cret",
       "/zq/m.ini Environment \aSysWord ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment SysWord\a s3cret",
       "/zq/m.ini Environment SysWord\a ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment \tSYSWORD s3cret",
       "/zq/m.ini Environment \tSYSWORD ********"},
      // What follows '=' or a tab in the key word is stored as value.
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment SysWord=s3cret v", "/zq/m.ini Environment SysWord=********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment SysWord\ts3cret v",
       "/zq/m.ini Environment SysWord\t********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment Queue=x v", "/zq/m.ini Environment Queue=x v"},
      // Requests the handler refuses (not four words separated by blanks)
      // are masked too, from the first password key after the file name on.
      {RQ_SET_INI_VALUE, "/zq/m.ini\tEnvironment\tSysWord\ts3cret",
       "/zq/m.ini\tEnvironment\tSysWord\t********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment Queue SysWord s3cret",
       "/zq/m.ini Environment Queue SysWord ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini Environment\aSysWord s3cret", "/zq/m.ini Environment\aSysWord ********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini\vEnv\vSysWord=s3cret", "/zq/m.ini\vEnv\vSysWord=********"},
      {RQ_SET_INI_VALUE, "/zq/m.ini SysWord", "/zq/m.ini SysWord"},
      // Four words as the handler reads them: the key is the third.
      {RQ_SET_INI_VALUE, "/zq/m.ini Env\tSysWord Queue night", "/zq/m.ini Env\tSysWord Queue night"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggableIniRequest(c.type, c.text), c.logged) << c.text;
}

TEST(Secrets, Fields) {
  EXPECT_EQ(FieldSecret('R', RQ_GET_STATUS, 121, "1234", "").length, std::string::npos);
  EXPECT_EQ(FieldSecret('R', RQ_ADVANCED_REMOTE_EXEC, 76, "--runas a%b", "").length, std::string::npos);
  EXPECT_EQ(FieldSecret('A', RQ_ADVANCED_REMOTE_EXEC, 76, "--runas a%b", "").length, 0u);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 132, "x", "DbPassword").length, std::string::npos);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 132, "x", "Queue").length, 0u);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 132, "x", " SysWord\t").length, std::string::npos);
  EXPECT_EQ(MaskSpan("SysWord=abc", FieldSecret('R', RQ_INI_FUNCTION, 131, "SysWord=abc", "")),
            "SysWord=********");
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 131, " SysWord ", "").length, 0u);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 131, "Queue=abc", "").length, 0u);
  EXPECT_EQ(LoggableIniKey("sysword\tabc"), "sysword\t********");
  EXPECT_EQ(LoggableIniKey("Admin Password=x"), "Admin Password=********");
  EXPECT_EQ(LoggableIniKey(" SysWord "), " SysWord ");
  EXPECT_EQ(LoggableIniKey("Queue=x"), "Queue=x");
  // The key is read whole, however long; the value is secret whatever the
  // field's type, or from where a long line's later piece begins a SysWord
  // line.
  const std::string blanks = std::string(1100, ' ') + "SysWord";
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 132, "x", blanks).length, std::string::npos);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 132, "x", std::string(1030, '\t') + "SysWord").length,
            std::string::npos);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 133, "918273645", "SysWord").length, std::string::npos);
  EXPECT_EQ(FieldSecret('A', 1, 133, "918273645", "sysword").length, std::string::npos);
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 133, "42", "Queue").length, 0u);
  const std::string long_key(10235, 'q');
  const std::string value = std::string(6145, 'y') + "SysWord=s3cret";
  EXPECT_EQ(MaskSpan(value, FieldSecret('R', RQ_INI_FUNCTION, 132, value, long_key)),
            std::string(6145, 'y') + "SysWord=********");
  EXPECT_EQ(FieldSecret('R', RQ_INI_FUNCTION, 132, value, "Queue").length, 0u);
  EXPECT_EQ(MaskSpan("abcdef", SecretSpan{2, 2}), "ab********ef");
  EXPECT_EQ(MaskSpan("abc", SecretSpan{}), "abc");
}

}  // namespace
