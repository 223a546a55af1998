// The network form of the troubleshooting menu: the network card's
// autonegotiation, or a forced speed and duplex mode, set with ethtool or
// mii-tool (see utilities.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/ccb.h"
#include "console/app/console_shell.h"
#include "console/app/utilities.h"
#include "console/ui/form.h"
#include "console/ui/formfield.h"
#include "console/ui/obion.h"
#include "console/ui/winlib3.h"
#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/process.h"

namespace {

// Lets the user restart autonegotiation on a network card or force its speed and duplex mode.
// ChangeNetworkSettings shows a form whose fields write into a static NetForm, and on acceptance
// passes the values to ApplyNetworkSettings. That function builds the shell commands, runs a
// second tool only when the first fails, and reports the outcome in a box. The speed and mode
// texts link the parts: the choice lists offer them and kLinkRows is searched by them, so they
// must be spelled alike in both.
constexpr char kQuiet[] = " 1>/dev/null 2>&1";

// The ethtool text starts with a space because it is appended straight after the quoted interface
// name.
struct LinkRow {
  const char* speed;
  const char* mode;
  const char* ethtool;   // after "ethtool -s <interface>"
  const char* mii_mode;  // "mii-tool -F <mode> <interface>"; NULL: no second try
};

// Three speeds times two modes make six rows, so each pair the form offers has one. A new choice
// needs a row here for each mode or speed it can be combined with.
const LinkRow kLinkRows[] = {
    {"10 Mbps", "Full Duplex", " speed 10 duplex full autoneg off", "10baseTx-FD"},
    {"10 Mbps", "Half Duplex", " speed 10 duplex half autoneg off", "10baseTx-HD"},
    {"100 Mbps", "Full Duplex", " speed 100 duplex full autoneg off", "100baseTx-FD"},
    {"100 Mbps", "Half Duplex", " speed 100 duplex half autoneg off", "100baseTx-HD"},
    {"1000 Mbps", "Full Duplex", " speed 1000 duplex full autoneg off", nullptr},
    {"1000 Mbps", "Half Duplex", " speed 1000 duplex half autoneg off", nullptr},
};

// The choice lists, made once and kept for the program's life.
APLIST SpeedChoices() {
  // The lambda runs on the first call only. The elements are string literals with their const cast
  // away, so nobody may change or free them.
  static APLIST list = [] {
    APLIST l = CreateAP(4, nullptr);
    for (const char* c : {"10 Mbps", "100 Mbps", "1000 Mbps"}) AppendAP(&l, const_cast<char*>(c));
    return l;
  }();
  return list;
}
APLIST ModeChoices() {
  static APLIST list = [] {
    APLIST l = CreateAP(4, nullptr);
    for (const char* c : {"Half Duplex", "Full Duplex"}) AppendAP(&l, const_cast<char*>(c));
    return l;
  }();
  return list;
}

// The form's data while it runs.
struct NetForm {
  char interface[32] = "";
  uint8_t autoneg = 0;
  char speed[32] = "";
  char mode[32] = "";
  uint8_t accept = 0;
};

FIELD* AddField(FIELD** fields, int* n, int row, const char* label, int type, int col, int width, void* data,
                int max_len, const char* prompt) {
  FieldPtr f = FieldCreate(row, 2, label, type);
  FieldSetInput(f.get(), row, col, width, data, max_len);
  snprintf(f->status_prompt, sizeof f->status_prompt, "%s", prompt);
  // Ownership passes from the smart pointer to the form's field array. The returned pointer is
  // merely borrowed, for setting further properties, and the counter moves on to the next slot.
  fields[*n] = f.release();
  return fields[(*n)++];
}

int Run(const std::string& command) { return WaitStatusCode(SystemWait(command.c_str())); }

}  // namespace

// For "100 Mbps", "Half Duplex" and eth0, the first command sets speed 100 duplex half with
// ethtool and the second runs mii-tool -F 100baseTx-HD. A pair that is not in the table leaves
// both commands empty.
ForcedLinkCommands ForcedLinkCommandsFor(const char* speed, const char* mode, const char* interface) {
  ForcedLinkCommands commands;
  for (const LinkRow& row : kLinkRows) {
    if (strcmp(row.speed, speed) != 0 || strcmp(row.mode, mode) != 0) continue;
    const std::string word = ShellQuote(interface);
    commands.first = "ethtool -s " + word + row.ethtool + kQuiet;
    if (row.mii_mode != nullptr)
      commands.second = std::string("mii-tool -F ") + row.mii_mode + " " + word + kQuiet;
  }
  return commands;
}

int ApplyNetworkSettings(const char* interface, int autoneg, const char* speed, const char* mode) {
  // The name is checked before any command is built, and a refused one is the only case that
  // returns -1.
  if (!PositionalWordOk("network interface", interface)) return -1;
  if (autoneg) {
    // The second tool runs only if the first fails, and the error box appears only if both do. The
    // mii-tool call names no interface, while the ethtool call acts on the chosen one.
    if (Run(std::string("mii-tool -r") + kQuiet) != 0 &&
        Run("ethtool -s " + ShellQuote(interface) + " autoneg on" + kQuiet) != 0) {
      ErrorBox("Could not set the network card to autonegotiate mode");
      return 0;
    }
  } else {
    ForcedLinkCommands commands = ForcedLinkCommandsFor(speed, mode, interface);
    // A second command is tried only when the row has one. At 1000 Mbps there is none, so a failed
    // ethtool is final.
    if (!commands.first.empty() && Run(commands.first) != 0 &&
        (commands.second.empty() || Run(commands.second) != 0)) {
      ErrorBox("Could not force network speed");
      // The user has already seen the error box, so the failure is not repeated in the return
      // value.
      return 0;
    }
  }
  MessageBox("Successfully changed the network card settings.");
  return 0;
}

void AutonegChosen(FIELD* field) {
  const auto* flag = static_cast<const uint8_t*>(field->data);
  if (flag == nullptr || *flag == 0) return;
  MessageBox("Trying to configure the network in autonegotiate mode");
  // Queuing F6 submits the form at once, so answering yes here skips the speed and mode fields.
  QueueEvent(KEY_F(6));
}

int AcceptOnYes(FIELD* field, int key) {
  // Once the field holds typed text, 'y' is left to normal input handling. Only a lower-case 'y'
  // in an empty field submits the form.
  const bool typed = field->getchars != nullptr && field->getchars->text_len > 0;
  if (key != 'y' || typed) return EVENT_NOT_HANDLED;
  QueueEvent(KEY_F(6));
  return EVENT_HANDLED;
}

int ChangeNetworkSettings(void) {
  static NetForm data;
  // The fields keep pointers into this static object. Resetting it on each call stops choices from
  // an earlier visit from showing up again.
  data = NetForm{};
  ini_get_string(client_section, "NetAdapter", "", data.interface, 9, g_ccb_path);

  FormPtr made = FormCreate(18);
  made->row = 7;
  made->col = 4;
  made->lines = 12;
  made->cols = 70;
  made->border = WB_LINE;
  FormSetTitle(made.get(), " Change Network Statistics ");
  FormSetFooter(made.get(), " Strike F6 to accept settings ");
  FIELD** fields = FormFields(made.get());
  int n = 0;
  AddField(fields, &n, 2, "Interface", FT_STRING, 30, 31, data.interface, sizeof data.interface,
           "Interface to be configured. eg eth0");
  FIELD* autoneg = AddField(fields, &n, 4, "Restart Autonegotiation ", FT_YESNO, 30, 1, &data.autoneg, 0,
                            " Set the network card to autonegotiate ");
  FieldSetExitProc(autoneg, AutonegChosen);
  FIELD* speed = AddField(fields, &n, 5, "Force Speed", FT_STRING | FF_PICK_ONE, 22, 31, data.speed,
                          sizeof data.speed, "Force network card speed.");
  speed->choices = SpeedChoices();
  // The list is shared by every later opening of the form, so it must outlive this one. The flag
  // marks it as not belonging to the field.
  speed->extra_flags |= FX_CHOICES_NOT_OWNED;
  FIELD* mode = AddField(fields, &n, 6, "Force Mode", FT_STRING | FF_PICK_ONE, 22, 31, data.mode,
                         sizeof data.mode, "Force network card mode.");
  mode->choices = ModeChoices();
  mode->extra_flags |= FX_CHOICES_NOT_OWNED;
  FIELD* accept = AddField(fields, &n, 8, "Accept settings now ", FT_YESNO, 30, 2, &data.accept, 0,
                           "Enter 'y' or F6 to accept the network card settings");
  accept->key_proc = AcceptOnYes;

  FORM* form = made.release();
  RunObionOpts("interface_form", form, OB_FREE_ON_END);
  if (!(form->result & FORM_ACCEPTED)) return -1;
  return ApplyNetworkSettings(data.interface, data.autoneg, data.speed, data.mode);
}
