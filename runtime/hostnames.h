// The local host's name and address.
#pragma once

// The host name (at most 127 characters) copied into out (size bytes, cut to
// size - 1 characters). 0; -1 with "Get_localname: gethostname() failed
// because <text> (<errno>)" at level 0.
int Get_localname(char* out, int size);
// The host name is copied into out first; then the host's first IPv4 address
// replaces it as a dotted text (out should hold at least 16 bytes; a shorter
// buffer gets the address cut). 0. When the name does not resolve: the
// resolver error is logged at level 0, out keeps the host name and the result
// is -1. -1 when the host name cannot be read.
int Get_localaddr(char* out, int size);
