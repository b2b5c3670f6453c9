// Repair operations beside the repair tool's run: parameter helpers, mesh
// builders from soups, shell checks, union variants and hole filling with
// refinement and fairing. The run itself uses none of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/status.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// ---- Parameters ----

// Element 4i+j of a flat JSON array is row i, column j. Missing elements read
// as null; null and non-numbers throw the JSON library's type error 302
// ("type must be number, but is ..."); booleans count as 1 and 0.
Eigen::Matrix4f ReadMatrix4f(const nlohmann::json& array);

// The numbers of a blank-separated text, read like atof: an empty piece (a
// leading blank, two blanks in a row) is 0, a trailing blank adds nothing.
std::vector<double> ParseNumberList(const std::string& text);

// ---- Repaired model information ----

// GetRepairedModelInfo with the unrepaired mesh read from its file; -120
// also when that file cannot be read or holds no vertex.
Status GetRepairedModelInfo(const std::string& unrepairedPath, const std::string& outputPath,
                            const std::string& hullPath, const SurfaceMesh& repaired, nlohmann::json& attributes);

// ---- Shell orientation ----

// Shells 0..count-1 of the shell labels ("f:CC", as shellInfo leaves them):
// every closed shell (no halfedge of it without a face of the shell) that
// does not face outward is reversed; open shells are left alone.
void OrientClosedShellsOutward(SurfaceMesh& mesh, uint64_t count);

// ---- Soup builders ----

// The mesh rounded to single precision and rebuilt through an oriented soup
// with duplicate points and polygons merged.
void RoundedSoupRebuild(SurfaceMesh& mesh);
// Duplicate points and polygons merged, the soup oriented, the mesh built.
void RepairSoupToMesh(std::vector<ModelConvert::Point>& points, std::vector<std::vector<std::size_t>>& polygons,
                      SurfaceMesh& mesh);
// Three doubles per point, three indices per triangle; duplicate triangles
// merged (points are not), oriented, built. An index beyond the points, or
// lists that are not whole triples, leave the mesh empty.
void IndexedTrianglesToMesh(const std::vector<double>& coordinates, const std::vector<uint32_t>& indices,
                            SurfaceMesh& mesh);

// ---- Intersection checks ----

// Pairs of faces that intersect (CGAL's self-intersection test); a pair of a
// face with itself (degenerate) is logged and not counted.
uint64_t CountSelfIntersections(const SurfaceMesh& mesh);
// Faces in an intersecting pair among the cap (an angle above 100 degrees)
// and needle (longest / shortest edge above 16) triangles and the faces of
// their 20 nearest face centres, by the exact triangle test.
uint64_t CountNearFaceIntersections(const SurfaceMesh& mesh);

// ---- Borders and holes ----

uint64_t CountBorderHalfedges(const SurfaceMesh& mesh);
// Halfedge pairs that stitching would join (on a copy).
uint64_t CountStitchedBorders(SurfaceMesh mesh);
// Holes that CGAL's hole triangulation fills (on a copy).
uint64_t CountTriangulatedHoles(SurfaceMesh mesh);
// Reads off, obj, ply, stl and ts files as a soup, repairs, orients and
// builds the mesh; the number of polygons reversed. glb, gltf and slm files
// are not read (0); a file that cannot be read or holds no point logs and
// gives 0.
int32_t LoadSurfaceMeshBySoupReader(const std::string& path, SurfaceMesh& mesh);

// ---- Union variants ----

// The mesh of V, F face by face: kFailed ("empty model.") without faces,
// kFailed ("bad model.") at a vertex index outside V; faces the mesh refuses
// are logged ("orientation error.") and skipped; coincident border edges are
// stitched.
Status CheckMeshOrientation(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, SurfaceMesh& mesh);
// The faces of F without those of doubled area at most 1e-6 that have two
// equal corners.
Eigen::MatrixXi RemoveDegenerateFacesAfterDecimation(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
// Keeps the faces of doubled area above 1e-16.
void RemoveZeroAreaFaces(const Eigen::MatrixXd& V, Eigen::MatrixXi& F);
// Components of F joined through shared vertices, over the vertex rows 0 to
// the largest index of F (a row no face uses is a component of its own).
void CountVertexComponents(const Eigen::MatrixXi& F, int& count);
// Splits the mesh into components and tests them pairwise; logs the number
// of components and of intersecting pairs. Always kOk.
Status CheckComponentIntersections(const SurfaceMesh& mesh);

// The self union of a whole mesh file (vertices within 1e-8 merged, unused
// ones dropped), written as binary STL; the component counts before and
// after are logged. 1 when the file cannot be read, the union fails or the
// output cannot be written; 0 otherwise.
int combine_file_debug(const std::string& inputPath, const std::string& outputPath);
// As combine_file_debug, except that a single component (after welding) is
// left alone ("No need to combine shells"), the result's edge manifoldness is logged and the
// output is the input's stem + "_combined.stl" in the working directory.
int combine_shells_debug(const std::string& inputPath);
// The self union of the mesh rebuilt in place face by face
// (CheckMeshOrientation); kFailed with the mesh unchanged when it fails.
Status combine_one_mesh(SurfaceMesh& mesh);

// ---- Hole filling with refinement and fairing ----

enum class FairingError : int {
  kOk = 0,
  kUnreadable,   // the input file could not be read as a mesh
  kWriteFailed,  // the output could not be written
  kBadLimits,    // a hole limit not above 0
};

// Holes within the limits (HoleWithinLimits) are triangulated, refined and
// faired; `count` holes were tried. kBadLimits for a limit not above 0.
FairingError FillHolesLimited(SurfaceMesh& mesh, int32_t& count, double maxHoleDiameter, double maxHoleEdges);
// FillHolesLimited on a file, each hole under a 10 s limit; no output without
// a filled hole.
FairingError FillHoleWithFairing(const std::string& inputPath, const std::string& outputPath, int32_t& count,
                                 double maxHoleDiameter, double maxHoleEdges);
// Every hole of the file triangulated, refined and faired.
FairingError FillAllHolesWithFairing(const std::string& inputPath, const std::string& outputPath, int32_t& count);
// Every connected component of the file as OFF ("./temp/subMesh<i>.off");
// true when the file cannot be read or a component cannot be written.
bool WriteSubMeshes(const std::string& inputPath);

}  // namespace model_ops
