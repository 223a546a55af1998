// The backup type code of an archiver command line.
#pragma once

#include <cstdint>

// The base code comes from the key letters of the line's first word (M 1,
// I 2, TT 128, T 512, t 256, x 16, c or C 4, else 0); the first of the
// application and special options found anywhere in the line then decides
// (an option text that begins with a blank is found only after a blank).
// Logs "backuptype: <first word> -> 0x<code>" at level 2. NULL gives 0.
int32_t backuptype(const char* command_line);
