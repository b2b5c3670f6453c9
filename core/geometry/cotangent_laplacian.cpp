/*
 * Computes per-edge and per-vertex weights of a triangle mesh, expands rows of powers of the
 * resulting Laplace operator, and solves sparse systems by Cholesky factorisation.
 * CotangentLaplacian refers to the mesh's edge lists but stores its own weights, so Update must
 * run again after the geometry changes and before the next ExpandRow. SolveSparseSPD chains the
 * compute and solve steps; they can also be called apart, compute first.
 */
#include "core/geometry/cotangent_laplacian.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/base/logger.h"
#include "core/base/singleton.h"

namespace {

core::_Vector3<double> UnitOrRaw(core::_Vector3<double> v) {
  v.Normalize();
  return v;
}

}  // namespace

void ComputeCotangentWeights(const core::Mesh& mesh, std::vector<double>& weights) {
  const auto& edges = mesh.GetEdges();
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& faces = mesh.GetFaces();
  const auto& p = mesh.GetVertices();
  weights.clear();
  weights.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const int32_t a = edges[i].first, b = edges[i].second;
    double sum = 0.0;
    if (i < edgeFaces.size())
      for (int32_t f : edgeFaces[i]) {
        const int32_t f0 = faces[3 * f], f1 = faces[3 * f + 1], f2 = faces[3 * f + 2];
        int32_t o;
        // Picks the corner that is neither a nor b, whatever the winding: edge (4, 7) in face (7,
        // 9, 4) has f0 == b and f1 != a, so o = 9.
        if (f0 == a)
          o = f1 == b ? f2 : f1;
        else if (f0 == b)
          o = f1 == a ? f2 : f1;
        else
          o = f0;
        if (o < 0) continue;
        const core::_Vector3<double> u = UnitOrRaw(p[a] - p[o]), v = UnitOrRaw(p[b] - p[o]);
        // The clamp keeps the angle away from 0 and pi, where the cotangent grows without bound;
        // one corner thus adds at most about 70.7 in size.
        const double t = std::clamp(u.Dot(v), -0.9999, 0.9999);
        sum += 1.0 / std::tan(std::acos(t));
      }
    // Two 60 degree corners give about 1.155; two 120 degree corners give -1.155, stored as 0. An
    // edge without faces also gets 0, which keeps weights and edges index for index.
    weights.push_back(sum < 0.0 ? 0.0 : sum);
  }
}

void ComputeInverseAreaWeights(const core::Mesh& mesh, std::vector<double>& weights) {
  const int32_t n = mesh.GetVertexCount();
  const auto& areas = mesh.GetFaceAreas();
  weights.assign(n, 0.0);
  std::vector<int32_t> tiny, incident;
  double maxWeight = 0.0;
  for (int32_t v = 0; v < n; ++v) {
    incident.clear();
    mesh.GetVertexFaces(v, incident);
    std::sort(incident.begin(), incident.end());
    incident.erase(std::unique(incident.begin(), incident.end()), incident.end());
    double sum = 0.0;
    for (int32_t f : incident)
      if (f >= 0 && static_cast<size_t>(f) < areas.size()) sum += areas[f];
    const double A = 0.166666665 * sum;
    if (A > 1e-8) {
      weights[v] = 1.0 / (2.0 * A);
    } else {
      weights[v] = 0.0;
      tiny.push_back(v);
    }
    maxWeight = std::max(maxWeight, weights[v]);
  }
  // Done last because the largest weight is known only after the loop; if all vertices are tiny,
  // all stay 0.
  for (int32_t v : tiny) weights[v] = maxWeight;
}

CotangentLaplacian::CotangentLaplacian(const core::Mesh& mesh)
    : vertexEdges_(mesh.GetVertexEdges()), edges_(mesh.GetEdges()), vertices_(mesh.GetVertices()), mesh_(&mesh) {
  Update();
}

void CotangentLaplacian::Update() {
  ComputeCotangentWeights(*mesh_, cotangentWeights_);
  ComputeInverseAreaWeights(*mesh_, inverseAreaWeights_);
}

// Multiplies the factors out with an explicit stack: an item still owes `depth` factors, passes w
// times its coefficient to each neighbour and minus their sum to itself. With k = 1, scale 1 and
// edge weights 1 and 3, the neighbours get 1 and 3 and the vertex -4. Paths merge only at depth 0,
// so the work grows about as (valence + 1)^k.
void CotangentLaplacian::ExpandRow(int32_t vertex, int32_t k, std::map<int32_t, double>& row, double scale) const {
  struct Item {
    int32_t vertex;
    int32_t depth;
    double coefficient;
  };
  row.clear();
  std::vector<Item> stack;
  stack.reserve(50);
  stack.push_back({vertex, k, scale});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.depth == 0) {
      row[item.vertex] += item.coefficient;
      continue;
    }
    double s = 0.0;
    if (item.vertex >= 0 && static_cast<size_t>(item.vertex) < vertexEdges_.size())
      for (int32_t e : vertexEdges_[item.vertex]) {
        const auto& edge = edges_[e];
        const int32_t y = edge.first == item.vertex ? edge.second : (edge.second == item.vertex ? edge.first : -1);
        double w = cotangentWeights_[e];
        // The first factor is C alone; each later one also carries the area weight of its row.
        if (item.depth < k) w *= inverseAreaWeights_[item.vertex];
        stack.push_back({y, item.depth - 1, w * item.coefficient});
        s -= w * item.coefficient;
      }
    stack.push_back({item.vertex, item.depth - 1, s});
  }
}

bool SimplicialLLTCompute(SparseSolverLLT& solver, const SparseMatrixD& A) {
  solver.compute(A);
  if (solver.info() != Eigen::Success) {
    core::Singleton<core::Logger>::Instance().Logf("Fail in SimplicialLLT::compute: %d",
                                                    static_cast<int>(solver.info()));
    return false;
  }
  return true;
}

bool SimplicialLLTSolve(SparseSolverLLT& solver, const Eigen::MatrixXd& B, Eigen::MatrixXd& X) {
  X.resize(solver.rows(), B.cols());
  X = solver.solve(B);
  if (solver.info() != Eigen::Success) {
    core::Singleton<core::Logger>::Instance().Logf("Fail in SimplicialLLT::solve");
    return false;
  }
  return true;
}

bool SimplicialLLTSolve(SparseSolverLLT& solver, const Eigen::VectorXd& B, Eigen::VectorXd& X) {
  X.resize(solver.rows());
  X = solver.solve(B);
  if (solver.info() != Eigen::Success) {
    core::Singleton<core::Logger>::Instance().Logf("Fail in SimplicialLLT::solve");
    return false;
  }
  return true;
}

bool SolveSparseSPD(const SparseMatrixD& A, const Eigen::MatrixXd& B, Eigen::MatrixXd& X) {
  SparseSolverLLT solver;
  solver.setShift(0.0, 1.0);
  if (!SimplicialLLTCompute(solver, A)) return false;
  return SimplicialLLTSolve(solver, B, X);
}

void LogSparseMatrix(const SparseMatrixD& A) {
  // The dense copy takes memory for rows times columns, not just for the nonzeros.
  const Eigen::MatrixXd dense(A);
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    std::ostringstream line;
    for (Eigen::Index j = 0; j < dense.cols(); ++j) line << "\t" << dense(i, j) << "\t";
    core::Singleton<core::Logger>::Instance().Log(line.str());
  }
}
