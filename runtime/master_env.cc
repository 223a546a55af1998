// The environment table exported to child programs and its shell form.
#include <cstdio>
#include <string>

#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/process.h"

// Ties each exported variable to the address of a path global, so PrintVtable prints the value
// current at its call and stops at the NULL row. g_appdir and g_bindir each appear under two
// names.
const VtableRow Vtable[15] = {
    {"ZQ_MASTER_INI", &g_master_ini},
    {"ZQ_APPDIR", &g_appdir},
    {"ZQ_BINDIR", &g_bindir},
    {"ZQ_LOGDIR", &g_logdir},
    {"ZQ_REPORTDIR", &g_reportdir},
    {"ZQ_INITDIR", &g_initdir},
    {"ZQ_XRDIR", &g_xrdir},
    {"ZQ_LISTDIR", &g_listdir},
    {"ZQ_PROFILEDIR", &g_profiledir},
    {"ZQ_INFODIR", &g_infodir},
    {"ZQ_UTILDIR", &g_utildir},
    {"ZQ_LIBDIR", &g_libdir},
    {"ZQDIR", &g_appdir},
    {"BKUPBIN", &g_bindir},
    {nullptr, nullptr},
};

void PrintVtable(int flag) {
  for (const VtableRow* row = Vtable; row->name != nullptr; ++row) {
    std::string value = ShellQuote(*row->value);
    // In the shell, the := form keeps a variable that is already set and not empty; the plain form
    // overwrites it.
    if (flag)
      printf(": ${%s:=%s}\n", row->name, value.c_str());
    else
      printf("%s=%s\n", row->name, value.c_str());
  }
  fflush(stdout);
}
