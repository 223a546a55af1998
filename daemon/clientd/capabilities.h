// What the client is: the capabilities answer and the two application
// inquiries, which this client answers with an empty result.
#pragma once

#include <string>

// The version text of this client, as the capabilities answer reports it.
inline constexpr char kClientVersion[] = "9.1.0-2.20161130_2144";

// The capabilities script: get_capabilities.sh in the installation's bin
// directory (g_bindir), or in "/usr/zq/bin" before the master configuration
// set it. The returned text is the caller's.
std::string CapabilitiesScriptPath(void);

// The message of the Version info: the version text, then "," and the
// script's output when it gave any (output dropped when it failed).
std::string CapabilitiesMessage(const std::string& script_output, bool script_ok);
