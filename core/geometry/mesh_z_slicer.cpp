#include "core/geometry/mesh_z_slicer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/geometry/projection_grid.h"
#include "core/geometry/quality_triangulator_2d.h"
#include "core/base/logger.h"
#include "core/mesh/solid_check.h"
#include "core/base/singleton.h"

struct MeshZSlicer::State {
  core::Mesh* input = nullptr;
  core::Mesh work;
  core::Image* mask = nullptr;
  std::vector<int32_t>* capFaces = nullptr;
  double plane[4] = {0, 0, 1, 0};  // a x + b y + c z + d; kept where positive
  double cutZ = 0.0;
  // Vertices nearer the plane than this are on it: a ring of vertices that
  // lies in the plane up to rounding is not split into slivers.
  double snapTolerance = 0.0;
  std::vector<uint8_t> classes;    // 1 kept side, 2 on the plane, 3 removed side
  core::IndexPairList cutEdges;    // in-plane edges of the kept part (work indices)
  std::map<uint64_t, int32_t> splitVertices;
  int32_t nextVertex = 0;
  uint8_t keepAllVertices = 0;
  uint8_t keepAbove = 1;

  double PlaneValue(const core::_Vector3<double>& p) const {
    return plane[2] * p.z + (plane[0] * p.x + plane[1] * p.y) + plane[3];
  }
};

MeshZSlicer::MeshZSlicer() : state_(new State()) {}
MeshZSlicer::~MeshZSlicer() = default;

void MeshZSlicer::SetProjectionMask(core::Image* mask) { state_->mask = mask; }
void MeshZSlicer::SetKeepAllVertices(uint8_t flag) { state_->keepAllVertices = flag; }
void MeshZSlicer::SetCapFaceList(std::vector<int32_t>* list) { state_->capFaces = list; }

void MeshZSlicer::ResetWorkState() {
  State& s = *state_;
  s.input = nullptr;
  s.nextVertex = 0;
  s.work.Clear();
  s.classes.clear();
  s.cutEdges.clear();
  s.splitVertices.clear();
}

bool MeshZSlicer::CutAtZ(core::Mesh& mesh, int32_t keepAbove, double z) {
  State& s = *state_;
  struct Reset {
    MeshZSlicer* self;
    ~Reset() { self->ResetWorkState(); }
  } reset{this};
  s.input = &mesh;
  s.keepAbove = static_cast<uint8_t>(keepAbove & 0xff);
  const double sign = s.keepAbove ? 1.0 : -1.0;
  s.plane[0] = 0.0;
  s.plane[1] = 0.0;
  s.plane[2] = sign;
  s.plane[3] = -(z * sign);
  s.cutZ = z;
  if (!std::isfinite(z)) return false;
  {
    // Relative to the magnitude of the coordinates: 2^-30 of it, far above
    // the rounding of any computed vertex ring and far below a modelled step.
    const core::BoundingBox& box = mesh.GetBoundingBox();
    double scale = std::fabs(z);
    if (mesh.GetVertexCount() > 0)
      for (const auto& corner : {box.min, box.max})
        scale = std::max({scale, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
    s.snapTolerance = std::ldexp(std::max(scale, 1.0), -30);
  }
  // An open input (the band the enhancement points cut) is cut and capped as
  // it is, its own openings staying open; a closed input must come out closed.
  const bool closedInput = core::CheckSolid(mesh).IsSolidOrEmpty();
  ClassifyVertices();
  BuildKeptPart();
  if (!FindCutOutline()) return false;
  if (!SewUpBase()) return false;
  // The kept part of a solid must again be a solid (or nothing at all).
  if (closedInput && !core::CheckSolid(s.work).IsSolidOrEmpty()) {
    core::Singleton<core::Logger>::Instance().Logf("%s ( MeshZSlicer::CutAtZ )",
                                                    "the capped part is not a closed, outward solid");
    return false;
  }
  if (!s.keepAllVertices) {
    // Without faces no vertex is referenced (the mesh helper keeps them all).
    if (s.work.GetFaceCount() == 0)
      s.work.Clear();
    else
      s.work.RemoveUnreferencedVertices();
  }
  mesh.CopyGeometry(s.work);
  mesh.ComputeFaceNormals(true, false);
  return true;
}

void MeshZSlicer::ClassifyVertices() {
  State& s = *state_;
  const auto& v = s.input->GetVertices();
  s.classes.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const double value = s.PlaneValue(v[i]);
    s.classes[i] = std::fabs(value) <= s.snapTolerance ? 2 : (value > 0 ? 1 : 3);
  }
}

int32_t MeshZSlicer::SplitEdge(int32_t p, int32_t q) {
  State& s = *state_;
  const uint32_t lo = static_cast<uint32_t>(std::min(p, q)), hi = static_cast<uint32_t>(std::max(p, q));
  const uint64_t key = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
  auto it = s.splitVertices.find(key);
  if (it != s.splitVertices.end()) return it->second;
  const core::_Vector3<double> pp = s.work.GetVertex(p), pq = s.work.GetVertex(q);
  const double dp = s.PlaneValue(pp), dq = s.PlaneValue(pq);
  const double t = dp / (dp - dq);
  core::_Vector3<double> at = pp - (pp - pq) * t;
  at.z = s.cutZ;
  s.work.AddVertex(at);
  const int32_t index = s.nextVertex++;
  s.splitVertices.emplace(key, index);
  return index;
}

void MeshZSlicer::BuildKeptPart() {
  State& s = *state_;
  s.work.Clear();
  s.work.GetVertices() = s.input->GetVertices();
  // Vertices on the plane move onto it exactly, so the cap is flat.
  for (std::size_t i = 0; i < s.classes.size(); ++i)
    if (s.classes[i] == 2) s.work.GetVertices()[i].z = s.cutZ;
  s.work.InvalidateTopology();
  s.work.UpdateBoundingBox(false);
  s.nextVertex = s.work.GetVertexCount();
  s.work.ReserveFaces(s.input->GetFaceCount());
  s.cutEdges.clear();
  const auto& faces = s.input->GetFaces();
  auto& w = s.work;
  auto cut = [&](int32_t a, int32_t b) { s.cutEdges.emplace_back(a, b); };
  for (size_t f = 0; f + 2 < faces.size(); f += 3) {
    const int32_t i = faces[f], j = faces[f + 1], k = faces[f + 2];
    const int code = 16 * s.classes[i] + 4 * s.classes[j] + s.classes[k];
    int32_t X, Y;
    switch (code) {
      case 21: case 22: case 25: case 37: w.AddFace(i, j, k); break;
      case 23: X = SplitEdge(k, i); Y = SplitEdge(k, j); w.AddFace(i, j, X); w.AddFace(X, j, Y); cut(X, Y); break;
      case 26: w.AddFace(i, j, k); cut(j, k); break;
      case 27: X = SplitEdge(i, k); w.AddFace(i, j, X); cut(j, X); break;
      case 29: X = SplitEdge(j, i); Y = SplitEdge(j, k); w.AddFace(i, X, k); w.AddFace(X, Y, k); cut(X, Y); break;
      case 30: X = SplitEdge(i, j); w.AddFace(i, X, k); cut(X, k); break;
      case 31: X = SplitEdge(i, j); Y = SplitEdge(i, k); w.AddFace(i, X, Y); cut(X, Y); break;
      case 38: w.AddFace(i, j, k); cut(i, k); break;
      case 39: X = SplitEdge(j, k); w.AddFace(i, j, X); cut(X, i); break;
      case 41: w.AddFace(i, j, k); cut(i, j); break;
      case 45: X = SplitEdge(k, j); w.AddFace(i, X, k); cut(i, X); break;
      case 53: X = SplitEdge(i, j); Y = SplitEdge(i, k); w.AddFace(X, j, Y); w.AddFace(Y, j, k); cut(X, Y); break;
      case 54: X = SplitEdge(j, i); w.AddFace(X, j, k); cut(k, X); break;
      case 55: X = SplitEdge(j, i); Y = SplitEdge(j, k); w.AddFace(X, j, Y); cut(X, Y); break;
      case 57: X = SplitEdge(k, i); w.AddFace(X, j, k); cut(X, j); break;
      case 61: X = SplitEdge(k, i); Y = SplitEdge(k, j); w.AddFace(X, Y, k); cut(X, Y); break;
      default: break;  // no vertex on the kept side
    }
  }
}

bool MeshZSlicer::FindCutOutline() {
  // The outline is the boundary of the kept faces: half-edges without a
  // reversed partner. Taking it from the kept faces rather than from the
  // face cases leaves out edges in the plane that stay interior (a cut
  // tangent to the surface), which would otherwise be capped twice. Only
  // half-edges with both ends on the plane can lie on the cut, so only those
  // are sorted; a boundary elsewhere (open input) stays as it is.
  State& s = *state_;
  s.cutEdges.clear();
  const auto& faces = s.work.GetFaces();
  const auto inputVertices = static_cast<int32_t>(s.classes.size());
  auto onPlane = [&](int32_t v) { return v >= inputVertices || s.classes[v] == 2; };
  auto key = [](int32_t a, int32_t b) { return (static_cast<uint64_t>(a) << 32) | static_cast<uint32_t>(b); };
  std::vector<uint64_t> inPlane;
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = faces[f + k], b = faces[f + (k + 1) % 3];
      if (onPlane(a) && onPlane(b)) inPlane.push_back(key(a, b));
    }
  std::vector<uint64_t> sorted(inPlane);
  std::sort(sorted.begin(), sorted.end());
  // In face order, so that the outline does not depend on the sort.
  for (uint64_t e : inPlane) {
    const auto a = static_cast<int32_t>(e >> 32), b = static_cast<int32_t>(e & 0xFFFFFFFFu);
    if (!std::binary_search(sorted.begin(), sorted.end(), key(b, a))) s.cutEdges.emplace_back(a, b);
  }
  return true;
}

bool MeshZSlicer::SewUpBase() {
  State& s = *state_;
  if (s.cutEdges.empty()) return true;
  core::GridFrame frame(0.0, 0.0, 0.0);
  core::Image* mask = s.mask;
  if (mask) {
    core::ProjectionGrid* grid = core::ProjectionGrid::Create(s.work, 0.025);
    grid->CopyFromImage(*mask);
    grid->FillContours(s.cutEdges);
    grid->CopyToImage(*mask);
    frame = grid->GetFrame();
    core::ProjectionGrid::Delete(grid);
  }
  std::vector<int32_t> triangles;
  std::vector<core::_Vector3<double>> points;
  auto triangulate = [&](core::Image* capMask) {
    triangles.clear();
    points = s.work.GetVertices();
    std::unique_ptr<core::QualityTriangulator2D, void (*)(core::QualityTriangulator2D*)> tri(
        core::QualityTriangulator2D::Create(points, s.cutEdges, capMask, capMask ? &frame : nullptr, nullptr),
        &core::QualityTriangulator2D::Delete);
    tri->Triangulate(triangles, points);
  };
  try {
    triangulate(mask);
    // Mask cells along a non-convex outline can keep hull triangles beyond
    // it or drop slivers inside it: then cap by the outline alone.
    if (mask && !core::TrianglesCloseSegments(triangles, s.cutEdges)) {
      core::Singleton<core::Logger>::Instance().Logf("%s ( MeshZSlicer::SewUpBase )",
                                                      "the masked cap does not close the cut; capping by outline");
      triangulate(nullptr);
    }
    for (size_t k = s.work.GetVertices().size(); k < points.size(); ++k) s.work.AddVertex(points[k]);
  } catch (const std::exception& e) {
    core::Singleton<core::Logger>::Instance().Logf("%s ( MeshZSlicer::SewUpBase )", e.what());
    return false;
  }
  // A cut with an outline but no cap triangle would leave the result open.
  if (triangles.empty()) {
    core::Singleton<core::Logger>::Instance().Logf("%s ( MeshZSlicer::SewUpBase )",
                                                    "the cut outline gave no cap triangle");
    return false;
  }
  if (s.capFaces) s.capFaces->clear();
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    int32_t f = s.keepAbove ? s.work.AddFace(triangles[t], triangles[t + 1], triangles[t + 2])
                            : s.work.AddFace(triangles[t + 2], triangles[t + 1], triangles[t]);
    if (s.capFaces) s.capFaces->push_back(f);
  }
  return true;
}
