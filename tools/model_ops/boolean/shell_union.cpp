#include "tools/model_ops/boolean/shell_union.h"

#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/boost/graph/copy_face_graph.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <tuple>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/io/mesh_convert.h"

#include "tools/model_ops/mesh/face_crossings.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/remesh_crossing_faces.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/status.h"
#include "tools/model_ops/files/surface_mesh_loader.h"
#include "core/geometry/winding_tree.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;

// Face components across shared edges (any number of faces per edge),
// numbered in the order of their lowest face row.
std::vector<int> FaceComponents(const Eigen::MatrixXi& F, int& count) {
  const Eigen::Index m = F.rows();
  core::DisjointSets sets(static_cast<size_t>(m));
  // (lower vertex << 32 | upper vertex, face row): a total order, so the
  // parallel sort gives one result at any thread count.
  std::vector<std::pair<uint64_t, int>> edges(static_cast<size_t>(m) * 3);
  core::ParallelFor(static_cast<size_t>(m), 4096, [&](size_t b, size_t e) {
    for (size_t f = b; f < e; ++f) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = static_cast<uint32_t>(F(f, k)), c = static_cast<uint32_t>(F(f, (k + 1) % 3));
        edges[3 * f + k] = {static_cast<uint64_t>(std::min(a, c)) << 32 | std::max(a, c), static_cast<int>(f)};
      }
    }
  });
  core::ParallelSort(edges.begin(), edges.end());
  for (size_t i = 1; i < edges.size(); ++i) {
    if (edges[i].first != edges[i - 1].first) continue;
    // The root is the lowest face.
    sets.Join(static_cast<size_t>(edges[i].second), static_cast<size_t>(edges[i - 1].second));
  }
  std::vector<int> label(static_cast<size_t>(m), -1), id_of_root(static_cast<size_t>(m), -1);
  count = 0;
  for (Eigen::Index f = 0; f < m; ++f) {
    const uint32_t root = sets.Find(static_cast<size_t>(f));
    if (id_of_root[root] < 0) id_of_root[root] = count++;
    label[f] = id_of_root[root];
  }
  return label;
}

// Patches of a cut soup: faces joined across every edge that exactly two
// faces use, once in each direction. After the cut, the curves where shells
// cross are edges of four or more faces, so no patch reaches across one: all
// faces of a patch lie on the same side of every other shell of the part,
// and of the model's other shells, which cross no part. Returns for every
// face the lowest face row of its patch.
std::vector<int> PatchRoots(const Eigen::MatrixXi& F) {
  const Eigen::Index m = F.rows();
  core::DisjointSets sets(static_cast<size_t>(m));
  // (lower vertex << 32 | upper vertex), then the face row times 2 plus the
  // direction (1: from the upper vertex): a total order, so the parallel sort
  // gives one result at any thread count.
  std::vector<std::pair<uint64_t, uint64_t>> uses(static_cast<size_t>(3 * m));
  core::ParallelFor(static_cast<size_t>(m), 4096, [&](size_t b, size_t e) {
    for (size_t f = b; f < e; ++f) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = static_cast<uint32_t>(F(f, k)), c = static_cast<uint32_t>(F(f, (k + 1) % 3));
        uses[3 * f + k] = {static_cast<uint64_t>(std::min(a, c)) << 32 | std::max(a, c), 2 * f + (a > c ? 1 : 0)};
      }
    }
  });
  core::ParallelSort(uses.begin(), uses.end());
  for (size_t i = 0; i < uses.size();) {
    size_t j = i + 1;
    while (j < uses.size() && uses[j].first == uses[i].first) ++j;
    if (j - i == 2 && (uses[i].second & 1) != (uses[i + 1].second & 1)) {
      sets.Join(static_cast<size_t>(uses[i].second >> 1), static_cast<size_t>(uses[i + 1].second >> 1));
    }
    i = j;
  }
  std::vector<int> root(static_cast<size_t>(m));
  for (Eigen::Index f = 0; f < m; ++f) root[f] = static_cast<int>(sets.Find(static_cast<size_t>(f)));
  return root;
}

// Keeps the pieces of the cut part that bound the union of the whole model:
// winding number >= 1 just behind a piece, 0 just in front of it. Each patch
// is kept or dropped whole, by the area of its pieces that vote either way: a
// sliver along a cut line has its centroid almost on the other surface, where
// its own vote cannot be trusted, and a piece that rounding made flat has no
// front or back at all. A patch whose pieces disagree beyond slivers (more
// than a thousandth of its voting area on the losing side) crosses a surface it
// was not cut along: false, F unchanged.
bool KeepUnionSurface(const FastWindingNumberBVH& tree, double offset, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  const Eigen::Index m = F.rows();
  const std::vector<int> root = PatchRoots(F);
  // Up to about kVoters faces of each patch vote, spread evenly over its rows
  // (every face of a smaller patch): a patch lies on one side of every other
  // surface, so a large one needs no more witnesses.
  constexpr int kVoters = 4096;
  std::vector<int> size(static_cast<size_t>(m), 0);
  for (Eigen::Index f = 0; f < m; ++f) ++size[root[f]];
  std::vector<int> rank(static_cast<size_t>(m), 0), voters;
  for (Eigen::Index f = 0; f < m; ++f) {
    const int r = root[f];
    const int stride = std::max(1, size[r] / kVoters);
    if (rank[r]++ % stride == 0) voters.push_back(static_cast<int>(f));
  }
  const Eigen::Index q = static_cast<Eigen::Index>(voters.size());
  Eigen::MatrixXd queries(2 * q, 3);
  std::vector<double> area(static_cast<size_t>(q), 0.0);
  core::ParallelFor(static_cast<size_t>(q), 4096, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const int f = voters[i];
      const Eigen::RowVector3d p = V.row(F(f, 0)), u = V.row(F(f, 1)), r = V.row(F(f, 2));
      const Eigen::RowVector3d n = (u - p).cross(r - p);
      const double length = n.norm();
      const Eigen::RowVector3d centre = (p + u + r) / 3.0;
      queries.row(2 * i) = centre;
      queries.row(2 * i + 1) = centre;
      if (!(length > 0.0) || !std::isfinite(length)) continue;
      // Stay well inside thin pieces: no farther than a tenth of the shortest edge.
      const double shortest = std::min({(u - p).norm(), (r - u).norm(), (p - r).norm()});
      const double d = std::min(offset, 0.1 * shortest);
      if (!(d > 0.0)) continue;
      area[i] = 0.5 * length;
      queries.row(2 * i) = centre - n / length * d;
      queries.row(2 * i + 1) = centre + n / length * d;
    }
  });
  Eigen::VectorXd w;
  FastWindingNumber(tree, 2.0f, queries, w);
  std::vector<double> keptArea(static_cast<size_t>(m), 0.0), droppedArea(static_cast<size_t>(m), 0.0);
  for (Eigen::Index i = 0; i < q; ++i) {
    const bool keep = w(2 * i) >= 0.5 && w(2 * i + 1) < 0.5;
    (keep ? keptArea : droppedArea)[root[voters[i]]] += area[i];
  }
  for (Eigen::Index f = 0; f < m; ++f) {
    if (root[f] != f) continue;
    if (std::min(keptArea[f], droppedArea[f]) > 1e-3 * (keptArea[f] + droppedArea[f])) return false;
  }
  Eigen::MatrixXi kept(m, 3);
  Eigen::Index k = 0;
  for (Eigen::Index f = 0; f < m; ++f) {
    if (keptArea[root[f]] > droppedArea[root[f]]) kept.row(k++) = F.row(f);
  }
  F = kept.topRows(k);
  return true;
}

// The faces of V, F with every crossing face cut along its intersections:
// the crossing faces (found with filtered predicates) go through the exact
// remesher, the others are kept as they are, after the pieces. The rows of V
// stay the first rows of VC, so the kept faces need no renumbering. `same`,
// when given, is the mesh of V, F already built (vertex r is row r, face f is
// row f), searched for the crossings instead of a new one.
bool CutCrossingFaces(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VC, Eigen::MatrixXi& FC,
                      const SurfaceMesh* same = nullptr) {
  SurfaceMesh built;  // face f is row f
  if (same == nullptr) {
    std::size_t refused = 0;
    if (ModelConvert::AddVFToSurfaceMesh(V, F, built, refused) != 0) return false;
    if (refused != 0) {
      Eigen::VectorXi J;  // not a mesh face by face: the remesher sees everything
      return RemeshCrossingFaces(V, F, VC, FC, J) == 0;
    }
  }
  const SurfaceMesh& mesh = same != nullptr ? *same : built;
  const std::vector<FacePair> pairs = CrossingFaces(mesh);
  std::vector<char> crossing(static_cast<size_t>(F.rows()), 0);
  for (const auto& [a, b] : pairs) crossing[a.idx()] = crossing[b.idx()] = 1;
  const Eigen::Index cut = std::count(crossing.begin(), crossing.end(), 1);
  if (cut == 0) {
    VC = V;
    FC = F;
    return true;
  }
  Eigen::MatrixXi Fc(cut, 3), Fk(F.rows() - cut, 3);
  Eigen::Index ic = 0, ik = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (crossing[f]) {
      Fc.row(ic++) = F.row(f);
    } else {
      Fk.row(ik++) = F.row(f);
    }
  }
  Eigen::MatrixXi pieces;
  Eigen::VectorXi J;
  if (RemeshCrossingFaces(V, Fc, VC, pieces, J) != 0) return false;
  FC.resize(pieces.rows() + Fk.rows(), 3);
  FC << pieces, Fk;
  return true;
}

// The shells of a part before the union.
struct GroupMeasure {
  size_t shells = 0;
  bool closed = true;   // every shell closed
  bool oneWay = true;   // every shell encloses volume of one sign
  double largest = 0;   // largest absolute shell volume
  double sum = 0;       // signed volumes summed
};

GroupMeasure MeasureGroup(SurfaceMesh& part) {
  GroupMeasure m;
  const ShellFaces shells = LabelShells(part);
  m.shells = shells.count();
  int sign = 0;
  for (size_t k = 0; k < m.shells; ++k) {
    double volume = 0.0;
    bool haveOrigin = false;
    Point origin;
    for (size_t i = shells.offsets[k]; i < shells.offsets[k + 1]; ++i) {
      const auto h = part.halfedge(shells.faces[i]);
      for (auto g : CGAL::halfedges_around_face(h, part)) {
        if (part.is_border(part.opposite(g))) m.closed = false;
      }
      const Point& p = part.point(part.source(h));
      if (!haveOrigin) {
        origin = p;
        haveOrigin = true;
      }
      volume += CGAL::volume(origin, p, part.point(part.target(h)), part.point(part.target(part.next(h))));
    }
    const int s = volume > 0.0 ? 1 : (volume < 0.0 ? -1 : 0);
    if (s == 0 || (sign != 0 && s != sign)) m.oneWay = false;
    if (sign == 0) sign = s;
    m.largest = std::max(m.largest, std::abs(volume));
    m.sum += volume;
  }
  if (!m.closed) m.oneWay = false;
  return m;
}

}  // namespace

int mesh_to_VF(const SurfaceMesh& mesh, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  if (mesh.number_of_faces() == 0) {
    return model_ops::kFailed;
  }
  // One row per vertex slot, then rows by compacted vertex slot: removed
  // elements leave no rows.
  Eigen::MatrixXd slots;
  ModelConvert::SurfaceMeshToVF(mesh, slots, F);
  if (mesh.number_of_removed_vertices() == 0) {
    V = std::move(slots);
  } else {
    std::vector<int> row(mesh.num_vertices(), -1);
    Eigen::Index rows = 0;
    for (auto v : mesh.vertices()) row[v.idx()] = static_cast<int>(rows++);
    V.resize(rows, 3);
    for (auto v : mesh.vertices()) V.row(row[v.idx()]) = slots.row(static_cast<Eigen::Index>(v.idx()));
    for (Eigen::Index f = 0; f < F.rows(); ++f)
      for (int k = 0; k < 3; ++k) F(f, k) = row[static_cast<std::size_t>(F(f, k))];
  }
  // Vertices at exactly the same point become one, boundary vertices of a
  // cycle included: everything after this treats the faces as a soup, so
  // one hashed pass does what a walk of every boundary cycle would, in time
  // linear in the mesh whatever its cycles look like.
  MergeDuplicateVertices(V, F, 0.0);
  return 0;
}

void RemoveSmallComponents(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double threshold) {
  if (F.rows() == 0) return;
  int count = 0;
  const std::vector<int> label = FaceComponents(F, count);
  std::vector<Eigen::RowVector3d> lo(count, Eigen::RowVector3d::Constant(std::numeric_limits<double>::max()));
  std::vector<Eigen::RowVector3d> hi(count, Eigen::RowVector3d::Constant(-std::numeric_limits<double>::max()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      lo[label[f]] = lo[label[f]].cwiseMin(V.row(F(f, k)));
      hi[label[f]] = hi[label[f]].cwiseMax(V.row(F(f, k)));
    }
  }
  std::vector<bool> removed(count, false);
  bool any = false;
  for (int c = 0; c < count; ++c) {
    const double diagonal = (hi[c] - lo[c]).norm();
    if (diagonal < threshold) {
      removed[c] = true;
      any = true;
    }
  }
  if (!any) return;
  Eigen::MatrixXi keptF(F.rows(), 3);
  Eigen::Index rows = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (!removed[label[f]]) keptF.row(rows++) = F.row(f);
  }
  std::vector<int> newIndex(static_cast<size_t>(V.rows()), -1);
  for (Eigen::Index f = 0; f < rows; ++f) {
    for (int k = 0; k < 3; ++k) newIndex[keptF(f, k)] = 0;
  }
  int next = 0;
  for (int& i : newIndex) {
    if (i == 0) i = next++;
  }
  Eigen::MatrixXd keptV(next, 3);
  for (Eigen::Index v = 0; v < V.rows(); ++v) {
    if (newIndex[v] >= 0) keptV.row(newIndex[v]) = V.row(v);
  }
  for (Eigen::Index f = 0; f < rows; ++f) {
    for (int k = 0; k < 3; ++k) keptF(f, k) = newIndex[keptF(f, k)];
  }
  V = std::move(keptV);
  F = keptF.topRows(rows);
}

int combine_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, SurfaceMesh& mesh, bool reduce) {
  mesh.clear();
  if (V.rows() == 0 || F.rows() == 0) {
    return model_ops::kFailed;
  }
  if (!V.allFinite()) return model_ops::kFailed;
  std::vector<Point> points;
  points.reserve(static_cast<size_t>(V.rows()));
  if (reduce) {
    const Eigen::RowVector3d c = (V.colwise().minCoeff() + V.colwise().maxCoeff()) * 0.5;
    for (Eigen::Index r = 0; r < V.rows(); ++r) {
      double p[3];
      for (int k = 0; k < 3; ++k) {
        p[k] = static_cast<double>(static_cast<int64_t>((V(r, k) - c(k)) * 10000.0)) / 10000.0 + c(k);
      }
      points.emplace_back(p[0], p[1], p[2]);
    }
  } else {
    for (Eigen::Index r = 0; r < V.rows(); ++r) {
      points.emplace_back(static_cast<double>(static_cast<float>(V(r, 0))),
                          static_cast<double>(static_cast<float>(V(r, 1))),
                          static_cast<double>(static_cast<float>(V(r, 2))));
    }
  }
  std::vector<std::array<uint32_t, 3>> triangles(static_cast<size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    triangles[f] = {static_cast<uint32_t>(F(f, 0)), static_cast<uint32_t>(F(f, 1)), static_cast<uint32_t>(F(f, 2))};
  }
  TriangleSoupToMesh(std::move(points), std::move(triangles), mesh);
  return 0;
}

namespace {

// The surface mesh of the cut and kept faces at their own positions, without
// the rounding of combine_mesh.
void UnroundedMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, SurfaceMesh& mesh) {
  mesh.clear();
  std::vector<Point> points;
  points.reserve(static_cast<size_t>(V.rows()));
  for (Eigen::Index r = 0; r < V.rows(); ++r) points.emplace_back(V(r, 0), V(r, 1), V(r, 2));
  std::vector<std::array<uint32_t, 3>> triangles(static_cast<size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    triangles[f] = {static_cast<uint32_t>(F(f, 0)), static_cast<uint32_t>(F(f, 1)), static_cast<uint32_t>(F(f, 2))};
  }
  TriangleSoupToMesh(std::move(points), std::move(triangles), mesh);
}

// Whether any two faces of `mesh` cross (the search stops at the first pair);
// a degenerate face counts too.
bool CrossesItself(const SurfaceMesh& mesh) {
  const std::vector<SurfaceMesh::Face_index> faces(mesh.faces().begin(), mesh.faces().end());
  return !CrossingFaces(mesh, faces, true).empty();
}

}  // namespace

int combine_shells(std::vector<SurfaceMesh>& parts, SurfaceMesh& model, bool reduce, size_t* unitedShells,
                   std::string* cause) {
  if (unitedShells != nullptr) *unitedShells = 0;
  auto failWith = [&](const std::string& why) {
    if (cause != nullptr && cause->empty()) *cause = why;
  };
  if (cause != nullptr) cause->clear();
  // The whole model judges every piece, so that a cavity of one part counts
  // for the bodies of another.
  FastWindingNumberBVH tree;
  double offset = 0.0;
  bool failed = false;
  // The union's caller must not throw: a failure here (exhausted memory, the
  // exact arithmetic of the remesher) fails the union like an unusable part.
  try {
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    if (mesh_to_VF(model, V, F) == 0) {
      BuildWindingTree(V, F, 2, tree);
      offset = 1e-6 * (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm();
    }
  } catch (const std::exception& e) {
    failed = true;
    failWith(std::string("the winding tree of the model could not be built: ") + e.what());
  }
  model.clear();
  model.collect_garbage();
  for (SurfaceMesh& part : parts) {
    if (failed) break;
    try {
      const GroupMeasure before = MeasureGroup(part);
      Eigen::MatrixXd V;
      Eigen::MatrixXi F;
      mesh_to_VF(part, V, F);
      Eigen::MatrixXd VC;
      Eigen::MatrixXi FC;
      // Without garbage and with no point merged, the part is the mesh of
      // V, F row for row (mesh_to_VF numbers compacted slots in order).
      const bool rowForRow = !part.has_garbage() && static_cast<size_t>(V.rows()) == part.number_of_vertices() &&
                             static_cast<size_t>(F.rows()) == part.number_of_faces();
      if (F.rows() > 0 && !CutCrossingFaces(V, F, VC, FC, rowForRow ? &part : nullptr)) {
        failed = true;
        failWith("the faces of a group of crossing shells could not be cut along their crossings");
        continue;
      }
      if (FC.rows() > 0 && !KeepUnionSurface(tree, offset, VC, FC)) {
        failed = true;
        failWith("a patch of the cut shells lies partly inside and partly outside the union (a surface it "
                 "crosses was not cut)");
        continue;
      }
      RemoveSmallComponents(VC, FC, kSpeckDiagonal);
      SurfaceMesh united;
      bool built = combine_mesh(VC, FC, united, reduce) != model_ops::kFailed;
      if (before.shells > 1 && built && CrossesItself(united)) {
        // The rounding folded faces of the cut through each other (slivers
        // along the cut lines): the union is taken at the cut's own positions.
        UnroundedMesh(VC, FC, united);
        built = united.number_of_faces() > 0;
        if (built && CrossesItself(united)) {
          failed = true;
          failWith("the union of a group of crossing shells still has crossing faces");
          continue;
        }
      }
      if (before.shells > 1) {
        const SurfaceSolidCheck after = CheckSurfaceSolid(united);
        const double tolerance = 1e-3 * before.largest;
        // Shells that only touch come back as they were; every other union
        // must leave a closed, consistently oriented surface, whether or not
        // its shells were closed: the pieces of an open shell have no inside
        // to judge them by, so such a union is sound only if it closes.
        const bool same = united.number_of_faces() == part.number_of_faces() &&
                          std::abs(after.signedVolume - before.sum) <= 1e-9 * std::abs(before.sum);
        if ((before.closed || !same) && (!built || !after.IsClosedAndConsistent())) {
          failed = true;
          failWith("the union of a group of crossing shells is not closed and consistently oriented");
          continue;
        }
        if (before.oneWay && !(std::abs(after.signedVolume) >= before.largest - tolerance &&
                               after.signedVolume * before.sum > 0.0)) {
          failed = true;
          failWith("the union of a group of crossing shells encloses less than its largest shell");
          continue;
        }
        if (!same && unitedShells != nullptr) *unitedShells += before.shells;
      }
      if (built) CGAL::copy_face_graph(united, model);
    } catch (const std::exception& e) {
      failed = true;
      failWith(std::string("the union of a group of crossing shells threw: ") + e.what());
    }
  }
  return failed ? -1 : 0;
}

bool SelfUnion(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VC, Eigen::MatrixXi& FC) {
  try {
    if (F.rows() == 0) return false;
    FastWindingNumberBVH tree;
    BuildWindingTree(V, F, 2, tree);
    const double offset = 1e-6 * (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm();
    if (!CutCrossingFaces(V, F, VC, FC)) return false;
    if (FC.rows() == 0) return true;
    if (!KeepUnionSurface(tree, offset, VC, FC)) return false;
    // The cut's new points are rounded to doubles, which can fold pieces of
    // the cut through each other: a surface whose faces cross bounds no
    // region, so it is no union.
    SurfaceMesh united;
    UnroundedMesh(VC, FC, united);
    return !CrossesItself(united);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace model_ops
