#pragma once
// Lines of the model conversion and model parameter code in the tool log,
// composed by FormatLogLine with the current step id.

#include <string>

namespace core_io {

// Makes sure a tool logger exists, creating the console logger when the tool
// has not set up its file logger (the model conversion does this on entry),
// and the first time routes the codec's lines to the tool log as the run
// frame does (codec_messages::RouteToToolLog), unless a handler is installed
// already.
void EnsureToolLogger();

// Each writes one line when a tool logger exists and drops it otherwise.
void ToolLogInfo(const std::string& message, const std::string& extra = std::string());
void ToolLogWarn(const std::string& message, const std::string& extra = std::string());
void ToolLogError(const std::string& message, const std::string& extra = std::string());

}  // namespace core_io
