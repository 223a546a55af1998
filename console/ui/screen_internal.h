// What the screen layer's own files share; not for other layers.
#pragma once

#include <cstdio>

// The stream curses writes the terminal's output to (NULL when the screen
// was never started).
FILE* ScreenOutputStream(void);
