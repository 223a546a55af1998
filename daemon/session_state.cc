// The stored copy of a queued request.
#include <cstdlib>

#include "daemon/session.h"

uint8_t* Req_buffer = nullptr;
int Req_size = 0;

void Free_Req_buffer(void) {
  std::free(Req_buffer);
  Req_buffer = nullptr;
}
