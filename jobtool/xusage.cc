// The usage text of the job request tool.
#include <cstdio>
#include <string>

#include "jobtool/xcommand.h"
#include "runtime/errmsg.h"
#include "runtime/logger.h"

namespace {

// The largest block factor and the exclusion count the text names.
constexpr int kUsageMaxBlocking = 4194303;
// It fills the "%d each" of the -E line and has no other use in this file, so changing it changes
// the help text and no limit in the parser.
constexpr int kUsageExclusions = 64;

// The text before, between and after the two lines that carry a number.
constexpr char kUsageHead[] =
    "zqr -{MIcCrxNUtTP} [vVfbehnkslLpmGEFZSdaRA] [tape] [blocksize] files...\n"
    "\n"
    "-c:  copy files to disk or tape     -x:  extract(restore) files \n"
    "-h:  Host Name to (restore/backup)  -N:  Non-destructive restore\n"
    "-M:  Master backup                  -t:  rapid listing of table of contents\n"
    "-I:  Differential backup             -T:  true verification of all files\n"
    "-r:  add files to end of floppy     -v:  verbose option\n";
// Head, middle and tail are joined as they stand and never serve as a format, so a percent sign
// added to them must not be doubled, unlike one in the two snprintf formats below.
constexpr char kUsageMiddle[] =
    "-F:  read filenames from file       -f:  filename of floppy, tape, or hard disk\n"
    "-P:  Pack files, non-seeking device -Z:  compress binary executable files also\n"
    "\n"
    "-e:  prevents splitting file across extents (Use with k option)\n"
    "-G:  change group number to xxx (install/remove by groups)\n"
    "-m:  use extraction modification time rather than original\n";
constexpr char kUsageTail[] =
    "-V:  Save carbon copy of screen output to Catalog file on remove system\n"
    "\n"
    "-d:  set depth of directory traversal -U:  Update file if newer than disk file\n"
    "-S   Speed option (Double Buffering) -d:  set depth of directory traversal\n"
    "-l:  report unresolved links         -U:  Update file if newer than disk file\n"
    "-R:  Read Lock files (Warn if can't) -RR: Read Lock files ( ENFORCED Lock)\n"
    "-X:  Exclude list file\n"
    "-zWHERE={directory} where restored files go\n"
    "-zALL_FILES:  Search through all files on a tape on restore\n"
    "\n"
    "-zDATE=3/1/1998-14:22                -zTRIM14:  Trim files to 14 characters\n"
    "-zDATEBEFORE={date}                  -zNODIR:   No backup of directory perms\n"
    "-zBUFFERS={nn} Double buffers        -zFLAT:    Flat file restore\n"
    "-zBG:  Force background mode         -zNOCNVT:  No conversion of DOS files\n"
    "\n"
    "-zDEV=/dev/r{dev} raw device backup  -zSWAB:    Byte swap data\n"
    "-zRESTART={filename} to restart a backup\n"
    "\n"
    "-zSTATION={Name of workstation where files are backed up from or restored to}\n"
    "-zSERVER={server name where tape drive resides,  defaults to local host}\n"
    "\n"
    "-zBACKUPNO={nn,Last_Zoradevav,Last_Master,Last_Incremental} \n"
    "-zBACKUP  specify the backup number one of above keywords you want to restore\n"
    "-zTAPENO={nn} tape number where backup is located\n"
    "-zLCS={nn} schedule number (generates schedule summary)\n"
    "\n"
    "-zPROFILE={profile_name} will execute a profile\n"
    "-zENV={env1=xxx,env2=yyy} specific environment variables to be set\n"
    "-zBEFORE=\"command_to_run_before_backup\" (For server preceed with SRV: )\n"
    "-zAFTER=\"command_to_run_after_backup\"   (command must be in $ZQDIR/bin)\n";

}  // namespace

// Only the block factor line and the pair of lines after it pass through snprintf; the fixed
// pieces are put around them in reading order.
std::string XUsageText(void) {
  // The line comes to 35 characters and its terminator with a seven-digit number, and to 39 with
  // the longest int, so 64 is enough for whatever value the constant takes.
  char blocking[64];
  // "%-7d" pads on the right to seven places: 4194303 fills them exactly, while 64 would leave
  // five blanks before the closing bracket.
  snprintf(blocking, sizeof blocking, "-b:  block factor (MAX is %-7d)\n", kUsageMaxBlocking);
  // With 64 filled in, the two lines take 155 characters and the terminator. snprintf cuts longer
  // text without an error and the last line end would be lost, so enlarge the buffer along with
  // the wording.
  char exclusions[192];
  snprintf(exclusions, sizeof exclusions,
           "-k:  volume size in kilobytes       -n:  device can seek (forces compression)\n"
           "-s:  volume size in 512 byte blocks -E:  exclude files/directories (%d each)\n",
           kUsageExclusions);
  // The first piece is made a std::string because two char arrays cannot be added with +; from
  // there each + appends.
  return std::string(kUsageHead) + blocking + exclusions + kUsageMiddle + kUsageTail;
}

// The text is built once, so log and screen get the same words. The direct write is made only when
// log_screen_level is below 0, which keeps the text from showing twice.
void XUsage(void) {
  const std::string text = XUsageText();
  log_raw_printf(0, "%s", text.c_str());
  // The logger writes to standard error only above its screen level.
  if (log_screen_level < 0) StdErrPrintf("%s", text.c_str());
}
