// slicingExcpt::Slicing: runs crash-prone library calls (the print time
// estimate of the material package) so that a crash cannot end the slice run.
//
// The callable runs in a forked child process and its int result comes back
// through a pipe; the parent never resumes code that a fatal signal
// interrupted. A child ended by a signal, one that ends without sending its
// result, or one that outlives the time limit (it is killed) gives -1. Faults outside a guarded call are left to the tool frame's
// fatal signal guard, which prints the one -201 result line.
#pragma once

#include <functional>

namespace slicingExcpt {

class Slicing {
 public:
  // The callable's result, or -1 when it did not complete. An empty callable
  // throws std::bad_function_call. The child's standard output goes to
  // /dev/null; side effects of the callable stay in the child.
  int Run(const std::function<int()>& work);

  // Wall-clock limit of one guarded call; a child still running then is
  // killed and the call gives -1.
  void SetTimeLimit(int seconds) { timeLimitSeconds_ = seconds; }

  // Marks the guard ready (the child-process guard needs no signal handler);
  // returns false when it already was.
  bool Install();

 private:
  bool installed_ = false;
  int timeLimitSeconds_ = 600;
};

}  // namespace slicingExcpt
