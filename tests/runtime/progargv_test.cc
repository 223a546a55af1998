// The shared argument vector: quoting, empty arguments from extra blanks,
// unbalanced quotes, the program path, and the bound of 127 arguments.
#include "runtime/progargv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/records.h"
#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

// The vector as strings, checking the count and the closing NULL.
std::vector<std::string> Vector() {
  std::vector<std::string> v;
  for (int i = 0; i < argc_t; ++i) {
    EXPECT_NE(argv_t[i], nullptr) << i;
    if (argv_t[i] != nullptr) v.push_back(argv_t[i]);
  }
  EXPECT_EQ(argv_t[argc_t], nullptr);
  return v;
}

using Args = std::vector<std::string>;

class ProgArgv : public ::testing::Test {
 protected:
  void SetUp() override { snprintf(State.Install_dir, sizeof State.Install_dir, "/opt/zq"); }
  void TearDown() override { State.Install_dir[0] = '\0'; }
  LogCapture log_{6};
};

TEST_F(ProgArgv, SplitsLinesInPlace) {
  struct Case {
    const char* line;
    Args args;
  };
  const Case cases[] = {
      {"ls -l /tmp", {"ls", "-l", "/tmp"}},
      {"  \tls -l", {"ls", "-l"}},                    // leading blanks and tabs skipped
      {"ls  -l", {"ls", "", "-l"}},                   // each extra blank: an empty argument
      {"ls \t -l", {"ls", "", "", "-l"}},
      {"ls -l\n", {"ls", "-l"}},                      // the line end is no argument
      {"ls -l  \t\r\n", {"ls", "-l"}},                // nor are trailing blanks
      {"a b c", {"a", "b", "c"}},                     // a last one-letter argument is kept
      {"x", {"x"}},
      {"cvf \"/dev/tape one\" -v", {"cvf", "\"/dev/tape one\"", "-v"}},  // quotes kept
      {"cvf \"/dev/tape one\"", {"cvf", "\"/dev/tape one\""}},
      {"\"\" next", {"\"\"", "next"}},
      // The character after a closing quote is overwritten, whatever it is.
      {"\"a b\"c d", {"\"a b\"", "", "d"}},
      // A quote inside a word opens a part in which blanks do not split.
      {"-zDIR=\"/srv/my files\"/x -v", {"-zDIR=\"/srv/my files\"/x", "-v"}},
      // A quote that does not close runs to the end of the line.
      {"cvf \"/dev/tape one -v", {"cvf", "\"/dev/tape one -v"}},
      {"cvf a\"b c", {"cvf", "a\"b c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    ASSERT_EQ(Load_program_argv(line.data(), nullptr), 0);
    EXPECT_EQ(Vector(), c.args);
    // The arguments point into the caller's line.
    for (int i = 0; i < argc_t; ++i) {
      EXPECT_GE(argv_t[i], line.data());
      EXPECT_LT(argv_t[i], line.data() + line.size() + 1);
    }
  }
}

TEST_F(ProgArgv, LogsTheSplit) {
  std::string line = "cvf  dev";
  ASSERT_EQ(Load_program_argv(line.data(), nullptr), 0);
  EXPECT_TRUE(log_.Has("4|Argv Line length: 7"));
  EXPECT_TRUE(log_.Has("4|Tokens"));
  EXPECT_TRUE(log_.Has("5|Argv[0]: cvf"));
  EXPECT_TRUE(log_.Has("5|Argv[1]: "));
  EXPECT_TRUE(log_.Has("5|Argv[2]: dev"));
  EXPECT_TRUE(log_.Has("4|*cp=  Len: 4"));
  EXPECT_TRUE(log_.Has("4|*cp=d Len: 5"));
  EXPECT_TRUE(log_.Has("4|Token=3"));

  log_.Clear();
  std::string quote = "a \"b";
  ASSERT_EQ(Load_program_argv(quote.data(), nullptr), 0);
  EXPECT_TRUE(log_.Has("0|Load_program_argv: Unbalanced double quote in command-line"));
}

TEST_F(ProgArgv, EmptyLine) {
  for (const char* text : {"", "   ", " \t \n"}) {
    std::string line = text;
    argc_t = 9;
    log_.Clear();
    EXPECT_EQ(Load_program_argv(line.data(), "bkup"), 0) << '"' << text << '"';
    EXPECT_EQ(argc_t, 0);
    EXPECT_EQ(argv_t[0], nullptr);
  }
  EXPECT_TRUE(log_.Has("4|First is null"));
  EXPECT_EQ(Load_program_argv(nullptr, nullptr), 0);
  EXPECT_EQ(argc_t, 0);
}

TEST_F(ProgArgv, ProgramPath) {
  std::string line = "cvMf /dev/nst0  -zINC4EVER /home";
  ASSERT_EQ(Load_bkup_argv(line.data()), 0);
  EXPECT_EQ(Vector(), (Args{"/opt/zq/bin/bkup", "cvMf", "/dev/nst0", "", "-zINC4EVER", "/home"}));

  line = "-v";
  ASSERT_EQ(Load_program_argv(line.data(), "/usr/bin/tool"), 0);
  EXPECT_EQ(Vector(), (Args{"/usr/bin/tool", "-v"}));
  line = "-v";
  ASSERT_EQ(Load_program_argv(line.data(), "\\\\host\\tool"), 0);
  EXPECT_EQ(Vector(), (Args{"\\\\host\\tool", "-v"}));

  // A path of 127 characters fits; 128 do not.
  std::string name(127 - strlen("/opt/zq/bin/"), 'p');
  line = "-v";
  ASSERT_EQ(Load_program_argv(line.data(), name.c_str()), 0);
  EXPECT_EQ(strlen(argv_t[0]), 127u);
  name += "p";
  line = "-v";
  EXPECT_EQ(Load_program_argv(line.data(), name.c_str()), -1);
  EXPECT_EQ(argc_t, 0);
  EXPECT_EQ(argv_t[0], nullptr);
  std::string absolute = "/" + std::string(200, 'a');
  line = "-v";
  EXPECT_EQ(Load_program_argv(line.data(), absolute.c_str()), -1);
  EXPECT_EQ(argc_t, 0);
}

// A line with more words than slots fails; nothing is written past the
// vector (the sanitizers watch the array).
TEST_F(ProgArgv, BoundedToTheSlots) {
  auto words = [](int n, const char* sep) {
    std::string line;
    for (int i = 0; i < n; ++i) {
      if (i > 0) line += sep;
      line += 'w';
      line += std::to_string(i);
    }
    return line;
  };
  std::string line = words(127, " ");
  ASSERT_EQ(Load_program_argv(line.data(), nullptr), 0);
  EXPECT_EQ(argc_t, 127);
  EXPECT_STREQ(argv_t[126], "w126");
  EXPECT_EQ(argv_t[127], nullptr);

  line = words(126, " ");
  ASSERT_EQ(Load_bkup_argv(line.data()), 0);
  EXPECT_EQ(argc_t, 127);

  for (std::string over : {words(128, " "), words(127, " "), words(200, " "), words(70, "  ")}) {
    bool with_program = over == words(127, " ");
    log_.Clear();
    int rc = with_program ? Load_bkup_argv(over.data()) : Load_program_argv(over.data(), nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(argc_t, 0);
    EXPECT_EQ(argv_t[0], nullptr);
    EXPECT_TRUE(log_.Has("0|Load_program_argv: more than 127 arguments in command-line"));
  }
  // Blanks alone make the empty arguments that overflow.
  line = "a" + std::string(300, ' ') + "b";
  EXPECT_EQ(Load_program_argv(line.data(), nullptr), -1);
}

}  // namespace
}  // namespace zqtest
