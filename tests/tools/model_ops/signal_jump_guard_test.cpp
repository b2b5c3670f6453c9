// The signal guard: exceptions become false; a guarded signal ends the process
// with the one prepared result line instead of resuming.

#include <gtest/gtest.h>

#include <CGAL/assertions.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/signal_jump_guard.h"

namespace {

TEST(SignalJumpGuard, ExceptionsBecomeFalseAndTheNextCallWorks) {
  EXPECT_FALSE(SignalJumpGuard::Run([]() -> bool { throw CGAL::Precondition_exception("lib", "expr", "f", 1, "m"); }));
  EXPECT_FALSE(SignalJumpGuard::Run([]() -> bool { throw 42; }));
  EXPECT_FALSE(SignalJumpGuard::Run([] { return false; }));
  EXPECT_TRUE(SignalJumpGuard::Run([] { return true; }));
  EXPECT_FALSE(SignalJumpGuard::Run(std::function<bool()>()));
}

// In a child: the handler is installed, a callable raises SIGFPE. The child
// must end (no resumption, no hang) after writing exactly one -201 line.
TEST(SignalJumpGuard, GuardedSignalEndsWithThePreparedLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    SignalJumpGuard::InstallHandler(SIGFPE);
    const bool result = SignalJumpGuard::Run([] {
      raise(SIGFPE);
      return true;
    });
    // Never reached: a resumed run would print this instead.
    const std::string text = result ? "resumed true\n" : "resumed false\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
    _exit(3);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  const auto line = nlohmann::json::parse(out);
  EXPECT_EQ(line["message"], "Got exception");
}

}  // namespace
