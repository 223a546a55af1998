/*
 * Plants a chosen obstacle at a path and later tells whether a program under test wrote through
 * it. A Trap first writes its victim file, then has Plant put the obstacle at the name; once the
 * program has run, WrittenThrough compares the victim with its starting state and drains the FIFO.
 * CheckMadeAnew looks instead at the path itself, for programs that should have replaced the
 * obstacle.
 */
#include "tests/support/planted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/tmpdir.h"

namespace zqtest {

const char* PlantedName(Planted kind) {
  switch (kind) {
    case Planted::kLink:
      return "link";
    case Planted::kFifo:
      return "fifo";
    case Planted::kForeign:
      return "foreign file";
    case Planted::kDirectory:
      return "directory";
    case Planted::kHardLink:
      return "hard link";
  }
  return "?";
}

bool Plant(Planted kind, const std::string& path, const std::string& victim, int* reader) {
  // rm removes a symbolic link itself, not its target, and succeeds when nothing is there.
  std::string rm = "rm -rf '" + path + "'";
  if (system(rm.c_str()) != 0) return false;
  switch (kind) {
    case Planted::kLink:
      return symlink(victim.c_str(), path.c_str()) == 0;
    case Planted::kFifo:
      // O_NONBLOCK lets the reading end open before any writer exists, and keeps later reads from
      // waiting.
      if (mkfifo(path.c_str(), 0666) != 0) return false;
      *reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      return *reader >= 0;
    case Planted::kForeign:
      // The chmod sets 0666 exactly, whatever the umask took away at creation.
      return WriteFile(path, "foreign\n") && chown(path.c_str(), 4242, 4242) == 0 &&
             chmod(path.c_str(), 0666) == 0;
    case Planted::kDirectory:
      return mkdir(path.c_str(), 0755) == 0 && WriteFile(path + "/inside", "foreign\n");
    case Planted::kHardLink:
      return link(victim.c_str(), path.c_str()) == 0;
  }
  return false;
}

std::string CheckMadeAnew(const std::string& path, mode_t mode) {
  struct stat st;
  // lstat does not follow links, so a symbolic link left at path is reported as no regular file.
  if (lstat(path.c_str(), &st) != 0) return path + " is missing";
  if (!S_ISREG(st.st_mode)) return path + " is no regular file";
  if (st.st_nlink != 1) return path + " has " + std::to_string(st.st_nlink) + " links";
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if ((st.st_mode & 07777) != mode) return path + " has mode " + text;
  return "";
}

Trap::Trap(Planted kind, const std::string& name, const std::string& victim_path) : victim_(victim_path) {
  // The mode given to open is cut by the umask and ignored for an existing file, hence the fchmod.
  UniqueFd victim(open(victim_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!victim || fchmod(victim.get(), 0600) != 0 || !WriteAll(victim.get(), kVictimText)) {
    ADD_FAILURE() << "cannot make the victim " << victim_ << ": " << strerror(errno);
    return;
  }
  // Stays -1 for every kind but the FIFO, so WrittenThrough then skips the read.
  int reader = -1;
  if (!Plant(kind, name, victim_, &reader))
    ADD_FAILURE() << "cannot plant a " << PlantedName(kind) << " at " << name << ": " << strerror(errno);
  fifo_reader_.reset(reader);
}

std::string Trap::WrittenThrough() const {
  std::string found;
  struct stat st;
  if (lstat(victim_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    found += "the victim is gone; ";
  } else {
    if ((st.st_mode & 07777) != 0600) found += "the victim's mode changed; ";
    if (st.st_uid != geteuid() || st.st_gid != getegid()) found += "the victim's owner changed; ";
  }
  const std::string text = ReadFile(victim_);
  if (text != kVictimText) found += "the victim now holds \"" + text + "\"; ";
  if (fifo_reader_) {
    char buf[256];
    // With nothing written, read gives 0 or -1, and neither counts as a finding.
    ssize_t n = read(fifo_reader_.get(), buf, sizeof buf);
    if (n > 0) found += "the FIFO received \"" + std::string(buf, static_cast<size_t>(n)) + "\"; ";
  }
  return found;
}

}  // namespace zqtest
