// Keeps standard output (and, for some tools, standard error) silent for the
// whole run, so that the result line is the only line a tool ever prints.
//
// Muting works on two levels: the C++ stream objects get their fail state set,
// and the descriptor itself is pointed at /dev/null, which also silences C
// stdio and libraries that write(1, ...) directly. The original standard
// output descriptor is kept open and only the result line is written to it.
#pragma once

#include <cstddef>

namespace output_mute {

// Idempotent. Flushes the C and C++ streams first so that nothing written
// before the call is lost or delayed into the muted period.
void MuteStdout();
void MuteStderr();

// The descriptor of the real standard output (the saved one while muted).
// Async-signal-safe.
int RealStdoutFd();

// Writes `text` whole to the real standard output (the saved descriptor when
// muted), after flushing C and C++ streams so that nothing buffered can follow
// it there. Returns false when the write failed.
bool WriteToRealStdout(const char* data, std::size_t size);

}  // namespace output_mute
