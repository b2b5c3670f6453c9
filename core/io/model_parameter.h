#pragma once
// Model parameters of a triangle mesh: box, enclosed volume, element counts and
// the convex hull written to a mesh file.

#include <Eigen/Core>
#include <string>

#include "core/base/status.h"
#include "core/io/convex_hull_3d.h"

namespace mp2 {

struct param_config {
  bool enable_volume = false;
  bool enable_convex_hull = false;
  bool enable_bbox_dims = false;
  // Measure a copy of the vertices moved so that their box is centred on the origin.
  bool center_mesh = false;
  bool enable_v_and_f = false;
  // Its extension chooses the format among the writable ones of ModelConvert.
  // A hull that spans a volume reads back from the file (22-bit positions) as
  // its own convex hull: closed, no collapsed or crossing faces.
  std::string convex_hull_path;
  // A hull of W started ahead by the caller, taken when W holds exactly its
  // points (else the hull is built as usual); may be null.
  core_io::HullAhead* hull_ahead = nullptr;
};

// A field whose step is not enabled keeps its value (-99 marks "not measured").
struct result {
  double volume = -99.0;
  int num_vertices = 0;
  int num_faces = 0;
  double length = -99.0;  // extent along x
  double width = -99.0;   // extent along y
  double height = -99.0;  // extent along z
  double min[3] = {0.0, 0.0, 0.0};
  double max[3] = {0.0, 0.0, 0.0};
};

// The convex hull every tool computes or writes (the one 3D hull front end:
// core::ConvexHullMesh is its form on core::Mesh): the hull vertices are rows
// of W (no new coordinates), every face winds outward. Fewer than three
// distinct points, or all on a line, give empty matrices; three or more on one
// plane (decided exactly) give their polygon as a fan of triangles from its
// lowest corner, one side only (a flat polygon has no inside), without
// collinear boundary points. Otherwise the hull is core_io::ConvexHull3D's (only extreme points as
// vertices, coplanar faces triangulated without added points), its vertices
// in row order; above 131,072 rows it first hulls fixed blocks of 65,536 rows
// in parallel and then the vertices those keep (unless the first block keeps
// more than a quarter of its rows: a round part, where filtering would not
// pay). The result depends only on W, never on the thread count.
// model_parameter_2, which also knows the faces, writes a closed mesh whose
// every edge is convex as its own hull (its rows and faces unchanged) without
// building one (the overload with F below).
void ConvexHull(const Eigen::MatrixXd& W, Eigen::MatrixXd& HV, Eigen::MatrixXi& HF);
// The same for a mesh on W with the faces F: a closed mesh whose every edge
// is convex (or flat) and every vertex a corner is returned as it is.
void ConvexHull(const Eigen::MatrixXd& W, const Eigen::MatrixXi& F, Eigen::MatrixXd& HV, Eigen::MatrixXi& HF);

// V: one row x, y, z per vertex; F: one row of three vertex rows per triangle.
// core::kOk on success; kError when no output (volume, hull, box) is enabled
// or the hull path is empty; kBadModel when a face refers to a vertex row that
// does not exist; otherwise the hull writer's code.
int model_parameter_2(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const param_config& config,
                      result& out);
// The same on rows handed over: V and F are let go (left empty) once the hull
// is built, before its file is written, so that the write does not hold them.
int model_parameter_2(Eigen::MatrixXd&& V, Eigen::MatrixXi&& F, const param_config& config, result& out);
// Reads the file with ModelConvert::ReadModel (duplicates merged, face order
// recovered) and measures it; the reader's code when reading fails.
int model_parameter_2(const std::string& path, const param_config& config, result& out);

}  // namespace mp2
