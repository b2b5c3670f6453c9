#pragma once
// ModelConvert: the layer through which the tools read part meshes from files
// of every supported format (through meshcodec) and write meshes back: vertex
// and face matrices, polygon soups, CGAL surface meshes and scenes, the face
// order of "slm" files, whole-file conversions and model comparison.
//
// Return codes are core::Status values as int: kOk; the codec's own codes
// (kError to kUnsupportedFeature); kIoError also for a failed OBJ, PLY or STL
// write; kInvalidParameter for an extension (or a parameter) that the
// operation refuses; kBadModel for an unusable model. Messages go to the tool log, prefixed
// "ModelConvert: ". No state is kept between calls; every operation may run
// on several threads at once.

#include <Eigen/Core>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/base/status.h"
#include "libs/meshcodec/codec_types.h"

namespace CGAL {
class Epick;
template <class R>
class Point_3;
template <typename P>
class Surface_mesh;
}  // namespace CGAL

namespace core {
class Mesh;
}  // namespace core

namespace ModelConvert {

// One row x, y, z per vertex / one row of three 0-based vertex rows per triangle.
using VertexMatrix = Eigen::Matrix<double, -1, -1, 0, -1, -1>;
using FaceMatrix = Eigen::Matrix<int, -1, -1, 0, -1, -1>;
using Point = CGAL::Point_3<CGAL::Epick>;
// Include "core/io/surface_mesh.h" to use it.
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using DracoMeshPtr = std::unique_ptr<draco_sl::Mesh>;

// Lower-case extensions without the dot.
extern const std::vector<std::string> InputExtensions;   // stl obj ply glb gltf slm step stp iges igs fbx
extern const std::vector<std::string> OutputExtensions;  // stl obj ply glb gltf slm
extern const std::vector<std::string> SceneExtensions;   // glb gltf slm

// ---- Matrix pairs ----

// Reads any input format. extras receives the glTF "extras" text of glb, gltf
// and "slm" files. Vertices no face uses are dropped. merge_duplicates merges
// equal vertex rows (rows then sorted by x, y, z), keeps one face per vertex
// triple and drops degenerate faces. center moves the box centre to the
// origin. recover_face_order puts the faces back into the order recorded under
// "face_index" (used only when that list is a permutation of the faces).
int ReadModel(const std::string& path, VertexMatrix& V, FaceMatrix& F, std::string& extras,
              bool merge_duplicates, bool center, bool recover_face_order);
// ReadModel in two steps, so that one read can serve several callers:
// DecodeModel reads the file (faces in recovered order, every vertex kept);
// FinishModel then gives exactly what ReadModel would have given.
struct DecodedModel {
  VertexMatrix V;
  FaceMatrix F;
  std::string extras;
  int code = 0;  // ReadModel's code when decoding failed
};
int DecodeModel(const std::string& path, DecodedModel& out, bool recover_face_order);
int FinishModel(const DecodedModel& in, VertexMatrix& V, FaceMatrix& F, std::string& extras, bool merge_duplicates,
                bool center);
// Every mesh of a glb, gltf or "slm" scene, each in its own coordinates.
int ReadSceneModels(const std::string& path, std::vector<VertexMatrix>& Vs, std::vector<FaceMatrix>& Fs,
                    std::string& extras, bool merge_duplicates, bool center);
// Writes by extension; extras, compression_level (0..10), position_bits
// (0..30) and add_face_index matter for glb, gltf and "slm" only. The file is
// replaced only once it has been written completely. kBadModel when a face
// names a vertex row that does not exist.
int WriteModel(const std::string& path, const VertexMatrix& V, const FaceMatrix& F, const std::string& extras,
               bool reserved_flag, int compression_level, int position_bits, bool add_face_index);
// WriteModel for a writer whose last check of the rows can run beside their
// encode: `keep` is called once the codec has its own copy of V and F (so it
// may change them), at the same time as the encode, and the file is written
// only when it answers true (`kept`); otherwise nothing is written and 0 is
// returned.
int WriteModelIf(const std::string& path, const VertexMatrix& V, const FaceMatrix& F, const std::string& extras,
                 bool reserved_flag, int compression_level, int position_bits, bool add_face_index,
                 const std::function<bool()>& keep, bool& kept);
// WriteModel on the mesh's vertices times `scale` and its triangles, without
// the copy into matrices.
int WriteModel(const std::string& path, const core::Mesh& mesh, double scale, const std::string& extras,
               int compression_level, int position_bits, bool add_face_index);
// All pairs as one scene; entries whose V has no rows are skipped.
int WriteSceneModels(const std::string& path, const std::vector<VertexMatrix>& Vs,
                     const std::vector<FaceMatrix>& Fs, const std::string& extras, bool reserved_flag,
                     int compression_level, int position_bits);

// ---- Polygon soups and surface meshes ----

int ReadPolygonSoup(const std::string& path, std::vector<Point>& points, std::vector<std::vector<int>>& polygons,
                    std::string& extras, bool repair, bool center, bool recover_face_order);
// Through a repaired and oriented polygon soup.
int ReadSurfaceMesh(const std::string& path, SurfaceMesh& mesh, std::string& extras, bool center,
                    bool recover_face_order);
// Matrix pair to surface mesh: vertex i is row i. kBadModel without faces or
// when a face names a missing vertex; triangles that the mesh cannot take (repeated
// vertex, non-manifold) are left out and reported in the tool log.
int CheckModel(const VertexMatrix& V, const FaceMatrix& F, SurfaceMesh& mesh);
// Surface mesh to matrix pair: one row of V per vertex slot (removed slots
// included, so F holds the mesh's own vertex indices), the live faces in slot
// order. kBadModel when the mesh has no face slots.
int SurfaceMeshToVF(const SurfaceMesh& mesh, VertexMatrix& V, FaceMatrix& F);
// keep_vertices: every vertex of the mesh is a vertex of the file, also where
// two lie at one point (the codec otherwise takes equal points as one).
int WriteSurfaceMesh(const std::string& path, const SurfaceMesh& mesh, const std::string& extras,
                     bool reserved_flag, int compression_level, int position_bits, bool add_face_index,
                     bool keep_vertices = false);
// The same for a caller done with the mesh: it is let go (left empty) once
// the codec's copy is made, so that the encode's peak does not hold both.
int WriteSurfaceMesh(const std::string& path, SurfaceMesh&& mesh, const std::string& extras, bool reserved_flag,
                     int compression_level, int position_bits, bool add_face_index, bool keep_vertices = false);
// The same with a last check beside the encode, as WriteModelIf; `release`
// (may be null) is the mesh itself, let go once the codec's copy is made.
int WriteSurfaceMeshIf(const std::string& path, const SurfaceMesh& mesh, SurfaceMesh* release,
                       const std::string& extras, bool reserved_flag, int compression_level, int position_bits,
                       bool add_face_index, const std::function<bool()>& keep, bool& kept,
                       bool keep_vertices = false);
// One surface mesh per mesh of a glb, gltf or "slm" scene.
int ReadSceneMeshList(const std::string& path, std::vector<SurfaceMesh>& meshes, std::string& extras,
                      bool check_models, bool center);
// The meshes with faces as one scene under one root node.
int WriteScene(const std::string& path, const std::vector<SurfaceMesh>& meshes, const std::string& extras,
               bool reserved_flag, int compression_level, int position_bits);
// Modes below 2: vertex-to-nearest-vertex distance of the second model to the
// first (0 mean, otherwise maximum); 2: mean face-centroid shift; 3 and
// above: maximum shift (core::kError when the face counts differ). Codes as floats.
float CompareModels(const std::string& first_path, const std::string& second_path, int compare_mode);

// ---- Conversion steps ----

int DracoMeshToVF(const DracoMeshPtr& mesh, VertexMatrix& V, FaceMatrix& F, const std::vector<int>& face_order);
void VFToDracoMesh(const VertexMatrix& V, const FaceMatrix& F, DracoMeshPtr& out);
int DracoMeshToPolygonSoup(const DracoMeshPtr& mesh, std::vector<Point>& points,
                           std::vector<std::vector<int>>& polygons, bool center, const std::vector<int>& face_order);
void SurfaceMeshToDracoMesh(const SurfaceMesh& mesh, DracoMeshPtr& out, bool reserved_flag = true,
                            bool keep_vertices = false);
// -1 when the decoded mesh has no usable position attribute or a face names a
// missing point; refused triangles are reported in the tool log.
int DracoMeshToSurfaceMesh(const DracoMeshPtr& mesh, SurfaceMesh& out, bool center);
void AssembleScene(std::vector<DracoMeshPtr>& meshes, draco_sl::Scene& scene, int compression_level,
                   int position_bits);

// ---- Whole-file conversions ----

// Any input file to glb, gltf or "slm" (empty output_path: the input stem plus
// ".glb"); optionally an STL copy "<output stem>_convert.stl" (never for an
// STL input). user_data, when not empty, replaces the input's extras.
int ModelToGlb(const std::string& input_path, const std::string& output_path, const std::string& user_data,
               SurfaceMesh& mesh, bool merge_duplicates, bool center, bool keep_face_order, int compression_level,
               int output_stl, int position_bits);
// The same on `input_path` already decoded (DecodeModel with the same
// keep_face_order); the result is that of the overload above.
int ModelToGlb(const DecodedModel& decoded, const std::string& input_path, const std::string& output_path,
               const std::string& user_data, bool merge_duplicates, bool center, bool keep_face_order,
               int compression_level, int output_stl, int position_bits);
// A glb, gltf or "slm" file to STL (empty output_path: "<input stem>_recover.stl").
int GlbToStl(const std::string& input_path, const std::string& output_path, bool center, bool keep_face_order);

// The usage texts of the two conversions (standard output without an argument).
void PrintModelToGlbUsage(std::ostream& out);
void PrintGlbToStlUsage(std::ostream& out);

}  // namespace ModelConvert
