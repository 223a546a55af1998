// The backup and restore forms, the entire-disk backup and the partition
// lists of the forms.
#include "console/app/backup_forms.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/app/boot_nodes.h"
#include "console/app/boot_report.h"
#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/form_builder.h"
#include "console/app/job_launch.h"
#include "console/app/recovery_request.h"
#include "console/app/root_drive.h"
#include "console/app/utilities.h"
#include "console/ui/form.h"
#include "console/ui/formfield.h"
#include "console/ui/obion.h"
#include "console/ui/winlib3.h"
#include "runtime/hostnames.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

// Indexed by the entry number in g_boot_nodes, hence 16 bytes for 15 choices: flag 0 would be the
// boot area, which the lists don't offer, so it stays 0.
uint8_t g_include_flags[16];
uint8_t g_exclude_flags[16];
char g_include_text[512];
char g_exclude_text[512];
char g_server_text[32];

namespace {

// The partitions a list offers: entries 1 to 15 of the boot-node list.
constexpr int kMaxListed = 15;
constexpr int kFormCol = 4;
constexpr int kFormRow = 7;
constexpr int kFormCols = 70;
// Also the column where the partition lists open, which lines them up with the values of the
// form's fields.
constexpr int kInputCol = 30;

// Display text only: when nothing is marked in the include list, the request's partitions are set
// to an empty string, not to this word.
constexpr char kNone[] = "None";
constexpr char kBackupNumberPrompt[] =
    "If you know the backup number, you can enter it here. If not the software will autodetect the last "
    "backup. ";

// Client, Server and Server Backup Device, common to every form; the request
// gets the station, the server and the device from the host and the CCB.
void AddCommonFields(FormBuilder& b, bool backup) {
  // The fields are given the request's own buffers, so a device edited in the form is already in
  // the request when it is launched. The server is the exception: its field shows g_server_text,
  // and the request gets a copy made here.
  RecoveryRequest& r = g_recovery_request;
  Get_localname(r.station, sizeof r.station);
  StrNCopy(g_server_text, ccb_text("ZqServer", sizeof g_server_text).c_str(), sizeof g_server_text - 1);
  StrNCopy(r.server, g_server_text, sizeof r.server - 1);
  StrNCopy(r.device, ccb_text("TapeName").c_str(), sizeof r.device - 1);
  b.Add(2, "Client", FT_STRING, kInputCol, 31, r.station, sizeof r.station, FIELD_DISPLAY_ONLY,
        backup ? "Name of client machine to backup." : "Name of client machine");
  b.Add(3, "Server", FT_STRING, kInputCol, 12, g_server_text, sizeof g_server_text, FIELD_DISPLAY_ONLY,
        backup ? "Server name where the backup will be located " : "Server name where the backup is located");
  b.Add(5, "Server Backup Device", FT_STRING, kInputCol, 30, r.device, sizeof r.device, FIELD_EDITABLE,
        "Server backup device where the backup is located ");
}

// The text of a list field: "None" when empty.
void ShowNoneWhenEmpty(char* text) {
  if (text[0] == '\0') StrNCopy(text, kNone, sizeof kNone);
}

// One restore form.
struct RestoreForm {
  const char* screen;
  const char* title;
  const char* footer;
  int lines;
  // 0 restores all, 1 the MBR, 2 MBR and EMBR, 3 selected partitions. Only 3 gets the partition
  // field, which is why that form has 14 lines and the others 12.
  int type;  // do_restore's
  FieldFocusProc backup_number_help;
};

// The one restore with the short help: an entire-disk backup has to be restored through this form,
// so the long text's warning against such backups doesn't belong here.
constexpr RestoreForm kRestoreAll = {
    "restoreall_form",    " Restore All Partitions ", " Strike F6 to run restore ", 12, 0,
    BackupNumberHelpShort};
constexpr RestoreForm kRestoreMbr = {
    "restorembr_form", " Restore MBR ", " Strike F6 to start restore ", 12, 1, BackupNumberHelp};
constexpr RestoreForm kRestoreEmbr = {
    "restoreembr_form", " Restore MBR and EMBR ", " Strike F6 to start restore ", 12, 2, BackupNumberHelp};
constexpr RestoreForm kRestoreSelected = {
    "restoresel_form", " Restore Selected Partition ", " Strike F6 to run restore ", 14, 3, BackupNumberHelp};

int RunRestoreForm(const RestoreForm& spec) {
  // Has to come before AddCommonFields, which writes station, server and device into the request;
  // a reset after it would discard them.
  RecoveryRequestReset();
  RecoveryRequest& r = g_recovery_request;
  FormBuilder b(20, kFormRow, kFormCol, spec.lines, kFormCols, spec.title, spec.footer);
  AddCommonFields(b, false);
  FIELD* number = b.Add(6, "Backup Number", FT_INT, kInputCol, 12, &r.backup_number, 0, FIELD_EDITABLE,
                        kBackupNumberPrompt);
  if (number != nullptr) FieldSetEnterProc(number, spec.backup_number_help);
  if (spec.type == 3) {
    ShowNoneWhenEmpty(g_include_text);
    FIELD* parts =
        b.Add(7, "Select Partitions", FT_STRING, kInputCol, 52, g_include_text, sizeof g_include_text,
              FIELD_FOCUS_ONLY, "Partitions to be included for the bare metal restore. ");
    // The field takes focus but no typing; its text changes through this procedure, which also
    // fills the request's partitions.
    if (parts != nullptr) parts->key_proc = IncludePartitions;
  }
  // Run blocks while the form is open and is true only when it was accepted; otherwise the filled
  // request is simply left unused.
  if (b.Run(spec.screen)) do_restore(spec.type, g_recovery_request);
  return EVENT_HANDLED;
}

// The list of partitions of one of the two list fields.
struct PartitionList {
  const char* title;
  const char* object;
  const char* item_word;  // "Include" or "Exclude": status text of an entry
  uint8_t* flags;
  bool include;
};

constexpr PartitionList kIncludeList = {" Include Partitions ", "inclOptionsTB", "Include", g_include_flags,
                                        true};
constexpr PartitionList kExcludeList = {" Exclude Partitions ", "exclOptionsTB", "Exclude", g_exclude_flags,
                                        false};

// Returns "" for a null list or an index past its end. The size list is appended to separately
// from the node list, so it is checked on its own account instead of being assumed equally long.
const char* BootNodeText(APLIST list, int n) {
  if (list == nullptr || n >= CountAP(list)) return "";
  return static_cast<const char*>(list[n]);
}

int RunPartitionList(const PartitionList& spec, FIELD* field, int key) {
  if (key != '\r' && key != '\n' && key != KEY_ENTER && key != '*' && key != ' ') return EVENT_NOT_HANDLED;
  const int entries = g_boot_nodes != nullptr ? CountAP(g_boot_nodes) : 0;
  // Entry 0 is the boot area, so a single entry means there are no partitions.
  if (entries <= 1) {
    // A curses menu cannot be empty: there is nothing to mark.
    MessageBox("No partitions found on disk !");
    return EVENT_HANDLED;
  }
  CheckboxPtr list = CheckboxNew(spec.title, 16, 0);
  list->options = CHECKBOX_HELP;
  // Clears the whole array; the size is written out because flags is a pointer here. Each opening
  // therefore starts with nothing marked, whatever was chosen before.
  memset(spec.flags, 0, 16);
  // Starts at 1 to skip the boot area and stops at 15, the last index of the flags. With 20
  // entries, 1 to 15 are offered and 16 to 19 are not.
  for (int n = 1; n < entries && n <= kMaxListed; ++n) {
    char label[512];
    snprintf(label, sizeof label, "%s ... %s", BootNodeText(g_boot_nodes, n),
             BootNodeText(g_boot_node_sizes, n));
    CHECKBOX_ITEM* item = CheckboxAddItem(label, &spec.flags[n], CheckboxItemNoop);
    if (item != nullptr)
      snprintf(item->description, sizeof item->description, "%s Partition %d ", spec.item_word, n);
  }
  DefineObion(spec.object, "class_checkbox", "subclass_none", nullptr, nullptr);
  // An object left from an earlier opening is repositioned and told to reinitialise; otherwise the
  // position is set in advance for the one PrepObion makes.
  if (OBION* existing = ObionFind(spec.object)) {
    ObionOptionsOn(existing, OB_REINIT);
    ObionSetPos(existing, kFormRow, kInputCol);
  } else {
    ObionPresetPos(kFormRow, kInputCol);
  }
  // release() gives up ownership of the check-box list, so nothing here may use or free it
  // afterwards.
  OBION* ob = PrepObion(spec.object, list.release());
  if (ob == nullptr) return EVENT_HANDLED;
  ob->options |= OB_SHOW;
  // Runs the list until the user leaves it. The items write straight into spec.flags, so the marks
  // are read only after this returns.
  int result = NextEvent(ob);

  std::string words;
  std::string label;
  for (int n = 1; n <= kMaxListed && n < entries; ++n) {
    if (spec.flags[n] == 0) continue;
    const char* node = BootNodeText(g_boot_nodes, n);
    // Included nodes are collected as words, each with a blank in front; excluded nodes go
    // straight into g_excluded_nodes, where a path already covered by an entry is not added again.
    if (spec.include) {
      words += ' ';
      words += node;
    } else {
      exclude_node_path(node);
    }
    char piece[32];
    snprintf(piece, sizeof piece, "Partition %d ", n);
    label += piece;
  }
  // Done even when nothing is marked, so that an empty choice replaces an earlier one.
  if (spec.include)
    StrNCopy(g_recovery_request.partitions, words.c_str(), sizeof g_recovery_request.partitions - 1);
  // The empty case must be split off because pop_back on an empty string is undefined. Marks 1 and
  // 3 give "Partition 1 Partition 3 ", and the last blank is dropped. All 15 marks make 185
  // characters, well within the 512 of the field texts.
  if (label.empty())
    label = kNone;
  else
    label.pop_back();
  FieldResetInputData(field, label.c_str(), -1);
  return result;
}

}  // namespace

int RestoreAll(void) { return RunRestoreForm(kRestoreAll); }

int RestoreMbr(void) {
  // Happens before the form opens, so the file is dropped even if the user then leaves the form
  // without accepting it.
  g_tsr_file.reset();
  return RunRestoreForm(kRestoreMbr);
}

int RestoreMbrAndEmbr(void) {
  g_tsr_file.reset();
  return RunRestoreForm(kRestoreEmbr);
}

int RestoreSelected(void) {
  // On -1 no form is shown and no job is started.
  if (PrepareBootLayout(LAYOUT_SELECTIVE_RESTORE) == -1) return EVENT_HANDLED;
  return RunRestoreForm(kRestoreSelected);
}

int ZoraDevavBackup(void) {
  if (PrepareBootLayout(LAYOUT_BACKUP_FORM) == -1) return EVENT_HANDLED;
  RecoveryRequestReset();
  RecoveryRequest& r = g_recovery_request;
  FormBuilder b(18, kFormRow, kFormCol, 15, kFormCols, " Bare Metal Backup ", " Strike F6 to start backup ");
  AddCommonFields(b, true);
  b.Add(6, "Verify the backup? ", FT_YESNO, kInputCol, 1, &r.verify, 0, FIELD_EDITABLE,
        "Perform a verify after the backup completes.");
  ShowNoneWhenEmpty(g_exclude_text);
  FIELD* exclude =
      b.Add(8, "Exclude Partitions", FT_STRING, kInputCol, 52, g_exclude_text, sizeof g_exclude_text,
            FIELD_FOCUS_ONLY, "Partitions to be excluded from the bare metal backup. ");
  if (exclude != nullptr) {
    // Exclusions travel in g_excluded_nodes, not in the request passed to do_backup.
    exclude->key_proc = ExcludePartitions;
    exclude->help_ref = "@BackupSpecialExclusions";
  }
  b.Add(9, "Comment", FT_STRING, kInputCol, 54, r.comment, sizeof r.comment, FIELD_EDITABLE,
        "Enter the specific comment for the backup.");
  if (b.Run("zoradevav_form")) do_backup(0, g_recovery_request, 0);
  return EVENT_HANDLED;
}

int BackupEntireDisk(void) {
  if (DiskTest() != 0) {
    ErrorBox("Zoradevav hard disk test failed!!!");
    return -1;
  }
  MessageBox("Select the root disk that you would like to backup");
  if (choose_root_drive(1) == -1) return EVENT_HANDLED;
  WarningBox(
      "You are performing a baremetal backup(image backup) of the entire\n\n"
      "disk. When you restore this backup you will not be able to exclude\n\n"
      "partitions to perform a selective restore. You will have to perform\n\n"
      "a full restore by choosing the Restore All menu choice under the Restore menu.");
  int answer = 0;
  QuestionBox(&answer, "Are you sure you want to continue?");
  // The answer starts at 0, so a question closed without a reply counts as a refusal. Up to here
  // the request is untouched.
  if (answer != 1 || g_win_cancel) return 0;

  RecoveryRequestReset();
  RecoveryRequest& r = g_recovery_request;
  // There is no form here, so the three values AddCommonFields would supply are set by hand; the
  // other members stay as the reset left them.
  Get_localname(r.station, sizeof r.station);
  StrNCopy(r.server, ccb_text("ZqServer").c_str(), sizeof r.server - 1);
  StrNCopy(r.device, ccb_text("TapeName").c_str(), sizeof r.device - 1);
  // The open menus close when the console is back in its event loop.
  QueueEvent(27);
  // 27 is the ASCII code of Escape. Both are queued before the job is launched, so they are
  // waiting when the event loop resumes.
  QueueEvent(27);
  // The last argument is 1 for the entire-disk image and 0 for the backup started from the form.
  do_backup(0, g_recovery_request, 1);
  return EVENT_HANDLED;
}

int IncludePartitions(FIELD* field, int key) { return RunPartitionList(kIncludeList, field, key); }

int ExcludePartitions(FIELD* field, int key) { return RunPartitionList(kExcludeList, field, key); }

// Nothing to do per change, because RunPartitionList evaluates the flags once the list is closed.
int CheckboxItemNoop(CHECKBOX_ITEM* /*item*/) { return 0; }

void BackupNumberHelpShort(FIELD* /*field*/) {
  MessageBox(
      "If you know the backup number, you can enter it here. \n\n"
      "If not the software will auto-detect the last backup to \n\n"
      "perform the restore. ");
}

// Used by the MBR, EMBR and selected-partition forms, which can't restore from an entire-disk
// backup; BackupEntireDisk warns of the same limit before it starts.
void BackupNumberHelp(FIELD* /*field*/) {
  MessageBox(
      "If you know the backup number, you can enter it here. \n\n"
      "If not the software will auto-detect the last backup to \n\n"
      "perform the restore. Make sure the backup from which you are restoring\n\n"
      "is not an entire-disk backup(Utilities->Advanced->Backup entire disk");
}
