// Dense solver wrappers.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/dense_solver.h"

using Solver::DenseMatrix;
using Solver::DenseVector;

namespace {

// Fills the matrix row by row, so a call reads like the written matrix. The list must hold at
// least r * c values, as the iterator is not checked against its end.
DenseMatrix Make(int r, int c, std::initializer_list<double> rowMajor) {
  DenseMatrix m(r, c);
  auto it = rowMajor.begin();
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) m(i, j) = *it++;
  return m;
}

}  // namespace

TEST(SpatialDenseSolver, SymmetricThreeByThree) {
  core::Vector3d out(9, 9, 9);
  // The first six numbers are the upper triangle of the matrix, row by row, and the last three a
  // vector b. The solver finds x with A x = -b, so the identity with (1, 2, 3) gives (-1, -2, -3).
  Solver::SymmetricQuadric identity{1, 0, 0, 1, 0, 1, 1, 2, 3};
  EXPECT_TRUE(Solver::SolveSymmetric3x3(identity, out, 1e-8));
  EXPECT_EQ(out, core::Vector3d(-1, -2, -3));

  // Refilled so that the refused solve below can be seen to leave the output alone.
  out = core::Vector3d(9, 9, 9);
  Solver::SymmetricQuadric scaled{0.5, 0, 0, 0.5, 0, 0.5, 1, 1, 1};  // det = 0.125
  // The determinant must exceed the threshold: 0.125 against 0.125 is refused, while 0.125 against
  // 0.1 is solved, giving -1 / 0.5 = -2 per component.
  EXPECT_FALSE(Solver::SolveSymmetric3x3(scaled, out, 0.125));
  EXPECT_EQ(out, core::Vector3d(9, 9, 9));
  EXPECT_TRUE(Solver::SolveSymmetric3x3(scaled, out, 0.1));
  EXPECT_EQ(out, core::Vector3d(-2, -2, -2));
}

TEST(SpatialDenseSolver, LinearSolvesWriteOnlyTheUnknowns) {
  // 5 x 2, consistent system x = (2, -1).
  DenseMatrix A = Make(5, 2, {1, 0, 0, 1, 1, 1, 2, 1, 1, 3});
  for (bool svd : {false, true}) {
    DenseVector b(5);
    for (int i = 0; i < 5; ++i) b[i] = A(i, 0) * 2 - A(i, 1);
    // The solution overwrites only the first two entries of b. The other three, here 1, 3 and -1,
    // must come back unchanged.
    const double tail[3] = {b[2], b[3], b[4]};
    EXPECT_TRUE(svd ? Solver::SolveLeastSquares(A, b) : Solver::Solve(A, b));
    EXPECT_NEAR(b[0], 2, 1e-12);
    EXPECT_NEAR(b[1], -1, 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b[2 + i], tail[i]);
  }
  // A right-hand side of the wrong length is refused instead of overrun.
  DenseVector shortB(1);
  EXPECT_FALSE(Solver::Solve(A, shortB));

  // Rank 0: every entry of b is cleared, the ones beyond the unknowns too.
  DenseMatrix zero(5, 2);
  DenseVector b(5);
  // Nonzero values, so zeros afterwards must have been written by the solver. A matrix of rank 0
  // still counts as solved.
  for (int i = 0; i < 5; ++i) b[i] = i + 1.0;
  EXPECT_TRUE(Solver::Solve(zero, b));
  EXPECT_EQ(b.data, std::vector<double>(5, 0.0));
}

TEST(SpatialDenseSolver, Eigenproblems) {
  DenseMatrix M = Make(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
  DenseVector values;
  DenseMatrix vectors;
  ASSERT_TRUE(Solver::EigenSymmetric(M, values, &vectors, 1, -1));
  // Eigenvalues come in ascending order, not in the order of the diagonal.
  EXPECT_EQ(values.data, (std::vector<double>{1, 2, 3}));
  // Column c holds the vector for the c-th eigenvalue: 1 sits on axis 1, 2 on axis 2 and 3 on axis
  // 0. An eigenvector may point either way, so only the magnitude is compared.
  const int expectedAxis[3] = {1, 2, 0};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::fabs(vectors(expectedAxis[c], c)), 1.0, 1e-12);

  DenseMatrix rect(2, 3);
  DenseVector untouched(4);
  EXPECT_FALSE(Solver::EigenSymmetric(rect, untouched, nullptr));
  // A refused call must not resize the caller's vector.
  EXPECT_EQ(untouched.length, 4);

  DenseMatrix B3(3, 3), B4(4, 4);
  DenseVector alpha, beta;
  EXPECT_FALSE(Solver::FindGeneralizedEigenSymmetricDefinite(B3, B4, alpha, beta, nullptr));
  EXPECT_FALSE(Solver::FindGeneralizedEigenSymmetricDefinite(B3, B4, values, nullptr));

  // A x = l B x with B = 2 I: eigenvalues halve.
  DenseMatrix B = Make(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2});
  ASSERT_TRUE(Solver::FindGeneralizedEigenSymmetricDefinite(M, B, values, &vectors));
  EXPECT_NEAR(values[0], 0.5, 1e-12);
  EXPECT_NEAR(values[2], 1.5, 1e-12);
  ASSERT_TRUE(Solver::FindGeneralizedEigenSymmetricDefinite(M, B, alpha, beta, &vectors));
  std::vector<double> l;
  // This overload returns each eigenvalue as a ratio alpha / beta. The checks sort the ratios
  // first, so they do not depend on the order returned.
  for (int i = 0; i < 3; ++i) l.push_back(alpha[i] / beta[i]);
  std::sort(l.begin(), l.end());
  EXPECT_NEAR(l[0], 0.5, 1e-12);
  EXPECT_NEAR(l[1], 1.0, 1e-12);
}

TEST(SpatialDenseSolver, SvdReproducesRotation) {
  const double c = std::cos(0.3), s = std::sin(0.3);
  DenseMatrix R = Make(3, 3, {c, -s, 0, s, c, 0, 0, 0, 1});
  DenseMatrix U, S, Vt;
  ASSERT_TRUE(Solver::SVD(R, U, S, Vt));
  // A rotation changes no lengths, so all its singular values are 1. Equal singular values leave
  // the factors ambiguous, so the test compares their product with R, not the factors themselves.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(S(i, i), 1.0, 1e-12);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      for (int j = 0; j < 3; ++j) v += U(r, j) * S(j, j) * Vt(j, k);
      EXPECT_NEAR(v, R(r, k), 1e-12);
    }
  DenseMatrix tall = Make(3, 2, {1, 0, 0, 2, 0, 0});
  ASSERT_TRUE(Solver::SVD(tall, U, S, Vt));
  // S takes the shape of the input instead of being square, and replaces the 3 x 3 result from
  // before. Its diagonal is in descending order, 2 before 1, although the matrix has them the
  // other way round.
  EXPECT_EQ(S.rows, 3);
  EXPECT_EQ(S.cols, 2);
  EXPECT_NEAR(S(0, 0), 2, 1e-12);
  EXPECT_NEAR(S(1, 1), 1, 1e-12);
}
