#pragma once
// Lines of the model conversion and model parameter code in the tool log,
// composed by FormatLogLine with the current step id.

#include <string>

namespace core_io {

// Makes sure a tool logger exists, creating the console logger when the tool
// has not set up its file logger (the model conversion does this on entry),
// and the first time routes the codec's lines to the tool log as
// InstallCodecMessageHandler does, unless a handler is installed already.
void EnsureToolLogger();

// Each writes one line when a tool logger exists and drops it otherwise.
void ToolLogInfo(const std::string& message, const std::string& extra = std::string());
void ToolLogWarn(const std::string& message, const std::string& extra = std::string());
void ToolLogError(const std::string& message, const std::string& extra = std::string());

// Routes the mesh codec's diagnostic lines (failed writes, faces a reader
// skipped) to the tool log at warning level. Every tool that reads or writes
// mesh files calls it once its tool log exists.
void InstallCodecMessageHandler();

}  // namespace core_io
