#include "util/interrupts.h"

#include <signal.h>

#include <array>

namespace nbw {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t held_signal = 0;
int depth = 0;
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

extern "C" void hold_signal(int signal) {
  if (held_signal == 0) held_signal = signal;
}

}  // namespace

InterruptScope::InterruptScope() {
  if (depth++ > 0) return;
  held_signal = 0;
  struct sigaction hold {};
  hold.sa_handler = hold_signal;
  sigemptyset(&hold.sa_mask);
  for (int signal : kSignals) sigaddset(&hold.sa_mask, signal);
  // No SA_RESTART: a blocking wait must return so that its caller sees the held signal at once.
  hold.sa_flags = 0;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    // A signal ignored on entry (a background job's SIGINT, nohup's SIGHUP) stays ignored.
    if (previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(kSignals[i], &hold, nullptr) == 0;
  }
}

InterruptScope::~InterruptScope() {
  if (--depth > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
  }
  int signal = held_signal;
  held_signal = 0;
  if (signal != 0) raise(signal);
}

int held_interrupt() { return held_signal; }

}  // namespace nbw
