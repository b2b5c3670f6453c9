// The last line of defence of a tool's result line: a handler for the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that writes a failure line
// prepared in advance and ends the process. The handler only calls write(2)
// and _exit(2); everything it needs is formatted beforehand by the frame.
#pragma once

#include <string>

namespace fatal_signal_guard {

// Installs the handler once per process (later calls only change the exit
// status) and ignores SIGXFSZ, so that exceeding the file-size limit is a
// failed write. Until SetLine is called the prepared line is the failure line of
// -201 without step id and data. The calling thread gets an alternate signal
// stack, so that a stack overflow still reaches the handler.
void Install(int exit_status);

// Replaces the prepared line (the compact JSON text, without line break).
// Called from one thread at a time; safe against a signal arriving meanwhile.
void SetLine(const std::string& line);

// Gives the calling thread an alternate signal stack (for worker threads that
// may recurse deeply). Idempotent per thread.
void PrepareThread();

// Called once the result line has been printed: the handler then ends the
// process without writing anything.
void MarkResultPrinted();

// True once a result line has been printed in this process.
bool ResultPrinted();

// The handler itself, for code that installs its own handler for one of the
// fatal signals and ends the process the same way. Async-signal-safe.
void HandleSignal(int signal);

// True once a line has been prepared (by Install or SetLine).
bool LinePrepared();

// The failure line of -201 with `step_id` and, when `with_log_path`, the data
// object {"logPath": log_file_name}, as the frame prints it.
std::string FailureLineText(const std::string& step_id, bool with_log_path,
                            const std::string& log_file_name);

}  // namespace fatal_signal_guard
