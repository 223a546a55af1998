// drumix: copies a block device (or any file) into an image stream on
// standard output, a numbered descriptor or a named file, leaving out empty
// clusters, optionally packing and check-summing each block, and publishing
// its progress in the StatsShm segment.
#pragma once

#include <ctime>
#include <string>

// Runs the tool on its command line; returns the exit status (0 to 255).
int DrumixMain(int argc, char** argv);

// What the label text says besides the command line.
struct LabelInfo {
  time_t start = 0;
  const char* device = "";
  std::string backup_type;  // "Image Backup" or the incremental text
  int blocking = 0;         // 512-byte units
  double size_limit = 0;    // line left out when not above 0
  const char* tape = nullptr;  // the -f word, when given
  std::string comment;
  bool packing = false;
};

// The label text: ruler, date, node, type, device, blocking, size limit, tape,
// command words, user id, time stamp, comment, version, compression, ruler.
std::string LabelText(const LabelInfo& info, int argc, char** argv);

// Removes path, creates it anew (never through a symbolic link, mode 0644)
// and writes the label text into it. 0, or -1 when it cannot be created or
// written.
int write_label_file(const char* path, const LabelInfo& info, int argc, char** argv);

// Reads back at most max bytes of the label file, refusing a symbolic link,
// anything but a regular file and a file of another owner; false when it
// cannot be read.
bool ReadLabelFile(const char* path, size_t max, std::string* text);

// The version number in the version text: its first word beginning with a
// digit, or "??????".
std::string DrumixVersionNumber();
extern const char* const kDrumixVersionText;  // "@(#)Drumix\t1.4\t\t1/22/2004"

// Prompts with text (default "Press <RETURN> to continue or 'q' to quit: ")
// and reads one key; with seconds > 0 an alarm ends the wait. Stores the key
// in *key (when not NULL) and returns it. prompt_wait(seconds) uses the
// default text. Not used by the tool's own flow.
int prompt_timeout(const char* text, int* key, int seconds);
int prompt_wait(int seconds);

// SIGINT handler: sets the interrupt status (11).
void on_interrupt(int sig);
