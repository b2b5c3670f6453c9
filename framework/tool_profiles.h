// The run-frame profiles of the fourteen tools: every way in which their
// command lines, streams, statuses and log texts differ.
#pragma once

#include "framework/tool_frame.h"

namespace tool_profiles {

// Algorithm-object tools.
const ToolProfile& Support();
const ToolProfile& Slice();
const ToolProfile& Settag();
const ToolProfile& Punchhole();
const ToolProfile& Hollow();
const ToolProfile& Straighten();
const ToolProfile& Group();
const ToolProfile& MirrorCopy();

// Inline tools.
const ToolProfile& Place();
const ToolProfile& Repair();
const ToolProfile& Printability();
const ToolProfile& RepairInfo();
const ToolProfile& Split();
const ToolProfile& Convert();

}  // namespace tool_profiles
