/*
 * Copies chosen face groups into another mesh and picks the group of largest volume; groups are
 * lists of face indices into one mesh.
 */
#include "core/repair/face_group_mesh.h"

namespace core {

void BuildMeshFromFaceGroups(const Mesh& source, Mesh& destination,
                             const std::vector<const std::vector<int>*>& groups) {
  // Clearing the destination would empty the source, so a mesh rebuilt onto itself is read from a
  // copy.
  if (&source == &destination) {
    Mesh copy(source);
    BuildMeshFromFaceGroups(copy, destination, groups);
    return;
  }
  destination.Clear();
  destination.ReserveVertices(source.GetVertices().size());
  for (const auto& v : source.GetVertices()) destination.AddVertex(v);
  const std::size_t nf = source.GetFaceCount();
  for (const std::vector<int>* g : groups) {
    if (!g) continue;
    for (int f : *g)
      if (f >= 0 && static_cast<std::size_t>(f) < nf)
        destination.AddFace(source.GetFaceVertex(f, 0), source.GetFaceVertex(f, 1), source.GetFaceVertex(f, 2));
  }
}

long LargestVolumeFaceGroup(const Mesh& mesh, const std::vector<std::vector<int>>& groups) {
  if (groups.size() < 2) return 0;
  long best = 0;
  // Lies below any absolute volume, so a first group of volume 0 still wins over later equals.
  double bestVolume = -1.0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const double v = mesh.GetVolumeOfFaces(groups[i], false);
    if (v > bestVolume) {
      bestVolume = v;
      best = static_cast<long>(i);
    }
  }
  return best;
}

}  // namespace core
