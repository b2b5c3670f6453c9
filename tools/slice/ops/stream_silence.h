// Scoped redirections of standard output used around library calls and
// post-processing steps. Both restore what they replaced on every exit path.
#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>

// Points std::cout at another buffer (a capture, or nothing) for the scope;
// the previous buffer and stream state come back afterwards.
class ScopedCoutRedirect {
 public:
  explicit ScopedCoutRedirect(std::streambuf* target)
      : previous_(std::cout.rdbuf(target)), state_(std::cout.rdstate()) {
    std::cout.clear();
  }
  ~ScopedCoutRedirect() {
    std::cout.flush();
    std::cout.rdbuf(previous_);
    std::cout.clear(state_);
  }
  ScopedCoutRedirect(const ScopedCoutRedirect&) = delete;
  ScopedCoutRedirect& operator=(const ScopedCoutRedirect&) = delete;

 private:
  std::streambuf* previous_;
  std::ios_base::iostate state_;
};

// A stream buffer that drops everything.
class NullStreamBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Discards std::cout for the scope.
class ScopedCoutDiscard {
 public:
  ScopedCoutDiscard() : redirect_(&sink_) {}

 private:
  NullStreamBuffer sink_;
  ScopedCoutRedirect redirect_;
};

// Points the standard output descriptor at /dev/null for the scope (C stdio
// and direct writes of libraries), then puts the saved descriptor back.
class ScopedStdoutDescriptorSilence {
 public:
  ScopedStdoutDescriptorSilence();
  ~ScopedStdoutDescriptorSilence();
  ScopedStdoutDescriptorSilence(const ScopedStdoutDescriptorSilence&) = delete;
  ScopedStdoutDescriptorSilence& operator=(const ScopedStdoutDescriptorSilence&) = delete;

 private:
  int saved_ = -1;
};
