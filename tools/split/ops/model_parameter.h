// Statistics of one triangle mesh as a compact JSON text.
#pragma once

#include <string>

#include "core/io/surface_mesh.h"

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
// it). 0 on success; -3 when the hull file could not be written (the text is
// still complete); -2 for a mesh without vertices or with a non-triangle face
// (text untouched). With every switch off the text is "null".
int modelParameter(ModelConvert::SurfaceMesh& mesh, std::string& json, const ModelParameterOptions& options);
// -1 for an empty path, -2 when the file does not give a triangle mesh.
int modelParameterFromFile(const std::string& path, std::string& json, const ModelParameterOptions& options);

}  // namespace split_ops
