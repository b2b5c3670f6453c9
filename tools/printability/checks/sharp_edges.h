// Sharp-edge check: counts and lists the sharp edges of a placed part. Edge
// order and end points as in the over-resolution check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tools/printability/checks/placement.h"

namespace printability {

// Marks (never unmarks) into `sharp`: border edges, every edge for angle 0,
// and, unless angle is 180, every edge whose face normals N1, N2 (unnormalised)
// satisfy cos²(angle)·|N1|²·|N2|² ≥ (N1·N2)², i.e. whose absolute normal
// cosine is at most |cos(angle)| whichever side of 90° the angle lies.
void MarkSharpEdgesUnsigned(const ModelConvert::SurfaceMesh& mesh, double angle,
                            ModelConvert::SurfaceMesh::Property_map<ModelConvert::SurfaceMesh::Edge_index, bool> sharp);

// DetectSharpEdges marks sharp edges at `angle` degrees (the unsigned test
// when useUnsignedTest, else CGAL's detect_sharp_edges, which marks an edge
// whose normals are at least `angle` apart, knife edges included), sets `count` and replaces
// `edgeList` with {"sharpedge_<k>": "P_Q"} (keys in byte order) or "null".
// Returns 0; 1 (count and text untouched) for an empty or non-triangle mesh.
// (DetectSharpEdges, declared in entry_checks.h.)

// DetectSharpEdgesFile, the file entry: loads `path` with LoadCgalMesh and
// places it by the 3x4 row-major `matrix`; -1 when either fails, else
// DetectSharpEdges.
// (DetectSharpEdgesFile, declared in entry_checks.h.)

}  // namespace printability
