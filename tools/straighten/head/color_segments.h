// Debug view of the head's face regions: every face painted by its "f:cc"
// label, written as an OFF file with face colours.
#pragma once

#include <string>

#include "tools/straighten/head/head_types.h"

namespace straighten_head {

// Adds "f:color" (opaque black) to `head`, paints label 0 opaque white and
// labels 1 to 5 with random opaque colours drawn afresh on every call, and
// writes the head with those colours to `path` (format by the lower-case
// extension), whole or not at all. A label above 5 keeps the default black.
// False when the file cannot be written.
bool WriteColorSegments(HeadMesh& head, const std::string& path = "color_segments.off");

}  // namespace straighten_head
