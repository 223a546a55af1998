// Small helpers shared by the channel layer's sources.
#pragma once

#include "runtime/logger.h"
#include "runtime/nameguard.h"

// The source file name for the "%s:%d: " prefix of log lines.
#define ZQ_SRC __FILE_NAME__

// Copies a connection error text into State.Error_text (255 characters).
void SetErrorText(const char* text);
