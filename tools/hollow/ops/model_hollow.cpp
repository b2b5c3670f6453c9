#include "tools/hollow/ops/model_hollow.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/base/parallel.h"
#include "core/io/mesh_convert.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "framework/tool_logger.h"
#include "tools/hollow/ops/crystal_filling.h"
#include "tools/hollow/ops/mesh_offset.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_pieces.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/status.h"

namespace hollow_ops {

namespace {

void Transform(ModelConvert::VertexMatrix& V, const Eigen::Matrix3d& M) {
  core::ParallelFor(static_cast<std::size_t>(V.rows()), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Eigen::Index r = static_cast<Eigen::Index>(i);
      const Eigen::Vector3d p = V.row(r).transpose();
      V.row(r) = (M * p).transpose();
    }
  });
}

// The wall as generated must be a closed, oriented surface around the cavity.
bool WallIsSolid(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  core::Mesh mesh;
  ModelConvert::AppendVFToMesh(V, F, mesh);
  return core::CheckSolid(mesh).IsSolid();
}

// The first lattice setting the filling cannot use, with why, or empty.
std::string UnusableCrystalSetting(const CrystalSettings& c) {
  const auto within = [](float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  if (c.crystalDensity < 1 || c.crystalDensity > 10) {
    return FormatString("crystalDensity %d is outside 1 to 10", c.crystalDensity);
  }
  if (!within(c.minCrystalSize, 0, 1e6f)) return FormatString("minCrystalSize %g is not >= 0", c.minCrystalSize);
  if (!within(c.supportInterval, 0, 1e6f)) return FormatString("supportInterval %g is not >= 0", c.supportInterval);
  if (c.supportInterval == 0) return "";  // no struts: their shape settings are not used
  if (!within(c.supportAngle, 0, 90)) return FormatString("supportAngle %g is outside 0 to 90", c.supportAngle);
  if (!within(c.supportMaxSlope, 0, 90)) {
    return FormatString("supportMaxSlope %g is outside 0 to 90", c.supportMaxSlope);
  }
  if (!within(c.supportRadius, 1e-3f, 1e3f)) return FormatString("supportRadius %g is not > 0", c.supportRadius);
  if (!within(c.supportPeakRadius, 1e-3f, 1e3f)) {
    return FormatString("supportPeakRadius %g is not > 0", c.supportPeakRadius);
  }
  if (!within(c.supportPeakLength, 0, 1e3f)) {
    return FormatString("supportPeakLength %g is not >= 0", c.supportPeakLength);
  }
  return "";
}

// The whole result with equal points taken as one, as a reader of the file
// would: closed, every edge crossed once each way (two coincident shells
// fail), finite, with positive volume. A tolerance would fuse the tiny
// triangles of a fine wall.
// `distinct`: the rows before it are pairwise different (the outer surface,
// welded already). When no later row equals another the merge keeps every
// row, so the check runs on the rows as they are.
bool ResultIsSolid(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F, Eigen::Index distinct) {
  if (!V.allFinite()) return false;  // before the merge, which orders points by value
  if (NoEqualRows(V, distinct)) return WallIsSolid(V, F);
  model_ops::IglMesh welded(V, F);
  model_ops::MergeDuplicateVertices(welded, 0.0);
  return WallIsSolid(welded.V, welded.F);
}

double SignedVolume(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double volume = 0;
  for (Eigen::Index r = 0; r < F.rows(); ++r) {
    const Eigen::Vector3d a = V.row(F(r, 0)), b = V.row(F(r, 1)), c = V.row(F(r, 2));
    volume += a.dot(b.cross(c));
  }
  return volume / 6;
}

// True when some closed shell of the part bounds a cavity (faces it inwards,
// negative volume): a part without one is solid all through.
bool HasCavityShell(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  model_ops::IglMesh welded(V, F);
  model_ops::MergeDuplicateVertices(welded, 0.0);
  for (const model_ops::IglMesh& piece : model_ops::SplitConnectedPieces(welded, 0)) {
    if (SignedVolume(piece.V, piece.F) < 0) return true;
  }
  return false;
}

// Drops the wall pieces that enclose less than kNoiseCells grid cells: a
// lone sample beyond the iso-value encloses at most 4/3 of a cell, and the
// grid cannot resolve it into a cavity (a wall of about half the part's
// thickness leaves such specks along its middle). The pieces kept keep their
// order.
constexpr double kNoiseCells = 2.0;
void DropCavitySpecks(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, double cell) {
  // Most walls have no speck: their pieces' volumes tell so without building
  // the pieces. A piece within a percent of the bound goes the way below,
  // which alone decides it, so a rounding of these sums decides nothing.
  {
    int count = 0;
    const std::vector<int> piece = model_ops::PieceOfFaces(F, count);
    std::vector<double> volume(static_cast<std::size_t>(count), 0.0);
    for (Eigen::Index r = 0; r < F.rows(); ++r) {
      const Eigen::Vector3d a = V.row(F(r, 0)), b = V.row(F(r, 1)), c = V.row(F(r, 2));
      volume[static_cast<std::size_t>(piece[static_cast<std::size_t>(r)])] += a.dot(b.cross(c));
    }
    bool speck = false;
    for (const double v : volume) speck = speck || std::fabs(v / 6) < 1.01 * kNoiseCells * cell * cell * cell;
    if (!speck) return;
  }
  const std::vector<model_ops::IglMesh> pieces = model_ops::SplitConnectedPieces(model_ops::IglMesh(V, F), 0);
  std::vector<const model_ops::IglMesh*> kept;
  Eigen::Index nv = 0, nf = 0;
  for (const model_ops::IglMesh& piece : pieces) {
    if (std::fabs(SignedVolume(piece.V, piece.F)) < kNoiseCells * cell * cell * cell) continue;
    kept.push_back(&piece);
    nv += piece.V.rows();
    nf += piece.F.rows();
  }
  if (kept.size() == pieces.size()) return;
  vx_logger::LogInfo(FormatString("ModelHollow: dropped %d cavity specks below %g mm3",
                                  static_cast<int>(pieces.size() - kept.size()), kNoiseCells * cell * cell * cell));
  ModelConvert::VertexMatrix KV(nv, 3);
  ModelConvert::FaceMatrix KF(nf, 3);
  Eigen::Index v = 0, f = 0;
  for (const model_ops::IglMesh* piece : kept) {
    KV.middleRows(v, piece->V.rows()) = piece->V;
    KF.middleRows(f, piece->F.rows()) = piece->F.array() + static_cast<int>(v);
    v += piece->V.rows();
    f += piece->F.rows();
  }
  V = std::move(KV);
  F = std::move(KF);
}

// A cell mesh's largest coordinate, in cell units, with room for a cell
// written in single precision.
constexpr double kCellHalfExtent = 0.5 + 1e-6;

// The least share of the cavity a lattice must fill, and leave open.
constexpr double kLeastLatticeShare = 0.01;

}  // namespace

bool NoEqualRows(const ModelConvert::VertexMatrix& V, Eigen::Index distinct) {
  const Eigen::Index n = V.rows();
  distinct = std::clamp<Eigen::Index>(distinct, 0, n);
  if (n - distinct < 1) return true;
  // The later rows in value order (their row breaks ties, which only the
  // order needs): equal ones then stand side by side, and every earlier row
  // is looked up among them.
  auto less = [&](Eigen::Index a, Eigen::Index b) {
    for (int k = 0; k < 3; ++k)
      if (V(a, k) != V(b, k)) return V(a, k) < V(b, k);
    return false;
  };
  auto same = [&](Eigen::Index a, Eigen::Index b) {
    return V(a, 0) == V(b, 0) && V(a, 1) == V(b, 1) && V(a, 2) == V(b, 2);
  };
  std::vector<Eigen::Index> later(static_cast<std::size_t>(n - distinct));
  for (std::size_t i = 0; i < later.size(); ++i) later[i] = distinct + static_cast<Eigen::Index>(i);
  core::ParallelSort(later, [&](Eigen::Index a, Eigen::Index b) { return less(a, b) || (!less(b, a) && a < b); });
  for (std::size_t i = 1; i < later.size(); ++i)
    if (same(later[i - 1], later[i])) return false;
  std::atomic<bool> none{true};
  core::ParallelFor(static_cast<std::size_t>(distinct), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && none.load(std::memory_order_relaxed); ++i) {
      const Eigen::Index r = static_cast<Eigen::Index>(i);
      const auto at = std::lower_bound(later.begin(), later.end(), r,
                                       [&](Eigen::Index row, Eigen::Index key) { return less(row, key); });
      if (at != later.end() && same(*at, r)) none.store(false, std::memory_order_relaxed);
    }
  });
  return none.load();
}

model_ops::Status ModelHollow(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                              const std::vector<double>& matrix, const CrystalSettings& crystal, float thickness,
                              float accuracy, float quality) {
  vx_logger::LogInfo("ModelHollow: algorithm begins");
  Eigen::Matrix3d M;
  bool matrix_ok = matrix.size() == 16;
  if (matrix_ok) {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        M(i, j) = matrix[4 * j + i];
        matrix_ok = matrix_ok && std::isfinite(M(i, j));
      }
  }
  // Axes must be finite and span space, or the transform cannot be undone.
  const double det = matrix_ok ? M.determinant() : 0.0;
  if (!matrix_ok || !std::isfinite(det) || det == 0.0 || M.col(0).norm() == 0 || M.col(1).norm() == 0 ||
      M.col(2).norm() == 0) {
    vx_logger::LogError("ModelHollow: invalid transform matrix");
    return model_ops::kBadModelMatrix;
  }
  if (!(thickness > 0) || !std::isfinite(thickness)) {
    vx_logger::LogError("ModelHollow: invalid thickness");
    return model_ops::kThicknessNotPositive;
  }
  if (!(quality >= 0 && quality <= 3)) {
    vx_logger::LogError("ModelHollow: invalid density");
    return model_ops::kBadQuality;
  }
  // The cell is read and bounded with the other lattice settings, before the
  // offset: a cell that no lattice can use is refused at once.
  ModelConvert::VertexMatrix Vc;
  ModelConvert::FaceMatrix Fc;
  if (!crystal.crystalModel.empty()) {
    if (const std::string why = UnusableCrystalSetting(crystal); !why.empty()) {
      vx_logger::LogError("ModelHollow: " + why);
      return model_ops::kIllegalInput;
    }
    const model_ops::Status read = model_ops::ReadModelFile(crystal.crystalModel, Vc, Fc, true, false);
    if (read != model_ops::kOk) {
      vx_logger::LogError("ModelHollow: failed to load crystal model");
      return read;
    }
    if (Fc.rows() == 0 || Fc.rows() > kMaxCrystalCellFaces) {
      vx_logger::LogError(FormatString("ModelHollow: crystalModel has %lld faces, outside 1 to %lld",
                                       static_cast<long long>(Fc.rows()), kMaxCrystalCellFaces));
      return model_ops::kIllegalInput;
    }
    // The cell is in cell units: copies of one reaching beyond -0.5 to 0.5
    // overlap their neighbours, so the lattice crosses itself, and each
    // clipped copy reaches across many cells of the wall (the Boolean's work
    // grows with the reach cubed).
    if (const double reach = Vc.allFinite() ? Vc.cwiseAbs().maxCoeff() : HUGE_VAL;
        !(reach <= kCellHalfExtent)) {
      vx_logger::LogError(FormatString("ModelHollow: crystalModel reaches %g from its centre, beyond the cell's "
                                       "half extent of 0.5 (cell units)",
                                       reach));
      return model_ops::kIllegalInput;
    }
  }
  // The part with exactly equal points taken as one, in place: a surface
  // stored face by face (as STL holds it) repeats every corner, and the offset
  // signs its grid by crossing counts only on shared corners. Welding in place
  // frees the repeated corners before the grid is built.
  if (!V.allFinite() || F.rows() == 0) {
    vx_logger::LogError("ModelHollow: input is not a closed, consistently oriented solid");
    return model_ops::kBadModel;
  }
  model_ops::MergeDuplicateVertices(V, F, 0.0);
  const ModelConvert::VertexMatrix& Vs = V;
  const ModelConvert::FaceMatrix& Fs = F;
  // A wall offset from an open or inside-out surface has no cavity to face.
  if (!model_ops::IsSolidMesh(Vs, Fs)) {
    vx_logger::LogError("ModelHollow: input is not a closed, consistently oriented solid");
    return model_ops::kBadModel;
  }
  ModelConvert::VertexMatrix placed = Vs;
  Transform(placed, M);

  ModelConvert::VertexMatrix Vw;
  ModelConvert::FaceMatrix Fw;
  const int density = static_cast<int>(std::ceil(quality * 100.0f));
  // The iso-surface interpolates the distance along grid edges and may stray
  // up to half a cell from the exact offset: a wall thinner than one cell
  // could reach the outer surface or cross it. A thinner wall is refused.
  // The thickness comes in single precision: the bound is the cell in that
  // precision too, so that a wall of exactly one cell passes whether the
  // cell rounds up or down. The grid is too coarse for such a wall (a
  // positive one): the quality's error, even where no quality resolves it.
  const double cell = OffsetGridCell(placed, density);
  if (cell > 0 && thickness < static_cast<float>(cell)) {
    const double finest = OffsetGridCell(placed, kFinestDensity);
    vx_logger::LogError(FormatString("ModelHollow: a wall of %g mm is thinner than the %g mm grid cell%s", thickness,
                                     cell,
                                     thickness < static_cast<float>(finest) ? " at any quality"
                                                                            : "; a higher quality resolves it"));
    return model_ops::kBadQuality;
  }
  double deepest = std::numeric_limits<double>::infinity();
  const model_ops::Status code = MeshOffset(placed, Fs, Vw, Fw, density, true, thickness, accuracy, &deepest);
  if (code != model_ops::kOk) return code;
  placed = ModelConvert::VertexMatrix();  // the offset was its only use
  if (cell > 0) DropCavitySpecks(Vw, Fw, cell);
  if (Fw.rows() == 0) {
    // The part is hollow already when it has a cavity shell, or when no
    // point of it lies deeper than the wall: every point lies within half a
    // cell diagonal of a sample, so the deepest sample bounds them all (a
    // hollowed part with a drain hole has no cavity shell left). Otherwise
    // the grid may have missed material deeper than the wall.
    const bool shallow = cell > 0 && deepest + 0.5 * std::sqrt(3.0) * cell * (1 + 1e-9) < thickness;
    if (!shallow && !HasCavityShell(Vs, Fs)) {
      vx_logger::LogError("ModelHollow: the grid finds no material deeper than the wall; a higher quality or a "
                          "thinner wall leaves a cavity");
      return model_ops::kBadQuality;
    }
    vx_logger::LogError("ModelHollow: input model is hollowed");
    return model_ops::kAlreadyHollowed;
  }
  if (!WallIsSolid(Vw, Fw)) {
    vx_logger::LogError("ModelHollow: inner wall is not closed");
    return model_ops::kBooleanFailed;
  }
  // The wall comes out facing away from the cavity; a mirroring placement
  // flips it once more when the transform is undone.
  if (det > 0) Fw.col(1).swap(Fw.col(2));

  if (!crystal.crystalModel.empty()) {
    // Void volumes, in the placed frame: the wall faces the cavity there
    // unless the placement mirrors.
    const double voidSign = det > 0 ? -1.0 : 1.0;
    const double plainVoid = voidSign * SignedVolume(Vw, Fw);
    const CrystalError filled =
        CrystalFilling(Vw, Fw, Vc, Fc, Vw, Fw, crystal.minCrystalSize, crystal.supportInterval, crystal.supportAngle,
                       crystal.supportMaxSlope, crystal.supportRadius, crystal.supportPeakRadius,
                       crystal.supportPeakLength, crystal.crystalDensity);
    if (filled != CrystalError::kOk) {
      vx_logger::LogError("ModelHollow: the lattice could not be built");
      return ToStatus(filled);
    }
    // A lattice result has both its cavity and its cells: cells that fill the
    // whole cavity give back the solid part, and a lattice of which no cell
    // reaches into the cavity gives back the plain shell.
    const double filledVoid = voidSign * SignedVolume(Vw, Fw);
    if (!(filledVoid >= kLeastLatticeShare * plainVoid)) {
      vx_logger::LogError(FormatString("ModelHollow: the lattice fills the cavity (%g of %g mm3 left open): its "
                                       "cells are too large for it; a smaller crystal size or a higher density "
                                       "leaves a cavity",
                                       filledVoid, plainVoid));
      return model_ops::kIllegalInput;
    }
    if (!(filledVoid <= (1 - kLeastLatticeShare) * plainVoid)) {
      vx_logger::LogError(FormatString("ModelHollow: the lattice puts no cell into the cavity (%g of %g mm3 left "
                                       "open); a smaller crystal size or a higher density fits cells in",
                                       filledVoid, plainVoid));
      return model_ops::kIllegalInput;
    }
  }

  // The outer surface exactly as given (welded), then the wall brought back
  // from the placement.
  Transform(Vw, M.inverse());
  const Eigen::Index n = Vs.rows(), m = Fs.rows();
  ModelConvert::VertexMatrix RV(n + Vw.rows(), 3);
  ModelConvert::FaceMatrix RF(m + Fw.rows(), 3);
  // Row by row in parallel: the fresh pages are touched by many threads.
  core::ParallelFor(static_cast<std::size_t>(RV.rows()), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Eigen::Index r = static_cast<Eigen::Index>(i);
      if (r < n) {
        RV.row(r) = Vs.row(r);
      } else {
        RV.row(r) = Vw.row(r - n);
      }
    }
  });
  core::ParallelFor(static_cast<std::size_t>(RF.rows()), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Eigen::Index f = static_cast<Eigen::Index>(i);
      if (f < m) {
        RF.row(f) = Fs.row(f);
      } else {
        RF.row(f) = Fw.row(f - m).array() + static_cast<int>(n);
      }
    }
  });
  if (!ResultIsSolid(RV, RF, n)) {
    vx_logger::LogError("ModelHollow: hollowed part is not a closed, consistently oriented solid");
    return model_ops::kBooleanFailed;
  }
  V = std::move(RV);
  F = std::move(RF);
  vx_logger::LogInfo("ModelHollow: end of algorithm");
  return model_ops::kOk;
}

}  // namespace hollow_ops
