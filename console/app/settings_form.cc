// The form "Change Client/Server Settings".
#include <cstring>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/recovery_request.h"
#include "console/ui/form.h"
#include "console/ui/formfield.h"
#include "console/ui/obion.h"
#include "runtime/strings.h"

namespace {

// The addresses the form edits: at most 19 characters each.
constexpr int kAddressSize = 20;

struct SettingsRow {
  int row;
  const char* label;
  int col, width;
  const char* key;  // CCB key of the value; NULL: not a text of the CCB
  const char* prompt;
  const char* help;
};

constexpr SettingsRow kAddressRows[] = {
    {2, "Server IP", 30, 31, "ZqServerIP", "Change IP address of server", nullptr},
    {4, "Client IP", 30, 31, "HostIp", "Change client machine IP address", nullptr},
    {8, "NetMask", 22, 54, "Netmask", "Enter the specific netmask that must be used.", "@BMNetmask"},
    {9, "Gateway", 22, 54, "GatewayIp", "Enter the gateway IP address.", "@BMGateway"},
};

FIELD* AddField(FIELD** fields, int* count, int row, const char* label, int type, int col, int width,
                void* data, int max_len, const char* prompt, const char* help) {
  FieldPtr f = FieldCreate(row, 2, label, type);
  FieldSetInput(f.get(), row, col, width, data, max_len);
  if (prompt != nullptr) StrNCopy(f->status_prompt, prompt, sizeof f->status_prompt - 1);
  if (help != nullptr) f->help_ref = help;
  FIELD* made = f.release();
  fields[(*count)++] = made;
  return made;
}

}  // namespace

int ChangeSettings(void) {
  RecoveryRequestReset();
  char values[4][kAddressSize] = {};
  for (size_t i = 0; i < 4; ++i)
    StrNCopy(values[i], ccb_text(kAddressRows[i].key, kAddressSize).c_str(), kAddressSize - 1);
  uint8_t firewall = 0;
  char nothing[2] = "";

  FormPtr made = FormCreate(20);
  made->row = 7;
  made->col = 4;
  made->lines = 12;
  made->cols = 70;
  made->border = WB_LINE;
  FormSetTitle(made.get(), " Change Client/Server Settings ");
  FormSetFooter(made.get(), " Strike F6 to accept settings");
  FIELD** fields = FormFields(made.get());
  int n = 0;
  auto add_address = [&](int i) {
    const SettingsRow& r = kAddressRows[i];
    AddField(fields, &n, r.row, r.label, FT_STRING, r.col, r.width, values[i], kAddressSize, r.prompt,
             r.help);
  };
  add_address(0);
  add_address(1);
  FIELD* advanced = AddField(fields, &n, 6, "Advanced Network Configuration ->", FT_STRING, 38, 10, nothing,
                             sizeof nothing, nullptr, nullptr);
  FieldClearFlags(advanced, FF_FOCUS | FF_EDIT);
  advanced->label_attr = A_BOLD;
  // Collected as the form always did; "Firewall" of the CCB decides the
  // data port.
  AddField(fields, &n, 7, "Is the server behind a firewall?", FT_YESNO, 44, 1, &firewall, 0,
           "Enter y if the server is behind a firewall ", "@BMFirewall");
  add_address(2);
  add_address(3);

  FORM* form = made.release();  // the object owns it from now on
  RunObionOpts("change_ipsettings_form", form, OB_FREE_ON_END);
  if (!(form->result & FORM_ACCEPTED)) return -1;
  ClientSettings settings;
  settings.server_ip = values[0];
  settings.client_ip = values[1];
  settings.netmask = values[2];
  settings.gateway = values[3];
  return ApplyChangedSettings(settings);
}
