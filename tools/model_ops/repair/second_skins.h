// Second skins: a shell that is another scan (or export) of the surface of
// another shell, lying within a printer's finest wall of it everywhere.
// Taken as a body and a cavity, the two would bound only a film.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/model_ops/repair/shell_info.h"

namespace model_ops {

// Thickest wall (model units, mm) between two shells that still counts as one
// surface scanned twice: no resin printer holds a wall this thin.
inline constexpr double kSecondSkinWall = 0.1;

struct SecondSkin {
  uint32_t shell;   // the second skin, in "f:CC" numbering
  uint32_t of;      // the shell whose surface it repeats (kept)
  double distance;  // the largest distance of a corner of either from the other
  FaceIndex face;   // a face of the second skin (its lowest)
};

// Relabels "f:CC" (LabelShells) and returns, in shell order, every shell k
// whose corners all lie within `wall` of the faces of another shell j whose
// corners all lie within `wall` of k's faces, with j the larger by area
// (ties: the lower index); j is no second skin itself. Shells smaller than
// ten walls across are never second skins (a speck beside a speck is no
// scan), nor are shells with a non-zero entry in `skip` (by shell).
// Same result at any thread count.
std::vector<SecondSkin> FindSecondSkins(SurfaceMesh& mesh, const std::vector<char>& skip,
                                        double wall = kSecondSkinWall);

}  // namespace model_ops
