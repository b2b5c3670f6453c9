/*
 * Provides the mesh operations around a repair: reading files into meshes, rebuilding meshes from
 * polygon soups, counting crossings, borders and holes, filling holes, and uniting shells. Most
 * rebuilding goes through a soup whose points are merged where needed, whose polygons are
 * oriented, and which is then built into a fresh mesh that replaces the caller's. The unions work
 * on vertex and face matrices instead and convert back at the end. Hole filling first splits
 * boundary cycles at repeated points, then fills the holes within the limits. Functions that only
 * count either read the mesh or take it by value, so the caller's mesh stays unchanged.
 */
#include "tools/model_ops/repair/repair_ops.h"

#include <CGAL/Polygon_mesh_processing/IO/polygon_mesh_io.h>
#include <CGAL/boost/graph/IO/polygon_mesh_io.h>
#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/intersection.h>
#include <CGAL/Polygon_mesh_processing/merge_border_vertices.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_mesh_to_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Search_traits_adapter.h>
#include <CGAL/Euclidean_distance.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/boost/graph/Face_filtered_graph.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include "core/base/disjoint_sets.h"
#include "core/io/atomic_file.h"
#include "core/io/mesh_convert.h"
#include "core/io/model_convert.h"
#include "libs/meshcodec/stl_decoder.h"
#include "core/io/orient_polygon_soup.h"
#include "tools/model_ops/mesh/face_crossings.h"
#include "tools/model_ops/repair/hole_filling.h"
#include "tools/model_ops/repair/inner_shell.h"
#include "tools/model_ops/repair/repair_model_info.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/boolean/shell_union.h"
#include "tools/model_ops/status.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
using Halfedge = SurfaceMesh::Halfedge_index;
using Face = SurfaceMesh::Face_index;
using Kernel = CGAL::Epick;
using Soup = std::vector<std::vector<std::size_t>>;

// The value rounded to single precision. Through memory: the optimiser has
// been seen dropping the round trip of a plain cast pair in a loop.
double ToSingle(double v) {
  // The volatile store forces the narrowing to happen, which matters because points are later
  // merged by exact equality.
  volatile float f = static_cast<float>(v);
  return static_cast<double>(f);
}

// Builds into a separate mesh and moves it over the caller's, so old elements, indices and
// property maps such as shell labels do not survive. The soup is passed by reference and may be
// changed by the orientation.
void BuildFromSoup(std::vector<Point>& points, Soup& polygons, SurfaceMesh& mesh) {
  core_io::OrientPolygonSoup(points, polygons);
  SurfaceMesh built;
  core_io::SoupToMesh(points, polygons, built);
  mesh = std::move(built);
}

// Written whole or not at all; the temporary keeps the extension, by which
// the writer picks the format.
bool WriteMeshAtomically(const std::string& path, const SurfaceMesh& mesh) {
  AtomicFile file(path);
  // Seventeen significant digits let a double written as text be read back exactly. Commit is
  // reached only when the write succeeded, so a failed write never replaces an existing file.
  return CGAL::IO::write_polygon_mesh(file.TempPath(), mesh, CGAL::parameters::stream_precision(17)) &&
         file.Commit();
}

// An STL file read as every tool reads STL, into a soup of three points per
// facet; false when it cannot be read or is no STL.
bool ReadStlSoup(const std::string& path, std::vector<Point>& points, Soup& faces) {
  std::vector<char> data;
  draco_sl::StlFacets facets;
  if (!draco_sl::ReadFileToBuffer(path, &data) || !draco_sl::ReadStlFacets(data.data(), data.size(), &facets, path).ok())
    return false;
  // Each facet holds nine floats, three corners of three coordinates. Corner 1 of facet 2 starts
  // at float 9 * 2 + 3 = 21 and becomes point 7.
  const std::size_t n = facets.corners.size() / 9;
  points.resize(3 * n);
  faces.resize(n);
  for (std::size_t f = 0; f < n; ++f) {
    for (std::size_t k = 0; k < 3; ++k) {
      const float* c = &facets.corners[9 * f + 3 * k];
      points[3 * f + k] = Point(c[0], c[1], c[2]);
    }
    // Neighbouring facets share no indices yet, so the soup has no connectivity until equal points
    // are merged.
    faces[f] = {3 * f, 3 * f + 1, 3 * f + 2};
  }
  return true;
}

// STL through the shared reader, other formats through CGAL's; the soup is
// then repaired, oriented and built into a mesh as CGAL's mesh reader does.
bool ReadPolygonMesh(const std::string& path, SurfaceMesh& mesh) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The extension was lowered first, so ".STL" takes the shared reader as well.
  if (extension != ".stl") return CGAL::IO::read_polygon_mesh(path, mesh);
  std::vector<Point> points;
  Soup faces;
  if (!ReadStlSoup(path, points, faces)) return false;
  // The order matters: the repair merges equal points so that facets share indices, the
  // orientation needs those shared edges, and the check needs consistently oriented polygons
  // before the mesh can be built.
  PMP::repair_polygon_soup(points, faces);
  PMP::orient_polygon_soup(points, faces);
  if (!PMP::is_polygon_soup_a_polygon_mesh(faces)) return false;
  PMP::polygon_soup_to_polygon_mesh(points, faces, mesh);
  return true;
}

bool ReadMeshFile(const std::string& path, SurfaceMesh& mesh) {
  // Building from a soup adds to what the mesh already holds, so it is emptied first. After a
  // failure the mesh no longer has its former content.
  mesh.clear();
  if (!ReadPolygonMesh(path, mesh) || mesh.is_empty()) {
    return false;
  }
  return true;
}

// A hole-edge limit given as a double: truncated, and refused unless it is a
// positive number that an int holds.
bool EdgeLimit(double value, int& limit) {
  // Both tests are written as negations so that NaN, for which every comparison is false, is
  // refused too. 12.9 gives 12, while 0.5 is refused; on refusal limit keeps its value.
  if (!(value >= 1.0) || !(value < static_cast<double>(std::numeric_limits<int>::max()))) return false;
  limit = static_cast<int>(value);
  return true;
}

// With a visitor: the Delaunay-restricted search under its time limit;
// without: the library's defaults.
void FillOneHole(SurfaceMesh& mesh, Halfedge h, const HoleFillingVisitor* visitor) {
  std::vector<Face> faces;
  std::vector<SurfaceMesh::Vertex_index> vertices;
  try {
    if (visitor) {
      PMP::triangulate_refine_and_fair_hole(mesh, h, std::back_inserter(faces), std::back_inserter(vertices),
                                            CGAL::parameters::use_delaunay_triangulation(true).visitor(*visitor));
    } else {
      PMP::triangulate_refine_and_fair_hole(mesh, h, std::back_inserter(faces), std::back_inserter(vertices));
    }
  } catch (const Stop&) {
    // The time limit ran out: the hole stays as it is.
  }
}

// Face centres for the neighbour search over face indices.
struct CentreMap {
  using key_type = Face;
  using value_type = Point;
  using reference = const Point&;
  using category = boost::readable_property_map_tag;
  // Held by pointer because the search tree and each search copy the map; the centres must outlive
  // them all.
  const std::vector<Point>* centres;
  friend reference get(const CentreMap& m, Face f) { return (*m.centres)[f.idx()]; }
};

// Components of a face list joined across shared edges.
int EdgeComponents(const Eigen::MatrixXi& F) {
  // Each undirected edge remembers the first face that had it, and later faces on that edge join
  // that face, so an edge with three or more faces still links them all. Faces (0,1,2) and (2,1,3)
  // share edge 1-2 and form one component; (0,1,2) and (2,3,4) meet only in a vertex and form two.
  core::DisjointSets sets(static_cast<std::size_t>(F.rows()));
  std::map<std::pair<int, int>, int> owner;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto edge = std::minmax(F(f, k), F(f, (k + 1) % 3));
      const auto [it, fresh] = owner.emplace(edge, static_cast<int>(f));
      if (fresh) continue;
      sets.Join(static_cast<std::size_t>(it->second), static_cast<std::size_t>(f));
    }
  }
  int count = 0;
  // Every set has exactly one face that is its own root, so counting roots counts components.
  for (Eigen::Index f = 0; f < F.rows(); ++f) count += sets.Find(static_cast<std::size_t>(f)) == f ? 1 : 0;
  return count;
}

// Merges vertices that fall into one cell of a 1e-8 grid (the first keeps
// its row), then drops rows no face uses. False when a
// coordinate is not finite or too large for the grid.
bool WeldAndCompact(Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  constexpr double kCell = 1e-8;
  constexpr double kLimit = 9.0e10;  // cell keys stay well inside int64
  // Checked before anything is changed, so a refusal leaves V and F as they were. At the limit a
  // key is 9.0e10 / 1e-8 = 9e18, still below the int64 maximum of about 9.22e18.
  if (!V.allFinite() || (V.size() > 0 && V.cwiseAbs().maxCoeff() > kLimit)) return false;
  std::map<std::array<int64_t, 3>, int> cell;
  std::vector<int> target(static_cast<std::size_t>(V.rows()));
  int merged = 0;
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    // Rounding to cells is not a distance test. 1.000000001 and 1.000000004 both give key
    // 100000000 and merge, while 0.4e-8 and 0.6e-8 give 0 and 1 and stay apart although they are
    // closer.
    const std::array<int64_t, 3> key{std::llround(V(r, 0) / kCell), std::llround(V(r, 1) / kCell),
                                     std::llround(V(r, 2) / kCell)};
    const auto [it, fresh] = cell.emplace(key, static_cast<int>(r));
    target[r] = it->second;
    merged += fresh ? 0 : 1;
  }
  // Faces are only renumbered, never dropped: a face whose corners merged stays with a repeated
  // index.
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) F(f, k) = target[F(f, k)];
  // Here -1 marks a row no face uses and 0 a used one; the used rows are then numbered in their
  // old order. With rows 0 and 2 used out of three, row becomes 0, -1, 1.
  std::vector<int> row(static_cast<std::size_t>(V.rows()), -1);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) row[F(f, k)] = 0;
  int next = 0;
  for (int& r : row)
    if (r == 0) r = next++;
  Eigen::MatrixXd kept(next, 3);
  for (Eigen::Index r = 0; r < V.rows(); ++r)
    if (row[r] >= 0) kept.row(row[r]) = V.row(r);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) F(f, k) = row[F(f, k)];
  V = std::move(kept);
  return true;
}

// The shared road of the two file forms; with `debug` a mesh of one
// component (after welding) is left alone.
int CombineFile(const std::string& inputPath, const std::string& outputPath, bool debug) {
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  if (ModelConvert::ReadModel(inputPath, V, F, extras, false, false, false) != 0 || F.rows() == 0 ||
      F.cols() != 3 || V.cols() != 3) {
    return 1;
  }
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  // Welding has to come before the component count, which matches edges by vertex index and would
  // see facets with their own copies of a point as separate.
  if (!WeldAndCompact(W, G)) return 1;
  // This returns success without writing, so a result of 0 does not mean that an output file
  // exists.
  if (debug && EdgeComponents(G) == 1) return 0;
  Eigen::MatrixXd VC;
  Eigen::MatrixXi FC;
  if (!SelfUnion(W, G, VC, FC)) return 1;
  if (ModelConvert::WriteModel(outputPath, VC, FC, "", true, 6, 22, false) != 0) return 1;
  return 0;
}

// Merging the repeated points of one boundary cycle costs more than the
// square of its length (the candidate search restarts after every merge): a
// longer cycle is left as it is, with a log line. Its hole is beyond any fill
// limit unless merging would have split it.
constexpr std::size_t kMergedCycleLimit = 4096;

void MergeRepeatedPointsOfShortCycles(SurfaceMesh& mesh) {
  std::vector<Halfedge> cycles;
  PMP::extract_boundary_cycles(mesh, std::back_inserter(cycles));
  for (Halfedge h : cycles) {
    std::size_t length = 0;
    Halfedge g = h;
    // The walk stops as soon as the limit is passed, so a huge cycle costs 4097 steps at most. A
    // cycle of 4096 halfedges is still merged.
    do {
      g = mesh.next(g);
      ++length;
    } while (g != h && length <= kMergedCycleLimit);
    if (length > kMergedCycleLimit) continue;  // left unmerged
    PMP::merge_duplicated_vertices_in_boundary_cycle(h, mesh);
  }
}

int FillWithinLimits(SurfaceMesh& mesh, int32_t& count, double maxDiameter, int maxEdges, bool withTimeLimit) {
  // Merging comes before the cycles are listed, because it can split a cycle that passes a point
  // twice into several, each of which is then judged against the limits on its own.
  MergeRepeatedPointsOfShortCycles(mesh);
  count = 0;
  std::vector<Halfedge> holes;
  PMP::extract_boundary_cycles(mesh, std::back_inserter(holes));
  for (Halfedge h : holes) {
    // An earlier fill may have given this halfedge a face, so the border test comes first and
    // keeps the limit test from walking round something that is no longer a hole.
    if (!mesh.is_border(h) || !HoleWithinLimits(h, mesh, maxDiameter, maxEdges)) continue;
    if (withTimeLimit) {
      const HoleFillingVisitor visitor(kExhaustiveTimeLimit);
      FillOneHole(mesh, h, &visitor);
    } else {
      FillOneHole(mesh, h, nullptr);
    }
    ++count;
  }
  return 0;
}

}  // namespace

// ---- Parameters ----

Eigen::Matrix4f ReadMatrix4f(const nlohmann::json& array) {
  // Stands in for entries that are absent. Converting null to float throws a type error, so a
  // short array, or a value that is no array, ends in an exception rather than a partly filled
  // matrix.
  static const nlohmann::json kNull;
  Eigen::Matrix4f m;
  for (std::size_t k = 0; k < 16; ++k) {
    const nlohmann::json& e = array.is_array() && k < array.size() ? array[k] : kNull;
    // The array is read row by row: entry 7 goes to row 1, column 3. Entries past the sixteenth
    // are ignored.
    m(static_cast<Eigen::Index>(k / 4), static_cast<Eigen::Index>(k % 4)) = e.get<float>();
  }
  return m;
}

// Every single space separates, so "1 2.5" gives 1 and 2.5, while two spaces in a row give an
// extra 0 between their neighbours. A piece that does not start with a number also becomes 0, and
// no error is reported.
std::vector<double> ParseNumberList(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, ' ');) values.push_back(std::atof(piece.c_str()));
  return values;
}

// ---- Repaired model information ----

Status GetRepairedModelInfo(const std::string& unrepairedPath, const std::string& outputPath,
                            const std::string& hullPath, const SurfaceMesh& repaired, nlohmann::json& attributes) {
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  // Without the unrepaired mesh there is no centre to restore.
  if (ModelConvert::ReadModel(unrepairedPath, V, F, extras, true, false, true) != 0 || V.rows() == 0)
    return model_ops::kModelParametersFailed;
  // Only the box of the unrepaired mesh is used: a mesh with row i as vertex
  // i keeps every point whatever faces it refuses.
  SurfaceMesh unrepaired;
  // Without three columns the mesh stays empty, and BoxCentre then gives the origin as the centre
  // to restore.
  if (V.rows() > 0 && V.cols() == 3) ModelConvert::CheckModel(V, F, unrepaired);
  return static_cast<Status>(GetRepairedModelInfo(unrepaired, outputPath, hullPath, repaired, attributes));
}

// ---- Shell orientation ----

void OrientClosedShellsOutward(SurfaceMesh& mesh, uint64_t count) {
  // Needs the per-face shell labels to be on the mesh already; without them, or with a count of 0,
  // the mesh is left unchanged.
  auto found = mesh.property_map<Face, uint32_t>(kShellLabels);
  if (!found.second || count == 0) return;
  const auto labels = found.first;
  // There cannot be more non-empty shells than faces, so the cap keeps an oversized count from
  // allocating a huge table. Faces whose label falls outside the table are left alone.
  std::vector<std::vector<Face>> shells(static_cast<std::size_t>(std::min<uint64_t>(count, mesh.number_of_faces())));
  for (Face f : mesh.faces()) {
    if (labels[f] < shells.size()) shells[labels[f]].push_back(f);
  }
  for (std::size_t i = 0; i < shells.size(); ++i) {
    const std::vector<Face>& faces = shells[i];
    if (faces.empty()) continue;
    bool closed = true;
    for (Face f : faces) {
      for (Halfedge h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
        const Face other = mesh.face(mesh.opposite(h));
        // The null test must stay first: a border has no face whose label could be read. An edge
        // leading to a face of another shell makes this shell open as well.
        if (other == SurfaceMesh::null_face() || labels[other] != i) closed = false;
      }
    }
    // Reversing faces rewires the halfedges they share with their neighbours, so it is done only
    // for a set of faces that has no neighbour outside itself.
    if (!closed) continue;
    if (!IsShellOutward(mesh, faces.data(), faces.data() + faces.size())) PMP::reverse_face_orientations(faces, mesh);
  }
}

// ---- Soup builders ----

void RoundedSoupRebuild(SurfaceMesh& mesh) {
  std::vector<Point> points;
  Soup polygons;
  PMP::polygon_mesh_to_polygon_soup(mesh, points, polygons);
  // Rounding comes before the merge so that points that become equal fall together: 0.1 and
  // 0.1000000001 round to the same single-precision value and end as one point.
  for (Point& p : points) p = Point(ToSingle(p.x()), ToSingle(p.y()), ToSingle(p.z()));
  PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  // Duplicate polygons are recognised by their point indices, so the points have to be merged
  // first.
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  BuildFromSoup(points, polygons, mesh);
}

// The same road as RoundedSoupRebuild without the rounding: only points that are exactly equal
// merge. The caller's points and polygons are changed on the way.
void RepairSoupToMesh(std::vector<Point>& points, Soup& polygons, SurfaceMesh& mesh) {
  PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  BuildFromSoup(points, polygons, mesh);
}

void IndexedTrianglesToMesh(const std::vector<double>& coordinates, const std::vector<uint32_t>& indices,
                            SurfaceMesh& mesh) {
  // Cleared before the checks, so every refusal below leaves an empty mesh, which is the only sign
  // of failure the caller gets.
  mesh.clear();
  if (coordinates.size() % 3 != 0 || indices.size() % 3 != 0) return;
  const std::size_t n = coordinates.size() / 3;
  std::vector<Point> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) points.emplace_back(coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]);
  Soup polygons;
  polygons.reserve(indices.size() / 3);
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    // One index out of range refuses the whole input: with 4 points, index 4 leaves the mesh empty
    // even if all other triangles are good.
    if (indices[t] >= n || indices[t + 1] >= n || indices[t + 2] >= n) return;
    polygons.push_back({indices[t], indices[t + 1], indices[t + 2]});
  }
  // Points are not merged here, unlike in the two functions above: vertices at the same place
  // under different indices stay separate.
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
  BuildFromSoup(points, polygons, mesh);
}

// ---- Intersection checks ----

uint64_t CountSelfIntersections(const SurfaceMesh& mesh) {
  const std::vector<FacePair> pairs = CrossingFaces(mesh);
  uint64_t count = 0;
  for (const auto& [a, b] : pairs) {
    // A pair naming one face twice is skipped. The result counts pairs, so a face crossing three
    // others adds three.
    if (a != b) ++count;
  }
  return count;
}

uint64_t CountNearFaceIntersections(const SurfaceMesh& mesh) {
  constexpr double kCapCosineSquared = 0.030153689607045793;  // cos^2 of 100 degrees
  constexpr double kNeedleRatio = 16.0;
  constexpr unsigned kNeighbours = 20;
  // Sized by face slots, removed ones included, because the centres are looked up by face index.
  std::vector<Point> centres(mesh.num_faces(), Point(0, 0, 0));
  std::vector<Face> usable;
  auto corners = [&](Face f) {
    std::array<Point, 3> p;
    int k = 0;
    for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
      if (k < 3) p[k] = mesh.point(v);
      ++k;
    }
    return p;
  };
  for (Face f : mesh.faces()) {
    const auto p = corners(f);
    // Faces without area are neither searched from nor found as neighbours, and their placeholder
    // centre is never read.
    if (CGAL::collinear(p[0], p[1], p[2])) continue;
    centres[f.idx()] = CGAL::centroid(p[0], p[1], p[2]);
    usable.push_back(f);
  }
  if (usable.size() < 2) return 0;
  // The tree holds face indices, read through the centre of each.
  std::vector<Face> keys = usable;
  using BaseTraits = CGAL::Search_traits_3<Kernel>;
  using FaceTraits = CGAL::Search_traits_adapter<Face, CentreMap, BaseTraits>;
  using Distance = CGAL::Distance_adapter<Face, CentreMap, CGAL::Euclidean_distance<BaseTraits>>;
  using Search = CGAL::Orthogonal_k_neighbor_search<FaceTraits, Distance>;
  const CentreMap map{&centres};
  Search::Tree tree(keys.begin(), keys.end(), Search::Splitter(), FaceTraits(map));
  std::set<std::pair<uint32_t, uint32_t>> recorded;
  for (Face f : usable) {
    const auto p = corners(f);
    bool suspicious = false;
    double shortest = std::numeric_limits<double>::infinity(), longest = 0;
    for (int k = 0; k < 3; ++k) {
      const Kernel::Vector_3 a = p[(k + 1) % 3] - p[k], b = p[(k + 2) % 3] - p[k];
      const double dot = a * b;
      // An obtuse angle above 100 degrees: cosine below -cos(80 degrees).
      if (dot < 0 && dot * dot > kCapCosineSquared * a.squared_length() * b.squared_length()) suspicious = true;
      // The first edge vector of each corner runs to the next corner, so over the three corners
      // every side is measured once.
      shortest = std::min(shortest, a.squared_length());
      longest = std::max(longest, a.squared_length());
    }
    // The lengths are squared, so the ratio is squared too: sides of 1 and 17 give 289 > 256 and
    // count as a needle, sides of 1 and 15 give 225 and do not.
    if (!suspicious && !(longest > kNeedleRatio * kNeedleRatio * shortest)) continue;
    // One more neighbour than wanted is asked for, because the face's own centre is in the tree
    // and is normally found first.
    Search search(tree, centres[f.idx()], kNeighbours + 1, 0, true, Distance(map));
    std::vector<Face> range{f};
    for (const auto& hit : search) {
      if (hit.first != f) range.push_back(hit.first);
    }
    for (const auto& [a, b] : CrossingFaces(mesh, range)) {
      // Pairs between two neighbours are dropped here; they are recorded only if one of the two is
      // itself a cap or needle whose search finds the other.
      if (a == b || (a != f && b != f)) continue;
      // Ordering the two indices makes a pair found from both of its faces one entry.
      recorded.insert(std::minmax(static_cast<uint32_t>(a.idx()), static_cast<uint32_t>(b.idx())));
    }
  }
  std::set<uint32_t> faces;
  for (const auto& [a, b] : recorded) {
    faces.insert(a);
    faces.insert(b);
  }
  // Counts faces, not pairs: the pairs (1,2) and (1,3) give 3.
  return faces.size();
}

// ---- Borders and holes ----

uint64_t CountBorderHalfedges(const SurfaceMesh& mesh) {
  uint64_t n = 0;
  for (Halfedge h : mesh.halfedges()) n += mesh.is_border(h) ? 1 : 0;
  return n;
}

// The mesh is taken by value because counting means really stitching; the caller's borders stay
// open. The result is the number of halfedge pairs joined.
uint64_t CountStitchedBorders(SurfaceMesh mesh) {
  // Over every border: the overload taking cycle representatives asserts
  // that some cycle is left partly open after its first pass.
  return PMP::stitch_borders(mesh);
}

// Also works on its own copy and really fills the holes there, without any size limit, to learn
// which of them can be triangulated.
uint64_t CountTriangulatedHoles(SurfaceMesh mesh) {
  std::vector<Halfedge> cycles;
  PMP::extract_boundary_cycles(mesh, std::back_inserter(cycles));
  uint64_t filled = 0;
  for (Halfedge h : cycles) {
    if (!mesh.is_border(h)) continue;
    std::vector<Face> patch;
    try {
      PMP::triangulate_hole(mesh, h, std::back_inserter(patch),
                            CGAL::parameters::use_delaunay_triangulation(true)
                                .use_2d_constrained_delaunay_triangulation(true));
    } catch (const std::exception&) {
      // An exception counts as a hole that was not filled, and the walk goes on with the next
      // cycle.
      patch.clear();
    }
    filled += patch.empty() ? 0 : 1;
  }
  return filled;
}

int32_t LoadSurfaceMeshBySoupReader(const std::string& path, SurfaceMesh& mesh) {
  const std::size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  // These formats are left to other readers: the mesh is not touched and 0 is returned. The
  // comparison is case sensitive.
  if (ext == ".glb" || ext == ".gltf" || ext == ".slm") return 0;
  std::vector<Point> points;
  Soup polygons;
  bool read = false;
  try {
    read = CGAL::IO::read_polygon_soup(path, points, polygons);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read || points.empty()) {
    // An unreadable file also gives 0 and leaves the mesh as it was, so 0 alone does not tell a
    // failed read from a file in which nothing was turned.
    return 0;
  }
  PMP::repair_polygon_soup(points, polygons);
  // The visitor shares the counter by pointer, so copies of it made along the way still add to the
  // one number read at the end.
  auto counter = std::make_shared<int32_t>(0);
  core_io::ReorientCountVisitor visitor(counter);
  core_io::OrientPolygonSoup(points, polygons, visitor);
  SurfaceMesh built;
  core_io::SoupToMesh(points, polygons, built);
  mesh = std::move(built);
  return *counter;
}

// ---- Union variants ----

Status CheckMeshOrientation(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, SurfaceMesh& mesh) {
  mesh.clear();
  if (F.rows() == 0) {
    return model_ops::kFailed;
  }
  std::size_t refused = 0;  // a face that cannot be added is left out
  if (ModelConvert::AddVFToSurfaceMesh(V, F, mesh, refused) != 0) {
    return model_ops::kFailed;
  }
  // Joins borders that lie on each other, which remain where the matrices repeat a point under
  // different rows.
  PMP::stitch_borders(mesh);
  return kOk;
}

Eigen::MatrixXi RemoveDegenerateFacesAfterDecimation(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  Eigen::MatrixXi kept(F.rows(), 3);
  Eigen::Index rows = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::RowVector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    const bool tiny = (b - a).cross(c - a).norm() <= 1e-6;
    const bool repeated = a == b || b == c || c == a;
    // A face goes only if two of its corners coincide. Corners (0,0,0), (1,0,0) and (2,0,0) also
    // have a zero cross product but are distinct, so that face stays; dropping it could open a gap
    // between its neighbours.
    if (!(tiny && repeated)) kept.row(rows++) = F.row(f);
  }
  return kept.topRows(rows);
}

void RemoveZeroAreaFaces(const Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  Eigen::MatrixXi kept(F.rows(), 3);
  Eigen::Index rows = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::RowVector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    // Judges by area alone, so the three corners on a line that the function above keeps are
    // dropped here. The norm is twice the area: legs of 1e-9 at a right angle give 1e-18 and the
    // face goes. V is not changed, so rows may end up unused.
    if ((b - a).cross(c - a).norm() > 1e-16) kept.row(rows++) = F.row(f);
  }
  F = kept.topRows(rows);
}

// Joins faces through shared vertices, where EdgeComponents needs a shared edge. An index below
// the largest that no face uses counts as a component of its own: (0,1,2) and (4,5,6) give 3,
// because of index 3. Empty input or a negative index gives 0.
void CountVertexComponents(const Eigen::MatrixXi& F, int& count) {
  count = 0;
  if (F.size() == 0) return;
  const int n = F.maxCoeff() + 1;
  if (F.minCoeff() < 0 || n <= 0) return;
  core::DisjointSets sets(static_cast<std::size_t>(n));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    for (Eigen::Index k = 1; k < F.cols(); ++k)
      sets.Join(static_cast<std::size_t>(F(f, 0)), static_cast<std::size_t>(F(f, k)));
  }
  for (int v = 0; v < n; ++v) count += sets.Find(static_cast<std::size_t>(v)) == static_cast<uint32_t>(v) ? 1 : 0;
}

Status CheckComponentIntersections(const SurfaceMesh& mesh) {
  SurfaceMesh copy = mesh;
  std::vector<SurfaceMesh> parts;
  PMP::split_connected_components(copy, parts);
  // The count of crossing pairs is not reported: the caller reads only the status.
  uint64_t crossing = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Each unordered pair is tested once, so the work grows with the square of the number of
    // parts: 4 parts take 6 tests, 100 take 4950.
    for (std::size_t j = i + 1; j < parts.size(); ++j) crossing += PMP::do_intersect(parts[i], parts[j]) ? 1 : 0;
  }
  static_cast<void>(crossing);
  return kOk;
}

int combine_file_debug(const std::string& inputPath, const std::string& outputPath) {
  // Without the debug flag even a model of one component is united and written.
  return CombineFile(inputPath, outputPath, false);
}

int combine_shells_debug(const std::string& inputPath) {
  const std::filesystem::path in(inputPath);
  // Only the stem of the input path is kept, so "a/b/part.stl" is written as "part_combined.stl"
  // in the working directory, not beside the input.
  return CombineFile(inputPath, in.stem().string() + "_combined.stl", true);
}

Status combine_one_mesh(SurfaceMesh& mesh) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  if (mesh_to_VF(mesh, V, F) != 0) return model_ops::kFailed;
  Eigen::MatrixXd VC;
  Eigen::MatrixXi FC;
  if (!SelfUnion(V, F, VC, FC)) return model_ops::kFailed;
  // The result is collected in a separate mesh and moved over at the very end, so every failure
  // leaves the caller's mesh as it was.
  SurfaceMesh united;
  if (CheckMeshOrientation(VC, FC, united) != kOk) return kFailed;
  mesh = std::move(united);
  return kOk;
}

// ---- Hole filling with refinement and fairing ----

FairingError FillHolesLimited(SurfaceMesh& mesh, int32_t& count, double maxHoleDiameter, double maxHoleEdges) {
  int edges = 0;
  // Written as a negation so that a NaN diameter is refused. On refusal neither the mesh nor the
  // count has been touched.
  if (!(maxHoleDiameter > 0) || !EdgeLimit(maxHoleEdges, edges)) {
    return FairingError::kBadLimits;
  }
  // Runs without the time limit that the file form below passes.
  FillWithinLimits(mesh, count, maxHoleDiameter, edges, false);
  return FairingError::kOk;
}

// The file drivers' last step: nothing to write when no hole was filled,
// else the filled mesh whole or not at all.
static FairingError WriteFilledMesh(const std::string& outputPath, const SurfaceMesh& mesh, int32_t count) {
  if (count == 0) {
    return FairingError::kOk;
  }
  if (!WriteMeshAtomically(outputPath, mesh)) {
    return FairingError::kWriteFailed;
  }
  return FairingError::kOk;
}

FairingError FillHoleWithFairing(const std::string& inputPath, const std::string& outputPath, int32_t& count,
                                 double maxHoleDiameter, double maxHoleEdges) {
  count = 0;
  SurfaceMesh mesh;
  // The file is read before the limits are checked, so an unreadable file with bad limits reports
  // kUnreadable.
  if (!ReadMeshFile(inputPath, mesh)) return FairingError::kUnreadable;
  int edges = 0;
  if (!(maxHoleDiameter > 0) || !EdgeLimit(maxHoleEdges, edges)) {
    return FairingError::kBadLimits;
  }
  FillWithinLimits(mesh, count, maxHoleDiameter, edges, true);
  return WriteFilledMesh(outputPath, mesh, count);
}

// Unlike FillHoleWithFairing it sets no diameter, edge or time limit, so a long boundary can take
// a long time.
FairingError FillAllHolesWithFairing(const std::string& inputPath, const std::string& outputPath, int32_t& count) {
  count = 0;
  SurfaceMesh mesh;
  if (!ReadMeshFile(inputPath, mesh)) return FairingError::kUnreadable;
  // The halfedges that exist now, in index order; a filled hole's halfedges
  // are no longer border when the walk reaches them.
  const std::size_t halfedges = mesh.number_of_halfedges();
  for (std::size_t i = 0; i < halfedges; ++i) {
    const Halfedge h(static_cast<SurfaceMesh::size_type>(i));
    if (mesh.is_removed(h) || !mesh.is_border(h)) continue;
    std::vector<Face> faces;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    PMP::triangulate_refine_and_fair_hole(mesh, h, std::back_inserter(faces), std::back_inserter(vertices),
                                          CGAL::parameters::use_delaunay_triangulation(true));
    ++count;
  }
  return WriteFilledMesh(outputPath, mesh, count);
}

bool WriteSubMeshes(const std::string& inputPath) {
  SurfaceMesh mesh;
  // The result is true on failure: when the input cannot be read or at least one part could not be
  // written.
  if (!ReadMeshFile(inputPath, mesh)) return true;
  std::vector<SurfaceMesh> parts;
  PMP::split_connected_components(mesh, parts);
  bool failed = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "./temp/subMesh%d.off", static_cast<int>(i));
    // A part that fails does not stop the others, so some files may exist even when failure is
    // reported.
    if (!WriteMeshAtomically(name, parts[i])) {
      failed = true;
    }
  }
  return failed;
}

}  // namespace model_ops
