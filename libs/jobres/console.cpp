#include "libs/jobres/console.h"

#include <iostream>

namespace jobres {
namespace {
std::ostream* g_out = nullptr;
std::ostream* g_err = nullptr;
}  // namespace

// Event lines default to standard error as well: standard output belongs to
// the host program (a tool's result line), which may route them elsewhere.
std::ostream& ConsoleOut() { return g_out ? *g_out : std::cerr; }
std::ostream& ConsoleErr() { return g_err ? *g_err : std::cerr; }

void SetConsoleStreams(std::ostream* out, std::ostream* err) {
  g_out = out;
  g_err = err;
}

void ConsoleLine(const char* name, const std::string& message) {
  ConsoleOut() << '[' << name << "]:" << message << std::endl;
}

void ConsoleErrLine(const std::string& message) { ConsoleErr() << message << std::endl; }

ConsoleRecord::~ConsoleRecord() {
  text_ << '\n';
  ConsoleErr() << text_.str() << std::flush;
}

}  // namespace jobres
