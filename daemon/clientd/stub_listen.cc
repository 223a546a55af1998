// Placeholder for the request dispatch and the program hooks until they land.
#include "daemon/clientd/handlers.h"

int save_for_reboot = 0;

int MainListen(uint8_t*) { return -1; }

void BlanksToBel(char* text) {
  for (; text != nullptr && *text != '\0'; ++text)
    if (*text == ' ') *text = '\a';
}

void BelToBlanks(char* text) {
  for (; text != nullptr && *text != '\0'; ++text)
    if (*text == '\a') *text = ' ';
}
