// How the tag step ends. Its own failures are named here; a reader's,
// writer's or mesh conversion's failure on the way travels as that code
// (TagErrorOf), so that the result line still shows it.
#pragma once

#include "tools/model_ops/status.h"

// The named values stay apart from every code passed on: the group road
// carries them as plain ints.
enum class TagError : int {
  kOk = 0,
  kFont = -8,            // the font cannot be read or rendered
  kBeyondPart = -9,      // the tag reaches beyond the part
  kBooleanFailed = -10,  // the tag solid is no solid, or its join with the part failed
  kBadInput = -11,       // the placement, thickness, density, height or text is unusable
  kBadPicture = -12,     // the picture is empty, of an unusable format or too large
};

// A reader's, writer's or conversion's code as a tag result (0 stays kOk).
inline TagError TagErrorOf(int code) { return static_cast<TagError>(code); }

// The error-table code of a tag result: the named failures to their codes, a
// passed-on code unchanged.
model_ops::Status ToStatus(TagError error);
