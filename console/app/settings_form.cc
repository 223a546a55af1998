// The form "Change Client/Server Settings".
#include <cstring>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/form_builder.h"
#include "console/app/recovery_request.h"
#include "runtime/strings.h"

namespace {

// The addresses the form edits: at most 19 characters each.
constexpr int kAddressSize = 20;

// One address line of the form. The index of a row in kAddressRows is also the index of its buffer
// in ChangeSettings.
struct SettingsRow {
  int row;
  const char* label;
  int col, width;
  const char* key;  // CCB key of the value; NULL: not a text of the CCB
  const char* prompt;
  const char* help;
};

// The order matters: ChangeSettings reads buffers 0 to 3 back as server, client, netmask and
// gateway. Form rows 6 and 7 stay free here for the heading and the firewall question.
constexpr SettingsRow kAddressRows[] = {
    {2, "Server IP", 30, 31, "ZqServerIP", "Change IP address of server", nullptr},
    {4, "Client IP", 30, 31, "HostIp", "Change client machine IP address", nullptr},
    {8, "NetMask", 22, 54, "Netmask", "Enter the specific netmask that must be used.", "@BMNetmask"},
    {9, "Gateway", 22, 54, "GatewayIp", "Enter the gateway IP address.", "@BMGateway"},
};

}  // namespace

// Fills four buffers from the CCB, lets the form edit them in place and passes them to
// ApplyChangedSettings, whose result it returns. The fields are bound to locals of this function,
// so these must live until Run has returned.
int ChangeSettings(void) {
  RecoveryRequestReset();
  char values[4][kAddressSize] = {};
  // The buffers start zeroed and the copy is limited to 19 of their 20 bytes, so the last byte
  // stays a terminator.
  for (size_t i = 0; i < 4; ++i)
    StrNCopy(values[i], ccb_text(kAddressRows[i].key, kAddressSize).c_str(), kAddressSize - 1);
  uint8_t firewall = 0;
  char nothing[2] = "";

  FormBuilder b(20, 7, 4, 12, 70, " Change Client/Server Settings ", " Strike F6 to accept settings");
  // Captures by reference, so that each field edits the buffer in values and not a copy.
  auto add_address = [&](int i) {
    const SettingsRow& r = kAddressRows[i];
    FIELD* f =
        b.Add(r.row, r.label, FT_STRING, r.col, r.width, values[i], kAddressSize, FIELD_EDITABLE, r.prompt);
    if (f != nullptr && r.help != nullptr) f->help_ref = r.help;
  };
  add_address(0);
  add_address(1);
  FIELD* advanced = b.Add(6, "Advanced Network Configuration ->", FT_STRING, 38, 10, nothing, sizeof nothing,
                          FIELD_DISPLAY_ONLY, nullptr);
  if (advanced != nullptr) advanced->label_attr = A_BOLD;
  // Collected as the form always did; "Firewall" of the CCB decides the
  // data port.
  FIELD* firewall_field = b.Add(7, "Is the server behind a firewall?", FT_YESNO, 44, 1, &firewall, 0,
                                FIELD_EDITABLE, "Enter y if the server is behind a firewall ");
  if (firewall_field != nullptr) firewall_field->help_ref = "@BMFirewall";
  add_address(2);
  add_address(3);

  // A form left without being accepted ends here with -1: the edits are dropped and no settings
  // are applied.
  if (!b.Run("change_ipsettings_form")) return -1;
  ClientSettings settings;
  settings.server_ip = values[0];
  settings.client_ip = values[1];
  settings.netmask = values[2];
  settings.gateway = values[3];
  return ApplyChangedSettings(settings);
}
