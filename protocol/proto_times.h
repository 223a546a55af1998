// The time budgets of the channel layer, in one table.
//
// Every wait of the socket, raw read/write and channel device code takes its
// length from here. Round counts (the 10 rounds of a control read, the 200
// rounds of a data read, the 22 keep-alive seconds a time-out spends) are
// counts, not times, and stay as they are.
//
// Test scaling: in builds made with ZQ_TEST_TIMING (every build type except
// Release), the environment variable ZQ_TEST_TIME_DIVISOR (a number >= 1,
// read once at the first use) divides every time of the table, the seconds of
// received keep-alives and of configured delays, so that tests of the long
// paths run in seconds. Release builds ignore it.
#pragma once

#include <cstdint>

enum ProtoTimeId {
  PT_CONNECT_LIMIT,          // TCP connect (15 s)
  PT_CONNECT_RETRY_PAUSE,    // pause before the single connect retry (2 s)
  PT_TLS_HANDSHAKE,          // a TLS accept or connect handshake (30 s)
  PT_CONTROL_FIRST_BYTE,     // alarm on the first byte of a control packet (60 s)
  PT_ROUND_WAIT,             // wait for readability per read round (3 s)
  PT_ROUND_SLEEP,            // pause after a round without data (1 s)
  PT_PEER_CLOSED_INFO_WAIT,  // data read, peer closed: wait for infos (120 s)
  PT_FLUSH_DRAIN_QUIET,      // after the flush pattern: drain until quiet (2 s)
  PT_FLUSH_STEP_WAIT,        // after the flush pattern: wait for the writer's Step Complete (60 s)
  PT_FLUSH_EARLY_QUIET,      // after an early flush confirmation: the quiet that ends the stream (10 s)
  PT_SEND_LIMIT,             // a send waiting for writability (60 s)
  PT_SEND_SELECT,            // one wait for writability (2 s)
  PT_SEND_INFO_CHECK,        // info check after a send, at most this often (2 s)
  PT_ACCEPT_SLICE,           // one wait for the control connection (3 s)
  PT_DATA_ACCEPT_FIRST,      // wait for the data connection before the quit peek (5 s)
  PT_QUIT_PEEK,              // look for "quit" on the control channel (2 s)
  PT_DATA_ACCEPT_REST,       // further wait for the data connection (23 s)
  PT_DATA_DEADLINE,          // data channel connected after the control channel (60 s)
  PT_INFO_POLL_INTERVAL,     // infos read during long transfers (120 s)
  PT_DRAIN_CONTROL_QUIET,    // control drain: quiet this long (3 s)
  PT_DRAIN_DATA_FIRST,       // data drain: wait for the first piece (20 s)
  PT_DRAIN_DATA_NEXT,        // data drain: wait after a piece (5 s)
  PT_COUNT
};

struct ProtoTime {
  ProtoTimeId id;
  const char* name;
  int32_t seconds;  // unscaled
};

// The table, indexed by ProtoTimeId.
extern const ProtoTime ProtoTimes[PT_COUNT];

// Round counts.
constexpr int kControlReadRounds = 10;     // rounds of a control-channel read
constexpr int kDataTimeLimitStart = 200;   // rounds of a data-channel read
constexpr int kKeepAliveSpend = 22;        // keep-alive seconds one ack time-out spends

// The budget in milliseconds after the test divisor (at least 1 ms for a
// non-zero time).
int64_t ProtoMs(ProtoTimeId id);
// Any number of seconds (keep-alives, configured delays) in milliseconds
// after the test divisor; 0 and negative values give 0.
int64_t ProtoScaleSeconds(int64_t seconds);
// The divisor in effect (1 unless a test build was given one).
double ProtoTimeDivisor(void);
// True when this build honours ZQ_TEST_TIME_DIVISOR.
bool ProtoTimeScalingAvailable(void);

// Milliseconds of CLOCK_MONOTONIC.
int64_t ProtoNowMs(void);
// Sleeps the milliseconds (an interrupted sleep ends early), taking what
// arrives meanwhile on a watched listener (PollWatchingListener).
void ProtoSleepMs(int64_t ms);
