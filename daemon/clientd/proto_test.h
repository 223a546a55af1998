// The protocol test's request wait, shared with the test of the handler.
#pragma once

#include <cstdint>

// Reads the next packet from the control channel into buffer (the session's
// receive buffer) and acknowledges it, without text, when it is a request of
// the type. Returns 0; -1 when the read failed, when the packet was not a
// request of the type (it is then answered with a negative acknowledgement
// without text) or when the acknowledgement could not be sent.
int WaitServerRequest(int32_t type, uint8_t* buffer);
