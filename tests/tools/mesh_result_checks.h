#pragma once
// Checks shared by the end-to-end tests of tools that write meshes: the one
// result line of a run, a written mesh file, its signed volume and its
// crossing faces.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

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

// Pairs of faces of a decoded mesh that meet other than in shared corners and
// edges (equal points welded), by CGAL's exact self-intersection test.
// Defined in mesh_result_checks.cpp, so that only that file instantiates CGAL.
std::size_t CrossingPairs(const Mesh& m);

// The volume of CGAL's corefinement Boolean of two closed meshes, the oracle
// of tools that unite or cut; NaN when CGAL refuses the pair. Also defined in
// mesh_result_checks.cpp.
enum class Boolean { kUnion, kDifference };
double BooleanVolume(const Mesh& a, const Mesh& b, Boolean op);

// A mesh from vertex and face rows of any Eigen matrix type.
template <typename Points, typename Faces>
Mesh MeshFrom(const Points& P, const Faces& T) {
  Mesh m;
  m.V = P.template cast<double>();
  m.F = T.template cast<int>();
  return m;
}

// The pieces of a mesh (faces joined across edges; corners welded by the
// reading), most faces first, ties by first face: the solid of a part and the
// fragments kept beside it. Each piece keeps all of V.
inline std::vector<Mesh> Pieces(const Mesh& m) {
  const auto faces = static_cast<size_t>(m.F.rows());
  std::vector<size_t> parent(faces);
  std::iota(parent.begin(), parent.end(), size_t{0});
  std::function<size_t(size_t)> find = [&](size_t x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
  std::map<std::pair<int, int>, size_t> owner;
  for (size_t f = 0; f < faces; ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto e = std::minmax(m.F(f, k), m.F(f, (k + 1) % 3));
      const auto [it, fresh] = owner.emplace(e, f);
      if (!fresh) parent[find(f)] = find(it->second);
    }
  }
  std::map<size_t, std::vector<size_t>> members;
  for (size_t f = 0; f < faces; ++f) members[find(f)].push_back(f);
  std::vector<std::vector<size_t>> lists;
  for (auto& [root, list] : members) lists.push_back(std::move(list));
  std::stable_sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<Mesh> pieces;
  for (const auto& list : lists) {
    Mesh piece;
    piece.V = m.V;
    piece.F.resize(static_cast<Eigen::Index>(list.size()), 3);
    for (size_t i = 0; i < list.size(); ++i) {
      piece.F.row(static_cast<Eigen::Index>(i)) = m.F.row(static_cast<Eigen::Index>(list[i]));
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace tool_checks
