#pragma once
// Console lines of the job resources library, its one way to report. The
// readers and resource operations report events as one flushed line
// "[operation]:message" on the output stream and write the text of a caught
// library exception to the error stream just before it; the records of the
// library log (library_log.h) are lines on the error stream too. Both streams are standard error unless a host
// redirects them (tests capture them this way): the library never writes to
// standard output, which belongs to the host program.
#include <iosfwd>
#include <sstream>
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

enum class RecordSeverity { info, warning, error };

// One record of the library log: the text streamed into stream() becomes one
// line on the error stream, written whole and flushed when the record ends
// (at the end of the full expression that made it). The severity names the
// kind of record at the call; every severity goes to the one stream.
class ConsoleRecord {
 public:
  explicit ConsoleRecord(RecordSeverity) {}
  ~ConsoleRecord();
  ConsoleRecord(const ConsoleRecord&) = delete;
  ConsoleRecord& operator=(const ConsoleRecord&) = delete;
  std::ostream& stream() { return text_; }

 private:
  std::ostringstream text_;
};

}  // namespace jobres

#pragma GCC visibility pop
