// Message buffer and failure exit of the quality triangulator's library run.
// Everything the library reports is collected in one process-wide buffer
// instead of being printed; a failure ends the run with a std::runtime_error
// carrying the text collected since the buffer was last emptied.
#pragma once

#include <cstdint>

namespace core {

// printf-style; the formatted text is cut to 511 characters and appended to
// the buffer, which is emptied first when it holds more than 2048 characters.
void TrianglePrintHook(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Empties the buffer and throws std::runtime_error with its former content.
// The status plays no part.
[[noreturn]] void TriangleExitHook(int32_t status);

}  // namespace core
