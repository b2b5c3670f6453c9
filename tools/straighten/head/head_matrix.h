// Head-model orientation core: a rigid placement that stands a hollow head
// upright with its face towards +y, found from a flat ring cut into the shell
// and from the shell's openings seen from inside.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/straighten/head/head_error.h"
#include "tools/straighten/head/head_types.h"

namespace straighten_head {

// Computes the placement of `head` as 16 numbers row by row (translation in 3,
// 7, 11; last row 0, 0, 0, 1). The head gains face properties ("f:normals",
// "f:cctemp", "f:cc"), is garbage collected and, with a source path, is moved
// by the result and labelled further. With a non-empty `sourcePath` (the file
// the head was read from) `faceListText` receives {"faces":[...]}: the source
// file's faces that must carry no supports. `matrix` and `faceListText` are
// written only on success. With `debugOutput` and a source path the head's
// face labels are also written as "color_segments.off" in the working
// directory (a failed write is logged and does not fail the call). Fails with
// kNoInput or an outcome of FindHeadFrame.
HeadError getBjdHeadMatrix(HeadMesh* head, std::array<double, 16>& matrix, const std::string& sourcePath,
                           std::string& faceListText, bool debugOutput = false);

}  // namespace straighten_head
