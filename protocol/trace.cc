// Packet trace lines and byte dumps.
#include "protocol/trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/vocab.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

// Messages up to this length stay on the trace line itself.
constexpr size_t kShortMessage = 24;
// At most this much of a message goes into the trace.
constexpr int kMessageShown = 255;
// The dump breaks its lines when the column counter passes this.
constexpr int kDumpColumns = 80;

// The message of an info packet for the trace, or nullptr when it has none.
// The shared default text of an unset received field is no message.
const char* InfoMessage(TraceDirection direction) {
  const char* message = direction == TRACE_OUTGOING ? oFlds.F76_Message : iFlds.F76_Message;
  if (message == nullptr || message[0] == '\0') return nullptr;
  if (direction == TRACE_INCOMING && message == State.Message) return nullptr;
  return message;
}

}  // namespace

void TracePacket(int level, int group, int type, TraceDirection direction) {
  const char* way = direction == TRACE_OUTGOING ? "OUTGOING" : "INCOMING";
  char line[1024];
  const char* name = nullptr;
  switch (group) {
    case 'R':
      name = RequestName(type);
      break;
    case 'A':
      name = AckTypeName(type);
      break;
    case 'I':
      name = InfoTypeName(type);
      break;
    default: {
      unsigned char byte = static_cast<unsigned char>(group);
      snprintf(line, sizeof line, "UNKNOWN %s PACKET GROUP '%c' (0x%x) Type: %d\n", way,
               byte == 0 ? '0' : byte, static_cast<unsigned>(byte), type);
      log_printf(level, "%s", line);
      return;
    }
  }
  snprintf(line, sizeof line, "%s PACKET:::  %s :::: %s ::::::\n", way, PacketGroupName(group),
           name);
  const char* message = group == 'I' ? InfoMessage(direction) : nullptr;
  if (message != nullptr) {
    size_t used = strlen(line);
    if (strlen(message) <= kShortMessage) {
      // The message replaces the final newline.
      --used;
      snprintf(line + used, sizeof line - used, "(\"%s\")\n", message);
    } else {
      snprintf(line + used, sizeof line - used, "INFO: \"%.*s\"\n", kMessageShown, message);
    }
  }
  log_printf(level, "%s", line);
}

void TraceOutgoingPacket(int level, int group, int type) {
  TracePacket(level, group, type, TRACE_OUTGOING);
}

void TraceIncomingPacket(int level, int group, int type) {
  TracePacket(level, group, type, TRACE_INCOMING);
}

void DumpPacketBytes(const uint8_t* bytes, size_t count) {
  if (Trov_debug < 5) return;
  // Written a line at a time so that each write stays short.
  std::string line;
  int column = 0;
  auto step = [&](int width) {
    column += width;
    if (column > kDumpColumns) {
      line += '\n';
      log_raw_printf(5, "%s", line.c_str());
      line.clear();
      column = 0;
    }
  };
  char item[16];
  for (size_t i = 0; i < count; ++i) {
    snprintf(item, sizeof item, "(0x%2x) ", static_cast<unsigned>(bytes[i]));
    line += item;
    step(5);
  }
  line += '\n';
  log_raw_printf(5, "%s", line.c_str());
  line.clear();
  for (size_t i = 0; i < count; ++i) {
    line += bytes[i] < 32 ? '.' : static_cast<char>(bytes[i]);
    step(1);
  }
  line += '\n';
  log_raw_printf(5, "%s", line.c_str());
}
