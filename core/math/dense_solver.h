// Dense linear algebra on plain column-major records: linear solves, least
// squares, symmetric and generalised eigenproblems and the SVD, each a thin
// wrapper that copies its input into Eigen, runs one decomposition and copies
// the result back. The matrices in use are small (2x2 to 4x4 eigenproblems,
// n x 4 least-squares fits), so the copies cost nothing worth avoiding.
//
// Every output record is resized by the operation that fills it. The records
// own their storage (no manual delete).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace Solver {

// Column-major double matrix: element (r, c) is data[r + c * rows].
struct DenseMatrix {
  std::vector<double> data;
  int32_t rows = 0;
  int32_t cols = 0;

  DenseMatrix() = default;
  DenseMatrix(int32_t r, int32_t c) { Resize(r, c); }

  // Resizes to r x c; the contents are zero afterwards.
  void Resize(int32_t r, int32_t c) {
    rows = r;
    cols = c;
    data.assign(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), 0.0);
  }
  bool Empty() const { return data.empty(); }
  double& operator()(int32_t r, int32_t c) { return data[r + static_cast<std::size_t>(c) * rows]; }
  double operator()(int32_t r, int32_t c) const { return data[r + static_cast<std::size_t>(c) * rows]; }
};

struct DenseVector {
  std::vector<double> data;
  int32_t length = 0;

  DenseVector() = default;
  explicit DenseVector(int32_t n) { Resize(n); }

  void Resize(int32_t n) {
    length = n;
    data.assign(static_cast<std::size_t>(n), 0.0);
  }
  double& operator[](int32_t i) { return data[i]; }
  double operator[](int32_t i) const { return data[i]; }
};

// The first nine members of a quadric record: the symmetric matrix A as a00,
// a01, a02, a11, a12, a22 and the vector b. Records with further members may
// start with this layout and be passed as is.
struct SymmetricQuadric {
  double a00, a01, a02, a11, a12, a22;
  double b0, b1, b2;
};

// The stationary point -A^-1 b of x^T A x + 2 b^T x by closed-form cofactors.
// False, with `out` untouched, when |det A| <= tolerance (or det is NaN).
bool SolveSymmetric3x3(const SymmetricQuadric& q, core::_Vector3<double>& out, double tolerance);


// Column-pivoting Householder QR solve of A x = b (A.rows >= A.cols); the
// A.cols solution values overwrite the first entries of b, the rest of b keeps
// its values. Least squares when A is tall with full column rank; unknowns
// beyond the numerical rank get 0. Always true.
bool Solve(const DenseMatrix& A, DenseVector& b);

// Minimum-norm least-squares solution by divide-and-conquer SVD, written into
// the first A.cols entries of b. Always true.
bool SolveLeastSquares(const DenseMatrix& A, DenseVector& b);

// Eigenpairs of the symmetric M (only its lower triangle is read). `first` and
// `last` count eigenpairs from 1 in ascending eigenvalue order (last = -1: n).
// Values receive all n eigenvalues ascending; `vectors` (optional) the unit
// eigenvectors first..last as columns. False, outputs untouched, when M is not
// square; false when the solver fails.
bool EigenSymmetric(const DenseMatrix& M, DenseVector& values, DenseMatrix* vectors = nullptr,
                    int32_t first = 1, int32_t last = -1);

// A v = lambda B v for a general real pair by the QZ decomposition: alpha gets
// the real parts of the numerators, beta the denominators (lambda = alpha/beta),
// vectors (optional) the real parts of the eigenvectors, all in QZ order,
// unsorted. False and one core-log line when the sizes do not match; false when
// QZ does not converge.
bool FindGeneralizedEigenSymmetricDefinite(const DenseMatrix& A, const DenseMatrix& B,
                                           DenseVector& alpha, DenseVector& beta,
                                           DenseMatrix* vectors);

// A x = lambda B x with A symmetric and B symmetric positive definite: values
// ascending, vectors (optional) B-normalised columns in the same order.
bool FindGeneralizedEigenSymmetricDefinite(const DenseMatrix& A, const DenseMatrix& B,
                                           DenseVector& values, DenseMatrix* vectors);

// Full two-sided Jacobi SVD: A (m x n) = U (m x m) S (m x n) Vt (n x n), the
// singular values on the diagonal of S in decreasing order. Always true.
bool SVD(const DenseMatrix& A, DenseMatrix& U, DenseMatrix& S, DenseMatrix& Vt);

}  // namespace Solver
