// The texts of the ExitStatus codes.
#include "runtime/exitstatus.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns an exit code into a readable text by searching a constant table and copying the match into
// the caller's buffer. A code that is not in the table gets a text made on the spot that contains
// its number.
struct ExitText {
  int code;
  const char* text;
};

// Codes 132 to 143 are 128 plus the number of the signal that ended the agent.
const ExitText kExitTexts[] = {
    {0, "Successful"},
    {1, "Invalid Command line usage"},
    {2, "Misc error"},
    {3, "Device read error"},
    {4, "Device write error"},
    {5, "File open error"},
    {6, "Disk read error"},
    {7, "Disk write error"},
    {8, "Out of Memory"},
    {9, "Virtual pipe error"},
    {10, "Directory format error"},
    {11, "Process Interrupted"},
    {12, "Disk seek error"},
    {13, "Verify was bad"},
    {14, "Bit Level verify failed"},
    {15, "Incomplete"},
    {16, "Semaphore failure"},
    {17, "Share memory failure"},
    {18, "Splitting memory failed"},
    {19, "Quick File Access failed"},
    {30, "Cannot determine current starting directory (getcwd)"},
    {34, "No device name given"},
    {35, "Cannot determine Server. Check master.ini"},
    {36, "Connection/Submission to Server failed"},
    {37, "Cannot determine primary action"},
    {40, "Snapshots are not enabled.  Please make sure to enable snapshots from the Options->Snapshot "
         "Properties menu"},
    {41, "Cannot open the drive"},
    {42, "Cannot open the partition"},
    {43, "Cannot set the mode of the file descriptor as binary"},
    {44, "Could not get the starting offset of the partition"},
    {45, "Could not determine the environment to create the snapshot.  Please make sure to enable "
         "snapshots from Options->Snapshot Properties menu"},
    {50, "Summary Not Received"},
    {76, "Cancelled from the Client"},
    {77, "Cancelled from the Client"},
    {78, "Cancelled from the Client"},
    {79, "Inline Verification Checksum Mismatch"},
    {80, "Journal range exceeded.  Please run a new master."},
    {81, "Journal overflow detected.  Please run a new master."},
    {82, "Failed To Generate Journal Snapshot.  Please re-run this backup."},
    {83, "Malformed Journal records detected.  Please repair or purge this clients Journal."},
    {132, "Illegal Instruction  - found in the binary"},
    {136, "Floating point exception occurred"},
    {137, "Kill -9"},
    {139, "Segmentation fault"},
    {143, "Forcefully Terminated"},
};

}  // namespace

int BkupExitText(int code, char* out, int size) {
  // This must come before size - 1 is used below: a size of 0 would turn into a huge unsigned
  // length and let the copy run past the buffer.
  if (out == nullptr || size < 1) return -1;
  // Declared outside the branch that fills it because text may point here until the copy is done.
  // The longest result, with an 11-character negative number, takes 24 characters and the NUL.
  char undecided[32];
  const char* text = nullptr;
  // The scan does not stop at a match, so a later row with the same code would win; the codes in
  // the table are distinct, which leaves the row order free.
  for (const ExitText& row : kExitTexts)
    if (row.code == code) text = row.text;
  if (text == nullptr) {
    snprintf(undecided, sizeof undecided, "Undecided? (%d)", code);
    text = undecided;
  }
  // One byte is kept for the NUL: with size 5, "Successful" is copied as "Succ", and with size 1
  // the result is an empty string. Cutting a text is not reported, and the call still returns 0.
  size_t n = strnlen(text, static_cast<size_t>(size) - 1);
  memcpy(out, text, n);
  out[n] = '\0';
  return 0;
}
