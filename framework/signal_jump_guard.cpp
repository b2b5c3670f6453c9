/*
 * Turns exceptions from a computation into false and sends chosen fatal signals to the prepared
 * result line. Installing a signal sets its bit in a shared mask, which the handler checks before
 * acting. Run installs no handler itself.
 */
#include "framework/signal_jump_guard.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "framework/fatal_signal_guard.h"

namespace {

// One bit per signal number below 64: the signals whose handler is installed.
std::atomic<unsigned long long> installed_signals{0};
std::mutex install_mutex;

// Signal 8 gives 256; anything outside 1 to 63 gives 0, which is never installed or handled.
unsigned long long BitOf(int signal) {
  return (signal > 0 && signal < 64) ? (1ULL << signal) : 0ULL;
}

extern "C" void OnGuardedSignal(int signal) { SignalJumpGuard::SignalHandler(signal); }

}  // namespace

bool SignalJumpGuard::Run(const std::function<bool()>& callable) {
  if (!callable) return false;
  try {
    return callable();
  } catch (...) {
    return false;
  }
}

void SignalJumpGuard::InstallHandler(int signal) {
  const unsigned long long bit = BitOf(signal);
  if (bit == 0) return;
  std::lock_guard<std::mutex> lock(install_mutex);
  if (installed_signals.load() & bit) return;
  // Outside a tool frame nothing has prepared a line yet.
  if (!fatal_signal_guard::LinePrepared()) {
    // Must precede sigaction, as the handler can run once installed.
    fatal_signal_guard::SetLine(fatal_signal_guard::FailureLineText("", false, ""));
  }
  struct sigaction action {};
  action.sa_handler = OnGuardedSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action on entry, so a repeated signal cannot re-enter the
  // handler.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigaction(signal, &action, nullptr);
  installed_signals.fetch_or(bit);
}

void SignalJumpGuard::SignalHandler(int signal) {
  if ((installed_signals.load() & BitOf(signal)) == 0) return;
  fatal_signal_guard::HandleSignal(signal);
}
