// The mesh codec's diagnostic lines (a writer's refusal and its cause, faces a
// reader skipped, a reader's bounds) in the tool log. The codec has no logger
// of its own: without a route its lines are lost.
#pragma once

#include <string>

namespace codec_messages {

// Writes one codec line to the tool log at warning level (dropped while no
// tool log exists).
void LogCodecMessage(const std::string& message);

// Routes the codec's lines to the tool log through LogCodecMessage. The run
// frame does this for every tool once its tool log exists. With
// `keep_existing`, a route someone installed already stays.
void RouteToToolLog(bool keep_existing = false);

}  // namespace codec_messages
