// Face components, overhang regions and the local lowest face and vertex
// tests, which look one quantized layer band (0.05) above a start height.
#include <deque>
#include <set>

#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// Dot product of the normal with (0, 0, -1): for a unit normal, 1 means facing straight down, 0
// vertical and -1 straight up.
double Down(const core::Mesh& m, int f) {
  const Point3& n = m.GetFaceNormals()[f];
  return (0.0 * n.x + 0.0 * n.y) - n.z;
}

// Drops z to the 0.05 step below it for non-negative heights: 0.12 / 0.05 = 2.4 becomes 2, giving
// 0.10. The band tests then reach up to 0.15.
double Quantized(double z) { return detail::TruncInt(z / 0.05) * 0.05; }

// Breadth-first split over face neighbours. `take` is asked about neighbours and not about the
// seed, and a neighbour it turns down is used up without entering a list.
template <typename Take>
void SplitComponents(const core::Mesh& m, std::vector<IndexList>& faceLists, std::vector<IndexList>& vertexLists,
                     Take take) {
  const int n = static_cast<int>(m.GetFaceCount());
  std::set<int> remaining;
  for (int f = 0; f < n; ++f) remaining.insert(remaining.end(), f);
  std::vector<int32_t> neighbours;
  while (!remaining.empty()) {
    const int s = *remaining.begin();
    remaining.erase(remaining.begin());
    std::deque<int> queue{s};
    IndexList faces, vertices;
    while (!queue.empty()) {
      const int g = queue.front();
      queue.pop_front();
      faces.push_back(g);
      for (int c = 0; c < 3; ++c) vertices.push_back(m.GetFaceVertex(g, c));
      m.GetFaceNeighbours(g, neighbours);
      for (int h : neighbours) {
        auto it = remaining.find(h);
        if (it == remaining.end()) continue;
        // Erased before `take` is asked, so a face is queued at most once even when several queued
        // faces touch it.
        remaining.erase(it);
        if (take(h)) queue.push_back(h);
      }
    }
    SupportArea::SortUniqueIndices(vertices);
    // std::unique drops adjacent repeats only, so it relies on the sorted order; a vertex shared
    // by several faces was pushed once for each.
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    // Both lists grow together, so entry i of each describes the same component.
    faceLists.push_back(std::move(faces));
    vertexLists.push_back(std::move(vertices));
  }
}

}  // namespace

// Appends to the caller's lists without clearing them, unlike SplitOverhangRegions, which replaces
// their content.
void SupportArea::SplitFaceComponents(const core::Mesh& target, std::vector<IndexList>& faceLists,
                                      std::vector<IndexList>& vertexLists) const {
  SplitComponents(target, faceLists, vertexLists, [](int) { return true; });
}

void SupportArea::SplitOverhangRegions(const core::Mesh& target, std::vector<IndexList>& faceLists,
                                       std::vector<IndexList>& vertexLists) const {
  std::vector<IndexList> faces, vertices;
  const auto& over = target.GetOverhangFaces();
  SplitComponents(target, faces, vertices, [&](int f) { return detail::FlagAt(over, f); });
  const auto& areas = target.GetFaceAreas();
  faceLists.clear();
  vertexLists.clear();
  for (std::size_t i = 0; i < faces.size(); ++i) {
    double area = 0.0;
    for (int f : faces[i]) area += static_cast<std::size_t>(f) < areas.size() ? areas[f] : 0.0;
    // The face count must exceed its limit while the area may equal its own: with a count limit of
    // 3, a region of 3 faces is dropped and one of 4 can stay. A face without a stored area adds
    // zero.
    if (static_cast<int>(faces[i].size()) > MinRegionFaceCount && area >= MinRegionArea) {
      faceLists.push_back(std::move(faces[i]));
      vertexLists.push_back(std::move(vertices[i]));
    }
  }
}

// Floods outward from s through faces that stay in the band, and fails as soon as a downward face
// reaches below the quantized bottom of s. Running out of faces means nothing lower was met.
bool SupportArea::IsLocalLowestFace(int s) const {
  if (!mesh) return false;
  const core::Mesh& m = *mesh;
  // With cosineTolerance 0.01 a unit normal may lean about 8 degrees from straight down.
  if (Down(m, s) < 1.0 - cosineTolerance) return false;
  const double zq = Quantized(detail::FaceBottom(m, s));
  const int starts[3] = {m.GetFaceVertex(s, 0), m.GetFaceVertex(s, 1), m.GetFaceVertex(s, 2)};
  auto& visited = detail::VisitMarks::Local(m.GetFaceCount());
  visited.Set(s);
  std::deque<int> queue{s};
  std::vector<int32_t> neighbours;
  while (!queue.empty()) {
    const int g = queue.front();
    queue.pop_front();
    m.GetFaceNeighbours(g, neighbours);
    for (int h : neighbours) {
      if (visited.Test(h)) continue;
      visited.Set(h);
      double O = 0.0;
      for (int c = 0; c < 3; ++c) {
        const int v = m.GetFaceVertex(h, c);
        // Compared with the corners of the start face, not of the face the walk came from, so O is
        // the height of the first corner outside s.
        if (v != starts[0] && v != starts[1] && v != starts[2]) {
          O = m.GetVertex(v).z;
          break;
        }
      }
      // Only a downward face can disqualify s. A vertical or upward one below zq falls through to
      // the next line and is walked across.
      if (Down(m, h) > 0.0 && O < zq) return false;
      if (O <= zq + 0.05) queue.push_back(h);
    }
  }
  return true;
}

namespace {

// Shared body of the two region growths; `strict` selects the first form.
bool GrowLowestRegion(const SupportArea& area, const core::Mesh& m, int s, std::vector<bool>& taken,
                      IndexList& region, bool strict) {
  // Growth writes into the caller's flags as it goes, so a failed attempt needs this copy to free
  // the faces it claimed. The region list is not rolled back and keeps what was collected.
  const std::vector<bool> saved = taken;
  if (strict ? !area.IsLocalLowestFace(s) : Down(m, s) < 1.0 - area.GetCosineTolerance()) return false;
  taken.resize(m.GetFaceCount(), false);
  std::vector<bool> marked(m.GetVertexCount(), false);
  region.push_back(s);
  taken[s] = true;
  for (int c = 0; c < 3; ++c) marked[m.GetFaceVertex(s, c)] = true;
  const double zq = Quantized(m.GetCorner(s, 0).z);
  std::deque<int> queue{s};
  std::vector<int32_t> neighbours;
  while (!queue.empty()) {
    const int g = queue.front();
    queue.pop_front();
    m.GetFaceNeighbours(g, neighbours);
    area.DebugWriteFaces(IndexList(neighbours.begin(), neighbours.end()), "Tempregion2");
    for (int h : neighbours) {
      if (taken[h]) continue;
      if (!strict) {
        const bool allAbove = m.GetCorner(h, 0).z > zq + 0.05 && m.GetCorner(h, 1).z > zq + 0.05 &&
                              m.GetCorner(h, 2).z > zq + 0.05;
        if (allAbove) continue;
      } else {
        // The strict form claims a neighbour on first contact, even if it never joins the region,
        // so it cannot seed a later one. The other form claims just the faces that join.
        taken[h] = true;
      }
      int P = -1;
      for (int c = 0; c < 3 && P < 0; ++c)
        if (!marked[m.GetFaceVertex(h, c)]) P = m.GetFaceVertex(h, c);
      // All corners already belong to the region, so there is no new height to judge and the face
      // is passed over.
      if (P < 0) continue;
      const double hz = m.GetVertex(P).z;
      // Checked before the facing test, so a neighbour of any orientation can end the growth. With
      // zq = 0.10 a corner at 0.096 is tolerated and one at 0.094 fails.
      if (hz - zq < -0.005) {
        taken = saved;
        return false;
      }
      if (Down(m, h) > 0.0 && hz <= zq + 0.05) {
        taken[h] = true;
        queue.push_back(h);
        marked[P] = true;
        region.push_back(h);
        if (strict) {
          area.DebugWriteFaces(region, "Tempregion");
          area.DebugWriteFaces(region, "Tempregion");
        }
      }
    }
  }
  return true;
}

}  // namespace

bool SupportArea::CollectLowestFaceRegion(int face, std::vector<bool>& taken, IndexList& region) const {
  return mesh && GrowLowestRegion(*this, *mesh, face, taken, region, true);
}

bool SupportArea::CollectLowestFaceRegion2(int face, std::vector<bool>& taken, IndexList& region) const {
  return mesh && GrowLowestRegion(*this, *mesh, face, taken, region, false);
}

// Walks outward from the faces around v and fails on the first newly reached face with a corner at
// or below zq.
bool SupportArea::IsLocalLowestVertex(int v) const {
  if (!mesh) return false;
  const core::Mesh& m = *mesh;
  const double zq = Quantized(m.GetVertex(v).z);
  auto& visited = detail::VisitMarks::Local(m.GetFaceCount());
  std::vector<int32_t> start;
  m.GetVertexFaces(v, start);
  // Together with the empty check at the end of the loop, this guarantees that front() has an
  // element to return.
  if (start.empty()) return false;
  std::deque<int> queue;
  for (int f : start) {
    // The faces around v are marked up front because they contain v itself, whose height can equal
    // zq and would fail the test.
    visited.Set(f);
    queue.push_back(f);
  }
  std::vector<int32_t> neighbours;
  for (int r = 0;; ++r) {
    const int g = queue.front();
    queue.pop_front();
    m.GetFaceNeighbours(g, neighbours);
    for (int h : neighbours) {
      if (visited.Test(h)) continue;
      visited.Set(h);
      const double z0 = m.GetCorner(h, 0).z, z1 = m.GetCorner(h, 1).z, z2 = m.GetCorner(h, 2).z;
      if (z0 <= zq || z1 <= zq || z2 <= zq) return false;
      if (z0 <= zq + 0.05 || z1 <= zq + 0.05 || z2 <= zq + 0.05) queue.push_back(h);
    }
    // Seven faces taken off the queue without meeting a corner at or below zq.
    if (r == 6) return true;
    // Comes after the count test, so a queue that runs dry exactly on the seventh face still gives
    // true.
    if (queue.empty()) return false;
  }
}

// Shifts vertices within 0.001 of a layer plane to 0.001 away from it, on the side they were on.
// With 0.2 layers, 0.4003 becomes 0.401 and 0.3995 becomes 0.399.
void SupportArea::MoveVerticesOffLayerBoundaries() {
  if (!mesh) return;
  const double t = layerThickness;
  // Written as a negation so that NaN is refused along with zero and negative thickness, before
  // the division by t.
  if (!(t > 0.0)) return;
  core::Mesh& m = *mesh;
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f)
    for (int c = 0; c < 3; ++c) {
      const int v = m.GetFaceVertex(f, c);
      const Point3 p = m.GetVertex(v);
      const double q = p.z / t;
      const int k = detail::TruncInt(q);
      if ((q - k) * t < 0.001) m.SetVertex(v, Point3(p.x, p.y, k * t + 0.001));
      else if ((k + 1 - q) * t < 0.001) m.SetVertex(v, Point3(p.x, p.y, (k + 1) * t - 0.001));
    }
}

}  // namespace printing
