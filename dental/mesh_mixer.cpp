#include "dental/mesh_mixer.h"

#include <cmath>
#include <exception>
#include <memory>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/projection_grid.h"
#include "core/geometry/quality_triangulator_2d.h"
#include "core/repair/mesh_healing.h"
#include "dental/base_bottom.h"
#include "dental/ldni_offset_hollow.h"

namespace {

constexpr double kGridCell = 0.025;
constexpr double kTinyFaceFactor = 0.001;
constexpr double kFlatHeightSpread = 1e-5;
constexpr double kFlatEdgeLength = 0.2;
constexpr double kTiltCos = 0.999999995;
constexpr double kTiltSin = 9.99999998333e-05;
constexpr double kCleanUpFactor = 0.1;

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

}  // namespace

MeshMixer::MeshMixer(core::Mesh* source, core::Mesh* regenerated, core::LDNI* sourceSolid, core::LDNI* changedSolid)
    : source_(source),
      regenerated_(regenerated),
      sourceSolid_(sourceSolid),
      changedSolid_(changedSolid),
      sewingMask_(new core::Image()),
      frame_(new core::GridFrame()) {}

MeshMixer::~MeshMixer() {
  delete sewingMask_;
  delete frame_;
}

bool MeshMixer::PointsDown(int face, bool strictly) const {
  const double down = -source_->GetFaceNormals()[static_cast<std::size_t>(face)].z;
  return strictly ? down > downThreshold : down >= downThreshold;
}

bool MeshMixer::Run(core::Mesh& out) {
  MergeVertices(out);
  EdgeList border;
  if (!MixFaces(out, border)) {
    Log().Logf("MeshMixer: masks do not match the sewing grid (%d x %d)", gridCols_, gridRows_);
    return false;
  }
  std::vector<int> added;
  const bool ok = SewUpBase(out, border, added);
  if (ok) core::RemoveSmallPatchesNearFaces(out, &added, kCleanUpFactor * coveredArea_);
  return ok;
}

void MeshMixer::MergeVertices(core::Mesh& out) {
  out.Clear();
  out.ReserveVertices(source_->GetVertexCount() + regenerated_->GetVertexCount());
  for (const auto& v : source_->GetVertices()) out.AddVertex(v);
  for (const auto& v : regenerated_->GetVertices()) out.AddVertex(v);
  out.UpdateBoundingBox(false);
}

bool MeshMixer::MixFaces(core::Mesh& out, EdgeList& border) {
  std::unique_ptr<core::ProjectionGrid, void (*)(core::ProjectionGrid*)> grid(
      core::ProjectionGrid::Create(out, kGridCell), &core::ProjectionGrid::Delete);
  *frame_ = grid->GetFrame();
  gridCols_ = grid->GetCols();
  gridRows_ = grid->GetRows();
  // Every mask must lie on the grid it is read through.
  auto matches = [&](const core::Image* mask) {
    return !mask || (mask->GetWidth() == gridCols_ && mask->GetHeight() == gridRows_);
  };
  if (!matches(regionMask) || !matches(outlineMask)) return false;

  FaceSet region;
  EdgeList regionBorder, regeneratedBorder;
  GrowBaseRegion(region, regionBorder);
  ClipRegionToMask(region, regionBorder);
  CollectLdniBorderEdges(regeneratedBorder);
  border = regionBorder;
  border.insert(border.end(), regeneratedBorder.begin(), regeneratedBorder.end());

  if (outlineMask) {
    if (!grid->CopyFromImage(*outlineMask)) return false;
  } else {
    grid->FillContours(regionBorder);
  }
  grid->OutlineContoursFillSmallHoles(regeneratedBorder);
  grid->CopyToImage(*sewingMask_);
  coveredArea_ = frame_->CellArea() * sewingMask_->CountNonZero();

  const auto& sf = source_->GetFaces();
  const int sourceFaces = static_cast<int>(source_->GetFaceCount());
  for (int f = 0; f < sourceFaces; ++f) {
    if (region.contains(f)) continue;
    out.AddFace(sf[static_cast<std::size_t>(f) * 3], sf[static_cast<std::size_t>(f) * 3 + 1],
                sf[static_cast<std::size_t>(f) * 3 + 2]);
  }
  const int shift = static_cast<int>(source_->GetVertexCount());
  const auto& rf = regenerated_->GetFaces();
  for (std::size_t i = 0; i + 2 < rf.size(); i += 3) out.AddFace(rf[i] + shift, rf[i + 1] + shift, rf[i + 2] + shift);
  return true;
}

bool MeshMixer::FindLostBaseFaces(FaceSet& faces) {
  faces.clear();
  if (!sourceSolid_ || !changedSolid_ || sourceSolid_->sizeX != changedSolid_->sizeX ||
      sourceSolid_->sizeY != changedSolid_->sizeY) {
    return false;
  }
  const int base = FindBaseStartLayer(*sourceSolid_);
  const std::size_t pixels = std::min(sourceSolid_->elements.size(), changedSolid_->elements.size());
  for (std::size_t i = 0; i < pixels; ++i) {
    for (const core::LDNI::RangeElement* r = sourceSolid_->elements[i]; r && r->start <= base; r = r->next) {
      if (r->start != base || r->faceIn < 0) continue;
      bool matched = false;
      for (const core::LDNI::RangeElement* s = changedSolid_->elements[i]; s && s->start <= base && !matched;
           s = s->next) {
        matched = (s->start == base && s->faceIn == r->faceIn) || (s->end == base && s->faceOut == r->faceIn);
      }
      if (!matched) faces.insert(r->faceIn);
    }
  }
  return true;
}

void MeshMixer::GrowBaseRegion(FaceSet& region, EdgeList& border) {
  FaceSet candidates;
  FindLostBaseFaces(candidates);
  source_->BuildAdjacency(false, false);
  source_->ComputeFaceNormals(false, true);
  const int faceCount = static_cast<int>(source_->GetFaceCount());
  const auto& areas = source_->GetFaceAreas();
  std::vector<int> stack;
  for (int f : candidates) {
    if (f < faceCount && PointsDown(f, false)) stack.push_back(f);
  }
  region.clear();
  if (stack.empty()) return;
  double total = 0;
  for (double a : areas) total += a;
  const double tinyLimit = kTinyFaceFactor * (total / faceCount);

  absl::flat_hash_set<int> borderEdges;
  std::vector<int> borderOrder;
  auto addBorder = [&](int e) {
    if (borderEdges.insert(e).second) borderOrder.push_back(e);
  };
  const auto& faceEdges = source_->GetFaceEdges();
  std::vector<int> neighbours;
  while (!stack.empty()) {
    const int f = stack.back();
    stack.pop_back();
    if (!region.insert(f).second) continue;
    for (int e : faceEdges[static_cast<std::size_t>(f)]) {
      const int o = source_->GetOtherFaceOfEdge(f, e);
      if (o < 0) {
        addBorder(e);
        continue;
      }
      if (region.contains(o)) continue;
      if (PointsDown(o, true)) {
        stack.push_back(o);
        continue;
      }
      if (areas[static_cast<std::size_t>(o)] < tinyLimit) {
        // Sliver probe: tiny faces may hide down faces beyond them.
        FaceSet patch{o}, downFound;
        std::vector<int> probe{o};
        bool found = false;
        while (!probe.empty()) {
          const int u = probe.back();
          probe.pop_back();
          source_->GetFaceNeighbours(u, neighbours);
          for (int w : neighbours) {
            if (w < 0 || patch.contains(w) || region.contains(w)) continue;
            if (areas[static_cast<std::size_t>(w)] < tinyLimit) {
              patch.insert(w);
              probe.push_back(w);
            } else if (PointsDown(w, true)) {
              stack.push_back(w);
              downFound.insert(w);
              found = true;
            }
          }
        }
        if (found) {
          for (int q : patch) {
            if (IsLevelFaceWithLongEdge(*source_, q, kFlatHeightSpread, kFlatEdgeLength)) {
              region.insert(q);
              continue;
            }
            for (int qe : faceEdges[static_cast<std::size_t>(q)]) {
              const int other = source_->GetOtherFaceOfEdge(q, qe);
              if (other >= 0 && (region.contains(other) || downFound.contains(other))) addBorder(qe);
            }
          }
        }
      }
      addBorder(e);
    }
  }
  const auto& edges = source_->GetEdges();
  for (int e : borderOrder) {
    border.emplace_back(edges[static_cast<std::size_t>(e)].first, edges[static_cast<std::size_t>(e)].second);
  }
}

void MeshMixer::ClipRegionToMask(FaceSet& region, EdgeList& border) {
  if (!regionMask || region.empty()) return;
  const auto& v = source_->GetVertices();
  const auto& f = source_->GetFaces();
  const int w = regionMask->GetWidth(), h = regionMask->GetHeight();
  FaceSet kept;
  for (int face : region) {
    bool inside = false;
    for (int k = 0; k < 3 && !inside; ++k) {
      const auto& p = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + k])];
      const auto cell = frame_->CellOf(p.x, p.y);
      inside = cell.x >= 0 && cell.y >= 0 && cell.x < w && cell.y < h && *regionMask->At(cell.x, cell.y) != 0;
    }
    if (inside) kept.insert(face);
  }
  if (kept.size() == region.size()) return;
  region = std::move(kept);
  border.clear();
  source_->BuildAdjacency(false, false);
  const auto& faceEdges = source_->GetFaceEdges();
  const auto& edges = source_->GetEdges();
  for (int face : region) {
    for (int e : faceEdges[static_cast<std::size_t>(face)]) {
      const int other = source_->GetOtherFaceOfEdge(face, e);
      if (other < 0 || !region.contains(other)) {
        border.emplace_back(edges[static_cast<std::size_t>(e)].first, edges[static_cast<std::size_t>(e)].second);
      }
    }
  }
}

void MeshMixer::CollectLdniBorderEdges(EdgeList& border) {
  regenerated_->BuildAdjacency(false, false);
  const int shift = static_cast<int>(source_->GetVertexCount());
  const auto& edges = regenerated_->GetEdges();
  const auto& edgeFaces = regenerated_->GetEdgeFaces();
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edgeFaces[e].size() == 1) border.emplace_back(edges[e].first + shift, edges[e].second + shift);
  }
}

bool MeshMixer::SewUpBase(core::Mesh& out, const EdgeList& border, std::vector<int>& added) {
  if (border.empty()) return true;
  const auto& v = out.GetVertices();
  core::Vector3d lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
  for (const auto& [a, b] : border) {
    for (int i : {a, b}) {
      const auto& p = v[static_cast<std::size_t>(i)];
      lo = core::Vector3d(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
      hi = core::Vector3d(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
  }
  const core::Vector3d m = (lo + hi) * 0.5;
  // Turns of +-1e-4 rad about x, then about y, through the box centre.
  auto tilt = [&](int axis, double sign) {
    core::Matrix4d r;
    const double c = kTiltCos, s = sign * kTiltSin;
    if (axis == 0) {
      r(1, 1) = c;
      r(1, 2) = -s;
      r(2, 1) = s;
      r(2, 2) = c;
    } else {
      r(0, 0) = c;
      r(0, 2) = s;
      r(2, 0) = -s;
      r(2, 2) = c;
    }
    // translate(+m) * r * translate(-m)
    const core::Vector3d rm = core::TransformPoint(r, m);
    r.m[12] = m.x - rm.x;
    r.m[13] = m.y - rm.y;
    r.m[14] = m.z - rm.z;
    return r;
  };
  const core::Matrix4d transforms[4] = {tilt(0, 1), tilt(0, -1), tilt(1, 1), tilt(1, -1)};
  std::vector<int32_t> triangles;
  std::vector<core::Vector3d> points;
  // The five attempts, on the mask or (mask == null) by outline parity alone.
  auto triangulate = [&](const core::Image* mask, const core::GridFrame* frame) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      triangles.clear();
      points = out.GetVertices();
      try {
        core::QualityTriangulator2D* t = core::QualityTriangulator2D::Create(
            points, border, mask, frame, attempt == 0 ? nullptr : &transforms[attempt - 1]);
        std::unique_ptr<core::QualityTriangulator2D, void (*)(core::QualityTriangulator2D*)> guard(
            t, &core::QualityTriangulator2D::Delete);
        if (t->Triangulate(triangles, points)) return true;
      } catch (const std::exception& e) {
        Log().Logf("%s ( MeshMixer::SewUpBase )", e.what());
        Log().Logf("MeshMixer::SewUpBase Switch Direction Try Again!");
      }
    }
    return false;
  };
  bool ok = triangulate(sewingMask_, frame_) && core::TrianglesCloseSegments(triangles, border);
  if (!ok) {
    // The mask, drawn cell by cell, can miss thin slivers along a curved
    // outline: sew by the outlines alone, and report failure if even that
    // leaves the gap open.
    Log().Logf("MeshMixer::SewUpBase sewing by mask left the gap open; sewing by outline");
    ok = triangulate(nullptr, nullptr) && core::TrianglesCloseSegments(triangles, border);
  }
  if (!ok) return false;
  // Points the triangulation added (crossing constraints) become vertices.
  for (std::size_t i = out.GetVertexCount(); i < points.size(); ++i) out.AddVertex(points[i]);
  for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
    added.push_back(out.AddFace(triangles[i], triangles[i + 1], triangles[i + 2]));
  }
  return true;
}
