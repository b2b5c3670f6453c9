#pragma once
// Console lines of the job resources library. The readers and resource
// operations report events as one flushed line "[operation]:message" on the
// output stream and write the text of a caught library exception to the error
// stream just before it. Both streams are standard error unless a host
// redirects them (tests capture them this way): the library never writes to
// standard output, which belongs to the host program.
#include <iosfwd>
#include <string>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace jobres {

std::ostream& ConsoleOut();
std::ostream& ConsoleErr();

// Replaces the two streams; null restores the standard stream. Not
// synchronised: set them before any call into the library runs. Calls on
// several threads write to the streams concurrently, so a replacement must
// tolerate that as the standard streams do.
void SetConsoleStreams(std::ostream* out, std::ostream* err);

// Writes "[name]:" and the message, a line feed, and flushes.
void ConsoleLine(const char* name, const std::string& message);
// The same on the error stream.
void ConsoleErrLine(const std::string& message);

}  // namespace jobres

#pragma GCC visibility pop
