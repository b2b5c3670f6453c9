// Statistics of one triangle mesh as a compact JSON text.
#pragma once

#include <string>

#include "core/io/surface_mesh.h"
#include "tools/split/ops/split_error.h"

namespace split_ops {

struct ModelParameterOptions {
  bool enableCounts = false;          // "numFaces", "numEdges", "numVertexes"
  bool enableBoundingBox = false;     // "boundingBox" text, "length", "width", "height"
  bool enableArea = false;            // "totalArea"
  bool enableVolume = false;          // "totalVolume" (+ "unClosedComponent" with components)
  bool enableComponents = false;      // "numOfComponents"
  bool enableProjectionArea = false;  // "totalProjectionArea" on the XY plane
  bool enableHoles = false;           // "nbHoles": boundary cycles
  bool enableHull = false;            // convex hull written to hullPath, "convexHullCostTime"
  std::string hullPath;
};

// Measures `mesh` (garbage collected first; a projected-area run may empty
// it). kHullWriteFailed when the hull file could not be written (the text is
// still complete); kBadMesh for a mesh without vertices or with a non-triangle
// face (text untouched). With every switch off the text is "null".
SplitError modelParameter(ModelConvert::SurfaceMesh& mesh, std::string& json, const ModelParameterOptions& options);
// kNoPath for an empty path, kBadMesh when the file does not give a triangle
// mesh.
SplitError modelParameterFromFile(const std::string& path, std::string& json, const ModelParameterOptions& options);

}  // namespace split_ops
