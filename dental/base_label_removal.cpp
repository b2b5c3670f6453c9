/*
 * Removes a label from a model's base and closes the opening it leaves, and draws the outline of
 * the base as an image. RemoveMeshBaseLabel2 keeps the base faces, drops connected pieces that
 * touch the base and lie higher, and triangulates the gap. RemoveMeshBaseLabel1 drops the bottom
 * faces altogether, keeps what survives the island removal and caps the open rim. These functions
 * and DrawBaseFootprint rely on FindBaseBottomFaces for the base and on projection grids for the
 * masks.
 */
#include "dental/base_label_removal.h"

#include <deque>
#include <exception>
#include <memory>

#include <absl/container/flat_hash_set.h>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/cdt_triangulator_2d.h"
#include "core/geometry/mesh_z_slicer.h"
#include "core/geometry/projection_grid.h"
#include "core/geometry/quality_triangulator_2d.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/repair/face_group_mesh.h"
#include "core/repair/mesh_healing.h"
#include "dental/base_bottom.h"
#include "dental/base_face_finder.h"

namespace {

constexpr double kGridCell = 0.025;

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

using GridPtr = std::unique_ptr<core::ProjectionGrid, void (*)(core::ProjectionGrid*)>;
// The grid comes from Create and has to go back through Delete, so the pointer carries that
// function as its deleter.
GridPtr MakeGrid(core::Mesh& mesh) { return GridPtr(core::ProjectionGrid::Create(mesh, kGridCell), &core::ProjectionGrid::Delete); }

// Averages face corners without area weights. An empty list gives 0 instead of a division by zero.
double MeanHeight(const core::Mesh& mesh, const std::vector<int>& faces) {
  if (faces.empty()) return 0.0;
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  double sum = 0;
  for (int face : faces)
    for (int k = 0; k < 3; ++k) sum += v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + k])].z;
  return sum / (3.0 * static_cast<double>(faces.size()));
}

void BorderEdgesOf(core::Mesh& mesh, const std::vector<int>& faces, EdgePairList& out) {
  FaceSetBorderEdges(mesh, faces.data(), faces.data() + faces.size(), out);
}

}  // namespace

// An edge is a border edge when the face across it is not in the set; an edge between two listed
// faces is rejected from both sides. The hash set reports an edge once even if several faces offer
// it, but leaves the order unspecified. Results are appended to out, and face indices outside the
// mesh are skipped.
void FaceSetBorderEdges(core::Mesh& mesh, const int* first, const int* last, EdgePairList& out) {
  const absl::flat_hash_set<int> set(first, last);
  mesh.BuildAdjacency(false, false);
  const auto& faceEdges = mesh.GetFaceEdges();
  absl::flat_hash_set<int> border;
  for (int f : set) {
    if (f < 0 || static_cast<std::size_t>(f) >= faceEdges.size()) continue;
    for (int e : faceEdges[static_cast<std::size_t>(f)]) {
      if (!set.contains(mesh.GetOtherFaceOfEdge(f, e))) border.insert(e);
    }
  }
  const auto& edges = mesh.GetEdges();
  for (int e : border) out.emplace_back(edges[static_cast<std::size_t>(e)].first, edges[static_cast<std::size_t>(e)].second);
}

bool RemoveMeshBaseLabel2(core::Mesh& input, core::Mesh& output, const RemoveBaseLabelOptions& o) {
  Log().Logf("[INFO] RemoveMeshBaseLabel2");
  std::vector<int> found;
  if (!o.baseFaces) FindBaseBottomFaces(input, found, 0.94, 0.001);
  const std::vector<int>& base = o.baseFaces ? *o.baseFaces : found;
  // Without base faces there is no plane to sew at.
  if (o.sewBase && base.empty()) return false;
  // The mask is drawn from the input's base before any face is removed; the slicer and the final
  // drawing below both start from it.
  if (o.baseMask) {
    EdgePairList edges;
    BorderEdgesOf(input, base, edges);
    GridPtr grid = MakeGrid(input);
    grid->FillContours(edges);
    grid->CopyToImage(*o.baseMask);
  }
  input.BuildAdjacency(false, false);
  const int faceCount = static_cast<int>(input.GetFaceCount());
  // Labels: 0 not reached yet, 1 assigned to a piece, 2 base. Base faces stop the growth, so parts
  // that connect only through the base become separate pieces.
  std::vector<unsigned char> label(static_cast<std::size_t>(faceCount), 0);
  for (int f : base) {
    if (f >= 0 && f < faceCount) label[static_cast<std::size_t>(f)] = 2;
  }
  // Pieces: connected non-base faces, each noting whether it touches the base.
  std::vector<std::vector<int>> pieces;
  std::vector<bool> touchesBase;
  std::vector<int> neighbours;
  for (int seed = 0; seed < faceCount; ++seed) {
    if (label[static_cast<std::size_t>(seed)] != 0) continue;
    std::vector<int> piece{seed};
    std::deque<int> queue{seed};
    label[static_cast<std::size_t>(seed)] = 1;
    bool touches = false;
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      input.GetFaceNeighbours(f, neighbours);
      for (int n : neighbours) {
        if (n < 0) continue;
        if (label[static_cast<std::size_t>(n)] == 2) {
          touches = true;
        } else if (label[static_cast<std::size_t>(n)] == 0) {
          label[static_cast<std::size_t>(n)] = 1;
          piece.push_back(n);
          queue.push_back(n);
        }
      }
    }
    pieces.push_back(std::move(piece));
    touchesBase.push_back(touches);
  }
  // The piece with the largest volume is taken as the model's body and is kept even if it touches
  // the base.
  const long main = pieces.empty() ? -1 : core::LargestVolumeFaceGroup(input, pieces);
  const double zRef = MeanHeight(input, base) + 0.1;
  std::vector<const std::vector<int>*> kept;
  if (main >= 0) kept.push_back(&pieces[static_cast<std::size_t>(main)]);
  kept.push_back(&base);
  absl::flat_hash_set<int> labelFaces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (static_cast<long>(i) == main) continue;
    // A piece counts as a label only if it touches the base and its mean height is more than 0.1
    // above the base's. With the base at 0, a touching piece at 0.05 stays and one at 0.8 goes; a
    // piece that does not touch stays at any height.
    if (!touchesBase[i] || MeanHeight(input, pieces[i]) <= zRef) {
      kept.push_back(&pieces[i]);
    } else {
      labelFaces.insert(pieces[i].begin(), pieces[i].end());
    }
  }
  core::BuildMeshFromFaceGroups(input, output, kept);

  // Close the hole each label leaves along the base.
  EdgePairList interface;
  const auto& faceEdges = input.GetFaceEdges();
  const auto& edges = input.GetEdges();
  for (int f : base) {
    if (f < 0 || f >= faceCount) continue;
    for (int e : faceEdges[static_cast<std::size_t>(f)]) {
      // Edges between a base face and a removed face form the outline of the hole to be closed.
      if (labelFaces.contains(input.GetOtherFaceOfEdge(f, e))) {
        interface.emplace_back(edges[static_cast<std::size_t>(e)].first, edges[static_cast<std::size_t>(e)].second);
      }
    }
  }
  absl::flat_hash_set<int> distinct;
  for (const auto& [a, b] : interface) {
    distinct.insert(a);
    distinct.insert(b);
  }
  // Fewer than three distinct vertices cannot span a triangle, so there is nothing to close.
  if (distinct.size() > 2) {
    try {
      // The outline holds vertex indices of the input but is used with the output's points, so the
      // built mesh must still have the input's vertex numbering here.
      std::vector<core::Vector3d> points = output.GetVertices();
      std::vector<int32_t> triangles;
      std::unique_ptr<core::QualityTriangulator2D, void (*)(core::QualityTriangulator2D*)> t(
          core::QualityTriangulator2D::Create(points, interface, nullptr, nullptr, nullptr),
          &core::QualityTriangulator2D::Delete);
      if (!t->Triangulate(triangles, points)) return false;
      // The triangulator may add points at the end of the list. They are appended before the faces
      // that refer to them; the start index is read once, so the growing vertex count does not
      // disturb the loop.
      for (std::size_t i = output.GetVertexCount(); i < points.size(); ++i) output.AddVertex(points[i]);
      for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) output.AddFace(triangles[i], triangles[i + 1], triangles[i + 2]);
    } catch (const std::exception& e) {
      Log().Logf("%s ( ScrewUpBase2 )", e.what());
      return false;
    }
  }
  if (o.sewBase) {
    MeshZSlicer slicer;
    slicer.SetProjectionMask(o.baseMask);
    slicer.SetKeepAllVertices(1);
    slicer.SetCapFaceList(o.newBaseFaces);
    // The cut lies 0.01 above the mean height of the input's base, well below the 0.1 margin used
    // to tell labels from base pieces.
    if (!slicer.CutAtZ(output, 1, MeanHeight(input, base) + 0.01)) return false;
  } else {
    // Vertices used only by the label can go now; doing this earlier would break the indices of
    // the outline.
    output.RemoveUnreferencedVertices();
    output.UpdateBoundingBox(true);
    output.ComputeFaceNormals(true, false);
  }
  BaseFaceFinder finder;
  // Backstand faces take precedence over clusters when both are requested. A failed search is not
  // an error here and leaves the caller's list unchanged.
  if (o.backstandFaces) {
    finder.FindBackstandFaces(output, *o.backstandFaces, zRef);
  } else if (o.baseClusters) {
    finder.ClusterBaseFaces(output, *o.baseClusters, zRef);
  }
  if (o.baseMask) {
    // When sewing, newBaseFaces was handed to the slicer for the cap faces and is not overwritten
    // here. The chosen list may be the very vector that base refers to, so after the next call
    // base no longer describes faces of the input.
    std::vector<int>& list = (!o.sewBase && o.newBaseFaces) ? *o.newBaseFaces : (o.baseFaces ? *o.baseFaces : found);
    FindBaseBottomFaces(output, list, 0.94, 0.001);
    EdgePairList borderEdges;
    BorderEdgesOf(output, list, borderEdges);
    GridPtr grid = MakeGrid(output);
    // Loading the earlier mask first lets the new outline add to the input's footprint.
    grid->CopyFromImage(*o.baseMask);
    grid->FillContours(borderEdges);
    // This copy is taken before the backstand faces or cluster rectangles are drawn, so it lacks
    // them.
    if (o.contourImage) grid->CopyToImage(*o.contourImage);
    if (o.backstandFaces) {
      grid->FillFaces(*o.backstandFaces);
    } else if (o.baseClusters) {
      grid->DrawRectContours(*o.baseClusters);
    }
    grid->CopyToImage(*o.baseMask);
  } else if (!o.sewBase && o.newBaseFaces) {
    FindBaseBottomFaces(output, *o.newBaseFaces, 0.94, 0.001);
  }
  output.ClearDerivedData();
  return true;
}

bool RemoveMeshBaseLabel1(core::Mesh& input, core::Mesh& output, core::Image* mask) {
  Log().Logf("[INFO] RemoveMeshBaseLabel1");
  std::vector<int> baseList;
  FindBaseBottomFaces(input, baseList, 0.94, 0.001);
  const absl::flat_hash_set<int> base(baseList.begin(), baseList.end());
  output.Clear();
  // Copying the vertices in their old order lets the remaining faces keep their indices.
  for (const auto& v : input.GetVertices()) output.AddVertex(v);
  const auto& f = input.GetFaces();
  for (int i = 0; i < static_cast<int>(input.GetFaceCount()); ++i) {
    if (!base.contains(i)) output.AddFace(f[static_cast<std::size_t>(i) * 3], f[static_cast<std::size_t>(i) * 3 + 1], f[static_cast<std::size_t>(i) * 3 + 2]);
  }
  output.UpdateBoundingBox(true);
  // Without the bottom faces a label is no longer attached through them and can fall away as a
  // smaller island. This has to happen before the rim is collected, or the label's own outline
  // would be capped too.
  if (!core::MeshHealing::RemoveSmallerIslands(output, false, 1, -1)) {
    Log().Logf("[FATAL] MeshHealing::RemoveSmallerIslands fail");
    return false;
  }
  output.BuildAdjacency(false, false);
  EdgePairList border;
  const auto& edges = output.GetEdges();
  const auto& edgeFaces = output.GetEdgeFaces();
  for (std::size_t e = 0; e < edges.size(); ++e) {
    // An edge with exactly one face lies on an open rim, here mainly the one left by the removed
    // bottom.
    if (edgeFaces[e].size() == 1) border.emplace_back(edges[e].first, edges[e].second);
  }
  try {
    core::Image local;
    core::Image& image = mask ? *mask : local;
    core::GridFrame frame;
    {
      GridPtr grid = MakeGrid(output);
      // Holes stay out of the mask: a cap across a through-hole would give
      // the hole's rim edges three faces.
      grid->FillContoursKeepHoles(border);
      grid->CopyToImage(image);
      // The frame is copied out because the grid is released at the end of this block, while the
      // triangulator still needs the frame together with the image.
      frame = grid->GetFrame();
    }
    std::unique_ptr<core::CdtTriangulator2D, void (*)(core::CdtTriangulator2D*)> t(
        core::CdtTriangulator2D::Create(output.GetVertices(), border, &image, &frame), &core::CdtTriangulator2D::Delete);
    std::vector<int32_t> triangles;
    if (!t->Triangulate(triangles)) return false;
    // Unlike in RemoveMeshBaseLabel2, the cap is built on existing vertices, so faces can be added
    // directly.
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) output.AddFace(triangles[i], triangles[i + 1], triangles[i + 2]);
  } catch (const std::exception& e) {
    Log().Logf("[Fatal] ScrewUpBase1 : %s", e.what());
    return false;
  }
  output.ClearDerivedData();
  output.ComputeFaceNormals(true, false);
  return true;
}

// Changes the mesh it draws: smaller islands are removed first, so the face indices handed back
// refer to the reduced mesh. The image is optional, and through-holes stay open in it.
void DrawBaseFootprint(core::Mesh& mesh, const BaseFootprintOutputs& outputs) {
  core::MeshHealing::RemoveSmallerIslands(mesh, false, 1, -1);
  std::vector<int> local;
  std::vector<int>& faces = outputs.faces ? *outputs.faces : local;
  FindBaseBottomFaces(mesh, faces, 0.94, 0.001);
  if (outputs.image) {
    EdgePairList edges;
    BorderEdgesOf(mesh, faces, edges);
    GridPtr grid = MakeGrid(mesh);
    grid->FillContoursKeepHoles(edges);
    grid->CopyToImage(*outputs.image);
  }
}
