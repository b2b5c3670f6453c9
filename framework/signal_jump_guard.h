// Guarded geometric computations. Some CGAL computations can fault on bad
// input (a floating-point exception signal inside a convex hull, for example).
// The guard runs such a computation so that an exception becomes an ordinary
// `false` result; a fatal signal is never resumed from: jumping out of a
// faulting CGAL call would leave its heap and the FPU rounding mode undefined.
// A guarded signal therefore ends the process through fatal_signal_guard with
// the tool's prepared result line. Callers check the inputs they can (finite
// coordinates, non-degenerate hull input) before calling Run, so that the
// failure road is taken without any signal.
#pragma once

#include <functional>

class SignalJumpGuard {
 public:
  // Runs `callable` (must not be empty) on the calling thread. Returns its
  // result, or false when it threw (any exception, CGAL's included).
  static bool Run(const std::function<bool()>& callable);

  // Installs SignalHandler for `signal` once per process (SIGFPE in the repair
  // tools, SIGSEGV in printability), on the alternate signal stack when the
  // thread has one. When no fatal-signal line has been prepared yet (library
  // use outside a tool frame) the bare -201 line is prepared first.
  static void InstallHandler(int signal);

  // The handler: for an installed signal, writes the prepared result line and
  // ends the process (write and _exit only); any other signal returns at once.
  static void SignalHandler(int signal);
};
