/*
 * Solves small dense systems and eigenproblems by handing copies of plain records to Eigen and
 * writing the results back into the caller's records. The two in-place solvers share one shape
 * check and leave the unknowns at the front of b, while the 3x3 solve uses closed formulas without
 * Eigen. The solvers and eigenvalue routines report a bad shape by returning false, and the
 * eigenvalue routines do the same when the decomposition fails.
 */
#include "core/math/dense_solver.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include "core/base/logger.h"

namespace Solver {
namespace {

using MatrixXd = Eigen::MatrixXd;
using VectorXd = Eigen::VectorXd;

// Eigen's default storage is column-major too, so no transposing is needed. The return by value
// makes a copy, so the record may be overwritten afterwards.
MatrixXd ToEigen(const DenseMatrix& m) {
  return Eigen::Map<const MatrixXd>(m.data.data(), m.rows, m.cols);
}

void FromEigen(const MatrixXd& src, DenseMatrix& dst) {
  dst.Resize(static_cast<int32_t>(src.rows()), static_cast<int32_t>(src.cols()));
  Eigen::Map<MatrixXd>(dst.data.data(), src.rows(), src.cols()) = src;
}

// A solve needs a right-hand side of A.rows entries and room for A.cols unknowns.
bool SolveShapeOk(const DenseMatrix& A, const DenseVector& b) {
  // The sign tests come first: once cols > 0 and rows >= cols hold, the casts to size_t cannot
  // wrap. The product is formed in size_t to avoid 32-bit overflow.
  return A.rows >= A.cols && A.cols > 0 && b.length == A.rows &&
         b.data.size() == static_cast<std::size_t>(b.length) &&
         A.data.size() == static_cast<std::size_t>(A.rows) * static_cast<std::size_t>(A.cols);
}

bool SquarePair(const DenseMatrix& A, const DenseMatrix& B) {
  if (A.rows != A.cols || B.rows != B.cols || A.rows != B.rows) {
    core::Singleton<core::Logger>::Instance().Log(
        "Solver::FindGeneralizedEigenSymmetricDefinite",
        std::wstring(L"input matrices' dimensions don't match"));
    return false;
  }
  return true;
}

}  // namespace

bool SolveSymmetric3x3(const SymmetricQuadric& q, core::_Vector3<double>& out, double tolerance) {
  const double a00 = q.a00, a01 = q.a01, a02 = q.a02, a11 = q.a11, a12 = q.a12, a22 = q.a22;
  const double det = a02 * (a01 * a12 - a11 * a02) +
                     (a00 * (a11 * a22 - a12 * a12) - (a01 * a22 - a12 * a02) * a01);
  if (!(std::fabs(det) > tolerance)) return false;
  const double inv = 1.0 / det;
  const double i00 = (a11 * a22 - a12 * a12) * inv;
  const double i01 = (a02 * a12 - a01 * a22) * inv;
  const double i02 = (a01 * a12 - a02 * a11) * inv;
  const double i11 = (a00 * a22 - a02 * a02) * inv;
  const double i12 = (a02 * a01 - a00 * a12) * inv;
  const double i22 = (a00 * a11 - a01 * a01) * inv;
  out.x = -(i00 * q.b0 + i01 * q.b1 + i02 * q.b2);
  out.y = -(i01 * q.b0 + i11 * q.b1 + i12 * q.b2);
  out.z = -(i02 * q.b0 + i12 * q.b1 + i22 * q.b2);
  return true;
}


bool Solve(const DenseMatrix& A, DenseVector& b) {
  if (!SolveShapeOk(A, b)) return false;
  Eigen::ColPivHouseholderQR<MatrixXd> qr(ToEigen(A));
  Eigen::Map<const VectorXd> rhs(b.data.data(), b.length);
  if (qr.rank() == 0) {
    // No usable column at all: the whole right-hand side is cleared, not just
    // the unknowns.
    std::fill(b.data.begin(), b.data.end(), 0.0);
    return true;
  }
  // rhs maps the storage of b, so the solution needs a vector of its own before b is overwritten.
  VectorXd x = qr.solve(rhs);
  for (int32_t i = 0; i < A.cols; ++i) b.data[i] = x[i];
  return true;
}

bool SolveLeastSquares(const DenseMatrix& A, DenseVector& b) {
  if (!SolveShapeOk(A, b)) return false;
  Eigen::BDCSVD<MatrixXd> svd(ToEigen(A), Eigen::ComputeThinU | Eigen::ComputeThinV);
  Eigen::Map<const VectorXd> rhs(b.data.data(), b.length);
  VectorXd x = svd.solve(rhs);
  for (int32_t i = 0; i < A.cols; ++i) b.data[i] = x[i];
  return true;
}

bool EigenSymmetric(const DenseMatrix& M, DenseVector& values, DenseMatrix* vectors,
                    int32_t first, int32_t last) {
  if (M.rows != M.cols) return false;
  const int32_t n = M.rows;
  // Clamps the 1-based range: for n = 4, first = 2 and last = 3 give k = 2 and columns 1 and 2 of
  // V. A reversed range gives k = 0 and an n x 0 result.
  if (last < 0 || last > n) last = n;
  if (first < 1) first = 1;
  values.Resize(n);
  const int32_t k = std::max<int32_t>(0, std::min(n, last - first + 1));
  // This clears the record before M is read, so vectors must not point to M. If the solver fails,
  // both outputs are left zeroed.
  if (vectors) vectors->Resize(n, k);
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(ToEigen(M), Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) return false;
  const VectorXd& ev = solver.eigenvalues();
  for (int32_t i = 0; i < n; ++i) values.data[i] = ev[i];
  if (vectors) {
    const MatrixXd& V = solver.eigenvectors();
    for (int32_t c = 0; c < k; ++c)
      for (int32_t r = 0; r < n; ++r) (*vectors)(r, c) = V(r, first - 1 + c);
  }
  return true;
}

bool FindGeneralizedEigenSymmetricDefinite(const DenseMatrix& A, const DenseMatrix& B,
                                           DenseVector& alpha, DenseVector& beta,
                                           DenseMatrix* vectors) {
  if (!SquarePair(A, B)) return false;
  const int32_t n = A.rows;
  // Cleared before A and B are read, so vectors must not point to either.
  if (vectors) vectors->Resize(n, n);
  Eigen::GeneralizedEigenSolver<MatrixXd> solver;
  solver.compute(ToEigen(A), ToEigen(B), vectors != nullptr);
  if (solver.info() != Eigen::Success) return false;
  alpha.Resize(n);
  beta.Resize(n);
  const auto& al = solver.alphas();
  const auto& be = solver.betas();
  for (int32_t i = 0; i < n; ++i) {
    // The ratio is left to the caller because beta may be 0, which stands for an infinite
    // eigenvalue; alpha = 6 with beta = 2 means lambda = 3.
    alpha.data[i] = al[i].real();
    beta.data[i] = be[i];
  }
  if (vectors) {
    const auto V = solver.eigenvectors();
    for (int32_t c = 0; c < n; ++c)
      for (int32_t r = 0; r < n; ++r) (*vectors)(r, c) = V(r, c).real();
  }
  return true;
}

bool FindGeneralizedEigenSymmetricDefinite(const DenseMatrix& A, const DenseMatrix& B,
                                           DenseVector& values, DenseMatrix* vectors) {
  if (!SquarePair(A, B)) return false;
  const int32_t n = A.rows;
  // This solver reduces the problem through a Cholesky factor of B, hence the need for a positive
  // definite B. The eigenvalues are real, so one array holds them.
  Eigen::GeneralizedSelfAdjointEigenSolver<MatrixXd> solver(
      ToEigen(A), ToEigen(B), Eigen::ComputeEigenvectors | Eigen::Ax_lBx);
  if (solver.info() != Eigen::Success) return false;
  values.Resize(n);
  for (int32_t i = 0; i < n; ++i) values.data[i] = solver.eigenvalues()[i];
  if (vectors) FromEigen(solver.eigenvectors(), *vectors);
  return true;
}

// A is not read after the decomposition and its sizes are saved first, so an output may be the
// same record as A.
bool SVD(const DenseMatrix& A, DenseMatrix& U, DenseMatrix& S, DenseMatrix& Vt) {
  const int32_t m = A.rows, n = A.cols;
  Eigen::JacobiSVD<MatrixXd> svd(ToEigen(A), Eigen::ComputeFullU | Eigen::ComputeFullV);
  FromEigen(svd.matrixU(), U);
  FromEigen(svd.matrixV().transpose(), Vt);
  S.Resize(m, n);
  const VectorXd& sv = svd.singularValues();
  // Resize has zeroed S, so only the min(m, n) diagonal entries need writing.
  for (int32_t i = 0; i < static_cast<int32_t>(sv.size()); ++i) S(i, i) = sv[i];
  return true;
}

}  // namespace Solver
