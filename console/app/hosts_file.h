// The lines the console writes into /etc/hosts: "address<TAB>name" and, for a
// name with a dot, a blank and the name up to its first dot. Values come
// from the CCB or a form, so each is checked before it goes into the file.
#pragma once

#include <initializer_list>
#include <string>

inline constexpr char kHostsPath[] = "/etc/hosts";
inline constexpr char kServicesPath[] = "/etc/services";

// True when the text is an IPv4 or IPv6 address (inet_pton).
bool IsHostsAddress(const char* text);
// True when the text can stand as one name of a hosts line: not empty, no
// blanks, no control characters, no '#'.
bool IsHostsName(const char* text);
// "address\tname\n", or "address\tname short\n" when the name has a dot
// (short: the name up to its first dot).
std::string HostsLine(const std::string& address, const std::string& name);
// Rewrites the hosts file without the lines that name one of the names (any
// name field after the address, comments aside), keeping every other line
// as it was (through a new file renamed into place, mode 0644). Empty names
// are ignored. 0; -1 (logged) when the file cannot be read or replaced; a
// missing file is left missing (0).
int RemoveHostsLines(const char* path, std::initializer_list<std::string> names);
