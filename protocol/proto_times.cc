// The time budgets of the channel layer and their test divisor.
#include "protocol/proto_times.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "protocol/listener_watch.h"

// Turns the channel layer's waits, kept in whole seconds, into milliseconds for its callers.
// ProtoMs indexes this table directly by the enum value and never looks at the id column, so the
// rows must stay in enum order. The result passes through ProtoScaleSeconds, which applies one
// divisor for the whole process. Code that reads the seconds field directly gets the unscaled
// time.
const ProtoTime ProtoTimes[PT_COUNT] = {
    {PT_CONNECT_LIMIT, "connect", 15},
    {PT_CONNECT_RETRY_PAUSE, "connect retry pause", 2},
    {PT_TLS_HANDSHAKE, "TLS handshake", 30},
    {PT_CONTROL_FIRST_BYTE, "control packet first byte", 60},
    {PT_ROUND_WAIT, "read round wait", 3},
    {PT_ROUND_SLEEP, "read round sleep", 1},
    {PT_PEER_CLOSED_INFO_WAIT, "infos after the peer closed", 120},
    {PT_FLUSH_DRAIN_QUIET, "flush drain quiet", 2},
    {PT_FLUSH_STEP_WAIT, "flush step complete", 60},
    {PT_FLUSH_EARLY_QUIET, "flush quiet after an early confirmation", 10},
    {PT_SEND_LIMIT, "send writability", 60},
    {PT_SEND_SELECT, "send select", 2},
    {PT_SEND_INFO_CHECK, "info check after a send", 2},
    {PT_ACCEPT_SLICE, "control accept slice", 3},
    {PT_DATA_ACCEPT_FIRST, "data accept before the quit peek", 5},
    {PT_QUIT_PEEK, "quit peek", 2},
    {PT_DATA_ACCEPT_REST, "data accept after the quit peek", 23},
    {PT_DATA_DEADLINE, "data channel deadline", 60},
    {PT_INFO_POLL_INTERVAL, "info poll during transfers", 120},
    {PT_DRAIN_CONTROL_QUIET, "control drain quiet", 3},
    {PT_DRAIN_DATA_FIRST, "data drain first piece", 20},
    {PT_DRAIN_DATA_NEXT, "data drain next piece", 5},
};

namespace {

double ReadDivisor() {
#ifdef ZQ_TEST_TIMING
  const char* text = getenv("ZQ_TEST_TIME_DIVISOR");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    double value = strtod(text, &end);
    // Out-of-range values are not clamped: 0.5 or 2000 falls through to 1.0. At the upper limit of
    // 1000, one second still gives a full millisecond.
    if (end != text && std::isfinite(value) && value >= 1.0 && value <= 1000.0) return value;
  }
#endif
  return 1.0;
}

double Divisor() {
  // Initialised on the first call only, so later changes to the environment have no effect.
  static const double divisor = ReadDivisor();
  return divisor;
}

}  // namespace

double ProtoTimeDivisor(void) { return Divisor(); }

bool ProtoTimeScalingAvailable(void) {
#ifdef ZQ_TEST_TIMING
  return true;
#else
  return false;
#endif
}

int64_t ProtoScaleSeconds(int64_t seconds) {
  if (seconds <= 0) return 0;
  // Multiplying as double avoids int64 overflow for huge inputs; 2 s with divisor 7 gives 285
  // after truncation.
  double ms = static_cast<double>(seconds) * 1000.0 / Divisor();
  if (ms < 1.0) return 1;
  // Casting a double beyond the int64 range is undefined, hence the cap before the cast.
  if (ms > 9.0e15) return static_cast<int64_t>(9.0e15);
  return static_cast<int64_t>(ms);
}

int64_t ProtoMs(ProtoTimeId id) {
  if (id < 0 || id >= PT_COUNT) return 0;
  return ProtoScaleSeconds(ProtoTimes[id].seconds);
}

int64_t ProtoNowMs(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ProtoSleepMs(int64_t ms) {
  if (ms <= 0) return;
  // A pause is a wait like any other: what arrives on a watched listener
  // meanwhile is taken by the listener rule.
  PollWatchingListener(nullptr, 0, ms);
}
