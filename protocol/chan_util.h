// Small helpers shared by the channel layer's sources.
#pragma once

#include "runtime/logger.h"
#include "runtime/nameguard.h"

// Copies a connection error text into State.Error_text (255 characters).
void SetErrorText(const char* text);
