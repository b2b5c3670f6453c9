#pragma once
// One-line reports of the file handlers to the core log, tagged "Class::Method".

#include <string>

namespace core_io {

void LogCore(const std::string& tag, const std::string& message);
void LogCore(const std::string& tag, const std::wstring& message);

}  // namespace core_io
