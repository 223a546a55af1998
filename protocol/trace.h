// The one-line trace written for a control packet sent or received, and the
// byte dump of packet bytes at the highest packet dump level.
#pragma once

#include <cstddef>
#include <cstdint>

enum TraceDirection {
  TRACE_OUTGOING,
  TRACE_INCOMING,
};

// Writes the trace line of a packet (group byte, type) at the log level:
// "<direction> PACKET:::  <group name> :::: <type name> ::::::". An info
// packet adds its field-76 message (oFlds when outgoing, iFlds when incoming).
// The line is built in a 1024-byte buffer.
void TracePacket(int level, int group, int type, TraceDirection direction);
void TraceOutgoingPacket(int level, int group, int type);
void TraceIncomingPacket(int level, int group, int type);

// When Trov_debug is 5 or more, writes count bytes at level 5 with the raw
// logger: first in hexadecimal, then as characters. Reads exactly count bytes.
void DumpPacketBytes(const uint8_t* bytes, size_t count);
