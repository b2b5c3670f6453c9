// The shell report: compact JSON text with "holes", "intersectShells",
// "invertNormals", "noiseShells", "selfIntersectShells", "shells" and
// "smallShells" (in that order); "{}" when the mesh cannot be analysed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/status.h"

namespace model_ops {

inline constexpr const char* kEmptyShellReport = "{}";

// Report of `mesh` (stitched in place and labelled by the analysis). The
// "invertNormals" are the faces whose orientation is wrong: those the reader
// turned (`reorientCount`, or per face `readerReversed` when given) and those
// of shells that face the wrong way for their nesting (an inside-out body, a
// cavity facing out); a face the reader turned inside a shell that must turn
// as a whole counts once or not at all, as the two turns add up. "{}" without
// faces or for a face that is not a triangle.
// `repeatedFaces` (per face, when given): faces the file held more than
// once; they lie on one another, so their shell crosses itself and is
// counted in "intersectShells" (and in "selfIntersectShells" when the
// configuration checks shells against themselves).
std::string ShellInfoToJson(SurfaceMesh& mesh, int32_t reorientCount, const ShellParseConfig& config,
                            const std::vector<char>* readerReversed = nullptr,
                            const std::vector<char>* repeatedFaces = nullptr);

// Defects of the file's own triangles that the reading cleans away before
// the mesh exists, so that the analysis of the mesh alone cannot see them.
struct FileDefects {
  uint64_t duplicateFaces = 0;    // triangles repeating another one, in either winding
  uint64_t zeroAreaFaces = 0;     // triangles with a repeated corner or three corners on a line
  uint64_t nonManifoldEdges = 0;  // edges with more than two triangles (equal points merged)
};

// Reads the file with LoadSurfaceMesh and reports it; "{}" when it cannot be read.
std::string LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config);
// The same with the reader's code: kOk and the report, or the code of
// ReadSurfaceMeshCounted (the report "{}").
Status LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config, std::string& report,
                              FileDefects* defects = nullptr);

// The report LoadMeshAndParseShells gives for a file written with faces F
// over rows whose positions the file gives back as Q (PositionsAsWritten),
// made from Q and F without reading the file; false, with `report`
// untouched, where that cannot be vouched for (the caller then reads the
// file back). The caller promises what the checked writer proves of the rows
// it writes as a solid: finite, no two rows that faces use at one point, no
// face with a repeated corner, and every directed edge once with its reverse
// once.
bool ShellReportOfSolidAsWritten(const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F, const ShellParseConfig& config,
                                 std::string& report);

// True for a report that carries no counts ("{}", "null" or empty text).
bool IsEmptyShellReport(const std::string& report);

}  // namespace model_ops
