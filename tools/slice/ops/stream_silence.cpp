#include "tools/slice/ops/stream_silence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

ScopedStdoutDescriptorSilence::ScopedStdoutDescriptorSilence() {
  std::cout.flush();
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  if (saved_ < 0) return;
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
}

ScopedStdoutDescriptorSilence::~ScopedStdoutDescriptorSilence() {
  if (saved_ < 0) return;
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}
