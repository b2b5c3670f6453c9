/*
 * Caps border loops with flat triangulations, and turns a mesh until its base faces (0, 0, -1) so
 * that the base can be gathered and shaped. The turning functions run alike: a normal is taken
 * from a face region, one of almost no length is refused, and the rotation is applied.
 * ExtractAndLowerBase goes on from there in a fixed order: rebuild normals and adjacency, grow the
 * region, copy it out, move it. ScrewUpBase2 stands apart and borrows its marks from the caller.
 */
#include "dental/base_turning.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <memory>
#include <map>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/minimum_volume_box.h"
#include "core/geometry/quality_triangulator_2d.h"
#include "core/mesh/mesh.h"
#include "core/math/geometry_helpers.h"
#include "core/repair/face_region_plane.h"
#include "dental/base_bottom.h"

namespace {

using core::Vector3d;
constexpr double kDegenerate = 2.220446049250313e-16;

// False for a zero vector and for one holding NaN, since a comparison with NaN fails.
bool Usable(const Vector3d& n) { return std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) >= kDegenerate; }

double CentroidZ(const core::Mesh& mesh, int face) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  const std::size_t i = static_cast<std::size_t>(face) * 3;
  return (v[f[i]].z + v[f[i + 1]].z + v[f[i + 2]].z) / 3.0;
}

void TurnDown(core::Entity& entity, const Vector3d& normal, double* matrix) {
  const core::Matrix4d r = RotationBetweenVectors(normal, Vector3d(0, 0, -1));
  if (matrix) std::copy(r.m, r.m + 16, matrix);
  entity.Transform(r);
}

}  // namespace

void ScrewUpBase2(core::Mesh& mesh, const std::vector<std::pair<int, int>>& loop, std::vector<bool>& marks,
                  int projectionMode) {
  if (loop.size() < 3) return;
  if (marks.size() < static_cast<std::size_t>(mesh.GetVertexCount())) marks.resize(mesh.GetVertexCount(), false);
  std::vector<int> vertices;
  std::vector<Vector3d> points;
  absl::flat_hash_map<int, int> local;
  core::IndexPairList segments;
  const auto& v = mesh.GetVertices();
  // Gives a mesh vertex its place in a compact list, adding it on first sight. The mark tells
  // whether it was seen, so a flag passed in as true would lead to a lookup of a missing key.
  // Edges (5,7), (7,9), (9,5) become (0,1), (1,2), (2,0).
  auto localOf = [&](int u) {
    if (marks[static_cast<std::size_t>(u)]) return local.at(u);
    const int index = static_cast<int>(vertices.size());
    vertices.push_back(u);
    points.push_back(v[static_cast<std::size_t>(u)]);
    local[u] = index;
    marks[static_cast<std::size_t>(u)] = true;
    return index;
  };
  for (const auto& [a, b] : loop) {
    const int la = localOf(a);
    const int lb = localOf(b);
    segments.emplace_back(la, lb);
  }
  auto clearMarks = [&] {
    for (int u : vertices) marks[static_cast<std::size_t>(u)] = false;
  };
  if (loop.size() == 3) {
    // Only three distinct vertices closing a triangle make a face: each must
    // end exactly two of the three edges, and no edge may be a single point.
    bool closed = vertices.size() == 3;
    // Edges (0,1), (1,2), (2,0) count 2, 2, 2 and make a face; (0,1), (0,1), (1,2) count 2, 3, 1
    // and add nothing.
    int ends[3] = {0, 0, 0};
    for (const auto& [la, lb] : segments) {
      closed = closed && la != lb;
      if (closed) {
        ++ends[la];
        ++ends[lb];
      }
    }
    closed = closed && ends[0] == 2 && ends[1] == 2 && ends[2] == 2;
    if (closed) mesh.AddFace(vertices[0], vertices[1], vertices[2]);
    clearMarks();
    return;
  }
  core::Matrix4d t;
  // The triangulator is two-dimensional, so the loop's thinnest direction has to end up along z.
  // With box extents 10, 0.1 and 4, y is thin and is turned onto -z; when z is already thinner
  // than both others, the inverse frame is enough.
  if (projectionMode != 0) {
    core::BoundingBox box;
    core::Matrix4d frame;
    core::MinimumVolumeBox(points, box, frame);
    const double ex = box.max.x - box.min.x, ey = box.max.y - box.min.y, ez = box.max.z - box.min.z;
    const core::Matrix4d inverse = core::Matrix4d::Inverse(frame);
    if (std::min(ex, ey) <= ez) {
      const Vector3d axis = ey < ex ? Vector3d(0, 1, 0) : Vector3d(1, 0, 0);
      t = RotationBetweenVectors(axis, Vector3d(0, 0, -1)) * inverse;
    } else {
      t = inverse;
    }
    for (auto& p : points) p = core::TransformPoint(t, p);
  }
  const std::size_t n = vertices.size();
  std::vector<int32_t> triangles;
  bool ok = false;
  try {
    std::unique_ptr<core::QualityTriangulator2D, void (*)(core::QualityTriangulator2D*)> tri(
        core::QualityTriangulator2D::Create(points, segments, nullptr, nullptr, nullptr),
        &core::QualityTriangulator2D::Delete);
    ok = tri->Triangulate(triangles, points);
  } catch (const std::exception& e) {
    core::Singleton<core::Logger>::Instance().Logf("%s ( ScrewUpBase2 )", e.what());
  }
  // Cleared before the early return, so a failed triangulation still hands the flags back as they
  // came and leaves the mesh unchanged.
  clearMarks();
  if (!ok) return;
  const int before = static_cast<int>(mesh.GetVertexCount());
  const core::Matrix4d back = core::Matrix4d::Inverse(t);
  // Points past n were added by the triangulator in the turned frame and have to be turned back.
  // The loop's own vertices are reused from the mesh, so rounding in the transforms does not move
  // them.
  for (std::size_t i = n; i < points.size(); ++i) {
    mesh.AddVertex(projectionMode != 0 ? core::TransformPoint(back, points[i]) : points[i]);
  }
  if (marks.size() < static_cast<std::size_t>(mesh.GetVertexCount())) marks.resize(mesh.GetVertexCount(), false);
  // With 4 loop vertices and 100 mesh vertices before the call, index 3 gives vertices[3], 4 gives
  // 100 and 5 gives 101, matching the order in which the points were appended.
  auto meshIndex = [&](int c) {
    return c < static_cast<int>(n) ? vertices[static_cast<std::size_t>(c)] : c + (before - static_cast<int>(n));
  };
  for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
    mesh.AddFace(meshIndex(triangles[i]), meshIndex(triangles[i + 1]), meshIndex(triangles[i + 2]));
  }
}

bool TurnBaseRegionDown(core::Entity& entity, double* matrix, double minNormalDot) {
  if (entity.GetType() != core::kEntityMesh) return false;
  core::Mesh& mesh = dynamic_cast<core::Mesh&>(entity);
  Vector3d normal(0, 0, 0), centre(0, 0, 0);
  core::FaceRegionPipelineForHollowing(mesh, normal, centre, nullptr, nullptr, nullptr, minNormalDot, 0.8);
  // No region means no direction: turning by a zero normal would mirror the model.
  if (!Usable(normal)) return false;
  TurnDown(entity, normal, matrix);
  return true;
}

bool TurnFlatBottomDown(core::Entity& entity, double* matrix, std::vector<int>* faces) {
  if (entity.GetType() != core::kEntityMesh) return false;
  core::Mesh& mesh = dynamic_cast<core::Mesh&>(entity);
  mesh.ComputeFaceNormals(false, true);
  mesh.UpdateBoundingBox(false);
  const double lowest = mesh.GetBoundingBox().min.z;
  mesh.BuildAdjacency(false, false);
  const int faceCount = static_cast<int>(mesh.GetFaceCount());
  const auto& normals = mesh.GetFaceNormals();
  const auto& areas = mesh.GetFaceAreas();
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  std::vector<bool> candidate(static_cast<std::size_t>(faceCount), false), taken(static_cast<std::size_t>(faceCount), false);
  std::vector<int> candidates;
  for (int i = 0; i < faceCount; ++i) {
    // Keeps faces within about 18 degrees of straight down; the negated test refuses a NaN normal
    // too.
    if (!(normals[static_cast<std::size_t>(i)].z < -0.95)) continue;
    bool low = true;
    for (int k = 0; k < 3 && low; ++k) low = v[static_cast<std::size_t>(f[static_cast<std::size_t>(i) * 3 + k])].z <= lowest + 1.0;
    if (!low) continue;
    candidate[static_cast<std::size_t>(i)] = true;
    candidates.push_back(i);
  }
  std::vector<int> best;
  double bestArea = -1.0;
  std::vector<int> neighbours;
  for (int seed : candidates) {
    if (taken[static_cast<std::size_t>(seed)]) continue;
    std::vector<int> component;
    std::deque<int> queue{seed};
    // Marked when queued, not when popped; a face reached from two neighbours would otherwise have
    // its area counted twice.
    taken[static_cast<std::size_t>(seed)] = true;
    double area = 0;
    while (!queue.empty()) {
      const int face = queue.front();
      queue.pop_front();
      component.push_back(face);
      area += areas[static_cast<std::size_t>(face)];
      mesh.GetFaceNeighbours(face, neighbours);
      for (int g : neighbours) {
        if (g < 0 || !candidate[static_cast<std::size_t>(g)] || taken[static_cast<std::size_t>(g)]) continue;
        taken[static_cast<std::size_t>(g)] = true;
        queue.push_back(g);
      }
    }
    if (area > bestArea) {
      bestArea = area;
      best = std::move(component);
    }
  }
  if (best.size() <= 4) return false;
  Vector3d normal, centre;
  core::FaceSetMeanNormalAndCentre(mesh, best, normal, centre);
  if (!Usable(normal)) return false;
  TurnDown(entity, normal, matrix);
  if (faces) faces->swap(best);
  return true;
}

bool ExtractAndLowerBase(core::Mesh& model, core::Mesh& baseOut, double distance) {
  std::vector<int> initial;
  core::AllFaceIndices(model, initial);
  Vector3d normal(0, 0, 0), centre(0, 0, 0);
  // The list goes in holding the model's faces and is read afterwards as the flat region. The
  // check for an empty one also keeps the average height below from dividing by zero.
  core::FaceRegionPipelineForHollowing(model, normal, centre, &initial, nullptr, nullptr, 0.95, 0.8);
  if (!Usable(normal) || initial.empty()) return false;
  model.Transform(RotationBetweenVectors(normal, Vector3d(0, 0, -1)));
  model.ComputeFaceNormals(false, true);
  model.BuildAdjacency(false, false);
  const auto& normals = model.GetFaceNormals();

  double baseHeight = 0;
  for (int face : initial) baseHeight += CentroidZ(model, face);
  baseHeight /= static_cast<double>(initial.size());
  // A face joins by tilt and height: minDown 0.5 admits up to 60 degrees from straight down, 0.95
  // about 18. With baseHeight 2.0, centroids from 1.5 to 2.5 pass.
  auto joins = [&](int g, double minDown) {
    return -normals[static_cast<std::size_t>(g)].z >= minDown && std::fabs(CentroidZ(model, g) - baseHeight) <= 0.5;
  };

  std::vector<int> border;
  model.GetRegionBorderFaces(initial, border);
  std::set<int> front(border.begin(), border.end());
  std::set<int> region(initial.begin(), initial.end());
  std::vector<int> neighbours;
  for (;;) {
    // A snapshot, because the inner loop inserts into the front. Afterwards the old faces move to
    // the region and the front keeps the new ones: a front of 5 that gains 3 goes on with those 3.
    const std::vector<int> list(front.begin(), front.end());
    for (int face : list) {
      model.GetFaceNeighbours(face, neighbours);
      for (int g : neighbours) {
        if (g < 0 || front.count(g) || region.count(g) || !joins(g, 0.5)) continue;
        front.insert(g);
      }
    }
    region.insert(list.begin(), list.end());
    // A pass that added nothing ends the growth.
    if (front.size() == list.size()) break;
    for (int face : list) front.erase(face);
  }
  const int faceCount = static_cast<int>(model.GetFaceCount());
  // Picks up faces the growth could not reach through neighbours, such as islands at base height.
  // With no link to the region, they must meet the stricter tilt.
  for (int g = 0; g < faceCount; ++g) {
    if (!region.count(g) && joins(g, 0.95)) region.insert(g);
  }
  const std::vector<int> base(region.begin(), region.end());

  // The base as its own mesh, with shared corner positions merged.
  const auto& v = model.GetVertices();
  const auto& f = model.GetFaces();
  // Read before anything is added: the faces are written first, with the indices that the vertices
  // appended after them will take. With 10 vertices already in baseOut, corner 2 becomes 12.
  const int offset = static_cast<int>(baseOut.GetVertexCount());
  std::vector<Vector3d> unique;
  std::vector<int> corners;
  // Exact coordinate equality (so -0 and +0 meet; positions differing in the
  // last bit stay apart).
  std::map<std::tuple<double, double, double>, int> seen;
  for (int face : base) {
    for (int k = 0; k < 3; ++k) {
      const Vector3d& p = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + k])];
      const auto [it, added] = seen.emplace(std::make_tuple(p.x, p.y, p.z), static_cast<int>(unique.size()));
      if (added) unique.push_back(p);
      corners.push_back(it->second);
    }
  }
  for (std::size_t i = 0; i + 2 < corners.size(); i += 3) baseOut.AddFace(corners[i] + offset, corners[i + 1] + offset, corners[i + 2] + offset);
  for (const Vector3d& p : unique) baseOut.AddVertex(p);
  // Done after the copy, so baseOut holds the base at its height before the move.
  model.MoveFaceVertices(Vector3d(0, 0, -1), base, distance);
  return true;
}

// Changes z alone, so a face wholly below the height is flattened onto that plane, and an upright
// one collapses to zero area. Positions are written directly, hence the explicit invalidation.
void RaiseVerticesToHeight(core::Mesh& mesh, double height) {
  for (auto& p : mesh.GetVertices()) {
    if (p.z < height) p.z = height;
  }
  mesh.InvalidateGeometry();
}

void FindBaseBottomFaces(core::Mesh& mesh, std::vector<int>& out) { FindBaseBottomFaces(mesh, out, 0.94, 0.001); }
