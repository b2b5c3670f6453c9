/*
 * Turns a scene entity into the footprints, outlines and sort keys that placement works with. A
 * mesh is put into a base orientation, turned about z in equal steps, one per candidate, and
 * shifted so that each turned box starts at the origin; the footprints are rasterized and the
 * outlines taken in that frame. The first candidate that yields a ready footprint sets the
 * record's size key and area, and a mesh that yields none falls back to a single bounding box
 * candidate. Convex pieces can be made during preparation or added afterwards from the stored
 * transforms. Ordering by width reads the footprints, so it comes after preparation.
 */
#include "tools/place/placer/object_to_place.h"

#include <algorithm>
#include <cmath>

#include "core/image/image_object.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"
#include "core/numerics/principal_axes.h"
#include "printing/place/grid_steps.h"
#include "printing/place/rasterized_mesh_3d.h"
#include "printing/place/rasterized_mesh_box.h"
#include "tools/place/placer/exact_fit.h"

namespace printing {

namespace {

// Sets sizeKey and footprintArea from the footprint chosen for the record.
void Choose(ObjectToPlace& record, const IRasterizedMesh& footprint) {
  record.sizeKey = static_cast<uint64_t>(footprint.SortKey());
  record.footprintArea = footprint.MaxLayerArea();
}

// After candidate 0: the first ready run footprint, else the first ready one.
const IRasterizedMesh* ChooseFromFirst(const OrientationCandidate& candidate) {
  // With slots box (ready), run (not ready), run (ready), the third is returned; the box is kept
  // only in case no run footprint is ready. A slot marked ready must hold a footprint, as it is
  // dereferenced without a check. Null means that nothing was ready.
  const IRasterizedMesh* first = nullptr;
  for (const FootprintSlot& slot : candidate.footprints) {
    if (!slot.ready) continue;
    if (!IsBoundingBoxStrategy(slot.footprint->MeshKind())) return slot.footprint.get();
    if (!first) first = slot.footprint.get();
  }
  return first;
}

core::_Matrix4<double> RotationZ(double theta) {
  // Only the upper left 2x2 block is written, so the other entries rely on a default matrix being
  // the identity.
  core::_Matrix4<double> r;
  const double c = std::cos(theta), s = std::sin(theta);
  r(0, 0) = c;
  r(0, 1) = -s;
  r(1, 0) = s;
  r(1, 1) = c;
  return r;
}

}  // namespace

// Angle in radians of candidate i out of n: with n = 4 the candidates stand at 0, 90, 180 and 270
// degrees. n must be at least 1. The angle depends on position and count, so candidates must not
// be removed or reordered while their angles are still needed.
double CandidateAngle(int i, int n) { return (i * 6.2831853071794) / n; }

// Fills in the pieces of a record prepared without them. The top view is cut once, in candidate
// 0's frame, and the result is turned and moved for the others. Does nothing for other entity
// types, for a mesh without vertices, or when some candidate already has pieces.
void AddOutlinePieces(const core::Entity& entity, ObjectToPlace& record) {
  const int type = entity.GetType();
  if (type != core::kEntityMesh && type != core::kEntityMeshInstance) return;
  const core::Mesh* mesh = type == core::kEntityMesh ? static_cast<const core::Mesh*>(&entity)
                                                     : static_cast<const core::MeshInstance&>(entity).GetMesh();
  if (!mesh || mesh->GetVertices().empty() || record.candidates.empty()) return;
  for (const OrientationCandidate& c : record.candidates)
    if (!c.pieces.empty()) return;
  // Each candidate's transform takes the mesh into its orientation: candidate
  // i is candidate 0 turned about z by its angle and moved, the move read off
  // one vertex.
  const core::_Matrix4<double>& first = record.candidates[0].transform;
  const std::vector<int32_t>& faces = mesh->GetFaces();
  std::vector<core::Vector2d> corners;
  corners.reserve(faces.size());
  // Three consecutive entries make a triangle, and each must be a valid vertex index.
  for (int32_t k : faces) {
    const core::Vector3d p = core::TransformPoint(first, mesh->GetVertices()[static_cast<size_t>(k)]);
    corners.emplace_back(p.x, p.y);
  }
  const std::vector<std::vector<core::Vector2d>> firstPieces = ConvexPiecesOfTopView(corners);
  const core::Vector3d anchor = mesh->GetVertices()[0];
  const core::Vector3d at0 = core::TransformPoint(first, anchor);
  const int n = static_cast<int>(record.candidates.size());
  for (int i = 0; i < n; ++i) {
    OrientationCandidate& c = record.candidates[static_cast<size_t>(i)];
    // A convex view is its outline.
    if (firstPieces.size() == 1 && !c.outline.empty()) {
      c.pieces = {c.outline};
      continue;
    }
    const core::Vector3d ati = core::TransformPoint(c.transform, anchor);
    const double cs = std::cos(CandidateAngle(i, n)), sn = std::sin(CandidateAngle(i, n));
    // The move is what remains after the turn. For a quarter turn with at0 = (2, 1), the turned
    // anchor is (-1, 2); if ati is (3, 2), the move is (4, 0). For candidate 0 it is zero.
    const double tx = ati.x - (cs * at0.x - sn * at0.y), ty = ati.y - (sn * at0.x + cs * at0.y);
    c.pieces.clear();
    for (const auto& piece : firstPieces) {
      std::vector<core::Vector2d> q;
      q.reserve(piece.size());
      for (const core::Vector2d& v : piece) q.emplace_back(cs * v.x - sn * v.y + tx, sn * v.x + cs * v.y + ty);
      c.pieces.push_back(std::move(q));
    }
  }
}

// Image objects only rasterize candidate 0 and get no outline, pieces or box fallback. Meshes go
// through base orientation, hull, optional pieces, then one pass over the candidates. A record
// without candidates is left untouched, since their number sets the turns and their slots hold the
// footprints to fill.
void PrepareObjectToPlace(const core::Entity& entity, const double cellSize[3], bool alignPrincipalAxis,
                          bool roundSpacing, ObjectToPlace& record, const std::vector<double>* layerValues,
                          double halfSpacing, double halfVerticalSpacing, double largestX, double largestY,
                          double largestZ, int32_t objectIndex, int32_t valuesPerObject, int32_t verticalCells,
                          bool fillHoles, bool withPieces) {
  const int type = entity.GetType();
  if (type == core::kEntityImageObject) {
    if (record.candidates.empty()) return;
    const auto& image = static_cast<const core::ImageObject&>(entity);
    const double lo[3] = {image.box.min.x, image.box.min.y, image.box.min.z};
    const double hi[3] = {image.box.max.x, image.box.max.y, image.box.max.z};
    for (FootprintSlot& slot : record.candidates[0].footprints)
      slot.ready = slot.footprint && slot.footprint->RasterizeImageObject(&image, lo, hi, cellSize, roundSpacing,
                                                                          halfSpacing, nullptr, halfVerticalSpacing,
                                                                          fillHoles);
    if (const IRasterizedMesh* chosen = ChooseFromFirst(record.candidates[0])) Choose(record, *chosen);
    return;
  }
  if (type != core::kEntityMesh && type != core::kEntityMeshInstance) return;
  if (record.candidates.empty()) return;

  const core::Mesh* mesh = nullptr;
  // Stays the identity for a plain mesh; an instance brings its own transform.
  core::_Matrix4<double> base;
  if (type == core::kEntityMesh) {
    mesh = static_cast<const core::Mesh*>(&entity);
  } else {
    const auto& instance = static_cast<const core::MeshInstance&>(entity);
    mesh = instance.GetMesh();
    base = instance.GetTransform();
  }
  if (!mesh) return;

  const int n = static_cast<int>(record.candidates.size());
  if (alignPrincipalAxis && n >= 2) {
    core::_Vector2<double> major, minor;
    if (PrincipalAxis::Compute2D(*mesh, major, minor)) {
      double ux = major.x, uy = major.y;
      const double len = std::hypot(ux, uy);
      if (len >= 2.220446049250313e-16) {
        ux /= len;
        uy /= len;
      }
      core::_Matrix4<double> r;
      // These rows send the direction (ux, uy) to +x: for (0.6, 0.8), x becomes 0.36 + 0.64 = 1
      // and y becomes -0.48 + 0.48 = 0.
      r(0, 0) = ux;
      r(0, 1) = uy;
      r(1, 0) = -uy;
      r(1, 1) = ux;
      base = r * base;
    }
  }

  // The hull vertices of the top view in the base orientation: a turn about z
  // keeps them the hull, so every candidate takes its outline from them.
  std::vector<size_t> hull;
  {
    std::vector<core::Vector2d> top;
    top.reserve(mesh->GetVertices().size());
    for (const core::Vector3d& v : mesh->GetVertices()) {
      const core::Vector3d p = core::TransformPoint(base, v);
      top.emplace_back(p.x, p.y);
    }
    // Taken after base is applied, so the corners run counter-clockwise even if base mirrors the
    // mesh; the later turns and shifts keep that order.
    hull = ConvexHullIndices(top);
  }
  // The convex pieces of the top view in the base orientation: a turn about z
  // and a move keep them convex pieces of the turned view.
  std::vector<std::vector<core::Vector2d>> basePieces;
  if (withPieces) {
    const std::vector<int32_t>& faces = mesh->GetFaces();
    std::vector<core::Vector2d> corners;
    corners.reserve(faces.size());
    for (int32_t k : faces) {
      const core::Vector3d p = core::TransformPoint(base, mesh->GetVertices()[static_cast<size_t>(k)]);
      corners.emplace_back(p.x, p.y);
    }
    basePieces = ConvexPiecesOfTopView(corners);
  }
  // `move` takes the base orientation to the candidate's (a turn about z, then a shift).
  auto piecesUnder = [&](const core::_Matrix4<double>& move, const std::vector<core::Vector2d>& outline) {
    // A convex view is its outline.
    if (basePieces.size() == 1 && !outline.empty()) return std::vector<std::vector<core::Vector2d>>{outline};
    // Stays empty when no pieces were asked for, which lets AddOutlinePieces supply them later. A
    // z of 0 is enough, because a turn about z and a shift give x and y that do not depend on z.
    std::vector<std::vector<core::Vector2d>> out;
    for (const auto& piece : basePieces) {
      std::vector<core::Vector2d> q;
      q.reserve(piece.size());
      for (const core::Vector2d& v : piece) {
        const core::Vector3d p = core::TransformPoint(move, core::Vector3d(v.x, v.y, 0));
        q.emplace_back(p.x, p.y);
      }
      out.push_back(std::move(q));
    }
    return out;
  };
  auto outlineUnder = [&](const core::_Matrix4<double>& m) {
    std::vector<core::Vector2d> outline;
    outline.reserve(hull.size());
    for (size_t k : hull) {
      const core::Vector3d p = core::TransformPoint(m, mesh->GetVertices()[k]);
      outline.emplace_back(p.x, p.y);
    }
    return outline;
  };

  bool chosen = false;
  core::_Vector3<double> extent0(0, 0, 0);
  core::_Matrix4<double> firstMove;
  for (int i = 0; i < n; ++i) {
    OrientationCandidate& candidate = record.candidates[i];
    const core::_Matrix4<double> oriented = RotationZ(CandidateAngle(i, n)) * base;
    const core::BoundingBox box = mesh->GetBoundingBox(oriented);
    // Leaves out base, which basePieces already contain; candidate.transform includes it because
    // it starts from the raw mesh.
    const core::_Matrix4<double> move =
        core::_Matrix4<double>::Translation(-box.min.x, -box.min.y, -box.min.z) * RotationZ(CandidateAngle(i, n));
    candidate.transform = core::_Matrix4<double>::Translation(-box.min.x, -box.min.y, -box.min.z) * oriented;
    // The box is measured after the turn, so its size differs between candidates: x from -5 to 15
    // is shifted by 5 and gives an extent of 20, matching the lo and hi used below.
    const core::_Vector3<double> e(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z);
    candidate.outline = outlineUnder(candidate.transform);
    candidate.pieces = piecesUnder(move, candidate.outline);
    if (i == 0) {
      firstMove = move;
      record.height = e.z;
      extent0 = e;
    }
    // The limits apply to the turned box. With largestX 200 and largestY 400, a 300 x 100 part is
    // skipped at 0 degrees but rasterized at 90. A skipped candidate still keeps its transform,
    // outline and pieces.
    if (e.x <= largestX && e.y <= largestY && e.z <= largestZ) {
      const double lo[3] = {0, 0, 0};
      const double hi[3] = {e.x, e.y, e.z};
      for (FootprintSlot& slot : candidate.footprints) {
        if (!slot.footprint) continue;
        slot.ready = slot.footprint->Rasterize(*mesh, candidate.transform, lo, hi, cellSize, halfSpacing,
                                               halfVerticalSpacing, roundSpacing, nullptr, fillHoles);
        if (slot.ready && layerValues && valuesPerObject > 0) {
          // The values of all objects lie in one flat array: with 10 per object, object 3 starts
          // at 30.
          if (auto* fp3 = dynamic_cast<IRasterizedMesh3D*>(slot.footprint.get()))
            fp3->SetLayerAreas(*layerValues, objectIndex * valuesPerObject, valuesPerObject, verticalCells);
        }
      }
    }
    // The first candidate with a ready footprint fixes the size key and area; later ones are still
    // rasterized but no longer change them.
    if (chosen) continue;
    const IRasterizedMesh* pick = nullptr;
    if (i == 0) {
      pick = ChooseFromFirst(candidate);
    } else {
      // Unlike candidate 0, later candidates take the first ready slot, whatever its kind.
      for (const FootprintSlot& slot : candidate.footprints)
        if (slot.ready) {
          pick = slot.footprint.get();
          break;
        }
    }
    if (pick) {
      Choose(record, *pick);
      chosen = true;
    }
  }
  if (chosen) return;

  // Fallback: the object's box alone, in its base orientation.
  const core::_Matrix4<double> transform = record.candidates[0].transform;
  // The transform was copied beforehand because this destroys the candidates. If the box cannot be
  // rasterized either, the record is left with no candidates and zero keys. The size limits are
  // not applied to this box.
  record.candidates.clear();
  record.sizeKey = 0;
  record.footprintArea = 0;
  auto box = std::make_shared<RasterizedMesh2D_BOUNDINGBOX_Y>();
  const double lo[3] = {0, 0, 0};
  const double hi[3] = {extent0.x, extent0.y, extent0.z};
  if (!box->Rasterize(*mesh, transform, lo, hi, cellSize, halfSpacing, halfVerticalSpacing, roundSpacing, nullptr,
                      false))
    return;
  OrientationCandidate only;
  only.transform = transform;
  only.outline = outlineUnder(transform);
  only.pieces = piecesUnder(firstMove, only.outline);
  only.footprints.push_back({box, true});
  record.candidates.push_back(std::move(only));
  Choose(record, *box);
}

namespace {

// The width in cells that orders the records; 0 when the record has none.
int FootprintWidth(const ObjectToPlace& record) {
  // Reads slot 0 alone, which need not be the footprint chosen for the size key. A width of 0
  // moves on to the next candidate, so 0 then 12 gives 12; a negative width ends the search with
  // 0.
  for (const OrientationCandidate& candidate : record.candidates) {
    if (candidate.footprints.empty() || !candidate.footprints[0].footprint) continue;
    const int w = candidate.footprints[0].footprint->SizeX();
    if (w != 0) return w >= 1 ? w : 0;
  }
  return 0;
}

}  // namespace

// Widths 5, 0, 9, 5 with entity indices 3, 1, 2, 0 come out as entities 2, 0, 3, 1.
void OrderByFootprintWidth(std::vector<ObjectToPlace>& records) {
  std::vector<std::pair<int, size_t>> keys(records.size());
  for (size_t i = 0; i < records.size(); ++i) keys[i] = {FootprintWidth(records[i]), i};
  // A strict weak order: widths descending, width-less records last, ties and
  // width-less records by entity index.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool wa = a.first > 0, wb = b.first > 0;
    if (wa != wb) return wa;
    if (wa && a.first != b.first) return a.first > b.first;
    const int32_t ia = records[a.second].entityIndex, ib = records[b.second].entityIndex;
    if (ia != ib) return ia < ib;
    // The original position settles equal entity indices, so the result is repeatable although
    // std::sort is not stable.
    return a.second < b.second;
  });
  std::vector<ObjectToPlace> sorted;
  sorted.reserve(records.size());
  // Records move only after the sort, because the comparison reads their entity indices in place.
  for (const auto& k : keys) sorted.push_back(std::move(records[k.second]));
  records = std::move(sorted);
}

}  // namespace printing
