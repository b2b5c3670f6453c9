// Orientation of whole shells: every outer shell outward, every shell that
// lies inside another shell inward (a cavity).
#pragma once

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "tools/model_ops/repair/shell_info.h"

namespace model_ops {

using FaceTree =
    CGAL::AABB_tree<CGAL::AABB_traits<CGAL::Epick, CGAL::AABB_face_graph_triangle_primitive<SurfaceMesh>>>;

// Relabels "f:CC". reorientAll: every shell that is not outward oriented is
// reversed. Otherwise: every outward shell that lies inside the others
// (IsInnerShell) is reversed; shells not outward are left alone. A mesh of one
// shell is made outward in both modes. `reversed`, when given, receives the
// faces whose orientation was reversed.
void process_inner_shell(SurfaceMesh& mesh, bool reorientAll, std::vector<FaceIndex>* reversed = nullptr);

// True when the shell with faces `shellFaces` lies inside the rest of the
// mesh: rays from up to 30 sample faces (along the face normal, or against it
// with `reverse`) cross the faces of `tree` an odd number of times more often
// than the threshold (60 % of the faces for fewer than 30 faces, else 18 of
// 30). Faces with a zero normal are never sampled; the samples of a large
// shell are drawn by a generator seeded with `shellIndex`, so the answer is
// reproducible.
// `counts`, when given, selects the faces of `tree` whose crossings count.
bool IsInnerShell(const SurfaceMesh& mesh, const std::vector<FaceIndex>& shellFaces, uint64_t shellIndex,
                  const FaceTree& tree, bool reverse, const std::function<bool(FaceIndex)>& counts = {});

// The faces of `faces` that each of `rays` meets (met[r], in face index
// order), found by testing every face against every ray, in parallel: the
// faces a FaceTree of them finds for each ray. failed[r] is set for a ray
// whose test threw.
void FacesMetByRays(const SurfaceMesh& mesh, const std::vector<FaceIndex>& faces,
                    const std::vector<CGAL::Epick::Ray_3>& rays, std::vector<std::vector<FaceIndex>>& met,
                    std::vector<char>& failed);

// Orients every shell by its nesting: a shell held by an odd number of other
// closed shells faces inward (a cavity), any other shell outward; an open
// shell holds nothing. A shell holds another when most rays from the other
// cross it an odd number of times. Shells that cross one another
// (`partners[k]`: the shells that shell k crosses, in "f:CC" numbering;
// empty or shorter: none) have no inside or outside for each other and are
// not counted; a shell that crosses another and lies inside a body keeps the
// orientation it came with (a strut through a cavity wall and a cavity that
// a pin enters cannot be told apart by nesting). With dryRun nothing is
// reversed. Returns the faces reversed (or that would be) and appends them to
// `reversed` when given. Relabels "f:CC". Shells with a non-zero entry in
// `leaveAlone` (when given, by shell), shells without an orientation
// (SeamedShells) and shells of a single face are neither judged, nor turned,
// nor counted as holding others. `cavities`, when given, receives every outward shell turned (or
// that would be) to face inward, with the innermost shell that holds it.
struct ShellTurnedInward {
  uint32_t shell;
  uint32_t holder;
};
size_t OrientShellsByNesting(SurfaceMesh& mesh, const std::vector<std::set<int32_t>>& partners, bool dryRun,
                             std::vector<FaceIndex>* reversed = nullptr,
                             const std::vector<char>* leaveAlone = nullptr,
                             std::vector<ShellTurnedInward>* cavities = nullptr);

// Per shell of the "f:CC" labels: 1 for a shell that has no orientation, a
// border edge of it running along another border edge in the same direction
// (the seam where a non-orientable surface, a Moebius strip, was cut open).
// Its faces are never wrongly oriented. Empty without the labels.
std::vector<char> SeamedShells(const SurfaceMesh& mesh);

// Whether a shell (a face list of one connected component) faces outward,
// judged at its extreme vertex in z (then y, x).
bool IsShellOutward(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end);

}  // namespace model_ops
