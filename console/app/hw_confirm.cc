// Confirming the detected root disk and network cards with the user.
#include "console/app/hw_confirm.h"

#include <sys/stat.h>

#include <string>

#include "console/app/console.h"
#include "console/app/console_log.h"
#include "console/app/disk_detect.h"
#include "console/app/netsetup.h"
#include "console/app/tmp_files.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/process.h"

// Shows the user the detected disks and network interfaces and turns the answers into 0 or -1.
// Both confirmations work alike: a message, then one paged listing per device found, written to a
// temporary file, then a question through ConfirmWithShellOffer. A device whose listing fails is
// passed over, and the question is asked even if nothing could be shown.
const char* const kRootDiskCandidates[kRootDiskCandidateCount] = {
    "/dev/hda",        "/dev/hdb",        "/dev/hdc",        "/dev/hdd",        "/dev/hde",
    "/dev/hdf",        "/dev/sda",        "/dev/sdb",        "/dev/sdc",        "/dev/sdd",
    "/dev/sde",        "/dev/sdf",        "/dev/ida/hda",    "/dev/ida/hdb",    "/dev/ida/hdc",
    "/dev/ida/hdd",    "/dev/cciss/c0d0", "/dev/cciss/c0d1", "/dev/cciss/c0d2", "/dev/cciss/c0d3",
    "/dev/cciss/c1d0", "/dev/cciss/c1d1", "/dev/cciss/c1d2", "/dev/cciss/c1d3",
};

namespace {

constexpr char kHardwareInfo[] = "/tmp/HardwareInfo";
constexpr char kNetworkInfo[] = "/tmp/NetworkInfo";

// Asks the question (default yes); on the first no offers the shell and asks
// once more after it. 0 when confirmed, else -1.
int ConfirmWithShellOffer(const char* question, const char* shell_offer, const char* confirmed_log) {
  // At most two rounds: yes in either returns 0. A no in the first leads to the shell offer; a no
  // there, or in the second round, ends with -1.
  for (int round = 0; round < 2; ++round) {
    // Preset to 1 so that yes is the default; QuestionBox gets the address to store the answer.
    int answer = 1;
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    QuestionBox(&answer, "%s", question);
    if (answer == 1) {
      console_log(0, "%s", confirmed_log);
      return 0;
    }
    if (round == 1) break;
    int shell = 1;
    QuestionBox(&shell, "%s", shell_offer);
    if (shell != 1) break;
    EscapeToShell();
  }
  return -1;
}

}  // namespace

int confirm_root_drive(void) {
  MessageBox(
      "Displaying the hard drives on the system.\n Please identify the root drive. The root drive is used\n"
      "for booting and has an active partition marked with an\n"
      "asterisk under the Boot column of the partition table.\n");
  for (const char* path : kRootDiskCandidates) {
    struct stat st {};
    if (stat(path, &st) != 0 || IsIdeCdrom(path) == 1) continue;
    console_log(0, "device = %s\n", path);
    UniqueFd listing;
    // The listing is paged through the descriptor RunIntoFile filled in, and only when fdisk
    // succeeded.
    if (RunIntoFile("fdisk -l " + ShellQuote(path), kHardwareInfo, &listing) == 0)
      PageTmpFile(kHardwareInfo, listing.get());
  }
  return ConfirmWithShellOffer("Is the root drive identified correctly?",
                               "Would you like to access a shell prompt and confirm?\n\n"
                               "You may type \"fdisk -l\" to display all available disks.",
                               "Root drive has been correctly identified by user. \n");
}

int confirm_network_cards(void) {
  MessageBox("Displaying all the network interfaces in the system.");
  // The count bounds the loop over g_found_interfaces; with zero or a negative result no listing
  // is shown and the question follows at once.
  int found = find_interfaces(0);
  for (int i = 0; i < found; ++i) {
    const std::string name = ShellQuote(g_found_interfaces[i]);
    console_log(0, "device = %s\n", g_found_interfaces[i]);
    UniqueFd info;
    // The || runs mii-tool only if ethtool did not return 0, so one tool's output at most is
    // accepted.
    bool tool = RunIntoFile("ethtool " + name, kNetworkInfo, &info) == 0 ||
                RunIntoFile("mii-tool -v " + name, kNetworkInfo, &info) == 0;
    // ifconfig's part follows the tool's in the same file; without a tool
    // the file holds only that part.
    if (!tool) info = MakeTmpFile(kNetworkInfo);
    // Reached with no descriptor when the fallback file could not be made; this interface is then
    // skipped and the loop goes on.
    if (!info) continue;
    // The dashed rule separates the tool's output from ifconfig's, so it is left out when there is
    // nothing above it. The commands are joined by ";", which makes ifconfig's exit status the one
    // that counts.
    const std::string rule = tool ? "echo; echo ---------------------------------; " : "";
    if (RunToFile(rule + "ifconfig " + name, info.get()) == 0) PageTmpFile(kNetworkInfo, info.get());
  }
  return ConfirmWithShellOffer("Are the network card(s) correctly identified?",
                               "Would you like to access a shell prompt and confirm?\n\n"
                               "You may type \"ifconfig -a\" to list all available interfaces.",
                               "Network card has been correctly identified by user. \n");
}
