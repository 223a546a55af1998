// Key reads in raw mode, VMIN/VTIME and the prompts that drop typed-ahead
// input, on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/term/term.h"
#include "console/term/term_modes.h"
#include "runtime/fd.h"
#include "tests/console/term/term_child.h"
#include "tests/support/wait.h"

namespace {

using termtest::PtyStep;
using termtest::RunPty;

// The nine backspaces, the blanks and the final carriage return leave the cursor in column one of
// a wiped line.
const std::string kEraser = std::string(9, '\b') + "\r" + std::string(72, ' ') + "\r";

// Compares the fields one by one because the struct can hold padding bytes that differ while the
// settings agree. The line speeds are not compared.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Each key is sent only after the terminal has left canonical mode. Sent earlier, Ctrl-C could
// still raise a signal and the newline would go through line editing. The settings are read before
// and after inside the child, since only its returned string reaches the parent.
TEST(RawKeyRead, KeysOnATerminal) {
  struct Case {
    std::string key;
    const char* want;  // "result key"
  } cases[] = {
      {"x", "113 113"}, {"q", "113 113"}, {"Q", "113 113"}, {"X", "0 88"},  // only lower-case x quits
      {"a", "0 97"},    {"\n", "0 10"},   {" ", "0 32"},
      {"\x03", "0 3"},  // Ctrl-C is a key here, not a signal
  };
  for (const Case& c : cases) {
    auto run = RunPty(
        [] {
          termios before{}, after{};
          tcgetattr(STDIN_FILENO, &before);
          // No case expects -1, so a key that is never stored shows up in the result.
          int key = -1;
          int r = KeyPromptGetKey(KEY_PROMPT_MORE, &key);
          tcgetattr(STDIN_FILENO, &after);
          return std::to_string(r) + " " + std::to_string(key) + " " + std::to_string(g_term_last_key) +
                 (SameSettings(before, after) ? " same" : " changed");
        },
        {{"", c.key, true}});
    // Takes the part after the space: "0 88" gives "88", and the whole expected result is "0 88 88
    // same", because the stored key and g_term_last_key must agree.
    std::string want_key = std::string(c.want).substr(std::string(c.want).find(' ') + 1);
    EXPECT_EQ(run.result, std::string(c.want) + " " + want_key + " same") << "key " << int(c.key[0]);
    EXPECT_TRUE(run.exited);
    // The prompt, then the line eraser; the key is not echoed.
    EXPECT_EQ(run.out, KEY_PROMPT_MORE + kEraser);
    // Must stop the test on failure: run.raw stays zero-filled when no raw step matched, and the
    // flag check below would then pass on zeros.
    ASSERT_TRUE(run.saw_raw);
    EXPECT_EQ(run.raw.c_lflag & (ISIG | ICANON | ECHO | ECHONL), 0u);
    // With VMIN 1 and VTIME 0 the read blocks until one byte arrives and has no timeout.
    EXPECT_EQ(run.raw.c_cc[VMIN], 1);
    EXPECT_EQ(run.raw.c_cc[VTIME], 0);
  }
}

// The middle step sends nothing. It waits for the second prompt, so that "b" is not sent while the
// raw mode of the first read is still in force.
TEST(RawKeyRead, PlainRawKeyReadAndKeyPrompt) {
  auto run = RunPty(
      [] {
        int first = RawKeyRead(nullptr);
        int second = KeyPrompt("? ");
        return std::to_string(first) + " " + std::to_string(second);
      },
                    {{"", "x", true}, {"? ", "", false}, {"", "b", true}});
  EXPECT_EQ(run.result, "113 0");
}

TEST(RawKeyRead, ReadsFromAPipeWithoutChangingModes) {
  auto run = termtest::RunPiped(
      [] {
        // Only the first byte, x, decides the result. The two numbers are joined without a space,
        // so 113 and 113 read as "113113".
        int r = RawKeyRead("");
        return std::to_string(r) + std::to_string(g_term_last_key);
      },
      "xyz");
  EXPECT_EQ(run.result, "113113");
  run = termtest::RunPiped([] {
    int r = RawKeyRead("");
    return std::to_string(r) + " " + std::to_string(g_term_last_key);
  });
  EXPECT_EQ(run.result, "0 0");  // end of input
}

// While RawKeyRead waits for the key, the modes it saved are the ones a
// signal that ends the program puts back (a handler that does as the
// console's does, here SIGTERM's); once the key is read they are not.
TEST(RawKeyRead, TheModesItSavedArePutBackBySignalsDuringTheRead) {
  auto run = RunPty(
      [] {
        // The registration is looked at after the read has returned, still in the child, where the
        // saved modes are held.
        RawKeyRead("");
        return std::string(TermModesRegistered() ? "registered" : "none");
      },
      {{"", "a", true}});
  EXPECT_EQ(run.result, "none");

  // This part opens its own pseudo-terminal instead of using RunPty, because it has to signal the
  // child in the middle of a read and look at the settings after the child has gone. The parent's
  // slave descriptor keeps the terminal open for that last look.
  int master_fd = -1, slave_fd = -1;
  ASSERT_EQ(openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr), 0);
  UniqueFd master(master_fd), slave(slave_fd);
  termios line{};
  ASSERT_EQ(tcgetattr(slave.get(), &line), 0);
  // Text left in the buffer would be copied by fork and could come out on the child's terminal
  // too.
  fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave.get(), fd);
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      TermModesPutBack();
      // Status 7 tells an exit through the handler from a read that returned, which ends with 0.
      _exit(7);
    };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    RawKeyRead(KEY_PROMPT_MORE);
    _exit(0);
  }
  termios now{};
  // Raw settings seen on the slave side show that the child has got into RawKeyRead, so the signal
  // lands during the read and not before it.
  EXPECT_TRUE(zqtest::WaitUntil([&] {
    return tcgetattr(slave.get(), &now) == 0 && (now.c_lflag & ICANON) == 0 && (now.c_lflag & ISIG) == 0;
  }));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  ASSERT_EQ(tcgetattr(slave.get(), &now), 0);
  EXPECT_TRUE(SameSettings(now, line));
}

TEST(TermVminVtime, LowEightBits) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int vmin = -1, vtime = -1;
  EXPECT_EQ(SetTermVminVtime(slave, 0, 300), 0);
  EXPECT_EQ(GetTermVminVtime(slave, &vmin, &vtime), 0);
  EXPECT_EQ(vmin, 0);
  // 300 is 256 + 44, so 44 is left; below, 256 + 3 leaves 3.
  EXPECT_EQ(vtime, 44);  // 300 mod 256
  EXPECT_EQ(SetTermVminVtime(slave, 256 + 3, 255), 0);
  EXPECT_EQ(GetTermVminVtime(slave, &vmin, &vtime), 0);
  EXPECT_EQ(vmin, 3);
  EXPECT_EQ(vtime, 255);
  // Applied at once, and nothing else changed.
  termios before{}, after{};
  tcgetattr(slave, &before);
  EXPECT_EQ(SetTermVminVtime(slave, 1, 0), 0);
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_cc[VMIN], 1);
  EXPECT_EQ(after.c_cc[VTIME], 0);
  // Puts the two changed slots back to their old values, so that the comparison covers all the
  // others.
  after.c_cc[VMIN] = before.c_cc[VMIN];
  after.c_cc[VTIME] = before.c_cc[VTIME];
  EXPECT_TRUE(SameSettings(before, after));
  close(master);
  close(slave);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The value 7 marks both outputs, to show that a failed call leaves them untouched.
  vmin = vtime = 7;
  EXPECT_EQ(GetTermVminVtime(p[0], &vmin, &vtime), -1);
  EXPECT_EQ(vmin, 7);
  EXPECT_EQ(vtime, 7);
  EXPECT_EQ(SetTermVminVtime(p[0], 1, 1), -1);
  close(p[0]);
  close(p[1]);
}

// Shows "READY" and waits until a line has been typed, so that the parent
// can type ahead before the procedure under test starts.
void WaitForTypeAhead() {
  fputs("READY\n", stdout);
  fflush(stdout);
  // Polling leaves the typed line unread, so it is still pending when the procedure under test
  // starts. In canonical mode the terminal becomes readable only once a whole line is in. After 10
  // seconds the wait ends even without input.
  pollfd p{STDIN_FILENO, POLLIN, 0};
  poll(&p, 1, 10000);
}

// "junk" is itself four characters long, so if the typed-ahead line were kept the result would be
// "junk" and not "abcd".
TEST(TermPressReturn, OnATerminalDropsTypeAheadAndReadsALine) {
  auto run = RunPty(
      [] {
        WaitForTypeAhead();
        TermPressReturn();
        return std::string(g_term_input);
      },
      {{"READY", "junk\n"}, {"Press return to continue...", "abcdefg\n"}});
  EXPECT_EQ(run.result, "abcd");  // at most 4 characters
  EXPECT_NE(run.out.find("\33[24;1H\33[K\33[7mPress return to continue...\33[m"), std::string::npos) << run.out;
}

TEST(TermPromptDefault, OnATerminal) {
  // The answer goes out only after the prompt has appeared, so it is not dropped with the
  // typed-ahead line.
  auto ask = [](const std::string& answer) {
    return RunPty(
        [] {
          WaitForTypeAhead();
          return std::string(TermPromptDefault("/dev/sda", "Boot disk: "));
        },
        {{"READY", "typed ahead\n"}, {"Boot disk: ", answer}});
  };
  auto run = ask("/dev/sdb\n");
  EXPECT_EQ(run.result, "/dev/sdb");
  // The terminal turns each newline written into "\r\n"; on a pipe the same prompt has a bare
  // "\n".
  EXPECT_NE(run.out.find("\33[36m\r\nDefault: [\33[39m\33[1m/dev/sda\33[m\33[36m]\r\nBoot disk: \33[39m"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ask("\n").result, "/dev/sda");
}

TEST(TermNumberedMenu, OnATerminal) {
  TermMenuItem items[] = {{1, "Backup"}, {2, "Restore"}};
  auto choose = [&](const std::string& answer) {
    return RunPty([&] { return std::to_string(TermNumberedMenu(items, 2)); },
                  {{"Enter Selection or 'q' to quit : ", answer}})
        .result;
  };
  EXPECT_EQ(choose("Q\n"), "50");
  // 12 is no item of this menu, yet it comes back as typed: the caller has to check the range.
  EXPECT_EQ(choose("12\n"), "12");
  EXPECT_EQ(choose("abc\n"), "0");
}

}  // namespace
