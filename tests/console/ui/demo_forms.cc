// The demo driver's viewer, help, ini editor, form and check-box scenarios.
#include "tests/console/ui/demo_forms.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/ui/checkbox.h"
#include "console/ui/form.h"
#include "console/ui/fshow.h"
#include "console/ui/inieditor.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/aplist.h"
#include "tests/console/ui/demo_menus.h"
#include "tests/console/ui/form_screen.h"

namespace {

// Leaves the text on the status line and waits for one key, whose value is ignored, so the last
// screen stays up until the user answers.
void Done(const char* text) {
  StatusPrintf("%s", text);
  ScreenGetKey(stdscr);
}

// RunForm opens its form by the name in the first row. The row of empty names and null pointers
// ends the table.
const INIT_HANDLER kFormScreens[] = {
    {"demo_form", "bulletinB", "bb_form", uitest::FormScreenInit, nullptr},
    {"", "", "", nullptr, nullptr},
};

}  // namespace

// Any scenario but "viewer" opens menu_help, and a null argument becomes an empty string in both
// branches. The manager is set up and the viewer registered before a screen is opened by name.
int RunViewer(const std::string& scenario, const char* arg) {
  ObionManagerInit();
  FshowRegister();
  if (scenario == "viewer") {
    FDISP request;
    request.file_name = arg != nullptr ? arg : "";
    DemoResult("result", RunObionWith("show_fdisp", &request));
  } else {
    DemoResult("result", RunObionWith("menu_help", const_cast<char*>(arg != nullptr ? arg : "")));
  }
  Done("viewer done");
  return 0;
}

int RunIniEditor(const char* path) {
  ObionManagerInit();
  DemoResult("result", EditIniValue(path));
  Done("ini done");
  return 0;
}

// The fields are bound to the local variables, and the results are read back from those, so the
// variables must outlive the run of the form.
int RunForm() {
  ObionManagerInit();
  FormRegister();
  ob_user_tbl = kFormScreens;
  char name[32] = "client1";
  int32_t count = 4;
  uint8_t verify = 1;
  char speed[16] = "";
  uint32_t code = 0x1F;
  float price = 2.5f;
  uint16_t port = 1743;
  char letter = 'a';

  FormPtr made = FormCreate(10);
  made->row = 3;
  made->col = 4;
  made->lines = 14;
  made->cols = 70;
  FormSetTitle(made.get(), " Demo Form ");
  FormSetFooter(made.get(), " Strike F6 to accept ");
  FIELD** fields = FormFields(made.get());
  struct Row {
    const char* label;
    int type;
    int width, max_len;
    void* data;
  } rows[] = {
      {"Name", FT_STRING, 20, sizeof name, name},
      {"Count", FT_INT, 5, 0, &count},
      {"Verify the backup? ", FT_YESNO, 1, 0, &verify},
      {"Speed", FT_STRING | FF_PICK_ONE, 12, sizeof speed, speed},
      {"Code", FT_HEX, 8, 0, &code},
      {"Price", FT_MONEY, 10, 0, &price},
      {"Port", FT_UINT16, 5, 0, &port},
      {"Letter", FT_CHAR, 1, 0, &letter},
  };
  int i = 0;
  for (const Row& r : rows) {
    // Label and input share a line: the label starts in column 2, the input in column 30. Lines
    // run from 2 for Name (i = 0) to 9 for Letter (i = 7).
    FieldPtr f = FieldCreate(2 + i, 2, r.label, r.type);
    FieldSetInput(f.get(), 2 + i, 30, r.width, r.data, r.max_len);
    fields[i++] = f.release();
  }
  // Index 1 is Count and index 3 below is Speed, by their places in rows; reordering rows means
  // changing these indexes too. The starting count of 4 lies within the range.
  FieldSetRange(fields[1], 1, 10);
  fields[3]->choices = CreateAP(4, free);  // the field's own: freed with it
  // The list releases its entries with free, so each must come from the heap; a string literal
  // could not be freed.
  for (const char* c : {"10 Mbps", "100 Mbps", "1000 Mbps"}) AppendAP(&fields[3]->choices, strdup(c));
  FORM* form = made.release();
  RunObionOpts("demo_form", form, OB_FREE_ON_END);
  DemoResult("accepted", (form->result & FORM_ACCEPTED) ? 1 : 0);
  DemoResultText("name", name);
  DemoResult("count", count);
  DemoResult("verify", verify);
  DemoResultText("speed", speed);
  DemoResult("code", static_cast<int>(code));
  char text[32];
  // Two decimals are kept, so an unchanged 2.5 is reported as "2.50".
  snprintf(text, sizeof text, "%.2f", static_cast<double>(price));
  DemoResultText("price", text);
  DemoResult("port", port);
  DemoResultText("letter", std::string(1, letter));
  Done("form done");
  return 0;
}

int RunRadio() {
  ObionManagerInit();
  // One bit for each choice, all in the same variable: 0x2 is the bit of "Full", so that one
  // starts selected.
  int32_t mode = 0x2;
  CheckboxPtr list = CheckboxNew(" Duplex ", 3, 1);
  CheckboxAddBit("Half", &mode, 0x1);
  CheckboxAddBit("Full", &mode, 0x2);
  CheckboxAddBit("Auto", &mode, 0x4);
  // The name must be defined before PrepObion asks for it.
  DefineObion("duplex", "class_checkbox", "subclass_none", nullptr, nullptr);
  OBION* ob = PrepObion("duplex", list.release());
  if (ob == nullptr) return 2;
  ob->options |= OB_SHOW;
  NextEvent(ob);
  DemoResult("mode", mode);
  Done("radio done");
  return 0;
}
