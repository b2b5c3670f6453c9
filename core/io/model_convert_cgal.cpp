// ModelConvert on CGAL: polygon soups, surface meshes, scenes of surface
// meshes and model comparison. All CGAL code of ModelConvert lives in this
// translation unit.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/Euler_operations.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/parallel.h"
#include "core/io/matrix_mesh_ops.h"
#include "core/io/mesh_convert.h"
#include "core/io/model_convert.h"
#include "core/io/model_convert_internal.h"
#include "core/io/orient_polygon_soup.h"
#include "core/io/tool_log.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace ModelConvert {

using namespace internal;

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using VertexIndex = SurfaceMesh::Vertex_index;
using FaceIndex = SurfaceMesh::Face_index;

void ClearSurfaceMesh(SurfaceMesh& mesh) {
  mesh.clear();  // elements, and every property map beyond the built-in ones
}

// Logs nothing for a zero count, so callers may pass their count without testing it. A refused
// face never changes a return code; the log line is its trace.
void ReportRefused(size_t refused, const char* what) {
  if (refused == 0) return;
  Error("ModelConvert: " + std::to_string(refused) + " " + what +
        " could not be inserted into the surface mesh (repeated vertex or non-manifold configuration)");
}

// Works in place and leans on its order: merging equal points first gives equal corners equal
// indices, so the index tests below also find triangles that are degenerate by position. The
// closing duplicate test relies on the same shared indices. Points left without a polygon are not
// removed here.
void RepairSoup(std::vector<Point>& points, std::vector<std::vector<int>>& polygons) {
  PMP::merge_duplicate_points_in_polygon_soup(points, polygons);
  for (auto& polygon : polygons) {
    if (polygon.size() >= 3 && (polygon[0] == polygon[1] || polygon[1] == polygon[2] || polygon[0] == polygon[2])) {
      // Shrinking to one index marks the polygon for the erase below. A triangle (4, 4, 7) becomes
      // (4) and goes, while (4, 5, 7) stays. Marking first lets one pass remove them all instead
      // of shifting the vector for each.
      polygon.resize(1);
    }
  }
  polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                [](const std::vector<int>& p) { return p.size() < 3; }),
                 polygons.end());
  // With the default parameters one polygon of each duplicate set stays, and orientation is
  // disregarded: (1, 2, 3) and (3, 2, 1) count as the same face.
  PMP::merge_duplicate_polygons_in_polygon_soup(points, polygons);
}

// Steps 1 to 4 of the soup readers: extension, decoding, face order, soup.
int DecodeToSoup(const std::string& path, std::vector<Point>& points, std::vector<std::vector<int>>& polygons,
                 std::string& extras, bool center, bool recover_face_order) {
  DracoMeshPtr mesh;
  draco_sl::FaceIndexList list;
  // Any non-zero code ends the read before points and polygons are touched.
  if (const int code = DecodeModelFile(path, extras, mesh, &list)) return code;
  // Has to follow the decoding, which fills both extras and list, the two sources the order is
  // taken from.
  const std::vector<int> order = FaceOrderFromExtras(extras, list, recover_face_order);
  return DracoMeshToPolygonSoup(mesh, points, polygons, center, order);
}

}  // namespace

// Makes one soup point per codec point, not per stored position value, so points that share a
// position stay separate until RepairSoup merges them. A mesh that fails the first test leaves the
// outputs untouched; a bad coordinate found later leaves them resized and partly filled.
int DracoMeshToPolygonSoup(const DracoMeshPtr& mesh, std::vector<Point>& points,
                           std::vector<std::vector<int>>& polygons, bool center, const std::vector<int>& face_order) {
  const uint32_t m = mesh ? mesh->num_faces() : 0;
  const uint32_t n = mesh ? mesh->num_points() : 0;
  const draco_sl::PointAttribute* att = mesh ? PositionAttribute(*mesh) : nullptr;
  if (m < 1 || n < 1 || att == nullptr) {
    Error("ModelConvert: empty model");
    return core::kBadModel;
  }
  points.assign(n, Point(0, 0, 0));
  polygons.assign(m, std::vector<int>(3, 0));
  float c[3] = {0.f, 0.f, 0.f};
  if (center) {
    const auto box = mesh->ComputeBoundingBox();
    // The box centre is computed in float, like the stored positions. An x range of 2 to 6 gives
    // c[0] = 4, and the points then run from -2 to 2. Without centring c stays zero and the
    // subtraction changes nothing.
    for (int k = 0; k < 3; ++k) c[k] = (box.GetMinPoint()[k] + box.GetMaxPoint()[k]) * 0.5f;
  }
  for (uint32_t i = 0; i < n; ++i) {
    float p[3];
    if (!ReadPosition(*att, draco_sl::PointIndex(i), p)) {
      Error("ModelConvert: bad model");
      return core::kBadModel;
    }
    // NaN compares unequal even to itself, so such a point could not be merged or ordered sensibly
    // by the later soup steps; the whole model is refused instead.
    if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) {
      Error("ModelConvert: found NAN coordinate");
      return core::kBadModel;
    }
    // The subtraction is done in float and the result is then widened to the kernel's double.
    points[i] = Point(static_cast<double>(p[0] - c[0]), static_cast<double>(p[1] - c[1]),
                      static_cast<double>(p[2] - c[2]));
  }
  const bool recover = RecoverFaceOrder(face_order, m);
  for (uint32_t i = 0; i < m; ++i) {
    // Polygon i takes decoded face face_order[i]. With the order {2, 0, 1}, polygon 0 is decoded
    // face 2, polygon 1 is face 0 and polygon 2 is face 1. When the order is not used, the decoded
    // sequence stands.
    const auto& face = mesh->face(draco_sl::FaceIndex(recover ? static_cast<uint32_t>(face_order[i]) : i));
    for (int k = 0; k < 3; ++k) polygons[i][k] = static_cast<int>(face[k].value());
  }
  return 0;
}

int ReadPolygonSoup(const std::string& path, std::vector<Point>& points, std::vector<std::vector<int>>& polygons,
                    std::string& extras, bool repair, bool center, bool recover_face_order) {
  core_io::EnsureToolLogger();
  const int code = DecodeToSoup(path, points, polygons, extras, center, recover_face_order);
  if (code != 0) return code;
  // Without repair, equal points and degenerate triangles reach the caller as decoded, and polygon
  // i still matches the i-th face of the chosen order. Repair can remove polygons, which shifts
  // the later ones.
  if (repair) RepairSoup(points, polygons);
  return 0;
}

int ReadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, std::string& extras, bool center,
                    bool recover_face_order) {
  core_io::EnsureToolLogger();
  std::vector<Point> points;
  std::vector<std::vector<int>> polygons;
  const int code = DecodeToSoup(path, points, polygons, extras, center, recover_face_order);
  if (code != 0) return code;
  Info("ModelConvert: start repair mesh");
  // Cleared after the decoding has succeeded, so a failed read leaves the caller's mesh as it was.
  ClearSurfaceMesh(mesh);
  RepairSoup(points, polygons);
  // The orientation step needs the merged indices from RepairSoup, because neighbouring triangles
  // are recognised by the point indices they share. It must also precede the mesh building: in a
  // half-edge mesh two faces on one edge have to run along it in opposite directions.
  core_io::OrientPolygonSoup(points, polygons);
  core_io::SoupToMesh(points, polygons, mesh);
  return 0;
}

int CheckModel(const VertexMatrix& V, const FaceMatrix& F, SurfaceMesh& mesh) {
  core_io::EnsureToolLogger();
  // Comes before the empty test, so a model without faces also leaves an empty mesh behind, not
  // the previous content.
  ClearSurfaceMesh(mesh);
  if (F.rows() == 0) {
    Error("ModelConvert: empty model");
    return core::kBadModel;
  }
  // The edges of a closed mesh and a small border, so that the half-edge
  // arrays neither grow by doubling nor hold more than the mesh needs.
  const auto faces = static_cast<SurfaceMesh::size_type>(F.rows());
  // A closed triangle mesh has 3/2 edges per face. For 1600 faces this reserves 1600 + 800 + 100 +
  // 8 = 2508 edges, of which a closed mesh uses 2400 and a border may take the rest.
  mesh.reserve(static_cast<SurfaceMesh::size_type>(V.rows()), faces + faces / 2 + faces / 16 + 8, faces);
  size_t refused = 0;
  if (AddVFToSurfaceMesh(V, F, mesh, refused) != 0) {
    // Reported on the failure path too, so that triangles refused before the bad one still appear
    // in the log.
    ReportRefused(refused, "faces");
    Error("ModelConvert: bad model");
    return core::kBadModel;
  }
  ReportRefused(refused, "faces");
  return 0;
}

// Expects a triangle mesh: three corners are read from each face, whatever its real degree.
int SurfaceMeshToVF(const SurfaceMesh& mesh, VertexMatrix& V, FaceMatrix& F) {
  core_io::EnsureToolLogger();
  if (mesh.num_faces() == 0) {
    Error("ModelConvert: empty model");
    return core::kBadModel;
  }
  // Row i of V is vertex slot i, so the rows of F are the mesh's own vertex
  // indices; a removed slot keeps the point it last held.
  V.resize(static_cast<Eigen::Index>(mesh.num_vertices()), 3);
  for (SurfaceMesh::size_type i = 0; i < mesh.num_vertices(); ++i) {
    const Point& p = mesh.point(VertexIndex(i));
    V(static_cast<Eigen::Index>(i), 0) = p.x();
    V(static_cast<Eigen::Index>(i), 1) = p.y();
    V(static_cast<Eigen::Index>(i), 2) = p.z();
  }
  // num_faces() counts slots, removed ones included, while number_of_faces() counts live faces. F
  // is sized by the latter because the loop below visits live faces alone.
  F.resize(static_cast<Eigen::Index>(mesh.number_of_faces()), 3);
  Eigen::Index f = 0;
  // The row number runs apart from the face index. With five slots and face 2 removed, F gets four
  // rows and face 3 lands in row 2.
  for (FaceIndex face : mesh.faces()) {
    auto h = mesh.halfedge(face);
    for (int k = 0; k < 3; ++k) {
      // Walking next() from the face's half-edge keeps the winding, but column 0 is the target of
      // that half-edge, which need not be the corner the face was first added with.
      F(f, k) = static_cast<int>(mesh.target(h).idx());
      h = mesh.next(h);
    }
    ++f;
  }
  return 0;
}

void SurfaceMeshToDracoMesh(const SurfaceMesh& mesh, DracoMeshPtr& out, bool /*reserved_flag*/, bool keep_vertices) {
  // Positions by vertex index (removed vertices too: no corner names them) and
  // the corners of the faces in iteration order, so that the builder merges
  // equal positions among the vertices rather than among the corners; the mesh
  // is the one a face-by-face fill builds. With keep_vertices no two vertices
  // are merged: each keeps its own entry.
  const size_t vertexSlots = mesh.num_vertices();
  const size_t faceCount = mesh.number_of_faces();
  std::vector<float> xyz(3 * vertexSlots);
  // Each vertex writes its own three entries of xyz, so the chunks need no locking. Coordinates
  // are narrowed to float here, so two vertices that differ in double may become equal and then be
  // merged by the builder.
  core::ParallelFor(vertexSlots, 8192, [&](size_t begin, size_t end) {
    for (size_t v = begin; v < end; ++v) {
      const Point& p = mesh.point(VertexIndex(static_cast<SurfaceMesh::size_type>(v)));
      xyz[3 * v] = static_cast<float>(p.x());
      xyz[3 * v + 1] = static_cast<float>(p.y());
      xyz[3 * v + 2] = static_cast<float>(p.z());
    }
  });
  std::vector<int32_t> corners(3 * faceCount);
  // Writes the three corners of one face to entries 3 * slot to 3 * slot + 2. Distinct slots never
  // overlap, which lets the parallel branch below call it from several threads.
  auto fillFace = [&](FaceIndex face, size_t slot) {
    auto h = mesh.halfedge(face);
    for (int k = 0; k < 3; ++k) {
      corners[3 * slot + k] = static_cast<int32_t>(mesh.target(h).idx());
      h = mesh.next(h);
    }
  };
  if (mesh.num_faces() == faceCount) {
    // No removed faces: the f-th face is face f.
    core::ParallelFor(faceCount, 8192, [&](size_t begin, size_t end) {
      for (size_t f = begin; f < end; ++f) fillFace(FaceIndex(static_cast<SurfaceMesh::size_type>(f)), f);
    });
  } else {
    // With removed faces the index no longer equals the position among live faces, so the position
    // is counted in one sequential pass.
    size_t f = 0;
    for (FaceIndex face : mesh.faces()) fillFace(face, f++);
  }
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(faceCount));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  // The last argument switches the merging of equal positions, hence the negation of
  // keep_vertices.
  builder.SetAttributeValuesForAllFaces(att, xyz.data(), vertexSlots, corners.data(), !keep_vertices);
  // The result can be null; WriteSurfaceMeshIf and WriteScene both test for that before they use
  // it.
  out = builder.Finalize();
}

// Makes one vertex per stored position value, unlike the soup path with its one per point, so
// points that share a value share a vertex. Equal values stored twice are not merged, and values
// no face uses still become vertices.
int DracoMeshToSurfaceMesh(const DracoMeshPtr& mesh, SurfaceMesh& out, bool center) {
  ClearSurfaceMesh(out);
  const draco_sl::PointAttribute* att = mesh ? PositionAttribute(*mesh) : nullptr;
  if (att == nullptr) {
    Error("ModelConvert: bad model");
    return core::kError;
  }
  float c[3] = {0.f, 0.f, 0.f};
  if (center) {
    const auto box = mesh->ComputeBoundingBox();
    for (int k = 0; k < 3; ++k) c[k] = (box.GetMinPoint()[k] + box.GetMaxPoint()[k]) * 0.5f;
  }
  const uint32_t values = static_cast<uint32_t>(att->size());
  for (uint32_t v = 0; v < values; ++v) {
    float p[3] = {0.f, 0.f, 0.f};
    att->ConvertValue<float, 3>(draco_sl::AttributeValueIndex(v), p);
    // The mesh was cleared above, so the v-th call yields vertex index v. The face loop depends on
    // this when it turns a value index straight into a VertexIndex.
    out.add_vertex(Point(static_cast<double>(p[0] - c[0]), static_cast<double>(p[1] - c[1]),
                         static_cast<double>(p[2] - c[2])));
  }
  size_t refused = 0;
  for (uint32_t f = 0; f < mesh->num_faces(); ++f) {
    const auto& face = mesh->face(draco_sl::FaceIndex(f));
    std::vector<VertexIndex> corners(3);
    for (int k = 0; k < 3; ++k) {
      const uint32_t value = att->mapped_index(face[k]).value();
      // Checked before the index is used as a vertex. On this failure the mesh keeps the vertices
      // and the faces added so far.
      if (value >= values) {
        Error("ModelConvert: bad model");
        return core::kError;
      }
      corners[k] = VertexIndex(value);
    }
    // Euler::add_face returns the null face when the triangle would break the manifold structure.
    // The triangle is skipped and counted, and its vertices stay in the mesh.
    if (CGAL::Euler::add_face(corners, out) == SurfaceMesh::null_face()) ++refused;
  }
  ReportRefused(refused, "faces");
  return 0;
}

int WriteSurfaceMeshIf(const std::string& path, const SurfaceMesh& mesh, SurfaceMesh* release,
                       const std::string& extras, bool reserved_flag, int compression_level, int position_bits,
                       bool add_face_index, const std::function<bool()>& keep, bool& kept, bool keep_vertices) {
  // Set before any test, so after an error return kept is still true. A caller reads a refusal by
  // `keep` from the return code 0 together with kept == false.
  kept = true;
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(OutputExtensions, ext)) {
    Error("ModelConvert: unsupport output file type " + ext);
    return core::kInvalidParameter;
  }
  DracoMeshPtr draco;
  SurfaceMeshToDracoMesh(mesh, draco, reserved_flag, keep_vertices);
  // Must come after the conversion, since release may be the very object that mesh refers to; mesh
  // is not read below this line. An unsupported extension returns earlier and leaves the mesh
  // intact, whereas a failed conversion or write finds it already emptied.
  if (release != nullptr) *release = SurfaceMesh();
  if (!draco) {
    Error("ModelConvert: bad model");
    return core::kBadModel;
  }
  return WriteDracoMesh(path, ext, draco, extras, compression_level, position_bits, add_face_index,
                        SaveFailureMessage(ext), keep, &kept);
}

int WriteSurfaceMesh(const std::string& path, const SurfaceMesh& mesh, const std::string& extras,
                     bool reserved_flag, int compression_level, int position_bits, bool add_face_index,
                     bool keep_vertices) {
  bool kept = true;
  // The empty function stands for "no check", and the local kept is dropped because nothing can
  // refuse the write.
  return WriteSurfaceMeshIf(path, mesh, nullptr, extras, reserved_flag, compression_level, position_bits,
                            add_face_index, {}, kept, keep_vertices);
}

int WriteSurfaceMesh(const std::string& path, SurfaceMesh&& mesh, const std::string& extras, bool reserved_flag,
                     int compression_level, int position_bits, bool add_face_index, bool keep_vertices) {
  bool kept = true;
  // The mesh is passed twice, once to be read and once as the object to empty. The move itself
  // takes place inside WriteSurfaceMeshIf, after the codec's copy is made.
  return WriteSurfaceMeshIf(path, mesh, &mesh, extras, reserved_flag, compression_level, position_bits,
                            add_face_index, {}, kept, keep_vertices);
}

int ReadSceneMeshList(const std::string& path, std::vector<SurfaceMesh>& meshes, std::string& extras,
                      bool check_models, bool center) {
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(SceneExtensions, ext)) {
    Error("ModelConvert: unsupport input file type" + ext);
    return core::kInvalidParameter;
  }
  // An unsupported extension leaves the caller's list alone. From here on the old content is gone,
  // and when a later mesh fails, the list holds those converted before it.
  meshes.clear();
  std::vector<DracoMeshPtr> copies;
  if (const int code = DecodeSceneMeshes(path, extras, copies)) return code;
  for (const DracoMeshPtr& copy : copies) {
    SurfaceMesh work;
    // The checked path merges equal vertex rows before inserting the faces, so triangles that met
    // only by position become connected. A scene mesh without faces fails CheckModel and ends the
    // whole read. The direct path keeps the stored values apart as they are.
    if (check_models) {
      VertexMatrix V;
      FaceMatrix F;
      if (const int code = DracoMeshToVF(copy, V, F, std::vector<int>())) return code;
      core_io::MergeEqualRows(V, F);
      // Each mesh is centred on its own box, in both branches, so the placement of the meshes
      // relative to each other is not kept when center is set.
      if (center) core_io::CenterColumns(V);
      if (const int code = CheckModel(V, F, work)) return code;
    } else {
      if (const int code = DracoMeshToSurfaceMesh(copy, work, center)) return code;
    }
    meshes.push_back(std::move(work));
  }
  return 0;
}

int WriteScene(const std::string& path, const std::vector<SurfaceMesh>& meshes, const std::string& extras,
               bool reserved_flag, int compression_level, int position_bits) {
  core_io::EnsureToolLogger();
  const std::string ext = draco_sl::LowercaseFileExtension(path);
  if (!Accepted(SceneExtensions, ext)) {
    Error("ModelConvert: unsupport output file type " + ext);
    return core::kInvalidParameter;
  }
  // Each mesh is converted on its own; the list keeps their order.
  std::vector<DracoMeshPtr> converted(meshes.size());
  core::ParallelScope scope;
  core::ParallelForEach(meshes.size(), [&](std::size_t k) {
    // Task k writes entry k alone. Meshes without live faces keep a null entry, which the loop
    // below skips before it tests for null, so there a null means a failed conversion.
    if (meshes[k].number_of_faces() > 0) SurfaceMeshToDracoMesh(meshes[k], converted[k], reserved_flag);
  });
  std::vector<DracoMeshPtr> list;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    if (meshes[k].number_of_faces() == 0) continue;
    if (!converted[k]) {
      Error("ModelConvert: bad model");
      return core::kBadModel;
    }
    list.push_back(std::move(converted[k]));
  }
  return WriteDracoScene(path, ext, list, extras, compression_level, position_bits);
}

// Error codes and distances share the float result. Nothing is centred in either branch, so a
// plain translation between the two models counts as a difference.
float CompareModels(const std::string& first_path, const std::string& second_path, int compare_mode) {
  core_io::EnsureToolLogger();
  if (compare_mode < 2) {
    SurfaceMesh first, second;
    std::string extras;
    if (const int code = ReadSurfaceMesh(first_path, first, extras, false, true)) return static_cast<float>(code);
    extras.clear();
    if (const int code = ReadSurfaceMesh(second_path, second, extras, false, true)) return static_cast<float>(code);
    if (second.number_of_vertices() == 0) return 0.f;
    using Traits = CGAL::Search_traits_3<CGAL::Epick>;
    using Search = CGAL::Orthogonal_k_neighbor_search<Traits>;
    using Tree = Search::Tree;
    std::vector<Point> firstPoints;
    firstPoints.reserve(first.number_of_vertices());
    for (VertexIndex v : first.vertices()) firstPoints.push_back(first.point(v));
    if (firstPoints.empty()) return 0.f;
    // The tree holds the first model and is queried with the second, so the measure is one-sided:
    // a region of the first model with no counterpart in the second does not raise it.
    Tree tree(firstPoints.begin(), firstPoints.end());
    float sum = 0.f, largest = 0.f;
    for (VertexIndex v : second.vertices()) {
      Search search(tree, second.point(v), 1);
      // The search yields squared distances, hence the root. A neighbour is present for every
      // query because an empty first model has already returned.
      const float d = static_cast<float>(std::sqrt(search.begin()->second));
      sum += d;
      largest = std::max(largest, d);
    }
    return compare_mode == 0 ? sum / static_cast<float>(second.number_of_vertices()) : largest;
  }
  VertexMatrix V1, V2;
  FaceMatrix F1, F2;
  std::string extras;
  // Faces are compared row by row, so the recorded order is recovered, and merging is off because
  // it could drop faces and break the pairing.
  if (const int code = ReadModel(first_path, V1, F1, extras, false, false, true)) return static_cast<float>(code);
  extras.clear();
  if (const int code = ReadModel(second_path, V2, F2, extras, false, false, true)) return static_cast<float>(code);
  if (F1.rows() != F2.rows()) {
    Error("ModelConvert: face count didn't match");
    return static_cast<float>(core::kError);
  }
  if (F1.rows() == 0) return 0.f;
  float sum = 0.f, largest = 0.f;
  for (Eigen::Index f = 0; f < F1.rows(); ++f) {
    float shift[3] = {0.f, 0.f, 0.f};
    for (int axis = 0; axis < 3; ++axis) {
      // The sum of the corner differences over three is the difference of the centroids. If one
      // corner moves by 3 along x and the others stay, the shift is 1. The order of corners within
      // a face and the numbering of the vertices do not matter.
      for (int k = 0; k < 3; ++k) shift[axis] += static_cast<float>(V1(F1(f, k), axis) - V2(F2(f, k), axis));
      shift[axis] /= 3.f;
    }
    const float length = std::sqrt(shift[0] * shift[0] + shift[1] * shift[1] + shift[2] * shift[2]);
    sum += length;
    largest = std::max(largest, length);
  }
  return compare_mode == 2 ? sum / static_cast<float>(F1.rows()) : largest;
}

}  // namespace ModelConvert
