#include "tools/straighten/pose/multi_factor_pose_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>


#include "core/base/parallel.h"
#include "core/io/matrix_mesh_ops.h"
#include "core/io/mesh_convert.h"
#include "core/io/model_parameter.h"
#include "core/io/surface_mesh.h"
#include "core/mesh/mesh.h"
#include "framework/tool_logger.h"
#include "tools/straighten/pose/projection_area.h"

namespace straighten_pose {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFitAllowance = 1e-12;
// Factor values and scores closer than this (relative to the factor's size,
// or absolute for the normalised scores) are ties: turns by multiples of 90
// degrees measure the same part with rounding noise of about 1e-15, which must
// not outvote the first candidate.
constexpr double kTieTolerance = 1e-9;
// The overhang bound is inclusive: a face exactly at the bound angle from
// straight down needs support, though the turned normal's cosine may come out
// a few ulps below the bound's.
constexpr double kOverhangTolerance = 1e-9;

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

// What the support factors need of one face of the centred model.
struct FaceRecord {
  Eigen::Vector3d normal;    // unit, or zero for a face without area
  Eigen::Vector3d centroid;
  double halfArea = 0.0;     // half the length of the corner cross product
};

std::vector<FaceRecord> FaceRecords(const VertexMatrix& V, const FaceMatrix& F) {
  std::vector<FaceRecord> faces(static_cast<std::size_t>(F.rows()));
  // Each face writes only its own record.
  core::ParallelFor(faces.size(), 4096, [&](std::size_t first, std::size_t end) {
    for (std::size_t k = first; k < end; ++k) {
      const Eigen::Index f = static_cast<Eigen::Index>(k);
      const Eigen::Vector3d a = V.row(F(f, 0)).transpose();
      const Eigen::Vector3d b = V.row(F(f, 1)).transpose();
      const Eigen::Vector3d c = V.row(F(f, 2)).transpose();
      const Eigen::Vector3d cross = (b - a).cross(c - a);
      const double length = cross.norm();
      FaceRecord& record = faces[k];
      record.normal = length > 0.0 ? Eigen::Vector3d(cross / length) : Eigen::Vector3d::Zero();
      record.centroid = (a + b + c) / 3.0;
      record.halfArea = 0.5 * length;
    }
  });
  return faces;
}

// True when all rows lie on one line or in one point (exact predicates).
bool AllOnOneLine(const VertexMatrix& V) {
  using Point = ModelConvert::Point;
  const auto point = [&](Eigen::Index r) { return Point(V(r, 0), V(r, 1), V(r, 2)); };
  const Point p0 = point(0);
  Eigen::Index second = 1;
  while (second < V.rows() && point(second) == p0) ++second;
  if (second == V.rows()) return true;
  const Point p1 = point(second);
  for (Eigen::Index r = second + 1; r < V.rows(); ++r) {
    if (!CGAL::collinear(p0, p1, point(r))) return false;
  }
  return true;
}

// False for a flat model and for one whose faces cancel out (each covered
// twice with opposite turns): its signed volume vanishes against its box.
bool EnclosesVolume(const VertexMatrix& V, const FaceMatrix& F) {
  double volume = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)).transpose();
    const Eigen::Vector3d b = V.row(F(f, 1)).transpose();
    const Eigen::Vector3d c = V.row(F(f, 2)).transpose();
    volume += a.dot(b.cross(c)) / 6.0;
  }
  const Eigen::RowVector3d extent = V.colwise().maxCoeff() - V.colwise().minCoeff();
  return std::abs(volume) > 1e-9 * extent.prod();
}

// Moves the rows by -q and scales them per axis.
void CentreAndScale(VertexMatrix& V, const Eigen::RowVector3d& q, const Eigen::RowVector3d& s) {
  for (Eigen::Index r = 0; r < V.rows(); ++r) V.row(r) = (V.row(r) - q).cwiseProduct(s);
}

// Box, platform test and height of one candidate; the factors stay -1 when it
// does not fit. Returns whether it fits and, then, its lowest turned z.
bool FitAndHeight(const Eigen::Quaterniond& rotation, const VertexMatrix& HV, const std::array<double, 3>& platform,
                  bool platformTest, std::array<double, 4>& factors, double& lowest) {
  const Eigen::Matrix3d R = rotation.toRotationMatrix();
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(HUGE_VAL), hi = Eigen::Vector3d::Constant(-HUGE_VAL);
  for (Eigen::Index k = 0; k < HV.rows(); ++k) {
    const Eigen::Vector3d p = R * HV.row(k).transpose();
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  const Eigen::Vector3d e = hi - lo;
  if (platformTest) {
    // Turns by multiples of 90 degrees leave rounding of about 1e-16 relative in
    // the extents; the allowance keeps a part that is exactly as large as the
    // platform fitting.
    const double px = platform[0] * (1.0 + kFitAllowance), py = platform[1] * (1.0 + kFitAllowance),
                 pz = platform[2] * (1.0 + kFitAllowance);
    const bool footprintFits = (e.x() <= px && e.y() <= py) || (e.y() <= px && e.x() <= py);
    if (e.z() > pz || !footprintFits) {
      factors = {-1.0, -1.0, -1.0, -1.0};
      return false;
    }
  }
  factors = {0.0, 0.0, e.z(), 0.0};
  lowest = lo.z();
  return true;
}

// Support area and volume of up to kBlock fitting candidates in one pass over
// the faces (the face table is read once per block, not once per candidate);
// each candidate's sums still run in face order.
constexpr std::size_t kBlock = 16;

struct SupportTarget {
  Eigen::Vector3d zRow;  // row 2 of R: turned height of a model point
  Eigen::Vector3d down;  // R^-1 (0, 0, -1)
  double lowest = 0.0;
  double area = 0.0;
  double volume = 0.0;
};

void SupportSums(const std::vector<FaceRecord>& faces, double overhangThreshold, SupportTarget* targets,
                 std::size_t count) {
  for (const FaceRecord& face : faces) {
    for (std::size_t k = 0; k < count; ++k) {
      SupportTarget& target = targets[k];
      const double t = face.normal.dot(target.down);
      if (!(t >= overhangThreshold - kOverhangTolerance)) continue;
      const double projected = face.halfArea * t;
      target.area += projected;
      target.volume += projected * (target.zRow.dot(face.centroid) - target.lowest);
    }
  }
}

}  // namespace

int CandidatesPerAxis(double rotationStep) { return static_cast<int>(std::floor(360.0 / rotationStep)); }

Eigen::Quaterniond CandidateRotation(int i, int j, double rotationStep) {
  const double halfY = i * kPi * rotationStep / (-180.0) * 0.5;
  const double halfX = j * kPi * rotationStep / (-180.0) * 0.5;
  const Eigen::Quaterniond qy(std::cos(halfY), 0.0, std::sin(halfY), 0.0);
  const Eigen::Quaterniond qx(std::cos(halfX), std::sin(halfX), 0.0, 0.0);
  return qy * qx;
}

PoseError MultiFactorPoseCore(VertexMatrix& V, FaceMatrix& F, VertexMatrix& HV, FaceMatrix& HF,
                              const PoseMatrix& inMatrix, PoseMatrix& outMatrix, std::array<double, 3>& centre,
                              const std::array<double, 3>& platformSize, double rotationStep, double overhangAngle,
                              const std::array<double, 4>& weights, PoseEvaluation* evaluation) {
  if (V.rows() == 0 || V.cols() != 3 || (F.rows() > 0 && F.cols() != 3) || !core_io::FaceIndicesValid(V, F)) {
    vx_logger::LogError("MFP: model has no vertex or a face names a missing vertex");
    return PoseError::kBadModel;
  }

  // Centre on the box centre and scale by the matrix's column lengths; the
  // rotation and translation of the matrix play no part in the evaluation.
  const Eigen::RowVector3d q = (V.colwise().maxCoeff() + V.colwise().minCoeff()) / 2.0;
  centre = {q.x(), q.y(), q.z()};
  Eigen::RowVector3d s;
  Eigen::Matrix3d linear;
  for (int k = 0; k < 3; ++k) {
    linear.col(k) = Eigen::Vector3d(inMatrix[4 * k], inMatrix[4 * k + 1], inMatrix[4 * k + 2]);
    s[k] = linear.col(k).norm();
  }
  // A mirroring placement stays mirrored: the mirror goes into the x scale,
  // and the faces are turned so that their normals still point outwards.
  if (linear.determinant() < 0.0) {
    s[0] = -s[0];
    F.col(1).swap(F.col(2));
  }
  CentreAndScale(V, q, s);
  if (!V.allFinite()) {
    vx_logger::LogError("MFP: model coordinates are not finite");
    return PoseError::kBadModel;
  }

  // A given hull (four faces or more) goes through the same change.
  const bool hullGiven = static_cast<std::int64_t>(HF.rows()) >= 4 && HV.cols() == 3 && HV.rows() > 0;
  if (hullGiven) CentreAndScale(HV, q, s);

  if (AllOnOneLine(V)) {
    vx_logger::LogError("MFP: model points lie on one line");
    return PoseError::kBadModel;
  }
  if (!EnclosesVolume(V, F)) {
    vx_logger::LogError("MFP: model encloses no volume");
    return PoseError::kBadModel;
  }

  const bool supportFactors = weights[0] > 0.0 || weights[3] > 0.0;
  const std::vector<FaceRecord> faces = supportFactors ? FaceRecords(V, F) : std::vector<FaceRecord>();

  // Without a usable hull, the convex hull of the model's points.
  if (!hullGiven || !HV.allFinite()) {
    vx_logger::LogInfo("MFP: convert model");
    ModelConvert::SurfaceMesh mesh;
    if (ModelConvert::CheckModel(V, F, mesh) != 0) return PoseError::kBadModel;
    vx_logger::LogInfo("MFP: compute convex_hull");
    Eigen::MatrixXd W(static_cast<Eigen::Index>(mesh.number_of_vertices()), 3);
    Eigen::Index row = 0;
    for (const auto v : mesh.vertices()) {
      const auto& p = mesh.point(v);
      W.row(row++) << p.x(), p.y(), p.z();
    }
    W.conservativeResize(row, 3);
    Eigen::MatrixXd hullV;
    Eigen::MatrixXi hullF;
    mp2::ConvexHull(W, hullV, hullF);
    HV = hullV;
    HF = hullF;
    if (HF.rows() == 0 || HV.rows() == 0) {
      vx_logger::LogError("MFP: convex hull has no faces");
      return PoseError::kBadModel;
    }
  }

  // The model lies centred at the origin, so the sphere about the origin
  // that holds the hull holds every turned copy of the model too.
  vx_logger::LogInfo("MFP: compute bounding sphere");
  double radius = 0.0;
  for (Eigen::Index k = 0; k < HV.rows(); ++k) radius = std::max(radius, HV.row(k).norm());

  // The candidate grid: box, platform test, height and support factors.
  vx_logger::LogInfo("MFP: prepare to evaluate");
  const int perAxis = CandidatesPerAxis(rotationStep);
  const std::size_t count = static_cast<std::size_t>(perAxis) * static_cast<std::size_t>(perAxis);
  std::vector<Eigen::Quaterniond> rotations(count);
  std::vector<std::array<double, 4>> factors(count, std::array<double, 4>{0.0, 0.0, 0.0, 0.0});
  const bool platformTest = platformSize[0] > 0.0 && platformSize[1] > 0.0 && platformSize[2] > 0.0;
  const double overhangThreshold = std::cos(kPi * overhangAngle / 180.0);
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  core::ParallelFor(
      blocks, 1,
      [&](std::size_t firstBlock, std::size_t endBlock) {
        for (std::size_t block = firstBlock; block < endBlock; ++block) {
          SupportTarget targets[kBlock];
          std::size_t owners[kBlock];
          std::size_t fitting = 0;
          for (std::size_t idx = block * kBlock; idx < std::min(count, (block + 1) * kBlock); ++idx) {
            const int i = static_cast<int>(idx / static_cast<std::size_t>(perAxis));
            const int j = static_cast<int>(idx % static_cast<std::size_t>(perAxis));
            rotations[idx] = CandidateRotation(i, j, rotationStep);
            double lowest = 0.0;
            if (!FitAndHeight(rotations[idx], HV, platformSize, platformTest, factors[idx], lowest)) continue;
            const Eigen::Matrix3d R = rotations[idx].toRotationMatrix();
            SupportTarget& target = targets[fitting];
            target.zRow = R.row(2).transpose();
            target.down = -target.zRow.normalized();
            target.lowest = lowest;
            owners[fitting++] = idx;
          }
          if (!supportFactors) continue;
          SupportSums(faces, overhangThreshold, targets, fitting);
          for (std::size_t k = 0; k < fitting; ++k) {
            factors[owners[k]][0] = targets[k].area;
            factors[owners[k]][3] = targets[k].volume;
          }
        }
      },
      2);

  // Projection areas of the candidates that fit.
  if (weights[1] > 0.0) {
    core::Mesh model;
    ModelConvert::AppendVFToMesh(V, F, model);
    std::vector<double> areas(count);
    for (std::size_t idx = 0; idx < count; ++idx) areas[idx] = factors[idx][1];
    if (!ProjectionAreas(model, radius, rotations, areas)) {
      vx_logger::LogError("MFP: opengl error");
      return PoseError::kRenderError;
    }
    for (std::size_t idx = 0; idx < count; ++idx) factors[idx][1] = areas[idx];
  }

  // Normalise each factor over the candidates; a candidate that does
  // not fit carries the worst value of every factor.
  vx_logger::LogInfo("MFP: evaluate factors");
  std::array<double, 4> lowest{}, range{};
  for (int k = 0; k < 4; ++k) {
    double highest = factors[0][k];
    for (const auto& f : factors) highest = std::max(highest, f[k]);
    if (k == 0 && highest < 0.0) {
      vx_logger::LogError("MFP: all pose outbounded");
      return PoseError::kAllOutOfBounds;
    }
    double low = highest;
    for (const auto& f : factors) low = std::min(low, f[k] < 0.0 ? highest : f[k]);
    lowest[k] = low;
    const bool allEqual = highest - low <= kTieTolerance * std::max(std::abs(highest), std::abs(low));
    range[k] = allEqual ? 1.0 : highest - low;
  }

  // The first fitting candidate with the lowest score.
  int chosen = -1;
  double best = 0.0;
  for (std::size_t idx = 0; idx < count; ++idx) {
    const auto& f = factors[idx];
    if (f[0] < 0.0) continue;
    double score = 0.0;
    for (int k = 0; k < 4; ++k) score += weights[k] * (f[k] - lowest[k]) / range[k];
    if (chosen < 0 || score < best - kTieTolerance) {
      chosen = static_cast<int>(idx);
      best = score;
    }
  }

  // The chosen rotation with the part's scale and translation.
  const Eigen::Matrix3d R = rotations[static_cast<std::size_t>(chosen)].toRotationMatrix();
  PoseMatrix out = inMatrix;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) out[4 * c + r] = R(r, c) * s[c];
    out[4 * c + 3] = 0.0;
  }
  out[15] = 1.0;
  outMatrix = out;

  if (evaluation) {
    evaluation->perAxis = perAxis;
    evaluation->radius = radius;
    evaluation->rotations = rotations;
    evaluation->factors = factors;
    evaluation->chosen = chosen;
  }
  return PoseError::kOk;
}

model_ops::Status ToStatus(PoseError error) {
  switch (error) {
    case PoseError::kOk: return model_ops::kOk;
    case PoseError::kBadModel: return model_ops::kBadModel;
    case PoseError::kBadStep: return model_ops::kStraightenInvalidStep;
    case PoseError::kBadWeight: return model_ops::kStraightenInvalidWeight;
    case PoseError::kZeroWeights: return model_ops::kStraightenZeroWeights;
    case PoseError::kAllOutOfBounds: return model_ops::kStraightenAllPosesOutOfBounds;
    case PoseError::kRenderError: return model_ops::kStraightenRenderError;
    case PoseError::kReadFailed:
    case PoseError::kWriteFailed: return model_ops::kStreamError;
  }
  return model_ops::kGotException;
}

}  // namespace straighten_pose
