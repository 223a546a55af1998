// The terminal modes that a signal ending the program puts back, on a
// pseudo-terminal.
#include "console/term/term_modes.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/fd.h"

namespace {

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TermModes, TheModesRegisteredFirstArePutBackOnce) {
  int master_fd = -1, slave_fd = -1;
  ASSERT_EQ(openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr), 0);
  UniqueFd master(master_fd), slave(slave_fd);
  termios line{}, raw{}, now{};
  ASSERT_EQ(tcgetattr(slave.get(), &line), 0);
  raw = line;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);

  EXPECT_FALSE(TermModesRegistered());
  EXPECT_EQ(TermModesPutBack(), -1);  // none registered
  EXPECT_FALSE(TermModesRegister(-1, &line));
  EXPECT_FALSE(TermModesRegister(slave.get(), nullptr));
  EXPECT_FALSE(TermModesRegistered());

  // The first modes stay: a raw read inside raw modes saved raw modes.
  EXPECT_TRUE(TermModesRegister(slave.get(), &line));
  EXPECT_FALSE(TermModesRegister(slave.get(), &raw));
  ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &raw), 0);
  EXPECT_EQ(TermModesPutBack(), 0);
  ASSERT_EQ(tcgetattr(slave.get(), &now), 0);
  EXPECT_TRUE(SameModes(now, line));
  EXPECT_FALSE(TermModesRegistered());
  EXPECT_EQ(TermModesPutBack(), -1);  // once

  // Released by the owner that put them back itself: nothing is put back.
  EXPECT_TRUE(TermModesRegister(slave.get(), &line));
  ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &raw), 0);
  TermModesRelease();
  EXPECT_FALSE(TermModesRegistered());
  EXPECT_EQ(TermModesPutBack(), -1);
  ASSERT_EQ(tcgetattr(slave.get(), &now), 0);
  EXPECT_TRUE(SameModes(now, raw));

  // A descriptor that is no terminal refuses them; errno stays as it was.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  UniqueFd in(p[0]), out(p[1]);
  EXPECT_TRUE(TermModesRegister(in.get(), &line));
  errno = EINTR;
  EXPECT_EQ(TermModesPutBack(), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_FALSE(TermModesRegistered());
}

}  // namespace
