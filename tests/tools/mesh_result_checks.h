#pragma once
// Checks shared by the end-to-end tests of tools that write meshes: the one
// result line of a run, a written mesh file and its signed volume.

#include <gtest/gtest.h>

#include <string>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tool_runner.h"

namespace tool_checks {

// The one line a run prints, parsed; fails the test when there is not exactly one.
inline nlohmann::json SingleLine(const tool_runner::ToolResult& r) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.exitStatus, 0);
  return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.front());
}

struct Mesh {
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
};

// Reads a written mesh file (duplicates merged, face order recovered).
inline Mesh Read(const std::string& path) {
  Mesh m;
  EXPECT_EQ(ModelConvert::ReadModel(path, m.V, m.F, m.extras, true, false, true), 0) << path;
  return m;
}

// The solid check of a written mesh (closed, manifold, oriented by directed
// half-edges; its signed volume positive when the faces point outwards).
inline core::SolidCheck Solid(const Mesh& m) {
  core::Mesh mesh;
  for (Eigen::Index v = 0; v < m.V.rows(); ++v) mesh.AddVertex(m.V(v, 0), m.V(v, 1), m.V(v, 2));
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) mesh.AddFace(m.F(f, 0), m.F(f, 1), m.F(f, 2));
  return core::CheckSolid(mesh);
}

// The signed volume of a mesh that must be a sound solid.
inline double SignedVolume(const Mesh& m) {
  const core::SolidCheck check = Solid(m);
  EXPECT_TRUE(check.IsSolid()) << "closed " << check.closed << " manifold " << check.manifold << " oriented "
                               << check.oriented << " volume " << check.signedVolume;
  return check.signedVolume;
}

}  // namespace tool_checks
