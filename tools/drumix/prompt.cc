// Timed key prompt and the interrupt handler of the image tool.
#include <signal.h>
#include <unistd.h>

#include "console/term/term.h"
#include "tools/drumix/drumix.h"

volatile sig_atomic_t g_drumix_interrupt = 0;

namespace {
void OnAlarm(int) {}
}  // namespace

void on_interrupt(int) { g_drumix_interrupt = 11; }

int prompt_timeout(const char* text, int* key, int seconds) {
  if (text == nullptr) text = "Press <RETURN> to continue or 'q' to quit: ";
  struct sigaction alarm_action = {}, old_action = {};
  alarm_action.sa_handler = OnAlarm;  // no SA_RESTART: the alarm ends the read
  sigemptyset(&alarm_action.sa_mask);
  if (seconds > 0) {
    sigaction(SIGALRM, &alarm_action, &old_action);
    alarm(static_cast<unsigned>(seconds));
  }
  int k = 0;
  KeyPromptGetKey(text, &k);
  if (seconds > 0) {
    alarm(0);
    sigaction(SIGALRM, &old_action, nullptr);
  }
  if (key != nullptr) *key = k;
  return k;
}

int prompt_wait(int seconds) { return prompt_timeout(nullptr, nullptr, seconds); }
