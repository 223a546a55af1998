// The remote ini requests 48 "Get ini value" and 49 "Set ini value": the
// words of the request and the files they may name.
#pragma once

#include <string>
#include <vector>

// Splits the request text at runs of blanks into exactly `count` words and
// turns every BEL of each word into a blank. False (words untouched) when the
// text has another number of words or a word is longer than its limit in
// `limits` (characters, one per word).
bool SplitIniRequest(const char* text, size_t count, const std::vector<size_t>& limits,
                     std::vector<std::string>* words);

// The file an ini request may read or write: the real path of `name` when it
// lies inside the installation directory (g_appdir) or is master.ini
// (g_master_ini); a file that does not exist yet counts by its directory's
// real path. Empty when the name is refused (also before the master
// configuration set the installation directory).
std::string IniRequestPath(const std::string& name);
