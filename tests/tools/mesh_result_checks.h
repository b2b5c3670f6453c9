#pragma once
// Checks shared by the end-to-end tests of tools that write meshes: the one
// result line of a run, a written mesh file and its signed volume.

#include <gtest/gtest.h>

#include <string>

#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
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

// Positive for a closed mesh whose faces point outwards.
inline double SignedVolume(const Mesh& m) {
  double vol = 0;
  for (int f = 0; f < m.F.rows(); ++f) {
    const Eigen::Vector3d a = m.V.row(m.F(f, 0)), b = m.V.row(m.F(f, 1)), c = m.V.row(m.F(f, 2));
    vol += a.dot(b.cross(c)) / 6.0;
  }
  return vol;
}

}  // namespace tool_checks
