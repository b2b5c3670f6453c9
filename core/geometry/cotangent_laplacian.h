// The discrete Laplace operator of a triangle mesh (cotangent edge weights and
// inverse area vertex weights) and the sparse Cholesky solve used by fairing.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include "core/mesh/mesh.h"

using SparseMatrixD = Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>;
using SparseSolverLLT = Eigen::SimplicialLLT<SparseMatrixD, Eigen::Lower, Eigen::AMDOrdering<int32_t>>;

// One weight per edge: the sum of the cotangents of the corners opposite the
// edge (no factor 1/2), clamped at 0 from below. Needs the mesh's adjacency.
void ComputeCotangentWeights(const core::Mesh& mesh, std::vector<double>& weights);
// One weight per vertex: 1 / (2 A) with A a third of the incident face area;
// vertices with A <= 1e-8 get the largest weight of the mesh. Needs face areas.
void ComputeInverseAreaWeights(const core::Mesh& mesh, std::vector<double>& weights);

// Binds a mesh (which must outlive it and keep its adjacency) to its weights.
class CotangentLaplacian {
 public:
  explicit CotangentLaplacian(const core::Mesh& mesh);
  void Update();
  // Row `vertex` of C (M C)^(k-1), times scale, with C the cotangent matrix
  // (minus the row sum on the diagonal) and M the inverse area weights; k = 0
  // gives `scale` at the vertex alone.
  void ExpandRow(int32_t vertex, int32_t k, std::map<int32_t, double>& row, double scale) const;


 private:
  const core::Mesh::IntLists& vertexEdges_;
  const std::vector<core::Mesh::Edge>& edges_;
  const std::vector<core::_Vector3<double>>& vertices_;
  std::vector<double> cotangentWeights_;
  std::vector<double> inverseAreaWeights_;
  const core::Mesh* mesh_;
};

// Solves A X = B for a symmetric positive definite A (lower triangle read);
// false (logged) when the factorisation or the solve fails.
bool SolveSparseSPD(const SparseMatrixD& A, const Eigen::MatrixXd& B, Eigen::MatrixXd& X);
bool SimplicialLLTCompute(SparseSolverLLT& solver, const SparseMatrixD& A);
bool SimplicialLLTSolve(SparseSolverLLT& solver, const Eigen::MatrixXd& B, Eigen::MatrixXd& X);
bool SimplicialLLTSolve(SparseSolverLLT& solver, const Eigen::VectorXd& B, Eigen::VectorXd& X);
// Writes the matrix row by row to the core log (debugging aid).
void LogSparseMatrix(const SparseMatrixD& A);
